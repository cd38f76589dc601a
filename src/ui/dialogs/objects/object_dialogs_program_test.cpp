// The GPI, timer, monitor display and pseudo-device dialogs in the running program: the real
// start-up with the Qt editor on the example studio, each dialog opened through its command or
// button, edited as a user would, the configuration saved and loaded again by a fresh start.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabBar>
#include <QTabWidget>
#include <QTableView>
#include <QTableWidget>
#include <QTest>
#include <QTimeEdit>
#include <QTreeWidget>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/editor/editor_commands.h"
#include "app/editor/editor_program_test_support.h"
#include "app/editor/frame_family.h"
#include "app/editor/main_frame.h"
#include "core/read_write_lock.h"
#include "document/matrix_document.h"
#include "engine/request_queue.h"
#include "model/matrix.h"
#include "timing/gpi.h"
#include "timing/gpi_group.h"
#include "timing/gpi_item.h"
#include "ui/controls/dialog_bar.h"
#include "ui/controls/snapshot_test_support.h"
#include "ui/dialogs/objects/gpi_dialogs.h"
#include "ui/dialogs/objects/gpi_sheet.h"
#include "ui/dialogs/objects/matrix_list_pages.h"
#include "ui/views/gpi_edit_view.h"
#include "model/monitor_display.h"
#include "timing/count_timer.h"
#include "ui/dialogs/objects/monitor_display_sheet.h"
#include "ui/dialogs/objects/timer_sheet.h"
#include "model/pseudo_device.h"
#include "ui/dialogs/objects/find_group_rack_dialogs.h"
#include "ui/dialogs/objects/pseudo_device_sheet.h"
#include "model/monitor_wall.h"
#include "ui/dialogs/new_monitor_wall_dialog.h"
#include "ui/dialogs/objects/monitor_wall_dialogs.h"
#include "ui/views/gpi_list_view.h"
#include "ui/views/monitor_wall_view.h"
#include "ui/views/pseudo_device_list_view.h"
#include "ui/views/monitor_lists_view.h"
#include "ui/views/table_test_support.h"
#include "ui/views/timer_list_view.h"
#include "ui/views/signal_list_view.h"

