/*
 * Exercises the commands of the panel layout editor without a window: a panel is built, a page or
 * selection set, and a command id or mouse event sent to m_Layout. The result is then read back
 * from the panel model, from the layout's own state or from what m_Host recorded. m_Host also
 * plays the user, since its answer, pageName, layoutChoice and pictureFile are set before the
 * command that would ask for them. Each MakePanel call puts its new panel into the layout, so one
 * test can go through several panels. Page -1 selects layout mode, while page numbers from 0
 * select real pages.
 */
#include "ui/panel_editor/panel_layout.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "app/application.h"
#include "core/recording_painter.h"
#include "core/test_support.h"
#include "model/signal.h"
#include "panels/model/group_box_item.h"
#include "panels/model/key_function.h"
#include "panels/model/page_item.h"
#include "panels/model/page_items.h"
#include "panels/model/panel.h"
#include "panels/model/panel_button.h"
#include "panels/model/panel_page.h"
#include "ui/panel_editor/panel_layout_test_support.h"

namespace panel_layout_commands_test {

using panel_layout_test_support::PanelLayoutTest;
namespace pc = panel_command;

/// The entry of a command anywhere in a menu, or null.
const SGotoMenuEntry* Find(const std::vector<SGotoMenuEntry>& menu, uint32_t command)
{
    // Depth-first search in menu order, so the first match wins. The pointer refers into the
    // vector passed in: it is good only while that menu lives and is not assigned anew.
    for (const SGotoMenuEntry& entry : menu)
    {
        // An entry that opens a submenu is skipped even when its command matches, so a hit is an
        // item that can be chosen itself.
        if (entry.command == command && entry.submenu.empty())
            return &entry;
        if (const SGotoMenuEntry* inner = Find(entry.submenu, command))
            return inner;
    }
    return nullptr;
}

/// The function codes of a key on every page: how the tests tell the pages apart.
std::vector<int32_t> FunctionsOfPages(CPanel& panel, int32_t key)
{
    // Read in page order, the result shows a copy as a doubled value, a move as two swapped values
    // and a deletion as a gap closed up.
    std::vector<int32_t> functions;
    for (int32_t page = 0; page < panel.GetPageCount(); ++page)
        functions.push_back(panel.GetItem(key)->GetFunction(page, true));
    return functions;
}

class PanelCommandsTest : public PanelLayoutTest
{
protected:
    /// Five pages, page k's key 0 carrying a function of its own, so pages can be followed.
    CPanel* MakeMarkedPanel(int32_t pages)
    {
        // The panel gets three keys, but key 0 alone carries the marks. The page count must not
        // exceed the five entries of kFunctions, which the loop indexes by page.
        CPanel* panel = MakePanel(3, pages);
        for (int32_t page = 0; page < pages; ++page)
            panel->GetItem(0)->SetFunction(page, kFunctions[page]);
        return panel;
    }
    // The five values have to differ from each other, or a swap of two pages would go unnoticed.
    static constexpr int32_t kFunctions[] = {eeKey_Source, eeKey_Target, eeKey_Take, eeKey_Preview, eeKey_Control};
};

// Each case starts from a fresh five-page panel marked S, T, K, P, C, so the cases do not depend
// on one another. The layout and the host are shared by them all, which is why page and answer are
// set every time.
TEST_F(PanelCommandsTest, PageCommandsCopyMoveAndDeletePagesWithTheirKeys)
{
    struct SCase
    {
        const char* what;
        int32_t page;
        uint32_t command;
        std::optional<EMessageAnswer> answer;
        bool runs;
        int32_t shown;                  // the page shown afterwards
        std::vector<int32_t> functions; // key 0's function on each page afterwards
    };
    const int32_t S = eeKey_Source, T = eeKey_Target, K = eeKey_Take, P = eeKey_Preview, C = eeKey_Control;
    // Pages count from 0 here. Copying page 2 inserts the copy at 3 and shows it; a new page goes
    // to the end as page 5, where key 0 has function 0. "Forward" means towards page 0: page 2
    // becomes 1 and K changes places with T. After a deletion the same index stays shown, now
    // holding the next page, unless it was the last: deleting page 4 shows page 3.
    const SCase cases[] = {
        {"copy page 3 of 5", 2, pc::kCopyPage, {}, true, 3, {S, T, K, K, P, C}},
        {"new page", 1, pc::kNewPage, {}, true, 5, {S, T, K, P, C, 0}},
        {"move < on page 0", 0, pc::kMovePageForward, {}, false, 0, {S, T, K, P, C}},
        {"move <", 2, pc::kMovePageForward, {}, true, 1, {S, K, T, P, C}},
        {"move >", 2, pc::kMovePageBack, {}, true, 3, {S, T, P, K, C}},
        {"move > on the last page", 4, pc::kMovePageBack, {}, false, 4, {S, T, K, P, C}},
        {"delete the last page", 4, pc::kDeletePage, EMessageAnswer::Yes, true, 3, {S, T, K, P}},
        {"delete page 1", 1, pc::kDeletePage, EMessageAnswer::Yes, true, 1, {S, K, P, C}},
        {"delete, answered No", 1, pc::kDeletePage, EMessageAnswer::No, false, 1, {S, T, K, P, C}},
        {"delete, nobody to answer", 1, pc::kDeletePage, {}, false, 1, {S, T, K, P, C}},
    };
    for (const SCase& c : cases)
    {
        CPanel* panel = MakeMarkedPanel(5);
        m_Layout.SetPage(c.page);
        // An empty answer stands for a question that nobody answers. The deletion must then be
        // refused just as for No.
        m_Host.answer = c.answer;
        // The deletions not answered Yes are offered all the same.
        EXPECT_EQ(m_Layout.CommandState(c.command)->enabled, c.runs || c.command == pc::kDeletePage) << c.what;
        // The return value tells whether the command did its work: a move past either end and a
        // deletion without a Yes both give false and leave the pages as they were.
        EXPECT_EQ(m_Layout.OnCommand(c.command), c.runs) << c.what;
        EXPECT_EQ(m_Layout.GetPage(), c.shown) << c.what;
        EXPECT_EQ(FunctionsOfPages(*panel, 0), c.functions) << c.what;
        // Every page stores its own index, so inserting, moving or removing one has to renumber
        // the others. A stale index would show up here even when the functions are in the right
        // order.
        for (int32_t page = 0; page < panel->GetPageCount(); ++page)
            EXPECT_EQ(panel->PeekPage(page)->GetIndex(), page) << c.what;
    }
    // The list of questions grows over all cases. That the deletion question comes first also
    // shows that the copy, new and move commands before it asked nothing.
    EXPECT_EQ(m_Host.questions.front(), "Delete the selected page?");
    // Deleting page 0 of two shows page 0; one page cannot be deleted.
    CPanel* two = MakeMarkedPanel(2);
    m_Layout.SetPage(0);
    m_Host.answer = EMessageAnswer::Yes;
    EXPECT_TRUE(m_Layout.OnCommand(pc::kDeletePage));
    EXPECT_EQ(m_Layout.GetPage(), 0);
    // With S and T on two pages, T alone remains: the page that was page 1 has moved down to index
    // 0.
    EXPECT_EQ(FunctionsOfPages(*two, 0), std::vector<int32_t>{T});
    EXPECT_FALSE(m_Layout.CommandState(pc::kDeletePage)->enabled);
}

TEST_F(PanelCommandsTest, NewPageNeedsKeysAndTheLimitAndLayoutModeHasNoPageCommands)
{
    MakePanel(0, 1);
    EXPECT_FALSE(m_Layout.CommandState(pc::kNewPage)->enabled) << "a panel without keys";
    // One key is enough to lift the first restriction, so the page limit alone disables the
    // command here.
    CPanel* panel = MakePanel(1, CPanel::kMaxPages);
    EXPECT_FALSE(m_Layout.CommandState(pc::kNewPage)->enabled) << "1024 pages";
    // Copying adds a page too and is held to the same limit. The count below confirms that the
    // refused copy left no half-made page behind.
    EXPECT_FALSE(m_Layout.OnCommand(pc::kCopyPage));
    EXPECT_EQ(panel->GetPageCount(), CPanel::kMaxPages);
    MakePanel(2, 3);
    // Layout mode shows no single page, so commands that act on the current page have nothing to
    // work on. A new page needs no current page and stays available, as the last check shows.
    m_Layout.SetPage(-1);
    for (uint32_t id : {pc::kCopyPage, pc::kMovePageBack, pc::kRenamePage, pc::kDeletePage, pc::kDrawMode})
        EXPECT_FALSE(m_Layout.CommandState(id)->enabled) << id;
    EXPECT_TRUE(m_Layout.CommandState(pc::kNewPage)->enabled);
}

// A page's content lives in several places: its own items, the buttons that the keys hold for it,
// and the layout each group box remembers for it. The copy has to take over all three.
TEST_F(PanelCommandsTest, ACopiedPageKeepsItsItemsAndItsGroupBoxLayouts)
{
    CPanel* panel = MakeMarkedPanel(2);
    // The box is put on page -1, the panel-wide one, so it exists once for all pages. What differs
    // from page to page is the layout it shows.
    auto* box = new CPanelPageItem_GroupBox(panel->GetPage(-1), {32, 32, 500, 150}, eePageItem_VirtualPages);
    CPanelPageItem_GroupBox_Layout* cams = box->AddLayout("Cams");
    // Page 1 alone gets this choice. The check on page 2 further down can therefore succeed only
    // if the copy command carried it over.
    box->SetLayoutForPage(panel->GetPage(1), cams);
    new CPanelPage_Item(panel->GetPage(1), {300, 100, 360, 140}, 33001);
    m_Layout.SetPage(1);
    m_Host.pageName = "Studio";
    ASSERT_TRUE(m_Layout.OnCommand(pc::kRenamePage));
    // Tab 2 belongs to page index 1: the tabs run one ahead of the page indices, and the number in
    // the text counts from 1.
    EXPECT_EQ(m_Layout.GetPageTabs()[2], "2 - Studio");
    ASSERT_TRUE(m_Layout.OnCommand(pc::kCopyPage));
    ASSERT_EQ(panel->GetPageCount(), 3);
    EXPECT_EQ(m_Layout.GetPage(), 2);
    EXPECT_EQ(box->GetLayoutForPage(panel->PeekPage(2)), cams) << "the copy shows the same layout";
    // GetLayoutForPage reads what is remembered for a page, GetLayout what the box shows now. Both
    // are checked because showing the copy has to bring the two into line.
    EXPECT_EQ(box->GetLayout(), cams) << "and the shown page switched the box to it";
    EXPECT_EQ(panel->PeekPage(2)->GetItems().GetSize(), 1);
    EXPECT_NE(panel->PeekPage(2)->GetItems().GetAt(0), panel->PeekPage(1)->GetItems().GetAt(0)) << "a clone";
    // The key itself is not doubled. It gains a second button for page 2, which points back to the
    // same key but is an object of its own, so editing one page's button leaves the other alone.
    CPanel_Button* copy = panel->GetItem(0)->GetKey(2, false);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->GetItem(), panel->GetItem(0));
    EXPECT_NE(copy, panel->GetItem(0)->GetKey(1, false));
    // Cancelling the name dialog changes nothing.
    m_Host.pageName.reset();
    // An empty pageName plays the cancelled dialog, and the command then reports that nothing was
    // done.
    EXPECT_FALSE(m_Layout.OnCommand(pc::kRenamePage));
}

