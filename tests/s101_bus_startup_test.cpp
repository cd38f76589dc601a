// The S101 bus through the program's own start-up: a data root whose settings hold a
// "ConsoleBus" connection to an Ethernet gateway (a listener of the test on a free loopback
// port, with a scripted device behind it) and a firmware file. The running program polls the
// device, identifies it, registers it in the settings, sends it the clock and updates its
// firmware; the daily log has the update and the settings file keeps the device after the exit.

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "app/app_test_support.h"
#include "app/startup.h"
#include "comm/configured_connections.h"
#include "comm/connection_attributes.h"
#include "comm/s101/s101_bus_master.h"
#include "comm/s101/s101_test_support.h"
#include "comm/system_listeners.h"
#include "platform/guid.h"
#include "platform/settings_store.h"
#include "studio_test_support.h"

namespace s101_bus_startup_test {

using s101_test::Bytes;

using studio_test::ReadText;
using studio_test::TodaysLog;

/// Polls `done` for up to 20 s.
bool WaitFor(const std::function<bool()>& done)
{
    return studio_test::WaitFor(done, std::chrono::seconds(20));
}

TEST(S101BusStartup, TheProgramRunsAConfiguredBusAndRegistersAndUpdatesItsDevice)
{
    app_test::TempHome home;
    const std::filesystem::path dataRoot = home.Home();
    s101_test::Gateway gateway;
    ASSERT_NE(gateway.Port(), 0);
    const std::string port = "127.0.0.1:" + std::to_string(gateway.Port());

    // A kind-0 image for the device's firmware class.
    Bytes image(600);
    for (size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<uint8_t>(i % 200);
    std::copy_n("*pFL", 4, image.begin() + 32);
    image[32 + 4] = 0x05;   // offered version 0x0105
    image[32 + 6] = 0;      // kind 0
    image[32 + 10] = 0x34;  // offered class 0x1234
    image[32 + 11] = 0x12;
    std::filesystem::create_directories(dataRoot / "Firmware");
    std::ofstream(dataRoot / "Firmware" / "Firmware.1234.pFL", std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));

    {
        platform::SettingsStore store(dataRoot / CApplication::kSettingsFileName);
        const std::string key = ConnectionKeyPath("ConsoleBus on " + port);
        store.SetString(key, "Name", "Desk Bus");
        store.SetString(key, "Port", port);
        store.SetString(key, "GUID", platform::ToString(platform::NewGuid(), true));
        store.SetString(key, "Enabled", "true");
        store.SetDword("Stalmerund\\Morvantis\\Settings", "Firmware Update Delay", 200);
        store.SetString("Stalmerund\\Morvantis\\Settings", "Live Server", "false");
    }

    const app_test::ScopedSystemListenerPorts listenerPorts({0, 0, 0});
    SStartupOptions startup;
    startup.arguments = {"morvantis", "-Headless", "-NoMonitor"};
    startup.statusOutput = [](std::string_view) {};
    CApplicationShell shell(std::move(startup));
    ASSERT_TRUE(shell.InitInstance());

    s101_test::ScriptedDevice device;
    ASSERT_TRUE(WaitFor([&] { return gateway.Accept() >= 0; })) << "the program did not connect to the gateway";
    {
        s101_test::DeviceOnDescriptor served(device, gateway.Accept());
        std::shared_ptr<CConnection> connection = CConnection::FindConnection("ConsoleBus on " + port);
        ASSERT_NE(connection, nullptr);
        EXPECT_NE(dynamic_cast<CSerial_S101_BusMaster*>(connection->GetItem()), nullptr);

        EXPECT_TRUE(WaitFor([&] { return device.Time().has_value(); })) << "polls " << device.Polls();
        EXPECT_TRUE(WaitFor([&] { return device.FirmwareFinished(); }));
        const std::filesystem::path log = TodaysLog(dataRoot);
        EXPECT_TRUE(WaitFor([&] { return ReadText(log).find(port + "-005 - Firmware Upload Complete...") != std::string::npos; }))
            << ReadText(log);
    }
    EXPECT_EQ(shell.ExitInstance(), kExitClean);

    // The device's entry outlives the program.
    platform::SettingsStore store(dataRoot / CApplication::kSettingsFileName);
    const std::string key = "Stalmerund\\Morvantis\\Registered Devices\\01-02-03-04-05-06 [12345]";
    EXPECT_EQ(store.GetString(key, "Name"), "Scripted");
    EXPECT_EQ(store.GetString(key, "Port"), port);
    EXPECT_EQ(store.GetDword(key, "ID"), 5u);
    EXPECT_EQ(store.GetDword(key, "Identifier"), 1403u);
}

}  // namespace s101_bus_startup_test
