// AuthorizationQueue: the helper's authorizations are a pool that every
// caller shares, so it stands in front of the Authorizer that asks polkit
// (each question a pkcheck run as root):
//
// - At most max_running questions are asked at once, and max_running_per_user
//   of one account (Caller::account()); one only while the account has been
//   refused.
// - Waiting requests are served in turn by account, not refused at a shared
//   cap: when a place frees, it goes to the next account after the one served
//   last (in uid order, round) that has a request waiting and may be asked
//   now, its oldest request first. So one account's flood never stands
//   before another's request for more than one turn.
// - An account that polkit keeps refusing waits longer each time: after n
//   refusals in a row, its next question is asked no sooner than
//   first_refusal_delay · 2^(n−1) after the last refusal (0.5 s, 1 s, 2 s, …,
//   at most max_refusal_delay, 30 s). An answer that allows, or forget_refusals
//   (60 s) without a refusal, starts it again from none. Meanwhile the request
//   is held back by its own caller (held_back), and its connection may be
//   displaced (places.h). So a flood of refused requests costs the helper at
//   most one pkcheck of that account per max_refusal_delay.
//
// A waiting request is withdrawn, refused with kCallerGone and never asked
// about, when its caller hangs up (hangup_fd). Root is not queued: it is
// never asked about.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "helper/authorizer.h"

namespace platterly::helper {

class AuthorizationQueue : public Authorizer {
 public:
  using Clock = std::chrono::steady_clock;
  struct Options {
    int max_running = 8;
    int max_running_per_user = 2;
    Clock::duration first_refusal_delay = std::chrono::milliseconds(500);
    Clock::duration max_refusal_delay = std::chrono::seconds(30);
    Clock::duration forget_refusals = std::chrono::seconds(60);
  };

  AuthorizationQueue(std::shared_ptr<Authorizer> inner, Options options,
                     std::function<Clock::time_point()> now = Clock::now);

  Decision Authorize(const Caller& caller, Action action, int hangup_fd,
                     const HeldBack& held_back) override;

  // How long an account refused n times in a row waits after the last
  // refusal (0 for none).
  Clock::duration RefusalDelay(int refusals) const;
  // The requests of account waiting for their turn (for tests).
  int Waiting(uid_t account);

 private:
  struct Ticket;
  struct Account {
    std::deque<std::shared_ptr<Ticket>> waiting;  // oldest first
    int running = 0;
    int refusals = 0;  // in a row
    Clock::time_point last_refusal;
  };

  // Under lock_: forgets an account's refusals once they are old.
  void ForgetOld(Account& account, Clock::time_point now) const;
  // Under lock_: when the account may be asked again, if it must wait.
  std::optional<Clock::time_point> WaitsUntil(const Account& account, Clock::time_point now) const;
  // Makes the thread of a waiting request look again.
  static void Wake(const Ticket& ticket);
  // Under lock_: gives the free places to waiting requests in turn.
  void Dispatch();
  // Under lock_: a request of account is over (ran: it had a place); its
  // place goes to the next, and accounts with nothing waiting, running or
  // held against them are forgotten.
  void Release(uid_t account, bool ran);

  const std::shared_ptr<Authorizer> inner_;
  const Options options_;
  const std::function<Clock::time_point()> now_;

  std::mutex lock_;
  std::map<uid_t, Account> accounts_;
  int running_ = 0;
  std::optional<uid_t> last_served_;
};

}  // namespace platterly::helper
