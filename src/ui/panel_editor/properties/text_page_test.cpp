/*
 * Drives the real font page inside the object properties box and checks the text item behind it.
 * The fixture gives the item a face that should not be installed, shows it in the box and fetches
 * the page by its class name. One test checks that filling the controls leaves the item untouched,
 * the other works each control in turn and reads the item back. UpdatePage has to run first in
 * both, as it brings the controls in line with the item.
 */
#include "ui/panel_editor/properties/text_page.h"

#include <gtest/gtest.h>

#include <QFontDatabase>
#include <QTest>

#include "app/editor/editor_test_support.h"
#include "panels/model/page_item.h"
#include "panels/model/page_items.h"
#include "panels/model/panel_page.h"
#include "panels/model/panel_test_support.h"
#include "ui/controls/snapshot_test_support.h"

namespace text_page_test {

// The box and its page are reached through plain pointers that are good only until the destructor
// calls Destroy. The cast to the page type gives null if the box has no such page, which is why
// each test asserts m_Page before using it.
class TextPageTest : public panel_test::PanelFixture
{
protected:
    TextPageTest()
    {
        // Qt needs its application object before the first widget is made, so this stays ahead of
        // everything that touches the box.
        editor_test::App();
        RegisterObjectPropertyPages();
        CPanel* panel = MakePanel(1, "Desk", 1, 0);
        m_Item = new CPanelPageItem_Text(panel->GetPage(0), {40, 40, 240, 80}, eePageItem_Text);  // the page owns it
        m_Item->SetText("ON AIR");
        m_Item->SetFont("Morvantis Missing Face", true, true);
        m_Item->SetTextColor(0xFF0000FF);
        m_Item->SetAlignment(text_page::kCentre);
        m_Box = CDialog_ObjectProperties::Get(true);
        m_Box->SetObject(nullptr, m_Item);
        m_Page = dynamic_cast<CDialog_ObjectProperty_PI_Text*>(m_Box->GetPage(CDialog_ObjectProperty_PI_Text::kClassName));
    }
    // Runs before the base fixture is torn down, so the box that shows the item goes first; what
    // its destruction left queued is drained after that.
    ~TextPageTest() override
    {
        CDialog_ObjectProperties::Destroy();
        editor_test::Drain();
    }

