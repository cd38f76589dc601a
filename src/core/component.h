// CComponent: the base of every configuration object and every queued request.
//
// A component carries
//   - a reference count that component pointers and references raise and lower (Release never
//     deletes; the owner's logic deletes, see ScheduleDeletion);
//   - its general lock (the IxLockable slot) and a separate reference lock that guards only the
//     pointer bookkeeping below;
//   - the list of the component pointers it owns that have had a target, and the list of the
//     pointers aimed at it, with cached immutable snapshots of the objects holding referring and
//     watching ones;
//   - change notification by kind (0..31), delivered to the watchers' OnReferenceNotify at once
//     or collected per thread in a CComponentNotifyBatch;
//   - deferred deletion: a deleted component is parked on a process-wide list and freed by the
//     purge once it has been parked for 120 seconds.
//
// Deleting a configuration object: unregister it, ReleaseOwnPointers, DetachReferrers,
// ScheduleDeletion. A queued request retires with ReleaseOwnPointers and ScheduleDeletion.
//
// Lock order of the bookkeeping: a pointer's own lock, then a target's or owner's reference
// lock, then the deferred-deletion lock. Code holding a reference lock takes a pointer's lock
// only without waiting and no other reference lock; OnComponentRemoved and OnReferenceNotify
// are called with no reference lock held.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/archive.h"
#include "core/cx_time.h"
#include "core/read_write_lock.h"

class CComponent;
class CComponentNotifyBatch;
class CComponentPointerBase;
class CTimeline_Timer;

/// Immutable list of the objects that hold pointers of one kind to a component. Built at most
/// once per change of the pointer lists, shared, and never changed once published; iterate it
/// without any lock. The object keeps its list alive, so
///     for (CComponent* user : component->GetReferrerSnapshot()) ...
/// is safe while other threads change the pointers.
class CComponentSnapshot
{
public:
    using List = std::vector<CComponent*>;

    CComponentSnapshot() = default;
    explicit CComponentSnapshot(std::shared_ptr<const List> list) : m_List(std::move(list)) {}

    List::const_iterator begin() const { return Items().begin(); }
    List::const_iterator end() const { return Items().end(); }
    size_t size() const { return Items().size(); }
    bool empty() const { return Items().empty(); }
    CComponent* operator[](size_t index) const { return Items()[index]; }
    const List& operator*() const { return Items(); }
    const List* operator->() const { return &Items(); }
    /// True when both share one published list.
    bool IsSameList(const CComponentSnapshot& other) const { return m_List == other.m_List; }

private:
    const List& Items() const { return m_List ? *m_List : Empty(); }
    static const List& Empty();

    std::shared_ptr<const List> m_List;
};

/// Head of the list of component pointers an object owns (the links live in the pointers).
class ComponentPointerOwner
{
public:
    virtual ~ComponentPointerOwner() = default;

protected:
    ComponentPointerOwner() = default;
    // A copy owns none of the original's pointers.
    ComponentPointerOwner(const ComponentPointerOwner&) {}
    ComponentPointerOwner& operator=(const ComponentPointerOwner&) { return *this; }

private:
    friend class CComponent;
    friend class CComponentPointerBase;
    CComponentPointerBase* m_pOwnedPointers = nullptr;  // guarded by the reference lock
};

/// An object with a general lock: code takes it through a CxLockGuard on GetLockSlot() in kind 1
/// (shared) or 2 (exclusive) when it reads or changes the object.
class IxLockable
{
public:
    /// The object's lock slot (usable on const objects: locking is not a change).
    CxLockSlot* GetLockSlot() const { return &m_LockSlot; }

protected:
    IxLockable() = default;
    ~IxLockable() = default;

private:
    mutable CxLockSlot m_LockSlot;
};

/// Describes a deferred-action entry for traces (its owner and label). The timeline code
/// installs it; without one an entry is shown by its address.
using TimelineTimerDescriber = std::string (*)(const CTimeline_Timer& timer);
/// Installs the describer (nullptr removes it) and returns the one installed before.
TimelineTimerDescriber SetTimelineTimerDescriber(TimelineTimerDescriber describer);

class CComponent : public CObject, public ComponentPointerOwner, public IxLockable
{
    MV_DECLARE_DYNCREATE(CComponent)

public:
    /// Marker: alive, not yet asked whether it accepts notifications.
    static constexpr uint32_t kMarkerUnasked = 0xACDCDCACu;
    /// Marker: alive, asked, accepts notifications as a watcher.
    static constexpr uint32_t kMarkerWatcher = 0xDCACACDCu;
    /// Marker: alive, asked, declines (its pointers are never put on watching lists).
    static constexpr uint32_t kMarkerDeclines = 0xDEAEAEDEu;
    /// Marker: destroyed (set first thing in the destructor).
    static constexpr uint32_t kMarkerDestroyed = 0;

    /// Parking stamps are rounded down to this many 100-ns units (30 s).
    static constexpr uint64_t kDeletionStampRounding = 30 * kTicksPerSecond;
    /// A parked object is freed once its stamp is more than this many milliseconds old.
    static constexpr uint64_t kDeletionDelayMs = 120'000;

    CComponent();
    /// A copy starts with its own, empty bookkeeping (no holders, no pointers, not parked).
    CComponent(const CComponent& other);
    CComponent& operator=(const CComponent& other);
    /// Marks the object destroyed, takes it off the deletion list and resets every pointer
    /// aimed at it (after telling each owner). Owned pointers are members of derived classes and
    /// are gone before this runs.
    ~CComponent() override;

    // --- virtual operations ------------------------------------------------------------------

