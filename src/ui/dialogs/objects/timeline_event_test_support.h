#pragma once

// Test-only helpers of the timeline event dialog's tests: a time zone in force while it lives,
// and universal calendar times as precise times.

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "core/precise_clock.h"
#include "ui/dialogs/objects/timeline_event_rules.h"

namespace timeline_event_test {

/// TZ set to `zone` (a POSIX rule or a zone name) while it lives; the previous setting after.
class ScopedTimeZone
{
public:
    explicit ScopedTimeZone(const char* zone)
    {
        if (const char* old = std::getenv("TZ"))
            m_Old = old;
        setenv("TZ", zone, 1);
        tzset();
    }
    ScopedTimeZone(const ScopedTimeZone&) = delete;
    ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;
    ~ScopedTimeZone()
    {
        if (m_Old)
            setenv("TZ", m_Old->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    std::optional<std::string> m_Old;
};

/// A universal calendar time as a precise time.
inline uint64_t Utc(const timeline_event_dialog::SLocalTime& t)
{
    std::tm fields{};
    fields.tm_year = t.year - 1900;
    fields.tm_mon = t.month - 1;
    fields.tm_mday = t.day;
    fields.tm_hour = t.hour;
    fields.tm_min = t.minute;
    fields.tm_sec = t.second;
    return kUnixEpochTicks + static_cast<uint64_t>(timegm(&fields)) * kTicksPerSecond;
}

}  // namespace timeline_event_test
