/*
 * Runs the monitoring loop as two alternating steps: Pass() plans the due time and waits, then
 * Turn() skips or refreshes and leads back to Pass(). Each restart() gives its loop a new number,
 * and a step that carries another number than current_ ends there, so at most one loop goes on.
 */
#include "core/monitor.h"

#include <QPointer>

#include <algorithm>

namespace platterly::app {

namespace {

constexpr double kDefaultInterval = 1800;

}  // namespace

void registerDefaults(UserDefaults& defaults) {
  defaults.registerDefaults({
      {QStringLiteral("menuBarMode"), false},
      {QStringLiteral("monitoring"), true},
      {QStringLiteral("monitorInterval"), kDefaultInterval},
      {QStringLiteral("notifications"), true},
  });
}

DiskMonitor::DiskMonitor(DiskStore& store, ActivityCenter& activity, UserDefaults& defaults,
                         Scheduler& scheduler, QObject* parent)
    : QObject(parent), store_(store), activity_(activity), defaults_(defaults),
      scheduler_(scheduler) {}

double DiskMonitor::interval() const {
  bool ok = false;
  const double value = defaults_.value(QStringLiteral("monitorInterval")).toDouble(&ok);
  if (!ok) return kDefaultInterval;
  for (double choice : intervalChoices) {
    if (value == choice) return value;
  }
  return kDefaultInterval;
}

void DiskMonitor::restart() {
  loop_.reset();
  // A refresh begun by the old loop can still call back later; with its number no longer current,
  // that Pass() returns at once.
  current_ = 0;
  setNextCheck(std::nullopt);
  if (!defaults_.boolValue(QStringLiteral("monitoring"))) return;
  loop_interval_ = interval();
  const std::uint64_t generation = ++generations_;
  current_ = generation;
  loop_ = scheduler_.after(std::chrono::nanoseconds(0), [this, generation] { Pass(generation); });
}

void DiskMonitor::Pass(std::uint64_t generation) {
  if (generation != current_) return;
  std::optional<Time> latest = store_.lastRefresh();
  if (lastTurn_ && (!latest || *lastTurn_ > *latest)) latest = lastTurn_;
  const Time now = scheduler_.now();
  const auto interval = std::chrono::duration_cast<Time::duration>(
      std::chrono::duration<double>(loop_interval_));
  // With a refresh at 10:00, a turn at 10:20 and an interval of 1800 seconds, the next check is
  // due at 10:50.
  const Time next = latest ? *latest + interval : now;
  setNextCheck(next);
  // The due time is fixed here: a refresh during the wait moves only the
  // check after this one. A due time in the past is not waited for.
  if (next > now) {
    loop_ = scheduler_.after(next - now, [this, generation] { Turn(generation); });
  } else {
    Turn(generation);
  }
}

void DiskMonitor::Turn(std::uint64_t generation) {
  if (generation != current_) return;
  if (activity_.isActive()) {
    // Pass() now plans a full interval from this moment and therefore waits; without it the
    // overdue time would lead straight back here without end.
    lastTurn_ = scheduler_.now();
    Pass(generation);
    return;
  }
  // The refresh may finish after the monitor is destroyed, hence the guarded pointer.
  checkNow([self = QPointer<DiskMonitor>(this), generation] {
    if (self) self->Pass(generation);
  });
}

void DiskMonitor::checkNow(std::function<void()> done) {
  // Set before the refresh, so the next plan moves on even if the store's lastRefresh does not.
  lastTurn_ = scheduler_.now();
  store_.refreshUnlessRunning(scheduler_.now(), std::move(done));
}

void DiskMonitor::setNextCheck(const std::optional<Time>& value) {
  if (AssignChanged(nextCheck_, value)) Q_EMIT nextCheckChanged();
}

}  // namespace platterly::app
