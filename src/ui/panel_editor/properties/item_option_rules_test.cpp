/*
 * Exercises the load and store rules of edit-control, browser and group-box items on real items
 * placed on a panel page. Stores are judged by their return value, by the item's state read back
 * and by whether its change count moved. The layout tests also pin down how typed names are
 * cleaned and numbered, which layout is active afterwards and what a deletion by name takes away.
 * Table rows share one item and build on each other, so their order matters.
 */
#include "ui/panel_editor/properties/item_option_rules.h"

#include <gtest/gtest.h>

#include <memory>

#include "gadgets/gadget_parameter.h"
#include "panels/model/content_items.h"
#include "panels/model/group_box_item.h"
#include "panels/model/page_items.h"
#include "panels/model/panel_page.h"
#include "panels/model/panel_test_support.h"

namespace item_option_rules_test {

class ItemOptionRulesTest : public panel_test::PanelFixture
{
protected:
    ItemOptionRulesTest() : m_Page(MakePanel(1, "Desk", 1, 0)->GetPage(0)) {}
    // Reduces the entries to their texts so that a whole list, order included, can be compared in
    // one expectation.
    static std::vector<std::string> Entries(const group_layout_page::SState& state)
    {
        std::vector<std::string> texts;
        for (const auto& entry : state.entries)
            texts.push_back(entry.text);
        return texts;
    }
    CPanel_Page* m_Page;
};

TEST_F(ItemOptionRulesTest, AnEditControlsFlagsAndParameterAreStoredOnlyWhenTheyChange)
{
    auto* item = new CPanelPageItem_EditControl(m_Page, {10, 10, 200, 40}, eePageItem_ParameterInput);  // the page owns it
    edit_control_page::SState flags = edit_control_page::Load(*item);
    uint32_t changes = item->GetChangeCount();
    // Writing back what was just loaded must neither report a change nor move the count.
    EXPECT_FALSE(edit_control_page::StoreFlags(*item, flags));
    EXPECT_EQ(item->GetChangeCount(), changes);
    flags.showCommitButton = true;
    EXPECT_TRUE(edit_control_page::StoreFlags(*item, flags));
    EXPECT_TRUE(item->IsShowCommitButton());
    EXPECT_FALSE(item->IsReadOnly());
    EXPECT_NE(item->GetChangeCount(), changes);

    // The test owns the parameter while the item only points to it, and the item lives on with its
    // page. The last store below clears the attachment before the parameter is freed.
    auto parameter = std::make_unique<CGadget_Parameter>(nullptr, 1, "Gain");
    EXPECT_TRUE(edit_control_page::StoreParameter(*item, parameter.get()));
    EXPECT_EQ(edit_control_page::Load(*item).parameter, parameter.get());
    // Sampled again because the store above moved the count; the repeat must leave it where it is
    // now.
    changes = item->GetChangeCount();
    EXPECT_FALSE(edit_control_page::StoreParameter(*item, parameter.get()));
    EXPECT_EQ(item->GetChangeCount(), changes);
    EXPECT_TRUE(edit_control_page::StoreParameter(*item, m_Page)) << "a page is no parameter: cleared";
    EXPECT_EQ(item->GetAttachment(), nullptr);
}

TEST_F(ItemOptionRulesTest, ABrowsersAddressesAndOptionsAreStoredOnlyWhenTheyChange)
{
    auto* item = new CPanelPageItem_Browser(m_Page, {10, 10, 200, 200}, eePageItem_Browser);
    // Loaded once and then changed row by row, so the fields the table does not name keep their
    // initial values throughout.
    browser_page::SState state = browser_page::Load(*item);
    // The rows cover both ways of marking the item: the second changes only an address, the third
    // only an option. The first repeats the fresh state and the last repeats the third, so neither
    // may count as a change.
    const struct
    {
        const char* base;
        bool persistent;
        bool changed;
    } cases[] = {{"", false, false}, {"http://studio", false, true}, {"http://studio", true, true},
                 {"http://studio", true, false}};
    for (const auto& c : cases)
    {
        state.baseUrl = c.base;
        state.persistent = c.persistent;
        const uint32_t changes = item->GetChangeCount();
        EXPECT_EQ(browser_page::Store(*item, state), c.changed) << c.base << c.persistent;
        EXPECT_EQ(item->GetChangeCount() != changes, c.changed) << c.base << c.persistent;
        EXPECT_EQ(browser_page::Load(*item), state);
    }
}

TEST_F(ItemOptionRulesTest, LayoutsAreListedByNameAfterTheDefaultWithTheActiveOneSelected)
{
    auto* box = new CPanelPageItem_GroupBox(m_Page, {10, 10, 400, 300}, eePageItem_VirtualPages);
    // Added out of name order, so the expected list shows that Load sorts. News comes first among
    // the layouts and gets index 1, after "<default>".
    box->AddLayout("Tx");
    CPanelPageItem_GroupBox_Layout* news = box->AddLayout("News");
    box->AddLayout("Sport");
    // Taken after the layouts are added, as adding marks the box modified.
    const uint32_t changes = box->GetChangeCount();
    group_layout_page::SState state = group_layout_page::Load(*box);
    EXPECT_EQ(Entries(state), (std::vector<std::string>{"<default>", "News", "Sport", "Tx"}));
    EXPECT_EQ(state.selected, 0);
    EXPECT_FALSE(state.layoutActive);
    group_layout_page::Choose(*box, news);
    state = group_layout_page::Load(*box);
    EXPECT_EQ(state.selected, 1);
    EXPECT_TRUE(state.layoutActive);
    EXPECT_EQ(box->GetChangeCount(), changes) << "listing and choosing store nothing";
    group_layout_page::Choose(*box, nullptr);
    EXPECT_EQ(box->GetLayout(), nullptr);

    EXPECT_FALSE(group_layout_page::StoreName(*box, box->GetName()));
    EXPECT_TRUE(group_layout_page::StoreName(*box, "Studio Desk"));
    EXPECT_EQ(box->GetName(), "Studio Desk");
    EXPECT_NE(box->GetChangeCount(), changes);
}

TEST_F(ItemOptionRulesTest, AddCleansTheNameNumbersATakenOneAndMakesItActive)
{
    auto* box = new CPanelPageItem_GroupBox(m_Page, {10, 10, 400, 300}, eePageItem_VirtualPages);
    // Names pile up from row to row: "Main Show" exists after the first row, so the second becomes
    // "Main Show 1" and the last "Main Show 2". "<default>" loses its brackets and so cannot be
    // mistaken for the default entry, while "<>" and blanks clean to nothing.
    const struct
    {
        const char* typed;
        const char* made;  // null: none
    } cases[] = {{"  Main   Show ", "Main Show"}, {"Main Show", "Main Show 1"}, {"<default>", "default"},
                 {"<>", nullptr},                 {"   ", nullptr},           {"Main Show", "Main Show 2"}};
    for (const auto& c : cases)
    {
        CPanelPageItem_GroupBox_Layout* layout = group_layout_page::Add(*box, c.typed);
        if (!c.made)
        {
            EXPECT_EQ(layout, nullptr) << c.typed;
            // The row before "<>" left a layout active, so null here shows that a refused name
            // really switches back to the default.
            EXPECT_EQ(box->GetLayout(), nullptr) << "the default is active";
            continue;
        }
        ASSERT_NE(layout, nullptr) << c.typed;
        EXPECT_EQ(layout->GetName(), c.made);
        EXPECT_EQ(box->GetLayout(), layout);
    }
    // Six rows less the two refused names.
    EXPECT_EQ(box->GetLayouts().size(), 4u);
}

TEST_F(ItemOptionRulesTest, RenamingOntoAnotherNameMakesTwinsAndDeleteRemovesTheFirstInTheBoxsOrder)
{
    auto* box = new CPanelPageItem_GroupBox(m_Page, {10, 10, 400, 300}, eePageItem_VirtualPages);
    CPanelPageItem_GroupBox_Layout* first = box->AddLayout("Alpha");
    CPanelPageItem_GroupBox_Layout* second = box->AddLayout("Beta");
    // Gives the page a use of the first layout, so that the last check can show the deletion
    // removing it.
    box->SetLayoutForPage(m_Page, first);
    EXPECT_FALSE(group_layout_page::Rename(*box, *second, " <> ")) << "an empty name is refused";
    EXPECT_TRUE(group_layout_page::Rename(*box, *second, " Alpha "));
    EXPECT_EQ(second->GetName(), "Alpha") << "no test for clashes";
    // Makes the passed layout the active one, so the null layout checked after Delete is a real
    // change.
    group_layout_page::Choose(*box, second);
    EXPECT_TRUE(group_layout_page::Delete(*box, *second));
    EXPECT_EQ(box->GetLayout(), nullptr);
    ASSERT_EQ(box->GetLayouts().size(), 1u);
    // second was passed to Delete, but first has the same name and comes earlier in the box, so
    // first is removed and second stays.
    EXPECT_EQ(box->GetLayouts().front().get(), second) << "the first of the name went";
    EXPECT_EQ(box->GetLayoutForPage(m_Page), nullptr) << "the page's use of it went too";
}

}  // namespace item_option_rules_test
