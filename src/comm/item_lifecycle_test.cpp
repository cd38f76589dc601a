/*
 * Runs the item lifecycle by hand: a call of RestartSupervisor(2) stands for one 2 ms tick, so a
 * test can check what happened after a given number of ticks. LifeItem writes its attach,
 * terminate, detach and deletion into the fixture's journal, and FakeConnection notes the time of
 * its starts in place of making an item. The fixture resets the supervisor and gives it an empty
 * connection source before a test, and drains the remaining items afterwards. Tests that check
 * spacing also install a fake clock, which must be advanced together with the ticks.
 */
#include "comm/item_lifecycle.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "comm/admin_item.h"
#include "comm/comm_test_support.h"
#include "comm/communication_service.h"
#include "core/precise_clock.h"

namespace item_lifecycle_test {

// Journal lines have the form "A attach": the port text, a space and the event. Comparing the
// whole journal therefore checks both which items moved and in what order.
class LifeItem : public CSerial_AdminItem
{
public:
    explicit LifeItem(std::vector<std::string>* journal = nullptr) : m_pJournal(journal) {}
    // Noting here still works because the base part, which holds the port text, is destroyed after
    // this body. The journal must outlive the item.
    ~LifeItem() override { Note("deleted"); }
    void Initialize() override {}
    void OnSerial_Attach() override { Note("attach"); }
    void OnSerial_Detach() override { Note("detach"); }
    void OnTerminate() override { Note("terminate"); }

private:
    // Without a journal the item stays silent, so it can also be used where the events do not
    // matter.
    void Note(const char* what)
    {
        if (m_pJournal)
            m_pJournal->push_back(GetPortText() + " " + what);
    }
    std::vector<std::string>* m_pJournal;
};

// Stands in for a configured connection without any driver. The held-back flag and the last start
// stamp are not overridden, so the supervisor works with the real storage of the base class.
class FakeConnection : public IConfiguredConnection
{
public:
    std::string GetPortText() const override { return port; }
    std::string GetName() const override { return "fake"; }
    std::string GetSettingsKey() const override { return "Connections\\fake"; }
    bool IsDisabled() const override { return disabled; }
    void SetDisabled(bool value) override { disabled = value; }
    uint32_t GetRetryTimer() const override { return retryTimer; }
    bool IsStartBlocked() override { return blocked; }
    // Start makes no item, so there is none to report, and ClearItem has nothing to clear.
    CSerial_AdminItem* GetItem() const override { return nullptr; }
    void ClearItem(CSerial_AdminItem*) override {}
    // Keeps the time as well as the count, so that a test can measure the delay between ItemStart
    // and the actual start.
    void Start() override { starts.push_back(GetTimeMs64()); }

    std::string port = "10.0.0.9:4000 (TCP)";
    bool disabled = false;
    bool blocked = false;
    uint32_t retryTimer = 1000;
    std::vector<uint64_t> starts;
};

using comm_test::DrainItems;

class ItemLifecycleTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        CSerial_Admin::ResetForTesting();
        // With an empty list the restart pass finds no connections, so a tick does no more than
        // the test asked for. Tests that need connections in the pass set their own source.
        CSerial_Admin::SetConnectionSource({[] { return std::vector<ConfiguredConnectionPtr>{}; }, {}});
    }
    void TearDown() override
    {
        // Items left over from a test still write to the journal when they are deleted. Draining
        // them here, before the fixture is destroyed, keeps that pointer valid.
        DrainItems();
        CSerial_Admin::ResetConnectionSource();
    }

    // The returned item is in state 0 and must not be deleted by the test: the lifecycle's delete
    // step does that, after which the pointer is dangling.
    LifeItem* Make(const std::string& port)
    {
        auto* item = new LifeItem(&journal);
        item->SetPortText(port);
        return item;
    }

    std::vector<std::string> journal;
};

