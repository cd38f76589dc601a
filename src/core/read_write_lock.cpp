#include "core/read_write_lock.h"
#include "core/seam_registry.h"
#include "core/spin_pause.h"

#include <atomic>
#include <cassert>
#include <cstdio>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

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

// The calling thread's records by lock object, looked up without the lock's section. An entry
// names the lock by address and serial, so a lock destroyed and another made at its address never
// meet the old record. Plain data: it stays usable in thread_local destructors that run late.
struct RecordCacheEntry
{
    const CxReadWriteLockObject* lock;
    uint64_t serial;
    CxLockThreadRecord* record;
};
// Slot guards borrow whichever pool object has been free longest, so a thread meets every
// object of the pool in turn: the table has room for a few hundred.
constexpr unsigned kRecordCacheBits = 8;
constexpr std::size_t kRecordCacheSize = std::size_t{1} << kRecordCacheBits;
// Initial-exec: the engine is linked into the program, never loaded later, and so each look-up
// is a plain access instead of a call.
__attribute__((tls_model("initial-exec"))) thread_local RecordCacheEntry t_recordCache[kRecordCacheSize];

std::size_t RecordCacheIndex(const CxReadWriteLockObject* lock)
{
    const auto address = static_cast<uint64_t>(reinterpret_cast<std::uintptr_t>(lock));
    return static_cast<std::size_t>(((address >> 4) * 0x9E3779B97F4A7C15u) >> (64 - kRecordCacheBits));
}

void OnThreadEnd();

// Spins of a waiter before it parks on the section's condition variable: about a microsecond.
constexpr unsigned kSpinsBeforeParking = 256;

}  // namespace

// Lets the thread-end step count a lock's dead records.
struct CxLockRecordAccess
{
    static void NoteDead(CxReadWriteLockObject* lock) { lock->m_deadRecords.fetch_add(1, std::memory_order_release); }
};

