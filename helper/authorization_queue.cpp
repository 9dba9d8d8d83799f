#include "helper/authorization_queue.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace platterly::helper {

// One waiting request. Its eventfd wakes its thread when it is given a
// place; it is closed with the ticket.
struct AuthorizationQueue::Ticket {
  Ticket() : wake_fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  ~Ticket() {
    if (wake_fd >= 0) ::close(wake_fd);
  }
  Ticket(const Ticket&) = delete;
  Ticket& operator=(const Ticket&) = delete;

  const int wake_fd;
  bool granted = false;  // under the queue's lock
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

void AuthorizationQueue::ForgetOld(Account& account, Clock::time_point now) const {
  if (account.refusals > 0 && now - account.last_refusal >= options_.forget_refusals) {
    account.refusals = 0;
  }
}

std::optional<AuthorizationQueue::Clock::time_point> AuthorizationQueue::WaitsUntil(
    const Account& account, Clock::time_point now) const {
  if (account.refusals == 0) return std::nullopt;
  auto until = account.last_refusal + RefusalDelay(account.refusals);
  if (now >= until) return std::nullopt;
  return until;
}

void AuthorizationQueue::Dispatch() {
  const auto now = now_();
  while (running_ < options_.max_running && !accounts_.empty()) {
    // The accounts in turn, beginning after the one served last.
    auto it = last_served_ ? accounts_.upper_bound(*last_served_) : accounts_.begin();
    auto chosen = accounts_.end();
    for (std::size_t n = 0; n < accounts_.size(); ++n, ++it) {
      if (it == accounts_.end()) it = accounts_.begin();
      Account& account = it->second;
      ForgetOld(account, now);
      const int most = account.refusals > 0 ? 1 : options_.max_running_per_user;
      if (!account.waiting.empty() && account.running < most && !WaitsUntil(account, now)) {
        chosen = it;
        break;
      }
    }
    if (chosen == accounts_.end()) return;
    Account& account = chosen->second;
    auto ticket = account.waiting.front();
    account.waiting.pop_front();
    ticket->granted = true;
    ++account.running;
    ++running_;
    last_served_ = chosen->first;
    Wake(*ticket);
  }
}

void AuthorizationQueue::Wake(const Ticket& ticket) {
  std::uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(ticket.wake_fd, &one, sizeof one);
}

void AuthorizationQueue::Release(uid_t account, bool ran) {
  if (ran) {
    --accounts_[account].running;
    --running_;
  }
  Dispatch();
  const auto now = now_();
  for (auto it = accounts_.begin(); it != accounts_.end();) {
    Account& a = it->second;
    ForgetOld(a, now);
    const bool idle = a.waiting.empty() && a.running == 0 && a.refusals == 0;
    it = idle ? accounts_.erase(it) : std::next(it);
  }
}

Decision AuthorizationQueue::Authorize(const Caller& caller, Action action, int hangup_fd,
                                       const HeldBack& held_back) {
  if (caller.uid == 0) return inner_->Authorize(caller, action, hangup_fd, held_back);
  const uid_t account = caller.account();
  auto ticket = std::make_shared<Ticket>();
  if (ticket->wake_fd < 0) return Decision{false, std::string(kNotChecked)};
  {
    std::lock_guard guard(lock_);
    accounts_[account].waiting.push_back(ticket);
  }

  // Waits for a place, watching the caller: a request that waits out its
  // account's refusals is held back by its own caller.
  bool held = false;
  auto hold = [&](bool now_held) {
    if (now_held != held && held_back) held_back(now_held);
    held = now_held;
  };
  bool gone = false;
  while (true) {
    std::optional<Clock::time_point> until;
    {
      std::lock_guard guard(lock_);
      Dispatch();
      if (ticket->granted) break;
      until = WaitsUntil(accounts_[account], now_());
    }
    hold(until.has_value());
    int timeout_ms = -1;
    if (until) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(*until - now_());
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
    if (!ticket->granted) std::erase(accounts_[account].waiting, ticket);
    Release(account, ticket->granted);
    return Decision{false, std::string(kCallerGone)};
  }

  Decision decision = inner_->Authorize(caller, action, hangup_fd, nullptr);
  std::lock_guard guard(lock_);
  Account& mine = accounts_[account];
  if (decision.allowed) {
    mine.refusals = 0;
  } else {
    ForgetOld(mine, now_());
    ++mine.refusals;
    mine.last_refusal = now_();
    // Its other requests wait out the delay from now: each looks again when
    // it ends, to be asked about then.
    for (const auto& waiting : mine.waiting) Wake(*waiting);
  }
  Release(account, true);
  return decision;
}

}  // namespace platterly::helper
