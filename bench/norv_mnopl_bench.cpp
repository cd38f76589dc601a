// Norv MNOPL audio router driver, what a user waits for on the driver's own path (the request
// queues and the wire are not part of these):
// - a 1000-pair salvo through the router interface calls (BeginSalvo, SetCrosspoint per pair,
//   ExecuteSalvo) to the one 0xFE21 frame handed to the transport; its floor builds and hands
//   over a frame of the same size without the driver;
// - an item list of 20,000 addresses from a router seen for the first time applied (mapping loaded for the router number, items made,
//   queries sent) and the mapping file written; its floor writes a file of the same size;
// - one driver tick with 2,000 items of the "Labels" section whose labels did not change (the
//   label refresh every tick runs); its floor reads the 2,000 signal labels and compares them.
// The driver runs on a transport that only counts; the mapping lives in a folder of its own.

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "comm/communication_service.h"
#include "drivers/routers/layer_binding_codec.h"
#include "drivers/routers/norv_mnopl.h"
#include "model/layer.h"
#include "model/matrix.h"
#include "model/signal.h"

#include "norv_bench_support.h"
#include "quartz_bench_support.h"

namespace {

using bench::CapturingTransport;

/// The driver with a configuration open (the mapping file is written only then).
class BenchDriver : public CSerial_XSwitch_Norv_Mnopl
{
public:
    CMatrix* GetDocumentMatrix(uint32_t) override { return &m_Root; }

private:
    CMatrix m_Root;
};

struct Setup
{
    std::filesystem::path folder;
    std::unique_ptr<BenchDriver> driver = std::make_unique<BenchDriver>();
    std::shared_ptr<CapturingTransport> transport = std::make_shared<CapturingTransport>();

