#include "engine/request_queue.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/engine_test_support.h"
#include "core/component.h"
#include "core/deferred_deletion.h"
#include "core/precise_clock.h"
#include "core/trace.h"
#include "engine/daily_log.h"
#include "engine/queued.h"
#include "engine/waiting_requests.h"
#include "model/signal.h"
#include "model/signal_collection.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace request_queue_test {

using engine_test::ScopedTimeZone;

// 2024-03-01 12:00:00 UTC.
constexpr uint64_t kNoon = kUnixEpochTicks + 1'709'294'400ULL * kTicksPerSecond;

class FakeHost : public IRequestQueueHost
{
public:
    void PostUpdateAllViews(int32_t hint, CObject* object) override
    {
        hints.push_back(hint);
        objects.push_back(object);
    }
    void PostUpdateSwitched() override { ++switchedMessages; }
    bool IsConfigurationLoaded() override { return loaded.load(); }
    void NotifyGpisChanged() override { ++gpiNotifications; }

    std::vector<int32_t> hints;
    std::vector<CObject*> objects;
    int switchedMessages = 0;
    int gpiNotifications = 0;
    std::atomic<bool> loaded{true};
};

class FakeZone : public IZoneServices
{
public:
    bool IsLocalServerMaster() override { return master; }
    void MarkMonitorLaneBusy(EMonitorLane lane) override { ++busy[static_cast<size_t>(lane)]; }
    void MarkMonitorLaneIdle(EMonitorLane lane) override { ++idle[static_cast<size_t>(lane)]; }

    bool master = false;
    std::array<std::atomic<int>, 4> busy{};
    std::array<std::atomic<int>, 4> idle{};
};

/// Counts destroyed test requests and wakes whoever waits for a count.
struct DestroyedCounter
{
    std::mutex mutex;
    std::condition_variable changed;
    int count = 0;

    void Add()
    {
        {
            std::lock_guard lock(mutex);
            ++count;
        }
        changed.notify_all();
    }
    int Get()
    {
        std::lock_guard lock(mutex);
        return count;
    }
    bool WaitFor(int expected)
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 10s, [&] { return count >= expected; });
    }
};

DestroyedCounter g_Destroyed;

/// A request that records its name when executed and writes it after its stamp when reported.
class CTestRequest : public CQueued
{
public:
    using Action = std::function<void(CTestRequest&)>;

    CTestRequest(std::string name, std::vector<std::string>* executed, Action action = {})
        : m_Name(std::move(name)), m_pExecuted(executed), m_Action(std::move(action))
    {
    }
    ~CTestRequest() override { g_Destroyed.Add(); }

    void Execute() override
    {
        if (m_pExecuted)
            m_pExecuted->push_back(m_Name);
        if (m_Action)
            m_Action(*this);
    }
    void WriteReport(CxLogFile* file) override { WriteLogText(file, FormatStamp() + " req " + m_Name + "\r\n"); }

    const std::string& Name() const { return m_Name; }

private:
    std::string m_Name;
    std::vector<std::string>* m_pExecuted;
    Action m_Action;
};

std::string ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

size_t CountOf(const std::string& text, const std::string& part)
{
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}

/// The service of the process with its surroundings replaced: log files in a folder of the
/// test's own, a fake host and zone, a fake clock.
class ServiceFixture : public ::testing::Test
{
protected:
    explicit ServiceFixture(CRequestQueueService::EThreads threads) : m_Threads(threads) {}

    void SetUp() override
    {
        m_DailyLog.emplace("mv-request-queue");
        SetRequestQueueHost(&m_Host);
        SetZoneServices(&m_Zone);
        Service().Start(m_Threads);
    }
    void TearDown() override
    {
        Service().StopRequests();
        Service().StopReports();
        SetRequestQueueHost(nullptr);
        SetZoneServices(nullptr);
        CComponent::PurgeDeletedComponents(true);
        m_DailyLog.reset();
    }

    static CRequestQueueService& Service() { return GetRequestQueueService(); }
    CTestRequest* Make(std::string name, CTestRequest::Action action = {})
    {
        return new CTestRequest(std::move(name), &m_Executed, std::move(action));
    }
    void Post(std::string name, CTestRequest::Action action = {}) { Make(std::move(name), std::move(action))->Post(); }
    std::string LogText() const { return ReadFile(GetDailyLog().GetFilePath()); }

