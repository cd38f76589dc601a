#include "core/read_write_lock.h"
#include "core/seam_registry.h"

#include <atomic>
#include <cassert>
#include <cstdio>
#include <deque>

// One record per pair of lock object and thread. It lives in the lock object's list (guarded by
// the object's internal section) and in its thread's chain (guarded by the record section). When
// the thread ends the record leaves the chain and is marked dead; the object frees it on its next
// lookup or in its destructor.
struct CxLockThreadRecord
{
    std::atomic<uint8_t> live{1};  // written under the record section, read under the internal one
    CxLockThreadRecord* next = nullptr;
    CxLockThreadRecord* previous = nullptr;
    CxReadWriteLockObject* lock = nullptr;
    uint32_t thread = 0;
    uint32_t readDepth = 0;
    uint32_t writeDepth = 0;
    CxLockThreadRecord* chainNext = nullptr;
    CxLockThreadRecord** chainPrevLink = nullptr;  // the previous link's next pointer; null when unchained
};

namespace {

// Creation and freeing of records and every thread's chain. Taken after an internal section, never
// before one. Never destroyed: global lock objects may be destroyed after any static of this file.
std::mutex& RecordSection()
{
    static std::mutex* section = new std::mutex;
    return *section;
}

// Thread ids are a process-wide counter assigned on a thread's first lock call, not the kernel's
// thread id: a later thread never gets the id of an ended one, so it can never meet an old record.
std::atomic<uint32_t> g_nextThreadId{1};
thread_local uint32_t t_threadId = 0;

// The calling thread's chain of records across all lock objects.
thread_local CxLockThreadRecord* t_chainHead = nullptr;
thread_local int t_threadEndRuns = 0;

void ChainInsert(CxLockThreadRecord*& head, CxLockThreadRecord* record)
{
    record->chainNext = head;
    record->chainPrevLink = &head;
    if (head != nullptr)
        head->chainPrevLink = &record->chainNext;
    head = record;
}

void ChainUnlink(CxLockThreadRecord* record)
{
    if (record->chainPrevLink == nullptr)
        return;
    *record->chainPrevLink = record->chainNext;
    if (record->chainNext != nullptr)
        record->chainNext->chainPrevLink = record->chainPrevLink;
    record->chainNext = nullptr;
    record->chainPrevLink = nullptr;
}

// Thread end: every record of the ending thread leaves its chain and is marked dead.
void OnThreadEnd()
{
    std::lock_guard<std::mutex> records(RecordSection());
    while (t_chainHead != nullptr) {
        CxLockThreadRecord* record = t_chainHead;
        ChainUnlink(record);
        record->live.store(0, std::memory_order_release);
    }
    ++t_threadEndRuns;
}

// Its destructor runs the thread-end step. The first hook is armed by the thread's first record.
// A thread_local destructor that runs after it (one made before the thread's first lock call) and
// locks again creates a record that the second hook, registered at that moment, marks dead.
struct ThreadEndHook
{
    bool armed = false;
    ~ThreadEndHook()
    {
        if (armed)
            OnThreadEnd();
    }
};

// Block-scope thread_locals, so that each hook's destructor is registered when the hook is first
// reached rather than together with the other thread_locals of this file.
ThreadEndHook& FirstThreadEndHook()
{
    thread_local ThreadEndHook hook;
    return hook;
}

ThreadEndHook& LateThreadEndHook()
{
    thread_local ThreadEndHook hook;
    return hook;
}

// Under the record section.
void ChainIntoCallingThread(CxLockThreadRecord* record)
{
    ThreadEndHook* hook = t_threadEndRuns == 0   ? &FirstThreadEndHook()
                          : t_threadEndRuns == 1 ? &LateThreadEndHook()
                                                 : nullptr;
    // A third round leaves the record live and unchained, as does static destruction on the main
    // thread (no hook runs after it); the lock object's destructor frees such records.
    if (hook == nullptr)
        return;
    ChainInsert(t_chainHead, record);
    hook->armed = true;
}

// ---- faults ----

void DefaultFaultHandler(const char* message)
{
    (void)message;
    assert(false && "read/write lock misused");
}

std::atomic<CxLockFaultHandler> g_faultHandler{nullptr};

// Called with no internal section held.
void ReportFault(const CxReadWriteLockObject* lock, const char* what)
{
    char message[200];
    std::snprintf(message, sizeof message, "CxReadWriteLockObject %p: %s (thread %u)",
                  static_cast<const void*>(lock), what, GetLockThreadId());
    CxLockFaultHandler handler = g_faultHandler.load(std::memory_order_acquire);
    (handler != nullptr ? handler : DefaultFaultHandler)(message);
}

// ---- pool ----

// Guards every CxLockSlot and the list of free lock objects. Never destroyed, nor are its objects.
struct LockPool
{
    std::mutex section;
    std::deque<CxReadWriteLockObject*> free;  // given back at the end, taken from the front
};

LockPool& Pool()
{
    static LockPool* pool = new LockPool;
    return *pool;
}

}  // namespace

