/*
 * Runs the lock files, the reading of wait statuses, the watchdog loop and the instance decision
 * against real kernel locks and real child processes. Short sh scripts play the children, so the
 * statuses under test come from the kernel. The loop tests replace the clock and the pauses with a
 * counter in the fixture, so no test sits out a restart pause. Several tests hold two locks on one
 * path inside a single process; they still conflict because flock ties a lock to the opened file,
 * not to the process. Where a separate process matters, RunInChild supplies its exit status and
 * error output.
 */
#include "app/instance_control.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "app/app_test_support.h"
#include "app/application.h"
#include "app/user_interface.h"
#include "platform/paths.h"

namespace instance_control_test {

using app_test::RunInChild;
using app_test::TempFolder;
using app_test::TempHome;
using ::testing::HasSubstr;

// The program is given by its full path, and the vector begins with argument 0, "sh", so the
// script is the operand of -c.
SChildCommand Shell(const std::string& script)
{
    return {"/bin/sh", {"sh", "-c", script}};
}

// Returns the raw wait status, not an exit code, so that callers can pass it to ClassifyChildEnd;
// -1 when the wait fails.
int RunShell(const std::string& script)
{
    std::error_code error;
    const pid_t pid = SpawnProcess(Shell(script), error);
    EXPECT_GT(pid, 0) << error.message();
    return WaitForProcess(pid).value_or(-1);
}

// --- lock files -----------------------------------------------------------------------------------

TEST(LockFile, SecondAttemptIsRefusedWhileTheFirstHoldsIt)
{
    TempFolder folder;
    const auto path = folder.Path() / kInstanceLockName;
    CxLockFile first(path);
    CxLockFile second(path);

    ASSERT_TRUE(first.TryLock(0));
    // With 30 ms to use up, this goes through the retry path (a try every 10 ms) before it gives
    // up, unlike the single try of a zero timeout.
    EXPECT_FALSE(second.TryLock(30));
    EXPECT_EQ(second.LastError(), std::errc::resource_unavailable_try_again);
    // The refused object can still read the id, since reading does not need the lock. Both objects
    // live in this process, so the holder is the test itself.
    EXPECT_EQ(second.ReadHolder(), ::getpid());
    struct stat info{};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    first.Release();
    // A released lock must not go on naming its old holder, or a later question to the user would
    // point at the wrong process.
    EXPECT_FALSE(second.ReadHolder().has_value());
    EXPECT_TRUE(second.TryLock(0));
}

TEST(LockFile, LockOfAProcessThatDiedIsFreeAgain)
{
    TempFolder folder;
    const auto path = folder.Path() / kInstanceLockName;
    const app_test::ChildResult child = RunInChild([&] {
        CxLockFile lock(path);
        if (!lock.TryLock(0))
            return 1;
        ::_exit(0);  // ends without releasing: the kernel drops the lock with the process
    });
    ASSERT_TRUE(WIFEXITED(child.status));
    // Status 1 would mean that the child never had the lock, and the check below would then prove
    // nothing.
    ASSERT_EQ(WEXITSTATUS(child.status), 0);

    CxLockFile lock(path);
    EXPECT_TRUE(lock.TryLock(0));
}

// --- how a child ended ---------------------------------------------------------------------------------

TEST(ChildEnd, ExitStatusTellsCrashFromShutDown)
{
    struct Case
    {
        const char* script;
        EChildEnd expected;
    };
    // An exit status keeps only the low eight bits of the code, so 999 arrives as 999 - 3 * 256 =
    // 231. The classification therefore has to compare reduced values.
    const Case cases[] = {
        {"exit 0", EChildEnd::Closed},
        {"exit 3", EChildEnd::Closed},           // a start-up that failed still shut down
        {"kill -SEGV $$", EChildEnd::Crashed},
        {"kill -KILL $$", EChildEnd::Crashed},   // killed from outside
        {"exit 241", EChildEnd::Crashed},        // kCrashExitCode as an exit status
        {"exit 231", EChildEnd::Crashed},        // kSelfMonitoringExitCode as an exit status
    };
    for (const Case& c : cases)
    {
        const int status = RunShell(c.script);
        EXPECT_EQ(ClassifyChildEnd(status), c.expected) << c.script << ": " << DescribeWaitStatus(status);
    }
    EXPECT_THAT(DescribeWaitStatus(RunShell("kill -SEGV $$")), HasSubstr("signal 11"));
}

// --- the watchdog loop ---------------------------------------------------------------------------------

class WatchdogTest : public ::testing::Test
{
protected:
    /// Children run the scripts in turn.
    CWatchdog::SHooks Hooks(std::vector<std::string> scripts)
    {
        // The hooks capture this fixture, so they may run only while it lives. Calling Hooks again
        // replaces the scripts but does not set m_Next back.
        m_Scripts = std::move(scripts);
        CWatchdog::SHooks hooks;
        // Once the scripts are used up this answers -1, which the loop takes as a child that could
        // not be started. One restart too many thus shows up as a wrong outcome instead of a hang.
        hooks.startChild = [this]() -> pid_t {
            if (m_Next >= m_Scripts.size())
                return -1;
            std::error_code error;
            return SpawnProcess(Shell(m_Scripts[m_Next++]), error);
        };
        hooks.confirmRestart = [this](int status) {
            m_Questions.push_back(status);
            return m_AllowRestart;
        };
        // Records the pause and moves the fake clock on by it instead of sleeping, so the loop
        // sees the time pass at no cost.
        hooks.pause = [this](uint32_t ms) {
            m_Pauses.push_back(ms);
            m_NowMs += ms;
        };
        hooks.nowMs = [this] { return m_NowMs; };
        return hooks;
    }

