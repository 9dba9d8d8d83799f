#include "ui/settings_view.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include "ui/test_support.h"

namespace platterly::app::ui {
namespace {

using testing_support::FakeApp;

template <class W>
W* Child(QWidget& w, const char* name) {
  return w.findChild<W*>(QString::fromLatin1(name));
}

class FakeUpdater : public UpdaterControls {
 public:
  bool checks = true, downloads = true, can = false;
  int checksRun = 0;
  bool automaticallyChecksForUpdates() const override { return checks; }
  void setAutomaticallyChecksForUpdates(bool on) override {
    checks = on;
    Q_EMIT changed();
  }
  bool automaticallyDownloadsUpdates() const override { return downloads; }
  void setAutomaticallyDownloadsUpdates(bool on) override {
    downloads = on;
    Q_EMIT changed();
  }
  bool canCheck() const override { return can; }
  void checkForUpdates() override { ++checksRun; }
};

TEST(SettingsView, BackgroundChecksDriveThePickerAndTheMonitor) {
  FakeApp app;
  app.scheduler.RunDue();
  SettingsView view(*app.model, nullptr, {});
  view.show();
  auto* monitoring = Child<QCheckBox>(view, "monitoring");
  auto* interval = Child<QComboBox>(view, "interval");
  EXPECT_TRUE(monitoring->isChecked());
  EXPECT_EQ(interval->currentText(), QStringLiteral("30 min"));
  ASSERT_TRUE(app.model->monitor().nextCheck());

  monitoring->click();
  EXPECT_FALSE(app.defaults().boolValue(QStringLiteral("monitoring")));
  EXPECT_FALSE(interval->isEnabled());
  app.scheduler.RunDue();
  EXPECT_FALSE(app.model->monitor().nextCheck()) << "the loop stopped";

  monitoring->click();
  EXPECT_TRUE(interval->isEnabled());
  // Choosing 4 h restarts the loop with that interval.
  interval->setCurrentIndex(3);
  Q_EMIT interval->activated(3);
  app.scheduler.RunDue();
  EXPECT_EQ(app.defaults().value(QStringLiteral("monitorInterval")).toDouble(), 14400.0);
  EXPECT_EQ(app.model->monitor().nextCheck(), app.scheduler.now() + std::chrono::hours(4));

  // A value written by other means is none of the entries.
  app.defaults().setValue(QStringLiteral("monitorInterval"), 1000);
  view.Reload();
  EXPECT_EQ(interval->currentIndex(), -1);
  EXPECT_EQ(interval->count(), 4);
}

TEST(SettingsView, TrayModeAppliesThePolicyAtOnce) {
  FakeApp app;
  SettingsView view(*app.model, nullptr, {});
  Child<QCheckBox>(view, "menuBarMode")->click();
  EXPECT_TRUE(app.defaults().boolValue(QStringLiteral("menuBarMode")));
  EXPECT_EQ(app.desktop.policy, Desktop::ActivationPolicy::accessory) << "no main window is open";
  Child<QCheckBox>(view, "menuBarMode")->click();
  EXPECT_EQ(app.desktop.policy, Desktop::ActivationPolicy::regular);
}

// The switch shows what the system did, and a refusal is said under it
// until a later change works.
TEST(SettingsView, LoginSwitchShowsTheSystemsAnswer) {
  FakeApp app;
  bool registered = false;
  std::optional<QString> refusal = QStringLiteral("The autostart folder is not writable.");
  LoginItem login{[&](bool on) -> std::optional<QString> {
                    if (refusal) return refusal;
                    registered = on;
                    return std::nullopt;
                  },
                  [&] { return registered; }};
  SettingsView view(*app.model, nullptr, login);
  view.show();
  auto* toggle = Child<QCheckBox>(view, "opensAtLogin");
  auto* error = Child<QLabel>(view, "loginError");
  toggle->click();
  EXPECT_FALSE(toggle->isChecked());
  EXPECT_TRUE(error->isVisible());
  EXPECT_EQ(error->text(), *refusal);

  refusal.reset();
  toggle->click();
  EXPECT_TRUE(toggle->isChecked());
  EXPECT_FALSE(error->isVisible());
}

TEST(SettingsView, UpdateSwitchesFollowTheUpdater) {
  FakeApp app;
  FakeUpdater updater;
  SettingsView view(*app.model, &updater, {});
  view.show();
  auto* checks = Child<QCheckBox>(view, "autoCheck");
  auto* downloads = Child<QCheckBox>(view, "autoDownload");
  auto* now = Child<QPushButton>(view, "checkNow");
  EXPECT_FALSE(now->isEnabled()) << "the updater cannot check now";
  EXPECT_TRUE(downloads->isEnabled());
  checks->click();
  EXPECT_FALSE(updater.checks);
  EXPECT_FALSE(downloads->isEnabled());
  EXPECT_TRUE(downloads->isChecked()) << "it keeps its value";
  updater.can = true;
  Q_EMIT updater.changed();
  now->click();
  EXPECT_EQ(updater.checksRun, 1);

  SettingsView without(*app.model, nullptr, {});
  EXPECT_FALSE(Child<QCheckBox>(without, "autoCheck")->isEnabled());
  EXPECT_FALSE(Child<QCheckBox>(without, "opensAtLogin")->isEnabled());
}

}  // namespace
}  // namespace platterly::app::ui