    CPanelPageItem_Text* m_Item = nullptr;
    CDialog_ObjectProperties* m_Box = nullptr;
    CDialog_ObjectProperty_PI_Text* m_Page = nullptr;
};

TEST_F(TextPageTest, AMissingFaceIsShownAsItsOwnEntryAndLoadingWritesNothing)
{
    ASSERT_NE(m_Page, nullptr);
    const uint32_t changes = m_Item->GetChangeCount();
    m_Page->UpdatePage();
    EXPECT_EQ(m_Page->Fonts()->currentText(), "Morvantis Missing Face");
    // The expected number comes from this machine's own fonts, put through the same rules with no
    // stored face, so the test does not depend on a fixed set of fonts. The missing face then adds
    // exactly one entry.
    std::vector<std::string> installed;
    for (const QString& family : QFontDatabase::families())
        if (!QFontDatabase::isPrivateFamily(family))
            installed.push_back(family.toStdString());
    const size_t faces = text_page::BuildFontList(installed, "").entries.size();
    ASSERT_GT(faces, 0u) << "the machine's fonts";
    EXPECT_EQ(m_Page->Fonts()->count(), static_cast<int>(faces) + 1) << "the installed faces and the stored one";
    EXPECT_EQ(m_Page->Text()->text(), "ON AIR");
    EXPECT_FALSE(m_Page->AlignButton(0)->isChecked());
    EXPECT_TRUE(m_Page->AlignButton(1)->isChecked());
    EXPECT_FALSE(m_Page->AlignButton(2)->isChecked());
    EXPECT_EQ(m_Page->Opacity()->value(), 100);
    EXPECT_EQ(m_Page->Slider()->value(), 100);
    // Only the low 24 bits are compared, since the opacity has controls of its own.
    EXPECT_EQ(m_Page->Color()->GetBkColor() & 0xFFFFFF, 0x0000FFu);
    EXPECT_EQ(m_Item->GetChangeCount(), changes);
    EXPECT_EQ(m_Item->GetFace(), "Morvantis Missing Face");
    EXPECT_TRUE(m_Item->IsBold() && m_Item->IsItalic());
}

TEST_F(TextPageTest, EachControlWritesTheItem)
{
    ASSERT_NE(m_Page, nullptr);
    m_Page->UpdatePage();
    // Takes an entry that is not the current one, so that the face really changes: entry 1 if
    // entry 0 is current, otherwise entry 0.
    const QString other = m_Page->Fonts()->itemText(m_Page->Fonts()->currentIndex() == 0 ? 1 : 0);
    const int otherIndex = m_Page->Fonts()->findText(other);
    m_Page->Fonts()->setCurrentIndex(otherIndex);
    // Qt sends activated only for a choice made by the user, not for setCurrentIndex, so the test
    // sends it itself.
    Q_EMIT m_Page->Fonts()->activated(otherIndex);
    EXPECT_EQ(m_Item->GetFace(), other.toStdString());
    ASSERT_GT(m_Page->Styles()->count(), 0) << other.toStdString();
    // The item was bold italic, which the new face may not offer. Whatever style the box now shows
    // has to be the one in the item, otherwise the page and the item would disagree.
    const int style = m_Page->Styles()->currentData().toInt();
    EXPECT_EQ((m_Item->IsBold() ? 2 : 0) + (m_Item->IsItalic() ? 1 : 0), style) << "the shown style is stored";
    EXPECT_EQ(m_Page->Styles()->isEnabled(), m_Page->Styles()->count() > 1);
    const int last = m_Page->Styles()->count() - 1;
    m_Page->Styles()->setCurrentIndex(last);
    Q_EMIT m_Page->Styles()->activated(last);
    EXPECT_EQ((m_Item->IsBold() ? 2 : 0) + (m_Item->IsItalic() ? 1 : 0), m_Page->Styles()->itemData(last).toInt());

    // With everything selected the first key replaces "ON AIR"; the item is read without leaving
    // the field, so typing alone must store the text.
    m_Page->Text()->selectAll();
    QTest::keyClicks(m_Page->Text(), "Studio");
    EXPECT_EQ(m_Item->GetText(), "Studio");

    QTest::mouseClick(m_Page->AlignButton(2), Qt::LeftButton);
    EXPECT_EQ(m_Item->GetAlignment(), text_page::kRight);
    EXPECT_TRUE(m_Page->AlignButton(2)->isChecked());
    EXPECT_FALSE(m_Page->AlignButton(1)->isChecked());
    QTest::mouseClick(m_Page->AlignButton(2), Qt::LeftButton);
    EXPECT_TRUE(m_Page->AlignButton(2)->isChecked()) << "a second click keeps the alignment";
    QTest::mouseClick(m_Page->AlignButton(0), Qt::LeftButton);
    EXPECT_EQ(m_Item->GetAlignment(), text_page::kLeft);

    m_Page->Opacity()->setValue(40);
    // 40 percent is 40 * 255 / 100 = 102, or 0x66, so the colour word becomes 0x660000FF; 80
    // percent below gives 204, or 0xCC. The spin box and the slider must follow each other
    // whichever one is moved.
    EXPECT_EQ(m_Item->GetTextColor(), ((40u * 255 / 100) << 24) | 0x0000FF);
    EXPECT_EQ(m_Page->Slider()->value(), 40);
    m_Page->Slider()->setValue(80);
    EXPECT_EQ(m_Item->GetTextColor(), ((80u * 255 / 100) << 24) | 0x0000FF);
    EXPECT_EQ(m_Page->Opacity()->value(), 80);

    // The chosen colour carries 0xFF in its top byte, yet the item must keep the 0xCC that stands
    // for 80 percent.
    m_Page->Color()->SetBkColor(0xFF00FF00);
    Q_EMIT m_Page->Color()->ColorChosen();
    EXPECT_EQ(m_Item->GetTextColor(), ((80u * 255 / 100) << 24) | 0x00FF00) << "the chosen colour at the opacity";

    // 5 is none of the codes 0, 6 and 2 that the three buttons stand for.
    m_Item->SetAlignment(5);
    m_Page->UpdatePage();
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(m_Page->AlignButton(i)->isChecked()) << "an unknown code selects no button";
    snapshot_test::Save(*m_Box, "CDialog_ObjectProperty_PI_Text-page");
}

}  // namespace text_page_test
