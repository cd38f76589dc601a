// The graphic timeline's frame: the picture of 20 events that each occur every second (20
// occurrences a second in all) built and painted into a 420 x 600 image on Qt's offscreen
// platform, as the view does each time the event timer ticks (the target: under 10 ms a frame),
// and the same with 20 events once a minute, the common case.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>

#include <cstdlib>

#include "app/editor/shared_fonts.h"
#include "core/precise_clock.h"
#include "editor_bench_app.h"
#include "ui/views/timeline_scale.h"
#include "ui/views/timeline_views.h"

namespace {

QApplication& App() { return editor_bench::App("editor_timeline_bench", true); }

constexpr uint64_t kNow = 133'500'000'000'000'000ULL;

TimelineOccurrenceFinder Every(uint64_t periodSeconds, uint64_t offsetSeconds)
{
    return [=](uint64_t from) -> SOccurrenceInterval {
        const uint64_t step = periodSeconds * kTicksPerSecond;
        const uint64_t start = kNow - 86400 * kTicksPerSecond + offsetSeconds * kTicksPerSecond;
        const uint64_t n = from <= start ? 0 : (from - start + step - 1) / step;
        const uint64_t begin = start + n * step;
        return {begin, begin + kTicksPerSecond / 2};
    };
}

void TimelineFrame(benchmark::State& state)
{
    App();
    STimelineInput input;
    input.width = 420;
    input.height = 600;
    input.textWidth = 60;
    input.textHeight = 18;
    input.hour = 14;
    input.minute = 30;
    input.now = kNow;
    for (uint64_t i = 0; i < 20; ++i)
        input.events.push_back(Every(static_cast<uint64_t>(state.range(0)), i));
    QImage image(input.width, input.height, QImage::Format_RGB32);
    const QFont font = GetSharedFont(0).font;
    for (auto _ : state)
    {
        const STimelineFrame frame = BuildTimelineFrame(input);
        QPainter painter(&image);
        PaintTimelineFrame(painter, frame, image.rect(), font);
        benchmark::DoNotOptimize(frame.marks.size());
    }
}
BENCHMARK(TimelineFrame)->Arg(1)->Arg(60)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
