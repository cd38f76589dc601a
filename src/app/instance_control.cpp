/*
 * Keeps a program to one instance per runtime folder unless a hook allows another, and restarts it
 * after a crash in watchdog mode. CInstanceControl::RunWatchdog picks the role of the process
 * through two lock files: the holder of the monitor lock runs CWatchdog, which spawns the program
 * and waits for it, while a process that finds that lock taken goes on to the instance lock.
 * CWatchdog reaches the spawn, clock and pause functions through replaceable hooks and judges each
 * end by the wait status. RunWatchdog has to come before StartCompanionPanel, which starts a panel
 * only while the instance lock is held.
 */
#include "app/instance_control.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <thread>
#include <utility>

#include "app/crash_report.h"
#include "core/precise_clock.h"
#include "core/trace.h"
#include "platform/file_util.h"
#include "platform/paths.h"
#include "platform/thread.h"

extern char** environ;

namespace {

constexpr uint32_t kLockRetryMs = 10;

std::error_code LastErrno()
{
    return {errno, std::system_category()};
}

/// Exit statuses as the parent sees them (8 bits) of the codes that mean "crashed".
bool IsCrashExitCode(int code)
{
    return code == (kCrashExitCode & 0xFF) || code == (kSelfMonitoringExitCode & 0xFF);
}

}  // namespace

// --- CxLockFile ------------------------------------------------------------------------------------

CxLockFile::CxLockFile(std::filesystem::path path) : m_Path(std::move(path)) {}

CxLockFile::~CxLockFile()
{
    Release();
}

// The source is left with descriptor -1, so its destructor releases nothing and the lock has
// exactly one owner.
CxLockFile::CxLockFile(CxLockFile&& other) noexcept
    : m_Path(std::move(other.m_Path)), m_Fd(std::exchange(other.m_Fd, -1)), m_Error(other.m_Error)
{
}

CxLockFile& CxLockFile::operator=(CxLockFile&& other) noexcept
{
    if (this != &other)
    {
        // A lock already held here has to go first, otherwise its descriptor would be overwritten
        // and stay open and locked.
        Release();
        m_Path = std::move(other.m_Path);
        m_Fd = std::exchange(other.m_Fd, -1);
        m_Error = other.m_Error;
    }
    return *this;
}

// Makes at least one attempt, so a timeout of 0 means "try once". The wait is counted in sleeps,
// not by a clock: with 25 ms it tries at about 0, 10, 20 and 30 ms, then gives up. Calling it
// while the lock is held succeeds at once.
bool CxLockFile::TryLock(uint32_t timeoutMs)
{
    if (m_Fd >= 0)
        return true;
    // There is no O_TRUNC, because a process that fails to get the lock must not erase the
    // holder's id. The lock belongs to the open file description, so a descriptor inherited by an
    // executed program could keep it alive after this process ends; O_CLOEXEC prevents that. With
    // O_NOFOLLOW a symbolic link at this path makes the open fail.
    const int fd = ::open(m_Path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
    {
        m_Error = LastErrno();
        return false;
    }
    // Polls: flock has no timed wait, and the holder is another process.
    for (uint32_t waited = 0;; waited += kLockRetryMs)
    {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
            break;
        if (errno != EWOULDBLOCK && errno != EINTR)
        {
            // Read before close, which may change errno.
            m_Error = LastErrno();
            ::close(fd);
            return false;
        }
        if (waited >= timeoutMs)
        {
            m_Error = std::make_error_code(std::errc::resource_unavailable_try_again);
            ::close(fd);
            return false;
        }
        platform::SleepMilliseconds(kLockRetryMs);
    }
    // From here the lock counts as held. The id written below is information for other processes,
    // so failing to write it is only traced.
    m_Fd = fd;
    m_Error.clear();
    char text[32];
    const int length = std::snprintf(text, sizeof text, "%d\n", static_cast<int>(::getpid()));
    if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, text, static_cast<size_t>(length), 0) != length)
        TracePlain("Lock file %s: cannot record the holder (%s)\n", m_Path.c_str(), strerror(errno));
    return true;
}

