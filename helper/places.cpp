#include "helper/places.h"

#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>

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

Places::Place* Places::IdleLongest(bool root, std::optional<uid_t> own) {
  std::vector<Place*> idle;
  for (const auto& p : open_) {
    if (p->root_ != root || (own && p->account_ != *own)) continue;
    if (!p->counted_ || p->displaced_) continue;
    if (p->held_ > 0 || !p->serving_) idle.push_back(p.get());
  }
  std::sort(idle.begin(), idle.end(), [](Place* a, Place* b) { return a->since_ < b->since_; });
  // Whether bytes wait is asked of the first ones only: one system call
  // for each connection looked at.
  for (Place* p : idle) {
    if (p->held_ > 0 || !HasInput(p->fd_)) return p;
  }
  return nullptr;
}

Places::Opened Places::Open(const Caller& caller, int fd) {
  std::lock_guard guard(lock_);
  Opened opened;
  if (static_cast<int>(open_.size()) >= kMaxOpenConnections) return opened;
  const bool root = caller.uid == 0;
  const uid_t account = caller.account();
  const auto counted = counted_by_account_.find(account);
  const int mine = root ? root_counted_
                        : (counted == counted_by_account_.end() ? 0 : counted->second);
  Place* room = nullptr;
  if (root ? mine >= kMaxRootConnections : mine >= kMaxConnectionsPerUser) {
    room = IdleLongest(root, account);
    if (room == nullptr) return opened;
  } else if (!root && counted_ >= kMaxConnections) {
    room = IdleLongest(false, std::nullopt);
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
