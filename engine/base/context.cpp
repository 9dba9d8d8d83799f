/*
 * Implements a context whose end is worked out on demand from a stop token and an optional
 * deadline; Done() and Sleep() both rely on Err() for the verdict.
 */
#include "base/context.h"

#include <condition_variable>
#include <mutex>

namespace platterly::base {

const Error ErrCanceled = Error::Sentinel("context canceled");
const Error ErrDeadlineExceeded = Error::Sentinel("context deadline exceeded");

Context Context::WithDeadline(Clock::time_point deadline) const {
  Context c = *this;
  if (!c.deadline_ || deadline < *c.deadline_) c.deadline_ = deadline;
  return c;
}

Context Context::WithTimeout(Clock::duration timeout) const {
  return WithDeadline(Clock::now() + timeout);
}

bool Context::Done() const { return Err().has_value(); }

std::optional<Error> Context::Err() const {
  // Tested first, so a context both cancelled and expired reports ErrCanceled.
  if (token_.stop_requested()) return ErrCanceled;
  if (deadline_ && Clock::now() >= *deadline_) return ErrDeadlineExceeded;
  return std::nullopt;
}

Result<void> Context::Sleep(Clock::duration d) const {
  auto until = Clock::now() + d;
  if (deadline_ && *deadline_ < until) until = *deadline_;
  std::mutex mu;
  std::condition_variable_any cv;
  std::unique_lock lock(mu);
  // The predicate stays false, so spurious wakeups do not end the wait; a stop request or reaching
  // until does.
  cv.wait_until(lock, token_, until, [] { return false; });
  if (auto err = Err()) return Fail(*err);
  return Ok();
}

}  // namespace platterly::base
