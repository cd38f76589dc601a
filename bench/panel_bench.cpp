// Panels: storing and loading a configuration of 64 panels of 102 key slots and 8 pages (every
// key set), per key; and the layout pass of a 102-slot panel with 32 pages, two sections and a
// group-elements box on every page.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "document/matrix_document.h"
#include "document_bench_support.h"
#include "model/layer.h"
#include "model/signal.h"
#include "panels/model/panel.h"
#include "panels/model/panel_button.h"
#include "panels/model/panel_page.h"
#include "panels/model/panel_services.h"
#include "panels/model/panel_types.h"

namespace {

// Times saving, loading and laying out large key panels. The save benchmark builds a document in
// memory and writes it repeatedly, while the load benchmark reads a file that SavedFile makes from
// the same kind of document on first use. Both divide their time by kKeys, so this count has to
// match what BuildPanels creates. The layout benchmark stands apart: it fills a panel of its own
// with 32 pages and needs neither the document nor the file.
constexpr int kPanels = 64;
constexpr int kSlots = 102;
constexpr int kPages = 8;
constexpr int kSignals = 128;
// 64 * 102 * 8 = 52,224 keys, worked out in floating point because the first factor is a double.
constexpr double kKeys = double{kPanels} * kSlots * kPages;

/// 64 joined KRP51 panels; on every page each slot has a source, target or TAKE key.
std::unique_ptr<CMatrix_Document> BuildPanels()
{
    SetDocumentServices(CMatrix_DocumentServices{});
    InstallPanelServices();
    auto document = std::make_unique<CMatrix_Document>(bench::DocumentOptions());
    CMatrix& root = document->GetMatrix();
    CCommissioner* commissioner = &root.GetCommissioner();
    auto* layer = new CmLayer(commissioner);
    layer->SetName("Video");
    layer->SetTargetCount(kSignals);
    layer->SetSourceCount(kSignals);
    layer->ResizeSlots();
    root.SetLayerCount(1);
    root.GetLayers().SetAt(0, layer);
    std::vector<CmSignal*> sources;
    std::vector<CmSignal*> targets;
    for (int i = 0; i < kSignals; ++i)
    {
        auto* source = new CmSignal(commissioner);
        source->SetName("In " + std::to_string(i));
        source->SetSourceIndex(layer, i);
        root.GetSignals().Add(source);
        sources.push_back(source);
        auto* target = new CmSignal(commissioner);
        target->SetName("Out " + std::to_string(i));
        target->SetTargetLayer(layer, i);
        root.GetSignals().Add(target);
        targets.push_back(target);
    }
    for (int p = 0; p < kPanels; ++p)
    {
        CPanel* panel = CPanel::CreateNew(commissioner);
        root.GetPanels().AddTail(panel);
        // Numbers run 1, 3, 5 up to 127, which leaves one number free after each panel.
        panel->SetPanelNumber(1 + 2 * p);
        panel->SetName("Panel " + std::to_string(p));
        SPanelTypeChoice choice;
        choice.type = eePanelType_2xKRP51;
        panel->ApplyPanelType(choice);
        // 51 is half of the 102 slots.
        panel->SetJoin(51);
        panel->SetPageCount(kPages);
        for (int s = 0; s < kSlots; ++s)
            for (int page = 0; page < kPages; ++page)
            {
                CPanel_Button* key = panel->GetItem(s)->GetOrCreateKey(page);
                // The sum shifts the signal by one from slot to slot, page to page and panel to
                // panel, and the remainder keeps it inside the 128 entries of both lists: panel
                // 63, slot 101, page 7 gives 171 % 128 = 43.
                const int n = (p + s + page) % kSignals;
                // Slots 16, 33, 50, 67, 84 and 101 become TAKE keys on every page. The others get
                // a source on even pages and a target on odd ones.
                if (s % 17 == 16)
                    key->SetFunction(eeKey_Take);
                else if (page % 2 == 0)
                    key->AttachComponent(sources[static_cast<size_t>(n)], CPanel_Button::eeAttach_PreferSource);
                else
                    key->AttachComponent(targets[static_cast<size_t>(n)], CPanel_Button::eeAttach_PreferTarget);
            }
    }
    return document;
}

const std::filesystem::path& SavedFile()
{
    // The static is initialised once, on the first call, so later runs of the benchmark function
    // reuse the file instead of building the panels again.
    static const std::filesystem::path path = [] {
        auto document = BuildPanels();
        const std::filesystem::path file = bench::ScratchFolder() / "Panels.zez";
        // There is no benchmark state here to report an error to, and without the file the load
        // benchmark has nothing to measure, so a failed save ends the program.
        if (!document->SaveToFile(file))
            std::abort();
        return file;
    }();
    return path;
}

void BM_StorePanelConfiguration(benchmark::State& state)
{
    auto document = BuildPanels();
    const std::filesystem::path file = bench::RunSaves(state, *document, "Store.zez");
    // The rate flag multiplies the value by the iterations and divides it by the seconds, and the
    // invert flag turns keys per microsecond into microseconds per key. A save of 52.224 ms comes
    // out as 1.
    state.counters["us_per_key"] =
        benchmark::Counter(kKeys * 1e-6, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["file_bytes"] = static_cast<double>(std::filesystem::file_size(file));
}
BENCHMARK(BM_StorePanelConfiguration)->Unit(benchmark::kMillisecond);

void BM_LoadPanelConfiguration(benchmark::State& state)
{
    // SavedFile is evaluated before RunLoads is entered, so building and saving the panels on the
    // first call stays out of the load time.
    bench::RunLoads(state, SavedFile());
    state.counters["us_per_key"] =
        benchmark::Counter(kKeys * 1e-6, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_LoadPanelConfiguration)->Unit(benchmark::kMillisecond);

/// A group box for the layout pass.
class CBenchBox : public CPanelPage_Item
{
public:
    CBenchBox(CCommissioner* commissioner, int32_t kind, const SPanelRect& rect) : CPanelPage_Item(commissioner)
    {
        SetItemKind(kind);
        SetRect(rect);
    }
    // Answers true whatever the kind, so one small class can stand for all three kinds of box used
    // below.
    bool IsGroupBox() const override { return true; }
};

void BM_LayoutPass(benchmark::State& state)
{
    CMatrix root;
    CCommissioner* commissioner = &root.GetCommissioner();
    auto* panel = CPanel::CreateNew(commissioner);
    root.GetPanels().AddTail(panel);
    SPanelTypeChoice choice;
    choice.type = eePanelType_2xKRP51;
    panel->ApplyPanelType(choice);
    panel->SetPageCount(32);
    // Creates all 102 * 32 = 3,264 keys up front, TAKE on even pages and ENTER on odd ones, so the
    // timed passes find every key in place.
    for (int s = 0; s < kSlots; ++s)
        for (int page = 0; page < 32; ++page)
            panel->GetItem(s)->GetOrCreateKey(page)->SetFunction(page % 2 ? eeKey_Enter : eeKey_Take);
    // Index -1 lies outside the numbered pages 0 to 31. The two boxes on it meet at 1460 and
    // together span 40 to 2900, and the group box of each numbered page lies within the area of
    // the first.
    panel->GetPage(-1)->AddItem(new CBenchBox(commissioner, eePageItem_VirtualPages, {40, 40, 1460, 240}));
    panel->GetPage(-1)->AddItem(new CBenchBox(commissioner, eePageItem_SubSection, {1460, 40, 2900, 240}));
    for (int page = 0; page < 32; ++page)
        panel->GetPage(page)->AddItem(new CBenchBox(commissioner, eePageItem_GroupElements, {40, 40, 800, 120}));
    // Nothing changes between iterations, so after the first one each pass runs on a panel that
    // has already been laid out.
    for (auto _ : state)
        panel->UpdateLayout(false);
    state.counters["slots"] = kSlots;
}
BENCHMARK(BM_LayoutPass)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
