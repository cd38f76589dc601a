// Norv MNOPL audio router driver, what a user waits for on the driver's own path (the request
// queues and the wire are not part of these):
// - a 1000-pair salvo through the router interface calls (BeginSalvo, SetCrosspoint per pair,
//   ExecuteSalvo) to the one 0xFE21 frame handed to the transport; its floor builds and hands
//   over a frame of the same size without the driver;
// - an item list of 20,000 addresses from a router seen for the first time applied (mapping loaded for the router number, items made,
//   queries sent) and the mapping file written; its floor writes a file of the same size.
// The driver runs on a transport that only counts; the mapping lives in a folder of its own.

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "drivers/routers/norv_mnopl.h"
#include "model/matrix.h"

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

}  // namespace

BENCHMARK_MAIN();