// The first selected object is the reference, and the commands change the one selected after it.
// The order of the two Select calls therefore decides the result.
TEST_F(PanelCommandsTest, AlignmentMovesAndSizesEveryOtherObjectAfterTheFirstSelected)
{
    struct SCase
    {
        uint32_t command;
        SPanelRect second;  // the second selected key afterwards (the first: 100,40 - 180,96)
    };
    // Key 1 starts at (200, 60) - (240, 140): 40 x 80.
    const SCase cases[] = {
        {pc::kAlignLeft, {100, 60, 140, 140}},   {pc::kAlignRight, {140, 60, 180, 140}},
        {pc::kAlignTop, {200, 40, 240, 120}},    {pc::kAlignBottom, {200, 16, 240, 96}},
        {pc::kCentreHorizontally, {120, 60, 160, 140}}, {pc::kCentreVertically, {200, 28, 240, 108}},
        {pc::kSameWidth, {200, 60, 280, 140}},   {pc::kSameHeight, {200, 60, 240, 116}},
        {pc::kSameSize, {200, 60, 280, 116}},
    };
    // Aligning moves without resizing: to the right edge 180, the 40 wide key starts at 140; to
    // the bottom edge 96, the 80 high key starts at 16. Centring uses the middle of the reference:
    // (100 + 180) / 2 = 140 gives 120 to 160, and (40 + 96) / 2 = 68 gives 28 to 108. The size
    // commands keep the left and top edges and move the right and bottom ones, so a width of 80
    // ends at 280 and a height of 56 at 116.
    for (const SCase& c : cases)
    {
        CPanel* panel = MakePanel(2, 1);
        panel->GetItem(0)->SetRect({100, 40, 180, 96});
        panel->GetItem(1)->SetRect({200, 60, 240, 140});
        m_Layout.SetPage(-1);
        // The second argument decides between replacing the selection (false) and adding to it
        // (true). With this one key selected there is no partner to align, so the command must be
        // inactive.
        m_Layout.Select(panel->GetItem(0), false, true);
        EXPECT_FALSE(m_Layout.CommandState(c.command)->enabled) << "one object";
        m_Layout.Select(panel->GetItem(1), true, true);
        ASSERT_TRUE(m_Layout.OnCommand(c.command)) << c.command;
        const SPanelRect& r = panel->GetItem(1)->GetRect();
        // All four edges are compared at once, so an alignment that also changed the size would
        // fail.
        EXPECT_EQ((std::array{r.left, r.top, r.right, r.bottom}),
                  (std::array{c.second.left, c.second.top, c.second.right, c.second.bottom}))
            << c.command;
        const SPanelRect& first = panel->GetItem(0)->GetRect();
        EXPECT_EQ(first.left, 100) << "the reference stays";
    }
}

