/*
 * Names and prioritises the calling thread through pthread and setpriority, and runs bodies on a
 * std::thread that can be joined with a time limit. A new thread runs the process-wide start hook,
 * sets its name and priority, runs the body, then marks a Completion it shares with its
 * NamedThread. JoinFor waits for that mark, since std::thread has no timed join, and joins only
 * once it is set.
 */
#include "platform/thread.h"

#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <ctime>
#include <condition_variable>
#include <mutex>

namespace platform {
namespace {

constexpr size_t kMaxThreadNameBytes = 15;  // the kernel's limit, without the NUL

int NiceValueFor(ThreadPriority priority) {
  switch (priority) {
    case ThreadPriority::Lowest: return 10;
    case ThreadPriority::BelowNormal: return 5;
    case ThreadPriority::Normal: return 0;
    case ThreadPriority::AboveNormal: return -5;
    case ThreadPriority::Highest: return -10;
  }
  return 0;
}

}  // namespace

void SetCurrentThreadName(std::string_view name) {
  name = name.substr(0, name.find('\0'));
  if (name.size() > kMaxThreadNameBytes) {
    // The name has more than 15 bytes here, so name[cut] exists: it is the first byte dropped.
    // While that is a continuation byte, the cut moves back. For 14 ASCII bytes and C3 A9, cut
    // goes from 15 (A9) to 14 (C3), and 14 bytes are kept.
    size_t cut = kMaxThreadNameBytes;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    name = name.substr(0, cut);
  }
  const std::string terminated(name);
  ::pthread_setname_np(::pthread_self(), terminated.c_str());
}

std::string CurrentThreadName() {
  char buffer[kMaxThreadNameBytes + 1] = {};
  if (::pthread_getname_np(::pthread_self(), buffer, sizeof buffer) != 0) return {};
  return buffer;
}

bool SetCurrentThreadPriority(ThreadPriority priority) {
  // On Linux the nice value belongs to each thread, addressed by its thread id.
  const auto tid = static_cast<id_t>(::syscall(SYS_gettid));
  return ::setpriority(PRIO_PROCESS, tid, NiceValueFor(priority)) == 0;
}

namespace thread_detail {
std::atomic<ThreadStartHook> g_StartHook{nullptr};
}  // namespace thread_detail

ThreadStartHook SetThreadStartHook(ThreadStartHook hook) { return thread_detail::g_StartHook.exchange(hook); }

ThreadStartHook GetThreadStartHook() { return thread_detail::g_StartHook.load(); }

void RunThreadStartHook() {
  // Loaded once into a local, so a hook cleared in between cannot make this a call through null.
  if (ThreadStartHook hook = thread_detail::g_StartHook.load()) hook();
}

struct NamedThread::Completion {
  std::mutex mutex;
  std::condition_variable changed;
  bool done = false;
};

NamedThread::NamedThread(std::string name, std::function<void()> body, ThreadPriority priority)
    : name_(std::move(name)), completion_(std::make_shared<Completion>()) {
  // Captures copies and not `this`, so the NamedThread can be moved while the body runs.
  thread_ = std::thread([name = name_, body = std::move(body), priority,
                         completion = completion_] {
    RunThreadStartHook();
    SetCurrentThreadName(name);
    // Normal keeps the nice value inherited from the creating thread; it does not set 0.
    if (priority != ThreadPriority::Normal) SetCurrentThreadPriority(priority);
    body();
    std::lock_guard lock(completion->mutex);
    completion->done = true;
    completion->changed.notify_all();
  });
}

NamedThread::~NamedThread() { JoinOrDetach(); }

NamedThread& NamedThread::operator=(NamedThread&& other) noexcept {
  if (this != &other) {
    // Must come first: assigning over a joinable std::thread calls std::terminate.
    JoinOrDetach();
    name_ = std::move(other.name_);
    completion_ = std::move(other.completion_);
    thread_ = std::move(other.thread_);
  }
  return *this;
}

void NamedThread::JoinOrDetach() {
  if (!thread_.joinable()) return;
  if (thread_.get_id() == std::this_thread::get_id())
    thread_.detach();
  else
    thread_.join();
}

bool NamedThread::Joinable() const { return thread_.joinable(); }

void NamedThread::Join() {
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

bool NamedThread::JoinFor(std::chrono::milliseconds timeout) {
  if (!thread_.joinable()) return true;
  {
    std::unique_lock lock(completion_->mutex);
    if (!completion_->changed.wait_for(lock, timeout, [&] { return completion_->done; }))
      return false;
  }
  thread_.join();  // the body has returned: only the thread's exit is left
  return true;
}

bool NamedThread::Finished() const {
  // Null in a default-constructed or moved-from object.
  if (!completion_) return false;
  std::lock_guard lock(completion_->mutex);
  return completion_->done;
}

void SleepMilliseconds(uint32_t ms) {
  // 1500 ms becomes 1 s and 500,000,000 ns.
  timespec pause{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1'000'000L};
  // nanosleep writes the time left into pause, so a signal does not restart the full wait.
  while (::nanosleep(&pause, &pause) < 0 && errno == EINTR) {
  }
}

}  // namespace platform
