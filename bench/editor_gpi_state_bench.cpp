// The GPI state view's paint of its whole field, 65536 inputs and 65536 outputs (131,072 lamps,
// mode "Both", 120 lamps a line) through the Qt painter into an image on Qt's offscreen platform
// (the target: under 30 ms), and one screenful of 1920 x 1080.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>

#include <cstdlib>

#include "app/editor/shared_fonts.h"
#include "editor_bench_app.h"
#include "ui/views/gpi_state_view.h"

namespace {

QApplication& App() { return editor_bench::App("editor_gpi_state_bench", true); }

void Paint(benchmark::State& state, int height)
{
    App();
    CView_GPIs view;
    view.LayoutFor(gpi_state::eBoth, 1952);
    const int documentHeight = height > 0 ? height : view.Layout().GetHeight();
    QImage image(1952, 1080, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state)
    {
        // The field painted in strips of one image each, as a scrolled view would.
        for (int top = 0; top < documentHeight; top += image.height())
        {
            QPainter painter(&image);
            painter.translate(0, -top);
            painter.fillRect(QRect(0, top, image.width(), image.height()), Qt::lightGray);
            view.PaintLamps(painter, QRect(0, top, image.width(), image.height()));
        }
        benchmark::DoNotOptimize(image.constBits());
    }
    state.counters["lamps"] = height > 0 ? 0 : 2 * gpi_state::kNumbers;
}

void BM_GpiStatePaintAll(benchmark::State& state) { Paint(state, 0); }
void BM_GpiStatePaintScreen(benchmark::State& state) { Paint(state, 1080); }

}  // namespace

BENCHMARK(BM_GpiStatePaintAll)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GpiStatePaintScreen)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
