// GPIs through the real start-up: the example studio with two GPIs and a TSL 3.1 GPI interface
// on a socat pty pair. A contact closure arriving on the line becomes GPI input 1, the logic
// output 4 follows it through its item, and the interface sends the output's group; the
// "EventTimer" thread runs while the configuration is loaded.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/app_test_support.h"
#include "app/example_studio.h"
#include "app/startup.h"
#include "comm/communication_service.h"
#include "comm/configured_connections.h"
#include "comm/connection_attributes.h"
#include "comm/transport_test_support.h"
#include "document/document_test_support.h"
#include "document/matrix_document.h"
#include "drivers/displays/tsl31_gpio.h"
#include "platform/settings_store.h"
#include "timing/gpi.h"
#include "timing/timeline_timer.h"

namespace gpio_startup_test {

using Bytes = std::vector<uint8_t>;
// Used twice with the same spelling: to build the settings path the connection is written under,
// and to find the running connection after start-up.
constexpr char kConnection[] = "TSL31-GPIs on Studio GPIO";

// Polls `done` on the calling thread about every 5 ms. The condition is tested before the
// deadline, so it runs at least once even with a zero limit, and it may do work of its own, as the
// read from the line below does.
bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10))
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done())
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

/// Adds input 1 "Door" and output 4 "Lamp", which follows the door, to the configuration file.
bool AddGpis(const std::filesystem::path& dataRoot, const std::filesystem::path& file)
{
    // A separate document edits the file and is closed again before the shell exists, so the GPIs
    // reach the program only through its normal load.
    CMatrix_Document::SOptions options;
    options.dataRoot = dataRoot;
    CMatrix_Document document(options);
    if (!document.OnOpenDocument(file))
        return false;
    CMatrix& root = document.GetMatrix();
    auto* door = new CGpi(&root.GetCommissioner());
    door->SetNumberAndDirection(1, CGpi::kInput);
    door->SetName("Door");
    root.GetGpis().AddTail(door);
    auto* lamp = new CGpi(&root.GetCommissioner());
    lamp->SetNumberAndDirection(4, CGpi::kOutput);
    lamp->SetName("Lamp");
    root.GetGpis().AddTail(lamp);
    // One row with the door as its only input item; the 1 in cell (0, 0) makes the lamp go on when
    // the door does.
    lamp->SetRowCount(1);
    lamp->AddInputItem(door, 0);
    lamp->SetCell(0, 0, 1);
    // The result is kept rather than returned at once, so the document is closed even when saving
    // fails.
    const bool saved = document.SaveToFile(file);
    document.OnCloseDocument();
    return saved;
}

