// Logic modules in steady operation, each beside the floor of the same run (what reading the
// routing the decision needs costs alone):
// - MultiSourceRefresh: one 20 ms refresh of 100 multi-source apology modules of 8 entries each
//   (their targets on their first sources, no silence: every module stays). Target under 1 ms.
// - Mx33Evaluate: one evaluation of an Mx33 watching 256 monitored targets and 64 resources, all
//   demand served (nothing to patch). Target under 200 us.
// - DeferralWalk: the connect engine's offer of one take to the 10 modules referring to its
//   target, none of which takes it. Target under 5 us.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "core/component_pointer.h"
#include "engine/queued_connect.h"
#include "engine/ticket_connect.h"
#include "model/layer.h"
#include "model/matrix.h"
#include "model/signal.h"
#include "model/signal_state.h"
#include "model/view_information.h"
#include "modules/module_services.h"
#include "modules/multi_source_apology.h"
#include "modules/resource_patching.h"

namespace {

/// A root with one layer of `count` targets and sources ("Out n", "In n").
struct SStudio
{
    std::unique_ptr<CMatrix> root = std::make_unique<CMatrix>();
    CmLayer* layer = nullptr;
    std::vector<CmSignal*> targets;
    std::vector<CmSignal*> sources;

    explicit SStudio(int count)
    {
        CCommissioner* commissioner = &root->GetCommissioner();
        layer = new CmLayer(commissioner);
        layer->SetTargetCount(count);
        layer->SetSourceCount(count);
        layer->ResizeSlots();
        root->SetLayerCount(1);
        root->GetLayers().SetAt(0, layer);
        for (int i = 0; i < count; ++i)
        {
            auto* target = new CmSignal(commissioner);
            target->SetName("Out " + std::to_string(i));
            target->SetTargetLayer(layer, i);
            root->GetSignals().Add(target);
            targets.push_back(target);
            auto* source = new CmSignal(commissioner);
            source->SetName("In " + std::to_string(i));
            source->SetSourceIndex(layer, i);
            root->GetSignals().Add(source);
            sources.push_back(source);
        }
    }
    static void Feed(CmSignal* target, CmSignal* source)
    {
        CxTicket_Connect ticket(1);
        target->GetState()->ApplyConnect(&ticket, source, source);
        target->GetState()->SetSource(&ticket, source);
    }
    CMatrix_ViewInformation* View(const std::vector<CmSignal*>& first, const std::vector<CmSignal*>& second)
    {
        auto* view = new CMatrix_ViewInformation(layer, static_cast<int>(first.size()), static_cast<int>(second.size()));
        root->GetViews().AddTail(view);
        for (size_t i = 0; i < first.size(); ++i)
            view->SetSource(static_cast<int>(i), first[i]);
        for (size_t i = 0; i < second.size(); ++i)
            view->SetTarget(static_cast<int>(i), second[i]);
        return view;
    }
};

// --- multi-source refresh ----------------------------------------------------------------------------

constexpr int kModules = 100;
constexpr int kEntries = 8;

struct SMultiSource : SStudio
{
    std::vector<CModule_ApologyMultiSource*> modules;

    SMultiSource() : SStudio(kModules * (kEntries + 1))
    {
        for (int m = 0; m < kModules; ++m)
        {
            auto* module = new CModule_ApologyMultiSource(&root->GetCommissioner());
            root->GetModules().AddTail(module);
            CmSignal* target = targets[static_cast<size_t>(m)];
            module->SetTarget(target);
            for (int e = 0; e < kEntries; ++e)
            {
                auto* entry = new CModule_ApologyMultiSourceEntry(&root->GetCommissioner());
                entry->SetSource(sources[static_cast<size_t>(m * kEntries + e)]);
                module->AddEntry(entry);
            }
            Feed(target, sources[static_cast<size_t>(m * kEntries)]);
            modules.push_back(module);
        }
        for (CModule_ApologyMultiSource* module : modules)
            module->Evaluate();  // the first evaluation brings the target into scope
    }
};

void MultiSourceRefreshOf100ModulesWith8Entries(benchmark::State& state)
{
    SMultiSource studio;
    for (auto _ : state)
        for (CModule_ApologyMultiSource* module : studio.modules)
            module->Evaluate();
}
BENCHMARK(MultiSourceRefreshOf100ModulesWith8Entries)->Unit(benchmark::kMicrosecond);

/// The floor: the same 100 targets' feeds and 800 sources' silence tests, read without a module.
void MultiSourceRefreshFloorReadsOnly(benchmark::State& state)
{
    SMultiSource studio;
    for (auto _ : state)
        for (CModule_ApologyMultiSource* module : studio.modules)
        {
            benchmark::DoNotOptimize(module->GetTarget()->GetUpstreamSource());
            for (int e = 0; e < kEntries; ++e)
                benchmark::DoNotOptimize(CModule_ApologyMultiSourceEntry::IsSilent(
                    module->GetEntry(e)->Source(), CModule_ApologyMultiSource::kSilenceBit));
        }
}
BENCHMARK(MultiSourceRefreshFloorReadsOnly)->Unit(benchmark::kMicrosecond);

// --- Mx33 --------------------------------------------------------------------------------------------

constexpr int kMonitored = 256;
constexpr int kResources = 64;

struct SMx33 : SStudio
{
    CModule_Mx33* module = nullptr;
    std::vector<CmSignal*> monitoredTargets;
    std::vector<CmSignal*> resources;

