/*
 * Drives CTimerListRows without a window, on a matrix that gets real timers appended. One test
 * follows the row order through a chain of heading clicks, the other follows the answers of
 * TakeValue through repeated draws, a row removal and a new fill. The steps of a chain share one
 * m_Rows, so each expected result depends on the steps before it.
 */
#include "ui/views/timer_list_rows.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model/matrix.h"
#include "timing/count_timer.h"

namespace timer_list_rows_test {

class TimerListRowsTest : public ::testing::Test
{
protected:
    CTimer* Add(const char* name)
    {
        auto* timer = new CTimer(&m_Root.GetCommissioner());
        timer->SetName(name);
        m_Root.GetTimers().AddTail(timer);
        return timer;
    }
    std::vector<std::string> Names() const
    {
        std::vector<std::string> names;
        for (const CTimer* timer : m_Rows.Timers())
            names.push_back(timer->GetDisplayName());
        return names;
    }

    CMatrix m_Root;
    CTimerListRows m_Rows;
};

TEST_F(TimerListRowsTest, NamesSortInNaturalOrderAndHeadingClicksTurnOrKeepIt)
{
    // Plain character order would put "Break 10" and "Break 11" before "Break 9". Natural order
    // compares the digits as numbers, 9 < 10 < 11, so these names tell the two apart.
    for (const char* name : {"Break 10", "Break 9", "Break 11", "Applause"})
        Add(name);
    m_Rows.Fill(m_Root);
    EXPECT_EQ(m_Rows.GetSortColumn(), CTimerListRows::kNameColumn);
    EXPECT_EQ(Names(), (std::vector<std::string>{"Applause", "Break 9", "Break 10", "Break 11"}));
    struct Step
    {
        int column;
        std::vector<std::string> names;
    };
    // Fill has sorted by name ascending, so the first name click meets the current sort column and
    // turns it. The last one arrives from the image column and therefore starts ascending again.
    const Step steps[] = {
        {CTimerListRows::kNameColumn, {"Break 11", "Break 10", "Break 9", "Applause"}},  // turned
        {CTimerListRows::kValueColumn, {"Break 11", "Break 10", "Break 9", "Applause"}}, // kept
        {CTimerListRows::kImageColumn, {"Break 11", "Break 10", "Break 9", "Applause"}}, // kept
        {CTimerListRows::kNameColumn, {"Applause", "Break 9", "Break 10", "Break 11"}},  // ascending
    };
    for (const Step& step : steps)
    {
        m_Rows.ClickHeader(step.column);
        EXPECT_EQ(Names(), step.names) << "column " << step.column;
    }
    EXPECT_TRUE(m_Rows.IsAscending());
    EXPECT_EQ(CTimerListRows::Compare(nullptr, m_Rows.Timers()[0], CTimerListRows::kNameColumn), 0);
}

TEST_F(TimerListRowsTest, ValueCacheDrawsOnlyChangedCellsAndForgetsMovedRows)
{
    Add("A");
    Add("B");
    m_Rows.Fill(m_Root);
    struct Case
    {
        size_t row;
        const char* text;
        bool force;
        bool draw;
    };
    // Rows 0 and 1 each grow the cache by one entry. Row 5 has no timer behind it, as only two are
    // listed: TakeValue sizes the cache by the row asked for, not by the timers.
    const Case cases[] = {
        {0, " 00:00:00", false, true},   // first time
        {1, "- - -", false, true},       // first time, another row
        {0, " 00:00:00", false, false},  // unchanged
        {0, " 00:00:01", false, true},   // changed
        {1, "- - -", false, false},      // unchanged
        {1, "- - -", true, true},        // forced
        {5, "", false, true},            // a row beyond the cache, even with empty text
        {5, "", false, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(m_Rows.TakeValue(c.row, c.text, c.force), c.draw) << c.row << " " << c.text;
    // A removed row moves the rows below up: their cells are drawn again.
    m_Rows.RemoveRow(0);
    ASSERT_EQ(m_Rows.Timers().size(), 1u);
    EXPECT_EQ(m_Rows.Timers()[0]->GetDisplayName(), "B");
    EXPECT_TRUE(m_Rows.TakeValue(0, "- - -", false));
    EXPECT_EQ(m_Rows.Find(m_Rows.Timers()[0]), 0);
    // A new fill starts with an empty cache.
    m_Rows.Fill(m_Root);
    EXPECT_TRUE(m_Rows.TakeValue(0, " 00:00:01", false));
}

}  // namespace timer_list_rows_test
