/*
 * Checks the tray panel and the tray icon against a fake app whose clock and engine the tests move
 * by hand. Each test builds the widget on the fake's model, changes the model or clicks a child
 * found by its object name, and reads back texts, visibility and counters. A store refresh leaves
 * its engine calls waiting until RunAll(), so the loading state can be checked in between. Time
 * comes from the fake scheduler, which makes phrases such as "5 min ago" exact.
 */
#include "ui/status_menu.h"

#include <QLabel>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTest>

#include <gtest/gtest.h>

#include "ui/test_support.h"
#include "ui/tray.h"
#include "ui/widgets.h"

namespace platterly::app::ui {
namespace {

using testing_support::FakeApp;

// The search goes through all descendants of w, and the label has to exist, since its text is read
// straight away. Every disk row has a child called "status", so pass the row itself rather than
// the menu to read one disk's text.
QString Text(QWidget& w, const char* name) {
  return w.findChild<QLabel*>(QString::fromLatin1(name))->text();
}

TEST(StatusMenu, HeadlineRowsAndStatusLineFollowTheStore) {
  FakeApp app;
  // Set before the panel is built; it is why both status lines below end in "background checks
  // off".
  app.defaults().setValue(QStringLiteral("monitoring"), false);
  StatusMenu menu(*app.model, {});
  menu.show();
  // The refresh is stamped with the scheduler's time, the same clock that the status line is later
  // dated by. Nothing has answered yet, so the panel shows its loading state until RunAll().
  app.model->store().refresh(app.scheduler.now());
  EXPECT_EQ(Text(menu, "summary"), QStringLiteral("Platterly"));
  EXPECT_EQ(Text(menu, "placeholder"), QStringLiteral("Looking for disks …"));
  EXPECT_TRUE(menu.findChild<QWidget*>(QStringLiteral("checking"))->isVisible());
  EXPECT_FALSE(menu.findChild<QWidget*>(QStringLiteral("checkNow"))->isVisible());
  app.engine.RunAll();

  EXPECT_EQ(Text(menu, "summary"), QStringLiteral("No problems found"));
  EXPECT_FALSE(menu.findChild<QWidget*>(QStringLiteral("placeholder"))->isVisible());
  auto* sata = menu.findChild<DiskStatusRow*>(QStringLiteral("row-sda"));
  ASSERT_NE(sata, nullptr);
  EXPECT_EQ(Text(*sata, "temperature"), QStringLiteral("31 °C"));
  EXPECT_EQ(Text(*sata, "status"), QStringLiteral("Good"));
  auto* usb = menu.findChild<DiskStatusRow*>(QStringLiteral("row-sdb"));
  EXPECT_EQ(Text(*usb, "status"), QStringLiteral("No SMART"));
  EXPECT_FALSE(usb->findChild<QWidget*>(QStringLiteral("temperature"))->isVisible());
  // A disk without SMART data hides its temperature and keeps its dot, dimmed.
  EXPECT_EQ(usb->findChild<HealthDot*>(QStringLiteral("dot"))->opacity(), 0.3);
  EXPECT_EQ(Text(menu, "checkStatus"), QStringLiteral("Checked just now · background checks off"));

  // Five minutes pass on the fake clock only. Tick() is called directly because the panel's own
  // timer runs on real time.
  app.scheduler.Advance(std::chrono::minutes(5));
  menu.Tick();
  EXPECT_EQ(Text(menu, "checkStatus"), QStringLiteral("Checked 5 min ago · background checks off"));
}

TEST(StatusMenu, ARowOpensItsDiskAndCheckNowRefreshes) {
  FakeApp app;
  // The disks are loaded before the panel exists, so the row to click is there from the start.
  app.Refresh();
  StatusMenu menu(*app.model, {});
  menu.show();
  int opened = 0;
  // Replaces the model's window opener with a counter, so a click on a row shows up as a number
  // and no real window is needed.
  app.model->openWindow = [&] { ++opened; };
  int done = 0;
  QObject::connect(&menu, &StatusMenu::done, [&] { ++done; });
  QTest::mouseClick(menu.findChild<DiskStatusRow*>(QStringLiteral("row-nvme0n1")), Qt::LeftButton);
  EXPECT_EQ(app.model->store().selection(), QStringLiteral("nvme0n1"));
  EXPECT_EQ(opened, 1) << "no main window was visible";
  EXPECT_EQ(done, 1);

  // Compared with the count before the click, since the refresh above already made calls. RunAll()
  // is not called afterwards, so the store is still loading at the end.
  const std::size_t calls = app.engine.calls.size();
  QTest::mouseClick(menu.findChild<QPushButton*>(QStringLiteral("checkNow")), Qt::LeftButton);
  EXPECT_GT(app.engine.calls.size(), calls);
  EXPECT_TRUE(app.model->store().loading());
}

TEST(StatusMenu, RunningOperationShowsOnTopAndStops) {
  FakeApp app;
  StatusMenu menu(*app.model, {});
  menu.show();
  auto* panel = menu.findChild<QWidget*>(QStringLiteral("activityPanel"));
  EXPECT_FALSE(panel->isVisible());
  int stopped = 0;
  // The last argument is the stop handler that the panel's button calls. The fraction 0.42 has to
  // appear both as "42 %" and, unrounded, in the bar.
  app.model->activity().publish({QStringLiteral("test-sdb"), QStringLiteral("Read test"),
                                 QStringLiteral("QEMU QEMU USB HARDDRIVE"), 0.42,
                                 QStringLiteral("12.3 MB/s")},
                                [&] { ++stopped; });
  EXPECT_TRUE(panel->isVisible());
  EXPECT_EQ(Text(menu, "percent"), QStringLiteral("42 %"));
  EXPECT_EQ(Text(menu, "activityTitle"), QStringLiteral("Read test"));
  EXPECT_EQ(Text(menu, "activityDetail"), QStringLiteral("12.3 MB/s"));
  EXPECT_EQ(menu.findChild<Bar*>(QStringLiteral("bar"))->fraction(), 0.42);
  QTest::mouseClick(menu.findChild<QPushButton*>(QStringLiteral("stopButton")), Qt::LeftButton);
  EXPECT_EQ(stopped, 1);
  // Ended with the id it was published under; that is what hides the panel.
  app.model->activity().end(QStringLiteral("test-sdb"));
  EXPECT_FALSE(panel->isVisible());
}

// The tray icon is wanted while the user keeps the app in the tray and,
// independently, while an operation runs.
TEST(Tray, InsertedByTrayModeOrARunningOperation) {
  FakeApp app;
  app.Refresh();
  int opened = 0;
  Tray tray(*app.model, {}, [&] { ++opened; });
  EXPECT_FALSE(tray.inserted());
  EXPECT_EQ(tray.icon()->toolTip(), QStringLiteral("Platterly: Good"));
  EXPECT_EQ(present::IconId(tray.label().icon), QStringLiteral("internaldrive"));

  app.model->activity().publish({QStringLiteral("wipe-sdb"), QStringLiteral("Secure erase"),
                                 QStringLiteral("QEMU QEMU USB HARDDRIVE"), 0.5, {}},
                                {});
  EXPECT_TRUE(tray.inserted());
  EXPECT_EQ(present::IconId(tray.label().icon), QStringLiteral("waveform.path.ecg"));
  EXPECT_EQ(tray.icon()->toolTip(), QStringLiteral("Platterly secure erase, 50 %"))
      << "the icon's label, where screen readers find it";
  // An assertion and not an expectation, because calling an empty std::function in the next step
  // would throw.
  ASSERT_TRUE(app.model->openWindow) << "the icon's appearance gives the model a window opener";
  app.model->openWindow();
  EXPECT_EQ(opened, 1);
  app.model->activity().end(QStringLiteral("wipe-sdb"));
  EXPECT_FALSE(tray.inserted());

  // No operation runs any more, so the icon can only come back through the setting. The model is
  // told to apply it after the value is written.
  app.defaults().setValue(QStringLiteral("menuBarMode"), true);
  app.model->applyActivationPolicy();
  EXPECT_TRUE(tray.inserted());
}

}  // namespace
}  // namespace platterly::app::ui
