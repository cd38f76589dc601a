// Resident memory over rounds of takes, as a studio's tools run them: the example studio (1024
// signals a layer) with `morvantis` started headless, then five rounds of 1,000 takes from one
// Quartz client (bursts of 50, each waited for until announced) and a quiet spell of 30 s after
// each. The resident size (VmRSS) is read after the warm-up round and after each round's quiet
// spell. Finished requests wait two minutes before they are freed, so the first rounds grow by
// what a round leaves waiting; from the fourth round on the rounds more than two minutes old are
// freed and their memory reused: what the program keeps beyond that wait shows as growth there.
//
// Counters: rss_start_mb (after the warm-up), rss_round_<n>_mb, growth_round_<n>_mb (against
// the round before), growth_last_rounds_mb (rounds 4 and 5 together; target: under 1).

#include <benchmark/benchmark.h>

#include "program_bench_support.h"

#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace take_rounds_memory_bench {

using bench::QuartzClient;
using bench::ResidentMb;
using bench::RunningProgram;

constexpr int kSignalsPerLayer = 1024;
constexpr int kRounds = 5;
constexpr int kTakesPerRound = 1000;
constexpr int kBurst = 50;
constexpr auto kQuiet = std::chrono::seconds(30);

/// One round: 1,000 takes on targets 1..50, in bursts, each announced; false when one was not.
bool Round(QuartzClient& client)
{
    for (int done = 0; done < kTakesPerRound; done += kBurst)
    {
        std::vector<std::pair<int, int>> takes;
        for (int target = 1; target <= kBurst; ++target)
            takes.emplace_back(target, client.NextSource(target));
        if (!client.Burst(takes))
            return false;
    }
    return true;
}

void BM_ResidentMemoryOverRoundsOfTakes(benchmark::State& state)
{
    RunningProgram program(kSignalsPerLayer);
    QuartzClient client(kSignalsPerLayer);
    if (!program.IsRunning() || !client.Open(program.port))
    {
        state.SkipWithError("the program did not start or announce a take");
        return;
    }
    std::vector<double> rss;
    double start = 0;
    for (auto _ : state)
    {
        if (!Round(client))
        {
            state.SkipWithError("a warm-up take was not announced");
            return;
        }
        std::this_thread::sleep_for(kQuiet);
        start = ResidentMb(program.Pid());
        for (int round = 0; round < kRounds; ++round)
        {
            if (!Round(client))
            {
                state.SkipWithError("a take was not announced");
                return;
            }
            std::this_thread::sleep_for(kQuiet);
            rss.push_back(ResidentMb(program.Pid()));
        }
    }
    state.counters["rss_start_mb"] = start;
    double before = start;
    for (size_t i = 0; i < rss.size(); ++i)
    {
        state.counters["rss_round_" + std::to_string(i + 1) + "_mb"] = rss[i];
        state.counters["growth_round_" + std::to_string(i + 1) + "_mb"] = rss[i] - before;
        before = rss[i];
    }
    if (rss.size() == kRounds)
        state.counters["growth_last_rounds_mb"] = rss[kRounds - 1] - rss[kRounds - 3];
}

}  // namespace take_rounds_memory_bench

BENCHMARK(take_rounds_memory_bench::BM_ResidentMemoryOverRoundsOfTakes)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK_MAIN();
