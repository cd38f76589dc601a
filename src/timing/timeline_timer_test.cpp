/*
 * Checks the timeline queue in three settings. Most tests put entries into the queue, move a fake
 * clock on by hand and call the tick themselves, so what fires and when follows from the numbers
 * in the test. The housekeeping tests do the same around a document, in steps of 2 ms, and watch
 * what happens on new seconds and in idle time. The last group starts the timer thread and uses
 * real waits. Event timer state is shared by the whole process, so a reset comes before each test,
 * and entries are released while their owner still exists.
 */
#include "timing/timeline_timer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/component.h"
#include "core/precise_clock.h"
#include "core/test_support.h"
#include "document/run_time_test_support.h"
#include "engine/request_queue.h"
#include "model/reporting_event.h"

namespace timeline_timer_test {

/// An owner that records the labels of the entries it is told of, and may act inside the call.
class CRecordingOwner : public CComponent
{
public:
    std::shared_ptr<CTimeline_Timer> Make(const std::string& label)
    {
        // The new entry is also kept in m_Entries, which m_Lock does not guard, so Make belongs to
        // one thread at a time.
        auto entry = CTimeline_Timer::Create(this, label);
        m_Entries.push_back(entry);
        return entry;
    }
    void OnTimelineEvent(std::shared_ptr<CTimeline_Timer> timer) override
    {
        // The lock stays held while onFire runs. A callback must not call Fired(), which takes the
        // same non-recursive mutex, and a callback that blocks keeps Fired() blocked in other
        // threads too.
        std::lock_guard hold(m_Lock);
        fired.push_back(timer->GetLabel());
        if (onFire)
            onFire(timer);
    }
    std::vector<std::string> Fired()
    {
        std::lock_guard hold(m_Lock);
        return fired;
    }

    std::vector<std::string> fired;
    // Set this before the entry can fire: it is written without the lock that OnTimelineEvent
    // holds when reading it.
    std::function<void(const std::shared_ptr<CTimeline_Timer>&)> onFire;

private:
    std::mutex m_Lock;
    std::vector<std::shared_ptr<CTimeline_Timer>> m_Entries;
};

class TimelineTimerTest : public ::testing::Test
{
protected:
    // The setter returns the describer it replaces; the destructor puts that one back, so other
    // tests in the process see no change. The constructor body runs after m_Clock is built, so the
    // reset already happens under the fake clock.
    TimelineTimerTest() : m_PreviousDescriber(SetTimelineTimerDescriber(&DescribeEntry))
    {
        ResetEventTimerForTesting();
    }
    ~TimelineTimerTest() override
    {
        // Runs while m_Clock is still alive, since members are destroyed only after this body.
        ResetEventTimerForTesting();
        SetTimelineTimerDescriber(m_PreviousDescriber);
    }
    static std::string DescribeEntry(const CTimeline_Timer& entry) { return entry.Describe(); }

    /// `ms` after the current millisecond (Rebase) as a due time.
    uint64_t At(uint64_t ms) const { return m_Start + ms * kTicksPerMillisecond; }
    // The integer division drops the part below a millisecond. With 10,000 ticks to the
    // millisecond, a time of 123,456 gives a start of 120,000, and At(5) is then 170,000.
    void Rebase() { m_Start = m_Clock.Now() / kTicksPerMillisecond * kTicksPerMillisecond; }
    /// Moves the clock on by `ms` and ticks once.
    void Tick(uint64_t ms = 1)
    {
        // However large the step, there is one tick, so entries with different due times can fall
        // into the same pass.
        m_Clock.Advance(ms);
        EventTimerTick();
    }

