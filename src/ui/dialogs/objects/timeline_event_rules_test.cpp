/*
 * Checks the dialog's rules against fixed expected values: time conversion in both directions, the
 * defaults of a new event, the rule made from the values, the command list and the drop-down
 * button's area. The tests that convert times first put a ScopedTimeZone in place, because the
 * conversions read the process's zone. The zones are written as POSIX rules, so the results do not
 * depend on an installed time-zone database.
 */
#include "ui/dialogs/objects/timeline_event_rules.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "core/precise_clock.h"
#include "timing/timeline_occurrence.h"
#include "ui/dialogs/objects/timeline_event_test_support.h"

namespace timeline_event_rules_test {

using namespace timeline_event_dialog;
using timeline_event_test::ScopedTimeZone;
using timeline_event_test::Utc;

// POSIX counts offsets westward, so -1 is one hour east. M3.5.0 is the last Sunday of March at the
// default 02:00, and M10.5.0/3 the last Sunday of October at 03:00.
constexpr const char* kBerlin = "CET-1CEST,M3.5.0,M10.5.0/3";
// Five hours west, with summer time from the second Sunday of March to the first Sunday of
// November, both changes at the default 02:00.
constexpr const char* kNewYork = "EST5EDT,M3.2.0,M11.1.0";

struct SConversionCase
{
    const char* zone;
    SLocalTime local;
    // Calendar fields of the expected universal time, which Utc turns into ticks.
    SLocalTime utc;
    const char* what;
};

// Summer time 2026: Berlin from 29 March 02:00 to 25 October 03:00, New York from 8 March
// 02:00 to 1 November 02:00.
TEST(TimelineEventRules, LocalWallTimesBecomeUniversalTimesAcrossGapsAndRepeatedHours)
{
    // On 29 March 02:00 and 03:00 share 01:00 UTC: the skipped time is read with the one hour in
    // force before the change, the valid one with the two hours after it.
    const SConversionCase cases[] = {
        {kBerlin, {2026, 1, 15, 10, 0, 0}, {2026, 1, 15, 9, 0, 0}, "winter"},
        {kBerlin, {2026, 7, 1, 10, 0, 0}, {2026, 7, 1, 8, 0, 0}, "summer"},
        {kBerlin, {2026, 3, 29, 1, 59, 59}, {2026, 3, 29, 0, 59, 59}, "just before the gap"},
        {kBerlin, {2026, 3, 29, 2, 0, 0}, {2026, 3, 29, 1, 0, 0}, "the gap's first second"},
        {kBerlin, {2026, 3, 29, 2, 30, 0}, {2026, 3, 29, 1, 30, 0}, "inside the gap: as 03:30"},
        {kBerlin, {2026, 3, 29, 3, 0, 0}, {2026, 3, 29, 1, 0, 0}, "after the gap"},
        {kBerlin, {2026, 10, 25, 1, 59, 0}, {2026, 10, 24, 23, 59, 0}, "before the repeated hour"},
        {kBerlin, {2026, 10, 25, 2, 30, 0}, {2026, 10, 25, 0, 30, 0}, "repeated hour: its first time"},
        {kBerlin, {2026, 10, 25, 3, 0, 0}, {2026, 10, 25, 2, 0, 0}, "after the repeated hour"},
        {kNewYork, {2026, 3, 8, 2, 30, 0}, {2026, 3, 8, 7, 30, 0}, "inside the gap: as 03:30"},
        {kNewYork, {2026, 11, 1, 1, 30, 0}, {2026, 11, 1, 5, 30, 0}, "repeated hour: its first time"},
        {kNewYork, {2026, 12, 31, 23, 59, 59}, {2027, 1, 1, 4, 59, 59}, "new year"},
    };
    for (const SConversionCase& c : cases)
    {
        ScopedTimeZone zone(c.zone);
        SCOPED_TRACE(std::string(c.zone) + ": " + c.what);
        const std::optional<uint64_t> utc = LocalToUtc(c.local);
        // Stops here when there is no value, as the next line dereferences it.
        ASSERT_TRUE(utc.has_value());
        EXPECT_EQ(*utc, Utc(c.utc));
    }
}

TEST(TimelineEventRules, UniversalTimesShowAsLocalWallTimesAndImpossibleFieldsAreRefused)
{
    ScopedTimeZone zone(kBerlin);
    // Both readings of the repeated hour, then the hour after the gap.
    EXPECT_EQ(UtcToLocal(Utc({2026, 10, 25, 0, 30, 0})), (SLocalTime{2026, 10, 25, 2, 30, 0}));
    // Both passes show 02:30, so the way back is not unique: LocalToUtc would return 00:30 UTC for
    // either.
    EXPECT_EQ(UtcToLocal(Utc({2026, 10, 25, 1, 30, 0})), (SLocalTime{2026, 10, 25, 2, 30, 0}));
    EXPECT_EQ(UtcToLocal(Utc({2026, 3, 29, 1, 30, 0})), (SLocalTime{2026, 3, 29, 3, 30, 0}));
    // A time before 1970 gives the default fields, without any zone shift.
    EXPECT_EQ(UtcToLocal(0), SLocalTime{});
    EXPECT_FALSE(LocalToUtc({1969, 12, 31, 23, 0, 0}).has_value());
    // Month 13 and, below, hour 24 must be refused, not carried over into the next year or day.
    EXPECT_FALSE(LocalToUtc({2026, 13, 1, 0, 0, 0}).has_value());
    EXPECT_FALSE(LocalToUtc({2026, 1, 1, 24, 0, 0}).has_value());
}

TEST(TimelineEventRules, ANewEventStartsTodayAtTheCurrentMinuteForTenMinutesDaily)
{
    ScopedTimeZone zone(kBerlin);
    struct
    {
        // `now` is a Berlin wall time; the other two are what the dialog should show for it.
        SLocalTime now, first, till;
    } const cases[] = {
        {{2026, 6, 15, 9, 41, 37}, {2026, 6, 15, 9, 41, 0}, {2026, 6, 15, 9, 51, 0}},
        {{2026, 12, 31, 23, 55, 12}, {2026, 12, 31, 23, 55, 0}, {2027, 1, 1, 0, 5, 0}},
        // Ten minutes from 01:55 on the spring-forward night are 03:05.
        {{2026, 3, 29, 1, 55, 0}, {2026, 3, 29, 1, 55, 0}, {2026, 3, 29, 3, 5, 0}},
    };
    for (const auto& c : cases)
    {
        // The added ticks are about 0.12 seconds and must vanish, as the wall time keeps whole
        // seconds only.
        const SEventValues values = NewEventValues(*LocalToUtc(c.now) + 1234567);
        EXPECT_EQ(values.first, c.first);
        EXPECT_EQ(values.till, c.till);
        EXPECT_EQ(values.repeat, eeRepeat_Daily);
        // Only the time of day is checked, because the offset's date carries no meaning.
        EXPECT_EQ(values.offset.hour * 3600 + values.offset.minute * 60 + values.offset.second, 0);
        EXPECT_TRUE(values.name.empty() && values.comment.empty());
    }
}

TEST(TimelineEventRules, TheRuleTakesTheRepeatKindTheOffsetsTimeOfDayAndRefusesWhatCannotRun)
{
    ScopedTimeZone zone(kBerlin);
    struct
    {
        // Each row has a time of day in `offset`, but only the time-offset choice may turn it into
        // an interval: 01:30:00 is 5400 seconds, and 23:59:59 is 86399, the longest possible. The
        // differing dates must have no effect.
        int32_t choice;
        SLocalTime offset;
        int32_t kind;
        uint64_t interval;
    } const cases[] = {
        {eeRepeat_Never, {2026, 5, 4, 1, 30, 0}, kOccurrenceNone, 0},
        {eeRepeat_Daily, {2026, 5, 4, 1, 30, 0}, kOccurrenceDaily, 0},
        {eeRepeat_Weekly, {2026, 5, 4, 1, 30, 0}, kOccurrenceWeekly, 0},
        {eeRepeat_Offset, {2026, 5, 4, 1, 30, 0}, kOccurrenceInterval, 5400 * kTicksPerSecond},
        {eeRepeat_Offset, {1999, 1, 1, 23, 59, 59}, kOccurrenceInterval, 86399 * kTicksPerSecond},
    };
    for (const auto& c : cases)
    {
        SEventValues values;
        values.first = {2026, 5, 4, 10, 0, 0};
        values.till = {2026, 5, 4, 10, 10, 0};
        values.repeat = c.choice;
        values.offset = c.offset;
        // Filled beforehand to show that success clears an old message.
        std::string problem = "stale";
        const std::optional<SRuleValues> rule = RuleOf(values, problem);
        ASSERT_TRUE(rule.has_value()) << problem;
        EXPECT_TRUE(problem.empty());
        // 10:00 in May is summer time in Berlin, two hours ahead of universal time.
        EXPECT_EQ(rule->begin, Utc({2026, 5, 4, 8, 0, 0}));
        EXPECT_EQ(rule->end, Utc({2026, 5, 4, 8, 10, 0}));
        EXPECT_EQ(rule->repeatKind, c.kind);
        EXPECT_EQ(rule->interval, c.interval);
        // The kind must lead back to the same radio button, which ties the two mappings together.
        EXPECT_EQ(ChoiceOf(rule->repeatKind), c.choice);
        EXPECT_EQ(IsOffsetEnabled(c.choice), c.choice == eeRepeat_Offset);
    }
    SEventValues values;
    values.first = {2026, 5, 4, 10, 0, 0};
    // One second before the first occurrence, the smallest span that must be refused.
    values.till = {2026, 5, 4, 9, 59, 59};
    std::string problem;
    EXPECT_FALSE(RuleOf(values, problem).has_value());
    EXPECT_EQ(problem, "\"Till:\" lies before the first occurrence.");
    // Equal times pass the order check, so the refusal below can come only from the offset of
    // zero.
    values.till = values.first;
    values.repeat = eeRepeat_Offset;
    values.offset = {2026, 5, 4, 0, 0, 0};
    EXPECT_FALSE(RuleOf(values, problem).has_value()) << "an offset of 0 would repeat without end";
    EXPECT_FALSE(problem.empty());
}

TEST(TimelineEventRules, TheCommandListOffersNamedLinesWithTheirPlaceAmongAllLines)
{
    EXPECT_EQ(CommandChoices("Disconnect\n~Hidden\n\nConnect"),
              (std::vector<SCommandChoice>{{"Disconnect", 0}, {"Connect", 3}}));
    // The carriage returns are cut off, and the empty line after the last break offers no choice.
    EXPECT_EQ(CommandChoices("On\r\nOff\r\n"), (std::vector<SCommandChoice>{{"On", 0}, {"Off", 1}}));
    EXPECT_TRUE(CommandChoices("").empty());
    EXPECT_EQ(CommandLine("Disconnect\n~Hidden\n\nConnect", 3), "Connect");
    EXPECT_EQ(CommandLine("Disconnect\n~Hidden\n\nConnect", 0), "Disconnect");
    EXPECT_EQ(CommandLine("Disconnect\n~Hidden\n\nConnect", 2), "");
    EXPECT_FALSE(CommandLine("Disconnect\n~Hidden\n\nConnect", 4).has_value());
    EXPECT_FALSE(CommandLine("Disconnect", -1).has_value());
}

// The limit is the cell's end less its height plus 3: 200 - 18 + 3 = 185, so 184 is the last
// position outside the button.
TEST(TimelineEventRules, TheDropDownButtonTakesTheCellsRightEndLessThreePixels)
{
    // A cell ending before x = 200, 18 high: the button's clicks from 185 on.
    const struct
    {
        int x;
        bool on;
    } cases[] = {{184, false}, {185, true}, {199, true}, {100, false}};
    for (const auto& c : cases)
        EXPECT_EQ(IsOnDropButton(c.x, 200, 18), c.on) << c.x;
}

}  // namespace timeline_event_rules_test
