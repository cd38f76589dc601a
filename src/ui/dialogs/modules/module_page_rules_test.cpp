/*
 * Tests the plain rules behind the module pages through free functions and small records: which
 * kinds exist, how stack rows move, how state colours change, how number texts are read and which
 * control number belongs to which slot. The tests share no fixture, so each one builds its own
 * data and they can run in any order. Several walk a table of cases, where a trace or a streamed
 * value names the failing row. Expected control numbers are written out, because the pages use
 * such numbers as object names and find their fields by them.
 */
#include "ui/dialogs/modules/module_page_rules.h"

#include "ui/dialogs/modules/module_form_rules.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "modules/alarm.h"
#include "modules/module.h"
#include "modules/priority_stack.h"

namespace module_page_rules_test {

using namespace module_pages;

// The expectations come from the runtime class data, so a newly listed kind passes when its class
// name is "CModule_" plus its text and its page flag agrees with the page table.
TEST(ModulePageRules, TheKindsAreTheModuleClassesWithoutPrefixSortedAndOnlyTableKindsHaveAPage)
{
    const std::vector<SModuleKindChoice> kinds = ModuleKindChoices();
    ASSERT_FALSE(kinds.empty());
    EXPECT_TRUE(std::is_sorted(kinds.begin(), kinds.end(), [](const auto& a, const auto& b) { return a.text < b.text; }));
    for (const SModuleKindChoice& kind : kinds)
    {
        SCOPED_TRACE(kind.text);
        EXPECT_TRUE(kind.module->IsDerivedFrom(CModule::GetThisClass()));
        // A class counts as derived from itself in the usual runtime class test, so the base class
        // has to be ruled out separately.
        EXPECT_NE(kind.module, CModule::GetThisClass());
        EXPECT_EQ(std::string(kind.module->m_lpszClassName), "CModule_" + kind.text);
        // The flag and the lookup have to agree, or a kind would be offered with the wrong idea of
        // whether a page can be opened for it.
        EXPECT_EQ(kind.hasPage, PageForClass(kind.module) != nullptr);
    }
    auto has = [&](const char* text) {
        return std::any_of(kinds.begin(), kinds.end(), [text](const auto& k) { return k.text == text; });
    };
    for (const char* text : {"Alarm", "AlarmStack", "PriorityStack", "PriorityStackLogic", "ToggleLogic", "Apology", "TagModifier", "SwitchViaBlind", "Mx34"})
        EXPECT_TRUE(has(text)) << text;
    EXPECT_FALSE(has("PriorityStackEntry"));  // entries are components, not modules
    // The table matches by exact class: a derived class has no page of its own.
    EXPECT_STREQ(PageForClass(CModule_Alarm::GetThisClass()), "CPropertyPage_Module_Alarm");
    // A class without a table entry gives null; there is no fallback to a general page.
    EXPECT_EQ(PageForClass(CModule::GetThisClass()), nullptr);
    EXPECT_EQ(PageForClass(CPublishedModule::GetThisClass()), nullptr);
}

TEST(ModulePageRules, StackButtonsKeepTheBottomRowInPlace)
{
    // The three flags stand for remove, up and down, in that order. An empty brace means that all
    // three are off.
    struct SCase
    {
        int selected;
        int count;
        SStackButtons buttons;
    };
    const SCase cases[] = {
        {-1, 4, {}},                   // nothing selected
        {-2, 4, {}},                   // after a deselection
        {3, 4, {}},                    // the bottom row
        {2, 4, {true, true, false}},   // above the bottom: cannot go below it
        {1, 4, {true, true, true}},
        {0, 4, {true, false, true}},
        {0, 1, {}},                    // only the bottom row
        {0, 2, {true, false, false}},
        {7, 4, {}},                    // outside
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.selected << " of " << c.count);
        EXPECT_EQ(StackButtons(c.selected, c.count), c.buttons);
    }
    // The last element plays the bottom row. With four entries, index 3 can be neither removed nor
    // passed, so moving index 2 down is refused as well.
    std::vector<int> rows = {10, 20, 30, 99};
    EXPECT_FALSE(StackRemove(rows, -1));  // DEL without a selection changes nothing
    EXPECT_FALSE(StackRemove(rows, 3));
    EXPECT_FALSE(StackMove(rows, 2, 1));
    // Moving index 2 by -1 swaps 30 with 20; removing index 0 then drops the 10, and 99 is still
    // last.
    EXPECT_TRUE(StackMove(rows, 2, -1));
    EXPECT_EQ(rows, (std::vector<int>{10, 30, 20, 99}));
    EXPECT_TRUE(StackRemove(rows, 0));
    EXPECT_EQ(rows, (std::vector<int>{30, 20, 99}));
}

