/*
 * Keeps the ties between components and the pointers aimed at them: it counts holders, passes
 * changes to watchers and takes the ties apart when a component goes away. Watchers and referrers
 * are read from cached lists built under the reference lock and then used without it, so handlers
 * may change pointers while a loop runs. Teardown handles one pointer at a time: it picks it under
 * the lock, lets the lock go to reset it or call its owner, then looks at the list again.
 */
#include "core/component.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <utility>

#include "core/component_notify_batch.h"
#include "core/component_pointer.h"
#include "core/seam_registry.h"
#include "core/trace.h"

MV_IMPLEMENT_DYNCREATE(CComponent, CObject)

namespace {

// Atomic, because it may be replaced while another thread is describing a timer.
std::atomic<TimelineTimerDescriber> g_TimelineTimerDescriber{nullptr};

// Source unit and line the unhandled-timeline-event warning names.
constexpr const char* kComponentSourceUnit = "component";
// A fixed number, not the current line of the code, so the warning's text stays the same when code
// moves.
constexpr int kUnhandledTimelineEventLine = 228;

}  // namespace

TimelineTimerDescriber SetTimelineTimerDescriber(TimelineTimerDescriber describer)
{
    // Swaps in one step, so the caller gets exactly the describer it replaced and can put it back
    // later.
    return g_TimelineTimerDescriber.exchange(describer);
}

CComponent::CComponent() = default;

CComponent::CComponent(const CComponent& other)
    : CObject(other), ComponentPointerOwner(other), IxLockable()
{
}

CComponent& CComponent::operator=(const CComponent& other)
{
    // Only the CObject part is assigned. Count, lists, marker and lock belong to this address,
    // which other objects' pointers already aim at.
    CObject::operator=(other);
    return *this;
}

CComponent::~CComponent()
{
    m_Marker.store(kMarkerDestroyed, std::memory_order_release);
    LeaveDeletionList();
    // Derived parts are already gone, so owners told from here can use the component only as a
    // plain CComponent. Calling DetachReferrers before deletion tells them while it is still
    // whole.
    DetachReferrers();
    if (m_pBatch.load(std::memory_order_acquire) && !CComponentNotifyBatch::Forget(this))
        TraceAlert("*** Component %p destroyed while a handler of another thread still ran for it\v",
                   static_cast<void*>(this));
    CxLockGuard guard(&m_RefLock, CxLockGuard::eLockWrite);
    // Drops only the component's share; a reader still holding a snapshot keeps its list alive.
    m_ReferrerSnapshot.reset();
    m_WatcherSnapshot.reset();
}

// --- reference count -------------------------------------------------------------------------

int32_t CComponent::AddRef()
{
    const int32_t count = m_RefCount.fetch_add(1, std::memory_order_acq_rel) + 1;
    // Only the step from 0 to 1 takes a parked object back.
    if (count == 1 && IsDeletePending())
        LeaveDeletionList();
    return count;
}

int32_t CComponent::Release()
{
    int32_t count = m_RefCount.load(std::memory_order_relaxed);
    // A plain decrement could take 0 to -1. A failed exchange reloads `count`, so the test for 0
    // is repeated with the fresh value. On success `count` still holds the old value: 3 returns 2.
    while (count > 0 &&
           !m_RefCount.compare_exchange_weak(count, count - 1, std::memory_order_acq_rel,
                                             std::memory_order_relaxed))
    {
    }
    return count > 0 ? count - 1 : 0;
}

int32_t CComponent::GetRefCount() const
{
    return m_RefCount.load(std::memory_order_acquire);
}

// --- notification ----------------------------------------------------------------------------

void CComponent::NotifyChanged(uint32_t kind)
{
    CComponentNotifyBatch* batch = CComponentNotifyBatch::GetCurrent();
    if (batch && batch->Accept(this, kind))
        return;
    // The loop runs over a fixed list with no reference lock held, so a watcher may attach or
    // reset pointers in its handler; such changes show up in the next snapshot.
    for (CComponent* watcher : GetWatcherSnapshot())
        if (watcher != this)
            watcher->OnReferenceNotify(this, kind);
}

