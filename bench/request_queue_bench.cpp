// Post-to-execute latency of a trivial request through the "Requests" queue: one request at a
// time (the thread wakes for each), and bursts of 1000 (one wake takes at most 100). The
// counters give the mean and largest time from posting to the start of Execute.

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <string>

#include "core/component.h"
#include "core/precise_clock.h"
#include "engine/daily_log.h"
#include "engine/queued.h"
#include "engine/request_queue.h"

#include "bench_support.h"

namespace {

/// Counts down the requests of one round and keeps their posting-to-execution times.
struct Round
{
    std::atomic<int> remaining{0};
    std::atomic<uint64_t> totalTicks{0};
    std::atomic<uint64_t> largestTicks{0};

    void Done(uint64_t ticks)
    {
        totalTicks.fetch_add(ticks, std::memory_order_relaxed);
        uint64_t seen = largestTicks.load(std::memory_order_relaxed);
        while (ticks > seen && !largestTicks.compare_exchange_weak(seen, ticks, std::memory_order_relaxed)) {
        }
        if (remaining.fetch_sub(1, std::memory_order_acq_rel) == 1)
            remaining.notify_all();
    }
    void Wait()
    {
        for (int left = remaining.load(std::memory_order_acquire); left != 0;
             left = remaining.load(std::memory_order_acquire))
            remaining.wait(left);
    }
};

class CBenchRequest : public CQueued
{
public:
    explicit CBenchRequest(Round& round) : m_Round(round) {}
    void Execute() override { m_Round.Done(GetPreciseTime() - GetPostingTime()); }

private:
    Round& m_Round;
};

void RunRounds(benchmark::State& state, int burst)
{
    Round round;
    uint64_t requests = 0;
    uint64_t largest = 0;
    for (auto _ : state) {
        round.remaining.store(burst, std::memory_order_release);
        for (int i = 0; i < burst; ++i)
            (new CBenchRequest(round))->Post();
        round.Wait();
        requests += static_cast<uint64_t>(burst);
        largest = std::max(largest, round.largestTicks.exchange(0));
        if (requests % 20'000 < static_cast<uint64_t>(burst)) {
            state.PauseTiming();
            CComponent::PurgeDeletedComponents(true);  // retired requests, parked for deletion
            state.ResumeTiming();
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(requests));
    const double total = static_cast<double>(round.totalTicks.load());
    state.counters["mean_latency_us"] = requests ? total / static_cast<double>(requests) / 10.0 : 0.0;
    state.counters["max_latency_us"] = static_cast<double>(largest) / 10.0;
}

void BM_PostToExecuteSingle(benchmark::State& state) { RunRounds(state, 1); }
void BM_PostToExecuteBurst1000(benchmark::State& state) { RunRounds(state, 1000); }

BENCHMARK(BM_PostToExecuteSingle)->UseRealTime();
BENCHMARK(BM_PostToExecuteBurst1000)->UseRealTime();

/// The service of the process with its daily log in a folder of its own.
class ServiceScope
{
public:
    ServiceScope() { m_Service.Start(); }

private:
    bench::RequestServiceScope m_Service{"mv-request-queue-bench", bench::RequestServiceScope::EEngine::Without};
};

}  // namespace

int main(int argc, char** argv) { return bench::RunBenchmarks<ServiceScope>(argc, argv); }