TEST_F(PanelCommandsTest, SpaceEvenlySpreadsBetweenTheOuterObjectsInEdgeOrder)
{
    CPanel* panel = MakePanel(4, 1);
    // Widths 40, 20, 40, 40; selected in the order 0, 2, 1, 3 with key 1 between 0 and 2.
    panel->GetItem(0)->SetRect({100, 40, 140, 80});
    panel->GetItem(1)->SetRect({150, 40, 170, 80});
    panel->GetItem(2)->SetRect({160, 40, 200, 80});
    panel->GetItem(3)->SetRect({300, 40, 340, 80});
    m_Layout.SetPage(-1);
    // Key 0 starts a new selection and the rest are added. Choosing key 2 before key 1 makes
    // selection order differ from position, which the spreading must ignore.
    for (int32_t i : {0, 2})
        m_Layout.Select(panel->GetItem(i), i != 0, true);
    EXPECT_FALSE(m_Layout.CommandState(pc::kSpaceAcross)->enabled) << "only with more than two objects";
    EXPECT_FALSE(m_Layout.OnCommand(pc::kSpaceAcross));
    for (int32_t i : {1, 3})
        m_Layout.Select(panel->GetItem(i), true, true);
    ASSERT_TRUE(m_Layout.OnCommand(pc::kSpaceAcross));
    // Span 100..340 = 240, widths 140: gap (240 - 140) / 3 = 33.
    const int32_t lefts[] = {100, 173, 226, 299};
    // Each left edge is the previous right edge plus 33: 100 + 40 + 33 = 173, then 173 + 20 + 33 =
    // 226, then 226 + 40 + 33 = 299. The division drops a remainder of 1, so the last key ends at
    // 339 instead of 340.
    for (int32_t i = 0; i < 4; ++i)
        EXPECT_EQ(panel->GetItem(i)->GetRect().left, lefts[i]) << i;
    // Objects wider than the span: no gap, each starts where the previous one ends.
    for (int32_t i = 0; i < 4; ++i)
        panel->GetItem(i)->SetRect({100 + 10 * i, 40, 200 + 10 * i, 80});
    // All four keys are still selected. They now span 100 to 230, which is 130, against widths of
    // 400 in total; the gap would be negative and is held at 0, giving 100, 200, 300 and 400.
    ASSERT_TRUE(m_Layout.OnCommand(pc::kSpaceAcross));
    for (int32_t i = 0; i < 4; ++i)
        EXPECT_EQ(panel->GetItem(i)->GetRect().left, 100 + 100 * i) << i;
}