    ScopedTimeZone m_TimeZone{"UTC0"};
    ScopedFakeClock m_Clock{kNoon};
    CRequestQueueService::EThreads m_Threads;
    std::optional<engine_test::ScopedDailyLogFolder> m_DailyLog;
    FakeHost m_Host;
    FakeZone m_Zone;
    std::vector<std::string> m_Executed;
};

class RequestQueueTest : public ServiceFixture
{
protected:
    RequestQueueTest() : ServiceFixture(CRequestQueueService::EThreads::Manual) {}

    void RunRequests() { Service().RunRequestsPass(EQueueWake::Event); }
    void RunGpis() { Service().RunGpisPass(EQueueWake::Event); }
    void FlushReports() { Service().RunReportsPass(EQueueWake::Event); }
};

TEST_F(RequestQueueTest, RequestsPostedDuringExecutionRunRightAfterTheirParent)
{
    Post("A", [this](CTestRequest&) {
        Post("A1", [this](CTestRequest&) { Post("A1x"); });
        Post("A2");
        Post("A3");
    });
    Post("B");
    RunRequests();
    EXPECT_EQ(m_Executed, (std::vector<std::string>{"A", "A1", "A2", "A3", "A1x", "B"}));

    FlushReports();
    const std::string log = LogText();
    size_t last = 0;
    for (const char* name : {"A\r", "A1\r", "A2\r", "A3\r", "A1x\r", "B\r"}) {
        const size_t at = log.find(std::string(" req ") + name);
        ASSERT_NE(at, std::string::npos) << name;
        EXPECT_GT(at, last) << name;
        last = at;
    }
}

// A request posted while a producer (a connection's input) is installed counts against it from
// the post until its report is written: also while a post scope holds it, also when it is only
// recorded here (delegated), and while it waits for the daily log after its execution; one the
// queue destroys unexecuted (a suspend) lets go as well.
TEST_F(RequestQueueTest, AProducersRequestsCountFromThePostUntilTheyExecute)
{
    auto producer = std::make_shared<CWaitingRequests>();
    uint32_t countWhileExecuting = 99;
    {
        const CWaitingRequests::CProducerScope scope(producer.get());
        Post("a", [&](CTestRequest&) { countWhileExecuting = producer->GetCount(); });
        Service().PostRequests({Make("b"), Make("c")});
        {
            CRequestPostScope held;
            Post("d");
            EXPECT_EQ(producer->GetCount(), 4u) << "held by a post scope";
        }
        CTestRequest* delegated = Make("e");
        delegated->SetDelegationCode(CQueued::kDelegatedConnect);
        delegated->Post();
    }
    Post("no producer");
    EXPECT_EQ(producer->GetCount(), 5u);
    RunRequests();
    EXPECT_EQ(countWhileExecuting, 5u);
    EXPECT_EQ(producer->GetCount(), 5u) << "executed, the reports not yet written";
    FlushReports();
    EXPECT_EQ(producer->GetCount(), 0u);

    {
        const CWaitingRequests::CProducerScope scope(producer.get());
        Post("f");
        EXPECT_TRUE(Service().PostGpiRequest(Make("g")));
    }
    EXPECT_EQ(producer->GetCount(), 2u);
    RunGpis();
    FlushReports();
    EXPECT_EQ(producer->GetCount(), 1u) << "the GPI request executed and reported";
    Service().Suspend();
    EXPECT_EQ(producer->GetCount(), 0u) << "destroyed unexecuted";
    Service().Resume();
}

bool AnyDocumentOpen() { return true; }

// Retired requests wait parked for their deletion delay. A stream faster than the tick's sweep
// frees (a take flood) stays within the deferred-deletion limit: every batch frees the oldest
// beyond it.
TEST_F(RequestQueueTest, RetiredRequestsStayWithinTheDeferredDeletionLimit)
{
    const DocumentOpenQuery previousQuery = SetDocumentOpenQuery(&AnyDocumentOpen);
    const size_t previousLimit = CComponent::GetDeferredDeletionLimit();
    CComponent::PurgeDeletedComponents(true);
    CComponent::SetDeferredDeletionLimit(30);
    for (int round = 0; round < 5; ++round) {
        for (int i = 0; i < 100; ++i)
            Post("r" + std::to_string(i));
        RunRequests();
        FlushReports();  // retired: parked
        RunRequests();   // nothing queued; the batch's end frees what is over the limit
        EXPECT_LE(CComponent::GetDeferredDeletionCount(), 30u) << round;
    }
    EXPECT_EQ(m_Executed.size(), 500u);
    CComponent::SetDeferredDeletionLimit(previousLimit);
    SetDocumentOpenQuery(previousQuery);
}

