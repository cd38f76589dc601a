// Listeners whose port another socket holds while the program starts, through the real start-up
// on the example studio: the failure is said once on standard error and in the daily log, the
// listener keeps trying, and once the port is free a peer reaches the program's own listener.
// The loopback gadget connection waits for the program's own gadget listener and never reaches
// the socket that held its port.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/app_test_support.h"
#include "comm/item_lifecycle.h"
#include "comm/s101/s101_bus_master.h"
#include "comm/system_listeners.h"
#include "gadgets/gadget_connector.h"
#include "gadgets/gadget_server.h"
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

class ScopedListenerPorts
{
public:
    explicit ScopedListenerPorts(const SSystemListenerPorts& ports) : m_Saved(SetSystemListenerPorts(ports)) {}
    ~ScopedListenerPorts() { SetSystemListenerPorts(m_Saved); }
    ScopedListenerPorts(const ScopedListenerPorts&) = delete;
    ScopedListenerPorts& operator=(const ScopedListenerPorts&) = delete;

private:
    SSystemListenerPorts m_Saved;
};

struct SHeldCase
{
    const char* name;
    const char* listener;  // the port text of the listener whose port is held
    bool panels;           // the panels port is held (else the Quartz connection's ":n (TCP)")
};

class ListenerHeldPort : public ::testing::TestWithParam<SHeldCase>
{
};

TEST_P(ListenerHeldPort, IsSaidOnceRetriedAndReachedOnceThePortIsFree)
{
    const SHeldCase& c = GetParam();
    auto held = std::make_unique<studio_test::TcpServer>();
    auto heldGadgets = std::make_unique<studio_test::TcpServer>();
    ASSERT_NE(held->Port(), 0);
    ASSERT_NE(heldGadgets->Port(), 0);
    const uint16_t port = held->Port();

    SSystemListenerPorts ports;
    ports.panels = c.panels ? port : app_test::FreeLoopbackPort();
    ports.interconnect = app_test::FreeLoopbackPort();
    ports.gadgets = heldGadgets->Port();
    ScopedListenerPorts scoped(ports);

    studio_test::StudioRun run;
    example_studio::SOptions options = app_test::FreePortExampleOptions();
    if (!c.panels)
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
    EXPECT_NE(run.StatusText().find(gadgetsSaid), std::string::npos) << run.StatusText();
    // While the port is held nobody connects to its holder on the program's behalf.
    EXPECT_EQ(FindGadgetLoopback(), nullptr) << "the loopback is made before the own gadget listener listens";
    EXPECT_EQ(heldGadgets->Accept(std::chrono::milliseconds(0)), nullptr);

    held.reset();
    heldGadgets.reset();

    // A connect within the retry reaches the program's own listener.
    std::unique_ptr<studio_test::TcpPeer> peer;
    if (c.panels) {
        EXPECT_TRUE(WaitFor(
            [&] {
                peer = studio_test::TcpPeer::Connect(port);
                return peer->IsConnected() &&
                       WaitFor([&] { return InboundItemsOnPort<CSerial_S101_BusMaster>(port) > 0; },
                               std::chrono::seconds(2));
            },
            std::chrono::seconds(20)))
            << "no bus master for a peer on port " << port;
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
    peer.reset();
    EXPECT_EQ(run.Stop(), kExitClean);
}

INSTANTIATE_TEST_SUITE_P(Listeners, ListenerHeldPort,
                         ::testing::Values(SHeldCase{"Panels", "Listener: Panels", true},
                                           SHeldCase{"ConfiguredConnection", "Listener: Connections", false}),
                         [](const ::testing::TestParamInfo<SHeldCase>& info) { return std::string(info.param.name); });

}  // namespace listener_held_port_startup_test
