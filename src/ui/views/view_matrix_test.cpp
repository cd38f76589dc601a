#include "ui/views/view_matrix.h"
#include "ui/views/view_matrix_header.h"

#include <gtest/gtest.h>

#include <QMenu>
#include <QTest>

#include "app/app_test_support.h"
#include "app/editor/editor_document.h"
#include "app/editor/editor_shell.h"
#include "app/editor/editor_test_support.h"
#include "app/editor/frame_family.h"
#include "app/example_studio.h"
#include "document/document_test_support.h"
#include "model/matrix.h"
#include "model/model_services.h"
#include "model/request_seam.h"
#include "model/signal.h"
#include "model/signal_state.h"
#include "model/signal_collection.h"
#include "model/view_information.h"
#include "ui/controls/snapshot_test_support.h"

namespace view_matrix_test {

/// What reached the request queue's entry.
class RecordingSink final : public IRequestSink
{
public:
    struct SConnect
    {
        CMatrix_Component* requester;
        CmSignal* target;
        CmSignal* source;
    };
    void QueueConnectRequest(CMatrix_Component* requester, CmSignal* target, CmSignal* source,
                             CxTicket_Connect*) override
    {
        connects.push_back({requester, target, source});
    }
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
    std::vector<SConnect> connects;
    std::vector<SLock> locks;
};

/// The editor's own start-up on an application shell, the example studio opened as the
/// document, and its matrix window opened through the document's template.
class MatrixViewTest : public ::testing::Test
{
protected:
    MatrixViewTest() : m_Shell(SStartupOptions{})
    {
        editor_test::App();
        m_Editor = CreateQtEditor(m_Shell);
        m_Editor->CreateDocumentTemplates();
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
        ArrangePrimaryView();
        m_Previous = SetRequestSink(&m_Sink);
    }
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
    /// The example's signals in the primary view, sources and targets in their order (as a
    /// user arranges them in Layout mode).
    void ArrangePrimaryView()
    {
        CMatrix_ViewInformation* master = m_Document->GetMasterView();
        std::vector<CmSignal*> sources, targets;
        CMatrix& root = m_Document->GetMatrix();
        for (int i = 0; i < root.GetSignals().GetSize(); ++i)
            if (auto* s = dynamic_cast<CmSignal*>(root.GetSignals().GetAt(i)))
                (s->GetName().find(" In ") != std::string::npos ? sources : targets).push_back(s);
        master->SetSourceCount(static_cast<int>(sources.size()));
        master->SetTargetCount(static_cast<int>(targets.size()));
        for (size_t i = 0; i < sources.size(); ++i)
            master->SetSource(static_cast<int>(i), sources[i]);
        for (size_t i = 0; i < targets.size(); ++i)
            master->SetTarget(static_cast<int>(i), targets[i]);
    }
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
    static CView_Matrix* Grid(CFrame_MatrixView* frame) { return dynamic_cast<CView_Matrix*>(frame->GetCrosspointView()); }
    static QPoint CellCentre(CView_Matrix& grid, int column, int row)
    {
        const SMatrixGridGeometry& g = grid.GetGeometry();
        return {column * g.cellWidth + g.cellWidth / 2 - g.scrollX, row * g.cellHeight + g.cellHeight / 2 - g.scrollY};
    }

    app_test::TempHome m_Home;
    test_support::TempFolder m_Folder;
    CApplicationShell m_Shell;
    std::unique_ptr<IEditorShell> m_Editor;
    std::unique_ptr<CMatrix_Document> m_Document;
    RecordingSink m_Sink;
    IRequestSink* m_Previous = nullptr;
};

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
    grid->SelectDisplayMode(-1);
    EXPECT_EQ(grid->GetDisplayMode(), EMatrixMode::Layout);
    EXPECT_EQ(frame->GetTopTabCtrl()->count(), 3) << "the primary view offers Layout";
    snapshot_test::Save(*frame, "CView_Matrix-layout");

    // The first switch to Current comes on its timer; the tabs follow the mode.
    grid->OnTimer(CView_Matrix::kTimerInitialMode);
    EXPECT_EQ(grid->GetDisplayMode(), EMatrixMode::Current);
    EXPECT_EQ(frame->GetTopTabCtrl()->GetParameter(frame->GetTopTabCtrl()->currentIndex()), 0);

