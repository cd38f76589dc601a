/*
 * Works out when a recurring event takes place, and stores, exports and traces the rule and its
 * modifications. A rule turns an index into an occurrence: free intervals are added in ticks,
 * while daily and weekly steps pass through local calendar fields and back. FindOccurrences
 * estimates an index from the given moment, fetches that candidate with its modification applied,
 * tests the calendar masks, and on a refusal leaps to the index the mask test points at.
 * Modifications must arrive sorted by planned begin, since matching stops at the first later
 * record.
 */
#include "timing/timeline_occurrence.h"

#include <ctime>
#include <limits>
#include <optional>

#include "comm/express.h"
#include "core/archive_version.h"
#include "core/cx_archive.h"
#include "core/precise_clock.h"
#include "core/trace.h"
#include "core/utility.h"

MV_IMPLEMENT_SERIAL(CTimeline_Occurrence, CMatrix_Component, 3)
MV_IMPLEMENT_SERIAL(CTimeline_ModifiedOccurrence, CMatrix_Component, 2)

namespace timeline_occurrence_detail {

// Panel element tree: node kinds and field tags.
enum : uint16_t
{
    eeTag_Occurrence = 4140,
    eeTag_OccurrenceBegin = 8497,
    eeTag_OccurrenceEnd = 8498,
    eeTag_OccurrenceFinal = 8499,
    eeTag_OccurrenceInterval = 8500,
    eeTag_OccurrenceRepeat = 8505,
    eeTag_OccurrenceRepeats = 8506,
    eeTag_OccurrenceDayOfMonth = 8507,
    eeTag_OccurrenceWeekdays = 8508,
    eeTag_OccurrenceMonths = 8509,
    eeTag_ModifiedOccurrence = 8218,
    eeTag_ModifiedPlannedBegin = 8516,
    eeTag_ModifiedNewBegin = 8517,
    eeTag_ModifiedNewEnd = 8518,
    eeTag_ModifiedDisabled = 8521,
};

/// Days a local step may span (about 8,000 years); beyond it no occurrence exists.
constexpr uint64_t kMaxLocalDays = 3'000'000;

/// A precise time split into local calendar fields and the sub-second rest.
struct SLocal
{
    std::tm fields{};
    uint64_t subSecond = 0;
};

std::optional<SLocal> ToLocal(uint64_t time)
{
    if (time < kUnixEpochTicks)
        return std::nullopt;  // before 1970: outside what the local calendar functions cover
    const uint64_t since = time - kUnixEpochTicks;
    const auto seconds = static_cast<std::time_t>(since / kTicksPerSecond);
    SLocal local;
    // std::tm holds whole seconds only, so the rest is carried beside it and FromLocal adds it
    // back; without it a day step would round the begin down to a second.
    local.subSecond = since % kTicksPerSecond;
    if (!localtime_r(&seconds, &local.fields))
        return std::nullopt;
    return local;
}

/// The local fields back to a precise time; tm_isdst is left to the calendar (-1), so a wall
/// time keeps its reading across a daylight-saving change.
std::optional<uint64_t> FromLocal(SLocal local)
{
    local.fields.tm_isdst = -1;
    // mktime also normalises fields that are out of range, which AddLocalDays and LocalMidnight
    // build on: day 32 of January becomes 1 February, month index 12 becomes January of the
    // following year.
    const std::time_t seconds = std::mktime(&local.fields);
    if (seconds == static_cast<std::time_t>(-1) || seconds < 0)
        return std::nullopt;
    const auto ticks = static_cast<uint64_t>(seconds);
    // The limit is divided rather than the product tested, because ticks * kTicksPerSecond could
    // already have wrapped around.
    if (ticks > (std::numeric_limits<uint64_t>::max() - kUnixEpochTicks - local.subSecond) / kTicksPerSecond)
        return std::nullopt;
    return kUnixEpochTicks + ticks * kTicksPerSecond + local.subSecond;
}

/// `time` moved by `days` local calendar days at the same local wall time.
std::optional<uint64_t> AddLocalDays(uint64_t time, uint64_t days)
{
    if (days == 0)
        return time;
    // The bound also keeps the narrowing to int below in range: tm_mday becomes 3,000,031 at most.
    if (days > kMaxLocalDays)
        return std::nullopt;
    std::optional<SLocal> local = ToLocal(time);
    if (!local)
        return std::nullopt;
    local->fields.tm_mday += static_cast<int>(days);
    return FromLocal(*local);
}

/// Local midnight of the day `offset` days after the day in `local`.
uint64_t LocalMidnight(const SLocal& local, int dayOffset, int monthOffset = 0)
{
    SLocal midnight;
    midnight.fields.tm_year = local.fields.tm_year;
    midnight.fields.tm_mon = local.fields.tm_mon + monthOffset;
    // A month step starts from day 1. Keeping the day would overshoot: 31 January plus one month
    // would be 31 February, which normalises into March.
    midnight.fields.tm_mday = (monthOffset ? 1 : local.fields.tm_mday) + dayOffset;
    return FromLocal(midnight).value_or(0);
}

/// a + b, or nothing when it leaves the time scale.
std::optional<uint64_t> Add(uint64_t a, uint64_t b)
{
    if (a > std::numeric_limits<uint64_t>::max() - b)
        return std::nullopt;
    return a + b;
}

/// a + n * step, or nothing when it leaves the time scale.
std::optional<uint64_t> AddSteps(uint64_t a, uint64_t n, uint64_t step)
{
    if (step != 0 && n > std::numeric_limits<uint64_t>::max() / step)
        return std::nullopt;
    return Add(a, n * step);
}

}  // namespace timeline_occurrence_detail

