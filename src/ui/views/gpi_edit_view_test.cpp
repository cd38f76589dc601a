/*
 * Tests the GPI editor at two levels. The layout tests hand plain facts and column edges to
 * CLayout and compare the geometry and the action it gives for a point, with no document or window
 * involved. The widget tests build an example document with three GPIs, open the editor through
 * the GPI list, then call its click, command and hint methods directly and read the result back
 * from the model. Click points come from the editor's own MakeLayout, so a layout has to be taken
 * after the window has its size.
 */
#include "ui/views/gpi_edit_view.h"

#include <gtest/gtest.h>

#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QSpinBox>

#include <string>

#include "app/editor/editor_document.h"
#include "app/editor/editor_test_support.h"
#include "app/editor/floating_wnd.h"
#include "app/example_studio.h"
#include "document/document_test_support.h"
#include "model/layer.h"
#include "model/matrix.h"
#include "model/model_services.h"
#include "model/node.h"
#include "timing/gpi.h"
#include "timing/gpi_item.h"
#include "ui/controls/snapshot_test_support.h"
#include "ui/dialogs/objects/gpi_dialogs.h"
#include "ui/dialogs/objects/matrix_list_pages.h"
#include "ui/views/gpi_edit_layout.h"
#include "ui/views/gpi_list_view.h"
#include "ui/views/signal_list_view.h"
#include "ui/views/gpi_view_test_support.h"
#include "ui/views/view_test_support.h"

