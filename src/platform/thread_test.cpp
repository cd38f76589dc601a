/*
 * Exercises thread names, priorities, the start hook and the life cycle of NamedThread against the
 * running kernel. Name and priority probes run on a fresh thread through OnThread, which leaves
 * the test runner's own thread unchanged. The life-cycle tests hold a body back with a promise, so
 * that "still running" is a state the test controls and not a matter of timing.
 */
#include "platform/thread.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <optional>

namespace platform {
namespace thread_test {

using namespace std::chrono_literals;

// Runs `probe` on a NamedThread and hands back its result.
template <typename T>
T OnThread(std::string name, ThreadPriority priority, std::function<T()> probe) {
  // T must be default-constructible. The body writes result by reference, so the Join below has to
  // come before the return reads it.
  T result{};
  NamedThread thread(std::move(name), [&] { result = probe(); }, priority);
  thread.Join();
  return result;
}

TEST(ThreadTest, NamesAreSetAndCutToKernelLimit) {
  struct Case {
    std::string given;
    std::string expected;
  } const cases[] = {
      {"IO-A-3", "IO-A-3"},
      {"Msg-Pump-and-more-text", "Msg-Pump-and-mo"},
      {"abcdefghijklmn\xC3\xA9", "abcdefghijklmn"},  // é would straddle byte 15
      {std::string("ab\0cd", 5), "ab"},
  };
  for (const auto& c : cases) {
    const std::string got = OnThread<std::string>("x", ThreadPriority::Normal, [&] {
      SetCurrentThreadName(c.given);
      return CurrentThreadName();
    });
    EXPECT_EQ(got, c.expected);
  }
  EXPECT_EQ(OnThread<std::string>("Watchdog", ThreadPriority::Normal, CurrentThreadName),
            "Watchdog");
}

int OwnNiceValue() {
  return ::getpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)));
}

TEST(ThreadTest, PriorityIsBestEffort) {
  // Lowering is always allowed.
  EXPECT_EQ(OnThread<int>("low", ThreadPriority::Lowest, OwnNiceValue), 10);
  EXPECT_EQ(OnThread<int>("below", ThreadPriority::BelowNormal, OwnNiceValue), 5);
  // Raising may be refused; then the call says so and nothing changes.
  const int before = OwnNiceValue();
  // Started at Normal, the thread inherits this thread's nice value, so a refused raise must still
  // read `before`.
  auto raised = OnThread<std::pair<bool, int>>("high", ThreadPriority::Normal, [] {
    bool ok = SetCurrentThreadPriority(ThreadPriority::Highest);
    return std::make_pair(ok, OwnNiceValue());
  });
  EXPECT_EQ(raised.second, raised.first ? -10 : before);
}

TEST(ThreadTest, JoinForWaitsOnlyForAFinishedBody) {
  std::promise<void> release;
  auto released = release.get_future().share();
  // Blocks until release is set, so both short JoinFor calls below must time out.
  NamedThread thread("worker", [released] { released.wait(); });
  EXPECT_TRUE(thread.Joinable());
  EXPECT_EQ(thread.Name(), "worker");

  EXPECT_FALSE(thread.JoinFor(0ms));
  EXPECT_FALSE(thread.JoinFor(5ms));
  EXPECT_TRUE(thread.Joinable());
  EXPECT_FALSE(thread.Finished());

  release.set_value();
  // The 60 s is only an upper bound; the call returns as soon as the body has ended.
  EXPECT_TRUE(thread.JoinFor(60s));
  EXPECT_FALSE(thread.Joinable());
  EXPECT_TRUE(thread.Finished());
  EXPECT_TRUE(thread.JoinFor(0ms));  // nothing left to join
}

namespace thread_test_hook {
std::atomic<int> g_HookRuns{0};
// Thread-local, so a true value seen in a body proves that the hook ran on that same thread, which
// the shared counter could not show.
thread_local bool t_Hooked = false;
void CountStart() {
  ++g_HookRuns;
  t_Hooked = true;
}
}  // namespace thread_test_hook

// The start hook runs on the new thread before its body; a plain thread runs it when asked.
TEST(ThreadTest, TheStartHookRunsOnEveryNewThreadBeforeItsBody) {
  using namespace thread_test_hook;
  // The hook is process-wide: the previous one is kept here and put back below, so other tests are
  // not affected.
  const ThreadStartHook before = SetThreadStartHook(&CountStart);
  bool hookedInBody = false;
  { NamedThread thread("hooked", [&] { hookedInBody = t_Hooked; }); }
  EXPECT_TRUE(hookedInBody);
  bool hookedPlain = false;
  std::thread([&] {
    RunThreadStartHook();
    hookedPlain = t_Hooked;
  }).join();
  EXPECT_TRUE(hookedPlain);
  EXPECT_EQ(SetThreadStartHook(before), &CountStart);
  // Read after the hook was swapped out; the next thread must leave the count as it is.
  const int runs = g_HookRuns.load();
  { NamedThread thread("unhooked", [] {}); }
  EXPECT_EQ(g_HookRuns.load(), runs) << "a removed hook still ran";
}

TEST(ThreadTest, DestructorJoins) {
  std::promise<void> release;
  auto released = release.get_future().share();
  std::atomic<bool> bodyDone{false};
  auto holder = std::make_unique<NamedThread>("worker", [&, released] {
    released.wait();
    bodyDone = true;
  });
  auto destroyed = std::async(std::launch::async, [&] { holder.reset(); });
  // The body is still held back, so the destructor running in the async task must not have
  // finished.
  EXPECT_EQ(destroyed.wait_for(20ms), std::future_status::timeout);
  release.set_value();
  destroyed.get();
  EXPECT_TRUE(bodyDone);
}

TEST(ThreadTest, MoveTransfersTheThread) {
  std::atomic<int> runs{0};
  NamedThread first("one", [&] { ++runs; });
  NamedThread second(std::move(first));
  EXPECT_FALSE(first.Joinable());
  EXPECT_TRUE(first.JoinFor(0ms));
  EXPECT_TRUE(second.Joinable());

  // Move assignment joins the thread held before.
  second = NamedThread("two", [&] { ++runs; });
  EXPECT_EQ(second.Name(), "two");
  // The assignment joined "one", so its increment is certain; "two" may or may not have run yet.
  // Only after the Join below is the count exactly 2.
  EXPECT_GE(runs.load(), 1);
  second.Join();
  EXPECT_EQ(runs.load(), 2);
  EXPECT_FALSE(second.Joinable());

  NamedThread empty;
  EXPECT_FALSE(empty.Joinable());
  EXPECT_FALSE(empty.Finished());
}

TEST(ThreadTest, DestroyedFromItsOwnThreadDetaches) {
  // The state is shared by pointer because the detached thread may outlive this function's locals.
  auto holder = std::make_shared<std::optional<NamedThread>>();
  auto go = std::make_shared<std::promise<void>>();
  auto done = std::make_shared<std::promise<void>>();
  auto goFuture = go->get_future().share();
  auto doneFuture = done->get_future();
  // Waits for go, so that emplace has finished building the NamedThread before the body resets it.
  // The reset also breaks the cycle of holder owning a thread whose closure owns holder.
  holder->emplace("self", [holder, goFuture, done] {
    goFuture.wait();
    holder->reset();  // must not throw or deadlock
    done->set_value();
  });
  go->set_value();
  EXPECT_EQ(doneFuture.wait_for(60s), std::future_status::ready);
}

}  // namespace
}  // namespace platform