    using Bytes = std::vector<uint8_t>;
    explicit Setup(const std::string& name)
    {
        folder = std::filesystem::temp_directory_path() / ("norv-bench-" + name + "-" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder);
        ::setenv("MORVANTIS_HOME", folder.string().c_str(), 1);
        driver->SetDisplayName("Nova");
        driver->AttachConnection(transport);
        transport->Open("");
        Bytes logOn = norv::NewFrame(norv::kCodeLogOn, norv::eeNorvKind_Notify, 0, 0, 48);
        logOn[46] = logOn[47] = 1;
        Feed(logOn);
    }
    ~Setup()
    {
        driver.reset();
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
    void Feed(const Bytes& frame) { driver->OnFrame(frame.data(), frame.size()); }
    /// An item list of `targets` targets and as many sources, in one frame per 16,000 addresses.
    void FeedItemList(int targets, uint8_t oid)
    {
        std::vector<uint32_t> addresses;
        for (int i = 1; i <= targets; ++i)
        {
            addresses.push_back(0x80000000u | static_cast<uint32_t>(i));
            addresses.push_back(static_cast<uint32_t>(i));
        }
        constexpr size_t kPerFrame = 16000;
        const size_t frames = (addresses.size() + kPerFrame - 1) / kPerFrame;
        for (size_t f = 0; f < frames; ++f)
        {
            const size_t first = f * kPerFrame;
            const size_t count = std::min(kPerFrame, addresses.size() - first);
            Bytes frame = norv::NewFrame(norv::kCodeItemList, norv::eeNorvKind_Reply,
                                         static_cast<uint16_t>(frames - 1 - f), oid, count * 4);
            for (size_t i = 0; i < count; ++i)
                norv::PutLong(frame.data() + 8 + 4 * i, addresses[first + i]);
            Feed(frame);
        }
    }
};

void BM_NorvSalvo1000Pairs(benchmark::State& state)
{
    Setup setup("salvo");
    setup.FeedItemList(1000, 1);
    for (auto _ : state)
    {
        setup.driver->BeginSalvo();
        for (int t = 0; t < 1000; ++t)
            setup.driver->SetCrosspoint(t, (t * 7) % 1000, 0);
        setup.driver->ExecuteSalvo();
    }
    benchmark::DoNotOptimize(setup.transport->bytes.load());
}
BENCHMARK(BM_NorvSalvo1000Pairs)->Unit(benchmark::kMicrosecond);

void BM_NorvSalvo1000PairsFloor(benchmark::State& state)
{
    CapturingTransport transport;
    for (auto _ : state)
    {
        std::vector<uint8_t> frame = norv::NewFrame(norv::kCodeCrosspoints, norv::eeNorvKind_Set, 0, 0, 8000);
        for (uint32_t i = 0; i < 1000; ++i)
        {
            norv::PutLong(frame.data() + 8 + 8 * i, i);
            norv::PutLong(frame.data() + 12 + 8 * i, 0x80000000u | i);
        }
        transport.Write(frame.data(), frame.size());
    }
    benchmark::DoNotOptimize(transport.bytes.load());
}
BENCHMARK(BM_NorvSalvo1000PairsFloor)->Unit(benchmark::kMicrosecond);

void BM_NorvItemList20000AppliedSaved(benchmark::State& state)
{
    // Each round a router seen for the first time: no mapping file yet, every item learnt.
    for (auto _ : state)
    {
        state.PauseTiming();
        auto setup = std::make_unique<Setup>("items");
        state.ResumeTiming();
        setup->FeedItemList(10000, 1);
        state.PauseTiming();
        setup.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_NorvItemList20000AppliedSaved)->Unit(benchmark::kMillisecond);

void BM_NorvItemList20000AppliedSavedFloor(benchmark::State& state)
{
    Setup setup("items-floor");
    setup.FeedItemList(10000, 1);
    const std::filesystem::path file = setup.folder / "Mapping" / "Norv-Nova73.ini";
    std::ifstream in(file, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (auto _ : state)
    {
        std::ofstream out(setup.folder / "floor.ini", std::ios::binary | std::ios::trunc);
        out << text;
    }
    state.counters["file_bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_NorvItemList20000AppliedSavedFloor)->Unit(benchmark::kMillisecond);

/// A driver bound to a layer of 2,000 labelled sources, each an item of the "Labels" section,
/// with the router's item list applied, the devices loaded and every label pushed once.
struct LabelSetup
{
    static constexpr int kItems = 2000;
    std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("norv-bench-labels-" + std::to_string(::getpid()));
    CMatrix root;
    CmLayer* layer = nullptr;
    std::vector<CmSignal*> sources;
    std::unique_ptr<bench::NorvOnRoot> driver;
    std::shared_ptr<CapturingTransport> transport = std::make_shared<CapturingTransport>();
    int documentMarker = 0;

    CMatrix_Document* Document() { return reinterpret_cast<CMatrix_Document*>(&documentMarker); }

    LabelSetup()
    {
        std::filesystem::create_directories(folder / "Mapping");
        ::setenv("MORVANTIS_HOME", folder.string().c_str(), 1);
        {
            std::ofstream file(folder / "Mapping" / "Norv-Nova73.ini");
            file << "[Internal]\nVersion=4\n[Labels]\n";
            for (int i = 1; i <= kItems; ++i)
                file << i << "=" << std::hex << i << std::dec << "\n";
        }
        layer = new CmLayer(&root.GetCommissioner());
        layer->SetName("Audio");
        layer->SetTargetCount(1);
        layer->SetSourceCount(kItems + 1);
        layer->ResizeSlots();
        root.SetLayerCount(1);
        root.GetLayers().SetAt(0, layer);
        NumberLayers(root);
        for (int i = 0; i <= kItems; ++i)
        {
            auto* source = new CmSignal(&root.GetCommissioner());
            source->SetName("S" + std::to_string(i));
            source->SetLabel(1, "Mic " + std::to_string(i));
            source->SetSourceIndex(layer, i);
            root.GetSignals().Add(source);
            sources.push_back(source);
        }
        CSerial_Admin::OnConfigurationLoaded(Document(), &root);
        driver = std::make_unique<bench::NorvOnRoot>(&root);
        driver->SetDisplayName("Nova");
        CSerial_AdminAccess::Configuration(*driver) = Document();
        driver->GetSettings().SetAttribute(layer_binding::AssociatedName(0, 0), layer->GetRsn().Format());
        driver->AttachConnection(transport);
        transport->Open("");
        driver->OnTick(1);  // running: the settings are read
        std::vector<uint8_t> logOn = norv::NewFrame(norv::kCodeLogOn, norv::eeNorvKind_Notify, 0, 0, 48);
        logOn[46] = logOn[47] = 1;
        driver->OnFrame(logOn.data(), logOn.size());
        std::vector<uint8_t> list = norv::NewFrame(norv::kCodeItemList, norv::eeNorvKind_Reply, 0, 1, kItems * 4);
        for (int i = 0; i < kItems; ++i)
            norv::PutLong(list.data() + 8 + 4 * i, static_cast<uint32_t>(i + 1));
        driver->OnFrame(list.data(), list.size());
        std::vector<uint8_t> subscribed = norv::NewFrame(norv::kCodeSubscribe, norv::eeNorvKind_Reply, 0, 0, 0);
        driver->OnFrame(subscribed.data(), subscribed.size());
        driver->OnTick(1);  // the devices: the label list
        driver->OnTick(1);  // every label pushed once
    }
    ~LabelSetup()
    {
        driver.reset();
        CSerial_Admin::OnConfigurationClosed(Document());
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
};

void BM_NorvTickRefreshLabels2000Unchanged(benchmark::State& state)
{
    LabelSetup setup;
    if (setup.driver->GetLabelItemCount() != LabelSetup::kItems)
    {
        state.SkipWithError("the label items were not loaded");
        return;
    }
    const size_t written = setup.transport->writes.load();
    for (auto _ : state)
        setup.driver->OnTick(1);
    if (setup.transport->writes.load() != written)
        state.SkipWithError("labels went out again");
}
BENCHMARK(BM_NorvTickRefreshLabels2000Unchanged)->Unit(benchmark::kMicrosecond);

void BM_NorvTickRefreshLabels2000UnchangedFloor(benchmark::State& state)
{
    LabelSetup setup;
    std::vector<std::string> pushed;
    for (int i = 1; i <= LabelSetup::kItems; ++i)
        pushed.push_back(setup.sources[i]->GetSourceLabel(0, 1, true));
    for (auto _ : state)
    {
        size_t changed = 0;
        for (int i = 1; i <= LabelSetup::kItems; ++i)
            changed += setup.sources[i]->GetSourceLabel(0, 1, true) != pushed[i - 1];
        benchmark::DoNotOptimize(changed);
    }
}
BENCHMARK(BM_NorvTickRefreshLabels2000UnchangedFloor)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
