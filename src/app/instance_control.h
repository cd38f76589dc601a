// Watchdog parent and single-instance locks.
//
// The global mutexes become lock files held with flock(2) in the runtime folder; a lock file
// whose holder died is free again, so nothing stale blocks a restart:
//
//     "Morvantis::MonitorLock"   held by the watchdog parent for its whole life
//     "Morvantis::InstanceLock"  held by the working instance (its process id written inside)
//     "tqzPanel::InstanceLock"   held by the companion panel program while it runs
//
// With "Monitor" on, the first process becomes the watchdog parent: it starts the program again
// as its child with the same arguments and waits for it. The child's exit status says how it
// ended (the manual-close event of old): killed by a signal, or ended with the crash or
// self-monitoring exit code, is a crash and the parent offers a restart; any other exit is the
// child's own shut-down and the parent ends. A child that crashes again soon after its start is
// restarted after a growing pause, so a crash loop does not spin.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

inline constexpr char kMonitorLockName[] = "Morvantis::MonitorLock";
inline constexpr char kInstanceLockName[] = "Morvantis::InstanceLock";
inline constexpr char kCompanionLockName[] = "tqzPanel::InstanceLock";
/// The working instance's lock file in the data root itself (instances with different runtime
/// folders still share a data root).
inline constexpr char kDataRootLockName[] = "Morvantis.lock";

/// Exit code of the self-monitoring's "Restart" mode: the watchdog restarts the process.
inline constexpr int32_t kSelfMonitoringExitCode = 999;

/// A lock file held with flock: the replacement of a named mutex. Move-only; the lock goes with
/// the object (and with the process).
class CxLockFile
{
public:
    CxLockFile() = default;
    explicit CxLockFile(std::filesystem::path path);
    ~CxLockFile();
    CxLockFile(CxLockFile&& other) noexcept;
    CxLockFile& operator=(CxLockFile&& other) noexcept;
    CxLockFile(const CxLockFile&) = delete;
    CxLockFile& operator=(const CxLockFile&) = delete;

    /// Opens (creating it with mode 0600, close-on-exec) and locks the file exclusively. While
    /// another holder has it, tries again every 10 ms until `timeoutMs` are used up (0: once).
    /// On success the file holds this process's id. True when held (also when already held).
    bool TryLock(uint32_t timeoutMs);
    bool IsHeld() const { return m_Fd >= 0; }
    /// Unlocks and closes.
    void Release();
    /// The process id the current holder wrote; nullopt when there is none to read.
    std::optional<pid_t> ReadHolder() const;
    const std::filesystem::path& Path() const { return m_Path; }
    /// Why the latest TryLock failed (resource_unavailable_try_again: somebody holds it).
    std::error_code LastError() const { return m_Error; }

private:
    std::filesystem::path m_Path;
    int m_Fd = -1;
    std::error_code m_Error;
};

/// A program and its argument vector (argument 0 included); started without a shell.
struct SChildCommand
{
    std::string program;
    std::vector<std::string> arguments;
};

/// This process: /proc/self/exe with the arguments it was started with.
SChildCommand OwnCommand();

/// The executable regular file `name` in the first absolute folder of PATH that holds one, or
/// empty: relative entries (the current folder among them) are never trusted.
std::filesystem::path FindProgramOnPath(std::string_view name);

/// Starts the command with posix_spawn (its argument vector, no shell); the child inherits
/// standard input, output and error only. The process id, or -1 with `error` set.
pid_t SpawnProcess(const SChildCommand& command, std::error_code& error);

/// Waits for the process to end (EINTR retried) and returns its wait status; nullopt on error.
std::optional<int> WaitForProcess(pid_t pid);

enum class EChildEnd
{
    Closed,  ///< ended through its own shut-down
    Crashed  ///< killed by a signal, or ended with the crash or self-monitoring exit code
};

/// How a child ended, from its wait status.
EChildEnd ClassifyChildEnd(int waitStatus);

