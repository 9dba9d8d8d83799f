#include "core/app_model.h"

#include <QPointer>
#include <QTimer>

#include "core/dbus_notifications.h"
#include "core/login_item.h"

namespace platterly::app {

AppModel::AppModel(UserDefaults& defaults, Environment environment, QObject* parent)
    : QObject(parent), defaults_(defaults), environment_(std::move(environment)) {
  Q_ASSERT(environment_.scheduler && environment_.desktop);
  // The order is the design's: each service finds the ones it needs made.
  helper_ = std::make_unique<HelperManager>(
      *environment_.scheduler,
      environment_.helperSocket.isEmpty() ? QString::fromLatin1(kHelperSocketPath)
                                          : environment_.helperSocket,
      environment_.helperSystem);
  // Linux has no update framework for the app: the updater says so.
  updater_ = std::make_unique<Updater>(environment_.updateFramework);
  activity_ = std::make_unique<ActivityCenter>();
  NotificationCenter* center = environment_.notifications;
  if (!center) {
    ownCenter_ = std::make_unique<DBusNotificationCenter>();
    center = ownCenter_.get();
  }
  notifier_ = std::make_unique<Notifier>(defaults_, *center);
  registerDefaults(defaults_);
  history_ = std::make_unique<HistoryStore>(environment_.historyDirectory.isEmpty()
                                                ? HistoryStore::DefaultDirectory()
                                                : environment_.historyDirectory);
  store_ = std::make_unique<DiskStore>(environment_.engine, history_.get());
  monitor_ = std::make_unique<DiskMonitor>(*store_, *activity_, defaults_, *environment_.scheduler);
  store_->onAlerts = [notifier = notifier_.get()](const std::vector<DriveAlert>& alerts) {
    notifier->post(alerts);
  };
  notifier_->onOpen = [self = QPointer<AppModel>(this)](const QString& diskID) {
    if (self) self->open(diskID);
  };
  monitor_->restart();
  // A disk that comes or goes: one refresh after a quiet second, at most one
  // every ten seconds, started on a later turn of the main thread.
  watcher_ = std::make_unique<DiskWatcher>(
      std::chrono::seconds(1), std::chrono::seconds(10),
      [this] {
        QTimer::singleShot(0, this, [this] { store_->refresh(environment_.scheduler->now()); });
      },
      *environment_.scheduler, environment_.deviceEvents);
  watcher_->onDiskGone = [store = store_.get()](const QString& id) { store->diskRemoved(id); };
  watcher_->start();
  // Reading SMART needs root on Linux: while the helper is ready the
  // store's `info` runs through it.
  if (environment_.privilegedInfo) {
    store_->setPrivilegedInfo(environment_.privilegedInfo,
                              [helper = helper_.get()] {
                                return helper->state().kind() == HelperManager::State::Case::ready;
                              });
  }
  // The helper's state was read when it was made; its version is checked
  // on the next turn. Whenever it becomes ready later (registered from an
  // operation sheet) the disks are read again, now with their SMART data.
  connect(helper_.get(), &HelperManager::stateChanged, this, [this] {
    if (helper_->state().kind() == HelperManager::State::Case::ready) {
      store_->refresh(environment_.scheduler->now());
    }
  });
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
  return LoginItem::launchedAsLoginItem(arguments);
}

}  // namespace platterly::app
