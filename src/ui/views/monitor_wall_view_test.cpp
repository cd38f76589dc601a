/*
 * Tests the rack geometry on its own and then the wall editor together with the list views, on an
 * example document. The geometry tests compare snapped rectangles and picture cells with fixed
 * pixel values. The view tests use a fixture that registers the views and replaces the modal
 * dialogs by runner functions, so no user is needed. They create walls through document commands,
 * open them from the list and call the editor's Press, Move and Release directly in canvas
 * coordinates, then check the wall, the list texts or the repaints.
 */
#include "ui/views/monitor_wall_view.h"

#include <gtest/gtest.h>

#include <QEvent>
#include <QLineEdit>
#include <QRadioButton>
#include <QRubberBand>
#include <QTableWidget>

#include <array>
#include <string>
#include <vector>

#include "app/editor/editor_commands.h"
#include "app/editor/editor_document.h"
#include "app/editor/editor_test_support.h"
#include "app/editor/floating_wnd.h"
#include "app/editor/frame_family.h"
#include "ui/controls/dialog_bar.h"
#include "app/example_studio.h"
#include "document/document_test_support.h"
#include "model/matrix.h"
#include "model/model_services.h"
#include "model/monitor_display.h"
#include "model/monitor_wall.h"
#include "ui/controls/snapshot_test_support.h"
#include "ui/dialogs/new_monitor_wall_dialog.h"
#include "ui/dialogs/objects/find_group_rack_dialogs.h"
#include "ui/dialogs/objects/matrix_list_pages.h"
#include "ui/views/monitor_lists_view.h"
#include "ui/views/view_test_support.h"

namespace monitor_wall_view_test {

using monitor_wall::CLayout;

// Checks both the verdict and the position, because the rubber band also needs a rectangle where
// the drop is refused.
TEST(MonitorWallLayoutTest, SnapsToTheRackGridAndRefusesOutside)
{
    const CLayout layout(2, 10);  // racks at x 32 and 156, 120 pixels high from y 32
    struct SCase
    {
        const char* what;
        int x, y, w, h;
        bool valid, outside;
        int left, top;
    };
    // Places in rack 1 start at x 164, 8 pixels inside its left edge at 156. For a 48-pixel item,
    // x 200 is 36 past that start, less than one step, so it stays at 164; x 220 is 56 past it,
    // one full step, so it lands on 212. The tile's top of 96 is five 12-pixel rows below 36. An
    // item starting below the rack's bottom at 152 counts as outside, which removes it in a move,
    // whereas above or beside the racks it is merely not valid.
    const SCase cases[] = {
        {"monitor 1/1 at the right end of rack 1: its 96-pixel grid", 200, 40, 96, 108, true, false, 164, 36},
        {"monitor 1/2 in rack 1", 200, 40, 48, 48, true, false, 164, 36},
        {"monitor 1/2 at rack 1's right half", 220, 40, 48, 48, true, false, 212, 36},
        {"tile in rack 0", 40, 100, 108, 12, true, false, 40, 96},
        {"below the rack bottom", 40, 160, 48, 48, false, true, 48, 156},
        {"top above the rack top", 40, 0, 48, 48, false, false, 48, 0},
        {"right of the racks", 300, 40, 48, 48, false, false, 300, 36},
    };
    for (const SCase& c : cases)
    {
        const monitor_wall::SSnapped snapped = layout.Snap(c.x, c.y, c.w, c.h);
        EXPECT_EQ(snapped.valid, c.valid) << c.what;
        EXPECT_EQ(snapped.outside, c.outside) << c.what;
        EXPECT_EQ(snapped.rect.left, c.left) << c.what;
        EXPECT_EQ(snapped.rect.top, c.top) << c.what;
    }
    EXPECT_FALSE(CLayout(1, 10).RemoveRackButton().has_value()) << "one rack: no remove button";
    EXPECT_TRUE(layout.RemoveRackButton().has_value());
    // Rack 1 begins at x 156 and its body at y 32, so y 20 hits the header and y 40 no longer
    // does.
    EXPECT_EQ(layout.HeaderAt(160, 20), 1);
    EXPECT_EQ(layout.HeaderAt(160, 40), -1);
    EXPECT_EQ(monitor_wall::FindKind(22909)->width, 96);
    // This id lies within the range of the kind commands but has no kind, which is why callers
    // must test the result for null.
    EXPECT_EQ(monitor_wall::FindKind(22914), nullptr);
}

// The cells must tile the frame without gaps, one cell's right edge being the next one's left,
// since edges are exclusive.
TEST(MonitorWallLayoutTest, AFrameShowsItsPicturesInCellsInPictureOrder)
{
    const monitor_wall::SRect frame{40, 36, 148, 144};  // 108 x 108
    struct SCase
    {
        const char* what;
        int count;
        bool narrowed;
        std::vector<std::array<int, 4>> cells;
    };
    // The frame is 108 pixels wide. A sixth is 18, so the narrowed cell runs from 58 to 130; three
    // pictures get 36 each, and four get 54 by 54, filled row by row.
    const SCase cases[] = {
        {"no pictures", 0, false, {}},
        {"one", 1, false, {{40, 36, 148, 144}}},
        {"one, narrowed by a sixth each side", 1, true, {{58, 36, 130, 144}}},
        {"three side by side", 3, false, {{40, 36, 76, 144}, {76, 36, 112, 144}, {112, 36, 148, 144}}},
        {"four in a 2 x 2 grid", 4, false, {{40, 36, 94, 90}, {94, 36, 148, 90}, {40, 90, 94, 144}, {94, 90, 148, 144}}},
    };
    for (const SCase& c : cases)
    {
        std::vector<std::array<int, 4>> cells;
        for (const monitor_wall::SRect& cell : monitor_wall::FramePictureCells(frame, c.count, c.narrowed))
            cells.push_back({cell.left, cell.top, cell.right, cell.bottom});
        EXPECT_EQ(cells, c.cells) << c.what;
    }
}

/// The example studio as the editor's document, its view updates reaching the views.
class MonitorWallViewTest : public ::testing::Test
{
protected:
    // The views are opened by name, so they have to be registered before a test body sends the
    // first command.
    MonitorWallViewTest()
    {
        RegisterMonitorListViews();
        RegisterMonitorWallEditView();
    }
    // The runners outlive a test, and one of them captures a local variable by reference.
    // Resetting them keeps a later test from calling into a stack frame that is gone.
    ~MonitorWallViewTest() override
    {
        CDialog_NewMonitorWall::SetRunner({});
        SetSheetDialogRunner({});
    }
    template <class T>
    T* Find()
    {
        return m_Example.NewestView<T>();
    }
    // Matches the start of the name column, because the list appends the primary line, as in
    // "Regie 2 (AMD)". Returns -1 when no row fits.
    int WallRow(CView_MonitorObjectList& list, const std::string& name)
    {
        for (int row = 0; row < list.Table()->rowCount(); ++row)
            if (list.Table()->item(row, 1)->text().toStdString().rfind(name, 0) == 0)
                return row;
        return -1;
    }

