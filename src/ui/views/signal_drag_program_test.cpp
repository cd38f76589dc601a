// A drag between two windows of the running program: the start-up with the Qt editor on the
// example studio, a target signal dragged from the signal list (command 22771) onto the target
// header of the main matrix (command 23614) in Layout mode.

#include "ui/views/signal_list_view.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QItemSelectionModel>
#include <QMimeData>
#include <QTest>

#include <memory>
#include <string>
#include <vector>

#include "app/editor/editor_program_test_support.h"
#include "app/editor/editor_shell.h"
#include "app/editor/editor_test_support.h"
#include "app/editor/frame_family.h"
#include "app/editor/main_frame.h"
#include "document/drag_components.h"
#include "document/matrix_document.h"
#include "model/signal.h"
#include "model/view_information.h"
#include "ui/controls/component_drag.h"
#include "ui/controls/snapshot_test_support.h"
#include "ui/panel_editor/panel_drag_test_support.h"
#include "ui/views/view_matrix.h"
#include "ui/views/view_matrix_header.h"

namespace signal_drag_program_test {

constexpr uint32_t kSignalListWindow = 22771;
constexpr uint32_t kMainMatrixWindow = 23614;

/// One entry as the drop saw it.
struct SCarried
{
    // Copied out during the drop, because the drag list is empty again once BeginDrag has
    // returned.
    CMatrix_Component* component;
    uint32_t flags;
    bool targetSide;
    bool sourceSide;
};

class SignalDragProgramTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure inside a helper leaves only the helper. The macro makes SetUp return as
        // well, before the next line dereferences m_Shell.
        ASSERT_NO_FATAL_FAILURE(editor_test::StartOnTheExample(m_Home, m_Shell));
        editor_test::AgreeToEveryBox(*m_Shell, m_Asked);  // the header asks before it clears a column
    }
    void TearDown() override
    {
        // The test's loop captures its locals by reference, so it must not stay installed after
        // the test body has ended.
        SetComponentDragLoop({});
        // TearDown also runs after a failed SetUp, when there may be no shell. The box runner is
        // removed before StopProgram because Editor() is reached through m_Shell.
        if (m_Shell)
            Editor().Ui().SetBoxRunner(nullptr);
        editor_test::StopProgram(m_Shell);
    }

    // An unchecked downcast: it holds only while the shell runs with the Qt editor, as it does
    // after StartOnTheExample.
    CEditorShell& Editor() { return static_cast<CEditorShell&>(*m_Shell->Editor()); }
    CMatrix_Document& Document() { return *m_Shell->Document(); }
    template <class TView>
    TView* Newest()
    {
        return editor_test::NewestView<TView>(&Document());
    }

    editor_test::ScopedProgramHome m_Home;
    std::unique_ptr<CApplicationShell> m_Shell;
    std::vector<std::string> m_Asked;
};

