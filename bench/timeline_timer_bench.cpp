// Scheduling one deferred action into a list that already holds 10,000 entries (the target is
// well under 100 us): the entry goes to the end (the longest walk), into the middle, and to the
// head. Each iteration moves the entry back out (Cancel), which costs a constant step.

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "core/component.h"
#include "core/precise_clock.h"
#include "timing/timeline_timer.h"

namespace {

class CBenchOwner : public CComponent
{
public:
    void OnTimelineEvent(std::shared_ptr<CTimeline_Timer>) override {}
};

void InsertInto10000(benchmark::State& state, uint64_t position)
{
    CBenchOwner owner;
    const uint64_t base = GetPreciseTime() + 3600 * kTicksPerSecond;  // never due while measured
    std::vector<std::shared_ptr<CTimeline_Timer>> filled;
    filled.reserve(10000);
    for (uint64_t i = 0; i < 10000; ++i)
    {
        filled.push_back(CTimeline_Timer::Create(&owner, "filler"));
        filled.back()->SetDueTime(base + i * kTicksPerMillisecond);
    }
    auto entry = CTimeline_Timer::Create(&owner, "measured");
    const uint64_t due = base + position * kTicksPerMillisecond;
    for (auto _ : state)
    {
        entry->SetDueTime(due);
        entry->Cancel();
    }
    for (auto& e : filled)
        ReleaseTimelineTimer(e);
    ReleaseTimelineTimer(entry);
}

void BM_ScheduleAtTheEndOf10000(benchmark::State& state) { InsertInto10000(state, 20000); }
void BM_ScheduleIntoTheMiddleOf10000(benchmark::State& state) { InsertInto10000(state, 5000); }
void BM_ScheduleAtTheHeadOf10000(benchmark::State& state) { InsertInto10000(state, 0); }

BENCHMARK(BM_ScheduleAtTheEndOf10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ScheduleIntoTheMiddleOf10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ScheduleAtTheHeadOf10000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
