// The gadget server's broadcast. Target: a value published by a target three levels deep reaches
// 16 connected clients in under 50 us.
// - ...OverLoopbackTcp: the clients are plain sockets on loopback TCP connections accepted as
//   the gadget listener accepts them (its items on transports of accepted sockets; a write to a
//   client with nothing queued is sent at once on the publishing thread, queued writes and every
//   completion run on the I/O threads: the argument, the program's default count and two). The
//   clients wait for data in one epoll loop on a thread of their own, as a client does, so every
//   send also wakes them. Timed from the publish until the last octet of the frame is queued on
//   the last client's socket (the sockets' receive time stamps, so the clients' own reading is
//   not timed).
// - LoopbackFloor...: the same clients and timing, but the frame's octets go out by plain system
//   calls, no items or transports: what the kernel alone takes for sixteen loopback sends on this
//   machine. One send() per socket from one thread; sendmsg() or writev() instead; the sends
//   spread over threads that spin (awake) or sleep on a futex (woken), or over handlers posted to
//   idle I/O threads; and all sixteen in one io_uring submission.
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
#include <asio/post.hpp>

#include <arpa/inet.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <linux/io_uring.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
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

/// The client ends of sixteen loopback TCP connections, read by one epoll loop on a thread of
/// their own. A round: Expect(octets), then something sends, then Wait() gives the latest
/// receive time stamp at which each client had its octets.
class CWaitingClients
{
public:
    CWaitingClients() = default;
    ~CWaitingClients()
    {
        if (m_Reader.joinable())
        {
            const uint64_t one = 1;
            (void)!::write(m_Stop, &one, sizeof one);
            m_Reader.join();
        }
        for (const int fd : m_Fds)
            ::close(fd);
        if (m_Epoll >= 0)
            ::close(m_Epoll);
        if (m_Stop >= 0)
            ::close(m_Stop);
    }
    CWaitingClients(const CWaitingClients&) = delete;
    CWaitingClients& operator=(const CWaitingClients&) = delete;

    /// Connects one more client to the loopback `port`; false when it could not.
    bool Connect(uint16_t port)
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
            return false;
        }
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        const int on = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
        m_Fds.push_back(fd);
        return true;
    }
    size_t Count() const { return m_Fds.size(); }

    /// The octets the first client receives within `quietMs` after it got its first octet (the
    /// others' are dropped). Before Start only.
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
        for (size_t i = 1; i < m_Fds.size(); ++i)
            while (::recv(m_Fds[i], buffer, sizeof buffer, 0) > 0)
            {
            }
        return total;
    }

    /// Starts the reading thread; false when epoll could not be set up.
    bool Start()
    {
        m_Epoll = ::epoll_create1(EPOLL_CLOEXEC);
        m_Stop = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (m_Epoll < 0 || m_Stop < 0)
            return false;
        epoll_event stop{};
        stop.events = EPOLLIN;
        stop.data.u64 = m_Fds.size();
        if (::epoll_ctl(m_Epoll, EPOLL_CTL_ADD, m_Stop, &stop) != 0)
            return false;
        for (size_t i = 0; i < m_Fds.size(); ++i)
        {
            epoll_event entry{};
            entry.events = EPOLLIN;
            entry.data.u64 = i;
            if (::epoll_ctl(m_Epoll, EPOLL_CTL_ADD, m_Fds[i], &entry) != 0)
                return false;
        }
        m_Got.assign(m_Fds.size(), 0);
        m_Reader = std::thread([this] { Run(); });
        return true;
    }

    /// Arms a round: each client is to receive `octets` more.
    void Expect(size_t octets)
    {
        std::lock_guard hold(m_Lock);
        m_Expected = octets;
        m_Missing = m_Fds.size();
        m_Latest = 0;
        std::fill(m_Got.begin(), m_Got.end(), 0);
    }
    /// The latest receive time stamp (CLOCK_REALTIME, ns) of the round's octets, once every
    /// client has them; -1 when one did not get them within 10 s, 0 when they came without stamps
    /// (the kernel turns receive stamps on a moment after the first socket asks for them).
    int64_t Wait()
    {
        std::unique_lock hold(m_Lock);
        if (!m_Done.wait_for(hold, std::chrono::seconds(10), [this] { return m_Missing == 0; }))
            return -1;
        return m_Latest;
    }

