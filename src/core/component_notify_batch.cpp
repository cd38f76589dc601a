/*
 * Collects change notifications per component and hands them to the watchers when a batch closes.
 * Accept claims a component for one batch, links it into that batch's queue and gathers kinds in a
 * bit mask; the destructor runs Deliver, which empties the queue from the head. Forget may come
 * from another thread in the middle of this, so one process-wide lock guards queue, links and the
 * table of running handlers, and is dropped around each handler call.
 */
#include "core/component_notify_batch.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "core/component.h"

namespace component_notify_batch_detail {

// The thread's open batches, innermost first, chained through m_pPrevious.
thread_local CComponentNotifyBatch* t_pCurrentBatch = nullptr;

// Guards every batch's list, the components' batch links and the handlers in flight. Nothing
// is called out while it is held.
std::mutex& BatchLock()
{
    static std::mutex lock;
    return lock;
}
std::condition_variable& HandlerReturned()
{
    static std::condition_variable returned;
    return returned;
}
// The components whose handlers run now, with the thread running them.
std::vector<std::pair<const CComponent*, std::thread::id>>& Handling()
{
    static std::vector<std::pair<const CComponent*, std::thread::id>> handling;
    return handling;
}

// Reads the shared table, so BatchLock must be held. Entries of the calling thread don't count: a
// handler that destroys its own component would otherwise wait for itself.
bool HandledByAnotherThread(const CComponent* component)
{
    const std::thread::id self = std::this_thread::get_id();
    const auto& handling = Handling();
    return std::any_of(handling.begin(), handling.end(),
                       [&](const auto& entry) { return entry.first == component && entry.second != self; });
}

}  // namespace component_notify_batch_detail

CComponentNotifyBatch::CComponentNotifyBatch(uint32_t mode)
    : m_pPrevious(component_notify_batch_detail::t_pCurrentBatch), m_Mode(mode)
{
    component_notify_batch_detail::t_pCurrentBatch = this;
}

CComponentNotifyBatch::~CComponentNotifyBatch()
{
    Deliver();
}

CComponentNotifyBatch* CComponentNotifyBatch::GetCurrent()
{
    return component_notify_batch_detail::t_pCurrentBatch;
}

bool CComponentNotifyBatch::Accept(CComponent* component, uint32_t kind)
{
    // Refused before anything is claimed, so the component's links and mask stay as they were.
    if (m_Mode == eCollectFromKind3 && kind < 3)
        return false;
    std::lock_guard hold(component_notify_batch_detail::BatchLock());
    CComponentNotifyBatch* claimed = component->m_pBatch.load(std::memory_order_relaxed);
    if (!claimed)
    {
        component->m_pBatch.store(this, std::memory_order_relaxed);
        component->m_PendingKinds.store(0, std::memory_order_relaxed);
        component->m_pNextInBatch.store(nullptr, std::memory_order_relaxed);
        if (m_pTail)
            m_pTail->m_pNextInBatch.store(component, std::memory_order_relaxed);
        else
            m_pHead = component;
        m_pTail = component;
    }
    else if (claimed != this)
        return false;  // queued in another batch (an outer one, or another thread's)
    // Kinds share 32 bits, so kind 37 sets bit 5 and is delivered as kind 5.
    component->m_PendingKinds.fetch_or(1u << (kind % 32), std::memory_order_relaxed);
    return true;
}

void CComponentNotifyBatch::Deliver()
{
    using namespace component_notify_batch_detail;
    // Done before any handler runs, so GetCurrent no longer returns the batch being drained.
    t_pCurrentBatch = m_pPrevious;
    const std::thread::id self = std::this_thread::get_id();
    for (;;)
    {
        CComponent* component = nullptr;
        uint32_t kinds = 0;
        {
            // Dequeuing and registering form one step under the lock, so Forget finds the
            // component either queued or in delivery. Its m_pBatch still names this batch, which
            // is how Forget reaches m_pDelivering.
            std::lock_guard hold(BatchLock());
            component = m_pHead;
            if (!component)
                break;
            m_pHead = component->m_pNextInBatch.exchange(nullptr, std::memory_order_relaxed);
            if (!m_pHead)
                m_pTail = nullptr;
            kinds = component->m_PendingKinds.exchange(0, std::memory_order_relaxed);
            // A destruction clears m_pDelivering; from then on the component is not touched.
            m_pDelivering = component;
            Handling().emplace_back(component, self);
        }
        const CComponentSnapshot watchers = component->GetWatcherSnapshot();
        const auto stillDelivering = [&] {
            std::lock_guard hold(BatchLock());
            return m_pDelivering == component;
        };
        for (CComponent* watcher : watchers)
        {
            if (watcher == component)
                continue;
            bool delivering = stillDelivering();
            // Clears the lowest set bit each round: kinds 3 and 5 give mask 40, which yields 3,
            // leaves 32, then yields 5. The check after each handler ends both loops once the
            // component is destroyed.
            for (uint32_t bits = kinds; bits && delivering; bits &= bits - 1)
            {
                watcher->OnReferenceNotify(component, static_cast<uint32_t>(std::countr_zero(bits)));
                delivering = stillDelivering();
            }
            if (!delivering)
                break;
        }
        {
            std::lock_guard hold(BatchLock());
            // If a handler's thread destroyed the component, only its address is used from here
            // on.
            if (m_pDelivering == component)
                component->m_pBatch.store(nullptr, std::memory_order_relaxed);
            m_pDelivering = nullptr;
            auto& handling = Handling();
            // Searched from the back because a nested delivery on this thread may have added an
            // equal entry later; the newest belongs to the innermost call.
            const auto it = std::find(handling.rbegin(), handling.rend(),
                                      std::pair<const CComponent*, std::thread::id>(component, self));
            if (it != handling.rend())
                handling.erase(std::next(it).base());
        }
        HandlerReturned().notify_all();
    }
}

bool CComponentNotifyBatch::Forget(CComponent* component)
{
    using namespace component_notify_batch_detail;
    std::unique_lock hold(BatchLock());
    // A batch stays alive while a component names it: it unlinks each one before it ends.
    if (CComponentNotifyBatch* batch = component->m_pBatch.load(std::memory_order_relaxed))
        batch->RemoveLocked(component);
    // The wait releases the lock while sleeping, which lets Deliver remove its entry and signal.
    return HandlerReturned().wait_for(hold, std::chrono::milliseconds(kDestroyWaitMs),
                                      [component] { return !HandledByAnotherThread(component); });
}

void CComponentNotifyBatch::RemoveLocked(CComponent* component)
{
    component->m_pBatch.store(nullptr, std::memory_order_relaxed);
    // A component in delivery has already left the queue, so clearing the marker is enough.
    if (m_pDelivering == component)
    {
        m_pDelivering = nullptr;
        return;
    }
    CComponent* previous = nullptr;
    for (CComponent* queued = m_pHead; queued;
         previous = queued, queued = queued->m_pNextInBatch.load(std::memory_order_relaxed))
    {
        if (queued != component)
            continue;
        CComponent* next = queued->m_pNextInBatch.exchange(nullptr, std::memory_order_relaxed);
        if (previous)
            previous->m_pNextInBatch.store(next, std::memory_order_relaxed);
        else
            m_pHead = next;
        // Removing C from A, B, C makes B the tail; removing a sole element leaves head and tail
        // null.
        if (m_pTail == component)
            m_pTail = previous;
        return;
    }
}
