// The gadget server's broadcast. Target: a value published by a target three levels deep reaches
// 16 connected clients in under 50 us.
// - ...OverLoopbackTcp: the clients are plain sockets on loopback TCP connections accepted as
//   the gadget listener accepts them (its items on transports of accepted sockets; a write to a
//   client with nothing queued is sent at once on the publishing thread, queued writes and every
//   completion run on the I/O threads: the argument, the program's default count and two); timed
//   from the publish until the last octet of the frame is queued on the last client's socket
//   (the sockets' receive time stamps, so the reading is not timed).
// - ...UpToTheirLinks: the links are dummy transports that drop the octets, so only the encoding
//   and hand-over are timed, not the socket send.

#include <cstddef>  // before asio's headers (see comm/serial_connection.h)

#include "comm/communication_service.h"
#include "comm/dummy_transport.h"
#include "comm/network_transport.h"
#include "gadgets/gadget_server.h"
#include "gadgets/reflect_hub.h"

#include <benchmark/benchmark.h>

#include <asio/executor_work_guard.hpp>
#include <asio/ip/tcp.hpp>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace gadget_server_bench {

constexpr int kClients = 16;

class CPublisher final : public CReflectTarget
{
public:
    ~CPublisher() override { CReflectHub::UnregisterTarget(this); }
};

void GadgetValueBroadcastToSixteenClientsUpToTheirLinks(benchmark::State& state)
{
    const ReflectBroadcaster previous = CReflectHub::SetBroadcaster(&BroadcastToGadgetClients);
    std::vector<std::unique_ptr<CSerial_GadgetServer_Inbound>> clients;
    for (int i = 0; i < kClients; ++i)
    {
        auto client = std::make_unique<CSerial_GadgetServer_Inbound>();
        auto link = std::make_shared<CSerial_ConnectionDummy>("Virtual Gadget Client");
        client->AttachConnection(link);
        link->Open(std::string());
        client->OnConnected();
        clients.push_back(std::move(client));
    }
    if (CSerial_GadgetServer_Inbound::GetClientCount() != clients.size())
        state.SkipWithError("the clients did not join the broadcast");
    CPublisher target;
    CReflectHub::RegisterTarget(&target, "Modules\nStudio\nFader");
    int32_t value = 0;
    for (auto _ : state)
        target.PublishInteger(7, ++value);
    CReflectHub::UnregisterTarget(&target);
    clients.clear();
    CReflectHub::SetBroadcaster(previous);
}
BENCHMARK(GadgetValueBroadcastToSixteenClientsUpToTheirLinks);

/// `count` I/O threads around the completion port the transports use.
class CIoThreads
{
public:
    explicit CIoThreads(int64_t count) : m_Guard(asio::make_work_guard(m_Context))
    {
        for (int64_t i = 0; i < count; ++i)
            m_Threads.emplace_back([this] { m_Context.run(); });
        InstallSerialCompletionPort(1, &m_Context);
    }
    ~CIoThreads()
    {
        InstallSerialCompletionPort(1, nullptr);
        m_Guard.reset();
        m_Context.stop();
        for (std::thread& thread : m_Threads)
            thread.join();
    }
    CIoThreads(const CIoThreads&) = delete;
    CIoThreads& operator=(const CIoThreads&) = delete;
    asio::io_context& Context() { return m_Context; }

private:
    asio::io_context m_Context;
    asio::executor_work_guard<asio::io_context::executor_type> m_Guard;
    std::vector<std::thread> m_Threads;
};

