/*
 * Steps a DiskMonitor through its check loop with a hand-moved clock and a fake engine, so that
 * hours of waiting take no real time. The clock decides when a check comes due, the engine's
 * recorded calls show whether the store began a refresh, and running the engine lets that refresh
 * end. A typical test calls restart(), runs what is due, runs the engine and then advances the
 * clock to the planned check. The settings sit in a temporary ini file made anew for each test.
 */
#include "core/monitor.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "core/store_test_support.h"

namespace platterly::app {
namespace {

using namespace std::chrono_literals;
using testing_fakes::DiskJson;
using testing_fakes::FakeEngine;
using testing_fakes::ListJson;
using testing_fakes::ReportJson;
using testing_fakes::ReportsJson;

// The member order matters: settings_ needs dir_, store_ needs engine_, and monitor_ refers to the
// store, activities, defaults and clock. Destruction runs in reverse, so the monitor goes before
// what it refers to.
class Monitor : public ::testing::Test {
 protected:
  Monitor()
      : settings_(dir_.filePath(QStringLiteral("settings.ini")), QSettings::IniFormat),
        defaults_(settings_),
        store_(engine_.Factory()),
        monitor_(std::make_unique<DiskMonitor>(store_, activity_, defaults_, clock_)) {
    registerDefaults(defaults_);
    Answer();
  }

  // The engine answers a list with one disk and its report.
  void Answer() {
    engine_.Answer({QStringLiteral("list"), QStringLiteral("--json")},
                   ListJson({DiskJson("sdb", "B", 1, false)}));
    // The disk is built with the same arguments as in the list, so both answers describe the same
    // sdb.
    engine_.Answer({QStringLiteral("info"), QStringLiteral("--json"), QStringLiteral("sdb")},
                   ReportsJson({ReportJson(DiskJson("sdb", "B", 1, false), true)}));
  }
  // The number of refreshes the store started (each begins with `list`).
  std::size_t Refreshes() const {
    // A refresh also runs `info`, so counting all calls would count one refresh more than once.
    return static_cast<std::size_t>(std::count_if(
        engine_.calls.begin(), engine_.calls.end(),
        [](const QStringList& a) { return a.front() == u"list"; }));
  }
  // Offsets count from the start of the test, not from the last step: after advances of 1000s and
  // 800s the clock stands at T(1800s).
  Time T(std::chrono::seconds s) const { return start_ + s; }

