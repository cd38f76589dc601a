// The timers window in the running program: the start-up with the Qt editor on the example
// studio, command 22786 opens CFrame_Timers with CView_TimerList, which lists the timers in
// natural order, redraws only the value cells that changed, offers its context menu, deletes a
// timer after telling the other windows, and opens another timers window.
#include "engine/request_queue.h"
#include "ui/views/timer_list_view.h"

#include <gtest/gtest.h>

#include <QHeaderView>
#include <QMenu>

#include <memory>
#include <string>
#include <vector>

#include "app/editor/editor_document.h"
#include "app/editor/editor_program_test_support.h"
#include "app/example_studio.h"
#include "app/editor/editor_shell.h"
#include "app/editor/editor_test_support.h"
#include "app/editor/main_frame.h"
#include "core/read_write_lock.h"
#include "document/drag_components.h"
#include "document/matrix_document.h"
#include "engine/request_queue.h"
#include "model/matrix.h"
#include "timing/count_timer.h"
#include "ui/controls/component_drag.h"
#include "ui/controls/dialog_bar.h"
#include "ui/controls/drop_target.h"
#include "ui/controls/snapshot_test_support.h"

namespace timer_list_program_test {

constexpr uint32_t kTimersWindow = 22786;

// Starts the whole program on the example studio for each test and stops it afterwards, so timers
// added or deleted in one test do not reach the next.
class TimerListProgramTest : public ::testing::Test
{
protected:
    // A fatal failure inside a helper only leaves that helper. The wrapper turns it into a failure
    // of SetUp, after which the test body is skipped.
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(editor_test::StartOnTheExample(m_Home, m_Shell)); }
    void TearDown() override
    {
        // An observer set by a test captures that test's locals by reference. If an ASSERT leaves
        // the test early, it would still be installed here and be called with dead references
        // while the program stops.
        SetViewUpdateObserver(nullptr);
        editor_test::StopProgram(m_Shell);
    }

    CEditorShell& Editor() { return static_cast<CEditorShell&>(*m_Shell->Editor()); }
    CMatrix_Document& Document() { return *m_Shell->Document(); }
    // Puts a timer straight into the matrix under the write lock, without going through a view or
    // sending a hint. The tests therefore add their timers before opening the window.
    CTimer* AddTimer(const char* name, bool synchronous)
    {
        CxLockGuard engine(&g_EngineLock, CxLockGuard::eLockWrite);
        CMatrix& root = Document().GetMatrix();
        auto* timer = new CTimer(&root.GetCommissioner());
        timer->SetName(name);
        timer->SetClockSynchronous(synchronous);
        root.GetTimers().AddTail(timer);
        return timer;
    }
    CView_TimerList* Open()
    {
        // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in
        // a function that returns one. Callers check the pointer for null instead.
        EXPECT_TRUE(Editor().MainFrame()->OnCmdMsg(kTimersWindow));
        // Lets the queued work of opening the window run before the views are searched.
        editor_test::Drain();
        CView_TimerList* found = nullptr;
        for (CView* view : GetDocumentViews(&Document()))
            if (auto* list = dynamic_cast<CView_TimerList*>(view))
                found = list;
        return found;
    }
    /// The example's own count timer.
    CTimer* ExampleTimer()
    {
        CxLockGuard engine(&g_EngineLock, CxLockGuard::eLockRead);
        for (CMatrix_Component* component : Document().GetMatrix().GetTimers())
            if (auto* timer = dynamic_cast<CTimer*>(component); timer && timer->GetName() == example_studio::kTimerName)
                return timer;
        return nullptr;
    }
    // The texts of one column from top to bottom, so a single comparison checks both the content
    // and the order of the rows.
    static std::vector<std::string> Column(const CView_TimerList& list, int column)
    {
        std::vector<std::string> texts;
        for (int row = 0; row < list.Tree()->topLevelItemCount(); ++row)
            texts.push_back(list.Tree()->topLevelItem(row)->text(column).toStdString());
        return texts;
    }
    // Disabled entries get " (off)" appended, so an expected list without it also checks that the
    // entries are enabled.
    static std::vector<std::string> MenuTexts(QMenu& menu)
    {
        std::vector<std::string> texts;
        for (QAction* action : menu.actions())
            texts.push_back(action->text().toStdString() + (action->isEnabled() ? "" : " (off)"));
        return texts;
    }

    // Declared before the shell and so destroyed after it: the program's home outlasts the program
    // that uses it.
    editor_test::ScopedProgramHome m_Home;
    std::unique_ptr<CApplicationShell> m_Shell;
};

