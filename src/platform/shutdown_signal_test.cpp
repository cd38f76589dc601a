/*
 * Raises real signals in the test process to check delivery, restored dispositions and the limit
 * of one active watcher. Received gathers signals on the watcher thread under a mutex while the
 * test thread waits for them. CurrentHandler reads the installed handler back from the system.
 */
#include "platform/shutdown_signal.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace shutdown_signal_test {

using platform::ShutdownSignalWatcher;

/// The signals a watcher handed over, with a bounded wait for them.
class Received {
public:
  ShutdownSignalWatcher::Handler Handler()
  {
    return [this](int signal) {
      std::lock_guard lock(mutex_);
      signals_.push_back(signal);
      changed_.notify_all();
    };
  }
  std::vector<int> WaitFor(size_t count)
  {
    std::unique_lock lock(mutex_);
    // On timeout the list comes back short, so a lost signal fails the comparison and does not
    // hang the run.
    changed_.wait_for(lock, std::chrono::seconds(10), [&] { return signals_.size() >= count; });
    return signals_;
  }

private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<int> signals_;
};

void (*CurrentHandler(int signal))(int)
{
  struct sigaction action = {};
  // A null new action makes this a pure query.
  sigaction(signal, nullptr, &action);
  return action.sa_handler;
}

TEST(ShutdownSignalTest, SigtermAndSigintReachTheHandlerInOrder)
{
  // Declared before the watcher, so it outlives the thread whose handler holds its address.
  Received received;
  ShutdownSignalWatcher watcher;
  ASSERT_TRUE(watcher.Start(received.Handler()));
  ASSERT_EQ(raise(SIGTERM), 0);
  ASSERT_EQ(raise(SIGINT), 0);
  EXPECT_EQ(received.WaitFor(2), (std::vector<int>{SIGTERM, SIGINT}));
}

TEST(ShutdownSignalTest, StopRestoresThePreviousDispositions)
{
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction before = {};
  ASSERT_EQ(sigaction(SIGTERM, &ignore, &before), 0);
  {
    ShutdownSignalWatcher watcher;
    ASSERT_TRUE(watcher.Start({}));
    EXPECT_NE(CurrentHandler(SIGTERM), SIG_IGN);
    watcher.Stop();
    EXPECT_FALSE(watcher.IsActive());
    EXPECT_EQ(CurrentHandler(SIGTERM), SIG_IGN);
    watcher.Stop();  // a second stop changes nothing
  }
  EXPECT_EQ(CurrentHandler(SIGTERM), SIG_IGN);
  // Later tests in this process need the original disposition.
  sigaction(SIGTERM, &before, nullptr);
}

TEST(ShutdownSignalTest, OnlyOneWatcherAtATime)
{
  ShutdownSignalWatcher first;
  ShutdownSignalWatcher second;
  ASSERT_TRUE(first.Start({}));
  // Refused because the first watcher's pipe is still registered; its Stop clears that.
  EXPECT_FALSE(second.Start({}));
  first.Stop();
  Received received;
  EXPECT_TRUE(second.Start(received.Handler()));
  ASSERT_EQ(raise(SIGINT), 0);
  EXPECT_EQ(received.WaitFor(1), std::vector<int>{SIGINT});
}

}  // namespace