// Does nothing when no lock is held, so repeated calls are harmless. The file stays in the folder:
// if it were removed, one process could hold a lock on the removed file while another locks a new
// file at the same path.
void CxLockFile::Release()
{
    if (m_Fd < 0)
        return;
    // Empties the file first, so a reader never takes an old id for a holder.
    if (::ftruncate(m_Fd, 0) != 0)
    {
    }
    ::flock(m_Fd, LOCK_UN);
    ::close(m_Fd);
    m_Fd = -1;
}

// Reads without locking, so the answer is a hint: the holder may not have written its id yet or
// may end meanwhile. "4711\n" gives 4711; an empty file, text without a leading number, or a value
// outside 1 to INT32_MAX gives no holder.
std::optional<pid_t> CxLockFile::ReadHolder() const
{
    const int fd = ::open(m_Path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return std::nullopt;
    // Zero-filled and read one byte short, so strtol always finds a terminator.
    char text[32] = {};
    const ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (n <= 0)
        return std::nullopt;
    char* end = nullptr;
    const long pid = std::strtol(text, &end, 10);
    if (end == text || pid <= 0 || pid > INT32_MAX)
        return std::nullopt;
    return static_cast<pid_t>(pid);
}

// --- processes ------------------------------------------------------------------------------------

SChildCommand OwnCommand()
{
    SChildCommand command;
    char exe[4096];
    const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n > 0)
    {
        // readlink adds no terminator, so the length has to come from its result.
        command.program.assign(exe, static_cast<size_t>(n));
        // A program file replaced by an update: start the new one at the same path.
        constexpr std::string_view deleted = " (deleted)";
        if (command.program.ends_with(deleted))
            command.program.resize(command.program.size() - deleted.size());
    }
    else
        command.program = "/proc/self/exe";

    std::string bytes;
    if (!platform::ReadFileBytes("/proc/self/cmdline", bytes, 1u << 20))
    {
        // Each argument ends with a zero byte. "a\0\0b\0" gives "a", "" and "b", so empty
        // arguments survive, and min() keeps a last argument that lacks its terminator.
        for (size_t start = 0; start < bytes.size();)
        {
            const size_t end = std::min(bytes.find('\0', start), bytes.size());
            command.arguments.emplace_back(bytes, start, end - start);
            start = end + 1;
        }
    }
    if (command.arguments.empty())
        command.arguments.push_back(command.program);
    return command;
}