TEST_F(RequestQueueTest, OneWakeTakesAtMostOneHundredRequestsFromTheQueue)
{
    for (int i = 0; i < 250; ++i)
        Post("r" + std::to_string(i));
    EXPECT_EQ(Service().GetPeakRequestsLength(), 250);
    for (size_t expected : {100u, 200u, 250u, 250u}) {
        RunRequests();
        EXPECT_EQ(m_Executed.size(), expected);
    }
    EXPECT_EQ(m_Executed.back(), "r249");

    // Requests posted by the executing ones do not count against the limit.
    m_Executed.clear();
    for (int i = 0; i < 101; ++i)
        Post("p" + std::to_string(i), [this](CTestRequest& self) { Post(self.Name() + "-child"); });
    RunRequests();
    EXPECT_EQ(m_Executed.size(), 200u);
    RunRequests();
    EXPECT_EQ(m_Executed.size(), 202u);
}

TEST_F(RequestQueueTest, ReportLineCarriesExecutionAndQueueTime)
{
    Post("timed", [this](CTestRequest&) { m_Clock.Advance(15); });
    m_Clock.Advance(2000);
    RunRequests();
    FlushReports();
    EXPECT_NE(LogText().find("@12:00:02.000 #"), std::string::npos);
    EXPECT_NE(LogText().find(" [Et: 15ms, Qt:2000ms] req timed\r\n"), std::string::npos);
}

TEST_F(RequestQueueTest, DelegatedRequestIsReportedButNotExecuted)
{
    CTestRequest* request = Make("forwarded");
    request->SetDelegationCode(CQueued::kDelegatedConnect);
    request->Post();
    RunRequests();
    EXPECT_TRUE(m_Executed.empty());
    FlushReports();
    EXPECT_NE(LogText().find("@--:--:--.--- #"), std::string::npos);
    EXPECT_NE(LogText().find(" req forwarded\r\n"), std::string::npos);
}

TEST_F(RequestQueueTest, SuspendDropsQueuedAndNewRequestsUntilResumed)
{
    Post("queued before");
    const int destroyed = g_Destroyed.Get();
    Service().Suspend();
    EXPECT_EQ(g_Destroyed.Get(), destroyed + 1);
    Post("posted while suspended");
    EXPECT_EQ(g_Destroyed.Get(), destroyed + 2);
    EXPECT_FALSE(Service().PostGpiRequest(Make("gpi while suspended")));
    EXPECT_EQ(g_Destroyed.Get(), destroyed + 3);
    RunRequests();
    RunGpis();
    EXPECT_TRUE(m_Executed.empty());

    Service().Resume();
    Post("after");
    RunRequests();
    FlushReports();
    EXPECT_EQ(m_Executed, std::vector<std::string>{"after"});
    EXPECT_EQ(LogText().find("suspended"), std::string::npos);
    EXPECT_EQ(LogText().find("before"), std::string::npos);
}

TEST_F(RequestQueueTest, RequestsWithoutTheirThreadAreDestroyedUnexecuted)
{
    Post("queued");
    ASSERT_TRUE(Service().PostGpiRequest(Make("gpi queued")));
    const int destroyed = g_Destroyed.Get();
    Service().StopRequests();
    EXPECT_EQ(g_Destroyed.Get(), destroyed + 2);

    Post("late");
    EXPECT_FALSE(Service().PostGpiRequest(Make("late gpi")));
    EXPECT_EQ(g_Destroyed.Get(), destroyed + 4);

    Service().StopReports();
    Service().PostReport(Make("late report"));
    EXPECT_EQ(g_Destroyed.Get(), destroyed + 5);
    EXPECT_TRUE(m_Executed.empty());
}

TEST_F(RequestQueueTest, StopWritesEveryQueuedReport)
{
    for (int i = 0; i < 30; ++i)
        Post("r" + std::to_string(i), [this](CTestRequest&) { m_Clock.Advance(6); });
    RunRequests();
    m_Clock.Advance(1000);
    const fs::path file = GetDailyLog().GetFilePath();
    Service().StopRequests();
    Service().StopReports();
    const std::string log = ReadFile(file);
    EXPECT_EQ(CountOf(log, " req r"), 30u);
    EXPECT_NE(log.find("========== Application Shutdown\r\n\r\n"), std::string::npos);
}

