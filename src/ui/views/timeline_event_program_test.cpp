// The timeline event dialog in the running program: the start-up with the Qt editor on the
// example studio (given a timeline channel), the timeline window's "By Event" list makes a new
// event through "New Event" and the dialog, edits its actions and name through "Property", and
// the event comes back from the channel's file after a fresh start.
#include "ui/views/timeline_views.h"

#include <gtest/gtest.h>

#include <QDateEdit>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QRadioButton>
#include <QTest>
#include <QTimeEdit>

#include <memory>
#include <string>
#include <vector>

#include "app/editor/editor_program_test_support.h"
#include "app/editor/editor_shell.h"
#include "app/editor/editor_test_support.h"
#include "app/editor/frame_family.h"
#include "app/editor/main_frame.h"
#include "core/precise_clock.h"
#include "core/read_write_lock.h"
#include "document/drag_components.h"
#include "document/matrix_document.h"
#include "engine/request_queue.h"
#include "model/component_command.h"
#include "model/matrix.h"
#include "model/signal.h"
#include "timing/timeline_channel.h"
#include "timing/timeline_event.h"
#include "ui/controls/auto_hide_edit.h"
#include "ui/controls/drop_target.h"
#include "ui/controls/snapshot_test_support.h"
#include "ui/dialogs/objects/matrix_list_pages.h"
#include "ui/dialogs/objects/timeline_event_dialog.h"

namespace timeline_event_program_test {

// The command that the main frame is sent to open a timeline window.
constexpr uint32_t kTimelineWindow = 23750;
using timeline_event_dialog::SLocalTime;

// Runs the whole program for each test: SetUp starts it on the example and TearDown stops it and
// checks its exit code. The helpers reach the editor and document through m_Shell on each call, so
// they follow a shell that has been replaced by a restart.
class TimelineEventProgramTest : public ::testing::Test
{
protected:
    // A fatal failure inside the start helper would otherwise end only that helper. The macro
    // passes it on, and GoogleTest then skips the test body but still runs TearDown.
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(editor_test::StartOnTheExample(m_Home, m_Shell)); }
    void TearDown() override
    {
        // The runner may hold references to local variables of the finished test, so it is taken
        // away before the program stops and could show another dialog. The drag components point
        // to signals of the document and are dropped for the same reason.
        SetSheetDialogRunner(nullptr);
        ClearDragComponents();
        EXPECT_EQ(editor_test::StopProgram(m_Shell), kExitClean);
        editor_test::Drain();
    }
    // The cast isn't checked, so this may be called only while the shell runs with the Qt editor.
    CEditorShell& Editor() { return static_cast<CEditorShell&>(*m_Shell->Editor()); }
    CMatrix_Document& Document() { return *m_Shell->Document(); }
    /// The "By Event" list of a new timeline window.
    CView_TimelineList* OpenEventList()
    {
        if (!Editor().MainFrame()->OnCmdMsg(kTimelineWindow))
            return nullptr;
        // Queued events are run after each step, so that the new window, and then its second tab,
        // are complete before the newest view is looked up.
        editor_test::Drain();
        auto* graphic = editor_test::NewestView<CView_Timeline>(&Document());
        auto* frame = graphic ? dynamic_cast<CFrame_Family*>(graphic->GetParentFrame()) : nullptr;
        if (!frame)
            return nullptr;
        frame->GetTopTabCtrl()->setCurrentIndex(1);
        editor_test::Drain();
        return editor_test::NewestView<CView_TimelineList>(&Document());
    }
    /// The entry of `command` in the list's context menu, run as a user's choice would; false
    /// when it is missing or disabled.
    static bool Choose(CView_TimelineList& list, bool onRow, uint32_t command)
    {
        std::unique_ptr<QMenu> menu(list.BuildContextMenu(onRow));
        for (QAction* action : menu->actions())
            if (action->data().toUInt() == command)
            {
                if (!action->isEnabled())
                    return false;
                // The menu is destroyed before the command runs, as it would be closed after a
                // user's choice. The action may go with it and must not be used from here on.
                menu.reset();
                list.OnCommand(command);
                editor_test::Drain();
                return true;
            }
        return false;
    }
    // Components of another type are passed over, and the first event with the name wins; null
    // when there is none. Callers in this test hold the engine's read lock.
    static CTimeline_Event* EventNamed(CMatrix& root, const std::string& name)
    {
        for (CMatrix_Component* component : root.GetTimelineEvents())
            if (auto* event = dynamic_cast<CTimeline_Event*>(component); event && event->GetName() == name)
                return event;
        return nullptr;
    }
    // Gives the first targets in the matrix's order and may return fewer than asked for, so the
    // caller has to check the size.
    std::vector<CmSignal*> Targets(size_t count)
    {
        std::vector<CmSignal*> targets;
        for (CMatrix_Component* element : Document().GetMatrix().GetSignals())
            if (auto* s = dynamic_cast<CmSignal*>(element); s && s->IsTarget() && targets.size() < count)
                targets.push_back(s);
        return targets;
    }

