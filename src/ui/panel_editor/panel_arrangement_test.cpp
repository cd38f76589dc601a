/*
 * Checks the arrangement functions on real panels held by a matrix root, comparing the resulting
 * key rectangles, indices and panel sizes with numbers worked out by hand. The fixture sets up the
 * services and builds panels whose keys all lie on one spot, so any position a test finds comes
 * from the function under test. The layout dialog's rules need no panel and are tested without the
 * fixture.
 */
#include "ui/panel_editor/panel_arrangement.h"

#include <gtest/gtest.h>

#include "model/matrix.h"
#include "panels/model/panel.h"
#include "panels/model/panel_page.h"
#include "panels/model/panel_services.h"
#include "panels/model/panel_types.h"

namespace panel_arrangement_test {

using namespace panel_arrangement;

class PanelArrangementTest : public ::testing::Test
{
protected:
    // SetMatrixRootServices returns the services it replaces, so passing an empty set is the way
    // to read the current ones. The body puts them back, but members are constructed before the
    // body runs, so m_Root is built while the empty set is in force.
    PanelArrangementTest() : m_PreviousRoot(SetMatrixRootServices({}))
    {
        SetMatrixRootServices(m_PreviousRoot);
        InstallPanelServices();
    }
    ~PanelArrangementTest() override { SetMatrixRootServices(m_PreviousRoot); }

    /// `keys` 80 x 56 keys stacked at the origin.
    CPanel* MakePanel(int32_t keys, int32_t width = 984, int32_t height = 176)
    {
        CPanel* panel = CPanel::CreateNew(&m_Root.GetCommissioner());
        m_Root.GetPanels().AddTail(panel);
        panel->SetPageCount(1);
        panel->SetItemCount(keys);
        // All keys overlap on purpose: a test that places one key has to find its way past the
        // others.
        for (int32_t i = 0; i < keys; ++i)
            panel->GetItem(i)->SetRect({32, 32, 112, 88});
        panel->SetSize(width, height);
        return panel;
    }
    // Returns a copy, so a rectangle read earlier does not follow the key when it moves.
    static SPanelRect R(CPanel* panel, int32_t i) { return panel->GetItem(i)->GetRect(); }