TEST(ModulePageRules, StateColourRules)
{
    // The lowest byte holds red, so 0x0000FF is red and the 0xFF0000 used further down is blue.
    const ColorValue red = 0x0000FF, green = 0x00FF00;
    // Blink on for black on red: the blink pair is red on black; off again: equal to the first.
    ColorSet colors = PlainColors(kColorBlack, red);
    EXPECT_FALSE(Blinks(colors));
    // Key colours are compared after a palette lookup, since the stored key colour is the
    // palette's entry and not the raw value passed in.
    EXPECT_EQ(KeyColor(colors), LookupPaletteColor(red));
    SetBlink(colors, true);
    EXPECT_TRUE(Blinks(colors));
    EXPECT_EQ(colors.Pair2(), (ColorPair{red, kColorBlack}));
    SetBlink(colors, false);
    EXPECT_EQ(colors.Pair2(), colors.Pair1());

    // A key colour that followed the background follows a new one; the blink pair follows
    // without blinking and stays with it.
    colors = PlainColors(kColorBlack, green);
    SetPanelPair(colors, {kColorBlack, red}, false);
    EXPECT_EQ(KeyColor(colors), LookupPaletteColor(red));
    EXPECT_EQ(colors.Pair2(), colors.Pair1());
    SetBlink(colors, true);
    // With blinking on, only the first pair becomes white on green. The second keeps the red on
    // black that was made by swapping the earlier black on red.
    SetPanelPair(colors, {kColorWhite, green}, true);
    EXPECT_EQ(colors.Pair2(), (ColorPair{red, kColorBlack}));

    // A key colour chosen by hand stays when the background changes; CPY takes the background.
    colors = PlainColors(kColorBlack, green);
    SetKeyColor(colors, 0xFF0000);
    EXPECT_EQ(KeyColor(colors), LookupPaletteColor(0xFF0000));
    SetPanelPair(colors, {kColorBlack, red}, false);
    EXPECT_EQ(KeyColor(colors), LookupPaletteColor(0xFF0000));
    CopyKeyColor(colors);
    EXPECT_EQ(KeyColor(colors), LookupPaletteColor(red));
}

TEST(ModulePageRules, PrioritiesMapBothWays)
{
    // The values fall by ten for each index, so index i stands for 20 - 10 * i: index 3 gives -10.
    const std::pair<int, int32_t> cases[] = {{0, 20}, {1, 10}, {2, 0}, {3, -10}, {4, -20}};
    for (const auto& [index, value] : cases)
    {
        EXPECT_EQ(PriorityIndex(value), index);
        EXPECT_EQ(AlarmPriorities()[static_cast<size_t>(index)].second, value);
    }
    // A value between two steps is not rounded to a neighbour but reported as -1.
    EXPECT_EQ(PriorityIndex(5), -1);
    EXPECT_STREQ(AlarmPriorities()[4].first, "Very Low");
}

TEST(ModulePageRules, StackDropEffectsAndTheToggleControlNumbers)
{
    EXPECT_EQ(StackDropEffect(3, 4, false), kDropCopy);  // the bottom row inserts
    EXPECT_EQ(StackDropEffect(1, 4, false), kDropLink);  // a middle row is replaced
    EXPECT_EQ(StackDropEffect(1, 4, true), kDropCopy);   // ... unless the control key is held
    EXPECT_EQ(StackDropEffect(-1, 4, false), kDropNone);
    // Rows 0 and 1 are one apart, yet row 7 is twelve above row 1, so a number cannot be had by
    // adding the row to a base.
    EXPECT_EQ(ToggleTriggerId(0), 1643);
    EXPECT_EQ(ToggleTriggerId(1), 1644);
    EXPECT_EQ(ToggleTriggerId(7), 1656);
    // Source and transition numbers overlap in range: the transition 1898 of row 0 lies below the
    // source 1913 of row 7.
    EXPECT_EQ(ToggleSourceId(0, 0), 1874);
    EXPECT_EQ(ToggleSourceId(7, 2), 1913);
    EXPECT_EQ(ToggleTransitionId(0, 1), 1898);
    EXPECT_EQ(ToggleTransitionId(7, 2), 1921);
    // Without a left target neither the right target nor the right sources may be filled.
    const SApologyEnables none = ApologyEnables(nullptr, nullptr);
    EXPECT_FALSE(none.rightTarget);
    EXPECT_FALSE(none.rightSources);
}

}  // namespace module_page_rules_test

