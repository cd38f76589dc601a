/*
 * Exercises how components and the pointers aimed at them keep each other informed: counting,
 * watching, snapshots, teardown and batched notification. In most tests a recorder owns a pointer
 * in Watch, Refer or Plain mode to a subject, and the subject is then changed, detached or
 * destroyed. A change comes back through OnReferenceNotify and a removal through
 * OnComponentRemoved; both are logged, and the logs are compared with the expected order. An open
 * batch holds changes back until its scope closes, so batch tests check the log inside the scope
 * as well as after it. The threaded tests use promises and joins to fix the order of events
 * between threads.
 */
#include "core/component.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "core/component_notify_batch.h"
#include "core/component_pointer.h"
#include "core/deferred_deletion.h"

namespace component_test {

// A component that records what it is told. Answers the watcher probe with `watches`.
class ComponentTestRecorder : public CComponent
{
    MV_DECLARE_DYNAMIC(ComponentTestRecorder)

public:
    explicit ComponentTestRecorder(bool watches = true) : m_Watches(watches) {}

    bool OnReferenceNotify(CComponent* source, uint32_t kind) override
    {
        // A null source is the question whether this object wants to watch, not a change. It is
        // counted separately so that calls holds real notifications only.
        if (!source)
        {
            ++probes;
            return m_Watches;
        }
        // Logged before the hook runs, because a hook may destroy source; nothing after the hook
        // touches it.
        calls.emplace_back(source, kind);
        if (onNotify)
            onNotify(source, kind);
        return true;
    }
    void OnComponentRemoved(CComponent* component) override
    {
        // The component may already be inside its base destructor here, so the stored address is
        // good for comparison only.
        removed.push_back(component);
        if (onRemoved)
            onRemoved(component);
    }

