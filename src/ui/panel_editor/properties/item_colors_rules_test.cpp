/*
 * Checks the colour rules in two steps: first the bare percent and alpha arithmetic, then the load
 * and store functions on a real frame item and a box text created on a panel page. The second test
 * runs as one sequence, so later expectations depend on the colours stored earlier.
 */
#include "ui/panel_editor/properties/item_colors_rules.h"

#include <gtest/gtest.h>

#include "panels/model/page_item.h"
#include "panels/model/page_items.h"
#include "panels/model/panel_page.h"
#include "panels/model/panel_test_support.h"

namespace item_colors_rules_test {

using namespace item_colors;

TEST(ItemColors, OpacityPercentAndAlphaConvertInIntegerSteps)
{
    // The pairs pin the rounding down: alpha 3 gives 300 / 255 = 1, while alpha 2 gives 200 / 255
    // = 0.
    const struct
    {
        uint32_t alpha;
        int percent;
    } toPercent[] = {{0, 0}, {255, 100}, {128, 50}, {127, 49}, {3, 1}, {2, 0}};
    for (const auto& c : toPercent)
        EXPECT_EQ(PercentOfAlpha((c.alpha << 24) | 0x123456), c.percent) << c.alpha;
    const struct
    {
        int percent;
        uint32_t alpha;
    } toAlpha[] = {{0, 0}, {100, 255}, {50, 127}, {1, 2}, {99, 252}};
    // The word starts with a top byte of 0xFF, so a match proves that the old alpha is replaced
    // and not merged.
    for (const auto& c : toAlpha)
        EXPECT_EQ(WithPercent(0xFF123456, c.percent), (c.alpha << 24) | 0x123456) << c.percent;
}

class ItemColorsTest : public panel_test::PanelFixture
{
protected:
    ItemColorsTest() : m_Page(MakePanel(1, "Desk", 1, 0)->GetPage(0)) {}
    CPanel_Page* m_Page;
};

TEST_F(ItemColorsTest, AFrameItemKeepsItsOpacityInTheFillAndABoxTextColoursItsText)
{
    auto* frame = new CPanelPage_Item(m_Page, {10, 10, 60, 60}, kSimpleFrame);  // the page owns them
    auto* box = new CPanelPageItem_BoxText(m_Page, {70, 10, 200, 60}, eePageItem_FrameWithText);
    frame->SetBackgroundColor(0x80112233);
    // Taken after the colour is set, so a later difference can come only from the calls under
    // test.
    const uint32_t changes = frame->GetChangeCount();
    SState state = Load(*frame);
    EXPECT_TRUE(state.opacityShown);
    EXPECT_FALSE(state.boxText);
    EXPECT_EQ(state.percent, 50);
    EXPECT_EQ(frame->GetChangeCount(), changes);

    EXPECT_TRUE(StoreColors(*frame, 0x0000FF, 0xFF00FF00, 25));
    EXPECT_EQ(frame->GetFrameColor(), 0x0000FFu);
    EXPECT_EQ(frame->GetBackgroundColor(), 0x3F00FF00u) << "the opacity as alpha";
    // Storing the same values again must report no change, because the percent leads to the same
    // alpha, 0x3F.
    EXPECT_FALSE(StoreColors(*frame, 0x0000FF, 0xFF00FF00, 25));
    EXPECT_TRUE(StoreOpacity(*frame, 100));
    EXPECT_EQ(frame->GetBackgroundColor(), 0xFF00FF00u);
    EXPECT_FALSE(StoreOpacity(*frame, 101));
    EXPECT_FALSE(StoreText(*frame, "x")) << "only a box text has a text";
    EXPECT_NE(frame->GetChangeCount(), changes);

    box->SetCaption("Old");
    state = Load(*box);
    EXPECT_TRUE(state.boxText);
    EXPECT_EQ(state.text, "Old");
    // The percent of 0 must have no effect here, as a box text's opacity belongs to its fill.
    EXPECT_TRUE(StoreColors(*box, 0x00FFFF, 0x000080, 0));
    EXPECT_EQ(box->GetTextColor(), 0x00FFFFu);
    EXPECT_EQ(box->GetFrameColor(), 0x000080u);
    EXPECT_TRUE(StoreFill(*box, 0x404040, 40));
    // 40 * 255 / 100 = 102 is the expected alpha.
    EXPECT_EQ(box->GetBackgroundColor(), (uint32_t{102} << 24) | 0x404040);
    EXPECT_TRUE(StoreText(*box, "New"));
    EXPECT_EQ(box->GetCaption(), "New");
}

}  // namespace item_colors_rules_test
