/*
 * Checks whether a drive can run a self-test, waits for a running one to end and picks its entry
 * from the drive's log. Prepare starts nothing; it returns a plan with the expected minutes and a
 * copy of the log. Wait and Outcome compare the log with such an earlier copy to tell a new entry
 * from an old one, so the copy has to be taken before the test starts.
 */
#include "selftest/selftest.h"

#include <algorithm>
#include <charconv>
#include <string_view>

#include <fmt/format.h>

namespace platterly::selftest {

const base::Error ErrNoSMART = base::Error::Sentinel("no SMART data");
// On macOS the system refuses; here the engine does not send NVMe DEVICE
// SELF-TEST yet. Same sentence shape as the platform text table's refusal.
const base::Error ErrNVMe = base::Error::Sentinel(
    "NVMe self-tests are not supported on Linux yet – platterly can only run them on "
    "SATA drives (internal or over USB)");
const base::Error ErrTooLong = base::Error::Sentinel(
    "the self-test takes longer than expected; it keeps running in the background");
const base::Error ErrStopped = base::Error::Sentinel("stopped – the self-test was aborted");
const base::Error ErrNoEntry =
    base::Error::Sentinel("the self-test finished but the drive's log has no entry for it");
const base::Error ErrRunning = base::Error::Sentinel("a self-test is already running");

namespace {

// Error() writes this text and FindRunning parses it back, so both must use the same two pieces.
constexpr std::string_view kRunningPrefix = "a self-test is already running (";
constexpr std::string_view kRunningSuffix = " % remaining)";

constexpr Clock::duration kDefaultInterval = std::chrono::seconds(10);
// A deadline further out than this is no deadline in practice; the cap keeps
// minutes from a hostile drive from overflowing the clock's arithmetic.
constexpr std::int64_t kMaxDeadlineMinutes = 100LL * 365 * 24 * 60;

base::Error NoSMART(const std::optional<base::Error>& read_err) {
  if (!read_err) return ErrNoSMART;
  return base::Join({ErrNoSMART, *read_err});
}

bool SameEntry(const smart::SelfTest& a, const smart::SelfTest& b) {
  return a.Type.String == b.Type.String && a.Status.String == b.Status.String &&
         a.Status.Passed == b.Status.Passed && a.LifetimeHours == b.LifetimeHours;
}

// The drive writes one entry per test in front of its log (the oldest falls
// off a full log), so any change of the list means a new newest entry.
bool LogChanged(const std::vector<smart::SelfTest>& before,
                const std::vector<smart::SelfTest>& now) {
  // This form of equal compares lengths too: a log that grows from 3 to 4 entries has changed even
  // if the entries look alike.
  return !std::equal(before.begin(), before.end(), now.begin(), now.end(), SameEntry);
}

// Searches the error and then its causes, depth first. A wrapped "x: a self-test is already
// running (40 % remaining)" does not match by itself, but its cause does and gives 40.
std::optional<RunningError> FindRunning(const base::Error& e) {
  std::string_view m = e.Message();
  if (e.Is(ErrRunning) && m.starts_with(kRunningPrefix) && m.ends_with(kRunningSuffix)) {
    m.remove_prefix(kRunningPrefix.size());
    m.remove_suffix(kRunningSuffix.size());
    std::int64_t v = 0;
    auto [end, ec] = std::from_chars(m.data(), m.data() + m.size(), v);
    // The number has to fill the whole gap, so "40x" is no match.
    if (ec == std::errc() && end == m.data() + m.size()) return RunningError{v};
  }
  for (const base::Error& c : e.Causes()) {
    if (auto r = FindRunning(c)) return r;
  }
  return std::nullopt;
}

}  // namespace

base::Error RunningError::Error() const {
  return base::Error(fmt::format("{}{}{}", kRunningPrefix, Remaining, kRunningSuffix),
                     {ErrRunning});
}

std::optional<RunningError> RunningError::From(const base::Error& err) {
  return FindRunning(err);
}

base::Result<Plan> Prepare(const Ops& ops, bool extended) {
  base::Result<smart::Data> r = ops.Read();
  // Tested before HasSMART, so that an NVMe drive gets its own refusal and not "no SMART data".
  if (r && r->NvmeLog) return base::Fail(ErrNVMe);
  if (!r) return base::Fail(NoSMART(r.error()));
  if (!r->HasSMART()) return base::Fail(NoSMART(std::nullopt));
  if (auto [remaining, running] = r->SelfTestRunning(); running)
    return base::Fail(RunningError{remaining}.Error());

  Plan p;
  p.Extended = extended;
  p.Sub = extended ? kExtended : kShort;
  p.Model = r->ModelName;
  if (r->AtaSmartData) {
    const smart::PollingMinutes& pm = r->AtaSmartData->SelfTest.PollingMinutes;
    // A drive that reports 0 minutes is planned with 1.
    p.Minutes = std::max<std::int64_t>(extended ? pm.Extended : pm.Short, 1);
  } else {
    p.Minutes = 2;
  }
  p.Before = r->SelfTests();
  return p;
}

base::Result<void> sleepCtx(const base::Context& ctx, Clock::duration span) {
  if (auto err = ctx.Err()) return base::Fail(*err);
  return ctx.Sleep(std::chrono::duration_cast<base::Context::Clock::duration>(span));
}

base::Result<smart::Data> Waiter::Wait(const base::Context& ctx, std::int64_t minutes) const {
  const auto now = [this] { return Now ? Now() : Clock::now(); };
  const Clock::duration interval = Interval > Clock::duration::zero() ? Interval : kDefaultInterval;
  // Three times the estimate plus ten: 2 minutes give 16, and a negative result becomes 0.
  const std::int64_t deadline_minutes =
      std::clamp<std::int64_t>(smart::SatAdd(smart::SatMul(3, minutes), 10), 0, kMaxDeadlineMinutes);
  const Clock::time_point start = now();
  const Clock::time_point deadline = start + std::chrono::minutes(deadline_minutes);

  // Counts reads in a row that show no running test and an unchanged log, since the entry may
  // appear late. Once the count has reached kSettlePolls, the next such read is returned as it is,
  // and Outcome, given the same earlier log, answers ErrNoEntry.
  int settle = 0;
  while (true) {
    // Any error from the sleep counts as a cancellation and leads to the abort.
    base::Result<void> slept = Sleep ? Sleep(ctx, interval) : sleepCtx(ctx, interval);
    if (!slept) {
      // Cancelled: the drive would go on testing, so ask it to stop.
      base::Result<void> aborted = Ops.Start(kAbort);
      if (aborted) return base::Fail(ErrStopped);
      return base::Fail(base::Errorf("stopped, but aborting the self-test failed: {}", aborted.error()));
    }
    base::Result<smart::Data> r = Ops.Read();
    if (!r) return base::Fail(base::Errorf("reading the progress: {}", NoSMART(r.error())));
    if (!r->HasSMART()) return base::Fail(base::Errorf("reading the progress: {}", NoSMART(std::nullopt)));
    auto [remaining, running] = r->SelfTestRunning();
    if (!running) {
      if (!Before || LogChanged(*Before, r->SelfTests()) || settle >= kSettlePolls) return r;
      ++settle;
    } else {
      settle = 0;
      // Turns the remaining share into the finished one: 70 remaining is reported as 30.
      if (Progress) Progress(100 - remaining, now() - start);
    }
    // Checked after the read, so a result that arrives late is still returned. No abort is sent
    // here, unlike after a cancellation.
    if (now() > deadline) return base::Fail(ErrTooLong);
  }
}

base::Result<smart::SelfTest> Outcome(const smart::Data& record,
                                      const std::vector<smart::SelfTest>* before) {
  const std::vector<smart::SelfTest>& tests = record.SelfTests();
  if (tests.empty()) return base::Fail(ErrNoEntry);
  // With a null before there is nothing to compare, and the newest entry is accepted.
  if (before != nullptr && !LogChanged(*before, tests)) return base::Fail(ErrNoEntry);
  return tests.front();
}

// 0 gives "about 1 min", 119 "about 119 min" and 125 "about 2 h 05 min".
std::string MinutesString(std::int64_t minutes) {
  if (minutes < 120) return fmt::format("about {} min", std::max<std::int64_t>(minutes, 1));
  return fmt::format("about {} h {:02} min", minutes / 60, minutes % 60);
}

}  // namespace platterly::selftest
