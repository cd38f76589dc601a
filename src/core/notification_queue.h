// Notification queues: messages that a component changed, carried from the thread that changed
// it to a consumer that handles them later on its own thread.
//
// A consumer creates a named queue and polls it with Fetch until it gets null; producers post
// to one queue or to every queue. One entry posted to all queues is shared by them. An entry
// holds a plain component pointer that the component resets when it is deleted; Fetch drops an
// entry whose component went away, except a deletion notice (kind 4), which carries only the
// serial number and the class.
//
// The process-wide list of queues holds them weakly: a queue lives as long as its consumer holds
// it, receives nothing once released, and leaves the list at the next Create. All operations
// serialise on g_NotificationLock; posting to every queue holds it for the whole loop, so an
// entry reaches all queues or none.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "core/archive.h"
#include "core/component_pointer.h"
#include "core/cx_time.h"
#include "core/read_write_lock.h"
#include "core/rsn.h"

class CComponent;
class CMatrix_Component;

/// Guards the list of queues and the entry lists of all queues. Taken for writing.
extern CxReadWriteLockObject g_NotificationLock;

class CNotificationEntry : public std::enable_shared_from_this<CNotificationEntry>
{
public:
    /// The kind the queue interprets: the component was deleted.
    static constexpr int32_t eKindDeleted = 4;

    /// Plain entry: the object (may be null) and its class, the kind, the time; no serial number.
    CNotificationEntry(CComponent* object, int32_t kind);
    /// Entry of a configuration component: its serial number and class, the kind, the time; the
    /// component itself unless the kind is 4.
    CNotificationEntry(CMatrix_Component* component, int32_t kind);
    virtual ~CNotificationEntry();
    CNotificationEntry(const CNotificationEntry&) = delete;
    CNotificationEntry& operator=(const CNotificationEntry&) = delete;

    /// A plain entry, allocated with its shared count.
    static std::shared_ptr<CNotificationEntry> Make(CComponent* object, int32_t kind);
    /// An entry of a configuration component, allocated with its shared count.
    static std::shared_ptr<CNotificationEntry> MakeFor(CMatrix_Component* component, int32_t kind);

    /// Removes this entry from every queue (when it is held by a shared pointer).
    virtual void Withdraw();
    /// "{Notify}".
    virtual std::string GetTypeText() const;

    /// The component; null once it was deleted, and always for kind 4.
    CComponent* GetComponent() const { return m_Component.Get(); }
    /// The component's serial number (configuration-component entries only).
    RSN GetRsn() const { return m_Rsn; }
    int32_t GetKind() const { return m_Kind; }
    /// The component's class when the entry was made; null when made without a component.
    const CRuntimeClass* GetComponentClass() const { return m_pClass; }
    /// When the entry was made.
    CxTime GetTime() const { return m_Time; }

    /// Entries alive in the process (the status display's "Notify: %d").
    static int32_t GetLiveCount();

private:
    CxTime m_Time;
    CComponentPointer<CComponent> m_Component;
    RSN m_Rsn;
    int32_t m_Kind;
    const CRuntimeClass* m_pClass;
};

class CNotificationQueue
{
    struct Passkey
    {
        explicit Passkey() = default;
    };

public:
    /// A new queue, appended to the list of queues; queues that no longer exist leave the list.
    static std::shared_ptr<CNotificationQueue> Create(std::string name);

    /// Only through Create.
    CNotificationQueue(Passkey, std::string name);
    /// Traces the number of entries still pending, if any, then releases them.
    virtual ~CNotificationQueue();
    CNotificationQueue(const CNotificationQueue&) = delete;
    CNotificationQueue& operator=(const CNotificationQueue&) = delete;

    /// One entry of the component (MakeFor) posted to every live queue.
    static void PostToAll(CMatrix_Component* component, int32_t kind);
    /// PostToAll with kind 4 (deleted); nothing for null.
    static void PostDeletedToAll(CMatrix_Component* component);
    /// The entry posted to every live queue; nothing for null.
    static void PostEntryToAll(const std::shared_ptr<CNotificationEntry>& entry);
    /// Removes every occurrence of the entry from every live queue.
    static void RemoveFromAll(const std::shared_ptr<CNotificationEntry>& entry);

    /// Appends the entry unless it is null.
    void Post(const std::shared_ptr<CNotificationEntry>& entry);
    /// Appends a plain entry of the object.
    void Post(CComponent* object, int32_t kind);
    /// Removes every occurrence of the entry.
    void Remove(const std::shared_ptr<CNotificationEntry>& entry);

    /// Takes the oldest entry off the queue. Null when the queue is empty, and null when the
    /// entry taken lost its component meanwhile (it is dropped; kind 4 entries never are), so a
    /// consumer that fetches until null ends one pass early and gets the rest in the next.
    std::shared_ptr<CNotificationEntry> Fetch();

    bool HasPending() const;
    size_t GetCount() const;
    const std::string& GetName() const { return m_Name; }

    /// "\r\nNotification Queues:\r\n", one " - name, n entries pending\r\n" line per live
    /// queue, then "\r\n".
    static std::string DumpNotificationQueues();

private:
    std::string m_Name;
    std::deque<std::shared_ptr<CNotificationEntry>> m_Entries;  // oldest first
};
