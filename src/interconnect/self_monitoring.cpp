/*
 * Keeps a deadline for each supervised lane and turns missed deadlines into a status word, log
 * lines and, depending on the mode, a dump or the end of the process. Arming and disarming swap
 * the deadline atomically, and the old value gives back the arming time that feeds the averages.
 * CheckLanes compares the deadlines with the clock; only a changed word goes on to the log and to
 * Act, which in restart mode leads to Restart. Clock, log, dump, sleep and exit are callables, so
 * a test can replace them. A separate class at the end watches for steps of the system clock.
 */
#include "interconnect/self_monitoring.h"

#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <limits>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "app/crash_report.h"
#include "core/trace.h"
#include "core/utility.h"
#include "model/request_seam.h"

namespace self_monitoring_detail {

// The position of a row is both the lane's index in m_Lanes and its status bit, so reordering rows
// changes the bits, and the row count has to match the five entries of m_Lanes.
struct SLaneRow
{
    EMonitorLane lane;
    const char* name;
};
/// The service lanes in status-bit order (bit = 1 << row).
constexpr SLaneRow kLaneRows[] = {
    {EMonitorLane::EventTimer, "EventTimer"}, {EMonitorLane::Requests, "RequestQueue"},
    {EMonitorLane::Reports, "ReportQueue"},   {EMonitorLane::Timer, "SysTimer"},
    {EMonitorLane::GPIs, "GpiQueue"},
};

constexpr uint32_t kIoRangeA = 801000;
constexpr uint32_t kIoRangeB = 802000;

/// Runs `work` on a helper thread and waits for it at most `limitMs`; a helper still running
/// then is left behind (the process is about to end).
void RunBounded(const std::function<void()>& work, uint32_t limitMs)
{
    // Owned jointly by the caller and the helper: after a detach the helper still locks and writes
    // it, when the caller's stack frame may be gone.
    struct SShared
    {
        std::mutex lock;
        std::condition_variable done;
        bool finished = false;
    };
    auto shared = std::make_shared<SShared>();
    // `work` is captured by copy, because a detached helper can outlive the caller's reference.
    std::thread helper([shared, work] {
        // An exception leaving a thread function calls std::terminate; caught here, a failed write
        // is traced and `finished` is still set.
        try
        {
            work();
        }
        catch (const std::exception& error)
        {
            TraceAlert("*** Self Monitoring: writing before the restart failed: %s\v", error.what());
        }
        std::lock_guard hold(shared->lock);
        shared->finished = true;
        shared->done.notify_all();
    });
    std::unique_lock hold(shared->lock);
    // The predicate covers a helper that finished before the wait began as well as spurious
    // wakeups; after a timeout the result is its last value.
    const bool finished = shared->done.wait_for(hold, std::chrono::milliseconds(limitMs), [&] { return shared->finished; });
    hold.unlock();
    // Destroying a std::thread that is neither joined nor detached calls std::terminate, so each
    // outcome needs its branch.
    if (finished)
        helper.join();
    else
        helper.detach();
}

}  // namespace self_monitoring_detail

CSelfMonitoring::CSelfMonitoring() : CSelfMonitoring(SOptions{}) {}

