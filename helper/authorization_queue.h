// AuthorizationQueue: the helper's authorizations are a pool that every
// caller shares, so it stands in front of the Authorizer that asks polkit
// (each question a pkcheck run as root):
//
// - At most max_running questions are asked at once, and
//   max_running_per_user of one account (Caller::account()); of an action
//   that polkit has refused the account, one only.
// - A question polkit has not answered within quick_answer (1 s; polkit
//   answers one that asks nobody in milliseconds) is taken to wait for a
//   person, an authentication dialog: from then on it counts against its
//   own account's share only, not against max_running. So dialogs that
//   nobody answers hold their own account's places and no one else's.
// - Every question has answer_timeout (5 min) for its answer; one that has
//   none by then is withdrawn and refused (PolkitAuthorizer: "the
//   authentication was not answered within 5m0s").
// - Waiting requests are served in turn by account, not refused at a shared
//   cap: when a place frees, it goes to the next account after the one served
//   last (in uid order, round) that has a request waiting that may be asked
//   now, its oldest such request first. So one account's flood never stands
//   before another's request for more than one turn.
// - An account that polkit keeps refusing an action waits longer each time
//   before it is asked about that action again: after n refusals in a row,
//   its next question of the action is asked no sooner than
//   first_refusal_delay · 2^(n−1) after the last refusal (0.5 s, 1 s, 2 s,
//   …, at most max_refusal_delay, 30 s). An answer that allows the action,
//   or forget_refusals (60 s) without a refusal of it, starts it again from
//   none. Its other actions are not held back: a person who cancelled the
//   password dialog of a wipe a few times still has a report read at once.
//   So a flood of refused requests costs the helper at most one pkcheck of
//   that account and action per max_refusal_delay.
// - A request that its own account keeps waiting (those refusals, or its
//   own questions holding its places) is held back by its own caller
//   (held_back) meanwhile, and its connection may be displaced (places.h):
//   requests queued behind dialogs nobody answers take no one else's
//   connection places.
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
#include <vector>

#include "helper/authorizer.h"

namespace platterly::helper {

class AuthorizationQueue : public Authorizer {
 public:
  using Clock = std::chrono::steady_clock;
  struct Options {
    int max_running = 8;
    int max_running_per_user = 2;
    Clock::duration quick_answer = std::chrono::seconds(1);
    std::chrono::nanoseconds answer_timeout = std::chrono::minutes(5);
    Clock::duration first_refusal_delay = std::chrono::milliseconds(500);
    Clock::duration max_refusal_delay = std::chrono::seconds(30);
    Clock::duration forget_refusals = std::chrono::seconds(60);
  };

  // now: the clock of the delays and of quick_answer; a request waits for
  // what it tells, in as much real time.
  AuthorizationQueue(std::shared_ptr<Authorizer> inner, Options options,
                     std::function<Clock::time_point()> now = Clock::now);

  // The question goes to the inner authorizer with the shorter of time_limit
  // and answer_timeout.
  Decision Authorize(const Caller& caller, Action action, int hangup_fd,
                     std::chrono::nanoseconds time_limit, const HeldBack& held_back) override;

  // How long an account refused an action n times in a row waits after the
  // last refusal (0 for none).
  Clock::duration RefusalDelay(int refusals) const;
  // The requests of account waiting for their turn (for tests).
  int Waiting(uid_t account);

 private:
  struct Ticket;
  struct Refusals {
    int count = 0;  // in a row
    Clock::time_point last;
  };
  struct Account {
    std::deque<std::shared_ptr<Ticket>> waiting;  // oldest first
    std::vector<std::shared_ptr<Ticket>> asking;   // asked about now
    std::map<Action, Refusals> refused;
  };

  // Under lock_: when the account may be asked about action again, if it
  // must wait; refusals that are old by now are forgotten.
  std::optional<Clock::time_point> WaitsUntil(Account& account, Action action,
                                              Clock::time_point now) const;
  // Under lock_: whether a request of action is the account's to ask now.
  bool MayAsk(Account& account, Action action, Clock::time_point now) const;
  // Under lock_: questions asked for quick_answer leave the shared count;
  // the time the next one will, if any.
  std::optional<Clock::time_point> Age(Clock::time_point now);
  // Makes the thread of a waiting request look again.
  static void Wake(const Ticket& ticket);
  // Under lock_: gives the free places to waiting requests in turn.
  void Dispatch();
  // Under lock_: the request of account is over (asked or withdrawn); its
  // place goes to the next, and accounts with nothing waiting, asked or
  // held against them are forgotten.
  void Release(uid_t account, const std::shared_ptr<Ticket>& ticket);

  const std::shared_ptr<Authorizer> inner_;
  const Options options_;
  const std::function<Clock::time_point()> now_;

  std::mutex lock_;
  std::map<uid_t, Account> accounts_;
  int counted_ = 0;  // questions asked that count against max_running
  std::optional<uid_t> last_served_;
};

}  // namespace platterly::helper
