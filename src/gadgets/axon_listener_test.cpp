#include "gadgets/axon_listener.h"

#include <gtest/gtest.h>

#include <poll.h>

#include <asio/ip/tcp.hpp>
#include <asio/ip/udp.hpp>

#include <algorithm>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/precise_clock.h"
#include "core/read_write_lock.h"
#include "core/test_support.h"
#include "gadgets/axon_frame.h"
#include "gadgets/axon_frame_port.h"
#include "gadgets/axon_protocol.h"
#include "gadgets/gadget_driver_test_support.h"

namespace axon_listener_test {

using Bytes = std::vector<uint8_t>;
using asio::ip::udp;
constexpr uint32_t kLoopback = 0x7F000001;

bool WaitUntil(const std::function<bool()>& done)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (!done())
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

bool Readable(int fd, int ms)
{
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, ms) > 0;
}

std::string Hex(const uint8_t* bytes, size_t length)
{
    return test_support::Hex(std::string(reinterpret_cast<const char*>(bytes), length));
}

/// The listener with its discovery pointed at a scripted frame on loopback (a free port) and
/// listening on a free port of its own.
class AxonListenerTest : public gadget_driver_test::CGadgetDriverFixture
{
protected:
    void SetUp() override
    {
        CGadgetDriverFixture::SetUp();
        // The frame's TCP port of the same number stays bound and not listening: the TCP device's
        // connects are refused, and no other program can take the port meanwhile.
        for (int attempt = 0; attempt < 50 && !m_Reserved.is_open(); ++attempt)
        {
            m_Frame = udp::socket(m_Context, udp::endpoint(asio::ip::address_v4::loopback(), 0));
            asio::error_code error;
            asio::ip::tcp::socket reserved(m_Context);
            reserved.open(asio::ip::tcp::v4());
            reserved.bind(asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), m_Frame.local_endpoint().port()), error);
            if (!error)
                m_Reserved = std::move(reserved);
        }
        ASSERT_TRUE(m_Reserved.is_open()) << "no port free for both UDP and TCP";
        SetAxonFramePort(m_Frame.local_endpoint().port());
        m_SavedDiscovery = SetAxonDiscovery({kLoopback, 0});
    }
    void TearDown() override
    {
        m_Listener.reset();  // leaves its devices, which end with it
        CGadgetDriverFixture::TearDown();
        SetAxonDiscovery(m_SavedDiscovery);
        SetAxonFramePort(axon::kAxonPort);
    }
    void Tick(uint32_t ms)
    {
        CxLockGuard hold(&m_Listener->GetItemLock(), CxLockGuard::eLockWrite);
        m_Listener->OnTick(ms);
    }
    /// The devices the program has for the loopback frame, with their state.
    std::vector<std::string> Devices()
    {
        std::vector<std::string> found;
        std::lock_guard<std::mutex> hold(g_AxonFramesLock);
        for (CSerial_Gadget_AxonFrame* device : g_AxonFrames)
            if (device->GetAddress() == kLoopback)
            {
                CxLockGuard item(&device->GetItemLock(), CxLockGuard::eLockRead);
                found.push_back(std::string(device->IsOnTcp() ? "tcp " : "udp ") +
                                CSerial_Gadget_AxonFrame::StateName(device->GetState()));
            }
        return found;
    }

    ScopedFakeClock m_Clock;
    asio::io_context m_Context;
    udp::socket m_Frame{m_Context};
    asio::ip::tcp::socket m_Reserved{m_Context};
    SAxonDiscovery m_SavedDiscovery;
    std::unique_ptr<CSerial_Axon_Listener> m_Listener = std::make_unique<CSerial_Axon_Listener>();
};