    TimelineTimerDescriber m_PreviousDescriber;
    ScopedFakeClock m_Clock;
    uint64_t m_Start = m_Clock.Now() / kTicksPerMillisecond * kTicksPerMillisecond;
};

struct SOrderCase
{
    const char* name;
    struct SEntry
    {
        const char* label;
        uint64_t dueMs;
        // At equal due times the larger value fires first: 11, 2, 1, 0, -999.
        int32_t order;
    };
    std::vector<SEntry> scheduled;  // in scheduling order
    std::vector<std::string> fired;
};

TEST_F(TimelineTimerTest, EntriesFireByDueTimeThenLargerKeyThenScheduling)
{
    // In the fourth case "early" has the smallest key but is due at 5 ms against 6 ms, so it still
    // comes first: the key counts only between equal due times.
    const SOrderCase cases[] = {
        {"key 0 before -999, scheduled -999 first", {{"pulse", 5, -999}, {"plain", 5, 0}}, {"plain", "pulse"}},
        {"key 0 before -999, scheduled 0 first", {{"plain", 5, 0}, {"pulse", 5, -999}}, {"plain", "pulse"}},
        {"equal keys in scheduling order", {{"a", 5, 0}, {"b", 5, 0}, {"c", 5, 0}}, {"a", "b", "c"}},
        {"due time before any key", {{"late", 6, 11}, {"early", 5, -999}}, {"early", "late"}},
        {"timer 11, phases 2 and 1, module -999",
         {{"module", 5, -999}, {"begin", 5, 1}, {"timer", 5, 11}, {"preroll", 5, 2}},
         {"timer", "preroll", "begin", "module"}},
    };
    for (const SOrderCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Each case moves the clock on by 14 ms, so due times need a fresh start or the next
        // case's entries would already be in the past.
        Rebase();
        CRecordingOwner owner;
        std::vector<std::shared_ptr<CTimeline_Timer>> entries;
        for (const auto& e : c.scheduled)
        {
            entries.push_back(owner.Make(e.label));
            EXPECT_TRUE(entries.back()->SetDueTimeAndOrder(At(e.dueMs), e.order));
        }
        // The earliest entry in the table is due at 5 ms, so at 4 ms the queue must stay
        // untouched.
        Tick(4);
        EXPECT_TRUE(owner.Fired().empty()) << "nothing is due yet";
        // Now 14 ms after the start, all entries are due in a single tick, and their order comes
        // from the queue alone, not from the clock's steps.
        Tick(10);
        EXPECT_EQ(owner.Fired(), c.fired);
        EXPECT_EQ(GetTimelineQueueLength(), 0u);
        // The owner ends with this pass of the loop, so its entries are released first.
        for (auto& entry : entries)
            ReleaseTimelineTimer(entry);
    }
}

TEST_F(TimelineTimerTest, APastEntryFiresOnTheNextTickAndTheSameDueTimeAgainDoesNothing)
{
    EventTimerTick();  // the first tick only takes the clock
    CRecordingOwner owner;
    auto entry = owner.Make("late");
    // The time lies a second before the start. The subtraction is unsigned, so the fake clock has
    // to stand at a second or more.
    EXPECT_TRUE(entry->SetDueTime(At(0) - 1000 * kTicksPerMillisecond));
    Tick();
    EXPECT_EQ(owner.Fired(), std::vector<std::string>{"late"});
    EXPECT_FALSE(entry->IsListed());
    // The setter compares with the stored due time, which firing does not clear. The same value
    // therefore returns false and does not list the entry again, as the unchanged count after the
    // next tick confirms.
    EXPECT_FALSE(entry->SetDueTime(At(0) - 1000 * kTicksPerMillisecond)) << "a fired entry keeps its due time";
    Tick();
    EXPECT_EQ(owner.Fired().size(), 1u);
    ReleaseTimelineTimer(entry);
}

TEST_F(TimelineTimerTest, AnOwnerReschedulesInsideItsCall)
{
    EventTimerTick();
    CRecordingOwner owner;
    auto entry = owner.Make("again");
    int due = 0;
    // Runs inside OnTimelineEvent with the owner's lock held, so it counts its calls in `due`
    // instead of asking Fired(). Call 1 re-schedules to just before now, call 2 to 5 ms ahead, and
    // call 3 leaves the entry unlisted.
    owner.onFire = [&](const std::shared_ptr<CTimeline_Timer>& fired) {
        if (++due == 1)
            fired->SetDueTime(GetPreciseTime() - 1);  // not later than now: fires in this tick
        else if (due == 2)
            fired->SetDueTime(GetPreciseTime() + 5 * kTicksPerMillisecond);
    };
    entry->SetDueTime(At(1));
    Tick();
    EXPECT_EQ(owner.Fired().size(), 2u) << "re-scheduled to now, it fired again in the same tick";
    EXPECT_TRUE(entry->IsListed());
    // The second call set the due time 5 ms ahead: after 4 ms nothing happens, and the next single
    // millisecond brings the third call.
    Tick(4);
    EXPECT_EQ(owner.Fired().size(), 2u);
    Tick(1);
    EXPECT_EQ(owner.Fired().size(), 3u);
    ReleaseTimelineTimer(entry);
}

TEST_F(TimelineTimerTest, ANewKeyAtTheSameDueTimeMovesTheEntry)
{
    EventTimerTick();
    CRecordingOwner owner;
    auto a = owner.Make("a");
    auto b = owner.Make("b");
    a->SetDueTimeAndOrder(At(3), 0);
    b->SetDueTimeAndOrder(At(3), 0);
    // Neither the due time nor the key changes, so the entry keeps its place ahead of b.
    EXPECT_FALSE(a->SetDueTimeAndOrder(At(3), 0));
    // The key alone is enough for a change: a was scheduled first, but with -999 against 0 it now
    // sorts behind b.
    EXPECT_TRUE(a->SetDueTimeAndOrder(At(3), -999));
    Tick(3);
    EXPECT_EQ(owner.Fired(), (std::vector<std::string>{"b", "a"}));
    ReleaseTimelineTimer(a);
    ReleaseTimelineTimer(b);
}

TEST_F(TimelineTimerTest, OwnersWithoutHandlerAreWarnedAndEntriesWithoutOwnerFireIntoNothing)
{
    test_support::TraceCapture trace;
    EventTimerTick();
    // A bare component that does not override OnTimelineEvent, so its entry ends in the warning.
    CComponent plain;
    auto unhandled = CTimeline_Timer::Create(&plain, "Lonely");
    auto orphan = CTimeline_Timer::Create(nullptr, "Nobody");
    unhandled->SetDueTime(At(1));
    orphan->SetDueTime(At(1));
    Tick();
    EXPECT_EQ(GetTimelineQueueLength(), 0u);
    const std::string text = trace.Text();
    EXPECT_NE(text.find("Unhandled Timeline Event"), std::string::npos);
    EXPECT_NE(text.find("Lonely"), std::string::npos);
    // An entry without an owner leaves the queue like any other but must not cause the warning.
    EXPECT_EQ(text.find("Nobody"), std::string::npos);
    EXPECT_EQ(CTimeline_Timer::Describe(nullptr), "<NULL>");
    ReleaseTimelineTimer(unhandled);
}

TEST_F(TimelineTimerTest, TheDumpFollowsASecondAfterTheLastChange)
{
    test_support::TraceCapture trace;
    EventTimerTick();
    CRecordingOwner owner;
    auto soon = owner.Make("GPI(Door): Pulse");
    auto quiet = owner.Make("Port(A): Refresh");
    quiet->SetQuiet(true);
    // A minute ahead, so both lie within the dump's next hour and neither fires during the parts
    // of the test that expect them listed.
    soon->SetDueTime(At(60'000));
    quiet->SetDueTime(At(60'000));
    Tick(999);
    EXPECT_EQ(trace.Text().find("Timeline Queue"), std::string::npos) << "not before a second has passed";
    // 999 + 2 = 1001 ms since the last change, just past the second.
    Tick(2);
    std::string text = trace.Text();
    EXPECT_NE(text.find("Timeline Queue (next hour):"), std::string::npos);
    EXPECT_NE(text.find("GPI(Door): Pulse"), std::string::npos);
    EXPECT_EQ(text.find("Refresh"), std::string::npos) << "quiet entries stay out";
    EXPECT_EQ(text.find("more..."), std::string::npos);

    // Removing one of two entries arms the dump; removing the only one does not.
    quiet->Cancel();
    Tick(1001);
    // The capture keeps growing, so the search starts at the length of the text seen so far;
    // otherwise the first dump would be found again.
    EXPECT_NE(trace.Text().find("Timeline Queue (next hour):", text.size()), std::string::npos);
    text = trace.Text();
    soon->Cancel();
    Tick(1001);
    EXPECT_EQ(trace.Text().find("Timeline Queue", text.size()), std::string::npos);

    // Entries three hours ahead: the header, the first entry and "more...".
    auto far1 = owner.Make("Far One");
    auto far2 = owner.Make("Far Two");
    // 3 * 3,600,000 ms is three hours, beyond the hour that the dump covers. The extra millisecond
    // on the second entry fixes which of the two is listed first.
    far1->SetDueTime(At(3 * 3600'000ULL));
    far2->SetDueTime(At(3 * 3600'000ULL + 1));
    Tick(1001);
    text = trace.Text();
    EXPECT_NE(text.find("Far One"), std::string::npos);
    EXPECT_NE(text.find("    more..."), std::string::npos);
    EXPECT_EQ(text.find("Far Two"), std::string::npos);

    DumpTimelineQueue();  // by hand: nothing left after the release
    ReleaseTimelineTimer(far1);
    ReleaseTimelineTimer(far2);
    ReleaseTimelineTimer(soon);
    ReleaseTimelineTimer(quiet);
    DumpTimelineQueue();
    EXPECT_NE(trace.Text().find("Timeline Queue:\r\n  No Entries"), std::string::npos);
}

// --- housekeeping with a document --------------------------------------------------------------

std::atomic<int32_t> g_RetentionDays{30};
int32_t RetentionDays() { return g_RetentionDays.load(); }
// 86,400 seconds of 10,000,000 ticks each, a tick being 100 ns.
constexpr uint64_t kDay = 864'000'000'000ULL;

class EventTimerHousekeepingTest : public run_time_test::CRunTimeFixture
{
protected:
    void SetUp() override
    {
        CRunTimeFixture::SetUp();
        CMatrix_DocumentServices services = document_test::QuietServices();
        // The service is a plain function pointer, so the number of days has to live at namespace
        // scope instead of in the fixture.
        services.reportingRetentionDays = &RetentionDays;
        SetDocumentServices(services);
        ResetEventTimerForTesting();
    }
    void TearDown() override
    {
        // The timer state is reset before the base class takes its run-time environment down.
        ResetEventTimerForTesting();
        CRunTimeFixture::TearDown();
    }
    void EntryAged(uint64_t age)
    {
        auto* entry = new CmReportingEvent(&Root().GetTimelineCommissioner());
        entry->SetRaisedTime(m_Clock.Now() - age);
        Root().AddReportingEvent(entry);
    }
    size_t Entries() { return static_cast<size_t>(Root().GetReportingEvents().GetCount()); }
    /// Ticks every 2 ms for `ms` milliseconds, as the thread does.
    void Run(uint64_t ms)
    {
        // Run(1000) makes 500 ticks; an odd length is rounded up to the next even one.
        for (uint64_t t = 0; t < ms; t += 2)
        {
            m_Clock.Advance(2);
            EventTimerTick();
        }
    }
};

TEST_F(EventTimerHousekeepingTest, GpiZeroOnTheFirstNewSecondThenRetentionWhileIdle)
{
    run_time_test::CTestGpi* null = MakeGpi(eeGpiTable_Inputs, 0, "NULL");
    EntryAged(31 * kDay);
    EventTimerTick();
    // A run of exactly one second crosses one second boundary wherever it starts, hence exactly
    // one propagation.
    Run(1000);
    ASSERT_EQ(null->propagated.size(), 1u) << "the first new second of the configuration";
    EXPECT_EQ(null->propagated[0] % kTicksPerSecond, 0u) << "the second is the time";
    EXPECT_EQ(Entries(), 1u) << "no retention pass in that second";

    Run(8000);
    EXPECT_EQ(Entries(), 0u) << "a later idle second runs the pass";
    EXPECT_EQ(null->propagated.size(), 1u);

    EntryAged(31 * kDay);
    // The new entry is a day over the 30 days allowed, so only the spacing of the passes keeps it
    // alive. This run and the next add up to 8 s.
    Run(6000);
    EXPECT_EQ(Entries(), 1u) << "passes lie at least 8 s apart";
    Run(2000);
    EXPECT_EQ(Entries(), 0u);
}

TEST_F(EventTimerHousekeepingTest, NoRetentionWhileTheHeadIsDueWithinASecond)
{
    EventTimerTick();
    Run(1000);  // the first second (GPI 0)
    EntryAged(31 * kDay);
    CRecordingOwner owner;
    auto entry = owner.Make("busy");
    // Each call puts the entry 500 ms ahead again, so the head of the queue is never a full second
    // away.
    owner.onFire = [](const std::shared_ptr<CTimeline_Timer>& fired) {
        fired->SetDueTime(GetPreciseTime() + 500 * kTicksPerMillisecond);
    };
    entry->SetDueTime(GetPreciseTime() + 500 * kTicksPerMillisecond);
    // Long enough for two passes at 8 s spacing, so the entry survives because the queue is busy
    // and not because a pass was not yet due.
    Run(20'000);
    EXPECT_EQ(Entries(), 1u) << "never idle";
    ReleaseTimelineTimer(entry);
    Run(9000);
    EXPECT_EQ(Entries(), 0u);
}

TEST_F(EventTimerHousekeepingTest, ANewConfigurationPropagatesGpiZeroAgain)
{
    run_time_test::CTestGpi* null = MakeGpi(eeGpiTable_Inputs, 0, "NULL");
    EventTimerTick();
    Run(3000);
    EXPECT_EQ(null->propagated.size(), 1u);
    Document().OnCloseDocument();
    Document().OnNewDocument();
    // The old pointer belongs to the closed document and is replaced before its next use; the
    // count of one below is the new object's own.
    null = MakeGpi(eeGpiTable_Inputs, 0, "NULL");
    Run(1000);
    EXPECT_EQ(null->propagated.size(), 1u);
}

// --- the thread --------------------------------------------------------------------------------

TEST(EventTimerThreadConcurrentTest, StartsAndStopsUnderLoadLeaveOneThread)
{
    ResetEventTimerForTesting();
    // Declared before the threads and outlives them: the posters are joined before the test
    // returns.
    CRecordingOwner owner;
    std::atomic<bool> done{false};
    std::vector<std::thread> posters;
    for (int p = 0; p < 4; ++p)
        posters.emplace_back([&, p] {
            // Created directly and not through Make, whose vector is not guarded against four
            // threads at once.
            auto entry = CTimeline_Timer::Create(&owner, "load " + std::to_string(p));
            while (!done.load())
                entry->SetDueTime(GetPreciseTime() - 10 * kTicksPerMillisecond);  // due at once
            ReleaseTimelineTimer(entry);
        });
    for (int round = 0; round < 20; ++round)
    {
        // Two starts race on purpose; whichever comes second must find the thread and add none.
        std::thread a([] { StartEventTimer(); });
        std::thread b([] { StartEventTimer(); });
        a.join();
        b.join();
        EXPECT_EQ(GetEventTimerThreadCount(), 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
        StopEventTimer();
        EXPECT_EQ(GetEventTimerThreadCount(), 0);
    }
    // The posters keep scheduling through all twenty rounds, also while no thread runs, and each
    // releases its own entry before it ends.
    done = true;
    for (std::thread& t : posters)
        t.join();
    EXPECT_FALSE(owner.Fired().empty());
}

TEST(EventTimerThreadConcurrentTest, AStartAfterASlowStopKeepsTheOneThread)
{
    ResetEventTimerForTesting();
    CRecordingOwner owner;
    auto entry = owner.Make("after");
    StartEventTimer();
    {
        // The thread cannot begin a pass while the engine lock is held for writing, so the
        // stop gives up after its second of waiting. The stop comes once the thread waits for
        // the lock: before that it may still see the stop between two passes and end.
        CxLockGuard exclusive(&g_EngineLock, CxLockGuard::eLockWrite);
        // Polls for up to 5000 * 2 ms = 10 s until the thread is blocked on the lock.
        for (int i = 0; i < 5000 && g_EngineLock.GetWaitingReaders() == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ASSERT_EQ(g_EngineLock.GetWaitingReaders(), 1u) << "the thread waits for its pass";
        StopEventTimer();
        EXPECT_EQ(GetEventTimerThreadCount(), 1);
        // The earlier thread is still there, so this start must take it over; a second thread
        // would make the count 2.
        StartEventTimer();
        EXPECT_EQ(GetEventTimerThreadCount(), 1);
        // Scheduled under the lock, so it can fire only after the block ends and the thread gets
        // its pass.
        entry->SetDueTime(GetPreciseTime());
    }
    for (int i = 0; i < 500 && owner.Fired().empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(owner.Fired(), std::vector<std::string>{"after"}) << "the kept thread goes on firing";
    EXPECT_EQ(GetEventTimerThreadCount(), 1);
    StopEventTimer();
    EXPECT_EQ(GetEventTimerThreadCount(), 0);
    ReleaseTimelineTimer(entry);
}

TEST(EventTimerThreadConcurrentTest, ReleasingAnEntryWaitsForItsRunningCall)
{
    ResetEventTimerForTesting();
    // Held by pointer so that the test can destroy the owner while the timer thread is still
    // running.
    auto owner = std::make_unique<CRecordingOwner>();
    std::mutex lock;
    std::condition_variable changed;
    bool inside = false;
    bool letGo = false;
    // Runs on the timer thread and holds it inside the owner's call. The wait gives up `lock`,
    // which lets the test set letGo.
    owner->onFire = [&](const std::shared_ptr<CTimeline_Timer>&) {
        std::unique_lock hold(lock);
        inside = true;
        changed.notify_all();
        changed.wait(hold, [&] { return letGo; });
    };
    auto entry = owner->Make("slow");
    entry->SetDueTime(GetPreciseTime());
    StartEventTimer();
    {
        std::unique_lock hold(lock);
        ASSERT_TRUE(changed.wait_for(hold, std::chrono::seconds(5), [&] { return inside; }));
    }
    std::atomic<bool> released{false};
    std::thread destroyer([&] {
        ReleaseTimelineTimer(entry);
        released = true;
    });
    // Gives the destroyer time to get into the release call, which must not return yet.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(released.load()) << "the owner's call is still running";
    {
        // Setting the flag under the mutex means the waiting callback cannot miss the change
        // between testing it and going to sleep.
        std::lock_guard hold(lock);
        letGo = true;
    }
    changed.notify_all();
    destroyer.join();
    EXPECT_TRUE(released.load());
    owner.reset();  // safe now: nothing runs into it
    StopEventTimer();
}

}  // namespace timeline_timer_test
