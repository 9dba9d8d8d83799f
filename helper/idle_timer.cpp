/*
 * Turns paired open and close calls into an idle deadline; a new timer has none, though its count
 * is 0, until the first close.
 */
#include "helper/idle_timer.h"

#include <utility>

namespace platterly::helper {

IdleTimer::IdleTimer(Clock::duration timeout, std::function<Clock::time_point()> now,
                     std::function<void()> wake)
    : timeout_(timeout), now_(std::move(now)), wake_(std::move(wake)) {}

void IdleTimer::connectionOpened() {
  {
    std::lock_guard guard(lock_);
    connections_ += 1;
    timer_.reset();
  }
  // lock_ is not recursive, so a wake that calls Deadline() would deadlock if run inside the block
  // above.
  if (wake_) wake_();
}

void IdleTimer::connectionClosed() {
  {
    std::lock_guard guard(lock_);
    connections_ = connections_ > 0 ? connections_ - 1 : 0;
    if (connections_ > 0) return;
    // A surplus close at count 0 also gets here and restarts the timeout.
    timer_ = now_() + timeout_;
  }
  if (wake_) wake_();
}

std::optional<IdleTimer::Clock::time_point> IdleTimer::Deadline() {
  std::lock_guard guard(lock_);
  return timer_;
}

int IdleTimer::Connections() {
  std::lock_guard guard(lock_);
  return connections_;
}

bool IdleTimer::Expired() {
  std::lock_guard guard(lock_);
  // Inclusive: armed at 0 s for 60 s, this is true from 60 s on.
  return timer_ && now_() >= *timer_;
}

}  // namespace platterly::helper
