#pragma once

// The system's reader/writer lock: recursive per thread in both modes, writer-preferring, and the
// writer may also take the read lock. A reader never upgrades: a thread that holds only the read
// lock and asks for the write lock waits for its own hold to go away.
//
// States of a lock object:
//
//     free (state 0, owner -1)
//       | LockRead                 ^  last UnlockRead / last UnlockWrite
//       v                          |
//     read-locked (state = number of reading threads)
//     write-locked (state 0x80000000, +1 while the writer also reads; owner = writer)
//
// The state shares one atomic word with the counts of waiting readers and writers, so a lock or
// unlock that need not wait is one compare-and-swap. A thread that must wait spins a short while
// first (holds mostly last nanoseconds); the internal section and the condition variables are
// entered only to park or to wake a parked waiter. Each thread finds its recursion record
// of a lock through a small thread-local table, without the section.
//
// Components own no lock object: a CxLockSlot borrows one from a process-wide pool for as long as
// at least one CxLockGuard uses it.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

struct CxLockThreadRecord;
class CxLockGuard;
class CxLockSlot;

/// Called with a short description when a caller misuses a lock (an unlock without a hold, a
/// write unlock by a thread that does not own the lock, ...). The lock refuses the call and keeps
/// its state. Never called with a lock's internal section held, so a handler may lock.
using CxLockFaultHandler = void (*)(const char* message);

/// Installs the handler for lock faults; nullptr restores the default, which writes nothing and
/// asserts in builds without NDEBUG. Returns the handler it replaced (nullptr for the default).
CxLockFaultHandler SetLockFaultHandler(CxLockFaultHandler handler);

/// Process-unique id of the calling thread as the locks count it (never 0xFFFFFFFF).
uint32_t GetLockThreadId();

class CxReadWriteLockObject
{
public:
    /// Thread id stored as owner while nobody holds the write lock.
    static constexpr uint32_t kNoOwner = 0xFFFFFFFFu;
    /// Added to the state while a writer holds the lock.
    static constexpr int32_t kWriteLocked = INT32_MIN;  // 0x80000000

    CxReadWriteLockObject();
    /// Frees every thread record of the object. Nobody may hold or wait for the lock.
    virtual ~CxReadWriteLockObject();

    CxReadWriteLockObject(const CxReadWriteLockObject&) = delete;
    CxReadWriteLockObject& operator=(const CxReadWriteLockObject&) = delete;

    /// Takes the read lock, waiting as long as needed; always true. A thread that already reads,
    /// or that holds the write lock, gets it at once even while writers wait.
    bool LockRead();
    /// Takes the write lock, waiting as long as needed; always true. Recursive for the owner.
    bool LockWrite();
    /// Takes the read lock only if that needs no waiting; false while a writer holds or waits.
    bool TryLockRead();
    /// Takes the write lock only if that needs no waiting; false while anyone reads or writes.
    bool TryLockWrite();
    /// Releases one level of the calling thread's read hold. Without a hold: refused, reported.
    void UnlockRead();
    /// Releases one level of the calling thread's write hold. By a non-owner: refused, reported.
    void UnlockWrite();

    /// The state: negative while write-locked, else the number of reading threads.
    int32_t GetLockState() const;

    // Diagnostics (tests, service console). Each is one snapshot under the internal section.

    /// Thread id of the writer, kNoOwner when none.
    uint32_t GetOwnerThread() const;
    /// Threads inside the wait loop of LockRead.
    uint32_t GetWaitingReaders() const;
    /// Threads inside the wait loop of LockWrite.
    uint32_t GetWaitingWriters() const;
    /// Thread records in this object's list, including those of ended threads not yet freed.
    std::size_t GetRecordCount() const;
    /// The calling thread's read depth (creates its record like any lock call).
    uint32_t GetThreadReadDepth();
    /// The calling thread's write depth (creates its record like any lock call).
    uint32_t GetThreadWriteDepth();

private:
    friend class CxLockGuard;
    friend class CxLockSlot;
    friend struct CxLockRecordAccess;

