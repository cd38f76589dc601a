// Listeners whose port another socket holds while the program starts, through the real start-up
// on the example studio: the failure is said once on standard error and in the daily log, the
// listener keeps trying, and once the port is free a peer reaches the program's own listener.
// The loopback gadget connection waits for the program's own gadget listener and never reaches
// the socket that held its port; the zone heartbeats' UDP port held too is said once.

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "app/app_test_support.h"
#include "comm/item_lifecycle.h"
#include "comm/s101/s101_bus_master.h"
#include "comm/system_listeners.h"
#include "gadgets/gadget_connector.h"
#include "gadgets/gadget_server.h"
#include "interconnect/interconnect_server.h"
#include "studio_test_support.h"

namespace listener_held_port_startup_test {

using studio_test::ReadText;
using studio_test::TodaysLog;
using studio_test::WaitFor;

size_t CountOf(const std::string& text, const std::string& part)
{
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}

/// Items of class T made for accepted sockets of the listener on `port`.
template <class T>
size_t InboundItemsOnPort(uint16_t port)
{
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, ":%05u-Client", static_cast<unsigned>(port));
    size_t count = 0;
    CSerial_Admin::ForEachItem([&](CSerial_AdminItem& item) {
        if (dynamic_cast<T*>(&item) && item.GetPortText().ends_with(suffix))
            ++count;
    });
    return count;
}

CSerial_XSwitch_GadgetConnector* FindGadgetLoopback()
{
    CSerial_XSwitch_GadgetConnector* found = nullptr;
    CSerial_Admin::ForEachItem([&](CSerial_AdminItem& item) {
        if (auto* c = dynamic_cast<CSerial_XSwitch_GadgetConnector*>(&item); c && c->GetDisplayName() == "Local-Gadget-Loopback")
            found = c;
    });
    return found;
}

/// A UDP socket bound to 127.0.0.1:port (-1 when the port is taken).
class UdpHolder
{
public:
    explicit UdpHolder(uint16_t port) : m_Fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0))
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (m_Fd >= 0 && ::bind(m_Fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(m_Fd);
            m_Fd = -1;
        }
    }
    ~UdpHolder()
    {
        if (m_Fd >= 0)
            ::close(m_Fd);
    }
    UdpHolder(const UdpHolder&) = delete;
    UdpHolder& operator=(const UdpHolder&) = delete;
    bool IsBound() const { return m_Fd >= 0; }

private:
    int m_Fd;
};

enum class EHeld
{
    Panels,        // "Listener: Panels"
    Interconnect,  // "Listener: Interconnect" and the heartbeats' UDP port of the same number
    Configured,    // the Quartz connection's ":n (TCP)"
};

struct SHeldCase
{
    const char* name;
    const char* listener;  // the port text of the listener whose port is held
    EHeld held;
};

/// Items made for peers of the listener on `port` that are of the listener's client class.
size_t PeersServed(EHeld held, uint16_t port)
{
    switch (held) {
        case EHeld::Panels: return InboundItemsOnPort<CSerial_S101_BusMaster>(port);
        case EHeld::Interconnect: return InboundItemsOnPort<CSerial_InterconnectServer>(port);
        case EHeld::Configured: break;
    }
    return 0;
}

class ListenerHeldPort : public ::testing::TestWithParam<SHeldCase>
{
};

