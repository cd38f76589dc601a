/*
 * Exercises the header rules as plain functions and small state classes: each test feeds in
 * literal structs, indices and lambdas and compares the answer with values worked out by hand.
 * Rules with many cases run through tables whose loops print the row on failure. Arrangement tests
 * share one path: Slots builds the row, an edit function changes it and may leave it longer than
 * the header, FitArrangement accepts or refuses it, and Signals reads it back. Menu tests flatten
 * the built items to numbers through Ids. The tests share no state, so their order does not
 * matter.
 */
#include "ui/views/matrix_header_rules.h"

#include <gtest/gtest.h>

#include <map>

namespace matrix_header_rules_test {

using namespace matrix_header;

TEST(MatrixHeaderRulesTest, StoredHeaderSizesAreTakenWithinTheirBounds)
{
    // Both bounds are inclusive: 96 and 4096 come back unchanged, while 4097 drops to 4096. Zero
    // and negative values rise to 96 instead of being refused, so a missing or damaged setting
    // still gives a usable size.
    const std::pair<int32_t, int> cases[] = {{96, 96}, {0, 96}, {-5, 96}, {200, 200}, {4096, 4096}, {4097, 4096},
                                             {INT32_MAX, 4096}};
    for (const auto& [stored, used] : cases)
        EXPECT_EQ(ClampHeaderSize(stored), used) << stored;
}

TEST(MatrixHeaderRulesTest, SlotTexts)
{
    struct Case
    {
        const char* name;
        // Filled by position: present, label, name, tieLine, tieLineLinked. Reordering the two
        // strings or the two bools in SSlotSignal would still compile and change what the rows
        // mean. An empty {} leaves present false, which is the empty slot.
        SSlotSignal signal;
        bool target;
        bool selected;
        // Zero-based, while the shown number is one-based: index 4 reads "Senke 5" and index 0
        // reads "Quelle 1".
        int index;
        SSlotText expected;
    };
    // The last row fixes the precedence: an unlinked tie-line that would be red turns to Highlight
    // once selected. Selecting an empty slot changes two things at once, grey to Highlight and
    // embossed to flat.
    const Case cases[] = {
        {"empty target slot 4 shows number 5", {}, true, false, 4, {"Senke 5", ESlotTextColour::Grey, true}},
        {"empty source slot, selected", {}, false, true, 0, {"Quelle 1", ESlotTextColour::Highlight, false}},
        {"label", {true, "CAM 1", "Video In 01"}, true, false, 0, {"CAM 1", ESlotTextColour::Normal, false}},
        {"empty label: grey name", {true, "", "Video In 01"}, true, false, 0, {"Video In 01", ESlotTextColour::Grey, false}},
        {"tie-line without its headers: red", {true, "TL", "Tie 1", true, false}, true, false, 0,
         {"TL", ESlotTextColour::Red, false}},
        {"tie-line with its headers: purple", {true, "TL", "Tie 1", true, true}, false, false, 0,
         {"TL", ESlotTextColour::Purple, false}},
        {"selected wins", {true, "TL", "Tie 1", true, false}, true, true, 0, {"TL", ESlotTextColour::Highlight, false}},
    };
    for (const Case& c : cases)
    {
        // The result is compared field by field because SSlotText has no equality operator; a
        // field added there needs its own check here.
        const SSlotText t = SlotText(c.signal, c.target, c.selected, c.index);
        EXPECT_EQ(t.text, c.expected.text) << c.name;
        EXPECT_EQ(t.colour, c.expected.colour) << c.name;
        EXPECT_EQ(t.embossed, c.expected.embossed) << c.name;
    }
}

TEST(MatrixHeaderRulesTest, SlotFills)
{
    struct Case
    {
        // Positional again: targetHeader, hasHeader, selected, locked, related, named.
        SSlotState state;
        ESlotFill fill;
    };
    // With every flag set, Selected wins. Locked applies even without a header object, but related
    // and named count only with one, so row 2 falls back to Face. In the last two rows the source
    // header ignores locked and related and leaves only Face or Named.
    const Case cases[] = {
        {{true, true, true, true, true, true}, ESlotFill::Selected},
        {{true, false, false, true, false, false}, ESlotFill::Locked},
        {{true, false, false, false, true, true}, ESlotFill::Face},
        {{true, true, false, false, true, false}, ESlotFill::Related},
        {{true, true, false, false, true, true}, ESlotFill::NamedRelated},
        {{true, true, false, false, false, true}, ESlotFill::Named},
        {{false, true, false, true, true, false}, ESlotFill::Face},
        {{false, true, false, true, true, true}, ESlotFill::Named},
    };
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(SlotFill(cases[i].state), cases[i].fill) << i;
}

TEST(MatrixHeaderRulesTest, FamilyRunsAndCaptions)
{
    // Slots 0..6: families 0 7 7 7 0 9 0.
    const uintptr_t families[] = {0, 7, 7, 7, 0, 9, 0};
    // Reads the array unchecked, so FamilyRun may ask only for slots 0 to 6; a neighbour lookup at
    // either edge has to stop at the count first.
    const auto familyOf = [&](int i) { return families[i]; };
    // Both ends of the run are inclusive, and each slot inside it gives the same answer: slots 1
    // and 2 both yield (1, 3). The lone family at slot 5 yields (5, 5).
    EXPECT_EQ(FamilyRun(2, 7, familyOf), std::make_pair(1, 3));
    EXPECT_EQ(FamilyRun(1, 7, familyOf), std::make_pair(1, 3));
    EXPECT_EQ(FamilyRun(5, 7, familyOf), std::make_pair(5, 5));
    // Six pixels per character: "Cameras" needs 42, which fits in 72 but not in 24, where "CAM"
    // with 18 does. "CAMS" needs 24 and fails at 15, leaving no caption.
    const auto width = [](const std::string& t) { return static_cast<int>(t.size()) * 6; };
    EXPECT_EQ(FamilyCaption("Cameras", "CAM", 3 * 24, width), "Cameras") << "three columns share the name";
    EXPECT_EQ(FamilyCaption("Cameras", "CAM", 24, width), "CAM") << "one column: the short name";
    EXPECT_EQ(FamilyCaption("Cameras", "CAMS", 15, width), "") << "neither fits";
}

TEST(MatrixHeaderRulesTest, PaintedSlotsWidenByTwo)
{
    // The second number is an exclusive end. For pixels 240 to 340 at 24 per slot, slots 10 to 14
    // are touched; two more each side gives 8 to 16, returned as (8, 17). The start cannot go
    // below 0 and the end cannot pass the count, so a header without slots gives the empty span
    // (0, 0).
    EXPECT_EQ(PaintedSlots(0, 100, 24, 50), std::make_pair(0, 7));
    EXPECT_EQ(PaintedSlots(240, 340, 24, 50), std::make_pair(8, 17));
    EXPECT_EQ(PaintedSlots(240, 340, 24, 12), std::make_pair(8, 12));
    EXPECT_EQ(PaintedSlots(0, 100, 24, 0), std::make_pair(0, 0));
}

TEST(MatrixHeaderRulesTest, SelectionByClicks)
{
    CSlotSelection s;
    // -1 means the press took effect at once and nothing is left to apply when the button is
    // released without a drag.
    EXPECT_EQ(s.Press(3, 10, false, false), -1);
    EXPECT_EQ(s.Order(), std::vector<int>{3});
    s.Press(6, 10, false, true);  // Ctrl adds
    EXPECT_EQ(s.Order(), (std::vector<int>{3, 6}));
    s.Press(3, 10, false, true);  // Ctrl on a selected slot removes it
    EXPECT_EQ(s.Order(), std::vector<int>{6});
    s.Press(8, 10, true, false);  // Shift spans from the anchor (the last Ctrl-press, 3)
    // Slot 6 was selected before this press yet now stands fourth, so Shift without Ctrl rebuilds
    // the click order in ascending slots instead of appending to it.
    EXPECT_EQ(s.Order(), (std::vector<int>{3, 4, 5, 6, 7, 8}));
    // A plain press on a selected slot keeps the selection until no drag follows.
    const int pending = s.Press(7, 10, false, false);
    EXPECT_EQ(pending, 7);
    // All six slots stay selected until ApplyPending runs; narrowing on the press itself would
    // make dragging a group impossible.
    EXPECT_EQ(s.Order().size(), 6u);
    s.ApplyPending(pending);
    EXPECT_EQ(s.Order(), std::vector<int>{7});
    s.SetAnchor(0, 9);  // Mark All widens the anchor
    // Slot 12 lies past the ten slots, so the range from anchor 0 is cut at slot 9. Slot 7 was
    // already selected, and a total of ten shows that it is not entered twice.
    s.Press(12, 10, true, true);
    EXPECT_EQ(s.Order().size(), 10u) << "the range stops at the slot count";
    EXPECT_FALSE(s.IsSelected(10));
}

TEST(MatrixHeaderRulesTest, PadlockBlinksEightTicks)
{
    CPadlockBlink blink;
    blink.Start();
    int hidden = 0;
    int ticks = 0;
    // The limit of 20 keeps the test from hanging if Tick never returned false. The counter also
    // advances on the tick that ends the blink, which is why it reaches 8.
    for (bool more = true; more && ticks < 20; ++ticks)
    {
        // The phase is sampled before the tick, so the hidden phase that Start sets counts:
        // samples 1, 3, 5 and 7 are hidden, four in all. Sampling afterwards would give only
        // three, because the last tick forces the padlock visible.
        hidden += blink.IsHidden();
        more = blink.Tick();
    }
    EXPECT_EQ(ticks, CPadlockBlink::kTicks);
    EXPECT_EQ(hidden, 4);
    EXPECT_FALSE(blink.IsRunning());
    // The eighth toggle would land on hidden; Tick clears the flag when the count reaches zero so
    // that the padlock does not stay invisible after the timer stops.
    EXPECT_FALSE(blink.IsHidden());
}

// Builds unmarked, unnamed entries. A 0 becomes an empty optional, not an entry whose signal is 0;
// a test that needs the second form has to assign it itself.
Arrangement Slots(const std::vector<uintptr_t>& signals)
{
    Arrangement a;
    for (uintptr_t s : signals)
        a.push_back(s ? std::optional<SArrangeEntry>(SArrangeEntry{false, false, "", s}) : std::nullopt);
    return a;
}

// Reads both kinds of empty slot, no entry and an entry without a signal, as 0, so a comparison
// through it cannot tell them apart.
std::vector<uintptr_t> Signals(const Arrangement& a)
{
    std::vector<uintptr_t> out;
    for (const auto& e : a)
        out.push_back(e ? e->signal : 0);
    return out;
}

TEST(MatrixHeaderRulesTest, Arrangements)
{
    // Insert moves the following slots on; on a full edge the last signal would fall off.
    Arrangement a = Slots({1, 2, 3, 0});
    // The insert lengthens the row to 1 0 2 3 0; fitting it to 4 then drops the trailing empty
    // slot. The full row becomes 0 1 2 3 4, where signal 4 would lie beyond the count, so fitting
    // fails.
    InsertEmptySlot(a, 1);
    ASSERT_TRUE(FitArrangement(a, 4));
    EXPECT_EQ(Signals(a), (std::vector<uintptr_t>{1, 0, 2, 3}));
    Arrangement full = Slots({1, 2, 3, 4});
    InsertEmptySlot(full, 0);
    EXPECT_FALSE(FitArrangement(full, 4)) << "insert on a full edge changes nothing";

    // Remove closes the gaps and keeps the count.
    Arrangement r = Slots({1, 2, 3, 4, 5});
    // The arrow needs an occupied slot; dereferencing an empty optional is undefined behaviour.
    // Both positions were built from non-zero signals.
    r[1]->marked = r[3]->marked = true;
    RemoveMarkedSlots(r);
    EXPECT_EQ(Signals(r), (std::vector<uintptr_t>{1, 3, 5, 0, 0}));

    // A short arrangement is filled with empty slots; an empty named entry beyond is dropped.
    Arrangement s = Slots({7});
    ASSERT_TRUE(FitArrangement(s, 3));
    EXPECT_EQ(Signals(s), (std::vector<uintptr_t>{7, 0, 0}));
    Arrangement n = Slots({7, 0});
    // An entry with a name but no signal does not block the shortening: only a signal beyond the
    // count does, and the name is given up with the slot.
    n[1] = SArrangeEntry{false, false, "jump", 0};
    EXPECT_TRUE(FitArrangement(n, 1));
}

TEST(MatrixHeaderRulesTest, DropsIntoAnArrangement)
{
    // Lists the slots to be selected once the arrangement is applied, in slot order and not in the
    // order the items were dropped.
    const auto selectedAfter = [](const Arrangement& a) {
        std::vector<int> selected;
        for (size_t i = 0; i < a.size(); ++i)
            if (a[i] && a[i]->selectAfter)
                selected.push_back(static_cast<int>(i));
        return selected;
    };
    // Shift-moving two named columns of this header two places on keeps names and selection.
    Arrangement moved = Slots({1, 2, 3, 4, 5, 6});
    moved[0]->name = "A";
    moved[1]->name = "B";
    // The drop point counts slots before the removal. Slots 0 and 1 are deleted, both ahead of it,
    // so 4 becomes 2; the rest reads 3 4 5 6 and two empties, and inserting 1 and 2 gives 3 4 1 2
    // 5 6 before the surplus empties are cut.
    DropIntoArrangement(moved, {{1, true, 0}, {2, true, 1}}, 4, true, false, false);
    ASSERT_TRUE(FitArrangement(moved, 6));
    EXPECT_EQ(Signals(moved), (std::vector<uintptr_t>{3, 4, 1, 2, 5, 6}));
    EXPECT_EQ(moved[2]->name, "A");
    EXPECT_EQ(moved[3]->name, "B");
    EXPECT_EQ(selectedAfter(moved), (std::vector<int>{2, 3}));

    const struct
    {
        const char* what;
        std::vector<uintptr_t> before;
        std::vector<SDroppedItem> items;
        // Given in the numbering of the row before anything is removed. In "primary, move" slot 1
        // is deleted, so a drop at 3 lands at 2: 1 3 2 0.
        int at;
        // Without move the old slot is emptied and the target overwritten, so the row keeps its
        // length. With move it grows by the inserted items and shrinks by none, since each
        // deletion appends an empty slot.
        bool move, master, single, fits;
        // Left empty for a refused drop and not compared then, because a failed fit means the row
        // must not be applied.
        std::vector<uintptr_t> after;
    } cases[] = {
        // In the primary view a signal from elsewhere leaves its old slot empty, or closes the gap.
        {"primary, link", {1, 2, 3, 0}, {{2, false, -1}}, 3, false, true, false, true, {1, 0, 3, 2}},
        {"primary, move", {1, 2, 3, 0}, {{2, false, -1}}, 3, true, true, false, true, {1, 3, 2, 0}},
        // Another view keeps it where it was.
        {"free view", {1, 2, 3, 0}, {{2, false, -1}}, 3, false, false, false, true, {1, 2, 3, 2}},
        // A placeholder moves an empty slot like an occupied one.
        {"placeholder", {1, 0, 3, 4}, {{0, true, 1}}, 3, true, false, false, true, {1, 3, 0, 4}},
        {"single step", {0, 0, 0, 0}, {{5, false, -1}, {6, false, -1}}, 1, false, false, true, true, {0, 5, 0, 0}},
        // Inserting in front of a full edge would push a signal off: refused.
        {"full edge", {1, 2, 3, 4}, {{9, false, -1}}, 0, true, false, false, false, {}},
    };
    for (const auto& c : cases)
    {
        Arrangement a = Slots(c.before);
        DropIntoArrangement(a, c.items, c.at, c.move, c.master, c.single);
        // Runs for refused drops too, as the refusal comes from the fit and not from the drop. A
        // mismatch ends the whole test, so later rows are not tried.
        ASSERT_EQ(FitArrangement(a, static_cast<int>(c.before.size())), c.fits) << c.what;
        if (c.fits)
            EXPECT_EQ(Signals(a), c.after) << c.what;
    }
}

TEST(MatrixHeaderRulesTest, DragOverAllowsEmptyOrOwnSelectedSlotsOrShift)
{
    const std::vector<bool> empty{false, true, true, false, true};
    const std::vector<bool> selected{false, false, false, true, false};
    // Unchecked access to five entries: the row that starts at slot 4 with two items must be
    // rejected for slot 5 by the count, before this is asked about it.
    const auto isEmpty = [&](int k) { return empty[static_cast<size_t>(k)]; };
    const auto isSelected = [&](int k) { return selected[static_cast<size_t>(k)]; };
    // Each slot is judged on its own: 2, 3 and 4 pass together because 2 and 4 are empty and 3 is
    // selected in the dragging header. Shift lifts that test, yet a drag without items is refused
    // even then.
    const struct
    {
        int at, items;
        bool shift, fromThis, allowed;
    } cases[] = {
        {1, 2, false, false, true},   // two empty slots
        {2, 2, false, false, false},  // slot 3 is taken
        {2, 3, false, true, true},    // slot 3 is this header's selected slot
        {4, 2, false, false, false},  // runs past the last slot
        {0, 1, true, false, true},    // Shift moves anywhere
        {1, 0, true, false, false},   // nothing acceptable
    };
    for (const auto& c : cases)
        EXPECT_EQ(CanDropSlots(c.at, c.items, 5, c.shift, c.fromThis, isEmpty, isSelected), c.allowed)
            << c.at << "+" << c.items;
    // A GPI drop that runs past the end is cut, not refused: three GPIs from slot 3 of 5 bind
    // slots 3 and 4, and the third finds no slot.
    EXPECT_EQ(GpiDropSlots(3, 3, 5, false), (std::vector<int>{3, 4}));
    EXPECT_EQ(GpiDropSlots(3, 3, 5, true), (std::vector<int>{3}));
}

// Separators and submenus both carry id 0, so an item with children is reported as -1 to keep them
// apart. A submenu without children would read as a separator.
std::vector<int> Ids(const std::vector<SMenuItem>& menu)
{
    std::vector<int> ids;
    for (const SMenuItem& item : menu)
        ids.push_back(item.submenu.empty() ? item.id : -1);
    return ids;
}

TEST(MatrixHeaderRulesTest, SlotMenus)
{
    SSlotMenuFacts current;
    // Everything else keeps its default: target header, mode 0, unlocked, and the switching lock
    // on, which is what disables the blind command below.
    current.hasSignal = current.hasSelection = current.hasView = true;
    current.upstream = "CAM 1";
    EXPECT_EQ(Ids(BuildSlotMenu(current)), (std::vector<int>{kCommandScrollToSource, 0, kCommandConnectBlind, kCommandMasterLock}));
    EXPECT_EQ(BuildSlotMenu(current)[0].text, "Zur Quelle springen: CAM 1");
    EXPECT_FALSE(BuildSlotMenu(current)[2].enabled) << "blind needs the switching lock open";

    SSlotMenuFacts locked = current;
    locked.locked = true;
    locked.locks = {"Lock by Studio A"};
    const auto menu = BuildSlotMenu(locked);
    // A locked signal swaps the master lock command for the unlock one and adds a submenu with one
    // entry per lock, numbered from 10000.
    EXPECT_EQ(Ids(menu), (std::vector<int>{kCommandScrollToSource, 0, kCommandConnectBlind, kCommandMasterUnlock, -1}));
    EXPECT_EQ(menu.back().submenu.at(0).id, kCommandUnlockFirst);

    SSlotMenuFacts tie = current;
    tie.tieLine = true;
    tie.upstream.reset();
    // A tie-line loses the blind and lock commands together with their separator. The scroll
    // command remains, but is disabled as there is no upstream source.
    EXPECT_EQ(Ids(BuildSlotMenu(tie)), std::vector<int>{kCommandScrollToSource});
    EXPECT_FALSE(BuildSlotMenu(tie)[0].enabled);

    SSlotMenuFacts layout = current;
    layout.mode = -1;
    layout.hasSelection = false;
    const auto arrange = BuildSlotMenu(layout);
    // In mode -1 the arranging commands replace the scroll, blind and lock ones although the
    // signal and its upstream source are still set. The menu opens with a separator, so Insert
    // sits at index 1 and Remove at 2.
    EXPECT_EQ(Ids(arrange), (std::vector<int>{0, kCommandInsert, kCommandRemove, kCommandClear}));
    EXPECT_TRUE(arrange[1].enabled);
    // On the target header Remove needs a selection, while Insert does not.
    EXPECT_FALSE(arrange[2].enabled);
    layout.targetHeader = false;
    EXPECT_EQ(BuildSlotMenu(layout)[1].text, "Reihe Einfügen");
    EXPECT_TRUE(BuildSlotMenu(layout)[2].enabled) << "the source header's are always enabled";
}

TEST(MatrixHeaderRulesTest, JumpPointsAndLabelLevelsJoinTheSlotMenu)
{
    const std::vector<SJumpPoint> points{{3, "Studio 10"}, {7, "Studio 2"}, {9, ""}};
    const auto plain = JumpPointItems(points, false, true);
    // Ids count the jump points, not the slots: the point at slot 7 is the second one and gets
    // 32001.
    EXPECT_EQ(Ids(plain), (std::vector<int>{kCommandJumpFirst, kCommandJumpFirst + 1, kCommandJumpFirst + 2,
                                            kCommandEditJumpPoint, kCommandSortJumpPoints}));
    EXPECT_EQ(plain[0].text, "\u2022 Studio 10");
    EXPECT_FALSE(plain.back().checked);
    // Sorted naturally (empty first), the ids keep the slot order.
    const auto sorted = JumpPointItems(points, true, false);
    // Natural order puts "Studio 2" before "Studio 10", which a character comparison would
    // reverse. Since ids stay tied to slot order, a chosen command finds the same slot whether or
    // not the list is sorted. Without a clicked signal the edit command is left out.
    EXPECT_EQ(Ids(sorted), (std::vector<int>{kCommandJumpFirst + 2, kCommandJumpFirst + 1, kCommandJumpFirst,
                                             kCommandSortJumpPoints}));
    EXPECT_TRUE(sorted.back().checked);
    // At most 990 are listed.
    std::vector<SJumpPoint> many(1200, {0, "x"});
    // The one extra item is the sort command; the 210 points past the limit are dropped.
    EXPECT_EQ(JumpPointItems(many, false, false).size(), static_cast<size_t>(kMaxJumpPoints) + 1);

    const auto levels = LabelLevelItems({"Name", "", "UMD"});
    // The unnamed level 1 is skipped without renumbering, so "UMD" keeps id 33002 and its "02"
    // prefix.
    EXPECT_EQ(Ids(levels), (std::vector<int>{kCommandLabelFirst, kCommandLabelFirst + 2}));
    EXPECT_EQ(levels[1].text, "02 - UMD");

    // In the slot menu: after the target's part, before the layout part, the levels last.
    SSlotMenuFacts facts;
    facts.hasSignal = facts.hasSelection = facts.hasView = true;
    facts.mode = -1;
    facts.jumpPoints = plain;
    facts.labelLevels = levels;
    const auto menu = BuildSlotMenu(facts);
    // Each zero is a separator, placed before the arranging commands and before the label levels,
    // which hang in a submenu and so show as -1.
    EXPECT_EQ(Ids(menu), (std::vector<int>{kCommandJumpFirst, kCommandJumpFirst + 1, kCommandJumpFirst + 2,
                                           kCommandEditJumpPoint, kCommandSortJumpPoints, 0, kCommandInsert,
                                           kCommandRemove, kCommandClear, 0, -1}));
    EXPECT_EQ(menu.back().text, "&Select Visible Label");
}

TEST(MatrixHeaderRulesTest, SearchFindsTheNextSlotAndWrapsOnce)
{
    // Slot texts by level: the name at 0, labels at 1 and 5.
    const std::map<std::pair<int, int>, std::string> texts{
        {{0, 0}, "Cam 1"}, {{1, 0}, "Cam 2"}, {{2, 0}, "VTR"}, {{2, 5}, "Replay"}, {{3, 1}, "cam iso"}};
    // A pair without an entry reads as an empty text, as an empty slot would; slot 4 has none at
    // any level.
    const auto textAt = [&](int slot, int level) {
        const auto it = texts.find({slot, level});
        return it == texts.end() ? std::string() : it->second;
    };
    const struct
    {
        const char* text;
        // The search starts after position, so -1 begins at slot 0. From 1, slots 2 to 4 have no
        // match at level 0 ("cam iso" is a level 1 text), and the second pass finds slot 0. Empty
        // search text finds nothing, although each string contains it.
        int level, position, slot, matched;
    } cases[] = {
        {"cam", 0, -1, 0, 0},                  // upper and lower case alike
        {"CAM", 0, 0, 1, 0},                   // after the position
        {"cam", 0, 1, 0, 0},                   // wraps to slot 0 once
        {"play", kSearchAllLevels, -1, 2, 5},  // level 5 after 0 to 3 failed
        {"iso", kSearchAllLevels, -1, 3, 1},
        {"iso", 0, -1, -1, 0},                 // not at that level
        {"nothing", kSearchAllLevels, 2, -1, 0},
        {"", 0, -1, -1, 0},
    };
    for (const auto& c : cases)
    {
        const SSearchHit hit = SearchSlots(c.text, c.level, c.position, 5, textAt);
        EXPECT_EQ(hit.slot, c.slot) << c.text << " from " << c.position;
        // On a miss the level carries no meaning, so it is compared only for a hit.
        if (hit.slot >= 0)
            EXPECT_EQ(hit.level, c.matched) << c.text;
    }
}

TEST(MatrixHeaderRulesTest, TargetSlotIconsStackUpwards)
{
    using Icons = std::vector<SSlotIcon>;
    // Starts from default facts and lets the caller switch on just the flags a row is about. The
    // parameter is generic because each lambda has its own type.
    const auto facts = [](auto set) {
        SSlotIconFacts f;
        set(f);
        return f;
    };
    SSlotIconFacts bars;
    // Each bar at these two levels takes 11 less 2 pixels: tops at -8 and -17, stack height 18.
    bars.signalsTally = (1u << 16) | (1u << 17);
    SSlotIconFacts mixed;
    // Levels 0 to 4 each reach a different picture. Level 2 has a GPI item but is lit by the
    // signals and effect words, so it gives Dot rather than Lamp; level 3 has an item and is
    // unlit. Five levels of 11 make 55, the padlock then sits 6 higher at -61 and brings the stack
    // to 66.
    mixed.staticTally = 1u << 0;
    mixed.gpiItems = (1u << 1) | (1u << 2) | (1u << 3);
    mixed.gpiTally = 1u << 1;
    mixed.effectTally = 1u << 2;
    mixed.signalsTally = 1u << 2;
    mixed.targetEffect = (1u << 4) | (1u << 5);
    // Covers level 4 but not 5, so of the two levels the target's effect word lights only 4 gets a
    // picture. Levels 0 to 3 appear without being in the mask.
    mixed.tallyMask = 1u << 4;
    mixed.locked = true;
    // Keeps all the tally words set above, to show that Layout mode draws none of them. The two
    // blind flags merge into one picture of height 3, which moves "U" from its usual -2 to -5 and
    // the stack from 7 to 10.
    SSlotIconFacts layout = mixed;
    layout.layoutMode = true;
    layout.reconnectToBlind = layout.onlyViaBlind = true;
    layout.locked = false;
    layout.reserved = true;
    const struct
    {
        const char* what;
        SSlotIconFacts facts;
        // Tops are relative to the base and negative values lie higher. Rows that omit the marker
        // expect Plain.
        Icons icons;
        int offset;
    } cases[] = {
        // Bars at levels 16 and 17 stand 9 pixels apart.
        {"bars", bars, {{ESlotIcon::Bars, 16, -8}, {ESlotIcon::Bars, 17, -17}}, 18},
        {"levels",
         mixed,
         {{ESlotIcon::Sun, 0, -8},
          {ESlotIcon::Lamp, 1, -19},
          {ESlotIcon::Dot, 2, -30},
          {ESlotIcon::OutlinedSun, 3, -41},
          {ESlotIcon::Level, 4, -52},
          {ESlotIcon::Padlock, -1, -61}},
         66},
        {"layout", layout, {{ESlotIcon::BothBlind, -1, 2}, {ESlotIcon::Reserved, -1, -5}}, 10},
        {"nothing", SSlotIconFacts{}, {{ESlotIcon::Marker, -1, 1}}, 3},
        // One row per state picture with its place and the stack height it leaves for the text.
        {"related, Layout mode: icon 6", facts([](auto& f) { f.layoutMode = f.related = true; }),
         {{ESlotIcon::Related, -1, 2}}, 3},
        {"related outside Layout mode: the marker", facts([](auto& f) { f.related = true; }), {{ESlotIcon::Marker, -1, 1}},
         3},
        {"related, then a blind picture", facts([](auto& f) { f.layoutMode = f.related = f.onlyViaBlind = true; }),
         {{ESlotIcon::Related, -1, 2}, {ESlotIcon::OnlyViaBlind, -1, -1}}, 6},
        {"D: a tally GPI", facts([](auto& f) { f.tallyActive = true; }), {{ESlotIcon::Disabled, -1, -2}}, 7},
        {"F wins over D", facts([](auto& f) { f.tallyActive = f.secondTallyActive = true; }),
         {{ESlotIcon::Failed, -1, -2}}, 7},
        {"N:N", facts([](auto& f) { f.nnLinked = true; }), {{ESlotIcon::NnLinked, -1, 1}}, 3},
        {"U for the usage mark", facts([](auto& f) { f.stateMarked = true; }), {{ESlotIcon::Reserved, -1, -2}}, 7},
        {"the blue P ahead of the padlock", facts([](auto& f) { f.assignedSourceBound = f.locked = true; }),
         {{ESlotIcon::Assigned, -1, -2}}, 7},
        {"the padlock for the first GPI", facts([](auto& f) { f.firstGpiActive = true; }), {{ESlotIcon::Padlock, -1, -6}},
         11},
        {"F, N:N, U and P stacked", facts([](auto& f) {
             // Heights add up from the bottom: 7 for "F", 3 for "N:N", 7 for "U" and 7 for "P"
             // make 24, and each top is its usual one less the height below it, so "P" stands at
             // -2 - 17 = -19. The first GPI is active too, but "P" takes the padlock's place.
             f.secondTallyActive = f.nnLinked = f.reserved = f.assignedSourceBound = f.firstGpiActive = true;
         }),
         {{ESlotIcon::Failed, -1, -2}, {ESlotIcon::NnLinked, -1, -6}, {ESlotIcon::Reserved, -1, -12},
          {ESlotIcon::Assigned, -1, -19}},
         24},
        {"restricted marker", facts([](auto& f) { f.switchRestricted = f.tieLine = true; }),
         {{ESlotIcon::Marker, -1, 1, ESlotMarker::Restricted}}, 3},
        {"tie-line marker", facts([](auto& f) { f.tieLine = true; }), {{ESlotIcon::Marker, -1, 1, ESlotMarker::TieLine}},
         3},
        {"a restricted slot with a picture has no marker", facts([](auto& f) { f.switchRestricted = f.locked = true; }),
         {{ESlotIcon::Padlock, -1, -6}}, 11},
    };
    for (const auto& c : cases)
    {
        const SSlotIcons icons = TargetSlotIcons(c.facts);
        // Compares kind, level, top and marker of each picture as well as their order, since the
        // order is the stacking.
        EXPECT_EQ(icons.icons, c.icons) << c.what;
        EXPECT_EQ(icons.offset, c.offset) << c.what;
    }
}

TEST(MatrixHeaderRulesTest, ASourceSlotsMarkerIsRestrictedBeforeTieLine)
{
    const struct
    {
        bool restricted, tieLine;
        ESlotMarker marker;
    } cases[] = {{true, true, ESlotMarker::Restricted}, {false, true, ESlotMarker::TieLine}, {false, false, ESlotMarker::Plain}};
    for (const auto& c : cases)
    {
        const SSlotIcon icon = SourceSlotMarker(c.restricted, c.tieLine);
        // The kind stays the same in all rows; only the marker field tells which picture is drawn.
        EXPECT_EQ(icon.kind, ESlotIcon::SourceMarker);
        EXPECT_EQ(icon.marker, c.marker) << c.restricted << c.tieLine;
    }
}

TEST(MatrixHeaderRulesTest, MarkerTraceText)
{
    const std::string rule(60, '-');
    // Hours, minutes and seconds are padded to two digits and milliseconds to three, so 7 reads
    // 007. The block ends with a line break after the second rule.
    EXPECT_EQ(MarkerTraceText(9, 5, 3, 7), rule + "\n09:05:03.007\n" + rule + "\n");
}

}  // namespace matrix_header_rules_test
