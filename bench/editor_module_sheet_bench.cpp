// The module sheet's apply and the engine lock.
//
// - BM_PriorityStackApplyWhileTakesRun: OK on a priority stack page of 16 colour and 16 picture
//   rows (each tied to a GPI) while two threads take the engine lock in read mode over and over,
//   as the request threads do; between two OKs the readers run alone for a millisecond (a person
//   does not press OK back to back). The apply holds the lock exclusively, so its duration bounds
//   the hold: apply_p99_us is that bound at the 99th percentile (target: under 1 ms); the
//   readers' waits for a take are given as well (take_wait_p99_us; on a loaded machine they
//   include the scheduler's delays).
// - BM_PriorityStackApplyAlone: the same apply without readers.

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "core/read_write_lock.h"
#include "document/matrix_document.h"
#include "document_bench_support.h"
#include "engine/request_queue.h"
#include "model/matrix.h"
#include "modules/priority_stack.h"
#include "timing/gpi.h"
#include "ui/dialogs/modules/module_page_rules.h"

namespace {

constexpr int kRows = 16;

struct SStackConfiguration
{
    SStackConfiguration() : document(bench::DocumentOptions())
    {
        CMatrix& root = document.GetMatrix();
        for (int i = 0; i < kRows; ++i)
        {
            auto* gpi = new CGpi(&root.GetCommissioner());
            gpi->SetNumberAndDirection(100 + i, CGpi::kInput);
            gpi->SetName("Input " + std::to_string(i));
            root.GetGpis().AddTail(gpi);
            gpis.push_back(gpi);
        }
        for (CGpi* gpi : gpis)
        {
            record.colours.insert(record.colours.end() - 1, {gpi, module_pages::PlainColors(kColorBlack, 0x0000FF)});
            record.pictures.insert(record.pictures.end() - 1, {gpi});
        }
        record.name = "Stack";
        module = record.Apply(&document, nullptr, {});
    }
    /// One OK with a changed name (an unchanged page writes nothing).
    void ApplyOnce(int64_t round)
    {
        module_pages::SPriorityStackPage page;
        page.Load(*static_cast<CModule_PriorityStack*>(module));
        page.name = round % 2 ? "Stack A" : "Stack B";
        std::swap(page.colours.front(), page.colours[1]);
        page.Apply(&document, module, {});
    }
    CMatrix_Document document;
    std::vector<CGpi*> gpis;
    module_pages::SPriorityStackPage record;
    CModule* module = nullptr;
};

void BM_PriorityStackApplyWhileTakesRun(benchmark::State& state)
{
    SStackConfiguration configuration;
    std::atomic<bool> stop{false};
    std::mutex waitsLock;
    std::vector<uint64_t> waits;  // 100-ns units
    std::vector<std::thread> readers;
    for (int r = 0; r < 2; ++r)
        readers.emplace_back([&] {
            std::vector<uint64_t> own;
            while (!stop.load(std::memory_order_relaxed))
            {
                const auto begin = std::chrono::steady_clock::now();
                {
                    CxLockGuard take(&g_EngineLock, CxLockGuard::eLockRead);
                    own.push_back(static_cast<uint64_t>(
                        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - begin).count() / 100));
                }
                std::this_thread::yield();
            }
            std::lock_guard lock(waitsLock);
            waits.insert(waits.end(), own.begin(), own.end());
        });
    int64_t round = 0;
    std::vector<uint64_t> applies;  // 100-ns units
    for (auto _ : state)
    {
        const auto begin = std::chrono::steady_clock::now();
        configuration.ApplyOnce(++round);
        applies.push_back(static_cast<uint64_t>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - begin).count() / 100));
        state.PauseTiming();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        state.ResumeTiming();
    }
    stop = true;
    for (std::thread& reader : readers)
        reader.join();
    state.counters["apply_p99_us"] = bench::Percentile(applies, 0.99);
    state.counters["take_wait_p99_us"] = bench::Percentile(waits, 0.99);
    state.counters["take_wait_max_us"] = bench::Percentile(waits, 1.0);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PriorityStackApplyWhileTakesRun)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_PriorityStackApplyAlone(benchmark::State& state)
{
    SStackConfiguration configuration;
    int64_t round = 0;
    for (auto _ : state)
        configuration.ApplyOnce(++round);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PriorityStackApplyAlone)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
