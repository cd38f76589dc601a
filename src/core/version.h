// Version information of the program, from values fixed when the build was configured.
#pragma once

#include <cstdint>
#include <string>

/// The numbers a version block holds.
struct CxVersionNumbers
{
    uint16_t major = 0;
    uint16_t minor = 0;
    uint16_t patch = 0;
    uint16_t build = 0;
    bool preRelease = false;  // "Release Candidate" instead of "Release"
};

/// The version texts the program shows and writes (trace and log headers, about box, the
/// interconnect greeting, the build-information switches). Callers read the fields directly.
class CxVersionInfo
{
public:
    /// From this build's values and the running program's path.
    CxVersionInfo();
    /// From given values (tests, tools).
    CxVersionInfo(const CxVersionNumbers& numbers, std::string programPath, std::string legalNotice);

    /// "B%04u-%s": build number and release kind, e.g. "B0007-Release".
    std::string m_BuildText;
    /// Full path of the program file; empty when it cannot be found.
    std::string m_ProgramPath;
    /// Copyright notice; empty when none was given at build time.
    std::string m_LegalNotice;
    /// "Version: %u.%u.%u (Build: %u) %s".
    std::string m_FileVersionText;
    /// The same for the product version (equal to the file version here).
    std::string m_ProductVersionText;
    /// Product version as the version block packs it: low = patch << 16 | build,
    /// high = major << 16 | minor.
    uint32_t m_ProductVersionLS = 0;
    uint32_t m_ProductVersionMS = 0;
};

/// The process-wide instance, built on first use.
const CxVersionInfo& GetVersionInfo();

/// This build's version numbers.
CxVersionNumbers GetBuildVersionNumbers();

/// Values of this build beyond the version block.
struct CxBuildInfo
{
    std::string versionText;  // "1.0.0"
    std::string buildDate;    // "YYYY-MM-DD", UTC
    std::string buildTime;    // "HH:MM:SS", UTC
    std::string revision;     // short source revision, or "unknown"
    std::string buildType;    // "Debug", "Release", ...
};
const CxBuildInfo& GetBuildInfo();

/// One line naming the program, its version and build:
/// "Morvantis 1.0.0 (build 2024-05-01 10:00:00, abc1234, Release)".
std::string FormatBuildLine(const CxBuildInfo& info);
