#include "core/precise_clock.h"

#include <algorithm>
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

// The reference pair, the highest monotonic reading handed out and the correction that follows
// the wall clock, for the installed source.
//
// The clock runs on the monotonic reading from its reference. Once a second it compares itself
// with the wall clock; a difference is slewed away over the next 29 s (so a correction is
// followed within 30 s of its happening) by running faster or slower, never backwards: a slew
// back runs the clock at half speed at least, so it takes back at most 14.5 s per slew and goes
// on with the next one.
class PreciseClock
{
public:
    static constexpr uint64_t kCheckTicks = 1 * kTicksPerSecond;
    static constexpr uint64_t kSlewTicks = 29 * kTicksPerSecond;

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
            m_Offset = 0;
            m_SlewStart = mono;
            m_SlewAmount = 0;
            m_NextCheck = mono + kCheckTicks;
            m_Anchored = true;
        }
        if (mono > m_MonoSeen)
            m_MonoSeen = mono;  // a reading below the last one is held at the last one
        if (m_MonoSeen >= m_NextCheck)
            Check(source.WallTicks());
        precise = PreciseAt(m_MonoSeen);
        monotonic = m_MonoSeen;
    }

private:
    int64_t CorrectionAt(uint64_t mono) const
    {
        const uint64_t progress = std::min(mono - m_SlewStart, kSlewTicks);
        // Nearly every reading comes with no slew under way: spare it the wide division.
        if (m_SlewAmount == 0 || progress == kSlewTicks)
            return m_Offset + (progress == kSlewTicks ? m_SlewAmount : 0);
        return m_Offset + static_cast<int64_t>(static_cast<__int128>(m_SlewAmount) * static_cast<__int128>(progress) /
                                               static_cast<__int128>(kSlewTicks));
    }
    uint64_t PreciseAt(uint64_t mono) const
    {
        return m_WallAnchor + (mono - m_MonoAnchor) + static_cast<uint64_t>(CorrectionAt(mono));
    }
    void Check(uint64_t wall)
    {
        const uint64_t mono = m_MonoSeen;
        m_NextCheck = mono + kCheckTicks;
        if (mono - m_SlewStart < kSlewTicks && m_SlewAmount != 0)
            return;  // a slew is under way: it ends first
        m_Offset = CorrectionAt(mono);
        m_SlewStart = mono;
        const int64_t error = static_cast<int64_t>(wall - PreciseAt(mono));
        constexpr int64_t kMostBack = -static_cast<int64_t>(kSlewTicks / 2);
        m_SlewAmount = std::max(error, kMostBack);
    }

    std::mutex m_Lock;
    IClockSource* m_Source = nullptr;  // nullptr: the real clocks
    bool m_Anchored = false;
    uint64_t m_WallAnchor = 0;
    uint64_t m_MonoAnchor = 0;
    uint64_t m_MonoSeen = 0;
    int64_t m_Offset = 0;       // the correction when the slew began
    uint64_t m_SlewStart = 0;   // monotonic reading when the slew began
    int64_t m_SlewAmount = 0;   // added over kSlewTicks from there
    uint64_t m_NextCheck = 0;   // monotonic reading of the next comparison with the wall clock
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
