#include "comm/network_transport.h"

#include <gtest/gtest.h>

#include <asio/ip/udp.hpp>
#include <asio/post.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <thread>

#include "comm/transport_test_support.h"
#include "core/test_support.h"
#include "comm/tunnel.h"

namespace network_transport_test {

using Bytes = std::vector<uint8_t>;
using namespace std::chrono_literals;
using asio::ip::tcp;
using asio::ip::udp;
using transport_test::IoThread;
using transport_test::LogCollector;
using transport_test::RecordingOwner;

/// Block `index` of concurrent writer `writer`: its number, the index, and an end mark.
std::array<uint8_t, 8> WriterBlock(int writer, int index)
{
    std::array<uint8_t, 8> block = {static_cast<uint8_t>(writer), 0, 0, 0, 0, 0, 0, 0xEE};
    std::memcpy(block.data() + 1, &index, sizeof index);
    return block;
}

/// Whether `all` holds whole writer blocks, each writer's in its own order from 0 (a cut last
/// block is not looked at).
::testing::AssertionResult BlocksInWriterOrder(const Bytes& all, int writers)
{
    std::vector<int> next(writers, 0);
    for (size_t off = 0; off + 8 <= all.size(); off += 8) {
        int index;
        std::memcpy(&index, &all[off + 1], sizeof index);
        if (all[off] >= writers || all[off + 7] != 0xEE || index != next[all[off]]++)
            return ::testing::AssertionFailure() << "block at " << off << " is out of place";
    }
    return ::testing::AssertionSuccess();
}

bool Readable(int fd, std::chrono::milliseconds timeout)
{
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, static_cast<int>(timeout.count())) > 0;
}

// Reads until `count` bytes arrived, the peer closed, or the time is up.
template <class Socket>
Bytes ReadBytes(Socket& socket, size_t count, std::chrono::milliseconds timeout = 5000ms)
{
    Bytes out;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (out.size() < count && std::chrono::steady_clock::now() < deadline) {
        if (!Readable(socket.native_handle(), 50ms))
            continue;
        uint8_t buffer[4096];
        std::error_code ec;
        const size_t n = socket.read_some(asio::buffer(buffer), ec);
        if (ec)
            break;
        out.insert(out.end(), buffer, buffer + n);
    }
    return out;
}

// A loopback listener on a free port; accepts with a deadline.
class Listener
{
public:
    Listener() : m_acceptor(m_context, tcp::endpoint(asio::ip::address_v4::loopback(), 0)) {}
    uint16_t Port() const { return m_acceptor.local_endpoint().port(); }
    std::string PortText(const char* rest = "") const
    {
        return "127.0.0.1:" + std::to_string(Port()) + rest;
    }
    bool Accept(tcp::socket& socket, std::chrono::milliseconds timeout = 5000ms)
    {
        if (!Readable(m_acceptor.native_handle(), timeout))
            return false;
        std::error_code ec;
        m_acceptor.accept(socket, ec);
        return !ec;
    }
    asio::io_context& Context() { return m_context; }

private:
    asio::io_context m_context;
    tcp::acceptor m_acceptor;
};

// A free loopback port that refuses every connect for as long as it lives: bound, never
// listening, and without SO_REUSEADDR, so no other program can take it meanwhile (a port that
// was only free a moment ago may be listened on by then).
class RefusingPort
{
public:
    RefusingPort() : m_Socket(m_Context)
    {
        m_Socket.open(tcp::v4());
        m_Socket.bind(tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    }
    uint16_t Port() const { return m_Socket.local_endpoint().port(); }

private:
    asio::io_context m_Context;
    tcp::socket m_Socket;
};

class TcpTransport : public ::testing::Test
{
protected:
    void Make(const std::string& portText)
    {
        transport = CreateConnection(portText);
        ASSERT_TRUE(transport);
        ASSERT_TRUE(transport->IsKindOf(CSerial_Connection_TCP::GetThisClass()));
        transport->UseIoContext(io.Context());
        owner.Bind(transport);
    }
    // Opens the transport and accepts its connection.
    void Connect(tcp::socket& peer)
    {
        const size_t before = owner.Count("connected");
        transport->Open("");
        ASSERT_TRUE(listener.Accept(peer));
        ASSERT_TRUE(owner.WaitFor([&] { return owner.events.size() > 0 && Connected() > before; }));
        ASSERT_TRUE(transport->IsOpen());
    }
    size_t Connected()
    {
        size_t n = 0;
        for (const std::string& e : owner.events)
            n += e == "connected";
        return n;
    }
    void TearDown() override
    {
        if (transport)
            transport->ReleaseAndDestroy();
    }
    std::string Peer() const { return "127.000.000.001:" + Padded(listener.Port()); }
    /// True once every job posted to the I/O thread before it has run.
    bool Drained()
    {
        std::promise<void> done;
        asio::post(io.Context(), [&done] { done.set_value(); });
        return done.get_future().wait_for(10s) == std::future_status::ready;
    }
    static std::string Padded(uint16_t port)
    {
        char text[8];
        std::snprintf(text, sizeof text, "%05u", static_cast<unsigned>(port));
        return text;
    }

