#include "base/input.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace platterly::base {

CancelableInput::CancelableInput(int fd, const Context& ctx)
    : fd_(fd), wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  // The callback runs on the thread that requests the stop (the signal
  // thread); it only wakes the poll in underflow.
  on_stop_.emplace(ctx.Token(), std::function<void()>([this] {
                     std::uint64_t one = 1;
                     if (wake_ >= 0) (void)!::write(wake_, &one, sizeof one);
                   }));
}

CancelableInput::~CancelableInput() {
  on_stop_.reset();  // no callback may run once the eventfd is gone
  if (wake_ >= 0) ::close(wake_);
}

CancelableInput::int_type CancelableInput::underflow() {
  if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
  if (canceled_) return traits_type::eof();
  for (;;) {
    pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_, POLLIN, 0}};
    const int n = ::poll(fds, wake_ >= 0 ? 2 : 1, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      return traits_type::eof();
    }
    if (wake_ >= 0 && fds[1].revents != 0) {
      canceled_ = true;
      return traits_type::eof();
    }
    const ssize_t got = ::read(fd_, buf_.data(), buf_.size());
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got <= 0) return traits_type::eof();
    setg(buf_.data(), buf_.data(), buf_.data() + got);
    return traits_type::to_int_type(*gptr());
  }
}

}  // namespace platterly::base
