/*
 * Carries notification entries from producers to polling consumers through named queues. An entry
 * records its time, kind and class when it is constructed, is appended under one process-wide
 * lock, and leaves a queue when Fetch pops it or a removal erases it. Calls that address all
 * queues start from a weak list, which LiveQueues turns into shared pointers under the lock. Two
 * atomic counters work beside the lock: one is a plain statistic, the other lets PostToAll return
 * early.
 */
#include "core/notification_queue.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "core/matrix_component.h"
#include "core/trace.h"

CxReadWriteLockObject g_NotificationLock;

namespace {

// Relaxed ordering is enough: the value is read as a figure, and no other data is published
// through it.
std::atomic<int32_t> g_LiveEntries{0};

// Queues made and not yet destroyed. While there are none, an entry posted to all would reach
// nobody: it is not made at all (its clock reading and component pointer cost more than the post).
std::atomic<int32_t> g_LiveQueues{0};

// Every queue ever created that may still exist, in creation order; guarded by
// g_NotificationLock.
std::vector<std::weak_ptr<CNotificationQueue>>& NotificationQueues()
{
    static std::vector<std::weak_ptr<CNotificationQueue>> g_NotificationQueues;
    return g_NotificationQueues;
}

// The live queues, in creation order (g_NotificationLock held).
std::vector<std::shared_ptr<CNotificationQueue>> LiveQueues()
{
    std::vector<std::shared_ptr<CNotificationQueue>> live;
    // A released queue fails to lock and is skipped. The pointers gathered here may become the
    // last ones, so callers let them go after unlocking; otherwise a queue's destructor would
    // trace and free entries under the lock.
    for (const auto& weak : NotificationQueues())
        if (auto queue = weak.lock())
            live.push_back(std::move(queue));
    return live;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// CNotificationEntry

CNotificationEntry::CNotificationEntry(CComponent* object, int32_t kind)
    : m_Time(CxTime::GetCurrentTime()),
      m_Component(nullptr, eeComponentPointer_Plain, object),
      m_Kind(kind),
      m_pClass(object ? object->GetRuntimeClass() : nullptr)
{
    g_LiveEntries.fetch_add(1, std::memory_order_relaxed);
}

// Serial number and class are read from the component here, even for kind 4, so a deletion notice
// must be made while the component still exists.
CNotificationEntry::CNotificationEntry(CMatrix_Component* component, int32_t kind)
    : m_Time(CxTime::GetCurrentTime()),
      m_Component(nullptr, eeComponentPointer_Plain, kind == eKindDeleted ? nullptr : component),
      m_Rsn(component ? component->GetRsn() : RSN()),
      m_Kind(kind),
      m_pClass(component ? component->GetRuntimeClass() : nullptr)
{
    g_LiveEntries.fetch_add(1, std::memory_order_relaxed);
}

CNotificationEntry::~CNotificationEntry() { g_LiveEntries.fetch_sub(1, std::memory_order_relaxed); }

std::shared_ptr<CNotificationEntry> CNotificationEntry::Make(CComponent* object, int32_t kind)
{
    return std::make_shared<CNotificationEntry>(object, kind);
}

std::shared_ptr<CNotificationEntry> CNotificationEntry::MakeFor(CMatrix_Component* component, int32_t kind)
{
    return std::make_shared<CNotificationEntry>(component, kind);
}

void CNotificationEntry::Withdraw()
{
    // For an entry not owned by a shared pointer the lock yields null and nothing happens, where
    // shared_from_this would throw.
    if (auto self = weak_from_this().lock())
        CNotificationQueue::RemoveFromAll(self);
}

std::string CNotificationEntry::GetTypeText() const { return "{Notify}"; }

int32_t CNotificationEntry::GetLiveCount() { return g_LiveEntries.load(std::memory_order_relaxed); }

// ---------------------------------------------------------------------------------------------
// CNotificationQueue

CNotificationQueue::CNotificationQueue(Passkey, std::string name) : m_Name(std::move(name))
{
    g_LiveQueues.fetch_add(1, std::memory_order_acq_rel);
}

CNotificationQueue::~CNotificationQueue()
{
    g_LiveQueues.fetch_sub(1, std::memory_order_acq_rel);
    // Nobody else can reach the queue any more: its list is no longer shared.
    if (!m_Entries.empty()) {
        char line[512];
        // snprintf cuts the line at 511 characters plus the terminator, so a very long name can
        // push the count out of the trace.
        std::snprintf(line, sizeof line, "\vNotificationQueue (%s) - Removed, %d entries still pending\r\n",
                      m_Name.c_str(), static_cast<int>(m_Entries.size()));
        TraceString(line);
    }
}

std::shared_ptr<CNotificationQueue> CNotificationQueue::Create(std::string name)
{
    // make_shared needs a public constructor; the private Passkey keeps other callers from using
    // it.
    auto queue = std::make_shared<CNotificationQueue>(Passkey{}, std::move(name));
    CxLockGuard guard(&g_NotificationLock, CxLockGuard::eLockWrite);
    auto& queues = NotificationQueues();
    // make_shared puts object and count in one block, which a weak pointer keeps allocated, so
    // pruning also returns the memory of dead queues.
    std::erase_if(queues, [](const std::weak_ptr<CNotificationQueue>& weak) { return weak.expired(); });
    queues.push_back(queue);
    return queue;
}

void CNotificationQueue::PostToAll(CMatrix_Component* component, int32_t kind)
{
    // Read without the lock: a queue being created at this moment may miss the entry, just as if
    // the post had come first.
    if (g_LiveQueues.load(std::memory_order_acquire) == 0)
        return;
    PostEntryToAll(CNotificationEntry::MakeFor(component, kind));
}

void CNotificationQueue::PostDeletedToAll(CMatrix_Component* component)
{
    if (component)
        PostToAll(component, CNotificationEntry::eKindDeleted);
}

void CNotificationQueue::PostEntryToAll(const std::shared_ptr<CNotificationEntry>& entry)
{
    if (!entry)
        return;
    std::vector<std::shared_ptr<CNotificationQueue>> live;
    {
        CxLockGuard guard(&g_NotificationLock, CxLockGuard::eLockWrite);
        live = LiveQueues();
        // Appends directly because the lock is already held. Concurrent posts to all therefore
        // appear in the same relative order in each queue.
        for (const auto& queue : live)
            queue->m_Entries.push_back(entry);
    }
    // A queue whose owner let go meanwhile is destroyed here, outside the lock.
}

void CNotificationQueue::RemoveFromAll(const std::shared_ptr<CNotificationEntry>& entry)
{
    if (!entry)
        return;
    std::vector<std::shared_ptr<CNotificationQueue>> live;  // released after the lock
    CxLockGuard guard(&g_NotificationLock, CxLockGuard::eLockWrite);
    live = LiveQueues();
    // Remove takes the lock again on this thread, so this loop depends on the lock allowing nested
    // write locking.
    for (const auto& queue : live)
        queue->Remove(entry);
}

void CNotificationQueue::Post(const std::shared_ptr<CNotificationEntry>& entry)
{
    // Keeps null out of m_Entries: Fetch dereferences what it pops, and its callers read null as a
    // stop.
    if (!entry)
        return;
    CxLockGuard guard(&g_NotificationLock, CxLockGuard::eLockWrite);
    m_Entries.push_back(entry);
}

void CNotificationQueue::Post(CComponent* object, int32_t kind) { Post(CNotificationEntry::Make(object, kind)); }

void CNotificationQueue::Remove(const std::shared_ptr<CNotificationEntry>& entry)
{
    CxLockGuard guard(&g_NotificationLock, CxLockGuard::eLockWrite);
    // Compares pointers, not contents: another entry with the same component and kind stays.
    std::erase(m_Entries, entry);
}

std::shared_ptr<CNotificationEntry> CNotificationQueue::Fetch()
{
    std::shared_ptr<CNotificationEntry> entry;
    {
        CxLockGuard guard(&g_NotificationLock, CxLockGuard::eLockWrite);
        if (m_Entries.empty())
            return nullptr;
        entry = std::move(m_Entries.front());
        m_Entries.pop_front();
    }
    // A class without a component means the component was lost; an entry made from null has
    // neither and is delivered. Deletion can still follow this test, so consumers must expect
    // GetComponent to become null.
    if (entry->GetKind() != CNotificationEntry::eKindDeleted && !entry->GetComponent() &&
        entry->GetComponentClass())
        return nullptr;  // the component was deleted after posting
    return entry;
}

bool CNotificationQueue::HasPending() const
{
    // Entries whose component is gone count too, so true here can be followed by a null Fetch.
    CxLockGuard guard(&g_NotificationLock, CxLockGuard::eLockWrite);
    return !m_Entries.empty();
}

size_t CNotificationQueue::GetCount() const
{
    CxLockGuard guard(&g_NotificationLock, CxLockGuard::eLockWrite);
    return m_Entries.size();
}

std::string CNotificationQueue::DumpNotificationQueues()
{
    std::string text = "\r\nNotification Queues:\r\n";
    std::vector<std::shared_ptr<CNotificationQueue>> live;
    {
        CxLockGuard guard(&g_NotificationLock, CxLockGuard::eLockWrite);
        live = LiveQueues();
        for (const auto& queue : live)
            text += " - " + queue->m_Name + ", " + std::to_string(queue->m_Entries.size()) + " entries pending\r\n";
    }
    text += "\r\n";
    return text;
}