    LogCollector log;
    IoThread io;
    Listener listener;
    RecordingOwner owner;
    std::shared_ptr<CSerial_Connection> transport;
};

TEST_F(TcpTransport, ConnectsAndCarriesBytesBothWays)
{
    Make(listener.PortText());
    tcp::socket peer(listener.Context());
    Connect(peer);
    EXPECT_EQ(log.CountContaining(Peer() + " - Connected..."), 1u);
    EXPECT_FALSE(owner.IsConnectPending());

    const Bytes out = {'a', 'b', 0x00, 0xFF};
    ASSERT_TRUE(transport->Write(out.data(), out.size()));
    EXPECT_EQ(ReadBytes(peer, out.size()), out);

    const Bytes in = {'x', 'y', 'z'};
    asio::write(peer, asio::buffer(in));
    ASSERT_TRUE(owner.WaitForBytes(in.size()));
    EXPECT_EQ(owner.Received(), in);
}

TEST_F(TcpTransport, ReconnectsAfterThePeerCloses)
{
    Make(listener.PortText());
    tcp::socket peer(listener.Context());
    Connect(peer);
    peer.close();

    ASSERT_TRUE(owner.WaitForEvent("terminate"));  // auto-destroy, "Tcp Options" bit 0 clear
    EXPECT_FALSE(transport->IsOpen());
    EXPECT_EQ(owner.Count("disconnected"), 1u);
    EXPECT_EQ(owner.Count("close"), 1u);
    EXPECT_EQ(log.CountContaining(Peer() + " - Disconnected... [#0]"), 1u);

    // The owner's timer asks for the reconnect.
    tcp::socket again(listener.Context());
    transport->Reconnect(true);
    ASSERT_TRUE(listener.Accept(again));
    ASSERT_TRUE(owner.WaitFor([&] { return Connected() == 2; }));
    EXPECT_EQ(log.CountContaining(Peer() + " - Reconnecting..."), 1u);
    const Bytes out = {'o', 'k'};
    ASSERT_TRUE(transport->Write(out.data(), out.size()));
    EXPECT_EQ(ReadBytes(again, out.size()), out);
    EXPECT_EQ(static_cast<CSerial_Connection_TCP&>(*transport).GetReconnectCount(), 0u);
}

TEST_F(TcpTransport, ResetByPeerLogsTheReasonAndRestartsTheOwner)
{
    owner.tcpOptions = 1;
    Make(listener.PortText());
    tcp::socket peer(listener.Context());
    Connect(peer);
    peer.set_option(asio::socket_base::linger(true, 0));
    peer.close();  // RST

    ASSERT_TRUE(owner.WaitForEvent("restart:auto reconnect"));
    EXPECT_EQ(log.CountContaining("Disconnected... [#10054 - Connection reset by remote]"), 1u);
    EXPECT_EQ(owner.Count("disconnected"), 1u);
    EXPECT_EQ(owner.Count("close"), 1u);
    EXPECT_EQ(owner.Count("terminate"), 0u);
}

TEST_F(TcpTransport, RefusedConnectsLimitTheirLogLines)
{
    const RefusingPort refusing;
    Make("127.0.0.1:" + std::to_string(refusing.Port()));
    transport->Open("");
    // Each refusal is waited for as it comes, bounded generously (a loaded machine).
    constexpr std::chrono::seconds kBound(60);
    ASSERT_TRUE(owner.WaitFor([&] { return owner.errors.size() >= 1; }, kBound));
    EXPECT_EQ(owner.errors[0].first, uint32_t{eeErrTcpCompletion});
    EXPECT_EQ(owner.errors[0].second, serial_error::kConnectionRefused);
    for (size_t i = 2; i <= 11; ++i) {
        ASSERT_TRUE(owner.WaitFor([&] { return !owner.IsConnectPending(); }, kBound));
        ASSERT_TRUE(owner.WaitFor(
            [&] { return !static_cast<CSerial_Connection_TCP&>(*transport).IsConnectPending(); }, kBound));
        transport->Reconnect(false);
        ASSERT_TRUE(owner.WaitFor([&] { return owner.errors.size() >= i; }, kBound)) << i;
    }
    ASSERT_TRUE(owner.WaitFor([&] { return !owner.IsConnectPending(); }, kBound));
    // Eleven refusals: six error lines, the sixth with the suspension line; ten reconnects:
    // nine lines, then the suspension line, then nothing.
    EXPECT_EQ(log.CountContaining(" c Error: 000004c9"), 6u);
    EXPECT_EQ(log.CountContaining("-------- Suspended logging of this error."), 1u);
    EXPECT_EQ(log.CountContaining(" - Reconnecting..."), 10u);
    EXPECT_EQ(log.CountContaining(" - Reconnecting... (Logging Suspended)"), 1u);
    // A failed connect never armed auto-destroy.
    EXPECT_EQ(owner.Count("terminate") + owner.Count("restart:auto reconnect") + owner.Count("close"), 0u);
    EXPECT_FALSE(transport->IsOpen());
}

TEST_F(TcpTransport, TunnelModeEscapesAndSendsControlFrames)
{
    Make(listener.PortText(" (TCP) Tunnel"));
    ASSERT_TRUE(transport->IsEscapedMode());
    tcp::socket peer(listener.Context());
    Connect(peer);

    const Bytes out = {0xFD, 0xFE, 0xFF};
    ASSERT_TRUE(transport->Write(out.data(), out.size()));
    EXPECT_EQ(ReadBytes(peer, 5), (Bytes{0xFD, 0xDD, 0xFD, 0xDE, 0xFF}));

    transport->SendBreak();
    const uint8_t breakPayload[] = {0xFF, 0x21, 0x00};
    const Bytes frame = tunnel::BuildControlFrame(breakPayload, sizeof breakPayload);
    EXPECT_EQ(ReadBytes(peer, frame.size()), frame);

    transport->SendTunnelControl(0x87);
    const uint8_t controlPayload[] = {0xFF, 0x22, 0x87};
    const Bytes control = tunnel::BuildControlFrame(controlPayload, sizeof controlPayload);
    EXPECT_EQ(ReadBytes(peer, control.size()), control);

    asio::write(peer, asio::buffer(Bytes{0x10, 0xFD}));
    ASSERT_TRUE(owner.WaitForBytes(1));
    asio::write(peer, asio::buffer(Bytes{0xDE}));
    ASSERT_TRUE(owner.WaitForBytes(2));
    EXPECT_EQ(owner.Received(), (Bytes{0x10, 0xFE}));
}

TEST_F(TcpTransport, ConcurrentWritersKeepEveryBlockWhole)
{
    Make(listener.PortText());
    tcp::socket peer(listener.Context());
    Connect(peer);

    constexpr int kThreads = 4, kBlocks = 300;
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t) {
        writers.emplace_back([&, t] {
            for (int i = 0; i < kBlocks; ++i) {
                const std::array<uint8_t, 8> block = WriterBlock(t, i);
                EXPECT_TRUE(transport->Write(block.data(), block.size()));
            }
        });
    }
    for (std::thread& w : writers)
        w.join();
    const Bytes all = ReadBytes(peer, kThreads * kBlocks * 8);
    ASSERT_EQ(all.size(), size_t{kThreads * kBlocks * 8});
    EXPECT_TRUE(BlocksInWriterOrder(all, kThreads));
}

