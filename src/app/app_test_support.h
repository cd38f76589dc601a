#pragma once

// Test-only helpers of the application shell's tests: a private data root and runtime folder per
// test, and running a function in a forked child with its standard error captured.

#include <arpa/inet.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include "app/example_studio.h"
#include "comm/system_listeners.h"
#include "core/test_support.h"

namespace app_test {

/// True when `text` matches the shell pattern (fnmatch: "*", "?", "[0-9]"; other characters
/// stand for themselves).
inline bool Matches(const std::string& text, const std::string& pattern)
{
    return ::fnmatch(pattern.c_str(), text.c_str(), 0) == 0;
}

/// `count` copies of a pattern part: Repeat("[0-9]", 4) matches four digits.
inline std::string Repeat(std::string_view part, int count)
{
    std::string out;
    for (int i = 0; i < count; ++i)
        out += part;
    return out;
}

inline const std::string kAlnum = "[0-9A-Za-z]";
inline const std::string kDigit = "[0-9]";

using test_support::ScopedEnv;
using test_support::TempFolder;

/// MORVANTIS_HOME, XDG_RUNTIME_DIR and XDG_DATA_HOME in a temporary folder, so that data root,
/// lock files and the desktop's file-type registration belong to this test alone.
class TempHome
{
public:
    TempHome()
        : m_Home("MORVANTIS_HOME", (m_Folder.Path() / "home").string()),
          m_Runtime("XDG_RUNTIME_DIR", (m_Folder.Path() / "xdg").string()),
          m_DataHome("XDG_DATA_HOME", (m_Folder.Path() / "data-home").string())
    {
        std::filesystem::create_directories(m_Folder.Path() / "home");
        std::filesystem::create_directories(m_Folder.Path() / "xdg");
    }

    std::filesystem::path Home() const { return m_Folder.Path() / "home"; }
    std::filesystem::path Root() const { return m_Folder.Path(); }

private:
    TempFolder m_Folder;
    ScopedEnv m_Home;
    ScopedEnv m_Runtime;
    ScopedEnv m_DataHome;
};

struct ChildResult
{
    int status = 0;           ///< wait status
    std::string errorOutput;  ///< what the child wrote to standard error
};

/// The process environment with `overrides` ("NAME=value") in place of their names, without
/// WAYLAND_DISPLAY and the names in `removed`.
inline std::vector<std::string> Environment(const std::vector<std::string>& overrides, const std::vector<std::string>& removed = {})
{
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
    {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        bool replaced = name == "WAYLAND_DISPLAY";
        for (const std::string& r : removed)
            replaced |= r == name;
        for (const std::string& o : overrides)
            replaced |= o.substr(0, o.find('=')) == name;
        if (!replaced)
            env.push_back(entry);
    }
    env.insert(env.end(), overrides.begin(), overrides.end());
    return env;
}

/// Runs `program` with `arguments` and `env` in a child (standard error captured).
inline std::function<int()> Exec(const std::string& program, std::vector<std::string> arguments, std::vector<std::string> env)
{
    return [program, arguments = std::move(arguments), env = std::move(env)]() mutable {
        std::string path = program;
        std::vector<char*> argv;
        argv.push_back(path.data());
        for (std::string& a : arguments)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (std::string& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        ::execve(path.c_str(), argv.data(), envp.data());
        return 127;
    };
}

/// Runs `body` in a forked child (which ends with its result as exit code) and waits for it.
inline ChildResult RunInChild(const std::function<int()>& body)
{
    int pipeFds[2];
    ChildResult result;
    if (::pipe(pipeFds) != 0)
    {
        ADD_FAILURE() << "no pipe";
        return result;
    }
    const pid_t pid = ::fork();
    if (pid == 0)
    {
        ::close(pipeFds[0]);
        ::dup2(pipeFds[1], STDERR_FILENO);
        ::close(pipeFds[1]);
        ::_exit(body());
    }
    ::close(pipeFds[1]);
    char buffer[4096];
    for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) != 0;)
    {
        if (n < 0)
        {
            if (errno == EINTR)
                continue;
            break;
        }
        result.errorOutput.append(buffer, static_cast<size_t>(n));
    }
    ::close(pipeFds[0]);
    while (::waitpid(pid, &result.status, 0) < 0 && errno == EINTR)
    {
    }
    return result;
}

/// A forked child whose standard error is read line by line with a deadline.
class RunningChild
{
public:
    static constexpr auto kLimit = std::chrono::seconds(60);

    explicit RunningChild(const std::function<int()>& body)
    {
        int fds[2];
        if (::pipe(fds) != 0)
        {
            ADD_FAILURE() << "no pipe";
            return;
        }
        m_Pid = ::fork();
        if (m_Pid == 0)
        {
            ::close(fds[0]);
            ::dup2(fds[1], STDERR_FILENO);
            ::close(fds[1]);
            ::_exit(body());
        }
        ::close(fds[1]);
        m_Fd = fds[0];
        m_Deadline = std::chrono::steady_clock::now() + kLimit;
    }
    ~RunningChild()
    {
        if (m_Pid > 0 && !m_Reaped)
        {
            ::kill(m_Pid, SIGKILL);
            int status = 0;
            ::waitpid(m_Pid, &status, 0);
        }
        if (m_Fd >= 0)
            ::close(m_Fd);
    }

