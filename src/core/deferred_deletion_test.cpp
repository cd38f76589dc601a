/*
 * Exercises the list that parks deleted components until a purge frees them. The fixture supplies
 * a fake clock, a switchable answer to whether a document is open, and a log that each tracked
 * object writes its number to when destroyed. Tests park objects, move the clock, purge, and then
 * compare the log, which shows both what was freed and in which order. The list, the query and the
 * limit are process-wide, so each test has to leave them as it found them.
 */
#include "core/deferred_deletion.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/component_pointer.h"
#include "core/precise_clock.h"
#include "core/test_support.h"

namespace deferred_deletion_test {

std::vector<int>* g_FreedLog = nullptr;

// Writes its number to the log when it is freed.
class Tracked : public CComponent
{
public:
    explicit Tracked(int id) : m_Id(id) {}
    ~Tracked() override
    {
        // The log is set only between SetUp and TearDown, so an object destroyed outside that span
        // is not recorded.
        if (g_FreedLog)
            g_FreedLog->push_back(m_Id);
    }

private:
    int m_Id;
};

// Kept at namespace scope because the query is a plain function pointer and cannot carry a
// reference to the fixture.
bool g_DocumentOpen = true;
bool DocumentOpen()
{
    return g_DocumentOpen;
}

constexpr uint64_t kSlot = CComponent::kDeletionStampRounding;

class DeferredDeletionTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Empties the list before the log is installed, so leftovers from elsewhere neither appear
        // in the log nor change the counts.
        CComponent::PurgeDeletedComponents(true);
        g_FreedLog = &freed;
        g_DocumentOpen = true;
        m_PreviousQuery = SetDocumentOpenQuery(&DocumentOpen);
        // Start 20 s into a 30 s slot, so rounding is visible.
        const uint64_t now = clock.Now();
        // Moves to the next slot boundary and 20 s beyond. From 7 s into a slot that is 23 + 20 =
        // 43 s ahead. The ages given in the tests rely on this start.
        clock.AdvanceTicks(kSlot - now % kSlot + 20 * kTicksPerSecond);
    }
    void TearDown() override
    {
        // Runs while the log still points to the live vector; the pointer is cleared only after
        // the destructors have written to it.
        CComponent::PurgeDeletedComponents(true);
        SetDocumentOpenQuery(m_PreviousQuery);
        g_FreedLog = nullptr;
    }

    // The list owns the object from here on. The returned pointer may be used until a purge frees
    // the object, and a test must not delete it unless it means to take it off the list.
    Tracked* Park(int id)
    {
        auto* object = new Tracked(id);
        object->ScheduleDeletion();
        return object;
    }

    ScopedFakeClock clock;
    std::vector<int> freed;

private:
    DocumentOpenQuery m_PreviousQuery = nullptr;
};

TEST_F(DeferredDeletionTest, StampIsRoundedDownToThirtySeconds)
{
    const uint64_t now = clock.Now();
    Tracked* object = Park(1);
    EXPECT_TRUE(object->IsDeletePending());
    EXPECT_EQ(object->GetDeletionStamp().GetValue(), now - 20 * kTicksPerSecond);
    EXPECT_EQ(object->GetDeletionStamp().GetValue() % kSlot, 0u);
    EXPECT_EQ(CComponent::GetDeferredDeletionCount(), 1u);
}

