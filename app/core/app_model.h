// AppModel: the root of the app's object graph. It makes every long-lived
// service once, in a fixed order, wires them to each other and owns them for
// the whole run of the app; it decides the app's activation policy and
// brings a main window forward on a given disk. The shell (app/ui) makes the
// one instance at start and hands it to the main windows, the tray panel and
// the settings window.
//
// On Linux the activation policy has nothing to hide: there is no Dock, and a
// window's taskbar entry comes and goes with the window. The policy is still
// decided as designed and handed to the desktop, which keeps it; the tray
// icon's visibility follows "menuBarMode" and the running operation.
#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

#include "core/activity.h"
#include "core/disk_store.h"
#include "core/disk_watcher.h"
#include "core/helper_manager.h"
#include "core/history.h"
#include "core/monitor.h"
#include "core/notifier.h"
#include "core/timing.h"
#include "core/updater.h"
#include "core/user_defaults.h"

namespace platterly::app {

// What the root model needs of the desktop session it runs in.
class Desktop {
 public:
  // regular: the app presents itself as a program with windows; accessory:
  // it lives in the tray only.
  enum class ActivationPolicy { regular, accessory };

  virtual ~Desktop() = default;
  virtual ActivationPolicy activationPolicy() const = 0;
  virtual void setActivationPolicy(ActivationPolicy policy) = 0;
  // Makes the app the active one.
  virtual void activate() = 0;
  // Brings forward the first visible window, in the app's window order,
  // whose identifier begins with prefix; false when there is none.
  virtual bool frontWindow(const QString& prefix) = 0;
};

class AppModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool windowOpen READ windowOpen WRITE setWindowOpen NOTIFY windowOpenChanged)

 public:
  // Where the services meet the system; tests give fakes. Nothing here is
  // owned; everything outlives the model.
  struct Environment {
    Scheduler* scheduler = nullptr;
    Desktop* desktop = nullptr;
    // The store's engine; empty: PlatterlyEngine::init() anew for each
    // refresh.
    DiskStore::EngineFactory engine;
    // The drive history's folder; empty: HistoryStore::DefaultDirectory().
    QString historyDirectory;
    // Where the helper manager finds the helper and the service manager;
    // empty: the real ones.
    QString helperSocket;
    HelperManager::System helperSystem;
    // The store's `info` run through the privileged helper, used while the
    // helper is ready; empty: every `info` runs unprivileged. main gives
    // runHelperDocument on the helper's socket.
    DiskStore::EngineRun privilegedInfo;
    // The app's update framework; null where there is none (Linux).
    UpdateFramework* updateFramework = nullptr;
    // Where notifications go; null: the desktop's notification server on
    // the session bus.
    NotificationCenter* notifications = nullptr;
    // The disk watcher's source of device events; empty: the kernel's (or
    // udevd's).
    DiskWatcher::Opener deviceEvents;
  };

  // Builds the services in their order (see app_model.cpp). Nothing here
  // waits: the monitor's first check and the helper's version check run
  // later on the main thread.
  AppModel(UserDefaults& defaults, Environment environment, QObject* parent = nullptr);
  ~AppModel() override;

  DiskStore& store() { return *store_; }
  HelperManager& helper() { return *helper_; }
  Updater& updater() { return *updater_; }
  ActivityCenter& activity() { return *activity_; }
  DiskMonitor& monitor() { return *monitor_; }
  Notifier& notifier() { return *notifier_; }
  DiskWatcher* watcher() { return watcher_.get(); }
  UserDefaults& defaults() { return defaults_; }
  Scheduler& scheduler() { return *environment_.scheduler; }

  // A main window is open; maintained by the main windows. Assigning it
  // signals only on a change and applies the activation policy in every
  // case.
  bool windowOpen() const { return windowOpen_; }
  void setWindowOpen(bool value);

  // Opens a new main window; set by every main window when it appears, and
  // by the tray when it appears while none is set. Not observed.
  std::function<void()> openWindow;

  // Accessory when "menuBarMode" is on and no main window is open, else
  // regular; the desktop is told only when that differs from its policy.
  // Signals presentationChanged in every case, so that the tray re-reads
  // "menuBarMode".
  void applyActivationPolicy();

  // Selects the disk when one is given (listed or not), makes the app
  // regular and active, and brings the first visible main window forward;
  // without one, calls openWindow.
  void open(const std::optional<QString>& diskID);

 Q_SIGNALS:
  void windowOpenChanged();
  void presentationChanged();

 private:
  UserDefaults& defaults_;
  Environment environment_;
  std::unique_ptr<HelperManager> helper_;
  std::unique_ptr<Updater> updater_;
  std::unique_ptr<ActivityCenter> activity_;
  std::unique_ptr<NotificationCenter> ownCenter_;  // when none was given
  std::unique_ptr<Notifier> notifier_;
  bool windowOpen_ = false;
  std::unique_ptr<HistoryStore> history_;  // kept only for the store
  std::unique_ptr<DiskStore> store_;
  std::unique_ptr<DiskMonitor> monitor_;
  std::unique_ptr<DiskWatcher> watcher_;  // last: its calls reach the store
};

// Whether the app was started as a login item (by its autostart entry,
// LoginItem); the shell asks once, at start.
bool detectLoginLaunch(const QStringList& arguments);

}  // namespace platterly::app