/// Sixteen gadget clients on loopback TCP: each a plain non-blocking socket on the client side,
/// and on the server side a gadget-server item on the transport of the accepted socket.
class CTcpClients
{
public:
    explicit CTcpClients(int64_t ioThreads) : m_Io(ioThreads)
    {
        asio::ip::tcp::acceptor acceptor(m_Io.Context(), asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), 0));
        const uint16_t port = acceptor.local_endpoint().port();
        for (int i = 0; i < kClients; ++i)
        {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(port);
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            {
                if (fd >= 0)
                    ::close(fd);
                return;
            }
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
            const int on = 1;
            ::setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
            m_Fds.push_back(fd);
            std::error_code error;
            asio::ip::tcp::socket accepted(m_Io.Context());
            acceptor.accept(accepted, error);
            if (error)
                return;
            accepted.set_option(asio::ip::tcp::no_delay(true), error);
            auto item = std::make_unique<CSerial_GadgetServer_Inbound>();
            std::shared_ptr<CSerial_Connection_TCP> transport = CSerial_Connection_TCP::CreateAccepted(std::move(accepted));
            item->AttachConnection(transport);
            transport->OnAccepted();
            m_Items.push_back(std::move(item));
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (CSerial_GadgetServer_Inbound::GetClientCount() < m_Items.size() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~CTcpClients()
    {
        for (const std::unique_ptr<CSerial_GadgetServer_Inbound>& item : m_Items)
            item->ShutdownConnection();
        m_Items.clear();
        for (const int fd : m_Fds)
            ::close(fd);
    }
    CTcpClients(const CTcpClients&) = delete;
    CTcpClients& operator=(const CTcpClients&) = delete;

    bool IsReady() const
    {
        return m_Fds.size() == kClients && m_Items.size() == kClients &&
               CSerial_GadgetServer_Inbound::GetClientCount() == kClients;
    }
    /// Reads until every client has `octets` more octets (within 10 s): the latest time, on
    /// CLOCK_REALTIME in ns, at which the kernel queued the last of them on a client's socket
    /// (its receive time stamp); 0 when a client did not get them.
    int64_t ReadFromEach(size_t octets)
    {
        std::vector<size_t> got(m_Fds.size(), 0);
        int64_t latest = 0;
        std::vector<pollfd> waiting;
        std::vector<size_t> index;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (;;)
        {
            waiting.clear();
            index.clear();
            for (size_t i = 0; i < m_Fds.size(); ++i)
                if (got[i] < octets)
                {
                    waiting.push_back({m_Fds[i], POLLIN, 0});
                    index.push_back(i);
                }
            if (waiting.empty())
                return latest;
            if (std::chrono::steady_clock::now() > deadline)
                return 0;
            if (::poll(waiting.data(), waiting.size(), 100) <= 0)
                continue;
            for (size_t w = 0; w < waiting.size(); ++w)
            {
                const size_t i = index[w];
                while ((waiting[w].revents & POLLIN) != 0 && got[i] < octets)
                {
                    int64_t stamp = 0;
                    const ssize_t n = ReceiveStamped(m_Fds[i], octets - got[i], stamp);
                    if (n <= 0)
                        break;
                    got[i] += static_cast<size_t>(n);
                    latest = std::max(latest, stamp);
                }
            }
        }
    }
    /// The octets the first client receives within `quietMs` after it got its first octet.
    size_t DrainFirst(int quietMs)
    {
        size_t total = 0;
        uint8_t buffer[4096];
        pollfd entry{m_Fds.front(), POLLIN, 0};
        while (::poll(&entry, 1, total == 0 ? 10000 : quietMs) > 0)
        {
            const ssize_t n = ::recv(m_Fds.front(), buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            total += static_cast<size_t>(n);
        }
        return total;
    }
    /// Takes what the clients other than the first have received.
    void DrainOthers()
    {
        uint8_t buffer[4096];
        for (size_t i = 1; i < m_Fds.size(); ++i)
            while (::recv(m_Fds[i], buffer, sizeof buffer, 0) > 0)
            {
            }
    }

private:
    /// One recvmsg of at most `most` octets; `stamp` := its receive time stamp (ns).
    static ssize_t ReceiveStamped(int fd, size_t most, int64_t& stamp)
    {
        uint8_t buffer[4096];
        iovec vector{buffer, std::min(sizeof buffer, most)};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
        msghdr message{};
        message.msg_iov = &vector;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        const ssize_t n = ::recvmsg(fd, &message, MSG_DONTWAIT);
        for (cmsghdr* entry = CMSG_FIRSTHDR(&message); n > 0 && entry; entry = CMSG_NXTHDR(&message, entry))
            if (entry->cmsg_level == SOL_SOCKET && entry->cmsg_type == SCM_TIMESTAMPNS)
            {
                timespec at{};
                std::memcpy(&at, CMSG_DATA(entry), sizeof at);
                stamp = int64_t{at.tv_sec} * 1000000000 + at.tv_nsec;
            }
        return n;
    }

    CIoThreads m_Io;
    std::vector<int> m_Fds;
    std::vector<std::unique_ptr<CSerial_GadgetServer_Inbound>> m_Items;
};

void GadgetValueBroadcastToSixteenClientsOverLoopbackTcp(benchmark::State& state)
{
    const ReflectBroadcaster previous = CReflectHub::SetBroadcaster(&BroadcastToGadgetClients);
    {
        CTcpClients clients(state.range(0));
        CPublisher target;
        CReflectHub::RegisterTarget(&target, "Modules\nStudio\nFader");
        // Values of one encoded length, so that every frame has the same size: measured on the
        // second frame (the first may differ) and checked on the third.
        int32_t value = 1000;
        size_t frameSize = 0;
        bool steady = clients.IsReady();
        for (int round = 0; round < 3 && steady; ++round)
        {
            value = value == 1000 ? 1001 : 1000;
            target.PublishInteger(7, value);
            const size_t size = clients.DrainFirst(200);
            clients.DrainOthers();
            steady = size != 0 && (round < 2 || size == frameSize);
            frameSize = size;
        }
        if (!clients.IsReady())
            state.SkipWithError("the clients did not connect and join the broadcast");
        else if (!steady)
            state.SkipWithError("the frames to the first client are missing or of changing size");
        std::vector<double> latencies;
        for (auto _ : state)
        {
            value = value == 1000 ? 1001 : 1000;
            timespec start{};
            ::clock_gettime(CLOCK_REALTIME, &start);
            target.PublishInteger(7, value);
            const int64_t arrived = clients.ReadFromEach(frameSize);
            if (arrived == 0)
            {
                state.SkipWithError("a client did not get the whole frame");
                break;
            }
            const double seconds = static_cast<double>(arrived - (int64_t{start.tv_sec} * 1000000000 + start.tv_nsec)) / 1e9;
            state.SetIterationTime(std::max(seconds, 0.0));
            latencies.push_back(seconds * 1e6);
        }
        if (!latencies.empty())
        {
            std::sort(latencies.begin(), latencies.end());
            state.counters["median_us"] = latencies[latencies.size() / 2];
            state.counters["p99_us"] = latencies[std::min(latencies.size() - 1, latencies.size() * 99 / 100)];
        }
        state.counters["frame_octets"] = static_cast<double>(frameSize);
        CReflectHub::UnregisterTarget(&target);
    }
    CReflectHub::SetBroadcaster(previous);
}
// The argument: I/O threads, the program's default ("IoThreads") and two.
BENCHMARK(GadgetValueBroadcastToSixteenClientsOverLoopbackTcp)
    ->Arg(SSerial_AdminOptions{}.ioThreads)
    ->Arg(2)
    ->UseManualTime();

}  // namespace gadget_server_bench

BENCHMARK_MAIN();
