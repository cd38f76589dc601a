/*
 * Checks the picture grid's arithmetic, its colour choice and the tree's texts with plain numbers
 * and strings, so no window or document is needed. The geometry cases sit on the borders: the last
 * width without a column, the margins, the end of the list and the space right of the last column.
 * The colour and name cases fix which rule wins when several apply.
 */
#include "ui/views/picture_library_rules.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace picture_library_rules_test {

TEST(PictureGridRules, GeometryFollowsTheClientWidthAndCountsArrayIndexes)
{
    // (300 - 16) / 68 is 4 with 12 pixels left over. One column needs 16 + 68 = 84 pixels, so 83
    // gives none.
    EXPECT_EQ(picture_grid::Columns(300), 4);
    EXPECT_EQ(picture_grid::Columns(83), 0);
    EXPECT_EQ(picture_grid::Columns(84), 1);
    EXPECT_EQ(picture_grid::Columns(0), 0);
    // 9 pictures in 4 columns: 3 rows, 108 high, scrolled over 140.
    EXPECT_EQ(picture_grid::ContentHeight(9, 4), 108);
    EXPECT_EQ(picture_grid::ScrollExtent(picture_grid::ContentHeight(9, 4)), 140);
    // -40 + 32 = -8 lies below the minimum and becomes 10.
    EXPECT_EQ(picture_grid::ScrollExtent(-40), 10);
    EXPECT_EQ(picture_grid::ContentHeight(9, 0), 0);
    // Index 5 in 4 columns is column 1 of row 1; the size comes from the defaults of SCell.
    EXPECT_EQ(picture_grid::CellOf(5, 4), (picture_grid::SCell{16 + 68, 16 + 36}));

    struct Case
    {
        int x, y, columns, count, index;
    };
    // The fourth case is y = 91: (91 - 16) / 36 = 2, so index 0 + 2 * 4 = 8, the last of nine. One
    // column further is index 9 and a miss.
    const Case cases[] = {
        {10, 10, 4, 9, 0},              // the margins count as the first cell
        {16 + 68 * 3 + 5, 20, 4, 9, 3}, // last column
        {16 + 68 + 2, 16 + 36 + 2, 4, 9, 5},
        {20, 16 + 36 * 2 + 3, 4, 9, 8},
        {16 + 68 + 2, 16 + 36 * 2 + 3, 4, 9, -1},  // past the last picture
        {16 + 68 * 4 + 5, 20, 4, 9, -1},           // right of the grid is no cell of the next row
        {20, 20, 0, 9, -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(picture_grid::HitIndex(c.x, c.y, c.columns, c.count), c.index) << c.x << "," << c.y;
}

TEST(PictureGridRules, AClickOnAnEmptySlotHitsNothingAndTheNextPictureKeepsItsCell)
{
    // The empty slot 1 keeps its cell, so the picture of slot 2 is still found in the third cell
    // and not in the second.
    const std::vector<bool> filled{true, false, true};
    const picture_grid::SCell empty = picture_grid::CellOf(1, 4);
    const picture_grid::SCell after = picture_grid::CellOf(2, 4);
    EXPECT_EQ(picture_grid::HitPicture(empty.left + 4, empty.top + 4, 4, filled), -1);
    EXPECT_EQ(picture_grid::HitPicture(after.left + 4, after.top + 4, 4, filled), 2);
}

TEST(PictureGridRules, TheCellColoursFollowTheFirstFactThatHolds)
{
    using picture_grid::SCellColours;
    using picture_grid::SPictureFacts;
    struct Case
    {
        SPictureFacts facts;
        SCellColours colours;
    };
    // The facts stand in the order lcd64, marked, references, registered, changed. Several rows
    // set more than one, so they would fail if the checks changed places.
    const Case cases[] = {
        {{false, false, 2, true, false}, {0x000080, 0xFFFFFF}},
        {{true, false, 2, true, false}, {0x004080, 0xFFFFFF}},
        {{true, true, 1, false, true}, {0xB2D42C, 0x202040}},   // the marker wins
        {{false, false, 1, false, true}, {0x202020, 0x808080}},  // only its group holds it
        {{false, false, 3, false, true}, {0xFFB653, 0x202040}},  // no RSN
        {{true, false, 3, true, true}, {0x408000, 0xFFFFFF}},
        {{false, false, 3, true, true}, {0x008000, 0xFFFFFF}},
    };
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(picture_grid::ColoursOf(cases[i].facts), cases[i].colours) << i;
}

TEST(PictureTreeRules, LabelsMarkUnsavedAndIncompleteLibrariesAndRecoveryNamesAreFree)
{
    EXPECT_EQ(picture_tree::LibraryLabel("Logos", true, ""), "Logos");
    EXPECT_EQ(picture_tree::LibraryLabel("Logos", false, ""), "*Logos");
    EXPECT_EQ(picture_tree::LibraryLabel("Studio", false, "Cut.tqzPics"), "Cut.tqzPics (read incomplete)");
    // With both names in use the numbering goes on at 3; it starts at 2 because the first name has
    // no number.
    const std::set<std::string> taken{"Cut recovered", "Cut recovered 2"};
    EXPECT_EQ(picture_tree::RecoveryName("Cut", [&taken](const std::string& name) { return taken.count(name) > 0; }),
              "Cut recovered 3");
    EXPECT_EQ(picture_tree::RecoveryName("Other", [&taken](const std::string& name) { return taken.count(name) > 0; }),
              "Other recovered");
}

}  // namespace picture_library_rules_test
