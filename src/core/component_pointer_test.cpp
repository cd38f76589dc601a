/*
 * Exercises component pointers, plain references, arrays of pointers and the containers that hold
 * components without counting them. The central contract is that a pointer adds one to its
 * target's reference count whatever its mode, while the mode and the owner's answer decide whether
 * the owner also shows up in the target's referrer and watcher snapshots. Links run both ways: a
 * pointer is emptied by its own Reset, by its target's DetachReferrers or destruction, or by its
 * owner's ReleaseOwnPointers. Fixture tests share one owner and a live-instance counter that
 * exposes leaks. Lock tests hold a lock on a helper thread and see whether other work still
 * finishes, and stress tests compare counts after their threads have joined.
 */
#include "core/component_pointer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <latch>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "core/component_array.h"
#include "core/component_notify_batch.h"
#include "core/deferred_deletion.h"

namespace component_pointer_test {

// A serialisable component with a value; counts live instances so tests see destructions.
class PointerTestPart : public CComponent
{
    MV_DECLARE_SERIAL(PointerTestPart)

public:
    PointerTestPart() { ++s_Live; }
    explicit PointerTestPart(int value) : value(value) { ++s_Live; }
    ~PointerTestPart() override { --s_Live; }

    // Writes and reads the value alone, so an archive round trip restores the number but no links
    // or counts.
    void Serialize(CArchive& ar) override
    {
        if (ar.IsStoring())
            ar << value;
        else
            ar >> value;
    }

    int value = 0;
    // A plain int, so parts must not be created or destroyed on several threads at once; the
    // stress tests use their own Target type instead.
    static inline int s_Live = 0;
};
MV_IMPLEMENT_SERIAL(PointerTestPart, CComponent, 1)

class PointerTest : public ::testing::Test
{
protected:
    // Takes a baseline instead of assuming zero, so parts left over from an earlier test are not
    // blamed on this one.
    void SetUp() override { m_LiveBefore = PointerTestPart::s_Live; }
    void TearDown() override
    {
        // Parked parts still count as live, so the deletion list has to be emptied before the
        // comparison below.
        CComponent::PurgeDeletedComponents(true);
        EXPECT_EQ(PointerTestPart::s_Live, m_LiveBefore) << "a test leaked or double-freed parts";
    }

