// When a scheduled event happens: its recurrence rule (CTimeline_Occurrence), the records that
// move or cancel single occurrences of it (CTimeline_ModifiedOccurrence), and the search for the
// current and the next occurrence at a given moment (FindOccurrences).
//
// Times are 100-ns units since 1601 in universal time (the precise clock). The calendar masks are
// applied in the machine's local time, and daily and weekly rules step by local calendar days, so
// an event at 10:00 stays at 10:00 local across a daylight-saving change (the day of the change
// is 23 or 25 hours long). A free interval (repeat kind 1) steps by its exact duration.
//
// Stored forms (after the component base):
//   occurrence, version 3: byte version, u64 begin, u64 end, u64 final, i32 repeat kind,
//     u32 repeat count, u64 interval, u32 day-of-month mask, u64 weekday mask, u16 months mask.
//     Version 1 stores the weekday mask as 5 raw bytes (rows 0 to 4); before version 3 row 5 is
//     taken from row 4.
//   modified occurrence, version 2: byte version, u64 planned begin, u64 new begin, u64 new end,
//     bool disabled (from version 2 on).
#pragma once

#include <cstdint>
#include <vector>

#include "core/matrix_component.h"

class CExpressNode;

/// How a rule repeats. Any other value repeats nothing.
enum OccurrenceRepeat : int32_t
{
    kOccurrenceNone = 0,
    kOccurrenceInterval = 1,  // every `interval`
    kOccurrenceDaily = 2,     // every local calendar day
    kOccurrenceWeekly = 3,    // every seven local calendar days
};

/// One occurrence: (begin, end); (0, 0) is none.
struct SOccurrenceInterval
{
    uint64_t begin = 0;
    uint64_t end = 0;

    bool IsNone() const { return begin == 0 && end == 0; }
    bool operator==(const SOccurrenceInterval&) const = default;
};

/// One day and one week in 100-ns units.
inline constexpr uint64_t kOccurrenceDay = 864'000'000'000ULL;
inline constexpr uint64_t kOccurrenceWeek = 7 * kOccurrenceDay;

class CTimeline_Occurrence : public CMatrix_Component
{
    MV_DECLARE_SERIAL(CTimeline_Occurrence)

public:
    static constexpr uint8_t kVersion = 3;
    static constexpr uint32_t kDefaultDayOfMonthMask = 0x7FFFFFFF;
    static constexpr uint64_t kDefaultWeekdayMask = 0x00007F7F'7F7F7F7FULL;
    static constexpr uint16_t kDefaultMonthsMask = 0x0FFF;

    /// Begins now (the precise clock), everything else at its default.
    CTimeline_Occurrence();
    explicit CTimeline_Occurrence(CCommissioner* commissioner);

    uint64_t GetBegin() const { return m_Begin; }
    void SetBegin(uint64_t begin) { m_Begin = begin; }
    uint64_t GetEnd() const { return m_End; }
    void SetEnd(uint64_t end) { m_End = end; }
    int32_t GetRepeatKind() const { return m_RepeatKind; }
    void SetRepeatKind(int32_t kind) { m_RepeatKind = kind; }
    /// Occurrences in all, the first included; 0 = unlimited.
    uint32_t GetRepeatCount() const { return m_RepeatCount; }
    void SetRepeatCount(uint32_t count) { m_RepeatCount = count; }
    /// The step of repeat kind 1.
    uint64_t GetFreeInterval() const { return m_Interval; }
    void SetFreeInterval(uint64_t interval) { m_Interval = interval; }
    uint32_t GetDayOfMonthMask() const { return m_DayOfMonthMask; }
    void SetDayOfMonthMask(uint32_t mask) { m_DayOfMonthMask = mask; }
    uint64_t GetWeekdayMask() const { return m_WeekdayMask; }
    void SetWeekdayMask(uint64_t mask) { m_WeekdayMask = mask; }
    uint16_t GetMonthsMask() const { return m_MonthsMask; }
    void SetMonthsMask(uint16_t mask) { m_MonthsMask = mask; }
    /// No occurrence after the first begins later than this; 0 = none.
    uint64_t GetFinal() const { return m_Final; }
    void SetFinal(uint64_t final) { m_Final = final; }

