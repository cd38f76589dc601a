// The running program against peers that misbehave, and against a damaged or unusable data root:
// each case runs the real start-up on the example studio in a data root of its own, on free
// ports, and checks that the program stays within its bounds and says what went wrong.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <netinet/in.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/application.h"
#include "app/startup.h"
#include "comm/admin_item.h"
#include "comm/item_lifecycle.h"
#include "core/test_support.h"
#include "platform/settings_store.h"
#include "studio_test_support.h"

namespace bounds_and_failures_test {

using studio_test::StudioRun;
using studio_test::TcpPeer;
using studio_test::WaitFor;

/// The example studio on free ports, its Quartz lines left out of the trace (the floods below
/// would fill it).
example_studio::SOptions QuietExample()
{
    example_studio::SOptions options = app_test::FreePortExampleOptions();
    options.traceQuartz = false;
    return options;
}

/// Sets a number in the communication settings (the application's "Settings") of the run's
/// settings file.
void SetCommunicationSetting(StudioRun& run, const char* name, uint32_t value)
{
    platform::SettingsStore store(run.DataRoot() / CApplication::kSettingsFileName);
    CApplication application;
    application.SetRegistryKey(CApplication::kRegistryKey);
    application.AttachSettingsStore(&store);
    ASSERT_TRUE(application.WriteProfileInt(CApplication::kSettings, name, static_cast<int32_t>(value)));
    ASSERT_FALSE(store.Flush());
}

/// A client of the port once something listens there (the listeners start with the
/// communication service, after the start-up returned).
std::unique_ptr<TcpPeer> ConnectWhenListening(uint16_t port, int receiveBuffer = 0)
{
    std::unique_ptr<TcpPeer> peer;
    WaitFor([&] {
        peer = TcpPeer::Connect(port, receiveBuffer);
        return peer->IsConnected();
    });
    return peer;
}

/// Waits until the items the start-up made are listed: a shut-down that comes while an
/// activation is pending leaves that item behind for the next run in this process.
void Settle()
{
    EXPECT_TRUE(WaitFor([] {
        return CSerial_Admin::GetStateListCount(CSerial_AdminItem::eLifecycle_PendingActivation) == 0;
    }));
}

size_t Count(const std::string& text, const std::string& part)
{
    size_t count = 0;
    for (size_t at = 0; (at = text.find(part, at)) != std::string::npos; at += part.size())
        ++count;
    return count;
}

// --- a peer that reads nothing -------------------------------------------------------------------

// A controller asks for crosspoint lists as fast as it can and never reads the answers (its
// receive window is a few KB). The answers wait in the program only up to the output bound: then
// the connection is closed and traced once, and the heap never grows by much more than the bound.
// Other controllers are served all the while.
TEST(OutputBound, APeerThatReadsNothingIsClosedAtTheOutputBound)
{
    constexpr uint32_t kLimitKb = 256;
    StudioRun run;
    const example_studio::SOptions options = QuietExample();
    example_studio::SResult generated;
    ASSERT_TRUE(run.WriteExample(options, generated));
    SetCommunicationSetting(run, "Output Queue Limit (KB)", kLimitKb);
    ASSERT_TRUE(run.Start());
    ASSERT_NE(run.WaitForRouterOf(example_studio::DummyConnectionName()), nullptr);

    std::unique_ptr<TcpPeer> hog = ConnectWhenListening(options.quartzPort, 4096);
    ASSERT_TRUE(hog->IsConnected());
    ASSERT_TRUE(hog->WaitForText(".P\r.P\r")) << hog->Received();
    // Eight crosspoints, so that every list answer carries eight entries.
    std::string takes;
    for (int n = 1; n <= 8; ++n)
        takes += ".SV" + std::to_string(n) + "," + std::to_string(n) + "\r";
    ASSERT_TRUE(hog->Send(takes));
    ASSERT_TRUE(hog->WaitForText(".UV8,8\r")) << hog->Received();

    test_support::TraceCapture trace;
    std::string burst;
    for (int n = 0; n < 1000; ++n)
        burst += ".LV1,1\r";
    const size_t heapBefore = test_support::AllocatedHeapBytes();
    size_t heapPeak = heapBefore;
    bool closed = false;
    size_t sent = 0;
    const auto deadline = studio_test::Clock::now() + std::chrono::seconds(60);
    while (!closed && studio_test::Clock::now() < deadline)
    {
        const ssize_t n = ::send(hog->Fd(), burst.data(), burst.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0)
            sent += static_cast<size_t>(n);
        else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            closed = true;  // reset by the program
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        heapPeak = std::max(heapPeak, test_support::AllocatedHeapBytes());
    }
    EXPECT_TRUE(closed) << "still open after 60 s and " << sent << " bytes of requests";
    EXPECT_LT(heapPeak - heapBefore, size_t{kLimitKb} * 1024 + (size_t{20} << 20));

    const std::string text = trace.Text();
    EXPECT_EQ(Count(text, "(limit 262144); the peer takes no data; connection closed"), 1u) << text.substr(0, 4000);

    // The program goes on serving others.
    std::unique_ptr<TcpPeer> other = TcpPeer::Connect(options.quartzPort);
    ASSERT_TRUE(other->IsConnected());
    ASSERT_TRUE(other->WaitForText(".P\r")) << other->Received();
    ASSERT_TRUE(other->Send(".LV3,1\r"));
    EXPECT_TRUE(other->WaitForText(".AV3,3")) << other->Received();
}


// --- the settings file ---------------------------------------------------------------------------

/// The files in `folder` whose names start with `prefix`.
std::vector<std::filesystem::path> FilesStartingWith(const std::filesystem::path& folder, const std::string& prefix)
{
    std::vector<std::filesystem::path> found;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().filename().string().rfind(prefix, 0) == 0)
            found.push_back(entry.path());
    return found;
}

