/*
 * Drives the matrix window of an editor document with synthetic Qt mouse, key, wheel and drag
 * events and checks the outcome in the model, the panes and the rendered pixels. The fixture
 * builds an example studio on disk, opens it as a document and puts a recording sink in place of
 * the request queue, so a click ends as a recorded request and switches nothing. Tests open the
 * frame, fetch its grid and header panes, turn slot or cell numbers into widget points and send
 * the events there. Layout has to be done before points are computed, and grid clicks connect only
 * after the switching lock is opened.
 */
#include "ui/views/view_matrix.h"
#include "ui/views/view_matrix_header.h"
#include "ui/dialogs/objects/find_group_rack_dialogs.h"
#include "ui/dialogs/objects/matrix_list_pages.h"

#include <gtest/gtest.h>

#include <QMenu>
#include <QCheckBox>
#include <QComboBox>
#include <QWheelEvent>
#include <QMimeData>
#include <QLineEdit>
#include <QPointer>
#include <QTreeWidget>
#include <QTableView>
#include <QTest>

#include "app/app_test_support.h"
#include "app/editor/about_box.h"
#include "app/editor/editor_document.h"
#include "app/editor/editor_shell.h"
#include "app/editor/editor_test_support.h"
#include "app/editor/frame_family.h"
#include "app/example_studio.h"
#include "core/color.h"
#include "document/document_test_support.h"
#include "model/family.h"
#include "model/layer.h"
#include "model/matrix.h"
#include "model/model_services.h"
#include "model/request_seam.h"
#include "model/signal.h"
#include "model/signal_state.h"
#include "model/signal_collection.h"
#include "model/view_information.h"
#include "ui/controls/snapshot_test_support.h"
#include "ui/dialogs/signal/signal_sheet_test_support.h"
#include "document/drag_components.h"
#include "timing/gpi.h"
#include "timing/gpi_item.h"
#include "ui/controls/component_drag.h"
#include "ui/controls/find_dialog.h"
#include "ui/views/select_node.h"
#include "ui/views/view_list_view.h"

namespace view_matrix_test {

/// What reached the request queue's entry.
class RecordingSink final : public IRequestSink
{
public:
    // One recorded connect request. The fields follow the parameter order of QueueConnectRequest,
    // target before source, because the record is filled by position.
    struct SConnect
    {
        CMatrix_Component* requester;
        CmSignal* target;
        CmSignal* source;
    };
    // Recording is all that happens: no signal changes its source, so a test that needs a fed cell
    // sets the signal state itself. The ticket is dropped.
    void QueueConnectRequest(CMatrix_Component* requester, CmSignal* target, CmSignal* source,
                             CxTicket_Connect*) override
    {
        connects.push_back({requester, target, source});
    }
    // Keeps the requester, signal, type and the first flag; the last two flags are not recorded,
    // so no test can check them.
    void QueueLockRequest(CMatrix_Component* requester, CmSignal* signal, int32_t type, bool all, bool, bool) override
    {
        locks.push_back({requester, signal, type, all});
    }
    struct SLock
    {
        CMatrix_Component* requester;
        CmSignal* signal;
        int32_t type;
        bool all;
    };
    // Both lists grow until a test clears them, so a count covers the requests since the start of
    // the test or since the last clear().
    std::vector<SConnect> connects;
    std::vector<SLock> locks;
};

/// The editor's own start-up on an application shell, the example studio opened as the
/// document, and its matrix window opened through the document's template.
class MatrixViewTest : public ::testing::Test
{
protected:
    // Builds the whole environment in order: application, editor, templates, example files,
    // services, then the document that needs them. Failures are reported with EXPECT because
    // googletest's ASSERT macros return from the function and cannot be used in a constructor.
    MatrixViewTest() : m_Shell(SStartupOptions{})
    {
        editor_test::App();
        m_Editor = CreateQtEditor(m_Shell);
        m_Editor->CreateDocumentTemplates();
        // A fixed frame size makes the number of visible columns repeatable; the scroll and
        // invalidation tests depend on the example being wider than this window.
        CFloatingWnd::SetDefaultFrameRect(QRect(0, 0, 900, 560));
        example_studio::SResult made;
        std::string error;
        example_studio::SOptions options;
        options.signalsPerLayer = 40;  // wider than the window
        EXPECT_TRUE(example_studio::BuildExampleStudio(m_Folder.Path(), options, made, error)) << error;
        SetDocumentServices(document_test::QuietServices());
        InstallModelServices();
        m_Document = std::make_unique<CMatrix_Document>(document_test::OptionsFor(m_Folder.Path()));
        EXPECT_TRUE(m_Document->OnOpenDocument(made.configuration));
        // The sink goes in after the document is open. The one it replaces is kept, so that the
        // destructor can put it back.
        m_Previous = SetRequestSink(&m_Sink);
    }
    // Takes things down in reverse. The previous sink returns first because m_Sink dies with the
    // fixture, and the frames go while their document is still open. Drain() then lets deferred
    // deletions finish, so no window is left looking at a closed document.
    ~MatrixViewTest() override
    {
        SetRequestSink(m_Previous);
        GetEditorDocument().DestroyAllFrames();
        CFloatingWnd::SetDefaultFrameRect(std::nullopt);
        editor_test::Drain();
        m_Document->OnCloseDocument();
        m_Editor->CloseWindows();
        m_Editor.reset();
    }
    // Opens the matrix window and returns its frame, or null when no view was made or its parent
    // is another frame class. The frame is shown and the events are run before returning, so pane
    // sizes and grid geometry are settled when callers compute click points. The caller does not
    // own the frame; the destructor's DestroyAllFrames() removes it.
    CFrame_MatrixView* Open()
    {
        CView* view = GetEditorDocument().OpenEditorFrame(*m_Document, *GetDocumentTemplates().Get(25));
        auto* frame = view ? dynamic_cast<CFrame_MatrixView*>(view->GetParentFrame()) : nullptr;
        if (frame)
        {
            frame->show();
            editor_test::Drain();
        }
        return frame;
    }
    // Null when the pane is of another view class, which tests check before they use the result.
    static CView_Matrix* Grid(CFrame_MatrixView* frame) { return dynamic_cast<CView_Matrix*>(frame->GetCrosspointView()); }
    // Targets are the columns and sources the rows. A cell (column, row) therefore means target
    // GetSecondEdgeSignal(column) and source GetFirstEdgeSignal(row).
    static CView_MatrixHeader* Targets(CFrame_MatrixView* frame)
    {
        return dynamic_cast<CView_MatrixHeader*>(frame->GetColumnHeader());
    }
    static CView_MatrixHeader* Sources(CFrame_MatrixView* frame)
    {
        return dynamic_cast<CView_MatrixHeader*>(frame->GetRowHeader());
    }
    // The cell's centre in grid widget coordinates, with the scroll offset taken off. With cells
    // 20 pixels wide and scrollX 40, column 5 gives 5 * 20 + 10 - 40 = 70. A cell scrolled out of
    // view gives a point outside the widget, which a synthetic click would not bring to that cell.
    static QPoint CellCentre(CView_Matrix& grid, int column, int row)
    {
        const SMatrixGridGeometry& g = grid.GetGeometry();
        return {column * g.cellWidth + g.cellWidth / 2 - g.scrollX, row * g.cellHeight + g.cellHeight / 2 - g.scrollY};
    }