    // A fixture member outlives the locals of the test body, so pointers declared in a test are
    // destroyed while their owner still exists.
    CComponent owner;

private:
    int m_LiveBefore = 0;
};

// --- single pointer --------------------------------------------------------------------------

TEST_F(PointerTest, PointerHoldsOneReferenceOnItsTarget)
{
    // Declared before the pointers, so the pointers go first and release their targets. A count
    // that falls to 0 does not destroy the part, which is why stack objects can serve as targets
    // here.
    PointerTestPart a(1), b(2);
    CComponentPointer<PointerTestPart> pointer(&owner, eeComponentPointer_Refer, &a);
    EXPECT_EQ(a.GetRefCount(), 1);
    EXPECT_EQ(pointer->value, 1);

    pointer = &b;
    EXPECT_EQ(a.GetRefCount(), 0);
    EXPECT_EQ(b.GetRefCount(), 1);
    EXPECT_TRUE(pointer == &b);
    EXPECT_TRUE(pointer != &a);

    // Starts empty with no reference of its own; the assignment then takes the other pointer's
    // target and raises b from 1 to 2.
    CComponentPointer<PointerTestPart> copy(&owner, eeComponentPointer_Plain);
    copy = pointer;
    EXPECT_EQ(copy.Get(), &b);
    EXPECT_TRUE(copy == pointer);
    EXPECT_EQ(b.GetRefCount(), 2);

    // Resets on a match and reports it: the pointer aims at b, so asking for a changes nothing and
    // asking for b empties it.
    EXPECT_FALSE(pointer.ResetIfTarget(&a));
    EXPECT_TRUE(pointer.ResetIfTarget(&b));
    EXPECT_TRUE(pointer.IsNull());
    // GetSafe takes the address of a pointer object and accepts null for it. The second call still
    // finds b, because resetting the first pointer left the copy alone.
    EXPECT_EQ(CComponentPointer<PointerTestPart>::GetSafe(nullptr), nullptr);
    EXPECT_EQ(CComponentPointer<PointerTestPart>::GetSafe(&copy), &b);
}

TEST_F(PointerTest, ModeDecidesWhichListsThePointerJoins)
{
    struct Watcher : CComponent
    {
        // Returning true is how an owner agrees to be a watcher; a Watch pointer whose owner does
        // not agree ends up among the referrers only.
        bool OnReferenceNotify(CComponent*, uint32_t) override { return true; }
    };
    Watcher w, r, p;
    PointerTestPart target;
    CComponentPointer<PointerTestPart> watch(&w, eeComponentPointer_Watch, &target);
    CComponentPointer<PointerTestPart> refer(&r, eeComponentPointer_Refer, &target);
    CComponentPointer<PointerTestPart> plain(&p, eeComponentPointer_Plain, &target);
    CComponentPointer<PointerTestPart> odd(&p, 17, &target);  // unknown mode: plain

    EXPECT_EQ(watch.GetMode(), eeComponentPointer_Watch);
    EXPECT_EQ(refer.GetMode(), eeComponentPointer_Refer);
    EXPECT_EQ(odd.GetMode(), eeComponentPointer_Plain);
    // The comparison fixes the order as well: r attached after w and comes first. p is absent
    // although two of its pointers aim at the target, since plain pointers are not listed.
    EXPECT_EQ(*target.GetReferrerSnapshot(), (std::vector<CComponent*>{&r, &w}));
    EXPECT_EQ(*target.GetWatcherSnapshot(), std::vector<CComponent*>{&w});
    // Being listed and being counted are separate: the two plain pointers raise the count just as
    // the watch and refer pointers do, giving 4.
    EXPECT_EQ(target.GetRefCount(), 4);
}

// The owner and the mode share one word with the list flags and the pins: each part keeps its
// value while the others change, for every mode and kind of owner.
TEST_F(PointerTest, OwnerAndModeStayWhileListFlagsAndPinsChange)
{
    struct Watcher : CComponent
    {
        bool OnReferenceNotify(CComponent*, uint32_t) override { return true; }
    };
    Watcher watcher;
    // A bare component does not accept the watcher role, so its Watch pointer is expected in the
    // referrer list but not in the watcher list.
    CComponent decliner;
    struct Case
    {
        CComponent* owner;
        int mode;
        bool refers;
        bool watches;
    };
    // The last two columns say which snapshots should contain the owner while a target is set.
    // With a null owner there is nobody to list, so both are false even in Watch mode.
    const Case cases[] = {
        {&watcher, eeComponentPointer_Watch, true, true},   {&watcher, eeComponentPointer_Refer, true, false},
        {&watcher, eeComponentPointer_Plain, false, false}, {&decliner, eeComponentPointer_Watch, true, false},
        {nullptr, eeComponentPointer_Watch, false, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << (c.owner == &watcher ? " watcher" : c.owner ? " decliner" : " no owner"));
        PointerTestPart first, second;
        CComponentPointer<PointerTestPart> pointer(c.owner, c.mode);
        // Here listed means that the pointer currently aims at the target. The count must follow
        // that flag alone, while membership in each snapshot also depends on the row, so a plain
        // pointer gives count 1 and no entries.
        auto expectListed = [&](PointerTestPart& target, bool listed) {
            EXPECT_EQ(pointer.GetOwner(), c.owner);
            EXPECT_EQ(pointer.GetMode(), c.mode);
            const CComponentSnapshot referrers = target.GetReferrerSnapshot();
            const CComponentSnapshot watchers = target.GetWatcherSnapshot();
            EXPECT_EQ(std::find(referrers.begin(), referrers.end(), c.owner) != referrers.end(), listed && c.refers);
            EXPECT_EQ(std::find(watchers.begin(), watchers.end(), c.owner) != watchers.end(), listed && c.watches);
            EXPECT_EQ(target.GetRefCount(), listed ? 1 : 0);
        };
        pointer = &first;
        expectListed(first, true);
        pointer = &second;
        expectListed(first, false);
        expectListed(second, true);
        second.DetachReferrers();  // resets the pointer through a pin
        EXPECT_TRUE(pointer.IsNull());
        expectListed(second, false);
        pointer = &first;
        expectListed(first, true);
        if (c.owner)
        {
            c.owner->ReleaseOwnPointers();  // the same through the owner's list
            EXPECT_TRUE(pointer.IsNull());
            expectListed(first, false);
            // Attaching again after the release shows that the pointer kept its owner and mode and
            // can still join the lists.
            pointer = &second;
            expectListed(second, true);
        }
    }
}

TEST(ComponentPointerDeathTest, AnOwnerAddressThePointerCannotHoldStopsTheProgram)
{
    // The threadsafe style runs the test binary afresh for the dying child instead of continuing
    // in a bare fork, which matters in a program that also starts threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // An invented address with bit 52 set, far above ordinary user-space addresses. The owner
    // shares its word with the mode, flags and pins, so such a value does not fit, and the
    // constructor must stop with a message containing the text matched below.
    auto* far = reinterpret_cast<CComponent*>(uintptr_t{1} << 52);
    EXPECT_DEATH({ CComponentPointer<CComponent> pointer(far, eeComponentPointer_Plain); }, "owner address");
}

/// Runs `work` on another thread while this one holds `pointer`'s own lock; true when the work
/// finished without waiting for that lock (it is given 10 s).
template <class Work>
bool FinishesWhileThePointersLockIsHeld(CComponentPointerBase& pointer, Work work)
{
    // The first latch makes sure the lock is really taken before the work starts; the second keeps
    // it taken until the outcome is known.
    std::latch held(1), done(1);
    std::thread holder([&] {
        CxLockGuard guard(pointer.GetLockSlot(), CxLockGuard::eLockWrite);
        held.count_down();
        done.wait();
    });
    held.wait();
    auto run = std::async(std::launch::async, work);
    // Read while the lock is still held. Work that needs the lock cannot be ready yet, so the wait
    // runs out and the result is false.
    const bool returned = run.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    // Must come before the join and the get: the holder leaves only after this, and work stuck on
    // the lock can finish only once the holder has let go. The get also passes on an exception
    // thrown by the work.
    done.count_down();
    holder.join();
    run.get();
    return returned;
}

TEST_F(PointerTest, AssigningTheSameTargetAgainTakesNoLock)
{
    PointerTestPart target;
    CComponentPointer<PointerTestPart> pointer(&owner, eeComponentPointer_Refer, &target);

    // Written on the worker thread and read here without a lock; the helper has already called get
    // on the future by then, which orders the two accesses.
    CComponent* assigned = nullptr;
    EXPECT_TRUE(FinishesWhileThePointersLockIsHeld(pointer, [&] { assigned = pointer.SetTarget(&target); }))
        << "SetTarget of the current target waited for the pointer's lock";
    EXPECT_EQ(assigned, &target);
    EXPECT_EQ(target.GetRefCount(), 1);
}

TEST_F(PointerTest, ALoaderSetsTargetsWithoutThePointersLockAndKeepsTheLists)
{
    struct Watcher : CComponent
    {
        bool OnReferenceNotify(CComponent*, uint32_t) override { return true; }
    };
    Watcher w;
    PointerTestPart a(1), b(2);
    CComponentPointer<PointerTestPart> pointer(&w, eeComponentPointer_Watch);

    // SetTargetUnshared skips the pointer's own lock, so it needs a pointer that no other thread
    // is changing. The helper's second thread merely holds the lock and leaves the target alone.
    // The second call must also undo the first, taking a back to 0.
    ASSERT_TRUE(FinishesWhileThePointersLockIsHeld(pointer, [&] {
        pointer.SetTargetUnshared(&a);
        pointer.SetTargetUnshared(&b);
    })) << "the unshared set waited for the pointer's lock";

    EXPECT_EQ(pointer.Get(), &b);
    EXPECT_EQ(a.GetRefCount(), 0);
    EXPECT_EQ(b.GetRefCount(), 1);
    EXPECT_TRUE(a.GetReferrerSnapshot()->empty());
    EXPECT_EQ(*b.GetReferrerSnapshot(), std::vector<CComponent*>{&w});
    EXPECT_EQ(*b.GetWatcherSnapshot(), std::vector<CComponent*>{&w});

    // Null detaches; the locked path then goes on from where the unshared one left.
    pointer.SetTargetUnshared(nullptr);
    EXPECT_EQ(b.GetRefCount(), 0);
    EXPECT_TRUE(b.GetWatcherSnapshot()->empty());
    // Mixes the two paths: a is attached without the lock and replaced by b with it, so the locked
    // path has to find and remove the links that the unshared one made.
    pointer.SetTargetUnshared(&a);
    pointer.SetTarget(&b);
    EXPECT_EQ(a.GetRefCount(), 0);
    EXPECT_EQ(b.GetRefCount(), 1);
}

// Holds its own reference lock while it builds a snapshot: its reference count is read under
// that lock, and here that read waits until the test lets it go.
class RefLockHolder : public CComponent
{
public:
    // The first call made while the flag is set reports that the lock is held and then blocks
    // inside it. The flag has to be cleared before another call, because counting the latch down
    // again would take it below zero.
    int32_t GetRefCount() const override
    {
        if (holding.load())
        {
            held.count_down();
            release.wait();
        }
        return CComponent::GetRefCount();
    }

