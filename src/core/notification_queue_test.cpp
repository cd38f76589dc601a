/*
 * Exercises the notification queues with Google Test, from single-threaded order and lifetime
 * checks to a run with several producers and consumers. The queue list and the entry counter are
 * process-wide, so the tests compare counts with a baseline and let their queues die at the end of
 * the test body. Components deleted on the way stay parked until the fixture purges them.
 */
#include "core/notification_queue.h"

#include <gtest/gtest.h>

#include <thread>

#include "core/matrix_component.h"
#include "core/test_support.h"
#include "core/trace.h"

using namespace test_support;

namespace notification_queue_test {

// Components that are deleted in a test are parked; the fixture frees them afterwards.
class NotificationQueueTest : public ::testing::Test
{
protected:
    // Runs after the test body has returned, when its local queues and entries are already gone,
    // so no pending entry still refers to a component being purged.
    void TearDown() override { CComponent::PurgeDeletedComponents(true); }

    // Allocated with new because Delete parks the component and the purge frees it later. A test
    // that calls this must also call Delete, or the component is never freed.
    static CMatrix_Component* NewComponent(uint64_t rsn)
    {
        auto* component = new CMatrix_Component;
        component->SetRsn(RSN(rsn));
        return component;
    }
};

TEST_F(NotificationQueueTest, PostAndFetchInOrder)
{
    auto queue = CNotificationQueue::Create("Router");
    CMatrix_Component a, b;
    a.SetRsn(RSN(1));
    EXPECT_FALSE(queue->HasPending());
    // Fetch does not wait: an empty queue answers null at once.
    EXPECT_EQ(queue->Fetch(), nullptr);

    // Takes the CComponent overload, which makes a plain entry; the serial number 1 set above is
    // therefore expected to be absent from it.
    queue->Post(&a, 2);
    queue->Post(CNotificationEntry::MakeFor(&b, 3));
    queue->Post(nullptr);  // ignored
    EXPECT_TRUE(queue->HasPending());
    EXPECT_EQ(queue->GetCount(), 2u);

    auto first = queue->Fetch();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->GetComponent(), &a);
    EXPECT_EQ(first->GetKind(), 2);
    EXPECT_TRUE(first->GetRsn().IsNull());  // plain entries carry no serial number
    EXPECT_EQ(first->GetComponentClass(), CMatrix_Component::GetThisClass());
    EXPECT_EQ(first->GetTypeText(), "{Notify}");

    auto second = queue->Fetch();
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->GetComponent(), &b);
    EXPECT_EQ(second->GetKind(), 3);
    EXPECT_EQ(queue->Fetch(), nullptr);
    EXPECT_FALSE(queue->HasPending());
}

TEST_F(NotificationQueueTest, EntriesOfConfigurationComponentsCarryTheSerialNumber)
{
    CMatrix_Component a;
    a.SetRsn(RSN(0x42));
    // Must be in place before the entry is made, since the constructor reads the time and the
    // check below compares it exactly.
    ScopedFakeClock clock;
    auto entry = CNotificationEntry::MakeFor(&a, 3);
    EXPECT_EQ(entry->GetRsn(), RSN(0x42));
    EXPECT_EQ(entry->GetComponent(), &a);
    EXPECT_EQ(entry->GetTime(), CxTime(clock.Now()));

    auto deleted = CNotificationEntry::MakeFor(&a, CNotificationEntry::eKindDeleted);
    EXPECT_EQ(deleted->GetComponent(), nullptr);  // kind 4 keeps only the number and class
    EXPECT_EQ(deleted->GetRsn(), RSN(0x42));
    EXPECT_EQ(deleted->GetComponentClass(), CMatrix_Component::GetThisClass());
    // Two entries were made from the component, yet one reference is counted: the kind 4 entry was
    // given a null pointer instead.
    EXPECT_EQ(a.GetRefCount(), 1);  // held by `entry` only

    auto empty = CNotificationEntry::Make(nullptr, 1);
    EXPECT_EQ(empty->GetComponentClass(), nullptr);
}

TEST_F(NotificationQueueTest, PostToAllSharesOneEntry)
{
    auto q1 = CNotificationQueue::Create("One");
    auto q2 = CNotificationQueue::Create("Two");
    CMatrix_Component a;
    a.SetRsn(RSN(7));
    CNotificationQueue::PostToAll(&a, 3);
    auto e1 = q1->Fetch();
    auto e2 = q2->Fetch();
    ASSERT_NE(e1, nullptr);
    // Compares the shared pointers, so it proves that both queues delivered the same object and
    // not two equal copies.
    EXPECT_EQ(e1, e2);
    EXPECT_EQ(e1->GetRsn(), RSN(7));
    EXPECT_EQ(e1->GetKind(), 3);
}