    // The word: bits 0..31 the state, 32..44 parked writers, 45..50 spinning writers, 51..62
    // parked readers, 63 set while a parked writer has been woken and has not yet run. A waiting
    // writer spins first, counted, so that no new reader gets in; a release enters the section
    // only when it must wake a parked waiter.
    static constexpr uint64_t kOneParkedWriter = uint64_t{1} << 32;
    static constexpr uint64_t kOneSpinningWriter = uint64_t{1} << 45;
    static constexpr uint64_t kOneParkedReader = uint64_t{1} << 51;
    static constexpr uint64_t kWriterWoken = uint64_t{1} << 63;
    static constexpr uint32_t kMaxSpinningWriters = 63;
    static int32_t StateOf(uint64_t word) { return static_cast<int32_t>(static_cast<uint32_t>(word)); }
    static uint32_t ParkedWritersOf(uint64_t word) { return static_cast<uint32_t>(word >> 32) & 0x1FFFu; }
    static uint32_t SpinningWritersOf(uint64_t word) { return static_cast<uint32_t>(word >> 45) & 0x3Fu; }
    static uint32_t WritersOf(uint64_t word) { return ParkedWritersOf(word) + SpinningWritersOf(word); }
    static uint32_t ReadersOf(uint64_t word) { return static_cast<uint32_t>(word >> 51) & 0xFFFu; }
    /// Whether a reader may take the lock in this word: no writer holds or waits.
    static bool ReadersMayEnter(uint64_t word) { return StateOf(word) >= 0 && WritersOf(word) == 0; }
    /// Whether parked readers may take the lock in this word.
    static bool ReadersMayGo(uint64_t word) { return ReadersMayEnter(word) && ReadersOf(word) > 0; }
    /// Whether a release leaving this word must wake a parked writer: the lock is free and none
    /// has been woken yet.
    static bool WriterToWake(uint64_t word)
    {
        return StateOf(word) == 0 && ParkedWritersOf(word) > 0 && (word & kWriterWoken) == 0;
    }
    /// Whether a release leaving this word must wake someone.
    static bool MustWake(uint64_t word) { return WriterToWake(word) || ReadersMayGo(word); }

    /// The calling thread's record: from its thread-local table, else looked up (and ended
    /// threads' records freed) under the section.
    CxLockThreadRecord& Record();
    /// The look-up under the section, remembered in the thread's table.
    CxLockThreadRecord& CachedRecord();
    /// The lookup under the section; frees the records of ended threads on the way.
    CxLockThreadRecord& FindRecordLocked();
    bool LockReadImpl(bool wait);
    bool LockWriteImpl(bool wait);
    /// What follows a lock call's first attempt: recursion into a write hold, spin, park.
    [[gnu::noinline]] bool LockReadWait(CxLockThreadRecord& record, bool wait);
    [[gnu::noinline]] bool LockWriteWait(CxLockThreadRecord& record);
    bool TookWrite(CxLockThreadRecord& record);
    /// UnlockRead and UnlockWrite, inlined into the guard.
    void UnlockReadImpl();
    void UnlockWriteImpl();
    /// Sets the state part of the word to `state(old)`; when that must wake a parked thread,
    /// does it under the section and wakes (one writer before any reader).
    template <typename NewState>
    void Release(NewState newState);
    /// Release's path when it must wake a parked waiter.
    template <typename Replaced>
    [[gnu::noinline]] void ReleaseAndWake(const Replaced& replaced);
    /// For a pool object no slot names: takes the lock in `kind` with a plain store when nobody
    /// holds or waits for it; false (nothing done) otherwise.
    bool LockUnseen(int kind);
    /// For a pool object no slot names any more: releases the calling thread's single hold in
    /// `kind` with a plain store when it is the only hold and nobody waits; false otherwise.
    bool UnlockUnseen(int kind);

    mutable std::mutex m_section;             // waits, wake-ups and the record list
    std::condition_variable m_writerWake;     // one waiting writer re-checks
    std::condition_variable m_readerWake;     // all waiting readers re-check
    std::atomic<uint64_t> m_word{0};
    std::atomic<uint32_t> m_ownerThread{kNoOwner};
    std::atomic<uint32_t> m_deadRecords{0};   // records of ended threads not yet freed
    const uint64_t m_serial;                  // process-unique: tells a reused address apart
    CxLockThreadRecord* m_records = nullptr;  // doubly linked, newest first
    std::atomic<const CxLockSlot*> m_poolSlot{nullptr};  // the slot it is lent to (diagnostics)
};