TEST_F(TimerListProgramTest, ListsTimersInNaturalOrderAndRedrawsOnlyChangedValues)
{
    // Added in the order 10, 9, 11, so the order expected below can only come from sorting.
    // Comparing the names as plain text would put "Break 10" before "Break 9"; natural order
    // compares the numbers.
    AddTimer("Break 10", true);
    CTimer* nine = AddTimer("Break 9", false);
    AddTimer("Break 11", true);
    CView_TimerList* list = Open();
    ASSERT_NE(list, nullptr);
    CFloatingWnd* frame = list->GetParentFrame();
    EXPECT_EQ(frame->GetFrameClass(), "CFrame_Timers");
    EXPECT_EQ(frame->windowTitle(), "Timers");
    auto* strip = frame->findChild<CControl_DropEnabledTabCtrl*>("1124");
    ASSERT_NE(strip, nullptr);
    ASSERT_EQ(strip->count(), 1);
    EXPECT_EQ(strip->tabText(0), "Timers");
    EXPECT_FALSE(strip->tabIcon(0).isNull());
    EXPECT_TRUE(list->RefreshTimer().isActive());
    EXPECT_EQ(list->RefreshTimer().interval(), 100);
    list->RefreshTimer().stop();  // the steps below run the refresh themselves

    // The example's "Segment Timer" beside the three made here.
    EXPECT_EQ(Column(*list, CTimerListRows::kNameColumn),
              (std::vector<std::string>{"Break 9", "Break 10", "Break 11", "Segment Timer"}));
    // The clock-synchronous picture differs from the other one.
    const QTreeWidget& tree = *list->Tree();
    // Row 0 is "Break 9", the only one of the three made without clock synchrony; rows 1 and 2 are
    // "Break 10" and "Break 11", both synchronous. So the first two pictures differ and the last
    // two are equal.
    EXPECT_NE(tree.topLevelItem(0)->icon(0).pixmap(26, 18).toImage(), tree.topLevelItem(1)->icon(0).pixmap(26, 18).toImage());
    EXPECT_EQ(tree.topLevelItem(1)->icon(0).pixmap(26, 18).toImage(), tree.topLevelItem(2)->icon(0).pixmap(26, 18).toImage());
    EXPECT_EQ(Column(*list, CTimerListRows::kValueColumn)[0], nine->FormatTime(true));
    EXPECT_GE(tree.columnWidth(CTimerListRows::kValueColumn), tree.header()->fontMetrics().horizontalAdvance("Current") + 10);

    // Nothing changed: no cell is set again. One timer's value changes: only its cell is.
    EXPECT_EQ(list->RefreshValues(), 0);
    // RefreshValues returns how many cells it set again: 0 before this change, 1 after it, and 0
    // once more when the new value is already shown.
    nine->SetCountdown(10);
    EXPECT_EQ(list->RefreshValues(), 1);
    EXPECT_EQ(Column(*list, CTimerListRows::kValueColumn)[0], nine->FormatTime(true));
    EXPECT_NE(nine->FormatTime(true).find("00:00:10"), std::string::npos) << nine->FormatTime(true);
    EXPECT_EQ(list->RefreshValues(), 0);

    // The name heading turns the order; the value heading keeps it.
    list->Tree()->header()->sectionClicked(CTimerListRows::kNameColumn);
    // Calling the signal directly runs the same handlers as a click on the heading, without a
    // mouse event. The whole order is reversed, with "Segment Timer" now first.
    EXPECT_EQ(Column(*list, CTimerListRows::kNameColumn),
              (std::vector<std::string>{"Segment Timer", "Break 11", "Break 10", "Break 9"}));
    list->Tree()->header()->sectionClicked(CTimerListRows::kValueColumn);
    EXPECT_EQ(Column(*list, CTimerListRows::kNameColumn),
              (std::vector<std::string>{"Segment Timer", "Break 11", "Break 10", "Break 9"}));
    frame->resize(640, 260);
    // The resize has to be worked off before the picture is saved, or it could show the old
    // layout.
    editor_test::Drain();
    snapshot_test::Save(*frame, "program_timer_list");
}

