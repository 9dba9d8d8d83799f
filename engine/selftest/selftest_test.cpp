/*
 * Checks how a drive's self-test is planned, waited for and judged, using hand-built SMART records
 * instead of a real drive. Entry, Record and Running build those records; the Wait tests queue
 * them in a FakeDrive, whose MakeWaiter plugs scripted reads, a fake clock and a fake sleep into a
 * Waiter. The fake clock advances by the length of each completed sleep, so a wait of ten hours
 * finishes at once and its timing can be checked exactly. The sleepCtx test runs on real time
 * instead, with a second thread that cancels it.
 */
#include "selftest/selftest.h"

#include <deque>
#include <stop_token>
#include <thread>

#include <gtest/gtest.h>

namespace platterly::selftest {
namespace {

using std::chrono::minutes;
using std::chrono::seconds;

// Leave passed empty for a status that is neither a pass nor a failure, such as an aborted test.
smart::SelfTest Entry(const char* status, std::optional<bool> passed, std::int64_t hours,
                      const char* type = "Short offline") {
  smart::SelfTest t;
  t.Type.String = type;
  t.Status.String = status;
  t.Status.Passed = passed;
  t.LifetimeHours = hours;
  return t;
}

// Stands for the result of an earlier test and is Record's default log. Tests recognise it by its
// 4660 hours or its passing status.
const smart::SelfTest kOldPass = Entry("Completed without error", true, 4660);

// An ATA record with SMART content; status value as the drive reports it.
smart::Data Record(std::int64_t status_value, std::optional<std::int64_t> remaining = std::nullopt,
                   std::vector<smart::SelfTest> log = {kOldPass}) {
  smart::Data d;
  d.ModelName = "PLTR TEST SATA";
  // One attribute row is enough for HasSMART() to be true; without it the record would count as
  // having no SMART data.
  d.AtaSmartAttributes.Table.emplace_back();
  d.AtaSmartAttributes.Table.back().ID = 9;
  smart::SelfTestState s;
  s.SelfTest.Status.Value = status_value;
  s.SelfTest.Status.RemainingPercent = remaining;
  // Short and extended times differ widely, so a plan that picked the wrong one would show up as 2
  // instead of 200 minutes.
  s.SelfTest.PollingMinutes = {2, 200};
  d.AtaSmartData = s;
  // Goes into the standard table; the extended one stays empty, so SelfTests() returns this log.
  d.AtaSmartSelfTestLog.Standard.Table = std::move(log);
  return d;
}
// The high four bits set to 15 mark a running test and the low four hold tenths of the remainder:
// 90 gives 0xF0 | 9 = 0xF9, and 0xF9 >> 4 is 15.
smart::Data Running(std::int64_t remaining) { return Record(0xF0 | (remaining / 10), remaining); }

TEST(Prepare, RefusalsAndPlans) {
  const base::Error io("read failure");
  smart::Data nvme;
  nvme.NvmeLog = smart::NvmeHealth{};
  smart::Data no_smart;
  no_smart.ModelName = "bare";
  // Still has its attribute row, so it passes as SMART data, but with no self-test state there is
  // neither a running test nor a polling time to read.
  smart::Data no_state = Record(0);
  no_state.AtaSmartData.reset();
  smart::Data zero_poll = Record(0);
  zero_poll.AtaSmartData->SelfTest.PollingMinutes = {0, 0};

  struct Case {
    const char* what;
    base::Result<smart::Data> read;
    bool extended;
    const char* error;  // "" for a plan
    std::int64_t minutes;
  };
  // The row without self-test state asks for an extended test on purpose: the fallback is 2
  // minutes for that kind too, not 200.
  const Case cases[] = {
      {"NVMe drive", nvme, false, "NVMe self-tests are not supported on Linux yet – platterly can only run "
                                  "them on SATA drives (internal or over USB)", 0},
      {"read failure", base::Fail(io), false, "no SMART data\nread failure", 0},
      {"record without SMART", no_smart, false, "no SMART data", 0},
      {"test running", Running(90), false, "a self-test is already running (90 % remaining)", 0},
      {"short plan", Record(0), false, "", 2},
      {"extended plan", Record(0), true, "", 200},
      {"polling time 0 gives 1 minute", zero_poll, false, "", 1},
      {"no self-test state gives 2 minutes", no_state, true, "", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Ops ops{[&] { return c.read; }, [](std::uint8_t) -> base::Result<void> {
              ADD_FAILURE() << "Prepare must not start anything";
              return base::Ok();
            }};
    auto plan = Prepare(ops, c.extended);
    // An empty expected text means that a plan must come back; otherwise the message has to match
    // in full, including the line break between joined errors.
    if (*c.error) {
      ASSERT_FALSE(plan.has_value());
      EXPECT_EQ(plan.error().Message(), c.error);
      continue;
    }
    ASSERT_TRUE(plan.has_value()) << plan.error().Message();
    EXPECT_EQ(plan->Minutes, c.minutes);
    EXPECT_EQ(plan->Extended, c.extended);
    EXPECT_EQ(plan->Sub, c.extended ? 2 : 1);
    EXPECT_EQ(plan->Kind(), c.extended ? "extended" : "short");
    EXPECT_EQ(plan->Model, "PLTR TEST SATA");
    // The plan must carry the log as it stood beforehand, since Outcome later compares against it
    // to tell a new entry from an old one.
    ASSERT_EQ(plan->Before.size(), 1u);
    EXPECT_EQ(plan->Before[0].LifetimeHours, 4660);
  }
}

TEST(Prepare, ErrorIdentities) {
  const base::Error io("read failure");
  // Start is an empty std::function here, and calling it would throw, so this also relies on
  // Prepare not sending a subcommand.
  auto failed = Prepare({[&]() -> base::Result<smart::Data> { return base::Fail(io); }, nullptr}, false);
  EXPECT_TRUE(base::Is(failed.error(), ErrNoSMART));
  // Joining must keep both identities, so a caller can test for the missing SMART data as well as
  // for the read error behind it.
  EXPECT_TRUE(base::Is(failed.error(), io));

  auto running = Prepare({[] { return base::Result<smart::Data>(Running(60)); }, nullptr}, false);
  ASSERT_FALSE(running.has_value());
  EXPECT_TRUE(base::Is(running.error(), ErrRunning));
  // Adds a layer of context as a caller would; From has to look through it and still recover the
  // 60 percent.
  base::Error wrapped = base::Errorf("disk sda: {}", running.error());
  auto found = RunningError::From(wrapped);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->Remaining, 60);
  EXPECT_FALSE(RunningError::From(ErrNoSMART).has_value());
  EXPECT_EQ(RunningError{90}.Error().Message(), "a self-test is already running (90 % remaining)");
}

// A drive scripted read by read, a clock that moves only when the wait
// sleeps, and a record of every call.
struct FakeDrive {
  // Consumed from the front, one per read, failures included.
  std::deque<base::Result<smart::Data>> reads;
  base::Result<smart::Data> last = Record(0);  // repeated once the script ends
  base::Result<void> abort_answer = base::Ok();
  // Compared with the number of sleeps recorded so far, so -1 never matches and no sleep is
  // cancelled.
  int cancel_at_sleep = -1;  // this sleep (0-based) ends by cancellation

