/*
 * Drives key slots and pages mostly through a whole panel built by the fixture, and checks what
 * the panel reports back. The first tests cover which key a page shows and what the per-page
 * accessors create. The next change the page list and check that keys and page jumps follow. Two
 * tests work on bare slots at byte level, one writing and reloading the key runs and one feeding
 * in malformed runs. The last ones cover the layout pass, whose results live in the slots, boxes
 * and keys, then viewers and display names.
 */
#include "panels/model/panel_page.h"

#include <gtest/gtest.h>

#include <memory>

#include "core/test_support.h"
#include "model/archive_round_trip_test_support.h"
#include "panels/model/panel_test_support.h"

namespace {

using panel_test::PanelFixture;

class PanelPageTest : public PanelFixture
{
};

TEST_F(PanelPageTest, InheritedKeysFollowNewGroupAndPageDifferent)
{
    CPanel* panel = MakePanel(1, "P", 5, 1);
    CPanel_Item* slot = panel->GetItem(0);
    slot->SetInherit(true);
    CPanel_Button* first = Key(panel, 0, 0);
    // Page 0 is the fallback, with or without its new-group flag.
    for (bool newGroup : {false, true})
    {
        first->SetNewGroup(newGroup);
        for (int32_t page = 0; page < 5; ++page)
            EXPECT_EQ(slot->GetKey(page, true), first) << page;
    }
    // A key of its own is not enough to be shown while the slot inherits; the page-different flag
    // makes page 3 show this one.
    CPanel_Button* third = Key(panel, 0, 3);
    third->SetPageDifferent(true);
    // Page 4 does not pick up the key of page 3, because page-different affects its own page only.
    // The search back finds no new group and ends at page 0.
    CPanel_Button* const afterThird[] = {first, first, first, third, first};
    for (int32_t page = 0; page < 5; ++page)
        EXPECT_EQ(slot->GetKey(page, true), afterThird[page]) << page;
    CPanel_Button* second = Key(panel, 0, 2);
    second->SetNewGroup(true);
    // The new group at page 2 now serves pages 2 and 4. Page 3 keeps its own key, and page 1 lies
    // before the group, so it still falls back to page 0.
    CPanel_Button* const afterSecond[] = {first, first, second, third, second};
    for (int32_t page = 0; page < 5; ++page)
        EXPECT_EQ(slot->GetKey(page, true), afterSecond[page]) << page;
    // Without inheritance (or not asked for it) every page shows its own entry.
    EXPECT_EQ(slot->GetKey(1, false), nullptr);
    // Inheritance needs both the slot's flag and the caller's argument, so page 4 now gives its
    // own empty entry although true is passed.
    slot->SetInherit(false);
    EXPECT_EQ(slot->GetKey(4, true), nullptr);
    // The common page and pages outside the array have no keys.
    EXPECT_EQ(slot->GetKey(-1, true), nullptr);
    EXPECT_EQ(slot->GetKey(5, true), nullptr);
    EXPECT_EQ(slot->GetOrCreateKey(-1), nullptr);
    EXPECT_EQ(slot->IndexOfKey(third), 3);
    // The result 0 is ambiguous: it means page 0 as well as "not a key of this slot".
    EXPECT_EQ(slot->IndexOfKey(nullptr), 0);
}

TEST_F(PanelPageTest, PerPageAccessorsCreateOnWriteAndDefaultOnRead)
{
    CPanel* panel = MakePanel(1, "P", 2, 1);
    CPanel_Item* slot = panel->GetItem(0);
    EXPECT_EQ(slot->GetFunction(1, true), 0);
    EXPECT_TRUE(slot->AcceptsAttachment(1));
    EXPECT_EQ(slot->GetTargetPage(1), 0);
    EXPECT_EQ(slot->GetFlags(1), 0u);
    EXPECT_EQ(slot->GetKey(1, false), nullptr);  // readers create nothing
    // The first write creates the key of page 1; the readers above answered with defaults and left
    // the entry empty.
    EXPECT_EQ(slot->SetFunction(1, eeKey_Escape), eeKey_Escape);
    ASSERT_NE(slot->GetKey(1, false), nullptr);
    EXPECT_EQ(slot->GetTargetPage(1), 0);
    EXPECT_EQ(slot->GetScopeMask(1), 0xFFFFFFFFu);
    // A new key has all 32 scope bits set, so toggling bit 0 clears it.
    slot->ToggleScopeBit(1, 0);
    EXPECT_EQ(slot->GetScopeMask(1), 0xFFFFFFFEu);
    EXPECT_EQ(slot->SetFunction(7, eeKey_Take), 0);  // outside the pages
    // The result is the whole flag word, 0x30005. The mask 0xF lets only the low four bits change,
    // so bits 16 and 17 stay set.
    EXPECT_EQ(slot->SetFlagsMasked(1, 0x5, 0xF), (uint64_t{3} << 16) | 0x5);
}

TEST_F(PanelPageTest, SwappingPagesSwapsKeysAndJumps)
{
    CPanel* panel = MakePanel(1, "P", 3, 2);
    panel->GetPage(1)->SetName("One");
    panel->GetPage(2)->SetName("Two");
    CPanel_Button* toOne = Key(panel, 0, 0);
    toOne->SetFunction(eeKey_Shift);
    toOne->SetTargetPage(1);
    CPanel_Button* toTwo = Key(panel, 1, 0);
    toTwo->SetFunction(eeKey_Shift);
    toTwo->SetTargetPage(2);
    CPanel_Button* onOne = Key(panel, 0, 1);
    // The swap has to move the pages, renumber them, exchange the keys in each slot and rewrite
    // the jump targets. A key that jumped to "One" must still reach it, so its target goes from 1
    // to 2.
    panel->SwapPages(1, 2);
    EXPECT_EQ(toOne->GetTargetPage(), 2);
    EXPECT_EQ(toTwo->GetTargetPage(), 1);
    EXPECT_EQ(panel->GetItem(0)->GetKey(2, false), onOne);
    EXPECT_EQ(panel->GetPage(1)->GetName(), "Two");
    EXPECT_EQ(panel->GetPage(1)->GetIndex(), 1);
    // The lookup ignores case: "one" finds "One", now at position 2.
    EXPECT_EQ(panel->FindPage("one"), 2);
    // The value for a miss is also the number of the common page, so check it before passing it to
    // GetPage.
    EXPECT_EQ(panel->FindPage("missing"), -1);
}

TEST_F(PanelPageTest, FewerPagesEndJumpsToRemovedPages)
{
    CPanel* panel = MakePanel(1, "P", 4, 3);
    int32_t slot = 0;
    // Slots 0, 1 and 2 get jumps to pages 1, 2 and 3, one on the kept side of the cut and two
    // beyond it.
    for (int32_t target : {1, 2, 3})
    {
        CPanel_Button* key = Key(panel, slot++, 0);
        key->SetFunction(eeKey_Shift);
        key->SetTargetPage(target);
    }
    // Gives slot 0 a key on a page that is about to go, so that shrinking has a key to delete.
    Key(panel, 0, 3);
    // Pages 0 and 1 remain. Target 1 survives, while 2 and 3 no longer exist and become -1.
    panel->SetPageCount(2);
    EXPECT_EQ(panel->GetItem(0)->GetKey(0, false)->GetTargetPage(), 1);
    EXPECT_EQ(panel->GetItem(1)->GetKey(0, false)->GetTargetPage(), -1);
    EXPECT_EQ(panel->GetItem(2)->GetKey(0, false)->GetTargetPage(), -1);
    EXPECT_EQ(panel->GetItem(0)->GetKeyCount(), 2);
    EXPECT_EQ(panel->GetPage(2), nullptr);
    EXPECT_EQ(panel->GetPageCount(), 2);
}

TEST_F(PanelPageTest, KeysAreStoredInRuns)
{
    using test_support::Bytes;
    // Keys on pages 0, 1 and 5 of 8; page 1's key is blank and so not stored.
    CPanel_Item slot;
    // The array must be sized before the keys go in, since SetKey stores only inside it. This slot
    // has no panel to take a page count from.
    slot.SetKeyCount(8);
    for (int32_t page : {0, 1, 5})
        slot.SetKey(page, new CPanel_Button(&slot));
    slot.GetKey(0, false)->SetFunction(eeKey_Take);
    slot.GetKey(5, false)->SetFunction(eeKey_Enter);
    const std::string bytes = archive_test::Build([&](CxArchive& ar) { ar.WriteObject(&slot); });
    // The class record (17 bytes), then format, rectangle, no panel, two flags and no group
    // box (23 bytes), then the runs.
    constexpr size_t kRuns = 17 + 23;
    ASSERT_GT(bytes.size(), kRuns);
    // Little-endian words: 8 entries, tag 170, length 1. The run stops after page 0 because the
    // blank key on page 1 counts as an empty entry.
    EXPECT_EQ(test_support::Hex(bytes.substr(kRuns, 6)), test_support::Hex(Bytes("08 00 AA 00 01 00")));
    // Tag 238 skips the four entries of pages 1 to 4, then a run of one key holds page 5.
    EXPECT_NE(bytes.find(Bytes("EE 00 04 00 AA 00 01 00"), kRuns + 6), std::string::npos);
    // The empty tail is written too, as a skip of pages 6 and 7, so the runs add up to the count:
    // 1 + 4 + 1 + 2 = 8.
    EXPECT_EQ(test_support::Hex(bytes.substr(bytes.size() - 4)), test_support::Hex(Bytes("EE 00 02 00")));

    std::unique_ptr<CPanel_Item> loaded;
    archive_test::Load(bytes, [&](CxArchive& ar) { loaded.reset(ar.ReadObjectAs<CPanel_Item>()); });
    ASSERT_NE(loaded, nullptr);
    ASSERT_EQ(loaded->GetKeyCount(), 8);
    for (int32_t page = 0; page < 8; ++page)
        EXPECT_EQ(loaded->GetKey(page, false) != nullptr, page == 0 || page == 5) << page;
    EXPECT_EQ(loaded->GetKey(0, false)->GetFunction(), eeKey_Take);
    EXPECT_EQ(loaded->GetKey(5, false)->GetFunction(), eeKey_Enter);
    // Loading must point the key back at the slot that now owns it.
    EXPECT_EQ(loaded->GetKey(5, false)->GetItem(), loaded.get());
}

TEST_F(PanelPageTest, RunsPastTheCountOrWithoutLengthAreRefused)
{
    using test_support::Bytes;
    // Format 8, the rectangle 0, 0, 48, 48 (0x30), a null panel, two clear flags and a null group
    // box. There is no class record because Serialize is called directly.
    const std::string head = Bytes("08 00000000 00000000 30000000 30000000 0000 00 00 0000");
    // Each row is a count followed by runs. Impossible numbers give badIndex, data that ends early
    // gives endOfFile. In the third row the run promises four keys, but its last two bytes hold
    // just one null object.
    const struct
    {
        const char* runs;
        CArchiveException::Cause cause;
    } cases[] = {
        {"04 00 EE 00 05 00", CArchiveException::badIndex},          // a run past the count
        {"04 00 EE 00 00 00", CArchiveException::badIndex},          // a run covering nothing
        {"04 00 AA 00 04 00 00 00", CArchiveException::endOfFile},   // keys the stream does not hold
        {"FF FF 00 00 01 00", CArchiveException::badIndex},          // a huge count
        {"04 00 EE 00", CArchiveException::endOfFile},               // cut inside a run
    };
    for (const auto& c : cases)
    {
        CPanel_Item slot;
        EXPECT_EQ(archive_test::Refusal(head + Bytes(c.runs), [&](CxArchive& ar) { slot.Serialize(ar); }), c.cause)
            << c.runs;
    }
    // An unknown tag skips its entries.
    CPanel_Item slot;
    // Tag 0x77 is neither 170 nor 238; its length 4 covers the whole count, leaving four empty
    // entries.
    archive_test::Load(head + Bytes("04 00 77 00 04 00"), [&](CxArchive& ar) { slot.Serialize(ar); });
    EXPECT_EQ(slot.GetKeyCount(), 4);
    EXPECT_EQ(slot.GetKey(0, false), nullptr);
}

TEST_F(PanelPageTest, LayoutPassSectionsGroupsRemovalAndInsideFlags)
{
    CPanel* panel = MakePanel(1, "P", 1, 0);  // 984 x 176: the area is 1016 x 208
    CPanel_Item* inner = panel->GetItem(0);
    // Rectangles are left, top, right, bottom, so this is an 80 x 56 key. It lies inside both
    // section boxes below, while the next slot lies only in the outer one.
    inner->SetRect({48, 48, 128, 104});
    CPanel_Item* outerOnly = panel->GetItem(1);
    outerOnly->SetRect({300, 48, 380, 104});
    CPanel_Item* outside = panel->GetItem(2);
    outside->SetRect({1000, 48, 1080, 104});
    CPanel_Page* common = panel->GetPage(-1);
    auto* outer = new CPanelTestItem(Commissioner(), eePageItem_VirtualPages, {40, 40, 400, 200}, true);
    auto* nested = new CPanelTestItem(Commissioner(), eePageItem_SubSection, {46, 46, 200, 150}, true);
    auto* far = new CPanelTestItem(Commissioner(), 1, {2000, 2000, 2100, 2100});
    auto* tiny = new CPanelTestItem(Commissioner(), 1, {100, 100, 110, 112});
    auto* narrow = new CPanelTestItem(Commissioner(), 1, {100, 100, 110, 140});
    narrow->SetVisibleInGroup(true);
    // The order matters: nested comes after outer, which decides the section of the slot both
    // contain. The page owns the items from here on.
    for (CPanelTestItem* item : {outer, nested, far, tiny, narrow})
        common->AddItem(item);
    CPanel_Page* page = panel->GetPage(0);
    auto* elements = new CPanelTestItem(Commissioner(), eePageItem_GroupElements, {40, 40, 150, 120}, true);
    page->AddItem(elements);
    CPanel_Button* key = Key(panel, 0);

    panel->UpdateLayout(true);
    // Items outside the area and below 16 x 16 are gone; a 10 x 40 one stays.
    EXPECT_EQ(common->GetItems().GetSize(), 3);
    // Removal closes the gaps and keeps the order: outer 0, nested 1, narrow 2.
    EXPECT_EQ(common->GetItems().IndexOf(narrow), 2);
    EXPECT_EQ(common->GetCountedItems(), 1);
    // The later of two nested sections wins; sections are numbered in order.
    EXPECT_EQ(inner->GetGroup(), nested);
    EXPECT_EQ(outerOnly->GetGroup(), outer);
    EXPECT_EQ(outside->GetGroup(), nullptr);
    EXPECT_EQ(outer->GetSectionNumber(), 1);
    EXPECT_EQ(nested->GetSectionNumber(), 2);
    EXPECT_EQ(inner->GetSection(), 2);
    // One more than the highest section number.
    EXPECT_EQ(panel->GetScopeCount(), 3);
    EXPECT_TRUE(nested->m_Slots.contains(inner));
    EXPECT_FALSE(outer->m_Slots.contains(inner));
    // Group-elements boxes have their own numbering per page, so this is 1 although section 1 is
    // taken.
    EXPECT_EQ(elements->GetSectionNumber(), 1);
    EXPECT_EQ(key->GetPage(), page);
    // The key gets two boxes at once: the section box of its slot, from the common page, and the
    // elements box of its own page.
    EXPECT_EQ(key->GetGroupBox(), nested);
    EXPECT_EQ(key->GetGroupElementsItem(), elements);
    EXPECT_FALSE(panel->HasLinkedViews());
    // Slots placed without the editor are marked inside when they lie in the panel.
    EXPECT_TRUE(inner->GetFlag216());
    EXPECT_FALSE(outside->GetFlag216());

    auto* view = new CPanelTestItem(Commissioner(), 1, {600, 50, 700, 150});
    view->m_bLinkedView = true;
    page->AddItem(view);
    panel->UpdateLayout(false);
    EXPECT_TRUE(panel->HasLinkedViews());
    CComponent::PurgeDeletedComponents(true);
}

TEST_F(PanelPageTest, ViewersReachThePageItemsOfEveryPage)
{
    CPanel* panel = MakePanel(1, "P", 2, 0);
    auto* onPage = new CPanelTestItem(Commissioner(), 1, {50, 50, 90, 90});
    auto* common = new CPanelTestItem(Commissioner(), 1, {50, 50, 90, 90});
    panel->GetPage(1)->AddItem(onPage);
    panel->GetPage(-1)->AddItem(common);
    // Viewers are opaque pointers, so the address of any local will do as an identity.
    int viewer = 0;
    panel->AttachViewer(&viewer);
    EXPECT_EQ(onPage->m_Viewers.size(), 1u);
    EXPECT_TRUE(common->m_Viewers.empty());  // not the common page
}

TEST_F(PanelPageTest, DisplayNames)
{
    CPanel* panel = MakePanel(7, "Studio", 2, 1);
    panel->GetPage(1)->SetName("Cams");
    EXPECT_EQ(panel->GetPage(0)->GetDisplayName(), "7:\"Studio\", Page 1");
    EXPECT_EQ(panel->GetPage(1)->GetDisplayName(), "7:\"Studio\", 2-\"Cams\"");
    // Without a panel the number and name give way to a placeholder; the default index 0 still
    // reads as page 1.
    CPanel_Page orphan;
    EXPECT_EQ(orphan.GetDisplayName(), "<Unknown>, Page 1");
    CPanel_Button* key = Key(panel, 0, 1);
    // Run before the name is built, which needs the key's page and slot number.
    panel->UpdateLayout(false);
    key->SetFunction(eeKey_Take);
    EXPECT_EQ(key->GetDisplayName(), "7:\"Studio\", 2-\"Cams\", #0; Take");
    CPanel_Button loose;
    EXPECT_EQ(loose.GetDisplayName(), "<Unknown>, <Unknown>, <Unknown>; Blank");
}

}  // namespace