  QTemporaryDir dir_;
  QSettings settings_;
  UserDefaults defaults_;
  ManualScheduler clock_;
  const Time start_ = clock_.now();
  FakeEngine engine_;
  DiskStore store_;
  ActivityCenter activity_;
  // Held by pointer so that a test can destroy the monitor while the store, engine and clock live
  // on.
  std::unique_ptr<DiskMonitor> monitor_;
};

TEST_F(Monitor, DefaultsAndTheIntervalSetting) {
  EXPECT_TRUE(defaults_.boolValue(QStringLiteral("monitoring")));
  EXPECT_TRUE(defaults_.boolValue(QStringLiteral("notifications")));
  EXPECT_FALSE(defaults_.boolValue(QStringLiteral("menuBarMode")));
  EXPECT_EQ(defaults_.value(QStringLiteral("monitorInterval")).toDouble(), 1800.0);
  // Must come before the first setValue() below, which gives the settings something to write.
  EXPECT_FALSE(QFile::exists(dir_.filePath(QStringLiteral("settings.ini")))) << "registration writes nothing";

  struct Case {
    const char* what;
    QVariant stored;  // invalid: not set
    double want;
  };
  // A value that is not a choice falls back to 1800 and is not rounded to the nearest one: 3600.5
  // does not become 3600.
  const Case cases[] = {
      {"missing", QVariant(), 1800},
      {"a choice", 14400.0, 14400},
      {"the smallest choice", 900, 900},
      {"not a choice", 600, 1800},
      {"not a choice either", 7200.0, 1800},
      {"almost a choice", 3600.5, 1800},
      {"not a number", QStringLiteral("hourly"), 1800},
  };
  for (const Case& c : cases) {
    if (c.stored.isValid()) {
      defaults_.setValue(QStringLiteral("monitorInterval"), c.stored);
    } else {
      // The rows share one settings object, so a value left by an earlier row would otherwise be
      // read here.
      defaults_.remove(QStringLiteral("monitorInterval"));
    }
    EXPECT_EQ(monitor_->interval(), c.want) << c.what;
  }
  // The user's value wins over the registered default, also read back from
  // the file as text.
  defaults_.setValue(QStringLiteral("monitoring"), false);
  settings_.sync();
  QSettings reread(dir_.filePath(QStringLiteral("settings.ini")), QSettings::IniFormat);
  UserDefaults again(reread);
  registerDefaults(again);
  EXPECT_FALSE(again.boolValue(QStringLiteral("monitoring")));
  // Numeric text counts as a number, unlike "hourly" above.
  again.setValue(QStringLiteral("monitorInterval"), QStringLiteral("3600"));
  EXPECT_EQ(DiskMonitor(store_, activity_, again, clock_).interval(), 3600);
}

TEST_F(Monitor, FirstCheckAtOnceThenOneIntervalAfterTheRefresh) {
  monitor_->restart();
  EXPECT_EQ(Refreshes(), 0u) << "the loop starts from the event loop";
  clock_.RunDue();
  EXPECT_EQ(monitor_->nextCheck(), start_) << "nothing stored: due now";
  EXPECT_EQ(Refreshes(), 1u);
  clock_.Advance(2s);  // the engine takes two seconds
  engine_.RunAll();
  EXPECT_EQ(store_.lastRefresh(), start_) << "the date the refresh was requested at";
  EXPECT_EQ(monitor_->nextCheck(), T(1800s));
  // 2s and 1797s make 1799s, one second short of the planned check; the next second reaches it.
  clock_.Advance(1797s);
  EXPECT_EQ(Refreshes(), 1u);
  clock_.Advance(1s);
  EXPECT_EQ(Refreshes(), 2u);
  EXPECT_EQ(monitor_->lastTurn(), T(1800s));
}

// At launch the main window's refresh is under way when the first check
// comes due: that refresh is the check, not a second round after it.
TEST_F(Monitor, ACheckWhileTheWindowsRefreshRunsIsThatRefresh) {
  store_.refresh(clock_.now());  // the main window's own refresh
  monitor_->restart();
  clock_.RunDue();
  EXPECT_EQ(Refreshes(), 1u) << "not alongside the running refresh";
  EXPECT_EQ(monitor_->nextCheck(), start_) << "the turn waits for its check";
  engine_.RunAll();
  EXPECT_EQ(Refreshes(), 1u) << "nor after it";
  EXPECT_EQ(monitor_->nextCheck(), T(1800s)) << "one interval after this turn";
}

TEST_F(Monitor, SkipsWhileAnOperationRunsButCheckNowDoesNot) {
  monitor_->restart();
  clock_.RunDue();
  engine_.RunAll();
  activity_.publish({QStringLiteral("test-sdb"), QStringLiteral("Read test"), QStringLiteral("B"),
                     0.5, QString()},
                    [] {});
  clock_.Advance(1800s);
  EXPECT_EQ(Refreshes(), 1u) << "skipped";
  // A skipped turn still counts as a turn, which is why the next check moves on by 1800s.
  EXPECT_EQ(monitor_->lastTurn(), T(1800s));
  EXPECT_EQ(monitor_->nextCheck(), T(3600s)) << "one interval after the skip";

  bool done = false;
  monitor_->checkNow([&] { done = true; });
  EXPECT_EQ(Refreshes(), 2u) << "a manual check proceeds during an operation";
  engine_.RunAll();
  EXPECT_TRUE(done);

  activity_.end(QStringLiteral("test-sdb"));
  clock_.Advance(1800s);
  EXPECT_EQ(Refreshes(), 3u) << "the due time was planned before the manual check";
  engine_.RunAll();
  EXPECT_EQ(monitor_->nextCheck(), T(5400s));
}

TEST_F(Monitor, ARefreshDuringTheWaitMovesOnlyTheCheckAfterIt) {
  monitor_->restart();
  clock_.RunDue();
  engine_.RunAll();
  clock_.Advance(1000s);
  // Planning from this refresh would give 1000s + 1800s = 2800s; the expected time is still 1800s.
  store_.refresh(clock_.now());  // the disk watcher
  engine_.RunAll();
  EXPECT_EQ(monitor_->nextCheck(), T(1800s)) << "the planned check stays";
  clock_.Advance(800s);
  // One refresh at the start, one at 1000s and the planned one at 1800s.
  EXPECT_EQ(Refreshes(), 3u);
  engine_.RunAll();
  EXPECT_EQ(monitor_->nextCheck(), T(3600s));
}

TEST_F(Monitor, AFailedCheckPlansFromTheTurn) {
  engine_.Clear();  // every run fails to start
  monitor_->restart();
  clock_.RunDue();
  engine_.RunAll();
  EXPECT_TRUE(store_.failure().has_value());
  EXPECT_FALSE(store_.lastRefresh().has_value());
  // With no refresh date to count from, the interval runs from the turn at start_.
  EXPECT_EQ(monitor_->nextCheck(), T(1800s));
}

TEST_F(Monitor, SwitchingOffAndOnAndChangingTheInterval) {
  monitor_->restart();
  clock_.RunDue();
  engine_.RunAll();
  QSignalSpy next(monitor_.get(), &DiskMonitor::nextCheckChanged);

  defaults_.setValue(QStringLiteral("monitoring"), false);
  monitor_->restart();
  EXPECT_FALSE(monitor_->nextCheck().has_value());
  EXPECT_EQ(clock_.PendingCount(), 0u) << "no loop, no wait";
  // Long enough to pass the times 1800s and 3600s at which a running loop would have checked.
  clock_.Advance(4000s);
  EXPECT_EQ(Refreshes(), 1u);

  // On again more than an interval after the last refresh: at once.
  defaults_.setValue(QStringLiteral("monitoring"), true);
  monitor_->restart();
  clock_.RunDue();
  EXPECT_EQ(Refreshes(), 2u);
  engine_.RunAll();

  // A new interval counts only from the next restart.
  defaults_.setValue(QStringLiteral("monitorInterval"), 900);
  EXPECT_EQ(monitor_->nextCheck(), T(4000s + 1800s));
  monitor_->restart();
  clock_.RunDue();
  // The new loop plans from the refresh at 4000s and starts none itself, so the count reaches 3
  // only after the advance below.
  EXPECT_EQ(monitor_->nextCheck(), T(4000s + 900s));
  EXPECT_EQ(clock_.PendingCount(), 1u) << "the old loop's wait is gone";
  clock_.Advance(900s);
  EXPECT_EQ(Refreshes(), 3u);
  // A lower bound, so that extra change signals do not fail the test.
  EXPECT_GE(next.count(), 3);
}

TEST_F(Monitor, ARestartDuringACheckEndsTheOldLoop) {
  monitor_->restart();
  clock_.RunDue();
  EXPECT_EQ(Refreshes(), 1u);
  monitor_->restart();  // while the first check's refresh runs
  clock_.RunDue();
  engine_.RunAll();
  EXPECT_EQ(clock_.PendingCount(), 1u) << "only the new loop waits";
  EXPECT_EQ(monitor_->nextCheck(), T(1800s));
}

TEST_F(Monitor, AReleasedMonitorStopsItsLoop) {
  monitor_->restart();
  clock_.RunDue();
  // The refresh belongs to the store, so it goes on and its completion must cope with a monitor
  // that no longer exists.
  monitor_.reset();
  engine_.RunAll();  // the check's refresh ends after the monitor is gone
  EXPECT_EQ(clock_.PendingCount(), 0u);
  clock_.Advance(10000s);
  EXPECT_EQ(Refreshes(), 1u);
}

}  // namespace
}  // namespace platterly::app