    /// The repetition step: the free interval (kind 1), a day (2), a week (3), otherwise 0.
    uint64_t GetInterval() const;
    /// Occurrence n (from 0). Occurrence 0 is always (begin, end); later ones obey the repeat
    /// kind, the repeat count and the final moment (one beginning exactly at it exists), not the
    /// calendar masks. None past the end of the time scale.
    SOccurrenceInterval GetOccurrence(uint64_t n) const;
    /// The smallest index from `from` on whose occurrence begins at or after `moment` (an
    /// estimate from the step, corrected against the local calendar); `from` when none does.
    uint64_t FirstIndexBeginningAt(uint64_t moment, uint64_t from) const;
    /// Whether the masks allow an occurrence beginning at `begin` (local time). Not allowed also
    /// sets `next` to the earliest moment worth trying (a local midnight in universal time; 0 for
    /// a begin of 0); allowed sets it to 0.
    bool IsDateAllowed(uint64_t begin, uint64_t& next) const;
    /// Takes begin, end, final, repeat kind, interval, repeat count and the masks of `rule`.
    void CopyFrom(const CTimeline_Occurrence& rule);
    /// The rule's diagnostic lines (highlighted).
    void Trace() const;

    /// "Occurrence".
    std::string GetTypeName() const override;
    void ExportExpress(CExpressNode* parent) override;
    void Serialize(CArchive& ar) override;

private:
    uint64_t m_Begin = 0;
    uint64_t m_End = 0;
    int32_t m_RepeatKind = kOccurrenceNone;
    uint32_t m_RepeatCount = 0;
    uint64_t m_Interval = 0;
    uint32_t m_DayOfMonthMask = kDefaultDayOfMonthMask;
    uint64_t m_WeekdayMask = kDefaultWeekdayMask;
    uint16_t m_MonthsMask = kDefaultMonthsMask;
    uint64_t m_Final = 0;
};

class CTimeline_ModifiedOccurrence : public CMatrix_Component
{
    MV_DECLARE_SERIAL(CTimeline_ModifiedOccurrence)

public:
    static constexpr uint8_t kVersion = 2;

    CTimeline_ModifiedOccurrence() = default;
    explicit CTimeline_ModifiedOccurrence(CCommissioner* commissioner) : CMatrix_Component(commissioner) {}

    /// The begin phase of the occurrence this record changes.
    uint64_t GetPlannedBegin() const { return m_PlannedBegin; }
    void SetPlannedBegin(uint64_t time) { m_PlannedBegin = time; }
    uint64_t GetNewBegin() const { return m_NewBegin; }
    uint64_t GetNewEnd() const { return m_NewEnd; }
    void SetNewTimes(uint64_t begin, uint64_t end)
    {
        m_NewBegin = begin;
        m_NewEnd = end;
    }
    /// A disabled occurrence does not take place; the new times are then ignored.
    bool IsDisabled() const { return m_bDisabled; }
    void SetDisabled(bool disabled) { m_bDisabled = disabled; }
    /// The record's diagnostic line (highlighted).
    void Trace() const;

    /// "ModifiedOccurrence".
    std::string GetTypeName() const override;
    void ExportExpress(CExpressNode* parent) override;
    void Serialize(CArchive& ar) override;

private:
    uint64_t m_PlannedBegin = 0;
    uint64_t m_NewBegin = 0;
    uint64_t m_NewEnd = 0;
    bool m_bDisabled = false;
};

/// What an event's schedule is computed from: its first rule, its modifications in ascending
/// order of planned begin, and its preroll and holdoff (the begin phase lies `preroll` after an
/// occurrence's begin, the end phase `holdoff` before its end).
struct STimelineScheduleInput
{
    const CTimeline_Occurrence* rule = nullptr;
    std::vector<const CTimeline_ModifiedOccurrence*> modifications;
    uint64_t preroll = 0;
    uint64_t holdoff = 0;
};

/// Whether a modification matches `interval` (its planned begin lies `preroll` after the
/// interval's begin); `enabled` false when it disables the occurrence (interval left as it was),
/// otherwise the interval becomes (new begin - preroll, new end + holdoff). Without a match false,
/// and the occurrence counts as enabled.
bool ApplyModification(const STimelineScheduleInput& input, SOccurrenceInterval& interval, bool& enabled);

/// The current occurrence at `t` (the first allowed, enabled one that has not ended by t; it may
/// have begun) and the next one after it, searching at most 365 candidates in all.
struct STimelineOccurrences
{
    SOccurrenceInterval current;
    SOccurrenceInterval next;
};
STimelineOccurrences FindOccurrences(const STimelineScheduleInput& input, uint64_t t);

/// The candidates FindOccurrences tries at most, shared by its two searches.
inline constexpr int kOccurrenceCandidates = 365;