using namespace timeline_occurrence_detail;

// --- CTimeline_Occurrence ------------------------------------------------------------------------

CTimeline_Occurrence::CTimeline_Occurrence() : m_Begin(GetPreciseTime()) {}

CTimeline_Occurrence::CTimeline_Occurrence(CCommissioner* commissioner)
    : CMatrix_Component(commissioner), m_Begin(GetPreciseTime())
{
}

std::string CTimeline_Occurrence::GetTypeName() const { return "Occurrence"; }

uint64_t CTimeline_Occurrence::GetInterval() const
{
    // The daily and weekly values are nominal lengths, good for estimating an index; GetOccurrence
    // converts them back to whole calendar days. A result of 0 means no repetition, also for kind
    // 1 with a free interval of 0.
    switch (m_RepeatKind)
    {
    case kOccurrenceInterval:
        return m_Interval;
    case kOccurrenceDaily:
        return kOccurrenceDay;
    case kOccurrenceWeekly:
        return kOccurrenceWeek;
    default:
        return 0;
    }
}

SOccurrenceInterval CTimeline_Occurrence::GetOccurrence(uint64_t n) const
{
    // Answered before the limits below, so neither the repeat count nor the final moment can
    // remove the first occurrence.
    if (n == 0)
        return {m_Begin, m_End};
    const uint64_t step = GetInterval();
    // The count includes occurrence 0: with a count of 3 the indexes 0, 1 and 2 exist and 3 does
    // not.
    if (step == 0 || (m_RepeatCount != 0 && n >= m_RepeatCount))
        return {};
    std::optional<uint64_t> begin;
    std::optional<uint64_t> end;
    if (m_RepeatKind == kOccurrenceInterval)
    {
        begin = AddSteps(m_Begin, n, step);
        end = AddSteps(m_End, n, step);
    }
    else
    {
        const uint64_t daysPerStep = step / kOccurrenceDay;
        // Checked before the multiplication, so n * 7 cannot wrap around to a small number of days
        // that AddLocalDays would accept.
        if (n > kMaxLocalDays)
            return {};
        begin = AddLocalDays(m_Begin, n * daysPerStep);
        // An end of 0 stays 0. Passed to AddLocalDays it would lie before 1970, give nothing and
        // make the whole occurrence vanish.
        end = m_End == 0 ? std::optional<uint64_t>(0) : AddLocalDays(m_End, n * daysPerStep);
    }
    if (!begin || !end || *begin == 0)
        return {};
    if (m_Final != 0 && m_Final < *begin)
        return {};
    return {*begin, *end};
}