struct GpiCase
{
    int queued;
    size_t handledPerWake;
};

class GpiBatchTest : public RequestQueueTest, public ::testing::WithParamInterface<GpiCase>
{
};

TEST_P(GpiBatchTest, OneWakeHandlesUpToOneHundredAndOne)
{
    for (int i = 0; i < GetParam().queued; ++i)
        ASSERT_TRUE(Service().PostGpiRequest(Make("g" + std::to_string(i))));
    RunGpis();
    EXPECT_EQ(m_Executed.size(), GetParam().handledPerWake);
    FlushReports();
    EXPECT_EQ(CountOf(LogText(), " req g"), GetParam().handledPerWake);
}

INSTANTIATE_TEST_SUITE_P(Cases, GpiBatchTest, ::testing::Values(GpiCase{5, 5}, GpiCase{150, 101}, GpiCase{0, 0}));

TEST_F(RequestQueueTest, GpiRequestsWaitForAConfiguration)
{
    m_Host.loaded = false;
    ASSERT_TRUE(Service().PostGpiRequest(Make("g1")));
    CTestRequest* delegated = Make("g2");
    delegated->SetDelegationCode(CQueued::kDelegatedForwarded);
    ASSERT_TRUE(Service().PostGpiRequest(delegated));
    RunGpis();
    Service().RunGpisPass(EQueueWake::Timeout);  // sets the event again: the queue is not empty
    EXPECT_TRUE(m_Executed.empty());

    m_Host.loaded = true;
    RunGpis();
    EXPECT_EQ(m_Executed, std::vector<std::string>{"g1"});
    FlushReports();
    EXPECT_NE(LogText().find("@--:--:--.--- #"), std::string::npos);  // the delegated one
    EXPECT_EQ(CountOf(LogText(), " req g"), 2u);
}

TEST_F(RequestQueueTest, SwitchedSignalsAreHandedToTheViewsOncePerWindow)
{
    auto* a = new CmSignal();
    auto* b = new CmSignal();
    auto* c = new CmSignal();
    Service().PublishChangedSignal(a);
    m_Clock.Advance(30);
    Service().PublishChangedSignal(b);
    Service().PublishChangedSignal(a);
    CMatrix_SignalCollection more;
    more.AddUnique(c);
    more.AddUnique(b);
    m_Clock.Advance(30);
    Service().PublishChangedSignals(more);

    m_Clock.Advance(39);  // 99 ms after the first
    Service().FireDueTimers();
    EXPECT_EQ(m_Host.switchedMessages, 0);
    m_Clock.Advance(1);
    Service().FireDueTimers();
    Service().FireDueTimers();
    EXPECT_EQ(m_Host.switchedMessages, 1);
    EXPECT_EQ(m_Host.hints, std::vector<int32_t>{CRequestQueueService::kHintSwitched});
    EXPECT_EQ(m_Host.objects, std::vector<CObject*>{nullptr});

    std::unique_ptr<CMatrix_SignalCollection> taken;
    ASSERT_TRUE(Service().TakeSwitchedSignals(taken));
    ASSERT_EQ(taken->GetSize(), 3);
    EXPECT_EQ((*taken)[0], a);
    EXPECT_EQ((*taken)[1], b);
    EXPECT_EQ((*taken)[2], c);
    EXPECT_FALSE(Service().TakeSwitchedSignals(taken));

    // Not collected while suspended.
    Service().Suspend();
    Service().PublishChangedSignal(a);
    m_Clock.Advance(200);
    Service().FireDueTimers();
    EXPECT_EQ(m_Host.switchedMessages, 1);
    EXPECT_FALSE(Service().TakeSwitchedSignals(taken));
    Service().Resume();

    taken.reset();
    more.RemoveAll();
    delete a;
    delete b;
    delete c;
}

