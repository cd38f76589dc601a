/*
 * Checks the panel type tables, the placement of key slots and the rules of the layout dialog
 * against numbers written out by hand. The table and preset tests call the free functions and
 * constant tables directly. The placement tests make a panel through the fixture, apply a type
 * choice and read back the size, the item count and the slot rectangles. The layout file test
 * replaces the shared list of layouts while it runs and puts the former one back at its end.
 */
#include "panels/model/panel_types.h"

#include <gtest/gtest.h>

#include <map>

#include "panels/model/panel_test_support.h"

namespace {

using panel_test::PanelFixture;

class PanelPlacementTest : public PanelFixture
{
protected:
    // The slot must exist on the panel, because the item is dereferenced without a null test.
    SPanelRect RectOf(CPanel* panel, int32_t slot) { return panel->GetItem(slot)->GetRect(); }
};

// --- the type table ----------------------------------------------------------------------------

TEST(PanelTypes, TableOrderKeyCountsAndPositions)
{
    ASSERT_EQ(g_PanelTypes.size(), 20u);
    // The search order does not follow the type codes, and type 3 has no record. The key counts
    // below run parallel to this list; type 15 has 0 because it is described by a grid.
    const int32_t order[] = {8, 9, 10, 13, 14, 17, 11, 12, 16, 4, 5, 6, 7, 15, 18, 19, 20, 2, 1, 0};
    const int32_t keys[] = {17, 34, 51, 84, 42, 44, 34, 51, 39, 8, 16, 24, 32, 0, 34, 68, 102, 0, 0, 0};
    for (size_t i = 0; i < g_PanelTypes.size(); ++i)
    {
        EXPECT_EQ(g_PanelTypes[i].type, order[i]) << i;
        EXPECT_EQ(g_PanelTypes[i].keyCount, keys[i]) << i;
    }
    struct SCase
    {
        int32_t type;
        int32_t slot;
        int16_t position;
    };
    // A position is row * 100 + column. Slot 17 of a KRP34 is 100, the start of row 1 after 17
    // keys in row 0. In the joined 2xKRP34 slot 34 is 17, the first column of the right half in
    // row 0, and slot 67 is 133, row 1 and column 33.
    const SCase positions[] = {
        {eePanelType_KRP34, 17, 100},    {eePanelType_KRP84, 21, 100},   {eePanelType_KRP34V, 3, 101},
        {eePanelType_KRP51V, 50, 1602},  {eePanelType_2xKRP34, 17, 100}, {eePanelType_2xKRP34, 34, 17},
        {eePanelType_2xKRP34, 67, 133},  {eePanelType_2xKRP51, 51, 17},  {eePanelType_2xKRP51, 101, 233},
        {eePanelType_KRP39OCP, 38, 1202},
    };
    for (const SCase& c : positions)
        EXPECT_EQ(FindPanelType(c.type)->positions[static_cast<size_t>(c.slot)], c.position)
            << "type " << c.type << " slot " << c.slot;
    // Grids and screens have no positions; the hardware types have.
    EXPECT_FALSE(FindPanelType(eePanelType_GNT19)->HasPositions());
    EXPECT_FALSE(FindPanelType(eePanelType_PresetScreen)->HasPositions());
    EXPECT_FALSE(FindPanelType(eePanelType_UserScreen)->HasPositions());
    // Type 0 has no keys and still answers true: the answer depends on the grid fields and on
    // types 1 and 2, not on the key count.
    EXPECT_TRUE(FindPanelType(eePanelType_None)->HasPositions());
    EXPECT_TRUE(FindPanelType(eePanelType_KRP8)->HasPositions());
    // The geometry of type 3 comes from a layout file, so callers must expect null for it here.
    EXPECT_EQ(FindPanelType(3), nullptr);
}

TEST_F(PanelPlacementTest, HardwareTypesGiveTheirSizes)
{
    // KRP17 as an example: the last key ends at 48 + 16 * 84 + 80 = 1472, less 13 is 1459, rounded
    // down to 1456. Its height is 48 + 56 = 104, less 13 is 91, rounded down to 88.
    const std::map<int32_t, std::pair<int32_t, int32_t>> sizes = {
        {eePanelType_KRP17, {1456, 88}},   {eePanelType_KRP34, {1456, 148}},   {eePanelType_KRP51, {1456, 208}},
        {eePanelType_KRP84, {1792, 268}},  {eePanelType_KRP42, {1792, 148}},   {eePanelType_YRB44, {1876, 148}},
        {eePanelType_KRP34V, {196, 1048}}, {eePanelType_KRP51V, {280, 1048}},  {eePanelType_KRP39OCP, {280, 808}},
        {eePanelType_KRP8, {700, 88}},     {eePanelType_KRP16, {700, 148}},    {eePanelType_KRP24, {700, 208}},
        {eePanelType_KRP32, {700, 268}},   {eePanelType_2xKRP17, {2884, 88}},  {eePanelType_2xKRP34, {2884, 148}},
        {eePanelType_2xKRP51, {2884, 208}},
    };
    for (const auto& [type, size] : sizes)
    {
        CPanel* panel = MakePanel(type, "P");
        SPanelTypeChoice choice;
        choice.type = type;
        // The choice carries no size and no grid, so the width, height and item count checked
        // below come from the type's key positions alone.
        panel->ApplyPanelType(choice);
        EXPECT_EQ(panel->GetWidth(), size.first) << type;
        EXPECT_EQ(panel->GetHeight(), size.second) << type;
        EXPECT_EQ(panel->GetItemCount(), FindPanelType(type)->keyCount) << type;
    }
}

TEST_F(PanelPlacementTest, Krp17OnANewPanel)
{
    CPanel* panel = MakePanel(1, "P");
    SPanelTypeChoice choice;
    choice.type = eePanelType_KRP17;
    panel->ApplyPanelType(choice);
    ASSERT_EQ(panel->GetItemCount(), 17);
    for (int32_t i = 0; i < 17; ++i)
        EXPECT_EQ(RectOf(panel, i), (SPanelRect{48 + 84 * i, 48, 128 + 84 * i, 104})) << i;
    // The same left edge as a plain number (48 + 16 * 84), independent of the formula in the loop.
    EXPECT_EQ(RectOf(panel, 16).left, 1392);
    EXPECT_TRUE(panel->GetLayoutName().empty());
}

TEST_F(PanelPlacementTest, JoinedKrp34PlacesTheSecondPanelRight)
{
    CPanel* panel = MakePanel(1, "P");
    SPanelTypeChoice choice;
    choice.type = eePanelType_2xKRP34;
    panel->ApplyPanelType(choice);
    EXPECT_EQ(RectOf(panel, 17).left, 48);  // row 1, column 0
    EXPECT_EQ(RectOf(panel, 17).top, 108);
    EXPECT_EQ(RectOf(panel, 34).left, 48 + 17 * 84);  // row 0, column 17
    EXPECT_EQ(RectOf(panel, 34).top, 48);
    // The result is the key count of one half, 34 and not 68; a single KRP34 is not joined and
    // gives 0.
    EXPECT_EQ(JoinKeysOfPanelType(eePanelType_2xKRP34), 34);
    EXPECT_EQ(JoinKeysOfPanelType(eePanelType_KRP34), 0);
}

TEST_F(PanelPlacementTest, SlotsBeyondTheTypeGoToTheSpareRows)
{
    // Twenty slots exist before the type is applied and the KRP8 places eight of them, which
    // leaves slots 8 to 19 over.
    CPanel* panel = MakePanel(1, "P", 1, 20);
    SPanelTypeChoice choice;
    choice.type = eePanelType_KRP8;
    panel->ApplyPanelType(choice);
    EXPECT_EQ(RectOf(panel, 7).right, 716);
    EXPECT_EQ(RectOf(panel, 7).bottom, 104);
    // The first spare row starts 96 below the lowest placed key: 104 + 96 = 200. Spare slots stand
    // 80 apart without a gap, nine to a row here, and the next row is 56 + 8 lower, at 264.
    for (int32_t i = 8; i <= 16; ++i)
        EXPECT_EQ(RectOf(panel, i), (SPanelRect{48 + 80 * (i - 8), 200, 128 + 80 * (i - 8), 256})) << i;
    for (int32_t i = 17; i <= 19; ++i)
        EXPECT_EQ(RectOf(panel, i), (SPanelRect{48 + 80 * (i - 17), 264, 128 + 80 * (i - 17), 320})) << i;
    // Type 0 places nothing: every slot is spare.
    CPanel* none = MakePanel(2, "N", 1, 2);
    SPanelTypeChoice nothing;
    nothing.width = 500;
    nothing.height = 100;
    none->ApplyPanelType(nothing);
    EXPECT_EQ(none->GetWidth(), 500);
    // With nothing placed the lowest edge counts as 0, so the spare rows start at 96; here each
    // row takes one slot.
    EXPECT_EQ(RectOf(none, 0).top, 96);
    EXPECT_EQ(RectOf(none, 1).top, 96 + 56 + 8);
}

TEST_F(PanelPlacementTest, Grids)
{
    struct SCase
    {
        int32_t type;
        int32_t width;
        int32_t height;
        int32_t columns;
        int32_t rows;
        int32_t placed;
        SPanelRect first;
    };
    // The expected corners agree with half the free space plus 32, rounded up to a multiple of 4.
    // For 15 columns on 1280 that is (1280 - 15 * 84) / 2 + 32 = 42, giving 44; for one row on 600
    // it is (600 - 60) / 2 + 32 = 302, giving 304.
    const SCase cases[] = {
        // GNT19 without a grid: its own 15 x 4, centred on 1280 x 242.
        {eePanelType_GNT19, 1280, 242, 0, 0, 60, {44, 36, 124, 92}},
        // 4 columns and no rows: one row.
        {eePanelType_PresetScreen, 800, 600, 4, 0, 4, {264, 304, 344, 360}},
        // rows only: one column.
        {eePanelType_UserScreen, 300, 300, 0, 2, 2, {140, 124, 220, 180}},
        // neither on a screen type: nothing placed.
        {eePanelType_PresetScreen, 800, 600, 0, 0, 0, {0, 0, 48, 48}},
    };
    for (const SCase& c : cases)
    {
        CPanel* panel = MakePanel(c.type, "G");
        SPanelTypeChoice choice{c.type, c.width, c.height, c.columns, c.rows, {}};
        panel->ApplyPanelType(choice);
        SCOPED_TRACE(c.type);
        EXPECT_EQ(panel->GetItemCount(), c.placed);
        EXPECT_EQ(panel->GetWidth(), c.width);  // grids keep the chosen size
        EXPECT_EQ(panel->GetHeight(), c.height);
        // The case that places nothing has no item 0 to read, so its rectangle is not compared.
        if (c.placed)
            EXPECT_EQ(RectOf(panel, 0), c.first);
    }
}

TEST_F(PanelPlacementTest, LayoutFiles)
{
    // Static, because the source is a plain function pointer: a lambda converts to one only
    // without captures, and it can name a static variable without capturing it.
    static std::vector<SPanelLayoutGeometry> layouts;
    layouts = {{"Grid", true, 3, 2, 40, {}}, {"Map", true, 0, 0, 64, {"oo.o", "o"}}, {"Empty", false, 2, 2, 0, {}},
               {"Huge", true, 1000, 1000, 0, {}}};
    const PanelLayoutSource previous = SetPanelLayoutSource([] { return layouts; });

    CPanel* grid = MakePanel(1, "Grid");
    grid->ApplyPanelType({eePanelType_LayoutFile, 100, 100, 0, 0, "Grid"});
    EXPECT_EQ(grid->GetItemCount(), 6);
    EXPECT_EQ(RectOf(grid, 4), (SPanelRect{48 + 84, 108, 48 + 84 + 80, 108 + 56}));  // key size 40: 80 x 56
    EXPECT_EQ(grid->GetLayoutName(), "Grid");

    CPanel* map = MakePanel(2, "Map", 1, 6);
    map->ApplyPanelType({eePanelType_LayoutFile, 100, 100, 0, 0, "Map"});
    EXPECT_EQ(RectOf(map, 0).left, 48);
    // Key size 64 gives a step of 68 in both directions. The dot in "oo.o" takes up a column
    // without making a key, so the third key is in column 3: 48 + 3 * 68 = 252.
    EXPECT_EQ(RectOf(map, 1).left, 116);
    EXPECT_EQ(RectOf(map, 2).left, 252);
    EXPECT_EQ(RectOf(map, 2).right, 252 + 64);
    EXPECT_EQ(RectOf(map, 3), (SPanelRect{48, 116, 112, 180}));
    EXPECT_EQ(map->GetWidth(), (316 - 13) & ~3);
    EXPECT_EQ(RectOf(map, 4).top, 180 + 48 + 48);  // the rest go to the spare rows

    // An unknown name, a layout without geometry, one needing too many slots: size only.
    for (const char* name : {"Nowhere", "Empty", "Huge"})
    {
        // Each of these ends with no items, the chosen 640 wide panel and no layout name, so a
        // layout that cannot be applied is not recorded on the panel.
        CPanel* panel = MakePanel(3, name);
        panel->ApplyPanelType({eePanelType_LayoutFile, 640, 480, 0, 0, name});
        EXPECT_EQ(panel->GetItemCount(), 0) << name;
        EXPECT_EQ(panel->GetWidth(), 640) << name;
        EXPECT_TRUE(panel->GetLayoutName().empty()) << name;
    }
    // The source outlives the test, so the former one must return. The checks above are EXPECT
    // ones, which go on after a failure; an ASSERT would leave the function before this line.
    SetPanelLayoutSource(previous);
}

// --- the layout dialog's presets ---------------------------------------------------------------

TEST(PanelLayoutPresets, TableAndTerminator)
{
    EXPECT_EQ(g_PanelLayoutPresets[0].control, 1735);
    EXPECT_EQ(g_PanelLayoutPresets[9].width, 1280);
    EXPECT_EQ(g_PanelLayoutPresets[28].type, eePanelType_LayoutFile);
    EXPECT_EQ(g_PanelLayoutPresets[29].control, 0);
    EXPECT_EQ(g_PanelLayoutPresets[29].type, 0);
}

TEST(PanelLayoutPresets, Preselection)
{
    struct SCase
    {
        std::string layout;
        int32_t width;
        int32_t height;
        const char* preset;  // null: nothing
    };
    // A size without a preset of its own falls to "User Defined:", and a layout name wins even
    // over a size that has a preset.
    const SCase cases[] = {
        {"", 1920, 1080, "1920 x 1080"}, {"", 1000, 500, "User Defined:"}, {"", 1280, 242, "GNT19"},
        {"", 0, 0, nullptr},             {"Something", 1920, 1080, "Other Layout:"},
    };
    for (const SCase& c : cases)
    {
        const SPanelLayoutSelection selection = PreselectLayoutPreset(c.layout, c.width, c.height);
        if (!c.preset)
        {
            EXPECT_EQ(selection.index, -1);
            EXPECT_EQ(selection.type, 0);
            continue;
        }
        // Must stop the test on failure: -1 cast to size_t would index far outside the table.
        ASSERT_GE(selection.index, 0) << c.preset;
        EXPECT_STREQ(g_PanelLayoutPresets[static_cast<size_t>(selection.index)].text, c.preset);
    }
}

TEST(PanelLayoutPresets, ChoiceControlsAndOk)
{
    // The first selected radio button wins; a preset's size replaces the dialog's.
    const SPanelLayoutSelection screen = SelectLayoutPreset([](int32_t id) { return id == 1936 || id == 1944; }, 1, 2);
    // Both 1936 and 1944 report as selected and 1936 comes first in the table, so its 1280 x 720
    // replaces the 1 x 2 passed in. Button 1944 alone has no size and keeps 333 x 222.
    EXPECT_EQ(screen.type, eePanelType_PresetScreen);
    EXPECT_EQ(screen.width, 1280);
    EXPECT_EQ(screen.height, 720);
    const SPanelLayoutSelection user = SelectLayoutPreset([](int32_t id) { return id == 1944; }, 333, 222);
    EXPECT_EQ(user.width, 333);
    const SPanelLayoutSelection none = SelectLayoutPreset([](int32_t) { return false; }, 1, 2);
    EXPECT_EQ(none.type, 0);

    struct SCase
    {
        int32_t type;
        bool layoutChosen;
        bool size;
        bool grid;
        bool layout;
        bool ok;
    };
    // Type 3 appears twice because OK depends on a chosen layout there; type 8 leaves the size,
    // grid and layout boxes disabled and still allows OK.
    const SCase cases[] = {
        {0, false, false, false, false, false}, {1, false, false, true, false, true},
        {2, false, true, true, false, true},    {3, false, false, false, true, false},
        {3, true, false, false, true, true},    {8, false, false, false, false, true},
    };
    for (const SCase& c : cases)
    {
        const SPanelLayoutControls controls = LayoutDialogControls(c.type, true, c.layoutChosen);
        EXPECT_EQ(controls.sizeEnabled, c.size) << c.type;
        EXPECT_EQ(controls.gridEnabled, c.grid) << c.type;
        EXPECT_EQ(controls.layoutEnabled, c.layout) << c.type;
        EXPECT_EQ(controls.okEnabled, c.ok) << c.type << c.layoutChosen;
    }
    EXPECT_FALSE(LayoutDialogControls(1, false, false).gridShown);

    // A type 1 choice keeps the grid and drops the layout name it is given.
    const SPanelTypeChoice choice = MakeTypeChoice(screen, 4, 3, "ignored");
    EXPECT_EQ(choice.type, eePanelType_PresetScreen);
    EXPECT_EQ(choice.columns, 4);
    EXPECT_TRUE(choice.layoutName.empty());
}

}  // namespace
