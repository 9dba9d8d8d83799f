/*
 * Checks both schedulers for the same promises: a wait fires once, and one whose Wait was
 * destroyed never does. The first test runs in real time, so it has to turn the Qt event loop. The
 * second moves the date by hand and can compare exact order and due times.
 */
#include "core/timing.h"

#include <QElapsedTimer>
#include <QTest>

#include <gtest/gtest.h>

namespace platterly::app {
namespace {

using namespace std::chrono_literals;

TEST(SystemScheduler, FiresOnceFromTheEventLoopAndNotWhenCancelled) {
  SystemScheduler scheduler;
  int zero = 0;
  // The Wait is kept in a variable because a discarded one would be destroyed at once, cancelling
  // the action.
  auto now = scheduler.after(0ns, [&] { ++zero; });
  EXPECT_EQ(zero, 0) << "never from inside after()";

  int fired = 0;
  int cancelled = 0;
  QElapsedTimer elapsed;
  elapsed.start();
  std::unique_ptr<Wait> self_dropping;
  self_dropping = scheduler.after(30ms, [&] {
    ++fired;
    self_dropping.reset();  // an action may drop its own wait
  });
  auto dropped = scheduler.after(10ms, [&] { ++cancelled; });
  dropped.reset();

  ASSERT_TRUE(QTest::qWaitFor([&] { return fired == 1; }, 5000));
  EXPECT_GE(elapsed.elapsed(), 29);
  // Turns the loop well past both delays, so that a second firing or the cancelled wait would
  // show.
  QTest::qWait(50);
  EXPECT_EQ(zero, 1);
  EXPECT_EQ(fired, 1);
  EXPECT_EQ(cancelled, 0);
}

TEST(ManualScheduler, RunsDueWaitsInOrderAtTheirTimes) {
  const Time t0 = Time(std::chrono::seconds(100));
  ManualScheduler s(t0);
  std::vector<std::pair<int, Time>> ran;
  std::unique_ptr<Wait> chained;
  // Scheduled before a but due later, so running in scheduling order would fail the test.
  auto b = s.after(2s, [&] { ran.push_back({2, s.now()}); });
  auto a = s.after(1s, [&] { ran.push_back({1, s.now()}); });
  auto tie = s.after(2s, [&] {
    ran.push_back({3, s.now()});
    // A wait scheduled by an action fires within the same advance.
    chained = s.after(1s, [&] { ran.push_back({4, s.now()}); });
  });
  auto gone = s.after(1s, [&] { ran.push_back({0, s.now()}); });
  gone.reset();
  EXPECT_EQ(s.PendingCount(), 3u);
  EXPECT_EQ(s.NextDue(), t0 + 1s);
  s.Advance(5s);
  EXPECT_EQ(ran, (std::vector<std::pair<int, Time>>{
                     {1, t0 + 1s}, {2, t0 + 2s}, {3, t0 + 2s}, {4, t0 + 3s}}));
  EXPECT_EQ(s.now(), t0 + 5s);
  EXPECT_EQ(s.PendingCount(), 0u);
}

}  // namespace
}  // namespace platterly::app