/// The lock of a lockable object: empty while nobody locks it; while guards use it, it names a
/// lock object borrowed from the process-wide pool and counts the guards using it, both in one
/// atomic word: a guard joins or leaves with a compare-and-swap on the slot, and only the one
/// that fills or empties the slot enters the pool's section. A guard
/// touches the slot last when it gives its use back, before it unlocks, so once the lock is
/// free the slot's owner may be destroyed at once. A copy starts empty and assignment keeps the
/// target's own slot, so lockable objects stay copyable.
class CxLockSlot
{
public:
    CxLockSlot() noexcept = default;
    CxLockSlot(const CxLockSlot&) noexcept {}
    CxLockSlot& operator=(const CxLockSlot&) noexcept { return *this; }

    /// The borrowed lock object, nullptr while the slot is empty (a snapshot).
    CxReadWriteLockObject* Peek() const;

    /// Objects waiting in the pool (diagnostics).
    static std::size_t PoolFreeCount();
    /// Whether the object waits in the pool (diagnostics).
    static bool PoolContains(const CxReadWriteLockObject* object);
    /// Guards borrowing the object (diagnostics).
    static uint32_t PoolUseCount(const CxReadWriteLockObject* object);

private:
    friend class CxLockGuard;
    // Bits 0..22 the guards using the object, 23..63 the object's address / 64 (pool objects
    // are 64-byte aligned); 0 while empty.
    static constexpr unsigned kCountBits = 23;
    static constexpr uint64_t kCountMask = (uint64_t{1} << kCountBits) - 1;
    static uint64_t WordOf(const CxReadWriteLockObject* object)
    {
        return (reinterpret_cast<uintptr_t>(object) >> 6) << kCountBits;
    }
    static CxReadWriteLockObject* ObjectOf(uint64_t word)
    {
        return reinterpret_cast<CxReadWriteLockObject*>(static_cast<uintptr_t>(word >> kCountBits) << 6);
    }
    static uint32_t CountOf(uint64_t word) { return static_cast<uint32_t>(word & kCountMask); }

    std::atomic<uint64_t> m_word{0};
};

/// Scoped hold of a lock for one block, in read (1) or write (2) mode; kind 0 takes nothing.
class CxLockGuard
{
public:
    enum : int { eLockNone = 0, eLockRead = 1, eLockWrite = 2 };

    /// Locks `lock` in `kind` (a null lock takes nothing).
    CxLockGuard(CxReadWriteLockObject* lock, int kind);
    /// Borrows the slot's lock object from the pool (before locking), then locks it in `kind`.
    CxLockGuard(CxLockSlot* slot, int kind);
    /// Runs Release.
    ~CxLockGuard();

    CxLockGuard(const CxLockGuard&) = delete;
    CxLockGuard& operator=(const CxLockGuard&) = delete;

    /// Releases the held kind, then gives a borrowed object back to the pool. The kind stays as it
    /// was; the guard holds nothing afterwards and further calls do nothing.
    void Release();
    /// Takes the lock in `kind`, waiting as needed; nothing if the guard already holds a kind.
    void Lock(int kind);
    /// Releases the held kind and sets the kind to 0; a borrowed object stays until Release.
    void Unlock();
    /// Takes the lock in `kind` if that needs no waiting; false at once if a kind is held or the
    /// kind is neither 1 nor 2.
    bool TryLock(int kind);

    /// The held kind (0 none, 1 read, 2 write).
    int GetKind() const { return m_kind; }
    /// The lock object used, nullptr once released.
    CxReadWriteLockObject* GetLock() const { return m_pLock; }

private:
    void Borrow(CxLockSlot* slot, int kind);
    bool GiveBack();

    int32_t m_kind = eLockNone;
    CxReadWriteLockObject* m_pLock = nullptr;
    CxLockSlot* m_pSlot = nullptr;
};
