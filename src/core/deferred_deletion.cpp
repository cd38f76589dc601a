#include "core/deferred_deletion.h"

#include <algorithm>

#include "core/precise_clock.h"
#include "core/read_write_lock.h"
#include "core/seam_registry.h"
#include "core/trace.h"

namespace {

std::atomic<DocumentOpenQuery> g_DocumentOpenQuery{nullptr};
std::atomic<size_t> g_DeletionLimit{CComponent::kDefaultDeferredDeletionLimit};
std::atomic<uint64_t> g_LastLimitTrace{0};  // precise time of the last "over the limit" trace

// The list, oldest to newest through m_pNewer. Guarded by DeletionLock(), always taken for
// writing and never held while anything else is locked or an object is freed.
struct DeletionList
{
    CComponent* oldest = nullptr;
    CComponent* newest = nullptr;
    size_t count = 0;
};

CxReadWriteLockObject& DeletionLock()
{
    // Never destroyed: components may leave the list while the process shuts down.
    static CxReadWriteLockObject* const lock = new CxReadWriteLockObject;
    return *lock;
}

DeletionList& Parked()
{
    static DeletionList list;
    return list;
}

bool IsDocumentOpen()
{
    const DocumentOpenQuery query = g_DocumentOpenQuery.load(std::memory_order_acquire);
    return query && query();
}

}  // namespace

DocumentOpenQuery SetDocumentOpenQuery(DocumentOpenQuery query)
{
    return g_DocumentOpenQuery.exchange(query, std::memory_order_acq_rel);
}

void CComponent::LeaveDeletionList()
{
    if (!IsDeletePending())
        return;
    CxLockGuard guard(&DeletionLock(), CxLockGuard::eLockWrite);
    if (!IsDeletePending())
        return;
    DeletionList& list = Parked();
    if (m_pOlder)
        m_pOlder->m_pNewer = m_pNewer;
    else
        list.oldest = m_pNewer;
    if (m_pNewer)
        m_pNewer->m_pOlder = m_pOlder;
    else
        list.newest = m_pOlder;
    m_pNewer = m_pOlder = nullptr;
    --list.count;
    m_DeletionStamp.store(0, std::memory_order_release);
}

void CComponent::ScheduleDeletion()
{
    const uint64_t now = GetPreciseTime();
    // A stamp of 0 would read as "not parked"; only a clock inside the first 30 s of 1601
    // gives it.
    const uint64_t stamp = std::max<uint64_t>(now - now % kDeletionStampRounding, 1);

    CxLockGuard guard(&DeletionLock(), CxLockGuard::eLockWrite);  // re-entered by the leave step
    LeaveDeletionList();
    DeletionList& list = Parked();
    m_pOlder = list.newest;
    m_pNewer = nullptr;
    if (list.newest)
        list.newest->m_pNewer = this;
    else
        list.oldest = this;
    list.newest = this;
    ++list.count;
    m_DeletionStamp.store(stamp, std::memory_order_release);
}

int CComponent::PurgeDeletedComponents(bool force)
{
    if (!force && !IsDocumentOpen())
        return 0;
    int freed = 0;
    for (;;)
    {
        CComponent* victim = nullptr;
        size_t overLimit = 0;
        {
            CxLockGuard guard(&DeletionLock(), CxLockGuard::eLockWrite);
            const size_t limit = GetDeferredDeletionLimit();
            overLimit = Parked().count > limit ? Parked().count - limit : 0;
            for (CComponent* parked = Parked().oldest; parked; parked = parked->m_pNewer)
            {
                if (!force)
                {
                    // Stamps grow towards the newest end: the first young one ends the search,
                    // unless the list is over its limit (a steady stream of retired requests
                    // would hold rate x delay objects): then the oldest goes early.
                    if (!overLimit && !HasElapsedSince(parked->GetDeletionStamp().GetValue(), kDeletionDelayMs))
                        break;
                    // Still held (parked while referenced): freeing it would leave its holders
                    // with a dangling pointer. It stays parked until they let go.
                    if (parked->GetRefCount() > 0)
                        continue;
                }
                victim = parked;
                break;
            }
            if (victim)
                victim->LeaveDeletionList();
        }
        if (!victim)
            break;
        if (overLimit && !force)
        {
            const uint64_t now = GetPreciseTime();
            uint64_t last = g_LastLimitTrace.load(std::memory_order_relaxed);
            if ((last == 0 || now - last >= 60 * kTicksPerSecond) &&
                g_LastLimitTrace.compare_exchange_strong(last, now, std::memory_order_relaxed))
                TraceAlert("*** Deferred deletion: %zu objects parked, over the limit of %zu; the oldest are freed "
                           "before their %llu s\v",
                           GetDeferredDeletionCount(), GetDeferredDeletionLimit(),
                           static_cast<unsigned long long>(kDeletionDelayMs / 1000));
        }
        // Freed outside the list lock: its destructor takes reference locks and calls out.
        delete victim;
        ++freed;
        if (!force)
            break;
    }
    return freed;
}

size_t CComponent::GetDeferredDeletionLimit() { return g_DeletionLimit.load(std::memory_order_relaxed); }

void CComponent::SetDeferredDeletionLimit(size_t limit)
{
    g_DeletionLimit.store(limit ? limit : kDefaultDeferredDeletionLimit, std::memory_order_relaxed);
}

size_t CComponent::GetDeferredDeletionCount()
{
    CxLockGuard guard(&DeletionLock(), CxLockGuard::eLockWrite);
    return Parked().count;
}

MV_SEAM("DocumentOpenQuery", g_DocumentOpenQuery);
