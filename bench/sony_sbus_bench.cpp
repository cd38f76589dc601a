// Sony S-Bus tally updates as the switcher sends them: one image write per bank covering all 16
// tally blocks (16 present bytes each), every tally point of them flipping between the
// iterations, group 1 green mapped to GPI inputs (the target: under 1 ms). The floor: the same
// two writes with nothing changed (frame assembly, image copy and block unpacking only).
//
// The S-Bus router's source-label pass (the refresh every 200 ms) over 4,096 sources of layer 0
// when every source's label changed since the last pass: from the tick to the 4,096 label
// messages queued for the unit (the target: under 2 ms). The renames and the model's change
// notifications happen outside the time. The floor: the model's label texts of the same sources.
//
// The source label scan of a layer of 1,024 sources whose labels were all sent already (the
// target: under 1 ms), against the floor of a tick that scans nothing.

#include <benchmark/benchmark.h>

#include <cstdio>

#include <memory>
#include <vector>

#include "bench_support.h"
#include "comm/admin_item.h"
#include "comm/communication_service.h"
#include "core/notification_queue.h"
#include "drivers/routers/layer_binding_codec.h"
#include "drivers/routers/sony_sbus.h"
#include "drivers/routers/sony_sbus_router.h"
#include "model/layer.h"
#include "model/matrix.h"
#include "model/model_services.h"
#include "model/signal.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Sbus = CSerial_XSwitch_Sony_sBus;

constexpr uint32_t kFirstBlock = 0x17C0;
constexpr uint32_t kSpan = 0x1964 + 32 - kFirstBlock;

/// The two writes (lower bank by code 4, upper bank by code 12) with every block's first 16
/// bytes present and set to `value`.
std::vector<Bytes> TallyWrites(uint8_t value)
{
    Bytes image(kSpan, 0);
    for (int block = 0; block < 8; ++block)
    {
        const uint32_t at = Sbus::TallyBlockOffset(block) - kFirstBlock;
        image[at] = 0xFF;
        image[at + 1] = 0xFF;
        for (int i = 0; i < 16; ++i)
            image[at + 16 + i] = value;
    }
    Bytes lower{0x01, 0x84, 0x05, static_cast<uint8_t>(kFirstBlock >> 8), static_cast<uint8_t>(kFirstBlock)};
    lower.insert(lower.end(), image.begin(), image.end());
    Bytes upper{0x01, 0x8C, 0x05, 0x04, 0x01, static_cast<uint8_t>(kFirstBlock >> 8), static_cast<uint8_t>(kFirstBlock)};
    upper.insert(upper.end(), image.begin(), image.end());
    return {Sbus::EncodeFrame(Sbus::EType::Message, lower), Sbus::EncodeFrame(Sbus::EType::Message, upper)};
}

std::unique_ptr<Sbus> MakeDriver()
{
    auto driver = std::make_unique<Sbus>();
    CSerial_AdminAccess::Configuration(*driver) = &bench::DocumentScope::Get().Document();
    driver->GetSettings().SetAttribute("Map G1 Signal", "#1000");
    driver->LoadDriverSettings();
    return driver;
}

void Feed(Sbus& driver, const std::vector<Bytes>& frames)
{
    for (const Bytes& frame : frames)
        for (const uint8_t byte : frame)
            driver.ReceiveByte(byte);
}

void BM_SbusTallyUpdateOf16Blocks(benchmark::State& state)
{
    std::unique_ptr<Sbus> driver = MakeDriver();
    const std::vector<Bytes> frames[2] = {TallyWrites(0x55), TallyWrites(0xAA)};
    int which = 0;
    for (auto _ : state)
    {
        Feed(*driver, frames[which]);
        which ^= 1;
    }
}
BENCHMARK(BM_SbusTallyUpdateOf16Blocks)->Unit(benchmark::kMicrosecond);

void BM_SbusTallyWriteUnchanged_Floor(benchmark::State& state)
{
    std::unique_ptr<Sbus> driver = MakeDriver();
    const std::vector<Bytes> frames = TallyWrites(0x55);
    Feed(*driver, frames);
    for (auto _ : state)
        Feed(*driver, frames);
}
BENCHMARK(BM_SbusTallyWriteUnchanged_Floor)->Unit(benchmark::kMicrosecond);

/// A layer of 1,024 targets and sources, loaded, and the S-Bus driver bound to it with every
/// source label prepared once.
struct LabelScan
{
    static constexpr int kSources = 1024;
    std::unique_ptr<CMatrix> root = std::make_unique<CMatrix>();
    std::vector<CmSignal*> targets, sources;
    int marker = 0;
    std::unique_ptr<Sbus> driver = std::make_unique<Sbus>();

