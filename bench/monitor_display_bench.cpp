// Monitor displays on the bus (targets: the layout of a 16-window display under 20 us, a UMD
// proxy tick over 500 unchanged displays under 100 us).
//
// - BM_SendLayoutOf16Windows: one full layout of a format-4 display with 16 windows (8 tally
//   windows on target signals, 8 with texts) into a sink that keeps the bytes, as a driver's
//   frame buffer does. Its floor, BM_SendLayoutFloor, hands the same packets to the same sink
//   without building them.
// - BM_ProxyTickWith500UnchangedDisplays: the proxy's tick once every display has been sent and
//   nothing changed (the clock second unchanged): the vBit comparison and the walk for a changed
//   display, which is what every 2 ms tick of a large studio costs.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "bench_support.h"
#include "monitor_display_bench_support.h"
#include "comm/s101/s101_proxy_umd.h"
#include "model/monitor_display.h"
#include "model/signal.h"

namespace {

class CByteSink : public IMonitorDisplaySink
{
public:
    void SendDisplayPacket(const uint8_t* bytes, size_t length) override { bytes_.insert(bytes_.end(), bytes, bytes + length); }
    void SendDisplayText(uint8_t, uint8_t window, const std::string& text) override
    {
        bytes_.push_back(window);
        bytes_.insert(bytes_.end(), text.begin(), text.end());
    }
    void SendSignalUpdate(CmSignal*) override { ++updates_; }

    std::vector<uint8_t> bytes_;
    int updates_ = 0;
};

using bench::SDisplayFixture;

void BM_SendLayoutOf16Windows(benchmark::State& state)
{
    CMatrix& root = bench::DocumentScope::Get().Document().GetMatrix();
    SDisplayFixture fixture(root);
    CByteSink sink;
    sink.bytes_.reserve(4096);
    for (auto _ : state)
    {
        sink.bytes_.clear();
        fixture.display->SendLayout(&sink, true);
        benchmark::DoNotOptimize(sink.bytes_.data());
    }
    state.counters["bytes"] = static_cast<double>(sink.bytes_.size());
}
BENCHMARK(BM_SendLayoutOf16Windows)->Unit(benchmark::kMicrosecond);

void BM_SendLayoutFloor(benchmark::State& state)
{
    CMatrix& root = bench::DocumentScope::Get().Document().GetMatrix();
    SDisplayFixture fixture(root);
    // The packets of one layout, recorded once.
    struct CRecorder : IMonitorDisplaySink
    {
        void SendDisplayPacket(const uint8_t* bytes, size_t length) override { packets.emplace_back(bytes, bytes + length); }
        void SendDisplayText(uint8_t, uint8_t window, const std::string& text) override
        {
            std::vector<uint8_t> packet{window};
            packet.insert(packet.end(), text.begin(), text.end());
            packets.push_back(std::move(packet));
        }
        void SendSignalUpdate(CmSignal*) override {}
        std::vector<std::vector<uint8_t>> packets;
    } recorder;
    fixture.display->SendLayout(&recorder, false);
    CByteSink sink;
    sink.bytes_.reserve(4096);
    for (auto _ : state)
    {
        sink.bytes_.clear();
        for (const auto& packet : recorder.packets)
            sink.SendDisplayPacket(packet.data(), packet.size());
        benchmark::DoNotOptimize(sink.bytes_.data());
    }
}
BENCHMARK(BM_SendLayoutFloor)->Unit(benchmark::kMicrosecond);

void BM_ProxyTickWith500UnchangedDisplays(benchmark::State& state)
{
    CMatrix_Document& document = bench::DocumentScope::Get().Document();
    CMatrix& root = document.GetMatrix();
    for (int i = 0; i < 500; ++i)
    {
        auto* display = new CMonitorDisplay(&root.GetCommissioner());
        display->CreateItems(0, 2);
        (*display->GetLine(0))[0]->SetText("UMD");
        root.GetMonitorDisplays().AddTail(display);
    }
    s101::SIdentification identification;
    identification.deviceType = CSerial_S101_Slave_ProxyUMD::kDeviceType;
    CSerial_S101_Slave_ProxyUMD proxy(nullptr, 3, identification);
    proxy.SetConfiguration(&document);
    for (int i = 0; i < 600; ++i)  // every display sent once
        proxy.Tick(0);
    for (auto _ : state)
        proxy.Tick(0);
    proxy.SetConfiguration(nullptr);
    root.GetMonitorDisplays().DeleteAll();
}
BENCHMARK(BM_ProxyTickWith500UnchangedDisplays)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) { return bench::RunBenchmarks<bench::DocumentScope>(argc, argv); }