namespace object_dialogs_program_test {

using table_test::RowWithText;

/// Answers each dialog the program opens with the handler of its class (Cancel for others).
class CDialogAnswers
{
public:
    // Wraps the typed answer in a handler that returns -1 for a dialog of another class. The cast
    // also accepts classes derived from TDialog, so where two handlers fit one dialog, the one
    // registered first answers.
    template <class TDialog>
    void On(std::function<int(TDialog&)> answer)
    {
        m_Handlers.push_back([answer](QDialog& shown) -> int {
            auto* typed = dynamic_cast<TDialog*>(&shown);
            return typed ? answer(*typed) : -1;
        });
    }
    // Replaces the runner installed before, so the handlers of an earlier CDialogAnswers no longer
    // apply. The runner keeps a pointer to this object, which therefore has to live until the
    // runner is replaced or cleared.
    void Install()
    {
        SetSheetDialogRunner([this](QDialog& shown) {
            // Counted before the handler runs, so a dialog opened from inside another one's
            // handler adds to the same total, and so does an unexpected one.
            ++m_Shown;
            for (const auto& handler : m_Handlers)
                if (const int result = handler(shown); result >= 0)
                    return result;
            ADD_FAILURE() << "unexpected dialog " << shown.objectName().toStdString();
            return int(QDialog::Rejected);
        });
    }
    int Shown() const { return m_Shown; }

private:
    std::vector<std::function<int(QDialog&)>> m_Handlers;
    int m_Shown = 0;
};

class ObjectDialogsProgramTest : public ::testing::Test
{
protected:
    // A fatal failure inside a helper returns from that helper alone. The macro carries it into
    // SetUp, and GoogleTest then skips the test body.
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(editor_test::StartOnTheExample(m_Home, m_Shell)); }
    void TearDown() override
    {
        // A test that stops at a failed ASSERT does not reach its own reset, and its local
        // CDialogAnswers is gone by now. Clearing the runner before the program stops keeps the
        // dangling pointer from being called.
        SetSheetDialogRunner(nullptr);
        EXPECT_EQ(editor_test::StopProgram(m_Shell), kExitClean);
        editor_test::Drain();
    }
    CMatrix_Document& Document() { return *m_Shell->Document(); }
    // Triggers the menu entry as a user would. A missing or disabled entry returns false instead
    // of being run, so the caller's ASSERT_TRUE fails on it.
    static bool Choose(uint32_t command)
    {
        QAction* action = editor_test::FindMenuEntry(command);
        if (!action || !action->isEnabled())
            return false;
        action->trigger();
        editor_test::Drain();
        return true;
    }
    /// Saves, stops the program and starts it again headless on the saved file.
    CMatrix& SaveAndRestart()
    {
        // The checks here are EXPECT because ASSERT returns without a value, which a function
        // returning a reference does not allow. The returned matrix belongs to the new shell's
        // document, so pointers taken from the earlier document must not be used after this call.
        EXPECT_TRUE(Document().OnSaveDocument(Document().GetPathName()));
        EXPECT_EQ(editor_test::StopProgram(m_Shell), kExitClean);
        m_Shell = editor_test::MakeProgramShell(false);
        EXPECT_TRUE(m_Shell->InitInstance());
        EXPECT_NE(m_Shell->Document(), nullptr);
        return m_Shell->Document()->GetMatrix();
    }
    // Inputs and outputs share one list, so a number is looked up together with its direction.
    // Returns the first match, or null when there is none.
    static CGpi* FindGpi(CMatrix& root, int32_t direction, int32_t number)
    {
        for (CMatrix_Component* component : root.GetGpis())
            if (auto* gpi = dynamic_cast<CGpi*>(component); gpi && gpi->GetDirection() == direction && gpi->GetNumber() == number)
                return gpi;
        return nullptr;
    }

    // Declared before m_Shell, so the shell is destroyed first and the program's home outlives it.
    editor_test::ScopedProgramHome m_Home;
    std::unique_ptr<CApplicationShell> m_Shell;
};

