/*
 * Checks the timer rules on their own and then the whole sheet against an example document. The
 * sheet test follows one timer through its life: Cancel makes nothing, Finish creates it, and a
 * second sheet edits it in place. The timer count taken at the start is what tells creating from
 * editing.
 */
#include "ui/dialogs/objects/timer_sheet.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTimeEdit>

#include "model/matrix.h"
#include "model/signal.h"
#include "timing/count_timer.h"
#include "timing/gpi.h"
#include "ui/controls/component_drop.h"
#include "ui/controls/snapshot_test_support.h"
#include "ui/views/gpi_view_test_support.h"
#include "ui/views/view_test_support.h"

namespace timer_sheet_test {

// Covers the edges as well: 23:59:59 is the last second of a day, 86399, negative seconds count as
// 0, and a null timer still gets a title.
TEST(TimerSheetRulesTest, TimesOfDayAreSecondsAndTheTitleNamesTheTimer)
{
    EXPECT_EQ(timer_sheet::SecondsOfDay({1, 30, 15}), 5415);
    EXPECT_EQ(timer_sheet::SecondsOfDay({23, 59, 59}), 86399);
    const timer_sheet::STimeOfDay back = timer_sheet::TimeOfDay(5415);
    EXPECT_EQ(back.hours, 1);
    EXPECT_EQ(back.minutes, 30);
    EXPECT_EQ(back.seconds, 15);
    EXPECT_EQ(timer_sheet::TimeOfDay(-5).hours, 0);
    EXPECT_EQ(timer_sheet::SheetTitle(nullptr), "Timer Edit - new Timer");
}

class TimerSheetTest : public ::testing::Test
{
protected:
    CMatrix& Root() { return m_Document.GetMatrix(); }
    int TimerCount() { return Root().GetTimers().GetCount(); }

    // Declared before m_Document, which is a reference to the document inside it.
    view_test::CExampleDocument m_Example{4};
    CMatrix_Document& m_Document = m_Example.Document();
};

TEST_F(TimerSheetTest, FinishMakesANewTimerWithTheTypedTimesAndOnlyGpisOnItsButtons)
{
    CGpi* lamp = gpi_view_test::AddGpi(Root(), CGpi::kOutput, 3, "Lamp");
    auto* signal = dynamic_cast<CmSignal*>(Root().GetSignals().GetAt(0));
    ASSERT_NE(signal, nullptr);
    // Taken before the sheet exists, so that Cancel can be compared with the same count and Finish
    // with one more.
    const int before = TimerCount();
    CPropertySheet_Timer sheet(&m_Document, nullptr);
    EXPECT_TRUE(sheet.IsWizard());
    EXPECT_EQ(sheet.windowTitle(), "Timer Edit - new Timer");
    EXPECT_EQ(sheet.OkButton()->text(), "Finish");
    CPropertyPage_Timer& page = *sheet.Page();
    EXPECT_TRUE(page.ClockSynchronousBox()->isChecked());
    EXPECT_TRUE(page.StopsAtTimeoutBox()->isChecked());
    // Blanks at both ends and a run of three inside: the stored name must come out as "Show
    // start".
    page.NameEdit()->setText("  Show   start  ");
    page.CountdownEdit()->setTime(QTime(1, 30, 15));
    page.TimeoutEdit()->setTime(QTime(0, 0, 40));
    page.DropButton(0)->SetComponent(lamp, 0);
    // A signal is a component but not a GPI, so the button accepts it while LinkedGpi turns it
    // into null on storing.
    page.DropButton(1)->SetComponent(signal, 0);
    EXPECT_EQ(page.DropButton(1)->GetComponent(), signal) << "any component is shown";
    sheet.show();
    snapshot_test::Save(sheet, "timer_sheet_new");
    // Ends the sheet through done() with Rejected, which skips the store. The controls keep their
    // values, so the same sheet can be finished below.
    sheet.reject();
    EXPECT_EQ(TimerCount(), before) << "Cancel makes nothing";

    // click() works on the hidden sheet too and takes the real path: button box, accept(), done(),
    // Store().
    sheet.OkButton()->click();
    ASSERT_EQ(sheet.result(), QDialog::Accepted);
    CTimer* timer = sheet.StoredTimer();
    ASSERT_NE(timer, nullptr);
    EXPECT_EQ(TimerCount(), before + 1);
    EXPECT_EQ(timer->GetName(), "Show start");
    EXPECT_EQ(timer->GetCountdown(), 5415);
    EXPECT_EQ(timer->GetTimeout(), 40);
    EXPECT_EQ(timer->GetRunningGpi(), lamp);
    EXPECT_EQ(timer->GetZeroGpi(), nullptr) << "a signal is shown but not stored";
    EXPECT_TRUE(m_Document.IsModified());

    // Editing it: an ordinary sheet with its values, OK stores back into the same timer.
    CPropertySheet_Timer edit(&m_Document, timer);
    EXPECT_FALSE(edit.IsWizard());
    EXPECT_EQ(edit.windowTitle(), "Timer Edit - Show start");
    EXPECT_EQ(edit.Page()->CountdownEdit()->time(), QTime(1, 30, 15));
    EXPECT_EQ(edit.Page()->DropButton(0)->GetComponent(), lamp);
    // Only this box changes; the store rewrites the other settings with the values the sheet
    // loaded.
    edit.Page()->StopsAtTimeoutBox()->setChecked(false);
    edit.OkButton()->click();
    EXPECT_EQ(edit.StoredTimer(), timer);
    EXPECT_FALSE(timer->StopsAtTimeout());
    // Storing calls AddToTimerList again for a timer already listed, and the count must not grow.
    EXPECT_EQ(TimerCount(), before + 1);
}

}  // namespace timer_sheet_test
