/*
 * Drives the three tabs through the property box as a user would: a test puts an item on a panel
 * page, opens its tab, then drops, types or clicks and compares the item with the widgets. Each
 * test first checks that opening the tab left the item's change count alone. The fixture supplies
 * the shared panel, the box, and a GPI and a gadget parameter as things to drop.
 */
#include "ui/panel_editor/properties/meter_alarm_pages.h"

#include <gtest/gtest.h>

#include <QTest>

#include "app/editor/editor_test_support.h"
#include "document/drag_components.h"
#include "gadgets/gadget.h"
#include "gadgets/gadget_parameter.h"
#include "panels/model/alarms_item.h"
#include "panels/model/panel_page.h"
#include "panels/model/panel_test_support.h"
#include "timing/gpi.h"
#include "ui/controls/snapshot_test_support.h"
#include "ui/panel_editor/properties/property_page_test_support.h"

namespace meter_alarm_pages_test {

using Meter = CPanelPageItem_PeakMeter;

// Holds the model objects and the property box that the tests share. The GPI and the parameter are
// of different classes, so each can show both an accepted and a refused drop.
class MeterAlarmPagesTest : public panel_test::PanelFixture
{
protected:
    MeterAlarmPagesTest()
    {
        // The order counts: Qt widgets need the application object first, and the pages are
        // registered before the box is requested.
        editor_test::App();
        RegisterObjectPropertyPages();
        m_Panel = MakePanel(1, "Desk", 1, 0);
        m_Gpi = new CGpi(Commissioner());
        m_Root.GetGpis().AddTail(m_Gpi);
        m_Parameter = new CGadget_Parameter(&m_Gadget, 1, "Level");
        m_Box = CDialog_ObjectProperties::Get(true);
    }
    ~MeterAlarmPagesTest() override
    {
        // This body runs before the members and the base fixture are destroyed, so the box goes
        // while the gadget and the base's model still exist.
        ClearDragComponents();
        CDialog_ObjectProperties::Destroy();
        editor_test::Drain();
    }
    template <class Page>
    Page* Show(CPanelPage_Item* item)
    {
        return property_page_test::ShowPage<Page>(*m_Box, item);
    }
    // Returns 0 when the field refuses the component; the tests read any other value as accepted.
    uint32_t DropOn(QWidget& field, CMatrix_Component* component)
    {
        return property_page_test::DropOnField(*m_Box, field, component);
    }

