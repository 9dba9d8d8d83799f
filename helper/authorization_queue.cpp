#include "helper/authorization_queue.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace platterly::helper {

// One request. Its eventfd wakes its thread when it is given a place; it is
// closed with the ticket.
struct AuthorizationQueue::Ticket {
  explicit Ticket(Action a) : wake_fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), action(a) {}
  ~Ticket() {
    if (wake_fd >= 0) ::close(wake_fd);
  }
  Ticket(const Ticket&) = delete;
  Ticket& operator=(const Ticket&) = delete;

  const int wake_fd;
  const Action action;
  // Under the queue's lock:
  bool granted = false;
  Clock::time_point asked;  // when it was granted
  bool counted = false;     // counts against max_running
};

AuthorizationQueue::AuthorizationQueue(std::shared_ptr<Authorizer> inner, Options options,
                                       std::function<Clock::time_point()> now)
    : inner_(std::move(inner)), options_(options), now_(std::move(now)) {}

AuthorizationQueue::Clock::duration AuthorizationQueue::RefusalDelay(int refusals) const {
  if (refusals <= 0) return Clock::duration::zero();
  Clock::duration delay = options_.first_refusal_delay;
  for (int i = 1; i < refusals && delay < options_.max_refusal_delay; ++i) delay *= 2;
  return std::min(delay, options_.max_refusal_delay);
}

int AuthorizationQueue::Waiting(uid_t account) {
  std::lock_guard guard(lock_);
  auto it = accounts_.find(account);
  return it == accounts_.end() ? 0 : static_cast<int>(it->second.waiting.size());
}

std::optional<AuthorizationQueue::Clock::time_point> AuthorizationQueue::WaitsUntil(
    Account& account, Action action, Clock::time_point now) const {
  auto it = account.refused.find(action);
  if (it == account.refused.end()) return std::nullopt;
  if (now - it->second.last >= options_.forget_refusals) {
    account.refused.erase(it);
    return std::nullopt;
  }
  auto until = it->second.last + RefusalDelay(it->second.count);
  if (now >= until) return std::nullopt;
  return until;
}

bool AuthorizationQueue::MayAsk(Account& account, Action action, Clock::time_point now) const {
  if (WaitsUntil(account, action, now)) return false;
  // Of an action polkit keeps refusing, one question at a time: a flood of
  // it is asked about one by one, each after its delay.
  return !account.refused.contains(action) ||
         std::none_of(account.asking.begin(), account.asking.end(),
                      [&](const auto& t) { return t->action == action; });
}

std::optional<AuthorizationQueue::Clock::time_point> AuthorizationQueue::Age(
    Clock::time_point now) {
  std::optional<Clock::time_point> next;
  for (auto& [uid, account] : accounts_) {
    for (auto& ticket : account.asking) {
      if (!ticket->counted) continue;
      const auto leaves = ticket->asked + options_.quick_answer;
      if (now >= leaves) {
        // Waits for a person: its account's share holds it from now on.
        ticket->counted = false;
        --counted_;
      } else if (!next || leaves < *next) {
        next = leaves;
      }
    }
  }
  return next;
}

void AuthorizationQueue::Dispatch() {
  const auto now = now_();
  Age(now);
  while (counted_ < options_.max_running && !accounts_.empty()) {
    // The accounts in turn, beginning after the one served last.
    auto it = last_served_ ? accounts_.upper_bound(*last_served_) : accounts_.begin();
    auto chosen = accounts_.end();
    std::deque<std::shared_ptr<Ticket>>::iterator request;
    for (std::size_t n = 0; n < accounts_.size() && chosen == accounts_.end(); ++n, ++it) {
      if (it == accounts_.end()) it = accounts_.begin();
      Account& account = it->second;
      if (static_cast<int>(account.asking.size()) >= options_.max_running_per_user) continue;
      request = std::find_if(account.waiting.begin(), account.waiting.end(),
                             [&](const auto& t) { return MayAsk(account, t->action, now); });
      if (request != account.waiting.end()) chosen = it;
    }
    if (chosen == accounts_.end()) return;
    Account& account = chosen->second;
    auto ticket = *request;
    account.waiting.erase(request);
    ticket->granted = true;
    ticket->asked = now;
    ticket->counted = true;
    account.asking.push_back(ticket);
    ++counted_;
    last_served_ = chosen->first;
    Wake(*ticket);
  }
}

void AuthorizationQueue::Wake(const Ticket& ticket) {
  std::uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(ticket.wake_fd, &one, sizeof one);
}

