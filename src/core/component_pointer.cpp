#include "core/component_pointer.h"

#include <cstdio>
#include <cstdlib>
#include <thread>

namespace {

uint8_t PointerModeOf(int mode)
{
    return mode == eeComponentPointer_Watch || mode == eeComponentPointer_Refer
               ? static_cast<uint8_t>(mode)
               : static_cast<uint8_t>(eeComponentPointer_Plain);
}

// Serialises every change of every CComponentReference. Never destroyed, so references in
// objects torn down at exit still find it.
CxReadWriteLockObject& ReferenceLock()
{
    static CxReadWriteLockObject* const lock = new CxReadWriteLockObject;
    return *lock;
}

}  // namespace

// --- list links ------------------------------------------------------------------------------

void CComponentPointerBase::PushFront(CComponentPointerBase*& head, CComponentPointerBase* pointer,
                                      LinkMember link)
{
    Link& own = pointer->*link;
    own.prev = nullptr;
    own.next = head;
    if (head)
        (head->*link).prev = pointer;
    head = pointer;
}

void CComponentPointerBase::Unlink(CComponentPointerBase*& head, CComponentPointerBase* pointer,
                                   LinkMember link)
{
    Link& own = pointer->*link;
    if (own.prev)
        (own.prev->*link).next = own.next;
    else if (head == pointer)
        head = own.next;
    if (own.next)
        (own.next->*link).prev = own.prev;
    own.prev = own.next = nullptr;
}

// --- pointer ---------------------------------------------------------------------------------

uintptr_t CComponentPointerBase::InitialState(CComponent* owner, int mode)
{
    const uintptr_t address = reinterpret_cast<uintptr_t>(owner);
    if ((address & ~kOwnerBits) != 0)
    {
        // Not representable: an address above 48 bits or a misaligned owner. Continuing would
        // link the pointer to a wrong owner.
        std::fputs("component pointer: owner address does not fit the pointer's word\n", stderr);
        std::abort();
    }
    return address | PointerModeOf(mode);
}

CComponentPointerBase::CComponentPointerBase(CComponent* owner, int mode, CComponent* target)
    : m_State(InitialState(owner, mode))
{
    // No list holds the pointer yet, so nothing can reach it: its own lock is not needed.
    if (target)
        Retarget(target, WatchesNewTarget(target));
}

CComponentPointerBase::~CComponentPointerBase()
{
    SetTarget(nullptr);
    if (m_State.load(std::memory_order_acquire) & kOwnerListed)
    {
        CComponent* owner = GetOwner();
        CxLockGuard ref(&owner->m_RefLock, CxLockGuard::eLockWrite);
        Unlink(owner->m_pOwnedPointers, this, &CComponentPointerBase::m_Owned);
    }
    // Out of every list now, so no new pin can be taken. A thread that found the pointer in a
    // list before is still resetting it (a short SetTarget): let it finish.
    while ((m_State.load(std::memory_order_acquire) & kPinBits) != 0)
        std::this_thread::yield();
}

bool CComponentPointerBase::ResetIfTarget(const CComponent* component)
{
    if (!component || GetTarget() != component)
        return false;
    CxLockGuard own(GetLockSlot(), CxLockGuard::eLockWrite);
    CComponent* target = m_pTarget.load(std::memory_order_relaxed);
    if (target != component)
        return false;
    DetachFrom(target);
    return true;
}

bool CComponentPointerBase::WatchesNewTarget(CComponent* target) const
{
    CComponent* owner = GetOwner();
    return target && owner && GetMode() == eeComponentPointer_Watch && owner->AcceptsNotifications();
}

CComponent* CComponentPointerBase::SetTarget(CComponent* target)
{
    if (m_pTarget.load(std::memory_order_acquire) == target)
        return target;
    const bool watching = WatchesNewTarget(target);

    CxLockGuard own(GetLockSlot(), CxLockGuard::eLockWrite);
    if (m_pTarget.load(std::memory_order_relaxed) == target)
        return target;  // another thread set it meanwhile
    Retarget(target, watching);
    return target;
}

CComponent* CComponentPointerBase::SetTargetUnshared(CComponent* target)
{
    if (m_pTarget.load(std::memory_order_relaxed) != target)
        Retarget(target, WatchesNewTarget(target));
    return target;
}

void CComponentPointerBase::Retarget(CComponent* target, bool watching)
{
    if (CComponent* old = m_pTarget.load(std::memory_order_relaxed))
        DetachFrom(old);
    if (!target)
        return;
    // One reference lock at a time: the owner's first, released before the target's.
    JoinOwner();
    AttachTo(target, watching);
}

void CComponentPointerBase::JoinOwner()
{
    CComponent* owner = GetOwner();
    if (!owner || (m_State.load(std::memory_order_relaxed) & kOwnerListed))
        return;
    CxLockGuard ref(&owner->m_RefLock, CxLockGuard::eLockWrite);
    PushFront(owner->m_pOwnedPointers, this, &CComponentPointerBase::m_Owned);
    m_State.fetch_or(kOwnerListed, std::memory_order_release);
}

void CComponentPointerBase::AttachTo(CComponent* target, bool watching)
{
    // The reference comes first, so a parked target leaves the deletion list before anything
    // can see it linked; the reference lock is taken afterwards and nothing is taken under it.
    target->AddRef();
    CxLockGuard ref(&target->m_RefLock, CxLockGuard::eLockWrite);
    PushFront(target->m_pAllPointers, this, &CComponentPointerBase::m_All);
    if (Refers())
        target->m_ReferrerSnapshot.reset();
    if (watching)
    {
        m_State.fetch_or(kWatchLinked, std::memory_order_relaxed);
        target->m_WatcherSnapshot.reset();
    }
    m_pTarget.store(target, std::memory_order_release);
}

void CComponentPointerBase::DetachFrom(CComponent* target)
{
    CxLockGuard ref(&target->m_RefLock, CxLockGuard::eLockWrite);
    Unlink(target->m_pAllPointers, this, &CComponentPointerBase::m_All);
    if (Refers())
        target->m_ReferrerSnapshot.reset();
    if (IsWatchLinked())
    {
        m_State.fetch_and(~kWatchLinked, std::memory_order_relaxed);
        target->m_WatcherSnapshot.reset();
    }
    m_pTarget.store(nullptr, std::memory_order_release);
    // Still under the reference lock, so a destructor running DetachReferrers on another
    // thread cannot finish before the release is done. An override that parks the object
    // takes the deletion-list lock, which is taken after reference locks only.
    target->Release();
}

// --- plain reference -------------------------------------------------------------------------

void CComponentReferenceBase::Assign(CComponent* target)
{
    CComponent* old;
    {
        CxLockGuard guard(&ReferenceLock(), CxLockGuard::eLockWrite);
        old = m_pTarget.load(std::memory_order_relaxed);
        if (old == target)
            return;
        if (target)
            target->AddRef();
        m_pTarget.store(target, std::memory_order_release);
    }
    if (old)
        old->Release();
}
