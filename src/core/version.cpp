/*
 * Turns the version values fixed at build time into the numbers and texts the program shows. The
 * default constructor gathers build numbers, program path and legal notice and hands them to the
 * second constructor, which does all the formatting and also accepts other values. The two
 * process-wide objects are built on first use and are constant afterwards.
 */
#include "core/version.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <utility>

#include "build_info.h"

// Values the build may add; without them the build number is 0, the kind "Release" and the
// legal notice empty.
#ifndef MORVANTIS_VERSION_BUILD
#define MORVANTIS_VERSION_BUILD 0
#endif
#ifndef MORVANTIS_PRERELEASE
#define MORVANTIS_PRERELEASE 0
#endif
#ifndef MORVANTIS_LEGAL_NOTICE
#define MORVANTIS_LEGAL_NOTICE ""
#endif

namespace {

// snprintf returns the length the whole text would have had, so the count is limited to the 255
// characters that fit; an error gives an empty text.
std::string Printf(const char* format, auto... args)
{
    char text[256];
    const int n = std::snprintf(text, sizeof text, format, args...);
    return n > 0 ? std::string(text, std::min<size_t>(static_cast<size_t>(n), sizeof text - 1)) : std::string();
}

std::string ReadProgramPath()
{
    char path[4096];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path);
    // readlink adds no NUL and cuts silently, so a completely filled buffer may hold a shortened
    // path and counts as failure.
    if (n <= 0 || static_cast<size_t>(n) >= sizeof path)
        return {};
    return std::string(path, static_cast<size_t>(n));
}

std::string FormatVersionText(const CxVersionNumbers& v, const char* kind)
{
    return Printf("Version: %u.%u.%u (Build: %u) %s", unsigned{v.major}, unsigned{v.minor}, unsigned{v.patch},
                  unsigned{v.build}, kind);
}

}  // namespace

CxVersionInfo::CxVersionInfo() : CxVersionInfo(GetBuildVersionNumbers(), ReadProgramPath(), MORVANTIS_LEGAL_NOTICE) {}

CxVersionInfo::CxVersionInfo(const CxVersionNumbers& numbers, std::string programPath, std::string legalNotice)
    : m_ProgramPath(std::move(programPath)), m_LegalNotice(std::move(legalNotice))
{
    const char* kind = numbers.preRelease ? "Release Candidate" : "Release";
    // Widened before the shift, since a 16-bit value would be promoted to signed int. Version 1.2
    // gives 0x00010002.
    m_ProductVersionMS = uint32_t{numbers.major} << 16 | numbers.minor;
    m_ProductVersionLS = uint32_t{numbers.patch} << 16 | numbers.build;
    m_ProductVersionText = FormatVersionText(numbers, kind);
    m_FileVersionText = m_ProductVersionText;
    // Four digits are a minimum: 7 gives B0007, 12345 gives B12345.
    m_BuildText = Printf("B%04u-%s", unsigned{numbers.build}, kind);
}

const CxVersionInfo& GetVersionInfo()
{
    // The language guarantees that a local static is initialized once, even when several threads
    // arrive together.
    static const CxVersionInfo info;
    return info;
}

CxVersionNumbers GetBuildVersionNumbers()
{
    // The version block holds 16 bits per number.
    CxVersionNumbers v;
    v.major = static_cast<uint16_t>(MORVANTIS_VERSION_MAJOR);
    v.minor = static_cast<uint16_t>(MORVANTIS_VERSION_MINOR);
    // The "+ 0" keeps the expression valid when the macro is defined but empty; the value is then
    // 0.
    v.patch = static_cast<uint16_t>(MORVANTIS_VERSION_PATCH + 0);
    v.build = static_cast<uint16_t>(MORVANTIS_VERSION_BUILD + 0);
    v.preRelease = MORVANTIS_PRERELEASE != 0;
    return v;
}

const CxBuildInfo& GetBuildInfo()
{
    // The values are matched by position, so their order must follow the fields of CxBuildInfo.
    static const CxBuildInfo info{MORVANTIS_VERSION_TEXT, MORVANTIS_BUILD_DATE, MORVANTIS_BUILD_TIME,
                                  MORVANTIS_GIT_REVISION, MORVANTIS_BUILD_TYPE};
    return info;
}

std::string FormatBuildLine(const CxBuildInfo& info)
{
    return "Morvantis " + info.versionText + " (build " + info.buildDate + " " + info.buildTime + ", " +
           info.revision + ", " + info.buildType + ")";
}
