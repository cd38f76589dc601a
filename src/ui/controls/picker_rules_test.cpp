/*
 * Checks the picker rules with worked numbers: colour tables, grid shapes near the screen edges,
 * cell positions, scrolling and the fader. Grids are placed on a virtual screen of 1920 x 1080,
 * and the expected sizes follow from the cell pitch of 25 plus fixed margins. The scrolling test
 * reuses one grid that shows fewer cells than it has entries.
 */
#include "ui/controls/picker_rules.h"

#include <gtest/gtest.h>

namespace picker_rules_test {

TEST(PickerRulesTest, ColorTables)
{
    const std::vector<ColorValue> extra = {0xFF123456, 0xFF654321};
    struct Case
    {
        const char* name;
        SColorTableChoice choice;
        size_t size;
        bool noColorFirst;
    };
    // The sizes are the 20 defaults, plus one when no colour leads the table, plus the two extra
    // colours: the last case gives 1 + 20 + 2 = 23.
    const Case cases[] = {
        {"single, show-text off", {false, false, false, nullptr}, 21, true},
        {"single, show-text on", {false, false, true, nullptr}, 20, false},
        {"two-part, background, show-text off", {true, true, false, nullptr}, 21, true},
        {"two-part, text arrow, show-text off", {false, true, false, nullptr}, 20, false},
        {"two-part, background, show-text on", {true, true, true, nullptr}, 20, false},
        {"two additional", {false, false, true, &extra}, 22, false},
        {"two additional, no colour first", {false, false, false, &extra}, 23, true},
    };
    for (const Case& c : cases)
    {
        const std::vector<ColorValue> table = BuildColorTable(c.choice);
        ASSERT_EQ(table.size(), c.size) << c.name;
        EXPECT_EQ(IsNoColor(table[0]), c.noColorFirst) << c.name;
        if (c.choice.additional)
            EXPECT_EQ(table.back(), 0xFF654321u) << c.name;
    }
    // Red sits in the lowest byte, so the table's 0xFF0000FF is pure red, not blue.
    EXPECT_EQ(DefaultColorTable()[4], MakeColor(255, 0, 0, 0xFF));
    EXPECT_EQ(DefaultColorTable()[19], MakeColor(58, 110, 165, 0xFF));
}

TEST(PickerRulesTest, GridShapes)
{
    const SScreenRect owner{100, 100, 200, 122};  // 22 pixels high
    struct Case
    {
        const char* name;
        int entries;
        bool other;
        SScreenRect owner;
        int columns, rows, width, height, shown;
        SScreenRect window;
    };
    // At the right edge 70 pixels remain: 5 columns shrink to the floor of 3, still 85 wide, so
    // the window also moves left by 30 to 1820. At the bottom, the top edge is 1022 - 22 - 124 =
    // 876.
    const Case cases[] = {
        {"20 with other", 20, true, owner, 5, 4, 135, 153, 20, {100, 122, 235, 275}},
        {"20 without", 20, false, owner, 5, 4, 135, 124, 20, {100, 122, 235, 246}},
        {"21", 21, false, owner, 5, 5, 135, 149, 25, {100, 122, 235, 271}},
        {"near the right edge: 3 columns, scrolled", 20, false, {1850, 100, 1900, 122}, 3, 4, 85, 124, 12,
         {1820, 122, 1905, 246}},
        {"near the bottom: above, 4 rows", 21, false, {100, 1000, 200, 1022}, 5, 4, 135, 124, 20,
         {100, 876, 235, 1000}},
        {"one", 1, false, owner, 1, 1, 35, 49, 1, {100, 122, 135, 171}},
    };
    for (const Case& c : cases)
    {
        const SPickerGrid g = PlacePickerGrid(c.entries, c.other, c.owner, 1920, 1080);
        EXPECT_EQ(g.columns, c.columns) << c.name;
        EXPECT_EQ(g.rows, c.rows) << c.name;
        EXPECT_EQ(g.width, c.width) << c.name;
        EXPECT_EQ(g.height, c.height) << c.name;
        EXPECT_EQ(g.shown, c.shown) << c.name;
        EXPECT_EQ(g.window, c.window) << c.name;
    }
}

TEST(PickerRulesTest, CellsStripsAndScrolling)
{
    // Below the owner there is no room, so the grid opens above it with 21 / 5 = 4 full rows,
    // leaving one entry for the next page.
    const SPickerGrid g = PlacePickerGrid(21, true, {100, 1000, 200, 1022}, 1920, 1080);  // 5 x 4, 20 shown
    ASSERT_EQ(g.shown, 20);
    EXPECT_EQ(PickerCell(g, 0, true), (SScreenRect{8, 14, 28, 34}));
    // Cell 7 is row 1, column 2: x is 2 * 25 + 8 = 58 and y is 25 + 14 = 39.
    EXPECT_EQ(PickerCell(g, 7, false), (SScreenRect{58, 39, 74, 54}));
    EXPECT_EQ(PickerTopStrip(g), (SScreenRect{0, 0, 135, 10}));
    EXPECT_EQ(PickerCloseBox(g), (SScreenRect{126, 0, 135, 10}));
    EXPECT_EQ(PickerBottomStrip(g), (SScreenRect{0, 114, 135, 124}));
    EXPECT_EQ(PickerOtherRow(g), (SScreenRect{0, 124, 135, 153}));
    EXPECT_EQ(PickerCellAt(g, 10, 16, true, 0), 0);
    EXPECT_EQ(PickerCellAt(g, 5, 11, true, 0), 0) << "the ring counts";
    EXPECT_EQ(PickerCellAt(g, 60, 40, true, 0), 7);
    EXPECT_EQ(PickerCellAt(g, 2, 2, true, 0), -1);
    // Scrolling a row at a time; the last entry (20) is reached one row down.
    EXPECT_FALSE(PickerLastShown(g, 0));
    // Already at the first row, so scrolling up changes nothing.
    EXPECT_EQ(PickerScroll(g, 0, +1), 0);
    EXPECT_EQ(PickerScroll(g, 0, -1), 5);
    EXPECT_TRUE(PickerLastShown(g, 5));
    EXPECT_EQ(PickerScroll(g, 5, -1), 5);
    EXPECT_EQ(PickerScroll(g, 5, +1), 0);
    EXPECT_EQ(PickerCellAt(g, 10, 16, true, 5), 0);
    // 75 pixels are three rows, so this is cell 15 of the page, which holds entry 5 + 15 = 20, the
    // last one.
    EXPECT_EQ(PickerCellAt(g, 10, 16 + 75, true, 5), 15);
    EXPECT_EQ(PickerCellAt(g, 35, 16 + 75, true, 5), -1) << "past the last entry";
}

TEST(PickerRulesTest, FaderValuesStayInRangeAndIdleHides)
{
    CFaderModel fader;
    fader.Load(80, 0, 100);
    EXPECT_EQ(fader.SliderPosition(), 20);
    fader.Thumb(30);
    EXPECT_EQ(fader.GetValue(), 70);
    // The mirrored value would be 150, which the range cuts to 100.
    fader.Thumb(-50);
    EXPECT_EQ(fader.GetValue(), 100) << "a position beyond the range";
    fader.Step(+1);
    EXPECT_EQ(fader.GetValue(), 100);
    fader.Load(0, 0, 100);
    fader.Step(-1);
    EXPECT_EQ(fader.GetValue(), 0);
    fader.Load(500, -10, 10);
    EXPECT_EQ(fader.GetValue(), 10);

    fader.Load(80, 0, 100);
    fader.Thumb(30);
    // Starts as true to show that Tick writes the flag itself.
    bool hide = true;
    EXPECT_EQ(fader.Tick(80, hide), std::optional<int32_t>(70));
    EXPECT_FALSE(hide);
    int ticks = 1;
    // The bound of 100 ends the loop even if hide never comes. The writing tick counts as the
    // first, so the expected total is 20 + 1.
    while (!hide && ticks < 100)
    {
        EXPECT_EQ(fader.Tick(70, hide), std::nullopt);
        ++ticks;
    }
    EXPECT_EQ(ticks, 21) << "20 ticks (4 s) after the write, hidden at the next";
    fader.Load(1, 0, 1);
    EXPECT_EQ(fader.Tick(std::nullopt, hide), std::nullopt) << "no parameter value: nothing written";
}

}  // namespace picker_rules_test