void AuthorizationQueue::Release(uid_t uid, const std::shared_ptr<Ticket>& ticket) {
  Account& account = accounts_[uid];
  if (ticket->granted) {
    std::erase(account.asking, ticket);
    if (ticket->counted) --counted_;
  } else {
    std::erase(account.waiting, ticket);
  }
  Dispatch();
  const auto now = now_();
  for (auto it = accounts_.begin(); it != accounts_.end();) {
    Account& a = it->second;
    for (Action action : {Action::kRead, Action::kCopy, Action::kChange}) {
      WaitsUntil(a, action, now);  // forgets old refusals
    }
    const bool idle = a.waiting.empty() && a.asking.empty() && a.refused.empty();
    it = idle ? accounts_.erase(it) : std::next(it);
  }
}

Decision AuthorizationQueue::Authorize(const Caller& caller, Action action, int hangup_fd,
                                       std::chrono::nanoseconds time_limit,
                                       const HeldBack& held_back) {
  time_limit = std::min(time_limit, options_.answer_timeout);
  if (caller.uid == 0) return inner_->Authorize(caller, action, hangup_fd, time_limit, held_back);
  const uid_t account = caller.account();
  auto ticket = std::make_shared<Ticket>(action);
  if (ticket->wake_fd < 0) return Decision{false, std::string(kNotChecked)};
  {
    std::lock_guard guard(lock_);
    accounts_[account].waiting.push_back(ticket);
  }

  // Waits for a place, watching the caller: a request that its own account
  // keeps waiting (its refusals of the action, or its own questions holding
  // its places, e.g. dialogs nobody answers) is held back by its own caller.
  // While the places are taken, it looks again when the oldest question
  // asked will have waited for quick_answer.
  bool held = false;
  auto hold = [&](bool now_held) {
    if (now_held != held && held_back) held_back(now_held);
    held = now_held;
  };
  bool gone = false;
  while (true) {
    std::optional<Clock::time_point> until, aged;
    Clock::time_point now;
    bool own = false;
    {
      std::lock_guard guard(lock_);
      Dispatch();
      if (ticket->granted) break;
      now = now_();
      Account& mine = accounts_[account];
      until = WaitsUntil(mine, action, now);
      own = static_cast<int>(mine.asking.size()) >= options_.max_running_per_user ||
            !MayAsk(mine, action, now);
      aged = Age(now);
    }
    hold(own);
    int timeout_ms = -1;
    if (until || aged) {
      const auto next = std::min(until.value_or(Clock::time_point::max()),
                                 aged.value_or(Clock::time_point::max()));
      auto left = std::chrono::ceil<std::chrono::milliseconds>(next - now);
      timeout_ms = static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, 1 << 30));
    }
    struct pollfd fds[2] = {{ticket->wake_fd, POLLIN, 0}, {hangup_fd, POLLRDHUP, 0}};
    int ready = ::poll(fds, hangup_fd >= 0 ? 2 : 1, timeout_ms);
    if (ready < 0 && errno != EINTR) {
      gone = true;  // nothing to wait with: taken as a hang-up
      break;
    }
    if (ready > 0 && (fds[0].revents & POLLIN) != 0) {
      std::uint64_t count;
      [[maybe_unused]] ssize_t n = ::read(ticket->wake_fd, &count, sizeof count);
    }
    if (ready > 0 && hangup_fd >= 0 &&
        (fds[1].revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0) {
      gone = true;
      break;
    }
  }
  hold(false);
  if (gone) {
    // Withdrawn, also when its place came meanwhile: nobody waits for the
    // answer.
    std::lock_guard guard(lock_);
    Release(account, ticket);
    return Decision{false, std::string(kCallerGone)};
  }

  Decision decision = inner_->Authorize(caller, action, hangup_fd, time_limit, nullptr);
  std::lock_guard guard(lock_);
  Account& mine = accounts_[account];
  if (decision.allowed) {
    mine.refused.erase(action);
  } else {
    const auto now = now_();
    WaitsUntil(mine, action, now);  // forgets old refusals
    Refusals& refused = mine.refused[action];
    ++refused.count;
    refused.last = now;
    // Its other requests of the action wait out the delay from now: each
    // looks again when it ends, to be asked about then.
    for (const auto& waiting : mine.waiting) {
      if (waiting->action == action) Wake(*waiting);
    }
  }
  Release(account, ticket);
  return decision;
}

}  // namespace platterly::helper
