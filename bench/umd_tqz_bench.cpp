// The own UMD bus (target: a 16-window display sent in under 50 us).
//
// - BM_UmdBusSendOf16Windows: one full display of format 4 with 16 windows (8 on target signals,
//   8 with texts) built, framed and written (labels included) to a transport that counts bytes.
//   Its floor, BM_UmdBusSendFloor, writes the same frames, made once, to the same transport.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "bench_support.h"
#include "monitor_display_bench_support.h"
#include "comm/admin_item.h"
#include "drivers/displays/umd_tqz.h"
#include "model/monitor_display.h"
#include "model/signal.h"

namespace {

struct SBus : bench::SDisplayFixture
{
    explicit SBus(CMatrix_Document& document) : bench::SDisplayFixture(document.GetMatrix())
    {
        CSerial_AdminAccess::Configuration(driver) = &document;
        transport = std::make_shared<bench::CountingTransport>();
        driver.AttachConnection(transport);
    }
    CSerial_UMD_TQZ driver;
    std::shared_ptr<bench::CountingTransport> transport;
};

void BM_UmdBusSendOf16Windows(benchmark::State& state)
{
    SBus bus(bench::DocumentScope::Get().Document());
    for (auto _ : state)
        bus.driver.SendDisplay(bus.display, true);
    state.counters["frames/send"] = static_cast<double>(bus.transport->writes) / static_cast<double>(state.iterations());
    state.counters["bytes/send"] = static_cast<double>(bus.transport->bytes) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_UmdBusSendOf16Windows)->Unit(benchmark::kMicrosecond);

void BM_UmdBusSendFloor(benchmark::State& state)
{
    SBus bus(bench::DocumentScope::Get().Document());
    // The frames of one send, recorded once.
    struct CRecorder : bench::CountingTransport
    {
        bool Write(const uint8_t* data, size_t length) override
        {
            frames.emplace_back(data, data + length);
            return true;
        }
        std::vector<std::vector<uint8_t>> frames;
    };
    auto recorder = std::make_shared<CRecorder>();
    bus.driver.AttachConnection(recorder);
    bus.driver.SendDisplay(bus.display, true);
    bus.driver.AttachConnection(bus.transport);
    for (auto _ : state)
        for (const auto& frame : recorder->frames)
            bus.transport->Write(frame.data(), frame.size());
}
BENCHMARK(BM_UmdBusSendFloor)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) { return bench::RunBenchmarks<bench::DocumentScope>(argc, argv); }
