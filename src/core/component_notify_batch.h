// Per-thread batches of change notifications.
//
// While a batch is open on a thread, NotifyChanged of a component collects the kind as a bit of
// the component's pending mask and queues the component (once, in order of its first
// notification). Closing the batch delivers, for each queued component and each of its watchers,
// one OnReferenceNotify per pending kind in ascending order.
//
//     {
//         CComponentNotifyBatch batch;      // the thread's current batch from here
//         signal->NotifyChanged(5);         // queued
//         signal->NotifyChanged(5);         // one bit, nothing more
//     }                                     // delivered here
//
// Batches nest on one thread; the inner one is current. A component is queued in at most one
// batch at a time: a component queued in another batch (an outer one, or one of another thread)
// is notified at once instead. Batches live on the stack of the thread that opens them and are
// closed in reverse order of opening.
//
// A component destroyed while queued, on any thread, leaves its batch and is never delivered.
// One destroyed on another thread while its handlers run waits until the handler running then
// returns (at most kDestroyWaitMs; past that it goes on and traces an alert).
#pragma once

#include <cstdint>

class CComponent;

class CComponentNotifyBatch
{
public:
    /// Mode 0: collect every kind.
    static constexpr uint32_t eCollectAll = 0;
    /// Mode 1: collect kinds 3 and above; kinds 0, 1 and 2 are delivered at once.
    static constexpr uint32_t eCollectFromKind3 = 1;

    /// Opens a batch and makes it the thread's current one.
    explicit CComponentNotifyBatch(uint32_t mode = eCollectAll);
    /// Makes the previous batch current again, then delivers the queued notifications.
    /// Notifications raised by the handlers go to the outer batch or are delivered at once.
    ~CComponentNotifyBatch();

    CComponentNotifyBatch(const CComponentNotifyBatch&) = delete;
    CComponentNotifyBatch& operator=(const CComponentNotifyBatch&) = delete;

    /// The calling thread's current batch, or null.
    static CComponentNotifyBatch* GetCurrent();

    uint32_t GetMode() const { return m_Mode; }

    /// How long a destruction on another thread waits for a handler of the component to return.
    static constexpr int kDestroyWaitMs = 2000;

private:
    friend class CComponent;

    /// Queues the notification when this batch takes it; false when it must be delivered at
    /// once (mode 1 and a kind below 3, or the component is queued in another batch).
    bool Accept(CComponent* component, uint32_t kind);
    void Deliver();
    /// Takes a component that is being destroyed out of the batch that holds it (of any
    /// thread) and waits while another thread runs a handler for it. False when that wait
    /// timed out.
    static bool Forget(CComponent* component);
    /// With the batches' lock held.
    void RemoveLocked(CComponent* component);

    CComponentNotifyBatch* m_pPrevious;  // current batch of the thread when this opened
    // The list and the component being delivered change under the batches' process-wide lock.
    CComponent* m_pHead = nullptr;
    CComponent* m_pTail = nullptr;
    CComponent* m_pDelivering = nullptr;  // component being delivered; null once destroyed
    uint32_t m_Mode;
};