    /// Reads until `text` appeared or the output ended or the deadline passed.
    bool WaitForText(const std::string& text)
    {
        while (m_Output.find(text) == std::string::npos)
            if (!ReadSome())
                return false;
        return true;
    }
    /// Reads to the end of the output, then reaps the child; its wait status, or -1 at the deadline.
    int WaitForEnd()
    {
        while (ReadSome())
        {
        }
        if (m_Open)
            return -1;
        int status = 0;
        if (::waitpid(m_Pid, &status, 0) != m_Pid)
            return -1;
        m_Reaped = true;
        return status;
    }
    pid_t Pid() const { return m_Pid; }
    const std::string& Output() const { return m_Output; }

private:
    bool ReadSome()
    {
        if (!m_Open)
            return false;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(m_Deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd pfd{m_Fd, POLLIN, 0};
        const int ready = ::poll(&pfd, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR)
            return true;
        if (ready <= 0)
            return false;
        char buffer[4096];
        const ssize_t n = ::read(m_Fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            return true;
        if (n <= 0)
        {
            m_Open = false;
            return false;
        }
        m_Output.append(buffer, static_cast<size_t>(n));
        return true;
    }

    pid_t m_Pid = -1;
    int m_Fd = -1;
    bool m_Open = true;
    bool m_Reaped = false;
    std::string m_Output;
    std::chrono::steady_clock::time_point m_Deadline;
};

/// Whether `port` can be bound on loopback now, for `type` (SOCK_STREAM or SOCK_DGRAM).
inline bool LoopbackPortBindable(uint16_t port, int type)
{
    const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return bound;
}

/// A loopback port, free for TCP and UDP a moment ago, for a program the test starts to bind
/// later. It lies below the system's ephemeral range: the system's own pick for port 0 lies
/// within it, where any process's outgoing connection could take it as its local port before
/// the program binds it. Tests running side by side pick at random, so rarely meet. Within this
/// process a port is not handed out again while it is among the last kRecent ones: a test picks
/// several (the system listeners, the example's emulations) before its program binds any of
/// them, and a port still free for each pick would otherwise be handed to two listeners. Test
/// processes running side by side (ctest -j, other worktrees) skip each other's recent ports too:
/// each holds a lock on byte `port` of one file in the temporary folder while the port is among
/// its recent ones; the system drops a process's locks when it ends.
inline uint16_t FreeLoopbackPort()
{
    constexpr uint16_t kFirst = 20000;
    constexpr uint16_t kCount = 12000;  // up to 31999; the ephemeral range starts at 32768
    constexpr size_t kRecent = 256;
    static std::mutex s_Mutex;
    static std::array<uint16_t, kRecent> s_Recent{};
    static size_t s_Next = 0;
    static std::atomic<uint32_t> s_Sequence{0};
    std::seed_seq seed{static_cast<uint32_t>(::getpid()), s_Sequence.fetch_add(1),
                       static_cast<uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count())};
    std::minstd_rand pick(seed);
    const std::lock_guard lock(s_Mutex);
    // Opened once and never closed: closing any descriptor of the file would drop all the locks.
    static const int s_LockFile = [] {
        const std::string path = (std::filesystem::temp_directory_path() / "morvantis-test-ports.lock").string();
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (fd >= 0)
            ::fchmod(fd, 0666);  // processes of other users share the file
        return fd;
    }();
    const auto lockPort = [](uint16_t port, short type) {
        struct flock range{};
        range.l_type = type;
        range.l_whence = SEEK_SET;
        range.l_start = port;
        range.l_len = 1;
        return s_LockFile < 0 || ::fcntl(s_LockFile, F_SETLK, &range) == 0;
    };
    for (int attempt = 0; attempt < 200; ++attempt)
    {
        const auto port = static_cast<uint16_t>(kFirst + pick() % kCount);
        if (std::find(s_Recent.begin(), s_Recent.end(), port) != s_Recent.end() || !lockPort(port, F_WRLCK))
            continue;
        if (!LoopbackPortBindable(port, SOCK_STREAM) || !LoopbackPortBindable(port, SOCK_DGRAM))
        {
            lockPort(port, F_UNLCK);
            continue;
        }
        if (s_Recent[s_Next] != 0)
            lockPort(s_Recent[s_Next], F_UNLCK);
        s_Recent[s_Next] = port;
        s_Next = (s_Next + 1) % kRecent;
        return port;
    }
    return 0;
}

/// The system listener ports `ports` while it lives, the previous ones again afterwards, even when
/// an assertion leaves the test early: ports left behind would reach a later test of the same
/// process, whose own free ports ScopedFreeListenerPorts then keeps out as chosen by that test.
class ScopedSystemListenerPorts
{
public:
    explicit ScopedSystemListenerPorts(const SSystemListenerPorts& ports) : m_Saved(SetSystemListenerPorts(ports)) {}
    ~ScopedSystemListenerPorts() { SetSystemListenerPorts(m_Saved); }
    ScopedSystemListenerPorts(const ScopedSystemListenerPorts&) = delete;
    ScopedSystemListenerPorts& operator=(const ScopedSystemListenerPorts&) = delete;

private:
    SSystemListenerPorts m_Saved;
};

/// While it lives, the system listeners (panels, interconnect with the zone, gadgets and the
/// loopback gadget connection), which the program binds on fixed ports, take free ports instead,
/// so test processes running side by side never reach each other's listeners. Ports a test chose
/// itself before stay as they are.
class ScopedFreeListenerPorts
{
public:
    ScopedFreeListenerPorts() : m_Saved(GetSystemListenerPorts())
    {
        const SSystemListenerPorts defaults;
        if (m_Saved.panels != defaults.panels || m_Saved.interconnect != defaults.interconnect ||
            m_Saved.gadgets != defaults.gadgets)
            return;
        SSystemListenerPorts ports = m_Saved;
        ports.panels = FreeLoopbackPort();
        do
            ports.interconnect = FreeLoopbackPort();
        while (ports.interconnect == ports.panels);
        do
            ports.gadgets = FreeLoopbackPort();
        while (ports.gadgets == ports.panels || ports.gadgets == ports.interconnect);
        SetSystemListenerPorts(ports);
        m_Changed = true;
    }
    ~ScopedFreeListenerPorts()
    {
        if (m_Changed)
            SetSystemListenerPorts(m_Saved);
    }
    ScopedFreeListenerPorts(const ScopedFreeListenerPorts&) = delete;
    ScopedFreeListenerPorts& operator=(const ScopedFreeListenerPorts&) = delete;

private:
    SSystemListenerPorts m_Saved;
    bool m_Changed = false;
};

/// Example studio options whose listening ports (the Quartz emulation and the SW-P-08 matrix)
/// are free loopback ports, different from each other: no test binds a fixed port.
inline example_studio::SOptions FreePortExampleOptions()
{
    example_studio::SOptions options;
    options.quartzPort = FreeLoopbackPort();
    do
        options.swp08Port = FreeLoopbackPort();
    while (options.swp08Port == options.quartzPort);
    return options;
}

/// The tsl-umd-v5 peer (tests/interop/tsl5_peer.js) on free loopback ports; null when npm ci or
/// node failed three times.
inline std::unique_ptr<test_support::ChildProcess> StartTsl5Peer(uint16_t& udpPort)
{
    for (int attempt = 0; attempt < 3; ++attempt)
    {
        udpPort = FreeLoopbackPort();
        const uint16_t tcpPort = FreeLoopbackPort();
        auto peer = std::make_unique<test_support::ChildProcess>(
            std::vector<std::string>{"/bin/bash", test_support::SourceDir() + "/tests/interop/run-node.sh",
                                     "tsl5_peer.js", std::to_string(udpPort), std::to_string(tcpPort)});
        if (peer->IsRunning() && peer->ReadLine(std::chrono::seconds(120)).value_or("") == "ready")
            return peer;
    }
    return nullptr;
}

/// socat joining two ptys whose names are links in `folder`: stopped and started again, the
/// links come back under the same names. `waitUntil` waits for a condition the way the test's
/// thread must (pumping the editor's events, or not).
class LinkedPtyPair
{
public:
    using WaitUntil = std::function<bool(const std::function<bool()>&)>;
    LinkedPtyPair(std::filesystem::path folder, WaitUntil waitUntil)
        : m_Folder(std::move(folder)), m_WaitUntil(std::move(waitUntil))
    {
    }
    ~LinkedPtyPair() { Stop(); }
    std::string Device() const { return (m_Folder / "umd").string(); }
    bool Start()
    {
        std::string socat = "socat";
        for (const char* path : {"/usr/bin/socat", "/bin/socat", "/usr/local/bin/socat"})
            if (::access(path, X_OK) == 0)
            {
                socat = path;
                break;
            }
        m_Process = std::make_unique<test_support::ChildProcess>(std::vector<std::string>{
            socat, "pty,raw,echo=0,link=" + Device(), "pty,raw,echo=0,link=" + (m_Folder / "peer").string()});
        return m_WaitUntil([&] { return std::filesystem::exists(Device()) && std::filesystem::exists(m_Folder / "peer"); });
    }
    void Stop()
    {
        if (m_Process)
            m_Process->Stop();
        m_Process.reset();
        m_WaitUntil([&] { return !std::filesystem::exists(Device()); });
    }

private:
    std::filesystem::path m_Folder;
    WaitUntil m_WaitUntil;
    std::unique_ptr<test_support::ChildProcess> m_Process;
};

}  // namespace app_test
