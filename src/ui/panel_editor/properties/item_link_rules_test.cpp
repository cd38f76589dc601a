/*
 * Runs the rules behind the property pages of storage, view and visual link items without any
 * window: items are built on a panel page, changed through the rule functions and read back. Where
 * stores are tested, GetChangeCount is sampled beforehand, so a test can tell a real modification
 * from a store that found nothing to write. Table rows run in order on one shared item, so a row's
 * expected result depends on what the rows before it left behind; inserting or moving a row
 * changes the others.
 */
#include "ui/panel_editor/properties/item_link_rules.h"

#include <gtest/gtest.h>

#include "model/matrix.h"
#include "model/view_information.h"
#include "panels/model/configuration_page_items.h"
#include "panels/model/panel_page.h"
#include "panels/model/panel_test_support.h"
#include "panels/model/visual_link_item.h"
#include "storage/storage_bin.h"
#include "storage/storage_folder.h"

namespace item_link_rules_test {

class ItemLinkRulesTest : public panel_test::PanelFixture
{
protected:
    ItemLinkRulesTest() : m_Page(MakePanel(1, "Desk", 1, 0)->GetPage(0)) {}
    CPanel_Page* m_Page;
};

TEST_F(ItemLinkRulesTest, AStorageListTakesAFolderButNeverAPreset)
{
    auto* item = new CPanelPageItem_Storage(m_Page, {10, 10, 200, 200}, eePageItem_StorageList);  // the page owns it
    auto* folder = new CMatrix_Storage(Commissioner());
    folder->RegisterInMatrix();
    CMatrix_StorageBin* preset = folder->CreateBin();
    // The item starts without a storage, so refusing the preset leaves null and reports no change.
    // The folder is then stored once, and its repeat changes nothing. The second preset reports
    // true because it clears the stored folder, while the page in the last row finds nothing left
    // to clear.
    const struct
    {
        CMatrix_Component* dropped;
        CMatrix_Storage* stored;
        bool changed;
    } cases[] = {{preset, nullptr, false}, {folder, folder, true}, {folder, folder, false},
                 {preset, nullptr, true}, {m_Page, nullptr, false}};
    for (const auto& c : cases)
    {
        const uint32_t changes = item->GetChangeCount();
        EXPECT_EQ(storage_item_page::StoreStorage(*item, c.dropped), c.changed);
        EXPECT_EQ(item->GetStorage(), c.stored);
        EXPECT_EQ(item->GetChangeCount() != changes, c.changed);
    }
    // Storing options just loaded must be a no-op. The same struct is then altered in one field,
    // so the second store can only report that difference.
    storage_item_page::SOptions options = storage_item_page::Load(*item);
    uint32_t changes = item->GetChangeCount();
    EXPECT_FALSE(storage_item_page::StoreOptions(*item, options));
    EXPECT_EQ(item->GetChangeCount(), changes);
    options.deleteDiscs = true;
    EXPECT_TRUE(storage_item_page::StoreOptions(*item, options));
    EXPECT_TRUE(item->GetOptions().deleteDiscs);
    EXPECT_NE(item->GetChangeCount(), changes);
}

TEST_F(ItemLinkRulesTest, AViewItemsModesAreStoredOnlyWhenTheyChange)
{
    auto* item = new CPanelPageItem_View(m_Page, {10, 10, 200, 200}, eePageItem_Views);
    // The first row stores 0 and expects no change, which pins the confirmation mode's starting
    // value at 0. View and lock must start at something other than 1 for their first rows to count
    // as changes.
    const struct
    {
        view_item_page::EMode mode;
        int32_t value;
        bool changed;
    } cases[] = {{view_item_page::eeMode_Confirmation, 0, false}, {view_item_page::eeMode_Confirmation, 2, true},
                 {view_item_page::eeMode_View, 1, true},          {view_item_page::eeMode_View, 1, false},
                 {view_item_page::eeMode_Lock, 1, true}};
    for (const auto& c : cases)
    {
        const uint32_t changes = item->GetChangeCount();
        EXPECT_EQ(view_item_page::StoreMode(*item, c.mode, c.value), c.changed);
        // The loaded modes are indexed by the mode's enumerator, so the read-back also shows that
        // the value landed in the right slot.
        EXPECT_EQ(view_item_page::Load(*item).modes[c.mode], c.value);
        EXPECT_EQ(item->GetChangeCount() != changes, c.changed);
    }
    auto* view = new CMatrix_ViewInformation(Commissioner());
    m_Root.GetViews().AddTail(view);
    EXPECT_TRUE(view_item_page::StoreView(*item, view));
    EXPECT_EQ(item->GetView(), view);
    EXPECT_FALSE(view_item_page::StoreView(*item, view));
    EXPECT_TRUE(view_item_page::StoreView(*item, nullptr)) << "an empty button clears the view";
    EXPECT_EQ(item->GetView(), nullptr);
}

TEST_F(ItemLinkRulesTest, TheDisplayListOffersTheNamedColumnsZeroToTwo)
{
    m_Root.SetLabelTypeName(1, "Short Name");
    // Column 3 gets a name on purpose: the list must still hold three entries, so naming a column
    // beyond 2 does not extend it.
    m_Root.SetLabelTypeName(3, "Mixer Name");
    const std::vector<visual_link_page::SDisplayEntry> entries = visual_link_page::DisplayEntries(m_Root);
    ASSERT_EQ(entries.size(), 3u);
    // Column 0 is given no name here, so the expected text is built from the root's own answer
    // instead of a literal.
    EXPECT_EQ(entries[0].text, "00 - " + m_Root.GetLabelTypeName(0, true));
    EXPECT_EQ(entries[1].text, "01 - Short Name");
    EXPECT_EQ(entries[1].column, 1);
    EXPECT_EQ(entries[2].column, 2);
    // FindDisplay turns a column into an index in the list, or -1. Column 3 yields -1 although it
    // has a name, as do values outside the range on either side.
    const struct
    {
        int32_t column;
        int entry;
    } cases[] = {{0, 0}, {1, 1}, {2, 2}, {3, -1}, {-1, -1}, {10, -1}};
    for (const auto& c : cases)
        EXPECT_EQ(visual_link_page::FindDisplay(entries, c.column), c.entry) << c.column;
}

TEST_F(ItemLinkRulesTest, UntickingShowPoolingClearsExpandAndEditPooling)
{
    auto* item = new CPanelPageItem_VisualLink(m_Page, {10, 10, 200, 200}, eePageItem_VisualLink);
    visual_link_page::SState state = visual_link_page::Load(*item);
    uint32_t changes = item->GetChangeCount();
    EXPECT_FALSE(visual_link_page::Store(*item, state));
    EXPECT_EQ(item->GetChangeCount(), changes);
    // The last two fields are what the item must hold after the store. In the second row edit and
    // expand are both asked for, but with show off both end up false; the third row shows that
    // expand comes back once show is on again.
    const struct
    {
        bool show, edit, expand;
        bool storedEdit, storedExpand;
    } cases[] = {{true, true, true, true, true}, {false, true, true, false, false}, {true, false, true, false, true},
                 {false, false, true, false, false}};
    for (const auto& c : cases)
    {
        state.showPooling = c.show;
        state.editPooling = c.edit;
        state.expand = c.expand;
        visual_link_page::Store(*item, state);
        EXPECT_EQ(item->IsShowPooling(), c.show);
        EXPECT_EQ(item->IsEditPooling(), c.storedEdit) << c.show << c.edit << c.expand;
        EXPECT_EQ(item->IsExpand(), c.storedExpand) << c.show << c.edit << c.expand;
    }
    // Reloading brings the state back in line with the item, whose last row dropped the requested
    // expand, before two other fields are changed.
    state = visual_link_page::Load(*item);
    state.viewOnly = !state.viewOnly;
    state.display = 2;
    changes = item->GetChangeCount();
    EXPECT_TRUE(visual_link_page::Store(*item, state));
    EXPECT_NE(item->GetChangeCount(), changes);
    EXPECT_EQ(item->GetDisplay(), 2);
    EXPECT_EQ(item->IsViewOnly(), state.viewOnly);
    EXPECT_FALSE(visual_link_page::StoreTarget(*item, m_Page)) << "a page is no signal";
    EXPECT_EQ(item->GetStaticTarget(), nullptr);
}

}  // namespace item_link_rules_test
