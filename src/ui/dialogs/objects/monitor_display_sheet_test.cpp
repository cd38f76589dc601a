/*
 * Drives the display sheet and the wall number dialog without a user. Sheets opened through the
 * Run functions are handed to a runner installed with SetSheetDialogRunner, which plays the user:
 * it fills in the page, then finishes or rejects the sheet and returns its result. The tests then
 * compare the document with its earlier state. A runner must be installed before each Run call
 * that opens a sheet.
 */
#include "ui/dialogs/objects/monitor_display_sheet.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>

#include "model/matrix.h"
#include "model/monitor_display.h"
#include "ui/controls/snapshot_test_support.h"
#include "ui/dialogs/new_monitor_wall_dialog.h"
#include "ui/dialogs/objects/matrix_list_pages.h"
#include "ui/views/view_test_support.h"

namespace monitor_display_sheet_test {

class MonitorDisplaySheetTest : public ::testing::Test
{
protected:
    // The runner outlives a single test, so it is reset here even when an ASSERT ends the test
    // early.
    ~MonitorDisplaySheetTest() override { SetSheetDialogRunner(nullptr); }
    int DisplayCount() { return m_Document.GetMatrix().GetMonitorDisplays().GetCount(); }

    // Must stay declared before m_Document, whose initializer calls into it; members are
    // initialized in declaration order.
    view_test::CExampleDocument m_Example{4};
    CMatrix_Document& m_Document = m_Example.Document();
};

TEST_F(MonitorDisplaySheetTest, NumbersStopAt32000AndWallsAt254)
{
    CPropertySheet_MonitorDisplay sheet;
    QSpinBox* number = sheet.Page()->NumberEdit();
    // Selects the initial text so that the typed digits replace it instead of being added to it.
    number->selectAll();
    QTest::keyClicks(number, "32001");
    EXPECT_LE(number->value(), 32000) << "32001 is refused";
    // Typing and setValue() take different paths in a spin box: typed input is validated key by
    // key, while setValue() clamps to the range. Both are checked.
    number->setValue(32001);
    EXPECT_EQ(number->value(), 32000);

    CDialog_NewMonitorWall wall(3, nullptr);
    wall.SetValues(255, "Regie");
    EXPECT_EQ(wall.GetResult().number, 254) << "wall numbers end at 254";
    wall.SetValues(0, "Regie");
    EXPECT_EQ(wall.GetResult().number, 0);
}

TEST_F(MonitorDisplaySheetTest, FinishMakesOrEditsADisplayAndCancelChangesNothing)
{
    const int before = DisplayCount();
    // Changes the comment before rejecting, so the test covers a sheet with pending edits. The
    // reference cast throws if some other dialog is shown.
    SetSheetDialogRunner([](QDialog& shown) {
        auto& sheet = dynamic_cast<CPropertySheet_MonitorDisplay&>(shown);
        EXPECT_EQ(sheet.windowTitle(), "Monitor Display Properties");
        EXPECT_EQ(sheet.FinishButton()->text(), "Finish");
        sheet.Page()->CommentEdit()->setText("Cancelled");
        sheet.reject();
        return sheet.result();
    });
    EXPECT_EQ(RunNewMonitorDisplay(m_Document), nullptr);
    EXPECT_EQ(DisplayCount(), before) << "Cancel makes no display";

    SetSheetDialogRunner([](QDialog& shown) {
        auto& sheet = dynamic_cast<CPropertySheet_MonitorDisplay&>(shown);
        sheet.Page()->NumberEdit()->setValue(42);
        sheet.Page()->CommentEdit()->setText("Desk left");
        sheet.show();
        snapshot_test::Save(sheet, "monitor_display_sheet_new");
        // Clicking the real button also tests its way through the button box to accept(); result()
        // is then Accepted.
        sheet.FinishButton()->click();
        return sheet.result();
    });
    CMonitorDisplay* display = RunNewMonitorDisplay(m_Document);
    ASSERT_NE(display, nullptr);
    EXPECT_EQ(DisplayCount(), before + 1);
    EXPECT_EQ(display->GetNumber(), 42u);
    EXPECT_EQ(display->GetComment(), "Desk left");
    // Set after creation because the sheet has no name field; the edit below must carry this name
    // through its record.
    display->SetName("UMD 42");

    SetSheetDialogRunner([](QDialog& shown) {
        auto& sheet = dynamic_cast<CPropertySheet_MonitorDisplay&>(shown);
        // Finding 42 here shows that the sheet was loaded before it was run.
        EXPECT_EQ(sheet.Page()->NumberEdit()->value(), 42);
        EXPECT_FALSE(sheet.Page()->AutomaticBox()->isChecked()) << "always clear: the display has no such setting";
        sheet.Page()->NumberEdit()->setValue(43);
        sheet.FinishButton()->click();
        return sheet.result();
    });
    EXPECT_TRUE(RunEditMonitorDisplay(m_Document, display));
    EXPECT_EQ(display->GetNumber(), 43u);
    EXPECT_EQ(display->GetName(), "UMD 42") << "the sheet leaves the name alone";
    // The runner from above is still installed, but a null display returns before a sheet reaches
    // it.
    EXPECT_FALSE(RunEditMonitorDisplay(m_Document, nullptr));
}

}  // namespace monitor_display_sheet_test
