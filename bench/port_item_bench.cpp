// Bytes per second and per-message round-trip latency through a loopback TCP connection to a
// trivial echo peer: once through a port item (CSerial_AdminItem with its transport made from
// the port text, completions delivered under the item's locks), once through the transport
// alone with a callback owner.

#include <cstddef>  // before asio's headers (see comm/serial_connection.h)

#include "comm/admin_item.h"
#include "comm/communication_service.h"
#include "comm/item_lifecycle.h"
#include "comm/network_transport.h"
#include "comm/serial_connection.h"

#include <benchmark/benchmark.h>

#include <asio/io_context.hpp>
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

// Echoes every byte back on its own thread. Accept, reads and writes are asynchronous on the
// peer's own context, so the destructor ends them however far the peer got (a blocking accept
// is not ended by closing the acceptor from another thread).
class EchoPeer
{
public:
    EchoPeer()
        : m_acceptor(m_context, tcp::endpoint(asio::ip::address_v4::loopback(), 0)),
          m_socket(m_context),
          m_buffer(65536)
    {
        m_acceptor.async_accept(m_socket, [this](const std::error_code& ec) {
            if (ec)
                return;
            std::error_code ignored;
            m_socket.set_option(tcp::no_delay(true), ignored);
            ReadSome();
        });
        m_thread = std::thread([this] { m_context.run(); });
    }
    ~EchoPeer()
    {
        m_context.stop();
        m_thread.join();
    }
    uint16_t Port() const { return m_acceptor.local_endpoint().port(); }

private:
    void ReadSome()
    {
        m_socket.async_read_some(asio::buffer(m_buffer), [this](const std::error_code& ec, size_t n) {
            if (ec)
                return;
            asio::async_write(m_socket, asio::buffer(m_buffer.data(), n),
                              [this](const std::error_code& written, size_t) {
                                  if (!written)
                                      ReadSome();
                              });
        });
    }

    asio::io_context m_context;
    tcp::acceptor m_acceptor;
    tcp::socket m_socket;
    std::vector<uint8_t> m_buffer;
    std::thread m_thread;
};

// The communication service with two I/O threads on completion port A: the port item takes its
// context from there, the bare transport its completion port. No "Timer" thread: nothing here
// needs the lifecycle's ticks.
class IoThreads
{
public:
    IoThreads()
    {
        SSerial_AdminOptions options;
        options.ioThreads = 2;
        options.startTimerThread = false;
        options.startPortB = false;
        CSerial_Admin::Start(options);
    }
    ~IoThreads() { CSerial_Admin::Stop(); }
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

// One port item connected to an echo peer for the whole benchmark. It ends as the program's
// items end: terminated through the lifecycle, which the service's stop carries out and which
// deletes it. (Deleting it here raced with its own connection: the close's completion asked for
// its termination on an I/O thread and put the item being deleted into the lifecycle lists.)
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
            CSerial_Admin::ItemTerminate(item.release());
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
