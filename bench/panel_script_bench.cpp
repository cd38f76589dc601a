// Panel key scripts on a configuration of 1,000 signals (one layer, 500 targets, 500 sources, a
// signal pool on the sources' side):
//
//   BM_CompileAndRunScript/n  a key's script compiled afresh and run through the context
//                             (RunScript): 0 five lines ending in a connect, 1 a pool look-up,
//                             2 "xConnect" on a crosspoint
//   BM_RunCompiledScript/n    the same scripts run again from their compiled symbols
//   BM_RefreshKeysOf102ScriptedKeys  RefreshKeys of a panel whose 102 keys all carry a script
//
// Targets: 20 us a run, 2 ms the refresh.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "model/layer.h"
#include "model/matrix.h"
#include "model/node.h"
#include "model/pool_information.h"
#include "model/signal.h"
#include "model/signal_layer_info.h"
#include "model/signal_pool.h"
#include "panels/model/key_function.h"
#include "panels/model/panel.h"
#include "panels/model/panel_button.h"
#include "panels/model/panel_page.h"
#include "panels/model/panel_runtime_seam.h"
#include "panels/runtime/panel_context.h"
#include "panels/runtime/panel_runtime_services.h"
#include "panels/runtime/panel_script_seam.h"
#include "panels/script/das_script_services.h"

#include "bench_support.h"
#include "panel_bench_support.h"

namespace {

// Times panel key scripts in three ways: compiled and run, run again from compiled symbols, and
// run as part of a refresh of all keys. Scope prepares what the scripts read, namely a selected
// target and source, a pool and a crosspoint in a script register, and spreads the scripts over
// the desk's keys. The benchmarks reach it through g_Scope, so it has to be built before they run.
// The benchmark argument picks a key, and through it a script.
constexpr int kPerSide = 500;
constexpr int kKeys = 102;

// The position is the benchmark argument, so a script added here also needs a wider DenseRange
// below. The first script writes back the source and target it has just read, which leaves the
// selection the same for the next run.
const std::vector<std::string> kScripts = {
    "t = SelectedTarget\ns = SelectedSource\nif (t != s) Source = s\nTarget = t\nx = t",
    "SelectedSource.Pool:Embed",
    "xConnect\n$panel.SR1",
};

class Scope
{
public:
    Scope()
        : m_PreviousContext(SetPanelContextServices(PanelRuntimeContextServices())),
          m_PreviousScripts(GetPanelScriptServices())
    {
        // Comes after m_PreviousScripts was read in the initialiser list; installing first would
        // save the new services as the previous ones, and the destructor could not restore the
        // old.
        InstallPanelScriptServices();
        CMatrix& root = m_Document.Document().GetMatrix();
        CCommissioner* commissioner = &root.GetCommissioner();
        auto* layer = new CmLayer(commissioner);
        layer->SetName("Video");
        layer->SetTargetCount(kPerSide);
        layer->SetSourceCount(kPerSide);
        // The slots are sized from the two counts just set, and have to be there before signals
        // are placed at positions 0 to 499.
        layer->ResizeSlots();
        root.SetLayerCount(1);
        root.GetLayers().SetAt(0, layer);
        NumberLayers(root);
        for (int i = 0; i < kPerSide; ++i)
        {
            auto* target = new CmSignal(commissioner);
            target->SetName("T" + std::to_string(i));
            target->SetTargetLayer(layer, i);
            root.GetSignals().Add(target);
            m_Targets.push_back(target);
            auto* source = new CmSignal(commissioner);
            source->SetName("S" + std::to_string(i));
            source->SetSourceIndex(layer, i);
            root.GetSignals().Add(source);
            m_Sources.push_back(source);
        }
        // A pool on the sources' side with a handle of the selected source in it.
        auto* order = root.FindPoolInformation("Studio", true);
        CMatrix_SignalPool* pool = root.GetOrCreateSignalPool("Embed");
        order->InsertSourceSideEntry(0, pool, false);
        layer->SetPoolInformation(order);
        // Source 5 is also the one selected in the scope below. The two indices belong together:
        // the pool script looks up "Embed" from the selected source.
        m_Sources[5]->GetFirstLayerInfo()->GetPoolHandle(pool)->GetOutputSignal();

        m_Desk = MakePanel(root, kKeys, 1);
        // Supplies the crosspoint for the "xConnect" script: register index 0 here goes with the
        // name SR1 there.
        m_Desk->SetScriptRegister(0, root.FindOrCreateNode(m_Targets[1], m_Sources[1]));
        for (int i = 0; i < kKeys; ++i)
        {
            CPanel_Button* key = m_Desk->GetItem(i)->GetOrCreateKey(0);
            key->SetFunction(eeKey_Control);
            // The scripts repeat every three keys, so 102 keys carry 34 of each, and slots 0, 1
            // and 2 hold scripts 0, 1 and 2.
            key->SetScriptText(kScripts[static_cast<size_t>(i) % kScripts.size()]);
        }
        m_Context = m_Desk->GetContext();
        CPanel_Scope* scope = m_Context->GetScope(0);
        // The selection is made once and not reset between benchmarks; a script that changed it
        // would alter what later runs measure.
        scope->m_pTarget = m_Targets[3];
        scope->SetSource(m_Sources[5]);
        g_Scope = this;
    }
    ~Scope()
    {
        g_Scope = nullptr;
        // Both sets of services are put back in the destructor's body, while the document and its
        // panels still exist.
        SetPanelScriptServices(m_PreviousScripts);
        SetPanelContextServices(m_PreviousContext);
    }

