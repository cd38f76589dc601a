#include "platform/shutdown_signal.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "platform/thread.h"

namespace platform {

namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM};
constexpr unsigned char kStopByte = 0;

// The write end of the active watcher's pipe; -1 while none is active.
std::atomic<int> g_WriteFd{-1};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs a lock-free atomic");

extern "C" void OnShutdownSignal(int signal)
{
  const int savedErrno = errno;
  const int fd = g_WriteFd.load();
  if (fd >= 0) {
    const auto byte = static_cast<unsigned char>(signal);
    // A full pipe drops the byte: a shut-down request is already waiting then.
    [[maybe_unused]] const ssize_t written = ::write(fd, &byte, 1);
  }
  errno = savedErrno;
}

void WriteStopByte(int fd)
{
  // A pipe full of signal bytes is being drained by the thread: try until the byte fits.
  while (::write(fd, &kStopByte, 1) < 0 && (errno == EINTR || errno == EAGAIN)) {
  }
}

}  // namespace

struct ShutdownSignalWatcher::State {
  int readFd = -1;
  int writeFd = -1;
  struct sigaction previous[2] = {};
  NamedThread thread;
};

ShutdownSignalWatcher::ShutdownSignalWatcher() = default;

ShutdownSignalWatcher::~ShutdownSignalWatcher() { Stop(); }

bool ShutdownSignalWatcher::IsActive() const { return state_ != nullptr; }

bool ShutdownSignalWatcher::Start(Handler handler)
{
  if (state_)
    return false;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0)
    return false;
  // Only the handlers write, and they must never block.
  ::fcntl(fds[1], F_SETFL, ::fcntl(fds[1], F_GETFL) | O_NONBLOCK);
  int expected = -1;
  if (!g_WriteFd.compare_exchange_strong(expected, fds[1])) {
    ::close(fds[0]);
    ::close(fds[1]);
    return false;
  }

  auto state = std::make_unique<State>();
  state->readFd = fds[0];
  state->writeFd = fds[1];

  struct sigaction action = {};
  action.sa_handler = &OnShutdownSignal;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  for (int signal : kSignals)
    sigaddset(&action.sa_mask, signal);
  for (int i = 0; i < 2; ++i) {
    if (::sigaction(kSignals[i], &action, &state->previous[i]) != 0) {
      for (int j = 0; j < i; ++j)
        ::sigaction(kSignals[j], &state->previous[j], nullptr);
      g_WriteFd.store(-1);
      ::close(fds[0]);
      ::close(fds[1]);
      return false;
    }
  }

  const int readFd = state->readFd;
  state->thread = NamedThread("SignalWatch", [readFd, handler = std::move(handler)] {
    for (;;) {
      unsigned char byte = 0;
      const ssize_t n = ::read(readFd, &byte, 1);
      if (n < 0 && errno == EINTR)
        continue;
      if (n <= 0 || byte == kStopByte)
        return;
      if (handler)
        handler(byte);
    }
  });
  state_ = std::move(state);
  return true;
}

void ShutdownSignalWatcher::Stop()
{
  if (!state_)
    return;
  for (int i = 0; i < 2; ++i)
    ::sigaction(kSignals[i], &state_->previous[i], nullptr);
  g_WriteFd.store(-1);
  // The pipe is in order: the signals written before this byte are handled first.
  WriteStopByte(state_->writeFd);
  state_->thread.Join();
  ::close(state_->readFd);
  ::close(state_->writeFd);
  state_.reset();
}

}  // namespace platform
