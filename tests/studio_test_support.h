#pragma once

// Test-only helpers of the scenario tests that run the real application start-up on a data root
// they generate: a private data root and runtime folder, the studio written through the model's
// and the settings store's own classes (the example's pieces), the shell started headless, and
// small TCP peers on free loopback ports.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/app_test_support.h"
#include "app/application.h"
#include "app/example_studio.h"
#include "app/startup.h"
#include "comm/configured_connections.h"
#include "comm/connection_attributes.h"
#include "core/test_support.h"
#include "document/document_test_support.h"
#include "document/matrix_document.h"
#include "drivers/routers/layer_binding_codec.h"
#include "drivers/routers/xswitch_dummy.h"
#include "model/layer.h"
#include "model/matrix.h"
#include "model/reporting_event.h"
#include "model/signal.h"
#include "platform/guid.h"
#include "platform/settings_store.h"

namespace studio_test {

using Clock = std::chrono::steady_clock;

using app_test::FreeLoopbackPort;

/// Polls `done` until it holds or `limit` passes (running `pump` before each look, when given:
/// the user-interface thread's calls of a test that is that thread); whether it held.
inline bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10),
                    const std::function<void()>& pump = {})
{
    const auto deadline = Clock::now() + limit;
    for (;;)
    {
        if (pump)
            pump();
        if (done())
            return true;
        if (Clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

/// A UDP socket bound to a free loopback port, reading with a 20 ms time-out: the peer of a
/// connection that sends datagrams.
class UdpSocket
{
public:
    UdpSocket() : m_Fd(::socket(AF_INET, SOCK_DGRAM, 0))
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(m_Fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            ::getsockname(m_Fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            m_Port = ntohs(address.sin_port);
        timeval timeout{0, 20000};
        ::setsockopt(m_Fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    }
    ~UdpSocket() { ::close(m_Fd); }
    UdpSocket(const UdpSocket&) = delete;
    UdpSocket& operator=(const UdpSocket&) = delete;

    uint16_t Port() const { return m_Port; }
    int Fd() const { return m_Fd; }
    /// One datagram into `buffer`; its length, or -1 when none came within the time-out.
    ssize_t Receive(uint8_t* buffer, size_t size) { return ::recv(m_Fd, buffer, size, 0); }

private:
    int m_Fd;
    uint16_t m_Port = 0;
};

/// One end of a TCP connection: sends and collects what the other end sends.
class TcpPeer
{
public:
    explicit TcpPeer(int fd) : m_Fd(fd)
    {
        timeval timeout{0, 20000};
        ::setsockopt(m_Fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    }
    ~TcpPeer()
    {
        if (m_Fd >= 0)
            ::close(m_Fd);
    }
    TcpPeer(const TcpPeer&) = delete;
    TcpPeer& operator=(const TcpPeer&) = delete;

    /// A client connected to 127.0.0.1:port; not connected when nothing listens. A
    /// `receiveBuffer` other than 0 sets the socket's receive buffer first (a small window).
    static std::unique_ptr<TcpPeer> Connect(uint16_t port, int receiveBuffer = 0)
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        if (receiveBuffer > 0)
            ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        auto peer = std::make_unique<TcpPeer>(fd);
        peer->m_Connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        return peer;
    }

    bool IsConnected() const { return m_Connected; }
    int Fd() const { return m_Fd; }
    bool Send(const std::string& text) { return ::send(m_Fd, text.data(), text.size(), MSG_NOSIGNAL) == ssize_t(text.size()); }
    /// Takes what has arrived so far into Received().
    void Poll()
    {
        char buffer[512];
        const ssize_t n = ::recv(m_Fd, buffer, sizeof buffer, 0);
        if (n > 0)
            m_Received.append(buffer, static_cast<size_t>(n));
    }
    /// Reads until `text` has arrived after `from` (or the limit passes).
    bool WaitForText(const std::string& text, size_t from = 0,
                     std::chrono::milliseconds limit = std::chrono::seconds(10))
    {
        return WaitFor(
            [&] {
                Poll();
                return m_Received.find(text, from) != std::string::npos;
            },
            limit);
    }
    const std::string& Received() const { return m_Received; }

private:
    int m_Fd;
    bool m_Connected = true;
    std::string m_Received;
};

/// A listening socket on a free loopback port; Accept hands over the next connection.
class TcpServer
{
public:
    TcpServer() : m_Fd(::socket(AF_INET, SOCK_STREAM, 0))
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        const int on = 1;
        ::setsockopt(m_Fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        if (::bind(m_Fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && ::listen(m_Fd, 4) == 0 &&
            ::getsockname(m_Fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            m_Port = ntohs(address.sin_port);
        timeval timeout{0, 20000};
        ::setsockopt(m_Fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    }
    ~TcpServer() { ::close(m_Fd); }
    TcpServer(const TcpServer&) = delete;
    TcpServer& operator=(const TcpServer&) = delete;

    uint16_t Port() const { return m_Port; }
    /// The next connection within the limit, or null.
    std::unique_ptr<TcpPeer> Accept(std::chrono::milliseconds limit = std::chrono::seconds(10))
    {
        std::unique_ptr<TcpPeer> peer;
        WaitFor(
            [&] {
                const int fd = ::accept(m_Fd, nullptr, nullptr);
                if (fd >= 0)
                    peer = std::make_unique<TcpPeer>(fd);
                return peer != nullptr;
            },
            limit);
        return peer;
    }

private:
    int m_Fd;
    uint16_t m_Port = 0;
};

inline std::string ReadText(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

/// "<data root>/LogFiles/Morvantis - YYYY-MM-DD.log" of today.
inline std::filesystem::path TodaysLog(const std::filesystem::path& dataRoot)
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char name[64];
    std::strftime(name, sizeof name, "Morvantis - %Y-%m-%d.log", &local);
    return dataRoot / "LogFiles" / name;
}

/// Writes values of the application's "Settings" into the settings file of `dataRoot` (before
/// the program starts there).
inline void WriteApplicationSettings(const std::filesystem::path& dataRoot,
                                     const std::function<void(CApplication& application)>& write)
{
    platform::SettingsStore store(dataRoot / CApplication::kSettingsFileName);
    CApplication application;
    application.SetRegistryKey(CApplication::kRegistryKey);
    application.AttachSettingsStore(&store);
    write(application);
    EXPECT_FALSE(store.Flush());
    application.AttachSettingsStore(nullptr);
}

/// The signal of that name in the configuration, or null.
inline CmSignal* SignalNamed(CMatrix& root, const std::string& name)
{
    for (CMatrix_Component* element : root.GetSignals())
        if (auto* signal = static_cast<CmSignal*>(element); signal && signal->GetName() == name)
            return signal;
    return nullptr;
}

/// The layer of that name, or null.
inline CmLayer* LayerNamed(CMatrix& root, const std::string& name)
{
    for (int i = 0; i < root.GetLayerCount(); ++i)
        if (auto* layer = dynamic_cast<CmLayer*>(root.GetLayerAt(i)); layer && layer->GetName() == name)
            return layer;
    return nullptr;
}

/// Adds a router connection `name` on `port` (its "Trace" false) to the example's settings, its
/// driver layer `layer` bound to the example's "Video" layer (the one the simulated router drives
/// on its layer 0).
inline ::testing::AssertionResult WriteExampleVideoRouter(const example_studio::SResult& example,
                                                          const std::string& name, const std::string& port,
                                                          int layer)
{
    platform::SettingsStore store(example.settingsFile);
    CNamedConnectionAttributes dummy(ConnectionKeyNameOfPath(example.dummyKey), &store);
    dummy.LoadFromKey();
    std::string video;
    if (!dummy.GetAttribute(layer_binding::AssociatedName(0, 0), video))
        return ::testing::AssertionFailure() << "the example's simulated router binds no layer 0";
    const std::string key = ConnectionKeyPath(name);
    if (example_studio::WriteConnection(store, key, name, port, platform::ToString(platform::NewGuid(), true), false) ||
        example_studio::SetItemString(store, key, layer_binding::AssociatedName(layer, 0), video) || store.Flush())
        return ::testing::AssertionFailure() << "the connection " << name << " was not written";
    return ::testing::AssertionSuccess();
}

/// The simulated router of the connection of that name, when its item runs.
inline CSerial_XSwitch_Dummy* SimulatedRouter(const std::string& connectionName)
{
    std::shared_ptr<CConnection> connection = CConnection::FindConnection(connectionName);
    return connection ? dynamic_cast<CSerial_XSwitch_Dummy*>(connection->GetItem()) : nullptr;
}

/// A data root of its own (MORVANTIS_HOME and XDG_RUNTIME_DIR), a studio written into it and
/// the application shell started on it headless, as the program starts.
class StudioRun
{
public:
    using BuildConfiguration = std::function<void(CMatrix& root)>;
    /// Gets the root just saved (its components have the numbers of the file).
    using WriteConnections = std::function<void(platform::SettingsStore& store, CMatrix& root)>;

    static constexpr char kRouterConnection[] = "X-Switch-Dummy on Scenario";

    StudioRun()
        : m_DataRoot(m_Folder / "data"),
          m_Home("MORVANTIS_HOME", m_DataRoot.string()),
          m_Runtime("XDG_RUNTIME_DIR", (m_Folder / "run").string())
    {
        std::filesystem::create_directories(m_Folder / "run");
        std::filesystem::create_directories(m_DataRoot / "Configurations");
        std::filesystem::create_directories(m_DataRoot / "Storage");
    }
    ~StudioRun() { Stop(); }
    StudioRun(const StudioRun&) = delete;
    StudioRun& operator=(const StudioRun&) = delete;

    /// Writes the configuration that `build` makes (saved through the document) and the
    /// settings: the application's, and the connections `connect` writes.
    bool Write(const BuildConfiguration& build, const WriteConnections& connect)
    {
        m_Configuration = m_DataRoot / "Configurations" / "Scenario.zez";
        CMatrix_Document::SOptions options;
        options.dataRoot = m_DataRoot;
        CMatrix_Document document(options);
        build(document.GetMatrix());
        RebuildTielines(document.GetMatrix());
        if (!document.SaveToFile(m_Configuration))
            return false;
        platform::SettingsStore store(m_DataRoot / CApplication::kSettingsFileName);
        connect(store, document.GetMatrix());
        if (example_studio::WriteApplicationSettings(store, m_Configuration))
            return false;
        return !store.Flush();
    }

    /// Copies a stored configuration into the data root and writes the application's settings
    /// that load it.
    bool WriteCopyOf(const std::filesystem::path& file)
    {
        m_Configuration = m_DataRoot / "Configurations" / file.filename();
        std::error_code error;
        if (!std::filesystem::copy_file(file, m_Configuration, std::filesystem::copy_options::overwrite_existing, error))
            return false;
        platform::SettingsStore store(m_DataRoot / CApplication::kSettingsFileName);
        if (example_studio::WriteApplicationSettings(store, m_Configuration))
            return false;
        return !store.Flush();
    }

    /// Writes the example studio (example_studio.h) into the data root.
    bool WriteExample(const example_studio::SOptions& options, example_studio::SResult& result)
    {
        std::string error;
        const bool written = example_studio::BuildExampleStudio(m_DataRoot, options, result, error);
        EXPECT_TRUE(written) << error;
        return written;
    }

    /// The shell's start-up, headless; true when it ran through and the configuration loaded.
    bool Start() { return StartShell() && m_Shell->GetConfigurationLoadedMs().has_value() && m_Shell->Document(); }
    /// The shell's start-up, headless, with more command-line arguments; what InitInstance said.
    bool StartShell(const std::vector<std::string>& more = {})
    {
        SStartupOptions startup;
        startup.arguments = {"morvantis", "-Headless", "-NoMonitor"};
        startup.arguments.insert(startup.arguments.end(), more.begin(), more.end());
        startup.statusOutput = [this](std::string_view line) {
            std::lock_guard lock(m_StatusLock);
            m_Status.append(line).append("\n");
        };
        m_Shell = std::make_unique<CApplicationShell>(std::move(startup));
        return m_Shell->InitInstance();
    }
    /// The lines the program wrote to standard error so far.
    std::string StatusText()
    {
        std::lock_guard lock(m_StatusLock);
        return m_Status;
    }

    /// The shut-down (once); its exit code.
    int Stop()
    {
        if (!m_Shell)
            return kExitClean;
        const int code = m_Shell->ExitInstance();
        m_Shell.reset();
        return code;
    }

    CApplicationShell& Shell() { return *m_Shell; }
    CMatrix& Root() { return m_Shell->Document()->GetMatrix(); }
    CmSignal* Signal(const std::string& name) { return SignalNamed(Root(), name); }
    CmLayer* Layer(const std::string& name) { return LayerNamed(Root(), name); }
    const std::filesystem::path& DataRoot() const { return m_DataRoot; }

    /// A simulated router ("X-Switch-Dummy on Scenario") serving `layers` as its layers 0, 1, ...
    static void WriteSimulatedRouter(platform::SettingsStore& store, const std::vector<CmLayer*>& layers)
    {
        const std::string key = ConnectionKeyPath(kRouterConnection);
        example_studio::WriteConnection(store, key, "Simulated Router", "Virtual",
                                        platform::ToString(platform::NewGuid(), true), false);
        for (size_t i = 0; i < layers.size(); ++i)
            example_studio::SetItemString(store, key, layer_binding::AssociatedName(static_cast<int>(i), 0),
                                          layers[i]->GetRsn().Format());
    }
    /// The simulated router of that connection once it runs bound and online.
    CSerial_XSwitch_Dummy* WaitForRouterOf(const std::string& connectionName)
    {
        CSerial_XSwitch_Dummy* found = nullptr;
        WaitFor([&] {
            found = SimulatedRouter(connectionName);
            return found && found->GetLayer(0) && found->IsItemOnline();
        });
        return found;
    }
    /// The running simulated router once it serves `layer` as its layer 0 and is online.
    CSerial_XSwitch_Dummy* WaitForRouter(const CmLayer* layer)
    {
        CSerial_XSwitch_Dummy* found = nullptr;
        WaitFor([&] {
            found = SimulatedRouter(kRouterConnection);
            return found && found->GetLayer(0) == layer && found->IsItemOnline();
        });
        return found && found->GetLayer(0) == layer ? found : nullptr;
    }

private:
    app_test::ScopedFreeListenerPorts m_ListenerPorts;
    test_support::TempFolder m_Folder{"mv-studio"};
    std::filesystem::path m_DataRoot;
    app_test::ScopedEnv m_Home;
    app_test::ScopedEnv m_Runtime;
    std::filesystem::path m_Configuration;
    std::mutex m_StatusLock;
    std::string m_Status;
    std::unique_ptr<CApplicationShell> m_Shell;
};

/// A Quartz take on the example studio's emulation: "Video Out 03" := "Video In 07", once the
/// connection's item is listed with the configuration attached (its second ".P").
inline bool TakeOverQuartz(uint16_t port)
{
    std::unique_ptr<TcpPeer> client;
    if (!WaitFor([&] {
            client = TcpPeer::Connect(port);
            return client->IsConnected();
        }))
        return false;
    return client->WaitForText(".P\r.P\r") && client->Send(".SV3,7\r") && client->WaitForText(".UV3,7\r");
}

/// WaitFor while running the user-interface thread's calls of the run (the test is that thread).
inline bool WaitPumping(StudioRun& run, const std::function<bool()>& done,
                        std::chrono::milliseconds limit = std::chrono::seconds(10))
{
    return WaitFor(done, limit, [&] { run.Shell().Dispatcher().RunPending(); });
}

/// A connected loopback TCP socket to the port (close-on-exec); -1 when nothing listens.
inline int ConnectLoopback(uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
        return fd;
    if (fd >= 0)
        ::close(fd);
    return -1;
}

/// Who acknowledged the alarm entries of the Reporting state file (sorted), read back by
/// opening the configuration `file` with the state files under `dataRoot`.
inline std::vector<std::string> AcknowledgedInStateFile(const std::filesystem::path& dataRoot,
                                                        const std::filesystem::path& file)
{
    CMatrix_Document document(document_test::OptionsFor(dataRoot));
    EXPECT_TRUE(document.OnOpenDocument(file)) << file;
    std::vector<std::string> acknowledged;
    for (CMatrix_Component* component : document.GetMatrix().GetReportingEvents())
        if (auto* entry = DynamicDowncast<CmReportingEvent>(component); entry && entry->GetThirdTime() != 0)
            acknowledged.push_back(entry->GetText2());
    std::sort(acknowledged.begin(), acknowledged.end());
    document.OnCloseDocument();
    return acknowledged;
}

}  // namespace studio_test
