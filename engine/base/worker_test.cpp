#include "base/worker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace platterly::base {
namespace {

// Work runs on the worker's own thread, one piece after the other; what it
// did is seen once Wait has returned, and a worker that goes away first
// waits for the piece still running.
TEST(Worker, RunsWorkBesideTheCaller) {
  std::vector<int> seen;  // touched by one side at a time
  std::thread::id where;
  {
    Worker w;
    EXPECT_FALSE(w.Busy());
    w.Wait();  // nothing started: returns at once
    for (int i = 0; i < 1000; ++i) {
      w.Start([&seen, &where, i] {
        seen.push_back(i);
        where = std::this_thread::get_id();
      });
      EXPECT_TRUE(w.Busy());
      w.Wait();
      EXPECT_FALSE(w.Busy());
      ASSERT_EQ(seen.size(), static_cast<std::size_t>(i + 1));
      EXPECT_NE(where, std::this_thread::get_id());
    }
  }
  std::atomic<bool> finished = false;
  {
    Worker w;
    w.Start([&finished] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      finished = true;
    });
  }
  EXPECT_TRUE(finished);
}

// A worker that stays awake for the next piece takes work that comes back
// to back, work that comes after it has gone to sleep, and goes away while
// it is still looking for work without waiting out its spin.
TEST(Worker, SpinningWorkerTakesWorkEarlyAndLate) {
  for (const auto spin : {std::chrono::microseconds(200), std::chrono::microseconds(10'000'000)}) {
    SCOPED_TRACE(spin.count());
    std::atomic<int> done = 0;
    const auto start = std::chrono::steady_clock::now();
    {
      Worker w(spin);
      for (int i = 0; i < 200; ++i) {
        w.Start([&done] { ++done; });
        w.Wait();
        ASSERT_EQ(done, i + 1);
        // Now and then a pause longer than a short spin.
        if (i % 50 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    }
    EXPECT_EQ(done, 200);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  }
}

}  // namespace
}  // namespace platterly::base