// Writes go out at once while nothing is ahead of them; to a peer that does not read, a write
// is taken in part, and the rest of it and every later write queue behind it. The peer must
// still get the octets in order, and the owner one completion per write.
TEST_F(TcpTransport, WritesSentAtOnceAndWritesQueuedBehindAFullSocketKeepTheirOrder)
{
    Make(listener.PortText());
    tcp::socket peer(listener.Context());
    Connect(peer);
    peer.set_option(asio::socket_base::receive_buffer_size(4096));
    const int small = 4096;
    ASSERT_EQ(::setsockopt(transport->GetHandle(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);

    // The first block is more than the socket holds: it is taken in part at once and the rest
    // queued. Then blocks of an odd size, queued behind it.
    constexpr size_t kFirst = 65536, kBlock = 1021, kBlocks = 100;
    Bytes expected;
    uint64_t queuedPeak = 0;
    for (size_t i = 0; i < kBlocks; ++i) {
        Bytes block(i == 0 ? kFirst : kBlock);
        for (size_t k = 0; k < block.size(); ++k)
            block[k] = static_cast<uint8_t>(i * 7 + k);
        ASSERT_TRUE(transport->Write(block.data(), block.size())) << i;
        expected.insert(expected.end(), block.begin(), block.end());
        queuedPeak = std::max(queuedPeak, transport->GetQueuedOutputBytes());
    }
    EXPECT_GT(queuedPeak, 0u) << "the peer read nothing: later writes had to queue";
    const Bytes all = ReadBytes(peer, expected.size(), 15000ms);
    ASSERT_EQ(all.size(), expected.size());
    EXPECT_TRUE(all == expected) << "octets reordered, lost or doubled";
    ASSERT_TRUE(owner.WaitFor([&] { return owner.sendsCompleted == static_cast<int>(kBlocks); }, 15000ms));
    EXPECT_EQ(transport->GetQueuedOutputBytes(), 0u);

    // With the queue empty again, a write goes out at once and still completes on its own.
    const Bytes last = {'e', 'n', 'd'};
    ASSERT_TRUE(transport->Write(last.data(), last.size()));
    EXPECT_EQ(ReadBytes(peer, last.size(), 15000ms), last);
    ASSERT_TRUE(owner.WaitFor([&] { return owner.sendsCompleted == static_cast<int>(kBlocks) + 1; }, 15000ms));
}

// Writers race a close: writes sent at once, writes queued behind a full socket and the close's
// socket teardown meet on one transport. The peer gets whole blocks in each writer's order up to the close (only the
// last block may be cut), and every write request is given back.
TEST_F(TcpTransport, ConcurrentWritersAndACloseKeepBlocksInOrderAndGiveEveryRequestBack)
{
    Make(listener.PortText());
    tcp::socket peer(listener.Context());
    Connect(peer);

    constexpr int kThreads = 4, kBlocks = 20000;  // more than the socket holds unread
    std::atomic<int> written{0};
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t) {
        writers.emplace_back([&, t] {
            for (int i = 0; i < kBlocks; ++i) {
                const std::array<uint8_t, 8> block = WriterBlock(t, i);
                if (!transport->Write(block.data(), block.size()))
                    break;  // closed
                ++written;
            }
        });
    }
    ASSERT_TRUE(owner.WaitFor([&] { return written.load() >= kThreads * kBlocks / 4; }, 15000ms));
    transport->Close();
    for (std::thread& w : writers)
        w.join();

    const Bytes all = ReadBytes(peer, size_t{kThreads * kBlocks * 8}, 15000ms);
    ASSERT_TRUE(BlocksInWriterOrder(all, kThreads));
    EXPECT_TRUE(owner.WaitFor([&] { return transport->GetOutstandingWrites() == 0; }, 15000ms))
        << transport->GetOutstandingWrites() << " write requests never came back";
    EXPECT_EQ(transport->GetQueuedOutputBytes(), 0u);
}

// A send batch holds back the completions of the writes sent at once while it lives (their
// octets leave at once); they still come one per write and in the order of the writes, also
// with another thread's write and with a write queued behind a full socket.
TEST_F(TcpTransport, ASendBatchHoldsBackCompletionsOfWritesSentAtOnceAndKeepsTheirOrder)
{
    Make(listener.PortText());
    tcp::socket peer(listener.Context());
    Connect(peer);
    auto write = [&](size_t length) {
        const Bytes block(length, static_cast<uint8_t>(length));
        return transport->Write(block.data(), block.size());
    };
    auto completed = [&](size_t count) {
        return owner.WaitFor([&] { return owner.writeLengths.size() >= count; }, 15000ms);
    };
    {
        CSerial_Connection::CSendBatch outer;
        {
            CSerial_Connection::CSendBatch inner;  // hands its writes to the outer one
            for (size_t length = 1; length <= 3; ++length)
                ASSERT_TRUE(write(length));
        }
        std::thread other([&] { EXPECT_TRUE(write(4)); });
        other.join();
        EXPECT_EQ(ReadBytes(peer, 10).size(), 10u) << "the octets wait for nothing";
        ASSERT_TRUE(Drained());
        EXPECT_TRUE(owner.WaitFor([&] { return owner.writeLengths.empty(); }, 0ms)) << "completed inside the batch";
    }
    ASSERT_TRUE(completed(4));

    const int small = 4096;
    ASSERT_EQ(::setsockopt(transport->GetHandle(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
    {
        CSerial_Connection::CSendBatch batch;
        constexpr size_t kBig = 1u << 20;  // more than the sockets hold: the rest is queued
        ASSERT_TRUE(write(5));             // sent at once, its completion held back
        ASSERT_TRUE(write(kBig));
        EXPECT_GT(transport->GetQueuedOutputBytes(), 0u);
        EXPECT_EQ(ReadBytes(peer, kBig + 5, 15000ms).size(), kBig + 5);
        ASSERT_TRUE(completed(6)) << "the queued write completes without the batch's end";
    }
    ASSERT_TRUE(write(6));
    ASSERT_TRUE(completed(7));
    ASSERT_TRUE(Drained());
    std::vector<size_t> lengths;
    owner.WaitFor([&] { lengths = owner.writeLengths; return true; }, 0ms);
    EXPECT_EQ(lengths, (std::vector<size_t>{1, 2, 3, 4, 5, 1u << 20, 6}));
    EXPECT_EQ(transport->GetOutstandingWrites(), 0);
}

// The completion of a write sent at once wakes no I/O thread of its own: it waits for the
// transport's next completion, which hands it on first (here a read), and meanwhile the write no
// longer counts as pending to the drivers that pace their output by that count.
TEST_F(TcpTransport, AWriteSentAtOnceCompletesWithTheTransportsNextCompletion)
{
    struct SHeldSweep
    {
        SHeldSweep() { CSerial_Connection::SetLateCompletionDelay(std::chrono::hours(1)); }
        ~SHeldSweep() { CSerial_Connection::SetLateCompletionDelay(CSerial_Connection::kLateCompletionDelay); }
    } held;
    Make(listener.PortText());
    tcp::socket peer(listener.Context());
    Connect(peer);
    ASSERT_TRUE(owner.WaitFor([&] { return transport->GetOutstandingReads() == 1; })) << "no read pending";

    const Bytes out(5, 'w');
    ASSERT_TRUE(transport->Write(out.data(), out.size()));
    EXPECT_EQ(ReadBytes(peer, out.size()), out);
    ASSERT_TRUE(Drained());
    EXPECT_TRUE(owner.WaitFor([&] { return owner.writeLengths.empty(); }, 0ms)) << "completed on a wake of its own";
    EXPECT_EQ(transport->GetOutstandingCount(), 1) << "the read alone is pending";

    asio::write(peer, asio::buffer(Bytes{'r'}));
    ASSERT_TRUE(owner.WaitForBytes(1));
    EXPECT_TRUE(owner.WaitFor(
        [&] { return owner.writeLengths == std::vector<size_t>{5} && owner.sendsCompleted == 1; }, 0ms))
        << "the read was delivered before the write that came first";

    // A write past the octet bound does not wait: its completion is posted at once.
    const Bytes big(CSerial_Connection::kLateCompletionBytes + 1, 'b');
    ASSERT_TRUE(transport->Write(big.data(), big.size()));
    EXPECT_EQ(ReadBytes(peer, big.size(), 15000ms).size(), big.size());
    EXPECT_TRUE(owner.WaitFor([&] { return owner.writeLengths.size() == 2; }, 15000ms));
}

TEST_F(TcpTransport, AcceptedSocketRunsLikeAClient)
{
    tcp::socket client(listener.Context());
    client.connect(tcp::endpoint(asio::ip::address_v4::loopback(), listener.Port()));
    tcp::socket accepted(io.Context());
    ASSERT_TRUE(listener.Accept(accepted));
    auto server = CSerial_Connection_TCP::CreateAccepted(std::move(accepted));
    transport = server;
    owner.Bind(server);
    EXPECT_EQ(server->GetName(), "127.000.000.001:" + Padded(client.local_endpoint().port()) + "-Client");
    server->OnAccepted();
    ASSERT_TRUE(owner.WaitForEvent("connected"));
    ASSERT_TRUE(server->IsOpen());

    const Bytes out = {'s', 'v'};
    ASSERT_TRUE(server->Write(out.data(), out.size()));
    EXPECT_EQ(ReadBytes(client, out.size()), out);
    asio::write(client, asio::buffer(Bytes{'c', 'l'}));
    ASSERT_TRUE(owner.WaitForBytes(2));
    EXPECT_EQ(owner.Received(), (Bytes{'c', 'l'}));
}

TEST(TcpTransportAddress, InvalidAddressEndsTheConnect)
{
    LogCollector log;
    IoThread io;
    RecordingOwner owner;
    auto transport = std::make_shared<CSerial_Connection_TCP>("no-address", SIpv4Endpoint{});
    transport->UseIoContext(io.Context());
    owner.Bind(transport);
    transport->Open("");
    EXPECT_EQ(log.CountContaining("Invalid Address: no-address"), 1u);
    EXPECT_FALSE(transport->IsConnectPending());
    EXPECT_FALSE(owner.IsConnectPending());
    transport->ReleaseAndDestroy();
}

// ---------------------------------------------------------------------------------------------

TEST(UdpTransport, SendsToItsDestinationAndReceivesReplies)
{
    IoThread io;
    RecordingOwner owner;
    asio::io_context peerContext;
    udp::socket peer(peerContext, udp::endpoint(asio::ip::address_v4::loopback(), 0));
    const std::string text = "127.0.0.1:" + std::to_string(peer.local_endpoint().port()) + " (UDP)";
    std::shared_ptr<CSerial_Connection> transport = CreateConnection(text);
    ASSERT_TRUE(transport);
    ASSERT_TRUE(transport->IsKindOf(CSerial_Connection_UDP::GetThisClass()));
    transport->UseIoContext(io.Context());
    owner.Bind(transport);
    transport->Open("");
    ASSERT_TRUE(transport->IsOpen());

    const Bytes first = {'d', 'g', '1'}, second = {'d', 'g', '2', 0xFF};
    ASSERT_TRUE(transport->Write(first.data(), first.size()));
    ASSERT_TRUE(transport->Write(second.data(), second.size()));
    for (const Bytes& expected : {first, second}) {
        ASSERT_TRUE(Readable(peer.native_handle(), 5000ms));
        uint8_t buffer[64];
        udp::endpoint sender;
        const size_t n = peer.receive_from(asio::buffer(buffer), sender);
        EXPECT_EQ(Bytes(buffer, buffer + n), expected);
        auto& udpTransport = static_cast<CSerial_Connection_UDP&>(*transport);
        EXPECT_TRUE(owner.WaitFor([&] { return udpTransport.GetLocalPort() != 0; }));
        EXPECT_EQ(sender.port(), udpTransport.GetLocalPort());
        peer.send_to(asio::buffer(Bytes{'r', static_cast<uint8_t>(expected.back())}), sender);
    }
    ASSERT_TRUE(owner.WaitForBytes(4));
    EXPECT_EQ(owner.Received(), (Bytes{'r', '1', 'r', 0xFF}));

    // A datagram larger than the read size is cut to it, never overrun.
    udp::endpoint target(asio::ip::address_v4::loopback(),
                         static_cast<CSerial_Connection_UDP&>(*transport).GetLocalPort());
    owner.ClearReceived();
    peer.send_to(asio::buffer(Bytes(6000, 0x5A)), target);
    ASSERT_TRUE(owner.WaitForBytes(transport->GetReadSize()));
    EXPECT_EQ(owner.Received().size(), transport->GetReadSize());
    transport->ReleaseAndDestroy();
}

// A second socket asking for a local port that one holds is refused (traced) and the first
// keeps every datagram: shared, the newer one took the port's datagrams over while both
// reported success (a second instance on the host silenced the first one's zone).
// The first datagram goes through the strand (it learns the local port and starts the read);
// every later one is sent at once from the writer's thread, so the I/O thread is not woken per
// datagram: they arrive, in their order, while the I/O thread is held busy.
TEST(UdpTransport, LaterDatagramsGoOutFromTheWritersThreadInOrder)
{
    IoThread io;
    RecordingOwner owner;
    asio::io_context peerContext;
    udp::socket peer(peerContext, udp::endpoint(asio::ip::address_v4::loopback(), 0));
    auto transport = std::make_shared<CSerial_Connection_UDP>(
        "udp", SIpv4Endpoint{0x7F000001, peer.local_endpoint().port()});
    transport->UseIoContext(io.Context());
    owner.Bind(transport);
    transport->Open("");
    ASSERT_TRUE(transport->IsOpen());
    auto receive = [&peer] {
        if (!Readable(peer.native_handle(), 5000ms))
            return Bytes{};
        uint8_t buffer[64];
        udp::endpoint sender;
        const size_t n = peer.receive_from(asio::buffer(buffer), sender);
        return Bytes(buffer, buffer + n);
    };
    const Bytes first = {'f'};
    ASSERT_TRUE(transport->Write(first.data(), first.size()));
    ASSERT_EQ(receive(), first);
    // Every job of the I/O thread so far has run (the first send and its read), then it is held.
    std::promise<void> held;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    asio::post(io.Context(), [&held, released] {
        held.set_value();
        released.wait();
    });
    ASSERT_EQ(held.get_future().wait_for(10s), std::future_status::ready);

    constexpr int kDatagrams = 40;
    for (int i = 0; i < kDatagrams; ++i) {
        const Bytes datagram = {'d', static_cast<uint8_t>(i)};
        ASSERT_TRUE(transport->Write(datagram.data(), datagram.size()));
    }
    for (int i = 0; i < kDatagrams; ++i)
        ASSERT_EQ(receive(), (Bytes{'d', static_cast<uint8_t>(i)})) << "datagram " << i;
    release.set_value();
    transport->ReleaseAndDestroy();
}

TEST(UdpTransport, ALocalPortHeldByOneSocketIsRefusedToTheNext)
{
    test_support::TraceCapture trace;
    IoThread io;
    RecordingOwner owner;
    auto first = std::make_shared<CSerial_Connection_UDP>("first", SIpv4Endpoint{});
    first->SetLocalEndpoint(SIpv4Endpoint{0x7F000001, 0});  // a free port
    first->UseIoContext(io.Context());
    owner.Bind(first);
    first->Open("");
    ASSERT_TRUE(first->IsOpen());
    const uint16_t port = first->GetLocalPort();
    ASSERT_NE(port, 0);
    first->Read();

    auto second = std::make_shared<CSerial_Connection_UDP>("second", SIpv4Endpoint{});
    second->SetLocalEndpoint(SIpv4Endpoint{0x7F000001, port});
    second->UseIoContext(io.Context());
    second->Open("");
    EXPECT_FALSE(second->IsOpen());
    EXPECT_NE(trace.Text().find("second: UDP port " + FormatEndpoint(SIpv4Endpoint{0x7F000001, port}) + " not bound"),
              std::string::npos);

    asio::io_context peerContext;
    udp::socket peer(peerContext, udp::endpoint(asio::ip::address_v4::loopback(), 0));
    peer.send_to(asio::buffer(Bytes{'h', 'b'}), udp::endpoint(asio::ip::address_v4::loopback(), port));
    ASSERT_TRUE(owner.WaitForBytes(2));
    EXPECT_EQ(owner.Received(), (Bytes{'h', 'b'}));
    second->ReleaseAndDestroy();
    first->ReleaseAndDestroy();
}

TEST(UdpTransport, WriteAfterShutdownFails)
{
    IoThread io;
    std::shared_ptr<CSerial_Connection> transport = CreateConnection("127.0.0.1:9 (UDP)");
    transport->UseIoContext(io.Context());
    transport->Open("");
    const uint8_t b = 1;
    EXPECT_TRUE(transport->Write(&b, 1));
    transport->Shutdown();
    EXPECT_FALSE(transport->IsOpen());
    EXPECT_FALSE(transport->Write(&b, 1));
}

}  // namespace
