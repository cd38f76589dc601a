#pragma once

// Test-only helpers shared by the engine tests; included only by *_test.cpp.

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>

#include "core/test_support.h"
#include "engine/daily_log.h"

namespace engine_test {

/// Runs a test in a fixed time zone (local time is the C library's); restores the previous one.
class ScopedTimeZone
{
public:
    explicit ScopedTimeZone(const char* zone)
    {
        if (const char* old = std::getenv("TZ"))
            m_Previous = old;
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    ~ScopedTimeZone()
    {
        if (m_Previous)
            ::setenv("TZ", m_Previous->c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }
    ScopedTimeZone(const ScopedTimeZone&) = delete;
    ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

private:
    std::optional<std::string> m_Previous;
};

/// Points the daily log at a temporary folder (no shared report block) for a test; afterwards
/// the log is closed and the folder and the block path are the defaults again, so no later test
/// writes into a file of a removed folder.
class ScopedDailyLogFolder
{
public:
    explicit ScopedDailyLogFolder(const std::string& prefix = "mv-daily-log") : m_Folder(prefix)
    {
        GetDailyLog().SetFolder(m_Folder.Path());
        GetDailyLog().SetSharedReportBlockPath(m_Folder / "no-block");
    }
    ~ScopedDailyLogFolder()
    {
        GetDailyLog().Shutdown();
        GetDailyLog().SetFolder({});
        GetDailyLog().SetSharedReportBlockPath({});
    }
    ScopedDailyLogFolder(const ScopedDailyLogFolder&) = delete;
    ScopedDailyLogFolder& operator=(const ScopedDailyLogFolder&) = delete;

    const std::filesystem::path& Path() const { return m_Folder.Path(); }

private:
    test_support::TempFolder m_Folder;
};

} // namespace engine_test
