// DiskStore: the app's single source of the disk list and of the per-disk
// SMART reports. A refresh runs the engine without privileges, `list --json`
// and then `info --json` with every listed identifier, keeps the user's
// selection, merges the new reports into the held ones, records every fresh
// report with SMART data into the drive history, hands the resulting drive
// alerts to onAlerts and loads the stored history of every reported drive.
// Reports that only a privileged run can produce (a SMART read over USB, the
// report inside a used-drive inspection) come in through apply() and survive
// later ordinary refreshes through the merge rule.
//
// On Linux reading SMART data needs root, so while the privileged helper is
// ready the `info` run goes through it (setPrivilegedInfo); otherwise, and
// when the helper's run fails, the engine runs unprivileged as for `list`.
//
// One instance on the main thread for the whole run of the app. Every field
// is a property whose change signal is emitted only when an assignment
// changes the value, except `reports`, which signals on every assignment.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "core/alerts.h"
#include "core/engine.h"
#include "core/history.h"
#include "core/records.h"
#include "core/session.h"

namespace platterly::app {

class DiskStore : public QObject {
  Q_OBJECT

 public:
  // One engine as the store uses it: a run of an argument list, with the
  // contract of PlatterlyEngine::run.
  using EngineRun = std::function<void(const QStringList& arguments, QObject* receiver,
                                       PlatterlyEngine::Done<PlatterlyEngine::Output> done)>;
  // Locates the engine; called once at the start of every refresh, so that
  // an engine installed or removed meanwhile is found or missed. Fails like
  // PlatterlyEngine::init.
  using EngineFactory = std::function<std::expected<EngineRun, PlatterlyEngine::Failure>()>;
  using AlertHandler = std::function<void(const std::vector<DriveAlert>&)>;
  // Whether the privileged helper can take a run now; asked at every `info`
  // run.
  using Readiness = std::function<bool()>;

  // engine: default PlatterlyEngine::init() for the app's own folder, whose
  // failure text is "The platterly engine is missing from the app bundle.".
  // history: when null, nothing is recorded, no alerts arise and
  // histories() stays empty; not owned.
  explicit DiskStore(EngineFactory engine = {}, HistoryStore* history = nullptr,
                     QObject* parent = nullptr);

  // The disks of the last successful `list` run, in the engine's order.
  const std::vector<Disk>& disks() const { return disks_; }
  // The newest report of each disk, by disk identifier.
  const std::map<QString, Report>& reports() const { return reports_; }
  // A refresh is in progress.
  bool loading() const { return loading_; }
  // The failure sentence of the last refresh; cleared when a refresh starts.
  const std::optional<QString>& failure() const { return failure_; }
  // The date given to the last refresh whose `info` run succeeded.
  const std::optional<Time>& lastRefresh() const { return lastRefresh_; }
  // The stored history of each reported disk that has one.
  const std::map<QString, DriveHistory>& histories() const { return histories_; }
  // Identifier of the selected disk.
  const std::optional<QString>& selection() const { return selection_; }
  void setSelection(const std::optional<QString>& value);

  // Receives the alerts of a refresh or an applied report, all in one call,
  // in report order; never called with an empty list.
  AlertHandler onAlerts;

  // The `info` run through the privileged helper (the whole argument list,
  // "info", "--json" and the identifiers; its outcome with the contract of
  // PlatterlyEngine::run), used while ready() says the helper is ready. When
  // it fails, or its output is not a report list, the same `info` run is
  // made unprivileged and that outcome counts. Either may be empty: then
  // every run is unprivileged.
  void setPrivilegedInfo(EngineRun run, Readiness ready);

  // Tells that the whole disk with this identifier went away (the disk
  // watcher saw it removed, or its medium change). Until the next successful
  // refresh merge, a held report of that identifier is not kept by the
  // merge: whatever is attached under the name now is another drive until a
  // new report says otherwise. An applied report of the disk ends this.
  void diskRemoved(const QString& id);
  // How often the disk with this identifier was seen going away since the
  // app started (diskRemoved), so that a sheet can tell whether its disk
  // went away since it opened.
  int removals(const QString& id) const;

  // Refreshes with the date the caller requested it at. Returns at once; done
  // (optional) is called when the refresh has ended. Asked while another
  // refresh is in progress, it is not started alongside: once that one
  // ends, one more refresh runs (dated by the latest request) for every
  // request made meanwhile, and their done calls follow its end. Engine runs
  // deliver on this object's thread.
  void refresh(Time at, std::function<void()> done = {});
  // The same, for a request that any refresh serves, whenever it started
  // (the monitor's check): while one is in progress nothing more is asked
  // for, and done follows its end.
  void refreshUnlessRunning(Time at, std::function<void()> done = {});
  // Stores one report obtained elsewhere under its disk identifier, records
  // it into the history and reloads the histories. Leaves the disk list,
  // selection, loading, failure and lastRefresh alone.
  void apply(const Report& report, Time at);

  // The worst level of all held reports (bad, then caution, then good);
  // unknown when there are none or all are unknown.
  HealthLevel overallLevel() const;

  // The first external disk's identifier, else the first disk's; none for
  // an empty list.
  static std::optional<QString> defaultSelection(const std::vector<Disk>& disks);

 Q_SIGNALS:
  void disksChanged();
  void reportsChanged();
  void loadingChanged();
  void failureChanged();
  void lastRefreshChanged();
  void historiesChanged();
  void selectionChanged();

 private:
  std::map<QString, Report> merged(const std::vector<Report>& fresh) const;
  void recordHistory(const std::vector<Report>& reports, Time at);
  std::map<QString, DriveHistory> loadHistories(const std::map<QString, Report>& reports);

  void ListDone(Time at, EngineRun run, std::expected<PlatterlyEngine::Output,
                                                      PlatterlyEngine::Failure> out);
  void PrivilegedInfoDone(Time at, EngineRun run, const QStringList& arguments,
                          std::expected<PlatterlyEngine::Output, PlatterlyEngine::Failure> out);
  void InfoDone(Time at, std::expected<ReportList, PlatterlyEngine::Failure> list);
  void Fail(const PlatterlyEngine::Failure& failure);
  void End();

  void setDisks(const std::vector<Disk>& value);
  void setReports(std::map<QString, Report> value);
  void setLoading(bool value);
  void setFailure(const std::optional<QString>& value);
  void setLastRefresh(const std::optional<Time>& value);
  void setHistories(const std::map<QString, DriveHistory>& value);

  std::vector<Disk> disks_;
  std::map<QString, Report> reports_;
  bool loading_ = false;
  std::optional<QString> failure_;
  std::optional<Time> lastRefresh_;
  std::map<QString, DriveHistory> histories_;
  std::optional<QString> selection_;
  EngineFactory engine_;
  HistoryStore* history_;
  EngineRun privilegedInfo_;
  Readiness helperReady_;
  // Disks seen going away since the last successful merge.
  std::set<QString> removed_;
  // Every disk seen going away, with how often.
  std::map<QString, int> removals_;
  std::vector<std::function<void()>> done_;  // of the running refresh
  // Asked for while one ran: the latest date, and who waits for that run.
  std::optional<Time> again_;
  std::vector<std::function<void()>> waiting_;
};

}  // namespace platterly::app