    std::vector<std::string> m_Scripts;
    size_t m_Next = 0;
    std::vector<int> m_Questions;
    std::vector<uint32_t> m_Pauses;
    // Real time does not move this clock. A child therefore seems to run for 0 ms, which is below
    // kShortRunMs, unless a test advances the clock itself.
    uint64_t m_NowMs = 1000;
    bool m_AllowRestart = true;
};

TEST_F(WatchdogTest, RestartsAfterCrashesAndEndsAfterCleanExit)
{
    CWatchdog watchdog(Hooks({"kill -SEGV $$", "kill -SEGV $$", "exit 0"}));
    EXPECT_EQ(watchdog.Run(), CWatchdog::EOutcome::ChildClosed);
    EXPECT_EQ(watchdog.StartCount(), 3);
    ASSERT_EQ(m_Questions.size(), 2u);
    // The question receives the raw wait status, so the signal can still be read from it.
    EXPECT_TRUE(WIFSIGNALED(m_Questions[0]));
    // Quick crashes in a row: growing pauses.
    EXPECT_EQ(m_Pauses, (std::vector<uint32_t>{CWatchdog::kFirstPauseMs, 2 * CWatchdog::kFirstPauseMs}));
}

TEST_F(WatchdogTest, CleanExitIsNotRestarted)
{
    // The second script is there to be left over: a wrong restart would run it and raise the start
    // count to 2.
    CWatchdog watchdog(Hooks({"exit 0", "exit 0"}));
    EXPECT_EQ(watchdog.Run(), CWatchdog::EOutcome::ChildClosed);
    EXPECT_EQ(watchdog.StartCount(), 1);
    EXPECT_TRUE(m_Questions.empty());
}

TEST_F(WatchdogTest, DeclinedRestartEndsTheParent)
{
    m_AllowRestart = false;
    // The clean second script would turn a restart against the answer into ChildClosed with two
    // starts.
    CWatchdog watchdog(Hooks({"kill -KILL $$", "exit 0"}));
    EXPECT_EQ(watchdog.Run(), CWatchdog::EOutcome::RestartDeclined);
    EXPECT_EQ(watchdog.StartCount(), 1);
}

TEST_F(WatchdogTest, ChildThatCannotStartLeavesTheParentToRun)
{
    CWatchdog watchdog(Hooks({}));
    EXPECT_EQ(watchdog.Run(), CWatchdog::EOutcome::ChildNotStarted);
    EXPECT_EQ(watchdog.StartCount(), 0);
}

TEST_F(WatchdogTest, CrashAfterALongRunRestartsAtOnce)
{
    CWatchdog::SHooks hooks = Hooks({"kill -SEGV $$", "exit 0"});
    // The original hook is copied first because the assignment below replaces it; the new one
    // calls the copy.
    auto start = hooks.startChild;
    hooks.startChild = [this, start] {
        const pid_t pid = start();
        // The clock moves inside the start hook, so the loop must take the start time before it
        // calls the hook; taken afterwards, the run would measure 0 ms. The run lasts exactly
        // 10,000 ms, which pins the limit: a run of kShortRunMs is no longer short.
        m_NowMs += CWatchdog::kShortRunMs;  // the child ran that long
        return pid;
    };
    CWatchdog watchdog(hooks);
    EXPECT_EQ(watchdog.Run(), CWatchdog::EOutcome::ChildClosed);
    EXPECT_TRUE(m_Pauses.empty());
}

// --- the instance decision ------------------------------------------------------------------------------

TEST(InstanceControl, FirstProcessWithMonitorIsTheParentAndEnds)
{
    TempFolder runtime;
    CInstanceControl::SHooks hooks;
    hooks.watchdog.startChild = [] {
        std::error_code error;
        return SpawnProcess(Shell("exit 0"), error);
    };
    CInstanceControl control(runtime.Path(), hooks);
    // True tells the caller to end: the child has shut down by itself, so the parent has nothing
    // left to do.
    EXPECT_TRUE(control.RunWatchdog(false, true));
    EXPECT_FALSE(control.IsWatchdogMode());
    EXPECT_FALSE(control.HoldsInstanceLock());  // the parent never takes the instance lock
}

TEST(InstanceControl, ProcessFindingTheMonitorLockHeldIsTheChild)
{
    TempFolder runtime;
    // Plays the watchdog parent from within the same process. It has to stay alive through
    // RunWatchdog, as the held lock is the only sign by which the control knows it is the child.
    CxLockFile parent(runtime.Path() / kMonitorLockName);
    ASSERT_TRUE(parent.TryLock(0));
    CInstanceControl control(runtime.Path(), {});
    EXPECT_FALSE(control.RunWatchdog(false, true));
    EXPECT_TRUE(control.IsWatchdogMode());
    EXPECT_TRUE(control.HoldsInstanceLock());
}

// A parent whose child cannot be started runs as the instance itself, and not in watchdog mode
// (nobody would restart it, and its crash handler would not show the notice).
TEST(InstanceControl, AParentThatCannotStartItsChildRunsWithoutWatchdog)
{
    TempFolder runtime;
    CInstanceControl::SHooks hooks;
    hooks.watchdog.startChild = [] { return pid_t{-1}; };
    CInstanceControl control(runtime.Path(), hooks);
    EXPECT_FALSE(control.RunWatchdog(false, true));
    EXPECT_FALSE(control.IsWatchdogMode());
    EXPECT_TRUE(control.HoldsInstanceLock());
    // This try succeeds only if the control, still alive here, has let go of the monitor lock. If
    // it kept the lock, the next process started would take itself for a watched child.
    CxLockFile monitor(runtime.Path() / kMonitorLockName);
    EXPECT_TRUE(monitor.TryLock(0)) << "the monitor lock stays taken";
}

TEST(InstanceControl, NoMonitorRunsWithoutWatchdog)
{
    TempFolder runtime;
    bool started = false;
    CInstanceControl::SHooks hooks;
    hooks.watchdog.startChild = [&] {
        started = true;
        return pid_t{-1};
    };
    CInstanceControl control(runtime.Path(), hooks);
    // Both arguments are true on purpose: noMonitor has to win over the setting.
    EXPECT_FALSE(control.RunWatchdog(true, true));
    EXPECT_FALSE(started);
    EXPECT_FALSE(control.IsWatchdogMode());
    EXPECT_TRUE(control.HoldsInstanceLock());
}

TEST(InstanceControl, FurtherInstanceRunsOnlyWhenConfirmed)
{
    TempFolder runtime;
    CxLockFile first(runtime.Path() / kInstanceLockName);
    ASSERT_TRUE(first.TryLock(0));

    for (bool confirm : {false, true})
    {
        std::optional<pid_t> askedHolder;
        CInstanceControl::SHooks hooks;
        hooks.confirmFurtherInstance = [&](std::optional<pid_t> holder, const std::filesystem::path&) {
            askedHolder = holder;
            return confirm;
        };
        // No waitForInstanceLock hook is set, so the question decides at once after the ordinary
        // wait for the lock.
        CInstanceControl control(runtime.Path(), hooks);
        // The result says whether to end, the opposite of the answer: a confirmed instance gets
        // false and goes on.
        EXPECT_EQ(control.RunWatchdog(true, false), !confirm);
        EXPECT_EQ(askedHolder, ::getpid());
        // Holds for both answers: a confirmed further instance runs without the lock, which stays
        // with the first.
        EXPECT_FALSE(control.HoldsInstanceLock());
    }
}

// The instance-running wait: the instance runs only once it holds the lock itself, never
// beside the first, and a wait given up ends it without the further-instance question.
TEST(InstanceControl, AWaitingInstanceRunsOnlyWithTheLockItObtained)
{
    struct SCase
    {
        const char* what;
        int releaseAfterTries;  // the first instance ends after this many tries; 0: never
        bool claimsObtained;    // what the wait answers
        bool ends;
    };
    // The last case has the hook claim success while the first instance still holds the lock. The
    // control must check the lock itself and end the process.
    const SCase cases[] = {
        {"first ends during the wait", 3, true, false},
        {"wait given up", 0, false, true},
        {"a wait that says yes without the lock", 0, true, true},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.what);
        TempFolder runtime;
        CxLockFile first(runtime.Path() / kInstanceLockName);
        ASSERT_TRUE(first.TryLock(0));
        bool asked = false;
        int tries = 0;
        CInstanceControl::SHooks hooks;
        hooks.confirmFurtherInstance = [&](std::optional<pid_t>, const std::filesystem::path&) {
            asked = true;
            return true;
        };
        // The release comes just before the try of the same turn, so with releaseAfterTries 3 the
        // third try gets the lock and the count stops at 3. With 0 no turn matches and all five
        // tries fail.
        hooks.waitForInstanceLock = [&](const std::function<bool()>& tryLock) {
            for (int i = 1; i <= 5; ++i)
            {
                ++tries;
                if (i == c.releaseAfterTries)
                    first.Release();
                if (tryLock())
                    return true;
            }
            return c.claimsObtained;
        };
        CInstanceControl control(runtime.Path(), hooks);
        EXPECT_EQ(control.RunWatchdog(true, false), c.ends);
        EXPECT_EQ(control.HoldsInstanceLock(), !c.ends);
        EXPECT_EQ(tries, c.releaseAfterTries ? c.releaseAfterTries : 5);
        EXPECT_FALSE(asked) << "the wait decides; no second question";
    }
}

