/*
 * Checks the plain functions behind the monitor wall dialogs, then the dialogs themselves without
 * entering a modal loop. The first test calls the parsing, flag and palette functions directly.
 * The fixture puts a small wall into an example document, and the dialog tests call OnInitDialog
 * by hand, act on the controls and read the result from public members. The segment dialogs are
 * closed with done(Accepted) before their choices are read.
 */
#include "ui/dialogs/objects/monitor_wall_dialogs.h"

#include <gtest/gtest.h>

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "model/matrix.h"
#include "model/monitor_display.h"
#include "model/monitor_wall.h"
#include "ui/controls/picture_buttons.h"
#include "ui/controls/snapshot_test_support.h"
#include "ui/views/view_test_support.h"

namespace monitor_wall_dialogs_test {

namespace mwd = monitor_wall_dialog;

TEST(MonitorWallDialogRulesTest, HexNumbersSegmentFlagsAndTheHdPalette)
{
    struct SCase
    {
        const char* text;
        std::optional<uint32_t> number;
    };
    // "1g" gives 1, so parsing stops at the first character that is no hex digit and keeps what
    // came before. "zz" and "" have no leading digit and give no number, which differs from the
    // valid number 0.
    const SCase cases[] = {{"zz", std::nullopt}, {"", std::nullopt}, {"0", 0u}, {"2a", 0x2Au}, {"1g", 1u}, {"FF", 0xFFu}};
    for (const SCase& c : cases)
        EXPECT_EQ(mwd::ParseHex(c.text), c.number) << c.text;

    // 0x51 is 0x40 for right, 0x10 for inverted and 0x01 for font 1. Left is 0x20, and centred
    // sets no bit.
    EXPECT_EQ(mwd::SegmentFlags(1, true, mwd::eRight), 0x51u) << "Right, Inverted, Small";
    EXPECT_EQ(mwd::SegmentFlags(0, false, mwd::eCentered), 0u);
    EXPECT_EQ(mwd::SegmentFlags(0, false, mwd::eLeft), 0x20u);
    // Only the dialog's bits change: 0x300 belongs to the segment.
    EXPECT_EQ(mwd::ReplaceSegmentFlags(0x300 | 0x20 | 0x10, 1, false, mwd::eRight), 0x341u);
    // The blink bit and the colour codes are the segment's too.
    EXPECT_EQ(mwd::ReplaceSegmentFlags(0x2C000000 | 0x04 | 0x01, 0, true, mwd::eLeft), 0x2C000034u);
    // The start values differ from the expected ones, so an output that SplitSegmentFlags leaves
    // untouched fails the test. Of 0x351, the 0x300 part appears in none of the three outputs.
    int font = -1, orientation = -1;
    bool inverted = false;
    mwd::SplitSegmentFlags(0x351, font, inverted, orientation);
    EXPECT_EQ(font, 1);
    EXPECT_TRUE(inverted);
    EXPECT_EQ(orientation, mwd::eRight);

    const std::vector<uint32_t> palette = mwd::HdPalette();
    // ASSERT ends the test here on a wrong size, because front() and back() are undefined on an
    // empty vector.
    ASSERT_EQ(palette.size(), 49u);
    EXPECT_EQ(palette.front(), 0xFF001F1Fu);
    EXPECT_EQ(palette.back(), 0xFF00DFDFu);
    for (uint32_t colour : palette)
        EXPECT_EQ(colour >> 24, 0xFFu);
}

/// A wall whose one place shows display 01; displays 00 and 2A ("Desk") on no place.
class MonitorWallDialogsTest : public ::testing::Test
{
protected:
    MonitorWallDialogsTest()
    {
        CMatrix& root = Root();
        m_Wall = new CMonitorWall(&root.GetCommissioner());
        root.GetMonitorWalls().AddTail(m_Wall);
        m_Placed = AddDisplay(0x01, "");
        m_Zero = AddDisplay(0x00, "");
        m_Desk = AddDisplay(0x2A, "Desk");
        m_Place = new CMonitorWall_Display(&root.GetCommissioner());
        m_Wall->GetItems().Add(m_Place);
        // This link is what makes display 01 count as placed, so the dialog for new displays
        // leaves it out of its list.
        m_Place->SetMonitorDisplay(m_Placed);
    }
    CMatrix& Root() { return m_Document.GetMatrix(); }
    CMonitorDisplay* AddDisplay(uint32_t number, const std::string& name)
    {
        auto* display = new CMonitorDisplay(&Root().GetCommissioner());
        display->SetNumber(number);
        display->SetName(name);
        Root().GetMonitorDisplays().AddTail(display);
        return display;
    }
    // Clears first, since keyClicks inserts at the cursor. Typed keys pass through the edit's
    // maximum length and validator and emit textEdited, which setText would not do.
    static void Type(QLineEdit* edit, const char* text)
    {
        edit->clear();
        QTest::keyClicks(edit, text);
    }

