#include "core/disk_store.h"

#include "core/session.h"

namespace platterly::app {

namespace {

using Output = PlatterlyEngine::Output;
using Failure = PlatterlyEngine::Failure;

std::expected<DiskStore::EngineRun, Failure> DefaultEngine() {
  auto engine = PlatterlyEngine::init();
  if (!engine) return std::unexpected(engine.error());
  return [engine = *engine](const QStringList& arguments, QObject* receiver,
                            PlatterlyEngine::Done<Output> done) {
    engine.run(arguments, receiver, std::move(done));
  };
}

// The rank of a level in the overall level: unknown below good below
// caution below bad.
int Rank(HealthLevel level) {
  switch (level) {
    case HealthLevel::unknown:
      return 0;
    case HealthLevel::good:
      return 1;
    case HealthLevel::caution:
      return 2;
    case HealthLevel::bad:
      return 3;
  }
  return 0;
}

}  // namespace

DiskStore::DiskStore(EngineFactory engine, HistoryStore* history, QObject* parent)
    : QObject(parent), engine_(engine ? std::move(engine) : EngineFactory(DefaultEngine)),
      history_(history) {}

void DiskStore::refresh(Time at, std::function<void()> done) {
  if (loading_) {
    // What changed since this refresh's `list` ran (a stick plugged in
    // during the seconds `info` takes) would otherwise wait for the next
    // background check: one more run follows, for all who asked meanwhile.
    again_ = at;
    if (done) waiting_.push_back(std::move(done));
    return;
  }
  if (done) done_.push_back(std::move(done));
  setLoading(true);
  setFailure(std::nullopt);
  auto run = engine_();
  if (!run) return Fail(run.error());
  EngineRun engine = *std::move(run);
  engine({QStringLiteral("list"), QStringLiteral("--json")}, this,
         [this, at, engine](std::expected<Output, Failure> out) {
           ListDone(at, engine, std::move(out));
         });
}

void DiskStore::refreshUnlessRunning(Time at, std::function<void()> done) {
  if (!loading_) return refresh(at, std::move(done));
  if (done) done_.push_back(std::move(done));
}

void DiskStore::ListDone(Time at, EngineRun run, std::expected<Output, Failure> out) {
  if (!out) return Fail(out.error());
  auto list = PlatterlyEngine::DecodeDocument<DiskList>(*out);
  if (!list) return Fail(list.error());
  setDisks(list->disks);

  const bool selection_listed =
      selection_ && std::any_of(disks_.begin(), disks_.end(),
                                [&](const Disk& d) { return d.id == *selection_; });
  if (!selection_listed) setSelection(defaultSelection(disks_));

  QStringList arguments = {QStringLiteral("info"), QStringLiteral("--json")};
  for (const Disk& d : disks_) arguments.push_back(d.id);
  if (privilegedInfo_ && helperReady_ && helperReady_()) {
    privilegedInfo_(arguments, this,
                    [this, at, run, arguments](std::expected<Output, Failure> out) {
                      PrivilegedInfoDone(at, run, arguments, std::move(out));
                    });
    return;
  }
  run(arguments, this, [this, at](std::expected<Output, Failure> info) {
    InfoDone(at, info ? PlatterlyEngine::DecodeDocument<ReportList>(*info)
                      : std::unexpected(info.error()));
  });
}

// Whatever went wrong with the helper (it stopped, refused the command line,
// or was replaced by an older one), the unprivileged engine still lists
// every disk, only without the SMART data that needs root.
void DiskStore::PrivilegedInfoDone(Time at, EngineRun run, const QStringList& arguments,
                                   std::expected<Output, Failure> out) {
  if (out) {
    if (auto list = PlatterlyEngine::DecodeDocument<ReportList>(*out)) {
      return InfoDone(at, *std::move(list));
    }
  }
  run(arguments, this, [this, at](std::expected<Output, Failure> info) {
    InfoDone(at, info ? PlatterlyEngine::DecodeDocument<ReportList>(*info)
                      : std::unexpected(info.error()));
  });
}

void DiskStore::InfoDone(Time at, std::expected<ReportList, Failure> list) {
  if (!list) return Fail(list.error());
  // Merged against what is held now, so that a report applied while the
  // engine ran is merged too.
  setReports(merged(list->reports));
  removed_.clear();
  setLastRefresh(at);
  std::vector<Report> with_smart;
  for (const Report& r : list->reports) {
    if (r.hasSmart) with_smart.push_back(r);
  }
  recordHistory(with_smart, at);
  if (history_ != nullptr) setHistories(loadHistories(reports_));
  End();
}

void DiskStore::Fail(const Failure& failure) {
  setFailure(failure.description());
  End();
}

void DiskStore::End() {
  auto done = std::exchange(done_, {});
  const auto again = std::exchange(again_, std::nullopt);
  auto waiting = std::exchange(waiting_, {});
  setLoading(false);
  for (const auto& d : done) d();
  if (!again) return;
  refresh(*again, [waiting = std::move(waiting)] {
    for (const auto& d : waiting) d();
  });
}

void DiskStore::setPrivilegedInfo(EngineRun run, Readiness ready) {
  privilegedInfo_ = std::move(run);
  helperReady_ = std::move(ready);
}

void DiskStore::diskRemoved(const QString& id) {
  removed_.insert(id);
  ++removals_[id];
}

int DiskStore::removals(const QString& id) const {
  const auto it = removals_.find(id);
  return it == removals_.end() ? 0 : it->second;
}

void DiskStore::apply(const Report& report, Time at) {
  removed_.erase(report.disk.id);
  auto reports = reports_;
  reports[report.disk.id] = report;
  setReports(std::move(reports));
  recordHistory({report}, at);
  if (history_ != nullptr) setHistories(loadHistories(reports_));
}

std::optional<QString> DiskStore::defaultSelection(const std::vector<Disk>& disks) {
  for (const Disk& d : disks) {
    if (!d.internal) return d.id;
  }
  if (!disks.empty()) return disks.front().id;
  return std::nullopt;
}

// The held report stands in for a new one without SMART data only when it
// is the same drive. Linux gives the next disk the name a removed one had
// at once, so model and size alone would hand one stick's serial, health and
// capture to its twin: a removal seen in between, another USB identity or
// another drive serial each mean another drive.
std::map<QString, Report> DiskStore::merged(const std::vector<Report>& fresh) const {
  std::map<QString, Report> out;
  for (const Report& r : fresh) {
    auto held = reports_.find(r.disk.id);
    const bool keep_held = !r.hasSmart && held != reports_.end() && held->second.hasSmart &&
                           !removed_.contains(r.disk.id) &&
                           SameDrive(held->second.disk, held->second.serial, r.disk, r.serial);
    out.insert_or_assign(r.disk.id, keep_held ? held->second : r);
  }
  return out;
}

void DiskStore::recordHistory(const std::vector<Report>& reports, Time at) {
  if (history_ == nullptr) return;
  std::vector<DriveAlert> alerts;
  for (const Report& r : reports) {
    const QString name = r.disk.displayName();
    auto found = history_->record(r, name, at);
    if (!found.empty()) alerts.push_back(DriveAlert{r.disk.id, name, std::move(found)});
  }
  if (!alerts.empty() && onAlerts) onAlerts(alerts);
}

std::map<QString, DriveHistory> DiskStore::loadHistories(
    const std::map<QString, Report>& reports) {
  std::map<QString, DriveHistory> out;
  for (const auto& [id, report] : reports) {
    auto key = HistoryStore::historyKey(report);
    if (!key) continue;
    if (auto h = history_->load(*key)) out.emplace(id, *std::move(h));
  }
  return out;
}

HealthLevel DiskStore::overallLevel() const {
  HealthLevel worst = HealthLevel::unknown;
  for (const auto& [id, report] : reports_) {
    if (Rank(report.health.level) > Rank(worst)) worst = report.health.level;
  }
  return worst;
}

void DiskStore::setDisks(const std::vector<Disk>& value) {
  if (AssignChanged(disks_, value)) Q_EMIT disksChanged();
}

void DiskStore::setReports(std::map<QString, Report> value) {
  reports_ = std::move(value);
  Q_EMIT reportsChanged();
}

void DiskStore::setLoading(bool value) {
  if (AssignChanged(loading_, value)) Q_EMIT loadingChanged();
}

void DiskStore::setFailure(const std::optional<QString>& value) {
  if (AssignChanged(failure_, value)) Q_EMIT failureChanged();
}

void DiskStore::setLastRefresh(const std::optional<Time>& value) {
  if (AssignChanged(lastRefresh_, value)) Q_EMIT lastRefreshChanged();
}

void DiskStore::setHistories(const std::map<QString, DriveHistory>& value) {
  if (AssignChanged(histories_, value)) Q_EMIT historiesChanged();
}

void DiskStore::setSelection(const std::optional<QString>& value) {
  if (AssignChanged(selection_, value)) Q_EMIT selectionChanged();
}

}  // namespace platterly::app
