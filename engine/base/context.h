// Cancellation context: a stop token (cancelled by SIGINT/SIGTERM in the
// engine, by tests directly) and an optional deadline. Copies are cheap and
// share the token. Long operations test Done() at their checkpoints; blocking
// waits use Sleep() or register a std::stop_callback on Token().
#pragma once

#include <chrono>
#include <optional>
#include <stop_token>

#include "base/error.h"

namespace platterly::base {

// Go's texts, so that wrapped messages read as users of Go tools know them.
extern const Error ErrCanceled;          // "context canceled"
extern const Error ErrDeadlineExceeded;  // "context deadline exceeded"

class Context {
 public:
  using Clock = std::chrono::steady_clock;

  // A context that is never cancelled and has no deadline.
  Context() = default;
  explicit Context(std::stop_token token) : token_(std::move(token)) {}

  // A copy that also ends at the deadline (the earlier one wins).
  Context WithDeadline(Clock::time_point deadline) const;
  Context WithTimeout(Clock::duration timeout) const;

  const std::stop_token& Token() const { return token_; }
  std::optional<Clock::time_point> Deadline() const { return deadline_; }

  bool Canceled() const { return token_.stop_requested(); }
  // Cancelled or past the deadline.
  bool Done() const;
  // ErrCanceled, ErrDeadlineExceeded, or nothing while still running.
  std::optional<Error> Err() const;

  // Waits for the duration; returns early with Err() when the context ends.
  Result<void> Sleep(Clock::duration d) const;

 private:
  std::stop_token token_;
  std::optional<Clock::time_point> deadline_;
};

}  // namespace platterly::base