    // Must be declared before m_Document, which is initialised from it, because members are
    // initialised in order of declaration.
    view_test::CExampleDocument m_Example{4};
    CMatrix_Document& m_Document = m_Example.Document();
    CMonitorWall* m_Wall = nullptr;
    CMonitorWall_Display* m_Place = nullptr;
    CMonitorDisplay* m_Placed = nullptr;
    CMonitorDisplay* m_Zero = nullptr;
    CMonitorDisplay* m_Desk = nullptr;
};

TEST_F(MonitorWallDialogsTest, NewMonitorDisplayOffersFreeDisplaysAndTakesOnlyAFreeHexNumber)
{
    CDialog_NewMonitorDisplay dialog(Root(), *m_Wall, m_Place);
    dialog.OnInitDialog();
    ASSERT_EQ(dialog.Displays()->count(), 2) << "display 01 has a place";
    EXPECT_EQ(dialog.Displays()->itemText(0), "00");
    EXPECT_EQ(dialog.Displays()->itemText(1), "2A - Desk");
    EXPECT_FALSE(dialog.OkButton()->isEnabled());

    Type(dialog.NumberEdit(), "0");
    EXPECT_EQ(dialog.Displays()->currentText(), "00") << "0 selects 00";
    EXPECT_EQ(dialog.m_Chosen, m_Zero);
    EXPECT_TRUE(dialog.OkButton()->isEnabled());
    Type(dialog.NumberEdit(), "zz");
    EXPECT_FALSE(dialog.OkButton()->isEnabled());
    EXPECT_EQ(dialog.m_Number, -1);
    // 01 is a valid hex number, but it belongs to m_Placed, so OK goes off although the list has
    // no entry for it.
    Type(dialog.NumberEdit(), "01");
    EXPECT_FALSE(dialog.OkButton()->isEnabled()) << "the number of a placed display";
    Type(dialog.NumberEdit(), "7f");
    EXPECT_TRUE(dialog.OkButton()->isEnabled()) << "a new display's number";
    EXPECT_EQ(dialog.m_Number, 0x7F);
    EXPECT_EQ(dialog.NumberEdit()->maxLength(), 2);

    // The other direction: choosing an entry writes its number into the edit, where typing a
    // number selected the entry before.
    dialog.Displays()->setCurrentIndex(1);
    EXPECT_EQ(dialog.m_Chosen, m_Desk);
    EXPECT_EQ(dialog.NumberEdit()->text(), "2A");
    dialog.show();
    snapshot_test::Save(dialog, "new_monitor_display");
}

TEST_F(MonitorWallDialogsTest, SegmentDialogsStartAsTheirDefaultsAndHandBackTheChoices)
{
    CDialog_ModifyMonitorDisplayItem sd;
    sd.m_Text = "CAM 1";
    sd.m_Caption = "\"CAM 1\"";
    sd.OnInitDialog();
    EXPECT_EQ(sd.OrientationGroup()->checkedId(), mwd::eCentered);
    EXPECT_EQ(sd.FontGroup()->checkedId(), 0);
    sd.FontGroup()->button(1)->setChecked(true);
    sd.OrientationGroup()->button(mwd::eRight)->setChecked(true);
    sd.InvertedBox()->setChecked(true);
    // click() is used here because it emits clicked(), while setChecked() would emit just the
    // toggle signals.
    sd.SpecialGroup()->button(1)->click();
    EXPECT_EQ(sd.TextEdit()->text(), "") << "\"Time\" clears the text";
    sd.done(QDialog::Accepted);
    EXPECT_EQ(sd.ApplyToFlags(0), 0x51u);
    // The old left bit 0x20 gives way to right (0x40), inverted (0x10) and font 1, while 0x200
    // stays: 0x251.
    EXPECT_EQ(sd.ApplyToFlags(0x200 | 0x20), 0x251u) << "other bits of the segment stay";
    EXPECT_EQ(sd.m_Special, 1);

    CDialog_ModifyMonitorDisplayItem_HD hd;
    hd.OnInitDialog();
    EXPECT_EQ(hd.FontBox()->currentText(), "7 Pixel");
    EXPECT_EQ(hd.BaselineBox()->currentText(), "0");
    EXPECT_EQ(hd.OrientationBox()->currentText(), "Left");
    EXPECT_EQ(hd.UsageBox()->currentIndex(), -1);
    EXPECT_EQ(hd.TallyBox()->currentIndex(), -1);
    EXPECT_EQ(hd.TextEdit()->text(), "");
    EXPECT_EQ(hd.ColorButton()->GetColorTable(), hd.Palette());
    EXPECT_EQ(hd.ColorButton()->GetTextColor(), 0xFF00D030u);
    EXPECT_EQ(hd.ColorButton()->GetBkColor(), 0xFF000000u);
    hd.TallyBox()->setCurrentIndex(2);
    // The last palette entry is 0xFF00DFDF, the value expected in m_Colors.first after the dialog
    // is accepted.
    hd.ColorButton()->SetTextColor(hd.Palette().back());
    hd.show();
    snapshot_test::Save(hd, "modify_segment_hd");
    hd.done(QDialog::Accepted);
    EXPECT_EQ(hd.m_Tally, 2);
    EXPECT_EQ(hd.m_Colors.first, 0xFF00DFDFu);
}

}  // namespace monitor_wall_dialogs_test
