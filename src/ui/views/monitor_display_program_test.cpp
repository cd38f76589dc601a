// The monitor display editor in the running program: the start-up with the Qt editor on the
// example studio, the display list's command opens the list, a double click on a display opens
// CFrame_MonitorDisplayEdit with CView_MonitorDisplayEdit, and a segment is made, sized, bound to
// a signal and shown; "Properties" edits a segment in the "Modify Segment" dialog.
#include "ui/views/monitor_display_view.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QButtonGroup>
#include <QImage>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QTableWidget>

#include <memory>

#include "app/editor/editor_document.h"
#include "app/editor/editor_program_test_support.h"
#include "app/editor/editor_shell.h"
#include "app/editor/editor_test_support.h"
#include "app/editor/floating_wnd.h"
#include "app/editor/main_frame.h"
#include "app/example_studio.h"
#include "core/read_write_lock.h"
#include "document/drag_components.h"
#include "document/matrix_document.h"
#include "engine/request_queue.h"
#include "model/matrix.h"
#include "model/monitor_display.h"
#include "ui/controls/snapshot_test_support.h"
#include "ui/dialogs/objects/matrix_list_pages.h"
#include "ui/dialogs/objects/monitor_wall_dialogs.h"
#include "ui/views/monitor_lists_view.h"
#include "ui/views/table_test_support.h"

namespace monitor_display_program_test {

// The command number the main frame is sent to open the display list, as the menu would.
constexpr uint32_t kDisplayListCommand = 23509;

// Starts the complete program for each test and stops it afterwards, so a test works on the real
// document, frames and views.
class MonitorDisplayProgramTest : public ::testing::Test
{
protected:
    // A fatal failure inside the helper would otherwise only leave the helper; the wrapper makes
    // it end the set-up too, and the test body is then skipped.
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(editor_test::StartOnTheExample(m_Home, m_Shell)); }
    void TearDown() override
    {
        // The runner and the drag list are set through free functions and not owned by the
        // fixture. A runner left by a test captures that test's locals by reference, which are
        // gone by now, and the drag list may name a signal of the document, so both are reset
        // before the program stops.
        SetSheetDialogRunner(nullptr);
        ClearDragComponents();
        editor_test::StopProgram(m_Shell);
    }
    CEditorShell& Editor() { return static_cast<CEditorShell&>(*m_Shell->Editor()); }
    CMatrix_Document& Document() { return *m_Shell->Document(); }
    /// A new SD display "Regie UMD" (beside the example's gallery displays).
    CMonitorDisplay* AddDisplay()
    {
        // The write lock is held until the function returns, so the engine sees the display only
        // once it is named, formatted and in the list.
        CxLockGuard engine(&g_EngineLock, CxLockGuard::eLockWrite);
        CMatrix& root = Document().GetMatrix();
        auto* display = new CMonitorDisplay(&root.GetCommissioner());
        display->SetNumber(3);
        display->SetName("Regie UMD");
        display->SetFormat(CMonitorDisplay::eeFormat_Sd);
        root.GetMonitorDisplays().AddTail(display);
        return display;
    }
    /// The display list's command, then a double click on the row of "Regie UMD".
    CView_MonitorDisplayEdit* OpenFromTheList()
    {
        // The open list is found through the document's newest view, so the events are drained
        // after each command before the view is looked up.
        EXPECT_TRUE(Editor().MainFrame()->OnCmdMsg(kDisplayListCommand));
        editor_test::Drain();
        auto* list = editor_test::NewestView<CView_MonitorObjectList>(&Document());
        const int row = list ? table_test::RowWithText(*list->Table(), "Regie UMD") : -1;
        const auto displays = static_cast<int>(Document().GetMatrix().GetMonitorDisplays().GetCount());
        // A function that returns a value cannot use the ASSERT macros, so the failure is recorded
        // here and null returned; callers must check for it. The row count must equal the number
        // of displays, which also catches a list that shows only some of them.
        if (!list || list->Table()->rowCount() != displays || row < 0)
        {
            ADD_FAILURE() << "the display list shows every display, Regie UMD among them";
            return nullptr;
        }
        list->Table()->selectRow(row);
        // The signal is emitted directly instead of sending mouse events, so the row is selected
        // first, as a real click would have done.
        Q_EMIT list->Table()->cellDoubleClicked(row, 1);
        editor_test::Drain();
        return editor_test::NewestView<CView_MonitorDisplayEdit>(&Document());
    }

    // Declared before the shell and therefore destroyed after it: the program's home outlives the
    // program.
    editor_test::ScopedProgramHome m_Home;
    std::unique_ptr<CApplicationShell> m_Shell;
};