// A right click first settles the selection and then builds the menu from it. The test follows
// that order and afterwards runs commands from the menus it opened.
TEST_F(PanelCommandsTest, RightClicksChooseTheMenuOfTheObjectUnderThePoint)
{
    CPanel* panel = MakePanel(3, 2);
    auto* item = new CPanelPage_Item(panel->GetPage(0), {400, 100, 460, 150}, 33001);
    m_Layout.SetPage(0);
    struct SCase
    {
        const char* what;
        std::vector<std::pair<int, int>> clicks;  // the last one opens the menu; Shift adds the earlier
        uint32_t present;
        uint32_t absent;
    };
    const SCase cases[] = {
        {"one key: popup 0 of 602", {{40, 40}}, pc::kRecopyPicture, pc::kCopyStyle},
        {"a page item: popup 0 of 601", {{420, 120}}, pc::kDelete, pc::kItemProperties},
        {"empty space: 399", {{700, 150}}, pc::kCreateKeyHere, pc::kDelete},
    };
    // Each case looks for one command that must be there and one that must not, as a menu holding
    // everything would pass the first check alone.
    for (const SCase& c : cases)
    {
        // Starting without a selection makes the click itself pick the object. A selection left
        // from the case before could otherwise lead to a different menu.
        m_Layout.ClearSelection();
        const auto menu = m_Layout.ContextMenuAt(c.clicks.back().first, c.clicks.back().second, 0);
        EXPECT_NE(Find(menu, c.present), nullptr) << c.what;
        EXPECT_EQ(Find(menu, c.absent), nullptr) << c.what;
    }
    EXPECT_EQ(m_Layout.GetCurrent(), nullptr) << "empty space cleared the selection";
    // Two keys selected: popup 1 with alignment and Copy Style, and no Recopy.
    m_Layout.Select(panel->GetItem(0), false, false);
    // Adding to the selection makes two keys. The click at (40, 40) then lands on key 0, which is
    // already among them.
    m_Layout.Select(panel->GetItem(1), true, false);
    auto menu = m_Layout.ContextMenuAt(40, 40, 0);
    ASSERT_NE(Find(menu, pc::kAlignLeft), nullptr);
    EXPECT_TRUE(Find(menu, pc::kAlignLeft)->enabled);
    EXPECT_NE(Find(menu, pc::kCentreHorizontally), nullptr);
    EXPECT_NE(Find(menu, pc::kCopyStyle), nullptr);
    EXPECT_EQ(Find(menu, pc::kRecopyPicture), nullptr);
    EXPECT_EQ(Find(menu, pc::kRemovePicture)->text, "Remove Picture (BMP)");
    EXPECT_EQ(m_Layout.GetSelection().size(), 2u) << "a click on a selected key keeps the selection";
    // The menu on the panel: the new key fits here, not at the panel's right edge; no group box
    // under the point leaves "Layout" inactive.
    m_Layout.ClearSelection();
    menu = m_Layout.ContextMenuAt(700, 100, 0);
    // The new key is 80 wide, as the rectangle checked further down shows. From 700 it ends at
    // 780; from 990 it would reach 1070, beyond the panel.
    EXPECT_TRUE(Find(menu, pc::kCreateKeyHere)->enabled);
    EXPECT_FALSE(Find(menu, pc::kLayoutSubmenu)->enabled);
    EXPECT_FALSE(Find(menu, 23779)->enabled) << "QW1596 has no arrangement";
    EXPECT_FALSE(Find(menu, 23833)->enabled) << "rescale only with Ctrl";
    EXPECT_TRUE(Find(m_Layout.ContextMenuAt(700, 100, eePanelMod_Ctrl), 23833)->enabled);
    EXPECT_FALSE(Find(m_Layout.ContextMenuAt(990, 100, 0), pc::kCreateKeyHere)->enabled);
    // Create new button here: a blank key at the point on the 4-pixel grid, selected.
    m_Layout.ContextMenuAt(702, 101, 0);
    // The command carries no coordinates and uses the point of the last context menu, so
    // ContextMenuAt has to come first. The point (702, 101) is rounded down to multiples of 4,
    // giving (700, 100).
    ASSERT_TRUE(m_Layout.OnCommand(pc::kCreateKeyHere));
    ASSERT_EQ(panel->GetItemCount(), 4);
    const SPanelRect& r = panel->GetItem(3)->GetRect();
    EXPECT_EQ((std::array{r.left, r.top, r.right, r.bottom}), (std::array{700, 100, 780, 156}));
    EXPECT_EQ(m_Layout.GetCurrent(), panel->GetItem(3));
    EXPECT_TRUE(m_Layout.IsTrackerShown());
    // Delete on the page item: the others are told (hint 38), the item leaves the page.
    m_Layout.ContextMenuAt(420, 120, 0);
    // The right click alone made the page item current; Delete acts on the current selection and
    // needs no Select call before it.
    ASSERT_EQ(m_Layout.GetCurrent(), item);
    ASSERT_TRUE(m_Layout.OnCommand(pc::kDelete));
    EXPECT_EQ(panel->PeekPage(0)->GetItems().GetSize(), 0);
    // Exactly one message is expected, so creating the key above must not have sent one through
    // this list.
    ASSERT_EQ(m_Host.told.size(), 1u);
    EXPECT_EQ(m_Host.told[0].first, static_cast<int32_t>(EViewUpdateHint::PanelObjectRemoved));
    // The selection must let go of the removed object, or later commands would work on an item
    // that is no longer on the page. With nothing selected, Delete is inactive again.
    EXPECT_EQ(m_Layout.GetCurrent(), nullptr);
    EXPECT_FALSE(m_Layout.CommandState(pc::kDelete)->enabled);
}

// With 1001 pages the goto commands reach far up the id range. The test checks that the layout
// entries do not collide with them.
TEST_F(PanelCommandsTest, TheGroupBoxLayoutMenuHasIdsOfItsOwnBesideTheGotoPages)
{
    CPanel* panel = MakePanel(2, 1001);
    auto* box = new CPanelPageItem_GroupBox(panel->GetPage(-1), {32, 32, 900, 180}, eePageItem_VirtualPages);
    box->SetName("Row");
    // VTRs is added before Cams on purpose: the menu sorts by name, so the entry ids follow the
    // sorted list and not the order of creation.
    CPanelPageItem_GroupBox_Layout* vtrs = box->AddLayout("VTRs");
    CPanelPageItem_GroupBox_Layout* cams = box->AddLayout("Cams");
    m_Layout.SetPage(0);
    auto menu = m_Layout.ContextMenuAt(600, 150, 0);
    // This entry takes the layout away from the page. It bears the name of the box and starts out
    // checked, as page 0 has no layout yet.
    const SGotoMenuEntry* none = Find(menu, pc::kLayoutNone);
    ASSERT_NE(none, nullptr) << "the layout submenu replaces the inactive item";
    EXPECT_EQ(none->text, "Row");
    EXPECT_TRUE(none->checked);
    ASSERT_NE(Find(menu, pc::kLayoutFirst), nullptr);
    EXPECT_EQ(Find(menu, pc::kLayoutFirst)->text, "Cams") << "sorted by name";
    EXPECT_EQ(Find(menu, pc::kLayoutFirst + 1)->text, "VTRs");
    // The offset counts in the sorted list: 0 is Cams and 1 is VTRs. The id means something only
    // together with the menu just opened, which fixes the group box it applies to.
    ASSERT_TRUE(m_Layout.OnCommand(pc::kLayoutFirst + 1));
    EXPECT_EQ(box->GetLayoutForPage(panel->PeekPage(0)), vtrs);
    EXPECT_EQ(box->GetLayout(), vtrs);
    EXPECT_TRUE(Find(m_Layout.ContextMenuAt(600, 150, 0), pc::kLayoutFirst + 1)->checked);
    (void)cams;
    // The goto page 1001 (command 35000) goes to the key, not to the layout menu.
    m_Layout.Select(panel->GetItem(0), false, false);
    // Goto ids are kGotoPageFirst plus the page index, so the page shown as 1001 is index 1000.
    // The last menu opened was that of the group box, yet the id must still reach the selected
    // key.
    ASSERT_TRUE(m_Layout.OnCommand(CPanelLayout::kGotoPageFirst + 1000));
    EXPECT_EQ(panel->GetItem(0)->GetTargetPage(0), 1000);
    EXPECT_EQ(box->GetLayoutForPage(panel->PeekPage(0)), vtrs) << "the layout stays";
}

