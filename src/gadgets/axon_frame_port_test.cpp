// The Axon frame transports against a scripted frame on loopback (free ports): the TCP length
// framing, its refused lengths, the first TCP byte that takes over from UDP, the datagrams of the
// UDP transport, and the connect retry rule.

#include "gadgets/axon_frame_port.h"

#include <gtest/gtest.h>

#include <asio/ip/tcp.hpp>
#include <asio/ip/udp.hpp>
#include <asio/write.hpp>

#include <poll.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "gadgets/axon_frame.h"
#include "gadgets/gadget_driver_test_support.h"

namespace axon_frame_port_test {

using gadget_driver_test::Bytes;
using asio::ip::tcp;
using asio::ip::udp;
// The tests drive the real TCP and UDP transports over loopback, with plain asio sockets playing
// the frame. Each socket-based test first binds its socket to a free port, publishes that port
// with SetAxonFramePort and then opens the transport. Received octets go from the transport to a
// recording device, which stores a copy and passes the message on to the normal device handling;
// the device reports to a counting listener. Deliveries are not in step with the test thread, so
// results are polled with WaitUntil and read through a mutex or atomics. The retry test opens
// nothing and calls the decision function directly.
constexpr uint32_t kLoopback = 0x7F000001;

// Polls every 2 ms for up to 15 s and returns false on timeout, so the calling assertion names the
// failed condition. A condition that already holds returns without sleeping, and the steady clock
// keeps changes of the system time out of the deadline.
bool WaitUntil(const std::function<bool()>& done)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (!done())
    {
        // Reached when done() has just failed, so a condition that comes true during the last
        // sleep is still seen before the deadline can end the wait.
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Keeps a blocking accept or read from hanging the test. On a listening socket readable means that
// a connection waits; on a connected one it means data or the end of the stream.
bool Readable(int fd, int ms)
{
    pollfd p{fd, POLLIN, 0};
    // poll gives 0 on timeout and -1 on error; both count as not readable.
    return ::poll(&p, 1, ms) > 0;
}

/// What a device tells its listener.
class CCountingListener final : public IAxonFrameListener
{
public:
    void OnFrameMessage(CSerial_Gadget_AxonFrame&, const uint8_t*, size_t) override { ++messages; }
    void KeepAlive() override { ++keepAlive; }
    void MarkFrameTcp(uint32_t address) override { tcpAddress = address; }
    void ForgetFrame(CSerial_Gadget_AxonFrame&) override {}

    // Atomic because the test thread polls them while deliveries write them. An address of 0 means
    // that no frame has been marked as TCP yet.
    std::atomic<int> messages{0};
    std::atomic<int> keepAlive{0};
    std::atomic<uint32_t> tcpAddress{0};
};

/// A frame device that keeps every message its transport delivers.
class CRecordingAxonFrame final : public CSerial_Gadget_AxonFrame
{
public:
    using CSerial_Gadget_AxonFrame::CSerial_Gadget_AxonFrame;
    // The copy is stored before the base class handles the message, so a test can see the message
    // while its handling is still going on. Anything that follows from the handling needs a wait
    // of its own.
    size_t OnReceiveBlock(const uint8_t* data, size_t length, CSerial_Overlapped* request) override
    {
        {
            // The inner scope releases the lock before the base call, so Messages() is not blocked
            // for as long as the device works on the message.
            std::lock_guard<std::mutex> hold(m_Lock);
            m_Messages.emplace_back(data, data + length);
        }
        return CSerial_Gadget_AxonFrame::OnReceiveBlock(data, length, request);
    }
    std::vector<Bytes> Messages()
    {
        // Hands out a copy made under the lock; a reference could change while the test compares
        // it.
        std::lock_guard<std::mutex> hold(m_Lock);
        return m_Messages;
    }

private:
    std::mutex m_Lock;
    std::vector<Bytes> m_Messages;
};

/// An unsolicited frame announcement (transaction 0) with `n` slot states, as 10 + 1 + n bytes.
Bytes Announcement(uint8_t n)
{
    // Eleven octets: the ten of the header, then the slot count. With the n zero states appended,
    // n = 1 gives 12 octets and n = 3 gives 14.
    Bytes message{0, 0, 0, 0, 1, axon::eeKindAnnounce, 0, axon::eeCommandGetValue, axon::eeObjectFrame, 0, n};
    message.insert(message.end(), n, 0);
    return message;
}

Bytes Framed(const Bytes& message)
{
    // The length counts the message without its own four octets and goes out highest octet first:
    // 10 octets give 00 00 00 0A.
    const auto size = static_cast<uint32_t>(message.size());
    Bytes framed{static_cast<uint8_t>(size >> 24), static_cast<uint8_t>(size >> 16), static_cast<uint8_t>(size >> 8),
                 static_cast<uint8_t>(size)};
    framed.insert(framed.end(), message.begin(), message.end());
    return framed;
}

class AxonFramePortTest : public gadget_driver_test::CGadgetDriverFixture
{
protected:
    void TearDown() override
    {
        // Detaching has to come before m_Devices.clear(), because the tests hold the transports
        // too and these outlive the devices.
        for (const auto& device : m_Devices)
            if (CSerial_Connection* transport = device->GetTransport())
                transport->Attach(nullptr);  // no delivery reaches a device being destroyed
        m_Devices.clear();
        // The port is shared by the whole program, so the scripted one must not remain set for the
        // tests that follow.
        SetAxonFramePort(axon::kAxonPort);
        CGadgetDriverFixture::TearDown();
    }
    CRecordingAxonFrame& Device(std::shared_ptr<CSerial_Connection> transport)
    {
        // The device carries the loopback address, the same one the scripted frame sends from. The
        // listener is added before the transport, so the first delivery already finds it.
        auto device = std::make_unique<CRecordingAxonFrame>(kLoopback, false);
        device->AddListener(&m_Listener);
        device->AttachConnection(std::move(transport));
        // The reference stays good after the move, since moving the unique_ptr leaves the device
        // where it is. It ends with TearDown.
        CRecordingAxonFrame& made = *device;
        m_Devices.push_back(std::move(device));
        return made;
    }

    asio::io_context m_Context;
    CCountingListener m_Listener;
    // The test keeps its own hold on the link, so it can read the flags a transport sets and set
    // them in place of the other transport.
    std::shared_ptr<CSerial_Gadget_Axon_FramePort::FrameLink> m_Link =
        std::make_shared<CSerial_Gadget_Axon_FramePort::FrameLink>();
    std::vector<std::unique_ptr<CRecordingAxonFrame>> m_Devices;
};

// All rows run over one connection and add to one expected list, so framing state left behind by
// one message would spoil the next. The refused length comes last because it ends the connection.
TEST_F(AxonFramePortTest, TcpMessagesAreCutByTheirLengthAndBadLengthsCloseTheConnection)
{
    // Port 0 takes a free one. The acceptor must be listening before Open, which starts the
    // connect.
    tcp::acceptor acceptor(m_Context, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    SetAxonFramePort(acceptor.local_endpoint().port());
    auto transport = std::make_shared<CSerial_Gadget_Axon_tcp_FramePort>(m_Link, kLoopback);
    CRecordingAxonFrame& device = Device(transport);
    transport->Open(std::string());
    EXPECT_EQ(transport->GetName(), "Axon Frame tcp 127.000.000.001");
    ASSERT_TRUE(Readable(acceptor.native_handle(), 15000));
    tcp::socket frame(m_Context);
    acceptor.accept(frame);
    // The accept can finish on this side before the transport has handled its own connect event.
    ASSERT_TRUE(WaitUntil([&] { return transport->IsOpen(); }));

    // Each row is one write sequence: its messages framed back to back and written in pieces cut
    // at `cuts` (offsets into the framed octets). Every message comes out whole and in order.
    struct SFramingRow
    {
        const char* what;
        std::vector<Bytes> messages;
        std::vector<size_t> cuts;
    };
    Bytes bareHeader = Announcement(0);
    // Announcement(0) still has its slot count octet; cutting it to the header size leaves the ten
    // octets the first row needs.
    bareHeader.resize(axon::kHeaderSize);
    // Checks the helper against octets written out by hand, so a mistake in Framed cannot pass for
    // a framing error of the transport.
    ASSERT_EQ(Framed(bareHeader), (Bytes{0x00, 0x00, 0x00, 0x0A, 0, 0, 0, 0, 1, axon::eeKindAnnounce, 0,
                                         axon::eeCommandGetValue, axon::eeObjectFrame, 0}));
    const std::vector<SFramingRow> rows{
        {"00 00 00 0A: a bare header, cut inside its length and inside its body", {bareHeader}, {2, 7}},
        {"00 00 00 0C: twelve octets in two pieces", {Announcement(1)}, {6}},
        {"two messages in one write", {Announcement(2), Announcement(3)}, {}},
    };
    // Sends small pieces without waiting to merge them. They may still arrive together, and the
    // result has to be the same.
    frame.set_option(tcp::no_delay(true));
    std::vector<Bytes> expected;
    for (const SFramingRow& row : rows)
    {
        SCOPED_TRACE(row.what);
        Bytes octets;
        for (const Bytes& message : row.messages)
        {
            const Bytes framed = Framed(message);
            octets.insert(octets.end(), framed.begin(), framed.end());
            expected.push_back(message);
        }
        // `from` is the first octet not yet written. The cuts must rise, or cut - from would wrap
        // around: {2, 7} on 14 octets writes 2, 5 and 7 octets.
        size_t from = 0;
        for (size_t cut : row.cuts)
        {
            asio::write(frame, asio::buffer(octets.data() + from, cut - from));
            from = cut;
        }
        asio::write(frame, asio::buffer(octets.data() + from, octets.size() - from));
        // Waits for at least the expected number; the comparison that follows then also catches an
        // extra, changed or reordered message.
        ASSERT_TRUE(WaitUntil([&] { return device.Messages().size() >= expected.size(); }));
        EXPECT_EQ(device.Messages(), expected);
    }
    EXPECT_TRUE(m_Link->tcpActive);
    EXPECT_EQ(m_Listener.tcpAddress.load(), kLoopback) << "the first byte marks the frame as TCP";
    // The fourth message is recorded before its handling is over, so this count may lag behind and
    // is waited for separately.
    EXPECT_TRUE(WaitUntil([&] { return m_Listener.keepAlive.load() == 4; })) << "after each message";

    // A length over the buffer: nothing delivered, the connection closed.
    const Bytes tooLong{0x00, 0x00, 0x10, 0x01, 0x01, 0x02};
    // 00 00 10 01 is 4097, the smallest length that no longer fits the 4096-octet buffer.
    asio::write(frame, asio::buffer(tooLong));
    uint8_t byte = 0;
    std::error_code error;
    ASSERT_TRUE(Readable(frame.native_handle(), 15000));
    // No octets together with eof means that the other side closed the connection.
    EXPECT_EQ(frame.read_some(asio::buffer(&byte, 1), error), 0u);
    EXPECT_EQ(error, asio::error::eof);
    EXPECT_EQ(device.Messages().size(), 4u);
}

// Zero is the lower refused length. The connection must close on the four length octets alone, as
// no body follows them.
TEST_F(AxonFramePortTest, ALengthOfZeroClosesTheConnection)
{
    tcp::acceptor acceptor(m_Context, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    SetAxonFramePort(acceptor.local_endpoint().port());
    auto transport = std::make_shared<CSerial_Gadget_Axon_tcp_FramePort>(m_Link, kLoopback);
    CRecordingAxonFrame& device = Device(transport);
    transport->Open(std::string());
    ASSERT_TRUE(Readable(acceptor.native_handle(), 15000));
    tcp::socket frame(m_Context);
    acceptor.accept(frame);
    const Bytes empty{0, 0, 0, 0};
    asio::write(frame, asio::buffer(empty));
    uint8_t byte = 0;
    std::error_code error;
    ASSERT_TRUE(Readable(frame.native_handle(), 15000));
    EXPECT_EQ(frame.read_some(asio::buffer(&byte, 1), error), 0u);
    EXPECT_EQ(error, asio::error::eof);
    EXPECT_TRUE(device.Messages().empty());
}

TEST_F(AxonFramePortTest, DatagramsFromTheFrameAreMessagesAndTcpTakesOver)
{
    // Bound to loopback, so its datagrams carry the address the transport was made for and are not
    // dropped as foreign.
    udp::socket frame(m_Context, udp::endpoint(asio::ip::address_v4::loopback(), 0));
    SetAxonFramePort(frame.local_endpoint().port());
    auto transport = std::make_shared<CSerial_Gadget_Axon_udp_FramePort>(m_Link, kLoopback);
    CRecordingAxonFrame& device = Device(transport);
    EXPECT_EQ(transport->GetName(), "Axon Frame udp 127.000.000.001");
    transport->Open(std::string());
    ASSERT_TRUE(transport->IsOpen());
    // Taken before anything is sent, to show further down that the port was known from the open
    // on.
    const std::string name = transport->GetName();

    // A request reaches the frame's port; the reply comes back to the transport's own port.
    device.PollFrame();
    {
        // OnTick runs under the item's write lock here. The scope ends before the waits, so the
        // lock is not held while the reply is being delivered.
        CxLockGuard hold(&device.GetItemLock(), CxLockGuard::eLockWrite);
        device.OnTick(1);
    }
    ASSERT_TRUE(Readable(frame.native_handle(), 15000));
    uint8_t request[64];
    udp::endpoint sender;
    // Ten octets are a bare header: the poll carries no data. The call also yields the transport's
    // own port, which the replies must go to.
    EXPECT_EQ(frame.receive_from(asio::buffer(request), sender), 10u);
    EXPECT_EQ(name, "Axon Frame 127.000.000.001:" + std::to_string(sender.port()))
        << "named with its own port at the open, before the first send";
    const udp::endpoint device_endpoint(asio::ip::address_v4::loopback(), sender.port());
    frame.send_to(asio::buffer(Announcement(2)), device_endpoint);
    ASSERT_TRUE(WaitUntil([&] { return device.Messages().size() == 1; }));
    EXPECT_EQ(device.Messages()[0], Announcement(2));
    EXPECT_TRUE(m_Link->udpReceived);
    EXPECT_TRUE(transport->IsOpen());

    // Once the frame answers on TCP, the next datagram is still delivered and closes the transport.
    m_Link->tcpActive = true;
    // The test has set tcpActive by hand, so no TCP transport is needed to show the takeover.
    frame.send_to(asio::buffer(Announcement(3)), device_endpoint);
    ASSERT_TRUE(WaitUntil([&] { return device.Messages().size() == 2; }));
    EXPECT_EQ(device.Messages()[1], Announcement(3));
    EXPECT_FALSE(transport->IsOpen());
}

TEST_F(AxonFramePortTest, FailedConnectsAreRetriedFourTimesOnlyWhileTheFrameAnswersOnUdp)
{
    CSerial_Gadget_Axon_tcp_FramePort transport(m_Link, kLoopback);
    // Ten failures are well past the limit of 3, and the counter still reads 0 afterwards:
    // failures are not counted until the frame has answered on UDP.
    for (int i = 0; i < 10; ++i)
        EXPECT_TRUE(transport.TakeConnectFailure()) << "without UDP traffic, always again";
    EXPECT_EQ(transport.GetFailedConnects(), 0);
    m_Link->udpReceived = true;
    std::vector<bool> again;
    // With the limit of 3, the first three failures allow another attempt and the fourth refuses
    // it. The fifth shows that the refusal stays.
    for (int i = 0; i < 5; ++i)
        again.push_back(transport.TakeConnectFailure());
    EXPECT_EQ(again, (std::vector<bool>{true, true, true, false, false}))
        << "the first attempt and three repetitions";
}

}  // namespace axon_frame_port_test
