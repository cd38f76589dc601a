// Run-time state: a GPI change from the producer's call to a driver's poll seeing it, and the
// Reporting state file with 50,000 alarm entries written and read.

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <memory>

#include "bench_support.h"
#include "core/precise_clock.h"
#include "document/locks_and_alarms.h"
#include "engine/queued_gpis.h"
#include "model/gpi_seam.h"
#include "model/reporting_event.h"

namespace {

using RunTimeStateScope = bench::DocumentScope;

// A producer posts a change of output 100 (alternately 1 and 0); a driver polling the output
// generation sees it once the "GPIs" thread applied it.
void BM_QueueGpiChangeUntilADriverPollSeesIt(benchmark::State& state)
{
    CMatrix_Document& document = RunTimeStateScope::Get().Document();
    uint64_t copy = 0;
    // The result is dropped on purpose: this poll brings the copy up to date, so a change made
    // before the loop cannot end the first wait early.
    document.HasGpiStateChanged(copy);
    int32_t level = 0;
    std::vector<uint64_t> latencies;
    // Room for every sample is taken up front, so no push_back has to reallocate between two
    // measurements.
    latencies.reserve(static_cast<size_t>(state.max_iterations));
    for (auto _ : state)
    {
        // Flips 0 to 1 and back, so each post differs from the one before; the wait below ends
        // only on a change, and posting the same level twice would give it none to rely on.
        level ^= 1;
        const uint64_t start = GetPreciseTime();
        if (!QueueGpiChange(nullptr, eeGpiTable_Outputs, 100, level, "Bench", 0))
        {
            state.SkipWithError("the change was not posted");
            break;
        }
        // Polls without sleeping, since a sleep would add its own granularity to the latency. The
        // next change is posted only after this one was seen, so a sample never includes a backlog
        // of this loop's own posts.
        while (!document.HasGpiStateChanged(copy))
        {
        }
        latencies.push_back(GetPreciseTime() - start);
    }
    state.counters["p50_us"] = bench::Percentile(latencies, 0.50);
    state.counters["p99_us"] = bench::Percentile(latencies, 0.99);
}
// Wall time is what counts here, because the change is applied on another thread.
BENCHMARK(BM_QueueGpiChangeUntilADriverPollSeesIt)->Iterations(20000)->UseRealTime();

constexpr int kEntries = 50000;

// Entries go in oldest first, one second apart, each cleared halfway between its raising and now:
// entry 0 is raised 50,000 s ago and cleared 25,000 s ago, entry 49,999 raised 1 s ago and cleared
// 0.5 s ago. The 500 origin names are shared by 100 entries each.
void FillEntries(CMatrix& root)
{
    const uint64_t now = GetPreciseTime();
    for (int i = 0; i < kEntries; ++i)
    {
        auto* entry = new CmReportingEvent(&root.GetTimelineCommissioner());
        entry->SetTitle("Alarm " + std::to_string(i));
        entry->SetOriginName("GPI " + std::to_string(i % 500));
        entry->SetRaisedTime(now - static_cast<uint64_t>(kEntries - i) * kTicksPerSecond);
        entry->SetClearedTime(now - static_cast<uint64_t>(kEntries - i) * kTicksPerSecond / 2);
        root.AddReportingEvent(entry);
    }
}

void BM_Save50000ReportingEntries(benchmark::State& state)
{
    CMatrix_Document& document = RunTimeStateScope::Get().Document();
    CMatrix& root = document.GetMatrix();
    // The document outlives a single benchmark, so the entries may already be there from an
    // earlier one; filling on demand also lets either benchmark run alone.
    if (root.GetReportingEvents().GetCount() < kEntries)
        FillEntries(root);
    const CStateFileStore store = document.GetStateFiles();
    for (auto _ : state)
        if (!SaveReporting(root, store))
            state.SkipWithError("the save failed");
    state.SetItemsProcessed(state.iterations() * kEntries);
}
BENCHMARK(BM_Save50000ReportingEntries)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_Load50000ReportingEntries(benchmark::State& state)
{
    CMatrix_Document& document = RunTimeStateScope::Get().Document();
    CMatrix& root = document.GetMatrix();
    if (root.GetReportingEvents().GetCount() < kEntries)
        FillEntries(root);
    const CStateFileStore store = document.GetStateFiles();
    // Writes the file the loop reads, so loading does not depend on the save benchmark having run
    // first.
    SaveReporting(root, store);
    for (auto _ : state)
    {
        // Each pass loads into a new, empty matrix, whose construction is kept out of the measured
        // time.
        state.PauseTiming();
        auto fresh = std::make_unique<CMatrix>();
        state.ResumeTiming();
        const int loaded = LoadReporting(*fresh, store);
        state.PauseTiming();
        if (loaded != kEntries)
            state.SkipWithError("not every entry loaded");
        // Destroyed here while the clock is stopped; left to the end of the scope, the teardown
        // would fall after ResumeTiming and be counted as loading.
        fresh.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kEntries);
}
BENCHMARK(BM_Load50000ReportingEntries)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) { return bench::RunBenchmarks<RunTimeStateScope>(argc, argv); }