TEST_F(RequestQueueTest, SignalsWithSerialsAreCollectedOncePerWindowAndAgainAfterATake)
{
    auto* a = new CmSignal();
    auto* b = new CmSignal();
    a->SetRsn(RSN(41));
    b->SetRsn(RSN(42));
    for (CmSignal* signal : {a, b, a, b, a})
        Service().PublishChangedSignal(signal);
    std::unique_ptr<CMatrix_SignalCollection> taken;
    ASSERT_TRUE(Service().TakeSwitchedSignals(taken));
    ASSERT_EQ(taken->GetSize(), 2);
    EXPECT_EQ((*taken)[0], a);
    EXPECT_EQ((*taken)[1], b);

    Service().PublishChangedSignal(a);  // a new window knows nothing of the one taken
    ASSERT_TRUE(Service().TakeSwitchedSignals(taken));
    ASSERT_EQ(taken->GetSize(), 1);
    EXPECT_EQ((*taken)[0], a);
    taken.reset();
    delete a;
    delete b;
}

TEST_F(RequestQueueTest, AWindowOfThousandsKeepsEverySignalOnceInFirstOrderAcrossItsGrowth)
{
    std::vector<std::unique_ptr<CmSignal>> signals;
    for (int i = 0; i < 3000; ++i)
    {
        signals.push_back(std::make_unique<CmSignal>());
        signals.back()->SetRsn(RSN(1000 + static_cast<uint64_t>(i)));
    }
    CmSignal unnumbered;  // without a serial: found by its address
    for (int round = 0; round < 2; ++round)
        for (size_t i = 0; i < signals.size(); ++i)
        {
            Service().PublishChangedSignal(signals[i].get());
            if (i == 1500)
                Service().PublishChangedSignal(&unnumbered);
        }
    std::unique_ptr<CMatrix_SignalCollection> taken;
    ASSERT_TRUE(Service().TakeSwitchedSignals(taken));
    ASSERT_EQ(taken->GetSize(), 3001);
    for (int i = 0; i <= 1500; ++i)
        ASSERT_EQ((*taken)[i], signals[static_cast<size_t>(i)].get()) << i;
    EXPECT_EQ((*taken)[1501], &unnumbered);
    for (int i = 1501; i < 3000; ++i)
        ASSERT_EQ((*taken)[i + 1], signals[static_cast<size_t>(i)].get()) << i;
    taken.reset();
}

TEST_F(RequestQueueTest, APostScopeHoldsItsRequestsUntilItEndsInTheirOrder)
{
    Post("before");
    {
        const CRequestPostScope outer;
        Post("a");
        {
            const CRequestPostScope inner;
            Post("b");
        }
        Post("c");
        RunRequests();
        EXPECT_EQ(m_Executed, std::vector<std::string>{"before"}) << "held while the scope lives";
    }
    EXPECT_GE(Service().GetPeakRequestsLength(), 3) << "all three arrive together";
    RunRequests();
    EXPECT_EQ(m_Executed, (std::vector<std::string>{"before", "a", "b", "c"}));

    // A request that executes posts into its own batch even inside a scope.
    Post("parent", [this](CTestRequest&) {
        const CRequestPostScope scope;
        Post("child");
    });
    Post("next");
    RunRequests();
    EXPECT_EQ(m_Executed, (std::vector<std::string>{"before", "a", "b", "c", "parent", "child", "next"}));

    // While suspended the held requests are dropped at the scope's end.
    const int destroyed = g_Destroyed.Get();
    Service().Suspend();
    {
        const CRequestPostScope scope;
        Post("x");
        Post("y");
        EXPECT_EQ(g_Destroyed.Get(), destroyed);
    }
    EXPECT_EQ(g_Destroyed.Get(), destroyed + 2);
    Service().Resume();
    RunRequests();
    EXPECT_EQ(m_Executed.size(), 7u);
}

TEST_F(RequestQueueTest, AServiceStartedAgainHandsOutNoSwitchedSignalOfTheRunBefore)
{
    auto* signal = new CmSignal();
    Service().PublishChangedSignal(signal);
    Service().StopRequests();
    delete signal;
    Service().Start(CRequestQueueService::EThreads::Manual);
    std::unique_ptr<CMatrix_SignalCollection> taken;
    EXPECT_FALSE(Service().TakeSwitchedSignals(taken));
}

TEST_F(RequestQueueTest, GpiChangesAreToldOnTheNextTickOnce)
{
    m_Host.loaded = false;
    Service().MarkGpisChanged();
    Service().RunRequestsPass(EQueueWake::Tick);
    EXPECT_EQ(m_Host.gpiNotifications, 0);  // no configuration: kept for later
    m_Host.loaded = true;
    Service().RunRequestsPass(EQueueWake::Tick);
    Service().RunRequestsPass(EQueueWake::Tick);
    EXPECT_EQ(m_Host.gpiNotifications, 1);
}

