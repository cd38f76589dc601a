// The panel link's notification queue on a bound link:
//
//   BM_Notifications_Prime10000ReportingEvents   a new queue primed with a configuration of
//                                                10,000 reporting events over 40 days (the last
//                                                36 hours one by one, older ones thinned).
//                                                Target: under 20 ms.
//   BM_Notifications_Floor_WalkReportingEvents   floor in the same run: the same events walked
//                                                newest first under the list's read lock, each
//                                                one's time read, nothing posted.
//   BM_Notifications_DrainOnePass                one drain pass (its budget is 1 ms) over 2,000
//                                                queued reporting events; the counter "drained"
//                                                is how many one pass took. Target: at least 200.
//   BM_Notifications_Floor_FetchOnly             floor in the same run: the same entries fetched
//                                                from a queue, nothing described or sent.

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "comm/s101/s101_bus_master.h"
#include "core/notification_queue.h"
#include "core/precise_clock.h"
#include "model/matrix.h"
#include "model/reporting_event.h"
#include "panels/link/panel_link.h"

#include "bench_support.h"
#include "panel_bench_support.h"

namespace {

constexpr int kReports = 10000;
constexpr int kQueued = 2000;
constexpr uint8_t kAddress = 7;
constexpr uint64_t kHour = 36'000'000'000ull;

class Scope : public bench::PanelBusScope<CSerial_S101_Slave_tqzPanel>
{
public:
    Scope() : PanelBusScope(64, 16)
    {
        m_Panel->UpdateLayout(false);
        m_Link = bench::StartTqzPanel(*this, kAddress, 16);
        CMatrix& root = Root();
        const uint64_t now = GetPreciseTime();
        // 40 days, one every 346 s: the oldest first, as the configuration keeps them; every
        // tenth one still open.
        for (int i = 0; i < kReports; ++i)
        {
            auto* event = new CmReportingEvent(&root.GetTimelineCommissioner());
            const uint64_t raised = now - static_cast<uint64_t>(kReports - i) * (40 * 24 * kHour / kReports);
            event->SetRaisedTime(raised);
            event->SetClearedTime(i % 10 == 0 ? 0 : raised + kHour / 60);
            root.AddReportingEvent(event);
            m_Events.push_back(event);
        }
    }
    CMatrix& Root() { return m_Document.Document().GetMatrix(); }
    void Fill(CNotificationQueue& queue)
    {
        for (int i = 0; i < kQueued; ++i)
            queue.Post(CNotificationEntry::MakeFor(m_Events[static_cast<size_t>(i)], 0));
    }

    CSerial_S101_Slave_tqzPanel* m_Link = nullptr;
    std::vector<CmReportingEvent*> m_Events;
};

void BM_Notifications_Prime10000ReportingEvents(benchmark::State& state)
{
    Scope scope;
    size_t posted = 0;
    for (auto _ : state)
    {
        std::shared_ptr<CNotificationQueue> queue = CNotificationQueue::Create("bench");
        CSerial_S101_Slave_tqzPanel::PrimeReportingEvents(scope.Root(), *queue, GetPreciseTime());
        posted = queue->GetCount();
        state.PauseTiming();
        queue.reset();
        state.ResumeTiming();
    }
    state.counters["posted"] = static_cast<double>(posted);
}
BENCHMARK(BM_Notifications_Prime10000ReportingEvents)->Unit(benchmark::kMillisecond);

void BM_Notifications_Floor_WalkReportingEvents(benchmark::State& state)
{
    Scope scope;
    CMatrix& root = scope.Root();
    for (auto _ : state)
    {
        CxLockGuard hold(&root.GetReportingLock(), CxLockGuard::eLockRead);
        std::vector<CMatrix_Component*> events(root.GetReportingEvents().begin(), root.GetReportingEvents().end());
        uint64_t sum = 0;
        for (auto it = events.rbegin(); it != events.rend(); ++it)
            if (auto* event = DynamicDowncast<CmReportingEvent>(*it))
                sum += event->GetRaisedTime();
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(BM_Notifications_Floor_WalkReportingEvents)->Unit(benchmark::kMillisecond);

void BM_Notifications_DrainOnePass(benchmark::State& state)
{
    Scope scope;
    std::shared_ptr<CNotificationQueue> queue = scope.m_Link->GetNotificationQueue();
    if (!queue)
    {
        state.SkipWithError("the bound link made no notification queue");
        return;
    }
    size_t drained = 0;
    size_t passes = 0;
    for (auto _ : state)
    {
        state.PauseTiming();
        while (queue->Fetch() || queue->HasPending())
        {
        }
        scope.Fill(*queue);
        scope.m_Master.ClearTransmitQueue();
        state.ResumeTiming();
        drained += scope.m_Link->DrainNotifications();
        ++passes;
    }
    state.counters["drained"] = passes ? static_cast<double>(drained) / static_cast<double>(passes) : 0;
}
BENCHMARK(BM_Notifications_DrainOnePass)->Unit(benchmark::kMicrosecond);

void BM_Notifications_Floor_FetchOnly(benchmark::State& state)
{
    Scope scope;
    std::shared_ptr<CNotificationQueue> queue = CNotificationQueue::Create("floor");
    for (auto _ : state)
    {
        state.PauseTiming();
        scope.Fill(*queue);
        state.ResumeTiming();
        while (std::shared_ptr<CNotificationEntry> entry = queue->Fetch())
            benchmark::DoNotOptimize(entry.get());
    }
}
BENCHMARK(BM_Notifications_Floor_FetchOnly)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
