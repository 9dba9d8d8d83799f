// A drive's own ATA self-test, independent of how the drive is reached:
// deciding whether a test can start and how long it takes (Prepare), waiting
// for it by polling the SMART record (Waiter::Wait) and reading its outcome
// from the self-test log (Outcome). The drive is reached only through Ops.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "smart/data.h"

namespace platterly::selftest {

// SMART EXECUTE OFF-LINE IMMEDIATE subcommands (ACS-4, table "Off-line
// immediate subcommands" of SMART EXECUTE OFF-LINE IMMEDIATE).
inline constexpr std::uint8_t kShort = 1;
inline constexpr std::uint8_t kExtended = 2;
inline constexpr std::uint8_t kAbort = 127;

extern const base::Error ErrNoSMART;  // "no SMART data"
// The NVMe refusal; it states the Linux fact (the original names macOS).
extern const base::Error ErrNVMe;
// "the self-test takes longer than expected; it keeps running in the background"
extern const base::Error ErrTooLong;
extern const base::Error ErrStopped;  // "stopped – the self-test was aborted"
// "the self-test finished but the drive's log has no entry for it"
extern const base::Error ErrNoEntry;
// Identity of every RunningError (see below).
extern const base::Error ErrRunning;

// The drive, as the caller reaches it.
struct Ops {
  // The SMART record, or why it could not be read.
  std::function<base::Result<smart::Data>()> Read;
  // Sends one subcommand (kShort, kExtended, kAbort).
  std::function<base::Result<void>(std::uint8_t sub)> Start;
};

struct Plan {
  bool Extended = false;
  std::uint8_t Sub = kShort;  // kShort or kExtended
  std::int64_t Minutes = 1;   // the drive's own polling time, at least 1
  std::string Model;
  // The self-test log (SelfTests(), newest first) as it was when the test
  // was planned: the finished test must add an entry in front of it.
  std::vector<smart::SelfTest> Before;

  std::string Kind() const { return Extended ? "extended" : "short"; }
};

// A self-test already runs on the drive: "a self-test is already running
// (<remaining> % remaining)". Error() gives it as an error with the identity
// ErrRunning; From() finds it again in any error that wraps it.
struct RunningError {
  std::int64_t Remaining = 0;  // percent

  base::Error Error() const;
  static std::optional<RunningError> From(const base::Error& err);
};

// Reads the record and plans the test. Errors: ErrNVMe for a drive with an
// NVMe log; ErrNoSMART (joined with the read error, "no SMART data\n<read
// error>", when there is one) for a record without SMART; a RunningError while
// a test runs. Minutes: the short or extended polling time raised to at least
// 1, or 2 when the record has no self-test state.
base::Result<Plan> Prepare(const Ops& ops, bool extended);

using Clock = std::chrono::system_clock;

// Waits for the cancellation context or the span, whichever ends first; the
// context's error when it ended (at once when it had already ended).
base::Result<void> sleepCtx(const base::Context& ctx, Clock::duration span);

// Polls the drive until its self-test ends.
struct Waiter {
  selftest::Ops Ops;
  Clock::duration Interval{};  // 10 s when zero or negative
  std::function<Clock::time_point()> Now;  // the system clock when unset
  // sleepCtx when unset.
  std::function<base::Result<void>(const base::Context&, Clock::duration)> Sleep;
  // Percent done and time elapsed since the wait began, at every poll of a
  // running test.
  std::function<void(std::int64_t percent, Clock::duration elapsed)> Progress;
  // The plan's Before. When set, a drive that shows no running test but no
  // new log entry yet is polled up to kSettlePolls more times before the
  // record is returned, so a test that has not visibly started (or whose log
  // entry lags) is not taken for finished.
  std::optional<std::vector<smart::SelfTest>> Before;

  static constexpr int kSettlePolls = 2;

  // Sleeps one interval, then reads; returns the first record that shows no
  // running test (see Before). Errors: "reading the progress: %w" wrapping
  // ErrNoSMART joined with the read error; ErrTooLong once the clock is past
  // start + (3 × minutes + 10) minutes; on cancellation the abort subcommand
  // is sent: ErrStopped, or "stopped, but aborting the self-test failed: %w".
  base::Result<smart::Data> Wait(const base::Context& ctx, std::int64_t minutes) const;
};

// The newest entry of the record's self-test log (SelfTests()), or
// ErrNoEntry when the log is empty. With before (a plan's Before), the newest
// entry counts only when the log changed since then: a log still equal to
// before holds no entry of the new test, and that is ErrNoEntry too.
base::Result<smart::SelfTest> Outcome(const smart::Data& record,
                                      const std::vector<smart::SelfTest>* before = nullptr);

// "about %d min" below 120 minutes (at least 1), else "about %d h %02d min".
std::string MinutesString(std::int64_t minutes);

}  // namespace platterly::selftest
