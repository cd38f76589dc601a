// The process-wide precise clock: 100-ns units since 1601-01-01 UTC (the file-time scale).
//
// The clock reads the wall clock when its source is installed (at first use for the real
// source) and from then on adds the monotonic time that has passed since. It never steps back,
// so time stamps and deadlines taken from it stay consistent with each other; it follows later
// adjustments of the system clock by slewing: a second after an adjustment at the latest it
// starts to run faster or slower and has caught up within 30 s (a step back of more than 14.5 s
// takes longer: the clock runs at no less than half speed).
//
// Every piece of timing code takes its time from here, so a test can replace the source:
//
//     ScopedFakeClock clock;          // GetPreciseTime() now returns clock.Now()
//     clock.Advance(1500);            // 1.5 s later, instantly
//
#pragma once

#include <atomic>
#include <cstdint>

/// 100-ns units per millisecond and per second.
inline constexpr uint64_t kTicksPerMillisecond = 10'000;
inline constexpr uint64_t kTicksPerSecond = 10'000'000;
/// 1970-01-01 00:00:00 UTC on the 1601 scale.
inline constexpr uint64_t kUnixEpochTicks = 116'444'736'000'000'000ULL;

/// Where the precise clock takes its readings from.
class IClockSource
{
public:
    virtual ~IClockSource() = default;
    /// Wall-clock time now, 100-ns units since 1601-01-01 UTC. May jump either way.
    virtual uint64_t WallTicks() = 0;
    /// Monotonic time now, 100-ns units from an arbitrary origin. Should never go back.
    virtual uint64_t MonotonicTicks() = 0;
};

/// The operating system's clocks (CLOCK_REALTIME, and CLOCK_BOOTTIME so that a suspend counts).
IClockSource& RealClockSource();

/// Installs a clock source for the whole process (nullptr = the real one) and returns the one
/// installed before (nullptr when that was the real one). The clock takes a new reference from
/// the new source, so readings restart at its wall time. The source must outlive its
/// installation. Meant for tests; prefer ScopedFakeClock.
IClockSource* SetClockSourceForTesting(IClockSource* source);

/// Current precise time: 100-ns units since 1601-01-01 UTC; never less than an earlier reading.
uint64_t GetPreciseTime();

/// False for a time of 0 (never set); otherwise true when more than `milliseconds` have passed
/// since `time` (unsigned difference, so a time later than now counts as passed).
bool HasElapsedSince(uint64_t time, uint64_t milliseconds);

/// Monotonic milliseconds from an arbitrary origin, driven by the same source as
/// GetPreciseTime(); 64 bits, so it never wraps, and never less than an earlier reading.
uint64_t GetTimeMs64();

/// A clock source that moves only when told to. Thread-safe.
class FakeClockSource final : public IClockSource
{
public:
    /// 2024-01-01 00:00:00 UTC.
    static constexpr uint64_t kDefaultWallTicks = kUnixEpochTicks + 1'704'067'200ULL * kTicksPerSecond;
    /// One hour after the monotonic origin, so that no reading is 0.
    static constexpr uint64_t kDefaultMonotonicTicks = 3600ULL * kTicksPerSecond;

    explicit FakeClockSource(uint64_t wallTicks = kDefaultWallTicks,
                             uint64_t monotonicTicks = kDefaultMonotonicTicks);

    uint64_t WallTicks() override;
    uint64_t MonotonicTicks() override;

    /// Moves both clocks forward.
    void Advance(uint64_t milliseconds);
    void AdvanceTicks(uint64_t ticks);
    /// Sets the wall clock alone, as an adjustment of the system clock would (either way).
    void SetWallTicks(uint64_t ticks);
    /// Sets the monotonic clock alone; a value below the last one imitates a faulty source.
    void SetMonotonicTicks(uint64_t ticks);

private:
    std::atomic<uint64_t> m_Wall;
    std::atomic<uint64_t> m_Monotonic;
};

/// Installs a FakeClockSource for its lifetime and puts back the previous source afterwards.
class ScopedFakeClock
{
public:
    explicit ScopedFakeClock(uint64_t wallTicks = FakeClockSource::kDefaultWallTicks);
    ~ScopedFakeClock();
    ScopedFakeClock(const ScopedFakeClock&) = delete;
    ScopedFakeClock& operator=(const ScopedFakeClock&) = delete;

    /// Moves the clock forward.
    void Advance(uint64_t milliseconds) { m_Source.Advance(milliseconds); }
    void AdvanceTicks(uint64_t ticks) { m_Source.AdvanceTicks(ticks); }
    /// The precise time the clock shows now (same as GetPreciseTime()).
    uint64_t Now() const { return GetPreciseTime(); }
    FakeClockSource& Source() { return m_Source; }

private:
    FakeClockSource m_Source;
    IClockSource* m_Previous;
};
