#include "core/component_pointer.h"

#include <thread>

namespace {

CComponent* ReferrerFor(CComponent* owner, int mode)
{
    return mode == eeComponentPointer_Watch || mode == eeComponentPointer_Refer ? owner : nullptr;
}

CComponent* WatcherFor(CComponent* owner, int mode)
{
    return mode == eeComponentPointer_Watch ? owner : nullptr;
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

CComponentPointerBase::CComponentPointerBase(CComponent* owner, int mode, CComponent* target)
    : m_pOwner(owner), m_pReferrer(ReferrerFor(owner, mode)), m_pWatcher(WatcherFor(owner, mode))
{
    if (owner)
    {
        CxLockGuard ref(&owner->m_RefLock, CxLockGuard::eLockWrite);
        PushFront(owner->m_pOwnedPointers, this, &CComponentPointerBase::m_Owned);
    }
    if (target)
        SetTarget(target);
}

CComponentPointerBase::~CComponentPointerBase()
{
    SetTarget(nullptr);
    if (m_pOwner)
    {
        CxLockGuard ref(&m_pOwner->m_RefLock, CxLockGuard::eLockWrite);
        Unlink(m_pOwner->m_pOwnedPointers, this, &CComponentPointerBase::m_Owned);
    }
    // Out of every list now, so no new pin can be taken. A thread that found the pointer in a
    // list before is still resetting it (a short SetTarget): let it finish.
    while (m_Pins.load(std::memory_order_acquire) != 0)
        std::this_thread::yield();
}

void CComponentPointerBase::Reset()
{
    SetTarget(nullptr);
}

int CComponentPointerBase::GetMode() const
{
    if (m_pWatcher)
        return eeComponentPointer_Watch;
    return m_pReferrer ? eeComponentPointer_Refer : eeComponentPointer_Plain;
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

CComponent* CComponentPointerBase::SetTarget(CComponent* target)
{
    if (m_pTarget.load(std::memory_order_acquire) == target)
        return target;
    // Asked once per owner, with no lock held (the owner's answer may take its own locks).
    const bool watching = target && m_pWatcher && m_pWatcher->AcceptsNotifications();

    CxLockGuard own(GetLockSlot(), CxLockGuard::eLockWrite);
    CComponent* old = m_pTarget.load(std::memory_order_relaxed);
    if (old == target)
        return target;  // another thread set it meanwhile
    if (old)
        DetachFrom(old);
    if (target)
        AttachTo(target, watching);
    return target;
}

void CComponentPointerBase::AttachTo(CComponent* target, bool watching)
{
    // The reference comes first, so a parked target leaves the deletion list before anything
    // can see it linked; the reference lock is taken afterwards and nothing is taken under it.
    target->AddRef();
    CxLockGuard ref(&target->m_RefLock, CxLockGuard::eLockWrite);
    PushFront(target->m_pAllPointers, this, &CComponentPointerBase::m_All);
    if (m_pReferrer)
    {
        PushFront(target->m_pReferringPointers, this, &CComponentPointerBase::m_Referring);
        target->m_ReferrerSnapshot.reset();
    }
    if (watching)
    {
        PushFront(target->m_pWatchingPointers, this, &CComponentPointerBase::m_Watching);
        m_bWatchLinked = true;
        target->m_WatcherSnapshot.reset();
    }
    m_pTarget.store(target, std::memory_order_release);
}

void CComponentPointerBase::DetachFrom(CComponent* target)
{
    CxLockGuard ref(&target->m_RefLock, CxLockGuard::eLockWrite);
    Unlink(target->m_pAllPointers, this, &CComponentPointerBase::m_All);
    if (m_pReferrer)
    {
        Unlink(target->m_pReferringPointers, this, &CComponentPointerBase::m_Referring);
        target->m_ReferrerSnapshot.reset();
    }
    if (m_bWatchLinked)
    {
        Unlink(target->m_pWatchingPointers, this, &CComponentPointerBase::m_Watching);
        m_bWatchLinked = false;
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
