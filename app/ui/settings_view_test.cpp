#include "ui/settings_view.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include "core/file_system_test_support.h"
#include "ui/test_support.h"

namespace platterly::app::ui {
namespace {

using testing_support::FakeApp;

template <class W>
W* Child(QWidget& w, const char* name) {
  return w.findChild<W*>(QString::fromLatin1(name));
}

TEST(SettingsView, BackgroundChecksDriveThePickerAndTheMonitor) {
  FakeApp app;
  app.scheduler.RunDue();
  SettingsView view(*app.model, nullptr);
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
  SettingsView view(*app.model, nullptr, nullptr, [] { return true; });
  view.show();
  EXPECT_FALSE(Child<QLabel>(view, "trayNote")->isVisible());
  Child<QCheckBox>(view, "menuBarMode")->click();
  EXPECT_TRUE(app.defaults().boolValue(QStringLiteral("menuBarMode")));
  EXPECT_EQ(app.desktop.policy, Desktop::ActivationPolicy::accessory) << "no main window is open";
  Child<QCheckBox>(view, "menuBarMode")->click();
  EXPECT_EQ(app.desktop.policy, Desktop::ActivationPolicy::regular);
}

// Without a tray host there is no tray to keep the app in: the switch is
// disabled and a note under it says why.
TEST(SettingsView, WithoutATrayHostTheTraySwitchIsOff) {
  FakeApp app;
  SettingsView view(*app.model, nullptr, nullptr, [] { return false; });
  view.show();
  auto* tray = Child<QCheckBox>(view, "menuBarMode");
  EXPECT_FALSE(tray->isEnabled());
  auto* note = Child<QLabel>(view, "trayNote");
  ASSERT_TRUE(note);
  EXPECT_TRUE(note->isVisible());
  EXPECT_EQ(note->text(), u"This desktop shows no tray icons, so Platterly cannot stay there; it "
                          u"ends when its last window closes.");
  tray->click();
  EXPECT_FALSE(app.defaults().boolValue(QStringLiteral("menuBarMode")));
}

// The switch shows what the system did, and a refusal is said under it
// until a later change works: here the autostart folder cannot be made (a
// file stands where it should be).
TEST(SettingsView, LoginSwitchShowsTheSystemsAnswer) {
  FakeApp app;
  QTemporaryDir dir;
  const QString autostart = dir.filePath(QStringLiteral("autostart"));
  QFile blocker(autostart);
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  LoginItem login(autostart, QStringLiteral("/opt/platterly/platterly-app"));
  SettingsView view(*app.model, &login);
  view.show();
  auto* toggle = Child<QCheckBox>(view, "opensAtLogin");
  auto* error = Child<QLabel>(view, "loginError");
  EXPECT_TRUE(toggle->isEnabled());
  toggle->click();
  EXPECT_FALSE(toggle->isChecked());
  EXPECT_TRUE(error->isVisible());
  EXPECT_FALSE(error->text().isEmpty());

  ASSERT_TRUE(QFile::remove(autostart));
  toggle->click();
  EXPECT_TRUE(toggle->isChecked());
  EXPECT_TRUE(login.enabled());
  EXPECT_FALSE(error->isVisible());
  toggle->click();
  EXPECT_FALSE(login.enabled());
}

// Switched on where the autostart folder is full (a 64 KiB tmpfs, filled)
// and holds the entry switched off: the switch stays off, the reason shows
// under it, and the entry stays byte for byte.
TEST(SettingsView, LoginSwitchOnAFullDiskSaysSoAndKeepsTheEntry) {
  if (::geteuid() != 0) {
    if (qEnvironmentVariable("CI") == u"true") FAIL() << "needs root";
    GTEST_SKIP() << "needs root";
  }
  FakeApp app;
  QTemporaryDir dir;
  const QString autostart = dir.filePath(QStringLiteral("autostart"));
  testing_fs::FullFileSystem full(autostart);
  ASSERT_EQ(full.error(), QString());
  LoginItem login(autostart, QStringLiteral("/opt/platterly/platterly-app"));
  const QByteArray off = "[Desktop Entry]\nType=Application\nExec=x\nHidden=true\n";
  {
    QFile f(login.path());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly) && f.write(off) == off.size());
  }
  ASSERT_TRUE(full.Fill());
  const QStringList names = QDir(autostart).entryList(QDir::Files | QDir::Hidden, QDir::Name);
  SettingsView view(*app.model, &login);
  view.show();
  auto* toggle = Child<QCheckBox>(view, "opensAtLogin");
  auto* error = Child<QLabel>(view, "loginError");
  toggle->click();
  EXPECT_FALSE(toggle->isChecked()) << "what the session will do";
  EXPECT_TRUE(error->isVisible());
  EXPECT_EQ(error->text(), u"The login item could not be saved: no space left on device");
  QFile f(login.path());
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.readAll(), off) << "byte for byte";
  EXPECT_EQ(QDir(autostart).entryList(QDir::Files | QDir::Hidden, QDir::Name), names);
}