    // Has to stay before m_Root, since members are constructed in the order of their declaration
    // and the saved services are read first.
    CMatrix_RootServices m_PreviousRoot;
    CMatrix m_Root;
};

TEST_F(PanelArrangementTest, TenKeysInARowOfEightLeaveTwoBelowAndSizeThePanel)
{
    CPanel* panel = MakePanel(10);
    ASSERT_TRUE(ArrangeKeys(*panel, 23796));
    for (int32_t i = 0; i < 8; ++i)
    {
        EXPECT_EQ(R(panel, i).left, 48 + 84 * i) << i;
        EXPECT_EQ(R(panel, i).top, 48) << i;
    }
    // The eighth key ends at 48 + 7 * 84 + 80 = 716; less 13 that is 703, rounded down to 700.
    EXPECT_EQ(panel->GetWidth(), 700);
    EXPECT_EQ(panel->GetHeight(), 88);
    // The rest: a row 32 pixels below the grid (bottom 104), side by side.
    EXPECT_EQ(R(panel, 8).left, 48);
    EXPECT_EQ(R(panel, 8).top, 136);
    EXPECT_EQ(R(panel, 9).left, 128);
    EXPECT_EQ(R(panel, 9).top, 136);
    // An unknown command returns before any key is touched.
    EXPECT_FALSE(ArrangeKeys(*panel, 12345)) << "not a preset";
}

TEST_F(PanelArrangementTest, PresetsSkipTheirUnplacedKeys)
{
    EXPECT_EQ(Presets().size(), 18u);
    struct SCase
    {
        uint32_t command;
        int32_t keys;
        std::vector<int32_t> rest;  // keys in the rest rows
    };
    const SCase cases[] = {
        {23767, 24, {7, 15, 23}},
        {23768, 48, {24, 32, 40}},
        {23766, 20, {17, 18, 19}},
        {23769, 48, {}},
    };
    for (const SCase& c : cases)
    {
        CPanel* panel = MakePanel(c.keys);
        ArrangeKeys(*panel, c.command);
        std::vector<int32_t> rest;
        // Undoes the 13 taken off the panel's height. Rounding can leave this up to 3 above the
        // true bottom of the grid, which does no harm: grid keys start well above it, and the rest
        // rows start 32 below the true bottom.
        const int32_t gridBottom = panel->GetHeight() + 13;
        for (int32_t i = 0; i < c.keys; ++i)
            if (R(panel, i).top > gridBottom)
                rest.push_back(i);
        EXPECT_EQ(rest, c.rest) << c.command;
    }
    // QW1548 fills column 2 first.
    CPanel* qw = MakePanel(48);
    // Key 8 begins the next column to the left, and key 24 begins the second half, below the empty
    // row.
    ArrangeKeys(*qw, 23769);
    EXPECT_EQ(R(qw, 0).left, 48 + 2 * 84);
    EXPECT_EQ(R(qw, 8).left, 48 + 84);
    EXPECT_EQ(R(qw, 24).top, 48 + 9 * 60);
}

TEST_F(PanelArrangementTest, ANewKeyGoesBelowAWidePanelAndBesideANarrowOne)
{
    struct SCase
    {
        int32_t width, height;
        bool firstKeys;
        int left, top;
    };
    // The third case takes two steps: at 32 the key covers key 0, at 80 it still overlaps it
    // because that one ends at 112, and 128 is free.
    const SCase cases[] = {
        {528, 176, false, 128, 228},  // below: x = 32 + 96, y = 209 rounded up + 16
        {100, 400, false, 148, 32},   // beside: x = 132 rounded up + 16
        {528, 176, true, 128, 32},      // first keys from the top-left, moved past the key there
    };
    for (const SCase& c : cases)
    {
        CPanel* panel = MakePanel(2, c.width, c.height);
        SScreenRect last;
        PlaceNewKey(*panel, *panel->GetItem(1), false, c.firstKeys, last);
        EXPECT_EQ(R(panel, 1).left, c.left) << c.width;
        EXPECT_EQ(R(panel, 1).top, c.top) << c.width;
        EXPECT_EQ(R(panel, 1).right - R(panel, 1).left, 80) << "its own size";
        EXPECT_EQ(last.left, c.left);
    }
    // A second key continuing from the first moves past it.
    CPanel* panel = MakePanel(3, 528, 176);
    SScreenRect last;
    PlaceNewKey(*panel, *panel->GetItem(1), false, false, last);
    // The start is now the first new key's own rectangle, 128 to 208. One step to 176 still
    // overlaps it, the second to 224 does not.
    PlaceNewKey(*panel, *panel->GetItem(2), true, false, last);
    EXPECT_EQ(R(panel, 2).left, 128 + 48 + 48);
    EXPECT_EQ(NewKeyRectAt(103, 58), (SScreenRect{100, 56, 180, 112}));
}

TEST_F(PanelArrangementTest, RescalingMapsFortyEightPixelStepsOntoTheGrid)
{
    CPanel* panel = MakePanel(2);
    // The layout starts away from (48, 48), and 70 is not a multiple of 4, so the test also shows
    // that the smallest left and top are subtracted before scaling.
    panel->GetItem(0)->SetRect({100, 70, 148, 118});
    panel->GetItem(1)->SetRect({148, 118, 196, 166});
    RescaleKeys(*panel);
    EXPECT_EQ(R(panel, 0).left, 48);
    EXPECT_EQ(R(panel, 1).left, 132);
    EXPECT_EQ(R(panel, 0).top, 48);
    EXPECT_EQ(R(panel, 1).top, 108);
    EXPECT_EQ(R(panel, 1).right - R(panel, 1).left, 80);
    EXPECT_EQ(panel->GetWidth(), 196);   // (212 - 13) down to 4
    EXPECT_EQ(panel->GetHeight(), 148);  // (164 - 13) down to 4
    CPanel* empty = MakePanel(0, 300, 200);
    RescaleKeys(*empty);
    EXPECT_EQ(empty->GetWidth(), 300) << "no keys: nothing changes";
}

TEST_F(PanelArrangementTest, FiftyOneKeyConversionAndAutomaticArrangement)
{
    struct SMove
    {
        int32_t from, to;
    };
    // The pairs include the first key of each block of eight and the three single keys at the end,
    // where the formula changes.
    for (const SMove& m : {SMove{0, 0}, {7, 7}, {8, 17}, {15, 24}, {16, 34}, {24, 8}, {32, 25}, {40, 42},
                           {47, 49}, {48, 16}, {49, 33}, {50, 50}})
        EXPECT_EQ(ConvertedIndex(m.from), m.to) << m.from;
    CPanel* panel = MakePanel(52);
    ArrangeKeys(*panel, 23797);  // eight keys per row: key 8 under key 0
    // The preset leaves key 8 at 108, while key 0 ends at 104. Moving it up by 4 makes the edges
    // meet, as the conversion requires.
    panel->GetItem(8)->SetRect({48, 104, 128, 160});
    EXPECT_TRUE(CanConvertTo51Keys(*panel));
    // The pointers are taken before the conversion, because afterwards the same keys are found
    // under other indices.
    CPanel_Item* old8 = panel->GetItem(8);
    CPanel_Item* old48 = panel->GetItem(48);
    ConvertTo51Keys(*panel);
    EXPECT_EQ(panel->GetItem(17), old8);
    EXPECT_EQ(panel->GetItem(16), old48);
    // The key's own slot number has to follow its new index, not just the order of the list.
    EXPECT_EQ(panel->GetItem(17)->PeekSlot(), 17);
    // Index 8 now holds the former key 24; moving it away breaks the contact with key 0 while the
    // count is still sufficient.
    panel->GetItem(8)->SetRect({300, 300, 380, 356});
    EXPECT_FALSE(CanConvertTo51Keys(*panel)) << "key 8 no longer under key 0";
    EXPECT_FALSE(CanConvertTo51Keys(*MakePanel(50)));

    struct SAuto
    {
        int32_t count;
        uint32_t command;
    };
    // The counts lie on both sides of several steps, such as 8 and 9 or 80 and 81.
    for (const SAuto& a : {SAuto{1, 23796}, {8, 23796}, {9, 23797}, {17, 23766}, {20, 23795}, {32, 23819},
                           {34, 23785}, {51, 23789}, {80, 23782}, {81, 0}})
        EXPECT_EQ(AutoArrangeCommand(a.count), a.command) << a.count;
}

TEST(PanelLayoutDialogRules, ScreenSizesGiveTheKeyArrayMaximaAndUserSizesAreRangeChecked)
{
    // Choosing "1024 x 768" for a new panel.
    const SPanelLayoutSelection chosen = SelectLayoutPreset([](int32_t control) { return control == 1935; }, 0, 0);
    EXPECT_EQ(chosen.type, 1);
    EXPECT_EQ(chosen.width, 1024);
    EXPECT_EQ(chosen.height, 768);
    const SKeyArrayMaxima maxima = KeyArrayMaxima(chosen.width, chosen.height);
    // 992 / 84 is 11 with 68 left over, and 736 / 60 is 12 with 16 left over; the remainder is
    // dropped.
    EXPECT_EQ(maxima.columns, 11);
    EXPECT_EQ(maxima.rows, 12);
    EXPECT_TRUE(LayoutDialogControls(chosen.type, true, false).gridEnabled);
    struct SCase
    {
        int32_t kind, width, height;
        bool newPanel;
        int32_t columns, rows;
        bool accepted;
    };
    // The cases sit on the limits or one beyond: 199 and 200 for the width, 2561 for the height,
    // 11 and 12 columns, 12 and 13 rows. The last has neither kind 2 nor a new panel, so nothing
    // is checked and 0 x 0 is accepted.
    const SCase cases[] = {
        {2, 199, 400, false, 0, 0, false}, {2, 200, 400, false, 0, 0, true},  {2, 3841, 400, false, 0, 0, false},
        {2, 400, 2561, false, 0, 0, false}, {1, 1024, 768, true, 11, 12, true}, {1, 1024, 768, true, 12, 12, false},
        {1, 1024, 768, true, 11, 13, false}, {8, 0, 0, false, 0, 0, true},
    };
    // A message means refusal, so an empty result counts as accepted; the wording of the message
    // is not compared.
    for (const SCase& c : cases)
        EXPECT_EQ(!CheckLayoutChoice(c.kind, c.width, c.height, c.newPanel, c.columns, c.rows), c.accepted)
            << c.kind << " " << c.width << "x" << c.height << " " << c.columns << "x" << c.rows;
}

}  // namespace panel_arrangement_test