    // Locked (as it starts): a click connects nothing.
    ASSERT_TRUE(grid->GetSwitchingLock());
    QTest::mouseClick(grid, Qt::LeftButton, {}, CellCentre(*grid, 2, 3));
    EXPECT_TRUE(m_Sink.connects.empty());

    grid->SetSwitchingLock(false);
    QTest::mouseClick(grid, Qt::LeftButton, {}, CellCentre(*grid, 2, 3));
    ASSERT_EQ(m_Sink.connects.size(), 1u);
    EXPECT_EQ(m_Sink.connects[0].requester, master);
    EXPECT_EQ(m_Sink.connects[0].target, master->GetSecondEdgeSignal(2));
    EXPECT_EQ(m_Sink.connects[0].source, master->GetFirstEdgeSignal(3));
    ASSERT_NE(m_Sink.connects[0].target, nullptr);

    // Outside the grid nothing is asked.
    const SMatrixGridGeometry& g = grid->GetGeometry();
    if (g.TotalWidth() + 5 < grid->GridRect().width())
    {
        QTest::mouseClick(grid, Qt::LeftButton, {}, QPoint(g.TotalWidth() + 3, 5));
        EXPECT_EQ(m_Sink.connects.size(), 1u);
    }

    // The position text follows the cursor.
    QTest::mouseMove(grid, CellCentre(*grid, 4, 9));
    EXPECT_EQ(frame->GetPositionText().toStdString(), "T: 000005\r\nS: 000010");
    // A few targets switched (as the engine records it): their cells show the feed.
    for (int i = 0; i < 6; ++i)
        master->GetSecondEdgeSignal(i)->GetState()->SetSource(nullptr, master->GetFirstEdgeSignal(2 * i));
    const QImage current = frame->grab().toImage();
    const QPoint fed = grid->mapTo(frame, CellCentre(*grid, 1, 2));
    const QPoint unfed = grid->mapTo(frame, CellCentre(*grid, 1, 3));
    EXPECT_NE(current.pixelColor(fed), current.pixelColor(unfed)) << "the fed cell shows its marker";
    snapshot_test::SaveImage(current, "CView_Matrix-current");
    grid->SelectDisplayMode(1000);
    QTest::mouseClick(grid, Qt::LeftButton, {}, CellCentre(*grid, 1, 1));
    QTest::mouseClick(grid, Qt::LeftButton, Qt::ShiftModifier, CellCentre(*grid, 3, 2));
    EXPECT_EQ(m_Sink.connects.size(), 1u) << "GPI mode selects, never connects";
    snapshot_test::Save(*frame, "CView_Matrix-gpi");
}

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
    grid->SetSwitchingLock(false);
    QTest::mouseClick(grid, Qt::LeftButton, Qt::ControlModifier | Qt::ShiftModifier, CellCentre(*grid, 0, 0));
    EXPECT_EQ(m_Sink.connects.size(), 1u);
    target->SetTieLine(false);
}

TEST_F(MatrixViewTest, SwitchedSignalsRepaintOnlyColumnsNearTheVisibleOnes)
{
    CFrame_MatrixView* frame = Open();
    ASSERT_NE(frame, nullptr);
    CView_Matrix* grid = Grid(frame);
    ASSERT_NE(grid, nullptr);
    CMatrix_ViewInformation* master = m_Document->GetMasterView();
    const auto [first, last] = grid->GetGeometry().VisibleColumns(0, grid->GridRect().width());
    ASSERT_LT(last + 3, grid->GetGeometry().columns) << "the example is wider than the window";
    CMatrix_SignalCollection switched;
    switched.AddUnique(master->GetSecondEdgeSignal(last + 1));  // within two of the visible ones
    switched.AddUnique(master->GetSecondEdgeSignal(last + 2));  // beyond
    grid->TakeInvalidatedColumns();
    grid->OnUpdate(nullptr, static_cast<int32_t>(EViewUpdateHint::SignalsSwitched), &switched);
    EXPECT_EQ(grid->TakeInvalidatedColumns(), std::vector<int>{last + 1});
}

/// The point of slot `index` in a header pane.
QPoint SlotPoint(CView_MatrixHeader& header, int index, int size)
{
    return header.GetPane() == CView_MatrixHeader::EPane::Targets ? QPoint(index * size + size / 2, header.height() - 10)
                                                                 : QPoint(header.width() - 10, index * size + size / 2);
}