// One flipped byte in the settings file of a freshly generated studio. The generator leaves a
// backup, so the program runs on it; without any backup it runs with empty settings. Either way
// the damaged file is kept aside as it was (also after the shut-down wrote the settings) and the
// damage is said on standard error and in the daily log.
TEST(DamagedSettings, AFlippedByteIsKeptAsideAndSaid)
{
    for (const bool withBackup : {true, false})
    {
        SCOPED_TRACE(withBackup ? "with the generator's backup" : "without a backup");
        StudioRun run;
        example_studio::SResult generated;
        ASSERT_TRUE(run.WriteExample(QuietExample(), generated));
        const std::filesystem::path file = generated.settingsFile;
        std::filesystem::path backup = file;
        backup += ".bak";
        ASSERT_TRUE(std::filesystem::exists(backup)) << "the generator wrote no backup";
        if (!withBackup)
            std::filesystem::remove(backup);
        std::string bytes = studio_test::ReadText(file);
        bytes[bytes.size() / 2] ^= 0x04;
        {
            std::ofstream out(file, std::ios::binary | std::ios::trunc);
            out << bytes;
        }

        EXPECT_TRUE(run.StartShell());
        EXPECT_EQ(run.Shell().GetConfigurationLoadedMs().has_value(), withBackup)
            << "the configuration named in the settings";
        Settle();
        const std::string said = run.StatusText();
        EXPECT_THAT(said, ::testing::HasSubstr("settings file damaged: " + file.string()));
        EXPECT_THAT(said, ::testing::HasSubstr(withBackup ? "running on the backup"
                                                          : "running with EMPTY settings"));
        const std::filesystem::path log = studio_test::TodaysLog(run.DataRoot());
        EXPECT_TRUE(WaitFor([&] { return studio_test::ReadText(log).find("settings file damaged: ") != std::string::npos; }))
            << studio_test::ReadText(log);
        run.Stop();

        const auto kept = FilesStartingWith(file.parent_path(), file.filename().string() + ".damaged-");
        ASSERT_EQ(kept.size(), 1u);
        EXPECT_THAT(said, ::testing::HasSubstr("kept as " + kept[0].string()));
        EXPECT_EQ(studio_test::ReadText(kept[0]), bytes);
    }
}

// --- failures that say so ------------------------------------------------------------------------

/// How a run of the program ended: whether it did (within a minute; else it was killed), its
/// wait status and what it wrote to standard error.
struct ProgramEnd
{
    bool ended = false;
    int status = 0;
    std::string output;
};