TEST_F(TimerListProgramTest, MenuDeletesTheSelectedTimerAfterTellingTheWindows)
{
    CTimer* first = AddTimer("Countdown A", true);
    CTimer* second = AddTimer("Countdown B", true);
    CTimer* example = ExampleTimer();
    ASSERT_NE(example, nullptr);
    CView_TimerList* list = Open();
    ASSERT_NE(list, nullptr);
    list->RefreshTimer().stop();
    // Adding timers or opening the window may have set the flag; cleared here, it shows at the end
    // that the deletion sets it.
    Document().SetModifiedFlag(false);

    // Without a selection: only "Create Timer".
    std::unique_ptr<QMenu> menu(list->BuildContextMenu());
    EXPECT_EQ(MenuTexts(*menu), (std::vector<std::string>{"&Create Timer"}));
    ASSERT_TRUE(list->SelectTimer(first));
    EXPECT_EQ(list->GetSelectedTimer(), first);
    // The menu is built anew since its entries follow the selection at the time of building; reset
    // also frees the former one.
    menu.reset(list->BuildContextMenu());
    EXPECT_EQ(MenuTexts(*menu),
              (std::vector<std::string>{"&Create Timer", "&Delete Timer", "Show Properties"}));
    menu.reset();

    // The selected timers drag out, the list as data.
    list->Tree()->selectAll();
    std::vector<CMatrix_Component*> dragged;
    uint32_t allowed = 0;
    // Replaces the real drag loop, which would wait for the mouse, by one that records the
    // components and the allowed effects. The former loop is returned and has to be put back
    // before the captured locals go out of scope.
    const ComponentDragLoop before = SetComponentDragLoop([&](QWidget*, uint32_t effects) {
        allowed = effects;
        DragPosition at = GetFirstDragPosition();
        while (CDragComponent* entry = GetNextDragComponent(at))
        {
            EXPECT_EQ(entry->GetData(), list);
            dragged.push_back(entry->GetComponent());
        }
        return kDropEffectNone;
    });
    auto* tree = dynamic_cast<CDragTreeWidget*>(list->Tree());
    ASSERT_NE(tree, nullptr);
    // Calls the same callback that a drag with the mouse starts.
    tree->beginDrag();
    SetComponentDragLoop(before);
    // The components come in row order: "Countdown A", "Countdown B", then the example's "Segment
    // Timer".
    EXPECT_EQ(dragged, (std::vector<CMatrix_Component*>{first, second, example}));
    EXPECT_EQ(allowed, kDropEffectCopy | kDropEffectMove | kDropEffectLink);
    // Narrows the selection from all three rows to the first, so the delete command below removes
    // exactly one timer.
    ASSERT_TRUE(list->SelectTimer(first));

    // Hint 59 comes while the timer is still listed; then its row is gone.
    std::vector<int32_t> hints;
    bool listedAtHint = false;
    SetViewUpdateObserver([&](int32_t hint, CObject* object) {
        hints.push_back(hint);
        // Membership is looked up inside the callback, because after OnCommand returns the timer
        // is gone either way and the order could no longer be told.
        if (hint == 59 && object == first)
            listedAtHint = Document().GetMatrix().GetTimers().Contains(first);
    });
    ASSERT_TRUE(list->OnCommand(timer_list_command::kDelete));
    SetViewUpdateObserver(nullptr);
    // Exactly one hint is expected, so a second notification for the same deletion would fail here
    // as well.
    EXPECT_EQ(hints, std::vector<int32_t>{59});
    EXPECT_TRUE(listedAtHint);
    EXPECT_EQ(Column(*list, CTimerListRows::kNameColumn), (std::vector<std::string>{"Countdown B", "Segment Timer"}));
    // The selection is not passed on to a neighbouring row, so repeating the command cannot delete
    // a second timer by accident.
    EXPECT_EQ(list->GetSelectedTimer(), nullptr);
    {
        CxLockGuard engine(&g_EngineLock, CxLockGuard::eLockRead);
        EXPECT_EQ(Document().GetMatrix().GetTimers().GetCount(), 2);
        EXPECT_TRUE(Document().GetMatrix().GetTimers().Contains(second));
        EXPECT_TRUE(Document().GetMatrix().GetTimers().Contains(example));
    }
    EXPECT_TRUE(Document().IsModified());
    SCommandState state;
    // The return value says that the list knows the command; whether it can be used now is in
    // state.enabled, and the two differ here.
    EXPECT_TRUE(list->OnUpdateCommand(timer_list_command::kDelete, state));
    EXPECT_FALSE(state.enabled) << "nothing selected";
    // Delete with nothing selected does nothing.
    ASSERT_TRUE(list->OnCommand(timer_list_command::kDelete));
    // Both remaining rows are still there: without a selection the command counts as handled but
    // removes nothing.
    EXPECT_EQ(list->Tree()->topLevelItemCount(), 2);

    // Another timers window on the same document.
    ASSERT_TRUE(list->OnCommand(timer_list_command::kNewWindow));
    editor_test::Drain();
    int lists = 0;
    for (CView* view : GetDocumentViews(&Document()))
        lists += dynamic_cast<CView_TimerList*>(view) ? 1 : 0;
    // The list opened at the start plus the one in the new window, both attached to the same
    // document.
    EXPECT_EQ(lists, 2);
}

}  // namespace timer_list_program_test