// Five seconds after start the discovery goes out twice; the frame's reply makes its devices
// (once), reaches them and is traced in the message's text form.
TEST_F(AxonListenerTest, TheFirstDiscoveryAfterFiveSecondsFindsAFrameWhoseReplyMakesItsDevices)
{
    test_support::TraceCapture trace;
    m_Listener->SetTrace(true);
    m_Listener->Initialize();
    Tick(0);  // the broadcast port replaces the placeholder
    ASSERT_NE(m_Listener->GetListenPort(), 0);
    EXPECT_EQ(m_Listener->GetDisplayName(), "Listener-Axon");
    Tick(CSerial_Axon_Listener::kFirstDiscoveryMs - 1);
    EXPECT_FALSE(Readable(m_Frame.native_handle(), 0)) << "no discovery before 5 s";

    Tick(1);
    uint8_t request[64];
    udp::endpoint sender;
    ASSERT_TRUE(Readable(m_Frame.native_handle(), 15000));
    ASSERT_EQ(m_Frame.receive_from(asio::buffer(request), sender), 10u);
    EXPECT_EQ(Hex(request, 10), "00 00 00 00 01 01 00 05 00 00");
    ASSERT_TRUE(Readable(m_Frame.native_handle(), 15000));
    ASSERT_EQ(m_Frame.receive_from(asio::buffer(request), sender), 10u);
    EXPECT_NE(Hex(request, 4), "00 00 00 00") << "the second with the next transaction";
    EXPECT_EQ(Hex(request + 4, 6), "01 01 00 05 00 00");
    EXPECT_EQ(sender.port(), m_Listener->GetListenPort()) << "sent from the port it listens on";
    Tick(CSerial_Axon_Listener::kDiscoveryMs - 1);
    EXPECT_FALSE(Readable(m_Frame.native_handle(), 0)) << "the next one 30 s later";

    // The frame's controller answers the discovery with its root.
    const Bytes reply = {0, 0, 0, 0, 1, axon::eeKindReply, 0, axon::eeCommandGetObject, axon::eeObjectRoot, 0,
                         0, 0, 0, 0, 0, 0, 0, 0, 0};
    const udp::endpoint listener(asio::ip::address_v4::loopback(), m_Listener->GetListenPort());
    m_Frame.send_to(asio::buffer(reply), listener);
    ASSERT_TRUE(WaitUntil([&] { return m_Listener->GetFrames().size() == 2; })) << "a UDP and a TCP device";
    EXPECT_TRUE(WaitUntil([&] {
        const std::vector<std::string> devices = Devices();
        return std::count(devices.begin(), devices.end(), "udp RequestingFrameLabels") == 1;
    })) << "the root reached the UDP device";
    {
        CxLockGuard hold(&m_Listener->GetItemLock(), CxLockGuard::eLockRead);
        EXPECT_TRUE(m_Listener->IsItemOnline());
    }

    m_Frame.send_to(asio::buffer(reply), listener);
    EXPECT_TRUE(WaitUntil([&] {
        return trace.Text().find("<<< 127.000.000.001 - Axon: T.ID=00000000    Reply: slot:00, GetObject(Root, 00) = "
                                 "Root (0,0,0) ") != std::string::npos;
    }));
    EXPECT_EQ(m_Listener->GetFrames().size(), 2u) << "a second reply makes nothing new";
    EXPECT_EQ(Devices().size(), 2u);
    EXPECT_NE(trace.Text().find(">>>       Broadcast - Axon: T.ID=00000000  Request: slot:00, GetObject(Root, 00)"),
              std::string::npos);
}

TEST(AxonListener, TheDiscoveryRequestIsAGetObjectOfTheRoot)
{
    EXPECT_EQ(CSerial_Axon_Listener::DiscoveryRequest(0), (Bytes{0, 0, 0, 0, 0x01, 0x01, 0x00, 0x05, 0x00, 0x00}));
    EXPECT_EQ(CSerial_Axon_Listener::DiscoveryRequest(0x01020304),
              (Bytes{0x04, 0x03, 0x02, 0x01, 0x01, 0x01, 0x00, 0x05, 0x00, 0x00}))
        << "the transaction least significant byte first";
}

// Nothing of a datagram without a sender, shorter than an ACP header or of another kind reaches a
// frame device or makes one.
TEST(AxonListener, DatagramsThatAreNoFrameRepliesMakeNoDevices)
{
    CSerial_Axon_Listener listener;
    const Bytes reply = {0, 0, 0, 0, 0x01, axon::eeKindReply, 0x00, 0x05, 0x00, 0x00, 0x05};
    EXPECT_EQ(listener.OnReceiveBlock(reply.data(), reply.size(), nullptr), reply.size()) << "no sender: address 0";
    const Bytes shortReply(reply.begin(), reply.begin() + 9);
    EXPECT_EQ(listener.OnReceiveBlock(shortReply.data(), shortReply.size(), nullptr), shortReply.size());
    EXPECT_TRUE(listener.GetFrames().empty());
    EXPECT_TRUE(FindAxonFrames(0).empty());
}

}  // namespace axon_listener_test