CxLockFaultHandler SetLockFaultHandler(CxLockFaultHandler handler)
{
    return g_faultHandler.exchange(handler, std::memory_order_acq_rel);
}

uint32_t GetLockThreadId()
{
    if (t_threadId == 0) {
        uint32_t id;
        do
            id = g_nextThreadId.fetch_add(1, std::memory_order_relaxed);
        while (id == 0 || id == CxReadWriteLockObject::kNoOwner);
        t_threadId = id;
    }
    return t_threadId;
}

// ---- CxReadWriteLockObject ----

CxReadWriteLockObject::CxReadWriteLockObject() = default;

CxReadWriteLockObject::~CxReadWriteLockObject()
{
    std::lock_guard<std::mutex> records(RecordSection());
    while (m_records != nullptr) {
        CxLockThreadRecord* record = m_records;
        m_records = record->next;
        ChainUnlink(record);
        delete record;
    }
}

CxLockThreadRecord& CxReadWriteLockObject::FindRecord()
{
    const uint32_t self = GetLockThreadId();
    CxLockThreadRecord* found = nullptr;
    // The whole list is walked so that records of ended threads go at the first lookup after.
    for (CxLockThreadRecord* record = m_records; record != nullptr;) {
        CxLockThreadRecord* next = record->next;
        if (record->live.load(std::memory_order_acquire) == 0) {
            std::lock_guard<std::mutex> records(RecordSection());
            (record->previous != nullptr ? record->previous->next : m_records) = next;
            if (next != nullptr)
                next->previous = record->previous;
            ChainUnlink(record);
            delete record;
        } else if (found == nullptr && record->thread == self) {
            found = record;
        }
        record = next;
    }
    if (found != nullptr)
        return *found;

    std::lock_guard<std::mutex> records(RecordSection());
    auto* record = new CxLockThreadRecord;
    record->lock = this;
    record->thread = self;
    record->next = m_records;
    if (m_records != nullptr)
        m_records->previous = record;
    m_records = record;
    ChainIntoCallingThread(record);
    return *record;
}

bool CxReadWriteLockObject::LockReadLocked(std::unique_lock<std::mutex>& section, bool wait)
{
    CxLockThreadRecord& record = FindRecord();
    // A thread that already reads never waits, even while writers wait.
    if (record.readDepth > 0) {
        ++record.readDepth;
        return true;
    }
    // Neither does the writer.
    if (m_ownerThread != record.thread && (m_state < 0 || m_waitingWriters > 0)) {
        if (!wait)
            return false;
        ++m_waitingReaders;
        while (m_state < 0 || m_waitingWriters > 0)
            m_readerWake.wait(section);
        --m_waitingReaders;
    }
    ++record.readDepth;
    ++m_state;
    return true;
}

bool CxReadWriteLockObject::LockWriteLocked(std::unique_lock<std::mutex>& section, bool wait)
{
    CxLockThreadRecord& record = FindRecord();
    if (m_ownerThread == record.thread) {
        ++record.writeDepth;
        return true;
    }
    if (m_state != 0) {
        if (!wait)
            return false;
        if (record.readDepth > 0) {
            // No upgrade: this wait only ends if another thread releases this thread's read hold.
            section.unlock();
            ReportFault(this, "LockWrite while the thread holds the read lock (no upgrade; waits)");
            section.lock();
        }
        ++m_waitingWriters;
        while (m_state != 0)
            m_writerWake.wait(section);
        --m_waitingWriters;
    }
    m_state = kWriteLocked;
    ++record.writeDepth;
    m_ownerThread = record.thread;
    return true;
}

