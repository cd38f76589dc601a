// Publishing modules, each beside the floor of the same run:
// - AudioMonitorGateFiringTo64Parameters: a volume change, then the gate's firing on the
//   "EventTimer" tick, which writes both gains to 64 device parameters (32 left, 32 right) through
//   their connector. Target under 50 us. Floor: the 64 parameter sets alone.
// - TagDirectoryOver16LayersAnd64Groups: a tag modifier's answer to a directory request for a
//   source on 16 pooled layers with 64 tag groups (one tag each): 1024 enumerated parameters.
//   Target under 2 ms. Floor: reading the 16 layer infos' tag sets for every group.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "core/precise_clock.h"
#include "ember/ember_container.h"
#include "gadgets/gadget.h"
#include "gadgets/gadget_parameter.h"
#include "model/layer.h"
#include "model/matrix.h"
#include "model/pool_tags.h"
#include "model/signal.h"
#include "model/signal_layer_info.h"
#include "modules/audio_monitor.h"
#include "modules/tag_modifier.h"
#include "timing/timeline_timer.h"

namespace {

/// A connector that only counts the values sent.
class CCountingConnector final : public IGadgetConnector
{
public:
    void RequestDirectory(CGadget*) override {}
    void RequestUnsubscribe(CGadget*) override {}
    void SubscribeParameter(CGadget*, CGadget_Parameter*) override {}
    void UnsubscribeParameter(CGadget*, CGadget_Parameter*) override {}
    void SetBoolean(CGadget*, CGadget_Parameter*, bool) override { ++sent; }
    void SetInteger(CGadget*, CGadget_Parameter*, int64_t) override { ++sent; }
    void SetReal(CGadget*, CGadget_Parameter*, double) override { ++sent; }
    void SetString(CGadget*, CGadget_Parameter*, const std::string&) override { ++sent; }
    void WriteElement(std::shared_ptr<const SEmberPlus_Invocation>) override {}
    size_t sent = 0;
};

/// A mixer of 64 output gains behind a counting connector, and a monitor on all of them.
struct SMixer
{
    ScopedFakeClock clock;
    std::unique_ptr<CMatrix> root = std::make_unique<CMatrix>();
    CCountingConnector connector;
    CGadget* desk = nullptr;
    std::vector<CGadget_Parameter*> outputs;
    CModule_AudioMonitor* monitor = nullptr;

    SMixer()
    {
        ResetEventTimerForTesting();
        EventTimerTick();  // the first tick only takes the clock
        desk = FindOrCreateGadget(*root, nullptr, "Desk");
        desk->AddConnector(&connector);
        desk->SetConnectorOnline(&connector, true);
        CGadget* mixer = desk->FindOrCreateChild(1, "mixer");
        mixer->SetConnectorOnline(&connector, true);
        monitor = new CModule_AudioMonitor(&root->GetCommissioner());
        root->GetModules().AddTail(monitor);
        for (int i = 0; i < CModule_AudioMonitor::kMaxParameters; ++i)
        {
            outputs.push_back(mixer->FindOrCreateParameter(i + 1, "Out " + std::to_string(i + 1)));
            monitor->SetParameter(i, outputs.back());
        }
        monitor->Gate();  // the gate runs from here on
    }
    ~SMixer()
    {
        ResetEventTimerForTesting();
        desk->RemoveConnector(&connector);
    }
};

void AudioMonitorGateFiringTo64Parameters(benchmark::State& state)
{
    SMixer mixer;
    int32_t volume = 10;
    for (auto _ : state)
    {
        volume = volume == 10 ? 50 : 10;
        mixer.monitor->SetVolume(CModule_AudioMonitor::eeLeft, volume);
        mixer.monitor->SetVolume(CModule_AudioMonitor::eeRight, volume);
        mixer.clock.Advance(CModule_AudioMonitor::kGateMs);
        EventTimerTick();
    }
    state.counters["sent"] = benchmark::Counter(static_cast<double>(mixer.connector.sent), benchmark::Counter::kAvgIterations);
}
BENCHMARK(AudioMonitorGateFiringTo64Parameters)->Unit(benchmark::kMicrosecond);

/// The floor: the 64 sets the gate has to make.
void AudioMonitorGateFloorSetsOnly(benchmark::State& state)
{
    SMixer mixer;
    int64_t gain = -100;
    for (auto _ : state)
    {
        gain = gain == -100 ? -200 : -100;
        for (CGadget_Parameter* output : mixer.outputs)
            output->SetIntegerValue(mixer.monitor, gain);
    }
}
BENCHMARK(AudioMonitorGateFloorSetsOnly)->Unit(benchmark::kMicrosecond);

// --- tag directory -----------------------------------------------------------------------------------

/// One source on 16 pooled layers, 64 tag groups of one tag each, and a tag modifier on it.
struct STagged
{
    std::unique_ptr<CMatrix> root = std::make_unique<CMatrix>();
    CmSignal* source = nullptr;
    CModule_TagModifier* module = nullptr;

    STagged()
    {
        CCommissioner* commissioner = &root->GetCommissioner();
        CMatrix_Component* pool = root->FindPoolInformation("Pool", true);
        root->SetLayerCount(16);
        source = new CmSignal(commissioner);
        source->SetName("Cam 1");
        root->GetSignals().Add(source);
        for (int i = 0; i < 16; ++i)
        {
            auto* layer = new CmLayer(commissioner);
            layer->SetName("L" + std::to_string(i));
            layer->SetSourceCount(4);
            layer->SetTargetCount(4);
            layer->ResizeSlots();
            layer->SetPoolInformation(pool);
            root->GetLayers().SetAt(i, layer);
            source->SetSourceIndex(layer, 0);
        }
        for (int g = 0; g < 64; ++g)
        {
            CMatrix_PoolTagGroup* group = root->GetOrCreateTagGroup("Group " + std::to_string(g), true);
            root->GetOrCreateTag(group, "Tag " + std::to_string(g), true);
        }
        module = new CModule_TagModifier(commissioner);
        module->SetSignal(source);
        root->GetModules().AddTail(module);
    }
};

void TagDirectoryOver16LayersAnd64Groups(benchmark::State& state)
{
    STagged studio;
    CEmber_Container request(kEmberClassContext, 1, nullptr, 0, false);
    request.AddChild(new CGlow_Special(eeEmberField_GetDirectory));
    for (auto _ : state)
    {
        CEmber_Container answer(kEmberClassContext, 1, nullptr, 0, false);
        studio.module->HandleReflectRequest(request, answer);
        benchmark::DoNotOptimize(answer.GetChildList().size());
    }
}
BENCHMARK(TagDirectoryOver16LayersAnd64Groups)->Unit(benchmark::kMicrosecond);

/// The floor: every layer info's tag sets read once per group.
void TagDirectoryFloorReadsOnly(benchmark::State& state)
{
    STagged studio;
    for (auto _ : state)
    {
        uint64_t bits = 0;
        CComponentPointerArray<CmSignal_LayerInfo>& infos = studio.source->GetLayerInfos();
        for (int i = 0; i < infos.GetSize(); ++i)
        {
            CmSignal_LayerInfo* info = infos.GetAt(i);
            const uint64_t effective = info->GetEffectiveFlags().tags;
            for (auto it = studio.root->GetPoolTagGroupList().begin(); it != studio.root->GetPoolTagGroupList().end(); ++it)
                bits ^= (info->GetTagOverride().tags | effective) & (*it)->GetTagMask();
        }
        benchmark::DoNotOptimize(bits);
    }
}
BENCHMARK(TagDirectoryFloorReadsOnly)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