namespace module_page_rules_test {

TEST(ModuleFormRules, NumberEditsTakeIntegersInsideTheirRangeOnly)
{
    struct SCase
    {
        const char* text;
        SRange range;
        std::optional<int64_t> read;
    };
    // Both ends of a range belong to it: 10 and 9999 are read, 9 and 10000 are not. A bad text
    // gives no value at all; it is neither clamped nor taken as zero.
    const SCase cases[] = {
        {"1000", {10, 9999}, 1000},       {" 10 ", {10, 9999}, 10},   {"9999", {10, 9999}, 9999},
        {"9", {10, 9999}, std::nullopt},  {"10000", {10, 9999}, std::nullopt},
        {"", {0, 1000}, std::nullopt},    {"  ", {0, 1000}, std::nullopt},
        {"0", {0, 1000}, 0},              {"-1", {0, 1000}, std::nullopt},
        {"12ms", {0, 1000}, std::nullopt}, {"1.5", {0, 1000}, std::nullopt},
        {"+250", {250, 2000}, 250},        {"-", {250, 2000}, std::nullopt},
        {"99999999999999999999999", {0, 1000}, std::nullopt},  // no overflow into the range
    };
    for (const SCase& c : cases)
        EXPECT_EQ(ReadInteger(c.text, c.range), c.read) << '"' << c.text << '"';
    EXPECT_EQ(RangeMessage({250, 2000}), "Enter an integer between 250 and 2000.");
}

TEST(ModuleFormRules, TheUsageThresholdIsPercentAndAnUneditedTextKeepsTheFraction)
{
    struct SCase
    {
        const char* typed;
        double stored;
        const char* shown;  // when the page is opened again
    };
    // Text that does not start with a number counts as 0, and whatever follows the leading number
    // is ignored, as in "80 %".
    const SCase cases[] = {
        {"75", 0.75, "75"}, {"12.4", 0.124, "12"}, {"29", 0.29, "29"},
        {"", 0.0, "0"},     {"abc", 0.0, "0"},     {"80 %", 0.8, "80"},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.typed);
        SUsageIndicatorPage page;
        page.threshold = c.typed;
        EXPECT_DOUBLE_EQ(page.Fraction(), c.stored);
        EXPECT_EQ(ThresholdText(c.stored), c.shown);
        // Opened again: the text shown is what it stores back while nobody edits it.
        SUsageIndicatorPage reopened;
        reopened.threshold = ThresholdText(c.stored);
        // The loaded pair remembers the shown text with its exact fraction. A stored 0.124 is
        // shown as "12", and the untouched "12" gives back 0.124 instead of 0.12.
        reopened.loaded = std::make_pair(reopened.threshold, c.stored);
        EXPECT_DOUBLE_EQ(reopened.Fraction(), c.stored);
        // Appending a zero turns "12" into "120", which no longer matches the loaded text and
        // therefore reads as 1.2.
        reopened.threshold += "0";  // edited: the text counts
        EXPECT_DOUBLE_EQ(reopened.Fraction(), LeadingNumber(reopened.threshold) / 100.0);
    }
}

TEST(ModuleFormRules, ControlNumbersOfTheSlotPages)
{
    // Simple OCP: row 1 is 1644 and 1645, row 8 is 1659 and 1663.
    const int joysticks[12] = {1643, 1644, 1646, 1648, 1650, 1652, 1654, 1656, 1659, 1660, 1661, 1662};
    const int sources[12] = {1642, 1645, 1647, 1649, 1651, 1653, 1655, 1657, 1663, 1664, 1665, 1666};
    for (int r = 0; r < 12; ++r)
    {
        EXPECT_EQ(SimpleOcpJoystickId(r), joysticks[r]) << r;
        EXPECT_EQ(SimpleOcpSourceId(r), sources[r]) << r;
    }
    // These numbers also occur among the joysticks above, and the sums repeat the first eight
    // sources, so a number identifies a control only within its own kind of page.
    const int gpos[5] = {1643, 1644, 1646, 1648, 1650};
    for (int k = 0; k < 5; ++k)
        EXPECT_EQ(FiveGpoId(k), gpos[k]) << k;
    const int sums[8] = {1642, 1645, 1647, 1649, 1651, 1653, 1655, 1657};
    for (int k = 0; k < 8; ++k)
        EXPECT_EQ(SumTargetId(k), sums[k]) << k;
    // The argument is the count of channels before the first one, so 48 starts at 49. SplitTabText
    // takes a tab index instead: tab 3 starts at 3 * 16 + 1 = 49.
    EXPECT_EQ(SplitCaptions(0), (std::pair<std::string, std::string>{"1-8", "9-16"}));
    EXPECT_EQ(SplitCaptions(48), (std::pair<std::string, std::string>{"49-56", "57-64"}));
    EXPECT_EQ(SplitTabText(0), "01 - 16");
    EXPECT_EQ(SplitTabText(3), "49 - 64");
}

}  // namespace module_page_rules_test
