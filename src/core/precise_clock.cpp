#include "core/precise_clock.h"

#include <ctime>
#include <mutex>

namespace {

uint64_t ReadClock(clockid_t id)
{
    timespec ts{};
    clock_gettime(id, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * kTicksPerSecond + static_cast<uint64_t>(ts.tv_nsec) / 100;
}

class SystemClockSource final : public IClockSource
{
public:
    uint64_t WallTicks() override { return kUnixEpochTicks + ReadClock(CLOCK_REALTIME); }
    uint64_t MonotonicTicks() override { return ReadClock(CLOCK_BOOTTIME); }
};

// The reference pair and the highest monotonic reading handed out, for the installed source.
class PreciseClock
{
public:
    IClockSource* Install(IClockSource* source)
    {
        std::lock_guard lock(m_Lock);
        IClockSource* previous = m_Source;
        m_Source = source;
        m_Anchored = false;
        return previous;
    }

    // Returns the wall time and the monotonic reading in one step under the lock.
    void Read(uint64_t& precise, uint64_t& monotonic)
    {
        std::lock_guard lock(m_Lock);
        IClockSource& source = m_Source ? *m_Source : RealClockSource();
        uint64_t mono = source.MonotonicTicks();
        if (!m_Anchored) {
            m_WallAnchor = source.WallTicks();
            m_MonoAnchor = mono;
            m_MonoSeen = mono;
            m_Anchored = true;
        }
        if (mono > m_MonoSeen)
            m_MonoSeen = mono;  // a reading below the last one is held at the last one
        precise = m_WallAnchor + (m_MonoSeen - m_MonoAnchor);
        monotonic = m_MonoSeen;
    }

private:
    std::mutex m_Lock;
    IClockSource* m_Source = nullptr;  // nullptr: the real clocks
    bool m_Anchored = false;
    uint64_t m_WallAnchor = 0;
    uint64_t m_MonoAnchor = 0;
    uint64_t m_MonoSeen = 0;
};

PreciseClock& Clock()
{
    static PreciseClock clock;
    return clock;
}

}  // namespace

IClockSource& RealClockSource()
{
    static SystemClockSource source;
    return source;
}

IClockSource* SetClockSourceForTesting(IClockSource* source)
{
    if (source == &RealClockSource())
        source = nullptr;
    return Clock().Install(source);
}

uint64_t GetPreciseTime()
{
    uint64_t precise = 0;
    uint64_t monotonic = 0;
    Clock().Read(precise, monotonic);
    return precise;
}

bool HasElapsedSince(uint64_t time, uint64_t milliseconds)
{
    if (time == 0)
        return false;
    const uint64_t passed = GetPreciseTime() - time;
    if (milliseconds > UINT64_MAX / kTicksPerMillisecond)
        return false;  // longer than the scale can hold: never passed
    return passed > milliseconds * kTicksPerMillisecond;
}

uint64_t GetTimeMs64()
{
    uint64_t precise = 0;
    uint64_t monotonic = 0;
    Clock().Read(precise, monotonic);
    return monotonic / kTicksPerMillisecond;
}

FakeClockSource::FakeClockSource(uint64_t wallTicks, uint64_t monotonicTicks)
    : m_Wall(wallTicks), m_Monotonic(monotonicTicks)
{
}

uint64_t FakeClockSource::WallTicks() { return m_Wall.load(); }
uint64_t FakeClockSource::MonotonicTicks() { return m_Monotonic.load(); }

void FakeClockSource::Advance(uint64_t milliseconds) { AdvanceTicks(milliseconds * kTicksPerMillisecond); }

void FakeClockSource::AdvanceTicks(uint64_t ticks)
{
    m_Wall.fetch_add(ticks);
    m_Monotonic.fetch_add(ticks);
}

void FakeClockSource::SetWallTicks(uint64_t ticks) { m_Wall.store(ticks); }
void FakeClockSource::SetMonotonicTicks(uint64_t ticks) { m_Monotonic.store(ticks); }

ScopedFakeClock::ScopedFakeClock(uint64_t wallTicks)
    : m_Source(wallTicks), m_Previous(SetClockSourceForTesting(&m_Source))
{
}

ScopedFakeClock::~ScopedFakeClock() { SetClockSourceForTesting(m_Previous); }
