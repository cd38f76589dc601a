/*
 * Checks the splitter geometry with fixed numbers, from roomy windows to ones smaller than the
 * headers.
 */
#include "ui/controls/matrix_splitter_layout.h"

#include <gtest/gtest.h>

namespace matrix_splitter_layout_test {

using namespace matrix_splitter;

TEST(MatrixSplitterLayout, HeadersKeepTheirSizesAndTheMatrixGivesWay)
{
    const struct
    {
        int width, height;
        SScreenRect grid;
    } cases[] = {
        {900, 600, {101, 126, 900, 600}},
        {400, 300, {101, 126, 400, 300}},
        {50, 40, {101, 126, 101, 126}},  // smaller than the headers: the matrix has nothing left
    };
    for (const auto& c : cases)
    {
        // The header row is 121 high and the header column 96 wide; with the gap of 5 the matrix
        // pane starts at 101, 126 whatever the window size.
        const SLayout l = Layout(c.width, c.height, 121, 96, 16);
        EXPECT_EQ(l.panes[0][0], (SScreenRect{0, 0, 96, 121})) << c.width;
        EXPECT_EQ(l.panes[1][1], c.grid) << c.width;
        EXPECT_EQ(l.panes[0][1].Height(), 121) << c.width;
        EXPECT_EQ(l.panes[1][0].Width(), 96) << c.width;
    }
    // A scroll bar of 16 puts the strips at 900 - 16 = 884 and 600 - 16 = 584, where the header
    // panes end.
    const SLayout l = Layout(900, 600, 121, 96, 16);
    // The strips take the places of the first scroll bars, beside the matrix's own bars.
    EXPECT_EQ(l.panes[0][1], (SScreenRect{101, 0, 884, 121}));
    EXPECT_EQ(l.targetsStrip, (SScreenRect{884, 0, 900, 121}));
    EXPECT_EQ(l.panes[1][0], (SScreenRect{0, 126, 96, 584}));
    EXPECT_EQ(l.sourcesStrip, (SScreenRect{0, 584, 96, 600}));
    EXPECT_EQ(l.rowBar, (SScreenRect{0, 121, 900, 126}));
    EXPECT_EQ(l.columnBar, (SScreenRect{96, 0, 101, 600}));
}

TEST(MatrixSplitterLayout, DraggedSizesStayWithinTheirBounds)
{
    const struct
    {
        // 899 is cut to 900 - 5 = 895 to leave room for the gap. In the last case an extent of 80
        // is too small for the minimum, and the minimum of 96 wins.
        int pointer, grab, extent, size;
    } cases[] = {{150, 2, 900, 148}, {40, 2, 900, 96}, {899, 0, 900, 895}, {9000, 0, 10000, 4096}, {300, 0, 80, 96}};
    for (const auto& c : cases)
        EXPECT_EQ(DraggedSize(c.pointer, c.grab, c.extent), c.size) << c.pointer;
    EXPECT_EQ(StripFontHeight(14), 10);
    EXPECT_EQ(StripFontHeight(16), 12);
    EXPECT_EQ(StripFontHeight(20), 16);
}

}  // namespace matrix_splitter_layout_test
