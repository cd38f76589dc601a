/*
 * Checks the timer queue against a fake clock, so due times pass only when a test advances it. The
 * first two tests use Manual mode and run due timers themselves with RunDue. The others let the
 * real thread run them and use promises to meet it at known points.
 */
#include "app/timer_queue.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <vector>

#include "core/precise_clock.h"

namespace timer_queue_test {

using ::testing::ElementsAre;

TEST(TimerQueue, RunsDueTimersInDueOrderThenAddingOrder)
{
    ScopedFakeClock clock;
    CxTimerQueue queue(CxTimerQueue::EThreads::Manual);
    std::vector<int> order;
    queue.AddOneShot(200, [&] { order.push_back(3); });
    queue.AddOneShot(100, [&] { order.push_back(1); });
    queue.AddOneShot(100, [&] { order.push_back(2); });

    EXPECT_EQ(queue.RunDue(), 0u);
    clock.Advance(99);
    EXPECT_EQ(queue.RunDue(), 0u);
    // A due time equal to the clock counts as due: at 99 ms nothing runs, at 100 ms both short
    // timers do.
    clock.Advance(1);
    EXPECT_EQ(queue.RunDue(), 2u);
    clock.Advance(100);
    EXPECT_EQ(queue.RunDue(), 1u);
    EXPECT_THAT(order, ElementsAre(1, 2, 3));
    EXPECT_EQ(queue.Pending(), 0u);
}

TEST(TimerQueue, CancelAndDeleteDropWaitingTimers)
{
    ScopedFakeClock clock;
    CxTimerQueue queue(CxTimerQueue::EThreads::Manual);
    int ran = 0;
    const uint64_t first = queue.AddOneShot(10, [&] { ++ran; });
    queue.AddOneShot(10, [&] { ++ran; });
    EXPECT_TRUE(queue.Cancel(first));
    EXPECT_FALSE(queue.Cancel(first));
    queue.Delete();
    EXPECT_EQ(queue.AddOneShot(10, [&] { ++ran; }), 0u);
    clock.Advance(10);
    EXPECT_EQ(queue.RunDue(), 0u);
    EXPECT_EQ(ran, 0);
}

TEST(TimerQueue, ThreadFiresWhenTheFakeClockReachesTheDueTime)
{
    ScopedFakeClock clock;
    CxTimerQueue queue;
    std::promise<void> fired;
    // Added before the clock moves, since the due time is fixed when the timer is added.
    queue.AddOneShot(100, [&] { fired.set_value(); });
    clock.Advance(100);
    EXPECT_EQ(fired.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
}

TEST(TimerQueue, DeleteWaitsForTheRunningCallBack)
{
    ScopedFakeClock clock;
    CxTimerQueue queue;
    std::promise<void> entered;
    std::promise<void> release;
    std::atomic<bool> returned{false};
    queue.AddOneShot(0, [&] {
        entered.set_value();
        release.get_future().wait();
        returned = true;
    });
    // Without this wait Delete could drop the timer before it started, and `returned` would stay
    // false.
    entered.get_future().wait();
    std::thread releaser([&] { release.set_value(); });
    queue.Delete();
    EXPECT_TRUE(returned);
    releaser.join();
}

TEST(TimerQueue, CallBackMayDeleteItsOwnQueue)
{
    ScopedFakeClock clock;
    CxTimerQueue queue;
    std::promise<void> done;
    queue.AddOneShot(0, [&] {
        // Runs on the queue's thread, so Delete must skip its wait for the running call-back or
        // the promise would never be set.
        queue.Delete();
        done.set_value();
    });
    EXPECT_EQ(done.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
}

}  // namespace
