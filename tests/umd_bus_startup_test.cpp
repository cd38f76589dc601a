// The own UMD bus through the program's start-up, on the example studio: a "UMD-Bus" connection
// on one end of a socat pty pair at "115200,N,8,2" makes the bus driver; a monitor display added
// while the program runs goes out on the line as its windows, and a Quartz take on its target
// sends the target's new label (the source's) to every display.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "app/example_studio.h"
#include "comm/configured_connections.h"
#include "comm/connection_attributes.h"
#include "comm/transport_test_support.h"
#include "core/read_write_lock.h"
#include "drivers/displays/umd_tqz.h"
#include "ember/s101_codec.h"
#include "engine/request_queue.h"
#include "model/monitor_display.h"
#include "platform/guid.h"
#include "platform/settings_store.h"
#include "studio_test_support.h"

namespace umd_bus_startup_test {

using Bytes = std::vector<uint8_t>;
using studio_test::WaitFor;

/// The other end of the line: collects the payloads of the frames that arrive.
class CBusPeer
{
public:
    explicit CBusPeer(const std::string& device)
        : m_Fd(::open(device.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC))
    {
    }
    ~CBusPeer()
    {
        if (m_Fd >= 0)
            ::close(m_Fd);
    }
    bool IsOpen() const { return m_Fd >= 0; }
    /// Waits until a payload for which `match` holds has arrived.
    template <class Match>
    bool WaitFor(Match match)
    {
        return studio_test::WaitFor([&] {
            Read();
            for (const Bytes& payload : m_Payloads)
                if (match(payload))
                    return true;
            return false;
        });
    }

private:
    void Read()
    {
        pollfd p{m_Fd, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0)
            return;
        uint8_t buffer[4096];
        const ssize_t n = ::read(m_Fd, buffer, sizeof buffer);
        for (ssize_t i = 0; i < n; ++i)
            if (m_Decoder.Feed(buffer[i]) == ES101Event::eeFrame)
                m_Payloads.emplace_back(m_Decoder.GetMessage(), m_Decoder.GetMessage() + m_Decoder.GetMessageLength());
    }

    int m_Fd;
    CS101_Decoder m_Decoder;
    std::vector<Bytes> m_Payloads;
};

/// Whether the payload is a 0x0D for the number whose first text is `text`.
bool IsLabels(const Bytes& payload, uint16_t number, const std::string& text)
{
    return payload.size() >= 6 + text.size() && payload[0] == 0xCD && payload[1] == 0xFF && payload[2] == 0x0D &&
           payload[3] == (number & 0xFF) && payload[4] == (number >> 8) &&
           std::string(payload.begin() + 5, payload.begin() + 5 + static_cast<std::ptrdiff_t>(text.size())) == text &&
           payload[5 + text.size()] == 0;
}

TEST(UmdBusStartup, ADisplayGoesOutOnTheLineAndATakeSendsItsNewLabel)
{
    if (!transport_test::SocatPair::IsInstalled())
        GTEST_SKIP() << "socat is not installed";
    transport_test::SocatPair pair;
    ASSERT_TRUE(pair.Ready());
    studio_test::StudioRun run;
    const example_studio::SOptions options = app_test::FreePortExampleOptions();
    example_studio::SResult example;
    ASSERT_TRUE(run.WriteExample(options, example));
    const std::string key = "UMD-Bus on Studio Displays";
    {
        platform::SettingsStore store(example.settingsFile);
        const std::string path = ConnectionKeyPath(key);
        example_studio::WriteConnection(store, path, "Studio Displays", pair.Device(0),
                                        platform::ToString(platform::NewGuid(), true), false);
        store.SetString(path, "Port Settings", "115200,N,8,2");
        ASSERT_FALSE(store.Flush());
    }
    CBusPeer peer(pair.Device(1));
    ASSERT_TRUE(peer.IsOpen());
    ASSERT_TRUE(run.Start());
    ASSERT_TRUE(WaitFor([&] {
        std::shared_ptr<CConnection> connection = CConnection::FindConnection(key);
        return connection && dynamic_cast<CSerial_UMD_TQZ*>(connection->GetItem());
    })) << "the connection's row made the bus driver";
    EXPECT_TRUE(peer.WaitFor([](const Bytes& payload) {
        return payload.size() == 15 && payload[1] == 0xFF && payload[2] == 0x05 && payload[3] == 0x01 && payload[4] == 0xF0;
    })) << "the clock goes out once a second";

    // The editor's change: display 7 with one window showing the third Video target.
    CmSignal* target = run.Signal("Video Out 03");
    ASSERT_NE(target, nullptr);
    uint16_t number = 0;
    {
        CxLockGuard hold(&g_EngineLock, CxLockGuard::eLockWrite);
        auto* display = new CMonitorDisplay(&run.Root().GetCommissioner());
        display->SetNumber(7);
        auto* item = new CMonitorDisplay_Item(display);
        item->SetRect({0, 0, 160, 16});
        item->SetComponent(target);
        display->GetLine(0)->push_back(item);
        run.Root().GetMonitorDisplays().AddTail(display);
        display->SetModified(display);
        number = target->GetRuntimeId();
    }
    EXPECT_TRUE(peer.WaitFor([&](const Bytes& payload) {
        return payload.size() == 6 && payload[1] == 7 && payload[2] == 0x02 && payload[4] == (number & 0xFF) &&
               payload[5] == (number >> 8);
    })) << "the window shows the target";
    EXPECT_TRUE(peer.WaitFor([&](const Bytes& payload) { return IsLabels(payload, number, "Video Out 03"); }));

    ASSERT_TRUE(studio_test::TakeOverQuartz(options.quartzPort));
    EXPECT_TRUE(peer.WaitFor([&](const Bytes& payload) { return IsLabels(payload, number, "Video In 07"); }))
        << "the take's label";
    EXPECT_EQ(run.Stop(), kExitClean);
}

}  // namespace umd_bus_startup_test