private:
    void Run()
    {
        epoll_event ready[32];
        for (;;)
        {
            const int count = ::epoll_wait(m_Epoll, ready, 32, -1);
            for (int e = 0; e < count; ++e)
            {
                const size_t i = ready[e].data.u64;
                if (i >= m_Fds.size())
                    return;
                for (;;)
                {
                    int64_t stamp = 0;
                    const ssize_t n = ReceiveStamped(m_Fds[i], stamp);
                    if (n <= 0)
                        break;
                    Note(i, static_cast<size_t>(n), stamp);
                }
            }
        }
    }
    void Note(size_t i, size_t octets, int64_t stamp)
    {
        bool done = false;
        {
            std::lock_guard hold(m_Lock);
            if (m_Got[i] >= m_Expected)
                return;
            m_Got[i] += octets;
            m_Latest = std::max(m_Latest, stamp);
            done = m_Got[i] >= m_Expected && --m_Missing == 0;
        }
        if (done)
            m_Done.notify_one();
    }
    /// One recvmsg; `stamp` := its receive time stamp (ns).
    static ssize_t ReceiveStamped(int fd, int64_t& stamp)
    {
        uint8_t buffer[4096];
        iovec vector{buffer, sizeof buffer};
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

    std::vector<int> m_Fds;
    int m_Epoll = -1;
    int m_Stop = -1;
    std::thread m_Reader;
    std::mutex m_Lock;
    std::condition_variable m_Done;
    std::vector<size_t> m_Got;  // m_Lock
    size_t m_Expected = 0;      // m_Lock
    size_t m_Missing = 0;       // m_Lock
    int64_t m_Latest = 0;       // m_Lock
};

int64_t RealTimeNs()
{
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return int64_t{now.tv_sec} * 1000000000 + now.tv_nsec;
}

/// Times rounds of `send` (one frame of `frameSize` octets to every client) until the last client
/// has it: the manual time of each iteration, and the median and p99 in us.
template <class Send>
void TimeDeliveries(benchmark::State& state, CWaitingClients& clients, size_t frameSize, Send send)
{
    int64_t arrived = 0;
    for (int round = 0; round < 500 && arrived == 0; ++round)
    {
        if (round > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        clients.Expect(frameSize);
        send();
        arrived = clients.Wait();
    }
    if (arrived <= 0)
    {
        state.SkipWithError(arrived < 0 ? "a client did not get the whole frame" : "no receive time stamps");
        return;
    }
    std::vector<double> latencies;
    for (auto _ : state)
    {
        clients.Expect(frameSize);
        const int64_t start = RealTimeNs();
        send();
        arrived = clients.Wait();
        if (arrived <= 0)
        {
            state.SkipWithError(arrived < 0 ? "a client did not get the whole frame" : "no receive time stamps");
            break;
        }
        const double seconds = static_cast<double>(arrived - start) / 1e9;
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
}

/// Sixteen gadget clients on loopback TCP: each a waiting client socket, and on the server side a
/// gadget-server item on the transport of the accepted socket.
class CTcpClients
{
public:
    explicit CTcpClients(int64_t ioThreads) : m_Io(ioThreads)
    {
        asio::ip::tcp::acceptor acceptor(m_Io.Context(), asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), 0));
        const uint16_t port = acceptor.local_endpoint().port();
        for (int i = 0; i < kClients; ++i)
        {
            if (!m_Clients.Connect(port))
                return;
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
    }
    CTcpClients(const CTcpClients&) = delete;
    CTcpClients& operator=(const CTcpClients&) = delete;

    bool IsReady() const
    {
        return m_Clients.Count() == kClients && m_Items.size() == kClients &&
               CSerial_GadgetServer_Inbound::GetClientCount() == kClients;
    }
    CWaitingClients& Clients() { return m_Clients; }

private:
    CIoThreads m_Io;
    CWaitingClients m_Clients;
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
            const size_t size = clients.Clients().DrainFirst(200);
            steady = size != 0 && (round < 2 || size == frameSize);
            frameSize = size;
        }
        if (!clients.IsReady())
            state.SkipWithError("the clients did not connect and join the broadcast");
        else if (!steady)
            state.SkipWithError("the frames to the first client are missing or of changing size");
        else if (!clients.Clients().Start())
            state.SkipWithError("the clients' epoll loop could not start");
        else
            TimeDeliveries(state, clients.Clients(), frameSize, [&] {
                value = value == 1000 ? 1001 : 1000;
                target.PublishInteger(7, value);
            });
        CReflectHub::UnregisterTarget(&target);
    }
    CReflectHub::SetBroadcaster(previous);
}
// The argument: I/O threads, the program's default ("IoThreads") and two.
BENCHMARK(GadgetValueBroadcastToSixteenClientsOverLoopbackTcp)
    ->Arg(SSerial_AdminOptions{}.ioThreads)
    ->Arg(2)
    ->UseManualTime();

