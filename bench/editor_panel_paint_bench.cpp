// The panel layout view's paint of a 4,048-key, 16-page panel (64 keys a row, 80 x 56 keys on
// the 84 x 60 grid; eight page items of different kinds on every page and a group box on the
// common page) through the Qt painter into an image on Qt's offscreen platform: a window of
// 1920 x 1080 at the panel's top-left corner, in page mode and in layout mode (the target:
// under 50 ms), and the whole panel once. The floor is the same paint of the same panel size
// without keys, measured in the same run.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>

#include <cstdlib>

#include "app/editor/shared_fonts.h"
#include "editor_bench_app.h"
#include "model/matrix.h"
#include "panels/model/group_box_item.h"
#include "panels/model/key_function.h"
#include "panels/model/page_items.h"
#include "panels/model/panel.h"
#include "panels/model/panel_button.h"
#include "panels/model/panel_page.h"
#include "panels/model/panel_services.h"
#include "ui/panel_editor/panel_layout.h"
#include "ui/qt_painter.h"

namespace {

QApplication& App() { return editor_bench::App("editor_panel_paint_bench", true); }

class NullHost final : public IPanelLayoutHost
{
public:
    void InvalidateRect(const SScreenRect&) override {}
    void InvalidateAll() override {}
    void ScrollSizeChanged() override {}
    void SetStatusText(int, const std::string&) override {}
    void ShowProperties(CMatrix_Component*) override {}
    void OpenPropertyBox(CMatrix_Component*) override {}
    void CloseFrame() override {}
    void PageTabsChanged() override {}
    void UpdateOtherViews(int32_t, CObject*) override {}
    EMessageAnswer Ask(const SUserMessage& message) override { return message.defaultAnswer; }
    void Report(const std::string&) override {}
    std::optional<std::string> EditPageName(const std::string&) override { return std::nullopt; }
    std::optional<std::string> ChoosePictureFile() override { return std::nullopt; }
    std::optional<SPanelTypeChoice> ChoosePanelLayout(int32_t, int32_t, const std::string&) override { return std::nullopt; }
    void ShowMenu(const std::vector<SGotoMenuEntry>&, int, int) override {}
    void StartTimer(int32_t, int) override {}
    void StopTimer(int32_t) override {}
    std::optional<SKeyPictureEdit> EditKeyPicture(const SConsolePictureStart&) override { return std::nullopt; }
};

constexpr int32_t kKeys = 4048;
constexpr int32_t kPages = 16;
constexpr int32_t kColumns = 64;

/// The panel: every key with a function on every page (TAKE, goto page and groups on page 0).
struct SPanelFixture
{
    explicit SPanelFixture(int32_t keys)
    {
        InstallPanelServices();
        panel = CPanel::CreateNew(&root.GetCommissioner());
        root.GetPanels().AddTail(panel);
        panel->SetPageCount(kPages);
        panel->SetItemCount(keys);
        const int32_t rows = (kKeys + kColumns - 1) / kColumns;
        panel->SetSize(kColumns * 84 + 20, rows * 60 + 20);
        static constexpr int32_t kFunctions[] = {eeKey_Take, eeKey_Source, eeKey_Target, eeKey_Escape, eeKey_Next};
        for (int32_t i = 0; i < keys; ++i)
        {
            CPanel_Item* key = panel->GetItem(i);
            const int x = 48 + 84 * (i % kColumns);
            const int y = 48 + 60 * (i / kColumns);
            key->SetRect({x, y, x + 80, y + 56});
            for (int32_t page = 0; page < kPages; ++page)
            {
                key->SetFunction(page, kFunctions[(i + page) % 5]);
                key->SetTargetPage(page, (i + page) % kPages);
            }
            key->SetScopeMask(0, 0x6u);
        }
        if (keys > 0)
            AddPageItems();
    }
    /// Eight items of different kinds on every page within the first window, and a group box
    /// round all of it on the common page.
    void AddPageItems()
    {
        static constexpr int32_t kKinds[] = {eePageItem_SimpleFrame, eePageItem_Text,  eePageItem_FrameWithText,
                                             eePageItem_Image,       eePageItem_AlarmManagement, eePageItem_Views,
                                             eePageItem_Browser,     eePageItem_GroupElements};
        for (int32_t page = 0; page < kPages; ++page)
            for (int32_t j = 0; j < 8; ++j)
            {
                const int x = 48 + 230 * j;
                CPanelPage_Item* item = CreatePageItemForTool(panel->GetPage(page), {x, 100, x + 220, 260}, kKinds[j]);
                item->SetBackgroundColor(0xFF406080u);
                if (auto* text = dynamic_cast<CPanelPageItem_Text*>(item))
                    text->SetText("ON AIR");
                if (auto* box = dynamic_cast<CPanelPageItem_BoxText*>(item))
                    box->SetCaption("Cameras");
            }
        auto* common = static_cast<CPanelPageItem_GroupBox*>(
            CreatePageItemForTool(panel->GetPage(-1), {40, 40, 1900, 1000}, eePageItem_GroupElements));
        common->SetName("Studio");
    }
    CMatrix root;
    CPanel* panel = nullptr;
};

void Paint(benchmark::State& state, int32_t keys, int32_t page, bool whole)
{
    App();
    SPanelFixture fixture(keys);
    NullHost host;
    CPanelLayout layout(host);
    layout.SetPanel(fixture.panel, nullptr);
    layout.SetPage(page);
    const auto [width, height] = layout.GetScrollSize();
    const int w = whole ? width : 1920;
    const int h = whole ? height : 1080;
    QImage image(w, h, QImage::Format_RGB32);
    for (auto _ : state)
    {
        QPainter painter(&image);
        CQtPainter qt(painter);
        layout.Paint(qt, {0, 0, w, h});
        painter.end();
        benchmark::DoNotOptimize(image.constBits());
    }
    state.counters["keys"] = keys;
}

void BM_PanelPaintWindowFloorNoKeys(benchmark::State& state)
{
    Paint(state, 0, 0, false);
}
void BM_PanelPaint4048Keys16PagesWindowPageMode(benchmark::State& state)
{
    Paint(state, kKeys, 0, false);
}
void BM_PanelPaint4048Keys16PagesWindowLayoutMode(benchmark::State& state)
{
    Paint(state, kKeys, -1, false);
}
void BM_PanelPaintWholeFloorNoKeys(benchmark::State& state)
{
    Paint(state, 0, 0, true);
}
void BM_PanelPaint4048Keys16PagesWholePanel(benchmark::State& state)
{
    Paint(state, kKeys, 0, true);
}

}  // namespace

BENCHMARK(BM_PanelPaintWindowFloorNoKeys)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PanelPaint4048Keys16PagesWindowPageMode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PanelPaint4048Keys16PagesWindowLayoutMode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PanelPaintWholeFloorNoKeys)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PanelPaint4048Keys16PagesWholePanel)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