// The commands depend on each other: the group flag can be set only once the key is shown on all
// pages. That is why the toggles run in this order.
TEST_F(PanelCommandsTest, KeyCommandsToggleCommonGroupAndDifferentFlags)
{
    CPanel* panel = MakePanel(2, 2);
    m_Layout.SetPage(1);
    CPanel_Item* key = panel->GetItem(0);
    EXPECT_FALSE(m_Layout.OnCommand(pc::kShowOnAllPages)) << "no current key";
    m_Layout.Select(key, false, false);
    EXPECT_FALSE(m_Layout.CommandState(pc::kNewGroup)->enabled) << "only for keys on all pages";
    // The first call turns the flag on and the same command at the end turns it off again, so both
    // directions of the toggle are covered.
    ASSERT_TRUE(m_Layout.OnCommand(pc::kShowOnAllPages));
    EXPECT_TRUE(key->IsInherit());
    EXPECT_TRUE(m_Layout.CommandState(pc::kShowOnAllPages)->checked);
    ASSERT_TRUE(m_Layout.OnCommand(pc::kNewGroup));
    // Being shown on all pages does not make the group flag common to them: the command sets it
    // for the shown page 1, and page 0 stays as it was.
    EXPECT_TRUE(key->IsNewGroup(1));
    EXPECT_FALSE(key->IsNewGroup(0)) << "this page's own button";
    EXPECT_TRUE(m_Layout.CommandState(pc::kNewGroup)->checked);
    ASSERT_TRUE(m_Layout.OnCommand(pc::kOnlyThisPageDifferent));
    EXPECT_TRUE(key->IsPageDifferent(1));
    ASSERT_TRUE(m_Layout.OnCommand(pc::kShowOnAllPages));
    EXPECT_FALSE(key->IsInherit());
}

TEST_F(PanelCommandsTest, AllGroupsTwiceLeavesTheKeysOwnGroup)
{
    CPanel* panel = MakePanel(2, 1);
    new CPanelPageItem_GroupBox(panel->GetPage(-1), {28, 28, 200, 100}, eePageItem_VirtualPages);
    new CPanelPageItem_GroupBox(panel->GetPage(-1), {500, 28, 900, 100}, eePageItem_VirtualPages);
    // The boxes have to be worked into the panel's sections before the sections are read. Key 0 at
    // (32, 32) - (112, 88) lies inside the first box, which runs from (28, 28) to (200, 100).
    panel->UpdateLayout(false);
    CPanel_Item* key = panel->GetItem(0);
    ASSERT_EQ(panel->GetSections().GetSize(), 2);
    ASSERT_EQ(key->GetSection(), 1) << "the key sits in the first section";
    m_Layout.SetPage(0);
    m_Layout.Select(key, false, false);
    ASSERT_TRUE(m_Layout.OnCommand(CPanelLayout::kGotoAllGroups));
    // Bit 0 of the mask stands for the area outside the groups and bit n for section n, so two
    // groups give three bits.
    EXPECT_EQ(key->GetScopeMask(0), 0b111u) << "outside and both groups";
    ASSERT_TRUE(m_Layout.OnCommand(CPanelLayout::kGotoAllGroups));
    EXPECT_EQ(key->GetScopeMask(0), 0b010u) << "all were set: only its own group";
    // A single group command flips its own bit and leaves the others: section 2 is bit 2, and
    // 0b010 becomes 0b110.
    ASSERT_TRUE(m_Layout.OnCommand(CPanelLayout::kGotoGroupFirst + 2));
    EXPECT_EQ(key->GetScopeMask(0), 0b110u);
}

// A click on a key means different things by where it lands, so the test goes through its areas
// one by one and counts the menus the host was asked to show.
TEST_F(PanelCommandsTest, OptionBoxAndGotoFieldOpenTheirPopups)
{
    CPanel* panel = MakePanel(3, 3);
    m_Layout.SetPage(0);
    panel->GetItem(0)->SetFunction(0, eeKey_Target);
    panel->GetItem(1)->SetFunction(0, eeKey_Escape);
    // Key 0: (32, 32) - (112, 88). The option box from (34, 72), the goto field from (62, 73).
    m_Layout.MouseDown(50, 50, 0);
    m_Layout.MouseUp(50, 50, 0);
    ASSERT_EQ(m_Layout.GetCurrent(), panel->GetItem(0));
    EXPECT_TRUE(m_Host.menus.empty()) << "the main area opens nothing";
    m_Layout.MouseDown(38, 78, 0);
    m_Layout.MouseUp(38, 78, 0);
    ASSERT_EQ(m_Host.menus.size(), 1u);
    // The list is copied because the next popup appends to m_Host.menus, while the entry found
    // below is still needed after that.
    const std::vector<SGotoMenuEntry> options = m_Host.menus.back();
    // An unchecked option is sought, since choosing one that is already in force would not change
    // the selector and would prove nothing.
    const auto automatic = std::find_if(options.begin(), options.end(), [](const SGotoMenuEntry& e) {
        return e.command >= pc::kOptionFirst && e.command <= pc::kOptionLast && !e.checked;
    });
    ASSERT_NE(automatic, options.end()) << "a target key's options";
    m_Layout.MouseDown(66, 78, 0);
    m_Layout.MouseUp(66, 78, 0);
    ASSERT_EQ(m_Host.menus.size(), 2u);
    EXPECT_NE(Find(m_Host.menus.back(), CPanelLayout::kGotoPageFirst + 2), nullptr) << "the goto popup";
    EXPECT_NE(Find(m_Host.menus.back(), CPanelLayout::kGotoAutoMatch), nullptr);
    ASSERT_TRUE(m_Layout.OnCommand(CPanelLayout::kGotoPageFirst + 2));
    EXPECT_EQ(panel->GetItem(0)->GetTargetPage(0), 2);
    // Read before the option command runs, so that the comparison shows the effect of that command
    // alone.
    const int32_t selector = panel->GetItem(0)->GetSelector(0);
    ASSERT_TRUE(m_Layout.OnCommand(automatic->command));
    EXPECT_NE(panel->GetItem(0)->GetSelector(0), selector) << "the option reached the button";
    // An escape key has no goto popup.
    m_Layout.MouseDown(130, 50, 0);
    // The first click selects the escape key and the second lands lower down on it. The count of
    // two menus must not grow through either.
    m_Layout.MouseUp(130, 50, 0);
    m_Layout.MouseDown(150, 78, 0);
    m_Layout.MouseUp(150, 78, 0);
    EXPECT_EQ(m_Host.menus.size(), 2u);
}