/// The floors' clients: the same waiting clients, and on the server side the plain accepted
/// sockets (no transports, no items).
class CPlainLoopbackClients
{
public:
    CPlainLoopbackClients()
    {
        m_Listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (m_Listener < 0 || ::bind(m_Listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(m_Listener, kClients) != 0 ||
            ::getsockname(m_Listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        for (int i = 0; i < kClients && m_Clients.Connect(ntohs(address.sin_port)); ++i)
        {
            const int fd = ::accept4(m_Listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                break;
            const int on = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            m_Accepted.push_back(fd);
        }
        m_bReady = m_Accepted.size() == kClients && m_Clients.Start();
    }
    ~CPlainLoopbackClients()
    {
        for (const int fd : m_Accepted)
            ::close(fd);
        if (m_Listener >= 0)
            ::close(m_Listener);
    }
    CPlainLoopbackClients(const CPlainLoopbackClients&) = delete;
    CPlainLoopbackClients& operator=(const CPlainLoopbackClients&) = delete;

    bool IsReady() const { return m_bReady; }
    CWaitingClients& Clients() { return m_Clients; }
    const std::vector<int>& Accepted() const { return m_Accepted; }

private:
    int m_Listener = -1;
    std::vector<int> m_Accepted;
    CWaitingClients m_Clients;  // closed before the accepted sockets
    bool m_bReady = false;
};

const uint8_t kFloorFrame[38] = {0x7F, 0x8F, 0xFF, 0xFE};  // about the size of the broadcast's frame

void SendFloorFrame(int fd) { (void)::send(fd, kFloorFrame, sizeof kFloorFrame, MSG_DONTWAIT | MSG_NOSIGNAL); }

/// The floor: a frame of the broadcast's size sent with one plain non-blocking send() per accepted
/// socket, in a row on this thread.
void LoopbackFloorSixteenPlainSendsFromOneThread(benchmark::State& state)
{
    CPlainLoopbackClients floor;
    if (!floor.IsReady())
    {
        state.SkipWithError("the clients did not connect");
        return;
    }
    TimeDeliveries(state, floor.Clients(), sizeof kFloorFrame, [&] {
        for (const int fd : floor.Accepted())
            SendFloorFrame(fd);
    });
}
BENCHMARK(LoopbackFloorSixteenPlainSendsFromOneThread)->UseManualTime();


/// The same sends with sendmsg() (1) or writev() (2) in place of send().
void LoopbackFloorSixteenSendmsgOrWritevFromOneThread(benchmark::State& state)
{
    CPlainLoopbackClients floor;
    if (!floor.IsReady())
    {
        state.SkipWithError("the clients did not connect");
        return;
    }
    const int64_t kind = state.range(0);
    TimeDeliveries(state, floor.Clients(), sizeof kFloorFrame, [&] {
        for (const int fd : floor.Accepted())
        {
            iovec vector{const_cast<uint8_t*>(kFloorFrame), sizeof kFloorFrame};
            if (kind == 1)
            {
                msghdr message{};
                message.msg_iov = &vector;
                message.msg_iovlen = 1;
                (void)::sendmsg(fd, &message, MSG_DONTWAIT | MSG_NOSIGNAL);
            }
            else
                (void)::writev(fd, &vector, 1);
        }
    });
}
BENCHMARK(LoopbackFloorSixteenSendmsgOrWritevFromOneThread)->Arg(1)->Arg(2)->UseManualTime();

/// Helper threads that each send to their share of the sockets when the round number moves:
/// spinning on it (awake) or sleeping on it (a futex wake-up).
class CFloorHelpers
{
public:
    CFloorHelpers(const std::vector<int>& fds, int64_t parts, bool awake) : m_Fds(fds), m_Parts(parts), m_bAwake(awake)
    {
        for (int64_t part = 1; part < parts; ++part)
            m_Threads.emplace_back([this, part] { Run(part); });
    }
    ~CFloorHelpers()
    {
        m_bStop = true;
        m_Round.fetch_add(1);
        m_Round.notify_all();
        for (std::thread& thread : m_Threads)
            thread.join();
    }
    CFloorHelpers(const CFloorHelpers&) = delete;
    CFloorHelpers& operator=(const CFloorHelpers&) = delete;

    /// Starts a round: the helpers send their shares, this thread its own (the first).
    void SendRound()
    {
        m_Round.fetch_add(1);
        if (!m_bAwake)
            m_Round.notify_all();
        SendPart(0);
    }

private:
    void SendPart(int64_t part)
    {
        const size_t begin = m_Fds.size() * part / m_Parts;
        const size_t end = m_Fds.size() * (part + 1) / m_Parts;
        for (size_t i = begin; i < end; ++i)
            SendFloorFrame(m_Fds[i]);
    }
    void Run(int64_t part)
    {
        uint32_t seen = 0;  // rounds start after the constructor
        for (;;)
        {
            if (m_bAwake)
                while (m_Round.load() == seen)
                    __builtin_ia32_pause();
            else
                m_Round.wait(seen);
            seen = m_Round.load();
            if (m_bStop)
                return;
            SendPart(part);
        }
    }

    const std::vector<int>& m_Fds;
    const int64_t m_Parts;
    const bool m_bAwake;
    std::atomic<uint32_t> m_Round{0};
    std::atomic<bool> m_bStop{false};
    std::vector<std::thread> m_Threads;
};

/// The sixteen sends spread over `parts` threads (this one and helpers); helpers awake (1) or
/// sleeping (0).
void LoopbackFloorSixteenSendsSpreadOverThreads(benchmark::State& state)
{
    CPlainLoopbackClients floor;
    if (!floor.IsReady())
    {
        state.SkipWithError("the clients did not connect");
        return;
    }
    CFloorHelpers helpers(floor.Accepted(), state.range(0), state.range(1) != 0);
    TimeDeliveries(state, floor.Clients(), sizeof kFloorFrame, [&] { helpers.SendRound(); });
}
BENCHMARK(LoopbackFloorSixteenSendsSpreadOverThreads)
    ->ArgNames({"parts", "awake"})
    ->Args({2, 1})
    ->Args({4, 1})
    ->Args({2, 0})
    ->Args({4, 0})
    ->UseManualTime();

/// The sixteen sends spread over this thread and `parts - 1` handlers posted to an io_context run
/// by `threads` idle threads (as the program's I/O threads wait).
void LoopbackFloorSixteenSendsSpreadOverIoThreads(benchmark::State& state)
{
    CPlainLoopbackClients floor;
    if (!floor.IsReady())
    {
        state.SkipWithError("the clients did not connect");
        return;
    }
    CIoThreads io(state.range(1));
    const int64_t parts = state.range(0);
    const std::vector<int>& fds = floor.Accepted();
    auto sendPart = [&fds, parts](int64_t part) {
        for (size_t i = fds.size() * part / parts; i < fds.size() * (part + 1) / parts; ++i)
            SendFloorFrame(fds[i]);
    };
    TimeDeliveries(state, floor.Clients(), sizeof kFloorFrame, [&] {
        for (int64_t part = 1; part < parts; ++part)
            asio::post(io.Context(), [&sendPart, part] { sendPart(part); });
        sendPart(0);
    });
}
BENCHMARK(LoopbackFloorSixteenSendsSpreadOverIoThreads)
    ->ArgNames({"parts", "threads"})
    ->Args({2, 8})
    ->Args({4, 8})
    ->Args({2, 2})
    ->UseManualTime();

/// A minimal io_uring (raw system calls; no library) that sends one buffer to many sockets with
/// one submission.
class CFloorUring
{
public:
    explicit CFloorUring(unsigned entries)
    {
        io_uring_params params{};
        m_Fd = static_cast<int>(::syscall(__NR_io_uring_setup, entries, &params));
        if (m_Fd < 0)
            return;
        m_SqSize = params.sq_off.array + params.sq_entries * sizeof(unsigned);
        m_CqSize = params.cq_off.cqes + params.cq_entries * sizeof(io_uring_cqe);
        m_SqeSize = params.sq_entries * sizeof(io_uring_sqe);
        m_Sq = Map(m_SqSize, IORING_OFF_SQ_RING);
        m_Cq = Map(m_CqSize, IORING_OFF_CQ_RING);
        m_Sqes = static_cast<io_uring_sqe*>(Map(m_SqeSize, IORING_OFF_SQES));
        if (!m_Sq || !m_Cq || !m_Sqes)
            return;
        auto* sq = static_cast<uint8_t*>(m_Sq);
        auto* cq = static_cast<uint8_t*>(m_Cq);
        m_SqTail = reinterpret_cast<std::atomic<unsigned>*>(sq + params.sq_off.tail);
        m_SqMask = *reinterpret_cast<unsigned*>(sq + params.sq_off.ring_mask);
        m_SqArray = reinterpret_cast<unsigned*>(sq + params.sq_off.array);
        m_CqHead = reinterpret_cast<std::atomic<unsigned>*>(cq + params.cq_off.head);
        m_CqTail = reinterpret_cast<std::atomic<unsigned>*>(cq + params.cq_off.tail);
        m_bReady = params.sq_entries >= kClients && params.cq_entries >= kClients;
    }
    ~CFloorUring()
    {
        if (m_Sqes)
            ::munmap(m_Sqes, m_SqeSize);
        if (m_Cq)
            ::munmap(m_Cq, m_CqSize);
        if (m_Sq)
            ::munmap(m_Sq, m_SqSize);
        if (m_Fd >= 0)
            ::close(m_Fd);
    }
    CFloorUring(const CFloorUring&) = delete;
    CFloorUring& operator=(const CFloorUring&) = delete;
    bool IsReady() const { return m_bReady; }

    /// One send of `data` per socket (at most the ring's size), all in one submission that also
    /// takes their completions. False when the kernel did not take them all.
    bool SendToAll(const std::vector<int>& fds, const uint8_t* data, size_t length)
    {
        unsigned tail = m_SqTail->load(std::memory_order_relaxed);
        for (const int fd : fds)
        {
            const unsigned index = tail & m_SqMask;
            io_uring_sqe& entry = m_Sqes[index];
            std::memset(&entry, 0, sizeof entry);
            entry.opcode = IORING_OP_SEND;
            entry.fd = fd;
            entry.addr = reinterpret_cast<uintptr_t>(data);
            entry.len = static_cast<uint32_t>(length);
            entry.msg_flags = MSG_DONTWAIT | MSG_NOSIGNAL;
            m_SqArray[index] = index;
            ++tail;
        }
        m_SqTail->store(tail, std::memory_order_release);
        const long submitted =
            ::syscall(__NR_io_uring_enter, m_Fd, fds.size(), fds.size(), IORING_ENTER_GETEVENTS, nullptr, 0);
        m_CqHead->store(m_CqTail->load(std::memory_order_acquire), std::memory_order_release);
        return submitted == static_cast<long>(fds.size());
    }

private:
    void* Map(size_t size, off_t offset) const
    {
        void* at = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, m_Fd, offset);
        return at == MAP_FAILED ? nullptr : at;
    }

    int m_Fd = -1;
    bool m_bReady = false;
    void* m_Sq = nullptr;
    void* m_Cq = nullptr;
    io_uring_sqe* m_Sqes = nullptr;
    size_t m_SqSize = 0;
    size_t m_CqSize = 0;
    size_t m_SqeSize = 0;
    std::atomic<unsigned>* m_SqTail = nullptr;
    unsigned m_SqMask = 0;
    unsigned* m_SqArray = nullptr;
    std::atomic<unsigned>* m_CqHead = nullptr;
    std::atomic<unsigned>* m_CqTail = nullptr;
};

/// The sixteen sends as one io_uring submission from this thread (where the kernel allows it).
void LoopbackFloorSixteenSendsInOneIoUringSubmission(benchmark::State& state)
{
    CPlainLoopbackClients floor;
    CFloorUring ring(kClients);
    if (!floor.IsReady())
    {
        state.SkipWithError("the clients did not connect");
        return;
    }
    if (!ring.IsReady())
    {
        state.SkipWithError("no io_uring here");
        return;
    }
    bool failed = false;
    TimeDeliveries(state, floor.Clients(), sizeof kFloorFrame,
                   [&] { failed |= !ring.SendToAll(floor.Accepted(), kFloorFrame, sizeof kFloorFrame); });
    if (failed)
        state.SkipWithError("a submission failed");
}
BENCHMARK(LoopbackFloorSixteenSendsInOneIoUringSubmission)->UseManualTime();

}  // namespace gadget_server_bench

BENCHMARK_MAIN();
