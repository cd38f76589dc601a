// A configured "ConsoleBus" connection with a scripted device behind it, once over a socat pty
// pair at "115200,N,8,1" and once over TCP to a gateway on a free loopback port. The
// communication service runs with its I/O threads; the test is the "Timer" thread, whose ticks
// carry the elapsed milliseconds of a fake clock. That clock runs about ten times as fast as
// real time, so it stands still while the device is behind with its poll answers (below).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "comm/comm_test_support.h"
#include "comm/configured_connections.h"
#include "comm/connection_attributes.h"
#include "comm/item_lifecycle.h"
#include "comm/s101/s101_bus_master.h"
#include "comm/s101/s101_test_support.h"
#include "comm/transport_test_support.h"
#include "core/test_support.h"
#include "engine/engine_test_support.h"

namespace s101_bus_link_test {

using s101_test::Bytes;
using s101_test::ScriptedDevice;

using s101_test::Gateway;

enum class ELink
{
    Pty,
    Tcp
};

class S101BusLinkTest : public s101_test::S101Fixture
{
protected:
    void SetUp() override
    {
        s101_test::S101Fixture::SetUp();
        m_App.WriteProfileInt(CApplication::kSettings, "Firmware Update Delay", 100);
        SSerial_AdminOptions options;
        options.ioThreads = 2;
        options.startTimerThread = false;
        options.startPortB = false;
        CSerial_Admin::Start(options);
        m_Started = true;
        CSerial_Admin::OnConfigurationLoaded(&Document(), &Root());
    }
    void TearDown() override
    {
        if (m_Started)
        {
            for (CSerial_AdminItem* item : CSerial_Admin::GetItems())
                CSerial_Admin::ItemTerminate(item);
            for (int n = 0; n < 2000 && CSerial_Admin::HasLifecycleWork(); ++n)
            {
                CSerial_Admin::RestartSupervisor(10);
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            CSerial_Admin::Stop();
            CSerial_Admin::ResetForTesting();
            CConnection::shutdownConnections();
        }
        m_Device.reset();
        m_ScriptedDevice.reset();
        if (m_PeerFd >= 0)
            ::close(m_PeerFd);
        m_Pair.reset();
        m_Gateway.reset();
        s101_test::S101Fixture::TearDown();
    }

    /// Configures and starts "ConsoleBus on ..." for the link of the test and serves a scripted
    /// device on the far end (it lives until the end of the test, after its reader thread).
    ScriptedDevice& StartBus(const ScriptedDevice::SConfig& config = {})
    {
        m_ScriptedDevice.emplace(config);
        ScriptedDevice& device = *m_ScriptedDevice;
        StartBusFor(device);
        return device;
    }
    void StartBusFor(ScriptedDevice& device)
    {
        std::string port;
        if (m_Link == ELink::Pty)
        {
            m_Pair = std::make_unique<transport_test::SocatPair>();
            ASSERT_TRUE(m_Pair->Ready());
            port = m_Pair->Device(0);
            m_PeerFd = ::open(m_Pair->Device(1).c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
            ASSERT_GE(m_PeerFd, 0);
            m_Device = std::make_unique<s101_test::DeviceOnDescriptor>(device, m_PeerFd);
        }
        else
        {
            m_Gateway = std::make_unique<Gateway>();
            ASSERT_NE(m_Gateway->Port(), 0);
            port = "127.0.0.1:" + std::to_string(m_Gateway->Port());
        }
        const std::string keyName = "ConsoleBus on " + port;
        const std::string key = ConnectionKeyPath(keyName);
        m_Store->SetString(key, "Port", port);
        m_Store->SetString(key, "Trace", "true");
        m_Connection = CConnection::Initialize_Entry(keyName);
        ASSERT_NE(m_Connection, nullptr);
        ASSERT_TRUE(CSerial_Admin::ItemStart(m_Connection));
        ASSERT_TRUE(Pump([&] { return Bus() != nullptr; })) << "no bus master was made";
        if (m_Link == ELink::Tcp)
            ASSERT_TRUE(Pump([&] {
                if (m_Gateway->Accept() < 0)
                    return false;
                m_Device = std::make_unique<s101_test::DeviceOnDescriptor>(device, m_Gateway->Accept());
                return true;
            })) << "the bus did not connect to the gateway";
    }
    CSerial_S101_BusMaster* Bus()
    {
        return m_Connection ? dynamic_cast<CSerial_S101_BusMaster*>(m_Connection->GetItem()) : nullptr;
    }
    /// `read` of the bus master under its item lock, as the I/O threads change its tables under
    /// it; `fallback` while there is no bus.
    template <class T, class F>
    T ReadBus(T fallback, F read)
    {
        CSerial_S101_BusMaster* bus = Bus();
        if (!bus)
            return fallback;
        CxLockGuard hold(&bus->GetItemLock(), CxLockGuard::eLockRead);
        return read(*bus);
    }
    bool HasSlave(int address)
    {
        return ReadBus(false, [&](CSerial_S101_BusMaster& bus) { return bus.GetSlave(address) != nullptr; });
    }
    /// The firmware transfer state of the driver at the address, -1 without one.
    int32_t FirmwareState(int address)
    {
        return ReadBus(int32_t{-1}, [&](CSerial_S101_BusMaster& bus) {
            const CSerial_S101_Slave* slave = bus.GetSlave(address);
            return slave ? slave->GetFirmwareState() : int32_t{-1};
        });
    }
    /// Whether the scripted device (address 5) is behind with its answers: it has answered, and
    /// the bus has polled it 50 times since (it is removed after 200). The sweep's and a pause's
    /// lower values do not count.
    bool IsDeviceBehind()
    {
        constexpr uint32_t kBehindCycles = 50;
        const uint32_t liveness = ReadBus(uint32_t{0}, [](CSerial_S101_BusMaster& bus) { return bus.GetLiveness(5); });
        return liveness > CSerial_S101::kLivenessSweep && liveness <= CSerial_S101::kLivenessAnswered - kBehindCycles;
    }
    /// Ticks of 10 ms (and queue passes) until `done` holds, for at most 20 s of real time. While
    /// the scripted device is behind (a loaded machine is slow to carry the bytes through the pty
    /// or to run its thread), ticks carry 0 ms: the fake clock waits for it, and the bus does not
    /// take it for gone.
    bool Pump(const std::function<bool()>& done)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline)
        {
            const uint32_t step = IsDeviceBehind() ? 0 : 10;
            m_FakeMs += step;
            CSerial_Admin::RestartSupervisor(step);
            RunQueues();
            if (done())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }
    void WriteFirmware(uint16_t firmwareClass, const Bytes& bytes)
    {
        char name[32];
        std::snprintf(name, sizeof name, "Firmware.%04x.pFL", firmwareClass);
        std::ofstream(FirmwareFolder() / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    static Bytes Image(size_t length, uint8_t kind, uint16_t offeredClass)
    {
        Bytes image(length);
        for (size_t i = 0; i < length; ++i)
            image[i] = static_cast<uint8_t>((i * 7 + 3) % 0xF7);
        std::copy_n("*pFL", 4, image.begin() + 8);
        image[8 + 4] = 0x07;  // version 0x0107
        image[8 + 5] = 0x01;
        image[8 + 6] = kind;
        image[8 + 10] = static_cast<uint8_t>(offeredClass);
        image[8 + 11] = static_cast<uint8_t>(offeredClass >> 8);
        return image;
    }

    /// Whether the link can be tested here.
    bool Use(ELink link)
    {
        m_Link = link;
        return link != ELink::Pty || transport_test::SocatPair::IsInstalled();
    }
    void Road();
    void ConcurrentQueueing();

    ELink m_Link = ELink::Tcp;
    bool m_Started = false;
    uint64_t m_FakeMs = 0;  // the fake clock's time so far
    std::unique_ptr<transport_test::SocatPair> m_Pair;
    std::unique_ptr<Gateway> m_Gateway;
    int m_PeerFd = -1;
    std::unique_ptr<s101_test::DeviceOnDescriptor> m_Device;
    std::optional<ScriptedDevice> m_ScriptedDevice;
    std::shared_ptr<CConnection> m_Connection;
};

void S101BusLinkTest::Road()
{
    engine_test::ScopedTimeZone zone("CET-1CEST,M3.5.0,M10.5.0/3");
    WriteFirmware(0x1234, Image(1000, 0, 0x1234));
    ScriptedDevice::SConfig config;
    config.hardwareAddress.clear();  // it asks for a GUID
    ScriptedDevice& device = StartBus(config);
    if (HasFatalFailure())
        return;
    ASSERT_NE(Bus(), nullptr);
    EXPECT_EQ(Bus()->GetBaudRate(), m_Link == ELink::Pty ? 115200u : 0u);

    // Swept, polled, identified, given a GUID and registered under it.
    ASSERT_TRUE(Pump([&] { return device.AssignedGuid() && device.Zone() && device.Time(); }))
        << "polls " << device.Polls();
    EXPECT_GE(device.Polls(), 1);
    std::array<uint8_t, 16> guidBytes{};
    std::copy_n(device.AssignedGuid()->begin(), 16, guidBytes.begin());
    const std::string guid = platform::ToString(platform::FromBytes(guidBytes), true);
    const std::string key = DeviceKey(guid + " [12345]");
    EXPECT_EQ(m_Store->GetString(key, "GUID"), guid);
    EXPECT_EQ(m_Store->GetString(key, "Name"), "Scripted");
    EXPECT_EQ(m_Store->GetDword(key, "Identifier"), 1403u);
    EXPECT_EQ(m_Store->GetString(key, "Port"), Bus()->GetDisplayName());
    EXPECT_EQ(device.Zone()->daylight, 0);
    EXPECT_EQ(device.Zone()->bias, -3600);
    EXPECT_EQ(device.Zone()->daylightBias, -3600);
    EXPECT_EQ(device.Time()->first, 1704067200u);

    // Kind 0 after the firmware query.
    ASSERT_TRUE(Pump([&] { return device.FirmwareFinished(); }));
    EXPECT_EQ(device.FirmwareImage().size(), CSerial_S101_Slave::kKindZeroImageBytes);
    EXPECT_TRUE(Pump([&] { return Log().find("Firmware Upload Complete...") != std::string::npos; }));

    // A new file in the firmware folder: the device is asked again and reports a class whose
    // file is a kind-1 image.
    device.ClearFirmware();
    device.SetFirmwareClass(0x2201);
    const Bytes kindOne = Image(3000, 1, 0x2200);
    WriteFirmware(0x2201, kindOne);
    CSerial_Admin::NoteFolderChanged(CSerial_Admin::kFirmwareFolder);
    ASSERT_TRUE(Pump([&] { return device.FirmwareFinished(); }));
    Bytes received = device.FirmwareImage();
    received.resize(kindOne.size(), 0xFF);
    EXPECT_EQ(received, kindOne);

    // A wrong CRC stops the next transfer; the device's next reply is out of step.
    device.ClearFirmware();
    device.SetCorruptBlockReply(2);
    test_support::TraceCapture trace;
    CSerial_Admin::NoteFolderChanged(CSerial_Admin::kFirmwareFolder);
    ASSERT_TRUE(Pump([&] { return device.FirmwareBlocks() >= 2; }));
    // The corrupt reply reaches the driver after the block: wait for it to end the transfer.
    ASSERT_TRUE(Pump([&] { return FirmwareState(5) == CSerial_S101_Slave::eeFirmwareIdle; }))
        << "state " << FirmwareState(5);
    const uint64_t second = m_FakeMs + 1000;
    Pump([&] { return m_FakeMs >= second; });  // a second of the bus: no further block goes out
    EXPECT_EQ(device.FirmwareBlocks(), 2);
    EXPECT_FALSE(device.FirmwareFinished());
    EXPECT_NE(trace.Text().find(Bus()->GetDisplayName() + "-005 - Firmware Update Failure: Invalid CRC Returned ("),
              std::string::npos);
    m_Device->Send(s101_test::Frame({5, 0x85, 0x05, 0x00, 0x00, 0x00, 0x00}));
    EXPECT_TRUE(Pump([&] { return Log().find("Firmware Update Failure: Acknowledge Offsync") != std::string::npos; }));
}

// Frames queued from another thread while the bus runs all reach the device, in order.
void S101BusLinkTest::ConcurrentQueueing()
{
    ScriptedDevice& device = StartBus();
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(Pump([&] { return HasSlave(5); }));
    constexpr int kFrames = 300;
    std::atomic<bool> go{false};
    std::thread producer([&] {
        while (!go)
            std::this_thread::yield();
        for (int n = 0; n < kFrames; ++n)
        {
            const Bytes m = {5, 0x20, static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8)};
            Bus()->QueueFrame(m.data(), m.size(), n % 3 == 0);
        }
    });
    go = true;
    const auto received = [&] {
        std::vector<int> numbers;
        for (const Bytes& m : device.Messages())
            if (m.size() == 4 && m[1] == 0x20)
                numbers.push_back(m[2] | m[3] << 8);
        return numbers;
    };
    const bool all = Pump([&] { return received().size() == kFrames; });
    producer.join();
    ASSERT_TRUE(all) << received().size();
    const std::vector<int> numbers = received();
    for (int n = 0; n < kFrames; ++n)
        EXPECT_EQ(numbers[static_cast<size_t>(n)], n);
}

TEST_F(S101BusLinkTest, OverAPtyADeviceIsSweptIdentifiedRegisteredClockedAndUpdated)
{
    if (!Use(ELink::Pty))
        GTEST_SKIP() << "socat is not installed";
    Road();
}

TEST_F(S101BusLinkTest, OverTcpADeviceIsSweptIdentifiedRegisteredClockedAndUpdated)
{
    Use(ELink::Tcp);
    Road();
}

TEST_F(S101BusLinkTest, OverAPtyConcurrentQueueingWhileTheBusRuns)
{
    if (!Use(ELink::Pty))
        GTEST_SKIP() << "socat is not installed";
    ConcurrentQueueing();
}

TEST_F(S101BusLinkTest, OverTcpConcurrentQueueingWhileTheBusRuns)
{
    Use(ELink::Tcp);
    ConcurrentQueueing();
}

}  // namespace s101_bus_link_test