TEST_F(PanelCommandsTest, ChangePanelSizeOrLayoutAppliesTheDialogsChoice)
{
    CPanel* panel = MakePanel(2, 1);
    panel->SetLayoutName("Desk");
    m_Layout.SetPage(0);
    // No choice has been given to the host yet, which plays a cancelled dialog. The dialog is
    // asked all the same and receives the present size and name as its starting values.
    EXPECT_FALSE(m_Layout.OnCommand(pc::kChangePanelLayout)) << "cancelled";
    ASSERT_EQ(m_Host.layoutAsked.size(), 1u);
    EXPECT_EQ(m_Host.layoutAsked[0].width, 984);
    EXPECT_EQ(m_Host.layoutAsked[0].height, 176);
    EXPECT_EQ(m_Host.layoutAsked[0].name, "Desk");
    EXPECT_EQ(panel->GetWidth(), 984);
    SPanelTypeChoice choice;
    choice.type = eePanelType_UserScreen;
    choice.width = 640;
    choice.height = 480;
    m_Host.layoutChoice = choice;
    // The counter runs from the start of the test, so the value before the command is kept and
    // just the increase is judged.
    const int scrolls = m_Host.scrollChanges;
    ASSERT_TRUE(m_Layout.OnCommand(pc::kChangePanelLayout));
    EXPECT_EQ(panel->GetWidth(), 640);
    EXPECT_EQ(panel->GetHeight(), 480);
    EXPECT_GT(m_Host.scrollChanges, scrolls) << "the scroll sizes follow";
}

TEST_F(PanelCommandsTest, LabelStripsShowTheFirstSignalTextThatFitsAndPanelNames)
{
    CPanel* panel = MakePanel(3, 1);
    // The keys are moved down to top 60 to leave room above them, as the label strips are drawn
    // over the keys.
    panel->GetItem(0)->SetRect({32, 60, 112, 116});
    panel->GetItem(1)->SetRect({116, 60, 196, 116});
    panel->GetItem(2)->SetRect({200, 60, 280, 116});
    auto* signal = new CmSignal(&m_Root.GetCommissioner());
    signal->SetName("CAMERA NUMBER ONE LEFT");  // 22 code points: wider than the 81-pixel strip
    m_Root.GetSignals().Add(signal);
    signal->SetLabel(1, "CAMERA ONE LEFT");       // still too wide
    // The texts are tried in the order name, label 1, label 2. With 22, 15 and 7 characters, the
    // third is the first that fits.
    signal->SetLabel(2, "CAM 1 L");
    panel->GetItem(0)->SetFunction(0, eeKey_DisplayTarget);
    panel->GetItem(0)->AttachComponent(0, signal, 0);
    panel->GetItem(1)->SetFunction(0, eeKey_DisplaySource);  // never a strip
    // The same signal is attached to a key of the other display kind. Were that key to draw a
    // strip as well, the text would be counted twice below.
    panel->GetItem(1)->AttachComponent(0, signal, 0);
    CPanel* other = MakePanel(0, 0);
    other->SetName("Desk B");
    // Making the second panel switched the layout over to it, so the panel under test has to be
    // put back before painting.
    m_Layout.SetPanel(panel, nullptr);
    // A change-panel key takes its panel on its property page, not by a drop: attached to the
    // blank key first, kept when the function is chosen.
    panel->GetItem(2)->SetFunction(0, eeKey_Blank);
    ASSERT_TRUE(panel->GetItem(2)->AttachComponent(0, other, 0));
    panel->GetItem(2)->SetFunction(0, eeKey_ChangePanel);
    ASSERT_EQ(panel->GetItem(2)->GetAttachedComponent(0), other);
    m_Layout.SetPage(0);
    CRecordingPainter painter;
    m_Layout.Paint(painter, {0, 0, 1100, 300});
    const std::vector<std::string> texts = painter.Texts();
    const auto count = [&texts](const std::string& t) { return std::count(texts.begin(), texts.end(), t); };
    EXPECT_EQ(count("CAM 1 L"), 1) << "the first label that fits, once: the display-source key shows none";
    EXPECT_EQ(count("CAMERA NUMBER ONE LEFT"), 0);
    EXPECT_EQ(count("Desk B"), 1) << "the change-panel key names its panel";
    // The signal strip's triangle points up (not a tie-line's source): four strokes under it.
    size_t strokes = 0;
    // Only horizontal lines in a narrow box above key 0 are counted: x from 37 to 45 and y from 40
    // to 59, just over the key's top edge at 60. Other lines of the drawing stay out of the count.
    for (const SPaintOp& op : painter.OfKind(SPaintOp::eeLine))
        if (op.rect.top == op.rect.bottom && op.rect.left >= 37 && op.rect.right <= 45 && op.rect.top >= 40 && op.rect.top < 60)
            ++strokes;
    EXPECT_EQ(strokes, 4u);
}