    SMx33() : SStudio(kMonitored + kResources)
    {
        std::vector<CmSignal*> monitoredSources(sources.begin(), sources.begin() + kMonitored);
        monitoredTargets.assign(targets.begin(), targets.begin() + kMonitored);
        resources.assign(targets.begin() + kMonitored, targets.end());
        // 64 sources in demand, each on four monitored targets, each served by its resource.
        for (int i = 0; i < kMonitored; ++i)
            Feed(monitoredTargets[static_cast<size_t>(i)], monitoredSources[static_cast<size_t>(i % kResources)]);
        for (int r = 0; r < kResources; ++r)
            Feed(resources[static_cast<size_t>(r)], monitoredSources[static_cast<size_t>(r)]);
        module = new CModule_Mx33(&root->GetCommissioner());
        root->GetModules().AddTail(module);
        module->SetViews(View(monitoredSources, monitoredTargets), View({}, resources));
        module->Refresh();
    }
};

void Mx33EvaluateOver256TargetsAnd64Resources(benchmark::State& state)
{
    SMx33 studio;
    for (auto _ : state)
        studio.module->Evaluate();
}
BENCHMARK(Mx33EvaluateOver256TargetsAnd64Resources)->Unit(benchmark::kMicrosecond);

/// The floor: the 256 targets' and 64 resources' feeds read without the module.
void Mx33EvaluateFloorReadsOnly(benchmark::State& state)
{
    SMx33 studio;
    for (auto _ : state)
    {
        for (CmSignal* target : studio.monitoredTargets)
            benchmark::DoNotOptimize(target->GetUpstreamSource());
        for (CmSignal* resource : studio.resources)
            benchmark::DoNotOptimize(CModule_ResourcePatching::EffectiveSource(resource));
    }
}
BENCHMARK(Mx33EvaluateFloorReadsOnly)->Unit(benchmark::kMicrosecond);

// --- deferral walk -----------------------------------------------------------------------------------

constexpr int kReferringModules = 10;

struct SDeferral : SStudio
{
    std::vector<std::unique_ptr<CComponentPointer<CmSignal>>> pointers;
    CQueued_ConnectOutbound request;

    SDeferral() : SStudio(2)
    {
        for (int i = 0; i < kReferringModules; ++i)
        {
            auto* module = new CModule_Mx34(&root->GetCommissioner());
            root->GetModules().AddTail(module);
            pointers.push_back(std::make_unique<CComponentPointer<CmSignal>>(module, eeComponentPointer_Refer));
            *pointers.back() = targets[0];
        }
        request.SetTarget(targets[0]);
        request.SetSource(sources[0]);
    }
    ~SDeferral()
    {
        for (auto& pointer : pointers)
            pointer->Reset();
    }
};

void DeferralWalkOfATakeOver10Modules(benchmark::State& state)
{
    SDeferral studio;
    for (auto _ : state)
        benchmark::DoNotOptimize(IsRequestDeferredByModules(studio.targets[0], &studio.request) ||
                                 IsRequestDeferredByModules(studio.sources[0], &studio.request));
}
BENCHMARK(DeferralWalkOfATakeOver10Modules)->Unit(benchmark::kMicrosecond);

/// The floor: the target's referrers listed, no module asked.
void DeferralWalkFloorReferrersOnly(benchmark::State& state)
{
    SDeferral studio;
    for (auto _ : state)
        benchmark::DoNotOptimize(studio.targets[0]->GetReferrerSnapshot().size());
}
BENCHMARK(DeferralWalkFloorReferrersOnly)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
