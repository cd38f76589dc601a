#include "core/brief_mutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <mutex>
#include <thread>
#include <vector>

namespace brief_mutex_test {

// Holders that take it on every turn, some letting go at once and some after a sleep (so
// waiters both win while spinning and park): never two inside, no increment lost.
TEST(BriefMutex, ConcurrentHoldersNeverOverlapAndLoseNoUpdate)
{
    constexpr int kThreads = 4;
    constexpr int kTurns = 4000;
    CxBriefMutex mutex;
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    long counter = 0;
    std::latch start(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            for (int turn = 0; turn < kTurns; ++turn) {
                std::lock_guard hold(mutex);
                if (inside.fetch_add(1) != 0)
                    overlapped = true;
                ++counter;
                if (t == 0 && turn % 500 == 0)
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
                inside.fetch_sub(1);
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_FALSE(overlapped.load());
    EXPECT_EQ(counter, long{kThreads} * kTurns);
}

TEST(BriefMutex, TryLockFailsWhileHeldAndAWaiterGetsItWhenLetGo)
{
    CxBriefMutex mutex;
    mutex.lock();
    std::atomic<bool> acquired{false};
    std::thread waiter([&] {
        std::lock_guard hold(mutex);
        acquired = true;
    });
    bool refused = false;
    std::thread other([&] { refused = !mutex.try_lock(); });
    other.join();
    EXPECT_TRUE(refused);
    EXPECT_FALSE(acquired.load());
    // Held well past the spin bound, so the waiter has parked by now most of the time.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    mutex.unlock();
    waiter.join();
    EXPECT_TRUE(acquired.load());
    ASSERT_TRUE(mutex.try_lock());
    mutex.unlock();
}

}  // namespace brief_mutex_test
