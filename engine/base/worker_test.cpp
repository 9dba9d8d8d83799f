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

}  // namespace
}  // namespace platterly::base
