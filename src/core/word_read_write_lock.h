#pragma once

// CxWordReadWriteLock: a reader/writer lock in one 32-bit word, for objects that exist by the
// thousand and lock a few fields for a moment (a signal's label cache). Writer-preferring like
// CxReadWriteLockObject: while a writer holds or waits, no new reader enters. It is not
// recursive: a holder never takes it again, in either mode, and never calls out while it holds
// it.
//
// The word (bit 31 the writer, then counts):
//
//     bits  0..9   readers holding it
//     bits 10..19  readers waiting
//     bits 20..29  writers waiting
//     bit  31      a writer holds it
//
// A lock or unlock that need not wait is one atomic operation on the word. A thread that must
// wait counts itself in the word first and then sleeps on it (std::atomic::wait, a futex); an
// unlock wakes the sleepers only when the word counts some. Ten bits per count are far more
// than the threads of this process.

#include <atomic>
#include <cstdint>

class CxWordReadWriteLock
{
public:
    CxWordReadWriteLock() noexcept = default;
    CxWordReadWriteLock(const CxWordReadWriteLock&) = delete;
    CxWordReadWriteLock& operator=(const CxWordReadWriteLock&) = delete;

    void LockRead() noexcept
    {
        uint32_t word = m_word.load(std::memory_order_relaxed);
        if ((word & kKeepsReadersOut) == 0 &&
            m_word.compare_exchange_weak(word, word + kOneReader, std::memory_order_acquire, std::memory_order_relaxed))
            return;
        WaitToRead();
    }
    void UnlockRead() noexcept
    {
        const uint32_t before = m_word.fetch_sub(kOneReader, std::memory_order_release);
        if ((before & kReaderMask) == kOneReader && (before & kWaiterMask) != 0)
            m_word.notify_all();
    }
    void LockWrite() noexcept
    {
        uint32_t expected = 0;
        if (m_word.compare_exchange_strong(expected, kWriter, std::memory_order_acquire, std::memory_order_relaxed))
            return;
        WaitToWrite();
    }
    void UnlockWrite() noexcept
    {
        const uint32_t before = m_word.fetch_and(~kWriter, std::memory_order_release);
        if ((before & kWaiterMask) != 0)
            m_word.notify_all();
    }

    /// The word as it is now (tests and diagnostics).
    uint32_t GetWord() const noexcept { return m_word.load(std::memory_order_relaxed); }

    static constexpr uint32_t kOneReader = 1u;
    static constexpr uint32_t kOneWaitingReader = 1u << 10;
    static constexpr uint32_t kOneWaitingWriter = 1u << 20;
    static constexpr uint32_t kWriter = 1u << 31;
    static constexpr uint32_t kReaderMask = 0x3FFu;
    static constexpr uint32_t kWaitingReaderMask = 0x3FFu << 10;
    static constexpr uint32_t kWaitingWriterMask = 0x3FFu << 20;

private:
    static constexpr uint32_t kWaiterMask = kWaitingReaderMask | kWaitingWriterMask;
    static constexpr uint32_t kKeepsReadersOut = kWriter | kWaitingWriterMask;

    void WaitToRead() noexcept;
    void WaitToWrite() noexcept;

    std::atomic<uint32_t> m_word{0};
};

/// Holds a CxWordReadWriteLock in one mode for its scope.
class CxWordLockGuard
{
public:
    enum EMode : uint8_t { eRead, eWrite };

    CxWordLockGuard(CxWordReadWriteLock& lock, EMode mode) noexcept : m_Lock(lock), m_Mode(mode)
    {
        if (m_Mode == eWrite)
            m_Lock.LockWrite();
        else
            m_Lock.LockRead();
    }
    ~CxWordLockGuard()
    {
        if (m_Mode == eWrite)
            m_Lock.UnlockWrite();
        else
            m_Lock.UnlockRead();
    }
    CxWordLockGuard(const CxWordLockGuard&) = delete;
    CxWordLockGuard& operator=(const CxWordLockGuard&) = delete;

private:
    CxWordReadWriteLock& m_Lock;
    const EMode m_Mode;
};