uint64_t CTimeline_Occurrence::FirstIndexBeginningAt(uint64_t moment, uint64_t from) const
{
    const uint64_t step = GetInterval();
    if (step == 0 || moment <= m_Begin)
        return from;
    // Example: a daily rule from 1 January 2026 10:00, asked for 1 March 00:00. 58 days and 14
    // hours have passed, so the estimate is 58; the search starts at 57 (27 February), passes 58
    // and stops at 59, 1 March 10:00.
    uint64_t index = (moment - m_Begin) / step;
    // A local day is 23 to 25 hours long: the estimate may be one off either way.
    if (index > 0)
        --index;
    for (int tries = 0; tries < 3; ++tries)
    {
        const SOccurrenceInterval candidate = GetOccurrence(index);
        if (candidate.IsNone() || candidate.begin >= moment)
            break;
        ++index;
    }
    // Not below `from`: Advance passes the index after the current one, so the search cannot fall
    // back or stand still.
    return index > from ? index : from;
}

bool CTimeline_Occurrence::IsDateAllowed(uint64_t begin, uint64_t& next) const
{
    next = 0;
    if (begin == 0)
        return false;
    const std::optional<SLocal> local = ToLocal(begin);
    if (!local)
        return false;
    const int month = local->fields.tm_mon + 1;  // 1..12
    const int day = local->fields.tm_mday;        // 1..31
    const int weekday = local->fields.tm_wday;    // Sunday 0
    // In each of the three masks 0 means no restriction. The month comes first because its refusal
    // allows the longest leap, to the 1st of the following month; the others move on by one day.
    if (m_MonthsMask != 0 && !(m_MonthsMask & (1u << (month - 1))))
    {
        next = LocalMidnight(*local, 0, 1);
        return false;
    }
    if (m_DayOfMonthMask != 0 && !(m_DayOfMonthMask & (1u << (day - 1))))
    {
        next = LocalMidnight(*local, 1);
        return false;
    }
    if (m_WeekdayMask == 0)
        return true;
    // Rows are weeks from Monday to Sunday; row 0 holds the 1st of the month.
    const int firstFromMonday = ((weekday - (day - 1) % 7) + 7 + 6) % 7;
    // Example: 7 September 2026 is a Monday (weekday 1) and the 1st was a Tuesday, so
    // firstFromMonday is 1, the row (1 + 6) / 7 = 1 and the bit tested 1 * 8 + 1 = 9. The highest
    // row is (6 + 30) / 7 = 5. Sunday keeps bit 0 of its byte although it closes the row.
    const int row = (firstFromMonday + day - 1) / 7;
    if (m_WeekdayMask & (uint64_t{1} << (row * 8 + weekday)))
        return true;
    next = LocalMidnight(*local, 1);
    return false;
}

void CTimeline_Occurrence::CopyFrom(const CTimeline_Occurrence& rule)
{
    m_Begin = rule.m_Begin;
    m_End = rule.m_End;
    m_Final = rule.m_Final;
    m_RepeatKind = rule.m_RepeatKind;
    m_Interval = rule.m_Interval;
    m_RepeatCount = rule.m_RepeatCount;
    m_DayOfMonthMask = rule.m_DayOfMonthMask;
    m_WeekdayMask = rule.m_WeekdayMask;
    m_MonthsMask = rule.m_MonthsMask;
}

void CTimeline_Occurrence::Trace() const
{
    TraceHighlighted("\v  Begin:    %s\v", FormatDateTime(m_Begin).c_str());
    TraceHighlighted("\v  End:      %s\v", FormatDateTime(m_End).c_str());
    TraceHighlighted("\v  Final:    %s\v", FormatDateTime(m_Final).c_str());
    TraceHighlighted("\v  Interval: %s\v", FormatDateTime(m_Interval).c_str());
    TraceHighlighted("\v  Repeat:   %d\v", m_RepeatKind);
    TraceHighlighted("\v  Repeats:  %d\v", static_cast<int>(m_RepeatCount));
    TraceHighlighted("\v  DayOfMonth: %08x\v", m_DayOfMonthMask);
    TraceHighlighted("\v  DayOfWeek:  %08x-%08x\v", static_cast<uint32_t>(m_WeekdayMask),
                     static_cast<uint32_t>(m_WeekdayMask >> 32));
    TraceHighlighted("\v  Months:     %02x\v", m_MonthsMask);
}

