// CxTime: a time stamp in 100-ns units since 1601-01-01 UTC from the precise clock; 0 = not set.
#pragma once

#include <cstdint>
#include <optional>

#include "core/precise_clock.h"

/// Calendar fields of a time, UTC. Months and days count from 1; dayOfWeek 0 is Sunday.
struct CxTimeFields
{
    int year = 1601;
    int month = 1;
    int day = 1;
    int hour = 0;
    int minute = 0;
    int second = 0;
    int millisecond = 0;
    int dayOfWeek = 1;  // output only: ignored by CxTime::FromFields
    friend bool operator==(const CxTimeFields&, const CxTimeFields&) = default;
};

class CxTime
{
public:
    /// Latest year CxTime::FromFields accepts (as the file-time scale's calendar does).
    static constexpr int kMaxYear = 30827;

    constexpr CxTime() = default;
    constexpr CxTime(uint64_t time) : m_Time(time) {}

    void SetValue(uint64_t time) { m_Time = time; }
    constexpr uint64_t GetValue() const { return m_Time; }
    /// Stores the current precise time.
    void SetNow() { m_Time = GetCurrentTime(); }
    /// The current precise time.
    static uint64_t GetCurrentTime() { return GetPreciseTime(); }

    constexpr bool IsNull() const { return m_Time == 0; }
    constexpr bool IsSet() const { return m_Time != 0; }
    friend constexpr bool operator==(CxTime a, CxTime b) = default;
    friend constexpr auto operator<=>(CxTime a, CxTime b) = default;

    /// False when not set; else true when now minus the time exceeds `milliseconds`
    /// (unsigned difference: a time later than now counts as elapsed).
    bool HasElapsed(uint64_t milliseconds) const { return HasElapsedSince(m_Time, milliseconds); }
    /// False when not set; else true when now minus the time is below `milliseconds`
    /// (unsigned difference: a time later than now is not within).
    bool IsWithin(uint64_t milliseconds) const;

    /// The calendar fields of the time in UTC; sub-millisecond units are dropped.
    CxTimeFields ToFields() const;
    /// The time of calendar fields in UTC; nothing for fields out of range (month 13,
    /// 30 February, hour 24, a year before 1601 or after kMaxYear, ...).
    static std::optional<CxTime> FromFields(const CxTimeFields& fields);

    /// Conversions to and from the Unix scale (seconds and nanoseconds since 1970 UTC).
    /// FromUnix gives nothing for a time before 1601 or beyond the 64-bit scale.
    static std::optional<CxTime> FromUnix(int64_t seconds, uint32_t nanoseconds = 0);
    /// Whole seconds since 1970 (rounded down) and the nanoseconds beyond them.
    void ToUnix(int64_t& seconds, uint32_t& nanoseconds) const;

private:
    uint64_t m_Time = 0;
};