    // Members are destroyed from the last to the first, so the document and editor go before the
    // shell, and the temporary folder and home go after everything that may use their files.
    app_test::TempHome m_Home;
    test_support::TempFolder m_Folder;
    CApplicationShell m_Shell;
    std::unique_ptr<IEditorShell> m_Editor;
    std::unique_ptr<CMatrix_Document> m_Document;
    RecordingSink m_Sink;
    IRequestSink* m_Previous = nullptr;
};

// Takes one frame through Layout, Current and GPI mode. The sink is not cleared in between, so the
// count of one connect after the unlocked click has to hold to the end.
TEST_F(MatrixViewTest, TheMatrixWindowShowsTheExampleAndAClickConnectsOnce)
{
    EXPECT_TRUE(IsViewClassRegistered(CView_Matrix::kClassName));
    CFrame_MatrixView* frame = Open();
    ASSERT_NE(frame, nullptr);
    CView_Matrix* grid = Grid(frame);
    ASSERT_NE(grid, nullptr) << "the crosspoint pane is the real grid";
    CMatrix_ViewInformation* master = m_Document->GetMasterView();
    ASSERT_EQ(grid->GetShownView(), master);
    EXPECT_GT(grid->GetGeometry().columns, 0);
    EXPECT_GT(grid->GetGeometry().rows, 0);
    // SelectDisplayMode takes the number of the mode: -1 is Layout, as the next check shows, and
    // 1000 further down is GPI mode.
    grid->SelectDisplayMode(-1);
    EXPECT_EQ(grid->GetDisplayMode(), EMatrixMode::Layout);
    EXPECT_EQ(frame->GetTopTabCtrl()->count(), 3) << "the primary view offers Layout";
    snapshot_test::Save(*frame, "CView_Matrix-layout");

    // The first switch to Current comes on its timer; the tabs follow the mode.
    grid->OnTimer(CView_Matrix::kTimerInitialMode);
    // The timer handler was called directly, so the test neither waits for the timer nor depends
    // on its interval.
    EXPECT_EQ(grid->GetDisplayMode(), EMatrixMode::Current);
    // A tab carries its mode number as its parameter. Current is 0, so the selected tab has
    // followed the mode.
    EXPECT_EQ(frame->GetTopTabCtrl()->GetParameter(frame->GetTopTabCtrl()->currentIndex()), 0);

    // Locked (as it starts): a click connects nothing.
    ASSERT_TRUE(grid->GetSwitchingLock());
    QTest::mouseClick(grid, Qt::LeftButton, {}, CellCentre(*grid, 2, 3));
    EXPECT_TRUE(m_Sink.connects.empty());

    // The same click on the same cell is repeated with only the lock changed, which pins the
    // difference in outcome on the lock.
    grid->SetSwitchingLock(false);
    QTest::mouseClick(grid, Qt::LeftButton, {}, CellCentre(*grid, 2, 3));
    ASSERT_EQ(m_Sink.connects.size(), 1u);
    EXPECT_EQ(m_Sink.connects[0].requester, master);
    EXPECT_EQ(m_Sink.connects[0].target, master->GetSecondEdgeSignal(2));
    EXPECT_EQ(m_Sink.connects[0].source, master->GetFirstEdgeSignal(3));
    // Without this check the comparisons above would also hold if both sides were null.
    ASSERT_NE(m_Sink.connects[0].target, nullptr);

    // Outside the grid nothing is asked.
    const SMatrixGridGeometry& g = grid->GetGeometry();
    // There is an empty area to click only when the cells end before the pane does; with a wider
    // grid the point would lie on a cell or outside the pane, so the check is skipped.
    if (g.TotalWidth() + 5 < grid->GridRect().width())
    {
        QTest::mouseClick(grid, Qt::LeftButton, {}, QPoint(g.TotalWidth() + 3, 5));
        EXPECT_EQ(m_Sink.connects.size(), 1u);
    }

    // The position text follows the cursor.
    QTest::mouseMove(grid, CellCentre(*grid, 4, 9));
    // The text counts from one and pads to six digits: column 4 becomes 000005 and row 9 becomes
    // 000010.
    EXPECT_EQ(frame->GetPositionText().toStdString(), "T: 000005\r\nS: 000010");
    // A few targets switched (as the engine records it): their cells show the feed.
    for (int i = 0; i < 6; ++i)
        master->GetSecondEdgeSignal(i)->GetState()->SetSource(nullptr, master->GetFirstEdgeSignal(2 * i));
    // grab() renders the widgets itself, so the new signal states show without waiting for a paint
    // event. Looking up widget points as image pixels holds at a device pixel ratio of 1.
    const QImage current = frame->grab().toImage();
    // Target i was given source 2 * i, so target 1 takes source 2 and cell (1, 2) is fed. Cell (1,
    // 3) lies in the same column but has no feed, which makes it the reference. mapTo() turns grid
    // points into points of the frame's picture.
    const QPoint fed = grid->mapTo(frame, CellCentre(*grid, 1, 2));
    const QPoint unfed = grid->mapTo(frame, CellCentre(*grid, 1, 3));
    EXPECT_NE(current.pixelColor(fed), current.pixelColor(unfed)) << "the fed cell shows its marker";
    snapshot_test::SaveImage(current, "CView_Matrix-current");
    grid->SelectDisplayMode(1000);
    QTest::mouseClick(grid, Qt::LeftButton, {}, CellCentre(*grid, 1, 1));
    QTest::mouseClick(grid, Qt::LeftButton, Qt::ShiftModifier, CellCentre(*grid, 3, 2));
    EXPECT_EQ(m_Sink.connects.size(), 1u) << "GPI mode selects, never connects";
    snapshot_test::Save(*frame, "CView_Matrix-gpi");
    // Qt keeps the modifier state for the whole application, so a Shift left down by the click
    // above could change what later input means. The release brings it back to none.
    QTest::keyRelease(grid, Qt::Key_Shift);
    EXPECT_EQ(QGuiApplication::keyboardModifiers(), Qt::NoModifier);
}

// Sends two clicks to the same tie-line cell with the lock open: Ctrl alone is refused and closes
// the lock, Ctrl with Shift connects.
TEST_F(MatrixViewTest, ATieLineNeedsCtrlShiftAndLocksTheGridOtherwise)
{
    CFrame_MatrixView* frame = Open();
    ASSERT_NE(frame, nullptr);
    CView_Matrix* grid = Grid(frame);
    ASSERT_NE(grid, nullptr);
    grid->OnTimer(CView_Matrix::kTimerInitialMode);
    grid->SetSwitchingLock(false);
    CMatrix_ViewInformation* master = m_Document->GetMasterView();
    CmSignal* target = master->GetSecondEdgeSignal(0);
    ASSERT_NE(target, nullptr);
    target->SetTieLine(true);
    QTest::mouseClick(grid, Qt::LeftButton, Qt::ControlModifier, CellCentre(*grid, 0, 0));
    EXPECT_TRUE(m_Sink.connects.empty());
    EXPECT_TRUE(grid->GetSwitchingLock()) << "the refused tie-line sets the lock again";
    // The refusal closed the lock. Opening it again leaves the added Shift as the only difference
    // between the two clicks.
    grid->SetSwitchingLock(false);
    QTest::mouseClick(grid, Qt::LeftButton, Qt::ControlModifier | Qt::ShiftModifier, CellCentre(*grid, 0, 0));
    EXPECT_EQ(m_Sink.connects.size(), 1u);
    target->SetTieLine(false);
    // Ctrl and Shift are let go again, as a user's hand would.
    QTest::keyRelease(grid, Qt::Key_Shift, Qt::ControlModifier);
    QTest::keyRelease(grid, Qt::Key_Control);
    EXPECT_EQ(QGuiApplication::keyboardModifiers(), Qt::NoModifier);
}

// Sends the switched hint for two targets just right of the visible range and reads back which
// columns the grid marked for repainting.
TEST_F(MatrixViewTest, SwitchedSignalsRepaintOnlyColumnsNearTheVisibleOnes)
{
    CFrame_MatrixView* frame = Open();
    ASSERT_NE(frame, nullptr);
    CView_Matrix* grid = Grid(frame);
    ASSERT_NE(grid, nullptr);
    CMatrix_ViewInformation* master = m_Document->GetMasterView();
    const auto [first, last] = grid->GetGeometry().VisibleColumns(0, grid->GridRect().width());
    // The room of three columns guarantees that last + 1 and last + 2 are real slots with a place
    // in the grid.
    ASSERT_LT(last + 3, grid->GetGeometry().columns) << "the example is wider than the window";
    CMatrix_SignalCollection switched;
    switched.AddUnique(master->GetSecondEdgeSignal(last + 1));  // within two of the visible ones
    switched.AddUnique(master->GetSecondEdgeSignal(last + 2));  // beyond
    // Taking the list also empties it. What opening the window left there must go first, or it
    // would mix with the columns marked by the hint.
    grid->TakeInvalidatedColumns();
    // The collection travels as the hint object and lives on this stack frame, so it has to be
    // used up within the call.
    grid->OnUpdate(nullptr, static_cast<int32_t>(EViewUpdateHint::SignalsSwitched), &switched);
    // With last at 30, switching targets 31 and 32 may mark only 31.
    EXPECT_EQ(grid->TakeInvalidatedColumns(), std::vector<int>{last + 1});
}

/// The point of slot `index` in a header pane.
QPoint SlotPoint(CView_MatrixHeader& header, int index, int size)
{
    // Lies 10 pixels inside the edge that borders the grid: the bottom for targets, the right side
    // for the others. With 20-pixel slots, index 3 gives 3 * 20 + 10 = 70 along the header. No
    // scroll offset is taken off, so the point is right only while the header is not scrolled.
    return header.GetPane() == CView_MatrixHeader::EPane::Targets ? QPoint(index * size + size / 2, header.height() - 10)
                                                                 : QPoint(header.width() - 10, index * size + size / 2);
}

// Follows the lock and the selections through all the panes: a locked click blinks the corner, its
// padlock opens the lock, and header selections turn one grid click into several connect requests.
TEST_F(MatrixViewTest, HeadersShowTheSlotsAndTheirSelectionsDriveMultiTargetClicks)
{
    CFrame_MatrixView* frame = Open();
    ASSERT_NE(frame, nullptr);
    CView_Matrix* grid = Grid(frame);
    auto* targets = Targets(frame);
    auto* sources = Sources(frame);
    auto* corner = dynamic_cast<CView_MatrixHeader*>(frame->GetCorner());
    ASSERT_TRUE(grid && targets && sources && corner) << "the header panes are the real headers";
    EXPECT_EQ(targets->GetPane(), CView_MatrixHeader::EPane::Targets);
    EXPECT_EQ(sources->GetPane(), CView_MatrixHeader::EPane::Sources);
    EXPECT_EQ(corner->GetPane(), CView_MatrixHeader::EPane::Corner);
    EXPECT_EQ(grid->Header(0), static_cast<IMatrixHeaderPane*>(targets));
    grid->OnTimer(CView_Matrix::kTimerInitialMode);
    // The cell width serves for slots in both headers, so the points in the source header rely on
    // cells being as high as they are wide.
    const int size = grid->GetGeometry().cellWidth;

    // Locked: a click connects nothing and the corner's padlock blinks 8 ticks.
    QTest::mouseClick(grid, Qt::LeftButton, {}, CellCentre(*grid, 0, 0));
    EXPECT_TRUE(m_Sink.connects.empty());
    EXPECT_TRUE(corner->IsBlinking());
    // The blink timer is driven by hand. The padlock's state is counted before each tick, so 8
    // ticks that start shown and alternate give 4 hidden ones. The limit of 20 keeps a blink that
    // does not end from hanging the test.
    int ticks = 0;
    int hidden = 0;
    while (corner->IsBlinking() && ticks < 20)
    {
        hidden += !corner->IsPadlockShown();
        corner->OnTimer(CView_MatrixHeader::kTimerBlink);
        ++ticks;
    }
    EXPECT_EQ(ticks, 8);
    EXPECT_EQ(hidden, 4);
    EXPECT_TRUE(corner->IsPadlockShown());

    // The padlock opens the lock.
    QTest::mouseClick(corner, Qt::LeftButton, {}, corner->PadlockRect().center());
    // The corner shows the grid's lock and keeps the two in step: after the click the lock is open
    // and the padlock is drawn open.
    EXPECT_FALSE(grid->GetSwitchingLock());
    EXPECT_FALSE(corner->IsPadlockClosed());

    // Three targets and two sources selected: the third target gets the first source again.
    QTest::mouseClick(targets, Qt::LeftButton, {}, SlotPoint(*targets, 1, size));
    QTest::mouseClick(targets, Qt::LeftButton, Qt::ShiftModifier, SlotPoint(*targets, 3, size));
    QTest::mouseClick(sources, Qt::LeftButton, Qt::ControlModifier, SlotPoint(*sources, 2, size));
    QTest::mouseClick(sources, Qt::LeftButton, Qt::ControlModifier, SlotPoint(*sources, 4, size));
    editor_test::Drain();
    // Shift extends from the slot clicked before, so 1 and then 3 gives 1, 2, 3. Ctrl adds single
    // slots, so the sources are 2 and 4 without 3. Order() gives the sequence in which the click
    // below pairs them.
    EXPECT_EQ(targets->GetSelection().Order(), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(sources->GetSelection().Order(), (std::vector<int>{2, 4}));
    snapshot_test::Save(*frame, "CView_MatrixHeader-selection");
    QTest::mouseClick(grid, Qt::LeftButton, {}, CellCentre(*grid, 1, 2));
    CMatrix_ViewInformation* master = m_Document->GetMasterView();
    ASSERT_EQ(m_Sink.connects.size(), 3u);
    // Target and source slots as pairs. Entry i takes the source at i modulo 2 from {2, 4}: target
    // 1 gets 2, target 2 gets 4 and target 3 gets 2. The clicked cell (1, 2) lies on a selected
    // column, which makes the click count for the whole selection.
    const std::pair<int, int> expected[] = {{1, 2}, {2, 4}, {3, 2}};
    for (size_t i = 0; i < 3; ++i)
    {
        EXPECT_EQ(m_Sink.connects[i].requester, master);
        EXPECT_EQ(m_Sink.connects[i].target, master->GetSecondEdgeSignal(expected[i].first)) << i;
        EXPECT_EQ(m_Sink.connects[i].source, master->GetFirstEdgeSignal(expected[i].second)) << i;
    }

    // A click on an unselected column clears both selections and connects that cell only.
    QTest::mouseClick(grid, Qt::LeftButton, {}, CellCentre(*grid, 6, 0));
    EXPECT_TRUE(targets->GetSelection().IsEmpty());
    EXPECT_TRUE(sources->GetSelection().IsEmpty());
    // The count runs on: three requests from the selection plus one for the single cell.
    EXPECT_EQ(m_Sink.connects.size(), 4u);
}

// A double click on a header slot opens the property sheet of the slot's signal, in both panes.
TEST_F(MatrixViewTest, ADoubleClickOnAHeaderSlotOpensItsSignalsSheet)
{
    CFrame_MatrixView* frame = Open();
    ASSERT_NE(frame, nullptr);
    CMatrix_ViewInformation* master = m_Document->GetMasterView();
    // One size serves both headers here too, which again relies on square cells.
    const int size = Grid(frame)->GetGeometry().cellWidth;
    for (CView_MatrixHeader* header : {Targets(frame), Sources(frame)})
    {
        ASSERT_NE(header, nullptr);
        const bool targets = header->GetPane() == CView_MatrixHeader::EPane::Targets;
        const CmSignal* expected = targets ? master->GetSecondEdgeSignal(2) : master->GetFirstEdgeSignal(2);
        ASSERT_NE(expected, nullptr);
        // Stays null if no sheet opens. The expected signal was asserted to be non-null, so a
        // double click that does nothing fails the comparison.
        const CmSignal* edited = nullptr;
        // The handler must be in place before the double click, because `edited` is read directly
        // after it: by then the sheet has opened, been noted and been dismissed. Cancel closes it
        // without applying anything.
        signal_sheet_test::WhenOpen([&](CPropertySheet_Signal& sheet) {
            edited = sheet.Signal();
            signal_sheet_test::Press(sheet, "Cancel");
        });
        QTest::mouseDClick(header, Qt::LeftButton, {}, SlotPoint(*header, 2, size));
        EXPECT_EQ(edited, expected) << (targets ? "targets" : "sources");
    }
}

// The number of slots stays the same throughout. Inserting shifts signals towards the end and
// needs the last slot empty, removing shifts them back, and clearing empties a slot without moving
// its neighbours.
TEST_F(MatrixViewTest, InsertRemoveAndClearArrangeTheTargetHeader)
{
    CFrame_MatrixView* frame = Open();
    ASSERT_NE(frame, nullptr);
    auto* targets = Targets(frame);
    ASSERT_NE(targets, nullptr);
    CMatrix_ViewInformation* master = m_Document->GetMasterView();
    // The starting order is kept as plain pointers, and the later checks compare slot contents
    // against it by identity.
    const int count = master->GetTargetCount();
    std::vector<CmSignal*> before;
    for (int i = 0; i < count; ++i)
        before.push_back(master->GetSecondEdgeSignal(i));
    const int size = Grid(frame)->GetGeometry().cellWidth;

    // Every slot holds a signal: an inserted slot would push the last one off.
    QTest::mouseClick(targets, Qt::LeftButton, {}, SlotPoint(*targets, 1, size));
    // The refusal shows in the return value, and the loop below makes sure it left the whole
    // arrangement untouched and not half shifted.
    EXPECT_FALSE(targets->OnInsertSlot());
    for (int i = 0; i < count; ++i)
        ASSERT_EQ(master->GetSecondEdgeSignal(i), before[i]) << i;

    // Clear the last slot, then insert before slot 1: the slots from 1 on move one on.
    targets->ClearSlotSelection();
    // The last slot lies beyond the right edge of the window, where a synthetic click has no
    // widget to land on. The handler is therefore called directly with the header point 2 pixels
    // into that slot, less the scroll offset.
    targets->OnLeftButtonDown(QPoint((count - 1) * size + 2 - Grid(frame)->GetGeometry().scrollX, 5), {});
    ASSERT_TRUE(targets->IsSlotSelected(count - 1));
    EXPECT_TRUE(targets->OnClearSlots());
    // A cleared slot still exists and answers with null, which is what gives the insertion below
    // its room.
    EXPECT_EQ(master->GetSecondEdgeSignal(count - 1), nullptr);
    targets->ClearSlotSelection();
    QTest::mouseClick(targets, Qt::LeftButton, {}, SlotPoint(*targets, 1, size));
    EXPECT_TRUE(targets->OnInsertSlot());
    // Slot 0 lies before the insertion and keeps its signal, slot 1 is the new empty one, old slot
    // 1 is now in 2, and old slot count - 2 has reached the last place.
    EXPECT_EQ(master->GetSecondEdgeSignal(0), before[0]);
    EXPECT_EQ(master->GetSecondEdgeSignal(1), nullptr);
    EXPECT_EQ(master->GetSecondEdgeSignal(2), before[1]);
    EXPECT_EQ(master->GetSecondEdgeSignal(count - 1), before[count - 2]);
    EXPECT_TRUE(m_Document->IsModified());

    // Remove slot 1 again: the following slots move back up.
    targets->ClearSlotSelection();
    QTest::mouseClick(targets, Qt::LeftButton, {}, SlotPoint(*targets, 1, size));
    EXPECT_TRUE(targets->OnRemoveSlots());
    // Stops before the last slot, because its signal was cleared before the insertion and removing
    // a slot does not bring it back.
    for (int i = 0; i < count - 1; ++i)
        EXPECT_EQ(master->GetSecondEdgeSignal(i), before[i]) << i;
}

// Selects targets 2 to 4 and sends the lock command once. The command has to post one request for
// each selected slot, in slot order.
TEST_F(MatrixViewTest, MasterLockOnThreeSelectedTargetsPostsThreeLockRequests)
{
    CFrame_MatrixView* frame = Open();
    ASSERT_NE(frame, nullptr);
    CView_Matrix* grid = Grid(frame);
    auto* targets = Targets(frame);
    ASSERT_TRUE(grid && targets);
    grid->OnTimer(CView_Matrix::kTimerInitialMode);
    const int size = grid->GetGeometry().cellWidth;
    QTest::mouseClick(targets, Qt::LeftButton, {}, SlotPoint(*targets, 2, size));
    QTest::mouseClick(targets, Qt::LeftButton, Qt::ShiftModifier, SlotPoint(*targets, 4, size));
    // The right press on a selected slot keeps the selection and opens the menu.
    QTest::mouseClick(targets, Qt::RightButton, {}, SlotPoint(*targets, 3, size));
    EXPECT_EQ(targets->GetSelection().Order(), (std::vector<int>{2, 3, 4}));
    // The menu is a child of the header and does not block: the click has returned while it is
    // open, so it can be looked up and read here.
    auto* menu = targets->findChild<QMenu*>();
    ASSERT_NE(menu, nullptr);
    QStringList texts;
    for (QAction* action : menu->actions())
        texts << action->text();
    EXPECT_TRUE(texts.contains("Master Lock")) << texts.join('|').toStdString();
    snapshot_test::Save(*menu, "CView_MatrixHeader-slot-menu");
    menu->close();
    // The command goes straight to the handler after the menu is closed, so the selection has to
    // survive closing the menu.
    targets->OnSlotCommand(matrix_header::kCommandMasterLock);
    CMatrix_ViewInformation* master = m_Document->GetMasterView();
    ASSERT_EQ(m_Sink.locks.size(), 3u);
    // The selected slots start at 2, so request i belongs to target 2 + i.
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ(m_Sink.locks[i].requester, master);
        EXPECT_EQ(m_Sink.locks[i].signal, master->GetSecondEdgeSignal(2 + i));
        EXPECT_EQ(m_Sink.locks[i].type, 1);
    }
    // Unlocking an unlocked target does nothing.
    targets->OnSlotCommand(matrix_header::kCommandMasterUnlock);
    // The sink only recorded the lock requests, so the targets themselves are still unlocked.
    // Unlocking finds nothing to do and the count stays at three.
    EXPECT_EQ(m_Sink.locks.size(), 3u);
}

// Header texts turn slots into jump points. The test picks one by its place in the list and then
// chooses a label level in one header and reads it from all three.
TEST_F(MatrixViewTest, JumpPointsScrollToTheirSlotAndALabelLevelShowsInAllHeaders)
{
    CFrame_MatrixView* frame = Open();
    ASSERT_NE(frame, nullptr);
    CView_Matrix* grid = Grid(frame);
    auto* targets = Targets(frame);
    auto* sources = Sources(frame);
    auto* corner = dynamic_cast<CView_MatrixHeader*>(frame->GetCorner());
    ASSERT_TRUE(grid && targets && sources && corner);
    CMatrix_ViewInformation* master = m_Document->GetMasterView();
    // Slot 30 gets its text before slot 12, so jump points listed in the order they were named
    // would give a different result from slot order.
    master->GetTargetEdge().GetHeaderAt(30)->SetText("Studio B");
    master->GetTargetEdge().GetHeaderAt(12)->SetText("Studio A");
    const int size = grid->GetGeometry().cellWidth;
    QTest::mouseClick(targets, Qt::RightButton, {}, SlotPoint(*targets, 1, size));
    auto* menu = targets->findChild<QMenu*>();
    ASSERT_NE(menu, nullptr);
    QStringList texts;
    for (QAction* action : menu->actions())
        texts << action->text();
    // Jump points appear in the menu with a bullet before their text, which keeps them apart from
    // the ordinary commands.
    EXPECT_TRUE(texts.contains(QString::fromUtf8("\u2022 Studio A"))) << texts.join('|').toStdString();
    EXPECT_TRUE(texts.contains("&Select Visible Label")) << texts.join('|').toStdString();
    menu->close();
    // The second jump point in slot order is slot 30: it shows with four slots before it.
    targets->OnSlotCommand(matrix_header::kCommandJumpFirst + 1);
    // Four slots stay visible before the target of the jump: 30 - 4 = 26 slots, times the slot
    // size in pixels.
    EXPECT_EQ(grid->GetGeometry().scrollX, 26 * size);
    // Label commands are numbered on from kCommandLabelFirst, so adding 2 chooses level 2.
    targets->OnSlotCommand(matrix_header::kCommandLabelFirst + 2);
    for (CView_MatrixHeader* header : {targets, sources, corner})
        EXPECT_EQ(header->GetLabelLevel(), 2);
}

// Runs the frame's find command with a scripted dialog. Each opening of the dialog records what
// the search before it left selected, then answers with the next round until none are left.
TEST_F(MatrixViewTest, TheFrameFindSearchesTheHeaderClickedLastAndWraps)
{
    CFrame_MatrixView* frame = Open();
    ASSERT_NE(frame, nullptr);
    CView_Matrix* grid = Grid(frame);
    auto* targets = Targets(frame);
    auto* sources = Sources(frame);
    ASSERT_TRUE(grid && targets && sources);
    CMatrix_ViewInformation* master = m_Document->GetMasterView();
    // The text is put at label level 5 of one slot, so a hit shows both that other levels are
    // searched and that the headers change to the level that matched.
    master->GetSecondEdgeSignal(30)->SetLabel(5, "Replay A");
    const int size = grid->GetGeometry().cellWidth;
    // This click makes the target header the one the frame's find command searches.
    QTest::mouseClick(targets, Qt::LeftButton, {}, SlotPoint(*targets, 0, size));
    SCommandState state;
    ASSERT_TRUE(frame->OnUpdateCommand(editor_command::kEditFind, state));
    EXPECT_TRUE(state.enabled) << "the matrix window finds";
    // Each answer is one round of the find dialog: the text typed, then Find Next or Cancel.
    struct SRound
    {
        const char* text;
        int result;
    };
    // The script and the two records are shared with the runner by reference, so they can be
    // refilled or cleared between the two find commands.
    std::vector<SRound> rounds;
    std::vector<std::vector<int>> selections;
    std::vector<std::string> shownTexts;
    CView_MatrixHeader* watched = targets;
    // Called in place of running a dialog; its return value counts as the dialog's result. A
    // dialog other than the find dialog is rejected at once, so an unexpected one cannot hang the
    // test.
    SetSheetDialogRunner([&](QDialog& dialog) {
        auto* find = dynamic_cast<CDialog_FindSignal*>(&dialog);
        if (!find)
            return int(QDialog::Rejected);
        // What the round before found is selected while the dialog opens again.
        if (!shownTexts.empty())
            selections.push_back(watched->GetSelection().Order());
        // Read before the round's own text is typed, so it shows what the dialog was opened with.
        shownTexts.push_back(find->TextEdit()->text().toStdString());
        // An opening with no round left is answered with Cancel, which ends the find loop.
        if (rounds.empty())
            return int(QDialog::Rejected);
        // Copied, because erasing the first element would leave a reference to it dangling.
        const SRound round = rounds.front();
        rounds.erase(rounds.begin());
        find->TextEdit()->setText(round.text);
        find->LabelBox()->setCurrentIndex(0);  // "All"
        find->End(round.result);
        return find->result();
    });
    rounds = {{"replay", CDialog_FindSignal::kFindNext}, {"replay", CDialog_FindSignal::kFindNext},
              {"no such signal", CDialog_FindSignal::kFindNext}};
    frame->OnCommand(editor_command::kEditFind);
    // Three rounds open the dialog four times. The first opening records no selection, the next
    // three record the results of rounds 1 to 3, and the fourth is cancelled.
    ASSERT_EQ(selections.size(), 3u) << "the dialog opens again after each Find Next";
    EXPECT_EQ(selections[0], std::vector<int>{30}) << "found at label level 5";
    EXPECT_EQ(selections[1], std::vector<int>{30}) << "no other slot holds it: the search wraps to it";
    EXPECT_TRUE(selections[2].empty()) << "a miss leaves nothing selected";
    EXPECT_EQ(shownTexts[1], "replay") << "the dialog comes back with the header's search text";
    EXPECT_EQ(targets->GetLabelLevel(), 5);
    EXPECT_EQ(sources->GetLabelLevel(), 5) << "every header shows the matched level";
    // The hit is scrolled into view by the rule for jump points: slot 30 with four slots before it
    // gives 30 - 4 = 26.
    EXPECT_EQ(grid->GetGeometry().scrollX, 26 * size);
    // After a click in the source header the find (F3 as well) goes there.
    QTest::mouseClick(sources, Qt::LeftButton, {}, SlotPoint(*sources, 0, size));
    // One round means two openings: the first searches, the second records the selection and
    // cancels. That leaves exactly one entry in `selections`.
    rounds = {{"Audio In 02", CDialog_FindSignal::kFindNext}};
    shownTexts.clear();
    selections.clear();
    // The runner holds `watched` by reference, so from here on it reads the selection of the
    // source header.
    watched = sources;
    frame->OnCommand(editor_command::kEditRepeat);
    ASSERT_EQ(selections.size(), 1u);
    // The example has 40 signals per layer, so the first layer fills slots 0 to 39 and the second
    // audio input comes at 40 + 1 = 41.
    EXPECT_EQ(selections[0], std::vector<int>{41});
    // The runner refers to local variables of this test and has to be taken out before they are
    // gone.
    SetSheetDialogRunner(nullptr);
}

// The status window belongs to the editor shell and not to the matrix frame, so the main frame is
// created first and the shell is asked for the window.
TEST_F(MatrixViewTest, ADoubleClickInTheCornerShowsTheStatusInformation)
{
    ASSERT_TRUE(m_Editor->CreateMainFrame(false));
    CFrame_MatrixView* frame = Open();
    ASSERT_NE(frame, nullptr);
    auto* corner = dynamic_cast<CView_MatrixHeader*>(frame->GetCorner());
    ASSERT_NE(corner, nullptr);
    auto* shell = dynamic_cast<CEditorShell*>(m_Editor.get());
    ASSERT_NE(shell, nullptr);
    // Passes when the window does not exist yet as well as when it exists but is hidden; both are
    // valid starting states.
    EXPECT_FALSE(shell->StatusWindow() && shell->StatusWindow()->isVisible());
    QTest::mouseDClick(corner, Qt::LeftButton, {}, QPoint(corner->width() / 2, corner->height() / 3));
    ASSERT_NE(shell->StatusWindow(), nullptr);
    EXPECT_TRUE(shell->StatusWindow()->isVisible());
}

// Checks the splitter around the grid: dragging a bar resizes a header and stores the size in the
// document, resizing the frame changes the grid alone, and the wheel over the strips scrolls.
TEST_F(MatrixViewTest, TheSplitterBarsSizeTheHeadersAndTheWheelScrollsThem)
{
    CFrame_MatrixView* frame = Open();
    ASSERT_NE(frame, nullptr);
    CView_Matrix* grid = Grid(frame);
    CWnd_MatrixSplitter* splitter = frame->GetMatrixSplitter();
    ASSERT_TRUE(grid && splitter);
    // The strips carry German captions, Quellen for sources and Senken for targets.
    EXPECT_EQ(splitter->GetSourcesStrip()->Text().toStdString(), "Quellen");
    EXPECT_EQ(splitter->GetTargetsStrip()->Text().toStdString(), "Senken");
    // The target header ends where the grid's cells end, the strip beside it over the grid's bar.
    EXPECT_EQ(frame->GetColumnHeader()->width(), grid->GridRect().width());
    snapshot_test::Save(*frame, "CWnd_MatrixSplitter");

    // Dragging the bar right of the header column widens it; the configuration keeps the size.
    const int x = splitter->GetColumnSize(0) + 2;
    QTest::mousePress(splitter, Qt::LeftButton, {}, QPoint(x, 300));
    // Built by hand so that the move reports the left button as held; without a held button it
    // would be plain hovering and no drag.
    QMouseEvent move(QEvent::MouseMove, QPointF(x + 52, 300), splitter->mapToGlobal(QPointF(x + 52, 300)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(splitter, &move);
    QTest::mouseRelease(splitter, Qt::LeftButton, {}, QPoint(x + 52, 300));
    // The column starts at 96 pixels and the pointer travels 52, which gives 148. The splitter,
    // the header pane and the stored configuration have to agree on it.
    EXPECT_EQ(splitter->GetColumnSize(0), 96 + 52);
    EXPECT_EQ(frame->GetRowHeader()->width(), 96 + 52);
    EXPECT_EQ(m_Document->GetHeader().headerColumnWidth, 96 + 52);
    EXPECT_TRUE(m_Document->IsModified());
    // A smaller window keeps the headers and shrinks the grid.
    const int gridWidth = grid->width();
    frame->resize(frame->width() - 100, frame->height());
    editor_test::Drain();
    EXPECT_EQ(splitter->GetColumnSize(0), 96 + 52);
    // The whole loss of 100 pixels falls on the grid, because the header column keeps its 148.
    EXPECT_EQ(grid->width(), gridWidth - 100);

    // The wheel over the strips: the left header's axis, with Shift the top one's.
    const auto wheel = [&](QWidget* over, Qt::KeyboardModifiers keys) {
        // One wheel notch towards the user is -120. The event goes to the splitter, and the widget
        // it is meant for shows only in the global position, so the splitter has to find out from
        // there which strip the pointer is over.
        QWheelEvent turn(QPointF(5, 5), over->mapToGlobal(QPointF(5, 5)), {}, QPoint(0, -120), Qt::NoButton, keys,
                         Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(splitter, &turn);
    };
    wheel(splitter->GetSourcesStrip(), {});
    // One notch scrolls three cells, here three rows; the horizontal offset must not move with it.
    EXPECT_EQ(grid->GetGeometry().scrollY, 3 * grid->GetGeometry().cellHeight);
    EXPECT_EQ(grid->GetGeometry().scrollX, 0);
    wheel(splitter->GetTargetsStrip(), Qt::ShiftModifier);
    EXPECT_EQ(grid->GetGeometry().scrollX, 3 * grid->GetGeometry().cellWidth);
}

// Lights a tally level on one target and compares the picture at that slot with the same height in
// an unlit slot.
TEST_F(MatrixViewTest, TargetSlotsShowTheirTallyAndStatePictures)
{
    CFrame_MatrixView* frame = Open();
    ASSERT_NE(frame, nullptr);
    CView_Matrix* grid = Grid(frame);
    auto* targets = Targets(frame);
    ASSERT_TRUE(grid && targets);
    grid->OnTimer(CView_Matrix::kTimerInitialMode);
    CMatrix_ViewInformation* master = m_Document->GetMasterView();
    // Bit n of the mask stands for tally level n, so 1 << 0 lights level 0 alone.
    master->GetSecondEdgeSignal(1)->SetStaticTally(1u << 0);
    targets->repaint();
    const QImage image = targets->grab().toImage();
    const int size = grid->GetGeometry().cellWidth;
    // The sun of level 0 sits 8 to 16 pixels above the slot's bottom, centred on the slot.
    const QPoint sun(size + size / 2, targets->height() - 1 - 8 - 8 + 5);
    // The height works out as the widget height minus 12, which is inside the band of 8 to 16
    // pixels. Slot 0 is unlit and is sampled at the same height, so the picture is the only
    // expected difference.
    const QPoint none(size / 2, targets->height() - 1 - 8 - 8 + 5);
    EXPECT_NE(image.pixelColor(sun), image.pixelColor(none)) << "the lit level shows its picture";
    snapshot_test::SaveImage(image, "CView_MatrixHeader-tally");
    master->GetSecondEdgeSignal(1)->SetStaticTally(0);
}

// Covers three kinds of family on separate slots: a background colour, a background set to 0 and
// the untouched default. Slot 5 gets no family and is the reference for having no band.
TEST_F(MatrixViewTest, AFamilyWithABackgroundColourHasABandAndOneWithoutHasNone)
{
    CFrame_MatrixView* frame = Open();
    ASSERT_NE(frame, nullptr);
    CView_Matrix* grid = Grid(frame);
    auto* targets = Targets(frame);
    ASSERT_TRUE(grid && targets);
    CMatrix& root = m_Document->GetMatrix();
    // Red as the colour button's table gives it (top byte 0xFF), and a family without a background.
    auto* red = new CmSignal_Family(&root.GetCommissioner(), "Red");
    red->SetBackgroundColor(MakeColor(255, 0, 0, 0xFF));
    red->SetTextColor(MakeColor(255, 255, 255, 0xFF));
    auto* plain = new CmSignal_Family(&root.GetCommissioner(), "Plain");
    plain->SetBackgroundColor(0);
    // The family's own default (as older files and families never coloured keep it): no band.
    auto* unset = new CmSignal_Family(&root.GetCommissioner(), "Unset");
    // The families join the matrix before any signal is assigned to one, as they would in a
    // document.
    root.GetFamilies().Add(red);
    root.GetFamilies().Add(plain);
    root.GetFamilies().Add(unset);
    CMatrix_ViewInformation* master = m_Document->GetMasterView();
    ASSERT_TRUE(master->GetSecondEdgeSignal(1)->SetFamily(red));
    ASSERT_TRUE(master->GetSecondEdgeSignal(3)->SetFamily(plain));
    ASSERT_TRUE(master->GetSecondEdgeSignal(7)->SetFamily(unset));
    targets->repaint();
    const QImage image = targets->grab().toImage();
    const int size = grid->GetGeometry().cellWidth;
    // The sample lies 2 pixels in from the slot's left and top edges: slot 1 is read at x = size +
    // 2 and slot 3 at 3 * size + 2. That is inside the band and clear of the centred text.
    EXPECT_EQ(image.pixelColor(size + 2, 2), QColor(255, 0, 0)) << "the red family's band";
    EXPECT_EQ(image.pixelColor(3 * size + 2, 2), image.pixelColor(5 * size + 2, 2)) << "no band without a colour";
    EXPECT_EQ(image.pixelColor(7 * size + 2, 2), image.pixelColor(5 * size + 2, 2)) << "no band for the default";
    snapshot_test::SaveImage(image, "CView_MatrixHeader-family-bands");
    // Assigning null takes the signals out of the test's families before the document is closed.
    master->GetSecondEdgeSignal(1)->SetFamily(nullptr);
    master->GetSecondEdgeSignal(3)->SetFamily(nullptr);
    master->GetSecondEdgeSignal(7)->SetFamily(nullptr);
}

// Writes sizes into the document's header data and has the frame read them again, without a file
// in between.
TEST_F(MatrixViewTest, StoredHeaderSizesAreClampedWhenRead)
{
    CFrame_MatrixView* frame = Open();
    ASSERT_NE(frame, nullptr);
    CWnd_MatrixSplitter* splitter = frame->GetMatrixSplitter();
    // Values in range pass unchanged, as 150 and 120 do. Values that are too small, 40 and -7,
    // both come out as 96. 100000 is cut to 4096, and 4096 itself is still allowed.
    const struct
    {
        int32_t height, width;
        int rowSize, columnSize;
    } cases[] = {{150, 120, 150, 120}, {40, -7, 96, 96}, {100000, 4096, 4096, 4096}};
    for (const auto& c : cases)
    {
        m_Document->GetHeader().headerRowHeight = c.height;
        m_Document->GetHeader().headerColumnWidth = c.width;
        // The stored sizes are applied when the corner gets the opened hint, so sending it again
        // makes an open window take the new values.
        frame->GetCorner()->OnUpdate(nullptr, static_cast<int32_t>(EViewUpdateHint::DocumentOpened), nullptr);
        EXPECT_EQ(splitter->GetRowSize(0), c.rowSize) << c.height;
        EXPECT_EQ(splitter->GetColumnSize(0), c.columnSize) << c.width;
    }
}

/// A drag loop that drops on `target` at `point` with `keys`, delivering the events Qt's own
/// loop delivers; the effect of the drop (0 when refused).
ComponentDragLoop DropOn(QWidget* target, QPoint point, Qt::KeyboardModifiers keys)
{
    // Captures by value, so the loop can be kept and run after DropOn has returned; the target
    // widget still has to be alive at that time.
    return [=](QWidget*, uint32_t allowed) -> uint32_t {
        QMimeData data;
        // The data is only a marker with an empty payload. What is being dragged stands in the
        // program's own drag list, which the caller fills beforehand.
        data.setData(kDragFormatName, QByteArray());
        // The effect bits are passed on as Qt drop actions without translation, so both sets must
        // use the same values.
        const Qt::DropActions actions(static_cast<int>(allowed));
        QDragEnterEvent enter(point, actions, &data, Qt::LeftButton, keys);
        QCoreApplication::sendEvent(target, &enter);
        QDragMoveEvent move(point, actions, &data, Qt::LeftButton, keys);
        QCoreApplication::sendEvent(target, &move);
        // A target that refuses the last move gets a leave event and no drop, so its drag state is
        // still closed properly.
        if (!move.isAccepted())
        {
            QDragLeaveEvent leave;
            QCoreApplication::sendEvent(target, &leave);
            return 0;
        }
        QDropEvent drop(point, actions, &data, Qt::LeftButton, keys);
        QCoreApplication::sendEvent(target, &drop);
        // The action is read from the event after the target has handled it, because the target
        // may have changed it from the proposed one.
        return drop.isAccepted() ? static_cast<uint32_t>(drop.dropAction()) : 0;
    };
}

/// Restores Qt's own drag loop.
struct SDragLoop
{
    // The loop holds for all component drags until the destructor runs, so a drag is run inside
    // the scope of its own SDragLoop object.
    explicit SDragLoop(ComponentDragLoop loop) { SetComponentDragLoop(std::move(loop)); }
    ~SDragLoop() { SetComponentDragLoop({}); }
};

// Covers three drags: slots moved inside a header, a signal from elsewhere onto an occupied and
// then an emptied row, and a drop that has no components behind it.
TEST_F(MatrixViewTest, HeaderSlotsMoveByDragAndSignalsDropIntoEmptySlots)
{
    CFrame_MatrixView* frame = Open();
    ASSERT_NE(frame, nullptr);
    CView_Matrix* grid = Grid(frame);
    auto* targets = Targets(frame);
    auto* sources = Sources(frame);
    ASSERT_TRUE(grid && targets && sources);
    grid->SelectDisplayMode(-1);
    const int size = grid->GetGeometry().cellWidth;
    CMatrix_ViewInformation* master = m_Document->GetMasterView();
    std::vector<CmSignal*> before;
    for (int i = 0; i < 8; ++i)
        before.push_back(master->GetSecondEdgeSignal(i));

    // Two selected columns Shift-dragged onto column 5 move there, still selected.
    QTest::mouseClick(targets, Qt::LeftButton, {}, SlotPoint(*targets, 1, size));
    QTest::mouseClick(targets, Qt::LeftButton, Qt::ShiftModifier, SlotPoint(*targets, 2, size));
    {
        SDragLoop loop(DropOn(targets, SlotPoint(*targets, 5, size), Qt::ShiftModifier));
        EXPECT_NE(targets->DragSelectedSlots(), 0u);
    }
    EXPECT_EQ(GetDragComponentCount(), 0) << "the drag list is empty after the drag";
    // Taking columns 1 and 2 out leaves 0, 3, 4, 5, and they go in before the old column 5. The
    // result is 0, 3, 4, 1, 2, 5, with the moved pair now in slots 3 and 4.
    const std::vector<CmSignal*> moved{before[0], before[3], before[4], before[1], before[2], before[5]};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(master->GetSecondEdgeSignal(i), moved[i]) << i;
    EXPECT_EQ(targets->GetSelection().Order(), (std::vector<int>{3, 4}));
    EXPECT_TRUE(m_Document->IsModified());

    // A signal dragged from elsewhere onto an occupied row is refused without Shift.
    CmSignal* in5 = master->GetFirstEdgeSignal(4);
    CmSignal* in2 = master->GetFirstEdgeSignal(1);
    // Starts a drag as another window would: the list is cleared and filled with the one signal,
    // and the installed loop decides where it is dropped.
    const auto dragIn5 = [&] {
        ClearDragComponents();
        AddDragComponent(in5, 0);
        return RunComponentDrag(nullptr, kDropEffectLink | kDropEffectMove | kDropEffectCopy);
    };
    {
        SDragLoop loop(DropOn(sources, SlotPoint(*sources, 1, size), {}));
        // An effect of 0 means the drop was refused. The check after it makes sure that the row's
        // old signal is still in place.
        EXPECT_EQ(dragIn5(), 0u);
    }
    EXPECT_EQ(master->GetFirstEdgeSignal(1), in2);
    // Into an emptied row it goes, leaving its old row of the primary view empty.
    sources->ClearSlotSelection();
    QTest::mouseClick(sources, Qt::LeftButton, {}, SlotPoint(*sources, 1, size));
    // Emptying the row changes the one condition that refused the first drop; the point and the
    // keys stay the same.
    ASSERT_TRUE(sources->OnClearSlots());
    {
        SDragLoop loop(DropOn(sources, SlotPoint(*sources, 1, size), {}));
        EXPECT_NE(dragIn5(), 0u);
    }
    EXPECT_EQ(master->GetFirstEdgeSignal(1), in5);
    // The signal was moved and not copied: it may stand in one row of the primary view only, so
    // its old row 4 is empty.
    EXPECT_EQ(master->GetFirstEdgeSignal(4), nullptr);
    snapshot_test::Save(*frame, "CView_MatrixHeader-after-drops");

    // A drop from another program (the marker without the drag list) is refused.
    ClearDragComponents();
    // The loop is called directly and not through RunComponentDrag, so the target sees the marker
    // format while the drag list is empty.
    EXPECT_EQ(DropOn(sources, SlotPoint(*sources, 4, size), {})(nullptr, kDropEffectLink), 0u);
    EXPECT_EQ(master->GetFirstEdgeSignal(4), nullptr);
}

// Drops the same GPI on a grid cell and on header slots; what it gets bound to depends on where it
// lands, and whether it is taken at all depends on the display mode.
TEST_F(MatrixViewTest, AGpiDroppedOnACrosspointOrASlotBindsToIt)
{
    CFrame_MatrixView* frame = Open();
    ASSERT_NE(frame, nullptr);
    CView_Matrix* grid = Grid(frame);
    auto* targets = Targets(frame);
    ASSERT_TRUE(grid && targets);
    grid->SelectDisplayMode(1000);
    CMatrix& root = m_Document->GetMatrix();
    auto* gpi = new CGpi(&root.GetCommissioner());
    root.GetGpis().AddTail(gpi);
    // The return value is asserted because the number can be rejected, and the later checks would
    // then fail for an unrelated reason.
    ASSERT_TRUE(gpi->SetNumberAndDirection(7, CGpi::kInput));
    CMatrix_ViewInformation* master = m_Document->GetMasterView();
    // The list is filled anew for each drop, and the loop object lives inside the lambda, so one
    // drag leaves nothing behind for the next.
    const auto dragGpi = [&](QWidget* onto, QPoint at) {
        ClearDragComponents();
        AddDragComponent(gpi, 0);
        SDragLoop loop(DropOn(onto, at, {}));
        return RunComponentDrag(nullptr, kDropEffectLink);
    };
    EXPECT_NE(dragGpi(grid, CellCentre(*grid, 2, 3)), 0u);
    // The crosspoint's node is looked up after the drop by target and source, in that order. Cell
    // (2, 3) means target 2 and source 3.
    CmNode* node = root.FindNode(master->GetSecondEdgeSignal(2), master->GetFirstEdgeSignal(3));
    ASSERT_NE(node, nullptr);
    EXPECT_NE(gpi->FindTargetItem(node), nullptr) << "bound to the crosspoint";
    const int size = grid->GetGeometry().cellWidth;
    EXPECT_NE(dragGpi(targets, SlotPoint(*targets, 5, size)), 0u);
    EXPECT_NE(gpi->FindTargetItem(master->GetSecondEdgeSignal(5)), nullptr) << "bound to the target";
    // Layout mode takes no GPIs.
    grid->SelectDisplayMode(-1);
    // The drag and its target are as before apart from the slot, so the refusal comes from the
    // mode.
    EXPECT_EQ(dragGpi(targets, SlotPoint(*targets, 6, size)), 0u);
    EXPECT_EQ(gpi->FindTargetItem(master->GetSecondEdgeSignal(6)), nullptr);
}

// Checks the marker twice in each mode: through the header's own answer and through the pixels it
// draws, with row 2 as a source that must stay without it.
TEST_F(MatrixViewTest, ASourceSwitchedThroughItsPoolInsertsShowsAGreenPInCurrentModeOnly)
{
    CFrame_MatrixView* frame = Open();
    ASSERT_NE(frame, nullptr);
    CView_Matrix* grid = Grid(frame);
    CView_MatrixHeader* sources = Sources(frame);
    ASSERT_TRUE(grid && sources);
    CMatrix_ViewInformation* master = m_Document->GetMasterView();
    CmSignal* held = master->GetFirstEdgeSignal(1);
    CmSignal* plain = master->GetFirstEdgeSignal(2);
    ASSERT_TRUE(held && plain);
    held->AddPoolHold();  // a pool handle routes through its inserts
    // Green pixels in the right end of a source row.
    const auto greenAtRightEnd = [&](int row) {
        const QImage image = sources->grab().toImage();
        const SMatrixGridGeometry& g = grid->GetGeometry();
        const int top = row * g.cellHeight - g.scrollY;
        int green = 0;
        for (int y = std::max(0, top); y < std::min(image.height(), top + g.cellHeight); ++y)
            for (int x = std::max(0, image.width() - 30); x < image.width(); ++x)
            {
                const QColor c = image.pixelColor(x, y);
                // Asks for strong green with little red and blue: (0, 128, 0) counts, while white
                // (255, 255, 255) fails on red. Light text and grey shading are therefore not
                // counted.
                green += c.green() > 110 && c.red() < 90 && c.blue() < 90;
            }
        return green;
    };
    struct Case
    {
        EMatrixMode mode;
        bool shown;
    };
    for (const Case c : {Case{EMatrixMode::Current, true}, Case{EMatrixMode::Layout, false}, Case{EMatrixMode::Gpi, false}})
    {
        // The enumerators' values are the mode numbers that SelectDisplayMode takes.
        grid->SelectDisplayMode(static_cast<int32_t>(c.mode));
        editor_test::Drain();
        EXPECT_EQ(sources->SourcePoolInsertsShown(*held), c.shown) << static_cast<int>(c.mode);
        EXPECT_EQ(greenAtRightEnd(1) > 0, c.shown) << static_cast<int>(c.mode);
        EXPECT_FALSE(sources->SourcePoolInsertsShown(*plain));
        EXPECT_EQ(greenAtRightEnd(2), 0) << "a source without held inserts";
        if (c.mode == EMatrixMode::Current)
            snapshot_test::Save(*sources, "CView_MatrixHeader-sources-pool-inserts");
    }
    // Pairs with the AddPoolHold above, so the signal ends the test with no hold left from it.
    held->ReleasePoolHold();
    // The loop ended in GPI mode, where the marker is hidden anyway. Only back in Current mode
    // does its absence show that the hold is gone.
    grid->SelectDisplayMode(static_cast<int32_t>(EMatrixMode::Current));
    editor_test::Drain();
    EXPECT_EQ(greenAtRightEnd(1), 0) << "the P goes with the hold";
}

TEST_F(MatrixViewTest, AModeChosenBeforeTheInitialModeCameIsKept)
{
    // Opened without running events: the window's initial mode is still to come.
    CView* view = GetEditorDocument().OpenEditorFrame(*m_Document, *GetDocumentTemplates().Get(25));
    ASSERT_NE(view, nullptr);
    auto* frame = dynamic_cast<CFrame_MatrixView*>(view->GetParentFrame());
    ASSERT_NE(frame, nullptr);
    CView_Matrix* grid = Grid(frame);
    ASSERT_NE(grid, nullptr);
    // Proves the starting state: if the timer had fired already, the rest would pass without
    // testing anything.
    ASSERT_TRUE(grid->IsTimerPending(CView_Matrix::kTimerInitialMode));
    grid->SelectDisplayMode(static_cast<int32_t>(EMatrixMode::Layout));
    EXPECT_FALSE(grid->IsTimerPending(CView_Matrix::kTimerInitialMode)) << "the initial mode would undo the choice";
    // Gives the postponed events their turn; the mode has to stay Layout after they have run.
    editor_test::Drain();
    EXPECT_EQ(grid->GetDisplayMode(), EMatrixMode::Layout);
}

// The tab strip passes drag events on to the grid. Resting on a tab switches the mode, but the
// strip itself must not accept the drop.
TEST_F(MatrixViewTest, AGpiDraggedOverTheModeTabsSwitchesTheModeButDropsNothingThere)
{
    CFrame_MatrixView* frame = Open();
    ASSERT_NE(frame, nullptr);
    CView_Matrix* grid = Grid(frame);
    ASSERT_NE(grid, nullptr);
    ASSERT_EQ(frame->GetActiveDropTarget(), static_cast<IDropOperations*>(grid)) << "the strip hands drags to the grid";
    grid->SelectDisplayMode(-1);
    CControl_DropEnabledTabCtrl* tabs = frame->GetTopTabCtrl();
    // The tab is searched by its parameter and not by a fixed index, so the order of the tabs does
    // not matter. It stays -1 when there is no GPI tab, which the assertion below reports.
    int gpiTab = -1;
    for (int i = 0; i < tabs->count(); ++i)
        if (tabs->GetParameter(i) == static_cast<int32_t>(EMatrixMode::Gpi))
            gpiTab = i;
    ASSERT_GE(gpiTab, 0);
    CMatrix& root = m_Document->GetMatrix();
    auto* gpi = new CGpi(&root.GetCommissioner());
    root.GetGpis().AddTail(gpi);
    ASSERT_TRUE(gpi->SetNumberAndDirection(8, CGpi::kInput));
    // No drag loop runs in this test, so the list that the drop target reads is filled by hand
    // before the events are sent.
    ClearDragComponents();
    AddDragComponent(gpi, 0);
    QMimeData data;
    data.setData(kDragFormatName, QByteArray());
    const QPoint onTab = tabs->tabRect(gpiTab).center();
    QDragEnterEvent enter(onTab, Qt::LinkAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(tabs, &enter);
    QDragMoveEvent move(onTab, Qt::LinkAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(tabs, &move);
    EXPECT_FALSE(move.isAccepted()) << "a GPI binds to crosspoints, never to a tab";
    EXPECT_FALSE(grid->GetDropHelper().IsImageShown()) << "no drag picture at the tab's point";
    // Calling the hover handler directly replaces the 750 ms wait.
    tabs->OnHoverTimer();  // the drag rested 750 ms
    EXPECT_EQ(grid->GetDisplayMode(), EMatrixMode::Gpi);
    // Ends the drag at the strip before the same data enters the grid.
    QDragLeaveEvent leave;
    QCoreApplication::sendEvent(tabs, &leave);
    // Over the grid itself the same drag is taken.
    EXPECT_EQ(grid->OnDragEnter(&data, Qt::NoModifier, CellCentre(*grid, 1, 1)), kDropEffectLink);
    // Closes the drag that was just entered. The drag list is shared by the whole program, so it
    // is emptied as well and a later drag does not find this GPI.
    grid->OnDragLeave();
    ClearDragComponents();
}

// Holds the button and moves down the rows with three targets selected, then does it again with
// the middle target turned into a tie-line.
TEST_F(MatrixViewTest, DraggingDownTheRowsConnectsTheSelectedTargetsButNoTieLine)
{
    CFrame_MatrixView* frame = Open();
    ASSERT_NE(frame, nullptr);
    CView_Matrix* grid = Grid(frame);
    auto* targets = Targets(frame);
    ASSERT_TRUE(grid && targets);
    grid->OnTimer(CView_Matrix::kTimerInitialMode);
    grid->SetSwitchingLock(false);
    const int size = grid->GetGeometry().cellWidth;
    QTest::mouseClick(targets, Qt::LeftButton, {}, SlotPoint(*targets, 1, size));
    QTest::mouseClick(targets, Qt::LeftButton, Qt::ShiftModifier, SlotPoint(*targets, 3, size));
    CMatrix_ViewInformation* master = m_Document->GetMasterView();
    // Sends a move that reports the left button as held and no modifier keys, whatever was held
    // when the button was pressed.
    const auto moveWithButton = [grid](QPoint to) {
        QMouseEvent move(QEvent::MouseMove, to, grid->mapToGlobal(to), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(grid, &move);
    };
    QTest::mousePress(grid, Qt::LeftButton, {}, CellCentre(*grid, 1, 2));
    ASSERT_EQ(m_Sink.connects.size(), 3u) << "the press connects the three targets";
    m_Sink.connects.clear();
    moveWithButton(CellCentre(*grid, 1, 4));
    ASSERT_EQ(m_Sink.connects.size(), 3u);
    // The drag covers rows 2 to 4, which are paired with the selected targets in order: target 1
    // gets row 2, target 2 gets row 3 and target 3 gets row 4.
    const std::pair<int, int> expected[] = {{1, 2}, {2, 3}, {3, 4}};
    for (size_t i = 0; i < 3; ++i)
    {
        EXPECT_EQ(m_Sink.connects[i].target, master->GetSecondEdgeSignal(expected[i].first)) << i;
        EXPECT_EQ(m_Sink.connects[i].source, master->GetFirstEdgeSignal(expected[i].second)) << i;
    }
    // Changes the column from 1 to 2 but stays in row 4: a drag connects again only when the row
    // changes.
    moveWithButton(CellCentre(*grid, 2, 4));
    EXPECT_EQ(m_Sink.connects.size(), 3u) << "the same row again connects nothing";
    QTest::mouseRelease(grid, Qt::LeftButton, {}, CellCentre(*grid, 2, 4));

    // A tie-line in the way is refused as a click without Ctrl+Shift refuses it.
    master->GetSecondEdgeSignal(2)->SetTieLine(true);
    m_Sink.connects.clear();
    QTest::mousePress(grid, Qt::LeftButton, Qt::ControlModifier | Qt::ShiftModifier, CellCentre(*grid, 1, 2));
    EXPECT_EQ(m_Sink.connects.size(), 3u) << "Ctrl+Shift lets the click take the tie-line";
    // The lock is opened before the move, so a tie-line refusal is the only thing that can close
    // it. The move carries no modifiers, so the Ctrl+Shift of the press does not excuse the
    // tie-line.
    grid->SetSwitchingLock(false);
    m_Sink.connects.clear();
    moveWithButton(CellCentre(*grid, 1, 5));
    for (const auto& connect : m_Sink.connects)
        EXPECT_NE(connect.target, master->GetSecondEdgeSignal(2));
    // Three selected targets less the refused one; the refusal does not stop targets 1 and 3.
    EXPECT_EQ(m_Sink.connects.size(), 2u);
    EXPECT_TRUE(grid->GetSwitchingLock()) << "the refused tie-line closes the lock";
    QTest::mouseRelease(grid, Qt::LeftButton, {}, CellCentre(*grid, 1, 5));
    master->GetSecondEdgeSignal(2)->SetTieLine(false);
}

// Edits one crosspoint through the pop-up and checks after every step that the model has already
// changed, before the pop-up is closed.
TEST_F(MatrixViewTest, ARightClickOpensTheCrosspointPopUpWhichEditsAtOnce)
{
    CFrame_MatrixView* frame = Open();
    ASSERT_NE(frame, nullptr);
    CView_Matrix* grid = Grid(frame);
    ASSERT_NE(grid, nullptr);
    grid->OnTimer(CView_Matrix::kTimerInitialMode);
    CMatrix_ViewInformation* master = m_Document->GetMasterView();
    CmSignal* target = master->GetSecondEdgeSignal(2);
    CmSignal* source = master->GetFirstEdgeSignal(3);
    ASSERT_TRUE(target && source);
    // The hints reach the views through the program's user interface.
    m_Shell.App().SetUserInterface(&m_Editor->GetLoop());
    // Detaches the user interface on the way out, also when a failed ASSERT returns early, so the
    // shell is not left pointing at the editor's loop while the fixture takes it down.
    struct SDetach
    {
        CApplicationShell& shell;
        ~SDetach() { shell.App().SetUserInterface(nullptr); }
    } detach{m_Shell};
    QTest::mouseClick(grid, Qt::RightButton, {}, CellCentre(*grid, 2, 3));
    // The pop-up deletes itself when it closes. QPointer turns null then, which later checks use
    // to see that it is gone.
    QPointer<CWnd_SelectNode> popup = grid->GetSelectNode();
    ASSERT_TRUE(popup) << "the pop-up opens for the crosspoint";
    CmNode* node = m_Document->GetMatrix().FindNode(target, source);
    ASSERT_NE(node, nullptr) << "made on demand";
    EXPECT_TRUE(m_Sink.connects.empty()) << "a right click connects nothing";
    // The example's five layers (the UHD layer last), no GPI items: 313 x (5 x 18 + 90).
    EXPECT_EQ(popup->size(), QSize(313, 180));
    ASSERT_EQ(popup->LayerList()->topLevelItemCount(), 5);
    EXPECT_EQ(popup->GpiList(), nullptr);
    QTreeWidgetItem* video = popup->LayerList()->topLevelItem(0);
    // Column 1 names the source and column 2 the target, counted from one with five digits: row 3
    // becomes 00004 and column 2 becomes 00003.
    EXPECT_EQ(video->text(1).toStdString(), "S: 00004");
    EXPECT_EQ(video->text(2).toStdString(), "T: 00003");
    EXPECT_EQ(video->checkState(0), Qt::Checked);
    QTreeWidgetItem* audio = popup->LayerList()->topLevelItem(1);
    EXPECT_TRUE(audio->text(1).isEmpty() && audio->text(2).isEmpty());
    EXPECT_FALSE(audio->flags() & Qt::ItemIsUserCheckable) << "no box where the signals are not";
    EXPECT_FALSE(popup->LayerList()->topLevelItem(4)->flags() & Qt::ItemIsUserCheckable) << "nor on the UHD layer";

    // Every keystroke renames the crosspoint and tells the views (hint 4).
    QTest::keyClicks(popup->TitleEdit(), "Cam");
    EXPECT_EQ(node->GetText(), "Cam");
    EXPECT_TRUE(grid->IsTimerPending(CView_Matrix::kTimerRebuild)) << "hint 4 reached the grid";
    // The box carries the crosspoint's allowed flag, so taking the tick away must forbid the node
    // at once.
    video->setCheckState(0, Qt::Unchecked);
    EXPECT_FALSE(node->IsAllowed());
    editor_test::Drain();
    // Handling the hint must not close the pop-up that caused it, or editing would end with the
    // first change.
    ASSERT_TRUE(popup);
    // The row is fetched again, so the check does not depend on `video` outliving the refresh of
    // the list.
    EXPECT_EQ(popup->LayerList()->topLevelItem(0)->checkState(0), Qt::Unchecked) << "the rows show the flag";
    ASSERT_TRUE(popup->BlindBox()->isEnabled());
    popup->BlindBox()->click();
    EXPECT_EQ(target->GetConfiguredDisconnectSource(), source);
    popup->PersistentBox()->click();
    EXPECT_EQ(target->GetPersistentSource(), source);
    snapshot_test::Save(*popup, "CWnd_SelectNode");
    // The box is a toggle: the first click stored the source as persistent, the second takes it
    // away again.
    popup->PersistentBox()->click();
    EXPECT_EQ(target->GetPersistentSource(), nullptr);

    // Enter closes it; the edits stay.
    QTest::keyClick(popup->TitleEdit(), Qt::Key_Return);
    // The deletion is deferred, so events have to run before the pointer can be expected to be
    // null.
    editor_test::Drain();
    EXPECT_TRUE(popup.isNull());
    EXPECT_EQ(node->GetText(), "Cam");
    // Closing keeps the edits, so the disconnect source set by the blind box is still on the
    // target and is cleared here.
    target->SetDisconnectSource(nullptr);
}

// Shows one view in two windows, its own and the main one, then deletes it through the list.
// Nothing may keep a pointer to the freed view, neither the window waiting for its deletion nor
// the main window.
TEST_F(MatrixViewTest, DeletingAViewFromTheListClosesItsOwnWindowAndTheMainWindowLetsGoOfIt)
{
    CMatrix& root = m_Document->GetMatrix();
    auto* layer = dynamic_cast<CmLayer*>(root.GetLayerAt(0));
    ASSERT_NE(layer, nullptr);
    auto* studio = new CMatrix_ViewInformation(layer, 3, 4);
    studio->SetName("Studio A");
    // This is the list's only entry, which is why the count is expected to be 0 after the
    // deletion.
    root.GetViews().AddTail(studio);
    studio->SetTarget(1, m_Document->GetMasterView()->GetSecondEdgeSignal(0));

    // The view's own window shows it and lists only it; the main window shows it too.
    CView* own = GetEditorDocument().OpenEditorFrame(*m_Document, *GetDocumentTemplates().Get(21), studio);
    auto* ownGrid = dynamic_cast<CView_Matrix*>(own);
    ASSERT_NE(ownGrid, nullptr);
    // The frame is destroyed as a result of the deletion below, so it is held by a QPointer and
    // not by a plain pointer.
    QPointer<CFloatingWnd> ownFrame = ownGrid->GetParentFrame();
    ownFrame->show();
    // A window opened with a subject is dedicated to that view: it shows the view at once and
    // offers a single tab for it.
    EXPECT_EQ(ownGrid->GetDedicatedView(), studio);
    EXPECT_EQ(ownGrid->GetShownView(), studio);
    auto* ownFamily = dynamic_cast<CFrame_MatrixView*>(ownFrame.data());
    ASSERT_NE(ownFamily, nullptr);
    EXPECT_EQ(ownFamily->GetBottomTabCtrl()->count(), 1);
    EXPECT_EQ(ownFamily->GetBottomTabCtrl()->tabText(0).toStdString(), studio->GetDisplayName());
    CFrame_MatrixView* main = Open();
    ASSERT_NE(main, nullptr);
    Grid(main)->SelectView(studio);

    // Deleted through the views list: the own window goes, the main window shows the primary view.
    auto* list = dynamic_cast<CView_ViewList*>(
        GetEditorDocument().OpenEditorFrame(*m_Document, *GetDocumentTemplates().Get(22)));
    ASSERT_NE(list, nullptr);
    // The row is found by the view's address, so the test does not depend on how the list is
    // sorted. From the deletion on, `studio` must not be dereferenced.
    int row = -1;
    for (size_t i = 0; i < list->Rows().Rows().size(); ++i)
        if (list->Rows().Rows()[i] == studio)
            row = static_cast<int>(i);
    ASSERT_GE(row, 0);
    list->Table()->selectRow(row);
    ASSERT_TRUE(list->OnCommand(view_list_command::kDelete));
    EXPECT_EQ(root.GetViews().GetCount(), 0);
    EXPECT_EQ(Grid(main)->GetShownView(), m_Document->GetMasterView());
    // Until the deferred deletion nothing in the closing window holds the freed view.
    if (ownFrame)
    {
        // The frame may still exist, hidden, until events run. Its create context, subject and
        // shown view must be null by then, because each of them pointed to the view that is now
        // freed.
        EXPECT_FALSE(ownFrame->isVisible());
        EXPECT_EQ(ownFrame->GetCreateContext().subject, nullptr);
        EXPECT_EQ(ownGrid->GetSubject(), nullptr);
        EXPECT_EQ(ownGrid->GetShownView(), nullptr);
        // Painting and the rebuild timer can still reach a window that is about to go. Both are
        // provoked here and have to cope with having no view.
        ownFrame->repaint();
        ownGrid->OnTimer(CView_Matrix::kTimerRebuild);
    }
    editor_test::Drain();
    EXPECT_TRUE(ownFrame.isNull()) << "the view's own window is closed";
    // The main window had shown the deleted view as well, so one more paint checks that it draws
    // the primary view without using the old pointer.
    main->repaint();
}

}  // namespace view_matrix_test