TEST_F(ObjectDialogsProgramTest, NewGpisRangesGroupsAndADelayAreMadeThroughTheirCommandsAndKeptInTheFile)
{
    CDialogAnswers answers;
    answers.On<CDialog_ModifyGpi>([](CDialog_ModifyGpi& dialog) {
        dialog.NumberEdit()->setValue(10);
        // The braces make a series: three names starting at number 10 give GPI 10 "Mic 1", 11 "Mic
        // 2" and 12 "Mic 3".
        dialog.NameEdit()->setText("Mic {1-3}");
        EXPECT_EQ(dialog.RangeLabel()->text(), "Range: 10-12");
        dialog.resize(520, dialog.sizeHint().height());
        dialog.show();
        snapshot_test::Save(dialog, "program_new_gpi");
        // A click on a disabled button does nothing. The result would then stay at Rejected and
        // the GPIs looked up below would be missing.
        dialog.OkButton()->click();
        return dialog.result();
    });
    answers.Install();
    ASSERT_TRUE(Choose(editor_command::kNewGpi)) << "\"Neu anlegen: G&pi\"";
    CMatrix& root = Document().GetMatrix();
    CGpi* mic1 = FindGpi(root, CGpi::kInput, 10);
    ASSERT_NE(mic1, nullptr);
    EXPECT_EQ(mic1->GetName(), "Mic 1");
    ASSERT_NE(FindGpi(root, CGpi::kInput, 12), nullptr);
    EXPECT_EQ(FindGpi(root, CGpi::kInput, 12)->GetName(), "Mic 3");
    auto* list = editor_test::NewestView<CView_GpiList>(&Document());
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->SelectedGpis().size(), 3u) << "the new rows are selected";

    // "Config": a range over two of the microphones and a group of its own.
    CDialogAnswers config;
    config.On<CDialog_GpiRanges>([](CDialog_GpiRanges& dialog) {
        dialog.FromEdit()->setValue(10);
        // From 10 with an amount of 2 covers 10 and 11, so the range read back later ends at 11
        // and microphone 12 lies outside it.
        dialog.AmountEdit()->setValue(2);
        dialog.NameEdit()->setText("Mics");
        dialog.accept();
        return dialog.result();
    });
    config.On<CDialog_GpiGroup>([](CDialog_GpiGroup& dialog) {
        dialog.NameEdit()->setText("Studio");
        dialog.UsageEdit()->setText("Studio A");
        dialog.accept();
        return dialog.result();
    });
    // Each of the two add buttons opens a further dialog while this handler is still running, and
    // the same runner answers it with the handlers above. That makes three dialogs in all: the
    // sheet, the range and the group.
    config.On<CPropertySheet_GPIs>([](CPropertySheet_GPIs& sheet) {
        sheet.RangesPage()->AddButton(true)->click();
        sheet.GroupsPage()->AddButton()->click();
        sheet.show();
        snapshot_test::Save(sheet, "program_gpi_sheet_groups");
        sheet.Tabs()->setCurrentWidget(sheet.RangesPage());
        snapshot_test::Save(sheet, "program_gpi_sheet_ranges");
        sheet.accept();
        return sheet.result();
    });
    config.Install();
    auto* frame = dynamic_cast<CFrame_Family*>(list->GetParentFrame());
    ASSERT_NE(frame, nullptr);
    // The button is looked up on the frame's bar by its command id, so the test takes the path a
    // user's click takes.
    auto* button = dynamic_cast<QAbstractButton*>(frame->GetDialogBar()->FindControl(gpi_list_command::kConfig));
    ASSERT_NE(button, nullptr);
    button->click();
    editor_test::Drain();
    EXPECT_EQ(config.Shown(), 3);
    ASSERT_EQ(frame->GetTopTabCtrl()->count(), 3) << "the new group is a tab";
    EXPECT_EQ(frame->GetTopTabCtrl()->tabText(2), "Studio");
    // Compares pointers: the microphone has to refer to the very range object that the document
    // lists.
    EXPECT_EQ(mic1->GetRange(), root.GetGpiRanges().GetAt(0));

    // An output driven by the first microphone, its delay set in the GPI editor.
    auto* lamp = new CGpi(&root.GetCommissioner());
    {
        // The model is changed directly here and not through a command, so the test takes the
        // engine's write lock itself. The block ends the lock before the list view is used.
        CxLockGuard engine(&g_EngineLock, CxLockGuard::eLockWrite);
        lamp->SetNumberAndDirection(20, CGpi::kOutput);
        lamp->SetName("Lamp");
        lamp->SetRowCount(1);
        root.GetGpis().AddTail(lamp);
        lamp->AddInputItem(mic1, 0);
    }
    // The lamp is an output, so its tab has to be chosen before its row can be found and selected.
    list->SelectTab(CGpiListRows::kOutputsTab);
    list->Table()->selectRow(list->Rows().FindRow(lamp));
    list->EditSelected();
    editor_test::Drain();
    auto* editor = editor_test::NewestView<CView_GpiEdit>(&Document());
    ASSERT_NE(editor, nullptr);
    CDialogAnswers delay;
    delay.On<CDialog_GpiItemDelay>([](CDialog_GpiItemDelay& dialog) {
        dialog.HighEdit()->setValue(200);
        dialog.show();
        snapshot_test::Save(dialog, "program_gpi_delay");
        dialog.accept();
        return dialog.result();
    });
    delay.Install();
    // The point is worked out from the editor's own columns and layout, 30 to the right of x2 and
    // 5 below the top of input 0, so it follows the layout if that changes.
    editor->ClickAt(QPoint(editor->Columns().x2 + 30, editor->MakeLayout().InputTop(0) + 5));
    EXPECT_EQ(delay.Shown(), 1);
    SetSheetDialogRunner(nullptr);

    CMatrix& loaded = SaveAndRestart();
    // 11 is the middle one of the three, so it shows both that the names were counted up and that
    // the range covers more than its first number.
    CGpi* mic = FindGpi(loaded, CGpi::kInput, 11);
    ASSERT_NE(mic, nullptr);
    EXPECT_EQ(mic->GetName(), "Mic 2");
    ASSERT_EQ(loaded.GetGpiRanges().GetSize(), 1);
    auto* range = dynamic_cast<CGpi_Range*>(loaded.GetGpiRanges().GetAt(0));
    ASSERT_NE(range, nullptr);
    EXPECT_EQ(range->GetName(), "Mics");
    EXPECT_EQ(range->GetFrom(), 10);
    EXPECT_EQ(range->GetTo(), 11);
    // The link between GPI and range has to be restored on loading, to the loaded range object
    // itself.
    EXPECT_EQ(mic->GetRange(), range);
    ASSERT_EQ(loaded.GetGpiGroups().GetSize(), 1);
    EXPECT_EQ(static_cast<CGpi_Group*>(loaded.GetGpiGroups().GetAt(0))->GetUsage(), "Studio A");
    CGpi* savedLamp = FindGpi(loaded, CGpi::kOutput, 20);
    ASSERT_NE(savedLamp, nullptr);
    // The size is asserted first because the next line reads element 0.
    ASSERT_EQ(savedLamp->GetInputItems().size(), 1u);
    EXPECT_EQ(savedLamp->GetInputItems()[0]->GetOnDelay(), 500u);
}