TEST_F(NotificationQueueTest, PostToAllWithoutQueuesDiscardsTheEntry)
{
    // The counter covers the whole process, so the test compares with a baseline instead of zero.
    const int32_t live = CNotificationEntry::GetLiveCount();
    CMatrix_Component a;
    CNotificationQueue::PostToAll(&a, 3);
    EXPECT_EQ(CNotificationEntry::GetLiveCount(), live);
    // A component starts with no references; still zero here means that no entry took hold of it.
    EXPECT_EQ(a.GetRefCount(), 0);
}

TEST_F(NotificationQueueTest, PostToAllReachesAQueueMadeAfterTheLastOneWasReleased)
{
    const int32_t live = CNotificationEntry::GetLiveCount();
    CMatrix_Component a;
    // Destroys the queue at once but leaves its expired weak pointer in the list until the next
    // Create, so the following post meets a list that is not empty while the queue count is zero.
    CNotificationQueue::Create("Gone").reset();
    CNotificationQueue::PostToAll(&a, 2);  // no queue lives: nothing is made
    EXPECT_EQ(CNotificationEntry::GetLiveCount(), live);
    EXPECT_EQ(a.GetRefCount(), 0);

    auto later = CNotificationQueue::Create("Later");
    CNotificationQueue::PostToAll(&a, 3);
    ASSERT_EQ(later->GetCount(), 1u);
    EXPECT_EQ(later->Fetch()->GetKind(), 3);
}

TEST_F(NotificationQueueTest, ReleasedQueueReceivesNothingAndLeavesTheList)
{
    auto kept = CNotificationQueue::Create("Kept");
    auto released = CNotificationQueue::Create("Released");
    std::weak_ptr<CNotificationQueue> weak = released;
    released.reset();
    EXPECT_TRUE(weak.expired());

    CMatrix_Component a;
    // The list still holds the expired pointer of the released queue at this point; posting has to
    // skip it and reach the other one.
    CNotificationQueue::PostToAll(&a, 1);
    EXPECT_EQ(kept->GetCount(), 1u);
    std::string dump = CNotificationQueue::DumpNotificationQueues();
    EXPECT_NE(dump.find(" - Kept, 1 entries pending\r\n"), std::string::npos);
    EXPECT_EQ(dump.find("Released"), std::string::npos);

    auto later = CNotificationQueue::Create("Later");
    dump = CNotificationQueue::DumpNotificationQueues();
    // rfind with position 0 can match at the very start alone, which makes this a test for the
    // prefix.
    EXPECT_EQ(dump.rfind("\r\nNotification Queues:\r\n", 0), 0u);
    // One search string spans both lines and the closing blank line, so it also checks creation
    // order and that nothing stands between them.
    EXPECT_NE(dump.find(" - Kept, 1 entries pending\r\n - Later, 0 entries pending\r\n\r\n"), std::string::npos)
        << dump;
}

TEST_F(NotificationQueueTest, DeletedComponentDropsOrdinaryEntriesAndKeepsDeletionNotices)
{
    auto queue = CNotificationQueue::Create("Consumer");
    CMatrix_Component* doomed = NewComponent(0x99);
    CMatrix_Component survivor;
    queue->Post(CNotificationEntry::MakeFor(doomed, 2));
    queue->Post(&survivor, 5);
    // Posted before Delete, while serial number and class can still be read. The queue now holds
    // kind 2 for the doomed component, kind 5 for the survivor and kind 4 for the doomed one,
    // which Fetch turns into null, survivor, notice and null.
    CNotificationQueue::PostDeletedToAll(doomed);
    CNotificationQueue::PostDeletedToAll(nullptr);  // nothing
    EXPECT_EQ(queue->GetCount(), 3u);

    doomed->Delete();  // resets the entry's pointer

    // The first pass ends early at the dropped entry; the next pass gets the rest.
    EXPECT_EQ(queue->Fetch(), nullptr);
    auto next = queue->Fetch();
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(next->GetComponent(), &survivor);
    auto notice = queue->Fetch();
    ASSERT_NE(notice, nullptr);
    EXPECT_EQ(notice->GetKind(), CNotificationEntry::eKindDeleted);
    EXPECT_EQ(notice->GetRsn(), RSN(0x99));
    EXPECT_EQ(notice->GetComponent(), nullptr);
    EXPECT_EQ(notice->GetComponentClass(), CMatrix_Component::GetThisClass());
    EXPECT_EQ(queue->Fetch(), nullptr);
}

TEST_F(NotificationQueueTest, RemoveTakesEveryOccurrence)
{
    auto q1 = CNotificationQueue::Create("A");
    auto q2 = CNotificationQueue::Create("B");
    CMatrix_Component a;
    auto entry = CNotificationEntry::Make(&a, 1);
    auto other = CNotificationEntry::Make(&a, 2);
    q1->Post(entry);
    q1->Post(other);
    q1->Post(entry);
    // The queue goes from entry, other, entry to just other.
    q1->Remove(entry);
    EXPECT_EQ(q1->GetCount(), 1u);
    EXPECT_EQ(q1->Fetch(), other);

    CNotificationQueue::PostEntryToAll(entry);
    // The second queue now holds the entry twice and the first holds it once; Withdraw has to
    // clear all three places.
    q2->Post(entry);
    entry->Withdraw();  // RemoveFromAll with itself
    EXPECT_FALSE(q1->HasPending());
    EXPECT_FALSE(q2->HasPending());

    CNotificationEntry unshared(&a, 1);  // not held by a shared pointer: nothing to withdraw
    unshared.Withdraw();
}

