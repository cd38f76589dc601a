#include "core/component_notify_batch.h"

#include <bit>

#include "core/component.h"

namespace {

// The thread's open batches (innermost first, chained through m_pPrevious) and the batches it
// is delivering (chained through m_pPreviousClosing).
thread_local CComponentNotifyBatch* t_pCurrentBatch = nullptr;
thread_local CComponentNotifyBatch* t_pClosingBatch = nullptr;

}  // namespace

CComponentNotifyBatch::CComponentNotifyBatch(uint32_t mode)
    : m_pPrevious(t_pCurrentBatch), m_pPreviousClosing(nullptr), m_Mode(mode)
{
    t_pCurrentBatch = this;
}

CComponentNotifyBatch::~CComponentNotifyBatch()
{
    Deliver();
}

CComponentNotifyBatch* CComponentNotifyBatch::GetCurrent()
{
    return t_pCurrentBatch;
}

bool CComponentNotifyBatch::Accept(CComponent* component, uint32_t kind)
{
    if (m_Mode == eCollectFromKind3 && kind < 3)
        return false;
    CComponentNotifyBatch* claimed = nullptr;
    if (component->m_pBatch.compare_exchange_strong(claimed, this, std::memory_order_acq_rel))
    {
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
    component->m_PendingKinds.fetch_or(1u << (kind % 32), std::memory_order_relaxed);
    return true;
}

void CComponentNotifyBatch::Deliver()
{
    t_pCurrentBatch = m_pPrevious;
    m_pPreviousClosing = t_pClosingBatch;
    t_pClosingBatch = this;

    while (CComponent* component = m_pHead)
    {
        m_pHead = component->m_pNextInBatch.exchange(nullptr, std::memory_order_relaxed);
        if (!m_pHead)
            m_pTail = nullptr;
        const uint32_t kinds = component->m_PendingKinds.exchange(0, std::memory_order_relaxed);
        // A handler may destroy the component; Remove then clears m_pDelivering.
        m_pDelivering = component;
        const CComponentSnapshot watchers = component->GetWatcherSnapshot();
        for (CComponent* watcher : watchers)
        {
            if (watcher == component)
                continue;
            for (uint32_t bits = kinds; bits && m_pDelivering; bits &= bits - 1)
                watcher->OnReferenceNotify(component, static_cast<uint32_t>(std::countr_zero(bits)));
            if (!m_pDelivering)
                break;
        }
        if (m_pDelivering)
            component->m_pBatch.store(nullptr, std::memory_order_release);
        m_pDelivering = nullptr;
    }

    t_pClosingBatch = m_pPreviousClosing;
}

bool CComponentNotifyBatch::Forget(CComponent* component)
{
    CComponentNotifyBatch* batch = component->m_pBatch.load(std::memory_order_acquire);
    if (!batch)
        return true;
    for (CComponentNotifyBatch* open = t_pCurrentBatch; open; open = open->m_pPrevious)
        if (open == batch)
        {
            batch->Remove(component);
            return true;
        }
    for (CComponentNotifyBatch* closing = t_pClosingBatch; closing;
         closing = closing->m_pPreviousClosing)
        if (closing == batch)
        {
            batch->Remove(component);
            return true;
        }
    return false;
}

void CComponentNotifyBatch::Remove(CComponent* component)
{
    component->m_pBatch.store(nullptr, std::memory_order_release);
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
        if (m_pTail == component)
            m_pTail = previous;
        return;
    }
}