    // Atomic because the test thread changes it while the snapshot thread reads it; mutable, like
    // the latches, because the count is read through a const method.
    mutable std::atomic<bool> holding{false};
    mutable std::latch held{1};
    mutable std::latch release{1};
};

TEST_F(PointerTest, EmptyPointersTakeNoLockOfTheirOwner)
{
    RefLockHolder holder;
    holder.holding = true;
    std::thread snapshot([&] { holder.GetReferrerSnapshot(); });
    holder.held.wait();
    // Cleared once the snapshot thread is known to be inside the lock, so later count reads pass
    // straight through instead of touching the spent latch.
    holder.holding = false;

    // Runs whole lifetimes of empty pointers, from construction through reset to destruction, in
    // the three modes. The array's first block holds exactly 40 slots, so going to 90 also moves
    // empty slots into a new block.
    auto lifetimes = std::async(std::launch::async, [&] {
        for (int mode : {eeComponentPointer_Watch, eeComponentPointer_Refer, eeComponentPointer_Plain})
        {
            CComponentPointer<PointerTestPart> pointer(&holder, mode);
            pointer.Reset();
            pointer = nullptr;
        }
        CComponentPointerArray<PointerTestPart> array(&holder, eeComponentPointer_Watch);
        array.SetSize(40);
        array.SetSize(90);
        array.RemoveAll();
    });
    const bool returned = lifetimes.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    // Released whatever the result was: the snapshot thread cannot be joined before this, and a
    // blocked worker would otherwise never let the future's destructor return.
    holder.release.count_down();
    snapshot.join();
    EXPECT_TRUE(returned) << "an empty pointer waited for its owner's reference lock";
}

TEST_F(PointerTest, PointerJoinsItsOwnerOnItsFirstTargetAndStaysListedUntilDestroyed)
{
    PointerTestPart a, b;
    // Gets no target at any point, so it covers the release and the destruction of a pointer that
    // did not join its owner's list.
    CComponentPointer<PointerTestPart> never(&owner, eeComponentPointer_Refer);
    CComponentPointer<PointerTestPart> late(&owner, eeComponentPointer_Watch);
    CComponentPointer<PointerTestPart> again(&owner, eeComponentPointer_Plain);
    late = &a;
    for (PointerTestPart* target : {&a, static_cast<PointerTestPart*>(nullptr), &b,
                                    static_cast<PointerTestPart*>(nullptr), &a})
        again = target;  // a second first target must not list it twice
    {
        // If this pointer stayed in the owner's list after its scope, the ReleaseOwnPointers call
        // below would reach a dead stack object.
        CComponentPointer<PointerTestPart> gone(&owner, eeComponentPointer_Refer, &b);
        gone.Reset();
    }  // leaves the owner's list although it is empty by now
    // The two references are late and again. The owner still appears once among the referrers,
    // because again is a plain pointer and adds to the count without being listed.
    EXPECT_EQ(a.GetRefCount(), 2);
    EXPECT_EQ(*a.GetReferrerSnapshot(), std::vector<CComponent*>{&owner});

    owner.ReleaseOwnPointers();

    EXPECT_TRUE(late.IsNull());
    EXPECT_TRUE(again.IsNull());
    EXPECT_EQ(a.GetRefCount(), 0);
    EXPECT_EQ(b.GetRefCount(), 0);
    EXPECT_TRUE(a.GetReferrerSnapshot()->empty());
    again = &b;  // listed still: the next release finds it
    owner.ReleaseOwnPointers();
    EXPECT_TRUE(again.IsNull());
    EXPECT_EQ(b.GetRefCount(), 0);
}

TEST_F(PointerTest, DestroyingAPointerReleasesItsTargetAndLeavesTheOwner)
{
    PointerTestPart target;
    {
        CComponentPointer<PointerTestPart> pointer(&owner, eeComponentPointer_Watch, &target);
        EXPECT_EQ(target.GetRefCount(), 1);
    }
    EXPECT_EQ(target.GetRefCount(), 0);
    EXPECT_TRUE(target.GetReferrerSnapshot()->empty());
    owner.ReleaseOwnPointers();  // walks an empty owned list
}

TEST_F(PointerTest, ParkedTargetLeavesTheDeletionListWhenAPointerAttaches)
{
    auto* parked = new PointerTestPart;
    // Puts the unreferenced part on the deferred deletion list. Attaching a pointer has to take it
    // off again, or a later purge would destroy a part that is in use.
    parked->ScheduleDeletion();
    ASSERT_TRUE(parked->IsDeletePending());
    CComponentPointer<PointerTestPart> pointer(&owner, eeComponentPointer_Refer, parked);
    EXPECT_FALSE(parked->IsDeletePending());
    // Drops the last reference without destroying the part, so the test still has to delete it.
    pointer.Reset();
    delete parked;
}

// --- plain reference -------------------------------------------------------------------------

TEST_F(PointerTest, ReferenceCountsItsTargetWithoutBookkeeping)
{
    PointerTestPart a, b;
    {
        CComponentReference<PointerTestPart> ref;
        EXPECT_TRUE(ref.IsNull());
        ref = &a;
        // Copy construction takes its own reference, so a stands at 2. A reference has no owner,
        // which is why the referrer snapshot stays empty.
        CComponentReference<PointerTestPart> copy(ref);
        EXPECT_EQ(a.GetRefCount(), 2);
        EXPECT_TRUE(a.GetReferrerSnapshot()->empty());
        // Moves one of the two references over, leaving a and b with one each.
        copy = &b;
        ref = ref;  // self-assignment keeps the reference
        EXPECT_EQ(a.GetRefCount(), 1);
        EXPECT_EQ(b.GetRefCount(), 1);
        EXPECT_EQ(ref.Get(), &a);
    }
    EXPECT_EQ(a.GetRefCount(), 0);
    EXPECT_EQ(b.GetRefCount(), 0);
}

// --- pointer array ---------------------------------------------------------------------------

struct GrowCase
{
    int size;
    // Zero lets the array choose its step: an eighth of the size, held between 4 and 1024. So 80
    // grows by 10 to 90, 10 grows by 4 to 14, and 9000 grows by 1024 instead of 1125. Another
    // value is used as the step itself.
    int growStep;
    // Capacity after asking for one slot more than the full first block holds.
    int expectedCapacity;
};

// Joins the fixture, with its owner and leak check, to the growth parameters.
class PointerArrayGrowTest : public PointerTest, public ::testing::WithParamInterface<GrowCase>
{
};

TEST_P(PointerArrayGrowTest, GrowingKeepsEveryTargetAndCount)
{
    const GrowCase& c = GetParam();
    // Three parts serve all slots in turn, so a part is the target of several slots and its list
    // must survive their move to a new block.
    std::vector<PointerTestPart> parts(3);
    CComponentPointerArray<PointerTestPart> array(&owner, eeComponentPointer_Refer);
    array.SetSize(c.size, c.growStep);
    ASSERT_EQ(array.GetCapacity(), c.size);  // the first block is exact
    for (int i = 0; i < c.size; ++i)
        array.SetAt(i, &parts[static_cast<size_t>(i) % 3]);

    // One past the capacity forces a new block, and the slots in use have to be relinked to their
    // targets at new addresses.
    array.SetSize(c.size + 1);

    EXPECT_EQ(array.GetCapacity(), c.expectedCapacity);
    EXPECT_EQ(array.GetSize(), c.size + 1);
    for (int i = 0; i < c.size; ++i)
        ASSERT_EQ(array.GetAt(i), &parts[static_cast<size_t>(i) % 3]) << i;
    EXPECT_EQ(array.GetAt(c.size), nullptr);
    // Summing over the parts catches a slot counted twice or dropped in the move. The added slot
    // is null and contributes nothing, so the sum equals the old size.
    int total = 0;
    for (const PointerTestPart& part : parts)
        total += part.GetRefCount();
    EXPECT_EQ(total, c.size);
    array.RemoveAll();
    for (const PointerTestPart& part : parts)
        EXPECT_EQ(part.GetRefCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(Steps, PointerArrayGrowTest,
                         ::testing::Values(GrowCase{10, 0, 14},        // size / 8 below 4
                                           GrowCase{9000, 0, 10024},   // size / 8 above 1024
                                           GrowCase{80, 0, 90},        // size / 8 = 10
                                           GrowCase{10, 32, 42}));     // fixed step

TEST_F(PointerTest, AnArrayWithoutOwnerKeepsTargetsAndCountsAsItGrows)
{
    std::vector<PointerTestPart> parts(3);
    // Deleted by hand while the array still points at it, to show that destroying a target clears
    // its slot but does not shrink the array.
    auto* doomed = new PointerTestPart;
    {
        CComponentPointerArray<PointerTestPart> array(nullptr, eeComponentPointer_Plain);
        for (int i = 0; i < 40; ++i)  // grows several times: each target moves to a new slot
            array.Add(i == 5 ? doomed : &parts[static_cast<size_t>(i) % 3]);
        ASSERT_EQ(array.GetSize(), 40);
        for (int i = 0; i < 40; ++i)
            if (i != 5)
                ASSERT_EQ(array.GetAt(i), &parts[static_cast<size_t>(i) % 3]) << i;
        // Of the 40 slots, one holds the doomed part, which leaves 39 references spread over the
        // three others.
        EXPECT_EQ(parts[0].GetRefCount() + parts[1].GetRefCount() + parts[2].GetRefCount(), 39);
        EXPECT_EQ(doomed->GetRefCount(), 1);

        // The slot is in its target's list: destroying the target empties it.
        delete doomed;
        EXPECT_EQ(array.GetAt(5), nullptr);
        EXPECT_EQ(array.GetSize(), 40);
    }
    for (const PointerTestPart& part : parts)
        EXPECT_EQ(part.GetRefCount(), 0);
}

TEST_F(PointerTest, ArrayShrinksAndRegrowsWithinItsCapacity)
{
    PointerTestPart a, b;
    CComponentPointerArray<PointerTestPart> array(&owner, eeComponentPointer_Refer);
    array.Add(&a);
    array.Add(&b);
    array.Add(&a);
    const int capacity = array.GetCapacity();
    // Dropping slots 1 and 2 releases their targets: a goes from 2 to 1 through slot 0, and b goes
    // to 0.
    array.SetSize(1);
    EXPECT_EQ(a.GetRefCount(), 1);
    EXPECT_EQ(b.GetRefCount(), 0);
    // Growing back inside the old block must show empty slots, not the targets that were there
    // before the shrink.
    array.SetSize(3);
    EXPECT_EQ(array.GetCapacity(), capacity);
    EXPECT_EQ(array.GetAt(1), nullptr);
    // Bad indexes are answered in three ways: GetAt gives null for both ends, ElementAt throws,
    // and SetAt returns false without growing the array.
    EXPECT_EQ(array.GetAt(-1), nullptr);
    EXPECT_EQ(array.GetAt(3), nullptr);
    EXPECT_THROW(array.ElementAt(3), std::out_of_range);
    EXPECT_FALSE(array.SetAt(3, &b));
}

TEST_F(PointerTest, AddUniqueFillsTheFirstHoleAndRefusesDuplicates)
{
    PointerTestPart a, b, c;
    CComponentPointerArray<PointerTestPart> array(&owner, eeComponentPointer_Refer);
    array.Add(&a);
    array.Add(nullptr);
    array.Add(&b);

    // Null is refused even though the array has a null slot, and the refused duplicate takes no
    // reference, so a stays at 1.
    EXPECT_FALSE(array.AddUnique(&a));
    EXPECT_FALSE(array.AddUnique(nullptr));
    // Fills the hole at index 1 instead of appending, so the size stays 3 and b keeps index 2.
    EXPECT_TRUE(array.AddUnique(&c));
    EXPECT_EQ(array.GetAt(1), &c);
    EXPECT_EQ(array.GetSize(), 3);
    EXPECT_EQ(array.IndexOf(&b), 2);
    EXPECT_EQ(a.GetRefCount(), 1);
}

TEST_F(PointerTest, RemovingCompactsOrClearsAsConfigured)
{
    PointerTestPart a, b, c;
    // The last argument chooses what RemoveComponent does with the freed slot. Taking b out leaves
    // a, c in the compact array and a, null, c in the sparse one.
    CComponentPointerArray<PointerTestPart> compact(&owner, eeComponentPointer_Refer, true);
    CComponentPointerArray<PointerTestPart> sparse(&owner, eeComponentPointer_Refer, false);
    for (PointerTestPart* part : {&a, &b, &c})
    {
        compact.Add(part);
        sparse.Add(part);
    }

    EXPECT_TRUE(compact.RemoveComponent(&b));
    EXPECT_TRUE(sparse.RemoveComponent(&b));
    EXPECT_FALSE(compact.RemoveComponent(&b));

    EXPECT_EQ(compact.GetSize(), 2);
    EXPECT_EQ(compact.GetAt(0), &a);
    EXPECT_EQ(compact.GetAt(1), &c);
    EXPECT_EQ(sparse.GetSize(), 3);
    EXPECT_EQ(sparse.GetAt(1), nullptr);
    EXPECT_EQ(b.GetRefCount(), 0);
    EXPECT_EQ(c.GetRefCount(), 2);

    EXPECT_TRUE(compact.Remove(&a));  // Remove only clears
    EXPECT_EQ(compact.GetSize(), 2);
    // A count beyond the end is cut to what is there: the two remaining slots go, and c keeps just
    // the reference from the sparse array.
    compact.RemoveAt(0, 99);
    EXPECT_EQ(compact.GetSize(), 0);
    EXPECT_EQ(c.GetRefCount(), 1);
}

TEST_F(PointerTest, DeleteAllDestroysTargetsAtOnceWithoutParking)
{
    CComponentPointerArray<PointerTestPart> array(&owner, eeComponentPointer_Watch);
    auto* shared = new PointerTestPart;
    array.Add(new PointerTestPart);
    array.Add(shared);
    array.Add(nullptr);
    array.Add(shared);  // held twice: destroyed once
    CComponentPointer<PointerTestPart> outside(&owner, eeComponentPointer_Refer, shared);
    // Taken after both parts exist. Four slots hold two distinct parts, so the live count must
    // fall by exactly 2.
    const int live = PointerTestPart::s_Live;
    // An unchanged number of parked components shows that the parts were destroyed directly and
    // not queued for later.
    const size_t parked = CComponent::GetDeferredDeletionCount();

    array.DeleteAll();

    EXPECT_EQ(PointerTestPart::s_Live, live - 2);
    EXPECT_EQ(CComponent::GetDeferredDeletionCount(), parked);
    EXPECT_EQ(array.GetSize(), 0);
    // This pointer is not part of the array, yet destroying its target empties it too.
    EXPECT_TRUE(outside.IsNull());
}

TEST_F(PointerTest, PointerArrayRoundTripsThroughAnArchive)
{
    auto* first = new PointerTestPart(11);
    auto* second = new PointerTestPart(22);
    CMemFile file;
    {
        CComponentPointerArray<PointerTestPart> array(&owner, eeComponentPointer_Refer);
        array.Add(first);
        array.Add(nullptr);
        array.Add(second);
        array.Add(first);
        CArchive ar(&file, CArchive::store);
        array.Serialize(ar);
        // Closing flushes the archive into the file before the originals are destroyed, so the
        // values checked later come from newly created parts.
        ar.Close();
        array.DeleteAll();
    }
    // Writing left the position at the end; loading has to begin at the first byte.
    file.SeekToBegin();
    CComponentPointerArray<PointerTestPart> loaded(&owner, eeComponentPointer_Refer);
    CArchive ar(&file, CArchive::load);
    loaded.Serialize(ar);

    ASSERT_EQ(loaded.GetSize(), 4);
    ASSERT_NE(loaded.GetAt(0), nullptr);
    EXPECT_EQ(loaded.GetAt(0)->value, 11);
    EXPECT_EQ(loaded.GetAt(1), nullptr);
    EXPECT_EQ(loaded.GetAt(2)->value, 22);
    EXPECT_EQ(loaded.GetAt(3), loaded.GetAt(0));  // back-reference, one object
    // Slots 0 and 3 account for both references, so loading leaves no extra one behind.
    EXPECT_EQ(loaded.GetAt(0)->GetRefCount(), 2);
    // Loading created these parts and releasing a reference does not free them, so without this
    // the check in TearDown would fail.
    loaded.DeleteAll();
}

TEST_F(PointerTest, TruncatedContainerInputIsRefusedWithoutAllocating)
{
    CMemFile file;
    {
        CArchive ar(&file, CArchive::store);
        ar.WriteCount(0xFFFFFFF0u);  // claims four billion entries, none follow
        ar.Close();
    }
    // Takes the common base so that three container types can share it, and rewinds each time
    // because the previous attempt has moved the file position.
    auto load = [&](CObject& container) {
        file.SeekToBegin();
        CArchive ar(&file, CArchive::load);
        EXPECT_THROW(container.Serialize(ar), CArchiveException);
    };
    CComponentPointerArray<PointerTestPart> pointers(&owner, eeComponentPointer_Refer);
    CComponentArray<PointerTestPart> array;
    CComponentList<PointerTestPart> list;
    load(pointers);
    load(array);
    load(list);
    // A refused load must leave the containers empty, not sized to the claimed count.
    EXPECT_EQ(pointers.GetSize(), 0);
    EXPECT_EQ(array.GetSize(), 0);
    EXPECT_EQ(list.GetCount(), 0);
}

// --- owning containers -----------------------------------------------------------------------

TEST_F(PointerTest, ComponentArrayHoldsWithoutReferencesAndRoundTrips)
{
    // Built up as 1, then 0 1, then 0 1 null 3: setting index 3 in an array of two fills the gap
    // at index 2 with null. The elements keep a reference count of 0.
    CComponentArray<PointerTestPart> array;
    array.Add(new PointerTestPart(1));
    array.InsertAt(0, new PointerTestPart(0));
    array.SetAtGrow(3, new PointerTestPart(3));
    EXPECT_EQ(array.GetSize(), 4);
    EXPECT_EQ(array.GetAt(2), nullptr);
    EXPECT_EQ(array.GetAt(0)->GetRefCount(), 0);
    EXPECT_EQ(array.IndexOf(array.GetAt(3)), 3);

    CMemFile file;
    {
        CArchive ar(&file, CArchive::store);
        array.Serialize(ar);
        ar.Close();
    }
    array.DeleteAll();
    EXPECT_TRUE(array.IsEmpty());

    file.SeekToBegin();
    CArchive ar(&file, CArchive::load);
    CComponentArray<PointerTestPart> loaded;
    loaded.Serialize(ar);
    ASSERT_EQ(loaded.GetSize(), 4);
    EXPECT_EQ(loaded.GetAt(0)->value, 0);
    EXPECT_EQ(loaded.GetAt(1)->value, 1);
    EXPECT_EQ(loaded.GetAt(2), nullptr);
    EXPECT_EQ(loaded.GetAt(3)->value, 3);
    // Saved first, because the array no longer leads to this part after the removal and the test
    // must delete it.
    PointerTestPart* removed = loaded.GetAt(1);
    loaded.RemoveAt(1);  // the array does not own its elements' lifetime
    EXPECT_EQ(loaded.GetAt(1), nullptr);
    delete removed;
    loaded.DeleteAll();
}

TEST_F(PointerTest, ComponentListDeletesFromTheHeadAndRoundTrips)
{
    CComponentList<PointerTestPart> list;
    list.AddTail(new PointerTestPart(2));
    list.AddHead(new PointerTestPart(1));
    list.AddTail(new PointerTestPart(3));
    EXPECT_EQ(list.GetHead()->value, 1);
    EXPECT_EQ(list.GetTail()->value, 3);

    CMemFile file;
    {
        CArchive ar(&file, CArchive::store);
        list.Serialize(ar);
        ar.Close();
    }
    // The part with value 2. It is removed after the list was stored, so the loaded list still
    // contains it; Remove unlinks the part without destroying it, hence the separate delete.
    PointerTestPart* middle = *std::next(list.begin());
    EXPECT_TRUE(list.Remove(middle));
    EXPECT_FALSE(list.Contains(middle));
    delete middle;
    list.DeleteAll();
    EXPECT_TRUE(list.IsEmpty());
    // An empty list answers with null.
    EXPECT_EQ(list.RemoveHead(), nullptr);

    file.SeekToBegin();
    CArchive ar(&file, CArchive::load);
    CComponentList<PointerTestPart> loaded;
    loaded.Serialize(ar);
    std::vector<int> values;
    for (PointerTestPart* part : loaded)
        values.push_back(part->value);
    EXPECT_EQ(values, (std::vector<int>{1, 2, 3}));
    loaded.DeleteAll();
}

// --- concurrency -----------------------------------------------------------------------------

namespace stress {

#ifdef MORVANTIS_TSAN
constexpr int kRounds = 4000;
#else
constexpr int kRounds = 20000;
#endif
constexpr int kThreads = 4;
constexpr int kTargets = 6;
// Modes are handed out as the index modulo 3, so six pointers give a thread two of each mode.
constexpr int kOwnPointers = 6;
constexpr int kSharedPointers = 4;

// Adds no counter, so the threads share nothing beyond the component's own state.
class Target : public CComponent
{
};

class Owner : public CComponent
{
public:
    // Accepts the watcher role. A call with a null source is accepted but not counted. Relaxed
    // order is enough because the counter guards no other data.
    bool OnReferenceNotify(CComponent* source, uint32_t) override
    {
        if (source)
            notified.fetch_add(1, std::memory_order_relaxed);
        return true;
    }
    void OnComponentRemoved(CComponent*) override { removed.fetch_add(1, std::memory_order_relaxed); }

    std::atomic<int> notified{0};
    std::atomic<int> removed{0};
};

}  // namespace stress

// Workers move pointers around while another thread tears links down from both ends. The sum over
// the surviving pointers must still match each target's count exactly, since one lost or doubled
// update would leave it off for good.
TEST(ComponentPointerStress, ConcurrentSetResetDetachAndNotifyKeepCountsExact)
{
    using namespace stress;
    std::vector<std::unique_ptr<Target>> targets;
    for (int i = 0; i < kTargets; ++i)
        targets.push_back(std::make_unique<Target>());
    // Declared after the targets and before the pointers, so destruction runs pointers, owners,
    // targets, and links are dropped while both ends exist.
    Owner owners[kThreads + 1];  // the last one owns the shared pointers
    std::vector<std::unique_ptr<CComponentPointer<Target>>> pointers;
    for (int t = 0; t < kThreads; ++t)
        for (int i = 0; i < kOwnPointers; ++i)
            pointers.push_back(std::make_unique<CComponentPointer<Target>>(&owners[t], i % 3));
    for (int i = 0; i < kSharedPointers; ++i)
        pointers.push_back(
            std::make_unique<CComponentPointer<Target>>(&owners[kThreads], i % 3));
    // The vector holds the threads' own pointers first, six per thread, then the shared ones:
    // own(2, 3) is index 15 and shared(1) is index 25.
    auto own = [&](int t, int i) { return pointers[static_cast<size_t>(t * kOwnPointers + i)].get(); };
    auto shared = [&](int i) {
        return pointers[static_cast<size_t>(kThreads * kOwnPointers + i)].get();
    };

    // Counts the workers and the detaching thread, so they begin together and overlap as much as
    // possible.
    std::latch start(kThreads + 1);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            // Fixed seeds repeat the choices between runs, though not the interleaving. Adding 1
            // keeps the streams apart, because this engine treats seed 0 as seed 1.
            std::minstd_rand random(static_cast<unsigned>(t) + 1);
            start.arrive_and_wait();
            for (int round = 0; round < kRounds; ++round)
            {
                // One number drives several choices through different divisors. For 1001 the
                // remainder by 5 is 1, so a target is used, with index 143 % 6 = 5; the action is
                // 16 % 8 = 0, and it sets own pointer 333 % 6 = 3.
                const unsigned pick = random();
                Target* target = pick % 5 == 0 ? nullptr : targets[pick / 7 % kTargets].get();
                switch (pick / 61 % 8)
                {
                case 0: case 1: case 2:
                    own(t, static_cast<int>(pick / 3 % kOwnPointers))->SetTarget(target);
                    break;
                case 3: case 4:
                    // Workers may hit the same shared pointer at once, unlike their own pointers,
                    // where they compete just with the detaching thread.
                    shared(static_cast<int>(pick / 3 % kSharedPointers))->SetTarget(target);
                    break;
                case 5:
                    if (target)
                    {
                        CComponentNotifyBatch batch(pick % 2);
                        target->NotifyChanged(pick % 6);
                        target->NotifyChanged(4);
                    }
                    break;
                case 6:
                    if (target)
                    {
                        // Owners are never parked here: the snapshot lists only holders.
                        for (CComponent* holder : target->GetReferrerSnapshot())
                            EXPECT_NE(holder->GetMarker(), CComponent::kMarkerDestroyed);
                    }
                    break;
                default:
                {
                    // A short-lived pointer, destroyed attached: constructed attached, or
                    // constructed empty and then given its first target.
                    CComponentPointer<Target> temporary(&owners[t], eeComponentPointer_Watch,
                                                        pick % 2 ? target : nullptr);
                    // With an odd pick this repeats the current target, unless the detaching
                    // thread has cleared it in between.
                    temporary = target;
                    break;
                }
                }
            }
        });
    // Deletes' bookkeeping half, over and over: reset every pointer to a target, and every
    // pointer of an owner, while the others attach again.
    threads.emplace_back([&] {
        std::minstd_rand random(99);
        start.arrive_and_wait();
        for (int round = 0; round < kRounds / 8; ++round)
        {
            const unsigned pick = random();
            // A quarter of the rounds empty one owner's pointers, the shared owner included; the
            // others detach one target.
            if (pick % 4 == 0)
                owners[pick / 4 % (kThreads + 1)].ReleaseOwnPointers();
            else
                targets[pick / 4 % kTargets]->DetachReferrers();
        }
    });
    // The counts mean something only once no thread is changing them, so the checks wait for the
    // joins.
    for (std::thread& thread : threads)
        thread.join();

    // Pins and list flags changed next to each pointer's owner and mode in one word.
    for (int t = 0; t < kThreads; ++t)
        for (int i = 0; i < kOwnPointers; ++i)
        {
            EXPECT_EQ(own(t, i)->GetOwner(), &owners[t]);
            EXPECT_EQ(own(t, i)->GetMode(), i % 3);
        }
    for (const auto& target : targets)
    {
        // Temporary pointers are gone by now, so the pointers in the vector are the sole holders
        // of references.
        int aimed = 0;
        for (const auto& pointer : pointers)
            aimed += pointer->GetTarget() == target.get();
        EXPECT_EQ(target->GetRefCount(), aimed);
        // An upper bound, not an equality, because plain pointers are counted but not listed.
        EXPECT_LE(target->GetReferrerSnapshot()->size(), static_cast<size_t>(aimed));
    }
    for (auto& pointer : pointers)
        pointer->Reset();
    for (const auto& target : targets)
    {
        EXPECT_EQ(target->GetRefCount(), 0);
        EXPECT_TRUE(target->GetReferrerSnapshot()->empty());
        EXPECT_TRUE(target->GetWatcherSnapshot()->empty());
    }
}

TEST(ComponentPointerStress, ConcurrentAddRefReleaseAndReferencesBalance)
{
    using namespace stress;
    Target target;
    std::vector<std::unique_ptr<CComponentReference<Target>>> references;
    for (int i = 0; i < 8; ++i)
        references.push_back(std::make_unique<CComponentReference<Target>>());
    Target other;

    std::latch start(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            std::minstd_rand random(static_cast<unsigned>(t) + 7);
            start.arrive_and_wait();
            for (int round = 0; round < kRounds * 4; ++round)
            {
                const unsigned pick = random();
                // A third of the rounds retarget a reference that other threads may be changing
                // too. A pick of 9 sets slot 3 to target, 6 sets slot 2 to other, and 12 clears
                // slot 4.
                if (pick % 3 == 0)
                {
                    *references[pick / 3 % references.size()] =
                        pick % 2 ? &target : (pick % 4 ? &other : nullptr);
                    continue;
                }
                // The returned count includes the reference just taken, so it is at least 1
                // whatever the other threads do.
                EXPECT_GE(target.AddRef(), 1);
                target.Release();
            }
        });
    for (std::thread& thread : threads)
        thread.join();

    int held = 0, heldOther = 0;
    for (const auto& reference : references)
    {
        held += reference->Get() == &target;
        heldOther += reference->Get() == &other;
    }
    EXPECT_EQ(target.GetRefCount(), held);
    EXPECT_EQ(other.GetRefCount(), heldOther);
    // Needed before the function ends: other is declared after the references and would be
    // destroyed before them, while some might still point at it.
    references.clear();
    EXPECT_EQ(target.GetRefCount(), 0);
    EXPECT_EQ(other.GetRefCount(), 0);
}

}  // namespace