TEST_F(MatrixViewTest, HeadersShowTheSlotsAndTheirSelectionsDriveMultiTargetClicks)
{
    CFrame_MatrixView* frame = Open();
    ASSERT_NE(frame, nullptr);
    CView_Matrix* grid = Grid(frame);
    auto* targets = dynamic_cast<CView_MatrixHeader*>(frame->GetColumnHeader());
    auto* sources = dynamic_cast<CView_MatrixHeader*>(frame->GetRowHeader());
    auto* corner = dynamic_cast<CView_MatrixHeader*>(frame->GetCorner());
    ASSERT_TRUE(grid && targets && sources && corner) << "the header panes are the real headers";
    EXPECT_EQ(targets->GetPane(), CView_MatrixHeader::EPane::Targets);
    EXPECT_EQ(sources->GetPane(), CView_MatrixHeader::EPane::Sources);
    EXPECT_EQ(corner->GetPane(), CView_MatrixHeader::EPane::Corner);
    EXPECT_EQ(grid->Header(0), static_cast<IMatrixHeaderPane*>(targets));
    grid->OnTimer(CView_Matrix::kTimerInitialMode);
    const int size = grid->GetGeometry().cellWidth;

    // Locked: a click connects nothing and the corner's padlock blinks 8 ticks.
    QTest::mouseClick(grid, Qt::LeftButton, {}, CellCentre(*grid, 0, 0));
    EXPECT_TRUE(m_Sink.connects.empty());
    EXPECT_TRUE(corner->IsBlinking());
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
    EXPECT_FALSE(grid->GetSwitchingLock());
    EXPECT_FALSE(corner->IsPadlockClosed());

    // Three targets and two sources selected: the third target gets the first source again.
    QTest::mouseClick(targets, Qt::LeftButton, {}, SlotPoint(*targets, 1, size));
    QTest::mouseClick(targets, Qt::LeftButton, Qt::ShiftModifier, SlotPoint(*targets, 3, size));
    QTest::mouseClick(sources, Qt::LeftButton, Qt::ControlModifier, SlotPoint(*sources, 2, size));
    QTest::mouseClick(sources, Qt::LeftButton, Qt::ControlModifier, SlotPoint(*sources, 4, size));
    editor_test::Drain();
    EXPECT_EQ(targets->GetSelection().Order(), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(sources->GetSelection().Order(), (std::vector<int>{2, 4}));
    snapshot_test::Save(*frame, "CView_MatrixHeader-selection");
    QTest::mouseClick(grid, Qt::LeftButton, {}, CellCentre(*grid, 1, 2));
    CMatrix_ViewInformation* master = m_Document->GetMasterView();
    ASSERT_EQ(m_Sink.connects.size(), 3u);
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
    EXPECT_EQ(m_Sink.connects.size(), 4u);
}

TEST_F(MatrixViewTest, InsertRemoveAndClearArrangeTheTargetHeader)
{
    CFrame_MatrixView* frame = Open();
    ASSERT_NE(frame, nullptr);
    auto* targets = dynamic_cast<CView_MatrixHeader*>(frame->GetColumnHeader());
    ASSERT_NE(targets, nullptr);
    CMatrix_ViewInformation* master = m_Document->GetMasterView();
    const int count = master->GetTargetCount();
    std::vector<CmSignal*> before;
    for (int i = 0; i < count; ++i)
        before.push_back(master->GetSecondEdgeSignal(i));
    const int size = Grid(frame)->GetGeometry().cellWidth;

    // Every slot holds a signal: an inserted slot would push the last one off.
    QTest::mouseClick(targets, Qt::LeftButton, {}, SlotPoint(*targets, 1, size));
    EXPECT_FALSE(targets->OnInsertSlot());
    for (int i = 0; i < count; ++i)
        ASSERT_EQ(master->GetSecondEdgeSignal(i), before[i]) << i;

    // Clear the last slot, then insert before slot 1: the slots from 1 on move one on.
    targets->ClearSlotSelection();
    targets->OnLeftButtonDown(QPoint((count - 1) * size + 2 - Grid(frame)->GetGeometry().scrollX, 5), {});
    ASSERT_TRUE(targets->IsSlotSelected(count - 1));
    EXPECT_TRUE(targets->OnClearSlots());
    EXPECT_EQ(master->GetSecondEdgeSignal(count - 1), nullptr);
    targets->ClearSlotSelection();
    QTest::mouseClick(targets, Qt::LeftButton, {}, SlotPoint(*targets, 1, size));
    EXPECT_TRUE(targets->OnInsertSlot());
    EXPECT_EQ(master->GetSecondEdgeSignal(0), before[0]);
    EXPECT_EQ(master->GetSecondEdgeSignal(1), nullptr);
    EXPECT_EQ(master->GetSecondEdgeSignal(2), before[1]);
    EXPECT_EQ(master->GetSecondEdgeSignal(count - 1), before[count - 2]);
    EXPECT_TRUE(m_Document->IsModified());

    // Remove slot 1 again: the following slots move back up.
    targets->ClearSlotSelection();
    QTest::mouseClick(targets, Qt::LeftButton, {}, SlotPoint(*targets, 1, size));
    EXPECT_TRUE(targets->OnRemoveSlots());
    for (int i = 0; i < count - 1; ++i)
        EXPECT_EQ(master->GetSecondEdgeSignal(i), before[i]) << i;
}

TEST_F(MatrixViewTest, MasterLockOnThreeSelectedTargetsPostsThreeLockRequests)
{
    CFrame_MatrixView* frame = Open();
    ASSERT_NE(frame, nullptr);
    CView_Matrix* grid = Grid(frame);
    auto* targets = dynamic_cast<CView_MatrixHeader*>(frame->GetColumnHeader());
    ASSERT_TRUE(grid && targets);
    grid->OnTimer(CView_Matrix::kTimerInitialMode);
    const int size = grid->GetGeometry().cellWidth;
    QTest::mouseClick(targets, Qt::LeftButton, {}, SlotPoint(*targets, 2, size));
    QTest::mouseClick(targets, Qt::LeftButton, Qt::ShiftModifier, SlotPoint(*targets, 4, size));
    // The right press on a selected slot keeps the selection and opens the menu.
    QTest::mouseClick(targets, Qt::RightButton, {}, SlotPoint(*targets, 3, size));
    EXPECT_EQ(targets->GetSelection().Order(), (std::vector<int>{2, 3, 4}));
    auto* menu = targets->findChild<QMenu*>();
    ASSERT_NE(menu, nullptr);
    QStringList texts;
    for (QAction* action : menu->actions())
        texts << action->text();
    EXPECT_TRUE(texts.contains("Master Lock")) << texts.join('|').toStdString();
    snapshot_test::Save(*menu, "CView_MatrixHeader-slot-menu");
    menu->close();
    targets->OnSlotCommand(matrix_header::kCommandMasterLock);
    CMatrix_ViewInformation* master = m_Document->GetMasterView();
    ASSERT_EQ(m_Sink.locks.size(), 3u);
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ(m_Sink.locks[i].requester, master);
        EXPECT_EQ(m_Sink.locks[i].signal, master->GetSecondEdgeSignal(2 + i));
        EXPECT_EQ(m_Sink.locks[i].type, 1);
    }
    // Unlocking an unlocked target does nothing.
    targets->OnSlotCommand(matrix_header::kCommandMasterUnlock);
    EXPECT_EQ(m_Sink.locks.size(), 3u);
}

TEST_F(MatrixViewTest, StoredHeaderSizesAreClampedWhenRead)
{
    CFrame_MatrixView* frame = Open();
    ASSERT_NE(frame, nullptr);
    CWnd_MatrixSplitter* splitter = frame->GetMatrixSplitter();
    const struct
    {
        int32_t height, width;
        int rowSize, columnSize;
    } cases[] = {{150, 120, 150, 120}, {40, -7, 96, 96}, {100000, 4096, 4096, 4096}};
    for (const auto& c : cases)
    {
        m_Document->GetHeader().headerRowHeight = c.height;
        m_Document->GetHeader().headerColumnWidth = c.width;
        frame->GetCorner()->OnUpdate(nullptr, static_cast<int32_t>(EViewUpdateHint::DocumentOpened), nullptr);
        EXPECT_EQ(splitter->GetRowSize(0), c.rowSize) << c.height;
        EXPECT_EQ(splitter->GetColumnSize(0), c.columnSize) << c.width;
    }
}

}  // namespace view_matrix_test
