// Engine self-monitoring: every supervised thread owns a lane with a deadline. It arms the lane
// when a cycle of work starts (and between the items of a long cycle) and disarms it before it
// waits again, so a lane is overdue only while one cycle, or one item of it, takes longer than
// the lane's deadline. The network thread checks the lanes about once a millisecond (the last
// step of ZoneServiceTick); a changed status word is logged and traced, goes to the partners in
// every heartbeat (link flag 0x04), and by the mode writes a crash report and ends the process
// with exit code 999 so that the watchdog parent starts it again.
//
//     lane  bit   text          armed by        deadline
//     0     0x01  EventTimer    "EventTimer"    10 s
//     1     0x02  RequestQueue  "Requests"      10 s
//     2     0x04  ReportQueue   "Reports"       10 s
//     3     0x08  SysTimer      "Timer"         10 s
//     4     0x10  GpiQueue      "GPIs"          10 s
//     I/O   0x20  I/O           "IO-A-n" (lane id 801000 + n), "IO-B-n" (802000 + n)   30 s
//
// Deadlines are atomics exchanged in one step (arm and disarm swap the new value in and read the
// old one). Averages are relaxed atomics: several I/O threads share one, and the network thread
// disarms the service lanes after an action, so each has more than one writer; an update that
// races another may be lost, which only moves a figure of the overlay.
// The status word, the mode's actions and the times of the last check and action belong to the
// network thread.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "engine/request_queue.h"

class CSelfMonitoring
{
public:
    static constexpr uint32_t kServiceDeadlineMs = 10000;
    static constexpr uint32_t kIoDeadlineMs = 30000;
    static constexpr uint32_t kIoLaneCount = 32;
    static constexpr uint32_t kIoProblemBit = 0x20;
    static constexpr uint32_t kActionIntervalMs = 60000;
    static constexpr uint32_t kRestartDelayMs = 1000;
    /// Longest wait for the state files and log lines before the restart's exit.
    static constexpr uint32_t kRestartFlushMs = 2000;
    static constexpr int kExitCode = 999;

    enum class EMode
    {
        Off = 0,
        Report = 1,
        Dump = 2,
        Restart = 3
    };

    /// What the monitor needs of the process; empty members take the real services.
    struct SOptions
    {
        /// Monotonic milliseconds (never backwards).
        std::function<uint64_t()> monotonicMs;
        /// Writes the crash report with its reason ("Self Monitoring %08x").
        std::function<void(const std::string& reason)> writeDump;
        /// Restart mode, before the exit: writes what is due (state files, queued log lines);
        /// run on a helper thread and waited for at most kRestartFlushMs.
        std::function<void()> flushBeforeExit;
        /// Waits (restart mode's delay).
        std::function<void(uint32_t ms)> sleepMs;
        /// Ends the process with the code.
        std::function<void(int code)> exitProcess;
        /// Writes a line into the daily log.
        std::function<void(const std::string& line)> logLine;
    };

    CSelfMonitoring();
    explicit CSelfMonitoring(SOptions options);

    CSelfMonitoring(const CSelfMonitoring&) = delete;
    CSelfMonitoring& operator=(const CSelfMonitoring&) = delete;

    /// Table index of a service lane (the status bit is 1 << index).
    static int LaneIndex(EMonitorLane lane);
    /// Index of an I/O lane id: 801000..801999 give id - 801000, ids from 802000 give
    /// id - 801984; throws std::out_of_range("Invalid Lane Id.") outside 0..31.
    static uint32_t IoLaneIndex(uint32_t laneId);
    /// "No Problems" for 0, else "Problems: " and the names of the set bits in table order.
    static std::string StatusText(uint32_t word);

    void SetMode(int mode);
    /// Restart mode's writing before the exit (start-up sets it before the threads run).
    void SetFlushBeforeExit(std::function<void()> flush) { m_Options.flushBeforeExit = std::move(flush); }
    EMode GetMode() const { return static_cast<EMode>(m_Mode.load(std::memory_order_relaxed)); }

    /// Deadline := now + 10 s; when it was armed the average takes in the time since then.
    void ArmLane(EMonitorLane lane);
    /// Deadline := 0; returns the time since the last arming (0 when it was not armed).
    uint32_t DisarmLane(EMonitorLane lane);
    void ArmIoLane(uint32_t laneId);
    void DisarmIoLane(uint32_t laneId);
    /// Disarms the five service lanes and every I/O lane (before a crash message is shown).
    void DisarmAllLanes();

    /// The overlay's figure of a service lane: the running time when it is armed and running
    /// longer than its average, else the average.
    uint32_t GetLaneFigure(EMonitorLane lane) const;
    /// The shared average of the I/O lanes.
    uint32_t GetIoAverage() const { return m_IoAverage.load(std::memory_order_relaxed); }

    /// The network thread's lane check (the last step of ZoneServiceTick).
    void CheckLanes();
    /// The lanes found overdue at the last check; not 0: partners are told of issues.
    uint32_t GetStatusWord() const { return m_StatusWord.load(std::memory_order_relaxed); }

private:
    struct SLane
    {
        std::atomic<uint64_t> deadline{0};
        std::atomic<uint32_t> average{0};
    };

    uint64_t Now() const;
    /// average := (average + time since arming) / 2.
    static void TakeIn(std::atomic<uint32_t>& average, uint64_t armedAt, uint64_t now);
    void Act(uint32_t word);
    void Restart();

    SOptions m_Options;
    std::atomic<int> m_Mode{0};
    std::array<SLane, 5> m_Lanes;
    std::array<std::atomic<uint64_t>, kIoLaneCount> m_IoDeadlines{};
    std::atomic<uint32_t> m_IoAverage{0};
    std::atomic<uint32_t> m_StatusWord{0};
    uint64_t m_LastCheckMs = 0;
    uint64_t m_LastActionMs = 0;
    bool m_Acted = false;
};

/// The process's monitor: the zone's services arm and disarm its lanes, ZoneServiceTick checks
/// them, the heartbeats carry its status word.
CSelfMonitoring& GetSelfMonitoring();
/// Disarms every lane of the process's monitor (before the crash message is shown).
void DisarmAllLanes();

/// Watches the system clock for steps (a timerfd on the real-time clock with
/// TFD_TIMER_CANCEL_ON_SET): Poll reports true once after each step. Without a timerfd it never
/// reports.
class CSystemTimeChangeWatch
{
public:
    CSystemTimeChangeWatch();
    ~CSystemTimeChangeWatch();
    CSystemTimeChangeWatch(const CSystemTimeChangeWatch&) = delete;
    CSystemTimeChangeWatch& operator=(const CSystemTimeChangeWatch&) = delete;

    /// True when the system time was set since the previous poll; never blocks.
    bool Poll();

private:
    bool Arm();
    int m_Fd = -1;
};