// The age counts from the rounded stamp, not from the call, so this object becomes due just over
// 100 s after it was parked.
TEST_F(DeferredDeletionTest, FreedOnlyOnceTheStampIsMoreThan120SecondsOld)
{
    Park(1);
    // The stamp lies 20 s back: 99 s later it is 119 s old, then exactly 120 s.
    clock.Advance(99'000);
    EXPECT_EQ(CComponent::PurgeDeletedComponents(false), 0);
    clock.Advance(1'000);
    EXPECT_EQ(CComponent::PurgeDeletedComponents(false), 0);
    // The comparison with the delay is strict: at exactly 120 s the object stays, one millisecond
    // later it goes.
    clock.Advance(1);
    EXPECT_EQ(CComponent::PurgeDeletedComponents(false), 1);
    EXPECT_EQ(freed, std::vector<int>{1});
    EXPECT_EQ(CComponent::GetDeferredDeletionCount(), 0u);
}

TEST_F(DeferredDeletionTest, OnePurgeFreesOneObjectOldestFirst)
{
    Park(1);
    Park(2);
    clock.Advance(31'000);
    Park(3);                // the next slot: 30 s later stamp
    clock.Advance(90'000);  // 1 and 2 are 141 s old, 3 is 111 s old

    // An unforced purge frees at most one object per call, so two due objects need two calls. The
    // third call stops at object 3, whose stamp is still too young.
    EXPECT_EQ(CComponent::PurgeDeletedComponents(false), 1);
    EXPECT_EQ(CComponent::PurgeDeletedComponents(false), 1);
    EXPECT_EQ(CComponent::PurgeDeletedComponents(false), 0);
    EXPECT_EQ(freed, (std::vector<int>{1, 2}));
    clock.Advance(30'000);
    EXPECT_EQ(CComponent::PurgeDeletedComponents(false), 1);
    EXPECT_EQ(freed, (std::vector<int>{1, 2, 3}));
}

TEST_F(DeferredDeletionTest, WithoutADocumentOnlyAForcedPurgeFrees)
{
    Park(1);
    // Makes object 1 long overdue, so only the missing document can keep it from being freed.
    clock.Advance(300'000);
    Park(2);  // young
    g_DocumentOpen = false;
    EXPECT_EQ(CComponent::PurgeDeletedComponents(false), 0);
    SetDocumentOpenQuery(nullptr);  // no document layer at all
    EXPECT_EQ(CComponent::PurgeDeletedComponents(false), 0);
    EXPECT_TRUE(freed.empty());

    // A forced purge checks neither the document nor the age and empties the list in one call,
    // still oldest first.
    EXPECT_EQ(CComponent::PurgeDeletedComponents(true), 2);
    EXPECT_EQ(freed, (std::vector<int>{1, 2}));
    EXPECT_EQ(CComponent::GetDeferredDeletionCount(), 0u);
}

TEST_F(DeferredDeletionTest, ParkedObjectThatGainsAHolderLeavesTheList)
{
    Tracked* object = Park(1);
    CComponent owner;
    {
        // Taking a reference to a parked object brings it back into use: it is unlinked and its
        // stamp returns to 0.
        CComponentPointer<Tracked> holder(&owner, eeComponentPointer_Refer, object);
        EXPECT_FALSE(object->IsDeletePending());
        EXPECT_EQ(object->GetDeletionStamp().GetValue(), 0u);
        EXPECT_EQ(CComponent::GetDeferredDeletionCount(), 0u);
        // Far beyond the delay, which shows that the object is really off the list and not merely
        // too young.
        clock.Advance(300'000);
        EXPECT_EQ(CComponent::PurgeDeletedComponents(false), 0);
    }
    // Letting go does not park it again.
    EXPECT_FALSE(object->IsDeletePending());
    EXPECT_TRUE(freed.empty());
    // Nothing else owns the object now: it has left the list, and the reference that was released
    // did not delete it.
    delete object;
}

TEST_F(DeferredDeletionTest, ObjectParkedWhileHeldIsSkippedUntilReleased)
{
    Tracked* held = new Tracked(1);
    // The reference has to come before the parking; taken afterwards, it would remove the object
    // from the list.
    held->AddRef();  // e.g. a request in flight
    held->ScheduleDeletion();
    Park(2);
    clock.Advance(200'000);

    // The search steps over the held object at the oldest end and goes on to the next one, so a
    // single long-held object does not block the purge.
    EXPECT_EQ(CComponent::PurgeDeletedComponents(false), 1);
    EXPECT_EQ(freed, std::vector<int>{2});
    EXPECT_TRUE(held->IsDeletePending());

    held->Release();
    // No new delay starts on release, as the stamp is unchanged and already old enough.
    EXPECT_EQ(CComponent::PurgeDeletedComponents(false), 1);
    EXPECT_EQ(freed, (std::vector<int>{2, 1}));
}

// Unlike a component pointer, a hold does not bring a parked object back. It keeps the memory from
// an unforced purge while Get answers null.
TEST_F(DeferredDeletionTest, AHoldReadsNullOnceItsTargetIsParkedAndKeepsItThereUntilLetGo)
{
    auto* early = new Tracked(1);
    CComponentHold<Tracked> heldEarly(early);
    EXPECT_EQ(heldEarly.Get(), early);
    EXPECT_EQ(early->GetRefCount(), 1);
    early->ScheduleDeletion();
    EXPECT_EQ(heldEarly.Get(), nullptr) << "a deleted target reads as null";
    // GetHeld still gives the address after Get has turned to null.
    EXPECT_EQ(heldEarly.GetHeld(), early);

    // Held after it was parked: it stays parked (AddRef would take it off the list for good).
    Tracked* late = Park(2);
    CComponentHold<Tracked> heldLate(late);
    EXPECT_TRUE(late->IsDeletePending());
    EXPECT_EQ(heldLate.Get(), nullptr);

    clock.Advance(CComponent::kDeletionDelayMs + 30'000);
    // Both objects are past the delay, so only their holds keep them parked.
    EXPECT_EQ(CComponent::PurgeDeletedComponents(false), 0);
    heldLate.Reset();
    EXPECT_EQ(CComponent::PurgeDeletedComponents(false), 1);
    // Object 2 goes first although it is the newer one, because object 1 is still held.
    EXPECT_EQ(freed, std::vector<int>{2});
    heldEarly.Reset();
    EXPECT_EQ(CComponent::PurgeDeletedComponents(false), 1);
    EXPECT_EQ(freed, (std::vector<int>{2, 1}));
}

TEST_F(DeferredDeletionTest, OverTheLimitTheOldestUnheldGoEarlyTracedOnceAMinute)
{
    struct RestoreLimit
    {
        // A limit of 0 restores the default. Doing it in a destructor covers the early return of a
        // failed ASSERT as well.
        ~RestoreLimit() { CComponent::SetDeferredDeletionLimit(0); }
    } restore;
    CComponent::SetDeferredDeletionLimit(3);
    clock.Advance(61'000);  // clear of an earlier test's trace minute
    test_support::TraceCapture trace;

    Tracked* held = new Tracked(1);
    // Puts a held object at the oldest end, where a search that stopped at the first entry would
    // free nothing.
    held->AddRef();
    held->ScheduleDeletion();
    for (int id = 2; id <= 6; ++id)
        Park(id);
    // Five over a limit of three, all young: the oldest that nothing holds go, until the
    // list is back at its limit; the held one stays.
    while (CComponent::PurgeDeletedComponents(false) > 0) {
    }
    // With the held object six were parked. The counts 6, 5 and 4 exceed the limit, so three young
    // objects go early; at 3 the age rule applies again and the loop ends.
    EXPECT_EQ(freed, (std::vector<int>{2, 3, 4}));
    EXPECT_EQ(CComponent::GetDeferredDeletionCount(), 3u);
    EXPECT_TRUE(held->IsDeletePending());

    Park(7);
    Park(8);
    while (CComponent::PurgeDeletedComponents(false) > 0) {
    }
    // Objects 1, 5 and 6 were left, and two more make five, so 5 and 6 go to bring the count back
    // to three.
    EXPECT_EQ(freed, (std::vector<int>{2, 3, 4, 5, 6}));
    const std::string text = trace.Text();
    const std::string line = "over the limit of 3";
    ASSERT_NE(text.find(line), std::string::npos) << text;
    // Five objects were freed early, but the clock did not move between them, so the trace may
    // appear only once.
    EXPECT_EQ(text.find(line, text.find(line) + 1), std::string::npos) << "traced once a minute";

    // Under the limit young objects wait out their delay again.
    CComponent::SetDeferredDeletionLimit(10);
    Park(9);
    EXPECT_EQ(CComponent::PurgeDeletedComponents(false), 0);
    // The object stays parked after this; the forced purge in TearDown frees it.
    held->Release();
}

TEST_F(DeferredDeletionTest, SchedulingAgainRestampsAndMovesToTheNewestEnd)
{
    Tracked* first = Park(1);
    Park(2);
    clock.Advance(60'000);
    // Parking again first unlinks the object, so it is listed once and the count stays at 2.
    // Moving it to the newest end keeps the stamps in ascending order, which the purge relies on
    // to end its search early.
    first->ScheduleDeletion();
    EXPECT_EQ(CComponent::GetDeferredDeletionCount(), 2u);
    clock.Advance(70'000);  // 2 is 150 s old, 1 only 90 s

    EXPECT_EQ(CComponent::PurgeDeletedComponents(false), 1);
    // Object 1 is judged by its second stamp; by the first one it would be 150 s old and be freed
    // here.
    EXPECT_EQ(CComponent::PurgeDeletedComponents(false), 0);
    EXPECT_EQ(freed, std::vector<int>{2});
}

TEST_F(DeferredDeletionTest, DestroyingAParkedObjectTakesItOffTheList)
{
    Tracked* object = Park(1);
    Park(2);
    // Destruction has to unlink a parked object, otherwise its neighbour and the list ends would
    // point to freed memory.
    delete object;
    EXPECT_EQ(CComponent::GetDeferredDeletionCount(), 1u);
    // Only object 2 is counted here; object 1 reached the log through the direct delete.
    EXPECT_EQ(CComponent::PurgeDeletedComponents(true), 1);
    EXPECT_EQ(freed, (std::vector<int>{1, 2}));
}

}  // namespace