// Fills only the empty members. flushBeforeExit may stay empty; Restart tests it before use.
CSelfMonitoring::CSelfMonitoring(SOptions options) : m_Options(std::move(options))
{
    if (!m_Options.monotonicMs)
        m_Options.monotonicMs = [] { return GetMonotonicMilliseconds(); };
    if (!m_Options.writeDump)
        m_Options.writeDump = [](const std::string& reason) { WriteCrashDumpNow(reason); };
    if (!m_Options.sleepMs)
        m_Options.sleepMs = [](uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
    // _exit runs no atexit handlers or static destructors, so they cannot wait for a stuck thread.
    // The parent sees only the low eight bits: 999 & 0xFF = 231.
    if (!m_Options.exitProcess)
        m_Options.exitProcess = [](int code) { ::_exit(code); };
    if (!m_Options.logLine)
        m_Options.logLine = [](const std::string& line) { PostInformationLine(line); };
}

int CSelfMonitoring::LaneIndex(EMonitorLane lane)
{
    for (size_t i = 0; i < std::size(self_monitoring_detail::kLaneRows); ++i)
        if (self_monitoring_detail::kLaneRows[i].lane == lane)
            return static_cast<int>(i);
    // A lane without a row maps to row 0, so the result is a valid index into m_Lanes in every
    // case.
    return 0;
}

uint32_t CSelfMonitoring::IoLaneIndex(uint32_t laneId)
{
    using namespace self_monitoring_detail;
    // Ids outside both ranges keep this value and fail the same bound check as ids too far into a
    // range. For example 802003 gives 802003 - 801984 = 19.
    uint32_t index = UINT32_MAX;
    if (laneId >= kIoRangeA && laneId < kIoRangeA + 1000)
        index = laneId - kIoRangeA;
    else if (laneId >= kIoRangeB)
        index = laneId - (kIoRangeB - 16);
    if (index >= kIoLaneCount)
        throw std::out_of_range("Invalid Lane Id.");
    return index;
}

std::string CSelfMonitoring::StatusText(uint32_t word)
{
    if (word == 0)
        return "No Problems";
    std::string text;
    const auto add = [&text](const char* name) {
        text += text.empty() ? "Problems: " : ", ";
        text += name;
    };
    for (size_t i = 0; i < std::size(self_monitoring_detail::kLaneRows); ++i)
        if (word & (1u << i))
            add(self_monitoring_detail::kLaneRows[i].name);
    if (word & kIoProblemBit)
        add("I/O");
    return text;
}

void CSelfMonitoring::SetMode(int mode)
{
    // Values outside 0..3 switch the monitoring off.
    m_Mode.store(mode >= 0 && mode <= 3 ? mode : 0, std::memory_order_relaxed);
}

uint64_t CSelfMonitoring::Now() const { return m_Options.monotonicMs(); }

void CSelfMonitoring::TakeIn(std::atomic<uint32_t>& average, uint64_t armedAt, uint64_t now)
{
    // The comparison keeps the unsigned subtraction from wrapping when another thread armed the
    // lane after `now` was read.
    const uint64_t since = now > armedAt ? now - armedAt : 0;
    // Half old average, half new time, so recent cycles weigh most: an average of 50 and a cycle
    // of 80 ms give 65.
    const uint64_t mean = (average.load(std::memory_order_relaxed) + since) / 2;
    average.store(static_cast<uint32_t>(std::min<uint64_t>(mean, UINT32_MAX)), std::memory_order_relaxed);
}

void CSelfMonitoring::ArmLane(EMonitorLane lane)
{
    SLane& entry = m_Lanes[static_cast<size_t>(LaneIndex(lane))];
    const uint64_t now = Now();
    // The exchange hands each old deadline to exactly one caller. If the network thread disarms
    // the lane at the same moment, one of the two gets the value and the other gets 0, so no cycle
    // is counted twice.
    const uint64_t old = entry.deadline.exchange(now + kServiceDeadlineMs);
    if (old != 0)
        TakeIn(entry.average, old - kServiceDeadlineMs, now);
}

uint32_t CSelfMonitoring::DisarmLane(EMonitorLane lane)
{
    SLane& entry = m_Lanes[static_cast<size_t>(LaneIndex(lane))];
    const uint64_t old = entry.deadline.exchange(0);
    // A lane that is already disarmed leaves the average as it was.
    if (old == 0)
        return 0;
    const uint64_t now = Now();
    const uint64_t armedAt = old - kServiceDeadlineMs;
    TakeIn(entry.average, armedAt, now);
    return static_cast<uint32_t>(std::min<uint64_t>(now > armedAt ? now - armedAt : 0, UINT32_MAX));
}

void CSelfMonitoring::ArmIoLane(uint32_t laneId)
{
    // Throws for an invalid id before any deadline is touched.
    const uint32_t index = IoLaneIndex(laneId);
    const uint64_t now = Now();
    const uint64_t old = m_IoDeadlines[index].exchange(now + kIoDeadlineMs);
    if (old != 0)
        TakeIn(m_IoAverage, old - kIoDeadlineMs, now);
}

void CSelfMonitoring::DisarmIoLane(uint32_t laneId)
{
    const uint32_t index = IoLaneIndex(laneId);
    const uint64_t old = m_IoDeadlines[index].exchange(0);
    if (old != 0)
        TakeIn(m_IoAverage, old - kIoDeadlineMs, Now());
}

void CSelfMonitoring::DisarmAllLanes()
{
    for (const auto& row : self_monitoring_detail::kLaneRows)
        DisarmLane(row.lane);
    // Unlike the service lanes above, the I/O lanes are cleared without moving their average.
    for (auto& deadline : m_IoDeadlines)
        deadline.store(0);
}

uint32_t CSelfMonitoring::GetLaneFigure(EMonitorLane lane) const
{
    const SLane& entry = m_Lanes[static_cast<size_t>(LaneIndex(lane))];
    const uint64_t deadline = entry.deadline.load();
    if (deadline != 0)
    {
        const uint64_t armedAt = deadline - kServiceDeadlineMs;
        const uint64_t now = Now();
        const uint64_t running = now > armedAt ? now - armedAt : 0;
        if (running > entry.average.load(std::memory_order_relaxed))
            return static_cast<uint32_t>(std::min<uint64_t>(running, UINT32_MAX));
    }
    return entry.average.load(std::memory_order_relaxed);
}

void CSelfMonitoring::CheckLanes()
{
    if (GetMode() == EMode::Off)
        return;
    const uint64_t now = Now();
    // A second call within the same millisecond does nothing.
    if (now == m_LastCheckMs)
        return;
    m_LastCheckMs = now;
    // Strictly later: a lane armed at 1000 has the deadline 11000 and is overdue from 11001 on. 0
    // means disarmed.
    const auto overdue = [now](uint64_t deadline) { return deadline != 0 && now > deadline; };
    uint32_t word = 0;
    for (size_t i = 0; i < m_Lanes.size(); ++i)
        if (overdue(m_Lanes[i].deadline.load()))
            word |= 1u << i;
    // The I/O lanes share one bit, so the word does not tell which of them is stuck.
    for (const auto& deadline : m_IoDeadlines)
        if (overdue(deadline.load()))
            word |= kIoProblemBit;
    // A word that stays the same is neither logged nor acted on again, however long it lasts.
    if (word == m_StatusWord.load(std::memory_order_relaxed))
        return;
    m_StatusWord.store(word, std::memory_order_relaxed);
    const std::string text = StatusText(word);
    TraceHighlighted("*** Server Self Monitoring Status has Changed: %08x - %s\v", word, text.c_str());
    // With all six names set the line has 126 characters, so it fits.
    char line[160];
    std::snprintf(line, sizeof(line), "Server Self Monitoring Status has Changed: %08x - %s", word, text.c_str());
    m_Options.logLine(line);
    // m_Acted lets the first action through even while the monotonic clock is still below the
    // interval.
    if (word != 0 && (!m_Acted || now - m_LastActionMs > kActionIntervalMs))
        Act(word);
}

void CSelfMonitoring::Act(uint32_t word)
{
    m_Acted = true;
    m_LastActionMs = Now();
    // Read once, so a mode changed during the dump does not alter this action.
    const EMode mode = GetMode();
    if (mode == EMode::Dump || mode == EMode::Restart)
    {
        char reason[32];
        std::snprintf(reason, sizeof(reason), "Self Monitoring %08x", word);
        m_Options.writeDump(reason);
    }
    // A thread still stuck is not reported again; once it arms its lane it is watched as before.
    // I/O lanes stay armed, so a stuck I/O thread keeps the word set.
    for (const auto& row : self_monitoring_detail::kLaneRows)
        DisarmLane(row.lane);
    if (mode == EMode::Restart)
        Restart();
}

void CSelfMonitoring::Restart()
{
    const uint64_t start = Now();
    if (m_Options.flushBeforeExit)
        self_monitoring_detail::RunBounded(m_Options.flushBeforeExit, kRestartFlushMs);
    // Time spent flushing counts towards the delay: 300 ms of flushing leave 700 ms to sleep, 1000
    // ms or more leave none.
    const uint64_t spent = Now() - start;
    if (spent < kRestartDelayMs)
        m_Options.sleepMs(static_cast<uint32_t>(kRestartDelayMs - spent));
    TraceHighlighted("*** Server Self Monitoring: the instance ends itself (exit code %d)\v", kExitCode);
    // The default does not return; a replacement may, and then Restart simply ends.
    m_Options.exitProcess(kExitCode);
}

CSelfMonitoring& GetSelfMonitoring()
{
    static CSelfMonitoring monitor;
    return monitor;
}

void DisarmAllLanes() { GetSelfMonitoring().DisarmAllLanes(); }

// --- system time changes ---------------------------------------------------------------------

CSystemTimeChangeWatch::CSystemTimeChangeWatch()
{
    m_Fd = ::timerfd_create(CLOCK_REALTIME, TFD_NONBLOCK | TFD_CLOEXEC);
    // Arm is skipped when there is no descriptor, so errno still belongs to the call that failed.
    if (m_Fd < 0 || !Arm())
        TracePlain("\v*** Self Monitoring: no watch of system time changes (errno %d)\v", errno);
}

CSystemTimeChangeWatch::~CSystemTimeChangeWatch()
{
    if (m_Fd >= 0)
        ::close(m_Fd);
}

bool CSystemTimeChangeWatch::Arm()
{
    // An absolute expiry far away: the timer never fires, but a step of the clock cancels it.
    itimerspec expiry{};
    expiry.it_value.tv_sec = std::numeric_limits<time_t>::max() / 2;
    // The cancel flag takes effect only for an absolute timer on a real-time clock, hence both
    // flags together.
    return ::timerfd_settime(m_Fd, TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET, &expiry, nullptr) == 0;
}

bool CSystemTimeChangeWatch::Poll()
{
    if (m_Fd < 0)
        return false;
    uint64_t expirations = 0;
    // ECANCELED is the mark of a clock step. Without one the non-blocking read fails with EAGAIN,
    // which counts as nothing to report.
    if (::read(m_Fd, &expirations, sizeof(expirations)) >= 0 || errno != ECANCELED)
        return false;
    Arm();
    return true;
}
