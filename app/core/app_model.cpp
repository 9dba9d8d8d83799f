#include "core/app_model.h"

#include <QTimer>

namespace platterly::app {

AppModel::AppModel(UserDefaults& defaults, Environment environment, QObject* parent)
    : QObject(parent), defaults_(defaults), environment_(std::move(environment)) {
  Q_ASSERT(environment_.scheduler && environment_.desktop);
  // The order is the design's: each service finds the ones it needs made.
  helper_ = std::make_unique<HelperManager>(*environment_.scheduler, environment_.serviceRunner,
                                            environment_.versionQuery);
  activity_ = std::make_unique<ActivityCenter>();
  registerDefaults(defaults_);
  history_ = std::make_unique<HistoryStore>(environment_.historyDirectory.isEmpty()
                                                ? HistoryStore::DefaultDirectory()
                                                : environment_.historyDirectory);
  store_ = std::make_unique<DiskStore>(environment_.engine, history_.get());
  monitor_ = std::make_unique<DiskMonitor>(*store_, *activity_, defaults_, *environment_.scheduler);
  // Seam: store_->onAlerts hands the alerts to the notifier, and the
  // notifier's open calls open(diskID) through a guarded pointer.
  monitor_->restart();
  // Seam: the disk watcher (1 s quiet time, 10 s minimum interval) refreshes
  // the store at the current date.
  QTimer::singleShot(0, this, [this] { helper_->checkVersion(); });
}

AppModel::~AppModel() = default;

void AppModel::setWindowOpen(bool value) {
  const bool changed = windowOpen_ != value;
  windowOpen_ = value;
  if (changed) Q_EMIT windowOpenChanged();
  applyActivationPolicy();
}

void AppModel::applyActivationPolicy() {
  const auto wanted = defaults_.boolValue(QStringLiteral("menuBarMode")) && !windowOpen_
                          ? Desktop::ActivationPolicy::accessory
                          : Desktop::ActivationPolicy::regular;
  Desktop& desktop = *environment_.desktop;
  if (desktop.activationPolicy() != wanted) desktop.setActivationPolicy(wanted);
  Q_EMIT presentationChanged();
}

void AppModel::open(const std::optional<QString>& diskID) {
  if (diskID) store_->setSelection(*diskID);
  Desktop& desktop = *environment_.desktop;
  desktop.setActivationPolicy(Desktop::ActivationPolicy::regular);
  desktop.activate();
  if (desktop.frontWindow(QStringLiteral("main"))) return;
  if (openWindow) openWindow();
}

bool detectLoginLaunch(const QStringList& arguments) {
  return arguments.mid(1).contains(QString::fromLatin1(kLoginItemArgument));
}

}  // namespace platterly::app
