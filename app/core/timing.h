// Background timing of the app: the current date and one-shot waits on a
// clock that keeps running while the computer sleeps, so that a check planned
// for a moment during a suspend runs right after waking. The disk monitor and
// the helper manager's version query take a Scheduler; tests hand them a
// ManualScheduler whose time moves only when the test moves it.
#pragma once

#include <QObject>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "core/session.h"

namespace platterly::app {

// A pending wait. Destroying it before it fires cancels it: the action is
// then never called.
class Wait {
 public:
  virtual ~Wait() = default;
};

class Scheduler {
 public:
  virtual ~Scheduler() = default;
  // The current date.
  virtual Time now() const = 0;
  // The time since the machine started, on the clock the waits use: it
  // counts suspended time and never jumps with the date. For measuring how
  // long ago something happened.
  virtual std::chrono::nanoseconds sinceBoot() const = 0;
  // Calls action once, on the calling (main) thread, when delay has passed;
  // a delay of zero or less fires on the next turn of the event loop, never
  // from inside after(). The action may destroy the returned Wait.
  virtual std::unique_ptr<Wait> after(std::chrono::nanoseconds delay,
                                      std::function<void()> action) = 0;
};

// The app's scheduler: dates from the system clock, waits on Linux's
// CLOCK_BOOTTIME (a timerfd watched by a QSocketNotifier), which counts the
// time spent suspended. Needs a running Qt event loop.
class SystemScheduler : public Scheduler {
 public:
  Time now() const override;
  std::chrono::nanoseconds sinceBoot() const override;
  std::unique_ptr<Wait> after(std::chrono::nanoseconds delay,
                              std::function<void()> action) override;
};

// A scheduler for tests: its date starts at the given one and moves only
// through Advance and RunDue, which call the due actions in the order of
// their due time (ties in the order they were scheduled), each with now()
// set to its due time. sinceBoot() starts at one hour and moves with the
// date.
class ManualScheduler : public Scheduler {
 public:
  explicit ManualScheduler(Time start = Time(std::chrono::seconds(1'700'000'000)))
      : now_(start), start_(start) {}

  Time now() const override { return now_; }
  std::chrono::nanoseconds sinceBoot() const override {
    return std::chrono::hours(1) + (now_ - start_);
  }
  std::unique_ptr<Wait> after(std::chrono::nanoseconds delay,
                              std::function<void()> action) override;

  // Moves the date forward by d, firing every wait that comes due on the
  // way, also waits scheduled by the actions themselves.
  void Advance(std::chrono::nanoseconds d);
  // Fires the waits that are due now (zero delays included).
  void RunDue() { Advance(std::chrono::nanoseconds(0)); }
  // The number of waits not yet fired or cancelled.
  std::size_t PendingCount() const;
  // The due time of the earliest pending wait; none when nothing waits.
  std::optional<Time> NextDue() const;

 private:
  struct Entry {
    Time due;
    std::uint64_t order = 0;
    std::shared_ptr<bool> alive;  // false once cancelled or fired
    std::function<void()> action;
  };
  Time now_;
  Time start_;
  std::uint64_t next_order_ = 0;
  std::vector<Entry> entries_;
};

}  // namespace platterly::app