    CPanel* m_Panel = nullptr;
    CGpi* m_Gpi = nullptr;
    CGadget m_Gadget;
    CGadget_Parameter* m_Parameter = nullptr;
    CDialog_ObjectProperties* m_Box = nullptr;
};

TEST_F(MeterAlarmPagesTest, TheMetersFieldsTakeTheirDropsAndAGpiClearsTheCorrelationAlarm)
{
    auto* meter = new Meter(m_Panel->GetPage(0), {10, 10, 60, 200}, eePageItem_AudioLevelMeter);  // the page owns it
    // Set before the tab opens, so the first check covers loading and the GPI drop further down
    // has something to clear.
    meter->SetSource(Meter::eeCorrelationAlarm, m_Parameter);
    const uint32_t changes = meter->GetChangeCount();
    auto* page = Show<CDialog_ObjectProperty_PI_Peakmeter>(meter);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(meter->GetChangeCount(), changes);
    EXPECT_EQ(page->Source(Meter::eeCorrelationAlarm)->GetComponent(), m_Parameter);

    EXPECT_EQ(DropOn(*page->Source(Meter::eeLeft), m_Gpi), 0u) << "a metering field takes parameters only";
    EXPECT_EQ(meter->GetSource(Meter::eeLeft), nullptr);
    EXPECT_NE(DropOn(*page->Source(Meter::eeLeft), m_Parameter), 0u);
    EXPECT_EQ(meter->GetSource(Meter::eeLeft), m_Parameter);
    EXPECT_NE(DropOn(*page->Source(Meter::eeRightAlarm), m_Gpi), 0u);
    EXPECT_EQ(meter->GetSource(Meter::eeRightAlarm), m_Gpi);
    // The field has no class rule, so the drop is accepted, but StoreSource keeps only parameters
    // here and turns the GPI into null. The field empties because its handler reloads the page.
    EXPECT_NE(DropOn(*page->Source(Meter::eeCorrelationAlarm), m_Gpi), 0u) << "any component";
    EXPECT_EQ(meter->GetSource(Meter::eeCorrelationAlarm), nullptr) << "a GPI clears it";
    EXPECT_EQ(page->Source(Meter::eeCorrelationAlarm)->GetComponent(), nullptr) << "the page reloaded";
    EXPECT_EQ(meter->GetSource(Meter::eeRight), nullptr);
    snapshot_test::Save(*m_Box, "CDialog_ObjectProperty_PI_Peakmeter-dropped");
}

TEST_F(MeterAlarmPagesTest, TheStylePageShowsAnUnknownStyleAsTheFirstEntryAndStoresOnlyAChoice)
{
    auto* meter = new Meter(m_Panel->GetPage(0), {10, 10, 60, 200}, eePageItem_AudioLevelMeter);
    // "Legacy" is not among the style entries, while the other three texts are in their lists.
    meter->SetScale("Legacy", "26", "Smooth", "Right");
    meter->SetDbOffset(-3);
    const uint32_t changes = meter->GetChangeCount();
    auto* page = Show<CDialog_ObjectProperty_PI_PeakmeterStyle>(meter);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(meter->GetChangeCount(), changes);
    EXPECT_EQ(page->Scale(peak_meter::eeStyle)->currentIndex(), 0);
    EXPECT_EQ(page->Scale(peak_meter::eeChannels)->currentText(), "Right");
    EXPECT_EQ(page->DbOffset()->text(), "-3");
    EXPECT_EQ(meter->GetStyle(), "Legacy") << "shown as the first entry, still stored";

    QTest::keyClicks(page->Caption(), "PGM");
    EXPECT_EQ(meter->GetCaption(), "PGM");
    // Selecting all makes the typing replace "-3". The offset passes through 1 after the first key
    // and ends at 12.
    page->DbOffset()->selectAll();
    QTest::keyClicks(page->DbOffset(), "12");
    EXPECT_EQ(meter->GetDbOffset(), 12);
    const int bbc = page->Scale(peak_meter::eeStyle)->findText("BBC");
    ASSERT_GE(bbc, 0);
    page->Scale(peak_meter::eeStyle)->setCurrentIndex(bbc);
    // setCurrentIndex does not send activated, so the signal is sent by hand to stand for the
    // user's choice.
    Q_EMIT page->Scale(peak_meter::eeStyle)->activated(bbc);
    EXPECT_EQ(meter->GetStyle(), "BBC");
    // All four scale texts are written together, so the untouched ones must survive a change of
    // style.
    EXPECT_EQ(meter->GetSegments(), "26");
    snapshot_test::Save(*m_Box, "CDialog_ObjectProperty_PI_PeakmeterStyle-edited");
}

TEST_F(MeterAlarmPagesTest, TheAlarmsPageTakesPanelsAndGpisAndItsOptions)
{
    auto* alarms = new CPanelPageItem_Alarms(m_Panel->GetPage(0), {10, 10, 300, 200}, eePageItem_AlarmManagement);
    const uint32_t changes = alarms->GetChangeCount();
    auto* page = Show<CDialog_ObjectProperty_PI_Alarms>(alarms);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(alarms->GetChangeCount(), changes);
    EXPECT_TRUE(page->Option(alarms_page::eeShowUserInformation)->isChecked());

    EXPECT_EQ(DropOn(*page->Link(alarms_page::eeProcessingPanel), m_Gpi), 0u) << "a panel field";
    EXPECT_NE(DropOn(*page->Link(alarms_page::eeProcessingPanel), m_Panel), 0u);
    EXPECT_EQ(alarms->GetProcessingPanel(), m_Panel);
    EXPECT_NE(DropOn(*page->Link(alarms_page::eeViewingActivation), m_Gpi), 0u);
    EXPECT_EQ(alarms->GetViewingActivation(), m_Gpi);
    // Both activation fields take a GPI, so this shows that the drop reached the viewing link and
    // not its twin.
    EXPECT_EQ(alarms->GetProcessingActivation(), nullptr);
    QCheckBox* enlarge = page->Option(alarms_page::eeEnlargeWhenActive);
    // The box spans the whole grid width, and a click in its middle could miss the indicator and
    // text, so the click goes near the left edge.
    QTest::mouseClick(enlarge, Qt::LeftButton, {}, QPoint(8, enlarge->height() / 2));
    EXPECT_FALSE(alarms->IsEnlargeWhenActive());
    // The options are stored as a group; switching one off must leave the others as they were.
    EXPECT_TRUE(alarms->IsProcessOnLeftClick());
    EXPECT_FALSE(enlarge->isChecked());
    snapshot_test::Save(*m_Box, "CDialog_ObjectProperty_PI_Alarms-dropped");
}

}  // namespace meter_alarm_pages_test
