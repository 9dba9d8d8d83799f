// IdleTimer: counts the open connections and arms a one-shot deadline when
// the count falls to 0; a new connection disarms it. The server's loop waits
// for the deadline and ends the helper when it passes with no connection
// open. Every operation takes the lock for its whole length.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>

namespace platterly::helper {

class IdleTimer {
 public:
  using Clock = std::chrono::steady_clock;

  // timeout: the time from the last connection's end to the exit (60 s in
  // production). wake is called after every change of the deadline, without
  // the lock held, so that a waiting loop can look again.
  IdleTimer(Clock::duration timeout, std::function<Clock::time_point()> now = Clock::now,
            std::function<void()> wake = {});

  // A connection was accepted: count it in and disarm the deadline.
  void connectionOpened();
  // A connection ended: count it out (never below 0) and arm the deadline
  // when none is left.
  void connectionClosed();

  // The pending deadline, if any.
  std::optional<Clock::time_point> Deadline();
  int Connections();
  // True when the deadline is armed and has passed.
  bool Expired();

 private:
  std::mutex lock_;
  int connections_ = 0;
  std::optional<Clock::time_point> timer_;
  const Clock::duration timeout_;
  const std::function<Clock::time_point()> now_;
  const std::function<void()> wake_;
};

}  // namespace platterly::helper