bool CComponent::OnReferenceNotify(CComponent* /*source*/, uint32_t /*kind*/)
{
    return false;
}

void CComponent::OnComponentRemoved(CComponent* /*component*/)
{
}

void CComponent::OnTimelineEvent(std::shared_ptr<CTimeline_Timer> timer)
{
    std::string description;
    // Loaded once into a local, so removing the describer between the test and the call cannot
    // leave a null call. A null timer takes the other branch and prints as 00000000.
    if (const TimelineTimerDescriber describe = g_TimelineTimerDescriber.load(); describe && timer)
        description = describe(*timer);
    else
    {
        char text[24];
        std::snprintf(text, sizeof text, "%08" PRIxPTR, reinterpret_cast<uintptr_t>(timer.get()));
        description = text;
    }
    TraceAlert("- Warning: %s %d - Unhandled Timeline Event: %s\v", kComponentSourceUnit,
               kUnhandledTimelineEventLine, description.c_str());
}

bool CComponent::AcceptsNotifications()
{
    uint32_t marker = m_Marker.load(std::memory_order_acquire);
    if (marker == kMarkerUnasked)
    {
        // The probe is virtual and its answer sticks. Asked while a base constructor is still
        // running, it would miss the derived override and mark the object as declining for good.
        const uint32_t decided = OnReferenceNotify(nullptr, 0) ? kMarkerWatcher : kMarkerDeclines;
        // Two threads may both probe, but only the first answer is stored. The loser's failed
        // exchange loads that answer into `marker`, so both return the same result.
        if (m_Marker.compare_exchange_strong(marker, decided, std::memory_order_acq_rel))
            marker = decided;
    }
    return marker == kMarkerWatcher;
}

// --- pointer bookkeeping ---------------------------------------------------------------------
//
// A pointer found in a list is used after the list's reference lock is dropped (resetting it
// takes its own lock, which must come first). Its pin keeps it alive meanwhile: the pin is taken
// while the pointer is still listed, and the pointer's destructor leaves every list before it
// waits for the pins to go.

class CComponentPointerBase::Pin
{
public:
    Pin() = default;
    explicit Pin(CComponentPointerBase* pointer) : m_pPointer(pointer)
    {
        if (pointer)
            pointer->AddPin();
    }
    // Empties the source, so one AddPin is matched by exactly one DropPin.
    Pin(Pin&& other) noexcept : m_pPointer(std::exchange(other.m_pPointer, nullptr)) {}
    Pin& operator=(Pin&& other) noexcept
    {
        if (this != &other)
        {
            Drop();
            m_pPointer = std::exchange(other.m_pPointer, nullptr);
        }
        return *this;
    }
    ~Pin() { Drop(); }

    CComponentPointerBase* Get() const { return m_pPointer; }

private:
    void Drop()
    {
        // The last access to the pointer: after it the destructor may free it.
        if (m_pPointer)
            m_pPointer->DropPin();
        m_pPointer = nullptr;
    }

    CComponentPointerBase* m_pPointer = nullptr;
};

void CComponent::ReleaseOwnPointers()
{
    // Under the reference lock: the first attached pointer from `pointer` on, pinned.
    auto firstAttached = [](CComponentPointerBase* pointer) {
        // Pointers without a target can still be listed and are passed over. With A empty and B
        // and C attached, the walk begins at B.
        while (pointer && pointer->IsNull())
            pointer = pointer->m_Owned.next;
        return CComponentPointerBase::Pin(pointer);
    };
    CComponentPointerBase::Pin pin;
    {
        CxLockGuard ref(&m_RefLock, CxLockGuard::eLockRead);
        pin = firstAttached(m_pOwnedPointers);
    }
    while (CComponentPointerBase* pointer = pin.Get())
    {
        pointer->SetTarget(nullptr);
        CxLockGuard ref(&m_RefLock, CxLockGuard::eLockRead);
        // A pointer destroyed meanwhile has left the list (its links are cleared): start over.
        const bool listed = pointer->m_Owned.prev || m_pOwnedPointers == pointer;
        // The head has no `prev` either, hence the second test in `listed`. The new pin is taken
        // before the assignment drops the old one.
        pin = firstAttached(listed ? pointer->m_Owned.next : m_pOwnedPointers);
    }
}

