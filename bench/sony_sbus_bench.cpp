// Sony S-Bus tally updates as the switcher sends them: one image write per bank covering all 16
// tally blocks (16 present bytes each), every tally point of them flipping between the
// iterations, group 1 green mapped to GPI inputs (the target: under 1 ms). The floor: the same
// two writes with nothing changed (frame assembly, image copy and block unpacking only).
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
#include "drivers/routers/layer_binding_codec.h"
#include "drivers/routers/sony_sbus.h"
#include "model/layer.h"
#include "model/matrix.h"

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

}  // namespace

int main(int argc, char** argv) { return bench::RunBenchmarks<bench::DocumentScope>(argc, argv); }