namespace gpi_edit_view_test {

using gpi_edit::CLayout;
using gpi_edit::EAction;
using gpi_edit::EBound;

// A cell holds 0 (empty), 1 (upper half set) or 2 (lower half set). Clicking the half that is set
// empties the cell; clicking the other half replaces the value, so 1 with a lower click gives 2
// without passing through 0, and both halves are never set together.
TEST(GpiEditLayoutTest, CellsCycleThroughTheirHalves)
{
    struct SCase
    {
        uint8_t before;
        bool lower;
        uint8_t after;
    };
    const SCase cases[] = {{0, false, 1}, {1, false, 0}, {0, true, 2}, {2, true, 0}, {1, true, 2}, {2, false, 1}};
    for (const SCase& c : cases)
        EXPECT_EQ(CLayout::NextCell(c.before, c.lower), c.after) << int(c.before) << (c.lower ? " lower" : " upper");
}

// Zero means no delay and has to survive, so only 1 to 499 are raised. The cases 499 and 500 pin
// the boundary, and 1200 shows that longer delays pass unchanged.
TEST(GpiEditLayoutTest, DelaysBelow500BecomeHalfASecond)
{
    const std::pair<uint32_t, uint32_t> cases[] = {{0, 0}, {1, 500}, {250, 500}, {499, 500}, {500, 500}, {1200, 1200}};
    for (const auto& [entered, stored] : cases)
        EXPECT_EQ(CLayout::NormalizeDelay(entered), stored) << entered;
}

/// An output with 3 terms, a signal input, a parameter input and a clock, driving two objects.
gpi_edit::SGpiFacts ThreeInputs()
{
    gpi_edit::SGpiFacts facts;
    facts.direction = CGpi::kOutput;
    facts.terms = 3;
    // The second member marks the clock, so row 2 is the clock row. The three rows differ in kind
    // because the hit test answers differently for each: row 1 offers a comparator and a value,
    // and row 2 has neither term cells nor a delay to click.
    facts.inputs = {{EBound::Signal, false}, {EBound::Parameter, false}, {EBound::Gpi, true}};
    facts.outputs = {{EBound::Signal, false}, {EBound::Gpi, false}};
    return facts;
}

TEST(GpiEditLayoutTest, ClicksAskForTheirActions)
{
    const gpi_edit::SColumns columns;  // x1 180, x2 430, x3 684
    // The layout keeps its positions apart from the widget, so the fixed numbers below hold for
    // the default column edges and a GPI without a comment. A comment moves the root down, from 40
    // to 54.
    const CLayout layout(ThreeInputs(), columns);
    ASSERT_TRUE(layout.HasLogic());
    EXPECT_EQ(layout.RootY(), 40);
    EXPECT_EQ(layout.GridLeft(), 508);
    EXPECT_EQ(layout.BoxTop(), 52);
    EXPECT_EQ(layout.TermTop(), 66);
    EXPECT_EQ(layout.VisibleTerms(), 3);
    const int G = layout.GridLeft();
    const int row0 = layout.InputTop(0), row1 = layout.InputTop(1), row2 = layout.InputTop(2);
    const int out0 = layout.OutputTop(0), out1 = layout.OutputTop(1);
    struct SCase
    {
        const char* what;
        int x, y;
        EAction action;
        int row, term;
    };
    // Offsets are relative to the row or box, so the table survives a shift of the whole drawing.
    // With GridLeft 508 and BoxTop 52, the pulse case clicks at (511, 57) and the case beside it
    // at (528, 57), which is still in the box but asks for nothing. In a term cell, 3 below the
    // row top is the upper half and 14 is the lower half.
    const SCase cases[] = {
        {"pulse part of the box", G + 3, layout.BoxTop() + 5, EAction::TogglePulse, -1, -1},
        {"rest of the box", G + 20, layout.BoxTop() + 5, EAction::None, -1, -1},
        {"add term", G - 7, layout.BoxTop() + 7, EAction::AddTerm, -1, -1},
        {"term 0 upper", layout.TermX(0), row0 + 3, EAction::SetCellTrue, 0, 0},
        {"term 2 lower", layout.TermX(2), row0 + 14, EAction::SetCellFalse, 0, 2},
        {"clock cells stay", layout.TermX(1), row2 + 3, EAction::SelectInput, 2, -1},
        {"delay", columns.x2 + 30, row0 + 5, EAction::DelayDialog, 0, -1},
        {"no delay on the clock", columns.x2 + 30, row2 + 5, EAction::SelectInput, 2, -1},
        {"comparator", columns.x1 + 10, row1 + 5, EAction::ComparatorMenu, 1, -1},
        {"value", columns.x1 + 100, row1 + 5, EAction::ValueEditor, 1, -1},
        {"input tally", 40, row0 + 15, EAction::InputTallyMenu, 0, -1},
        {"right of the logic", columns.x3 - 2, row0 + 5, EAction::None, -1, -1},
        {"edge", 12, out0 + 5, EAction::ToggleEdgeTriggered, 0, -1},
        {"inverted", 22, out0 + 6, EAction::ToggleInverted, 0, -1},
        {"invert/edge menu", 22, out0 + 15, EAction::InvertEdgeMenu, 0, -1},
        {"no menu for a GPI", 22, out1 + 15, EAction::None, 1, -1},
        {"output tally", 35, out0 + 5, EAction::OutputTallyMenu, 0, -1},
        {"select driven", 200, out1 + 5, EAction::SelectOutput, 1, -1},
        {"the row after the last", 200, layout.OutputTop(2) + 5, EAction::None, -1, -1},
        {"below that", 200, layout.OutputTop(3) + 5, EAction::ClearSelection, -1, -1},
    };
    for (const SCase& c : cases)
    {
        const gpi_edit::SHit hit = layout.HitTest(c.x, c.y);
        EXPECT_EQ(hit.action, c.action) << c.what;
        // For None and ClearSelection only the action is compared; the row and term in those table
        // entries are not checked.
        if (c.action != EAction::None && c.action != EAction::ClearSelection)
        {
            EXPECT_EQ(hit.row, c.row) << c.what;
            EXPECT_EQ(hit.term, c.term) << c.what;
        }
    }
}

TEST(GpiEditLayoutTest, NarrowLogicColumnHidesTermsAndInputsWithoutInputsShowOnlyTheHead)
{
    gpi_edit::SGpiFacts facts = ThreeInputs();
    facts.terms = 40;
    gpi_edit::SColumns columns;
    const CLayout narrow(facts, columns);
    // With the default edges this is (684 - 430 - 58 - 26) / 10 = 17, so 17 of the 40 terms fit.
    // The remaining terms stay in the facts and appear once column 3 is wide enough.
    EXPECT_EQ(narrow.VisibleTerms(), (columns.x3 - columns.x2 - 58 - 26) / 10);
    columns.x3 = columns.x2 + CLayout::LogicColumnWidth(40);
    EXPECT_EQ(CLayout(facts, columns).VisibleTerms(), 40) << "widening column 3 shows them all";

    gpi_edit::SGpiFacts input;
    input.direction = CGpi::kInput;
    input.hasComment = true;
    const CLayout head(input, gpi_edit::SColumns{});
    EXPECT_FALSE(head.HasLogic());
    EXPECT_EQ(head.RootY(), 54);
    EXPECT_EQ(head.HitTest(500, 60).action, EAction::None);
    // One input is enough to bring the logic part back for a GPI of direction input; without
    // inputs only the head is laid out and a click below it asks for nothing.
    input.inputs = {{EBound::Gpi, false}};
    EXPECT_TRUE(CLayout(input, gpi_edit::SColumns{}).HasLogic());
}

/// The example studio with an output "Tally" whose logic has two inputs and which drives one GPI.
class GpiEditViewTest : public ::testing::Test
{
protected:
    GpiEditViewTest()
    {
        // Both views are registered before any test opens them: the list is opened by a command,
        // and the editor is then opened from the list.
        RegisterGpiListView();
        RegisterGpiEditView();
        CMatrix& root = m_Document.GetMatrix();
        m_Cam = Add(CGpi::kInput, 4, "Cam 1 red");
        m_Tally = Add(CGpi::kOutput, 3, "Tally");
        m_Lamp = Add(CGpi::kOutput, 8, "Lamp");
        m_Tally->SetComment("On air light of studio A");
        m_Tally->SetRowCount(2);
        auto* layer = dynamic_cast<CmLayer*>(root.GetLayers().GetAt(0));
        m_Tally->AddInputItem(m_Cam, 0);
        m_Tally->AddInputItem(root.FindOrCreateNode(layer->GetTarget(0), layer->GetSource(1)), 0);
        // Together with the next line this gives a diagonal start: the camera input has 1 in term
        // 0, the matrix node has 2 in term 1, and the other two cells are empty. The cell test
        // relies on this when it expects term 1 of the camera to go from 0 to 1.
        m_Tally->SetCell(0, 0, 1);
        m_Tally->SetCell(1, 1, 2);
        m_Lamp->AddInputItem(m_Tally, 0);
    }
    CGpi* Add(int32_t direction, int32_t number, const std::string& name)
    {
        return gpi_view_test::AddGpi(m_Document.GetMatrix(), direction, number, name);
    }
    /// The GPI list's double-click on the "Tally" row: the editor window opens on it.
    CView_GpiEdit* OpenOnTally()
    {
        // The list has to be open before its view can be looked up among the document's views.
        // Each failure on the way is reported here, but a null result still reaches the caller,
        // which therefore asserts on it before using the editor.
        EXPECT_TRUE(GetEditorDocument().OnCommand(22954));
        CView_GpiList* list = nullptr;
        for (CView* view : GetDocumentViews(&m_Document))
            if (auto* found = dynamic_cast<CView_GpiList*>(view))
                list = found;
        if (!list)
            return nullptr;
        list->SelectTab(1);
        const int row = list->Rows().FindRow(m_Tally);
        EXPECT_GE(row, 0);
        list->Table()->selectRow(row);
        list->EditSelected();
        for (CView* view : GetDocumentViews(&m_Document))
            if (auto* editor = dynamic_cast<CView_GpiEdit*>(view))
                return editor;
        ADD_FAILURE() << "no GPI editor";
        return nullptr;
    }