TEST_F(MonitorDisplayProgramTest, TheDisplayListOpensTheEditorWhichMakesAndBindsASegment)
{
    CMonitorDisplay* display = AddDisplay();
    CmSignal* signal = nullptr;
    {
        // The lock covers only the change to the model and is released at the end of the block,
        // before the program's events run again.
        CxLockGuard engine(&g_EngineLock, CxLockGuard::eLockWrite);
        signal = example_studio::AddSignal(Document().GetMatrix(), "CAM 3");
    }
    CView_MonitorDisplayEdit* editor = OpenFromTheList();
    ASSERT_NE(editor, nullptr) << "the double click opens the display editor";
    EXPECT_EQ(editor->GetParentFrame()->GetFrameClass(), "CFrame_MonitorDisplayEdit");
    EXPECT_EQ(editor->GetDisplay(), display);
    EXPECT_EQ(editor->GetParentFrame()->windowTitle().toStdString(), "Monitor Display Edit - " + display->GetDisplayName());

    // "Create new Segment" over the empty UMD line, then its size grip dragged to dot 60.
    const monitor_display::CCanvas canvas = editor->Canvas();
    // All mouse positions below come from the canvas, which turns dots into pixels, so the test
    // does not depend on the zoom of the view.
    const monitor_display::SPixelRect umd = canvas.Line(0);
    editor->ContextMenuAt(QPoint(umd.left + 30, umd.top + 10));
    QMenu* menu = editor->GetOpenToolMenu();
    ASSERT_NE(menu, nullptr);
    ASSERT_FALSE(menu->actions().isEmpty());
    // The entry is taken by position: the first one must stay "Create new Segment" for this test.
    menu->actions()[0]->trigger();
    menu->close();
    editor_test::Drain();
    ASSERT_EQ(display->GetLine(0)->size(), 1u);
    CMonitorDisplay_Item* segment = display->GetLine(0)->front();
    // The line was empty, so the new segment takes the whole gap of 170 dots.
    ASSERT_EQ(segment->GetRect()[2], 170);
    const monitor_display::SPixelRect grip = canvas.SizeGrip(0, {0, 0, 170, 0});
    editor->Press(QPoint(grip.left + 2, grip.top + 2));
    ASSERT_TRUE(editor->IsDragging());
    // The pointer stands in dot column 59, the last one to belong to the segment; the exclusive
    // right edge is then 60.
    editor->Move(QPoint(canvas.DotX(0, 59) + 1, grip.top + 2), false);
    editor->Release(QPoint(canvas.DotX(0, 59) + 1, grip.top + 2));
    EXPECT_EQ(segment->GetRect()[2], 60);

    // The signal dropped behind it gets a segment of its own in the gap.
    AddDragComponent(signal, 0);
    ASSERT_TRUE(editor->DropAt(QPoint(canvas.DotX(0, 100), umd.top + 10)));
    ClearDragComponents();
    ASSERT_EQ(display->GetLine(0)->size(), 2u);
    EXPECT_EQ(display->GetLine(0)->back()->GetComponent(), signal);
    // Dot 100 lies in the gap from 60 to 170, and the new segment starts at the beginning of that
    // gap and not under the pointer.
    EXPECT_EQ(display->GetLine(0)->back()->GetRect()[0], 60);
    segment->SetText("REGIE");
    EXPECT_TRUE(Document().IsModified());

    // Resized only for the picture and only at the end, as the canvas above was read at the former
    // size.
    editor->GetParentFrame()->resize(980, 480);
    editor_test::Drain();
    snapshot_test::Save(*editor->GetParentFrame(), "monitor_display_edit");
}