// Linux has no update framework: the switches stay off and disabled,
// "Check Now" too, and the section says why.
TEST(SettingsView, WithoutUpdateFrameworkTheSectionSaysWhy) {
  FakeApp app;
  SettingsView view(*app.model, nullptr);
  view.show();
  EXPECT_FALSE(Child<QCheckBox>(view, "autoCheck")->isEnabled());
  EXPECT_FALSE(Child<QCheckBox>(view, "autoCheck")->isChecked());
  EXPECT_FALSE(Child<QCheckBox>(view, "autoDownload")->isEnabled());
  EXPECT_FALSE(Child<QPushButton>(view, "checkNow")->isEnabled());
  EXPECT_TRUE(Child<QLabel>(view, "updatesNotice")->isVisible());
  EXPECT_EQ(Child<QLabel>(view, "updatesNotice")->text(), app.model->updater().unavailableText());
  EXPECT_FALSE(Child<QCheckBox>(view, "opensAtLogin")->isEnabled()) << "no login item given";
}

class FakeFramework : public UpdateFramework {
 public:
  bool can = false, checks = true, downloads = true;
  int checksRun = 0;
  std::function<void()> changed;
  bool canCheckForUpdates() const override { return can; }
  void observeCanCheck(std::function<void()> c) override { changed = std::move(c); }
  bool automaticallyChecksForUpdates() const override { return checks; }
  void setAutomaticallyChecksForUpdates(bool on) override { checks = on; }
  bool automaticallyDownloadsUpdates() const override { return downloads; }
  void setAutomaticallyDownloadsUpdates(bool on) override { downloads = on; }
  void checkForUpdates() override { ++checksRun; }
};

// With an update framework: downloads follow the automatic checks and keep
// their value; "Check Now" follows whether a check can start.
TEST(SettingsView, UpdateSwitchesFollowTheFramework) {
  FakeFramework framework;
  FakeApp app(&framework);
  SettingsView view(*app.model, nullptr);
  view.show();
  auto* checks = Child<QCheckBox>(view, "autoCheck");
  auto* downloads = Child<QCheckBox>(view, "autoDownload");
  auto* now = Child<QPushButton>(view, "checkNow");
  EXPECT_FALSE(Child<QLabel>(view, "updatesNotice")->isVisible());
  EXPECT_FALSE(now->isEnabled());
  EXPECT_TRUE(downloads->isEnabled());
  checks->click();
  EXPECT_FALSE(framework.checks);
  EXPECT_FALSE(downloads->isEnabled());
  EXPECT_TRUE(downloads->isChecked()) << "it keeps its value";
  framework.can = true;
  framework.changed();
  QCoreApplication::processEvents();
  EXPECT_TRUE(now->isEnabled());
  now->click();
  EXPECT_EQ(framework.checksRun, 1);
}

}  // namespace
}  // namespace platterly::app::ui
