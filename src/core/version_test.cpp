/*
 * Checks the version texts at two levels: CxVersionInfo built from fixed numbers, and the
 * process-wide instance compared with the numbers of the running build. The first test pins exact
 * strings, while the second can only check prefixes and the program path, because its values
 * change from build to build. The last test pins the layout of the one-line build summary.
 */
#include "core/version.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace version_test {

TEST(VersionTest, TextsFromNumbers)
{
    struct Case
    {
        CxVersionNumbers numbers;
        const char* buildText;
        const char* versionText;
    };
    // The build text pads the number to at least four digits, so 7 becomes B0007 and 65535 stays
    // whole, while the version text prints it unpadded.
    const Case cases[] = {
        {{5, 2, 1, 1234, true}, "B1234-Release Candidate", "Version: 5.2.1 (Build: 1234) Release Candidate"},
        {{1, 0, 0, 7, false}, "B0007-Release", "Version: 1.0.0 (Build: 7) Release"},
        {{65535, 65535, 65535, 65535, false}, "B65535-Release", "Version: 65535.65535.65535 (Build: 65535) Release"},
    };
    for (const Case& c : cases) {
        const CxVersionInfo info(c.numbers, "/opt/morvantis/morvantis", "(c) Morvantis");
        EXPECT_EQ(info.m_BuildText, c.buildText);
        EXPECT_EQ(info.m_FileVersionText, c.versionText);
        EXPECT_EQ(info.m_ProductVersionText, c.versionText);
        EXPECT_EQ(info.m_ProgramPath, "/opt/morvantis/morvantis");
        EXPECT_EQ(info.m_LegalNotice, "(c) Morvantis");
    }
    const CxVersionInfo packed({5, 2, 1, 1234, false}, "", "");
    // Each word holds two 16-bit numbers, high half first: 5 and 2 give 0x00050002, and patch 1
    // with build 1234 (0x04D2) gives 0x000104D2.
    EXPECT_EQ(packed.m_ProductVersionMS, 0x00050002u);
    EXPECT_EQ(packed.m_ProductVersionLS, 0x000104D2u);
}

TEST(VersionTest, ProcessInstanceDescribesThisBuild)
{
    const CxVersionInfo& info = GetVersionInfo();
    const CxVersionNumbers n = GetBuildVersionNumbers();
    const std::string version =
        std::to_string(n.major) + "." + std::to_string(n.minor) + "." + std::to_string(n.patch);
    // rfind with position 0 can match only at the start, so a result of 0 means "begins with".
    EXPECT_EQ(info.m_FileVersionText.rfind("Version: " + version + " (Build: ", 0), 0u) << info.m_FileVersionText;
    EXPECT_EQ(GetBuildInfo().versionText.rfind(version, 0), 0u);
    EXPECT_EQ(info.m_BuildText.front(), 'B');
    // The program path names this test program.
    ASSERT_FALSE(info.m_ProgramPath.empty());
    EXPECT_TRUE(std::filesystem::equivalent(info.m_ProgramPath, "/proc/self/exe"));
}

TEST(VersionTest, BuildLine)
{
    const CxBuildInfo info{"1.2.3", "2024-05-01", "10:00:00", "abc1234", "Release"};
    EXPECT_EQ(FormatBuildLine(info), "Morvantis 1.2.3 (build 2024-05-01 10:00:00, abc1234, Release)");
}

}  // namespace
