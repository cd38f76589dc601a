/*
 * Runs several program processes on one machine as if they were separate hosts, each with its own
 * loopback address, data folder and settings but one common zone port and key. An instance goes
 * through Prepare, Start, WaitUntilServing and Stop in that order: Prepare writes the files to
 * which the environment set by Start points the process. From then on the process is judged from
 * outside, by its captured output, its daily log and TCP connections. Conditions are polled
 * against a time limit rather than signalled. Destroying an instance kills a process that was not
 * stopped.
 */
#pragma once

// Test-only support of the zone scenarios with real program processes (included only by tests):
// free zone ports on the loopback addresses 127.0.0.2 and up, console clients, and one program
// instance with its own data root (the example studio), zone settings and process.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/app_test_support.h"
#include "app/example_studio.h"
#include "core/test_support.h"
#include "interconnect/zone_key.h"
#include "platform/settings_store.h"

// POSIX leaves this declaration to the program; Start copies the inherited variables from it.
extern char** environ;

namespace zone_process_test {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr char kZoneKey[] = "three studios, one zone";
constexpr char kSettingsKey[] = "Stalmerund\\Morvantis\\Settings";

// The result is in host byte order: 2 gives 0x7F000002, which is 127.0.0.2. SocketAddress does the
// conversion to network order.
inline uint32_t Loopback(uint8_t last)
{
    return 0x7F000000u | last;
}

// Takes address and port in host order; values already passed through htonl or htons would be
// swapped twice.
inline sockaddr_in SocketAddress(uint32_t address, uint16_t port)
{
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_port = htons(port);
    in.sin_addr.s_addr = htonl(address);
    return in;
}

/// Whether a socket of `type` can be bound to the address and port right now.
inline bool CanBind(int type, uint32_t address, uint16_t port)
{
    // If no socket can be made, bind fails on the -1 descriptor and the port counts as taken. The
    // answer holds only for the moment, since the probe socket is closed again.
    const int fd = ::socket(AF_INET, type, 0);
    const sockaddr_in in = SocketAddress(address, port);
    const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&in), sizeof in) == 0;
    ::close(fd);
    return bound;
}

inline uint16_t FreeTcpPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // Port 0 lets the kernel choose, and getsockname reads the choice back. A failed bind leaves
    // 0, which FreeZonePort takes as no port.
    sockaddr_in in = SocketAddress(Loopback(1), 0);
    socklen_t length = sizeof in;
    ::bind(fd, reinterpret_cast<sockaddr*>(&in), sizeof in);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&in), &length);
    ::close(fd);
    return ntohs(in.sin_port);
}

/// A port free for TCP on 127.0.0.1 and for TCP and UDP on 127.0.0.2 to .4.
inline uint16_t FreeZonePort()
{
    for (int attempt = 0; attempt < 50; ++attempt)
    {
        const uint16_t port = FreeTcpPort();
        bool free = port != 0;
        for (uint8_t last : {2, 3, 4})
            free = free && CanBind(SOCK_STREAM, Loopback(last), port) && CanBind(SOCK_DGRAM, Loopback(last), port);
        if (free)
            return port;
    }
    return 0;
}

