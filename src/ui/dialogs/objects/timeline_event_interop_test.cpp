// The timeline event dialog's local times against Python's zoneinfo with Debian's tzdata: a
// table of wall times in Europe/Berlin and America/New_York, the skipped and the repeated hour
// of several years included, becomes the same universal times here as there.
#include "ui/dialogs/objects/timeline_event_rules.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "core/test_support.h"
#include "ui/dialogs/objects/timeline_event_test_support.h"

namespace timeline_event_interop_test {

using namespace timeline_event_dialog;

// The fixed-width form is used for the request and for both compared lists, so the oracle has to
// print its universal times in the same layout.
std::string Text(const SLocalTime& t)
{
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute, t.second);
    return text;
}

// One table row: a zone name and a wall time in that zone. The expected result is not listed, as
// it comes from the oracle.
struct SWall
{
    const char* zone;
    SLocalTime local;
};

TEST(TimelineEventInterop, LocalEventTimesBecomeTheUniversalTimesOfPythonsZoneinfo)
{
    const SWall walls[] = {
        {"Europe/Berlin", {2026, 1, 15, 10, 0, 0}},
        {"Europe/Berlin", {2026, 7, 1, 10, 0, 0}},
        {"Europe/Berlin", {2026, 3, 29, 1, 59, 59}},
        {"Europe/Berlin", {2026, 3, 29, 2, 0, 0}},
        {"Europe/Berlin", {2026, 3, 29, 2, 30, 0}},
        {"Europe/Berlin", {2026, 3, 29, 2, 59, 59}},
        {"Europe/Berlin", {2026, 3, 29, 3, 0, 0}},
        {"Europe/Berlin", {2026, 10, 25, 1, 59, 59}},
        {"Europe/Berlin", {2026, 10, 25, 2, 0, 0}},
        {"Europe/Berlin", {2026, 10, 25, 2, 30, 0}},
        {"Europe/Berlin", {2026, 10, 25, 3, 0, 0}},
        {"Europe/Berlin", {2027, 3, 28, 2, 15, 0}},
        {"Europe/Berlin", {2027, 10, 31, 2, 45, 0}},
        {"Europe/Berlin", {1975, 7, 1, 12, 0, 0}},  // no summer time in the 1970s
        {"America/New_York", {2026, 1, 15, 10, 0, 0}},
        {"America/New_York", {2026, 7, 1, 10, 0, 0}},
        {"America/New_York", {2026, 3, 8, 1, 59, 59}},
        {"America/New_York", {2026, 3, 8, 2, 0, 0}},
        {"America/New_York", {2026, 3, 8, 2, 30, 0}},
        {"America/New_York", {2026, 3, 8, 3, 0, 0}},
        {"America/New_York", {2026, 11, 1, 0, 59, 59}},
        {"America/New_York", {2026, 11, 1, 1, 0, 0}},
        {"America/New_York", {2026, 11, 1, 1, 30, 0}},
        {"America/New_York", {2026, 11, 1, 2, 0, 0}},
        {"America/New_York", {2006, 4, 2, 2, 30, 0}},  // the rule before 2007
        {"America/New_York", {2006, 10, 29, 1, 30, 0}},
        {"America/New_York", {2026, 12, 31, 23, 59, 59}},
    };
    std::string request;
    std::vector<std::string> ours;
    for (const SWall& wall : walls)
    {
        // The zone must be in force before LocalToUtc runs, since that function reads the
        // process's local zone. It lasts for one pass of the loop.
        timeline_event_test::ScopedTimeZone zone(wall.zone);
        const std::optional<uint64_t> utc = LocalToUtc(wall.local);
        ASSERT_TRUE(utc.has_value()) << wall.zone << " " << Text(wall.local);
        // Back in universal calendar fields.
        timeline_event_test::ScopedTimeZone universal("UTC0");
        // With universal time as the local zone, UtcToLocal prints plain universal fields: Berlin
        // 2026-03-29 02:30:00, inside the gap, gives "-> 2026-03-29 01:30:00".
        ours.push_back(std::string(wall.zone) + " " + Text(wall.local) + " -> " + Text(UtcToLocal(*utc)));
        // One "zone|time" line for each row, in table order and without a trailing newline. The
        // answers are matched to the rows by position alone.
        request += (request.empty() ? "" : "\n") + std::string(wall.zone) + "|" + Text(wall.local);
    }
    // Starts as a failure, so the check below cannot pass on a status that was not set.
    int status = -1;
    const std::string output = test_support::RunPythonOracle("zoneinfo_oracle.py", request, status);
    ASSERT_EQ(status, 0) << output;
    std::vector<std::string> theirs;
    std::istringstream lines(output);
    size_t i = 0;
    // Each answer line is joined to the row of the same index, and lines past the table are
    // dropped. Too few answers leave `theirs` shorter than `ours`, which fails the comparison.
    for (std::string line; std::getline(lines, line); ++i)
        if (i < std::size(walls))
            theirs.push_back(std::string(walls[i].zone) + " " + Text(walls[i].local) + " -> " + line);
    EXPECT_EQ(ours, theirs);
}

}  // namespace timeline_event_interop_test