TEST(InstanceControl, SecondInstanceProcessExitsWithAClearMessage)
{
    TempHome home;
    // The first instance's locks without an application object: it would start a thread, and a
    // process with threads should not fork.
    CInstanceControl first(platform::RuntimeDir(), {});
    // Started with noMonitor, so only the instance lock is involved and no child is spawned.
    ASSERT_FALSE(first.RunWatchdog(true, false));
    ASSERT_TRUE(first.HoldsInstanceLock());

    const app_test::ChildResult child = RunInChild([] {
        CApplication second;
        CHeadlessDispatcher ui;
        second.SetUserInterface(&ui);
        // The status 7 stands for "must end", so it cannot be confused with an ordinary exit of 0.
        return second.RunWatchdog(true) ? 7 : 0;
    });
    ASSERT_TRUE(WIFEXITED(child.status));
    EXPECT_EQ(WEXITSTATUS(child.status), 7);
    // The id is taken in the test process, which holds the lock; the message must name the holder
    // and not the process that prints it.
    EXPECT_THAT(child.errorOutput, HasSubstr("Morvantis is already running as process " + std::to_string(::getpid())));
    EXPECT_THAT(child.errorOutput, HasSubstr(kInstanceLockName));
    EXPECT_THAT(child.errorOutput, HasSubstr("so this one ends"));

    // Once the first instance has closed its locks, the next one runs.
    first.ReleaseLocks();
    // No user interface is set this time: the lock is free, so no question comes up.
    const app_test::ChildResult next = RunInChild([] {
        CApplication third;
        return third.RunWatchdog(true) ? 7 : 0;
    });
    ASSERT_TRUE(WIFEXITED(next.status));
    EXPECT_EQ(WEXITSTATUS(next.status), 0);
}