TEST_F(PanelCommandsTest, PageItemAndFrameToolsDrawTheirItemsWithARubberBand)
{
    CPanel* panel = MakePanel(2, 1);
    m_Layout.SetPage(0);
    // The page is in the layout's hands from press to release: without the move in between there
    // is no rectangle, and without the release no item is made.
    const auto drag = [this](int x1, int y1, int x2, int y2) {
        m_Layout.MouseDown(x1, y1, 0);
        m_Layout.MouseMove(x2, y2, 0);
        m_Layout.MouseUp(x2, y2, 0);
    };
    // A reference to the page's own list, so its size follows every item the drags add.
    const CComponentArray<CPanelPage_Item>& items = panel->PeekPage(0)->GetItems();
    // "Text": one item, then the select tool again.
    ASSERT_TRUE(m_Layout.OnCommand(eePageItem_Text));
    // Both corners are rounded down to multiples of 4: 301 and 101 give 300 and 100, while 403 and
    // 151 give 400 and 148.
    drag(301, 101, 403, 151);
    ASSERT_EQ(items.GetSize(), 1);
    // The cast checks the class of the new object and the next check its kind, as the tool has to
    // set both correctly.
    auto* text = dynamic_cast<CPanelPageItem_Text*>(items.GetAt(0));
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->GetItemKind(), eePageItem_Text);
    const SPanelRect& r = text->GetRect();
    EXPECT_EQ((std::array{r.left, r.top, r.right, r.bottom}), (std::array{300, 100, 400, 148})) << "on the 4-pixel grid";
    EXPECT_EQ(m_Layout.GetTool(), CPanelLayout::kToolSelect);
    // A drag from right to left makes the same rectangle the right way round.
    ASSERT_TRUE(m_Layout.OnCommand(eePageItem_Image));
    drag(600, 150, 500, 100);
    ASSERT_EQ(items.GetSize(), 2);
    EXPECT_EQ(items.GetAt(1)->GetRect().left, 500);
    // Draw mode: the frame tool stays for further frames; a click without a rectangle ends it.
    ASSERT_TRUE(m_Layout.OnCommand(panel_command::kDrawMode));
    // Draw mode is switched on before the tool is chosen. Outside it the tool falls back to
    // selecting after one item, as the text drag showed.
    ASSERT_TRUE(m_Layout.OnCommand(eePageItem_SimpleFrame));
    drag(700, 40, 760, 100);
    drag(800, 40, 860, 100);
    ASSERT_EQ(items.GetSize(), 4);
    EXPECT_EQ(items.GetAt(3)->GetItemKind(), eePageItem_SimpleFrame);
    EXPECT_EQ(m_Layout.GetTool(), eePageItem_SimpleFrame);
    // Press and release at the same point span no rectangle. No item is made, and the tool returns
    // to selecting even in draw mode.
    m_Layout.MouseDown(900, 40, 0);
    m_Layout.MouseUp(900, 40, 0);
    EXPECT_EQ(items.GetSize(), 4);
    EXPECT_EQ(m_Layout.GetTool(), CPanelLayout::kToolSelect);
    // A band lost half-way makes nothing.
    ASSERT_TRUE(m_Layout.OnCommand(eePageItem_SimpleFrame));
    m_Layout.MouseDown(700, 120, 0);
    m_Layout.MouseMove(760, 160, 0);
    // Takes the place of the release, as when the mouse is lost during a drag. The pending
    // rectangle is dropped and the layout must no longer believe it is tracking.
    m_Layout.CancelTracking();
    EXPECT_EQ(items.GetSize(), 4);
    EXPECT_FALSE(m_Layout.IsTracking());
}

/// Hands out one tool picture per command, remembering what was asked.
class ToolIconLoader final : public IPictureLoader
{
public:
    std::shared_ptr<const SPaintPicture> LoadPicture(const std::filesystem::path&) override { return nullptr; }
    std::shared_ptr<const SPaintPicture> LoadToolIcon(uint32_t command, int32_t size) override
    {
        // Recording comes first, so the list shows each request in order, repeated ones included.
        asked.push_back(command);
        auto picture = std::make_shared<SPaintPicture>();
        picture->width = size;
        picture->height = size;
        // Every pixel is opaque and carries the command in its lower bits, so pictures for
        // different commands differ in content.
        picture->argb.assign(static_cast<size_t>(size * size), 0xFF000000u | command);
        return picture;
    }
    std::vector<uint32_t> asked;
};

TEST_F(PanelCommandsTest, EachKeyShowsItsFunctionsToolPictureAtTheBottomLeft)
{
    CPanel* panel = MakePanel(2, 1);
    panel->GetItem(0)->SetFunction(0, eeKey_Take);
    panel->GetItem(1)->SetFunction(0, eeKey_Blank);
    ToolIconLoader loader;
    // The layout keeps only a pointer to this local object. It is set back to null at the end of
    // the test because the layout belongs to the fixture and outlives the loader.
    m_Layout.SetPictureLoader(&loader);
    m_Layout.SetPage(0);
    CRecordingPainter painter;
    m_Layout.Paint(painter, {0, 0, 1100, 300});
    EXPECT_EQ(loader.asked, std::vector<uint32_t>{eeKey_Take}) << "a blank key shows its empty slot only";
    // Key 0 (32, 32) - (112, 88): its inner face ends at 87, so the picture stands at (36, 71).
    const auto pictures = painter.OfKind(SPaintOp::eePicture);
    // One picture for two keys confirms that the blank key drew none, in line with the single
    // request recorded above.
    ASSERT_EQ(pictures.size(), 1u);
    EXPECT_EQ(pictures[0].rect.left, 36);
    EXPECT_EQ(pictures[0].rect.top, 71);
    EXPECT_EQ(pictures[0].rect.Width(), CPanelLayout::kToolIconSize);
    m_Layout.SetPictureLoader(nullptr);
}

