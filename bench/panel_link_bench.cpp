// The panel link's render pass on a panel of 102 keys (51 target and 51 source keys on a layer
// of 102 targets and sources), the driver bound to the panel's context, messages queued on a
// bus master without a line:
//
//   BM_UnchangedRenderPass      a pass whose context did not change: nothing is sent
//   BM_FirstRender102Keys       a full render after the link forgot what the panel shows; the
//                               message's bytes and its time on the wire at 115200 baud reported
//   BM_OneChangedKey            a pass after one key's panel text changed: one key node sent
//   BM_SalvoUnderVisualLinks    1,000 targets of a visual link's path change their source: the
//                               messages the link sends (each changed signal described at once)
//                               and one repeat of the paths; messages and bytes reported

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "comm/dummy_transport.h"
#include "comm/s101/s101_bus_master.h"
#include "core/precise_clock.h"
#include "model/layer.h"
#include "model/matrix.h"
#include "model/signal.h"
#include "model/signal_state.h"
#include "panels/link/panel_link.h"
#include "panels/model/key_function.h"
#include "panels/model/panel.h"
#include "panels/model/panel_button.h"
#include "panels/model/panel_page.h"
#include "panels/model/panel_runtime_seam.h"
#include "panels/runtime/panel_context.h"
#include "panels/runtime/panel_runtime_services.h"

#include "bench_support.h"
#include "panel_bench_support.h"

namespace {

constexpr int kSignals = 1000;
constexpr int kKeys = 102;

/// A Visual Link item on the signal.
class BenchVisualLink : public CPanelPage_Item
{
public:
    BenchVisualLink(CCommissioner* commissioner, CmSignal* signal) : CPanelPage_Item(commissioner), m_Signal(signal)
    {
        SetRect(SPanelRect{40, 300, 200, 360});
    }
    bool IsLinkedView() const override { return true; }
    bool GetVisualLinkSignals(CmSignal*& first, CmSignal*& second) const override
    {
        first = m_Signal;
        second = nullptr;
        return true;
    }

private:
    CmSignal* m_Signal;
};

/// The configuration, the panel, a bus master and the bound link.
class Scope : public bench::PanelBusScope<CSerial_S101_Slave_tqzPanel>
{
public:
    explicit Scope(bool visualLink) : PanelBusScope(kSignals, kKeys)
    {
        CMatrix& root = m_Document.Document().GetMatrix();
        if (visualLink)
        {
            // One target fed through a chain of the 1,000 targets: every one is on the path.
            for (int i = 0; i + 1 < kSignals; ++i)
            {
                m_Targets[static_cast<size_t>(i)]->GetState()->SetSource(nullptr, m_Targets[static_cast<size_t>(i + 1)]);
                m_Targets[static_cast<size_t>(i)]->GetState()->SetUpstreamSource(nullptr, m_Targets[static_cast<size_t>(i + 1)]);
            }
            m_Panel->GetPage(0)->AddItem(new BenchVisualLink(&root.GetCommissioner(), m_Targets[0]));
        }
        m_Panel->UpdateLayout(false);

        s101::SIdentification identification;
        identification.deviceType = CSerial_S101_Slave_tqzPanel::kDeviceType;
        identification.deviceNumber = 1;
        identification.version = 0x300;
        m_Driver = std::make_unique<CSerial_S101_Slave_tqzPanel>(&m_Master, 7, identification);
        m_Link = m_Driver.get();
        m_Link->SetConfiguration(&m_Document.Document());
        const uint8_t init[9] = {7, 0x90, 0x00, 0x01, kKeys, 0x00, 0, 0, 0};
        m_Link->HandleMessage(7, init, sizeof init);
        // Through the link states to running (bound by the panel number).
        for (int i = 0; i < 10; ++i)
            m_Link->Tick(600);
        m_Master.ClearTransmitQueue();
    }

    CSerial_S101_Slave_tqzPanel* m_Link = nullptr;
};

void BM_UnchangedRenderPass(benchmark::State& state)
{
    Scope scope(false);
    const uint64_t before = scope.m_Link->GetRenderBytesSent();
    for (auto _ : state)
        scope.m_Link->RenderPanel();
    state.counters["bytes sent"] = static_cast<double>(scope.m_Link->GetRenderBytesSent() - before);
}
BENCHMARK(BM_UnchangedRenderPass);

void BM_FirstRender102Keys(benchmark::State& state)
{
    Scope scope(false);
    uint64_t bytes = 0;
    for (auto _ : state)
    {
        state.PauseTiming();
        scope.m_Master.ClearTransmitQueue();
        scope.m_Link->OnOnline();
        scope.m_Link->ForceFullRender();
        const uint64_t before = scope.m_Link->GetRenderBytesSent();
        state.ResumeTiming();
        scope.m_Link->RenderPanel();
        bytes = scope.m_Link->GetRenderBytesSent() - before;
    }
    state.counters["message bytes"] = static_cast<double>(bytes);
    // 10 bits a byte; the S101 framing adds its escapes and check on top.
    state.counters["ms at 115200 baud"] = static_cast<double>(bytes) * 10.0 * 1000.0 / 115200.0;
}
BENCHMARK(BM_FirstRender102Keys)->Unit(benchmark::kMicrosecond);

void BM_OneChangedKey(benchmark::State& state)
{
    Scope scope(false);
    CPanel_Button* key = scope.m_Panel->GetItem(5)->GetKey(0, false);
    CPanel_Context* context = scope.m_Panel->GetContext();
    bool flip = false;
    uint64_t bytes = 0;
    for (auto _ : state)
    {
        state.PauseTiming();
        scope.m_Master.ClearTransmitQueue();
        key->SetPanelText((flip = !flip) ? "A" : "B");
        context->BumpChangeCount();
        const uint64_t before = scope.m_Link->GetRenderBytesSent();
        state.ResumeTiming();
        scope.m_Link->RenderPanel();
        bytes = scope.m_Link->GetRenderBytesSent() - before;
    }
    state.counters["message bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_OneChangedKey)->Unit(benchmark::kMicrosecond);

void BM_SalvoUnderVisualLinks(benchmark::State& state)
{
    ScopedFakeClock clock;
    Scope scope(true);
    uint64_t bytes = 0;
    size_t messages = 0;
    for (auto _ : state)
    {
        state.PauseTiming();
        scope.m_Master.ClearTransmitQueue();
        const uint64_t before = scope.m_Link->GetRenderBytesSent();
        state.ResumeTiming();
        for (CmSignal* target : scope.m_Targets)
            scope.m_Link->OnTargetChanged(target);
        clock.Advance(200);
        scope.m_Link->Tick(10);  // the repeat of the paths
        state.PauseTiming();
        messages = scope.m_Master.GetTransmitCount();
        bytes = scope.m_Link->GetRenderBytesSent() - before;
        state.ResumeTiming();
    }
    state.counters["messages"] = static_cast<double>(messages);
    state.counters["message bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_SalvoUnderVisualLinks)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
