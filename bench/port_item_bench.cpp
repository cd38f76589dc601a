// Bytes per second and per-message round-trip latency through a loopback TCP connection to a
// trivial echo peer: once through a port item (CSerial_AdminItem with its transport made from
// the port text, completions delivered under the item's locks), once through the transport
// alone with a callback owner.

#include <cstddef>  // before asio's headers (see comm/serial_connection.h)

#include "comm/admin_item.h"
#include "comm/network_transport.h"
#include "comm/serial_connection.h"

#include <benchmark/benchmark.h>

#include <asio/executor_work_guard.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/write.hpp>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using asio::ip::tcp;
using namespace std::chrono_literals;

// Echoes every byte back on its own thread.
class EchoPeer
{
public:
    EchoPeer()
        : m_acceptor(m_context, tcp::endpoint(asio::ip::address_v4::loopback(), 0)),
          m_thread([this] { Serve(); })
    {
    }
    ~EchoPeer()
    {
        std::error_code ignored;
        m_acceptor.close(ignored);
        m_thread.join();
    }
    uint16_t Port() const { return m_acceptor.local_endpoint().port(); }

private:
    void Serve()
    {
        std::error_code ec;
        tcp::socket socket(m_context);
        m_acceptor.accept(socket, ec);
        if (ec)
            return;
        socket.set_option(tcp::no_delay(true), ec);
        std::vector<uint8_t> buffer(65536);
        while (true) {
            const size_t n = socket.read_some(asio::buffer(buffer), ec);
            if (ec || !asio::write(socket, asio::buffer(buffer.data(), n), ec) || ec)
                return;
        }
    }

    asio::io_context m_context;
    tcp::acceptor m_acceptor;
    std::thread m_thread;
};

// Two I/O threads around the completion port.
class IoThreads
{
public:
    IoThreads() : m_guard(asio::make_work_guard(m_context))
    {
        for (int i = 0; i < 2; ++i)
            m_threads.emplace_back([this] { m_context.run(); });
        InstallSerialCompletionPort(1, &m_context);
    }
    ~IoThreads()
    {
        InstallSerialCompletionPort(1, nullptr);
        m_guard.reset();
        m_context.stop();
        for (std::thread& t : m_threads)
            t.join();
    }

private:
    asio::io_context m_context;
    asio::executor_work_guard<asio::io_context::executor_type> m_guard;
    std::vector<std::thread> m_threads;
};

// Counts received bytes and lets the benchmark wait for a total.
class ByteCounter
{
public:
    void Add(size_t n)
    {
        {
            std::lock_guard lock(m_lock);
            m_count += n;
        }
        m_changed.notify_all();
    }
    bool WaitFor(uint64_t total)
    {
        std::unique_lock lock(m_lock);
        return m_changed.wait_for(lock, 10s, [&] { return m_count >= total; });
    }
    uint64_t Count()
    {
        std::lock_guard lock(m_lock);
        return m_count;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    uint64_t m_count = 0;
};

class BenchItem : public CSerial_AdminItem
{
public:
    void Initialize() override {}
    size_t ReceiveBlock(const uint8_t*, size_t length) override
    {
        counter.Add(length);
        return length;
    }
    void OnConnected() override { connected.Add(1); }

    ByteCounter counter;
    ByteCounter connected;
};

class CountingOwner : public CSerial_CallbackOwner
{
public:
    CountingOwner()
    {
        onReceive = [this](const uint8_t*, size_t n) { counter.Add(n); };
        onConnected = [this] { connected.Add(1); };
    }
    ByteCounter counter;
    ByteCounter connected;
};

// Drives writes of `size` bytes through `write` and waits for the echo of each batch.
template <class Write>
void RunThroughput(benchmark::State& state, ByteCounter& counter, Write&& write)
{
    const size_t size = static_cast<size_t>(state.range(0));
    std::vector<uint8_t> block(size, 0x5A);
    uint64_t expected = counter.Count();
    for (auto _ : state) {
        if (!write(block.data(), block.size())) {
            state.SkipWithError("write refused");
            return;
        }
        expected += size;
        // Keep at most 64 blocks in flight so the echo path is measured, not a queue.
        if (expected - counter.Count() > 64 * size && !counter.WaitFor(expected - 32 * size)) {
            state.SkipWithError("echo stalled");
            return;
        }
    }
    if (!counter.WaitFor(expected))
        state.SkipWithError("echo incomplete");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}

template <class Write>
void RunRoundTrip(benchmark::State& state, ByteCounter& counter, Write&& write)
{
    const size_t size = static_cast<size_t>(state.range(0));
    std::vector<uint8_t> message(size, 0x33);
    uint64_t expected = counter.Count();
    for (auto _ : state) {
        write(message.data(), message.size());
        expected += size;
        if (!counter.WaitFor(expected)) {
            state.SkipWithError("echo stalled");
            return;
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

// One port item connected to an echo peer for the whole benchmark.
struct ItemSetup
{
    ItemSetup()
    {
        item = std::make_unique<BenchItem>();
        item->SetPortText("127.0.0.1:" + std::to_string(peer.Port()));
        item->ConnectionInitialize();
        ready = item->connected.WaitFor(1) && item->IsConnectionOpen();
    }
    ~ItemSetup()
    {
        if (item)
            item->ShutdownConnection();
    }
    IoThreads io;
    EchoPeer peer;
    std::unique_ptr<BenchItem> item;
    bool ready = false;
};

struct TransportSetup
{
    TransportSetup()
    {
        transport = CreateConnection("127.0.0.1:" + std::to_string(peer.Port()));
        owner.Bind(transport);
        transport->Open("");
        ready = owner.connected.WaitFor(1) && transport->IsOpen();
    }
    ~TransportSetup() { transport->ReleaseAndDestroy(); }
    IoThreads io;
    EchoPeer peer;
    CountingOwner owner;
    std::shared_ptr<CSerial_Connection> transport;
    bool ready = false;
};

void BM_PortItemThroughput(benchmark::State& state)
{
    ItemSetup setup;
    if (!setup.ready) {
        state.SkipWithError("port item did not connect");
        return;
    }
    RunThroughput(state, setup.item->counter,
                  [&](const uint8_t* d, size_t n) { return setup.item->Write(d, n); });
}

void BM_PortItemRoundTrip(benchmark::State& state)
{
    ItemSetup setup;
    if (!setup.ready) {
        state.SkipWithError("port item did not connect");
        return;
    }
    RunRoundTrip(state, setup.item->counter,
                 [&](const uint8_t* d, size_t n) { return setup.item->Write(d, n); });
}

void BM_TransportThroughput(benchmark::State& state)
{
    TransportSetup setup;
    if (!setup.ready) {
        state.SkipWithError("transport did not connect");
        return;
    }
    RunThroughput(state, setup.owner.counter,
                  [&](const uint8_t* d, size_t n) { return setup.transport->Write(d, n); });
}

void BM_TransportRoundTrip(benchmark::State& state)
{
    TransportSetup setup;
    if (!setup.ready) {
        state.SkipWithError("transport did not connect");
        return;
    }
    RunRoundTrip(state, setup.owner.counter,
                 [&](const uint8_t* d, size_t n) { return setup.transport->Write(d, n); });
}

BENCHMARK(BM_PortItemThroughput)->Arg(64)->Arg(1024)->Arg(16384)->UseRealTime();
BENCHMARK(BM_PortItemRoundTrip)->Arg(32)->UseRealTime();
BENCHMARK(BM_TransportThroughput)->Arg(64)->Arg(1024)->Arg(16384)->UseRealTime();
BENCHMARK(BM_TransportRoundTrip)->Arg(32)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