void CComponent::DetachReferrers()
{
    // Only compared, never followed, because the owner may have destroyed that pointer. Each
    // pointer gets up to two turns at the head of the list: on the first its owner is told, on the
    // second, if it is still there, it is reset. A pointer without an owner just waits for its
    // second turn.
    const CComponentPointerBase* told = nullptr;  // the pointer whose owner was told last
    for (;;)
    {
        CComponent* owner = nullptr;
        // Declared outside the locked block, so the pin lasts through the reset and is dropped
        // after the lock.
        CComponentPointerBase::Pin pin;
        {
            CxLockGuard ref(&m_RefLock, CxLockGuard::eLockRead);
            CComponentPointerBase* pointer = m_pAllPointers;
            if (!pointer)
                return;
            if (pointer == told)
                pin = CComponentPointerBase::Pin(pointer);  // told, and still first: reset it
            else
            {
                told = pointer;
                owner = pointer->GetOwner();
            }
        }
        // Passes this object along, because another thread may have aimed the pointer elsewhere
        // since the lock was dropped.
        if (CComponentPointerBase* pointer = pin.Get())
            pointer->ResetIfTarget(this);
        else if (owner)
            owner->OnComponentRemoved(this);  // may reset or destroy the pointer itself
    }
}

const CComponentSnapshot::List& CComponentSnapshot::Empty()
{
    // One shared list, so begin() and end() of an empty snapshot belong to the same vector.
    static const List empty;
    return empty;
}

CComponentSnapshot CComponent::BuildSnapshot(SnapshotList& cache, bool watching) const
{
    {
        CxLockGuard ref(&m_RefLock, CxLockGuard::eLockRead);
        if (cache)
            return CComponentSnapshot(cache);
    }
    // A reader never upgrades: build under the write lock, checking the cache again.
    CxLockGuard ref(&m_RefLock, CxLockGuard::eLockWrite);
    // Another thread may have built the list between the two locks.
    if (cache)
        return CComponentSnapshot(cache);
    auto owners = std::make_shared<CComponentSnapshot::List>();
    owners->reserve(static_cast<size_t>(std::max(GetRefCount(), 0)));
    // Merges only neighbouring entries: owners A, A, B, A give A, B, A.
    const CComponent* last = nullptr;
    for (CComponentPointerBase* pointer = m_pAllPointers; pointer; pointer = pointer->m_All.next)
    {
        if (watching ? !pointer->IsWatchLinked() : !pointer->Refers())
            continue;
        CComponent* owner = pointer->GetOwner();
        if (!owner || owner == last || owner->IsDeletePending())
            continue;
        owners->push_back(owner);
        last = owner;
    }
    cache = std::move(owners);
    return CComponentSnapshot(cache);
}

CComponentSnapshot CComponent::GetReferrerSnapshot() const
{
    return BuildSnapshot(m_ReferrerSnapshot, false);
}

CComponentSnapshot CComponent::GetWatcherSnapshot() const
{
    return BuildSnapshot(m_WatcherSnapshot, true);
}

bool CComponent::HasReferrerOfKind(const CRuntimeClass* cls) const
{
    if (!cls)
        return false;
    // The cached list may be older than an owner's parking, so that is checked again here.
    for (const CComponent* owner : GetReferrerSnapshot())
        if (!owner->IsDeletePending() && owner->IsKindOf(cls))
            return true;
    return false;
}

MV_SEAM("TimelineTimerDescriber", g_TimelineTimerDescriber);