void CTimeline_Occurrence::ExportExpress(CExpressNode* parent)
{
    if (!parent)
        return;
    auto* node = new CExpressNode(parent, eeTag_Occurrence, this);
    node->AddQword(eeTag_OccurrenceBegin, m_Begin);
    node->AddQword(eeTag_OccurrenceEnd, m_End);
    node->AddQword(eeTag_OccurrenceFinal, m_Final);
    node->AddQword(eeTag_OccurrenceInterval, m_Interval);
    node->AddFlag(eeTag_OccurrenceRepeat, static_cast<uint32_t>(m_RepeatKind));
    node->AddInteger(eeTag_OccurrenceRepeats, static_cast<int32_t>(m_RepeatCount));
    node->AddInteger(eeTag_OccurrenceDayOfMonth, static_cast<int32_t>(m_DayOfMonthMask));
    node->AddQword(eeTag_OccurrenceWeekdays, m_WeekdayMask);
    node->AddFlag(eeTag_OccurrenceMonths, m_MonthsMask);
}

void CTimeline_Occurrence::Serialize(CArchive& archive)
{
    CMatrix_Component::Serialize(archive);
    CxArchive& ar = RequireConfigurationArchive(archive, "occurrence");
    if (ar.IsStoring())
    {
        // The order is the stored format and must match the reading below: final comes before the
        // repeat kind, the count before the interval. Changing it takes a higher kVersion and a
        // branch for the older form.
        ar << kVersion << m_Begin << m_End << m_Final << m_RepeatKind << m_RepeatCount << m_Interval
           << m_DayOfMonthMask << m_WeekdayMask << m_MonthsMask;
        return;
    }
    const uint8_t version = ReadStoredVersion(ar, kVersion, "Occurrence");
    ar >> m_Begin >> m_End >> m_Final >> m_RepeatKind >> m_RepeatCount >> m_Interval >> m_DayOfMonthMask;
    if (version <= 1)
    {
        uint8_t rows[5] = {};
        ar.ReadExact(rows, sizeof rows);
        // Rows 0 to 4 are cleared to take the stored bytes, while row 5 keeps its default 0x7F
        // because version 1 has no byte for it.
        m_WeekdayMask = kDefaultWeekdayMask & ~uint64_t{0xFF'FFFF'FFFF};
        for (int row = 0; row < 5; ++row)
            m_WeekdayMask |= uint64_t{rows[row]} << (row * 8);
    }
    else
        ar >> m_WeekdayMask;
    ar >> m_MonthsMask;
    // Runs for versions 1 and 2 alike. A version 2 mask of 0x000605040302 has 0x06 in row 4 and
    // becomes 0x060605040302.
    if (version < 3)
        m_WeekdayMask |= ((m_WeekdayMask >> 32) & 0xFF) << 40;  // row 5 takes row 4's days
}

// --- CTimeline_ModifiedOccurrence ----------------------------------------------------------------

std::string CTimeline_ModifiedOccurrence::GetTypeName() const { return "ModifiedOccurrence"; }

void CTimeline_ModifiedOccurrence::Trace() const
{
    if (m_bDisabled)
        TraceHighlighted("\v  Original:  %s - Disabled\v", FormatDateTime(m_PlannedBegin).c_str());
    else
        TraceHighlighted("\v  Original:  %s - %s-%s\v", FormatDateTime(m_PlannedBegin).c_str(),
                         FormatDateTime(m_NewBegin).c_str(), FormatDateTime(m_NewEnd).c_str());
}

void CTimeline_ModifiedOccurrence::ExportExpress(CExpressNode* parent)
{
    if (!parent)
        return;
    auto* node = new CExpressNode(parent, eeTag_ModifiedOccurrence, this);
    node->AddQword(eeTag_ModifiedPlannedBegin, m_PlannedBegin);
    node->AddQword(eeTag_ModifiedNewBegin, m_NewBegin);
    node->AddQword(eeTag_ModifiedNewEnd, m_NewEnd);
    node->AddByte(eeTag_ModifiedDisabled, m_bDisabled);
}

void CTimeline_ModifiedOccurrence::Serialize(CArchive& archive)
{
    CMatrix_Component::Serialize(archive);
    CxArchive& ar = RequireConfigurationArchive(archive, "modified occurrence");
    if (ar.IsStoring())
    {
        ar << kVersion << m_PlannedBegin << m_NewBegin << m_NewEnd << m_bDisabled;
        return;
    }
    const uint8_t version = ReadStoredVersion(ar, kVersion, "ModifiedOccurrence");
    ar >> m_PlannedBegin >> m_NewBegin >> m_NewEnd;
    // Reset first: version 1 has no flag, and the object being loaded may hold true from before.
    m_bDisabled = false;
    if (version >= 2)
        ar >> m_bDisabled;
}

