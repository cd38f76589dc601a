// Page items: the export of a 200-item page as a panel gets it (each item as the panel context
// shows it), with the floor of 200 plain frame nodes; and the visual link's graph over 50
// tie-lines feeding 1,000 targets, with the floor of one walk along the master view's targets;
// and the dynamic buttons' list for a target among 10,000 signals, with the floor of one walk
// along the signal table.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "bench_support.h"
#include "comm/express.h"
#include "core/commissioner.h"
#include "model/header.h"
#include "model/layer.h"
#include "model/matrix.h"
#include "model/matrix_basics.h"
#include "model/signal.h"
#include "model/signal_state.h"
#include "model/view_information.h"
#include "panels/model/configuration_page_items.h"
#include "panels/model/dynamic_buttons_item.h"
#include "panels/model/group_box_item.h"
#include "panels/model/page_items.h"
#include "panels/model/panel.h"
#include "panels/model/panel_page.h"
#include "panels/model/panel_services.h"
#include "panels/model/visual_link_item.h"

namespace {

// Times three jobs behind panel page items, each next to a floor that walks the same data with far
// less work. Every benchmark first constructs a struct that fills a root matrix, which happens
// before the timing loop starts, and then repeats one job on it. The structs keep plain pointers
// to the signals, layer or panel the loops need, and these belong with the root in the same
// struct. A job and its floor build the same struct, so the gap between their times is what the
// job itself adds.
constexpr int kPageItems = 200;
constexpr int kTieLines = 50;
constexpr int kTargetsPerTieLine = 20;

/// A configuration with one layer, a camera feeding 50 tie-lines and each tie-line 20 targets,
/// all targets on the master view's target edge.
struct SFedStudio
{
    CMatrix root;
    CmLayer* layer = nullptr;
    CmSignal* camera = nullptr;
    CmSignal* monitor = nullptr;

    SFedStudio()
    {
        // A tie-line takes a target slot as well, hence the + 1: 50 * (20 + 1) = 1,050 slots, 50
        // for the tie-lines and 1,000 for the outputs.
        const int targets = kTieLines * (kTargetsPerTieLine + 1);
        layer = bench::AppendLayer(root, targets);
        CMatrix_Basics& edge = root.GetViewInformation(-1)->GetTargetEdge();
        edge.SetHeaderCount(targets);
        int nextTarget = 0;
        int nextSource = 0;
        // Creates a signal and gives it the next target slot, the next source slot or both. The
        // two counters run separately: Tie 1 gets target slot 21, after Tie 0 and its 20 outputs,
        // but source slot 2, after the camera and Tie 0. The layer slot and the edge header share
        // one number, so nextTarget may move on only once both are set.
        const auto make = [&](const std::string& name, bool target, bool source) {
            auto* signal = new CmSignal(&root.GetCommissioner());
            signal->SetName(name);
            root.GetSignals().Add(signal);
            if (target)
            {
                signal->SetTargetLayer(layer, nextTarget);
                edge.GetHeaderAt(nextTarget++)->SetSignal(signal);
            }
            if (source)
                signal->SetSourceIndex(layer, nextSource++);
            return signal;
        };
        // Both the direct and the upstream source are set to the same signal, so an output names
        // its tie-line in both and not the camera. From Out 0.0 back to Cam it therefore takes two
        // steps, by way of Tie 0.
        const auto connect = [](CmSignal* target, CmSignal* source) {
            target->GetState()->SetSource(nullptr, source);
            target->GetState()->SetUpstreamSource(nullptr, source);
        };
        camera = make("Cam", false, true);
        for (int t = 0; t < kTieLines; ++t)
        {
            CmSignal* tie = make("Tie " + std::to_string(t), true, true);
            connect(tie, camera);
            for (int n = 0; n < kTargetsPerTieLine; ++n)
            {
                CmSignal* target = make("Out " + std::to_string(t) + "." + std::to_string(n), true, false);
                connect(target, tie);
                // The first output made, Out 0.0 in target slot 1, is the one the graph is built
                // for.
                if (!monitor)
                    monitor = target;
            }
        }
    }
};

void BM_VisualLinkGraph50TieLinesTo1000Targets(benchmark::State& state)
{
    SFedStudio studio;
    SVisualLinkData data;
    for (auto _ : state)
    {
        // The data object lives outside the loop, so each build runs over the result of the one
        // before, and the counter below reports the nodes of the last build.
        data.Build(studio.monitor, &studio.root);
        benchmark::DoNotOptimize(data.nodes.size());
    }
    state.counters["nodes"] = static_cast<double>(data.nodes.size());
}
BENCHMARK(BM_VisualLinkGraph50TieLinesTo1000Targets)->Unit(benchmark::kMillisecond);

void BM_VisualLinkGraph50TieLinesTo1000TargetsFloor(benchmark::State& state)
{
    SFedStudio studio;
    CMatrix_ViewInformation* view = studio.root.GetViewInformation(-1);
    for (auto _ : state)
    {
        int fed = 0;
        // Tie-lines sit on this edge too, so the walk passes them along with the outputs. A slot
        // without a signal or a target without a source is passed over.
        for (int slot = 0; slot < view->GetTargetCount(); ++slot)
            if (CmSignal* target = view->GetSecondEdgeSignal(slot); target && target->GetSource())
                ++fed;
        benchmark::DoNotOptimize(fed);
    }
}
BENCHMARK(BM_VisualLinkGraph50TieLinesTo1000TargetsFloor)->Unit(benchmark::kMillisecond);

/// A panel page holding 200 items of the kinds a panel is sent.
struct SBusyPage
{
    CMatrix root;
    CPanel* panel = nullptr;

