/*
 * Checks number reading and drop-list placement against tables of worked cases, where each row is
 * run through the function and compared with its expected result. A failing row identifies itself
 * by its text or name.
 */
#include "ui/controls/in_place_edit_rules.h"

#include <gtest/gtest.h>

namespace in_place_edit_rules_test {

TEST(InPlaceEditRulesTest, TextToInteger)
{
    struct Case
    {
        const char* text;
        int32_t value;
    };
    // In "- 5" the blank after the sign ends the number before any digit. The two longest rows
    // would overflow even 64 bits if reading did not stop early.
    const Case cases[] = {{"42abc", 42},  {"-7", -7},  {"", 0},       {"abc", 0},
                          {"  +13 x", 13}, {"- 5", 0}, {"007", 7},    {"2147483647", 2147483647},
                          {"2147483648", INT32_MAX},   {"-2147483648", INT32_MIN},
                          {"-99999999999999999999", INT32_MIN}, {"99999999999999999999999", INT32_MAX}};
    for (const Case& c : cases)
        EXPECT_EQ(EditTextToInteger(c.text), c.value) << '"' << c.text << '"';
}

TEST(InPlaceEditRulesTest, DropListPlacement)
{
    struct Case
    {
        const char* name;
        SScreenRect cell;
        int entries, widest, monitorBottom;
        SScreenRect rect;
        bool scrollBar;
    };
    // Entries of 16 pixels, a scroll bar of 17.
    const Case cases[] = {
        {"fits: 10 x 16 + 2", {100, 400, 300, 420}, 10, 80, 720, {92, 419, 300, 581}, false},
        {"50 px left: cut, wider", {100, 650, 300, 670}, 10, 80, 720, {92, 669, 300, 719}, true},
        {"room under 100 px at most", {100, 300, 300, 320}, 40, 80, 720, {92, 319, 300, 419}, true},
        {"wide entries start further left", {100, 400, 200, 420}, 3, 150, 720, {42, 419, 200, 469}, false},
    };
    // Second row: the room is 720 - 670 = 50, under the 162 needed, so the bottom is 669 + 50 =
    // 719.
    for (const Case& c : cases)
    {
        const SDropListPlacement p = PlaceDropList(c.cell, c.entries, 16, c.widest, c.monitorBottom, 17);
        EXPECT_EQ(p.rect, c.rect) << c.name;
        EXPECT_EQ(p.scrollBar, c.scrollBar) << c.name;
    }
    EXPECT_EQ(PlaceDropList({100, 400, 300, 420}, 10, 16, 80, 720, 17).rect.Height(), 162);
}

}  // namespace in_place_edit_rules_test