inline bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit)
{
    // The condition is tested before the clock, so it runs at least once even with a zero limit,
    // and a slow condition can overrun the limit.
    const auto deadline = Clock::now() + limit;
    while (!done())
    {
        if (Clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

inline std::string ReadFile(const std::filesystem::path& path)
{
    // A file that does not exist yet reads as an empty string, so polling callers need no separate
    // check.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

/// A TCP client: connects, then collects what the peer sends.
class Client
{
public:
    Client(uint32_t address, uint16_t port) : m_Fd(::socket(AF_INET, SOCK_STREAM, 0))
    {
        const sockaddr_in in = SocketAddress(address, port);
        m_Connected = ::connect(m_Fd, reinterpret_cast<const sockaddr*>(&in), sizeof in) == 0;
        // 20000 microseconds, so a recv without data returns after 20 ms and Poll can be called in
        // a loop without hanging.
        timeval timeout{0, 20000};
        ::setsockopt(m_Fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    }
    ~Client() { ::close(m_Fd); }
    bool IsConnected() const { return m_Connected; }
    // MSG_NOSIGNAL keeps a send to a closed peer from raising SIGPIPE, which would end the test
    // program.
    void Send(const std::string& text) { (void)!::send(m_Fd, text.data(), text.size(), MSG_NOSIGNAL); }
    /// Reads what arrived; false once the peer closed.
    bool Poll()
    {
        char buffer[4096];
        const ssize_t n = ::recv(m_Fd, buffer, sizeof buffer, 0);
        // A negative result, as after the timeout, changes nothing: the connection still counts as
        // open.
        if (n > 0)
            m_Received.append(buffer, static_cast<size_t>(n));
        if (n == 0)
            m_Closed = true;
        return !m_Closed;
    }
    bool WaitForText(const std::string& text, std::chrono::milliseconds limit)
    {
        // Searches everything received so far, so a text split over two reads is found, and one
        // that came before this call matches at once.
        return WaitFor(
            [&] {
                Poll();
                return m_Received.find(text) != std::string::npos;
            },
            limit);
    }
    bool WaitForClose(std::chrono::milliseconds limit)
    {
        return WaitFor([&] { return !Poll(); }, limit);
    }
    const std::string& Received() const { return m_Received; }

private:
    int m_Fd;
    bool m_Connected = false;
    bool m_Closed = false;
    std::string m_Received;
};

/// One instance: its data root, settings and process.
class Instance
{
public:
    // m_Root is built from the member m_Name, not the moved-from parameter; this relies on m_Name
    // being declared before m_Root.
    Instance(std::string name, uint8_t last, const std::filesystem::path& folder)
        : m_Name(std::move(name)), m_Address(Loopback(last)), m_Root(folder / m_Name)
    {
    }
    ~Instance() { Kill(); }

    bool Prepare(uint16_t zonePort, uint16_t quartzPort, std::string& error)
    {
        example_studio::SOptions options;
        options.quartzPort = quartzPort;
        // The caller's Quartz port may not be bound yet, so the same number could be handed out
        // again; draw until the two differ.
        do
            options.swp08Port = app_test::FreeLoopbackPort();
        while (options.swp08Port == quartzPort);
        options.traceQuartz = false;
        if (!example_studio::BuildExampleStudio(m_Root, options, m_Studio, error))
            return false;
        m_QuartzPort = quartzPort;
        m_ZonePort = zonePort;
        platform::SettingsStore store(m_Root / "Morvantis.settings");
        platform::SettingsStore::Batch batch(store);
        store.SetDword(kSettingsKey, "Zone Port", zonePort);
        char address[32];
        std::snprintf(address, sizeof address, "127.0.0.%u", m_Address & 0xFF);
        store.SetString(kSettingsKey, "Zone Bind Address", address);
        store.SetString(kSettingsKey, "Computer Name", m_Name);
        // Every instance gets the same list, its own address included; these are the addresses
        // FreeZonePort checks.
        store.SetString(kSettingsKey, "Zone Peers", "127.0.0.2, 127.0.0.3, 127.0.0.4");
        store.SetString(kSettingsKey, "Zone Key", kZoneKey);
        // Sanitized programs on a busy machine may miss a few 100 ms heartbeats: a partner counts
        // as offline after 3 s of silence here, not 400 ms.
        store.SetDword(kSettingsKey, "Server Heartbeat Retries", 30);
        // Panel and gadget listeners on the instance's own address, on ports nobody else uses.
        std::filesystem::create_directories(m_Root / "run");
        return true;
    }

    bool Start(const std::string& program, bool activate)
    {
        std::vector<std::string> arguments = {program, "-Headless", "-NoMonitor"};
        if (activate)
            arguments.push_back("-Activate");
        // The pointers refer into the strings of `arguments`, so they are taken only once that
        // vector is complete; a later push_back could leave them dangling.
        std::vector<char*> argv;
        for (std::string& argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        std::vector<std::string> environment = {"MORVANTIS_HOME=" + m_Root.string(),
                                                "XDG_RUNTIME_DIR=" + (m_Root / "run").string()};
        // The two variables set above are left out of the copy, otherwise the child would get them
        // twice and might see the inherited value.
        for (char** entry = environ; *entry; ++entry)
        {
            const std::string text = *entry;
            if (text.rfind("MORVANTIS_HOME=", 0) != 0 && text.rfind("XDG_RUNTIME_DIR=", 0) != 0)
                environment.push_back(text);
        }
        std::vector<char*> envp;
        for (std::string& entry : environment)
            envp.push_back(entry.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        const std::string output = (m_Root / "output.txt").string();
        // O_TRUNC drops the output of an earlier run, so an old "loaded" cannot satisfy
        // WaitUntilServing.
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // Must follow the open action: standard error then shares the file instead of the test
        // program's own standard output.
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
        const int spawned = posix_spawn(&m_Pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        // posix_spawn returns an error number; m_Pid of 0 marks "no process" for Stop, Kill and
        // IsRunning.
        if (spawned != 0)
            m_Pid = 0;
        return spawned == 0;
    }

    bool IsRunning() const { return m_Pid != 0 && ::kill(m_Pid, 0) == 0; }
    /// Waits for "loaded" on standard error and the zone port's listener.
    bool WaitUntilServing()
    {
        return WaitFor(
            [&] {
                if (Output().find("loaded") == std::string::npos)
                    return false;
                // Each try opens a real connection and closes it at once, so the program sees
                // brief connects on its zone port.
                Client probe(m_Address, m_ZonePort);
                return probe.IsConnected();
            },
            20s);
    }
    /// SIGTERM and the exit status (-1 when it had to be killed).
    int Stop()
    {
        if (m_Pid == 0)
            return -1;
        ::kill(m_Pid, SIGTERM);
        int status = 0;
        // WNOHANG returns 0 while the child runs, so the wait stays limited; the call that returns
        // the pid also reaps the child and fills the status.
        const bool ended = WaitFor([&] { return ::waitpid(m_Pid, &status, WNOHANG) == m_Pid; }, 20s);
        if (!ended)
            Kill();
        m_Pid = 0;
        // A process ended by a signal also gives -1, as it has no exit status.
        return ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    void Kill()
    {
        if (m_Pid == 0)
            return;
        ::kill(m_Pid, SIGKILL);
        ::waitpid(m_Pid, nullptr, 0);
        m_Pid = 0;
    }

    std::string Output() const { return ReadFile(m_Root / "output.txt"); }
    std::string DailyLog() const
    {
        // The file name follows the local date at the time of the call, so after midnight the new
        // day's log is read.
        const std::time_t now = std::time(nullptr);
        std::tm local{};
        ::localtime_r(&now, &local);
        char name[64];
        std::strftime(name, sizeof name, "Morvantis - %Y-%m-%d.log", &local);
        return ReadFile(m_Root / "LogFiles" / name);
    }
    /// The simulated router's report of Video Out 03 taking Video In 07.
    bool RouterSwitched() const
    {
        // The switch text must begin and end within 200 characters from a marker; every marker in
        // the log is tried.
        const std::string log = DailyLog();
        for (size_t at = log.find("Virtual [X-Switch-Dummy]"); at != std::string::npos;
             at = log.find("Virtual [X-Switch-Dummy]", at + 1))
            if (log.substr(at, 200).find("\"Video Out 03\" <- \"Video In 07\"") != std::string::npos)
                return true;
        return false;
    }
    std::string Describe() const
    {
        const std::string out = Output();
        const std::string log = DailyLog();
        // Keeps the tail: 5000 characters of output start at 1000. The size test stops the
        // unsigned subtraction from wrapping on short texts.
        return "--- " + m_Name + " output:\n" + out.substr(out.size() > 4000 ? out.size() - 4000 : 0) +
               "\n--- " + m_Name + " daily log (end):\n" + log.substr(log.size() > 6000 ? log.size() - 6000 : 0);
    }

    const std::string& Name() const { return m_Name; }
    uint32_t Address() const { return m_Address; }
    uint16_t QuartzPort() const { return m_QuartzPort; }

private:
    std::string m_Name;
    uint32_t m_Address;
    std::filesystem::path m_Root;
    example_studio::SResult m_Studio;
    uint16_t m_QuartzPort = 0;
    uint16_t m_ZonePort = 0;
    pid_t m_Pid = 0;
};

/// The program beside this test program.
inline std::string ProgramPath()
{
    std::error_code ec;
    // The link names the running executable whatever the working directory. With the error code
    // overload a failure does not throw but leaves the path empty, and the result is the bare
    // program name.
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    return (self.parent_path() / "morvantis").string();
}

}  // namespace zone_process_test
