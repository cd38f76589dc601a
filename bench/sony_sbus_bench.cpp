// Sony S-Bus tally updates as the switcher sends them: one image write per bank covering all 16
// tally blocks (16 present bytes each), every tally point of them flipping between the
// iterations, group 1 green mapped to GPI inputs (the target: under 1 ms). The floor: the same
// two writes with nothing changed (frame assembly, image copy and block unpacking only).

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "bench_support.h"
#include "comm/admin_item.h"
#include "drivers/routers/sony_sbus.h"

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

}  // namespace

int main(int argc, char** argv) { return bench::RunBenchmarks<bench::DocumentScope>(argc, argv); }