// Wakes while the section is still held: a woken thread may then take, release and destroy the
// object without this thread touching it afterwards. Leaves the section.
void CxReadWriteLockObject::WakeWaiters(std::unique_lock<std::mutex>& section)
{
    if (m_state == 0 && m_waitingWriters > 0)
        m_writerWake.notify_one();
    else if (m_state >= 0 && m_waitingReaders > 0)
        m_readerWake.notify_all();
    section.unlock();
}

bool CxReadWriteLockObject::LockRead()
{
    std::unique_lock<std::mutex> section(m_section);
    return LockReadLocked(section, true);
}

bool CxReadWriteLockObject::LockWrite()
{
    std::unique_lock<std::mutex> section(m_section);
    return LockWriteLocked(section, true);
}

bool CxReadWriteLockObject::TryLockRead()
{
    std::unique_lock<std::mutex> section(m_section);
    return LockReadLocked(section, false);
}

bool CxReadWriteLockObject::TryLockWrite()
{
    std::unique_lock<std::mutex> section(m_section);
    return LockWriteLocked(section, false);
}

void CxReadWriteLockObject::UnlockRead()
{
    std::unique_lock<std::mutex> section(m_section);
    CxLockThreadRecord& record = FindRecord();
    if (record.readDepth == 0) {
        section.unlock();
        ReportFault(this, "UnlockRead without a read hold; refused");
        return;
    }
    if (--record.readDepth > 0)
        return;
    --m_state;
    WakeWaiters(section);
}

void CxReadWriteLockObject::UnlockWrite()
{
    std::unique_lock<std::mutex> section(m_section);
    CxLockThreadRecord& record = FindRecord();
    if (record.writeDepth == 0 || m_ownerThread != record.thread) {
        section.unlock();
        ReportFault(this, "UnlockWrite by a thread that does not hold the write lock; refused");
        return;
    }
    if (--record.writeDepth > 0)
        return;
    m_ownerThread = kNoOwner;
    // A read taken inside the write and not yet released keeps the thread a plain reader.
    const bool readStillHeld = record.readDepth > 0;
    m_state = readStillHeld ? 1 : 0;
    WakeWaiters(section);
    if (readStillHeld)
        ReportFault(this, "UnlockWrite before the read taken inside it; kept as a read hold");
}

int32_t CxReadWriteLockObject::GetLockState() const
{
    std::lock_guard<std::mutex> section(m_section);
    return m_state;
}

uint32_t CxReadWriteLockObject::GetOwnerThread() const
{
    std::lock_guard<std::mutex> section(m_section);
    return m_ownerThread;
}

uint32_t CxReadWriteLockObject::GetWaitingReaders() const
{
    std::lock_guard<std::mutex> section(m_section);
    return m_waitingReaders;
}

uint32_t CxReadWriteLockObject::GetWaitingWriters() const
{
    std::lock_guard<std::mutex> section(m_section);
    return m_waitingWriters;
}

std::size_t CxReadWriteLockObject::GetRecordCount() const
{
    std::lock_guard<std::mutex> section(m_section);
    std::size_t count = 0;
    for (const CxLockThreadRecord* record = m_records; record != nullptr; record = record->next)
        ++count;
    return count;
}

uint32_t CxReadWriteLockObject::GetThreadReadDepth()
{
    std::lock_guard<std::mutex> section(m_section);
    return FindRecord().readDepth;
}

uint32_t CxReadWriteLockObject::GetThreadWriteDepth()
{
    std::lock_guard<std::mutex> section(m_section);
    return FindRecord().writeDepth;
}

// ---- CxLockSlot ----

CxLockSlot::~CxLockSlot()
{
    std::lock_guard<std::mutex> section(Pool().section);
}

