// The heartbeat manager's port ("tqzSync"): bound to the zone port and bind address, and bound
// again on the retry when another socket held the port at the start.
#include "interconnect/interconnect_manager.h"

#include <gtest/gtest.h>

#include <asio/ip/udp.hpp>

#include <memory>

#include "comm/system_listeners.h"
#include "comm/transport_test_support.h"

namespace interconnect_manager_test {

constexpr uint32_t kLoopback = 0x7F000001;

/// The zone port and bind address for the test, put back afterwards.
class ScopedZoneEndpoint
{
public:
    ScopedZoneEndpoint(uint16_t port, uint32_t bindAddress) : m_Saved(GetSystemListenerPorts())
    {
        SSystemListenerPorts ports = m_Saved;
        ports.interconnect = port;
        ports.bindAddress = bindAddress;
        SetSystemListenerPorts(ports);
    }
    ~ScopedZoneEndpoint() { SetSystemListenerPorts(m_Saved); }

private:
    SSystemListenerPorts m_Saved;
};

TEST(InterconnectManagerTest, AZonePortHeldElsewhereIsBoundOnTheRetry)
{
    transport_test::IoThread io;
    asio::io_context holderContext;
    auto holder = std::make_unique<asio::ip::udp::socket>(
        holderContext, asio::ip::udp::endpoint(asio::ip::address_v4::loopback(), 0));
    const uint16_t port = holder->local_endpoint().port();
    ScopedZoneEndpoint endpoint(port, kLoopback);

    auto manager = std::make_unique<CSerial_InterconnectManager>();
    manager->Initialize();
    ASSERT_NE(manager->GetTransport(), nullptr);
    manager->GetTransport()->UseIoContext(io.Context());
    manager->OnSerial_Attach();
    EXPECT_FALSE(manager->IsConnectionOpen()) << "the port is held";

    holder.reset();
    manager->OnTimer(CSerial_InterconnectManager::kRetryTimerMs - 1);
    EXPECT_FALSE(manager->IsConnectionOpen()) << "before the retry";
    manager->OnTimer(1);
    ASSERT_TRUE(manager->IsConnectionOpen()) << "on the retry";
    auto& udp = static_cast<CSerial_Connection_UDP&>(*manager->GetTransport());
    EXPECT_EQ(udp.GetLocalPort(), port);
    manager.reset();  // the port goes before the I/O thread

}

}  // namespace interconnect_manager_test