    CMatrix_Document* Document() { return reinterpret_cast<CMatrix_Document*>(&marker); }
    LabelScan()
    {
        CmLayer* layer = bench::AppendLayer(*root, kSources);
        NumberLayers(*root);
        bench::PlaceSignals(*root, layer, targets, sources);
        CSerial_Admin::OnConfigurationLoaded(Document(), root.get());
        CSerial_AdminAccess::Configuration(*driver) = Document();
        CSerial_AdminAccess::ConfigurationRoot(*driver) = root.get();
        driver->GetSettings().SetAttribute(layer_binding::AssociatedName(0, 0), layer->GetRsn().Format());
        driver->LoadDriverSettings();
        if (!driver->GetLayer(0))
            std::fprintf(stderr, "sony_sbus_bench: the driver is not bound\n");
        driver->OnTick(Sbus::kSourceScanMs);  // the first scan prepares every label
    }
    ~LabelScan()
    {
        driver.reset();
        CSerial_Admin::OnConfigurationClosed(Document());
    }
};

void BM_SbusLabelScanOf1024UnchangedSources(benchmark::State& state)
{
    LabelScan scan;
    for (auto _ : state)
        scan.driver->OnTick(Sbus::kSourceScanMs);
}
BENCHMARK(BM_SbusLabelScanOf1024UnchangedSources)->Unit(benchmark::kMicrosecond);

void BM_SbusTickWithoutScan_Floor(benchmark::State& state)
{
    LabelScan scan;
    for (auto _ : state)
        scan.driver->OnTick(0);
}
BENCHMARK(BM_SbusTickWithoutScan_Floor)->Unit(benchmark::kMicrosecond);

constexpr int kLabelSources = 4096;

std::unique_ptr<CMatrix> LabelRoot()
{
    InstallModelServices();
    auto root = std::make_unique<CMatrix>();
    CmLayer* layer = bench::AppendLayer(*root, kLabelSources);
    layer->SetTargetCount(1);
    layer->ResizeSlots();
    NumberLayers(*root);
    std::vector<CmSignal*> targets;
    std::vector<CmSignal*> sources;
    bench::PlaceSignals(*root, layer, targets, sources);
    return root;
}

/// The router driver with layer 0 bound to a layer of 4,096 sources (and 1 target), labels to
/// unit 1, past its first 10 s.
class LabelSetup : public bench::DriverOnRoot<CSerial_XSwitch_Sony_sBus_Router>
{
public:
    LabelSetup() : DriverOnRoot(LabelRoot(), 1, {{"Unit Mask", "#1"}})
    {
        auto* layer = static_cast<CmLayer*>(root->GetLayerAt(0));
        for (int i = 0; i < layer->GetSourceCount(); ++i)
            sources.push_back(layer->GetSource(i));
        driver->LoadDriverSettings();
        driver->OnTick(10000);
    }
    /// Every source renamed, the notifications taken, the label queue emptied.
    void RenameAll(int round)
    {
        for (size_t i = 0; i < sources.size(); ++i)
            sources[i]->SetName((round % 2 ? "A" : "B") + std::to_string(i));
        std::shared_ptr<CNotificationQueue> queue;
        driver->GetNotificationQueue(queue);
        while (queue && queue->Fetch())
        {
        }
        driver->ClearSecondaryQueue();
    }

    std::vector<CmSignal*> sources;
};

void BM_SbusRouterSourceLabelPassOf4096(benchmark::State& state)
{
    LabelSetup setup;
    if (!setup.driver->GetLayer(0))
        state.SkipWithError("layer 0 is not bound");
    int round = 0;
    for (auto _ : state)
    {
        state.PauseTiming();
        setup.RenameAll(++round);
        state.ResumeTiming();
        setup.driver->OnTick(200);
    }
    CQueued_MessagePtr label;
    size_t queued = 0;
    while (setup.driver->DequeueSecondary(label))
        ++queued;
    if (queued != kLabelSources)
        state.SkipWithError("the pass did not queue a label for every source");
}
BENCHMARK(BM_SbusRouterSourceLabelPassOf4096)->Unit(benchmark::kMicrosecond);

void BM_SbusRouterSourceLabelPassFloorModelTexts(benchmark::State& state)
{
    LabelSetup setup;
    for (auto _ : state)
    {
        size_t length = 0;
        for (CmSignal* source : setup.sources)
            length += source->GetOriginOrSelf(false)->GetLabelText(0, 1).size();
        benchmark::DoNotOptimize(length);
    }
}
BENCHMARK(BM_SbusRouterSourceLabelPassFloorModelTexts)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) { return bench::RunBenchmarks<bench::DocumentScope>(argc, argv); }
