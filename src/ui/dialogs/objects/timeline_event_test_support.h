#pragma once

// Test-only helpers of the timeline event dialog's tests: a time zone in force while it lives,
// and universal calendar times as precise times.

#include <ctime>

#include "core/precise_clock.h"
#include "engine/engine_test_support.h"
#include "ui/dialogs/objects/timeline_event_rules.h"

namespace timeline_event_test {

/// TZ set to a POSIX rule or a zone name while it lives; the previous setting after.
using ScopedTimeZone = engine_test::ScopedTimeZone;

/// A universal calendar time as a precise time (timegm, independent of the code under test).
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