    view_test::CExampleDocument m_Example{4};
    // Bound to the document inside m_Example, so m_Example has to stay declared above it: members
    // are initialised in the order of their declaration.
    CMatrix_Document& m_Document = m_Example.Document();
    CGpi* m_Cam = nullptr;
    CGpi* m_Tally = nullptr;
    CGpi* m_Lamp = nullptr;
};

TEST_F(GpiEditViewTest, OpensFromTheListAndEditsCellsAndTerms)
{
    CView_GpiEdit* editor = OpenOnTally();
    ASSERT_NE(editor, nullptr);
    ASSERT_EQ(editor->GetGpi(), m_Tally);
    EXPECT_EQ(editor->GetParentFrame()->windowTitle().toStdString(), "GP-I/O Edit - " + m_Tally->GetLabel(true));
    EXPECT_TRUE(editor->RepaintTimer().isActive());
    EXPECT_EQ(editor->RepaintTimer().interval(), 100);
    editor->GetParentFrame()->resize(900, 260);
    // The resize has to be worked through before the layout is taken, as the click points depend
    // on the column edges.
    editor_test::Drain();

    const CLayout layout = editor->MakeLayout();
    CGpi_Item* cam = m_Tally->GetInputItems()[0];
    // Upper half of term 1 twice: 1, then empty again; lower half of term 0: 1 becomes 2.
    editor->ClickAt(QPoint(layout.TermX(1), layout.InputTop(0) + 3));
    EXPECT_EQ(cam->GetCell(1), 1);
    EXPECT_EQ(editor->GetSelectedInput(), cam);
    editor->ClickAt(QPoint(layout.TermX(1), layout.InputTop(0) + 3));
    EXPECT_EQ(cam->GetCell(1), 0);
    editor->ClickAt(QPoint(layout.TermX(0), layout.InputTop(0) + 14));
    EXPECT_EQ(cam->GetCell(0), 2);
    EXPECT_TRUE(m_Document.IsModified());

    editor->ClickAt(QPoint(layout.AddTermButton().left + 2, layout.AddTermButton().top + 2));
    EXPECT_EQ(m_Tally->GetRowCount(), 3);
    // Adding a term also widens the logic column when needed, so that the new term is not hidden.
    EXPECT_GE(editor->Header()->sectionSize(3), CLayout::LogicColumnWidth(3));
    // Uses the layout taken while there were still two terms; the point has to remain in the pulse
    // part of the box after the third term is added.
    editor->ClickAt(QPoint(layout.OutputBox().left + 3, layout.OutputBox().top + 5));
    EXPECT_TRUE(m_Tally->IsPulseMode());
    snapshot_test::Save(*editor->GetParentFrame(), "gpi_edit_tally");
}

TEST_F(GpiEditViewTest, TheDelayCellOpensTheDelayDialogAndRaisesShortDelaysTo500)
{
    CView_GpiEdit* editor = OpenOnTally();
    ASSERT_NE(editor, nullptr);
    editor->GetParentFrame()->resize(900, 260);
    editor_test::Drain();
    CGpi_Item* cam = m_Tally->GetInputItems()[0];
    cam->SetOffDelay(700);
    const QPoint delayCell(editor->Columns().x2 + 30, editor->MakeLayout().InputTop(0) + 5);
    int shown = 0;
    // The runner stands in for showing the dialog modally: it receives the dialog, fills it in and
    // returns its result. It captures a local by reference, so it must be replaced before this
    // test returns.
    SetSheetDialogRunner([&](QDialog& opened) {
        auto& delay = dynamic_cast<CDialog_GpiItemDelay&>(opened);
        ++shown;
        EXPECT_EQ(delay.LowEdit()->value(), 700);
        delay.HighEdit()->setValue(200);
        delay.LowEdit()->setValue(0);
        delay.show();
        snapshot_test::Save(delay, "gpi_item_delay");
        delay.accept();
        return delay.result();
    });
    EXPECT_EQ(editor->ClickAt(delayCell).action, gpi_edit::EAction::DelayDialog);
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(cam->GetOnDelay(), 500u) << "200 ms is raised to the shortest delay kept";
    EXPECT_EQ(cam->GetOffDelay(), 0u) << "0 stays: no delay";
    EXPECT_TRUE(m_Document.IsModified());

    // Enters a valid 900 and then cancels, so an unchanged 500 can only mean that the entry was
    // dropped, not that it was adjusted.
    SetSheetDialogRunner([](QDialog& opened) {
        auto& delay = dynamic_cast<CDialog_GpiItemDelay&>(opened);
        delay.HighEdit()->setValue(900);
        delay.reject();
        return delay.result();
    });
    editor->ClickAt(delayCell);
    // Removes the runner so that it does not act on dialogs opened by later tests.
    SetSheetDialogRunner(nullptr);
    EXPECT_EQ(cam->GetOnDelay(), 500u) << "Cancel stores nothing";
}

TEST_F(GpiEditViewTest, ClockDeleteAndOrderCommands)
{
    CView_GpiEdit* editor = OpenOnTally();
    ASSERT_NE(editor, nullptr);
    const CLayout layout = editor->MakeLayout();
    CGpi_Item* node = m_Tally->GetInputItems()[1];
    editor->ClickAt(QPoint(100, layout.InputTop(1) + 5));
    ASSERT_EQ(editor->GetSelectedInput(), node);
    SCommandState state;
    ASSERT_TRUE(editor->OnUpdateCommand(gpi_edit_command::kUseAsClock, state));
    EXPECT_TRUE(state.enabled);
    // The same command works as a toggle: without a clock it makes the selected input the clock,
    // and with one present it clears it.
    EXPECT_TRUE(editor->OnCommand(gpi_edit_command::kUseAsClock));
    EXPECT_EQ(m_Tally->GetClockItem(), node);
    EXPECT_EQ(m_Tally->GetInputItems().front(), node) << "the clock moves to the front";
    EXPECT_TRUE(editor->OnCommand(gpi_edit_command::kUseAsClock));
    EXPECT_EQ(m_Tally->GetClockItem(), nullptr) << "with a clock present it is cleared";

    // Shift+Up on the first input changes nothing; Shift+Down moves it.
    editor->ClickAt(QPoint(100, editor->MakeLayout().InputTop(0) + 5));
    // The clock commands have changed the order of the inputs, so the first one is read from the
    // selection rather than assumed to be the camera.
    CGpi_Item* first = editor->GetSelectedInput();
    ASSERT_NE(first, nullptr);
    // The move is checked by what the input refers to, so the test does not depend on the item
    // object itself keeping its place or address.
    CMatrix_Component* firstTarget = first->GetTarget();
    EXPECT_FALSE(editor->MoveSelectedInput(-1));
    EXPECT_TRUE(editor->MoveSelectedInput(+1));
    ASSERT_EQ(m_Tally->GetInputItems().size(), 2u);
    EXPECT_EQ(m_Tally->GetInputItems()[1]->GetTarget(), firstTarget);
    EXPECT_FALSE(editor->MoveSelectedInput(+1)) << "the last stays last";

    // The selection has followed the input through the move, so the delete acts on the one that is
    // now last and leaves one input.
    EXPECT_TRUE(editor->OnCommand(gpi_edit_command::kDelete));
    EXPECT_EQ(m_Tally->GetInputItems().size(), 1u);
    ASSERT_TRUE(editor->OnUpdateCommand(gpi_edit_command::kDelete, state));
    // The state object still says enabled from the clock query above, so this call has to write
    // false itself.
    EXPECT_FALSE(state.enabled) << "nothing selected after a delete";
}

TEST_F(GpiEditViewTest, HintsForOtherGpisLeaveTheEditorAndNoGpiShowsNull)
{
    CView_GpiEdit* editor = OpenOnTally();
    ASSERT_NE(editor, nullptr);
    // The hint carries the GPI it concerns, and the editor lets go only when that is the one it
    // edits. Here it names another GPI, so the pointer must stay.
    editor->OnUpdate(nullptr, 17, m_Lamp);
    EXPECT_EQ(editor->GetGpi(), m_Tally);
    editor->OnUpdate(nullptr, 17, m_Tally);
    EXPECT_EQ(editor->GetGpi(), nullptr);
    EXPECT_EQ(editor->GetParentFrame()->windowTitle(), "GP-I/O Edit - NULL");
    EXPECT_EQ(editor->ClickAt(QPoint(100, 100)).action, EAction::None);
    // Null data is passed on purpose: without a GPI the drag is refused with effect 0, whatever is
    // being dragged.
    EXPECT_EQ(editor->OnDragEnter(nullptr, {}, QPoint(10, 10)), 0u) << "no drops without a GPI";
}

}  // namespace gpi_edit_view_test
