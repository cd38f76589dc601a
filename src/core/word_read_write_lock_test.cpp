#include "core/word_read_write_lock.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace word_read_write_lock_test {

using Lock = CxWordReadWriteLock;

/// Waits (up to 30 s) until `lock`'s word has `count` in the bits of `mask`.
bool WaitForCount(const Lock& lock, uint32_t mask, uint32_t one, uint32_t count)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while ((lock.GetWord() & mask) != one * count)
    {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::yield();
    }
    return true;
}

bool WaitForFlag(const std::atomic<bool>& flag)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!flag.load())
    {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::yield();
    }
    return true;
}

TEST(WordReadWriteLock, ReadersShareAndEachUnlockGivesItsHoldBack)
{
    Lock lock;
    lock.LockRead();
    std::atomic<bool> entered{false};
    std::thread other([&] {
        CxWordLockGuard hold(lock, CxWordLockGuard::eRead);
        entered = true;
    });
    ASSERT_TRUE(WaitForFlag(entered)) << "a second reader enters while the first holds";
    other.join();
    EXPECT_EQ(lock.GetWord(), Lock::kOneReader);
    lock.UnlockRead();
    EXPECT_EQ(lock.GetWord(), 0u);
}

// A writer keeps out readers and writers alike; both come in once it lets go.
TEST(WordReadWriteLock, AWriterExcludesEveryOtherHolderUntilItUnlocks)
{
    struct SCase
    {
        CxWordLockGuard::EMode waiter;
        uint32_t waitingMask;
        uint32_t oneWaiting;
    };
    for (const SCase& c : {SCase{CxWordLockGuard::eRead, Lock::kWaitingReaderMask, Lock::kOneWaitingReader},
                           SCase{CxWordLockGuard::eWrite, Lock::kWaitingWriterMask, Lock::kOneWaitingWriter}})
    {
        SCOPED_TRACE(c.waiter == CxWordLockGuard::eRead ? "reader" : "writer");
        Lock lock;
        lock.LockWrite();
        EXPECT_EQ(lock.GetWord(), Lock::kWriter);
        std::atomic<bool> entered{false};
        std::thread other([&] {
            CxWordLockGuard hold(lock, c.waiter);
            entered = true;
        });
        ASSERT_TRUE(WaitForCount(lock, c.waitingMask, c.oneWaiting, 1));
        EXPECT_FALSE(entered.load()) << "a thread counted as waiting has not got the lock";
        lock.UnlockWrite();
        ASSERT_TRUE(WaitForFlag(entered));
        other.join();
        EXPECT_EQ(lock.GetWord(), 0u) << "the waiter's count went with its hold";
    }
}

// Writer preference: while a writer waits for the readers to leave, a new reader waits too, and
// the writer comes in before it.
TEST(WordReadWriteLock, AWaitingWriterGoesBeforeReadersThatCameAfterIt)
{
    Lock lock;
    lock.LockRead();
    std::vector<int> order;  // written by whoever holds the lock in write mode or alone
    std::atomic<int> done{0};
    std::thread writer([&] {
        CxWordLockGuard hold(lock, CxWordLockGuard::eWrite);
        order.push_back(1);
        ++done;
    });
    ASSERT_TRUE(WaitForCount(lock, Lock::kWaitingWriterMask, Lock::kOneWaitingWriter, 1));
    std::thread reader([&] {
        CxWordLockGuard hold(lock, CxWordLockGuard::eRead);
        order.push_back(2);  // the only reader left: alone in the lock
        ++done;
    });
    ASSERT_TRUE(WaitForCount(lock, Lock::kWaitingReaderMask, Lock::kOneWaitingReader, 1))
        << "a reader does not enter while a writer waits, though only a reader holds";
    EXPECT_EQ(done.load(), 0);
    lock.UnlockRead();
    writer.join();
    reader.join();
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    EXPECT_EQ(lock.GetWord(), 0u);
}

// Many threads in both modes: writers change two fields together, readers must never see them
// apart (a race here is also what ThreadSanitizer reports).
TEST(WordReadWriteLock, ConcurrentReadersNeverSeeAHalfDoneWrite)
{
    Lock lock;
    uint64_t first = 0;
    uint64_t second = 0;
    std::atomic<int> torn{0};
    std::vector<std::thread> threads;
    constexpr int kRounds = 20000;
    for (int t = 0; t < 6; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRounds; ++i)
            {
                if ((i + t) % 4 == 0)
                {
                    CxWordLockGuard hold(lock, CxWordLockGuard::eWrite);
                    ++first;
                    ++second;
                }
                else
                {
                    CxWordLockGuard hold(lock, CxWordLockGuard::eRead);
                    if (first != second)
                        ++torn;
                }
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(torn.load(), 0);
    EXPECT_EQ(first, 6u * kRounds / 4);
    EXPECT_EQ(second, first);
    EXPECT_EQ(lock.GetWord(), 0u) << "every count went back to 0";
}

}  // namespace word_read_write_lock_test
