// A zone of three instances of the real program (build/.../morvantis, headless, through its
// real start-up), each on its own loopback address 127.0.0.2 to .4 and its own data root
// generated as the example studio, all sharing one free zone port and a zone key, knowing each
// other from "Zone Peers" only:
//
//   1. A starts with "-Activate", B without: B takes A's configuration through the bid.
//   2. C starts with "-Activate": its activation is the newest, A and B load C's file; C
//      loaded it first, so C heads the master chain.
//   3. A Quartz take on A (not the master) travels to C as an engine record (412) and switches
//      C's simulated router; A's own router does not switch.
//   4. A client proving a wrong zone key is refused by A's server.
//
// The instances' consoles on the zone port tell the test what they load (lines 201/205).
// Every wait is bounded; the whole run takes a few seconds.
#include <gtest/gtest.h>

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

extern char** environ;

namespace zone_processes_test {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr char kZoneKey[] = "three studios, one zone";
constexpr char kSettingsKey[] = "Stalmerund\\Morvantis\\Settings";

uint32_t Loopback(uint8_t last)
{
    return 0x7F000000u | last;
}

sockaddr_in SocketAddress(uint32_t address, uint16_t port)
{
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_port = htons(port);
    in.sin_addr.s_addr = htonl(address);
    return in;
}

/// Whether a socket of `type` can be bound to the address and port right now.
bool CanBind(int type, uint32_t address, uint16_t port)
{
    const int fd = ::socket(AF_INET, type, 0);
    const sockaddr_in in = SocketAddress(address, port);
    const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&in), sizeof in) == 0;
    ::close(fd);
    return bound;
}

/// A port free for TCP and UDP on all three addresses (and for TCP on 127.0.0.1 when `local`).
uint16_t FreeZonePort()
{
    for (int attempt = 0; attempt < 50; ++attempt)
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in in = SocketAddress(Loopback(1), 0);
        socklen_t length = sizeof in;
        ::bind(fd, reinterpret_cast<sockaddr*>(&in), sizeof in);
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&in), &length);
        ::close(fd);
        const uint16_t port = ntohs(in.sin_port);
        bool free = port != 0;
        for (uint8_t last : {2, 3, 4})
            free = free && CanBind(SOCK_STREAM, Loopback(last), port) && CanBind(SOCK_DGRAM, Loopback(last), port);
        if (free)
            return port;
    }
    return 0;
}

bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit)
{
    const auto deadline = Clock::now() + limit;
    while (!done())
    {
        if (Clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

std::string ReadFile(const std::filesystem::path& path)
{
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
        timeval timeout{0, 20000};
        ::setsockopt(m_Fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    }
    ~Client() { ::close(m_Fd); }
    bool IsConnected() const { return m_Connected; }
    void Send(const std::string& text) { (void)!::send(m_Fd, text.data(), text.size(), MSG_NOSIGNAL); }
    /// Reads what arrived; false once the peer closed.
    bool Poll()
    {
        char buffer[4096];
        const ssize_t n = ::recv(m_Fd, buffer, sizeof buffer, 0);
        if (n > 0)
            m_Received.append(buffer, static_cast<size_t>(n));
        if (n == 0)
            m_Closed = true;
        return !m_Closed;
    }
    bool WaitForText(const std::string& text, std::chrono::milliseconds limit)
    {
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
    Instance(std::string name, uint8_t last, const std::filesystem::path& folder)
        : m_Name(std::move(name)), m_Address(Loopback(last)), m_Root(folder / m_Name)
    {
    }
    ~Instance() { Kill(); }

    bool Prepare(uint16_t zonePort, uint16_t quartzPort, std::string& error)
    {
        example_studio::SOptions options;
        options.quartzPort = quartzPort;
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
        std::vector<char*> argv;
        for (std::string& argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        std::vector<std::string> environment = {"MORVANTIS_HOME=" + m_Root.string(),
                                                "XDG_RUNTIME_DIR=" + (m_Root / "run").string()};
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
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
        const int spawned = posix_spawn(&m_Pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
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
        const bool ended = WaitFor([&] { return ::waitpid(m_Pid, &status, WNOHANG) == m_Pid; }, 20s);
        if (!ended)
            Kill();
        m_Pid = 0;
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
std::string ProgramPath()
{
    std::error_code ec;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    return (self.parent_path() / "morvantis").string();
}

uint16_t FreeTcpPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in in = SocketAddress(Loopback(1), 0);
    socklen_t length = sizeof in;
    ::bind(fd, reinterpret_cast<sockaddr*>(&in), sizeof in);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&in), &length);
    ::close(fd);
    return ntohs(in.sin_port);
}

/// A Quartz take on `at` (level V, target 3, source 7), sent again until the router of
/// `executor` reports it (at most 10 times).
bool TakeUntilSwitched(const Instance& at, const Instance& executor)
{
    for (int attempt = 0; attempt < 10; ++attempt)
    {
        // The Quartz listener starts from the supervisor's start queue after the console is up.
        std::optional<Client> quartz;
        if (!WaitFor(
                [&] {
                    quartz.emplace(Loopback(1), at.QuartzPort());
                    return quartz->IsConnected();
                },
                15s))
            return false;
        quartz->Send(".SV3,7\r");
        if (WaitFor([&] { return executor.RouterSwitched(); }, 1500ms))
            return true;
    }
    return false;
}

TEST(ZoneProcesses, ThreeInstancesTakeTheNewestActivationAndForwardTakesToTheirMaster)
{
    const std::string program = ProgramPath();
    ASSERT_TRUE(std::filesystem::exists(program)) << program << " (built with the tests)";
    const uint16_t zonePort = FreeZonePort();
    ASSERT_NE(zonePort, 0) << "no port free on 127.0.0.2 to .4";
    test_support::TempFolder folder("zone-processes");
    Instance a("zone-a", 2, folder.Path());
    Instance b("zone-b", 3, folder.Path());
    Instance c("zone-c", 4, folder.Path());
    for (Instance* instance : {&a, &b, &c})
    {
        std::string error;
        ASSERT_TRUE(instance->Prepare(zonePort, FreeTcpPort(), error)) << error;
    }
    auto describe = [&] { return a.Describe() + "\n" + b.Describe() + "\n" + c.Describe(); };

    // 1. A activates its configuration; B takes it.
    ASSERT_TRUE(a.Start(program, true));
    ASSERT_TRUE(a.WaitUntilServing()) << describe();
    ASSERT_TRUE(b.Start(program, false));
    ASSERT_TRUE(b.WaitUntilServing()) << describe();
    Client consoleB(b.Address(), zonePort);
    ASSERT_TRUE(consoleB.WaitForText("100; Morvantis Server, Version: ", 5s)) << describe();
    ASSERT_TRUE(consoleB.WaitForText("by zone-a] \"", 15s)) << consoleB.Received() << describe();
    EXPECT_NE(consoleB.Received().find("MultiServer.zez"), std::string::npos) << consoleB.Received();

    // 2. C activates later: the newest activation, loaded everywhere; C loaded it first.
    Client consoleA(a.Address(), zonePort);
    ASSERT_TRUE(consoleA.WaitForText("100; ", 5s)) << describe();
    ASSERT_TRUE(c.Start(program, true));
    ASSERT_TRUE(c.WaitUntilServing()) << describe();
    ASSERT_TRUE(consoleA.WaitForText("by zone-c] \"", 15s)) << consoleA.Received() << describe();
    ASSERT_TRUE(consoleB.WaitForText("by zone-c] \"", 15s)) << consoleB.Received() << describe();

    // 3. A take on A (Quartz level V, target 3, source 7) is executed by C, the master.
    EXPECT_TRUE(TakeUntilSwitched(a, c)) << describe();

    // 4. A client that cannot prove the zone key is refused.
    {
        Client intruder(a.Address(), zonePort);
        ASSERT_TRUE(intruder.WaitForText("100; ", 5s));
        intruder.Send("\nRequest Interconnect " + CZoneKey::NewNonce() + "\n");
        ASSERT_TRUE(intruder.WaitForText("102; Interconnect Enabled ", 5s)) << intruder.Received();
        intruder.Send("103; intruder " + CZoneKey("a wrong key").MakeProof("103", {"x", "y", "intruder"}) + "\n");
        EXPECT_TRUE(intruder.WaitForText("101; Disconnecting", 5s)) << intruder.Received();
        EXPECT_TRUE(intruder.WaitForClose(5s));
    }
    // The daily log is written by the "Reports" thread a moment later.
    EXPECT_TRUE(WaitFor(
        [&] { return a.DailyLog().find("Interconnect refused: the partner did not prove the zone key") != std::string::npos; },
        5s));
    EXPECT_FALSE(a.RouterSwitched()) << "only the master executes";

    for (Instance* instance : {&a, &b, &c})
        EXPECT_EQ(instance->Stop(), 0) << instance->Name() << "\n" << describe();
}

// Two instances converge: B takes A's configuration, asks A's server for its state (335, 305),
// and from then on A's change stream carries A's routing to B. A take on A (the master)
// switches A's router; B's link receives the newer state and B applies it as a synchronised
// connect, which B's daily log records with the link's " (SN)" origin.
TEST(ZoneProcesses, TwoInstancesConvergeOnTheMastersRouting)
{
    const std::string program = ProgramPath();
    ASSERT_TRUE(std::filesystem::exists(program)) << program << " (built with the tests)";
    const uint16_t zonePort = FreeZonePort();
    ASSERT_NE(zonePort, 0) << "no port free on 127.0.0.2 to .4";
    test_support::TempFolder folder("zone-sync");
    Instance a("zone-a", 2, folder.Path());
    Instance b("zone-b", 3, folder.Path());
    for (Instance* instance : {&a, &b})
    {
        std::string error;
        ASSERT_TRUE(instance->Prepare(zonePort, FreeTcpPort(), error)) << error;
    }
    auto describe = [&] { return a.Describe() + "\n" + b.Describe(); };

    ASSERT_TRUE(a.Start(program, true));
    ASSERT_TRUE(a.WaitUntilServing()) << describe();
    ASSERT_TRUE(b.Start(program, false));
    ASSERT_TRUE(b.WaitUntilServing()) << describe();
    Client consoleB(b.Address(), zonePort);
    ASSERT_TRUE(consoleB.WaitForText("100; Morvantis Server, Version: ", 15s)) << describe();
    ASSERT_TRUE(consoleB.WaitForText("by zone-a] \"", 30s)) << consoleB.Received() << describe();
    // The console (from 127.0.0.1, a console peer) switches on B's "Log Interconnect" flag.
    consoleB.Send("trace 18\r\n");
    ASSERT_TRUE(consoleB.WaitForText("Log Interconnect     = On", 15s)) << consoleB.Received();
    // Reports of the running program over the same connection.
    consoleB.Send("path S#99999\r\n");
    EXPECT_TRUE(consoleB.WaitForText("Source: 99999\r\n - Unknown\r\n\r\n", 15s)) << consoleB.Received();
    consoleB.Send("info ex T#99999\r\n");
    EXPECT_TRUE(consoleB.WaitForText("Target: 99999 - Unknown\r\n\r\n", 15s)) << consoleB.Received();
    consoleB.Send("depends\r\n");
    EXPECT_TRUE(consoleB.WaitForText("\r\n - Usage: depends <type | *> <name | *>\r\n\r\n", 15s)) << consoleB.Received();
    // "dump io reset" lists this console's own connection among the active items; the report
    // ends with the overview's last line and a blank line.
    const size_t dumpFrom = consoleB.Received().size();
    consoleB.Send("dump io reset\r\n");
    const auto dumped = [&] {
        const size_t last = consoleB.Received().find(" Pen.Timer: ", dumpFrom);
        return last != std::string::npos && consoleB.Received().find("\r\n\r\n", last) != std::string::npos;
    };
    EXPECT_TRUE(WaitFor([&] { return consoleB.Poll() && dumped(); }, 15s)) << consoleB.Received();
    {
        const std::string report = consoleB.Received().substr(dumpFrom);
        char ownName[48];
        std::snprintf(ownName, sizeof ownName, "127.000.000.001:%05u-Client", static_cast<unsigned>(zonePort));
        char ownLine[96];
        std::snprintf(ownLine, sizeof ownLine, "%-40.40s - W:", ownName);
        const size_t active = report.find("\r\nActive (");
        const size_t own = report.find(ownLine);
        EXPECT_TRUE(active != std::string::npos && own != std::string::npos && active < own &&
                    own < report.find("\r\nOverview:\r\n"))
            << ownLine << "\n" << report;
    }

    auto synced = [&] {
        const std::string log = b.DailyLog();
        for (size_t at = log.find("(SN)"); at != std::string::npos; at = log.find("(SN)", at + 1))
        {
            // The sync's report: its "(SN)" line and the tab-indented lines under it.
            size_t end = log.find('\n', at);
            while (end != std::string::npos && end + 1 < log.size() && log[end + 1] == '\t')
                end = log.find('\n', end + 1);
            const std::string entry = log.substr(at, end == std::string::npos ? std::string::npos : end - at);
            if (entry.find("Video Out 03") != std::string::npos && entry.find("Video In 07") != std::string::npos)
                return true;
        }
        return false;
    };
    // The link's comparison line (A's stamps were newer) and the executed sync are written by
    // two threads in either order: wait for both.
    auto compared = [&] { return b.DailyLog().find(" - Phy: ") != std::string::npos; };
    ASSERT_TRUE(TakeUntilSwitched(a, a)) << describe();
    EXPECT_TRUE(WaitFor([&] { return synced() && compared(); }, 30s))
        << "synced " << synced() << ", compared " << compared() << "\n" << describe();

    for (Instance* instance : {&a, &b})
        EXPECT_EQ(instance->Stop(), 0) << instance->Name() << "\n" << describe();
}

}  // namespace zone_processes_test