// --- companion panel --------------------------------------------------------------------------------------

TEST(InstanceControl, CompanionPanelStartsWithParentAndHiddenArguments)
{
    TempFolder folder;
    const auto script = folder.Path() / "panel.sh";
    const auto output = folder.Path() / "arguments.txt";
    {
        std::ofstream out(script);
        // The script writes to a temporary name and then renames it, so the wait below cannot find
        // the output file while it is still half written.
        out << "#!/bin/sh\necho \"$@\" > '" << output.string() << ".tmp' && mv '" << output.string() << ".tmp' '"
            << output.string() << "'\n";
    }
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);

    CInstanceControl control(folder.Path(), {});
    EXPECT_FALSE(control.StartCompanionPanel(script.string()));  // no instance lock yet
    ASSERT_FALSE(control.RunWatchdog(true, false));
    EXPECT_FALSE(control.StartCompanionPanel(""));

    {
        // The inner scope matters: its end frees the panel lock, without which the start below
        // would be refused too.
        CxLockFile panel(folder.Path() / kCompanionLockName);
        ASSERT_TRUE(panel.TryLock(0));
        EXPECT_FALSE(control.StartCompanionPanel(script.string()));  // a panel runs
    }
    ASSERT_TRUE(control.StartCompanionPanel(script.string()));

    // The panel is a separate program; wait (bounded) until it wrote its arguments.
    for (int i = 0; i < 500 && !std::filesystem::exists(output); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The wait ends after 500 turns of 10 ms, about 5 s. If the file is still missing then, the
    // line stays empty and the comparison fails.
    std::ifstream in(output);
    std::string line;
    std::getline(in, line);
    // The shell's "$@" leaves out argument 0, so only the two arguments appear, joined by a space.
    EXPECT_EQ(line, "/parent=" + std::to_string(::getpid()) + " /hidden");
}

}  // namespace