CxReadWriteLockObject* CxLockSlot::Peek() const
{
    std::lock_guard<std::mutex> section(Pool().section);
    return m_pLock;
}

std::size_t CxLockSlot::PoolFreeCount()
{
    std::lock_guard<std::mutex> section(Pool().section);
    return Pool().free.size();
}

bool CxLockSlot::PoolContains(const CxReadWriteLockObject* object)
{
    std::lock_guard<std::mutex> section(Pool().section);
    for (const CxReadWriteLockObject* free : Pool().free)
        if (free == object)
            return true;
    return false;
}

uint32_t CxLockSlot::PoolUseCount(const CxReadWriteLockObject* object)
{
    std::lock_guard<std::mutex> section(Pool().section);
    return object != nullptr ? object->m_poolUseCount : 0;
}

// ---- CxLockGuard ----

CxLockGuard::CxLockGuard(CxReadWriteLockObject* lock, int kind) : m_pLock(lock)
{
    Lock(kind);
}

CxLockGuard::CxLockGuard(CxLockSlot* slot, int kind)
{
    Borrow(slot);
    Lock(kind);
}

CxLockGuard::~CxLockGuard()
{
    Release();
}

// Under the pool section; the object is locked only after the section is left.
void CxLockGuard::Borrow(CxLockSlot* slot)
{
    if (slot == nullptr)
        return;
    LockPool& pool = Pool();
    std::lock_guard<std::mutex> section(pool.section);
    if (slot->m_pLock == nullptr) {
        CxReadWriteLockObject* object;
        if (pool.free.empty()) {
            object = new CxReadWriteLockObject;
        } else {
            object = pool.free.front();
            pool.free.pop_front();
        }
        object->m_poolUseCount = 0;
        slot->m_pLock = object;
    }
    m_pSlot = slot;
    m_pLock = slot->m_pLock;
    ++m_pLock->m_poolUseCount;
}

// Under the pool section, after the unlock.
// Runs with the pool section held.
void CxLockGuard::GiveBack()
{
    LockPool& pool = Pool();
    if (m_pLock->m_poolUseCount == 1) {
        m_pSlot->m_pLock = nullptr;
        pool.free.push_back(m_pLock);
    }
    --m_pLock->m_poolUseCount;
    m_pLock = nullptr;
}

void CxLockGuard::Release()
{
    if (m_pLock == nullptr)
        return;
    // A slot guard unlocks and gives back in one step under the pool section: once unlocked,
    // another thread may take the lock and destroy the slot's owner, whose slot destructor
    // then waits for this section instead of racing the give-back. Nothing takes the pool
    // section while holding a lock object's internal section, so this cannot deadlock.
    std::unique_lock<std::mutex> poolSection;
    if (m_pSlot != nullptr)
        poolSection = std::unique_lock<std::mutex>(Pool().section);
    if (m_kind == eLockRead)
        m_pLock->UnlockRead();
    else if (m_kind == eLockWrite)
        m_pLock->UnlockWrite();
    if (m_pSlot != nullptr)
        GiveBack();
    m_pLock = nullptr;
}

void CxLockGuard::Lock(int kind)
{
    if (m_kind != eLockNone || m_pLock == nullptr)
        return;
    if (kind == eLockRead)
        m_pLock->LockRead();
    else if (kind == eLockWrite)
        m_pLock->LockWrite();
    else
        return;
    m_kind = kind;
}

void CxLockGuard::Unlock()
{
    if (m_pLock == nullptr)
        return;
    if (m_kind == eLockRead)
        m_pLock->UnlockRead();
    else if (m_kind == eLockWrite)
        m_pLock->UnlockWrite();
    m_kind = eLockNone;
}

bool CxLockGuard::TryLock(int kind)
{
    if (m_kind != eLockNone || m_pLock == nullptr)
        return false;
    bool taken = false;
    if (kind == eLockRead)
        taken = m_pLock->TryLockRead();
    else if (kind == eLockWrite)
        taken = m_pLock->TryLockWrite();
    if (taken)
        m_kind = kind;
    return taken;
}

MV_SEAM("CxLockFaultHandler", g_faultHandler);
