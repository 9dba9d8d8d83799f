#include "helper/places.h"

#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <utility>

namespace platterly::helper {
namespace {

// Bytes of the caller wait on the socket: a request the connection's thread
// is about to read.
bool HasInput(int fd) {
  int n = 0;
  return fd >= 0 && ::ioctl(fd, FIONREAD, &n) == 0 && n > 0;
}

}  // namespace

Places::Places(std::function<Clock::time_point()> now) : now_(std::move(now)) {}

int& Places::Count(const Place& place) {
  return place.root_ ? root_counted_ : counted_by_account_[place.account_];
}

void Places::CountIn(Place& place) {
  if (place.counted_) return;
  place.counted_ = true;
  ++Count(place);
  if (!place.root_) ++counted_;
}

void Places::CountOut(Place& place) {
  if (!place.counted_) return;
  place.counted_ = false;
  if (!place.root_) {
    --counted_;
    auto it = counted_by_account_.find(place.account_);
    if (it != counted_by_account_.end() && --it->second <= 0) counted_by_account_.erase(it);
  } else {
    --root_counted_;
  }
}

bool Places::Idle(const Place& place) const {
  return place.counted_ && !place.displaced_ && (place.held_ > 0 || !place.serving_);
}

int Places::Held(uid_t account) const {
  auto it = counted_by_account_.find(account);
  return it == counted_by_account_.end() ? 0 : it->second;
}

Places::Place* Places::FirstWithoutInput(const std::vector<Place*>& idle) {
  // One system call for each connection looked at: only the first ones are
  // asked.
  for (Place* p : idle) {
    if (p->held_ > 0 || !HasInput(p->fd_)) return p;
  }
  return nullptr;
}

Places::Place* Places::IdleLongest(bool root, uid_t account) {
  std::vector<Place*> idle;
  for (const auto& p : open_) {
    if (p->root_ == root && (root || p->account_ == account) && Idle(*p)) idle.push_back(p.get());
  }
  std::sort(idle.begin(), idle.end(), [](Place* a, Place* b) { return a->since_ < b->since_; });
  return FirstWithoutInput(idle);
}

Places::Place* Places::IdleOfTheMost(int mine) {
  // Accounts that hold more than the newcomer's, and what each holds, read
  // once: the order below compares them often.
  std::vector<std::pair<Place*, int>> idle;
  for (const auto& p : open_) {
    if (p->root_ || !Idle(*p)) continue;
    const int held = Held(p->account_);
    if (held > mine) idle.emplace_back(p.get(), held);
  }
  // The most places first; of as many, the one idle longest, whichever of
  // those accounts it is.
  std::sort(idle.begin(), idle.end(), [](const auto& a, const auto& b) {
    if (a.second != b.second) return a.second > b.second;
    return a.first->since_ < b.first->since_;
  });
  std::vector<Place*> order;
  order.reserve(idle.size());
  for (const auto& [place, held] : idle) order.push_back(place);
  return FirstWithoutInput(order);
}

Places::Opened Places::Open(const Caller& caller, int fd) {
  std::lock_guard guard(lock_);
  Opened opened;
  if (static_cast<int>(open_.size()) >= kMaxOpenConnections) return opened;
  const bool root = caller.uid == 0;
  const uid_t account = caller.account();
  const int mine = root ? root_counted_ : Held(account);
  Place* room = nullptr;
  if (root ? mine >= kMaxRootConnections : mine >= kMaxConnectionsPerUser) {
    room = IdleLongest(root, account);
    if (room == nullptr) return opened;
  } else if (!root && counted_ >= kMaxConnections) {
    // Taken from an account that holds more, and otherwise from its own:
    // accounts that reopen every closed connection at once keep their own
    // places young, so the idle longest of all would soon be a newcomer's
    // whose request has not come yet.
    room = IdleOfTheMost(mine);
    if (room == nullptr) room = IdleLongest(false, account);
    if (room == nullptr) return opened;
  }
  if (room != nullptr) {
    room->displaced_ = true;
    CountOut(*room);
    // Its thread sees the end of the connection and ends it.
    ::shutdown(room->fd_, SHUT_RDWR);
    opened.displaced_account = room->account_;
  }
  auto place = std::make_shared<Place>();
  place->account_ = account;
  place->root_ = root;
  place->fd_ = fd;
  place->counted_ = false;
  place->since_ = now_();
  CountIn(*place);
  open_.push_back(place);
  opened.place = std::move(place);
  return opened;
}

void Places::Close(Place& place) {
  std::lock_guard guard(lock_);
  CountOut(place);
  EndRun(place);  // not reached: a connection ends after its run
  std::erase_if(open_, [&](const auto& p) { return p.get() == &place; });
}

bool Places::Serve(Place& place) {
  std::lock_guard guard(lock_);
  if (place.displaced_) return false;
  place.serving_ = true;
  return true;
}

void Places::Wait(Place& place, bool answered) {
  std::lock_guard guard(lock_);
  place.serving_ = false;
  if (answered) place.since_ = now_();
}

void Places::Hold(Place& place, bool held) {
  std::lock_guard guard(lock_);
  if (held && place.held_++ == 0) place.since_ = now_();
  if (!held && place.held_ > 0) --place.held_;
}

bool Places::RunStarting(Place& place) {
  std::lock_guard guard(lock_);
  if (place.root_) {
    if (root_runs_ >= kMaxRootRuns) return false;
    ++root_runs_;
  } else {
    auto it = runs_by_account_.find(place.account_);
    const int mine = it == runs_by_account_.end() ? 0 : it->second;
    if (runs_ >= kMaxRuns || mine >= kMaxRunsPerUser) return false;
    ++runs_;
    ++runs_by_account_[place.account_];
  }
  place.running_ = true;
  CountOut(place);
  return true;
}

void Places::RunEnded(Place& place) {
  std::lock_guard guard(lock_);
  if (!EndRun(place)) return;
  place.since_ = now_();
  if (!place.displaced_) CountIn(place);
}

bool Places::EndRun(Place& place) {
  if (!place.running_) return false;
  place.running_ = false;
  if (place.root_) {
    --root_runs_;
  } else {
    --runs_;
    if (--runs_by_account_[place.account_] <= 0) runs_by_account_.erase(place.account_);
  }
  return true;
}

int Places::Connections() {
  std::lock_guard guard(lock_);
  return counted_;
}

int Places::Runs(uid_t account) {
  std::lock_guard guard(lock_);
  auto it = runs_by_account_.find(account);
  return it == runs_by_account_.end() ? 0 : it->second;
}

}  // namespace platterly::helper