/// "killed by signal 11 (Segmentation fault)", "exit code 3", ...
std::string DescribeWaitStatus(int waitStatus);

/// The watchdog parent's loop, with its surroundings passed in so that tests can run it.
class CWatchdog
{
public:
    /// A child that crashes within this time of its start is restarted after a pause.
    static constexpr uint64_t kShortRunMs = 10'000;
    static constexpr uint32_t kFirstPauseMs = 1'000;
    static constexpr uint32_t kLongestPauseMs = 60'000;

    struct SHooks
    {
        /// Starts a child; its process id or -1.
        std::function<pid_t()> startChild;
        /// The restart question after a crash (wait status given); true restarts.
        std::function<bool(int waitStatus)> confirmRestart;
        /// Pauses before a restart; fixed sleeps here are the point (a crash loop's brake).
        std::function<void(uint32_t ms)> pause;
        /// Milliseconds of a monotonic clock (GetTimeMs64 by default).
        std::function<uint64_t()> nowMs;
    };

    enum class EOutcome
    {
        ChildClosed,      ///< the child shut down by itself: the parent ends
        RestartDeclined,  ///< the child crashed and the restart was declined: the parent ends
        ChildNotStarted   ///< no child could be started: the parent runs as the working instance
    };

    explicit CWatchdog(SHooks hooks);

    /// Starts the child and restarts it after each confirmed crash, until one of the outcomes.
    EOutcome Run();
    /// Children started so far.
    int StartCount() const { return m_Starts; }

private:
    SHooks m_Hooks;
    int m_Starts = 0;
};

/// The instance locks of one process and the decisions taken on them.
class CInstanceControl
{
public:
    static constexpr uint32_t kMonitorLockWaitMs = 100;
    static constexpr uint32_t kInstanceLockWaitMs = 1000;
    /// One try of the instance lock while a second instance waits for it.
    static constexpr uint32_t kInstanceLockTryMs = 10;

    struct SHooks
    {
        /// The instance-running question (process id of the holder, if known, and lock file);
        /// true runs a further instance without the lock. Unset: false.
        std::function<bool(std::optional<pid_t> holder, const std::filesystem::path& lock)> confirmFurtherInstance;
        /// Waits for the instance lock another process holds (the instance-running dialog);
        /// `tryLock` waits up to 10 ms for it. True when it was obtained: this process goes on
        /// as the working instance; false: it ends (traced, no further question). Unset: the
        /// instance-running question above decides at once.
        std::function<bool(const std::function<bool()>& tryLock)> waitForInstanceLock;
        /// The parent's loop; members left empty get the defaults: start this program again
        /// (OwnCommand), restart without asking, sleep for the pause, GetTimeMs64.
        CWatchdog::SHooks watchdog;
    };

    /// Lock files in `runtimeDir` (created, owner only, when missing).
    CInstanceControl(std::filesystem::path runtimeDir, SHooks hooks);

    /// The watchdog and instance decision. `monitor` is the "Monitor" setting taken as true
    /// (ignored when `noMonitor`). True: this process must end now (it was the parent, or a
    /// further instance was declined). False: it goes on as the working instance.
    bool RunWatchdog(bool noMonitor, bool monitor);

    /// True when a watchdog parent watches this process (or it runs in place of the child).
    bool IsWatchdogMode() const { return m_WatchdogMode; }
    bool HoldsInstanceLock() const { return m_InstanceLock.IsHeld(); }

    /// Starts the companion panel `program` as "<program> /parent=<pid> /hidden" when it is set,
    /// no companion panel runs (its lock is free) and this process holds the instance lock.
    /// True when it was started.
    bool StartCompanionPanel(const std::string& program);

    /// Releases both locks (shut-down).
    void ReleaseLocks();

    const std::filesystem::path& RuntimeDirectory() const { return m_RuntimeDir; }

private:
    std::filesystem::path m_RuntimeDir;
    SHooks m_Hooks;
    bool m_WatchdogMode = false;
    CxLockFile m_MonitorLock;
    CxLockFile m_InstanceLock;
};
