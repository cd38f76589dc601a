#include "core/precise_clock.h"

#include <algorithm>
#include <atomic>
#include <ctime>
#include <mutex>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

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
        Publish();
        return previous;
    }

    // Returns the wall time and the monotonic reading in one step.
    void Read(uint64_t& precise, uint64_t& monotonic)
    {
        if (ReadPublished(precise, monotonic))
            return;
        std::lock_guard lock(m_Lock);
        IClockSource& source = m_Source ? *m_Source : RealClockSource();
        // Readers that start from here on wait for what this pass publishes: the reading below
        // is taken after they were turned away (see ReadPublished).
        m_Version.fetch_add(1, std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_seq_cst);
        uint64_t mono = source.MonotonicTicks();
        if (!m_Anchored) {
            m_Shown.wallAnchor = source.WallTicks();
            m_Shown.monoAnchor = mono;
            m_MonoSeen = mono;
            m_Shown.offset = 0;
            m_Shown.slewStart = mono;
            m_Shown.slewAmount = 0;
            m_NextCheck = mono + kCheckTicks;
            m_Anchored = true;
        }
        if (mono > m_MonoSeen)
            m_MonoSeen = mono;  // a reading below the last one is held at the last one
        if (m_MonoSeen >= m_NextCheck)
            Check(source.WallTicks());
        precise = PreciseAt(m_Shown, m_MonoSeen);
        monotonic = m_MonoSeen;
        Publish();
    }

private:
    // What a reader needs to turn a monotonic reading into the precise time.
    struct SParameters
    {
        uint64_t wallAnchor = 0;
        uint64_t monoAnchor = 0;
        int64_t offset = 0;       // the correction when the slew began
        uint64_t slewStart = 0;   // monotonic reading when the slew began
        int64_t slewAmount = 0;   // added over kSlewTicks from there
    };

    static int64_t CorrectionAt(const SParameters& p, uint64_t mono)
    {
        const uint64_t progress = std::min(mono - p.slewStart, kSlewTicks);
        // Nearly every reading comes with no slew under way: spare it the wide division.
        if (p.slewAmount == 0 || progress == kSlewTicks)
            return p.offset + (progress == kSlewTicks ? p.slewAmount : 0);
        return p.offset + static_cast<int64_t>(static_cast<__int128>(p.slewAmount) * static_cast<__int128>(progress) /
                                               static_cast<__int128>(kSlewTicks));
    }
    static uint64_t PreciseAt(const SParameters& p, uint64_t mono)
    {
        return p.wallAnchor + (mono - p.monoAnchor) + static_cast<uint64_t>(CorrectionAt(p, mono));
    }
    void Check(uint64_t wall)
    {
        const uint64_t mono = m_MonoSeen;
        m_NextCheck = mono + kCheckTicks;
        if (mono - m_Shown.slewStart < kSlewTicks && m_Shown.slewAmount != 0)
            return;  // a slew is under way: it ends first
        m_Shown.offset = CorrectionAt(m_Shown, mono);
        m_Shown.slewStart = mono;
        const int64_t error = static_cast<int64_t>(wall - PreciseAt(m_Shown, mono));
        constexpr int64_t kMostBack = -static_cast<int64_t>(kSlewTicks / 2);
        m_Shown.slewAmount = std::max(error, kMostBack);
    }

    // The real clock between two comparisons with the wall clock needs nothing but the
    // parameters: the readers of every thread take them without the lock (a sequence count
    // around them, odd while they change). A fake source, a clock not yet anchored and a
    // reading due for the comparison go through the lock.
    bool ReadPublished(uint64_t& precise, uint64_t& monotonic) const
    {
        const uint64_t mono = ReadClock(CLOCK_BOOTTIME);
#if defined(__x86_64__) || defined(__i386__)
        _mm_lfence();  // the counter is read before the loads below, not after them
#endif
        const uint64_t before = m_Version.load(std::memory_order_acquire);
        if ((before & 1) != 0 || !m_Fast.load(std::memory_order_relaxed))
            return false;
        SParameters p;
        p.wallAnchor = m_PWallAnchor.load(std::memory_order_relaxed);
        p.monoAnchor = m_PMonoAnchor.load(std::memory_order_relaxed);
        p.offset = m_POffset.load(std::memory_order_relaxed);
        p.slewStart = m_PSlewStart.load(std::memory_order_relaxed);
        p.slewAmount = m_PSlewAmount.load(std::memory_order_relaxed);
        const uint64_t seen = m_PMonoSeen.load(std::memory_order_relaxed);
        const uint64_t nextCheck = m_PNextCheck.load(std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_acquire);
        if (m_Version.load(std::memory_order_relaxed) != before || mono >= nextCheck)
            return false;
        // The reading was taken before the published parameters were last replaced (see
        // Read), so a reading older than the last one they saw is held at that one.
        const uint64_t held = std::max(mono, seen);
        precise = PreciseAt(p, held);
        monotonic = held;
        return true;
    }

    // Under the lock: makes the state readable without it. The version goes even again.
    void Publish()
    {
        if ((m_Version.load(std::memory_order_relaxed) & 1) == 0)
            m_Version.fetch_add(1, std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_release);
        m_Fast.store(m_Source == nullptr && m_Anchored, std::memory_order_relaxed);
        m_PWallAnchor.store(m_Shown.wallAnchor, std::memory_order_relaxed);
        m_PMonoAnchor.store(m_Shown.monoAnchor, std::memory_order_relaxed);
        m_POffset.store(m_Shown.offset, std::memory_order_relaxed);
        m_PSlewStart.store(m_Shown.slewStart, std::memory_order_relaxed);
        m_PSlewAmount.store(m_Shown.slewAmount, std::memory_order_relaxed);
        m_PMonoSeen.store(m_MonoSeen, std::memory_order_relaxed);
        m_PNextCheck.store(m_NextCheck, std::memory_order_relaxed);
        m_Version.fetch_add(1, std::memory_order_release);
    }

    std::mutex m_Lock;
    IClockSource* m_Source = nullptr;  // nullptr: the real clocks
    bool m_Anchored = false;
    SParameters m_Shown;        // the reference pair and the correction
    uint64_t m_MonoSeen = 0;
    uint64_t m_NextCheck = 0;   // monotonic reading of the next comparison with the wall clock

    // The published copy, for ReadPublished.
    alignas(64) std::atomic<uint64_t> m_Version{0};
    std::atomic<bool> m_Fast{false};
    std::atomic<uint64_t> m_PWallAnchor{0};
    std::atomic<uint64_t> m_PMonoAnchor{0};
    std::atomic<int64_t> m_POffset{0};
    std::atomic<uint64_t> m_PSlewStart{0};
    std::atomic<int64_t> m_PSlewAmount{0};
    std::atomic<uint64_t> m_PMonoSeen{0};
    std::atomic<uint64_t> m_PNextCheck{0};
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