/// Runs the program beside this test program headless on this process's data root, with more
/// arguments and, when not empty, a runtime folder of its own.
ProgramEnd RunProgram(const std::vector<std::string>& more, const std::filesystem::path& runtime)
{
    ProgramEnd end;
    std::error_code ec;
    const std::string program =
        (std::filesystem::read_symlink("/proc/self/exe", ec).parent_path() / "morvantis").string();
    if (!std::filesystem::exists(program))
    {
        ADD_FAILURE() << program << " is not built";
        return end;
    }
    test_support::TempFolder folder("mv-program");
    const std::string output = (folder / "stderr.txt").string();
    std::vector<std::string> environment;
    if (!runtime.empty())
        environment.push_back("XDG_RUNTIME_DIR=" + runtime.string());
    for (char** entry = environ; *entry; ++entry)
        if (runtime.empty() || std::string_view(*entry).rfind("XDG_RUNTIME_DIR=", 0) != 0)
            environment.emplace_back(*entry);
    std::vector<std::string> arguments = {program, "-Headless", "-NoMonitor"};
    arguments.insert(arguments.end(), more.begin(), more.end());
    std::vector<char*> argv, envp;
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    for (std::string& entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
    {
        ADD_FAILURE() << "not started: " << spawned;
        return end;
    }
    end.ended = WaitFor([&] { return ::waitpid(pid, &end.status, WNOHANG) == pid; }, std::chrono::seconds(60));
    if (!end.ended)
    {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &end.status, 0);
    }
    end.output = studio_test::ReadText(output);
    return end;
}

// A configuration named on the command line that cannot be opened ends the program, and the
// reason is said, not only traced.
TEST(FailuresSaySo, ARefusedConfigurationOnTheCommandLineGivesTheReason)
{
    const struct
    {
        const char* what;
        std::string bytes;  // empty: no file at all
        const char* reason;
    } cases[] = {
        {"a missing file", "", "No such file or directory"},
        {"not a configuration", "this is no configuration file", "Failed to open document"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        StudioRun run;
        example_studio::SResult generated;
        ASSERT_TRUE(run.WriteExample(QuietExample(), generated));
        const std::filesystem::path named = run.DataRoot() / "Configurations" / "Named.zez";
        if (!c.bytes.empty())
            std::ofstream(named, std::ios::binary) << c.bytes;
        const ProgramEnd end = RunProgram({named.string()}, {});
        ASSERT_TRUE(end.ended);
        EXPECT_TRUE(WIFEXITED(end.status) && WEXITSTATUS(end.status) == kExitShellCommandFailed) << end.status;
        const std::string& said = end.output;
        EXPECT_THAT(said, ::testing::HasSubstr("configuration \"" + named.string() + "\" not opened (")) << said;
        EXPECT_THAT(said, ::testing::HasSubstr(c.reason)) << said;
        EXPECT_THAT(said, ::testing::HasSubstr("); ending")) << said;
    }
}

// A connection whose "Port" names no usable port gets no listener or link, and says why on
// standard error and in the daily log; the rest of the studio runs.
TEST(FailuresSaySo, ABadPortTextIsSaid)
{
    const struct
    {
        std::string port;
        const char* said;
    } cases[] = {
        {":99999 (TCP)", "names no port from 1 to 65535"},
        {":0 (TCP)", "names no port from 1 to 65535"},
        {":65536 (TCP)", "names no port from 1 to 65535"},
        {":-5 (TCP)", "names no port from 1 to 65535"},
        {"127.0.0.1:99999 (TCP)", "refused: invalid IPv4 address or port"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.port);
        StudioRun run;
        example_studio::SResult generated;
        ASSERT_TRUE(run.WriteExample(QuietExample(), generated));
        {
            platform::SettingsStore store(generated.settingsFile);
            ASSERT_FALSE(store.SetString(generated.quartzKey, "Port", c.port));
        }
        ASSERT_TRUE(run.Start());
        EXPECT_TRUE(WaitFor([&] { return run.StatusText().find(c.said) != std::string::npos; })) << run.StatusText();
        EXPECT_THAT(run.StatusText(), ::testing::HasSubstr(c.port));
        EXPECT_TRUE(WaitFor([&] {
            return studio_test::ReadText(studio_test::TodaysLog(run.DataRoot())).find(c.said) != std::string::npos;
        }));
        EXPECT_NE(run.WaitForRouterOf(example_studio::DummyConnectionName()), nullptr);
    }
}

/// Makes a folder refuse new files while it lives: its mode as an ordinary user, the immutable
/// flag as root (whom modes do not stop).
class ReadOnlyFolder
{
public:
    explicit ReadOnlyFolder(std::filesystem::path folder) : m_Folder(std::move(folder))
    {
        if (::geteuid() != 0)
        {
            m_Changed = ::chmod(m_Folder.c_str(), 0555) == 0;
        }
        else if (const int fd = ::open(m_Folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); fd >= 0)
        {
            int flags = 0;
            if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0)
            {
                flags |= FS_IMMUTABLE_FL;
                m_Changed = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
            }
            ::close(fd);
        }
    }
    ~ReadOnlyFolder()
    {
        if (!m_Changed)
            return;
        if (::geteuid() != 0)
        {
            ::chmod(m_Folder.c_str(), 0755);
        }
        else if (const int fd = ::open(m_Folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); fd >= 0)
        {
            int flags = 0;
            if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0)
            {
                flags &= ~FS_IMMUTABLE_FL;
                ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
            }
            ::close(fd);
        }
    }
    ReadOnlyFolder(const ReadOnlyFolder&) = delete;
    ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;

    /// Whether a new file is refused now.
    bool IsReadOnly() const
    {
        const std::filesystem::path probe = m_Folder / "probe";
        const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0)
            return true;
        ::close(fd);
        ::unlink(probe.c_str());
        return false;
    }