    /// Adds a holder; when the count becomes 1 a parked object leaves the deletion list.
    /// Returns the new count.
    virtual int32_t AddRef();
    /// Removes a holder unless the count already is 0; returns the new count. Never deletes and
    /// never parks; classes freed with their last holder override it and call ScheduleDeletion
    /// when the result is 0. A pointer calls it under the object's reference lock, so an
    /// override parks at most; it never deletes anything.
    virtual int32_t Release();
    /// The number of holders.
    virtual int32_t GetRefCount() const;
    /// Adds a holder without taking a parked object off the deletion list (AddRef would), for a
    /// short-lived holder of an object that may be deleted meanwhile (CComponentHold). The purge
    /// leaves a held object alone; Release lets go. Returns the new count.
    int32_t AddHold() { return m_RefCount.fetch_add(1, std::memory_order_acq_rel) + 1; }
    /// Announces a change of `kind` (0..31; larger kinds use bit kind % 32 in batches) to the
    /// watchers: collected by the thread's open batch when it accepts the component, otherwise
    /// delivered at once to every watcher but the component itself.
    virtual void NotifyChanged(uint32_t kind);
    /// Called on a watcher for each change of a watched object `source`. Also the probe of
    /// whether the object accepts notifications: called once with a null source and kind 0, and
    /// an object answering true is a watcher from then on. False here.
    virtual bool OnReferenceNotify(CComponent* source, uint32_t kind);
    /// Called on the owner of a pointer just before that pointer is reset because its target
    /// `component` goes away. Runs with no bookkeeping lock held; it may reset or destroy the
    /// pointer itself. Does nothing here.
    virtual void OnComponentRemoved(CComponent* component);
    /// Called by the timeline thread when a deferred-action entry owned by the object is due.
    /// The base writes an alert trace line; every class that schedules entries overrides it.
    virtual void OnTimelineEvent(std::shared_ptr<CTimeline_Timer> timer);

    // --- pointer bookkeeping -----------------------------------------------------------------

    /// Resets every pointer this object owns (each releases its target).
    void ReleaseOwnPointers();
    /// Resets every pointer aimed at this object, first telling each pointer's owner through
    /// OnComponentRemoved.
    void DetachReferrers();
    /// True when an object of class `cls` (or derived), not parked for deletion, holds a
    /// referring pointer to this one.
    bool HasReferrerOfKind(const CRuntimeClass* cls) const;
    /// The objects holding referring pointers (watch and refer modes) to this one; an owner
    /// holding consecutive list entries is listed once; parked owners are left out.
    CComponentSnapshot GetReferrerSnapshot() const;
    /// The objects holding watching pointers to this one (same rules).
    CComponentSnapshot GetWatcherSnapshot() const;

    // --- deferred deletion -------------------------------------------------------------------

    /// True while the object is parked on the deferred-deletion list.
    bool IsDeletePending() const { return m_DeletionStamp.load(std::memory_order_acquire) != 0; }
    /// When the object was parked, rounded down to 30 s; 0 while not parked.
    CxTime GetDeletionStamp() const { return m_DeletionStamp.load(std::memory_order_acquire); }
    /// Parks the object on the deferred-deletion list (again, with a new stamp, when it already
    /// is there).
    void ScheduleDeletion();
    /// Frees parked objects. Without `force`: nothing while no configuration document is open
    /// (see SetDocumentOpenQuery); otherwise frees at most one object, the oldest one without
    /// holders whose stamp is more than 120 s old. With `force`: frees every parked object.
    /// The request thread calls it without `force`, the configuration root with `force` when
    /// it is destroyed. Returns the number of objects freed.
    static int PurgeDeletedComponents(bool force);
    /// Number of parked objects (diagnostics).
    static size_t GetDeferredDeletionCount();
    /// The most objects the deferred-deletion list keeps (a setting; 0 restores the default):
    /// past it the purge frees the oldest that nothing holds before their delay is up, traced.
    static constexpr size_t kDefaultDeferredDeletionLimit = 40'000;
    static size_t GetDeferredDeletionLimit();
    static void SetDeferredDeletionLimit(size_t limit);

    /// The marker (see kMarker...).
    uint32_t GetMarker() const { return m_Marker.load(std::memory_order_acquire); }

private:
    friend class CComponentNotifyBatch;
    friend class CComponentPointerBase;

    /// Decides once whether this object watches (probe through OnReferenceNotify(null, 0)).
    bool AcceptsNotifications();
    using SnapshotList = std::shared_ptr<const CComponentSnapshot::List>;
    CComponentSnapshot BuildSnapshot(SnapshotList& cache, bool watching) const;
    /// Takes the object off the deletion list when it is on it.
    void LeaveDeletionList();

    // Change notification (owned by the batch that claimed the component).
    std::atomic<CComponentNotifyBatch*> m_pBatch{nullptr};
    std::atomic<CComponent*> m_pNextInBatch{nullptr};
    std::atomic<uint32_t> m_PendingKinds{0};

    std::atomic<int32_t> m_RefCount{0};

    // Guarded by the reference lock: the list of pointers aimed here, both snapshots and the
    // owned list.
    mutable CxLockSlot m_RefLock;
    mutable SnapshotList m_ReferrerSnapshot;  // empty: must be rebuilt
    mutable SnapshotList m_WatcherSnapshot;
    CComponentPointerBase* m_pAllPointers = nullptr;

    // Deferred deletion: links guarded by the deletion-list lock; the stamp is written under it
    // and read anywhere.
    CComponent* m_pNewer = nullptr;
    CComponent* m_pOlder = nullptr;
    std::atomic<uint64_t> m_DeletionStamp{0};

    std::atomic<uint32_t> m_Marker{kMarkerUnasked};
};