    editor_test::ScopedProgramHome m_Home;
    std::unique_ptr<CApplicationShell> m_Shell;
};

TEST_F(TimelineEventProgramTest, ANewEventIsMadeThroughTheDialogEditedAndKeptInItsChannelsFile)
{
    CView_TimelineList* list = OpenEventList();
    ASSERT_NE(list, nullptr);
    // The example's timeline channel "Studio 1" keeps the new event (the example also has its own
    // event, "Evening News").

    // "New Event": tomorrow 06:30 to 07:00, weekly.
    const QDate tomorrow = QDate::currentDate().addDays(1);
    // Both dialog runners below raise this one counter, which shows that each command opened its
    // dialog exactly once.
    int shown = 0;
    // The runner takes the place of a user at the dialog: it fills in the fields, accepts and
    // returns the result.
    SetSheetDialogRunner([&](QDialog& shownDialog) {
        auto* dialog = dynamic_cast<CDialog_TimelineEvent*>(&shownDialog);
        // EXPECT and a return by hand stand in for ASSERT, which GoogleTest allows only in
        // functions that return void; this lambda returns an int.
        EXPECT_NE(dialog, nullptr);
        if (!dialog)
            return int(QDialog::Rejected);
        ++shown;
        // A new event starts out as daily, so the weekly rule checked later can only come from the
        // click below.
        EXPECT_TRUE(dialog->RepeatButton(timeline_event_dialog::eeRepeat_Daily)->isChecked());
        dialog->NameEdit()->setText("Morning News");
        dialog->CommentEdit()->setText("Studio A, live");
        dialog->FirstDate()->setDate(tomorrow);
        dialog->FirstTime()->setTime(QTime(6, 30, 0));
        dialog->TillDate()->setDate(tomorrow);
        dialog->TillTime()->setTime(QTime(7, 0, 0));
        QTest::mouseClick(dialog->RepeatButton(timeline_event_dialog::eeRepeat_Weekly), Qt::LeftButton);
        dialog->show();
        editor_test::Drain();
        snapshot_test::Save(*dialog, "program_timeline_event_new");
        // The result is set by accept, so it must be read afterwards.
        dialog->accept();
        return dialog->result();
    });
    ASSERT_TRUE(Choose(*list, false, timeline_command::kNewEvent));
    EXPECT_EQ(shown, 1);
    CTimeline_Event* event = nullptr;
    {
        // The model is read under the engine's read lock. The block ends before the user interface
        // is driven again, so the lock isn't held across the drop and the next dialog.
        CxLockGuard engine(&g_EngineLock, CxLockGuard::eLockRead);
        event = EventNamed(Document().GetMatrix(), "Morning News");
        ASSERT_NE(event, nullptr);
        EXPECT_EQ(event->GetComment(), "Studio A, live");
        ASSERT_NE(event->GetChannel(), nullptr);
        EXPECT_EQ(event->GetChannel()->GetName(), "Studio 1");
        EXPECT_FALSE(event->GetSystemName().empty());
        ASSERT_EQ(event->GetOccurrenceCount(), 1);
        // The dialog takes local time while the occurrence keeps UTC, so the expected begin is
        // converted before it is compared.
        const SLocalTime first{tomorrow.year(), tomorrow.month(), tomorrow.day(), 6, 30, 0};
        EXPECT_EQ(event->GetOccurrence(0)->GetBegin(), timeline_event_dialog::LocalToUtc(first).value());
        // From 06:30 to 07:00 is 30 minutes, or 1800 seconds, counted here in clock ticks.
        EXPECT_EQ(event->GetOccurrence(0)->GetEnd() - event->GetOccurrence(0)->GetBegin(), 1800 * kTicksPerSecond);
        EXPECT_EQ(event->GetOccurrence(0)->GetRepeatKind(), kOccurrenceWeekly);
    }
    // Beside the example's event, sorted by time: found by name.
    const auto rowNamed = [&](const QString& name) -> QTreeWidgetItem* {
        for (int i = 0; i < list->List()->topLevelItemCount(); ++i)
            if (list->List()->topLevelItem(i)->text(2) == name)
                return list->List()->topLevelItem(i);
        return nullptr;
    };
    // One row is the example's own event, the other the new one.
    ASSERT_EQ(list->List()->topLevelItemCount(), 2);
    QTreeWidgetItem* newRow = rowNamed("Morning News");
    ASSERT_NE(newRow, nullptr);
    // The first ten characters of the time column are the date, as in 2030-01-31.
    EXPECT_EQ(newRow->text(0).left(10), tomorrow.toString("yyyy-MM-dd"));

    // Two signals dropped on the row become its actions; "Property" renames the event, removes
    // the first action and gives the second "Previous".
    const std::vector<CmSignal*> targets = Targets(2);
    ASSERT_EQ(targets.size(), 2u);
    // The list of dragged components is shared by the program, so it is emptied first; otherwise
    // leftovers would become actions too.
    ClearDragComponents();
    for (CmSignal* target : targets)
        AddDragComponent(target, 0);
    QTreeWidget& rows = *list->List();
    // visualItemRect answers in the viewport's coordinates, while the drop methods take a point of
    // the view, so the centre of the row is mapped from one to the other.
    const QPoint onRow = rows.viewport()->mapTo(list, rows.visualItemRect(rowNamed("Morning News")).center());
    EXPECT_EQ(list->OnDragEnter(nullptr, {}, onRow), kDropEffectLink);
    ASSERT_TRUE(list->OnDrop(nullptr, kDropEffectLink, onRow));
    ClearDragComponents();
    ASSERT_EQ(event->GetCommandArray()->GetCount(), 2);
    // Replaces the first runner; from here on an opened dialog is treated as the edit of an
    // existing event.
    SetSheetDialogRunner([&](QDialog& shownDialog) {
        auto* dialog = dynamic_cast<CDialog_TimelineEvent*>(&shownDialog);
        EXPECT_NE(dialog, nullptr);
        if (!dialog)
            return int(QDialog::Rejected);
        ++shown;
        EXPECT_EQ(dialog->NameEdit()->text(), "Morning News");
        EXPECT_FALSE(dialog->RepeatButton(0)->isEnabled()) << "an event's times stay";
        dialog->NameEdit()->setText("Morning News Weekly");
        dialog->show();
        editor_test::Drain();
        QTreeWidget& actions = *dialog->ActionList();
        EXPECT_EQ(actions.topLevelItemCount(), 2);
        actions.topLevelItem(0)->setSelected(true);
        QTest::mouseClick(dialog->RemoveButton(), Qt::LeftButton);
        // Removing the first action moves the second up to index 0, so the same index now selects
        // the action that is left.
        actions.topLevelItem(0)->setSelected(true);
        const QRect cell = actions.visualRect(actions.model()->index(0, 1));
        // The click lands 4 pixels inside the right edge of the command cell, at half its height;
        // this is what brings up the list of choices.
        QTest::mouseClick(actions.viewport(), Qt::LeftButton, {}, QPoint(cell.x() + cell.width() - 4, cell.center().y()));
        editor_test::Drain();
        CControl_AutoHideListBox& choices = *dialog->CommandList();
        EXPECT_TRUE(choices.isVisible());
        const QList<QListWidgetItem*> previous = choices.findItems("Previous", Qt::MatchExactly);
        EXPECT_EQ(previous.size(), 1);
        // The check above doesn't stop the lambda, and front() on an empty list is undefined, so
        // the choice is made only when the entry was found.
        if (previous.size() == 1)
            choices.setCurrentItem(previous.front());
        // Both pictures are taken while the list of choices is still open, before EndSelection
        // finishes the choice.
        snapshot_test::Save(*dialog, "program_timeline_event_actions");
        snapshot_test::Save(choices, "program_timeline_event_commands");
        choices.EndSelection();
        // The queued events run before accept, so that the chosen command has reached the dialog
        // by the time it is stored.
        editor_test::Drain();
        dialog->accept();
        return dialog->result();
    });
    // Selections left from earlier steps are cleared, so "Property" applies to this event alone.
    rows.clearSelection();
    ASSERT_TRUE(list->SelectEvent(event));
    ASSERT_TRUE(Choose(*list, true, timeline_command::kProperty));
    EXPECT_EQ(shown, 2);
    EXPECT_NE(rowNamed("Morning News Weekly"), nullptr);
    {
        CxLockGuard engine(&g_EngineLock, CxLockGuard::eLockRead);
        ASSERT_EQ(event->GetCommandArray()->GetCount(), 1);
        // The first action was removed, so the one at index 0 must be the second dropped signal.
        EXPECT_EQ(event->GetCommandArray()->GetAt(0)->GetObject(), targets[1]);
        EXPECT_EQ(event->GetCommandArray()->GetAt(0)->GetCommandText(), "Previous");
    }
    list->GetParentFrame()->resize(520, 240);
    editor_test::Drain();
    snapshot_test::Save(*list->GetParentFrame(), "program_timeline_event_list");

    // The channel's file keeps the event: a fresh start finds it with its rule and its action.
    const RSN second = targets[1]->GetRsn();
    SetSheetDialogRunner(nullptr);
    // The restart replaces the running program, so the event, signal and view pointers from above
    // must not be used any more. The signal's Rsn was copied beforehand for this reason.
    ASSERT_NO_FATAL_FAILURE(editor_test::SaveAndRestartHeadless(m_Shell));
    // Held to the end of the test body, and so released before TearDown stops the program.
    CxLockGuard engine(&g_EngineLock, CxLockGuard::eLockRead);
    // The document is fetched from the shell again, and the event is looked up by the name it was
    // given in the second dialog, which shows that the rename was saved as well.
    CTimeline_Event* loaded = EventNamed(m_Shell->Document()->GetMatrix(), "Morning News Weekly");
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->GetComment(), "Studio A, live");
    ASSERT_EQ(loaded->GetOccurrenceCount(), 1);
    EXPECT_EQ(loaded->GetOccurrence(0)->GetRepeatKind(), kOccurrenceWeekly);
    EXPECT_EQ(loaded->GetOccurrence(0)->GetEnd() - loaded->GetOccurrence(0)->GetBegin(), 1800 * kTicksPerSecond);
    ASSERT_EQ(loaded->GetCommandArray()->GetCount(), 1);
    ASSERT_NE(loaded->GetCommandArray()->GetAt(0)->GetObject(), nullptr);
    // The loaded signal is a new object, so it is recognised by its Rsn rather than by its
    // address.
    EXPECT_EQ(loaded->GetCommandArray()->GetAt(0)->GetObject()->GetRsn(), second);
    EXPECT_EQ(loaded->GetCommandArray()->GetAt(0)->GetCommandText(), "Previous");
}

}  // namespace timeline_event_program_test