TEST_F(RequestQueueTest, InformationLinesReachTheDailyLog)
{
    QueueInformationLine("Configuration loaded");
    const uint32_t flags = g_DebugFlags.load();
    SetDebugFlag(5, true);  // the trace writes the change to the daily log
    SetDebugFlags(flags);
    FlushReports();
    const std::string log = LogText();
    EXPECT_NE(log.find("@12:00:00.000 #"), std::string::npos);
    EXPECT_NE(log.find(" Configuration loaded\r\n"), std::string::npos);
    EXPECT_EQ(log.find("[Et:"), std::string::npos);
    char change[80];
    std::snprintf(change, sizeof change, "User has changed debug flags [%08x]: 05-", flags);
    EXPECT_NE(log.find(change), std::string::npos);
}

TEST_F(RequestQueueTest, PassesMarkTheirLanesBusy)
{
    RunRequests();
    RunGpis();
    FlushReports();
    EXPECT_GT(m_Zone.busy[static_cast<size_t>(EMonitorLane::Requests)], 0);
    EXPECT_GT(m_Zone.busy[static_cast<size_t>(EMonitorLane::GPIs)], 0);
    EXPECT_GT(m_Zone.busy[static_cast<size_t>(EMonitorLane::Reports)], 0);
}

TEST(ZoneSeamTest, MasterUntilAZoneSaysOtherwise)
{
    ASSERT_EQ(SetZoneServices(nullptr), nullptr);
    EXPECT_TRUE(IsLocalServerMaster());
    FakeZone zone;
    SetZoneServices(&zone);
    EXPECT_FALSE(IsLocalServerMaster());
    zone.master = true;
    EXPECT_TRUE(IsLocalServerMaster());
    SetZoneServices(nullptr);
}

// --- with the real threads -----------------------------------------------------------------------

class RequestQueueThreadTest : public ServiceFixture
{
protected:
    RequestQueueThreadTest() : ServiceFixture(CRequestQueueService::EThreads::Real) {}
};

/// One execution as the "Requests" thread saw it.
struct SExecution
{
    int producer = -1;  // -1: the gate
    int index = 0;
    int child = -1;     // -1: posted by a producer; 0..2 a child; 3 the grandchild
    uint64_t batch = 0;
};

/// What a request records when it runs, under a lock (read by the test thread).
class ExecutionRecord
{
public:
    void Add(const SExecution& execution)
    {
        {
            std::lock_guard lock(m_Mutex);
            m_List.push_back(execution);
        }
        m_Changed.notify_all();
    }
    bool WaitFor(size_t count)
    {
        std::unique_lock lock(m_Mutex);
        return m_Changed.wait_for(lock, 60s, [&] { return m_List.size() >= count; });
    }
    std::vector<SExecution> List()
    {
        std::lock_guard lock(m_Mutex);
        return m_List;
    }

private:
    std::mutex m_Mutex;
    std::condition_variable m_Changed;
    std::vector<SExecution> m_List;
};

/// A latch the test opens once.
class Gate
{
public:
    void Open()
    {
        {
            std::lock_guard lock(m_Mutex);
            m_Open = true;
        }
        m_Changed.notify_all();
    }
    bool Wait()
    {
        std::unique_lock lock(m_Mutex);
        return m_Changed.wait_for(lock, 30s, [&] { return m_Open; });
    }

private:
    std::mutex m_Mutex;
    std::condition_variable m_Changed;
    bool m_Open = false;
};