namespace {

// Thread end: every record of the ending thread leaves its chain and is marked dead; the
// thread's table forgets them.
void OnThreadEnd()
{
    std::lock_guard<std::mutex> records(RecordSection());
    while (t_chainHead != nullptr) {
        CxLockThreadRecord* record = t_chainHead;
        ChainUnlink(record);
        record->live.store(0, std::memory_order_release);
        CxLockRecordAccess::NoteDead(record->lock);
    }
    for (RecordCacheEntry& entry : t_recordCache)
        entry = RecordCacheEntry{};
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

// A ring of free lock objects, one sequence number per cell (a bounded queue for many pushing and
// many taking threads): a push or a take is one compare-and-swap on the tail or the head. A cell
// is ready to be written when its sequence equals the tail position, ready to be read when it is
// one more; a take makes it writable again one lap later.
struct FreeLockRing
{
    struct Cell
    {
        std::atomic<uint64_t> sequence{0};
        std::atomic<CxReadWriteLockObject*> object{nullptr};
    };
    // Set in the tail once the ring is full and a larger one follows: no push enters it again.
    static constexpr uint64_t kClosed = uint64_t{1} << 63;

    explicit FreeLockRing(std::size_t capacity) : mask(capacity - 1), cells(new Cell[capacity])
    {
        for (std::size_t i = 0; i < capacity; ++i)
            cells[i].sequence.store(i, std::memory_order_relaxed);
    }

    // False once the ring is closed, or when it is full.
    bool TryPush(CxReadWriteLockObject* object)
    {
        uint64_t position = tail.load(std::memory_order_relaxed);
        for (unsigned waits = 0;;) {
            if ((position & kClosed) != 0)
                return false;
            Cell& cell = cells[position & mask];
            const auto lag = static_cast<int64_t>(cell.sequence.load(std::memory_order_acquire) - position);
            if (lag == 0) {
                if (tail.compare_exchange_weak(position, position + 1, std::memory_order_relaxed,
                                               std::memory_order_relaxed)) {
                    cell.object.store(object, std::memory_order_relaxed);
                    cell.sequence.store(position + 1, std::memory_order_release);
                    return true;
                }
            } else if (lag < 0) {
                // The cell still holds last lap's object: the ring is full, unless a take has
                // claimed that object and not yet given the cell up.
                if (static_cast<int64_t>(position - head.load(std::memory_order_acquire)) > static_cast<int64_t>(mask))
                    return false;
                WaitForHalfDone(waits);
                position = tail.load(std::memory_order_relaxed);
            } else {
                position = tail.load(std::memory_order_relaxed);
            }
        }
    }

    // The oldest object, nullptr when the ring is empty.
    CxReadWriteLockObject* TryTake()
    {
        uint64_t position = head.load(std::memory_order_relaxed);
        for (unsigned waits = 0;;) {
            Cell& cell = cells[position & mask];
            const auto lag = static_cast<int64_t>(cell.sequence.load(std::memory_order_acquire) - (position + 1));
            if (lag == 0) {
                if (head.compare_exchange_weak(position, position + 1, std::memory_order_relaxed,
                                               std::memory_order_relaxed)) {
                    CxReadWriteLockObject* object = cell.object.load(std::memory_order_relaxed);
                    cell.sequence.store(position + mask + 1, std::memory_order_release);
                    return object;
                }
            } else if (lag < 0) {
                // Empty, unless a push has claimed the cell and not yet filled it.
                if ((tail.load(std::memory_order_acquire) & ~kClosed) <= position)
                    return nullptr;
                WaitForHalfDone(waits);
                position = head.load(std::memory_order_relaxed);
            } else {
                position = head.load(std::memory_order_relaxed);
            }
        }
    }

    // A push or take that claimed its cell is two stores from done, so it is waited for, not
    // worked around: going on would lend a new object (or grow the ring) for every take (push)
    // while that thread is preempted. The wait is no longer than the old mutex's would be.
    static void WaitForHalfDone(unsigned& waits)
    {
        if (++waits < kSpinsBeforeYield) {
            SpinPause();
        } else {
            std::this_thread::yield();
        }
    }

    // Closed and every object pushed into it taken out.
    bool Drained() const
    {
        const uint64_t end = tail.load(std::memory_order_acquire);
        return (end & kClosed) != 0 && head.load(std::memory_order_acquire) >= (end & ~kClosed);
    }

    static constexpr unsigned kSpinsBeforeYield = 64;
    const uint64_t mask;
    const std::unique_ptr<Cell[]> cells;
    alignas(64) std::atomic<uint64_t> tail{0};
    alignas(64) std::atomic<uint64_t> head{0};
    alignas(64) std::atomic<FreeLockRing*> next{nullptr};  // the larger ring that follows a closed one
};

// The free lock objects, longest free first, without a mutex on the way in or out: a chain of
// rings, each twice the size of the one before. Pushes go into the newest ring; when it is full
// it is closed and a larger one follows (under the growth section, rare). Takes empty the oldest
// ring before they move on, so objects still leave in the order they came. Objects are never
// destroyed, nor are the rings or the pool; every object made stays listed in `made`, so a leak
// checker sees it whatever slot word names it.
struct LockPool
{
    static constexpr std::size_t kFirstRingSize = 64;

    LockPool()
    {
        rings.push_back(std::make_unique<FreeLockRing>(kFirstRingSize));
        pushRing.store(rings.back().get(), std::memory_order_relaxed);
        takeRing.store(rings.back().get(), std::memory_order_relaxed);
    }

    void Push(CxReadWriteLockObject* object)
    {
        for (;;) {
            FreeLockRing* ring = pushRing.load(std::memory_order_acquire);
            if (ring->TryPush(object))
                return;
            Grow(ring);
        }
    }

    // The oldest free object, else a new one (64-byte aligned, as slot words require).
    CxReadWriteLockObject* Take()
    {
        if (CxReadWriteLockObject* object = TakeFree())
            return object;
        void* memory = ::operator new(sizeof(CxReadWriteLockObject), std::align_val_t{64});
        auto* object = new (memory) CxReadWriteLockObject;
        assert((reinterpret_cast<std::uintptr_t>(object) & 63) == 0 && (reinterpret_cast<std::uintptr_t>(object) >> 47) == 0);
        std::lock_guard<std::mutex> section(madeSection);
        made.push_back(object);
        return object;
    }

    CxReadWriteLockObject* TakeFree()
    {
        FreeLockRing* ring = takeRing.load(std::memory_order_acquire);
        for (unsigned waits = 0;;) {
            if (CxReadWriteLockObject* object = ring->TryTake())
                return object;
            FreeLockRing* next = ring->next.load(std::memory_order_acquire);
            if (next == nullptr) {
                // A closed ring without a successor is being grown: its pushes are about to go on.
                if ((ring->tail.load(std::memory_order_acquire) & FreeLockRing::kClosed) == 0)
                    return nullptr;
                FreeLockRing::WaitForHalfDone(waits);
                continue;
            }
            if (ring->Drained()) {
                FreeLockRing* expected = ring;
                takeRing.compare_exchange_strong(expected, next, std::memory_order_acq_rel);
            }
            ring = next;
        }
    }

    // Closes the full ring and puts a ring of twice its size after it, unless another thread did.
    void Grow(FreeLockRing* full)
    {
        std::lock_guard<std::mutex> section(growSection);
        if (pushRing.load(std::memory_order_relaxed) != full)
            return;
        rings.push_back(std::make_unique<FreeLockRing>((full->mask + 1) * 2));
        full->tail.fetch_or(FreeLockRing::kClosed, std::memory_order_acq_rel);
        full->next.store(rings.back().get(), std::memory_order_release);
        pushRing.store(rings.back().get(), std::memory_order_release);
    }

    // Calls `visit` for every object waiting in the rings (a snapshot; diagnostics).
    template <typename Visit>
    void ForEachFree(Visit visit) const
    {
        for (const FreeLockRing* ring = takeRing.load(std::memory_order_acquire); ring != nullptr;
             ring = ring->next.load(std::memory_order_acquire)) {
            const uint64_t first = ring->head.load(std::memory_order_acquire);
            const uint64_t end = ring->tail.load(std::memory_order_acquire) & ~FreeLockRing::kClosed;
            for (uint64_t position = first; position < end; ++position)
                visit(ring->cells[position & ring->mask].object.load(std::memory_order_relaxed));
        }
    }

    std::atomic<FreeLockRing*> pushRing{nullptr};
    std::atomic<FreeLockRing*> takeRing{nullptr};
    std::mutex growSection;
    std::vector<std::unique_ptr<FreeLockRing>> rings;  // under growSection
    std::mutex madeSection;
    std::vector<CxReadWriteLockObject*> made;
};

LockPool& Pool()
{
    static LockPool* pool = new LockPool;
    return *pool;
}

std::atomic<uint64_t> g_nextLockSerial{1};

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

CxReadWriteLockObject::CxReadWriteLockObject() : m_serial(g_nextLockSerial.fetch_add(1, std::memory_order_relaxed)) {}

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

// Inlined into every lock and unlock call of this file; the look-up under the section is not.
inline __attribute__((always_inline)) CxLockThreadRecord& CxReadWriteLockObject::Record()
{
    const RecordCacheEntry& entry = t_recordCache[RecordCacheIndex(this)];
    // Records of ended threads are freed by the next lookup that sees them counted.
    if (entry.lock == this && entry.serial == m_serial && m_deadRecords.load(std::memory_order_acquire) == 0)
        [[likely]] return *entry.record;
    return CachedRecord();
}

CxLockThreadRecord& CxReadWriteLockObject::CachedRecord()
{
    std::lock_guard<std::mutex> section(m_section);
    CxLockThreadRecord& record = FindRecordLocked();
    t_recordCache[RecordCacheIndex(this)] = RecordCacheEntry{this, m_serial, &record};
    return record;
}

CxLockThreadRecord& CxReadWriteLockObject::FindRecordLocked()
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
            m_deadRecords.fetch_sub(1, std::memory_order_relaxed);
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

// The fast paths are inlined into the guard, so that a guarded block costs one call each way.
inline __attribute__((always_inline)) bool CxReadWriteLockObject::LockReadImpl(bool wait)
{
    CxLockThreadRecord& record = Record();
    // A thread that already reads never waits, even while writers wait.
    if (record.readDepth > 0) {
        ++record.readDepth;
        return true;
    }
    uint64_t word = m_word.load(std::memory_order_relaxed);
    while (ReadersMayEnter(word)) {
        if (m_word.compare_exchange_weak(word, word + 1, std::memory_order_acquire, std::memory_order_relaxed)) {
            ++record.readDepth;
            return true;
        }
    }
    return LockReadWait(record, wait);
}

bool CxReadWriteLockObject::LockReadWait(CxLockThreadRecord& record, bool wait)
{
    // Neither does the writer, which fails the attempt above (only this thread changes the
    // state's low part then).
    if (m_ownerThread.load(std::memory_order_relaxed) == record.thread) {
        m_word.fetch_add(1, std::memory_order_relaxed);
        ++record.readDepth;
        return true;
    }
    if (!wait)
        return false;
    uint64_t word;
    for (unsigned spins = 0; spins < kSpinsBeforeParking; ++spins) {
        SpinPause();
        word = m_word.load(std::memory_order_relaxed);
        if (ReadersMayEnter(word) && m_word.compare_exchange_weak(word, word + 1, std::memory_order_acquire,
                                                                  std::memory_order_relaxed)) {
            ++record.readDepth;
            return true;
        }
    }
    std::unique_lock<std::mutex> section(m_section);
    word = m_word.fetch_add(kOneParkedReader, std::memory_order_relaxed) + kOneParkedReader;
    for (;;) {
        if (ReadersMayEnter(word)) {
            if (m_word.compare_exchange_weak(word, word + 1 - kOneParkedReader, std::memory_order_acquire,
                                             std::memory_order_relaxed))
                break;
            continue;
        }
        m_readerWake.wait(section);
        word = m_word.load(std::memory_order_relaxed);
    }
    ++record.readDepth;
    return true;
}

inline __attribute__((always_inline)) bool CxReadWriteLockObject::LockWriteImpl(bool wait)
{
    CxLockThreadRecord& record = Record();
    if (m_ownerThread.load(std::memory_order_relaxed) == record.thread) {
        ++record.writeDepth;
        return true;
    }
    uint64_t word = m_word.load(std::memory_order_relaxed);
    while (StateOf(word) == 0) {
        if (m_word.compare_exchange_weak(word, word | static_cast<uint32_t>(kWriteLocked), std::memory_order_acquire,
                                         std::memory_order_relaxed))
            return TookWrite(record);
    }
    if (!wait)
        return false;
    return LockWriteWait(record);
}

bool CxReadWriteLockObject::LockWriteWait(CxLockThreadRecord& record)
{
    const uint64_t writeLocked = static_cast<uint32_t>(kWriteLocked);
    uint64_t word;
    if (record.readDepth > 0) {
        // No upgrade: this wait only ends if another thread releases this thread's read hold.
        ReportFault(this, "LockWrite while the thread holds the read lock (no upgrade; waits)");
    }
    // Spins first, counted as spinning (unless too many spin already) so that no new reader gets
    // in meanwhile; then parks. A release wakes one parked writer at a time and marks that in the
    // word, so that further releases need not enter the section until it has run; the woken
    // writer spins again before it parks again.
    bool spinning = false;
    word = m_word.load(std::memory_order_relaxed);
    while (!spinning && SpinningWritersOf(word) < kMaxSpinningWriters)
        spinning = m_word.compare_exchange_weak(word, word + kOneSpinningWriter, std::memory_order_relaxed,
                                                std::memory_order_relaxed);
    for (;;) {
        if (spinning) {
            word = m_word.load(std::memory_order_relaxed);
            for (unsigned spins = 0; spins < kSpinsBeforeParking;) {
                if (StateOf(word) == 0) {
                    if (m_word.compare_exchange_weak(word, (word - kOneSpinningWriter) | writeLocked,
                                                     std::memory_order_acquire, std::memory_order_relaxed))
                        return TookWrite(record);
                    continue;
                }
                SpinPause();
                ++spins;
                word = m_word.load(std::memory_order_relaxed);
            }
        }
        // Parked: counted as such under the section, where every release that must wake a waiter
        // changes the word, so none is missed between this thread's check and its wait.
        std::unique_lock<std::mutex> section(m_section);
        const uint64_t joining = kOneParkedWriter - (spinning ? kOneSpinningWriter : 0);
        word = m_word.fetch_add(joining, std::memory_order_relaxed) + joining;
        for (bool woken = false;;) {
            if (StateOf(word) == 0) {
                // Taking the lock also answers a wake-up meant for another parked writer.
                if (m_word.compare_exchange_weak(word, ((word & ~kWriterWoken) - kOneParkedWriter) | writeLocked,
                                                 std::memory_order_acquire, std::memory_order_relaxed))
                    return TookWrite(record);
                continue;
            }
            if (woken && (word & kWriterWoken) != 0) {
                // This thread answers the wake-up: it spins again if there is room, else stays parked.
                spinning = SpinningWritersOf(word) < kMaxSpinningWriters;
                const uint64_t leaving = kWriterWoken + (spinning ? kOneParkedWriter - kOneSpinningWriter : 0);
                if (!m_word.compare_exchange_weak(word, word - leaving, std::memory_order_relaxed,
                                                  std::memory_order_relaxed))
                    continue;
                if (spinning)
                    break;
                word -= leaving;
            }
            m_writerWake.wait(section);
            woken = true;
            word = m_word.load(std::memory_order_relaxed);
        }
    }
}

inline bool CxReadWriteLockObject::TookWrite(CxLockThreadRecord& record)
{
    ++record.writeDepth;
    m_ownerThread.store(record.thread, std::memory_order_relaxed);
    return true;
}

template <typename NewState>
void CxReadWriteLockObject::Release(NewState newState)
{
    const auto replaced = [&](uint64_t word) {
        return (word & ~uint64_t{0xFFFFFFFFu}) | static_cast<uint32_t>(newState(StateOf(word)));
    };
    uint64_t word = m_word.load(std::memory_order_relaxed);
    for (;;) {
        const uint64_t next = replaced(word);
        if ((next >> 32) != 0 && MustWake(next)) [[unlikely]]
            return ReleaseAndWake(replaced);
        if (m_word.compare_exchange_weak(word, next, std::memory_order_release, std::memory_order_relaxed))
            return;
    }
}

template <typename Replaced>
void CxReadWriteLockObject::ReleaseAndWake(const Replaced& replaced)
{
    // A parked thread must be woken: the change and the wake-up happen under the section. That
    // thread cannot leave its wait before this one leaves the section, and until it has left,
    // nobody may destroy the object; afterwards this thread touches it no more.
    std::unique_lock<std::mutex> section(m_section);
    uint64_t word = m_word.load(std::memory_order_relaxed);
    uint64_t next;
    bool wakeWriter;
    do {
        next = replaced(word);
        wakeWriter = WriterToWake(next);
        if (wakeWriter)
            next |= kWriterWoken;
    } while (!m_word.compare_exchange_weak(word, next, std::memory_order_acq_rel, std::memory_order_relaxed));
    if (wakeWriter)
        m_writerWake.notify_one();
    else if (ReadersMayGo(next))
        m_readerWake.notify_all();
}

bool CxReadWriteLockObject::LockRead() { return LockReadImpl(true); }

bool CxReadWriteLockObject::LockWrite() { return LockWriteImpl(true); }

bool CxReadWriteLockObject::TryLockRead() { return LockReadImpl(false); }

bool CxReadWriteLockObject::TryLockWrite() { return LockWriteImpl(false); }

inline __attribute__((always_inline)) void CxReadWriteLockObject::UnlockReadImpl()
{
    CxLockThreadRecord& record = Record();
    if (record.readDepth == 0) {
        ReportFault(this, "UnlockRead without a read hold; refused");
        return;
    }
    if (--record.readDepth > 0)
        return;
    Release([](int32_t state) { return state - 1; });
}

inline __attribute__((always_inline)) void CxReadWriteLockObject::UnlockWriteImpl()
{
    CxLockThreadRecord& record = Record();
    if (record.writeDepth == 0 || m_ownerThread.load(std::memory_order_relaxed) != record.thread) {
        ReportFault(this, "UnlockWrite by a thread that does not hold the write lock; refused");
        return;
    }
    if (--record.writeDepth > 0)
        return;
    m_ownerThread.store(kNoOwner, std::memory_order_relaxed);
    // A read taken inside the write and not yet released keeps the thread a plain reader.
    const bool readStillHeld = record.readDepth > 0;
    Release([readStillHeld](int32_t) { return readStillHeld ? 1 : 0; });
    if (readStillHeld)
        ReportFault(this, "UnlockWrite before the read taken inside it; kept as a read hold");
}

void CxReadWriteLockObject::UnlockRead() { UnlockReadImpl(); }

void CxReadWriteLockObject::UnlockWrite() { UnlockWriteImpl(); }

// A pool object that no slot names (the guard filling a slot with it, or the last guard of an
// emptied slot) can be reached by no other guard. A thread whose guard gave its count back before
// the last one may still be releasing its read; once the word is 0 (or holds only this thread's
// own hold) it has, and nobody else can change the word: a plain store does what the
// compare-and-swap would.
bool CxReadWriteLockObject::LockUnseen(int kind)
{
    if ((kind != CxLockGuard::eLockRead && kind != CxLockGuard::eLockWrite) ||
        m_word.load(std::memory_order_acquire) != 0)
        return false;
    CxLockThreadRecord& record = Record();
    if (kind == CxLockGuard::eLockRead) {
        ++record.readDepth;
        m_word.store(1, std::memory_order_relaxed);
    } else {
        ++record.writeDepth;
        m_ownerThread.store(record.thread, std::memory_order_relaxed);
        m_word.store(static_cast<uint32_t>(kWriteLocked), std::memory_order_relaxed);
    }
    return true;
}

bool CxReadWriteLockObject::UnlockUnseen(int kind)
{
    CxLockThreadRecord& record = Record();
    const uint64_t word = m_word.load(std::memory_order_acquire);
    if (kind == CxLockGuard::eLockRead) {
        if (record.readDepth != 1 || record.writeDepth != 0 || word != 1)
            return false;
        record.readDepth = 0;
    } else if (kind == CxLockGuard::eLockWrite) {
        if (record.writeDepth != 1 || record.readDepth != 0 || word != static_cast<uint32_t>(kWriteLocked) ||
            m_ownerThread.load(std::memory_order_relaxed) != record.thread)
            return false;
        record.writeDepth = 0;
        m_ownerThread.store(kNoOwner, std::memory_order_relaxed);
    } else {
        return false;
    }
    m_word.store(0, std::memory_order_release);
    return true;
}

int32_t CxReadWriteLockObject::GetLockState() const
{
    return StateOf(m_word.load(std::memory_order_acquire));
}

uint32_t CxReadWriteLockObject::GetOwnerThread() const
{
    return m_ownerThread.load(std::memory_order_acquire);
}

uint32_t CxReadWriteLockObject::GetWaitingReaders() const
{
    return ReadersOf(m_word.load(std::memory_order_acquire));
}

uint32_t CxReadWriteLockObject::GetWaitingWriters() const
{
    return WritersOf(m_word.load(std::memory_order_acquire));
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
    return FindRecordLocked().readDepth;
}

uint32_t CxReadWriteLockObject::GetThreadWriteDepth()
{
    std::lock_guard<std::mutex> section(m_section);
    return FindRecordLocked().writeDepth;
}

// ---- CxLockSlot ----

CxReadWriteLockObject* CxLockSlot::Peek() const
{
    return ObjectOf(m_word.load(std::memory_order_acquire));
}

std::size_t CxLockSlot::PoolFreeCount()
{
    std::size_t count = 0;
    Pool().ForEachFree([&](const CxReadWriteLockObject*) { ++count; });
    return count;
}

bool CxLockSlot::PoolContains(const CxReadWriteLockObject* object)
{
    bool found = false;
    Pool().ForEachFree([&](const CxReadWriteLockObject* free) { found = found || free == object; });
    return found;
}

uint32_t CxLockSlot::PoolUseCount(const CxReadWriteLockObject* object)
{
    if (object == nullptr)
        return 0;
    const CxLockSlot* slot = object->m_poolSlot.load(std::memory_order_acquire);
    if (slot == nullptr)
        return 0;
    const uint64_t word = slot->m_word.load(std::memory_order_acquire);
    return ObjectOf(word) == object ? CountOf(word) : 0;
}

// ---- CxLockGuard ----

CxLockGuard::CxLockGuard(CxReadWriteLockObject* lock, int kind) : m_pLock(lock)
{
    Lock(kind);
}

CxLockGuard::CxLockGuard(CxLockSlot* slot, int kind)
{
    Borrow(slot, kind);
    Lock(kind);
}

CxLockGuard::~CxLockGuard()
{
    Release();
}

// Counts this guard into the slot's word; an empty slot gets the pool's oldest free object.
// An object that fills the slot is locked in `kind` before the slot names it, while no other
// thread can reach it (a plain store, see LockUnseen); any other is locked only afterwards.
void CxLockGuard::Borrow(CxLockSlot* slot, int kind)
{
    if (slot == nullptr)
        return;
    CxReadWriteLockObject* spare = nullptr;
    bool spareLocked = false;
    uint64_t word = slot->m_word.load(std::memory_order_acquire);
    for (;;) {
        if (word != 0) {
            if (slot->m_word.compare_exchange_weak(word, word + 1, std::memory_order_acquire, std::memory_order_acquire))
                break;
            continue;
        }
        if (spare == nullptr) {
            spare = Pool().Take();
            spare->m_poolSlot.store(slot, std::memory_order_relaxed);
            spareLocked = spare->LockUnseen(kind);
        }
        const uint64_t lent = CxLockSlot::WordOf(spare) | 1;
        if (slot->m_word.compare_exchange_weak(word, lent, std::memory_order_acq_rel, std::memory_order_acquire)) {
            word = lent;
            spare = nullptr;
            if (spareLocked)
                m_kind = kind;
            break;
        }
    }
    if (spare != nullptr) {
        // Another guard filled the slot first: the object goes back (behind the free ones).
        if (spareLocked)
            spare->UnlockUnseen(kind);
        spare->m_poolSlot.store(nullptr, std::memory_order_relaxed);
        Pool().Push(spare);
    }
    m_pSlot = slot;
    m_pLock = CxLockSlot::ObjectOf(word);
}

// Takes this guard's count out of the slot's word, emptying the slot if it was the last; true
// then. The slot is not touched again, so the caller may unlock next: whoever takes the lock
// then may destroy the slot's owner.
bool CxLockGuard::GiveBack()
{
    std::atomic<uint64_t>& slotWord = m_pSlot->m_word;
    uint64_t word = slotWord.load(std::memory_order_relaxed);
    for (;;) {
        const bool last = CxLockSlot::CountOf(word) == 1;
        if (slotWord.compare_exchange_weak(word, last ? 0 : word - 1, std::memory_order_release, std::memory_order_relaxed))
            return last;
    }
}

void CxLockGuard::Release()
{
    if (m_pLock == nullptr)
        return;
    const bool emptied = m_pSlot != nullptr && GiveBack();
    if (emptied && m_pLock->UnlockUnseen(m_kind)) {
    } else if (m_kind == eLockRead) {
        m_pLock->UnlockReadImpl();
    } else if (m_kind == eLockWrite) {
        m_pLock->UnlockWriteImpl();
    }
    if (emptied) {
        // A reader of the slot that gave its count back just before this guard may not have
        // unlocked yet: the object may enter the pool with that read still on it for a moment.
        m_pLock->m_poolSlot.store(nullptr, std::memory_order_relaxed);
        Pool().Push(m_pLock);
    }
    m_pLock = nullptr;
}

void CxLockGuard::Lock(int kind)
{
    if (m_kind != eLockNone || m_pLock == nullptr)
        return;
    if (kind == eLockRead)
        m_pLock->LockReadImpl(true);
    else if (kind == eLockWrite)
        m_pLock->LockWriteImpl(true);
    else
        return;
    m_kind = kind;
}

void CxLockGuard::Unlock()
{
    if (m_pLock == nullptr)
        return;
    if (m_kind == eLockRead)
        m_pLock->UnlockReadImpl();
    else if (m_kind == eLockWrite)
        m_pLock->UnlockWriteImpl();
    m_kind = eLockNone;
}

bool CxLockGuard::TryLock(int kind)
{
    if (m_kind != eLockNone || m_pLock == nullptr)
        return false;
    bool taken = false;
    if (kind == eLockRead)
        taken = m_pLock->LockReadImpl(false);
    else if (kind == eLockWrite)
        taken = m_pLock->LockWriteImpl(false);
    if (taken)
        m_kind = kind;
    return taken;
}

MV_SEAM("CxLockFaultHandler", g_faultHandler);