TEST_F(ItemLifecycleTest, ActivationsHappenOnePerTickInRequestOrder)
{
    LifeItem* a = Make("A");
    LifeItem* b = Make("B");
    EXPECT_TRUE(CSerial_Admin::ItemActivate(a, "first"));
    EXPECT_TRUE(CSerial_Admin::ItemActivate(b, "second"));
    EXPECT_FALSE(CSerial_Admin::ItemActivate(a, "again"));  // not in state 0 any more
    EXPECT_EQ(a->GetDisplayName(), "first");

    // The first tick carries out one activation, the oldest request. The item b has to stay
    // pending until the second tick.
    CSerial_Admin::RestartSupervisor(2);
    EXPECT_TRUE(a->IsActive());
    EXPECT_TRUE(b->IsPendingActivation());
    CSerial_Admin::RestartSupervisor(2);
    EXPECT_TRUE(b->IsActive());
    EXPECT_EQ(CSerial_Admin::GetItems(), (std::vector<CSerial_AdminItem*>{a, b}));
    EXPECT_EQ(journal, (std::vector<std::string>{"A attach", "B attach"}));
}

TEST_F(ItemLifecycleTest, TheListedActionSetUnderTheItemLockRunsEvenWhenTheSupervisorListsTheItemFirst)
{
    // An accepted socket: its maker activates the item and sets the action under the item's
    // write lock; the supervisor's activation step may come in between.
    LifeItem* item = Make("accepted");
    // Atomic because the action may run on the supervisor thread while this thread reads the
    // result.
    std::atomic<bool> ran{false};
    // Declared outside the block so that the join comes after the guard has released the lock.
    // Joining inside would deadlock as soon as the step waits for the item.
    std::thread supervisor;
    {
        CxLockGuard guard(&item->GetItemLock(), CxLockGuard::eLockWrite);
        ASSERT_TRUE(CSerial_Admin::ItemActivate(item, "accepted"));
        supervisor = std::thread([] { CSerial_Admin::StepLifecycle(0); });
        // The pause makes the overlap likely but the result does not depend on it: if the thread
        // is slower, the step finds the action already set.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the step reaches the item
        item->SetOnListed([&ran] { ran = true; });
    }
    supervisor.join();
    EXPECT_TRUE(item->IsActive());
    EXPECT_TRUE(ran.load());
}

TEST_F(ItemLifecycleTest, TerminationsMoveOneStepPerTick)
{
    LifeItem* a = Make("A");
    LifeItem* b = Make("B");
    CSerial_Admin::ItemActivate(a, "A");
    CSerial_Admin::ItemActivate(b, "B");
    CSerial_Admin::RestartSupervisor(2);
    CSerial_Admin::RestartSupervisor(2);
    // Drops the two attach lines, so that the comparisons below see termination events alone.
    journal.clear();

    EXPECT_TRUE(CSerial_Admin::ItemTerminate(a));
    EXPECT_FALSE(CSerial_Admin::ItemTerminate(a));  // already terminating
    EXPECT_TRUE(CSerial_Admin::ItemTerminate(b));
    EXPECT_FALSE(CSerial_Admin::ItemActivate(a, "A"));

    // A tick looks for items to delete first, then to detach, then to terminate, and stops after
    // one step. A therefore runs through all three before B begins: two items at three steps each
    // give six ticks.
    const std::vector<std::vector<std::string>> expected = {
        {"A terminate"},  // terminate step only: nothing to delete or detach yet
        {"A detach"},     // detach step, stop
        {"A deleted"},    // delete step, stop
        {"B terminate"},
        {"B detach"},
        {"B deleted"},
    };
    for (size_t tick = 0; tick < expected.size(); ++tick)
    {
        journal.clear();
        CSerial_Admin::RestartSupervisor(2);
        EXPECT_EQ(journal, expected[tick]) << "tick " << tick;
    }
    EXPECT_TRUE(CSerial_Admin::GetItems().empty());
    EXPECT_FALSE(CSerial_Admin::HasLifecycleWork());
}