// --- the search ----------------------------------------------------------------------------------

bool ApplyModification(const STimelineScheduleInput& input, SOccurrenceInterval& interval, bool& enabled)
{
    enabled = true;
    // Records are compared on the occurrence's own scale: planned begin - preroll.
    const std::optional<uint64_t> planned = Add(interval.begin, input.preroll);
    if (!planned)
        return false;
    for (const CTimeline_ModifiedOccurrence* record : input.modifications)
    {
        if (!record)
            continue;
        // Relies on the ascending order: no later record can match either.
        if (record->GetPlannedBegin() > *planned)
            break;
        if (record->GetPlannedBegin() != *planned)
            continue;
        if (record->IsDisabled())
        {
            enabled = false;
            return true;
        }
        // Both results stop at the ends of the scale instead of wrapping: a new begin smaller than
        // the preroll gives 0, an end too large gives the maximum.
        const uint64_t begin = record->GetNewBegin() >= input.preroll ? record->GetNewBegin() - input.preroll : 0;
        interval = {begin, Add(record->GetNewEnd(), input.holdoff).value_or(std::numeric_limits<uint64_t>::max())};
        return true;
    }
    return false;
}

namespace timeline_occurrence_detail {

/// The index after `index` worth trying, from the calendar test's next moment.
uint64_t Advance(const CTimeline_Occurrence& rule, uint64_t index, uint64_t next)
{
    // next is 0 when the masks gave no moment, or when they allowed the candidate and only a
    // modification disabled it.
    if (next == 0)
        return index + 1;
    return rule.FirstIndexBeginningAt(next, index + 1);
}

/// Candidate `index` with its modification applied; none when it does not exist.
SOccurrenceInterval Candidate(const STimelineScheduleInput& input, uint64_t index, bool& enabled)
{
    SOccurrenceInterval interval = input.rule->GetOccurrence(index);
    enabled = true;
    if (!interval.IsNone())
        ApplyModification(input, interval, enabled);
    return interval;
}

}  // namespace timeline_occurrence_detail

STimelineOccurrences FindOccurrences(const STimelineScheduleInput& input, uint64_t t)
{
    STimelineOccurrences found;
    if (!input.rule)
        return found;
    const CTimeline_Occurrence& rule = *input.rule;
    const uint64_t step = rule.GetInterval();
    bool enabled = true;
    if (step == 0)
    {
        SOccurrenceInterval only = Candidate(input, 0, enabled);
        if (enabled)
            found.current = only;
        return found;
    }

    // Start one step early: local days may be an hour shorter than the step.
    uint64_t index = 0;
    if (t >= rule.GetBegin())
    {
        // Example in Central European time: daily 10:00 to 11:00 from 1 March 2026, t on 29 March
        // 11:30, just after the clocks went forward. 28 days and 30 minutes have passed, so the
        // search starts at 27, skips 28 and 29 March as ended and settles on 30 March.
        index = (t - rule.GetBegin()) / step;
        if (index > 0)
            --index;
    }
    // The current occurrence takes at most all but one candidate, the next one the rest.
    int tried = 0;
    while (tried < kOccurrenceCandidates - 1)
    {
        ++tried;
        const SOccurrenceInterval candidate = Candidate(input, index, enabled);
        if (candidate.IsNone())
            break;
        // The end is the one after modification, so a moved occurrence is judged by its new times.
        // Ending exactly at t does not count as ended.
        if (candidate.end < t)
        {
            ++index;
            continue;
        }
        uint64_t next = 0;
        // The masks are tested on the begin after modification; a disabled candidate is passed
        // over even when they allow it.
        if (rule.IsDateAllowed(candidate.begin, next) && enabled)
        {
            found.current = candidate;
            break;
        }
        index = Advance(rule, index, next);
    }
    if (found.current.IsNone())
        return found;

    ++index;
    // tried carries on from the first loop, which stops at 364, so at least one candidate is left
    // here and both loops together fetch at most 365.
    while (tried < kOccurrenceCandidates)
    {
        ++tried;
        const SOccurrenceInterval candidate = Candidate(input, index, enabled);
        if (candidate.IsNone())
            break;
        uint64_t next = 0;
        if (rule.IsDateAllowed(candidate.begin, next) && enabled)
        {
            found.next = candidate;
            break;
        }
        index = Advance(rule, index, next);
    }
    return found;
}