TEST_F(RequestQueueThreadTest, ConcurrentPostsFromEightThreadsKeepOrderAndLimits)
{
    constexpr int kProducers = 8;
    constexpr int kPerProducer = 500;
    constexpr int kParentEvery = 50;  // these post three children; the first child a grandchild
    constexpr size_t kExpected = 1 + kProducers * kPerProducer + kProducers * (kPerProducer / kParentEvery) * 4;

    ExecutionRecord record;
    Gate producersDone;
    auto recorder = [&record](int producer, int index, int child) {
        return [&record, producer, index, child](CTestRequest&) {
            record.Add({producer, index, child, GetRequestQueueService().GetRequestBatchCount()});
        };
    };
    // The first request holds the "Requests" thread until every producer has posted, so that
    // thousands of requests wait in the queue and every later wake meets the limit.
    (new CTestRequest("gate", nullptr, [&](CTestRequest&) {
        record.Add({-1, 0, -1, Service().GetRequestBatchCount()});
        producersDone.Wait();
    }))->Post();

    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
        producers.emplace_back([&, p] {
            for (int i = 0; i < kPerProducer; ++i) {
                CTestRequest::Action action = recorder(p, i, -1);
                if (i % kParentEvery == 0) {
                    action = [&record, p, i, recorder](CTestRequest&) {
                        record.Add({p, i, -1, GetRequestQueueService().GetRequestBatchCount()});
                        (new CTestRequest("child", nullptr, [&record, p, i, recorder](CTestRequest& self) {
                            recorder(p, i, 0)(self);
                            (new CTestRequest("grandchild", nullptr, recorder(p, i, 3)))->Post();
                        }))->Post();
                        (new CTestRequest("child", nullptr, recorder(p, i, 1)))->Post();
                        (new CTestRequest("child", nullptr, recorder(p, i, 2)))->Post();
                    };
                }
                (new CTestRequest("p" + std::to_string(p) + "-" + std::to_string(i), nullptr, action))->Post();
            }
        });
    }
    for (std::thread& producer : producers)
        producer.join();
    producersDone.Open();
    ASSERT_TRUE(record.WaitFor(kExpected));

    const std::vector<SExecution> list = record.List();
    ASSERT_EQ(list.size(), kExpected);
    std::array<int, kProducers> next{};
    std::map<uint64_t, int> topLevelPerBatch;
    for (size_t k = 1; k < list.size(); ++k) {
        const SExecution& e = list[k];
        if (e.child != -1)
            continue;
        ASSERT_GE(e.producer, 0);
        EXPECT_EQ(e.index, next[e.producer]) << "producer " << e.producer;  // posting order
        next[e.producer] = e.index + 1;
        ++topLevelPerBatch[e.batch];
        if (e.index % kParentEvery == 0) {
            ASSERT_LT(k + 4, list.size());
            for (int c : {0, 1, 2, 3}) {
                const SExecution& sub = list[k + 1 + c];
                EXPECT_EQ(sub.producer, e.producer);
                EXPECT_EQ(sub.index, e.index);
                EXPECT_EQ(sub.child, c);
                EXPECT_EQ(sub.batch, e.batch);
            }
        }
    }
    for (int p = 0; p < kProducers; ++p)
        EXPECT_EQ(next[p], kPerProducer);
    int largest = 0;
    for (const auto& [batch, count] : topLevelPerBatch)
        largest = std::max(largest, count);
    EXPECT_EQ(largest, CRequestQueueService::kMaxRequestsPerWake);
    EXPECT_GE(Service().GetPeakRequestsLength(), kProducers * kPerProducer - 100);

    // The stop waits only a bounded time for the "Reports" thread; at the lowest priority on a
    // loaded machine, and with the frozen clock giving its passes no time budget, a pass over
    // thousands of reports can outlast that wait and write its text after the stop. So the test
    // waits for every report in the file first; the stop must then add or lose none.
    const fs::path file = GetDailyLog().GetFilePath();
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (CountOf(ReadFile(file), " req ") < kExpected && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    Service().StopRequests();
    Service().StopReports();
    const std::string log = ReadFile(file);
    EXPECT_EQ(CountOf(log, " req "), kExpected);
}

// Stopping the requests leaves the "Reports" thread running: a configuration that closes after
// the requests stopped (the shut-down's order) waits for its reports, which name its signals;
// once the reports thread had ended with the requests, they were written only after the close,
// from freed signals.
TEST_F(RequestQueueThreadTest, TheReportsThreadOutlivesTheStopOfTheRequests)
{
    Service().StopRequests();
    std::vector<std::string> executed;
    PostReport(new CTestRequest("reported after the stop", &executed));
    Service().Suspend();  // what the close does before the configuration goes
    EXPECT_NE(LogText().find(" req reported after the stop\r\n"), std::string::npos) << LogText();
    Service().Resume();
}