TEST_F(ObjectDialogsProgramTest, ATimerAndAMonitorDisplayAreMadeAndEditedThroughTheirCommandsAndKeptInTheFile)
{
    constexpr uint32_t kTimerWindow = 22786;
    // The timers window's command (no menu entry; the main frame's command routing).
    ASSERT_TRUE(static_cast<CEditorShell&>(*m_Shell->Editor()).MainFrame()->OnCmdMsg(kTimerWindow));
    editor_test::Drain();
    auto* timers = editor_test::NewestView<CView_TimerList>(&Document());
    ASSERT_NE(timers, nullptr);
    CDialogAnswers create;
    create.On<CPropertySheet_Timer>([](CPropertySheet_Timer& sheet) {
        EXPECT_EQ(sheet.windowTitle(), "Timer Edit - new Timer");
        // The two spaces are deliberate: the name comes back as "Show start" with one, in the
        // sheet's title, in the tree and in the saved file.
        sheet.Page()->NameEdit()->setText("Show  start");
        // 1:30:15 is 3600 + 1800 + 15 = 5415 seconds, the countdown expected below and again after
        // loading.
        sheet.Page()->CountdownEdit()->setTime(QTime(1, 30, 15));
        sheet.show();
        snapshot_test::Save(sheet, "program_timer_new");
        sheet.OkButton()->click();
        return sheet.result();
    });
    create.Install();
    SCommandState state;
    // OnCommand is called directly and not through a menu or button, so the test itself checks
    // that the command is enabled.
    ASSERT_TRUE(timers->OnUpdateCommand(timer_list_command::kCreate, state));
    ASSERT_TRUE(state.enabled);
    ASSERT_TRUE(timers->OnCommand(timer_list_command::kCreate));
    CTimer* timer = timers->GetSelectedTimer();
    ASSERT_NE(timer, nullptr) << "the new timer is selected";
    EXPECT_EQ(timer->GetCountdown(), 5415);

    // A double-click on its row opens its properties.
    CDialogAnswers edit;
    edit.On<CPropertySheet_Timer>([](CPropertySheet_Timer& sheet) {
        EXPECT_EQ(sheet.windowTitle(), "Timer Edit - Show start");
        // Two minutes, read back as 120 seconds.
        sheet.Page()->TimeoutEdit()->setTime(QTime(0, 2, 0));
        sheet.show();
        snapshot_test::Save(sheet, "program_timer_properties");
        sheet.OkButton()->click();
        return sheet.result();
    });
    edit.Install();
    // Its row, beside the example's "Segment Timer".
    QTreeWidgetItem* row = nullptr;
    for (int each = 0; each < timers->Tree()->topLevelItemCount(); ++each)
        if (timers->Tree()->topLevelItem(each)->text(CTimerListRows::kNameColumn) == "Show start")
            row = timers->Tree()->topLevelItem(each);
    ASSERT_NE(row, nullptr);
    // Emitting the signal by hand moves no selection, as a real double-click would, so the row is
    // made current first.
    timers->Tree()->setCurrentItem(row);
    ASSERT_EQ(timers->GetSelectedTimer(), timer);
    timers->Tree()->itemDoubleClicked(row, 1);  // as the tree reports a double-click
    editor_test::Drain();
    EXPECT_EQ(edit.Shown(), 1);
    EXPECT_EQ(timer->GetTimeout(), 120);

    // "Neu anlegen: &Monitoranzeige", then the display list's "Properties".
    CDialogAnswers display;
    display.On<CPropertySheet_MonitorDisplay>([](CPropertySheet_MonitorDisplay& sheet) {
        // 0x2A is 42 in the spin box; the display list shows the number in hex as "2A".
        sheet.Page()->NumberEdit()->setValue(0x2A);
        sheet.Page()->CommentEdit()->setText("Desk left");
        sheet.show();
        snapshot_test::Save(sheet, "program_monitor_display_new");
        sheet.FinishButton()->click();
        return sheet.result();
    });
    display.Install();
    ASSERT_TRUE(Choose(editor_command::kNewMonitorDisplay));
    EXPECT_EQ(display.Shown(), 1);
    auto* displays = editor_test::NewestView<CView_MonitorObjectList>(&Document());
    ASSERT_NE(displays, nullptr);
    // Its row, beside the example's four gallery displays.
    ASSERT_EQ(displays->Table()->rowCount(), static_cast<int>(Document().GetMatrix().GetMonitorDisplays().GetCount()));
    // The row is searched by its text and not taken by position, since the example's displays
    // stand in the same table. A negative result means that no row has the text.
    const int displayRow = RowWithText(*displays->Table(), "2A");
    ASSERT_GE(displayRow, 0);
    EXPECT_EQ(displays->Table()->item(displayRow, 0)->text(), "2A");
    displays->Table()->selectRow(displayRow);
    CDialogAnswers properties;
    properties.On<CPropertySheet_MonitorDisplay>([](CPropertySheet_MonitorDisplay& sheet) {
        // Shows that the comment from the first dialog reached the model before it is replaced.
        // The file must then hold the second one.
        EXPECT_EQ(sheet.Page()->CommentEdit()->text(), "Desk left");
        sheet.Page()->CommentEdit()->setText("Desk right");
        sheet.FinishButton()->click();
        return sheet.result();
    });
    properties.Install();
    ASSERT_TRUE(displays->OnCommand(monitor_lists_command::kProperties));
    EXPECT_EQ(properties.Shown(), 1);
    SetSheetDialogRunner(nullptr);

    CMatrix& loaded = SaveAndRestart();
    // The example's "Segment Timer", then the new one.
    ASSERT_EQ(loaded.GetTimers().GetCount(), 2);
    // The new timer was added after the example's, so it is the tail of the loaded list.
    auto* savedTimer = dynamic_cast<CTimer*>(loaded.GetTimers().GetTail());
    ASSERT_NE(savedTimer, nullptr);
    EXPECT_EQ(savedTimer->GetName(), "Show start");
    EXPECT_EQ(savedTimer->GetCountdown(), 5415);
    EXPECT_EQ(savedTimer->GetTimeout(), 120);
    CMonitorDisplay* savedDisplay = nullptr;
    for (CMatrix_Component* component : loaded.GetMonitorDisplays())
        if (auto* each = dynamic_cast<CMonitorDisplay*>(component); each && each->GetNumber() == 0x2Au)
            savedDisplay = each;
    ASSERT_NE(savedDisplay, nullptr);
    EXPECT_EQ(savedDisplay->GetNumber(), 0x2Au);
    EXPECT_EQ(savedDisplay->GetComment(), "Desk right");
}

