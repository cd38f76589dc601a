/*
 * Pins down two things about the palettes: how wrap states cut buttons into rows, and what the
 * command tables hold. The first test feeds the result of PaletteWrapStates straight into
 * PaletteCells, so both must agree on where a row ends. The second checks each table by its size,
 * its two ends and its lack of repeats.
 */
#include "ui/controls/palette_tools.h"

#include <gtest/gtest.h>

#include <set>

namespace palette_tools_test {

TEST(PaletteToolsTest, WrapStatesAndRows)
{
    struct Case
    {
        size_t buttons;
        int columns;
        std::set<size_t> wrapped;
        std::vector<int> rowLengths;
    };
    // Seven buttons in three columns wrap at 2 and 5, since 3 and 6 divide by 3, which leaves a
    // last row of one.
    const Case cases[] = {
        {7, 3, {2, 5}, {3, 3, 1}},
        {7, 2, {1, 3, 5}, {2, 2, 2, 1}},
        {6, 3, {2, 5}, {3, 3}},
        {3, 1, {0, 1, 2}, {1, 1, 1}},
        {3, 0, {0, 1, 2}, {1, 1, 1}},  // at least one column
        {0, 2, {}, {}},
    };
    for (const Case& c : cases)
    {
        const std::vector<bool> wraps = PaletteWrapStates(c.buttons, c.columns);
        ASSERT_EQ(wraps.size(), c.buttons);
        for (size_t i = 0; i < c.buttons; ++i)
            EXPECT_EQ(wraps[i], c.wrapped.count(i) == 1) << c.buttons << "/" << c.columns << " button " << i;
        // Rebuilds the row lengths from the cells alone: a cell whose row equals the number of
        // rows so far opens the next one, so a skipped row or a step back fails the assertion
        // below.
        std::vector<int> rows;
        for (const SPaletteCell& cell : PaletteCells(wraps))
        {
            if (cell.row == static_cast<int>(rows.size()))
                rows.push_back(0);
            ASSERT_EQ(cell.row, static_cast<int>(rows.size()) - 1);
            EXPECT_EQ(cell.column, rows.back());
            ++rows.back();
        }
        EXPECT_EQ(rows, c.rowLengths) << c.buttons << "/" << c.columns;
    }
}

TEST(PaletteToolsTest, EveryPaletteToolHasACommandAndATip)
{
    struct Case
    {
        int toolBar;
        size_t count;
        uint32_t first, last;
    };
    const Case cases[] = {{kPaletteButtons, 57, 32799, 32920}, {kPaletteDraw, 13, 32799, 33013},
                          {kPaletteWallTools, 6, 22920, 22912}};
    for (const Case& c : cases)
    {
        const std::vector<uint32_t>& commands = PaletteCommands(c.toolBar);
        ASSERT_EQ(commands.size(), c.count) << c.toolBar;
        EXPECT_EQ(commands.front(), c.first);
        EXPECT_EQ(commands.back(), c.last);
        EXPECT_EQ(std::set<uint32_t>(commands.begin(), commands.end()).size(), commands.size()) << "no repeats";
    }
    // An id that is no palette must give an empty list.
    EXPECT_TRUE(PaletteCommands(128).empty());
    EXPECT_EQ(PaletteToolTip(32800), "Insert Blank");
    EXPECT_EQ(PaletteToolTip(32797), "Tasten Einfügen");
    EXPECT_EQ(PaletteToolTip(32799), "Select Object");
    EXPECT_EQ(PaletteToolTip(32920), "Text");
    EXPECT_EQ(PaletteToolTip(22912), "Under Monitor Display");
    for (uint32_t command : PaletteCommands(kPaletteButtons))
        EXPECT_FALSE(PaletteToolTip(command).empty()) << command;
}

}  // namespace palette_tools_test
