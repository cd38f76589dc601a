// Scheduled events (targets: the search for a rule allowed on one day a year under 1 ms; 1,000
// events scheduled at load under 50 ms).
//
// - BM_FindOccurrencesOneDayAYear: a daily rule whose masks allow only 24 December, searched from
//   the day after (the search runs through its 365 candidates to the next year).
//   BM_FindOccurrencesFloor: the same search for a rule allowed every day (one candidate).
// - BM_ScheduleThousandEventsAtLoad: 1,000 daily events of a configuration each collecting its
//   secondary actions and placing its four phase entries on the deferred-action list, as the
//   state load does; each iteration takes the entries off the list again (part of the time).

#include <benchmark/benchmark.h>

#include <ctime>
#include <memory>
#include <vector>

#include "bench_support.h"
#include "core/precise_clock.h"
#include "timing/timeline_channel.h"
#include "timing/timeline_event.h"
#include "timing/timeline_occurrence.h"
#include "timing/timeline_timer.h"

namespace {

constexpr uint64_t kHour = 3600 * kTicksPerSecond;

/// 2026-01-01 00:00 UTC.
constexpr uint64_t kNewYear = kUnixEpochTicks + 1'767'225'600ULL * kTicksPerSecond;

void FindFrom(benchmark::State& state, uint16_t months, uint32_t days, uint64_t from)
{
    setenv("TZ", "UTC0", 1);
    tzset();
    CTimeline_Occurrence rule;
    rule.SetBegin(kNewYear + 10 * kHour);
    rule.SetEnd(kNewYear + 11 * kHour);
    rule.SetRepeatKind(kOccurrenceDaily);
    rule.SetMonthsMask(months);
    rule.SetDayOfMonthMask(days);
    STimelineScheduleInput input;
    input.rule = &rule;
    if (FindOccurrences(input, from).current.IsNone())
    {
        state.SkipWithError("the rule has no occurrence ahead");
        return;
    }
    for (auto _ : state)
    {
        STimelineOccurrences found = FindOccurrences(input, from);
        benchmark::DoNotOptimize(found);
    }
}

void BM_FindOccurrencesOneDayAYear(benchmark::State& state)
{
    FindFrom(state, 1u << 11, 1u << 23, kNewYear + 359 * kOccurrenceDay);  // 24 December only, from the 26th
}
BENCHMARK(BM_FindOccurrencesOneDayAYear)->Unit(benchmark::kMicrosecond);

void BM_FindOccurrencesFloor(benchmark::State& state)
{
    FindFrom(state, CTimeline_Occurrence::kDefaultMonthsMask, CTimeline_Occurrence::kDefaultDayOfMonthMask,
             kNewYear + 359 * kOccurrenceDay);
}
BENCHMARK(BM_FindOccurrencesFloor)->Unit(benchmark::kMicrosecond);

void BM_ScheduleThousandEventsAtLoad(benchmark::State& state)
{
    CMatrix& root = bench::DocumentScope::Get().Document().GetMatrix();
    auto* channel = new CTimeline_Channel(&root.GetCommissioner());
    root.GetTimelineChannels().AddTail(channel);
    const uint64_t now = GetPreciseTime();
    std::vector<CTimeline_Event*> events;
    for (int i = 0; i < 1000; ++i)
    {
        auto* event = new CTimeline_Event(&root.GetTimelineCommissioner());
        event->AddChannel(channel);
        auto* rule = new CTimeline_Occurrence(event->GetCommissioner());
        const uint64_t begin = now + kHour + static_cast<uint64_t>(i) * 60 * kTicksPerSecond;
        rule->SetBegin(begin);
        rule->SetEnd(begin + kHour);
        rule->SetRepeatKind(kOccurrenceDaily);
        event->AddOccurrence(rule);
        event->SetPrerollAndHoldoff(5 * 60 * kTicksPerSecond, 5 * 60 * kTicksPerSecond);
        root.GetTimelineEvents().AddTail(event);
        events.push_back(event);
    }
    for (auto _ : state)
    {
        for (CTimeline_Event* event : events)
            event->CollectSecondaries();
        state.PauseTiming();
        for (CTimeline_Event* event : events)
            event->CancelPhaseEntries();
        state.ResumeTiming();
    }
    state.counters["entries"] = static_cast<double>(GetTimelineQueueLength());
}
BENCHMARK(BM_ScheduleThousandEventsAtLoad)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return bench::RunBenchmarks<bench::DocumentScope>(argc, argv); }