TEST_F(NotificationQueueTest, DestroyingAQueueWithPendingEntriesTracesTheCount)
{
    // Created before the queues so that it is already capturing when their destructors write the
    // trace.
    TraceCapture trace;
    {
        auto queue = CNotificationQueue::Create("Panel Link");
        // Destroyed before the queue, being declared after it. The trace still reports 3, because
        // the destructor counts entries whether or not their component exists.
        CMatrix_Component a;
        queue->Post(&a, 1);
        queue->Post(&a, 2);
        queue->Post(&a, 3);
    }
    {
        auto empty = CNotificationQueue::Create("Idle");
    }
    const std::string text = trace.Text();
    EXPECT_NE(text.find("NotificationQueue (Panel Link) - Removed, 3 entries still pending"), std::string::npos)
        << text;
    EXPECT_EQ(text.find("NotificationQueue (Idle)"), std::string::npos);
}

TEST_F(NotificationQueueTest, LiveCountFollowsEntries)
{
    const int32_t before = CNotificationEntry::GetLiveCount();
    {
        auto queue = CNotificationQueue::Create("Count");
        // Two arguments select the overload that makes an entry, unlike a lone null, which is
        // ignored. The entry has neither component nor class, so Fetch delivers it.
        queue->Post(nullptr, 1);
        queue->Post(nullptr, 2);
        EXPECT_EQ(CNotificationEntry::GetLiveCount(), before + 2);
        // The returned pointer is a temporary, so the entry dies with this statement and the count
        // falls by one; the other entry goes when the queue does.
        queue->Fetch();
        EXPECT_EQ(CNotificationEntry::GetLiveCount(), before + 1);
    }
    EXPECT_EQ(CNotificationEntry::GetLiveCount(), before);
}

TEST_F(NotificationQueueTest, ConcurrentProducersConsumersAndDeletions)
{
    constexpr int kProducers = 3, kPosts = 300;
    std::vector<std::shared_ptr<CNotificationQueue>> queues;
    for (int i = 0; i < 3; ++i)
        queues.push_back(CNotificationQueue::Create("Stress " + std::to_string(i)));

    std::atomic<int> running{kProducers};
    std::vector<std::thread> threads;
    for (int p = 0; p < kProducers; ++p)
        threads.emplace_back([&, p] {
            for (int i = 0; i < kPosts; ++i) {
                // The three producers use the serial numbers 1 to 300, 1001 to 1300 and 2001 to
                // 2300, so no two components share one.
                CMatrix_Component* c = NewComponent(static_cast<uint64_t>(p) * 1000 + i + 1);
                CNotificationQueue::PostToAll(c, 2);
                // Odd rounds announce the deletion and even rounds post a second ordinary entry,
                // which gives 150 notices per producer. Both then delete the component while
                // consumers may be fetching its entries.
                if (i % 2) {
                    CNotificationQueue::PostDeletedToAll(c);
                    c->Delete();
                } else {
                    CNotificationQueue::PostToAll(c, 3);
                    c->Delete();
                }
            }
            --running;
        });
    // Sized before the consumers start. Each consumer writes its own element, so the counts need
    // no lock, and they are read after the joins.
    std::vector<int> notices(queues.size(), 0);
    for (size_t q = 0; q < queues.size(); ++q)
        threads.emplace_back([&, q] {
            for (;;) {
                // Must be read before draining. If it is zero, the producers have finished posting
                // and an empty queue stays empty; read afterwards, it could hide entries posted
                // between the last Fetch and the test.
                const bool last = running == 0;
                while (auto entry = queues[q]->Fetch()) {
                    if (entry->GetKind() == CNotificationEntry::eKindDeleted) {
                        EXPECT_TRUE(entry->GetRsn().IsSet());
                        ++notices[q];
                    } else {
                        // Checks the class and not the component, which a producer may delete
                        // between Fetch and this line.
                        EXPECT_NE(entry->GetComponentClass(), nullptr);
                    }
                }
                // The inner loop also stops at a dropped entry, so null does not prove the queue
                // is empty; the consumer goes round again while something is pending.
                if (last && !queues[q]->HasPending())
                    break;
            }
        });
    for (auto& thread : threads)
        thread.join();
    // Each queue should have seen 3 * 300 / 2 = 450 notices. Ordinary entries are not counted,
    // since how many get dropped depends on timing.
    for (int count : notices)
        EXPECT_EQ(count, kProducers * kPosts / 2);  // deletion notices are never dropped
}

}  // namespace
