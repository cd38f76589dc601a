// The drop side of a component drag, on Qt's offscreen platform: building the drag picture of
// 36 dragged signals (what a user waits for when a drag enters a view; the target: under 2 ms),
// with its floor in the same run: only the empty picture of the same size allocated and cleared.
#include <benchmark/benchmark.h>

#include <QApplication>

#include <cstdlib>
#include <memory>
#include <vector>

#include "app/editor/shared_fonts.h"
#include "editor_bench_app.h"
#include "model/matrix.h"
#include "model/signal.h"
#include "ui/controls/drop_target.h"

namespace {

QApplication& App() { return editor_bench::App("editor_drag_picture_bench", true); }

struct SDragged
{
    CMatrix root;
    std::vector<std::unique_ptr<CmSignal>> signals;
    std::vector<const CMatrix_Component*> components;

    SDragged()
    {
        for (int i = 0; i < 36; ++i)
        {
            signals.push_back(std::make_unique<CmSignal>(&root.GetCommissioner()));
            signals.back()->SetName("Studio 3 Camera " + std::to_string(i + 1));
            components.push_back(signals.back().get());
        }
    }
};

void BM_DragPicture36Lines(benchmark::State& state)
{
    App();
    SDragged dragged;
    const QFont font = GetSharedFont(3).font;
    for (auto _ : state)
    {
        QImage picture = MakeDragPicture(DragPictureLines(dragged.components), font);
        benchmark::DoNotOptimize(picture.constBits());
    }
}
BENCHMARK(BM_DragPicture36Lines)->Unit(benchmark::kMicrosecond);

void BM_DragPicture36LinesFloorEmptyPicture(benchmark::State& state)
{
    App();
    SDragged dragged;
    const QImage sized = MakeDragPicture(DragPictureLines(dragged.components), GetSharedFont(3).font);
    for (auto _ : state)
    {
        QImage picture(sized.size(), QImage::Format_ARGB32_Premultiplied);
        picture.fill(Qt::transparent);
        benchmark::DoNotOptimize(picture.constBits());
    }
}
BENCHMARK(BM_DragPicture36LinesFloorEmptyPicture)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
