// The editor's user-interface thread and its main frame, on Qt's offscreen platform:
//   - a post from eight threads at once until its call runs on the user-interface thread
//     (median and 99th percentile, microseconds);
//   - the "Panels" drop-down of 1,000 panels in 50 groups, from the click to the filled menu
//     (the target: under 20 ms).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QMenu>

#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

#include "app/editor/panel_menu.h"
#include "app/editor/qt_user_interface.h"
#include "bench_support.h"
#include "core/precise_clock.h"
#include "editor_bench_app.h"

namespace {

QApplication& App() { return editor_bench::App("editor_ui_bench", false); }

void BM_PostToRunEightPosters(benchmark::State& state)
{
    App();
    CQtUserInterface ui;
    constexpr int kPosters = 8;
    const int perPoster = static_cast<int>(state.range(0));
    std::vector<uint64_t> latencies;
    for (auto _ : state)
    {
        std::vector<uint64_t> ran;
        ran.reserve(static_cast<size_t>(kPosters * perPoster));
        std::atomic<bool> go{false};
        std::vector<std::thread> posters;
        for (int p = 0; p < kPosters; ++p)
            posters.emplace_back([&] {
                while (!go.load())
                    std::this_thread::yield();
                for (int i = 0; i < perPoster; ++i)
                {
                    const uint64_t posted = GetPreciseTime();
                    ui.Post([&ran, posted] { ran.push_back(GetPreciseTime() - posted); });
                }
            });
        go = true;
        while (ran.size() < static_cast<size_t>(kPosters * perPoster))
            QCoreApplication::processEvents(QEventLoop::AllEvents);
        for (std::thread& t : posters)
            t.join();
        latencies.insert(latencies.end(), ran.begin(), ran.end());
    }
    state.counters["median_us"] = bench::Percentile(latencies, 0.5);
    state.counters["p99_us"] = bench::Percentile(latencies, 0.99);
    state.SetItemsProcessed(static_cast<int64_t>(latencies.size()));
}
// Calls per poster: 1 (eight posts at once) and 1,000 (a burst of 8,000: the latency includes the
// wait behind the calls posted before).
BENCHMARK(BM_PostToRunEightPosters)->Arg(1)->Arg(1000)->Unit(benchmark::kMicrosecond);

void BM_PanelsMenuThousandPanelsFiftyGroups(benchmark::State& state)
{
    App();
    std::vector<SPanelMenuEntry> panels;
    for (int i = 0; i < 1000; ++i)
        panels.push_back({i + 1, "Panel " + std::to_string((i * 7919) % 1000), "Group " + std::to_string(i % 50)});
    for (auto _ : state)
    {
        QMenu menu;
        FillMenu(menu, BuildPanelMenuModel(panels), [](uint32_t) {});
        benchmark::DoNotOptimize(menu.actions().size());
    }
}
BENCHMARK(BM_PanelsMenuThousandPanelsFiftyGroups)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
