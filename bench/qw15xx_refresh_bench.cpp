// The QW15xx key state refresh on a panel of 102 keys (51 target and 51 source keys on a layer of
// 102 targets and sources), a model 1433 device bound to the panel's context, messages queued on
// a bus master without a line. RefreshKeys is the part of the driver's tick that works out the
// keys; the names say so.
//
//   BM_Qw15xxTickPart_RefreshKeys102Unchanged   the context did not change: no key is worked
//                                               out, nothing is sent. Target: under 20 us.
//   BM_Qw15xxTickPart_RefreshKeys102Changed     the context changed (a target selected in
//                                               turn): every key worked out, the lamp message
//                                               and the key geometry sent. Target: under 1 ms.
//   Floors in the same run: reading the context's change stamp (unchanged); building the lamp
//   message of 102 keys alone (changed).

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "comm/dummy_transport.h"
#include "comm/s101/qw15xx_lamps.h"
#include "comm/s101/qw15xx_panel.h"
#include "comm/s101/s101_bus_master.h"
#include "model/layer.h"
#include "model/matrix.h"
#include "model/signal.h"
#include "panels/button_bitmap.h"
#include "panels/model/key_function.h"
#include "panels/model/panel.h"
#include "panels/model/panel_button.h"
#include "panels/model/panel_runtime_seam.h"
#include "panels/runtime/panel_context.h"
#include "panels/runtime/panel_runtime_services.h"

#include "bench_support.h"
#include "panel_bench_support.h"

namespace {

constexpr int kKeys = 102;
constexpr uint8_t kAddress = 9;

class Scope : public bench::PanelBusScope<CSerial_S101_Slave_QW15xx>
{
public:
    Scope() : PanelBusScope(kKeys, kKeys)
    {
        CMatrix& root = m_Document.Document().GetMatrix();
        // Each key its own picture (a key without one shows no lamp).
        for (int32_t i = 0; i < kKeys; ++i)
        {
            CAsset_LcdButtonBitmap* picture = CAsset_LcdButtonBitmap::Create(&root.GetCommissioner(), 0);
            CAsset_LcdButtonBitmap::RenderText(*picture->GetPixels(true), -1, -1, 0, "K" + std::to_string(i));
            m_Panel->GetItem(i)->GetKey(0, false)->SetOwnPicture(0, picture);
        }
        m_Panel->UpdateLayout(false);

        s101::SIdentification identification;
        identification.deviceType = 1433;
        identification.deviceNumber = 1;
        identification.version = 0x200;
        m_Driver = std::make_unique<CSerial_S101_Slave_QW15xx>(&m_Master, kAddress, identification);
        m_Driver->SetConfiguration(&m_Document.Document());
        const uint8_t init[9] = {kAddress, 0x90, 0x00, 0x01, kKeys, 0x00, 0x99, 0x05, 0};  // 256 slots, model 1433
        m_Driver->HandleMessage(kAddress, init, sizeof init);
        // Through the states to operating (the start-up delay of 5 s, then bound by number).
        for (int i = 0; i < 20; ++i)
            m_Driver->Tick(600);
        m_Master.ClearTransmitQueue();
    }
};

void BM_Qw15xxTickPart_RefreshKeys102Unchanged(benchmark::State& state)
{
    Scope scope;
    if (scope.m_Driver->GetState() != CSerial_S101_Slave_QW15xx::eeStateOperating)
    {
        state.SkipWithError("the device did not bind");
        return;
    }
    scope.m_Driver->RefreshKeys();
    for (auto _ : state)
        scope.m_Driver->RefreshKeys();
}
BENCHMARK(BM_Qw15xxTickPart_RefreshKeys102Unchanged)->Unit(benchmark::kMicrosecond);

void BM_Qw15xxTickPart_RefreshKeys102Unchanged_Floor_ChangeStampRead(benchmark::State& state)
{
    Scope scope;
    CPanel_Context* context = scope.m_Panel->GetContext();
    for (auto _ : state)
        benchmark::DoNotOptimize(context->GetChangeCount());
}
BENCHMARK(BM_Qw15xxTickPart_RefreshKeys102Unchanged_Floor_ChangeStampRead)->Unit(benchmark::kMicrosecond);

void BM_Qw15xxTickPart_RefreshKeys102Changed(benchmark::State& state)
{
    Scope scope;
    CPanel_Context* context = scope.m_Panel->GetContext();
    if (!context || scope.m_Driver->GetContext() != context)
    {
        state.SkipWithError("the device did not bind");
        return;
    }
    CPanel_Scope* panelScope = context->GetScope(0);
    size_t n = 0;
    size_t messages = 0;
    size_t bytes = 0;
    for (auto _ : state)
    {
        state.PauseTiming();
        // A tick lets the lamp throttle of the last refresh run out, as the bus's ticks do
        // between two changes; then the change.
        scope.m_Driver->Tick(60);
        scope.m_Master.ClearTransmitQueue();
        context->SelectTarget(panelScope, nullptr, scope.m_Targets[n++ % 51], false);
        context->BumpChangeCount();
        state.ResumeTiming();
        scope.m_Driver->RefreshKeys();
        state.PauseTiming();
        messages = 0;
        bytes = 0;
        for (CQueued_MessagePtr message; scope.m_Master.DequeueTransmit(message);)
        {
            ++messages;
            bytes += message->bytes.size();
        }
        state.ResumeTiming();
    }
    state.counters["messages"] = static_cast<double>(messages);
    state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_Qw15xxTickPart_RefreshKeys102Changed)->Unit(benchmark::kMicrosecond);

void BM_Qw15xxTickPart_RefreshKeys102Changed_Floor_LampMessage(benchmark::State& state)
{
    std::vector<qw15xx::SLampKey> keys(kKeys);
    for (int i = 0; i < kKeys; ++i)
        keys[static_cast<size_t>(i)] = {static_cast<uint16_t>(64 + i), static_cast<uint16_t>(i % 2 ? 10 : 17)};
    const qw15xx::SLampDevice device{1433, 0, kKeys, 0x200};
    for (auto _ : state)
        benchmark::DoNotOptimize(qw15xx::BuildLampMessage(kAddress, device, keys, {}));
}
BENCHMARK(BM_Qw15xxTickPart_RefreshKeys102Changed_Floor_LampMessage)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