TEST_F(ObjectDialogsProgramTest, ConfigOfThePseudoDeviceListMakesAGroupThatIsATabAtOnceAndKeptInTheFile)
{
    constexpr uint32_t kPseudoDeviceWindow = 23740;
    CMatrix& root = Document().GetMatrix();
    {
        // The devices are added straight to the model, so the engine's write lock is held for the
        // loop and released before the window is opened. Their numbers 1 and 2 are the slots
        // checked in the group dialog later.
        CxLockGuard engine(&g_EngineLock, CxLockGuard::eLockWrite);
        for (int number : {1, 2})
        {
            auto* device = new CMatrix_PseudoDevice(&root.GetCommissioner());
            device->SetNumber(number);
            root.GetPseudoDevices().AddTail(device);
        }
    }
    ASSERT_TRUE(static_cast<CEditorShell&>(*m_Shell->Editor()).MainFrame()->OnCmdMsg(kPseudoDeviceWindow));
    editor_test::Drain();
    auto* list = editor_test::NewestView<CView_PseudoDeviceList>(&Document());
    ASSERT_NE(list, nullptr);
    auto* frame = dynamic_cast<CFrame_Family*>(list->GetParentFrame());
    ASSERT_NE(frame, nullptr);
    // The count before the change is also the index the new tab gets, because it is appended at
    // the end.
    const int tabsBefore = frame->GetTopTabCtrl()->count();

    CDialogAnswers config;
    config.On<CDialog_PseudoDeviceGroup>([](CDialog_PseudoDeviceGroup& dialog) {
        dialog.NameEdit()->setText("Desk");
        dialog.UsageEdit()->setText("Control desk");
        dialog.HideBox()->setChecked(true);
        QTreeWidget* columns = dialog.Columns();
        for (int i = 0; i < columns->topLevelItemCount(); ++i)
        {
            // The rows stand in the order of their names, so the slot is read from the item's data
            // and not from its row index.
            const int slot = columns->topLevelItem(i)->data(0, Qt::UserRole).toInt();
            // Sets both states explicitly, so the result does not depend on which rows the dialog
            // checked at the start.
            columns->topLevelItem(i)->setCheckState(0, slot == 1 || slot == 2 ? Qt::Checked : Qt::Unchecked);
        }
        dialog.show();
        snapshot_test::Save(dialog, "program_pseudo_device_group_desk");
        dialog.OnOK();
        return dialog.result();
    });
    config.On<CPropertySheet_PseudoDevice>([](CPropertySheet_PseudoDevice& sheet) {
        sheet.GroupsPage()->AddButton()->click();
        sheet.show();
        snapshot_test::Save(sheet, "program_pseudo_device_sheet_groups");
        sheet.Tabs()->setCurrentWidget(sheet.ColumnsPage());
        snapshot_test::Save(sheet, "program_pseudo_device_sheet_columns");
        sheet.accept();
        return sheet.result();
    });
    config.Install();
    auto* button = dynamic_cast<QAbstractButton*>(frame->GetDialogBar()->FindControl(pseudo_device_list_command::kConfig));
    ASSERT_NE(button, nullptr);
    button->click();
    editor_test::Drain();
    // The sheet and the group dialog opened from its add button.
    EXPECT_EQ(config.Shown(), 2);
    ASSERT_EQ(frame->GetTopTabCtrl()->count(), tabsBefore + 1) << "the new group is a tab at once";
    EXPECT_EQ(frame->GetTopTabCtrl()->tabText(tabsBefore), "Desk");
    list->SelectTab(tabsBefore);
    // Four columns come before the slots, and slots 1 and 2 add one each.
    EXPECT_EQ(list->Rows().ColumnCount(), 4 + 2) << "the group's two slot columns";
    frame->resize(700, 300);
    snapshot_test::Save(*frame, "program_pseudo_device_desk_tab");
    SetSheetDialogRunner(nullptr);

    CMatrix& loaded = SaveAndRestart();
    // The example's "Cameras", then the new group.
    ASSERT_EQ(loaded.GetPseudoDeviceGroups().GetSize(), 2);
    auto* group = dynamic_cast<CMatrix_PseudoDevice_Group*>(loaded.GetPseudoDeviceGroups().GetAt(1));
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->GetName(), "Desk");
    EXPECT_EQ(group->GetComment(), "Control desk");
    EXPECT_TRUE(group->IsHiddenFromGlobal());
    // Bits 1 and 2 give 2 + 4 = 6. A bit left over from another slot would fail the comparison.
    EXPECT_EQ(group->GetColumnMask(), (uint64_t{1} << 1) | (uint64_t{1} << 2));
}

