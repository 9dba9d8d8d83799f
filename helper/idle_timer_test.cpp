#include "helper/idle_timer.h"

#include <gtest/gtest.h>

namespace platterly::helper {
namespace {

using namespace std::chrono_literals;
using Clock = IdleTimer::Clock;

TEST(IdleTimer, ArmsOnlyWhenTheLastConnectionCloses) {
  Clock::time_point now{};
  int wakes = 0;
  IdleTimer timer(60s, [&] { return now; }, [&] { ++wakes; });
  EXPECT_FALSE(timer.Deadline());

  // Started and never contacted: counted in and out once, armed for 60 s.
  timer.connectionOpened();
  timer.connectionClosed();
  EXPECT_EQ(timer.Deadline(), now + 60s);

  // Two connections; the first one closing arms nothing.
  now += 10s;
  timer.connectionOpened();
  EXPECT_FALSE(timer.Deadline());
  timer.connectionOpened();
  timer.connectionClosed();
  EXPECT_FALSE(timer.Deadline());
  EXPECT_EQ(timer.Connections(), 1);
  // The second arms it; a third connection within 60 s cancels it.
  now += 5s;
  timer.connectionClosed();
  EXPECT_EQ(timer.Deadline(), now + 60s);
  now += 59s;
  EXPECT_FALSE(timer.Expired());
  timer.connectionOpened();
  EXPECT_FALSE(timer.Deadline());
  now += 120s;
  EXPECT_FALSE(timer.Expired());
  timer.connectionClosed();
  now += 60s;
  EXPECT_TRUE(timer.Expired());
  EXPECT_GT(wakes, 0);
}

TEST(IdleTimer, TheCountNeverGoesBelowZero) {
  Clock::time_point now{};
  IdleTimer timer(1s, [&] { return now; });
  timer.connectionClosed();
  timer.connectionClosed();
  EXPECT_EQ(timer.Connections(), 0);
  timer.connectionOpened();
  EXPECT_EQ(timer.Connections(), 1);
  EXPECT_FALSE(timer.Deadline());
}

}  // namespace
}  // namespace platterly::helper
