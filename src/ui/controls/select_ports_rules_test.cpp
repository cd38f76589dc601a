/*
 * Checks the port picker's rules as plain functions, with no widget and no event loop. Ports are
 * cells from 0 up, the special cells are negative, and a typed port number is its cell index plus
 * one. PlaceGrid builds the grids that the hit and paging tests work on, so a change to the grid's
 * shape moves the expected numbers there too. The typing test passes the hot cell back into each
 * key, because the number continues only while it matches that cell.
 */
#include "ui/controls/select_ports_rules.h"

#include <gtest/gtest.h>

namespace select_ports_rules_test {

using namespace select_ports;

const SScreenRect kWorkArea{4, 4, 1916, 1036};

// The expected sizes follow from the columns and rows: 5 columns of 28 plus 4 are 144 wide, 2 rows
// of 18 plus 28 are 64 high. Every row count in the table equals (ports + 2) / columns + 1 in
// integers, which can be one more than the cells fill: 3 targets are the four cells -1 .. 2, yet 5
// / 5 + 1 gives 2 rows.
TEST(SelectPortsRules, GridShapeAndCellWidthFollowThePortCount)
{
    const struct
    {
        int ports;
        bool sources, virtualAllowed;
        int columns, rows, cellWidth, first, width, height;
    } cases[] = {
        {3, false, false, 5, 2, 28, -1, 144, 64},
        {2, false, false, 5, 1, 28, -1, 144, 46},
        {1, true, false, 4, 1, 28, -2, 116, 46},
        {120, true, true, 10, 13, 28, -3, 284, 262},
        {47, true, false, 5, 10, 28, -2, 144, 208},
        {999, false, false, 10, 101, 36, -1, 364, 1846},
        {998, false, false, 10, 101, 28, -1, 284, 1846},
    };
    for (const auto& c : cases)
    {
        const SPickerKind kind{c.ports, c.sources, c.virtualAllowed};
        // A tall work area: nothing is cut.
        const SGrid grid = PlaceGrid(kind, 100, 50, SScreenRect{0, 0, 4000, 4000}, 0);
        EXPECT_EQ(grid.columns, c.columns) << c.ports;
        EXPECT_EQ(grid.rows, c.rows) << c.ports;
        EXPECT_EQ(grid.visibleRows, c.rows) << c.ports;
        EXPECT_EQ(grid.cellWidth, c.cellWidth) << c.ports;
        EXPECT_EQ(grid.firstIndex, c.first) << c.ports;
        EXPECT_EQ(grid.window, (SScreenRect{100, 50, 100 + c.width, 50 + c.height})) << c.ports;
    }
}

// The strips and frame come off before rows are counted: 1036 - 900 = 136, less 28 leaves 108, and
// 108 / 18 is 6 rows. The first page holds cells -3 .. 56, so cell 75 needs the second, 57 .. 116.
TEST(SelectPortsRules, TheWorkAreaCutsTheGridAndPagesToTheCurrentCell)
{
    const SPickerKind kind{120, true, true};
    // 13 rows need 262 pixels; from y 900 only 136 remain: 6 rows of 10.
    const SGrid grid = PlaceGrid(kind, 10, 900, kWorkArea, 75);
    EXPECT_EQ(grid.visibleRows, 6);
    EXPECT_EQ(grid.window.Height(), 6 * 18 + 28);
    EXPECT_EQ(grid.firstIndex, 57) << "-3 plus whole pages of 60 until cell 75 shows";
    const SGrid none = PlaceGrid(kind, 10, 900, kWorkArea, ValueToCell(kValueNone));
    EXPECT_EQ(none.firstIndex, -3);
}

// CellToValue depends on the kind, since cell -2 is "V" with virtual ports and none without them.
// ValueToCell has no kind and turns none into -3 for all pickers, so none comes back to its own
// cell only where the grid starts at -3.
TEST(SelectPortsRules, ValuesAndCellsMapBothWays)
{
    const SPickerKind withVirtual{120, true, true};
    const SPickerKind source{120, true, false};
    const SPickerKind target{120, false, false};
    const struct
    {
        SPickerKind kind;
        int cell;
        int32_t value;
        const char* text;
    } cases[] = {
        {withVirtual, -3, kValueNone, ""},    {withVirtual, -2, kValueVirtual, "V"},
        {withVirtual, -1, kValueDisconnect, "D/C"}, {withVirtual, 0, 0, ""},
        {source, -2, kValueNone, ""},         {source, -1, kValueDisconnect, "D/C"},
        {target, -1, kValueNone, ""},         {target, 41, 41, ""},
        {target, kNoCell, kValueNone, ""},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(CellToValue(c.cell, c.kind), c.value) << c.cell;
        EXPECT_EQ(SpecialCellText(c.cell, c.kind), c.cell < 0 ? c.text : "") << c.cell;
    }
    EXPECT_EQ(ValueToCell(kValueVirtual), -2);
    EXPECT_EQ(ValueToCell(kValueDisconnect), -1);
    EXPECT_EQ(ValueToCell(kValueNone), -3);
    EXPECT_EQ(ValueToCell(17), 17);
}

// The cells start at x 2 and y 14, below the frame and the top strip. Point (86, 15) lies in
// column (86 - 2) / 28 = 3, and -1 + 3 is cell 2.
TEST(SelectPortsRules, HitTestingFindsRealCellsOnly)
{
    const SPickerKind kind{3, false, false};
    const SGrid grid = PlaceGrid(kind, 0, 0, SScreenRect{0, 0, 4000, 4000}, 0);
    const struct
    {
        int x, y, cell;
    } cases[] = {
        {3, 15, -1},       // the first cell: none
        {2 + 28, 15, 0},   // port 1
        {2 + 3 * 28, 15, 2},
        {2 + 4 * 28, 15, kNoCell},  // after the last port
        {5, 14 + 18, kNoCell},      // second row: nothing there
        {5, 5, kNoCell},            // the top strip
        {1, 20, kNoCell},           // the frame
    };
    for (const auto& c : cases)
        EXPECT_EQ(HitTest(grid, kind, c.x, c.y), c.cell) << c.x << "," << c.y;
}

// Pages move by whole steps of 60 from -3, so the last page, from 117, is mostly empty. Cell 119
// is the last port.
TEST(SelectPortsRules, PagingStopsAtBothEnds)
{
    const SPickerKind kind{120, true, true};
    SGrid grid = PlaceGrid(kind, 10, 900, kWorkArea, ValueToCell(kValueNone));
    EXPECT_FALSE(CanPageUp(grid));
    EXPECT_FALSE(PageUp(grid));
    EXPECT_TRUE(PageDown(grid, kind.portCount));
    EXPECT_EQ(grid.firstIndex, 57);
    EXPECT_TRUE(PageDown(grid, kind.portCount));
    EXPECT_EQ(grid.firstIndex, 117);
    EXPECT_FALSE(PageDown(grid, kind.portCount)) << "cells 117 .. 176 hold the last port";
    EXPECT_TRUE(PageUp(grid));
    EXPECT_EQ(grid.firstIndex, 57);
}

// A used port is blocked wherever the hot cell is. The span matters only inside the hot range:
// with 10 ports, 6 .. 9 fits, while 8 .. 11 runs past index 9 and blocks both 8 and 9.
TEST(SelectPortsRules, TheHotRangeOfASpanPastTheEndIsBlocked)
{
    std::vector<EPortState> ports(10, EPortState::Free);
    ports[3] = EPortState::Used;
    ports[5] = EPortState::Edited;
    const struct
    {
        int index, hot, span;
        bool blocked;
    } cases[] = {
        {3, -3, 1, true},   // another signal's port
        {5, -3, 1, false},  // the edited signal's own
        {8, 8, 4, true},    // 2 before the end with a span of 4
        {9, 8, 4, true},
        {7, 8, 4, false},   // outside the hot range
        {6, 6, 4, false},   // fits exactly
        {-1, -1, 4, false}, // a special cell alone
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsBlocked(c.index, c.hot, c.span, 10, ports), c.blocked) << c.index << " hot " << c.hot;
    EXPECT_EQ(RangeOf(-2, 4).last, -2);
    EXPECT_EQ(RangeOf(8, 4).last, 11);
}

TEST(SelectPortsRules, TypedNumbersStopAtThePortCount)
{
    const struct
    {
        int ports;
        const char* keys;
        int number;
    } cases[] = {
        {40, "12", 12}, {10, "12", 1}, {999, "999", 999}, {40, "12\b", 1}, {40, "12 3", 3}, {40, "0", 0},
    };
    for (const auto& c : cases)
    {
        CTypedNumber typed;
        // Number 0 does not equal -3 + 1, so the first key starts from 0.
        int hot = -3;
        for (const char* k = c.keys; *k; ++k)
            if (typed.Key(*k, hot, c.ports))
                hot = typed.Number() - 1;
        EXPECT_EQ(typed.Number(), c.number) << c.keys << " of " << c.ports;
        EXPECT_EQ(hot, c.number - 1) << c.keys;
    }
    // A hot cell moved by the mouse restarts the number.
    CTypedNumber typed;
    ASSERT_TRUE(typed.Key('1', -3, 40));
    // Cell 20 would need number 21, not 1, so the 5 starts afresh. Without the restart the result
    // would be 15, which 40 ports allow.
    ASSERT_TRUE(typed.Key('5', 20, 40));
    EXPECT_EQ(typed.Number(), 5);
}

// With pages of 60 counted from -1, cell 58 is the last of the first page and 59 opens the second.
// One notch of 120 stays below the threshold of 200 and two make 240. The sum must not stay at 240
// after paging, or the two notches back would only bring it to 0.
TEST(SelectPortsRules, TypingPagesToShowTheHotCellAndTheWheelNeedsTwoNotches)
{
    SGrid grid;
    grid.columns = 10;
    grid.visibleRows = 6;
    EXPECT_EQ(FirstIndexShowing(grid, 11), -1);
    EXPECT_EQ(FirstIndexShowing(grid, 59), 119 - 60);
    EXPECT_EQ(FirstIndexShowing(grid, 58), -1);
    CWheelSum wheel;
    EXPECT_EQ(wheel.Add(120), 0);
    EXPECT_EQ(wheel.Add(120), 1);
    EXPECT_EQ(wheel.Add(-120), 0);
    EXPECT_EQ(wheel.Add(-120), -1);
}

}  // namespace select_ports_rules_test