// A tick that could not finish an item keeps that item's gate, and terminations have to wait for
// it. Here a is the starved item and b the one to be terminated.
TEST_F(ItemLifecycleTest, NoTerminationStepWhileATickGateIsHeld)
{
    LifeItem* a = Make("A");
    CSerial_Admin::ItemActivate(a, "A");
    CSerial_Admin::RestartSupervisor(2);
    LifeItem* b = Make("B");
    CSerial_Admin::ItemActivate(b, "B");
    CSerial_Admin::RestartSupervisor(2);
    journal.clear();

    std::atomic<bool> release{false};
    std::atomic<bool> held{false};
    // The lock is taken on a second thread because the ticks run on this one and have to find it
    // held by someone else.
    std::thread holder([&] {
        a->GetItemLock().LockWrite();
        held = true;
        while (!release)
            std::this_thread::yield();
        a->GetItemLock().UnlockWrite();
    });
    // Without this wait the ticks could run before the lock is taken, and a would not starve.
    while (!held)
        std::this_thread::yield();
    for (int n = 0; n < 5; ++n)
        CSerial_Admin::RestartSupervisor(2);  // a starves: its gate is taken
    ASSERT_EQ(CSerial_Admin::GetStarvedCount(), 1u);
    CSerial_Admin::ItemTerminate(b);
    CSerial_Admin::RestartSupervisor(2);
    EXPECT_TRUE(journal.empty());  // b waits while a's gate is held
    release = true;
    // Joining before the next tick makes sure the lock has been released by then, so a can tick
    // and give up its gate.
    holder.join();
    CSerial_Admin::RestartSupervisor(2);  // a ticks, releases its gate; b's termination goes on
    EXPECT_EQ(journal, (std::vector<std::string>{"B terminate"}));
}

// A start comes no sooner than the retry timer after the previous start, and never sooner than
// 100 ms.
TEST_F(ItemLifecycleTest, RestartSpacingFollowsTheRetryTimer)
{
    ScopedFakeClock clock;
    auto connection = std::make_shared<FakeConnection>();
    // Returns the fake milliseconds that passed until the given total of starts was reached. The
    // limit of 20000 ms ends the loop when no start comes, and the comparison then fails instead
    // of hanging.
    auto runUntilStarted = [&](size_t starts) {
        uint64_t ms = 0;
        while (connection->starts.size() < starts && ms < 20000)
        {
            // Clock and tick advance by the same 2 ms, since the supervisor gets the elapsed time
            // as an argument while the stamps come from the clock.
            clock.Advance(2);
            CSerial_Admin::RestartSupervisor(2);
            ms += 2;
        }
        return ms;
    };

    const uint64_t first = GetTimeMs64();
    EXPECT_TRUE(CSerial_Admin::ItemStart(connection));
    EXPECT_FALSE(CSerial_Admin::ItemStart(connection));  // queued already
    EXPECT_EQ(CSerial_Admin::GetStartQueueCount(), 1u);
    // There is no previous start to keep a distance from, so the 100 ms minimum applies: 50 ticks
    // of 2 ms.
    EXPECT_EQ(runUntilStarted(1), 100u);
    EXPECT_EQ(connection->starts[0] - first, 100u);

    // 300 ms after the previous ItemStart, with a retry timer of 1000 ms: 700 ms more.
    clock.Advance(200);
    // The distance counts from the ItemStart call, not from the start itself: 100 ms in the queue
    // plus the 200 ms above make 300, which leaves 1000 - 300 = 700.
    EXPECT_TRUE(CSerial_Admin::ItemStart(connection));
    EXPECT_EQ(runUntilStarted(2), 700u);

    // Long after the previous start: 100 ms.
    clock.Advance(5000);
    EXPECT_TRUE(CSerial_Admin::ItemStart(connection));
    // The previous ItemStart is 700 + 5000 = 5700 ms back, far beyond the retry timer, so the
    // minimum decides again.
    EXPECT_EQ(runUntilStarted(3), 100u);
}

