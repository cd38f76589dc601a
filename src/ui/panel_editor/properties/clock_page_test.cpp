/*
 * Drives the clock page inside the real properties dialog, with a clock item as the selected
 * object. The tests act on the page's controls, by key presses, clicks or signals emitted by hand,
 * and then read the item to see what was stored. In the other direction they change the item, call
 * UpdatePage and look at the controls.
 */
#include "ui/panel_editor/properties/clock_page.h"

#include <gtest/gtest.h>

#include <QTest>

#include "app/editor/editor_test_support.h"
#include "panels/model/page_item.h"
#include "panels/model/panel_page.h"
#include "panels/model/panel_test_support.h"
#include "panels/model/readout_items.h"

namespace clock_page_test {

class ClockPageTest : public panel_test::PanelFixture
{
protected:
    ClockPageTest()
    {
        // The application object has to exist before any widget is made, and the pages are
        // registered before the dialog is asked for one.
        editor_test::App();
        RegisterObjectPropertyPages();
        CPanel* panel = MakePanel(1, "Desk", 1, 0);
        m_Item = new CPanelPageItem_Clock(panel->GetPage(0), {40, 40, 200, 200}, eePageItem_Clock);  // the page owns it
        m_Box = CDialog_ObjectProperties::Get(true);
        m_Box->SetObject(nullptr, m_Item);
        // The cast gives null if the dialog has no such page, which is why the tests begin with
        // ASSERT_NE.
        m_Page = dynamic_cast<CDialog_ObjectProperty_PI_Clock*>(m_Box->GetPage(CDialog_ObjectProperty_PI_Clock::kClassName));
    }
    // Runs before the base fixture's destructor, so the dialog is gone before the base fixture,
    // which the panel was made through, is torn down.
    ~ClockPageTest() override
    {
        CDialog_ObjectProperties::Destroy();
        editor_test::Drain();
    }

    CPanelPageItem_Clock* m_Item = nullptr;
    CDialog_ObjectProperties* m_Box = nullptr;
    CDialog_ObjectProperty_PI_Clock* m_Page = nullptr;
};

TEST_F(ClockPageTest, TheZoneListHoldsTheSystemsZonesInOrderAndTheChoiceStoresItsKey)
{
    ASSERT_NE(m_Page, nullptr);
    const std::vector<clock_page::SZone>& zones = m_Page->ZoneList();
    ASSERT_GT(zones.size(), 10u) << "the toolkit's zone list";
    EXPECT_EQ(zones.front().display, clock_page::kLocalZone);
    // Starts at 2 because the local entry at 0 parses as offset 0, while the first real zone may
    // well be negative.
    for (size_t i = 2; i < zones.size(); ++i)
        EXPECT_LE(clock_page::ParseUtcOffset(zones[i - 1].display), clock_page::ParseUtcOffset(zones[i].display))
            << zones[i - 1].display << " before " << zones[i].display;
    const int berlin = clock_page::FindZone(zones, "W. Europe Standard Time");
    // Rules out both -1 and the local entry, and makes the cast to size_t below valid.
    ASSERT_GT(berlin, 0);
    EXPECT_EQ(zones[static_cast<size_t>(berlin)].display.substr(0, 11), "(UTC+01:00)");
    // Emitted by hand, since QComboBox sends activated only for a user's choice, not for an index
    // set in code.
    Q_EMIT m_Page->Zones()->activated(berlin);
    EXPECT_EQ(m_Item->GetTimeZone(), "W. Europe Standard Time");
    EXPECT_EQ(m_Page->Zones()->currentIndex(), berlin);
    Q_EMIT m_Page->Zones()->activated(0);
    EXPECT_EQ(m_Item->GetTimeZone(), "") << "the local entry stores an empty key";

    m_Item->SetTimeZone("Gone Standard Time");
    m_Page->UpdatePage();
    EXPECT_EQ(m_Page->Zones()->currentIndex(), -1) << "a key this machine lacks shows no zone";
}

TEST_F(ClockPageTest, ControlsStoreIntoTheItemAndShowingStoresNothing)
{
    ASSERT_NE(m_Page, nullptr);
    m_Item->SetFormats("", "");
    const uint32_t changes = m_Item->GetChangeCount();
    m_Page->UpdatePage();
    EXPECT_EQ(m_Item->GetChangeCount(), changes);
    EXPECT_EQ(m_Item->GetDateFormat(), "") << "the default is shown, not stored";
    // The locale may offer no formats, and front() on an empty list is undefined.
    if (!LocaleFormats(true).empty())
    {
        EXPECT_EQ(m_Page->Format(true)->currentText().toStdString(), LocaleFormats(true).front());
    }

    // Sends real key events, because QLineEdit emits textEdited for typing but not for setText.
    QTest::keyClicks(m_Page->Caption(), "Studio");
    EXPECT_EQ(m_Item->GetCaption(), "Studio");
    m_Page->Format(false)->setEditText("hh:mm tt");
    EXPECT_EQ(m_Item->GetTimeFormat(), "hh:mm tt") << "stored as typed";
    // The click flips whatever state the box had, so the item is compared with the box and not
    // with a fixed value.
    m_Page->Show(true)->click();
    EXPECT_EQ(m_Item->IsShowDate(), m_Page->Show(true)->isChecked());
    Q_EMIT m_Page->Style()->activated(5);
    EXPECT_EQ(m_Item->GetStyle(), 5);
    // Sets the colour in code and then emits the signal that stands for the user's choice; number
    // 2 is the seconds colour.
    m_Page->Color(2)->SetBkColor(0x00AA00);
    Q_EMIT m_Page->Color(2)->ColorChosen();
    EXPECT_EQ(m_Item->GetColors().seconds, 0x00AA00u);
}

}  // namespace clock_page_test