  // The starting point is arbitrary; tests look at differences from it.
  Clock::time_point now = Clock::time_point(std::chrono::hours(1000));
  std::vector<Clock::duration> sleeps;
  std::vector<std::uint8_t> starts;
  int read_count = 0;
  std::vector<std::pair<std::int64_t, Clock::duration>> progress;

  // The hooks capture this, so the FakeDrive must stay alive and in place while the Waiter is
  // used. Before is left unset, which means no settling polls unless a test sets it.
  Waiter MakeWaiter(Clock::duration interval) {
    Waiter w;
    w.Ops.Read = [this]() -> base::Result<smart::Data> {
      ++read_count;
      if (reads.empty()) return last;
      auto r = reads.front();
      reads.pop_front();
      return r;
    };
    // Records the subcommand and gives the same answer to each one; the Wait tests expect either a
    // single kAbort or nothing at all.
    w.Ops.Start = [this](std::uint8_t sub) {
      starts.push_back(sub);
      return abort_answer;
    };
    w.Interval = interval;
    w.Now = [this] { return now; };
    w.Sleep = [this](const base::Context&, Clock::duration d) -> base::Result<void> {
      // Tested before the sleep is recorded, so 0 means the first one. A cancelled sleep is still
      // recorded but leaves the clock where it was.
      if (static_cast<int>(sleeps.size()) == cancel_at_sleep) {
        sleeps.push_back(d);
        return base::Fail(base::ErrCanceled);
      }
      sleeps.push_back(d);
      now += d;
      return base::Ok();
    };
    w.Progress = [this](std::int64_t p, Clock::duration e) { progress.emplace_back(p, e); };
    return w;
  }
};

TEST(Wait, EndsWhenTheTestEnds) {
  // Ends before the first poll: exactly one interval, the record read then;
  // an interval of 0 means 10 s.
  FakeDrive quick;
  // The entry at 4661 hours sets this record apart from the default one, proving that the record
  // just read is the one returned.
  quick.reads = {Record(0, std::nullopt, {Entry("Completed without error", true, 4661), kOldPass})};
  auto r = quick.MakeWaiter(Clock::duration::zero()).Wait(base::Context(), 2);
  ASSERT_TRUE(r.has_value()) << r.error().Message();
  EXPECT_EQ(quick.sleeps, std::vector<Clock::duration>{seconds(10)});
  EXPECT_EQ(quick.read_count, 1);
  EXPECT_EQ(r->SelfTests()[0].LifetimeHours, 4661);
  // Progress is reported for polls that find a test running, and here there was none.
  EXPECT_TRUE(quick.progress.empty());
  EXPECT_TRUE(quick.starts.empty());

  // Progress at every poll of a running test: 30 % remaining is 70 % done.
  FakeDrive slow;
  slow.reads = {Running(90), Running(30), Record(0)};
  // A negative interval falls back to 10 s as well, which shows in the elapsed times of 10 s and
  // 20 s below.
  r = slow.MakeWaiter(seconds(-5)).Wait(base::Context(), 2);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(slow.read_count, 3);
  using P = std::pair<std::int64_t, Clock::duration>;
  EXPECT_EQ(slow.progress, (std::vector<P>{{10, seconds(10)}, {70, seconds(20)}}));
}

TEST(Wait, DeadlineIsThreeTimesTheMinutesPlusTen) {
  // An extended test of 200 minutes may take 610 minutes; polled every
  // minute, the read at minute 611 is the last one and nothing is aborted.
  FakeDrive d;
  d.last = Running(50);
  const Clock::time_point start = d.now;
  auto r = d.MakeWaiter(minutes(1)).Wait(base::Context(), 200);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(base::Is(r.error(), ErrTooLong));
  // 3 × 200 + 10 = 610. At minute 610 the clock has reached the deadline but is not past it, so
  // one more poll follows and the wait gives up at 611.
  EXPECT_EQ(d.now - start, minutes(611));
  EXPECT_EQ(d.read_count, 611);
  EXPECT_TRUE(d.starts.empty());

  // Hostile polling times do not overflow the deadline.
  FakeDrive huge;
  // The first read still shows a running test, so a deadline that wrapped round into the past
  // would end the wait with ErrTooLong before the second read.
  huge.reads = {Running(50), Record(0, std::nullopt, {})};
  EXPECT_TRUE(huge.MakeWaiter(minutes(1)).Wait(base::Context(), INT64_MAX).has_value());
}

TEST(Wait, CancellationAndReadFailures) {
  const base::Error refused("abort refused");
  struct Case {
    const char* what;
    std::deque<base::Result<smart::Data>> reads;
    int cancel_at_sleep;
    base::Result<void> abort_answer;
    const char* error;
    int reads_done;
    bool aborted;
  };
  // Has no attributes, no SMART status and no NVMe log, so HasSMART() is false although the read
  // itself succeeds.
  smart::Data bare;
  // In the second row sleep 0 completes and one read follows, then sleep 1 is cancelled: hence one
  // read. Failed reads count too, giving two in the last rows, and those send no abort.
  const Case cases[] = {
      {"cancelled in the first sleep: abort before any read", {}, 0, base::Ok(),
       "stopped – the self-test was aborted", 0, true},
      {"cancelled later, abort refused", {Running(80)}, 1, base::Fail(refused),
       "stopped, but aborting the self-test failed: abort refused", 1, true},
      {"read fails while waiting", {Running(80), base::Fail(base::Error("io error"))}, -1, base::Ok(),
       "reading the progress: no SMART data\nio error", 2, false},
      {"SMART lost while waiting", {Running(80), bare}, -1, base::Ok(),
       "reading the progress: no SMART data", 2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeDrive d;
    d.reads = c.reads;
    d.cancel_at_sleep = c.cancel_at_sleep;
    d.abort_answer = c.abort_answer;
    auto r = d.MakeWaiter(seconds(10)).Wait(base::Context(), 2);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Message(), c.error);
    EXPECT_EQ(d.read_count, c.reads_done);
    // Checks the exact list, so a repeated abort or one sent after a read failure would fail here.
    EXPECT_EQ(d.starts, c.aborted ? std::vector<std::uint8_t>{kAbort} : std::vector<std::uint8_t>{});
  }
  FakeDrive d;
  d.cancel_at_sleep = 0;
  d.abort_answer = base::Fail(refused);
  auto r = d.MakeWaiter(seconds(10)).Wait(base::Context(), 2);
  // The table compares texts; this checks that the drive's refusal can also be found by identity
  // inside the returned error.
  EXPECT_TRUE(base::Is(r.error(), refused));
  // Resets script, counters and clock together; the next MakeWaiter call then hooks into the fresh
  // state.
  d = FakeDrive();
  d.reads = {base::Fail(base::Error("io error"))};
  r = d.MakeWaiter(seconds(10)).Wait(base::Context(), 2);
  EXPECT_TRUE(base::Is(r.error(), ErrNoSMART));
}

// Regression: a drive that shows no running test at the first poll (the
// test has not visibly started, or its log entry lags) must not make the
// previous test's log entry pass for the new result.
TEST(Wait, PreviousLogEntryIsNotTheNewResult) {
  const smart::Data unchanged = Record(0);  // log still [kOldPass]
  // The new entry has the same 4660 hours as the old one, so lifetime hours alone could not tell
  // them apart.
  const smart::Data finished =
      Record(0, std::nullopt, {Entry("Completed: read failure", false, 4660), kOldPass});

  // The new entry appears at the second poll: the wait keeps polling for it.
  FakeDrive late;
  late.reads = {unchanged, finished};
  Waiter w = late.MakeWaiter(seconds(10));
  // Switches on settling: the first poll shows no running test but an unchanged log, so the wait
  // must go on.
  w.Before = std::vector<smart::SelfTest>{kOldPass};
  auto r = w.Wait(base::Context(), 2);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(late.read_count, 2);
  std::vector<smart::SelfTest> before{kOldPass};
  auto entry = Outcome(*r, &before);
  ASSERT_TRUE(entry.has_value());
  EXPECT_EQ(entry->Status.String, "Completed: read failure");

  // No new entry ever: after a few settling polls the record comes back and
  // the outcome is "no entry", not the old pass.
  FakeDrive never;
  // With no script, each read returns this same record.
  never.last = unchanged;
  w = never.MakeWaiter(seconds(10));
  w.Before = before;
  r = w.Wait(base::Context(), 2);
  ASSERT_TRUE(r.has_value());
  // One ordinary poll plus two settling polls makes three reads, after which the wait stops hoping
  // for an entry.
  EXPECT_EQ(never.read_count, 1 + Waiter::kSettlePolls);
  EXPECT_TRUE(base::Is(Outcome(*r, &before).error(), ErrNoEntry));
  // Shows what Before guards against: without it the old pass is returned as if it were the
  // result.
  EXPECT_EQ(Outcome(*r)->Status.String, "Completed without error") << "without Before: newest entry";
}

TEST(Outcome, NewestEntry) {
  smart::Data ext = Record(0, std::nullopt, {Entry("Completed without error", true, 10)});
  // Both tables are filled, with different statuses, so the expected text reveals which one was
  // used.
  ext.AtaSmartSelfTestLog.Extended.Table = {Entry("Aborted by host", std::nullopt, 12, "Extended offline")};
  struct Case {
    const char* what;
    smart::Data record;
    std::optional<std::vector<smart::SelfTest>> before;
    const char* status;  // "" for ErrNoEntry
  };
  // What counts is whether the whole log changed. An identical entry makes it longer, two instead
  // of one; a full log keeps its length of two, but its contents shift.
  const Case cases[] = {
      {"standard table, newest first", Record(0, std::nullopt, {Entry("Completed: read failure", false, 9), kOldPass}),
       std::nullopt, "Completed: read failure"},
      {"extended table wins when it has entries", ext, std::nullopt, "Aborted by host"},
      {"empty log", Record(0, std::nullopt, {}), std::nullopt, ""},
      {"log unchanged since the start", Record(0), std::vector<smart::SelfTest>{kOldPass}, ""},
      {"an identical entry added in the same hour is new",
       Record(0, std::nullopt, {kOldPass, kOldPass}), std::vector<smart::SelfTest>{kOldPass},
       "Completed without error"},
      {"first test on an empty log", Record(0), std::vector<smart::SelfTest>{}, "Completed without error"},
      {"a full log whose oldest entry fell off",
       Record(0, std::nullopt, {Entry("Completed without error", true, 5000), kOldPass}),
       std::vector<smart::SelfTest>{kOldPass, Entry("Completed without error", true, 10)},
       "Completed without error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A missing before becomes a null pointer, whereas an empty vector is passed on: it says that
    // the log was known to be empty, so any entry is new.
    auto e = Outcome(c.record, c.before ? &*c.before : nullptr);
    if (*c.status) {
      ASSERT_TRUE(e.has_value());
      EXPECT_EQ(e->Status.String, c.status);
    } else {
      ASSERT_FALSE(e.has_value());
      EXPECT_TRUE(base::Is(e.error(), ErrNoEntry));
      EXPECT_EQ(e.error().Message(), "the self-test finished but the drive's log has no entry for it");
    }
  }
}

TEST(SleepCtx, SpanOrCancellation) {
  std::stop_source src;
  base::Context ctx(src.get_token());
  // The steady clock cannot be set back or forward, so a system time change does not disturb the
  // measurement.
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_TRUE(sleepCtx(ctx, std::chrono::milliseconds(20)).has_value());
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(20));

  // Declared after src, so it is destroyed and joined first, and the lambda's reference to src
  // stays valid.
  std::jthread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    src.request_stop();
  });
  t0 = std::chrono::steady_clock::now();
  auto r = sleepCtx(ctx, std::chrono::hours(1));
  // The bound is generous for slow machines yet far below the hour asked for, so passing means
  // that the cancellation ended the sleep.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(30));
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(base::Is(r.error(), base::ErrCanceled));
  // Already ended: at once.
  EXPECT_TRUE(base::Is(sleepCtx(ctx, std::chrono::hours(1)).error(), base::ErrCanceled));
}

TEST(MinutesString, Texts) {
  // Covers the raise from 0 to 1, both sides of the switch at 120 minutes, and zero padding: 1445
  // = 24 × 60 + 5 gives "24 h 05".
  const std::pair<std::int64_t, const char*> cases[] = {
      {0, "about 1 min"},    {1, "about 1 min"},         {119, "about 119 min"},
      {120, "about 2 h 00 min"}, {135, "about 2 h 15 min"}, {1445, "about 24 h 05 min"},
  };
  for (auto [m, want] : cases) EXPECT_EQ(MinutesString(m), want) << m;
}

}  // namespace
}  // namespace platterly::selftest
