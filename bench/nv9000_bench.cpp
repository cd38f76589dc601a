// NV9000 driver, what a user waits for when the router system reports a whole level: 1,000
// crosspoint status entries (0x300B, the most a packet of 8,192 bytes holds is 291 entries, so
// four packets of 250) from the received bytes to every crosspoint reported into the engine's
// request queue (the "Requests" thread runs them meanwhile). Target: 2 ms. The floor in the same
// run: reading the same words from memory.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "comm/communication_service.h"
#include "comm/dummy_transport.h"
#include "drivers/routers/layer_binding_codec.h"
#include "drivers/routers/nv9000.h"
#include "model/layer.h"
#include "model/matrix.h"
#include "model/model_services.h"
#include "model/signal.h"

#include "bench_support.h"

namespace {

constexpr int kTargets = 1000;
constexpr int kPerPacket = 250;

void PutWord(std::vector<uint8_t>& out, uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<uint8_t>(value >> shift));
}

/// 0x300B packets: count, then per entry -, destination, level 0, source, level 0, -, -.
std::vector<uint8_t> StatusBytes(uint32_t sourceOffset)
{
    std::vector<uint8_t> bytes;
    for (int first = 0; first < kTargets; first += kPerPacket)
    {
        PutWord(bytes, 14);
        PutWord(bytes, 1);
        PutWord(bytes, 20 + 28 * kPerPacket);
        PutWord(bytes, 0x300B);
        PutWord(bytes, kPerPacket);
        for (int t = first; t < first + kPerPacket; ++t)
            for (const uint32_t word : {0u, static_cast<uint32_t>(t), 0u, (t + sourceOffset) % kTargets, 0u, 0u, 0u})
                PutWord(bytes, word);
    }
    return bytes;
}

class Setup
{
public:
    Setup()
    {
        InstallModelServices();
        auto* layer = new CmLayer(&root->GetCommissioner());
        layer->SetName("V");
        layer->SetTargetCount(kTargets);
        layer->SetSourceCount(kTargets);
        layer->ResizeSlots();
        root->SetLayerCount(1);
        root->GetLayers().SetAt(0, layer);
        NumberLayers(*root);
        for (int i = 0; i < kTargets; ++i)
        {
            auto* source = new CmSignal(&root->GetCommissioner());
            source->SetName("In " + std::to_string(i));
            root->GetSignals().Add(source);
            source->SetSourceIndex(layer, i);
            auto* target = new CmSignal(&root->GetCommissioner());
            target->SetName("Out " + std::to_string(i));
            root->GetSignals().Add(target);
            target->SetTargetLayer(layer, i);
        }
        CSerial_Admin::OnConfigurationLoaded(Document(), root.get());
        driver = std::make_unique<CSerial_XSwitch_NV9000>();
        driver->SetDisplayName("bench");
        CSerial_AdminAccess::Configuration(*driver) = Document();
        CSerial_AdminAccess::ConfigurationRoot(*driver) = root.get();
        driver->GetSettings().SetAttribute(layer_binding::AssociatedName(0, 0), layer->GetRsn().Format());
        transport = std::make_shared<CSerial_ConnectionDummy>("Virtual 1");
        driver->AttachConnection(transport);
        transport->Open("");
        driver->LoadSettings();
        if (!driver->GetLayer(0))
            std::fprintf(stderr, "nv9000_bench: the driver's level 0 is not bound\n");
    }
    ~Setup()
    {
        driver.reset();
        CSerial_Admin::OnConfigurationClosed(Document());
    }
    CMatrix_Document* Document() { return reinterpret_cast<CMatrix_Document*>(&m_Marker); }

    std::unique_ptr<CMatrix> root = std::make_unique<CMatrix>();
    std::unique_ptr<CSerial_XSwitch_NV9000> driver;
    std::shared_ptr<CSerial_ConnectionDummy> transport;

private:
    int m_Marker = 0;
};

constexpr char kServiceName[] = "nv9000-bench";
/// The engine's request queues with their threads, taking the reports, and the driver; the
/// queues stop before the configuration their requests point into goes.
using EngineScope = bench::EngineSetupScope<Setup, kServiceName>;

void Nv9000StatusOf1000Destinations(benchmark::State& state)
{
    const std::vector<uint8_t> packets[2] = {StatusBytes(1), StatusBytes(2)};
    int which = 0;
    for (auto _ : state)
    {
        for (const uint8_t byte : packets[which])
            EngineScope::Current().driver->ReceiveByte(byte);
        which ^= 1;
    }
}
BENCHMARK(Nv9000StatusOf1000Destinations)->Unit(benchmark::kMicrosecond);

void Nv9000FloorReadTheWords(benchmark::State& state)
{
    const std::vector<uint8_t> bytes = StatusBytes(1);
    for (auto _ : state)
    {
        uint32_t sum = 0;
        for (size_t i = 0; i + 4 <= bytes.size(); i += 4)
            sum += (uint32_t{bytes[i]} << 24) | (uint32_t{bytes[i + 1]} << 16) | (uint32_t{bytes[i + 2]} << 8) | bytes[i + 3];
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(Nv9000FloorReadTheWords)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) { return bench::RunBenchmarks<EngineScope>(argc, argv); }
