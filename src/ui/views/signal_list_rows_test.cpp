#include "ui/views/signal_list_rows.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/example_studio.h"
#include "model/layer.h"
#include "model/matrix.h"
#include "model/signal.h"

namespace signal_list_rows_test {

using signal_tags::ERowKind;

/// Two layers; "Cam" is a target on Video and a source on both layers, "Spare" is placed nowhere.
class SignalListRowsTest : public ::testing::Test
{
protected:
    SignalListRowsTest()
    {
        m_Video = example_studio::AddLayer(m_Root, "Video", 4);
        m_Audio = example_studio::AddLayer(m_Root, "Audio", 4);
        m_Cam = example_studio::AddSignal(m_Root, "Cam");
        m_Spare = example_studio::AddSignal(m_Root, "Spare");
        m_Vtr = example_studio::AddSignal(m_Root, "VTR");
        EXPECT_TRUE(m_Cam->SetTargetLayer(m_Video, 1));
        EXPECT_TRUE(m_Cam->SetSourceIndex(m_Video, 0));
        EXPECT_TRUE(m_Cam->SetSourceIndex(m_Audio, 2));
        EXPECT_TRUE(m_Vtr->SetSourceIndex(m_Video, 3));
        m_Rows.BuildColumns(m_Root);
        m_Rows.Rebuild(m_Root);
    }
    std::vector<std::string> Column(int column) const
    {
        std::vector<std::string> texts;
        for (const SSignalListRow& row : m_Rows.Rows())
            texts.push_back(m_Rows.CellText(row, column));
        return texts;
    }

    CMatrix m_Root;
    CmLayer* m_Video = nullptr;
    CmLayer* m_Audio = nullptr;
    CmSignal* m_Cam = nullptr;
    CmSignal* m_Spare = nullptr;
    CmSignal* m_Vtr = nullptr;
    CSignalListRows m_Rows;
};

TEST_F(SignalListRowsTest, ASignalShowsOneRowPerRole)
{
    const std::vector<SSignalListRow> rows = CSignalListRows::RowsOf(m_Cam);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].kind, ERowKind::Target);
    EXPECT_EQ(rows[1].kind, ERowKind::Source);
    EXPECT_EQ(rows[2].layer, m_Audio);
    EXPECT_EQ(CSignalListRows::RowsOf(m_Spare).front().kind, ERowKind::Unassigned);
    EXPECT_EQ(m_Rows.Rows().size(), 5u);
}

TEST_F(SignalListRowsTest, CellTextsByKind)
{
    struct Case
    {
        SSignalListRow row;
        int column;
        const char* text;
    };
    const Case cases[] = {
        {{ERowKind::Target, m_Cam, m_Video, 1}, 3, "T: 00002"},
        {{ERowKind::Source, m_Cam, m_Audio, 2}, 3, "S: 00003"},
        {{ERowKind::Source, m_Cam, m_Audio, -3}, 3, "S:  - V -"},
        {{ERowKind::Source, m_Cam, m_Audio, -2}, 3, "S:  D/C"},
        {{ERowKind::Source, m_Cam, m_Audio, 2}, 2, "Audio"},
        {{ERowKind::Unassigned, m_Spare, nullptr, 0}, 0, "Spare"},
        {{ERowKind::Unassigned, m_Spare, nullptr, 0}, 3, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(m_Rows.CellText(c.row, c.column), c.text) << c.column;
    m_Cam->SetLabel(5, "SDI");
    EXPECT_EQ(m_Rows.Heading(m_Rows.ColumnCount() - 2), "Protocol");
    EXPECT_EQ(m_Rows.CellText({ERowKind::Target, m_Cam, m_Video, 1}, m_Rows.ColumnCount() - 2), "SDI");
    EXPECT_EQ(m_Rows.CellText({ERowKind::Source, m_Vtr, m_Video, 3}, m_Rows.ColumnCount() - 2), "");
}

TEST_F(SignalListRowsTest, UnassignedRowsStayOnTopInBothDirections)
{
    for (int column : {0, 2, 3, 9})
        for (bool ascending : {true, false})
        {
            m_Rows.Sort(column, ascending);
            EXPECT_EQ(m_Rows.Rows().front().signal, m_Spare) << column << ascending;
        }
    m_Rows.Sort(0, true);
    EXPECT_EQ(Column(0), (std::vector<std::string>{"Spare", "Cam", "Cam", "Cam", "VTR"}));
    m_Rows.ClickColumn(0);
    EXPECT_FALSE(m_Rows.IsAscending());
    EXPECT_EQ(Column(0), (std::vector<std::string>{"Spare", "VTR", "Cam", "Cam", "Cam"}));
}

TEST_F(SignalListRowsTest, FilterKeepsTheSignalsOnThatLayer)
{
    m_Rows.SetFilter(m_Audio);
    m_Rows.Rebuild(m_Root);
    ASSERT_EQ(m_Rows.Rows().size(), 3u);  // Cam's three rows
    m_Rows.RemoveSignal(m_Cam);
    EXPECT_TRUE(m_Rows.Rows().empty());
    m_Rows.UpdateSignal(m_Vtr);  // not on Audio
    EXPECT_TRUE(m_Rows.Rows().empty());
}

TEST(SignalListBatcher, ABurstIsAppliedOnce100MsAfterTheLastChangeAndResortedLater)
{
    int64_t now = 0;
    CSignalListBatcher batcher([&now] { return now; });
    auto* a = reinterpret_cast<CmSignal*>(0x10);
    auto* b = reinterpret_cast<CmSignal*>(0x20);
    for (int i = 0; i < 5; ++i, now += 50)
    {
        batcher.Mark(a, CSignalListBatcher::kChanged);
        EXPECT_TRUE(batcher.TakeDue().signals.empty());
    }
    batcher.Mark(b, CSignalListBatcher::kDeleting);
    batcher.Mark(a, CSignalListBatcher::kCreated);
    now += 99;
    EXPECT_TRUE(batcher.TakeDue().signals.empty());
    now += 1;
    const CSignalListBatcher::SDue due = batcher.TakeDue();
    EXPECT_EQ(due.signals.size(), 2u);
    EXPECT_EQ(due.signals.at(a), CSignalListBatcher::kChanged | CSignalListBatcher::kCreated);
    EXPECT_FALSE(due.resort);
    EXPECT_TRUE(batcher.TakeDue().signals.empty());
    now += 100;
    EXPECT_TRUE(batcher.TakeDue().resort);
    EXPECT_FALSE(batcher.HasPending());
}

TEST(SignalListBatcher, ARebuildReplacesThePendingMarks)
{
    int64_t now = 0;
    CSignalListBatcher batcher([&now] { return now; });
    batcher.Mark(reinterpret_cast<CmSignal*>(0x10), CSignalListBatcher::kChanged);
    batcher.RequestRebuild();
    now += 100;
    const CSignalListBatcher::SDue due = batcher.TakeDue();
    EXPECT_TRUE(due.rebuild);
    EXPECT_TRUE(due.signals.empty());
}

}  // namespace signal_list_rows_test
