#pragma once

// Thread names and priorities, and a named thread that can be joined with a time limit.
// Priorities are best effort: nothing may depend on them for correctness.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

namespace platform {

/// Names the calling thread (shown by ps, top and debuggers). The kernel keeps 15 bytes; longer
/// names are cut there, never inside a UTF-8 sequence, and at an embedded NUL.
void SetCurrentThreadName(std::string_view name);

/// The calling thread's name as the kernel holds it.
std::string CurrentThreadName();

/// Sleeps for `ms` milliseconds, resuming after signals. Async-signal-safe (nanosleep only).
void SleepMilliseconds(uint32_t ms);

/// Runs on every thread the program starts, before its body: NamedThread calls it, and so do
/// the few threads started otherwise (RunThreadStartHook). The crash handler gives each thread
/// its alternate signal stack there. Null: nothing runs.
using ThreadStartHook = void (*)();
/// Installs the hook for threads started from now on; returns the one it replaces.
ThreadStartHook SetThreadStartHook(ThreadStartHook hook);
ThreadStartHook GetThreadStartHook();
/// Runs the installed hook on the calling thread.
void RunThreadStartHook();

enum class ThreadPriority { Lowest, BelowNormal, Normal, AboveNormal, Highest };

/// Sets the calling thread's nice value (Lowest +10, BelowNormal +5, Normal 0, AboveNormal -5,
/// Highest -10). Raising a priority, and coming back from a lowered one, needs CAP_SYS_NICE or a
/// matching RLIMIT_NICE; without it this returns false and nothing changes.
bool SetCurrentThreadPriority(ThreadPriority priority);

/// A std::thread that names itself and sets its priority before running its body.
/// The destructor joins: it waits for the body to return, so the body must be told to stop
/// first. Destroying it from its own thread detaches instead (a thread cannot join itself).
class NamedThread {
public:
  /// No thread.
  NamedThread() = default;
  /// Starts `body` on a new thread called `name` at `priority` (a priority that cannot be set is
  /// left as it is). An exception escaping `body` ends the process, as with std::thread.
  NamedThread(std::string name, std::function<void()> body,
              ThreadPriority priority = ThreadPriority::Normal);
  ~NamedThread();

  NamedThread(NamedThread&& other) noexcept = default;
  /// Joins the thread this one held, then takes over `other`'s.
  NamedThread& operator=(NamedThread&& other) noexcept;
  NamedThread(const NamedThread&) = delete;
  NamedThread& operator=(const NamedThread&) = delete;

  /// True while a thread is held that has not been joined.
  bool Joinable() const;
  /// Waits for the body to return and joins. Does nothing when not joinable or when called
  /// from the thread itself.
  void Join();
  /// Joins when the body returns within `timeout` and returns true; otherwise returns false
  /// and the thread stays joinable. True at once when there is nothing to join.
  bool JoinFor(std::chrono::milliseconds timeout);
  /// True once the body has returned (the thread may still need joining).
  bool Finished() const;

  const std::string& Name() const { return name_; }

private:
  struct Completion;
  void JoinOrDetach();

  std::string name_;
  std::shared_ptr<Completion> completion_;
  std::thread thread_;
};

}  // namespace platform