// Once the service stops, a queued start waits: an item made then would outlive the
// terminations of the stop. The next start of the service carries it out.
TEST_F(ItemLifecycleTest, NoConnectionStartsWhileTheServiceIsStopped)
{
    ScopedFakeClock clock;
    SSerial_AdminOptions options;
    // With no I/O threads and no timer thread the ticks come from the loops below alone, which
    // keeps them in step with the fake clock.
    options.ioThreads = 0;
    options.startTimerThread = false;
    options.startPortB = false;
    CSerial_Admin::Start(options);
    auto connection = std::make_shared<FakeConnection>();
    ASSERT_TRUE(CSerial_Admin::ItemStart(connection));
    CSerial_Admin::Stop();
    // 100 ticks make 200 ms, twice the start delay, so the start would be overdue if the stopped
    // service did not hold it.
    for (int n = 0; n < 100; ++n)
    {
        clock.Advance(2);
        CSerial_Admin::RestartSupervisor(2);
    }
    EXPECT_TRUE(connection->starts.empty());

    // The connection is not queued again: the entry made before the stop has to survive it.
    CSerial_Admin::Start(options);
    for (int n = 0; n < 100 && connection->starts.empty(); ++n)
    {
        clock.Advance(2);
        CSerial_Admin::RestartSupervisor(2);
    }
    EXPECT_EQ(connection->starts.size(), 1u);
    CSerial_Admin::Stop();
}

TEST_F(ItemLifecycleTest, RestartPassStartsHeldBackConnectionsThatMayStart)
{
    ScopedFakeClock clock;
    auto ready = std::make_shared<FakeConnection>();
    auto blocked = std::make_shared<FakeConnection>();
    blocked->blocked = true;
    ready->SetHeldBack(true);
    blocked->SetHeldBack(true);
    CSerial_Admin::SetConnectionSource({[&] { return std::vector<ConfiguredConnectionPtr>{ready, blocked}; }, {}});

    // No ItemStart is called here. The pass itself has to queue the ready connection, and leave
    // the blocked one out of the queue.
    CSerial_Admin::RestartSupervisor(2);  // restart pass
    EXPECT_FALSE(ready->IsHeldBack());
    EXPECT_EQ(ready->lastRestartState, eRestart_Activating);
    EXPECT_EQ(blocked->lastRestartState, eRestart_IsSuspended);
    EXPECT_EQ(CSerial_Admin::GetStartQueueCount(), 1u);
    // Up to 120 ms of ticks, a little more than the 100 ms minimum delay.
    for (int n = 0; n < 60 && ready->starts.empty(); ++n)
    {
        clock.Advance(2);
        CSerial_Admin::RestartSupervisor(2);
    }
    EXPECT_EQ(ready->starts.size(), 1u);
    EXPECT_TRUE(blocked->starts.empty());
}

TEST_F(ItemLifecycleTest, ResetAllConnectionsDoesNotRunInsideItself)
{
    auto connection = std::make_shared<FakeConnection>();
    int resets = 0;
    CSerial_Admin::SetConnectionSource({[&] {
                                            ++resets;
                                            // The reset asks the source for its list, which makes
                                            // this a call from inside a running reset. The
                                            // condition limits the recursion to one level should
                                            // the inner call not be ignored.
                                            if (resets == 1)
                                                CSerial_Admin::ResetAllConnections();  // ignored
                                            return std::vector<ConfiguredConnectionPtr>{connection};
                                        },
                                        {}});
    EXPECT_FALSE(CSerial_Admin::IsResetInProgress());
    CSerial_Admin::ResetAllConnections();
    // An inner reset that ran would have asked for the list a second time and made this 2.
    EXPECT_EQ(resets, 1);
    EXPECT_FALSE(CSerial_Admin::IsResetInProgress());
    EXPECT_EQ(CSerial_Admin::GetStartQueueCount(), 1u);
}

}  // namespace