std::filesystem::path FindProgramOnPath(std::string_view name)
{
    const char* search = std::getenv("PATH");
    const std::string_view folders = search ? search : "";
    for (size_t at = 0; at <= folders.size();)
    {
        const size_t end = std::min(folders.find(':', at), folders.size());
        const std::string_view folder = folders.substr(at, end - at);
        at = end + 1;
        // Only absolute folders count, so the result never depends on the current directory: from
        // ":bin:/usr/bin" only /usr/bin is searched. When nothing matches, the returned path is
        // empty.
        if (folder.empty() || folder.front() != '/')
            continue;
        const std::filesystem::path candidate = std::filesystem::path(folder) / name;
        std::error_code ec;
        if (std::filesystem::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return {};
}

pid_t SpawnProcess(const SChildCommand& command, std::error_code& error)
{
    // These pointers refer to the strings in command, which must stay unchanged until posix_spawn
    // returns.
    std::vector<char*> argv;
    for (const std::string& argument : command.arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    if (argv.empty())
        argv.push_back(const_cast<char*>(command.program.c_str()));
    argv.push_back(nullptr);

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // A child inherits the signal mask of the calling thread and keeps it across exec. The empty
    // mask stops signals blocked here from staying blocked there.
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);

    // Standard input, output and error only: nothing else of ours reaches the child, whether or
    // not a library opened it close-on-exec.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);

    pid_t pid = -1;
    const int result = ::posix_spawn(&pid, command.program.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (result != 0)
    {
        // posix_spawn returns the error number rather than setting errno.
        error = {result, std::system_category()};
        return -1;
    }
    error.clear();
    return pid;
}

// Blocks until the child ends and reaps it, so it can succeed only once per child. On failure
// errno still holds the reason, which CWatchdog::Run prints.
std::optional<int> WaitForProcess(pid_t pid)
{
    int status = 0;
    for (;;)
    {
        if (::waitpid(pid, &status, 0) == pid)
            return status;
        if (errno != EINTR)
            return std::nullopt;
    }
}

// Death by any signal counts as a crash, including SIGTERM or SIGKILL sent from outside. An
// ordinary non-zero exit code counts as closed unless it is one of the crash codes, so it leads to
// no restart.
EChildEnd ClassifyChildEnd(int waitStatus)
{
    if (WIFSIGNALED(waitStatus))
        return EChildEnd::Crashed;
    if (WIFEXITED(waitStatus) && IsCrashExitCode(WEXITSTATUS(waitStatus)))
        return EChildEnd::Crashed;
    return EChildEnd::Closed;
}

std::string DescribeWaitStatus(int waitStatus)
{
    char text[96];
    if (WIFSIGNALED(waitStatus))
        std::snprintf(text, sizeof text, "killed by signal %d (%s)", WTERMSIG(waitStatus),
                      strsignal(WTERMSIG(waitStatus)));
    else if (WIFEXITED(waitStatus))
        std::snprintf(text, sizeof text, "exit code %d", WEXITSTATUS(waitStatus));
    else
        std::snprintf(text, sizeof text, "wait status 0x%x", static_cast<unsigned>(waitStatus));
    return text;
}

// --- CWatchdog ------------------------------------------------------------------------------------

CWatchdog::CWatchdog(SHooks hooks) : m_Hooks(std::move(hooks))
{
    // Each missing hook gets a default here, which lets Run call all four without checking. By
    // default every crash is followed by a restart.
    if (!m_Hooks.startChild)
        m_Hooks.startChild = [] {
            std::error_code error;
            const pid_t pid = SpawnProcess(OwnCommand(), error);
            if (pid < 0)
                TraceHighlighted("Watchdog: the program cannot be started (%s)\n", error.message().c_str());
            return pid;
        };
    if (!m_Hooks.confirmRestart)
        m_Hooks.confirmRestart = [](int) { return true; };
    if (!m_Hooks.pause)
        m_Hooks.pause = platform::SleepMilliseconds;
    if (!m_Hooks.nowMs)
        m_Hooks.nowMs = [] { return GetTimeMs64(); };
}

// Loops only after a confirmed crash; every other end returns. Must run in the process that spawns
// the child, since waitpid accepts only own children.
CWatchdog::EOutcome CWatchdog::Run()
{
    uint32_t pauseMs = kFirstPauseMs;
    for (;;)
    {
        const uint64_t started = m_Hooks.nowMs();
        const pid_t pid = m_Hooks.startChild();
        if (pid < 0)
            return EOutcome::ChildNotStarted;
        ++m_Starts;
        TracePlain("Watchdog: child %d started\n", static_cast<int>(pid));

        const std::optional<int> status = WaitForProcess(pid);
        if (!status)
        {
            // Without its status the end cannot be judged; a restart could run two instances.
            TraceHighlighted("Watchdog: child %d cannot be waited for (%s)\n", static_cast<int>(pid),
                             strerror(errno));
            return EOutcome::ChildClosed;
        }
        const std::string how = DescribeWaitStatus(*status);
        if (ClassifyChildEnd(*status) == EChildEnd::Closed)
        {
            TracePlain("Watchdog: child %d closed (%s)\n", static_cast<int>(pid), how.c_str());
            return EOutcome::ChildClosed;
        }
        TraceHighlighted("Watchdog: child %d crashed (%s)\n", static_cast<int>(pid), how.c_str());
        if (!m_Hooks.confirmRestart(*status))
            return EOutcome::RestartDeclined;

        // Crashes in quick succession double the pause: first kFirstPauseMs, then two and four
        // times that, up to kLongestPauseMs. One run of at least kShortRunMs resets it and
        // restarts without a pause. The measured time includes the wait for confirmRestart.
        if (m_Hooks.nowMs() - started < kShortRunMs)
        {
            TracePlain("Watchdog: restart in %u ms\n", pauseMs);
            m_Hooks.pause(pauseMs);
            pauseMs = std::min(pauseMs * 2, kLongestPauseMs);
        }
        else
            pauseMs = kFirstPauseMs;
    }
}

// --- CInstanceControl -------------------------------------------------------------------------------

CInstanceControl::CInstanceControl(std::filesystem::path runtimeDir, SHooks hooks)
    : m_RuntimeDir(std::move(runtimeDir)),
      m_Hooks(std::move(hooks)),
      m_MonitorLock(m_RuntimeDir / kMonitorLockName),
      m_InstanceLock(m_RuntimeDir / kInstanceLockName)
{
    // The lock members are already built from m_RuntimeDir, which must therefore be declared
    // before them. They open their files only in TryLock, so creating the folder here is early
    // enough.
    if (const std::error_code error = platform::EnsureRuntimeDir(m_RuntimeDir))
        TraceHighlighted("Runtime folder %s: %s\n", m_RuntimeDir.c_str(), error.message().c_str());
}

// Returns true when the caller has to end and false when it should run as the instance. With the
// default hook the child gets the same arguments, comes here too, finds the monitor lock held by
// its parent and so sets m_WatchdogMode.
bool CInstanceControl::RunWatchdog(bool noMonitor, bool monitor)
{
    m_WatchdogMode = false;
    if (!noMonitor && monitor)
    {
        if (m_MonitorLock.TryLock(kMonitorLockWaitMs))
        {
            CWatchdog watchdog(m_Hooks.watchdog);
            if (watchdog.Run() != CWatchdog::EOutcome::ChildNotStarted)
                return true;
            // Nobody watches this process: it runs as the instance without watchdog mode, and a
            // later process may be the watchdog again.
            TraceHighlighted("Watchdog: no child could be started; this process runs as the instance\n");
            m_MonitorLock.Release();
        }
        else
            m_WatchdogMode = true;  // the watchdog parent holds the monitor lock: this is its child
    }

    // A watchdog whose child was started has returned above without touching this lock, which
    // leaves it free for the child.
    if (m_InstanceLock.TryLock(kInstanceLockWaitMs))
        return false;

    const std::optional<pid_t> holder = m_InstanceLock.ReadHolder();
    TraceHighlighted("Instance lock %s is held by process %d (%s)\n", m_InstanceLock.Path().c_str(),
                     holder ? static_cast<int>(*holder) : -1, m_InstanceLock.LastError().message().c_str());
    if (m_Hooks.waitForInstanceLock)
    {
        // The hook may call the attempt repeatedly. Its own true is not enough: the lock must
        // really be held.
        const bool obtained =
            m_Hooks.waitForInstanceLock([this] { return m_InstanceLock.TryLock(kInstanceLockTryMs); }) &&
            m_InstanceLock.IsHeld();
        TraceHighlighted(obtained ? "Instance lock %s obtained after the wait: this instance starts\n"
                                  : "Instance lock %s not obtained: this instance ends\n",
                         m_InstanceLock.Path().c_str());
        return !obtained;
    }
    // A further instance runs without the instance lock, so StartCompanionPanel refuses to work in
    // it. Without the hook the process ends.
    const bool further = m_Hooks.confirmFurtherInstance &&
                         m_Hooks.confirmFurtherInstance(holder, m_InstanceLock.Path());
    return !further;
}

// True means that the process was spawned, not that the panel has taken its lock.
bool CInstanceControl::StartCompanionPanel(const std::string& program)
{
    {
        CxLockFile companion(m_RuntimeDir / kCompanionLockName);
        if (!companion.TryLock(0))
            return false;  // a companion panel runs (or its lock cannot be opened)
        // Released here, so that the companion panel can take it itself.
    }
    if (!m_InstanceLock.IsHeld() || program.empty())
        return false;

    SChildCommand command;
    command.program = program;
    // The first entry is the program's own name, as argv[0]; the panel's options follow, such as
    // "/parent=1234".
    command.arguments = {program, "/parent=" + std::to_string(::getpid()), "/hidden"};
    std::error_code error;
    const pid_t pid = SpawnProcess(command, error);
    if (pid < 0)
    {
        TracePlain("Companion panel %s not started (%s)\n", program.c_str(), error.message().c_str());
        return false;
    }
    // Reaps it when it ends, so it leaves no zombie behind.
    std::thread([pid] {
        // The wait lasts as long as the panel runs, hence the detached thread. It holds a copy of
        // pid because this function returns first.
        platform::RunThreadStartHook();
        WaitForProcess(pid);
    }).detach();
    return true;
}

// Works in every role, since releasing a lock that is not held does nothing. A watchdog keeps the
// monitor lock after Run returns, until this call or destruction.
void CInstanceControl::ReleaseLocks()
{
    m_InstanceLock.Release();
    m_MonitorLock.Release();
}