    // Declared before the reference below, which is initialised from it.
    view_test::CExampleDocument m_Example{4};
    CMatrix_Document& m_Document = m_Example.Document();
};

// Follows one wall through its whole life in the editor; each step builds on the state left by the
// one before, so their order matters.
TEST_F(MonitorWallViewTest, ANewWallIsListedEditedAndItsRackRenamed)
{
    // Stands in for the modal dialog: it fills in number and name and returns true as OK would.
    CDialog_NewMonitorWall::SetRunner([](CDialog_NewMonitorWall& dialog) {
        dialog.SetValues(7, "Regie 2");
        return true;
    });
    ASSERT_TRUE(GetEditorDocument().OnCommand(editor_command::kNewMonitorWall));  // "Neu anlegen: Monitorwand"
    editor_test::Drain();
    auto* list = Find<CView_MonitorObjectList>();
    ASSERT_NE(list, nullptr) << "the wall list opens";
    EXPECT_EQ(list->GetParentFrame()->windowTitle(), "Monitor Walls");
    const int row = WallRow(*list, "Regie 2");
    ASSERT_GE(row, 0) << "the new wall is listed";
    // The list pads the number to three digits, so wall 7 begins with "007".
    EXPECT_EQ(list->Table()->item(row, 0)->text().toStdString().substr(0, 3), "007");
    list->GetParentFrame()->resize(360, 160);
    snapshot_test::Save(*list->GetParentFrame(), "monitor_wall_list");

    list->Table()->selectRow(row);
    list->OpenSelected();
    auto* editor = Find<CView_MonitorWallEdit>();
    ASSERT_NE(editor, nullptr);
    CMonitorWall* wall = editor->GetWall();
    ASSERT_NE(wall, nullptr);
    EXPECT_EQ(wall->GetName(), "Regie 2");
    EXPECT_EQ(editor->GetParentFrame()->windowTitle().toStdString(), "Monitor Wall Edit - " + wall->GetDisplayName());

    // The frame's "AMD" radio button makes AMD the primary line, and the list shows it.
    auto* family = dynamic_cast<CFrame_Family*>(editor->GetParentFrame());
    ASSERT_NE(family, nullptr);
    auto* amd = dynamic_cast<QRadioButton*>(family->GetDialogBar()->FindControl(1300));
    ASSERT_NE(amd, nullptr);
    EXPECT_FALSE(amd->isChecked());
    // A real click emits toggled, which leads to SetPrimaryLine; its hint to all views is what
    // refreshes the list text checked below.
    amd->click();
    EXPECT_EQ(wall->GetActiveLine(), 1);
    EXPECT_EQ(list->Table()->item(WallRow(*list, "Regie 2"), 1)->text().toStdString(), "Regie 2 (AMD)");

    // The add-rack button makes a second rack; a click on its header renames it.
    const CLayout before = editor->Layout();
    // The rack buttons act on the press, so no release is needed.
    editor->Press(QPoint(before.AddRackButton().left + 2, before.AddRackButton().top + 2));
    ASSERT_EQ(wall->GetColumns(), 2);
    bool asked = false;
    // Any other dialog that opens by surprise is rejected, and the flag proves that the rename
    // dialog was the one asked for.
    SetSheetDialogRunner([&asked](QDialog& dialog) {
        auto* rack = dynamic_cast<CDialog_ModifyRackName*>(&dialog);
        if (!rack)
            return int(QDialog::Rejected);
        asked = true;
        rack->Edit()->setText("Cams");
        return rack->TakeValues() ? int(QDialog::Accepted) : int(QDialog::Rejected);
    });
    // The layout is fetched again, since the header of rack 1 exists only after the rack was
    // added.
    const monitor_wall::SRect header = editor->Layout().Header(1);
    editor->Press(QPoint(header.left + 10, header.top + 5));
    EXPECT_TRUE(asked);
    EXPECT_EQ(wall->GetColumnNames().at(1), "Cams");

    // "Monitor 1/2" placed in rack 0, then moved to rack 1 and finally dragged off the bottom.
    ASSERT_TRUE(editor->OnCommand(22910));
    // No press comes first: the command has already opened the drag. With the pointer as the
    // centre, the 48-pixel item asks for left edge 46 and snaps to 40, the first place in rack 0.
    editor->Move(QPoint(70, 70));
    // Asks for visibility relative to the canvas, so the check does not depend on the window being
    // shown.
    EXPECT_TRUE(editor->RubberBand()->isVisibleTo(editor->Canvas()));
    editor->Release(QPoint(70, 70));
    ASSERT_EQ(wall->GetItems().GetSize(), 1);
    CMonitorWall_Item* item = wall->GetItems().GetAt(0);
    const auto placed = item->GetRect();
    EXPECT_EQ(placed[2] - placed[0], 48);
    EXPECT_EQ(placed[0], 40);
    editor->GetParentFrame()->resize(420, 900);
    snapshot_test::Save(*editor->GetParentFrame(), "monitor_wall_edit");

    // Five pixels inside the corner becomes the grip offset, so the later pointer at 130 asks for
    // a left edge 125 further right: from 40 to 165, which is in rack 1.
    editor->Press(QPoint(placed[0] + 5, placed[1] + 5));
    EXPECT_EQ(editor->GetSelected(), item);
    editor->Move(QPoint(placed[0] + 130, placed[1] + 5));
    editor->Release(QPoint(placed[0] + 130, placed[1] + 5));
    EXPECT_GE(item->GetRect()[0], 156) << "moved into rack 1";
    editor->Press(QPoint(item->GetRect()[0] + 5, item->GetRect()[1] + 5));
    // A y of 2000 is meant to be far below the rack, so the candidate counts as outside and the
    // release removes the item.
    editor->Move(QPoint(item->GetRect()[0] + 5, 2000));
    editor->Release(QPoint(item->GetRect()[0] + 5, 2000));
    // The slot stays in the list as null rather than being closed up, the case that Paint and
    // ItemAt skip.
    EXPECT_EQ(wall->GetItems().GetAt(0), nullptr) << "dragged below the rack: removed";
    EXPECT_TRUE(m_Document.IsModified());
}

// Two walls share number 3, and activating one must take the mark from the other.
TEST_F(MonitorWallViewTest, WallListMarksTheActiveWallAndDisplaysShowTheirId)
{
    CMatrix& root = m_Document.GetMatrix();
    auto* first = new CMonitorWall(&root.GetCommissioner());
    first->SetNumber(3);
    first->SetName("A");
    auto* second = new CMonitorWall(&root.GetCommissioner());
    second->SetNumber(3);
    second->SetName("B");
    second->SetActiveLine(1);
    root.GetMonitorWalls().AddTail(first);
    root.GetMonitorWalls().AddTail(second);
    second->MakeActive(true);
    std::vector<SMonitorListRow> rows = MonitorListRows(root, true);
    // The rows are captured by reference, so the same function reads the new list after the
    // reassignment further down.
    auto text = [&rows](CMatrix_Component* wall) {
        for (const SMonitorListRow& row : rows)
            if (row.object == wall)
                return row.first + " " + row.second;
        return std::string();
    };
    // The "(A)" after the number is the active mark and the last part is the primary line, so the
    // first wall, itself named "A", later reads "003 (A) A (UMD)".
    EXPECT_EQ(text(second), "003 (A) B (AMD)");
    EXPECT_EQ(text(first), "003 A (UMD)");
    first->MakeActive(true);
    rows = MonitorListRows(root, true);
    EXPECT_EQ(text(first), "003 (A) A (UMD)");
    EXPECT_EQ(text(second), "003 B (AMD)") << "only one wall of a number is active";

    ASSERT_TRUE(GetEditorDocument().OnCommand(23509));  // the display list
    editor_test::Drain();
    auto* displays = Find<CView_MonitorObjectList>();
    ASSERT_NE(displays, nullptr);
    EXPECT_EQ(displays->GetParentFrame()->windowTitle(), "Monitor Displays");
    SCommandState state;
    // The return value says whether the view knows the command, the state whether it can be used
    // now. Delete is known but disabled, while setting the active wall is not known to a display
    // list at all.
    ASSERT_TRUE(displays->OnUpdateCommand(monitor_lists_command::kDelete, state));
    EXPECT_FALSE(state.enabled) << "nothing selected";
    EXPECT_FALSE(displays->OnUpdateCommand(monitor_lists_command::kSetActive, state)) << "walls only";
    for (const SMonitorListRow& row : MonitorListRows(root, false))
        EXPECT_EQ(row.first.size(), 2u) << "\"%02X\"";
}

// A switch made elsewhere repaints the wall (its frames show the pictures' current sources);
// other hints leave it.
TEST_F(MonitorWallViewTest, ASwitchRepaintsTheWall)
{
    CDialog_NewMonitorWall::SetRunner([](CDialog_NewMonitorWall& dialog) {
        dialog.SetValues(9, "Switched");
        return true;
    });
    ASSERT_TRUE(GetEditorDocument().OnCommand(editor_command::kNewMonitorWall));
    editor_test::Drain();
    auto* list = Find<CView_MonitorObjectList>();
    ASSERT_NE(list, nullptr);
    list->Table()->selectRow(WallRow(*list, "Switched"));
    list->OpenSelected();
    auto* editor = Find<CView_MonitorWallEdit>();
    ASSERT_NE(editor, nullptr);
    // A hidden widget gets no paint events, so the frame must be visible before repaints can be
    // counted.
    editor->GetParentFrame()->show();
    editor_test::Drain();
    // Counts the paint events on their way to the canvas; returning false lets each one through,
    // so the canvas still paints.
    struct CPaintCounter : QObject
    {
        int paints = 0;
        bool eventFilter(QObject*, QEvent* event) override
        {
            paints += event->type() == QEvent::Paint;
            return false;
        }
    } counter;
    editor->Canvas()->installEventFilter(&counter);
    struct SCase
    {
        int32_t hint;
        bool repaints;
    };
    // The first three hints are in the editor's repaint list, the last two are not.
    for (const SCase c : {SCase{21, true}, SCase{47, true}, SCase{10, true}, SCase{5, false}, SCase{43, false}})
    {
        // Delivers paints still pending from earlier steps, so that the counter starts clean. The
        // second drain is needed because update() just queues a paint event.
        editor_test::Drain();
        counter.paints = 0;
        // The repaint hints do not look at the object, so null is enough here.
        editor->OnUpdate(nullptr, c.hint, nullptr);
        editor_test::Drain();
        EXPECT_EQ(counter.paints > 0, c.repaints) << "hint " << c.hint;
    }
    // The counter is a local object and the canvas lives on, so the filter is taken off before the
    // counter ends.
    editor->Canvas()->removeEventFilter(&counter);
}

}  // namespace monitor_wall_view_test