TEST_F(MonitorDisplayProgramTest, PropertiesOfASegmentOpensTheSegmentDialogAndOkWritesItBack)
{
    CMonitorDisplay* display = AddDisplay();
    CMonitorDisplay_Item* segment = nullptr;
    {
        CxLockGuard engine(&g_EngineLock, CxLockGuard::eLockWrite);
        segment = new CMonitorDisplay_Item(display);
        segment->SetLine(1);
        segment->SetRect({20, 0, 110, 0});
        segment->SetText("CAM 1");
        display->GetLine(1)->push_back(segment);
    }
    CView_MonitorDisplayEdit* editor = OpenFromTheList();
    ASSERT_NE(editor, nullptr);
    const monitor_display::CCanvas canvas = editor->Canvas();
    // Stands in for the modal loop: the program hands over the dialog and takes the returned value
    // as its result. It must be set before "Properties" is triggered, or the dialog would wait for
    // a user.
    SetSheetDialogRunner([&](QDialog& dialog) {
        auto* sd = dynamic_cast<CDialog_ModifyMonitorDisplayItem*>(&dialog);
        // The cast tells the SD dialog from another one. Returning Rejected ends the dialog
        // without writing back, so the test goes on to its checks instead of hanging.
        if (!sd)
        {
            ADD_FAILURE() << "the SD segment dialog";
            return int(QDialog::Rejected);
        }
        EXPECT_EQ(dialog.windowTitle(), "Modify Segment");
        EXPECT_EQ(sd->TextEdit()->text(), "CAM 1");
        sd->TextEdit()->setText("STUDIO 1");
        // The button's id is the font code, so 1 becomes the lowest bit of the style word checked
        // at the end.
        sd->FontGroup()->button(1)->setChecked(true);
        dialog.show();
        editor_test::Drain();
        snapshot_test::Save(dialog, "monitor_display_segment_dialog");
        dialog.accept();
        return dialog.result();
    });
    // The right button on the AMD segment, then the menu's "Properties".
    editor->ContextMenuAt(QPoint(canvas.DotX(1, 60), canvas.DotY(1, 3)));
    // The menu goes away by itself once the dialog's events have run.
    QPointer<QMenu> menu = editor->GetOpenToolMenu();
    ASSERT_NE(menu, nullptr);
    QAction* properties = nullptr;
    for (QAction* action : menu->actions())
        if (action->text() == "Properties")
            properties = action;
    ASSERT_NE(properties, nullptr);
    EXPECT_TRUE(properties->isEnabled());
    properties->trigger();
    if (menu)
        menu->close();
    editor_test::Drain();
    EXPECT_EQ(segment->GetText(), "STUDIO 1");
    // The lower half of the word holds the style. Exactly 1 means the small font with neither
    // alignment bit, and also that the dialog added no other bit.
    EXPECT_EQ(segment->GetAttributes() & 0xFFFFu, 0x01u) << "small font, centred";
    EXPECT_TRUE(Document().IsModified());
}

TEST_F(MonitorDisplayProgramTest, ASegmentMadeATimeSegmentInItsDialogShowsTime)
{
    CMonitorDisplay* display = AddDisplay();
    CMonitorDisplay_Item* segment = nullptr;
    {
        CxLockGuard engine(&g_EngineLock, CxLockGuard::eLockWrite);
        segment = new CMonitorDisplay_Item(display);
        segment->SetLine(0);
        segment->SetRect({30, 0, 90, 0});
        segment->SetText("CAM 1");
        display->GetLine(0)->push_back(segment);
    }
    CView_MonitorDisplayEdit* editor = OpenFromTheList();
    ASSERT_NE(editor, nullptr);
    const monitor_display::CCanvas canvas = editor->Canvas();
    const monitor_display::SPixelRect pixels = canvas.Segment(0, {30, 0, 90, 0});
    // Counts the pure white pixels within the segment in a fresh picture of the canvas, so calling
    // it before and after shows what the dialog changed.
    auto white = [&] {
        const QImage image = editor->CanvasWidget()->grab().toImage();
        int count = 0;
        for (int y = pixels.top; y < pixels.bottom; ++y)
            for (int x = pixels.left; x < pixels.right; ++x)
                count += image.pixelColor(x, y) == QColor(Qt::white);
        return count;
    };
    // The zero is the starting point: without white in the ordinary segment, any white found later
    // comes from the caption.
    EXPECT_EQ(white(), 0) << "a text segment";
    SetSheetDialogRunner([&](QDialog& dialog) {
        auto* sd = dynamic_cast<CDialog_ModifyMonitorDisplayItem*>(&dialog);
        if (!sd)
        {
            ADD_FAILURE() << "the SD segment dialog";
            return int(QDialog::Rejected);
        }
        dialog.show();
        editor_test::Drain();
        // A click emits the button's clicked signal, which setChecked would not, so the dialog
        // reacts as it does to a user.
        sd->SpecialGroup()->button(1)->click();  // "Time" empties the text
        EXPECT_TRUE(sd->TextEdit()->text().isEmpty());
        dialog.accept();
        return dialog.result();
    });
    // Dot 60 is inside 30 to 90; the double click leads to the same dialog as "Properties" and
    // returns after the runner has accepted it.
    editor->DoubleClickAt(QPoint(canvas.DotX(0, 60), canvas.DotY(0, 3)));
    editor_test::Drain();
    SetSheetDialogRunner(nullptr);
    EXPECT_EQ(segment->GetFixedTally(), monitor_display::kUsageTime);
    EXPECT_EQ(segment->GetText(), "");
    // A lower bound rather than an exact count, since the number of pure white pixels depends on
    // how the caption's font is drawn.
    EXPECT_GT(white(), 20) << "\"TIME\" in white over the segment";
    editor->GetParentFrame()->resize(980, 480);
    editor_test::Drain();
    snapshot_test::Save(*editor->GetParentFrame(), "monitor_display_edit_time");
}

}  // namespace monitor_display_program_test
