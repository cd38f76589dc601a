/*
 * Runs the clock module against a simulated clock in a fixed central European time zone and reads
 * its five outputs back as a string of levels. A module is started half a second before a chosen
 * UTC moment, so one short advance crosses exactly one boundary. The cases cover ordinary minutes,
 * both daylight-saving changes and a reload from a stored document.
 */
#include "modules/timer_base.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "core/precise_clock.h"
#include "modules/module_test_support.h"

namespace timer_base_test {

/// TZ set for its lifetime (central European time with its clock changes).
class ScopedTimeZone
{
public:
    // The previous value is copied before setenv replaces it, since the pointer from getenv may
    // not survive that call. The tzset call makes the C library take up the new zone.
    explicit ScopedTimeZone(const char* zone)
    {
        if (const char* before = std::getenv("TZ"))
            m_Previous = before;
        setenv("TZ", zone, 1);
        tzset();
    }
    ~ScopedTimeZone()
    {
        if (m_Previous)
            setenv("TZ", m_Previous->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    // Empty when TZ was not set before, in which case the destructor removes the variable instead
    // of restoring it.
    std::optional<std::string> m_Previous;
};

// A POSIX rule, so no zone database is needed: UTC+1 in winter, summer time from the last Sunday
// of March at 02:00 to the last Sunday of October at 03:00.
constexpr const char* kCentralEurope = "CET-1CEST,M3.5.0,M10.5.0/3";

/// 100-ns ticks of a UTC date and time.
uint64_t Utc(int year, int month, int day, int hour, int minute, int second)
{
    std::tm utc{};
    utc.tm_year = year - 1900;
    utc.tm_mon = month - 1;
    utc.tm_mday = day;
    utc.tm_hour = hour;
    utc.tm_min = minute;
    utc.tm_sec = second;
    // Uses timegm rather than mktime, so the result does not depend on the zone set for the
    // fixture.
    return kUnixEpochTicks + static_cast<uint64_t>(timegm(&utc)) * kTicksPerSecond;
}

class TimerBase : public module_test::CModuleFixture
{
protected:
    void SetUp() override
    {
        CModuleFixture::SetUp();
        // Same order as EOutput, because the index serves both as the module's slot and as the
        // position in the level string.
        const char* names[] = {"1 minute", "10 minutes", "30 minutes", "1 hour", "1 day"};
        for (int i = 0; i < CModule_TimerBase::kOutputCount; ++i)
            m_Outputs.push_back(NewOutput(501 + i, names[i]));
    }
    /// The module made half a second before `ticks` (UTC), with all outputs set to `initial`.
    CModule_TimerBase* StartBefore(uint64_t ticks, bool initial)
    {
        const uint64_t now = GetPreciseTime();
        const uint64_t start = ticks - kTicksPerSecond / 2;
        // The clock is only moved forward, so successive calls within a test need rising times.
        if (start > now)
            m_Clock.AdvanceTicks(start - now);
        EventTimerTick();
        auto* module = AddModule<CModule_TimerBase>("Clock");
        for (int i = 0; i < CModule_TimerBase::kOutputCount; ++i)
        {
            module->SetOutput(i, m_Outputs[static_cast<size_t>(i)]);
            module->SetGpo(m_Outputs[static_cast<size_t>(i)], initial);
        }
        Run();
        return module;
    }
    /// The outputs as "11010" (1 minute first).
    std::string Levels()
    {
        std::string levels;
        for (CGpi* output : m_Outputs)
            levels += Level(output) ? '1' : '0';
        return levels;
    }

    // A member, so the zone is in place before SetUp runs and before a module computes its local
    // midnight.
    ScopedTimeZone m_Zone{kCentralEurope};
    std::vector<CGpi*> m_Outputs;
};

TEST_F(TimerBase, EachFullAndHalfMinuteOfLocalTimeSetsItsOutputs)
{
    // The initial level is chosen to expose the outputs that change. At 10:15 from all on, the 10
    // and 30 minute outputs go off, 1 minute is set on, and hour and day are left alone: "10011".
    // At 12:30 from all off, the hour output gets its off point and the day output is not touched:
    // "11100".
    struct SCase
    {
        const char* local;
        uint64_t utc;
        bool initial;
        const char* expected;
    };
    // Winter: local time is UTC + 1.
    const SCase cases[] = {
        {"10:15:00", Utc(2026, 1, 15, 9, 15, 0), true, "10011"},
        {"12:00:00", Utc(2026, 1, 16, 11, 0, 0), true, "11110"},
        {"00:00:30", Utc(2026, 1, 16, 23, 0, 30), true, "01111"},
        {"00:00:00", Utc(2026, 1, 17, 23, 0, 0), false, "11111"},
        {"12:30:00", Utc(2026, 1, 18, 11, 30, 0), false, "11100"},
    };
    for (const SCase& c : cases)
    {
        CModule_TimerBase* module = StartBefore(c.utc, c.initial);
        EXPECT_EQ(module->GetNextDue(), c.utc) << c.local;
        // The start lies 500 ms before the boundary, so 499 ms is just short of it and 2 ms more
        // is just past it.
        Advance(499);
        EXPECT_EQ(Levels(), std::string(5, c.initial ? '1' : '0')) << c.local << ": not yet";
        Advance(2);
        EXPECT_EQ(Levels(), c.expected) << c.local;
        EXPECT_EQ(module->GetNextDue(), c.utc + CModule_TimerBase::kSlotTicks) << c.local;
        // Each case shares the same outputs, so the old module has to go before the next one
        // starts, or both would drive them.
        Root().GetModules().Remove(module);
        delete module;
    }
}

TEST_F(TimerBase, TheSlotsFollowLocalTimeAcrossBothClockChanges)
{
    // 29 March 2026: 02:00 CET becomes 03:00 CEST (01:00 UTC); the slot after 01:59:30 local is
    // 03:00:00 local, a full hour.
    CModule_TimerBase* spring = StartBefore(Utc(2026, 3, 29, 1, 0, 0), false);
    // Midnight is still reckoned in winter time, 23:00 UTC. The boundary at 01:00 UTC is two
    // elapsed hours later, slot 240, although the wall clock then shows 03:00.
    EXPECT_EQ(CModule_TimerBase::LocalMidnight(GetPreciseTime()), Utc(2026, 3, 28, 23, 0, 0));
    EXPECT_EQ(spring->GetNextDue(), Utc(2026, 3, 29, 1, 0, 0));
    Advance(501);
    EXPECT_EQ(Levels(), "11110") << "03:00:00 CEST";
    Root().GetModules().Remove(spring);
    delete spring;

    // 25 October 2026: 03:00 CEST becomes 02:00 CET (01:00 UTC); local midnight was 22:00 UTC.
    CModule_TimerBase* autumn = StartBefore(Utc(2026, 10, 25, 1, 0, 0), false);
    // Midnight falls in summer time here, so three hours have elapsed at 01:00 UTC, slot 360,
    // while the wall clock shows 02:00 for the second time.
    EXPECT_EQ(CModule_TimerBase::LocalMidnight(GetPreciseTime()), Utc(2026, 10, 24, 22, 0, 0));
    EXPECT_EQ(autumn->GetNextDue(), Utc(2026, 10, 25, 1, 0, 0));
    Advance(501);
    EXPECT_EQ(Levels(), "11110") << "the second 02:00:00, CET";
    Advance(30'000);
    EXPECT_EQ(Levels(), "01110") << "02:00:30";
    Root().GetModules().Remove(autumn);
    delete autumn;
}

TEST_F(TimerBase, StoredWithItsOutputsAndStartedAfterLoading)
{
    CModule_TimerBase* module = StartBefore(Utc(2026, 1, 15, 9, 15, 0), false);
    const std::filesystem::path path = m_Folder.Path() / "Clock.zez";
    ASSERT_TRUE(Document().SaveToFile(path));
    ASSERT_EQ(Document().OnCloseDocument(), CMatrix_Document::ECloseResult::Closed);
    (void)module;
    ASSERT_TRUE(Document().OnOpenDocument(path));
    auto* loaded = DynamicDowncast<CModule_TimerBase>(Root().GetModules().GetHead());
    ASSERT_NE(loaded, nullptr);
    ASSERT_NE(loaded->GetOutput(CModule_TimerBase::eeDay), nullptr);
    EXPECT_EQ(loaded->GetOutput(CModule_TimerBase::eeDay)->GetName(), "1 day");
    // The clock has not been advanced since the module was first started, so the loaded one
    // arrives at the same boundary.
    EXPECT_EQ(loaded->GetNextDue(), Utc(2026, 1, 15, 9, 15, 0)) << "started on activation";
}

}  // namespace timer_base_test