TEST_P(ListenerHeldPort, IsSaidOnceRetriedAndReachedOnceThePortIsFree)
{
    const SHeldCase& c = GetParam();
    auto heldGadgets = std::make_unique<studio_test::TcpServer>();
    ASSERT_NE(heldGadgets->Port(), 0);
    std::unique_ptr<studio_test::TcpServer> held;
    std::unique_ptr<UdpHolder> heldHeartbeats;
    // The zone port is held on TCP and UDP alike: a free TCP port whose UDP number is free too.
    for (int attempt = 0; attempt < 20 && !(held && (c.held != EHeld::Interconnect || heldHeartbeats->IsBound()));
         ++attempt) {
        held = std::make_unique<studio_test::TcpServer>();
        heldHeartbeats = std::make_unique<UdpHolder>(held->Port());
    }
    ASSERT_NE(held->Port(), 0);
    ASSERT_TRUE(c.held != EHeld::Interconnect || heldHeartbeats->IsBound());
    if (c.held != EHeld::Interconnect)
        heldHeartbeats.reset();
    const uint16_t port = held->Port();

    SSystemListenerPorts ports;
    ports.panels = c.held == EHeld::Panels ? port : app_test::FreeLoopbackPort();
    ports.interconnect = c.held == EHeld::Interconnect ? port : app_test::FreeLoopbackPort();
    ports.gadgets = heldGadgets->Port();
    const app_test::ScopedSystemListenerPorts scoped(ports);

    studio_test::StudioRun run;
    example_studio::SOptions options = app_test::FreePortExampleOptions();
    if (c.held == EHeld::Configured)
        options.quartzPort = port;
    example_studio::SResult generated;
    ASSERT_TRUE(run.WriteExample(options, generated));
    ASSERT_TRUE(run.Start());

    const std::string said = std::string(c.listener) + " on port " + std::to_string(port) +
                             " (TCP) cannot listen: Address already in use; retrying every 5 s";
    const std::string gadgetsSaid = "Listener: Gadgets on port " + std::to_string(ports.gadgets) +
                                    " (TCP) cannot listen: Address already in use";
    const std::filesystem::path log = TodaysLog(run.DataRoot());
    ASSERT_TRUE(WaitFor([&] { return run.StatusText().find(said) != std::string::npos; })) << run.StatusText();
    ASSERT_TRUE(WaitFor([&] { return ReadText(log).find(said) != std::string::npos; })) << ReadText(log);
    // Each listener says its own failure when it attaches, in no fixed order.
    EXPECT_TRUE(WaitFor([&] { return run.StatusText().find(gadgetsSaid) != std::string::npos; })) << run.StatusText();
    const std::string heartbeatsSaid = "tqzSync on port " + std::to_string(port) +
                                       " (UDP) cannot listen: Address already in use; retrying every 30 s";
    if (c.held == EHeld::Interconnect)
        EXPECT_TRUE(WaitFor([&] { return run.StatusText().find(heartbeatsSaid) != std::string::npos; }))
            << run.StatusText();
    // While the port is held nobody connects to its holder on the program's behalf.
    EXPECT_EQ(FindGadgetLoopback(), nullptr) << "the loopback is made before the own gadget listener listens";
    EXPECT_EQ(heldGadgets->Accept(std::chrono::milliseconds(0)), nullptr);

    held.reset();
    heldGadgets.reset();

    // A connect within the retry reaches the program's own listener.
    std::unique_ptr<studio_test::TcpPeer> peer;
    if (c.held != EHeld::Configured) {
        EXPECT_TRUE(WaitFor(
            [&] {
                peer = studio_test::TcpPeer::Connect(port);
                return peer->IsConnected() &&
                       WaitFor([&] { return PeersServed(c.held, port) > 0; }, std::chrono::seconds(2));
            },
            std::chrono::seconds(20)))
            << "no item of the listener's class for a peer on port " << port;
    } else {
        EXPECT_TRUE(WaitFor(
            [&] {
                peer = studio_test::TcpPeer::Connect(port);
                return peer->IsConnected() && peer->WaitForText(".P\r", 0, std::chrono::seconds(2));
            },
            std::chrono::seconds(20)))
            << "no greeting on port " << port;
    }
    EXPECT_TRUE(WaitFor([&] { return ReadText(log).find(std::string(c.listener) + " on port " + std::to_string(port) +
                                                        " (TCP) - listening") != std::string::npos; }))
        << ReadText(log);

    // The loopback follows the own gadget listener and is served by it.
    EXPECT_TRUE(WaitFor([&] { return FindGadgetLoopback() != nullptr; }, std::chrono::seconds(20)));
    EXPECT_TRUE(WaitFor([&] { return InboundItemsOnPort<CSerial_GadgetServer_Inbound>(ports.gadgets) > 0; },
                        std::chrono::seconds(20)));

    // Said once however often it was retried.
    EXPECT_EQ(CountOf(run.StatusText(), said), 1u) << run.StatusText();
    EXPECT_EQ(CountOf(ReadText(log), said), 1u) << ReadText(log);
    if (c.held == EHeld::Interconnect)
        EXPECT_EQ(CountOf(run.StatusText(), heartbeatsSaid), 1u) << run.StatusText();
    peer.reset();
    EXPECT_EQ(run.Stop(), kExitClean);
}

INSTANTIATE_TEST_SUITE_P(Listeners, ListenerHeldPort,
                         ::testing::Values(SHeldCase{"Panels", "Listener: Panels", EHeld::Panels},
                                           SHeldCase{"Interconnect", "Listener: Interconnect", EHeld::Interconnect},
                                           SHeldCase{"ConfiguredConnection", "Listener: Connections", EHeld::Configured}),
                         [](const ::testing::TestParamInfo<SHeldCase>& info) { return std::string(info.param.name); });

}  // namespace listener_held_port_startup_test