    static CPanel* MakePanel(CMatrix& root, int32_t slots, int32_t number)
    {
        return bench::MakeBenchPanel(root, slots, number);
    }
    // The script number serves as the slot, which holds for 0 to 2 only: slot 3 carries script 0
    // again.
    CPanel_Button* Key(int64_t script) { return m_Desk->GetItem(static_cast<int32_t>(script))->GetOrCreateKey(0); }

    static inline Scope* g_Scope = nullptr;
    bench::DocumentScope m_Document;
    SPanelContextServices m_PreviousContext;
    SPanelScriptServices m_PreviousScripts;
    std::vector<CmSignal*> m_Targets;
    std::vector<CmSignal*> m_Sources;
    CPanel* m_Desk = nullptr;
    CPanel_Context* m_Context = nullptr;
};

void BM_CompileAndRunScript(benchmark::State& state)
{
    Scope& scope = *Scope::g_Scope;
    CPanel_Button* key = scope.Key(state.range(0));
    for (auto _ : state)
    {
        // Dropping the compiled script inside the timed loop makes RunScript compile afresh on
        // each iteration.
        key->SetCompiledScript(nullptr);
        benchmark::DoNotOptimize(scope.m_Context->RunScript(key));
    }
}

void BM_RunCompiledScript(benchmark::State& state)
{
    Scope& scope = *Scope::g_Scope;
    CPanel_Button* key = scope.Key(state.range(0));
    // This untimed run leaves the script compiled, so the loop measures execution alone. If it
    // gives no result, the error is reported and the loop does not run.
    if (!scope.m_Context->RunScript(key))
        state.SkipWithError("the script gave no result");
    for (auto _ : state)
        benchmark::DoNotOptimize(scope.m_Context->RunScript(key));
}

void BM_RefreshKeysOf102ScriptedKeys(benchmark::State& state)
{
    // One iteration covers the whole panel, so the time is for the mix of 34 keys per script and
    // not for a single key.
    CPanel_Context* context = Scope::g_Scope->m_Context;
    for (auto _ : state)
        context->RefreshKeys();
}

BENCHMARK(BM_CompileAndRunScript)->DenseRange(0, 2);
BENCHMARK(BM_RunCompiledScript)->DenseRange(0, 2);
BENCHMARK(BM_RefreshKeysOf102ScriptedKeys);

}  // namespace

int main(int argc, char** argv) { return bench::RunBenchmarks<Scope>(argc, argv); }
