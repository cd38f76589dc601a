// The panel list's Icon column: which image of the editor's icon set a panel's icon shows.
#include "ui/panel_editor/panel_list_rows.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

TEST(PanelListIcon, TheIconIndexPicksTheImageAndNoneOrAnUnknownIndexShowsNothing)
{
    const struct
    {
        int32_t icon;
        size_t count;
        int32_t image;
    } cases[] = {
        {0, 48, -1},         // image 0 is "none"
        {1, 48, 1},          // the first picture
        {47, 48, 47},        // the last
        {48, 48, -1},        // one past the set
        {-1, 48, -1},        // read from a damaged file
        {INT32_MIN, 48, -1},
        {INT32_MAX, 48, -1},
        {5, 0, -1},          // no set at all
    };
    for (const auto& c : cases)
        EXPECT_EQ(panel_list::IconImage(c.icon, c.count), c.image) << c.icon << " of " << c.count;
}

}  // namespace
