/*
 * Checks how a signal's roles turn into list rows, with their cell texts, order, find hits and
 * edit moves, and when the batcher hands out merged changes. The row tests share one fixture of
 * five rows, and several expected row numbers rest on its order by name. The batcher tests need no
 * configuration: they move a clock variable by hand and pass plain addresses as signals, so a
 * deadline can be met to the millisecond.
 */
#include "ui/views/signal_list_rows.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/example_studio.h"
#include "model/layer.h"
#include "model/matrix.h"
#include "model/pool_tags.h"
#include "model/signal.h"
#include "model/signal_layer_info.h"

namespace signal_list_rows_test {

using signal_tags::ERowKind;

/// Two layers; "Cam" is a target on Video and a source on both layers, "Spare" is placed nowhere.
class SignalListRowsTest : public ::testing::Test
{
protected:
    // Cam gives three rows, Spare and VTR one each: the five rows the tests count on.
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

    // Declared before the rows, which keep pointers into the configuration: members are destroyed
    // in reverse order, so the rows go first.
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
    // The number shown is one above the stored index, padded to five digits: index 1 reads 00002.
    // The indexes -3 and -2 have texts of their own. The rows are built by hand, as CellText works
    // from the row it is given.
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
    // Level 5 is the last column but one here. VTR has no label on that level and its cell stays
    // empty: the signal's name does not fill in.
    m_Cam->SetLabel(5, "SDI");
    EXPECT_EQ(m_Rows.Heading(m_Rows.ColumnCount() - 2), "Protocol");
    EXPECT_EQ(m_Rows.CellText({ERowKind::Target, m_Cam, m_Video, 1}, m_Rows.ColumnCount() - 2), "SDI");
    EXPECT_EQ(m_Rows.CellText({ERowKind::Source, m_Vtr, m_Video, 3}, m_Rows.ColumnCount() - 2), "");
}

TEST_F(SignalListRowsTest, UnassignedRowsStayOnTopInBothDirections)
{
    // Descending order is the telling half of the loop: Spare's empty layer cell would sort last
    // there if the text were compared before the row kind.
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
    // SetFilter only stores the layer; Rebuild applies it. The filter picks signals, not rows: Cam
    // is on Audio through one source entry, yet its two Video rows are listed as well.
    m_Rows.SetFilter(m_Audio);
    m_Rows.Rebuild(m_Root);
    ASSERT_EQ(m_Rows.Rows().size(), 3u);  // Cam's three rows
    m_Rows.RemoveSignal(m_Cam);
    EXPECT_TRUE(m_Rows.Rows().empty());
    m_Rows.UpdateSignal(m_Vtr);  // not on Audio
    EXPECT_TRUE(m_Rows.Rows().empty());
}

TEST_F(SignalListRowsTest, ABatchRemakesChangedSignalsInPlaceAndDropsDeletedOnes)
{
    m_Rows.Sort(0, true);  // Spare, Cam (target), Cam (Video), Cam (Audio), VTR
    CmSignal* fresh = example_studio::AddSignal(m_Root, "Fresh");
    EXPECT_TRUE(m_Spare->SetTargetLayer(m_Audio, 0));  // no longer unassigned
    EXPECT_TRUE(m_Cam->RemoveFromSourceLayer(m_Audio));
    // Spare and Cam are remade where they stood, Cam with one source row less. VTR carries 2 | 1 =
    // 3, and the deleting flag wins although the signal still exists. Fresh had no row, so it goes
    // to the end.
    m_Rows.ApplyChanges({{m_Spare, CSignalListBatcher::kChanged},
                         {m_Cam, CSignalListBatcher::kChanged},
                         {m_Vtr, CSignalListBatcher::kChanged | CSignalListBatcher::kDeleting},
                         {fresh, CSignalListBatcher::kCreated}});
    std::vector<std::pair<std::string, ERowKind>> rows;
    for (const SSignalListRow& row : m_Rows.Rows())
        rows.emplace_back(row.signal->GetName(), row.kind);
    const std::vector<std::pair<std::string, ERowKind>> expected = {
        {"Spare", ERowKind::Target}, {"Cam", ERowKind::Target}, {"Cam", ERowKind::Source}, {"Fresh", ERowKind::Unassigned}};
    // Fresh stays last although unassigned rows sort to the top, because ApplyChanges does not
    // re-sort.
    EXPECT_EQ(rows, expected);
}

TEST_F(SignalListRowsTest, TagAndFlagColumnsShowTheRowsOwnSide)
{
    CMatrix_PoolTagGroup* format = m_Root.GetOrCreateTagGroup("Format", true);
    // A target row shows the tags of the signal itself, a source row those of its own layer entry.
    // SD is added to the Audio entry alone, so the Video row must not show it.
    m_Cam->GetTagEntries().Add(m_Root.GetOrCreateTag(format, "HD", true));
    m_Cam->GetLayerInfo(m_Audio)->GetTagEntries().Add(m_Root.GetOrCreateTag(format, "SD", true));
    m_Cam->AddFollows(m_Vtr);
    m_Cam->AddSynchronous(m_Spare);
    const SSignalListRow target{ERowKind::Target, m_Cam, m_Video, 1};
    const SSignalListRow onAudio{ERowKind::Source, m_Cam, m_Audio, 2};
    const SSignalListRow onVideo{ERowKind::Source, m_Cam, m_Video, 0};
    EXPECT_NE(m_Rows.CellText(target, 6).find("HD"), std::string::npos) << m_Rows.CellText(target, 6);
    EXPECT_EQ(m_Rows.CellText(target, 5), "");
    EXPECT_NE(m_Rows.CellText(onAudio, 5).find("SD"), std::string::npos) << m_Rows.CellText(onAudio, 5);
    EXPECT_EQ(m_Rows.CellText(onVideo, 5).find("SD"), std::string::npos);
    EXPECT_EQ(m_Rows.CellText(onAudio, 6), "");
    EXPECT_EQ(m_Rows.CellText(target, 7), "Follows,Sync");
    EXPECT_EQ(m_Rows.CellText(onAudio, 7), "");
    EXPECT_EQ(m_Rows.CellText({ERowKind::Target, m_Vtr, m_Video, 3}, 7), "");

    // A signal with secondary commands shows "Sec." first on its target row and alone on its
    // source rows; an unassigned row shows no flags.
    CMatrix_Component command;
    m_Cam->GetCommands().Add(&command);
    m_Spare->GetCommands().Add(&command);
    EXPECT_EQ(m_Rows.CellText(target, 7), "Sec.,Follows,Sync");
    EXPECT_EQ(m_Rows.CellText(onAudio, 7), "Sec.");
    EXPECT_EQ(m_Rows.CellText({ERowKind::Unassigned, m_Spare, nullptr, 0}, 7), "");
    // The command is a local of this test while the signals belong to the fixture, so both lists
    // are emptied before it goes out of scope.
    m_Cam->GetCommands().RemoveAll();
    m_Spare->GetCommands().RemoveAll();
    EXPECT_EQ(m_Rows.CellText(onAudio, 7), "");
}

TEST_F(SignalListRowsTest, FindNextWalksFromTheStartRowWithoutWrapping)
{
    m_Rows.Sort(0, true);  // Spare, Cam (target), Cam (Video), Cam (Audio), VTR
    using Options = CSignalListRows::SFindOptions;
    struct Case
    {
        const char* text;
        int start;
        Options options;
        int row;
        int column;
    };
    // The start row itself is not searched: from row 1, "cam" is found in row 2. The starts -1 and
    // 5 lie just outside the five rows. The options are down, match case and whole word, in that
    // order.
    const Case cases[] = {
        {"cam", -1, {}, 1, 0},
        {"cam", 1, {}, 2, 0},
        {"CAM", 1, {true, true, false}, -1, -1},  // match case: no "CAM"
        {"vtr", 2, {}, 4, 0},
        {"audio", -1, {}, 3, 2},
        {"Aud", -1, {true, false, true}, -1, -1},  // whole word: "Audio" is no match
        {"audio", -1, {true, false, true}, 3, 2},
        {"cam", 0, {false, false, false}, -1, -1},  // up from the first row: nothing
        {"spare", 5, {false, false, false}, 0, 0},
        {"vtr", 4, {}, -1, -1},  // down from the last row: nothing
    };
    for (const Case& c : cases)
    {
        const auto hit = m_Rows.FindNext(c.text, c.start, c.options);
        EXPECT_EQ(hit ? hit->row : -1, c.row) << c.text << " from " << c.start;
        EXPECT_EQ(hit ? hit->column : -1, c.column) << c.text << " from " << c.start;
    }
}

TEST_F(SignalListRowsTest, TabAndEnterWalkTheLabelCells)
{
    using Move = CSignalListRows::EEditMove;
    const int last = m_Rows.ColumnCount() - 1;
    ASSERT_GT(last, CSignalListRows::kFixedColumns);  // two named levels at least
    struct Case
    {
        CSignalListRows::SCell at;
        Move move;
        int clicked;
        int row;
        int column;
    };
    // A clicked column of 0 means none is remembered, so Enter stays in column 10, while a clicked
    // 9 leads back to column 9. Tab in the last column goes to column 9 of the next row, and row 4
    // has no next row.
    const Case cases[] = {
        {{0, 9}, Move::Tab, 0, 0, 10},
        {{0, last}, Move::Tab, 0, 1, 9},
        {{1, 10}, Move::Enter, 0, 2, 10},
        {{1, 10}, Move::Enter, 9, 2, 9},
        {{4, last}, Move::Tab, 0, -1, -1},  // past the last row
        {{1, 9}, Move::FocusLost, 0, -1, -1},
    };
    for (const Case& c : cases)
    {
        const auto next = m_Rows.NextEditCell(c.at, c.move, c.clicked);
        EXPECT_EQ(next ? next->row : -1, c.row) << c.at.row << "," << c.at.column;
        EXPECT_EQ(next ? next->column : -1, c.column) << c.at.row << "," << c.at.column;
    }
}

TEST_F(SignalListRowsTest, LabelEditsAndDragFlags)
{
    int level3 = -1;
    for (int column = CSignalListRows::kFixedColumns; column < m_Rows.ColumnCount(); ++column)
        if (m_Rows.LabelLevelOf(column) == 3)
            level3 = column;
    if (level3 >= 0)
        EXPECT_EQ(m_Rows.EditLimitOf(level3), 4);
    EXPECT_EQ(m_Rows.EditLimitOf(m_Rows.ColumnCount() - 1) == 4, m_Rows.LabelLevelOf(m_Rows.ColumnCount() - 1) == 3);
    // Outer blanks are dropped and inner runs become one blank, so writing "SDI 12" afterwards
    // counts as no change.
    EXPECT_TRUE(CSignalListRows::ApplyLabelEdit(*m_Cam, 5, "  SDI   12 "));
    EXPECT_EQ(m_Cam->GetLabelOrName(5, false), "SDI 12");
    EXPECT_FALSE(CSignalListRows::ApplyLabelEdit(*m_Cam, 5, "SDI 12"));  // unchanged

    EXPECT_EQ(CSignalListRows::DragFlagOf({ERowKind::Source, m_Cam, m_Video, 0}), 2u);
    EXPECT_EQ(CSignalListRows::DragFlagOf({ERowKind::Target, m_Cam, m_Video, 1}), 1u);
    EXPECT_EQ(CSignalListRows::DragFlagOf({ERowKind::Unassigned, m_Spare, nullptr, 0}), 0u);
    const std::vector<CmSignal*> distinct = CSignalListRows::DistinctSignals(m_Rows.Rows());
    EXPECT_EQ(distinct.size(), 3u);
}

TEST(SignalListBatcher, ABurstIsAppliedOnce100MsAfterTheLastChangeAndResortedLater)
{
    int64_t now = 0;
    CSignalListBatcher batcher([&now] { return now; });
    // These addresses point at no signal: the batcher may use them as keys but must not read
    // through them.
    auto* a = reinterpret_cast<CmSignal*>(0x10);
    auto* b = reinterpret_cast<CmSignal*>(0x20);
    // Marks at 0, 50, 100, 150 and 200 each move the deadline to 100 ms later, so nothing falls
    // due inside the loop. It leaves the clock at 250, and the two marks made there are due at
    // 350.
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
    // Taking the batch at 350 scheduled the re-sort for 450; once that is taken too, nothing is
    // pending.
    now += 100;
    EXPECT_TRUE(batcher.TakeDue().resort);
    EXPECT_FALSE(batcher.HasPending());
}

TEST(SignalListBatcher, ARebuildReplacesThePendingMarks)
{
    int64_t now = 0;
    CSignalListBatcher batcher([&now] { return now; });
    batcher.Mark(reinterpret_cast<CmSignal*>(0x10), CSignalListBatcher::kChanged);
    // The mark and the rebuild would both be due at 100, but only the rebuild may come back, since
    // it remakes the marked signal's rows anyway.
    batcher.RequestRebuild();
    now += 100;
    const CSignalListBatcher::SDue due = batcher.TakeDue();
    EXPECT_TRUE(due.rebuild);
    EXPECT_TRUE(due.signals.empty());
}

}  // namespace signal_list_rows_test

namespace signal_list_rows_test {

TEST(SignalListBatcher, AMaximumWaitAppliesASteadyStreamOnceASecond)
{
    int64_t now = 0;
    CSignalListBatcher batcher([&now] { return now; }, 1000);
    auto* a = reinterpret_cast<CmSignal*>(0x10);
    std::vector<int64_t> applied;
    for (; now < 2500; now += 50)
    {
        batcher.Mark(a, CSignalListBatcher::kChanged);
        if (!batcher.TakeDue().signals.empty())
            applied.push_back(now);
    }
    // Marks 50 ms apart never leave 100 ms of quiet, so only the cap releases a batch. The first
    // batch starts at 0 and is taken at 1000, the next starts at 1050 and is taken at 2050. A
    // third, started at 2100, is not due before the loop ends.
    EXPECT_EQ(applied, (std::vector<int64_t>{1000, 2050}));
}

}  // namespace signal_list_rows_test