private:
    std::filesystem::path m_Folder;
    bool m_Changed = false;
};

// A data root that refuses files still runs the studio, but says that nothing is saved.
TEST(FailuresSaySo, AReadOnlyDataRootIsSaid)
{
    StudioRun run;
    example_studio::SResult generated;
    ASSERT_TRUE(run.WriteExample(QuietExample(), generated));
    std::filesystem::create_directories(run.DataRoot() / "LogFiles");
    ReadOnlyFolder readOnly(run.DataRoot());
    if (!readOnly.IsReadOnly())
        GTEST_SKIP() << "this machine cannot make a folder read-only";
    EXPECT_TRUE(run.StartShell());
    EXPECT_THAT(run.StatusText(), ::testing::HasSubstr("data root " + run.DataRoot().string() + " is not writable ("));
    EXPECT_THAT(run.StatusText(), ::testing::HasSubstr("not saved"));
    Settle();
    run.Stop();
}

// The instance lock lives in the runtime folder; a second program with a runtime folder of its
// own on the same data root ends at once and says which process has the data root, instead of
// writing the same settings and state files.
TEST(FailuresSaySo, ASecondInstanceOnTheSameDataRootEnds)
{
    StudioRun run;
    example_studio::SResult generated;
    ASSERT_TRUE(run.WriteExample(QuietExample(), generated));
    ASSERT_TRUE(run.Start());

    test_support::TempFolder other("mv-second");
    const ProgramEnd end = RunProgram({}, other.Path());
    ASSERT_TRUE(end.ended) << "the second instance runs on the same data root";
    EXPECT_TRUE(WIFEXITED(end.status) && WEXITSTATUS(end.status) == kExitFurtherInstanceDeclined) << end.status;
    EXPECT_THAT(end.output, ::testing::HasSubstr("data root " + run.DataRoot().string() + " is in use by process " +
                                                 std::to_string(::getpid()) + "; ending"));
}

// --- idle and refused peers ----------------------------------------------------------------------

