// The Clock page's zone keys against CLDR's Windows zone table (npm cldr-core): every key it
// lists is a Windows zone id, and the IANA zone whose offset it shows is one CLDR maps from it.
#include "ui/panel_editor/properties/clock_page.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/test_support.h"

namespace clock_zones_interop_test {

TEST(ClockZonesInterop, EveryListedZoneKeyIsAWindowsIdMappingToOurZone)
{
    const std::vector<clock_page::SZone>& zones = SystemTimeZones();
    ASSERT_GT(zones.size(), 10u);
    const std::filesystem::path file = std::filesystem::path(testing::TempDir()) / "clock-zones.tsv";
    {
        std::ofstream out(file);
        for (const clock_page::SZone& zone : zones)
            out << zone.key << '\t' << zone.iana << '\n';
    }
    int status = 0;
    const std::string output = test_support::RunProgram(
        {"/bin/bash", test_support::SourceDir() + "/tests/interop/run-node.sh", "windows_zones_check.js", file.string()},
        status);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
    EXPECT_NE(output.find("\"checked\":" + std::to_string(zones.size()) + ",\"faults\":[]"), std::string::npos) << output;
}

}  // namespace clock_zones_interop_test
