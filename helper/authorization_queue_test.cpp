#include "helper/authorization_queue.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <set>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "helper/test_support.h"

namespace platterly::helper {
namespace {

using namespace std::chrono_literals;
using Clock = AuthorizationQueue::Clock;

using testing::CallerOf;

// Stands in for polkit: allows the uids in allowed, refuses the others, and
// records whom it was asked about and when. While gated, every question
// waits until the test lets it through.
class Polkit : public Authorizer {
 public:
  std::set<uid_t> allowed;

  Decision Authorize(const Caller& caller, Action, int, const HeldBack&) override {
    std::unique_lock guard(lock_);
    asked_.push_back({caller.uid, Clock::now()});
    const std::size_t mine = asked_.size();
    changed_.notify_all();
    // Root passes at once: polkit answers yes for root without a question.
    changed_.wait(guard, [&] { return !gated_ || passed_ >= mine || caller.uid == 0; });
    if (allowed.contains(caller.uid)) return {true, {}};
    return {false, std::string(kNotAuthorized)};
  }

  void Gate() {
    std::lock_guard guard(lock_);
    gated_ = true;
  }
  // Lets the next question through.
  void Pass() {
    std::lock_guard guard(lock_);
    ++passed_;
    changed_.notify_all();
  }
  void Open() {
    std::lock_guard guard(lock_);
    gated_ = false;
    changed_.notify_all();
  }
  // Waits until n questions have been asked.
  bool WaitForAsked(std::size_t n, std::chrono::milliseconds timeout = 5s) {
    std::unique_lock guard(lock_);
    return changed_.wait_for(guard, timeout, [&] { return asked_.size() >= n; });
  }
  std::vector<std::pair<uid_t, Clock::time_point>> Asked() {
    std::lock_guard guard(lock_);
    return asked_;
  }
  int AskedAbout(uid_t uid) {
    std::lock_guard guard(lock_);
    return static_cast<int>(std::count_if(asked_.begin(), asked_.end(),
                                          [&](const auto& a) { return a.first == uid; }));
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<std::pair<uid_t, Clock::time_point>> asked_;
  bool gated_ = false;
  std::size_t passed_ = 0;
};

TEST(AuthorizationQueue, ARefusedAccountWaitsLongerEachTime) {
  AuthorizationQueue queue(std::make_shared<Polkit>(), {});
  const std::pair<int, Clock::duration> delays[] = {
      {0, 0s}, {1, 500ms}, {2, 1s}, {3, 2s}, {6, 16s}, {7, 30s}, {1000, 30s},
  };
  for (const auto& [refusals, delay] : delays) EXPECT_EQ(queue.RefusalDelay(refusals), delay) << refusals;
}

// Four accounts that polkit refuses flood the queue from eight connections
// each; another account's requests are answered in turn meanwhile, and
// the refused accounts are asked about ever more seldom.
TEST(AuthorizationQueue, AFloodOfRefusedRequestsNeitherStarvesOthersNorAsksWithoutBound) {
  auto polkit = std::make_shared<Polkit>();
  polkit->allowed = {1000};
  AuthorizationQueue queue(polkit, {.first_refusal_delay = 20ms, .max_refusal_delay = 200ms});
  // The flood's connection: it hangs up at the end, and what waits is
  // withdrawn.
  int line[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, line), 0);
  std::atomic<bool> stop = false;
  std::vector<std::thread> flood;
  for (uid_t account = 2001; account <= 2004; ++account) {
    for (int i = 0; i < 8; ++i) {
      flood.emplace_back([&, account] {
        while (!stop) queue.Authorize(CallerOf(account), Action::kRead, line[0], {});
      });
    }
  }
  std::this_thread::sleep_for(100ms);
  Clock::duration worst{};
  int allowed = 0;
  const auto began = Clock::now();
  while (Clock::now() - began < 1500ms) {
    auto asked = Clock::now();
    allowed += queue.Authorize(CallerOf(1000), Action::kRead, -1, {}).allowed ? 1 : 0;
    worst = std::max(worst, Clock::now() - asked);
    std::this_thread::sleep_for(10ms);
  }
  std::map<uid_t, int> asked;
  for (uid_t account = 2001; account <= 2004; ++account) asked[account] = polkit->AskedAbout(account);
  stop = true;
  ::close(line[1]);
  for (auto& t : flood) t.join();
  ::close(line[0]);
  EXPECT_GT(allowed, 50);
  EXPECT_LT(worst, 100ms) << "one of them waited";
  for (const auto& [account, n] : asked) {
    // 0.1 s + 1.5 s of flood: two at once, then delays of 40, 80, 160 ms
    // and 200 ms from then on.
    EXPECT_LE(n, 14) << account;
  }
  RecordProperty("allowed", allowed);
  RecordProperty("worst_ms", static_cast<int>(
                                 std::chrono::duration_cast<std::chrono::milliseconds>(worst).count()));
}

// One question at a time: the account that was served last waits for the
// others' turns, however many requests it has waiting.
TEST(AuthorizationQueue, WaitingRequestsAreServedInTurnByAccount) {
  auto polkit = std::make_shared<Polkit>();
  polkit->allowed = {1000, 2000, 3000};
  polkit->Gate();
  AuthorizationQueue queue(polkit, {.max_running = 1});
  std::vector<std::thread> callers;
  auto ask = [&](uid_t uid) {
    callers.emplace_back([&, uid] { EXPECT_TRUE(queue.Authorize(CallerOf(uid), Action::kRead, -1, {}).allowed); });
  };
  ask(2000);
  ASSERT_TRUE(polkit->WaitForAsked(1));
  for (int i = 0; i < 4; ++i) ask(2000);
  while (queue.Waiting(2000) < 4) std::this_thread::sleep_for(1ms);
  ask(3000);
  ask(1000);
  while (queue.Waiting(3000) + queue.Waiting(1000) < 2) std::this_thread::sleep_for(1ms);
  for (std::size_t n = 1; n <= 7; ++n) {
    polkit->Pass();
    if (n < 7) {
      ASSERT_TRUE(polkit->WaitForAsked(n + 1));
    }
  }
  for (auto& t : callers) t.join();
  std::vector<uid_t> order;
  for (const auto& [uid, when] : polkit->Asked()) order.push_back(uid);
  EXPECT_EQ(order, (std::vector<uid_t>{2000, 3000, 1000, 2000, 2000, 2000, 2000}));
}

// While a refused account waits out its delay, its request is held back by
// its own caller; an answer that allows starts it again. A caller in a user
// namespace waits as the namespace's owner does.
TEST(AuthorizationQueue, WhileItWaitsOutItsRefusalsARequestIsHeldBack) {
  auto polkit = std::make_shared<Polkit>();
  AuthorizationQueue queue(polkit, {.first_refusal_delay = 100ms, .max_refusal_delay = 1s});
  std::vector<bool> held;
  HeldBack record = [&](bool h) { held.push_back(h); };
  EXPECT_FALSE(queue.Authorize(CallerOf(1000), Action::kRead, -1, record).allowed);
  EXPECT_EQ(held, std::vector<bool>{}) << "the first is asked at once";
  auto refused = Clock::now();
  EXPECT_FALSE(queue.Authorize(CallerOf(100033, 1000), Action::kRead, -1, record).allowed);
  EXPECT_EQ(held, (std::vector<bool>{true, false}));
  auto asked = polkit->Asked();
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_GE(asked[1].second - refused, 90ms);
  polkit->allowed = {1000};
  EXPECT_TRUE(queue.Authorize(CallerOf(1000), Action::kRead, -1, record).allowed);
  EXPECT_GE(polkit->Asked()[2].second - polkit->Asked()[1].second, 190ms) << "the second delay";
  held.clear();
  auto before = Clock::now();
  EXPECT_TRUE(queue.Authorize(CallerOf(1000), Action::kRead, -1, record).allowed);
  EXPECT_LT(Clock::now() - before, 50ms) << "allowed: no delay any more";
  EXPECT_EQ(held, std::vector<bool>{});
}

// Refusals long past are forgotten: an account refused three times (its
// next delay 400 ms) and then left alone for longer than forget_refusals
// starts again from the first delay.
TEST(AuthorizationQueue, OldRefusalsAreForgotten) {
  auto polkit = std::make_shared<Polkit>();
  AuthorizationQueue queue(polkit, {.first_refusal_delay = 100ms,
                                    .max_refusal_delay = 400ms,
                                    .forget_refusals = 500ms});
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(queue.Authorize(CallerOf(1000), Action::kRead, -1, {}).allowed);
  std::this_thread::sleep_for(600ms);
  EXPECT_FALSE(queue.Authorize(CallerOf(1000), Action::kRead, -1, {}).allowed);
  auto refused = Clock::now();
  EXPECT_FALSE(queue.Authorize(CallerOf(1000), Action::kRead, -1, {}).allowed);
  EXPECT_LT(Clock::now() - refused, 300ms) << "waited as after a fourth refusal";
  EXPECT_GE(Clock::now() - refused, 90ms);
}

// A request that waits is withdrawn when its caller hangs up, and polkit is
// never asked about it; root is never queued.
TEST(AuthorizationQueue, AWaitingRequestIsWithdrawnWhenItsCallerHangsUp) {
  auto polkit = std::make_shared<Polkit>();
  polkit->allowed = {0, 1000, 2000};
  polkit->Gate();
  AuthorizationQueue queue(polkit, {.max_running = 1});
  std::thread first([&] { queue.Authorize(CallerOf(1000), Action::kRead, -1, {}); });
  ASSERT_TRUE(polkit->WaitForAsked(1));

  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  Decision second;
  std::thread waiting([&] { second = queue.Authorize(CallerOf(2000), Action::kRead, pair[0], {}); });
  while (queue.Waiting(2000) < 1) std::this_thread::sleep_for(1ms);
  EXPECT_TRUE(queue.Authorize(CallerOf(0), Action::kChange, -1, {}).allowed) << "root";
  auto hung_up = Clock::now();
  ::close(pair[1]);
  waiting.join();
  EXPECT_LT(Clock::now() - hung_up, 500ms);
  EXPECT_EQ(second.reason, "the caller has gone");
  polkit->Open();
  first.join();
  EXPECT_EQ(polkit->AskedAbout(2000), 0);
  ::close(pair[0]);
}

}  // namespace
}  // namespace platterly::helper