    std::vector<std::pair<CComponent*, uint32_t>> calls;
    std::vector<CComponent*> removed;
    // Optional per-test reactions. Each is checked before use because calling an empty
    // std::function throws.
    std::function<void(CComponent*, uint32_t)> onNotify;
    std::function<void(CComponent*)> onRemoved;
    int probes = 0;

private:
    bool m_Watches;
};
MV_IMPLEMENT_DYNAMIC(ComponentTestRecorder, CComponent)

class ComponentTestRecorderKind : public ComponentTestRecorder
{
    // Adds no behaviour, only a runtime class of its own, so class queries can tell it from its
    // base.
    MV_DECLARE_DYNAMIC(ComponentTestRecorderKind)
};
MV_IMPLEMENT_DYNAMIC(ComponentTestRecorderKind, ComponentTestRecorder)

using Calls = std::vector<std::pair<CComponent*, uint32_t>>;

class ComponentTest : public ::testing::Test
{
protected:
    // Runs after the locals of the test body are gone, so components parked with ScheduleDeletion
    // are purged once no local pointer is attached to them.
    void TearDown() override { CComponent::PurgeDeletedComponents(true); }
};

// --- reference count -------------------------------------------------------------------------

TEST_F(ComponentTest, ReferenceCountNeverGoesBelowZeroAndReleaseNeverDeletes)
{
    CComponent component;
    // Releasing at zero returns zero and leaves the count there; otherwise the next AddRef would
    // return 0 instead of 1.
    EXPECT_EQ(component.Release(), 0);
    EXPECT_EQ(component.GetRefCount(), 0);
    EXPECT_EQ(component.AddRef(), 1);
    EXPECT_EQ(component.AddRef(), 2);
    EXPECT_EQ(component.Release(), 1);
    EXPECT_EQ(component.Release(), 0);
    EXPECT_EQ(component.Release(), 0);
    EXPECT_EQ(component.GetRefCount(), 0);
    // Falling to zero does not even mark the component for deletion. That matters for objects like
    // this one, which lives on the stack and must not be freed through its count.
    EXPECT_FALSE(component.IsDeletePending());
    // No watching pointer has had this component as its owner, so the watcher question has not
    // been put to it.
    EXPECT_EQ(component.GetMarker(), CComponent::kMarkerUnasked);
}

TEST_F(ComponentTest, CopyStartsWithEmptyBookkeeping)
{
    ComponentTestRecorder owner;
    CComponent original;
    CComponentPointer<CComponent> pointer(&owner, eeComponentPointer_Refer, &original);
    // The count and referrer list describe pointers aimed at one particular object. pointer aims
    // at original, so the copy starts at 0 with no referrers while original keeps its 1.
    CComponent copy(original);
    EXPECT_EQ(original.GetRefCount(), 1);
    EXPECT_EQ(copy.GetRefCount(), 0);
    EXPECT_TRUE(copy.GetReferrerSnapshot()->empty());
}

TEST_F(ComponentTest, RuntimeClassIsDynamicallyCreatableButNotSerialisable)
{
    const CRuntimeClass* cls = MV_RUNTIME_CLASS(CComponent);
    EXPECT_STREQ(cls->m_lpszClassName, "CComponent");
    EXPECT_FALSE(cls->IsSerializable());
    // CreateObject hands over a heap object, which the unique_ptr deletes through the CObject
    // base.
    std::unique_ptr<CObject> created(cls->CreateObject());
    ASSERT_NE(created, nullptr);
    EXPECT_TRUE(created->IsKindOf(cls));
}

// --- direct notification ---------------------------------------------------------------------

TEST_F(ComponentTest, NotifyReachesEveryWatcherButNeverTheComponentItself)
{
    ComponentTestRecorder subject, watcherA, watcherB, referrer;
    CComponentPointer<CComponent> a(&watcherA, eeComponentPointer_Watch, &subject);
    CComponentPointer<CComponent> b(&watcherB, eeComponentPointer_Watch, &subject);
    // The subject is here its own watcher. Its log must stay empty, so the sender is left out when
    // its own change is delivered.
    CComponentPointer<CComponent> self(&subject, eeComponentPointer_Watch, &subject);
    // A Refer pointer makes its owner a referrer but not a watcher, so this owner hears nothing of
    // the change.
    CComponentPointer<CComponent> r(&referrer, eeComponentPointer_Refer, &subject);

    subject.NotifyChanged(7);

    EXPECT_EQ(watcherA.calls, (Calls{{&subject, 7}}));
    EXPECT_EQ(watcherB.calls, (Calls{{&subject, 7}}));
    EXPECT_TRUE(subject.calls.empty());
    EXPECT_TRUE(referrer.calls.empty());
}

TEST_F(ComponentTest, OwnerThatDeclinesTheProbeNeverWatchesThroughAnyPointer)
{
    ComponentTestRecorder subject, other, decliner(/*watches=*/false);
    CComponentPointer<CComponent> first(&decliner, eeComponentPointer_Watch, &subject);
    // Attaching the first watching pointer triggers the probe, and the refusal is remembered in
    // the owner's marker. The second pointer relies on that marker, which is why probes is still 1
    // below although two targets are involved.
    EXPECT_EQ(decliner.GetMarker(), CComponent::kMarkerDeclines);
    CComponentPointer<CComponent> later(&decliner, eeComponentPointer_Watch, &other);

    subject.NotifyChanged(1);
    other.NotifyChanged(2);

    EXPECT_TRUE(decliner.calls.empty());
    EXPECT_EQ(decliner.probes, 1);
    EXPECT_TRUE(subject.GetWatcherSnapshot()->empty());
    // Still a referrer.
    EXPECT_EQ(*subject.GetReferrerSnapshot(), std::vector<CComponent*>{&decliner});
}

TEST_F(ComponentTest, WatcherIsProbedOnceAndMarkedAsWatcher)
{
    ComponentTestRecorder subject, other, watcher;
    CComponentPointer<CComponent> p1(&watcher, eeComponentPointer_Watch, &subject);
    CComponentPointer<CComponent> p2(&watcher, eeComponentPointer_Watch, &other);
    // The answer belongs to the owner, not to the pointer or target: two pointers to two subjects
    // still cost one probe.
    EXPECT_EQ(watcher.probes, 1);
    EXPECT_EQ(watcher.GetMarker(), CComponent::kMarkerWatcher);
}

// --- snapshots -------------------------------------------------------------------------------

TEST_F(ComponentTest, ReferrerSnapshotDropsConsecutiveDuplicatesOnly)
{
    ComponentTestRecorder subject, a, b;
    // Pushed at the front: the list reads b, a, a, b.
    CComponentPointer<CComponent> p1(&b, eeComponentPointer_Refer, &subject);
    CComponentPointer<CComponent> p2(&a, eeComponentPointer_Refer, &subject);
    CComponentPointer<CComponent> p3(&a, eeComponentPointer_Refer, &subject);
    CComponentPointer<CComponent> p4(&b, eeComponentPointer_Refer, &subject);
    // A Plain pointer raises the reference count but does not enter the referrer list: four Refer
    // pointers plus this one give 5.
    CComponentPointer<CComponent> plain(&a, eeComponentPointer_Plain, &subject);

    // The two neighbouring entries for a fold into one, while b stays twice because its entries
    // are not adjacent. Code that walks this snapshot can therefore meet the same owner more than
    // once.
    EXPECT_EQ(*subject.GetReferrerSnapshot(), (std::vector<CComponent*>{&b, &a, &b}));
    EXPECT_EQ(subject.GetRefCount(), 5);
}

TEST_F(ComponentTest, SnapshotIsImmutableAndRebuiltAfterAChange)
{
    ComponentTestRecorder subject, a, b;
    CComponentPointer<CComponent> pa(&a, eeComponentPointer_Watch, &subject);
    const CComponentSnapshot before = subject.GetReferrerSnapshot();
    // Compares the identity of the list, not its contents: with no change in between, the same
    // list is handed out again.
    EXPECT_TRUE(before.IsSameList(subject.GetReferrerSnapshot()));  // cached

    CComponentPointer<CComponent> pb(&b, eeComponentPointer_Watch, &subject);
    const CComponentSnapshot after = subject.GetReferrerSnapshot();

    // The earlier snapshot still holds its own list after pb was attached, so a caller can go on
    // walking it while pointers come and go.
    EXPECT_EQ(*before, std::vector<CComponent*>{&a});
    // The newest pointer stands first, because pointers are pushed at the front.
    EXPECT_EQ(*after, (std::vector<CComponent*>{&b, &a}));
    EXPECT_EQ(*subject.GetWatcherSnapshot(), (std::vector<CComponent*>{&b, &a}));
}

TEST_F(ComponentTest, SnapshotsLeaveOutParkedOwners)
{
    ComponentTestRecorder subject;
    auto* parked = new ComponentTestRecorder;
    ComponentTestRecorder alive;
    CComponentPointer<CComponent> p1(parked, eeComponentPointer_Watch, &subject);
    CComponentPointer<CComponent> p2(&alive, eeComponentPointer_Watch, &subject);
    // The owner is now marked for deletion but p1 is still attached, so it has to be filtered out
    // when the snapshots are built.
    parked->ScheduleDeletion();

    EXPECT_EQ(*subject.GetReferrerSnapshot(), std::vector<CComponent*>{&alive});
    EXPECT_EQ(*subject.GetWatcherSnapshot(), std::vector<CComponent*>{&alive});
    p1.Reset();
}

TEST_F(ComponentTest, HasReferrerOfKindLooksAtLiveReferringOwnersOfTheClass)
{
    ComponentTestRecorder subject;
    ComponentTestRecorder plainOwner;
    ComponentTestRecorderKind kindOwner;
    // kindOwner is the only owner of the derived class so far, and it holds the subject through a
    // Plain pointer, so the first query must fail.
    CComponentPointer<CComponent> plain(&kindOwner, eeComponentPointer_Plain, &subject);
    CComponentPointer<CComponent> refer(&plainOwner, eeComponentPointer_Refer, &subject);
    EXPECT_FALSE(subject.HasReferrerOfKind(MV_RUNTIME_CLASS(ComponentTestRecorderKind)));  // plain does not count
    EXPECT_TRUE(subject.HasReferrerOfKind(MV_RUNTIME_CLASS(ComponentTestRecorder)));
    // A base class matches too: plainOwner is a ComponentTestRecorder and therefore also a
    // CComponent.
    EXPECT_TRUE(subject.HasReferrerOfKind(MV_RUNTIME_CLASS(CComponent)));

    auto* parkedKind = new ComponentTestRecorderKind;
    CComponentPointer<CComponent> parkedRef(parkedKind, eeComponentPointer_Refer, &subject);
    // The owner now has the right class and the right pointer mode; being parked is the one thing
    // that rules it out.
    parkedKind->ScheduleDeletion();
    EXPECT_FALSE(subject.HasReferrerOfKind(MV_RUNTIME_CLASS(ComponentTestRecorderKind)));
    parkedRef.Reset();
    // A null class gives false even though plainOwner still refers to the subject.
    EXPECT_FALSE(subject.HasReferrerOfKind(nullptr));
}

// --- deletion of a target --------------------------------------------------------------------

struct ModeCase
{
    int mode;
    // Becomes the suffix of the generated test name, so it must be unique in the list and made of
    // letters and digits.
    const char* name;
};

class ComponentDeleteTest : public ComponentTest, public ::testing::WithParamInterface<ModeCase>
{
};

TEST_P(ComponentDeleteTest, DeletingATargetTellsTheOwnerThenResetsThePointer)
{
    ComponentTestRecorder owner;
    auto* target = new ComponentTestRecorder;
    // Runs once for each mode. Plain pointers, though absent from the referrer snapshot, must also
    // be announced and reset, or they would be left dangling.
    CComponentPointer<ComponentTestRecorder> pointer(&owner, GetParam().mode, target);
    CComponentPointerArray<ComponentTestRecorder> array(&owner, GetParam().mode);
    array.Add(target);
    // An empty element takes a slot without adding a reference: the single pointer and elements 0
    // and 2 make the count of 3.
    array.Add(nullptr);
    array.Add(target);
    EXPECT_EQ(target->GetRefCount(), 3);

    // Each owner call comes before its pointer's reset and after the previous pointer's reset.
    std::vector<int> attachedWhenTold;
    owner.onRemoved = [&](CComponent* removed) {
        EXPECT_EQ(removed, static_cast<CComponent*>(target));
        // Untyped: inside ~CComponent the target is no longer a ComponentTestRecorder.
        attachedWhenTold.push_back((pointer.GetTarget() == removed) +
                                   (array.ElementAt(0).GetTarget() == removed) +
                                   (array.ElementAt(2).GetTarget() == removed));
    };
    delete target;

    EXPECT_TRUE(pointer.IsNull());
    EXPECT_EQ(array.GetAt(0), nullptr);
    EXPECT_EQ(array.GetAt(2), nullptr);
    // Resetting an element clears it but keeps its slot, so the indexes of the other elements stay
    // valid.
    EXPECT_EQ(array.GetSize(), 3);
    // The owner is told once per pointer, not once per owner. At the first call all three are
    // attached; each reset then takes one away, giving 3, 2, 1.
    EXPECT_EQ(attachedWhenTold, (std::vector<int>{3, 2, 1}));
}

INSTANTIATE_TEST_SUITE_P(Modes, ComponentDeleteTest,
                         ::testing::Values(ModeCase{eeComponentPointer_Watch, "Watch"},
                                           ModeCase{eeComponentPointer_Refer, "Refer"},
                                           ModeCase{eeComponentPointer_Plain, "Plain"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ComponentTest, OwnerMayDestroyThePointerWhileBeingTold)
{
    ComponentTestRecorder owner, other;
    auto* target = new ComponentTestRecorder;
    auto* pointer = new CComponentPointer<ComponentTestRecorder>(&owner, eeComponentPointer_Watch, target);
    CComponentPointer<ComponentTestRecorder> second(&other, eeComponentPointer_Refer, target);
    owner.onRemoved = [&](CComponent*) {
        // The pointer being announced disappears during the call. The detaching code must not
        // touch it afterwards, yet must still go on to the pointer named second.
        delete pointer;
        pointer = nullptr;
    };
    delete target;
    EXPECT_EQ(pointer, nullptr);
    EXPECT_TRUE(second.IsNull());
    EXPECT_EQ(other.removed.size(), 1u);
}

TEST_F(ComponentTest, OwnerMayResetThePointerWhileBeingTold)
{
    ComponentTestRecorder owner;
    ComponentTestRecorder target;
    CComponentPointerArray<ComponentTestRecorder> members(&owner, eeComponentPointer_Refer);
    members.Add(&target);
    members.Add(&target);
    // Elements leave the array while DetachReferrers is still working through the pointers to
    // target, so that walk has to cope with the list changing under it.
    owner.onRemoved = [&](CComponent* removed) { members.RemoveComponent(removed); };
    // Detaching works on a living target as well: the owner is told and the count drops to 0, but
    // target stays usable.
    target.DetachReferrers();
    EXPECT_EQ(members.GetSize(), 0);
    EXPECT_EQ(target.GetRefCount(), 0);
}

TEST_F(ComponentTest, ReleaseOwnPointersResetsEveryOwnedPointer)
{
    ComponentTestRecorder owner, a, b;
    CComponentPointer<ComponentTestRecorder> p1(&owner, eeComponentPointer_Watch, &a);
    CComponentPointer<ComponentTestRecorder> p2(&owner, eeComponentPointer_Plain, &b);
    // Owned but without a target, so ReleaseOwnPointers also meets a pointer that has nothing to
    // release.
    CComponentPointer<ComponentTestRecorder> empty(&owner, eeComponentPointer_Refer);
    // Owner and target are the same object here, so the reset changes both the owner's own
    // pointers and its referrers, and the owner's count must return to 0.
    CComponentPointer<ComponentTestRecorder> self(&owner, eeComponentPointer_Refer, &owner);
    CComponentPointerArray<ComponentTestRecorder> array(&owner, eeComponentPointer_Refer);
    array.Add(&a);
    array.Add(&b);
    array.Add(&a);

    owner.ReleaseOwnPointers();

    EXPECT_TRUE(p1.IsNull());
    EXPECT_TRUE(p2.IsNull());
    EXPECT_TRUE(self.IsNull());
    for (int i = 0; i < array.GetSize(); ++i)
        EXPECT_EQ(array.GetAt(i), nullptr);
    EXPECT_EQ(a.GetRefCount(), 0);
    EXPECT_EQ(b.GetRefCount(), 0);
    EXPECT_EQ(owner.GetRefCount(), 0);
    EXPECT_TRUE(a.GetReferrerSnapshot()->empty());
}

// --- batches ---------------------------------------------------------------------------------

class BatchTest : public ComponentTest
{
protected:
    // Declared before the pointers, since members are destroyed in reverse order: the pointers
    // detach while their owner and targets still exist.
    ComponentTestRecorder subject, other, watcher;
    // One recorder watches both subjects, so its log shows the delivery order across components.
    CComponentPointer<CComponent> watchSubject{&watcher, eeComponentPointer_Watch, &subject};
    CComponentPointer<CComponent> watchOther{&watcher, eeComponentPointer_Watch, &other};
};

TEST_F(BatchTest, KindsAreCollectedPerComponentAndDeliveredOncePerKindInOrder)
{
    {
        CComponentNotifyBatch batch;
        // Constructing a batch makes it the current one; closing its scope delivers what it
        // collected and puts the previous one back, here none.
        EXPECT_EQ(CComponentNotifyBatch::GetCurrent(), &batch);
        subject.NotifyChanged(9);
        other.NotifyChanged(1);
        subject.NotifyChanged(5);
        subject.NotifyChanged(5);
        subject.NotifyChanged(37);  // bit 5 again
        EXPECT_TRUE(watcher.calls.empty());
    }
    EXPECT_EQ(CComponentNotifyBatch::GetCurrent(), nullptr);
    // Components come out in the order they were first queued, and their kinds in ascending order,
    // not in the order raised. The subject's 9, 5, 5 and 37 leave bits 5 and 9, as 37 - 32 = 5,
    // and bit 5 is delivered once, as kind 5.
    EXPECT_EQ(watcher.calls, (Calls{{&subject, 5}, {&subject, 9}, {&other, 1}}));
}

TEST_F(BatchTest, ModeOneDeliversKindsBelowThreeAtOnce)
{
    {
        CComponentNotifyBatch batch(CComponentNotifyBatch::eCollectFromKind3);
        subject.NotifyChanged(0);
        subject.NotifyChanged(2);
        subject.NotifyChanged(3);
        // In this mode kinds 0 and 2 pass straight through while the batch is open; 3 is the first
        // kind to be held back.
        EXPECT_EQ(watcher.calls, (Calls{{&subject, 0}, {&subject, 2}}));
    }
    EXPECT_EQ(watcher.calls, (Calls{{&subject, 0}, {&subject, 2}, {&subject, 3}}));
}

TEST_F(BatchTest, ComponentQueuedInAnOuterBatchIsDeliveredAtOnceInTheInner)
{
    {
        CComponentNotifyBatch outer;
        // Queues the subject in outer. It stays claimed by that batch, so inner cannot collect it
        // as well.
        subject.NotifyChanged(4);
        {
            CComponentNotifyBatch inner;
            subject.NotifyChanged(6);  // queued in outer: at once
            other.NotifyChanged(7);    // queued in inner
            EXPECT_EQ(watcher.calls, (Calls{{&subject, 6}}));
        }
        EXPECT_EQ(CComponentNotifyBatch::GetCurrent(), &outer);
        EXPECT_EQ(watcher.calls, (Calls{{&subject, 6}, {&other, 7}}));
    }
    // Kind 4 was raised first and arrives last. Immediate delivery can overtake a queued kind, so
    // handlers cannot rely on the order in which changes were raised.
    EXPECT_EQ(watcher.calls, (Calls{{&subject, 6}, {&other, 7}, {&subject, 4}}));
}

TEST_F(BatchTest, NotificationsRaisedDuringDeliveryGoToTheOuterBatch)
{
    watcher.onNotify = [&](CComponent* source, uint32_t) {
        // The watcher also receives other's change later; without this test the handler would
        // raise kind 8 again in answer to it.
        if (source == &subject)
            other.NotifyChanged(8);
    };
    {
        CComponentNotifyBatch outer;
        {
            CComponentNotifyBatch inner;
            subject.NotifyChanged(1);
        }
        // By the time inner delivers, it no longer collects: a change raised by a handler lands in
        // outer instead of being added to the queue being emptied.
        EXPECT_EQ(watcher.calls, (Calls{{&subject, 1}}));  // other's change waits for outer
    }
    EXPECT_EQ(watcher.calls, (Calls{{&subject, 1}, {&other, 8}}));
}

TEST_F(BatchTest, ComponentQueuedInAnotherThreadsBatchIsDeliveredAtOnce)
{
    CComponentNotifyBatch batch;
    subject.NotifyChanged(2);  // claimed by this thread's batch
    // Each thread has its own current batch. The join comes before this thread's batch closes, so
    // the two threads do not write the watcher's log at the same time.
    std::thread([&] {
        CComponentNotifyBatch theirs;
        // The subject is still claimed by the first thread's batch, so this thread's batch cannot
        // queue it and the watcher is called here, on this thread.
        subject.NotifyChanged(3);
        EXPECT_EQ(watcher.calls, (Calls{{&subject, 3}}));
    }).join();
}

TEST_F(BatchTest, ComponentDestroyedWhileQueuedIsNotDelivered)
{
    auto* doomed = new ComponentTestRecorder;
    CComponentPointer<CComponent> watchDoomed(&watcher, eeComponentPointer_Watch, doomed);
    {
        CComponentNotifyBatch batch;
        doomed->NotifyChanged(1);
        subject.NotifyChanged(2);
        // The destructor has to take the component out of the open batch; otherwise the closing
        // brace would deliver through a freed address.
        delete doomed;
    }
    EXPECT_EQ(watcher.calls, (Calls{{&subject, 2}}));
}

TEST_F(BatchTest, ComponentDestroyedByAHandlerDuringDeliveryStopsItsDelivery)
{
    auto* doomed = new ComponentTestRecorder;
    ComponentTestRecorder second;
    CComponentPointer<CComponent> w1(&watcher, eeComponentPointer_Watch, doomed);
    // Attached last and so listed first, which lets this owner's handler run before the other
    // watcher is reached.
    CComponentPointer<CComponent> w2(&second, eeComponentPointer_Watch, doomed);
    // Watcher snapshot order: second, watcher. The first handler destroys the component.
    second.onNotify = [&](CComponent* source, uint32_t) {
        if (source == doomed)
            delete doomed;
    };
    {
        CComponentNotifyBatch batch;
        doomed->NotifyChanged(1);
        doomed->NotifyChanged(2);
        subject.NotifyChanged(3);
    }
    // One call means kind 1 only: kind 2, still pending for the same component, was dropped.
    EXPECT_EQ(second.calls.size(), 1u);
    // The watcher's turn for kind 1 came after the destruction, so it hears nothing of doomed. The
    // rest of the batch still goes out.
    EXPECT_EQ(watcher.calls, (Calls{{&subject, 3}}));
}

// A component queued in a batch of another thread and destroyed here leaves that batch: the
// batch delivers the others and never the destroyed one.
TEST_F(BatchTest, ComponentDestroyedOnAnotherThreadWhileQueuedThereIsNotDelivered)
{
    auto* doomed = new ComponentTestRecorder;
    CComponentPointer<CComponent> watchDoomed(&watcher, eeComponentPointer_Watch, doomed);
    std::promise<void> queued;
    std::promise<void> destroyed;
    std::thread owner([&] {
        CComponentNotifyBatch batch;
        doomed->NotifyChanged(1);
        subject.NotifyChanged(2);
        queued.set_value();
        // Keeps the batch open until the other thread has finished the deletion, so delivery
        // starts with doomed already gone.
        destroyed.get_future().wait();
    });
    queued.get_future().wait();
    delete doomed;
    destroyed.set_value();
    // Delivery runs on the owner thread as its batch closes, so the log may be read only after
    // this join.
    owner.join();
    EXPECT_EQ(watcher.calls, (Calls{{&subject, 2}}));
}

// Destroyed on another thread while its handler runs: the destruction waits for the handler to
// return, and no further kind is delivered.
TEST_F(BatchTest, ComponentDestroyedWhileAnotherThreadRunsItsHandlerWaitsForTheHandler)
{
    auto* doomed = new ComponentTestRecorder;
    CComponentPointer<CComponent> watchDoomed(&watcher, eeComponentPointer_Watch, doomed);
    std::promise<void> inHandler;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> handlerReturned{false};
    std::atomic<bool> deleteDone{false};
    std::atomic<bool> destructionStarted{false};
    bool deletedBeforeReturn = false;
    // Called on the destroying thread from inside the component's destructor, which makes it the
    // signal that destruction is under way.
    watcher.onRemoved = [&](CComponent*) { destructionStarted = true; };
    watcher.onNotify = [&](CComponent* source, uint32_t kind) {
        // Lets only the first kind through to the promise; setting it a second time would throw. A
        // wrongly delivered kind 4 would still be logged and caught by the size check at the end.
        if (source != doomed || kind != 1)
            return;
        inHandler.set_value();
        released.wait();
        // The destroyer has detached its watchers; it leaves the batch next.
        while (!destructionStarted.load())
            std::this_thread::yield();
        // Gives the destroyer time to finish if it fails to wait. When it does wait, the result
        // does not depend on this length.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // Must read false: the delete on the other thread may complete only after this handler
        // returns. The plain bool is enough because it is read after the owner thread is joined.
        deletedBeforeReturn = deleteDone.load();
        handlerReturned = true;
    };
    std::thread owner([&] {
        CComponentNotifyBatch batch;
        doomed->NotifyChanged(1);
        // Collected together with kind 1 and due after it. By then the component has been
        // destroyed, so this kind must be dropped.
        doomed->NotifyChanged(4);
    });
    inHandler.get_future().wait();
    std::thread destroyer([&] {
        delete doomed;
        deleteDone = true;
    });
    // Released only once the destroyer thread has been launched, as the handler goes on to wait
    // for the destruction to begin.
    release.set_value();
    destroyer.join();
    owner.join();
    EXPECT_TRUE(handlerReturned.load());
    EXPECT_FALSE(deletedBeforeReturn) << "the component went while its handler ran";
    ASSERT_EQ(watcher.calls.size(), 1u) << "kind 4 was delivered to a destroyed component";
}

}  // namespace