// 300 peers from the address the emulation takes send half a line and then nothing. They never
// lock a new controller out: at the cap the longest-idle one makes room.
TEST(IdlePeers, ThreeHundredIdlePeersDoNotLockOutANewOne)
{
    StudioRun run;
    const example_studio::SOptions options = QuietExample();
    example_studio::SResult generated;
    ASSERT_TRUE(run.WriteExample(options, generated));
    ASSERT_TRUE(run.Start());
    ASSERT_NE(run.WaitForRouterOf(example_studio::DummyConnectionName()), nullptr);
    std::vector<std::unique_ptr<TcpPeer>> idle;
    idle.push_back(ConnectWhenListening(options.quartzPort));
    while (idle.size() < 300)
        idle.push_back(TcpPeer::Connect(options.quartzPort));
    for (const auto& peer : idle)
    {
        ASSERT_TRUE(peer->IsConnected());
        peer->Send(".SV1");
    }
    ASSERT_TRUE(idle.back()->WaitForText(".P\r")) << "the 300th peer was refused";

    std::unique_ptr<TcpPeer> newcomer = TcpPeer::Connect(options.quartzPort);
    ASSERT_TRUE(newcomer->IsConnected());
    ASSERT_TRUE(newcomer->WaitForText(".P\r")) << "the new controller was locked out";
    // Served, not only admitted: its take reaches the router and comes back as an update.
    ASSERT_TRUE(newcomer->Send(".SV1,1\r"));
    EXPECT_TRUE(newcomer->WaitForText(".UV1,1\r")) << newcomer->Received();
    // The daily log's line is written by the "Reports" thread, after its gathering.
    const std::filesystem::path log = studio_test::TodaysLog(run.DataRoot());
    EXPECT_TRUE(WaitFor([&] {
        return studio_test::ReadText(log).find("the longest idle of a full listener; closed for a new peer") !=
               std::string::npos;
    })) << studio_test::ReadText(log);
}

// A peer that sends half a line and then nothing is closed after "Inbound Idle Timeout (s)".
TEST(IdlePeers, ASilentPeerIsClosedAfterTheIdleTime)
{
    StudioRun run;
    const example_studio::SOptions options = QuietExample();
    example_studio::SResult generated;
    ASSERT_TRUE(run.WriteExample(options, generated));
    SetCommunicationSetting(run, "Inbound Idle Timeout (s)", 1);
    ASSERT_TRUE(run.Start());
    std::unique_ptr<TcpPeer> silent = ConnectWhenListening(options.quartzPort);
    ASSERT_TRUE(silent->WaitForText(".P\r"));
    ASSERT_TRUE(silent->Send(".SV1"));
    EXPECT_TRUE(WaitFor([&] {
        char byte = 0;
        return ::recv(silent->Fd(), &byte, 1, 0) == 0;
    })) << "the silent peer is still connected";
    // The daily log is written by its own queue: the line may follow the close.
    const std::filesystem::path log = studio_test::TodaysLog(run.DataRoot());
    EXPECT_TRUE(WaitFor([&] {
        return studio_test::ReadText(log).find("nothing received for 1 s; connection closed") != std::string::npos;
    })) << studio_test::ReadText(log);
}

/// Connects from 127.0.0.2 and waits until the program closes the socket; false when the
/// connection could not be made.
bool RefusedConnect(uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    from.sin_addr.s_addr = htonl(0x7F000002);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool refused = ::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) == 0 &&
                   ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
    if (refused)
    {
        char byte = 0;
        refused = ::recv(fd, &byte, 1, 0) <= 0;
    }
    const linger reset{1, 0};  // no TIME_WAIT left behind for 100,000 sockets
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    ::close(fd);
    return refused;
}

// 100,000 refused connections (the emulation takes 127.0.0.1 only) add under 1 MB to the daily
// log: one line for the first, one with the count of the others.
TEST(RefusedPeers, ManyRefusalsFromOneAddressBarelyGrowTheLog)
{
    StudioRun run;
    const example_studio::SOptions options = QuietExample();
    example_studio::SResult generated;
    ASSERT_TRUE(run.WriteExample(options, generated));
    ASSERT_TRUE(run.Start());
    ConnectWhenListening(options.quartzPort);
    const std::filesystem::path log = studio_test::TodaysLog(run.DataRoot());
    const uintmax_t before = std::filesystem::file_size(log);
    constexpr int kRefusals = 100000;
    std::atomic<int> made{0};
    std::vector<std::thread> clients;
    for (int t = 0; t < 4; ++t)
        clients.emplace_back([&] {
            for (int i = 0; i < kRefusals / 4; ++i)
                if (RefusedConnect(options.quartzPort))
                    ++made;
        });
    for (std::thread& client : clients)
        client.join();
    EXPECT_GT(made.load(), kRefusals * 9 / 10);
    run.Stop();
    const std::string text = studio_test::ReadText(log);
    EXPECT_LT(text.size() - before, uintmax_t{1} << 20);
    EXPECT_THAT(text, ::testing::HasSubstr("127.000.000.002:"));
    EXPECT_THAT(text, ::testing::HasSubstr("more since the last line"));
}

}  // namespace bounds_and_failures_test
