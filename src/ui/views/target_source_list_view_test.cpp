/*
 * Drives the pool-managed target list inside a real signal list window on the example studio. The
 * fixture adds its own signals and registers the view with a clock that reads m_Now, so a test
 * decides when a batch falls due: it sends a hint through OnUpdate, then moves time and ticks with
 * Tick. The fixture must be set up before the window opens, since the view gets its clock when it
 * is created. The tests cover contents and search, the cell frame, the batching times and the
 * removal of rows.
 */
#include "ui/views/target_source_list_view.h"

#include <gtest/gtest.h>

#include <QTest>

#include <QItemSelectionModel>
#include <QTableView>

#include <string>

#include "app/editor/editor_document.h"
#include "app/editor/editor_test_support.h"
#include "app/editor/floating_wnd.h"
#include "app/editor/frame_family.h"
#include "app/example_studio.h"
#include "document/document_test_support.h"
#include "model/layer.h"
#include "model/matrix.h"
#include "model/model_services.h"
#include "model/signal.h"
#include "ui/controls/snapshot_test_support.h"
#include "ui/views/view_test_support.h"
#include "ui/views/signal_list_view.h"

namespace target_source_list_view_test {

constexpr uint32_t kSignalListWindow = 22771;

/// The example studio with a layer of three pool-managed signals, two of them targets.
class TargetSourceListViewTest : public ::testing::Test
{
protected:
    TargetSourceListViewTest()
    {
        RegisterSignalListView();
        CMatrix& root = m_Document.GetMatrix();
        m_Layer = example_studio::AddLayer(root, "Pool Outputs", 4);
        // B is added before A, so a list that shows A first has really been sorted. The handle
        // gets no target layer and must stay out of the list.
        for (const char* name : {"Pool Out B", "Pool Out A", "Pool Handle"})
        {
            auto* signal = new CmSignal(&root.GetCommissioner());
            signal->SetName(name);
            root.GetOtherSignals().Add(signal);
            m_Pooled.push_back(signal);
        }
        EXPECT_TRUE(m_Pooled[0]->SetTargetLayer(m_Layer, 0));
        EXPECT_TRUE(m_Pooled[1]->SetTargetLayer(m_Layer, 1));
        RegisterViewClass("CView_SignalTargetSourceList",
                          [this] { return new CView_SignalTargetSourceList([this] { return m_Now; }); });
    }
    ~TargetSourceListViewTest() override
    {
        // The frames go first: their views call a clock that captures this fixture, so none may
        // outlive it.
        GetEditorDocument().DestroyAllFrames();
        UnregisterViewClass("CView_SignalTargetSourceList");
    }

    /// The signal list window opened by its command, switched to "Pool Managed Signals".
    CView_SignalTargetSourceList* OpenList()
    {
        EXPECT_TRUE(GetEditorDocument().OnCommand(kSignalListWindow));
        for (CView* view : GetDocumentViews(&m_Document))
            if (auto* frame = dynamic_cast<CFrame_Family*>(view->GetParentFrame()))
            {
                frame->GetTopTabCtrl()->setCurrentIndex(1);  // "Pool Managed Signals"
                // The tab change is followed by a run of the queued events, so that the frame's
                // active view is the list when it is asked for.
                editor_test::Drain();
                return dynamic_cast<CView_SignalTargetSourceList*>(frame->GetActiveView());
            }
        return nullptr;
    }
    // Time moves before the tick, so the batcher sees the new time. Nothing here waits for the
    // real timer.
    void Tick(CView_SignalTargetSourceList& list, int64_t ms)
    {
        m_Now += ms;
        list.OnTimerTick();
    }

    view_test::CExampleDocument m_Example{4};
    CMatrix_Document& m_Document = m_Example.Document();
    CmLayer* m_Layer = nullptr;
    std::vector<CmSignal*> m_Pooled;
    int64_t m_Now = 1000;
};

TEST_F(TargetSourceListViewTest, ListsThePoolManagedTargetsWithTheirSourcesAndSnapshots)
{
    CView_SignalTargetSourceList* list = OpenList();
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->Rows().Rows().size(), 2u);  // the handle is no target
    EXPECT_EQ(list->Rows().Rows()[0]->GetName(), "Pool Out A");
    const CmSignal& first = *list->Rows().Rows()[0];
    // "Pool Out A" sits at layer index 1, which is shown from 1 as 00002. It has no source, so
    // both source columns show the text for not connected.
    const char* const expected[] = {"Pool Out A", "[N/C]", "[N/C]", "Pool Outputs", "T: 00002"};
    for (int column = 0; column < CTargetSourceListRows::kColumns; ++column)
        EXPECT_EQ(CTargetSourceListRows::CellText(first, column), expected[column]) << column;
    EXPECT_EQ(list->FilterTabs()->tabText(0), "All");
    // A tab records the filter only: the rows stay.
    list->FilterTabs()->setCurrentIndex(1);
    EXPECT_EQ(list->Rows().Rows().size(), 2u);

