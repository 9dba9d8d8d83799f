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

// Stands in for polkit: allows the uids in allowed (but not the actions in
// refused_actions), refuses the others, and records whom it was asked about,
// about what, when and with which time limit. While gated, every question
// waits until the test lets it through; a question of a uid held waits
// until the test opens the gate, as a password dialog nobody answers.
class Polkit : public Authorizer {
 public:
  struct Question {
    uid_t uid;
    Action action;
    Clock::time_point when;
    std::chrono::nanoseconds time_limit;
  };
  std::set<uid_t> allowed;
  std::set<Action> refused_actions;

  Decision Authorize(const Caller& caller, Action action, int, std::chrono::nanoseconds time_limit,
                     const HeldBack&) override {
    std::unique_lock guard(lock_);
    asked_.push_back({caller.uid, action, Clock::now(), time_limit});
    const std::size_t mine = asked_.size();
    changed_.notify_all();
    // Root passes at once: polkit answers yes for root without a question.
    changed_.wait(guard, [&] {
      return caller.uid == 0 || passed_ >= mine || (!gated_ && !held_.contains(caller.uid));
    });
    if (allowed.contains(caller.uid) && !refused_actions.contains(action)) return {true, {}};
    return {false, std::string(kNotAuthorized)};
  }

  void Gate() {
    std::lock_guard guard(lock_);
    gated_ = true;
  }
  void Hold(std::set<uid_t> uids) {
    std::lock_guard guard(lock_);
    held_ = std::move(uids);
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
    held_.clear();
    changed_.notify_all();
  }
  // Waits until n questions have been asked.
  bool WaitForAsked(std::size_t n, std::chrono::milliseconds timeout = 5s) {
    std::unique_lock guard(lock_);
    return changed_.wait_for(guard, timeout, [&] { return asked_.size() >= n; });
  }
  std::vector<Question> Asked() {
    std::lock_guard guard(lock_);
    return asked_;
  }
  int AskedAbout(uid_t uid, std::optional<Action> action = std::nullopt) {
    std::lock_guard guard(lock_);
    return static_cast<int>(std::count_if(asked_.begin(), asked_.end(), [&](const auto& a) {
      return a.uid == uid && (!action || a.action == *action);
    }));
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<Question> asked_;
  bool gated_ = false;
  std::set<uid_t> held_;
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
        while (!stop) queue.Authorize(CallerOf(account), Action::kRead, line[0], kNoTimeLimit, {});
      });
    }
  }
  std::this_thread::sleep_for(100ms);
  Clock::duration worst{};
  int allowed = 0;
  const auto began = Clock::now();
  while (Clock::now() - began < 1500ms) {
    auto asked = Clock::now();
    allowed += queue.Authorize(CallerOf(1000), Action::kRead, -1, kNoTimeLimit, {}).allowed ? 1 : 0;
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
    callers.emplace_back([&, uid] { EXPECT_TRUE(queue.Authorize(CallerOf(uid), Action::kRead, -1, kNoTimeLimit, {}).allowed); });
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
  for (const auto& question : polkit->Asked()) order.push_back(question.uid);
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
  EXPECT_FALSE(queue.Authorize(CallerOf(1000), Action::kRead, -1, kNoTimeLimit, record).allowed);
  EXPECT_EQ(held, std::vector<bool>{}) << "the first is asked at once";
  auto refused = Clock::now();
  EXPECT_FALSE(queue.Authorize(CallerOf(100033, 1000), Action::kRead, -1, kNoTimeLimit, record).allowed);
  EXPECT_EQ(held, (std::vector<bool>{true, false}));
  auto asked = polkit->Asked();
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_GE(asked[1].when - refused, 90ms);
  polkit->allowed = {1000};
  EXPECT_TRUE(queue.Authorize(CallerOf(1000), Action::kRead, -1, kNoTimeLimit, record).allowed);
  EXPECT_GE(polkit->Asked()[2].when - polkit->Asked()[1].when, 190ms) << "the second delay";
  held.clear();
  auto before = Clock::now();
  EXPECT_TRUE(queue.Authorize(CallerOf(1000), Action::kRead, -1, kNoTimeLimit, record).allowed);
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
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(queue.Authorize(CallerOf(1000), Action::kRead, -1, kNoTimeLimit, {}).allowed);
  std::this_thread::sleep_for(600ms);
  EXPECT_FALSE(queue.Authorize(CallerOf(1000), Action::kRead, -1, kNoTimeLimit, {}).allowed);
  auto refused = Clock::now();
  EXPECT_FALSE(queue.Authorize(CallerOf(1000), Action::kRead, -1, kNoTimeLimit, {}).allowed);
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
  std::thread first([&] { queue.Authorize(CallerOf(1000), Action::kRead, -1, kNoTimeLimit, {}); });
  ASSERT_TRUE(polkit->WaitForAsked(1));

  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  Decision second;
  std::thread waiting([&] { second = queue.Authorize(CallerOf(2000), Action::kRead, pair[0], kNoTimeLimit, {}); });
  while (queue.Waiting(2000) < 1) std::this_thread::sleep_for(1ms);
  EXPECT_TRUE(queue.Authorize(CallerOf(0), Action::kChange, -1, kNoTimeLimit, {}).allowed) << "root";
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


// Four accounts each leave two questions unanswered, as password dialogs
// nobody answers, and have a third waiting: once those eight have gone
// unanswered for quick_answer, they hold their own accounts' places only,
// and another account's question is asked although eight are still asked.
// The third ones are held back by their own callers (their connections may
// be displaced); the other account's is not.
TEST(AuthorizationQueue, QuestionsWaitingForAPersonHoldOnlyTheirOwnAccountsPlaces) {
  auto polkit = std::make_shared<Polkit>();
  polkit->allowed = {1000, 2001, 2002, 2003, 2004};
  polkit->Hold({2001, 2002, 2003, 2004});
  AuthorizationQueue queue(polkit, {.quick_answer = 200ms});
  const auto began = Clock::now();
  std::atomic<int> held = 0;
  HeldBack count = [&](bool h) { held += h ? 1 : -1; };
  std::vector<std::thread> callers;
  for (uid_t account = 2001; account <= 2004; ++account) {
    for (int i = 0; i < 3; ++i) {
      callers.emplace_back([&, account] {
        EXPECT_TRUE(queue.Authorize(CallerOf(account), Action::kChange, -1, kNoTimeLimit, count).allowed);
      });
    }
  }
  EXPECT_TRUE(polkit->WaitForAsked(8));
  auto waiting = [&] {
    int n = 0;
    for (uid_t account = 2001; account <= 2004; ++account) n += queue.Waiting(account);
    return n;
  };
  while (waiting() < 4) std::this_thread::sleep_for(1ms);

  Decision active;
  std::vector<bool> active_held;
  std::thread active_user([&] {
    active = queue.Authorize(CallerOf(1000), Action::kRead, -1, kNoTimeLimit,
                             [&](bool h) { active_held.push_back(h); });
  });
  if (polkit->WaitForAsked(9)) {
    active_user.join();
    EXPECT_TRUE(active.allowed);
    EXPECT_EQ(active_held, std::vector<bool>{});
    EXPECT_EQ(held, 4) << "the third of each account waits for its own account";
    const auto asked = polkit->Asked();
    EXPECT_EQ(asked[8].uid, 1000u);
    EXPECT_GE(asked[8].when - began, 200ms) << "the eight counted against all until then";
    EXPECT_EQ(waiting(), 4) << "each of the four holds its own two places still";
    EXPECT_EQ(asked.size(), 9u);
  } else {
    ADD_FAILURE() << "the eight unanswered held the active user's question back";
    polkit->Open();
    active_user.join();
  }

  polkit->Open();
  for (auto& t : callers) t.join();
  EXPECT_EQ(polkit->Asked().size(), 13u);
  EXPECT_EQ(held, 0);
}

// Every question goes to polkit with the shorter of its own time limit and
// answer_timeout, root's too.
TEST(AuthorizationQueue, EveryQuestionHasATimeLimit) {
  auto polkit = std::make_shared<Polkit>();
  polkit->allowed = {0, 1000};
  AuthorizationQueue defaults(polkit, {});
  AuthorizationQueue shorter(polkit, {.answer_timeout = 2s});
  struct Case {
    AuthorizationQueue* queue;
    uid_t uid;
    std::chrono::nanoseconds given;
    std::chrono::nanoseconds want;
  };
  const Case cases[] = {
      {&defaults, 1000, kNoTimeLimit, std::chrono::minutes(5)},
      {&defaults, 0, kNoTimeLimit, std::chrono::minutes(5)},
      {&defaults, 1000, 1s, 1s},
      {&shorter, 1000, kNoTimeLimit, 2s},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(c.queue->Authorize(CallerOf(c.uid), Action::kChange, -1, c.given, {}).allowed);
    EXPECT_EQ(polkit->Asked().back().time_limit, c.want) << c.uid << " " << c.given.count();
  }
}

// An account refused one action six times waits out those refusals for
// that action only: its request of another action is asked at once, and an
// answer that allows it does not forget them. Of the refused action, one
// question is asked at a time, and the other action's beside it.
TEST(AuthorizationQueue, RefusalsOfOneActionHoldBackThatActionOnly) {
  auto polkit = std::make_shared<Polkit>();
  polkit->allowed = {1000};
  polkit->refused_actions = {Action::kChange};
  AuthorizationQueue queue(polkit, {.first_refusal_delay = 10ms, .max_refusal_delay = 10s});
  std::vector<bool> held;
  HeldBack record = [&](bool h) { held.push_back(h); };
  for (int i = 0; i < 6; ++i) {
    EXPECT_FALSE(queue.Authorize(CallerOf(1000), Action::kChange, -1, kNoTimeLimit, {}).allowed);
  }
  const auto sixth = Clock::now();
  EXPECT_TRUE(queue.Authorize(CallerOf(1000), Action::kRead, -1, kNoTimeLimit, record).allowed);
  EXPECT_EQ(held, std::vector<bool>{}) << "the read was asked at once";

  polkit->Gate();
  std::vector<bool> seventh_held;
  std::thread seventh([&] {
    EXPECT_FALSE(queue.Authorize(CallerOf(1000), Action::kChange, -1, kNoTimeLimit,
                                 [&](bool h) { seventh_held.push_back(h); })
                     .allowed);
  });
  if (!polkit->WaitForAsked(8)) polkit->Open();
  EXPECT_GE(polkit->Asked().back().when - sixth, 320ms) << "10 ms doubled five times";
  std::thread eighth([&] {
    EXPECT_FALSE(queue.Authorize(CallerOf(1000), Action::kChange, -1, kNoTimeLimit, {}).allowed);
  });
  while (queue.Waiting(1000) < 1) std::this_thread::sleep_for(1ms);
  std::thread read([&] {
    EXPECT_TRUE(queue.Authorize(CallerOf(1000), Action::kRead, -1, kNoTimeLimit, {}).allowed);
  });
  EXPECT_TRUE(polkit->WaitForAsked(9));
  EXPECT_EQ(polkit->Asked().back().action, Action::kRead) << "beside the change still asked";
  EXPECT_EQ(queue.Waiting(1000), 1) << "the second change waits for the first";
  polkit->Open();
  seventh.join();
  eighth.join();
  read.join();
  EXPECT_EQ(seventh_held, (std::vector<bool>{true, false}));
  EXPECT_EQ(polkit->AskedAbout(1000, Action::kChange), 8);
}

}  // namespace
}  // namespace platterly::helper