    SBusyPage()
    {
        InstallPanelServices();
        panel = CPanel::CreateNew(&root.GetCommissioner());
        root.GetPanels().AddTail(panel);
        panel->SetPageCount(1);
        CPanel_Page* page = panel->GetPage(0);
        // Taking the eight kinds by turns gives 25 items of each among the 200, so no single kind
        // decides the time.
        const int32_t kinds[] = {eePageItem_Text,      eePageItem_SimpleFrame, eePageItem_FrameWithText,
                                 eePageItem_Scheduler, eePageItem_Views,       eePageItem_GroupElements,
                                 eePageItem_VisualLink, eePageItem_ParameterInput};
        for (int i = 0; i < kPageItems; ++i)
        {
            // Lays the items out in 10 rows of 20, each 50 wide and 30 high with gaps of 10. Item
            // 199 falls in column 19 and row 9, which gives 1180, 400, 1230, 430.
            const SPanelRect rect{40 + (i % 20) * 60, 40 + (i / 20) * 40, 90 + (i % 20) * 60, 70 + (i / 20) * 40};
            CPanelPage_Item* item = CreatePageItemForTool(page, rect, kinds[i % std::size(kinds)]);
            // The cast yields null for items of other classes, which keep the content they were
            // created with.
            if (auto* text = DynamicDowncast<CPanelPageItem_Text>(item))
                text->SetText("Item " + std::to_string(i));
        }
    }
};

void BM_ContextExportOf200ItemPage(benchmark::State& state)
{
    SBusyPage busy;
    const auto& items = busy.panel->GetPage(0)->GetItems();
    for (auto _ : state)
    {
        // A new tree for each iteration keeps the nodes of earlier exports from piling up. Making
        // and destroying it is timed, but the floor pays the same.
        CExpress tree;
        auto* node = new CExpressNode(&tree, 0x1011, 0u);
        for (CPanelPage_Item* item : items)
            item->BuildExpressForContext(node, nullptr);
        benchmark::DoNotOptimize(tree.GetReferencedComponents().size());
    }
}
BENCHMARK(BM_ContextExportOf200ItemPage)->Unit(benchmark::kMicrosecond);

void BM_ContextExportOf200ItemPageFloor(benchmark::State& state)
{
    SBusyPage busy;
    const auto& items = busy.panel->GetPage(0)->GetItems();
    for (auto _ : state)
    {
        CExpress tree;
        auto* node = new CExpressNode(&tree, 0x1011, 0u);
        // The qualified name switches off virtual dispatch, so the base class export runs whatever
        // the item's class. A plain call could reach an override and add the work the floor is
        // meant to leave out.
        for (CPanelPage_Item* item : items)
            item->CPanelPage_Item::ExportExpress(node);
        benchmark::DoNotOptimize(node->GetChildren().size());
    }
}
BENCHMARK(BM_ContextExportOf200ItemPageFloor)->Unit(benchmark::kMicrosecond);

constexpr int kSignals = 10000;

/// 10,000 signals on one layer, half of them sources; the list is made for the first target.
struct SManySignals
{
    CMatrix root;
    CmSignal* target = nullptr;

    SManySignals()
    {
        CmLayer* layer = bench::AppendLayer(root, kSignals / 2);
        // Even numbers become sources and odd ones targets, both at index i / 2: S 6 is source 3
        // and S 7 is target 3. Each index thus runs from 0 to 4,999, matching the kSignals / 2 the
        // layer was made with.
        for (int i = 0; i < kSignals; ++i)
        {
            auto* signal = new CmSignal(&root.GetCommissioner());
            signal->SetName("S " + std::to_string(i));
            root.GetSignals().Add(signal);
            if (i % 2 == 0)
                signal->SetSourceIndex(layer, i / 2);
            else
                signal->SetTargetLayer(layer, i / 2);
            // The first odd number wins, so the target is S 1 in target slot 0.
            if (!target && i % 2 == 1)
                target = signal;
        }
    }
};

void BM_DynamicButtonsOver10000Signals(benchmark::State& state)
{
    SManySignals many;
    SDynamicButtonData data;
    for (auto _ : state)
    {
        // Every iteration passes the same target, so the remembered one is cleared to make it
        // differ from the target that is asked for.
        data.shownTarget = nullptr;  // a new selection each time
        data.Rebuild(many.target, &many.root);
        benchmark::DoNotOptimize(data.entries.size());
    }
    state.counters["buttons"] = static_cast<double>(data.entries.size());
}
BENCHMARK(BM_DynamicButtonsOver10000Signals)->Unit(benchmark::kMillisecond);

void BM_DynamicButtonsOver10000SignalsFloor(benchmark::State& state)
{
    SManySignals many;
    for (auto _ : state)
    {
        int sources = 0;
        // The table hands out base class pointers, hence the cast. The source test then runs on
        // all 10,000 signals, targets included.
        for (CMatrix_Component* component : many.root.GetSignals())
            if (auto* signal = DynamicDowncast<CmSignal>(component); signal && signal->IsSource())
                ++sources;
        benchmark::DoNotOptimize(sources);
    }
}
BENCHMARK(BM_DynamicButtonsOver10000SignalsFloor)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