// Reports that come right after a flush wait for the thread's next tick, so that a stream of
// takes costs few synced writes; the held reports are neither lost nor reordered, also when the
// stop comes while they wait.
TEST_F(RequestQueueThreadTest, ReportsHeldAfterAFlushAreWrittenInOrderAlsoWhenTheStopComes)
{
    std::vector<std::string> executed;
    PostReport(new CTestRequest("first", &executed));
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (LogText().find(" req first\r\n") == std::string::npos && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    ASSERT_NE(LogText().find(" req first\r\n"), std::string::npos);
    constexpr int kHeld = 50;
    for (int i = 0; i < kHeld; ++i)
        PostReport(new CTestRequest("held " + std::to_string(i), &executed));
    const fs::path file = GetDailyLog().GetFilePath();  // the stop closes the log
    Service().StopRequests();
    Service().StopReports();
    const std::string log = ReadFile(file);
    size_t at = log.find(" req first\r\n");
    ASSERT_NE(at, std::string::npos);
    for (int i = 0; i < kHeld; ++i) {
        const size_t next = log.find(" req held " + std::to_string(i) + "\r\n");
        ASSERT_NE(next, std::string::npos) << "held " << i << " lost";
        EXPECT_GT(next, at) << "held " << i << " out of order";
        at = next;
    }
}

// A stream of reports (one per take, a take every few hundred microseconds) is written on the
// "Reports" thread's tick, not once per report: one pass per tick interval, one more for the
// first report and the last tick, and one more after each pause of a tick or longer (the thread
// went quiet and the next report wakes it); every report in its order.
TEST_F(RequestQueueThreadTest, AStreamOfReportsIsWrittenOnTheTickNotOncePerReport)
{
    using Clock = std::chrono::steady_clock;
    constexpr int kReports = 150;
    const auto tick = std::chrono::milliseconds(CRequestQueueService::kReportsTickMs);
    std::vector<std::string> executed;
    const uint64_t passesBefore = Service().GetReportsPassCount();
    const auto began = Clock::now();
    int pauses = 0;
    auto previous = began;
    for (int i = 0; i < kReports; ++i) {
        PostReport(new CTestRequest("stream " + std::to_string(i), &executed));
        const auto now = Clock::now();
        pauses += now - previous >= tick ? 1 : 0;  // a loaded machine may hold this thread back
        previous = now;
        std::this_thread::sleep_for(200us);  // the pace of a stream, not a synchronisation
    }
    const std::string last = " req stream " + std::to_string(kReports - 1) + "\r\n";
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (LogText().find(last) == std::string::npos && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    const auto elapsed = Clock::now() - began;
    const uint64_t passes = Service().GetReportsPassCount() - passesBefore;
    const std::string log = LogText();
    size_t at = 0;
    for (int i = 0; i < kReports; ++i) {
        const size_t next = log.find(" req stream " + std::to_string(i) + "\r\n", at);
        ASSERT_NE(next, std::string::npos) << "stream " << i << " missing or out of order";
        at = next;
    }
    const auto ticks = elapsed / tick + 1;
    EXPECT_LE(passes, static_cast<uint64_t>(2 + ticks + pauses)) << "the thread was woken per report";
}

TEST_F(RequestQueueThreadTest, ConcurrentSuspendWaitsForTheRunningRequestAndItsReports)
{
    std::mutex mutex;
    std::condition_variable changed;
    bool started = false;
    Gate release;
    std::vector<std::string> executed;  // appended on the "Requests" thread, read after Suspend

    (new CTestRequest("first", &executed, [&](CTestRequest&) {
        {
            std::lock_guard lock(mutex);
            started = true;
        }
        changed.notify_all();
        release.Wait();
        (new CTestRequest("posted by first", &executed))->Post();  // joins the batch: runs
    }))->Post();
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, 10s, [&] { return started; }));
    }
    const int destroyed = g_Destroyed.Get();
    (new CTestRequest("second", &executed))->Post();

    std::thread closer([] { GetRequestQueueService().Suspend(); });
    ASSERT_TRUE(g_Destroyed.WaitFor(destroyed + 1));  // "second" dropped by the suspend
    release.Open();
    closer.join();

    // Suspend returned: the running request finished, and every report is in the file.
    EXPECT_EQ(executed, (std::vector<std::string>{"first", "posted by first"}));
    const std::string log = LogText();
    EXPECT_NE(log.find(" req first\r\n"), std::string::npos);
    EXPECT_NE(log.find(" req posted by first\r\n"), std::string::npos);
    EXPECT_EQ(log.find(" req second"), std::string::npos);

    (new CTestRequest("while suspended", &executed))->Post();
    EXPECT_TRUE(g_Destroyed.WaitFor(destroyed + 2));
    Service().Resume();
}

}  // namespace
