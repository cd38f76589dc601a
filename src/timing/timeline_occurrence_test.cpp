// Recurrence rules of scheduled events: the n-th occurrence, the calendar masks in local time,
// modifications, the search for the current and the next occurrence, and the stored forms. The
// calendar cases run in Central European time with its two daylight-saving changes.

#include "timing/timeline_occurrence.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <ctime>
#include <optional>
#include <string>

#include "comm/express.h"
#include "core/cx_archive.h"
#include "core/precise_clock.h"
#include "document/document_test_support.h"
#include "model/archive_round_trip_test_support.h"

namespace timeline_occurrence_test {

using document_test::Bytes;

constexpr uint64_t kHour = 3600 * kTicksPerSecond;
constexpr uint64_t kMinute = 60 * kTicksPerSecond;

/// Runs the test in the given time zone and puts the old one back afterwards.
class ScopedTimeZone
{
public:
    // The old value is copied before setenv, which may invalidate the pointer from getenv. The
    // setting belongs to the whole process, so two of these must not overlap on different threads.
    explicit ScopedTimeZone(const char* zone)
    {
        if (const char* old = std::getenv("TZ"))
            m_Old = old;
        setenv("TZ", zone, 1);
        // Makes the C library take up the new TZ; localtime_r is not required to look at it by
        // itself.
        tzset();
    }
    ~ScopedTimeZone()
    {
        // An unset TZ is removed again rather than replaced by an empty one, which would be a
        // setting of its own.
        if (m_Old)
            setenv("TZ", m_Old->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    std::optional<std::string> m_Old;
};

/// A local wall time of the zone in force, as a precise time.
uint64_t Local(int year, int month, int day, int hour = 0, int minute = 0)
{
    // std::tm counts years from 1900 and months from 0. With tm_isdst at -1 the C library decides
    // whether summer time applies, so 28 and 29 March 2026 at 10:00 come out 23 hours apart. Meant
    // for dates from 1970 on.
    std::tm fields{};
    fields.tm_year = year - 1900;
    fields.tm_mon = month - 1;
    fields.tm_mday = day;
    fields.tm_hour = hour;
    fields.tm_min = minute;
    fields.tm_isdst = -1;
    return kUnixEpochTicks + static_cast<uint64_t>(std::mktime(&fields)) * kTicksPerSecond;
}

/// "YYYY-MM-DD HH:MM" local, for readable failures.
std::string Wall(uint64_t time)
{
    // 0 is taken out first, as it lies before 1970 and the subtraction below would wrap around.
    if (time == 0)
        return "none";
    const auto seconds = static_cast<std::time_t>((time - kUnixEpochTicks) / kTicksPerSecond);
    std::tm fields{};
    localtime_r(&seconds, &fields);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &fields);
    return text;
}

std::string Wall(const SOccurrenceInterval& interval)
{
    return interval.IsNone() ? "none" : Wall(interval.begin) + " - " + Wall(interval.end);
}

class TimelineOccurrenceTest : public ::testing::Test
{
protected:
    // A POSIX zone rule, in which the sign is reversed: CET-1 is one hour ahead of universal time.
    // Summer time runs from the last Sunday in March to the last Sunday in October, in 2026 from
    // 29 March to 25 October. As a fixture member it is in force before the test body calls Local.
    ScopedTimeZone m_Zone{"CET-1CEST,M3.5.0,M10.5.0/3"};
};

/// A daily 10:00-11:00 rule from the given day.
void MakeDaily(CTimeline_Occurrence& rule, int year, int month, int day)
{
    rule.SetBegin(Local(year, month, day, 10));
    rule.SetEnd(Local(year, month, day, 11));
    rule.SetRepeatKind(kOccurrenceDaily);
}

// Each case sets up a rule and possibly one modification, and compares both results as local wall
// times, so an hour's slip at a clock change shows in the text.
TEST_F(TimelineOccurrenceTest, TheCurrentAndNextOccurrenceFollowTheCalendarMasksInLocalTime)
{
    struct Case
    {
        const char* what;
        std::function<void(CTimeline_Occurrence&, CTimeline_ModifiedOccurrence&)> setup;
        uint64_t t;
        std::string current;
        std::string next;
    };
    const Case cases[] = {
        {"daily, already begun",
         [](CTimeline_Occurrence& r, CTimeline_ModifiedOccurrence&) { MakeDaily(r, 2026, 1, 1); },
         Local(2026, 1, 5, 10, 30), "2026-01-05 10:00 - 2026-01-05 11:00", "2026-01-06 10:00 - 2026-01-06 11:00"},
        {"daily, ended today",
         [](CTimeline_Occurrence& r, CTimeline_ModifiedOccurrence&) { MakeDaily(r, 2026, 1, 1); },
         Local(2026, 1, 5, 11, 30), "2026-01-06 10:00 - 2026-01-06 11:00", "2026-01-07 10:00 - 2026-01-07 11:00"},
        {"March only, from 31 January",
         [](CTimeline_Occurrence& r, CTimeline_ModifiedOccurrence&) {
             // The estimate starts at 30 January; that day and the 31st have ended by 12:00. 1
             // February is refused by the month mask, whose next moment is 1 March 00:00, so the
             // rest of February is skipped in one leap.
             MakeDaily(r, 2026, 1, 1);
             r.SetMonthsMask(1u << 2);
         },
         Local(2026, 1, 31, 12), "2026-03-01 10:00 - 2026-03-01 11:00", "2026-03-02 10:00 - 2026-03-02 11:00"},
        {"only day 31 skips the short months",
         [](CTimeline_Occurrence& r, CTimeline_ModifiedOccurrence&) {
             // Bit 30 is day 31. Each refusal moves on by one day: 58 refused days lead to 31
             // March and 60 more to 31 May, which stays within the 365 candidates.
             MakeDaily(r, 2026, 2, 1);
             r.SetDayOfMonthMask(1u << 30);
         },
         Local(2026, 2, 1), "2026-03-31 10:00 - 2026-03-31 11:00", "2026-05-31 10:00 - 2026-05-31 11:00"},
        {"Monday of row 0 only: months starting on a Monday",
         [](CTimeline_Occurrence& r, CTimeline_ModifiedOccurrence&) {
             // Monday lies in row 0 only when the 1st itself is a Monday. From 2 June 2026 that
             // first happens on 1 February 2027, and again on 1 March because that February has 28
             // days. The search needs 273 candidates.
             MakeDaily(r, 2026, 6, 2);
             r.SetWeekdayMask(1u << 1);
         },
         Local(2026, 6, 2), "2027-02-01 10:00 - 2027-02-01 11:00", "2027-03-01 10:00 - 2027-03-01 11:00"},
        {"a disabled occurrence is skipped",
         [](CTimeline_Occurrence& r, CTimeline_ModifiedOccurrence& m) {
             MakeDaily(r, 2026, 1, 1);
             m.SetPlannedBegin(Local(2026, 1, 3, 10));
             m.SetDisabled(true);
         },
         Local(2026, 1, 2, 10, 30), "2026-01-02 10:00 - 2026-01-02 11:00", "2026-01-04 10:00 - 2026-01-04 11:00"},
        {"a moved occurrence takes its new times",
         [](CTimeline_Occurrence& r, CTimeline_ModifiedOccurrence& m) {
             MakeDaily(r, 2026, 1, 1);
             m.SetPlannedBegin(Local(2026, 1, 3, 10));
             // At 11:30 the planned hour is over, but the new end at 15:00 decides, so the moved
             // occurrence is the current one.
             m.SetNewTimes(Local(2026, 1, 3, 14), Local(2026, 1, 3, 15));
         },
         Local(2026, 1, 3, 11, 30), "2026-01-03 14:00 - 2026-01-03 15:00", "2026-01-04 10:00 - 2026-01-04 11:00"},
        {"a disabled single occurrence",
         [](CTimeline_Occurrence& r, CTimeline_ModifiedOccurrence& m) {
             r.SetBegin(Local(2026, 1, 1, 10));
             r.SetEnd(Local(2026, 1, 1, 11));
             m.SetPlannedBegin(Local(2026, 1, 1, 10));
             m.SetDisabled(true);
         },
         Local(2026, 1, 1), "none", "none"},
        {"a single occurrence has no next one",
         [](CTimeline_Occurrence& r, CTimeline_ModifiedOccurrence&) {
             r.SetBegin(Local(2026, 1, 1, 10));
             r.SetEnd(Local(2026, 1, 1, 11));
         },
         Local(2026, 1, 1), "2026-01-01 10:00 - 2026-01-01 11:00", "none"},
        {"weekly with no day allowed",
         [](CTimeline_Occurrence& r, CTimeline_ModifiedOccurrence&) {
             MakeDaily(r, 2026, 1, 1);
             r.SetRepeatKind(kOccurrenceWeekly);
             // Row 7 does not occur in any month, as rows run from 0 to 5. The mask is not 0, so
             // it still restricts, and the first search gives up after 364 candidates.
             r.SetWeekdayMask(uint64_t{0xFF} << 56);
         },
         Local(2026, 1, 1), "none", "none"},
        {"daily 10:00 across the change to summer time",
         [](CTimeline_Occurrence& r, CTimeline_ModifiedOccurrence&) { MakeDaily(r, 2026, 3, 1); },
         Local(2026, 3, 29, 11, 30), "2026-03-30 10:00 - 2026-03-30 11:00", "2026-03-31 10:00 - 2026-03-31 11:00"},
        {"daily 10:00 across the change to winter time",
         [](CTimeline_Occurrence& r, CTimeline_ModifiedOccurrence&) { MakeDaily(r, 2026, 3, 1); },
         Local(2026, 10, 25, 10, 30), "2026-10-25 10:00 - 2026-10-25 11:00", "2026-10-26 10:00 - 2026-10-26 11:00"},
        {"weekly 10:00 across the change to summer time",
         [](CTimeline_Occurrence& r, CTimeline_ModifiedOccurrence&) {
             // 22 and 29 March 2026 are Sundays, and the clocks go forward on the second. The step
             // is 167 hours long; adding a fixed week would give 11:00.
             MakeDaily(r, 2026, 3, 22);
             r.SetRepeatKind(kOccurrenceWeekly);
         },
         Local(2026, 3, 23), "2026-03-29 10:00 - 2026-03-29 11:00", "2026-04-05 10:00 - 2026-04-05 11:00"},
        {"the final moment ends the repetitions",
         [](CTimeline_Occurrence& r, CTimeline_ModifiedOccurrence&) {
             MakeDaily(r, 2026, 1, 1);
             // Exactly the begin on 5 January: that occurrence still exists, the one on the 6th
             // does not.
             r.SetFinal(Local(2026, 1, 5, 10));
         },
         Local(2026, 1, 5, 10, 30), "2026-01-05 10:00 - 2026-01-05 11:00", "none"},
    };
    for (const Case& c : cases)
    {
        CTimeline_Occurrence rule;
        CTimeline_ModifiedOccurrence modification;
        c.setup(rule, modification);
        STimelineScheduleInput input;
        input.rule = &rule;
        // A planned begin of 0 marks a case that sets up no modification.
        if (modification.GetPlannedBegin() != 0)
            input.modifications.push_back(&modification);
        const STimelineOccurrences found = FindOccurrences(input, c.t);
        EXPECT_EQ(Wall(found.current), c.current) << c.what;
        EXPECT_EQ(Wall(found.next), c.next) << c.what;
    }
}

TEST_F(TimelineOccurrenceTest, ADailyTenOClockRuleStaysAtTenThroughTheYear)
{
    CTimeline_Occurrence rule;
    MakeDaily(rule, 2026, 1, 1);
    // 400 days reach 4 February 2027 and so cross both clock changes of 2026.
    for (uint64_t n = 0; n < 400; ++n)
    {
        const SOccurrenceInterval occurrence = rule.GetOccurrence(n);
        ASSERT_FALSE(occurrence.IsNone()) << n;
        EXPECT_EQ(Wall(occurrence.begin).substr(11), "10:00") << n;
        EXPECT_EQ(Wall(occurrence.end).substr(11), "11:00") << n;
    }
    // The day of each change is an hour shorter or longer in universal time.
    EXPECT_EQ(Local(2026, 3, 29, 10) - Local(2026, 3, 28, 10), kOccurrenceDay - kHour);
    EXPECT_EQ(Local(2026, 10, 25, 10) - Local(2026, 10, 24, 10), kOccurrenceDay + kHour);
}

TEST_F(TimelineOccurrenceTest, RepeatCountFinalAndKindLimitTheOccurrences)
{
    CTimeline_Occurrence rule;
    MakeDaily(rule, 2026, 1, 1);
    rule.SetRepeatCount(3);
    EXPECT_FALSE(rule.GetOccurrence(2).IsNone());
    EXPECT_TRUE(rule.GetOccurrence(3).IsNone());

    // The count must be lifted first, or occurrence 4 would not exist and the final moment would
    // become 0, which means no limit.
    rule.SetRepeatCount(0);
    rule.SetFinal(rule.GetOccurrence(4).begin);
    EXPECT_FALSE(rule.GetOccurrence(4).IsNone());
    EXPECT_TRUE(rule.GetOccurrence(5).IsNone());
    rule.SetFinal(1);  // the first occurrence ignores the final moment
    EXPECT_EQ(rule.GetOccurrence(0), (SOccurrenceInterval{rule.GetBegin(), rule.GetEnd()}));

    for (int32_t kind : {0, 4, -1})
    {
        rule.SetRepeatKind(kind);
        EXPECT_EQ(rule.GetInterval(), 0u) << kind;
        EXPECT_TRUE(rule.GetOccurrence(1).IsNone()) << kind;
    }
    // The final moment of 1 set above would otherwise refuse every repetition.
    rule.SetFinal(0);
    rule.SetRepeatKind(kOccurrenceInterval);
    rule.SetFreeInterval(0);
    EXPECT_TRUE(rule.GetOccurrence(1).IsNone());
    rule.SetFreeInterval(90 * kMinute);
    EXPECT_EQ(rule.GetOccurrence(2).begin, rule.GetBegin() + 180 * kMinute);
    // Half the scale as a step: two of them still fit into 64 bits, a third does not, so AddSteps
    // refuses before multiplying.
    rule.SetFreeInterval(~uint64_t{0} / 2);
    EXPECT_TRUE(rule.GetOccurrence(3).IsNone()) << "past the end of the time scale";
}

TEST_F(TimelineOccurrenceTest, TheCandidateIndexIsNotCutTo32Bits)
{
    CTimeline_Occurrence rule;
    rule.SetBegin(Local(2026, 1, 1));
    // Zero length: occurrence n begins and ends at begin + n, so the one ending exactly at t is
    // the current one.
    rule.SetEnd(Local(2026, 1, 1));
    rule.SetRepeatKind(kOccurrenceInterval);
    rule.SetFreeInterval(1);
    rule.SetWeekdayMask(0);
    STimelineScheduleInput input;
    input.rule = &rule;
    // Cut to 32 bits this index would be 5. The search starts one lower, at 2^33 + 4, which ended
    // one tick before t.
    const uint64_t index = (uint64_t{1} << 33) + 5;
    const STimelineOccurrences found = FindOccurrences(input, rule.GetBegin() + index);
    EXPECT_EQ(found.current.begin, rule.GetBegin() + index);
    EXPECT_EQ(found.next.begin, rule.GetBegin() + index + 1);
}

TEST_F(TimelineOccurrenceTest, WeekRowsStartWithTheWeekOfTheFirst)
{
    CTimeline_Occurrence rule;
    rule.SetWeekdayMask(uint64_t{1} << 1);  // row 0, Monday
    // Starts at 1 so that the check below shows the call itself clears it.
    uint64_t next = 1;
    EXPECT_TRUE(rule.IsDateAllowed(Local(2026, 6, 1, 10), next));  // 1 June 2026 is a Monday
    EXPECT_EQ(next, 0u);
    EXPECT_FALSE(rule.IsDateAllowed(Local(2026, 9, 7, 10), next));  // the 1st is a Tuesday: row 1
    EXPECT_EQ(Wall(next), "2026-09-08 00:00");
    rule.SetWeekdayMask(uint64_t{1} << (8 + 1));  // row 1, Monday
    EXPECT_TRUE(rule.IsDateAllowed(Local(2026, 9, 7, 10), next));

    rule.SetWeekdayMask(0);
    rule.SetMonthsMask(1u << 2);
    // Month index 11 plus one is 12, which mktime turns into January 2027; the day falls back to
    // the 1st, and reaching March is left to later calls.
    EXPECT_FALSE(rule.IsDateAllowed(Local(2026, 12, 15, 10), next));
    EXPECT_EQ(Wall(next), "2027-01-01 00:00") << "December is followed by January";
    rule.SetMonthsMask(0);
    rule.SetDayOfMonthMask(1u << 30);
    // The next moment is only the following midnight, not the next day 31; the caller asks again
    // from there. The clocks change on 29 March, but its midnight lies before the change.
    EXPECT_FALSE(rule.IsDateAllowed(Local(2026, 3, 28, 10), next));
    EXPECT_EQ(Wall(next), "2026-03-29 00:00");
    EXPECT_FALSE(rule.IsDateAllowed(0, next));
    EXPECT_EQ(next, 0u);
}

TEST_F(TimelineOccurrenceTest, ModificationsMatchOnTheBeginPhaseAndStopPastTheCandidate)
{
    CTimeline_Occurrence rule;
    MakeDaily(rule, 2026, 1, 1);
    CTimeline_ModifiedOccurrence earlier, moved, later;
    // The preroll of 5 minutes puts the begin phase of a 10:00 occurrence at 10:05, which is where
    // the records are planned.
    earlier.SetPlannedBegin(Local(2026, 1, 1, 10, 5));
    earlier.SetDisabled(true);
    moved.SetPlannedBegin(Local(2026, 1, 2, 10, 5));
    moved.SetNewTimes(Local(2026, 1, 2, 12, 5), Local(2026, 1, 2, 12, 50));
    later.SetPlannedBegin(Local(2026, 1, 9, 10, 5));
    later.SetDisabled(true);
    STimelineScheduleInput input;
    input.rule = &rule;
    input.modifications = {&earlier, &moved, &later};
    input.preroll = 5 * kMinute;
    input.holdoff = 10 * kMinute;

    SOccurrenceInterval second = rule.GetOccurrence(1);
    bool enabled = false;
    EXPECT_TRUE(ApplyModification(input, second, enabled));
    EXPECT_TRUE(enabled);
    // 12:05 less 5 minutes of preroll, and 12:50 plus 10 minutes of holdoff.
    EXPECT_EQ(Wall(second), "2026-01-02 12:00 - 2026-01-02 13:00");

    SOccurrenceInterval first = rule.GetOccurrence(0);
    EXPECT_TRUE(ApplyModification(input, first, enabled));
    EXPECT_FALSE(enabled);
    EXPECT_EQ(first, rule.GetOccurrence(0));

    // Two records lie before its begin phase, 3 January 10:05, and the third, past it, ends the
    // scan. enabled is still false from the previous call, so the check shows it is set again.
    SOccurrenceInterval third = rule.GetOccurrence(2);
    EXPECT_FALSE(ApplyModification(input, third, enabled));
    EXPECT_TRUE(enabled);
    EXPECT_EQ(third, rule.GetOccurrence(2));
}

// --- stored forms ----------------------------------------------------------------------------------

std::string Base()
{
    return archive_test::Build([](CxArchive& ar) { archive_test::WriteEmptyBase(ar); });
}

/// An occurrence's fields up to the weekday mask, in the stored order.
Bytes& OccurrenceHead(Bytes& b, uint8_t version)
{
    // The values all differ, so two fields swapped in the stream would show. The repeat count (7)
    // precedes the free interval (40).
    return b.Append(Base()).U8(version).U64(100).U64(200).U64(300).I32(2).U32(7).U64(40).U32(0x11);
}

TEST(TimelineOccurrenceStoredForm, Version3IsWrittenFieldByFieldAndReadBack)
{
    CTimeline_Occurrence rule;
    rule.SetBegin(100);
    rule.SetEnd(200);
    rule.SetFinal(300);
    rule.SetRepeatKind(2);
    rule.SetRepeatCount(7);
    rule.SetFreeInterval(40);
    rule.SetDayOfMonthMask(0x11);
    rule.SetWeekdayMask(0x0102030405060708ULL);
    rule.SetMonthsMask(0x0ABC);
    Bytes expected;
    OccurrenceHead(expected, 3).U64(0x0102030405060708ULL).U16(0x0ABC);
    const std::string written = archive_test::Build([&](CxArchive& ar) { rule.Serialize(ar); });
    EXPECT_EQ(written, expected.Get());

    CTimeline_Occurrence loaded;
    archive_test::Load(written, [&](CxArchive& ar) { loaded.Serialize(ar); });
    EXPECT_EQ(loaded.GetBegin(), 100u);
    EXPECT_EQ(loaded.GetEnd(), 200u);
    EXPECT_EQ(loaded.GetFinal(), 300u);
    EXPECT_EQ(loaded.GetRepeatKind(), 2);
    EXPECT_EQ(loaded.GetRepeatCount(), 7u);
    EXPECT_EQ(loaded.GetFreeInterval(), 40u);
    EXPECT_EQ(loaded.GetDayOfMonthMask(), 0x11u);
    EXPECT_EQ(loaded.GetWeekdayMask(), 0x0102030405060708ULL);
    EXPECT_EQ(loaded.GetMonthsMask(), 0x0ABC);
}

TEST(TimelineOccurrenceStoredForm, OlderWeekdayMasksGainRowFive)
{
    struct Case
    {
        const char* what;
        std::string bytes;
        uint64_t weekdays;
    };
    Bytes v1, v2;
    // Row 4 is 0x05, and ORed into the default 0x7F of row 5 it changes nothing.
    OccurrenceHead(v1, 1).Append(std::string("\x01\x02\x03\x04\x05", 5)).U16(0x0FFF);
    OccurrenceHead(v2, 2).U64(0x0000'0006'0504'0302ULL).U16(0x0FFF);
    const Case cases[] = {
        {"version 1: five rows, row 5 at its default OR row 4", v1.Get(), 0x0000'7F05'0403'0201ULL},
        {"version 2: row 5 OR row 4", v2.Get(), 0x0000'0606'0504'0302ULL},
    };
    for (const Case& c : cases)
    {
        CTimeline_Occurrence loaded;
        archive_test::Load(c.bytes, [&](CxArchive& ar) { loaded.Serialize(ar); });
        EXPECT_EQ(loaded.GetWeekdayMask(), c.weekdays) << c.what;
    }
}

TEST(TimelineOccurrenceStoredForm, ModifiedOccurrencesReadBothVersionsAndRefuseBadStreams)
{
    CTimeline_ModifiedOccurrence record;
    record.SetPlannedBegin(11);
    record.SetNewTimes(22, 33);
    record.SetDisabled(true);
    Bytes expected;
    expected.Append(Base()).U8(2).U64(11).U64(22).U64(33).U8(1);
    const std::string written = archive_test::Build([&](CxArchive& ar) { record.Serialize(ar); });
    EXPECT_EQ(written, expected.Get());

    CTimeline_ModifiedOccurrence loaded;
    archive_test::Load(written, [&](CxArchive& ar) { loaded.Serialize(ar); });
    EXPECT_EQ(loaded.GetPlannedBegin(), 11u);
    EXPECT_EQ(loaded.GetNewBegin(), 22u);
    EXPECT_EQ(loaded.GetNewEnd(), 33u);
    EXPECT_TRUE(loaded.IsDisabled());

    // The stream has no flag and loaded still holds true from the load above, so this shows that
    // reading resets it.
    Bytes v1;
    v1.Append(Base()).U8(1).U64(11).U64(22).U64(33);
    archive_test::Load(v1.Get(), [&](CxArchive& ar) { loaded.Serialize(ar); });
    EXPECT_FALSE(loaded.IsDisabled());

    Bytes newer;
    newer.Append(Base()).U8(3).U64(11).U64(22).U64(33).U8(0);
    EXPECT_EQ(archive_test::Refusal(newer.Get(), [&](CxArchive& ar) { loaded.Serialize(ar); }),
              CArchiveException::badSchema);
    // 26 bytes follow the base: the version, three times of 8 and the flag. The cuts fall 1, 6,
    // 11, 16 and 21 bytes in, so the version is read and one of the times runs out.
    for (size_t cut = Base().size() + 1; cut < written.size(); cut += 5)
        EXPECT_EQ(archive_test::Refusal(written.substr(0, cut), [&](CxArchive& ar) { loaded.Serialize(ar); }),
                  CArchiveException::endOfFile)
            << cut;
}

TEST(TimelineOccurrenceStoredForm, ExportCarriesEveryField)
{
    CTimeline_Occurrence rule;
    CTimeline_ModifiedOccurrence record;
    CExpress tree;
    // Both objects are freshly built: fields at their defaults are exported too, which the counts
    // of 9 and 4 rely on.
    rule.ExportExpress(&tree);
    record.ExportExpress(&tree);
    ASSERT_EQ(tree.GetChildren().size(), 2u);
    const auto* occurrence = dynamic_cast<const CExpressNode*>(tree.GetChildren()[0].get());
    const auto* modified = dynamic_cast<const CExpressNode*>(tree.GetChildren()[1].get());
    ASSERT_TRUE(occurrence && modified);
    // Written as numbers because the enum is local to the implementation; a changed tag makes the
    // test fail.
    EXPECT_EQ(occurrence->GetTag(), 4140);
    EXPECT_EQ(occurrence->GetChildren().size(), 9u);
    EXPECT_EQ(modified->GetTag(), 8218);
    EXPECT_EQ(modified->GetChildren().size(), 4u);
}

}  // namespace timeline_occurrence_test
