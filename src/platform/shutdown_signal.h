// SIGINT and SIGTERM as a request to shut down.
//
// The signal handlers only write the signal number as one byte into a self-pipe (write(2) and a
// lock-free atomic: async-signal-safe). A watcher thread ("SignalWatch") reads the pipe and calls
// the handler given to Start on that ordinary thread, where it may take locks and post work:
//
//     SIGINT / SIGTERM --handler--> pipe --"SignalWatch"--> Handler(signal)
//     Stop --byte 0--> pipe --"SignalWatch"--> thread ends
//
// One watcher is active per process at a time. Stop restores the dispositions that were in
// place before Start.
#pragma once

#include <functional>
#include <memory>

namespace platform {

class ShutdownSignalWatcher {
public:
  using Handler = std::function<void(int signal)>;

  ShutdownSignalWatcher();
  /// Stop().
  ~ShutdownSignalWatcher();
  ShutdownSignalWatcher(const ShutdownSignalWatcher&) = delete;
  ShutdownSignalWatcher& operator=(const ShutdownSignalWatcher&) = delete;

  /// Installs the handlers of SIGINT and SIGTERM and starts the watcher thread; `handler` is
  /// called once per signal received. False (nothing changed) when another watcher is active or
  /// the pipe or a handler cannot be installed.
  bool Start(Handler handler);
  /// Restores the previous dispositions and ends the thread (signals already in the pipe are
  /// handled first). Safe to call when not started and more than once.
  void Stop();
  bool IsActive() const;

private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace platform
