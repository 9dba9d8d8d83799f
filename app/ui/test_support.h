// Shared pieces of the widget tests and the screen gallery: a root model on
// fakes (a desktop, a manual clock, an engine answering from recordings) and
// the guest's recorded disk list and reports.
#pragma once

#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include <memory>

#include "core/app_model.h"
#include "core/store_test_support.h"

namespace platterly::app::ui::testing_support {

// Notifications kept in a list; always allowed.
class FakeNotifications : public NotificationCenter {
 public:
  std::vector<NotificationRequest> added;
  void requestAuthorization(std::function<void(bool)> done) override { done(true); }
  void add(const NotificationRequest& request) override { added.push_back(request); }
};

class FakeDesktop : public Desktop {
 public:
  ActivationPolicy policy = ActivationPolicy::regular;
  int activations = 0;
  int fronts = 0;
  ActivationPolicy activationPolicy() const override { return policy; }
  void setActivationPolicy(ActivationPolicy p) override { policy = p; }
  void activate() override { ++activations; }
  bool frontWindow(const QString&) override {
    ++fronts;
    return hasWindow;
  }
  bool hasWindow = false;
};

// testdata/cli: what the engine printed for `list --json` and `info --json`
// in the QEMU guest (a SATA disk, a USB disk whose bridge passes SMART
// through, a virtio disk without SMART and an NVMe disk).
inline QByteArray Recording(const char* name) {
  QFile file(QStringLiteral(PLATTERLY_TESTDATA "/cli/") + QString::fromLatin1(name));
  if (!file.open(QIODevice::ReadOnly)) qFatal("missing recording %s", name);
  return file.readAll();
}
inline QByteArray GuestList() { return Recording("guest-list.golden.json"); }
inline QByteArray GuestInfo() { return Recording("guest-info.golden.json"); }

// A root model whose engine answers from the guest's recordings (or not at
// all), on a manual clock, with its settings in a temporary folder.
class FakeApp {
 public:
  explicit FakeApp(UpdateFramework* updates = nullptr)
      : settings_(dir_.filePath(QStringLiteral("settings.ini")), QSettings::IniFormat),
        defaults_(settings_) {
    engine.Answer({QStringLiteral("list"), QStringLiteral("--json")}, GuestList());
    engine.AnswerAnyInfo(GuestInfo());
    AppModel::Environment env;
    env.scheduler = &scheduler;
    env.desktop = &desktop;
    env.engine = engine.Factory();
    env.historyDirectory = historyDirectory();
    // systemd without the helper: it is not installed, and nothing runs.
    env.helperSystem.systemdRuns = [] { return true; };
    env.helperSystem.query = [](const QStringList&) {
      ServiceRunOutput out;
      out.status = 1;
      out.standardOutput = QStringLiteral("disabled\n");
      return out;
    };
    env.helperSystem.change = [](const QStringList&, std::function<void(ServiceRunOutput)> done) {
      done(ServiceRunOutput{});
    };
    env.helperSystem.version = [](std::function<void(std::optional<QString>)> done) { done(std::nullopt); };
    env.notifications = &notifications;
    env.updateFramework = updates;
    // No device events: disks change only when a test says so.
    env.deviceEvents = [] { return std::unique_ptr<UeventMonitor>(); };
    model = std::make_unique<AppModel>(defaults_, std::move(env));
  }

  // Refreshes the store and delivers every engine answer.
  void Refresh() {
    model->store().refresh(scheduler.now());
    engine.RunAll();
  }

  UserDefaults& defaults() { return defaults_; }
  // Where the model keeps the drive histories.
  QString historyDirectory() const { return dir_.filePath(QStringLiteral("History")); }

  testing_fakes::FakeEngine engine;
  ManualScheduler scheduler;
  FakeDesktop desktop;
  FakeNotifications notifications;
  std::unique_ptr<AppModel> model;

 private:
  QTemporaryDir dir_;
  QSettings settings_;
  UserDefaults defaults_;
};

}  // namespace platterly::app::ui::testing_support
