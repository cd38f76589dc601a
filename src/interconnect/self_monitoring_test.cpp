/*
 * Drives the lane monitor with a fake millisecond clock and checks its log lines, dumps, exits,
 * status word and averages. The usual path is to arm a lane, move the clock and run one check;
 * because an action disarms the service lanes after the word was set, the cleared word shows only
 * at the next check. Time has to move between checks, since a second check in the same millisecond
 * is ignored. Restart mode runs in a child process, one test uses real threads on an atomic clock,
 * and the last one reads a real timerfd.
 */
#include "interconnect/self_monitoring.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "comm/communication_service.h"
#include "comm/network_watcher.h"
#include "interconnect/zone_services.h"

namespace self_monitoring_test {

using ::testing::ElementsAre;

/// A monitor on a fake millisecond clock that records its log lines, dumps and exits.
struct MonitorFixture
{
    uint64_t now = 1000;
    std::vector<std::string> lines;
    std::vector<std::string> dumps;
    std::vector<int> exits;
    std::vector<uint32_t> sleeps;
    // Declared after the members its callbacks use, so it is built last and destroyed first. The
    // callbacks hold `this`; the monitor's deleted copy constructor keeps the fixture from being
    // copied away from them.
    CSelfMonitoring monitor{Options()};

    CSelfMonitoring::SOptions Options()
    {
        CSelfMonitoring::SOptions o;
        o.monotonicMs = [this] { return now; };
        o.logLine = [this](const std::string& line) { lines.push_back(line); };
        o.writeDump = [this](const std::string& reason) { dumps.push_back(reason); };
        // Sleeping moves the fake clock, so the monitor sees the delay as passed.
        o.sleepMs = [this](uint32_t ms) { sleeps.push_back(ms); now += ms; };
        o.exitProcess = [this](int code) { exits.push_back(code); };
        return o;
    }
    // Moves the clock in one jump and checks once at its end; moments in between are not checked.
    void Advance(uint64_t ms)
    {
        now += ms;
        monitor.CheckLanes();
    }
};

constexpr const char* kRequestProblem = "Server Self Monitoring Status has Changed: 00000002 - Problems: RequestQueue";
constexpr const char* kNoProblems = "Server Self Monitoring Status has Changed: 00000000 - No Problems";

// 0x3F sets the five lane bits and the I/O bit, so it pins every name and the whole order of the
// table.
TEST(SelfMonitoring, StatusTextNamesTheBitsInTableOrder)
{
    const struct
    {
        uint32_t word;
        const char* text;
    } cases[] = {
        {0, "No Problems"},
        {0x02, "Problems: RequestQueue"},
        {0x22, "Problems: RequestQueue, I/O"},
        {0x20, "Problems: I/O"},
        {0x3F, "Problems: EventTimer, RequestQueue, ReportQueue, SysTimer, GpiQueue, I/O"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CSelfMonitoring::StatusText(c.word), c.text) << c.word;
}

// 801031 is the last slot reachable from the first range; 801032 still lies in that range but
// beyond the 32 slots. 802015 gives 802015 - 801984 = 31, and 802016 is one too far.
TEST(SelfMonitoring, IoLaneIdsMapIntoThirtyTwoLanes)
{
    const struct
    {
        uint32_t id;
        int index;  // -1: refused
    } cases[] = {
        {801000, 0},  {801015, 15}, {801031, 31}, {801032, -1}, {801999, -1},
        {802000, 16}, {802015, 31}, {802016, -1}, {800999, -1}, {0, -1},
    };
    for (const auto& c : cases)
    {
        if (c.index >= 0)
        {
            EXPECT_EQ(CSelfMonitoring::IoLaneIndex(c.id), static_cast<uint32_t>(c.index)) << c.id;
            continue;
        }
        // Caught by hand rather than with EXPECT_THROW, because the message is compared as well.
        try
        {
            CSelfMonitoring::IoLaneIndex(c.id);
            ADD_FAILURE() << c.id << " accepted";
        }
        catch (const std::out_of_range& error)
        {
            EXPECT_STREQ(error.what(), "Invalid Lane Id.");
        }
    }
}

TEST(SelfMonitoring, ALongRequestIsReportedOnceThenClearedInReportMode)
{
    MonitorFixture f;
    f.monitor.SetMode(1);
    f.monitor.ArmLane(EMonitorLane::Requests);
    // Armed at 1000, the lane is due at 11000, which is exactly the clock now; the comparison is
    // strict.
    f.Advance(10000);
    EXPECT_TRUE(f.lines.empty()) << "due, not yet overdue";
    f.Advance(2000);  // one request has run for 12 s
    EXPECT_EQ(f.monitor.GetStatusWord(), 0x02u);
    f.Advance(1);  // the action disarmed the lane
    // The check before this one logged the cleared word; this one finds it unchanged and adds no
    // line, which is why exactly two are expected.
    f.Advance(1);
    EXPECT_THAT(f.lines, ElementsAre(kRequestProblem, kNoProblems));
    EXPECT_TRUE(f.dumps.empty());
    EXPECT_TRUE(f.exits.empty());
}

TEST(SelfMonitoring, AThreadWaitingIdleIsNeverOverdue)
{
    MonitorFixture f;
    f.monitor.SetMode(3);
    f.monitor.ArmLane(EMonitorLane::Reports);
    f.Advance(500);
    EXPECT_EQ(f.monitor.DisarmLane(EMonitorLane::Reports), 500u);
    // A disarmed lane has the deadline 0 and is skipped, so hours of waiting cause no restart even
    // in mode 3.
    for (int hour = 0; hour < 5; ++hour)
        f.Advance(3600 * 1000);
    EXPECT_TRUE(f.lines.empty());
    EXPECT_EQ(f.monitor.GetStatusWord(), 0u);
}

// SetMode is not called: a new monitor starts with mode 0, and CheckLanes returns before it looks
// at a deadline.
TEST(SelfMonitoring, ModeOffWatchesNothing)
{
    MonitorFixture f;
    f.monitor.ArmLane(EMonitorLane::GPIs);
    f.Advance(60000);
    EXPECT_TRUE(f.lines.empty());
    EXPECT_EQ(f.monitor.GetStatusWord(), 0u);
}

TEST(SelfMonitoring, ASecondProblemWithinAMinuteIsLoggedButNotActedOn)
{
    MonitorFixture f;
    f.monitor.SetMode(2);
    f.monitor.ArmLane(EMonitorLane::GPIs);
    // The clock stands at 11001 now, the time of the first action, from which the 60 s count.
    f.Advance(10001);
    EXPECT_THAT(f.dumps, ElementsAre("Self Monitoring 00000010"));
    f.Advance(1);  // cleared
    f.monitor.ArmLane(EMonitorLane::EventTimer);
    // The clock is 21003, so 10002 ms have passed since the action: the new word is logged, but
    // Act is not called and the lane stays armed.
    f.Advance(10001);  // about 10 s after the action
    EXPECT_EQ(f.monitor.GetStatusWord(), 0x01u);
    EXPECT_EQ(f.dumps.size(), 1u) << "no dump within 60 s of the last";
    // 70002 ms have passed since the action, yet there is still no dump, because an unchanged word
    // returns before the interval is tested.
    f.Advance(60000);  // still overdue: the lane was not disarmed, the word does not change
    EXPECT_EQ(f.dumps.size(), 1u);
    f.monitor.DisarmLane(EMonitorLane::EventTimer);
    f.Advance(1);
    f.monitor.ArmLane(EMonitorLane::Timer);
    // The clock is 91005, 80004 ms after the first action, and the word changes from 0 to 0x08, so
    // both conditions for an action hold.
    f.Advance(10001);  // more than a minute after the action
    EXPECT_THAT(f.dumps, ElementsAre("Self Monitoring 00000010", "Self Monitoring 00000008"));
    // The words logged are 0x10, 0, 0x01, 0 and 0x08.
    EXPECT_EQ(f.lines.size(), 5u);
    EXPECT_TRUE(f.exits.empty()) << "dump mode never ends the process";
}

TEST(SelfMonitoring, AStuckIoLaneKeepsItsBitUntilTheThreadReturns)
{
    MonitorFixture f;
    f.monitor.SetMode(1);
    f.monitor.ArmIoLane(801003);
    f.monitor.ArmLane(EMonitorLane::Requests);
    // One millisecond past the I/O deadline and far past the service deadline, so a single check
    // finds both lanes.
    f.Advance(30001);
    EXPECT_EQ(f.monitor.GetStatusWord(), 0x22u);
    f.Advance(1);  // the service lane is disarmed by the action, the I/O lane is not
    EXPECT_EQ(f.monitor.GetStatusWord(), 0x20u);
    // The I/O lane is still armed and overdue; the word stays the same and no further line is
    // logged.
    f.Advance(120000);
    EXPECT_EQ(f.monitor.GetStatusWord(), 0x20u);
    f.monitor.DisarmIoLane(801003);
    f.Advance(1);
    EXPECT_EQ(f.monitor.GetStatusWord(), 0u);
    EXPECT_EQ(f.lines.back(), kNoProblems);
}

TEST(SelfMonitoring, LaneFiguresAreTheAverageOrALongerRunningTime)
{
    MonitorFixture f;
    f.monitor.ArmLane(EMonitorLane::Requests);
    f.now += 100;
    EXPECT_EQ(f.monitor.DisarmLane(EMonitorLane::Requests), 100u);
    EXPECT_EQ(f.monitor.DisarmLane(EMonitorLane::Requests), 0u) << "not armed";
    // The average starts at 0, so the first cycle of 100 ms gives (0 + 100) / 2 = 50.
    EXPECT_EQ(f.monitor.GetLaneFigure(EMonitorLane::Requests), 50u);
    f.monitor.ArmLane(EMonitorLane::Requests);
    f.now += 20;
    EXPECT_EQ(f.monitor.GetLaneFigure(EMonitorLane::Requests), 50u) << "running shorter than the average";
    f.now += 60;
    EXPECT_EQ(f.monitor.GetLaneFigure(EMonitorLane::Requests), 80u);
    f.monitor.ArmLane(EMonitorLane::Requests);  // armed again: the average takes in the 80 ms
    // (50 + 80) / 2 = 65; the new cycle has run for 0 ms, so the average is shown.
    EXPECT_EQ(f.monitor.GetLaneFigure(EMonitorLane::Requests), 65u);

    f.monitor.ArmIoLane(802000);
    f.now += 40;
    f.monitor.DisarmIoLane(802000);
    EXPECT_EQ(f.monitor.GetIoAverage(), 20u);
}

TEST(SelfMonitoring, DisarmAllLanesClearsEveryDeadline)
{
    MonitorFixture f;
    f.monitor.SetMode(1);
    f.monitor.ArmLane(EMonitorLane::GPIs);
    f.monitor.ArmIoLane(801000);
    f.monitor.DisarmAllLanes();
    // Past both the 10 s and the 30 s deadline, so either lane left armed would log a line.
    f.Advance(40000);
    EXPECT_TRUE(f.lines.empty());
}

// Restart mode in a child process: the stuck "GPIs" thread gives a dump, the writing before
// the exit runs, and the process ends with 999 (231 as an exit status) a second later.
TEST(SelfMonitoringDeathTest, RestartModeDumpsWritesAndEndsWith999)
{
    // This style runs the test binary anew for the child instead of only forking, which suits code
    // that starts threads, as the bounded flush does.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto restart = [](bool flushHangs) {
        uint64_t now = 1000;
        CSelfMonitoring::SOptions o;
        o.monotonicMs = [&now] { return now; };
        o.logLine = [](const std::string&) {};
        o.writeDump = [](const std::string& reason) { std::fprintf(stderr, "dump <%s>\n", reason.c_str()); };
        o.flushBeforeExit = [flushHangs] {
            // Stands for a flush that never returns, so the wait in RunBounded has to run out.
            if (flushHangs)
                for (;;)
                    pause();
            std::fprintf(stderr, "flushed\n");
        };
        // The fake clock does not move during the flush, so the full 1000 ms are requested even
        // after a flush that hung for two real seconds.
        o.sleepMs = [&now](uint32_t ms) {
            std::fprintf(stderr, "wait %u\n", ms);
            now += ms;
        };
        // exitProcess is left empty, so the real _exit ends the child.
        CSelfMonitoring monitor(o);
        monitor.SetMode(3);
        monitor.ArmLane(EMonitorLane::GPIs);
        now += 10001;
        monitor.CheckLanes();
        // Reached only if the restart did not end the process; the exit code 0 then fails the
        // expectation.
        std::fprintf(stderr, "still running\n");
        std::_Exit(0);
    };
    EXPECT_EXIT(restart(false), ::testing::ExitedWithCode(999 & 0xFF),
                "dump <Self Monitoring 00000010>\nflushed\nwait 1000\n");
    // Writing that never ends is left behind after 2 s; the exit still comes.
    EXPECT_EXIT(restart(true), ::testing::ExitedWithCode(999 & 0xFF), "dump <Self Monitoring 00000010>\nwait 1000\n");
}

TEST(SelfMonitoring, TheEnginesLaneCallsReachTheProcessMonitor)
{
    // Services, hooks and self check are shared by the whole process, so the previous ones are
    // kept and put back at the end for the tests that follow.
    IZoneServices* const previousServices = SetZoneServices(nullptr);
    const CSerial_Admin::SHooks previousHooks = CSerial_Admin::GetHooks();
    CSerial_Admin::ZoneSelfCheck previousCheck = CSerial_Admin::SetZoneSelfCheck({});
    InstallZoneServices();
    EXPECT_THROW(ArmIoLane(12), std::out_of_range) << "an id outside both ranges reaches the monitor";
    ArmIoLane(801001);
    DisarmIoLane(801001);
    SetZoneServices(previousServices);
    CSerial_Admin::SetHooks(previousHooks);
    CSerial_Admin::SetZoneSelfCheck(std::move(previousCheck));
}

// Service threads and I/O threads (two on one I/O average) arm and disarm while the network
// thread checks and the overlay reads; run under ThreadSanitizer.
TEST(SelfMonitoringConcurrent, LanesArmedOnManyThreadsWhileTheNetworkThreadChecks)
{
    std::atomic<uint64_t> now{1000};
    CSelfMonitoring::SOptions o;
    // Every reading is a new millisecond, so no check in the loop below is skipped as a repeat.
    o.monotonicMs = [&now] { return now.fetch_add(1); };
    o.logLine = [](const std::string&) {};
    CSelfMonitoring monitor(o);
    monitor.SetMode(1);
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (EMonitorLane lane : {EMonitorLane::Requests, EMonitorLane::GPIs})
        threads.emplace_back([&, lane] {
            while (!stop.load())
            {
                // `stop` is tested only between pairs, so a thread cannot leave its lane armed.
                monitor.ArmLane(lane);
                monitor.DisarmLane(lane);
            }
        });
    for (uint32_t id : {801000u, 801001u})
        threads.emplace_back([&, id] {
            while (!stop.load())
            {
                monitor.ArmIoLane(id);
                monitor.DisarmIoLane(id);
            }
        });
    for (int i = 0; i < 20000; ++i)
    {
        monitor.CheckLanes();
        (void)monitor.GetLaneFigure(EMonitorLane::Requests);
        (void)monitor.GetIoAverage();
    }
    stop = true;
    for (std::thread& thread : threads)
        thread.join();
    // Works the word out anew after the threads have ended; the last check in the loop may have
    // caught a lane overdue.
    monitor.CheckLanes();
    EXPECT_EQ(monitor.GetStatusWord(), 0u) << "every lane ends disarmed";
}

TEST(SystemTimeChangeWatch, NothingIsReportedWhileTheClockIsNotSet)
{
    CSystemTimeChangeWatch watch;
    // With no clock step the read finds nothing and Poll gives false. The second call shows that
    // polling itself raises no report.
    EXPECT_FALSE(watch.Poll());
    EXPECT_FALSE(watch.Poll());
}

}  // namespace self_monitoring_test
