#include "base/signals.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <ctime>

namespace platterly::base {

namespace {

sigset_t CaptureSet() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

}  // namespace

SignalCancel::SignalCancel() {
  sigset_t set = CaptureSet();
  pthread_sigmask(SIG_BLOCK, &set, &old_mask_);
  // A signalfd rather than sigwait: the thread can also be woken to end.
  signal_fd_ = ::signalfd(-1, &set, SFD_CLOEXEC);
  wake_fd_ = ::eventfd(0, EFD_CLOEXEC);
  // The new thread inherits the blocked mask.
  thread_ = std::thread([this] { Loop(); });
}

SignalCancel::~SignalCancel() { Stop(); }

void SignalCancel::Loop() {
  for (;;) {
    pollfd fds[2] = {{signal_fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    int n = ::poll(fds, 2, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents != 0) return;
    if (fds[0].revents != 0) {
      signalfd_siginfo info;
      ssize_t got = ::read(signal_fd_, &info, sizeof info);
      if (got != static_cast<ssize_t>(sizeof info)) continue;
      int expected = 0;
      // The first signal cancels; later ones are read and dropped.
      if (received_.compare_exchange_strong(expected, static_cast<int>(info.ssi_signo)))
        source_.request_stop();
    }
  }
}

void SignalCancel::Stop() {
  if (stopped_) return;
  stopped_ = true;
  if (thread_.joinable()) {
    std::uint64_t one = 1;
    (void)!::write(wake_fd_, &one, sizeof one);
    thread_.join();
  }
  // Signals that came after the last read (to the process or to this
  // thread) would otherwise act with default handling once unblocked.
  sigset_t set = CaptureSet();
  timespec zero{0, 0};
  while (::sigtimedwait(&set, nullptr, &zero) > 0) {
  }
  if (signal_fd_ >= 0) ::close(signal_fd_);
  if (wake_fd_ >= 0) ::close(wake_fd_);
  signal_fd_ = wake_fd_ = -1;
  pthread_sigmask(SIG_SETMASK, &old_mask_, nullptr);
}

}  // namespace platterly::base
