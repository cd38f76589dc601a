// Norv MNOPL audio router driver, its published parameters:
// - one meter cycle of 4,000 subscribed items: 4,000 peak value frames through ReceiveByte, the
//   cycle's changed values published as one stream container and encoded for a client (the
//   router sends about ten cycles a second, so one must stay well under 100 ms; target 2 ms);
//   its floor encodes the same stream container without the driver;
// - a client's directory request on "Sources" with 10,000 mapped sources answered (target
//   20 ms); its floor builds and encodes the same answer without the driver.
// The driver runs on a transport that only counts, under a tree root of its own.

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "ember/ember_container.h"
#include "ember/ember_io.h"
#include "gadgets/reflect_hub.h"
#include "model/matrix.h"

#include "norv_bench_support.h"
#include "quartz_bench_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

size_t g_Encoded = 0;
/// What the gadget server does with each frame: encode it once.
void EncodeFrame(const CEmber_Frame& frame)
{
    CEmber_Output_Memory out;
    frame.Encode(out);
    g_Encoded += out.ToString().size();
}

struct Setup
{
    std::filesystem::path folder;
    CMatrix root;
    std::unique_ptr<bench::NorvOnRoot> driver;
    std::shared_ptr<bench::CapturingTransport> transport = std::make_shared<bench::CapturingTransport>();
    ReflectBroadcaster previous = nullptr;

    Setup(const std::string& name, uint32_t sources)
    {
        folder = std::filesystem::temp_directory_path() / ("norv-bench-" + name + "-" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder);
        ::setenv("MORVANTIS_HOME", folder.string().c_str(), 1);
        driver = std::make_unique<bench::NorvOnRoot>(&root);
        driver->SetDisplayName("Nova");
        driver->AttachConnection(transport);
        transport->Open("");
        Bytes logOn = norv::NewFrame(norv::kCodeLogOn, norv::eeNorvKind_Notify, 0, 0, 48);
        logOn[46] = logOn[47] = 1;
        Feed(logOn);
        Bytes items = norv::NewFrame(norv::kCodeItemList, norv::eeNorvKind_Reply, 0, 1, sources * 4);
        for (uint32_t i = 0; i < sources; ++i)
            norv::PutLong(items.data() + 8 + 4 * i, i + 1);
        Feed(items);
        previous = CReflectHub::SetBroadcaster(&EncodeFrame);
        CReflectHub::RegisterTarget(driver.get(), "Norv Bench");
    }
    ~Setup()
    {
        driver.reset();
        CReflectHub::SetBroadcaster(previous);
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
    void Feed(const Bytes& frame)
    {
        for (const uint8_t b : frame)
            driver->ReceiveByte(b);
    }
};

CEmber_Node* Subscribe(uint32_t address)
{
    auto* stream = new CGlow_Node(34);
    stream->AddChild(new CGlow_Parameter(1001));
    auto* ppm = new CGlow_Parameter(5);
    ppm->AddChild(stream);
    auto* metering = new CGlow_Node(15);
    metering->AddChild(ppm);
    auto* item = new CGlow_Node(address);
    item->AddChild(metering);
    return item;
}

constexpr uint32_t kMetered = 4000;

void BM_NorvMeterCycleOf4000Items(benchmark::State& state)
{
    Setup setup("meters", kMetered);
    {
        CGlow_Node element(setup.driver->GetReflectNodeNumber());
        auto* sources = new CGlow_Node(1);
        for (uint32_t i = 1; i <= kMetered; ++i)
            sources->AddChild(Subscribe(i));
        element.AddChild(sources);
        CEmber_Sequence response(kEmberClassContext, 0);
        setup.driver->HandleRequest(nullptr, element, response);
    }
    std::vector<Bytes> frames;
    for (uint32_t i = 1; i <= kMetered; ++i)
        frames.push_back(norv::NewFrame(0xDF01, norv::eeNorvKind_Notify, 0, 0, 6));
    int16_t level = 0;
    const auto cycle = [&] {
        ++level;
        for (uint32_t i = 0; i < kMetered; ++i)
        {
            norv::PutLong(frames[i].data() + 8, i + 1);
            norv::PutWord(frames[i].data() + 12, static_cast<uint16_t>(level - static_cast<int16_t>(i % 100)));
            setup.Feed(frames[i]);
        }
    };
    cycle();  // queued
    cycle();  // announced
    g_Encoded = 0;
    for (auto _ : state)
        cycle();
    state.counters["published_bytes_per_cycle"] =
        benchmark::Counter(static_cast<double>(g_Encoded), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_NorvMeterCycleOf4000Items)->Unit(benchmark::kMicrosecond);

void BM_NorvMeterCycleOf4000ItemsFloor(benchmark::State& state)
{
    for (auto _ : state)
    {
        CEmber_Frame frame;
        auto* values = new CGlow_Special(34);
        for (uint32_t i = 0; i < kMetered; ++i)
        {
            auto* parameter = new CGlow_Parameter(1 + 8 * i);
            parameter->AddIntegerValue(static_cast<int32_t>(i % 100));
            values->AddChild(parameter);
        }
        frame.AddChild(values);
        EncodeFrame(frame);
    }
}
BENCHMARK(BM_NorvMeterCycleOf4000ItemsFloor)->Unit(benchmark::kMicrosecond);

constexpr uint32_t kSources = 10000;

void BM_NorvSourcesDirectoryOf10000(benchmark::State& state)
{
    Setup setup("directory", kSources);
    for (auto _ : state)
    {
        CGlow_Node element(setup.driver->GetReflectNodeNumber());
        auto* sources = new CGlow_Node(1);
        sources->AddChild(new CGlow_Special(eeEmberField_GetDirectory));
        element.AddChild(sources);
        auto response = new CGlow_Node(element.GetTagNumber());
        setup.driver->HandleRequest(nullptr, element, *response);
        CEmber_Frame frame;
        frame.AddChild(response);
        EncodeFrame(frame);
    }
}
BENCHMARK(BM_NorvSourcesDirectoryOf10000)->Unit(benchmark::kMillisecond);

void BM_NorvSourcesDirectoryOf10000Floor(benchmark::State& state)
{
    for (auto _ : state)
    {
        CEmber_Frame frame;
        auto* sources = new CGlow_Node(1);
        for (uint32_t i = 1; i <= kSources; ++i)
        {
            auto* node = new CGlow_Node(i);
            node->AddIdentifier(norv::FormatHlsd(i));
            sources->AddChild(node);
        }
        frame.AddChild(sources);
        EncodeFrame(frame);
    }
}
BENCHMARK(BM_NorvSourcesDirectoryOf10000Floor)->Unit(benchmark::kMillisecond);

}  // namespace
BENCHMARK_MAIN();
