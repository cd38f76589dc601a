/*
 * Converts between a count of 100-ns ticks since 1601 and calendar fields or Unix time, with
 * integer arithmetic throughout. Both calendar directions split the count into whole days and a
 * time of day, and the two civil-date helpers handle the day part on the 1970 scale, so an offset
 * of 134774 days is added or removed around them. Input is checked before any arithmetic, and a
 * refused value comes back as an empty optional. Compile-time assertions tie the tick constants to
 * the calendar formulas.
 */
#include "core/cx_time.h"

namespace {

constexpr uint64_t kTicksPerDay = 86'400 * kTicksPerSecond;

// Days from 1601-01-01 to 1970-01-01.
constexpr int64_t kEpochDayOffset = static_cast<int64_t>(kUnixEpochTicks / kTicksPerDay);
// The epoch must fall exactly on midnight, otherwise the division above would drop a part of a day
// and shift each converted date.
static_assert(kUnixEpochTicks % kTicksPerDay == 0);

// Proleptic Gregorian calendar over days since 1970-01-01 (H. Hinnant's algorithms), in 64 bits
// so that every value of the 64-bit scale converts.
constexpr int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d)
{
    // January and February count as the end of the preceding year, which puts the leap day last.
    // 2000-02-29 becomes year 1999, day 365 of a year starting in March, and the result is day
    // 11016.
    y -= m <= 2;
    // Division truncates towards zero, so negative years are shifted first to round down and keep
    // yoe within 0..399.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

constexpr void CivilFromDays(int64_t z, int64_t& y, int64_t& m, int64_t& d)
{
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    // The corrections remove leap days before dividing by 365. On the last day of an era, doe
    // 146096, the sum is 145999 and gives year 399; without the last term it would be 400.
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y = yoe + era * 400 + (m <= 2);
}

static_assert(DaysFromCivil(1601, 1, 1) == -kEpochDayOffset);

constexpr bool IsLeapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

constexpr int DaysInMonth(int y, int m)
{
    constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month must already be within 1..12, as it indexes the table.
    return m == 2 && IsLeapYear(y) ? 29 : kDays[m - 1];
}

}  // namespace

bool CxTime::IsWithin(uint64_t milliseconds) const
{
    if (m_Time == 0)
        return false;
    const uint64_t passed = GetCurrentTime() - m_Time;
    if (milliseconds > UINT64_MAX / kTicksPerMillisecond)
        return true;  // longer than the scale can hold
    // The test above keeps this product from overflowing. The comparison is strict: at exactly
    // 1000 ms passed, IsWithin(1000) is false.
    return passed < milliseconds * kTicksPerMillisecond;
}

CxTimeFields CxTime::ToFields() const
{
    const int64_t dayNumber = static_cast<int64_t>(m_Time / kTicksPerDay);
    uint64_t rest = m_Time % kTicksPerDay;
    int64_t y = 0, m = 0, d = 0;
    CivilFromDays(dayNumber - kEpochDayOffset, y, m, d);

    CxTimeFields f;
    f.year = static_cast<int>(y);
    f.month = static_cast<int>(m);
    f.day = static_cast<int>(d);
    f.dayOfWeek = static_cast<int>((dayNumber + 1) % 7);  // 1601-01-01 was a Monday
    f.hour = static_cast<int>(rest / (3600 * kTicksPerSecond));
    rest %= 3600 * kTicksPerSecond;
    f.minute = static_cast<int>(rest / (60 * kTicksPerSecond));
    rest %= 60 * kTicksPerSecond;
    f.second = static_cast<int>(rest / kTicksPerSecond);
    rest %= kTicksPerSecond;
    f.millisecond = static_cast<int>(rest / kTicksPerMillisecond);
    return f;
}

std::optional<CxTime> CxTime::FromFields(const CxTimeFields& f)
{
    // The month is checked before DaysInMonth runs, and short-circuiting keeps a bad month away
    // from its table.
    if (f.year < 1601 || f.year > kMaxYear || f.month < 1 || f.month > 12 || f.day < 1 ||
        f.day > DaysInMonth(f.year, f.month))
        return std::nullopt;
    if (f.hour < 0 || f.hour > 23 || f.minute < 0 || f.minute > 59 || f.second < 0 || f.second > 59 ||
        f.millisecond < 0 || f.millisecond > 999)
        return std::nullopt;
    // The lower year bound keeps this at 0 or more, so the cast to unsigned below preserves the
    // value.
    const int64_t dayNumber = DaysFromCivil(f.year, f.month, f.day) + kEpochDayOffset;
    const uint64_t seconds = static_cast<uint64_t>(f.hour) * 3600 + static_cast<uint64_t>(f.minute) * 60 +
                             static_cast<uint64_t>(f.second);
    return CxTime(static_cast<uint64_t>(dayNumber) * kTicksPerDay + seconds * kTicksPerSecond +
                  static_cast<uint64_t>(f.millisecond) * kTicksPerMillisecond);
}

std::optional<CxTime> CxTime::FromUnix(int64_t seconds, uint32_t nanoseconds)
{
    if (nanoseconds >= 1'000'000'000u)
        return std::nullopt;
    // Seconds on the 1601 scale, which must not be negative nor overflow.
    constexpr int64_t kEpochSeconds = static_cast<int64_t>(kUnixEpochTicks / kTicksPerSecond);
    // One whole second is held back so that adding up to 9,999,999 ticks of fraction cannot pass
    // the 64-bit end.
    constexpr int64_t kMaxSeconds = static_cast<int64_t>(UINT64_MAX / kTicksPerSecond) - 1;
    // The epoch is subtracted from the limit rather than added to the input, because adding it to
    // INT64_MAX would overflow.
    if (seconds < -kEpochSeconds || seconds > kMaxSeconds - kEpochSeconds)
        return std::nullopt;
    const uint64_t since1601 = static_cast<uint64_t>(seconds + kEpochSeconds);
    return CxTime(since1601 * kTicksPerSecond + nanoseconds / 100);
}

void CxTime::ToUnix(int64_t& seconds, uint32_t& nanoseconds) const
{
    constexpr int64_t kEpochSeconds = static_cast<int64_t>(kUnixEpochTicks / kTicksPerSecond);
    // Dividing before the epoch is subtracted rounds down for times before 1970 too: one tick
    // before it gives -1 second and 999,999,900 ns.
    seconds = static_cast<int64_t>(m_Time / kTicksPerSecond) - kEpochSeconds;
    nanoseconds = static_cast<uint32_t>(m_Time % kTicksPerSecond) * 100;
}
