#include "ui/app_shell.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPointer>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWindow>

#include <gtest/gtest.h>

#include "ui/content_view.h"
#include "present/main_window.h"
#include "ui/main_window.h"
#include "ui/sheet_test_support.h"
#include "ui/test_support.h"
#include "ui/tray.h"

namespace platterly::app::ui {
namespace {

using testing_support::FakeApp;

std::vector<MainWindow*> MainWindows() {
  std::vector<MainWindow*> out;
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (auto* m = qobject_cast<MainWindow*>(w); m && m->isVisible()) out.push_back(m);
  }
  return out;
}

void Settle() {
  for (int i = 0; i < 3; ++i) QApplication::processEvents();
}

AppShell::Options Login(bool loginLaunch, bool trayHost) {
  AppShell::Options options;
  options.launchedAsLoginItem = loginLaunch;
  options.trayAvailable = [trayHost] { return trayHost; };
  return options;
}

// A login launch in tray mode closes the first window at once; a window the
// user opens later from the tray stays, and the model follows both.
TEST(AppShell, LoginLaunchInTrayModeClosesOnlyTheFirstWindow) {
  FakeApp app;
  app.defaults().setValue(QStringLiteral("menuBarMode"), true);
  AppShell shell(*app.model, Login(true, true));
  shell.openMainWindow();
  Settle();
  EXPECT_TRUE(MainWindows().empty());
  EXPECT_FALSE(app.model->windowOpen());
  EXPECT_EQ(app.desktop.policy, Desktop::ActivationPolicy::accessory);
  EXPECT_TRUE(shell.tray().inserted());

  // From the panel: no visible window, so the model's opener opens one.
  ASSERT_TRUE(app.model->openWindow);
  app.model->open(std::nullopt);
  Settle();
  ASSERT_EQ(MainWindows().size(), 1u);
  EXPECT_TRUE(app.model->windowOpen());
  EXPECT_EQ(app.desktop.policy, Desktop::ActivationPolicy::regular);

  MainWindows()[0]->close();
  Settle();
  EXPECT_FALSE(app.model->windowOpen()) << "closing the window tells the model";
  EXPECT_EQ(app.desktop.policy, Desktop::ActivationPolicy::accessory);
}

TEST(AppShell, WindowStaysWithoutTrayModeOrTrayHost) {
  const struct {
    const char* what;
    bool loginLaunch;
    bool menuBarMode;
    bool trayHost;
  } cases[] = {
      {"ordinary launch in tray mode", false, true, true},
      {"login launch without tray mode", true, false, true},
      {"login launch in tray mode, no tray host", true, true, false},
  };
  for (const auto& c : cases) {
    FakeApp app;
    app.defaults().setValue(QStringLiteral("menuBarMode"), c.menuBarMode);
    AppShell shell(*app.model, Login(c.loginLaunch, c.trayHost));
    shell.openMainWindow();
    Settle();
    EXPECT_EQ(MainWindows().size(), 1u) << c.what;
    EXPECT_TRUE(app.model->windowOpen()) << c.what;
    for (MainWindow* w : MainWindows()) w->close();
    Settle();
  }
}

// Linux has no Dock: without a window the app must still be reachable.
// With a tray host its icon shows while no window is open; without one,
// closing the last window ends the app, unless an operation runs, when the
// window stays and says why.
TEST(AppShell, WithoutAWindowTheTrayShowsOrTheAppEnds) {
  struct Case {
    const char* what;
    bool trayHost;
    bool operationRuns;
    bool windowStays;
    bool trayShown;  // after the close
    bool quits;
  };
  const Case cases[] = {
      {"a tray host: the icon stands in for the window", true, false, false, true, false},
      {"no tray host: the app ends", false, false, false, false, true},
      {"no tray host, an operation runs: the window stays", false, true, true, true, false},
  };
  for (const Case& c : cases) {
    FakeApp app;  // "menuBarMode" off, as by default
    int quits = 0;
    AppShell::Options options = Login(false, c.trayHost);
    options.quit = [&] { ++quits; };
    AppShell shell(*app.model, options);
    MainWindow* window = shell.openMainWindow();
    Settle();
    EXPECT_FALSE(shell.tray().inserted()) << c.what << ": a window is open";
    if (c.operationRuns) {
      ActivityCenter::Activity running;
      running.id = QStringLiteral("test-sdb");
      running.title = QStringLiteral("Read test");
      app.model->activity().publish(running, [] {});
    }
    window->close();
    Settle();
    EXPECT_EQ(window->isVisible(), c.windowStays) << c.what;
    EXPECT_EQ(shell.tray().inserted(), c.trayShown) << c.what;
    EXPECT_EQ(quits, c.quits ? 1 : 0) << c.what;
    auto* note = window->findChild<QMessageBox*>(QStringLiteral("keepsWindow"));
    EXPECT_EQ(note != nullptr && note->isVisible(), c.windowStays) << c.what;
    if (note) {
      EXPECT_EQ(note->text(), u"An operation is running") << c.what;
      note->close();
    }
    if (c.trayHost) {
      // The icon's panel opens the window again, and the icon goes.
      app.model->open(std::nullopt);
      Settle();
      EXPECT_EQ(MainWindows().size(), 1u) << c.what;
      EXPECT_FALSE(shell.tray().inserted()) << c.what;
    }
    if (c.operationRuns) {
      app.model->activity().end(QStringLiteral("test-sdb"));
      window->close();
      Settle();
      EXPECT_EQ(quits, 1) << c.what << ": once the operation has ended";
    }
    for (MainWindow* w : MainWindows()) w->close();
    Settle();
  }
}

// A window cannot close from under a sheet that runs an operation, with a
// tray to stay in or without: closing the sheet is what stops the run. Once
// the run has ended, the window closes as usual.
TEST(AppShell, AWindowStaysWhileItsSheetRuns) {
  for (bool trayHost : {true, false}) {
    SCOPED_TRACE(trayHost ? "a tray host" : "no tray host");
    FakeApp app;
    int quits = 0;
    AppShell::Options options = Login(false, trayHost);
    options.quit = [&] { ++quits; };
    QPointer<QWidget> sheet;
    options.views.sheet = [&sheet](const Operation&, SheetHooks) {
      sheet = new QWidget;
      sheet->setProperty("running", true);
      return sheet.data();
    };
    AppShell shell(*app.model, options);
    MainWindow* window = shell.openMainWindow();
    Settle();
    Disk disk;
    disk.id = QStringLiteral("sda");
    window->content()->setOperation(Operation::readTest(disk));
    Settle();
    ASSERT_TRUE(sheet);
    ASSERT_TRUE(window->content()->runsOperation());

    window->close();
    Settle();
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(quits, 0);
    auto* note = window->findChild<QMessageBox*>(QStringLiteral("keepsWindow"));
    ASSERT_NE(note, nullptr);
    EXPECT_TRUE(note->isVisible());
    EXPECT_EQ(note->informativeText(), u"Stop it first: closing this window would stop the operation.");
    note->close();

    sheet->setProperty("running", false);
    window->close();
    Settle();
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(shell.tray().inserted(), trayHost);
    EXPECT_EQ(quits, trayHost ? 0 : 1);
  }
}

// Runs the application's event loop, the only place where
// QApplication::quit() acts, with act done on its first turn; true when the
// app quit within the time.
bool Quits(const std::function<void()>& act, std::chrono::milliseconds within) {
  bool quit = true;
  QTimer giveUp;
  giveUp.setSingleShot(true);
  QObject::connect(&giveUp, &QTimer::timeout, [&] {
    quit = false;
    QCoreApplication::exit(0);
  });
  QTimer::singleShot(0, &giveUp, act);
  giveUp.start(within);
  QApplication::exec();
  return quit;
}

// The menu command titled "Quit Platterly" among actions.
QAction* QuitCommand(const QList<QAction*>& actions) {
  for (QAction* a : actions) {
    if (a->text() == u"Quit Platterly") return a;
  }
  return nullptr;
}

// Quit while the real sheet runs an operation, from the window's menu or
// the tray's, with a tray host or without: QApplication::quit() closes
// every window, the sheet first, and closing the sheet stops its run. The
// run goes on, the app stays, and a note over the window says why; once the
// run has ended, Quit quits.
TEST(AppShell, QuitWhileASheetRunsLeavesTheRunGoingAndSaysWhy) {
  const bool quitsWithLastWindow = QApplication::quitOnLastWindowClosed();
  QApplication::setQuitOnLastWindowClosed(false);  // as the app sets it
  for (bool trayHost : {true, false}) {
    for (bool fromTray : {false, true}) {
      SCOPED_TRACE(std::string(trayHost ? "a tray host" : "no tray host") +
                   (fromTray ? ", the tray's Quit" : ", the window's Quit"));
      FakeApp app;
      testing_support::RealSheets sheets(app.scheduler);
      AppShell::Options options = Login(false, trayHost);  // quit: QApplication::quit
      sheets.Install(options.views);
      AppShell shell(*app.model, options);
      MainWindow* window = shell.openMainWindow();
      Settle();
      app.engine.RunAll();
      window->content()->setOperation(
          Operation::readTest(*present::selectedDisk(app.model->store().disks(), QStringLiteral("sda"))));
      Settle();
      ASSERT_TRUE(sheets.sheet && sheets.sheet->run().isRunning());
      QAction* quit = fromTray ? QuitCommand(shell.tray().icon()->contextMenu()->actions())
                               : QuitCommand(window->findChild<QMenu*>(QStringLiteral("appMenu"))->actions());
      ASSERT_NE(quit, nullptr);

      EXPECT_FALSE(Quits([quit] { quit->trigger(); }, std::chrono::milliseconds(500)))
          << "the app stays";
      testing_fakes::FakeStream& stream = sheets.runs.last();
      EXPECT_FALSE(stream.stopped || stream.cancelled) << "the run goes on";
      ASSERT_TRUE(sheets.sheet);
      EXPECT_TRUE(sheets.sheet->run().isRunning());
      EXPECT_TRUE(sheets.sheet->isVisible());
      EXPECT_TRUE(window->isVisible());
      auto* note = window->findChild<QMessageBox*>(QStringLiteral("keepsWindow"));
      ASSERT_NE(note, nullptr);
      EXPECT_TRUE(note->isVisible());
      EXPECT_EQ(note->text(), u"An operation is running");
      EXPECT_EQ(note->informativeText(), u"Stop it first: quitting would stop the operation.");
      // Asked again: still one note.
      EXPECT_FALSE(Quits([quit] { quit->trigger(); }, std::chrono::milliseconds(200)));
      int notes = 0;
      for (auto* n : window->findChildren<QMessageBox*>(QStringLiteral("keepsWindow"))) notes += n->isVisible();
      EXPECT_EQ(notes, 1);
      note->close();

      // The run ends: Quit quits.
      stream.End();
      Settle();
      ASSERT_FALSE(sheets.sheet->run().isRunning());
      EXPECT_TRUE(Quits([quit] { quit->trigger(); }, std::chrono::milliseconds(2000)));
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
  }
  QApplication::setQuitOnLastWindowClosed(quitsWithLastWindow);
}

// The window: its least and first size on its screen, its menu (no new-window command;
// updates right after About, the tool right after Settings), and "Check for
// Updates…" saying why the app does not update itself here.
TEST(AppShell, MainWindowSizeMenuAndUpdateNotice) {
  FakeApp app;
  AppShell shell(*app.model, Login(false, false));
  MainWindow* window = shell.openMainWindow();
  Settle();
  // 1180 × 760 and at least 900 × 600, both cut to the room the screen
  // has for the window and its frame (the offscreen platform's screen is
  // 800 × 800, its frames 2 wide): the whole window is on the screen.
  const QRect available = window->screen()->availableGeometry();
  const QSize room = available.size().shrunkBy(window->windowHandle()->frameMargins());
  EXPECT_EQ(window->minimumSize(), QSize(900, 600).boundedTo(room));
  EXPECT_EQ(window->size(), QSize(1180, 760).boundedTo(room));
  EXPECT_TRUE(available.contains(window->frameGeometry()));
  QStringList items;
  for (QAction* menu : window->menuBar()->actions()) {
    for (QAction* a : menu->menu()->actions()) items << (a->isSeparator() ? QStringLiteral("—") : a->text());
  }
  EXPECT_EQ(items, (QStringList{"About Platterly", "Check for Updates…", "—", "Settings…",
                                "Install Command Line Tool…", "—", "Quit Platterly"}));
  ASSERT_TRUE(window->checkForUpdatesAction()->isEnabled());
  window->checkForUpdatesAction()->trigger();
  Settle();
  auto* notice = window->findChild<QMessageBox*>(QStringLiteral("updatesUnavailable"));
  ASSERT_NE(notice, nullptr);
  EXPECT_EQ(notice->text(), app.model->updater().unavailableTitle());
  EXPECT_EQ(notice->windowTitle().toStdString(), notice->text().toStdString())
      << "the note goes by the title it shows";
  notice->close();
  window->close();
  Settle();
}

// A second launch's "raise" brings a window back; "status" tells what the
// window lists.
TEST(AppShell, SecondLaunchRequests) {
  FakeApp app;
  app.defaults().setValue(QStringLiteral("menuBarMode"), true);
  AppShell shell(*app.model, Login(true, true));
  shell.openMainWindow();
  Settle();
  ASSERT_TRUE(MainWindows().empty());
  EXPECT_EQ(shell.handleRequest("raise"), QByteArray("ok"));
  Settle();
  ASSERT_EQ(MainWindows().size(), 1u);
  app.engine.RunAll();
  Settle();
  const QJsonObject status = shell.status();
  QStringList ids;
  for (const auto& d : status.value(QStringLiteral("disks")).toArray()) ids << d.toObject().value(QStringLiteral("id")).toString();
  EXPECT_EQ(ids, (QStringList{"sda", "sdb", "vda", "nvme0n1"}));
  EXPECT_EQ(status.value(QStringLiteral("detail")).toString(), QStringLiteral("report"));
  EXPECT_EQ(shell.handleRequest("something"), QByteArray("unknown request"));
  for (MainWindow* w : MainWindows()) w->close();
  Settle();
}

}  // namespace
}  // namespace platterly::app::ui
