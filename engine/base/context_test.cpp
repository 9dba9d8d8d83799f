/*
 * Tests cancellation, deadlines and Sleep() with real clocks and short waits. Upper bounds are
 * generous, so that a slow machine does not fail them, while still far below the 10 s sleeps being
 * cut short.
 */
#include "base/context.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace platterly::base {
namespace {

using namespace std::chrono_literals;
using Clock = Context::Clock;

TEST(ContextTest, BackgroundNeverEnds) {
  Context ctx;
  EXPECT_FALSE(ctx.Done());
  EXPECT_FALSE(ctx.Err().has_value());
  EXPECT_FALSE(ctx.Deadline().has_value());
  EXPECT_TRUE(ctx.Sleep(1ms).has_value());
}

TEST(ContextTest, CancelIsSeenByCopies) {
  std::stop_source src;
  Context ctx(src.get_token());
  Context copy = ctx.WithTimeout(1h);
  EXPECT_FALSE(copy.Done());
  src.request_stop();
  EXPECT_TRUE(ctx.Canceled());
  EXPECT_TRUE(copy.Done());
  EXPECT_TRUE(Is(copy.Err(), ErrCanceled));
  EXPECT_EQ(copy.Err()->Message(), "context canceled");
}

TEST(ContextTest, DeadlineEndsAndEarlierWins) {
  Context ctx = Context().WithTimeout(30ms);
  Context later = ctx.WithTimeout(1h);  // cannot extend
  EXPECT_EQ(later.Deadline(), ctx.Deadline());
  // A deadline already in the past ends the new copy at once; ctx keeps its own 30 ms and is still
  // running just below.
  Context earlier = later.WithDeadline(Clock::now() - 1s);
  EXPECT_TRUE(Is(earlier.Err(), ErrDeadlineExceeded));
  EXPECT_EQ(earlier.Err()->Message(), "context deadline exceeded");
  EXPECT_FALSE(ctx.Done());
  std::this_thread::sleep_for(40ms);
  EXPECT_TRUE(Is(ctx.Err(), ErrDeadlineExceeded));
}

TEST(ContextTest, SleepReturnsEarlyOnCancelAndDeadline) {
  std::stop_source src;
  Context ctx(src.get_token());
  // The jthread joins when the test returns, and src, declared earlier, is destroyed after it, so
  // the captured reference stays valid.
  std::jthread canceller([&] {
    std::this_thread::sleep_for(30ms);
    src.request_stop();
  });
  auto start = Clock::now();
  auto r = ctx.Sleep(10s);
  EXPECT_LT(Clock::now() - start, 2s);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(Is(r.error(), ErrCanceled));

  start = Clock::now();
  // No stop source is involved here: the 10 s wait is shortened to the 30 ms deadline, and Err()
  // then finds it reached.
  auto d = Context().WithTimeout(30ms).Sleep(10s);
  EXPECT_LT(Clock::now() - start, 2s);
  ASSERT_FALSE(d.has_value());
  EXPECT_TRUE(Is(d.error(), ErrDeadlineExceeded));

  start = Clock::now();
  EXPECT_TRUE(Context().Sleep(20ms).has_value());
  EXPECT_GE(Clock::now() - start, 20ms);
}

}  // namespace
}  // namespace platterly::base