TEST_F(SignalDragProgramTest, ATargetRowDraggedOntoTheTargetHeaderCarriesTheTargetSideAndIsTakenThere)
{
    ASSERT_TRUE(Editor().MainFrame()->OnCmdMsg(kMainMatrixWindow));
    editor_test::Drain();
    auto* grid = Newest<CView_Matrix>();
    ASSERT_NE(grid, nullptr);
    auto* frame = dynamic_cast<CFrame_MatrixView*>(grid->GetParentFrame());
    ASSERT_NE(frame, nullptr);
    auto* targets = dynamic_cast<CView_MatrixHeader*>(frame->GetColumnHeader());
    ASSERT_NE(targets, nullptr);
    frame->show();
    grid->SelectDisplayMode(-1);
    ASSERT_EQ(grid->GetDisplayMode(), EMatrixMode::Layout);
    // Read after the switch to Layout, so that slotPoint works with the geometry of that mode. The
    // point is the middle of a slot, 10 pixels above the header's lower edge: with a width of 20,
    // slot 3 gives x = 3 * 20 + 10 = 70.
    const int size = grid->GetGeometry().cellWidth;
    const auto slotPoint = [&](int slot) { return QPoint(slot * size + size / 2, targets->height() - 10); };

    // Column 3 of the primary view emptied; the signal of column 0 goes there.
    CMatrix_ViewInformation* master = Document().GetMasterView();
    CmSignal* dragged = master->GetSecondEdgeSignal(0);
    ASSERT_NE(dragged, nullptr);
    ASSERT_TRUE(dragged->IsTarget());
    // The click selects the slot that OnClearSlots then empties, after one question that the
    // fixture's runner agrees to.
    QTest::mouseClick(targets, Qt::LeftButton, {}, slotPoint(3));
    ASSERT_TRUE(targets->OnClearSlots());
    ASSERT_EQ(m_Asked.size(), 1u);
    targets->ClearSlotSelection();
    // The starting point for the final checks: with slot 3 empty, the signal found there later
    // must have come from the drop.
    ASSERT_EQ(master->GetSecondEdgeSignal(3), nullptr);

    ASSERT_TRUE(Editor().MainFrame()->OnCmdMsg(kSignalListWindow));
    CView_SignalList* list = Newest<CView_SignalList>();
    ASSERT_NE(list, nullptr);
    list->GetParentFrame()->show();
    editor_test::Drain();
    int row = -1;
    const auto& rows = list->Rows().Rows();
    // Stops at the first match. The row kind is compared as well as the signal, because the kind
    // of the dragged row decides which side the entry carries.
    for (size_t i = 0; i < rows.size() && row < 0; ++i)
        if (rows[i].signal == dragged && rows[i].kind == signal_tags::ERowKind::Target)
            row = static_cast<int>(i);
    ASSERT_GE(row, 0) << "the signal has a target row";
    // Drops any earlier selection, so that one row is dragged and the list holds exactly one
    // entry.
    list->Table()->clearSelection();
    list->Table()->selectionModel()->select(list->Table()->model()->index(row, 0),
                                            QItemSelectionModel::Select | QItemSelectionModel::Rows);

    // The drag goes from the list to the header: the drop reads the drag list as it stands.
    std::vector<SCarried> carried;
    bool taken = false;
    // BeginDrag calls this in place of the real drag loop, so both captured results are filled
    // when it returns. The entries are read before the drop is played, and GetNextDragComponent
    // ends the walk with null.
    SetComponentDragLoop([&](QWidget*, uint32_t) -> uint32_t {
        DragPosition at = GetFirstDragPosition();
        while (CDragComponent* entry = GetNextDragComponent(at))
            carried.push_back({entry->GetComponent(), entry->GetFlags(), entry->IsTargetSide(), entry->IsSourceSide()});
        // The pointer crosses slot 1 on its way to slot 3, and the signal must land at the end of
        // the path, not where it entered.
        taken = panel_drag_test::DragAlong(targets, {{slotPoint(1)}, {slotPoint(3)}});
        return taken ? 4u : 0u;
    });
    list->BeginDrag();
    ASSERT_EQ(carried.size(), 1u);
    EXPECT_EQ(carried[0].component, dragged);
    // Compared for equality, so a further flag beside the target side would fail here too.
    EXPECT_EQ(carried[0].flags, kDragSideTarget);
    EXPECT_TRUE(carried[0].targetSide);
    EXPECT_FALSE(carried[0].sourceSide);
    EXPECT_TRUE(taken) << "the target header took the drop";
    EXPECT_EQ(master->GetSecondEdgeSignal(3), dragged);
    EXPECT_EQ(master->GetSecondEdgeSignal(0), nullptr) << "the primary view shows a signal once";
    EXPECT_EQ(GetDragComponentCount(), 0);
    EXPECT_TRUE(Document().IsModified());
    snapshot_test::Save(*frame, "CView_MatrixHeader-signal-list-drop");
}

}  // namespace signal_drag_program_test