    CSignalListRows::SFindOptions options;
    // The default options find a part of the name in any case: "out b" matches "Pool Out B", which
    // sorts into row 1.
    ASSERT_TRUE(list->FindText("out b", options));
    const QModelIndexList found = list->Table()->selectionModel()->selectedRows();
    ASSERT_EQ(found.size(), 1);
    EXPECT_EQ(found.front().row(), 1);
    // Both names contain this text, but the search starts behind the selected row 1 and doesn't
    // wrap to row 0.
    EXPECT_FALSE(list->FindText("Pool Out", options));  // nothing after the last row
    list->GetParentFrame()->resize(900, 260);
    snapshot_test::Save(*list->GetParentFrame(), "signal_target_source_list_example");
}

TEST_F(TargetSourceListViewTest, ThePressedCellOfTheFocusedRowIsFramed)
{
    CView_SignalTargetSourceList* list = OpenList();
    ASSERT_NE(list, nullptr);
    list->GetParentFrame()->resize(900, 260);
    list->GetParentFrame()->show();
    editor_test::Drain();
    auto* table = dynamic_cast<CSignalListTable*>(list->Table());
    ASSERT_NE(table, nullptr);
    // Before the first click there is no current column, and so no frame of the table's own.
    EXPECT_FALSE(table->Base().FocusFrame(0).has_value()) << "no current column yet: the platform's focus";
    const QModelIndex source = table->model()->index(1, 1);
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, table->visualRect(source).center());
    EXPECT_EQ(table->Base().GetCurrentColumn(), 1);
    EXPECT_EQ(table->currentIndex().row(), 1);
    // The frame must cover just the clicked cell in column 1, not the whole selected row, so its
    // left and right edges are compared with that cell.
    const std::optional<QRect> frame = table->Base().FocusFrame(1);
    ASSERT_TRUE(frame.has_value());
    const QRect cell = table->visualRect(source);
    EXPECT_EQ(frame->left(), cell.left());
    EXPECT_EQ(frame->right(), cell.right());
    EXPECT_EQ(frame->top(), cell.top());
    snapshot_test::Save(*list->GetParentFrame(), "signal_target_source_list_current_cell");
}

TEST_F(TargetSourceListViewTest, ChangesEvery50MsAreShownOnceASecondAndOnceMoreAfterTheLast)
{
    CView_SignalTargetSourceList* list = OpenList();
    ASSERT_NE(list, nullptr);
    // Changes come every 50 ms, so the 100 ms of quiet are never reached and only the one-second
    // limit lets a batch through. The clock starts at 1000, and that limit is reached around 2000
    // and again around 3000.
    for (int step = 0; step < 55; ++step)  // 2.75 s of changes
    {
        list->OnUpdate(nullptr, 2, m_Pooled[0]);
        Tick(*list, 50);
    }
    EXPECT_EQ(list->GetBatchCount(), 2);  // after 1 s and after 2 s
    // The last change was marked at 3700 and the loop ended at 3750. 49 ms more make 3799, still
    // 99 ms after the change; the next millisecond completes the 100.
    Tick(*list, 49);
    EXPECT_EQ(list->GetBatchCount(), 2);
    Tick(*list, 1);
    EXPECT_EQ(list->GetBatchCount(), 3);  // 100 ms after the last change
}

TEST_F(TargetSourceListViewTest, ATargetThatStopsBeingOneLosesItsRowAtTheNextBatch)
{
    CView_SignalTargetSourceList* list = OpenList();
    ASSERT_NE(list, nullptr);
    ASSERT_TRUE(m_Pooled[0]->SetTargetLayer(nullptr, -1));
    list->OnUpdate(nullptr, 2, m_Pooled[0]);
    list->OnUpdate(nullptr, 2, m_Pooled[2]);  // no target: never a row
    // Both marks are only waiting so far, so the signal that is no longer a target still has its
    // row.
    EXPECT_EQ(list->Rows().Rows().size(), 2u);
    Tick(*list, 100);
    ASSERT_EQ(list->Rows().Rows().size(), 1u);
    EXPECT_EQ(list->Rows().Rows()[0], m_Pooled[1]);
    // A signal about to be deleted leaves at once.
    list->OnUpdate(nullptr, 24, m_Pooled[1]);
    // No Tick came in between: the deleting hint removes the row inside OnUpdate itself.
    EXPECT_TRUE(list->Rows().Rows().empty());
}

}  // namespace target_source_list_view_test
