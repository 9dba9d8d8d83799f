#include "core/timing.h"

#include <sys/timerfd.h>
#include <unistd.h>

#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <ctime>

namespace platterly::app {

namespace {

// A timerfd on CLOCK_BOOTTIME: unlike CLOCK_MONOTONIC (QTimer's clock),
// it keeps counting while the machine is suspended, so a wait whose end
// passed during a suspend fires as soon as the machine is awake again.
class TimerFdWait : public Wait {
 public:
  TimerFdWait(int fd, std::function<void()> action) : fd_(fd), action_(std::move(action)) {
    notifier_ = new QSocketNotifier(fd_, QSocketNotifier::Read);
    QObject::connect(notifier_, &QSocketNotifier::activated, notifier_, [this] { Fire(); });
  }
  ~TimerFdWait() override {
    // The notifier may be the sender of the signal that is running this
    // destructor (an action that drops its own wait), so it goes later.
    notifier_->setEnabled(false);
    notifier_->deleteLater();
    ::close(fd_);
  }

 private:
  void Fire() {
    std::uint64_t expirations = 0;
    [[maybe_unused]] ssize_t n = ::read(fd_, &expirations, sizeof expirations);
    notifier_->setEnabled(false);
    if (!action_) return;
    // The action may destroy this object: nothing of it is touched after.
    auto action = std::move(action_);
    action_ = nullptr;
    action();
  }

  int fd_;
  QSocketNotifier* notifier_;
  std::function<void()> action_;
};

// Where no timerfd can be made: a QTimer, which does not count a suspend.
class QTimerWait : public Wait {
 public:
  QTimerWait(std::chrono::nanoseconds delay, std::function<void()> action)
      : timer_(new QTimer()) {
    timer_->setSingleShot(true);
    timer_->setTimerType(Qt::PreciseTimer);
    QObject::connect(timer_, &QTimer::timeout, timer_, [action = std::move(action)] {
      auto a = action;
      a();
    });
    timer_->start(std::chrono::duration_cast<std::chrono::milliseconds>(
        std::max(delay, std::chrono::nanoseconds(0))));
  }
  ~QTimerWait() override {
    timer_->stop();
    timer_->deleteLater();
  }

 private:
  QTimer* timer_;
};

}  // namespace

Time SystemScheduler::now() const { return std::chrono::system_clock::now(); }

std::chrono::nanoseconds SystemScheduler::sinceBoot() const {
  struct timespec ts {};
  ::clock_gettime(CLOCK_BOOTTIME, &ts);
  return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

std::unique_ptr<Wait> SystemScheduler::after(std::chrono::nanoseconds delay,
                                             std::function<void()> action) {
  int fd = ::timerfd_create(CLOCK_BOOTTIME, TFD_CLOEXEC | TFD_NONBLOCK);
  if (fd < 0) return std::make_unique<QTimerWait>(delay, std::move(action));
  // A zero it_value disarms the timer; the shortest wait is one nanosecond,
  // which still fires only from the event loop.
  const auto ns = std::max<std::int64_t>(delay.count(), 1);
  struct itimerspec timer_value {};
  timer_value.it_value.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
  timer_value.it_value.tv_nsec = static_cast<long>(ns % 1'000'000'000);
  if (::timerfd_settime(fd, 0, &timer_value, nullptr) != 0) {
    ::close(fd);
    return std::make_unique<QTimerWait>(delay, std::move(action));
  }
  return std::make_unique<TimerFdWait>(fd, std::move(action));
}

namespace {

class ManualWait : public Wait {
 public:
  explicit ManualWait(std::shared_ptr<bool> alive) : alive_(std::move(alive)) {}
  ~ManualWait() override { *alive_ = false; }

 private:
  std::shared_ptr<bool> alive_;
};

}  // namespace

std::unique_ptr<Wait> ManualScheduler::after(std::chrono::nanoseconds delay,
                                             std::function<void()> action) {
  auto alive = std::make_shared<bool>(true);
  const auto d = std::max(delay, std::chrono::nanoseconds(0));
  entries_.push_back(Entry{now_ + std::chrono::duration_cast<Time::duration>(d), next_order_++,
                           alive, std::move(action)});
  return std::make_unique<ManualWait>(alive);
}

void ManualScheduler::Advance(std::chrono::nanoseconds d) {
  const Time target = now_ + std::chrono::duration_cast<Time::duration>(d);
  while (true) {
    std::erase_if(entries_, [](const Entry& e) { return !*e.alive; });
    auto next = std::min_element(entries_.begin(), entries_.end(), [](const Entry& a, const Entry& b) {
      return a.due != b.due ? a.due < b.due : a.order < b.order;
    });
    if (next == entries_.end() || next->due > target) break;
    Entry entry = std::move(*next);
    entries_.erase(next);
    now_ = std::max(now_, entry.due);
    *entry.alive = false;
    entry.action();
  }
  now_ = std::max(now_, target);
}

std::size_t ManualScheduler::PendingCount() const {
  return static_cast<std::size_t>(
      std::count_if(entries_.begin(), entries_.end(), [](const Entry& e) { return *e.alive; }));
}

std::optional<Time> ManualScheduler::NextDue() const {
  std::optional<Time> due;
  for (const Entry& e : entries_) {
    if (*e.alive && (!due || e.due < *due)) due = e.due;
  }
  return due;
}

}  // namespace platterly::app