TEST_F(ObjectDialogsProgramTest, ADoubleClickOnAWallsDisplayPlaceGivesItANewDisplayOfTheTypedNumber)
{
    // This dialog has a runner of its own, apart from the sheet dialogs' one. Returning true
    // stands for OK. It is static, so it is cleared right after the command and cannot answer for
    // a later test.
    CDialog_NewMonitorWall::SetRunner([](CDialog_NewMonitorWall& dialog) {
        dialog.SetValues(3, "Regie");
        return true;
    });
    ASSERT_TRUE(Choose(editor_command::kNewMonitorWall));
    CDialog_NewMonitorWall::SetRunner(nullptr);
    auto* list = editor_test::NewestView<CView_MonitorObjectList>(&Document());
    ASSERT_NE(list, nullptr);
    const int wallRow = RowWithText(*list->Table(), "Regie");  // below the example's Gallery
    ASSERT_GE(wallRow, 0);
    list->Table()->selectRow(wallRow);
    list->OpenSelected();
    editor_test::Drain();
    auto* editor = editor_test::NewestView<CView_MonitorWallEdit>(&Document());
    ASSERT_NE(editor, nullptr);
    constexpr uint32_t kUnderMonitorDisplay = 22912;
    // Chooses what is to be placed; the move and the release at the same point then put one
    // display place on the wall.
    ASSERT_TRUE(editor->OnCommand(kUnderMonitorDisplay));
    editor->Move(QPoint(70, 70));
    editor->Release(QPoint(70, 70));
    ASSERT_EQ(editor->GetWall()->GetItems().GetSize(), 1);
    auto* place = dynamic_cast<CMonitorWall_Display*>(editor->GetWall()->GetItems().GetAt(0));
    ASSERT_NE(place, nullptr);
    // Taken from the place itself, so that the double-click 5 inside its left and top edges hits
    // it wherever the drop put it.
    const auto rect = place->GetRect();

    CDialogAnswers answers;
    answers.On<CDialog_NewMonitorDisplay>([](CDialog_NewMonitorDisplay& dialog) {
        dialog.NumberEdit()->clear();
        // No display has the number 3C yet, so OK is enabled for a new one. The typed text is hex:
        // 0x3C is 60.
        QTest::keyClicks(dialog.NumberEdit(), "3c");
        EXPECT_TRUE(dialog.OkButton()->isEnabled());
        dialog.show();
        snapshot_test::Save(dialog, "program_new_monitor_display");
        dialog.OkButton()->click();
        return dialog.result();
    });
    answers.Install();
    QTest::mouseDClick(editor->Canvas(), Qt::LeftButton, {}, QPoint(rect[0] + 5, rect[1] + 5));
    editor_test::Drain();
    EXPECT_EQ(answers.Shown(), 1);
    // The place had no display of its own choosing before; accepting the dialog has to create
    // display 3C and link it here.
    ASSERT_NE(place->GetMonitorDisplay(), nullptr);
    EXPECT_EQ(place->GetMonitorDisplay()->GetNumber(), 0x3Cu);
    SetSheetDialogRunner(nullptr);

    CMatrix& loaded = SaveAndRestart();
    bool found = false;
    for (CMatrix_Component* component : loaded.GetMonitorDisplays())
        if (auto* display = dynamic_cast<CMonitorDisplay*>(component); display && display->GetNumber() == 0x3Cu)
            found = display->GetWallDisplay() != nullptr;
    EXPECT_TRUE(found) << "display 3C is kept on its place";
}

}  // namespace object_dialogs_program_test
