// What the Quartz Native benchmarks share: a transport that only records what the driver writes,
// and a driver bound to a layer of a configuration root the benchmark owns, with "Honor
// Acknowledge" off so every command is written at once.
#pragma once

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "comm/admin_item.h"
#include "comm/communication_service.h"
#include "comm/dummy_transport.h"
#include "core/component.h"
#include "core/precise_clock.h"
#include "drivers/routers/layer_binding_codec.h"
#include "drivers/routers/quartz_native.h"
#include "model/layer.h"
#include "engine/queued_connect.h"
#include "model/matrix.h"
#include "model/signal.h"

#include "bench_support.h"

namespace bench {

/// Counts the writes and bytes; a write while `postedAt` is set notes its latency and sets `done`.
class CapturingTransport : public CSerial_ConnectionDummy
{
public:
    CapturingTransport() : CSerial_ConnectionDummy("Virtual 1") {}
    bool Write(const uint8_t*, size_t length) override
    {
        bytes.fetch_add(length, std::memory_order_relaxed);
        writes.fetch_add(1, std::memory_order_release);
        writes.notify_all();
        const uint64_t posted = postedAt.load(std::memory_order_acquire);
        if (posted != 0)
        {
            latencies.push_back(GetPreciseTime() - posted);
            postedAt.store(0, std::memory_order_release);
            done.store(true, std::memory_order_release);
            done.notify_all();
        }
        return true;
    }
    /// Until at least `count` writes came in all.
    void WaitForWrites(size_t count)
    {
        for (size_t seen = writes.load(std::memory_order_acquire); seen < count; seen = writes.load(std::memory_order_acquire))
            writes.wait(seen);
    }

    std::atomic<uint64_t> postedAt{0};
    std::atomic<bool> done{false};
    std::atomic<size_t> bytes{0};
    std::atomic<size_t> writes{0};
    std::vector<uint64_t> latencies;  // written on the "Requests" thread, read after done
};

/// Posts one connect request at a time (as a panel key does) on the targets in turn, each with
/// another source, and waits until the transport was written; items, median and 99th
/// percentile of the post-to-write times.
inline void RunTakesToTransport(benchmark::State& state, const std::vector<CmSignal*>& targets,
                                const std::vector<CmSignal*>& sources, CapturingTransport& transport)
{
    transport.latencies.clear();
    const size_t slots = targets.size();
    size_t next = 0;
    for (auto _ : state)
    {
        const size_t index = next % slots;
        CmSignal* source = sources[(index + next / slots + 1) % sources.size()];
        ++next;
        transport.done.store(false, std::memory_order_release);
        transport.postedAt.store(GetPreciseTime(), std::memory_order_release);
        QueueConnectRequest(nullptr, targets[index], source, nullptr);
        transport.done.wait(false, std::memory_order_acquire);
        if (next % 20'000 == 0)
        {
            state.PauseTiming();
            CComponent::PurgeDeletedComponents(true);
            state.ResumeTiming();
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(transport.latencies.size()));
    state.counters["median_us"] = Percentile(transport.latencies, 0.5);
    state.counters["p99_us"] = Percentile(transport.latencies, 0.99);
}

/// A Quartz Native driver on `layer` of `root`, writing to its own capturing transport, joined
/// to the router interface list and established (the router said ".P").
class BenchQuartzRouter : public CSerial_XSwitch_Quartz_Native
{
public:
    BenchQuartzRouter(CMatrix* root, CMatrix_Document* document, CmLayer* layer, const std::string& name)
        : m_pRoot(root)
    {
        SetDisplayName(name);
        CSerial_AdminAccess::Configuration(*this) = document;
        GetSettings().SetAttribute(layer_binding::AssociatedName(0, 0), layer->GetRsn().Format());
        GetSettings().SetAttribute("Honor Acknowledge", "False");
        LoadSettings();
        AttachConnection(transport);
        transport->Open("");
        Initialize();  // joins the router interface list
        HandleLine(".P");
    }
    CMatrix* GetDocumentMatrix(uint32_t) override { return m_pRoot; }
    void SetSalvoEnabled(bool on)
    {
        GetSettings().SetAttribute("Salvo Enabled", on ? "True" : "False");
        LoadSettings();
    }

    std::shared_ptr<CapturingTransport> transport = std::make_shared<CapturingTransport>();

private:
    CMatrix* m_pRoot;
};

}  // namespace bench