// Gives the picture commands a home folder of their own on disk, so they can copy real files.
// Inside and outside it lies a file named Cam1.png with different content, which tells later whose
// copy is in place.
class PanelPictureImportTest : public PanelCommandsTest
{
protected:
    PanelPictureImportTest() : m_Env("MORVANTIS_HOME", m_Home.Path().string())
    {
        std::filesystem::create_directories(m_Home.Path() / "Resources" / "Pictures" / "cams");
        Write(m_Home.Path() / "Resources" / "Pictures" / "cams" / "Cam1.png", "one");
        Write(m_Outside.Path() / "Cam1.png", "two");
    }
    // The stream is a temporary that closes at the end of the statement, so the content is on disk
    // before anything reads it.
    static void Write(const std::filesystem::path& path, const std::string& text)
    {
        std::ofstream(path, std::ios::binary) << text;
    }
    // Reads the bytes unchanged. A file that cannot be opened gives an empty string, so a missing
    // copy fails the comparison instead of stopping the test.
    static std::string Read(const std::filesystem::path& path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Where the commands store their copies. The name alone decides the place, so two sources with
    // the same file name share one copy.
    std::filesystem::path Copy(const std::string& name) const { return m_Home.Path() / "Resources" / "tqzPanel" / name; }

    // The order of these members matters: m_Env is built from the path of m_Home and must come
    // after it. Destruction runs the other way round, so the variable is dealt with while the
    // folder it names still exists.
    test_support::TempFolder m_Home;
    test_support::TempFolder m_Outside;
    test_support::ScopedEnv m_Env;
};

TEST_F(PanelPictureImportTest, AssignedPicturesAreCopiedAndSharedCopiesAreReplacedOnlyWhenAsked)
{
    CPanel* panel = MakePanel(2, 1);
    m_Layout.SetPage(0);
    m_Layout.Select(panel->GetItem(0), false, false);
    // The picture is stored in the key's button for the page. The key has none until SetFunction
    // gives it one, so there is nothing to assign to.
    EXPECT_FALSE(m_Layout.CommandState(pc::kAssignPicture)->enabled) << "a key without a button";
    panel->GetItem(0)->SetFunction(0, eeKey_Source);
    panel->GetItem(1)->SetFunction(0, eeKey_Source);
    // A picture inside the picture folder is stored relative to it.
    m_Host.pictureFile = (m_Home.Path() / "Resources" / "Pictures" / "cams" / "Cam1.png").string();
    ASSERT_TRUE(m_Layout.OnCommand(pc::kAssignPicture));
    CPanel_Button* first = panel->GetItem(0)->GetKey(0, true);
    // Two lines are stored: the source first, then the name of the copy. The source is relative to
    // the picture folder when it lies inside it and a full path otherwise.
    EXPECT_EQ(first->GetPictureFiles(), "cams/Cam1.png\nCam1.png");
    EXPECT_EQ(Read(Copy("Cam1.png")), "one");
    // No partly written file may stay beside the finished copy.
    EXPECT_FALSE(std::filesystem::exists(Copy("Cam1.png.part")));
    EXPECT_TRUE(m_Layout.CommandState(pc::kRecopyPicture)->enabled);
    // Another key takes a different file of the same name: the shared copy is kept unless the
    // question is answered Yes (its default is No).
    m_Layout.Select(panel->GetItem(1), false, false);
    m_Host.pictureFile = (m_Outside.Path() / "Cam1.png").string();
    // The host has no answer set, which must count as a refusal. Neither the shared copy nor the
    // second key's text may have changed by then.
    EXPECT_FALSE(m_Layout.OnCommand(pc::kAssignPicture));
    ASSERT_EQ(m_Host.questions.size(), 1u);
    EXPECT_EQ(Read(Copy("Cam1.png")), "one");
    EXPECT_TRUE(panel->GetItem(1)->GetKey(0, true)->GetPictureFiles().empty());
    m_Host.answer = EMessageAnswer::Yes;
    ASSERT_TRUE(m_Layout.OnCommand(pc::kAssignPicture));
    // Replacing the copy affects both keys, as they share it, though only the second key's text
    // was changed.
    EXPECT_EQ(Read(Copy("Cam1.png")), "two");
    EXPECT_EQ(panel->GetItem(1)->GetKey(0, true)->GetPictureFiles(), (m_Outside.Path() / "Cam1.png").generic_string() + "\nCam1.png");
    // Recopy brings the first key's source back (no waiting).
    m_Layout.Select(panel->GetItem(0), false, false);
    // Recopy takes the source from the first line of the key's stored text, here cams/Cam1.png,
    // and puts "one" over the shared copy again.
    ASSERT_TRUE(m_Layout.OnCommand(pc::kRecopyPicture));
    EXPECT_EQ(Read(Copy("Cam1.png")), "one");
    EXPECT_EQ(first->GetPictureFiles(), "cams/Cam1.png\nCam1.png") << "the text stays";
    // Remove.
    ASSERT_TRUE(m_Layout.OnCommand(pc::kRemovePicture));
    EXPECT_TRUE(first->GetPictureFiles().empty());
    EXPECT_FALSE(m_Layout.CommandState(pc::kRemovePicture)->enabled);
    EXPECT_TRUE(m_Host.reports.empty());
}

// Assigning counts as done even though the file could not be copied: the key keeps the chosen
// path, the user gets a report, and neither a copy nor a partial file is left.
TEST_F(PanelPictureImportTest, AFailedCopyIsReportedAndKeepsTheChosenPicture)
{
    CPanel* panel = MakePanel(1, 1);
    m_Layout.SetPage(0);
    panel->GetItem(0)->SetFunction(0, eeKey_Source);
    m_Layout.Select(panel->GetItem(0), false, false);
    m_Host.pictureFile = (m_Outside.Path() / "Missing.png").string();
    EXPECT_TRUE(m_Layout.OnCommand(pc::kAssignPicture));
    ASSERT_EQ(m_Host.reports.size(), 1u);
    EXPECT_NE(m_Host.reports[0].find("Missing.png"), std::string::npos) << m_Host.reports[0];
    EXPECT_EQ(panel->GetItem(0)->GetKey(0, true)->GetPictureFiles(),
              (m_Outside.Path() / "Missing.png").generic_string() + "\nMissing.png");
    EXPECT_FALSE(std::filesystem::exists(Copy("Missing.png")));
    EXPECT_FALSE(std::filesystem::exists(Copy("Missing.png.part")));
    // Recopy of a missing source is reported too, and changes nothing.
    EXPECT_FALSE(m_Layout.OnCommand(pc::kRecopyPicture));
    // Unlike assigning, a failed recopy returns false, since it has no new choice to keep. The
    // reports add up, so the second one belongs to this command.
    EXPECT_EQ(m_Host.reports.size(), 2u);
    // Cancelled dialog: nothing.
    m_Host.pictureFile.reset();
    EXPECT_FALSE(m_Layout.OnCommand(pc::kAssignPicture));
}

}  // namespace panel_layout_commands_test
