/*
 * Checks the pop-up rules with fixed numbers and no window. Most tests run a table of cases
 * through one function and print the case's input when an expectation fails. They cover the size
 * and direction from Place, the rectangles from Layout, the corners from Outline and the texts and
 * check box from LayerRow.
 */
#include "ui/views/select_node_rules.h"

#include <gtest/gtest.h>

namespace select_node_rules_test {

using namespace select_node;

// A 1920 x 1040 area already shrunk by 4 on each side, as Place expects it.
const SScreenRect kWorkArea{4, 4, 1916, 1036};

TEST(SelectNodeRules, SizeFollowsTheLayersUpToSixteenAndTheGpiRows)
{
    const struct
    {
        // 20 layers count as 16, so 288 + 90 = 378. The 3 extra pixels come in only with GPI rows:
        // 16 layers and one row make 288 + 18 + 93 = 399.
        int layers, gpis, height;
    } cases[] = {{20, 0, 378}, {20, 2, 417}, {4, 0, 162}, {0, 0, 90}, {16, 1, 399}};
    for (const auto& c : cases)
    {
        // The centre is far enough from the right and bottom edges that even the tallest case fits
        // without turning.
        const SPlacement p = Place(500, 300, 24, 24, c.layers, c.gpis, kWorkArea);
        EXPECT_EQ(p.window.Width(), 313) << c.layers;
        EXPECT_EQ(p.window.Height(), c.height) << c.layers << " " << c.gpis;
    }
}

TEST(SelectNodeRules, OpensRightAndDownUnlessTheWorkAreaCutsIt)
{
    const struct
    {
        // An odd cell of 15 shows the integer half: 7 is added to the centre, not 7.5.
        int x, y, cell;
        bool down, right;
        SScreenRect window;
    } cases[] = {
        // Right of the centre by half a cell, top at the centre.
        {500, 300, 24, true, true, {512, 300, 825, 462}},
        // Near the bottom-right corner: up and left, the tab's corner at the cell's left edge.
        {1900, 1020, 24, false, false, {1900 - 12 - 313, 1020 - 162, 1900 - 12, 1020}},
        {1900, 300, 15, true, false, {1900 + 7 - 313 - 15, 300, 1900 + 7 - 15, 462}},
        {500, 900, 15, false, true, {507, 900 - 162, 820, 900}},
    };
    for (const auto& c : cases)
    {
        // Four layers and no GPI rows fix the height at 162, so only the position decides. At y =
        // 900 with a cell of 15, 900 + 162 + 7 = 1069 exceeds 1036 and the window turns up.
        const SPlacement p = Place(c.x, c.y, c.cell, c.cell, 4, 0, kWorkArea);
        EXPECT_EQ(p.downwards, c.down) << c.x << "," << c.y;
        EXPECT_EQ(p.rightwards, c.right) << c.x << "," << c.y;
        EXPECT_EQ(p.window, c.window) << c.x << "," << c.y;
    }
}

TEST(SelectNodeRules, LayoutLeavesTheTabSideAndMovesRightWhenOpeningLeft)
{
    const SLayout right = Layout(313, 162, 4, true);
    // The body starts at 21 for the tab plus 2 for the border. The extra parentheses keep the
    // macro from splitting the braces at their commas.
    EXPECT_EQ(right.body, (SScreenRect{23, 2, 311, 160}));
    EXPECT_EQ(right.edit, (SScreenRect{29, 8, 298, 26}));
    EXPECT_EQ(right.layers, (SScreenRect{29, 32, 298, 32 + 72}));
    EXPECT_EQ(right.blind, (SScreenRect{27, 110, 298, 126}));
    EXPECT_EQ(right.persistent, (SScreenRect{27, 126, 298, 142}));
    EXPECT_EQ(right.closeBox, (SScreenRect{300, 3, 310, 13}));
    const SLayout left = Layout(313, 162, 4, false);
    EXPECT_EQ(left.body, (SScreenRect{2, 2, 290, 160}));
    // The body itself starts at 2, so 6 of margin and the shift of 7 give 15.
    EXPECT_EQ(left.edit, (SScreenRect{15, 8, 284, 26}));
    EXPECT_EQ(left.closeBox, (SScreenRect{2, 3, 12, 13}));
    // More than 16 layers: the list keeps 16 rows.
    EXPECT_EQ(Layout(313, 378, 20, true).layers.Height(), 16 * 18);
}

TEST(SelectNodeRules, TheOutlinePointsItsTabAtTheCell)
{
    // A small 100 x 80 balloon makes the fixed tab sizes visible: 100 - 21 = 79 across and 80 - 22
    // = 58 down.
    const struct
    {
        bool down, right;
        std::array<SPoint, 5> points;
    } cases[] = {
        {true, true, {{{0, 0}, {100, 0}, {100, 80}, {21, 80}, {21, 22}}}},
        {true, false, {{{0, 0}, {100, 0}, {79, 21}, {79, 80}, {0, 80}}}},
        {false, true, {{{21, 0}, {100, 0}, {100, 80}, {0, 80}, {21, 58}}}},
        {false, false, {{{0, 0}, {79, 0}, {79, 58}, {100, 80}, {0, 80}}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Outline(100, 80, c.down, c.right), c.points) << c.down << c.right;
}

TEST(SelectNodeRules, LayerRowsShowThePortsTheBoxAndTheFeed)
{
    SLayerFacts both;
    both.name = "Video";
    // Each variant below copies these facts and changes only what its case is about.
    both.sourceOnLayer = both.targetOnLayer = true;
    both.sourceIndex = 6;
    both.targetIndex = 2;
    both.enabled = true;
    both.feeds = true;
    // Without the source on the layer there is neither box nor highlight, although enabled and
    // feeds are still true.
    SLayerFacts targetOnly = both;
    targetOnly.sourceOnLayer = false;
    SLayerFacts restricted = both;
    restricted.sourceRestricted = restricted.targetRestricted = true;
    // Restricted signals replace the port numbers by -V- but keep the box, which shows unchecked
    // here because the crosspoint is not enabled.
    restricted.enabled = false;
    restricted.feeds = false;
    SLayerFacts self = both;
    self.sameSignal = true;
    // Loses only the box: the row stays highlighted, since the feed is judged on its own.
    self.noLoopback = true;
    SLayerFacts selfLoop = self;
    selfLoop.noLoopback = false;
    const struct
    {
        const char* what;
        SLayerFacts facts;
        const char* source;
        const char* target;
        ECheck check;
        bool highlighted;
    } cases[] = {
        {"both", both, "S: 00007", "T: 00003", ECheck::Checked, true},
        {"target only", targetOnly, "", "T: 00003", ECheck::None, false},
        {"restricted", restricted, "S: -V-", "T: -V-", ECheck::Unchecked, false},
        {"no loopback", self, "S: 00007", "T: 00003", ECheck::None, true},
        {"loopback allowed", selfLoop, "S: 00007", "T: 00003", ECheck::Checked, true},
    };
    for (const auto& c : cases)
    {
        const SLayerRow row = LayerRow(c.facts);
        EXPECT_EQ(row.title, "Video") << c.what;
        EXPECT_EQ(row.source, c.source) << c.what;
        EXPECT_EQ(row.target, c.target) << c.what;
        EXPECT_EQ(row.check, c.check) << c.what;
        EXPECT_EQ(row.highlighted, c.highlighted) << c.what;
    }
}

}  // namespace select_node_rules_test