TEST(GpioStartup, AContactOnTheLineDrivesAGpiAndTheInterfaceSendsTheFollowingOutput)
{
    if (!transport_test::SocatPair::IsInstalled())
        GTEST_SKIP() << "socat is not installed";
    transport_test::SocatPair pair;
    ASSERT_TRUE(pair.Ready());
    document_test::TempFolder folder;
    const std::filesystem::path dataRoot = folder / "data";
    // Both variables must be set before the shell starts, since they direct it into the temporary
    // folder. Being declared after `folder`, they are destroyed before it.
    app_test::ScopedEnv home("MORVANTIS_HOME", dataRoot.string());
    app_test::ScopedEnv runtime("XDG_RUNTIME_DIR", (folder / "run").string());
    std::filesystem::create_directories(folder / "run");

    const auto options = app_test::FreePortExampleOptions();
    example_studio::SResult generated;
    std::string error;
    ASSERT_TRUE(example_studio::BuildExampleStudio(dataRoot, options, generated, error)) << error;
    ASSERT_TRUE(AddGpis(dataRoot, generated.configuration));
    {
        // The store lives in its own block, so the settings are flushed and the store is gone
        // before the shell starts. The calls return an error value, hence ASSERT_FALSE for
        // success.
        platform::SettingsStore store(generated.settingsFile);
        const std::string key = ConnectionKeyPath(kConnection);
        ASSERT_FALSE(store.SetString(key, "Name", "Studio GPIO"));
        ASSERT_FALSE(store.SetString(key, "Port", pair.Device(0)));
        ASSERT_FALSE(store.SetString(key, "Enabled", "true"));
        // With both bases 0, a GPI's number is address * 4 + bit: input 1 is address 0, bit 1, and
        // output 4 is address 1, bit 0. Eight outputs therefore cover addresses 0 and 1, which
        // takes in the lamp.
        ASSERT_FALSE(store.SetString(key, "Base-Inputs", "#0"));
        ASSERT_FALSE(store.SetString(key, "Base-Outputs", "#0"));
        ASSERT_FALSE(store.SetString(key, "Outputs", "#8"));
        ASSERT_FALSE(store.Flush());
    }
    // O_NOCTTY keeps the pty from becoming the test's controlling terminal; O_NONBLOCK makes a
    // read with nothing waiting return at once.
    const int peer = ::open(pair.Device(1).c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(peer, 0);

    const app_test::ScopedFreeListenerPorts listenerPorts;
    SStartupOptions startup;
    startup.arguments = {"morvantis", "-Headless", "-NoMonitor"};
    startup.statusOutput = [](std::string_view) {};
    CApplicationShell shell(std::move(startup));
    ASSERT_TRUE(shell.InitInstance());
    ASSERT_TRUE(shell.GetConfigurationLoadedMs().has_value());
    EXPECT_EQ(GetEventTimerThreadCount(), 1) << "the loaded configuration runs the deferred-action thread";
    CMatrix_Document* document = shell.Document();
    ASSERT_NE(document, nullptr);
    // Nothing is written to the line until the driver runs. The shared pointer is local to each
    // poll, so the test keeps no reference to the connection into shutdown.
    ASSERT_TRUE(WaitFor([&] {
        std::shared_ptr<CConnection> connection = CConnection::FindConnection(kConnection);
        return connection && dynamic_cast<CSerial_GPIO_TSL31*>(connection->GetItem()) &&
               CSerial_Admin::IsItemRunning(connection->GetItem());
    })) << "the GPI interface did not start";

    // Address 0, tally bit 1: GPI input 1.
    Bytes message(18, 0x20);
    // The first byte is 0x80 plus the address, the second holds the tally bits (0x02 is bit 1),
    // and the 16 blanks left from the fill are the text.
    message[0] = 0x80;
    message[1] = 0x02;
    ASSERT_EQ(::write(peer, message.data(), message.size()), 18);
    EXPECT_TRUE(WaitFor([&] { return document->LookupGpiState(CGpi::kInput, 1)->IsSet() != 0; }));
    EXPECT_TRUE(WaitFor([&] { return document->LookupGpiState(CGpi::kOutput, 4)->IsSet() != 0; }))
        << "the lamp follows the door";
    // Output 4 is bit 0 of group 1: the interface sends 0x81 0x01 and 16 blanks.
    Bytes received;
    // Bytes accumulate across polls because a message may arrive in pieces, and the pair is
    // searched for at any offset because other groups may be sent first.
    EXPECT_TRUE(WaitFor([&] {
        const Bytes more = transport_test::ReadSome(peer, 18, std::chrono::milliseconds(20));
        received.insert(received.end(), more.begin(), more.end());
        for (size_t at = 0; at + 1 < received.size(); ++at)
            if (received[at] == 0x81 && received[at + 1] == 0x01)
                return true;
        return false;
    })) << received.size() << " bytes";

    // The thread count is checked after the exit, which must have ended the timer thread; the
    // peer's end stays open until then.
    EXPECT_EQ(shell.ExitInstance(), kExitClean);
    EXPECT_EQ(GetEventTimerThreadCount(), 0);
    ::close(peer);
}

}  // namespace gpio_startup_test
