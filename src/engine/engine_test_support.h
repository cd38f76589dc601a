#pragma once

// Test-only helpers shared by the engine tests; included only by *_test.cpp.

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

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

} // namespace engine_test
