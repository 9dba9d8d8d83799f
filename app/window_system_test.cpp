// The main window on a real X server (Xvfb), in this process, as a window
// manager and a person's keys and clicks reach it: the window manager's
// close (the ICCCM's WM_DELETE_WINDOW, sent to the window as a close button
// sends it) of a window whose window-modal sheet runs an operation, with a
// tray host (trayer) and without one; the Menu key, Shift+F10 and
// right-clicks on the toolbar, with a window manager (Openbox) and without
// one, on "Read test" and on the disk list; Ctrl+Q inside a running sheet;
// the keys that close Settings where no window manager gives it a close
// button; an erase confirmed after the stick under its name was swapped;
// the names the boxes and sheets go by in a window manager's title bar and
// to a screen reader, also with a stick's name that carries bidirectional
// controls or Hebrew letters; the erase of a stick whose backup volume is
// labelled "Données", as the real engine listed real volumes, confirmed by
// typing the label.
// Keys and clicks come from xdotool through the X server. The sheet is the
// real one; its runner's stream is the test's.
//
// main() starts the X server before the application (listing the tests
// needs none). Needs Xvfb, trayer, xdotool, xprop, xwininfo and openbox;
// skipped without them, except under CI (CI=true), where a missing tool
// fails the test.
#include <QAbstractButton>
#include <QAbstractNativeEventFilter>
#include <QAccessible>
#include <QApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QToolBar>
#include <QToolButton>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/formatters.h"
#include "present/main_window.h"
#include "present/text.h"
#include "ui/app_shell.h"
#include "ui/content_view.h"
#include "ui/elided_label.h"
#include "ui/look.h"
#include "ui/main_window.h"
#include "ui/motion.h"
#include "ui/reading_order_test_support.h"
#include "ui/settings_view.h"
#include "ui/sheet_test_support.h"
#include "ui/sidebar_view.h"
#include "ui/status_menu.h"
#include "ui/test_support.h"
#include "ui/window_system.h"
#include "x_test_support.h"
#include "x_widget_test_support.h"

namespace platterly::app::ui {
namespace {

using testing_support::FakeApp;
using testing_support::RealSheets;
using xtest::Background;
using xtest::ChooseOperation;
using xtest::CloseWindow;
using xtest::FocusOn;
using xtest::kLoadedMs;
using xtest::XDo;

// The application runs on the X server main() started.
#define NEED_X()                                                                         \
  do {                                                                                   \
    NEED_TOOLS("Xvfb", "trayer", "xdotool");                                             \
    if (QGuiApplication::platformName() != u"xcb") FAIL() << "the X server did not start"; \
  } while (0)

// Counts what reaches the application from the X server: a window
// manager's close requests and right mouse button releases, so that a test
// that expects nothing to come of one knows when it has arrived, however
// busy the machine.
class Arrivals : public QObject, public QAbstractNativeEventFilter {
 public:
  Arrivals() {
    qApp->installNativeEventFilter(this);
    qApp->installEventFilter(this);
  }
  ~Arrivals() override {
    qApp->removeNativeEventFilter(this);
    qApp->removeEventFilter(this);
  }
  bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
    if (IsCloseRequest(type, message)) ++closes;
    return false;
  }
  bool eventFilter(QObject* watched, QEvent* event) override {
    // One release reaches each widget up the chain: count those at windows.
    if (event->type() == QEvent::MouseButtonRelease && watched->isWindowType() &&
        static_cast<QMouseEvent*>(event)->button() == Qt::RightButton) {
      ++rightReleases;
    }
    return false;
  }
  int closes = 0;
  int rightReleases = 0;
};

QMessageBox* ShownNote(MainWindow* window) {
  for (auto* note : window->findChildren<QMessageBox*>(QStringLiteral("keepsWindow"))) {
    if (note->isVisible()) return note;
  }
  return nullptr;
}

// The window manager's close of the main window while its sheet runs: Qt
// drops the close of a window that a modal one blocks, so the note must
// come from the window itself. The run goes on, with a tray host or
// without.
TEST(WindowManagerClose, AWindowUnderARunningSheetSaysWhyItStays) {
  NEED_X();
  const QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  for (bool trayHost : {true, false}) {
    SCOPED_TRACE(trayHost ? "a tray host" : "no tray host");
    std::unique_ptr<Background> tray;
    if (trayHost) {
      tray = xtest::StartTrayHost(env);
      ASSERT_TRUE(tray) << "the tray host did not start";
    }
    FakeApp app;
    RealSheets sheets(app.scheduler);
    AppShell::Options options;  // the tray host as Qt finds it
    int quits = 0;
    options.quit = [&] { ++quits; };
    sheets.Install(options.views);
    AppShell shell(*app.model, options);
    ASSERT_TRUE(QTest::qWaitFor([&] { return QSystemTrayIcon::isSystemTrayAvailable() == trayHost; },
                                kLoadedMs));
    MainWindow* window = shell.openMainWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window, kLoadedMs));
    app.engine.RunAll();
    window->content()->setOperation(
        Operation::readTest(*present::selectedDisk(app.model->store().disks(), QStringLiteral("sda"))));
    ASSERT_TRUE(sheets.sheet);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(sheets.sheet->window(), kLoadedMs));
    ASSERT_TRUE(sheets.sheet->run().isRunning());
    ASSERT_EQ(QGuiApplication::modalWindow(), sheets.sheet->window()->windowHandle());

    ASSERT_TRUE(CloseWindow(QString::fromLocal8Bit(qgetenv("DISPLAY")),
                            static_cast<quint32>(window->winId())));
    EXPECT_TRUE(QTest::qWaitFor([&] { return ShownNote(window) != nullptr; }, kLoadedMs))
        << "the close came and was answered";
    if (QMessageBox* note = ShownNote(window)) {
      EXPECT_EQ(note->text(), u"An operation is running");
      EXPECT_EQ(note->informativeText(),
                u"Stop it first: closing this window would stop the operation.");
    }
    EXPECT_TRUE(window->isVisible());
    ASSERT_TRUE(sheets.sheet);
    EXPECT_TRUE(sheets.sheet->run().isRunning());
    EXPECT_FALSE(sheets.runs.last().stopped || sheets.runs.last().cancelled) << "the run goes on";
    EXPECT_EQ(quits, 0);

    // Asked again while the note shows: still the one note.
    Arrivals arrivals;
    ASSERT_TRUE(CloseWindow(QString::fromLocal8Bit(qgetenv("DISPLAY")),
                            static_cast<quint32>(window->winId())));
    ASSERT_TRUE(QTest::qWaitFor([&] { return arrivals.closes == 1; }, kLoadedMs)) << "the close came";
    QCoreApplication::processEvents();
    int notes = 0;
    for (auto* note : window->findChildren<QMessageBox*>(QStringLiteral("keepsWindow"))) {
      notes += note->isVisible();
    }
    EXPECT_EQ(notes, 1);
    window->content()->setOperation(std::nullopt);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}

// The menu that is popped up on the screen now (Qt's popup, mapped on the
// X server), by its items' texts ("—" for a divider); none without one.
std::optional<QStringList> PoppedUpMenu() {
  auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
  if (!menu || !menu->isVisible()) return std::nullopt;
  const QString info = xtest::RunTool(QStringLiteral("xwininfo"),
                                      {QStringLiteral("-id"), QString::number(menu->winId())},
                                      QProcessEnvironment::systemEnvironment());
  if (!info.contains(QStringLiteral("IsViewable"))) return std::nullopt;
  QStringList items;
  for (QAction* a : menu->actions()) {
    if (a->isVisible()) items << (a->isSeparator() ? QStringLiteral("—") : a->text());
  }
  return items;
}

// The operations menu of a disk, as its items read.
QStringList OperationsOf(const Disk& disk) {
  QStringList items;
  for (const auto& item : present::operationsMenu(disk)) {
    items << (item.action == present::MenuItem::Action::divider ? QStringLiteral("—") : item.title);
  }
  return items;
}

// Items as one line, for comparing and reading.
std::string Items(const std::optional<QStringList>& items) {
  return items ? items->join(QStringLiteral(" | ")).toStdString() : std::string("(no menu)");
}

// The main window of an app over the fake engine, on the test's X server
// under a window manager (Openbox) or on the bare server, shown with its
// disks read.
struct WindowOnX {
  explicit WindowOnX(bool managed) {
    const QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (managed) manager = xtest::StartWindowManager(env);
    options.quit = [] {};
    shell = std::make_unique<AppShell>(*app.model, options);
    window = shell->openMainWindow();
    exposed = QTest::qWaitFor([&] { return window->windowHandle() && window->windowHandle()->isExposed(); },
                              xtest::kLoadedMs);
    app.engine.RunAll();
    QApplication::processEvents();
    managerRuns = !managed || manager;
  }
  // The window manager runs where one was asked for, and the window shows.
  bool ready() const { return managerRuns && exposed; }

  std::unique_ptr<Background> manager;  // outlives the window
  FakeApp app;
  AppShell::Options options;
  std::unique_ptr<AppShell> shell;
  MainWindow* window = nullptr;
  bool managerRuns = false;
  bool exposed = false;
};

// With focus on "Read test", the Menu key and Shift+F10 (which the X
// server delivers as a request for a context menu, then as keys) open the
// operations, as holding the button does; a right-click on the toolbar or
// the menu bar offers nothing, so that nothing hides the toolbar and its
// operations. On a bare X server and under a window manager.
TEST(KeysOnX, TheMenuKeyOpensTheOperationsAndNothingHidesTheToolbar) {
  NEED_X();
  NEED_TOOLS("openbox", "xprop", "xwininfo");
  const QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  for (bool managed : {false, true}) {
    SCOPED_TRACE(managed ? "a window manager" : "no window manager");
    std::unique_ptr<Background> manager;
    if (managed) {
      manager = xtest::StartWindowManager(env);
      ASSERT_TRUE(manager) << "the window manager did not start";
    }
    FakeApp app;
    AppShell::Options options;
    options.quit = [] {};
    AppShell shell(*app.model, options);
    MainWindow* window = shell.openMainWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window, kLoadedMs));
    app.engine.RunAll();
    app.model->store().setSelection(QStringLiteral("sdb"));
    QApplication::processEvents();
    const QStringList operations =
        OperationsOf(*present::selectedDisk(app.model->store().disks(), QStringLiteral("sdb")));
    auto* readTest = window->content()->toolbar()->findChild<QToolButton*>(QStringLiteral("readTest"));
    QToolBar* toolbar = window->content()->toolbar();
    ASSERT_TRUE(readTest && readTest->isVisible());

    for (const char* key : {"Menu", "shift+F10"}) {
      SCOPED_TRACE(key);
      ASSERT_TRUE(FocusOn(readTest));
      XDo({QStringLiteral("key"), QString::fromLatin1(key)});
      std::optional<QStringList> shown;
      EXPECT_TRUE(QTest::qWaitFor([&] { return (shown = PoppedUpMenu()).has_value(); }, kLoadedMs));
      EXPECT_EQ(Items(shown), Items(operations));
      auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
      if (menu) {
        EXPECT_EQ(menu->objectName(), u"operationsMenu");
        ASSERT_TRUE(menu->activeAction());
        EXPECT_EQ(menu->activeAction()->text(), u"Quick read test") << "in reach of the keys";
      }
      XDo({QStringLiteral("key"), QStringLiteral("Escape")});
      EXPECT_TRUE(QTest::qWaitFor([] { return !QApplication::activePopupWidget(); }, kLoadedMs));
      EXPECT_FALSE(window->content()->operation()) << "the key starts nothing by itself";
      EXPECT_TRUE(toolbar->isVisible());
    }

    // A right-click: on the toolbar's free space and on the menu bar,
    // nothing; on "Read test", the operations.
    const QPoint free = toolbar->mapToGlobal(QPoint(12, toolbar->height() / 2));
    const QPoint bar = window->menuBar()->mapToGlobal(
        QPoint(window->menuBar()->width() - 12, window->menuBar()->height() / 2));
    for (QPoint at : {free, bar}) {
      Arrivals arrivals;
      XDo({QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y()),
           QStringLiteral("click"), QStringLiteral("3")});
      // A context menu comes with the press, before the release.
      ASSERT_TRUE(QTest::qWaitFor([&] { return arrivals.rightReleases > 0; }, kLoadedMs)) << "the click came";
      QCoreApplication::processEvents();
      EXPECT_EQ(Items(PoppedUpMenu()), "(no menu)") << "at " << at.x() << "," << at.y();
      XDo({QStringLiteral("key"), QStringLiteral("Escape")});
      EXPECT_TRUE(QTest::qWaitFor([] { return !QApplication::activePopupWidget(); }, kLoadedMs));
    }
    const QPoint button = readTest->mapToGlobal(readTest->rect().center());
    XDo({QStringLiteral("mousemove"), QString::number(button.x()), QString::number(button.y()),
         QStringLiteral("click"), QStringLiteral("3")});
    std::optional<QStringList> shown;
    EXPECT_TRUE(QTest::qWaitFor([&] { return (shown = PoppedUpMenu()).has_value(); }, kLoadedMs));
    EXPECT_EQ(Items(shown), Items(operations));
    XDo({QStringLiteral("key"), QStringLiteral("Escape")});
    EXPECT_TRUE(QTest::qWaitFor([] { return !QApplication::activePopupWidget(); }, kLoadedMs));

    EXPECT_TRUE(toolbar->isVisible());
    EXPECT_FALSE(toolbar->toggleViewAction()->isVisible() || toolbar->toggleViewAction()->isEnabled())
        << "no command hides the toolbar";
    EXPECT_TRUE(readTest->isVisible());
    EXPECT_FALSE(window->content()->operation());
  }
}

// Focus starts on the disk list, and there the Menu key and Shift+F10 open
// the selected disk's operations, as they do on "Read test": under the
// selected row, with the first item chosen; another disk chosen with the
// arrow keys gets its own. The keys start nothing by themselves. On a bare
// X server and under a window manager.
TEST(KeysOnX, TheMenuKeyOnTheDiskListOpensTheSelectedDisksOperations) {
  NEED_X();
  NEED_TOOLS("openbox", "xprop", "xwininfo");
  for (bool managed : {false, true}) {
    SCOPED_TRACE(managed ? "a window manager" : "no window manager");
    WindowOnX x(managed);
    ASSERT_TRUE(x.ready()) << "the window manager did not start, or the window did not show";
    FakeApp& app = x.app;
    MainWindow* window = x.window;
    QListWidget* list = window->content()->sidebar()->diskList();
    ASSERT_GE(list->count(), 2);
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitFor([&] { return QGuiApplication::focusWindow() == window->windowHandle(); }, 30'000));
    EXPECT_EQ(QApplication::focusWidget(), list) << "focus starts on the disk list";
    ASSERT_TRUE(FocusOn(list));

    for (const char* key : {"Menu", "shift+F10", "Down", "Menu"}) {
      SCOPED_TRACE(key);
      if (std::string(key) == "Down") {
        // The next disk, chosen from the keyboard.
        const QString before = app.model->store().selection().value_or(QString());
        XDo({QStringLiteral("key"), QStringLiteral("Down")});
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return app.model->store().selection().value_or(QString()) != before; }, kLoadedMs));
        continue;
      }
      const QString selected = app.model->store().selection().value_or(QString());
      const auto disk = present::selectedDisk(app.model->store().disks(), selected);
      ASSERT_TRUE(disk) << selected.toStdString();
      XDo({QStringLiteral("key"), QString::fromLatin1(key)});
      std::optional<QStringList> shown;
      EXPECT_TRUE(QTest::qWaitFor([&] { return (shown = PoppedUpMenu()).has_value(); }, kLoadedMs));
      EXPECT_EQ(Items(shown), Items(OperationsOf(*disk))) << selected.toStdString();
      if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
        EXPECT_EQ(menu->objectName(), u"operationsMenu");
        ASSERT_TRUE(menu->activeAction());
        EXPECT_EQ(menu->activeAction()->text(), u"Quick read test") << "in reach of the keys";
        // Under the selected row, in the sidebar, not under "Read test".
        const QRect row(list->viewport()->mapToGlobal(list->visualItemRect(list->currentItem()).topLeft()),
                        list->visualItemRect(list->currentItem()).size());
        EXPECT_TRUE(row.left() <= menu->x() && menu->x() < row.right()) << menu->x() << " beside " << row.left();
        EXPECT_TRUE(row.top() < menu->y() && menu->y() <= row.bottom() + 2) << menu->y() << " by " << row.bottom();
      }
      XDo({QStringLiteral("key"), QStringLiteral("Escape")});
      EXPECT_TRUE(QTest::qWaitFor([] { return !QApplication::activePopupWidget(); }, kLoadedMs));
      EXPECT_FALSE(window->content()->operation()) << "the key starts nothing by itself";
      EXPECT_TRUE(QTest::qWaitFor([&] { return list->hasFocus(); }, kLoadedMs)) << "back on the list";
    }
  }
}

// Settings has no close button where no window manager draws one: Escape
// closes it, as a dialog's, and so does Ctrl+W, the desktop's key for
// closing a window. A key that closes nothing leaves it open.
TEST(KeysOnX, TheKeysCloseSettingsWithoutAWindowManager) {
  NEED_X();
  for (const char* key : {"Escape", "ctrl+w", "ctrl+e"}) {
    SCOPED_TRACE(key);
    FakeApp app;
    AppShell::Options options;
    options.quit = [] {};
    AppShell shell(*app.model, options);
    shell.showSettings();
    QPointer<SettingsView> settings = shell.settings();
    ASSERT_TRUE(settings);
    ASSERT_TRUE(QTest::qWaitFor([&] { return settings->windowHandle() && settings->windowHandle()->isExposed(); },
                                kLoadedMs));
    auto* monitoring = settings->findChild<QWidget*>(QStringLiteral("monitoring"));
    ASSERT_TRUE(monitoring);
    ASSERT_TRUE(FocusOn(monitoring));
    XDo({QStringLiteral("key"), QString::fromLatin1(key)});
    if (std::string(key) == "ctrl+e") {
      QTest::qWait(700);
      EXPECT_TRUE(settings && settings->isVisible()) << "still open";
      delete settings.data();
      continue;
    }
    EXPECT_TRUE(QTest::qWaitFor([&] { return !settings || !settings->isVisible(); }, kLoadedMs)) << "closed";
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}

// Ctrl+Q with focus in the sheet of a running operation asks the app to
// quit as the window's Quit does, and gets the same answer: the note over
// the window says why the app stays, and the run goes on.
TEST(KeysOnX, ControlQInARunningSheetSaysWhyTheAppStays) {
  NEED_X();
  FakeApp app;
  RealSheets sheets(app.scheduler);
  AppShell::Options options;  // Quit asks the application to quit, as in the app
  sheets.Install(options.views);
  AppShell shell(*app.model, options);
  MainWindow* window = shell.openMainWindow();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window, kLoadedMs));
  app.engine.RunAll();
  window->content()->setOperation(
      Operation::readTest(*present::selectedDisk(app.model->store().disks(), QStringLiteral("sda"))));
  ASSERT_TRUE(sheets.sheet);
  QWidget* sheet = sheets.sheet->window();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet, kLoadedMs));
  ASSERT_TRUE(sheets.sheet->run().isRunning());
  ASSERT_TRUE(FocusOn(sheet->focusWidget() ? sheet->focusWidget() : sheet));

  // The app's event loop runs, as a request to quit ends it.
  bool noted = false;
  QTimer look;
  look.setInterval(100);
  QObject::connect(&look, &QTimer::timeout, [&] {
    if (!ShownNote(window)) return;
    noted = true;
    QCoreApplication::exit(0);
  });
  QTimer giveUp;
  giveUp.setSingleShot(true);
  QObject::connect(&giveUp, &QTimer::timeout, [] { QCoreApplication::exit(1); });
  QTimer::singleShot(0, [] { XDo({QStringLiteral("key"), QStringLiteral("ctrl+q")}); });
  look.start();
  giveUp.start(kLoadedMs);
  QApplication::exec();
  EXPECT_TRUE(noted) << "the key reached the quit command, which the app refused";
  if (QMessageBox* note = ShownNote(window)) {
    EXPECT_EQ(note->text(), u"An operation is running");
    EXPECT_EQ(note->informativeText(), u"Stop it first: quitting would stop the operation.");
  }
  EXPECT_TRUE(window->isVisible());
  ASSERT_TRUE(sheets.sheet);
  EXPECT_TRUE(sheet->isVisible());
  EXPECT_TRUE(sheets.sheet->run().isRunning());
  EXPECT_FALSE(sheets.runs.last().stopped || sheets.runs.last().cancelled) << "the run goes on";
  window->content()->setOperation(std::nullopt);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// The visible top-level window of a name, as a message box; none without one.
QMessageBox* ShownBox(const char* name) {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w->isVisible() && w->objectName() == QLatin1String(name)) return qobject_cast<QMessageBox*>(w);
  }
  return nullptr;
}

// The app on fakes whose engine lists an internal disk and a stick (sdb),
// with the real operation and erase sheets: where the tests of a stick's
// sheets and boxes begin.
class StickApp {
 public:
  StickApp(const QJsonObject& internal, const QJsonObject& stick) : sheets(app.scheduler) {
    using testing_fakes::ReportJson;
    app.engine.Clear();
    app.engine.Answer({QStringLiteral("list"), QStringLiteral("--json")}, testing_fakes::ListJson({internal, stick}));
    app.engine.AnswerAnyInfo(testing_fakes::ReportsJson({ReportJson(internal, true), ReportJson(stick, false)}));
    AppShell::Options options;
    options.quit = [] {};
    sheets.InstallWithEraseSheets(options.views);
    shell = std::make_unique<AppShell>(*app.model, options);
  }
  // Opens the main window with the stick chosen; none when it did not show.
  MainWindow* OpenOnTheStick() {
    MainWindow* window = shell->openMainWindow();
    if (!QTest::qWaitForWindowExposed(window, kLoadedMs)) return nullptr;
    app.engine.RunAll();
    app.model->store().setSelection(QStringLiteral("sdb"));
    QApplication::processEvents();
    return window;
  }

  FakeApp app;
  RealSheets sheets;
  std::unique_ptr<AppShell> shell;
};

// A left click on a widget where the X server shows it (its window's
// place as the server has it, not as Qt last heard it).
void ClickOn(QWidget* widget) {
  const QString info = xtest::RunTool(QStringLiteral("xwininfo"),
                                      {QStringLiteral("-id"), QString::number(widget->window()->winId())},
                                      QProcessEnvironment::systemEnvironment());
  const auto absolute = [&](const char* axis) {
    const QRegularExpression line(
        QStringLiteral("Absolute upper-left %1:\\s*(-?\\d+)").arg(QLatin1String(axis)));
    return line.match(info).captured(1).toInt();
  };
  const QPoint at = QPoint(absolute("X"), absolute("Y")) +
                    widget->mapTo(widget->window(), widget->rect().center());
  XDo({QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y()),
       QStringLiteral("click"), QStringLiteral("1")});
}

// "Erase Securely …" chosen with the keys and confirmed with a click while
// another stick holds the name the dialog named, which the window has not
// noticed: the disks are listed anew first, the erase is refused with a
// sentence that Return closes, and the helper is never asked to run
// anything; the same stick is erased.
TEST(KeysOnX, AnEraseConfirmedAfterTheStickWasSwappedRunsOnlyOnTheSameStick) {
  NEED_X();
  NEED_TOOLS("xwininfo");
  using testing_fakes::DiskJson;
  using testing_fakes::ListJson;
  using testing_fakes::UsbDisk;
  const QJsonObject sda = DiskJson("sda", "Internal", 500'107'862'016, true);
  const QJsonObject stick = UsbDisk("sdb", "Flash Disk", 16'008'609'792, "Flash Disk", "1000");
  const QJsonObject other = UsbDisk("sdb", "Ultra", 64'023'257'088, "Ultra", "5581");
  for (bool swapped : {true, false}) {
    SCOPED_TRACE(swapped ? "another stick under the name" : "the same stick");
    StickApp on(sda, stick);
    FakeApp& app = on.app;
    RealSheets& sheets = on.sheets;
    MainWindow* window = on.OpenOnTheStick();
    ASSERT_TRUE(window);

    auto* readTest = window->content()->toolbar()->findChild<QToolButton*>(QStringLiteral("readTest"));
    ASSERT_TRUE(readTest && FocusOn(readTest));
    XDo({QStringLiteral("key"), QStringLiteral("Menu")});
    ASSERT_TRUE(QTest::qWaitFor([] { return PoppedUpMenu().has_value(); }, kLoadedMs));
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_TRUE(menu);
    int downs = -1;  // from the first item, which is chosen
    for (QAction* a : menu->actions()) {
      if (a->isSeparator() || !a->isVisible()) continue;
      ++downs;
      if (a->text() == u"Erase Securely …") break;
    }
    for (int i = 0; i < downs; ++i) XDo({QStringLiteral("key"), QStringLiteral("Down")});
    XDo({QStringLiteral("key"), QStringLiteral("Return")});
    QMessageBox* confirmation = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return (confirmation = ShownBox("wipeConfirmation")) != nullptr; }, kLoadedMs));
    ASSERT_TRUE(QTest::qWaitForWindowActive(confirmation, kLoadedMs));

    // The stick is pulled and another plugged in: Linux gives it the name.
    if (swapped) {
      app.engine.Answer({QStringLiteral("list"), QStringLiteral("--json")}, ListJson({sda, other}));
    }
    QAbstractButton* erase = nullptr;
    for (QAbstractButton* b : confirmation->buttons()) {
      if (b->text() == u"Erase and Check Samples") erase = b;
    }
    ASSERT_TRUE(erase);
    // Where the dialog is, the X server knows; a click that missed (the
    // dialog still being placed on a busy machine) is made again.
    const auto clicked = [&] { return ShownBox("driveCheck") || window->content()->operation(); };
    for (int tries = 0; tries < 5 && ShownBox("wipeConfirmation"); ++tries) {
      ClickOn(erase);
      if (QTest::qWaitFor(clicked, 5'000)) break;
    }
    EXPECT_FALSE(window->content()->operation()) << "nothing before the disks are listed anew";
    EXPECT_EQ(sheets.runs.runnersMade, 0);
    ASSERT_TRUE(ShownBox("driveCheck"));
    app.engine.RunAll();

    if (swapped) {
      QMessageBox* refusal = nullptr;
      ASSERT_TRUE(QTest::qWaitFor([&] { return (refusal = ShownBox("driveRefusal")) != nullptr; }, kLoadedMs));
      EXPECT_EQ(refusal->text(), u"Erase securely not started");
      EXPECT_TRUE(refusal->informativeText().startsWith(u"sdb is now another disk: SanDisk Ultra"));
      ASSERT_TRUE(QTest::qWaitForWindowActive(refusal, kLoadedMs));
      XDo({QStringLiteral("key"), QStringLiteral("Return")});
      EXPECT_TRUE(QTest::qWaitFor([] { return ShownBox("driveRefusal") == nullptr; }, kLoadedMs));
      QTest::qWait(300);
      EXPECT_FALSE(window->content()->operation());
      EXPECT_EQ(sheets.runs.runnersMade, 0) << "the helper is never asked";
      continue;
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return !sheets.runs.asked.empty(); }, kLoadedMs));
    EXPECT_EQ(sheets.runs.asked.front().mid(0, 5),
              (QStringList{"wipe", "--json", "sdb", "-confirm", "sdb"}));
    sheets.runs.last().End();
    window->content()->setOperation(std::nullopt);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}


// What a window is called: on the X server, where a window manager reads
// it for its title bar and its list of windows (_NET_WM_NAME, and WM_NAME,
// which Qt writes as compound text and xprop decodes in a UTF-8 locale),
// and to a screen reader (the window's accessible name).
struct WindowNames {
  QString net;
  QString wm;
  QString accessible;
  bool operator==(const WindowNames&) const = default;
};

std::ostream& operator<<(std::ostream& out, const WindowNames& names) {
  return out << "_NET_WM_NAME \"" << names.net.toStdString() << "\", WM_NAME \"" << names.wm.toStdString()
             << "\", accessible \"" << names.accessible.toStdString() << "\"";
}

WindowNames NamesOf(QWidget* window) {
  WindowNames names;
  const auto id = static_cast<xcb_window_t>(window->winId());
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  if (!xcb_connection_has_error(c)) {
    auto atom = [c](const char* name) { return xtest::InternAtom(c, name); };
    xcb_get_property_reply_t* p = xcb_get_property_reply(
        c, xcb_get_property(c, 0, id, atom("_NET_WM_NAME"), atom("UTF8_STRING"), 0, 1024), nullptr);
    if (p && p->format == 8) {
      names.net = QString::fromUtf8(static_cast<const char*>(xcb_get_property_value(p)),
                                    xcb_get_property_value_length(p));
    }
    std::free(p);
  }
  xcb_disconnect(c);
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
  // WM_NAME(COMPOUND_TEXT) = "Checking sdb …"
  const QString wm =
      xtest::RunTool(QStringLiteral("xprop"), {QStringLiteral("-id"), QString::number(id), QStringLiteral("WM_NAME")}, env);
  const qsizetype from = wm.indexOf(QStringLiteral(" = \""));
  const qsizetype to = wm.lastIndexOf(u'"');
  if (from >= 0 && to > from + 3) names.wm = wm.mid(from + 4, to - from - 4);
  if (QAccessibleInterface* a = QAccessible::queryAccessibleInterface(window)) {
    names.accessible = a->text(QAccessible::Name);
  }
  return names;
}

// A window goes by one name everywhere: the expected one.
WindowNames Named(const QString& name) { return WindowNames{name, name, name}; }

// Waits until the window is on the screen and goes by the name; the names
// it goes by.
WindowNames ShownAs(QWidget* window, const QString& name) {
  WindowNames names;
  EXPECT_TRUE(QTest::qWaitForWindowExposed(window, kLoadedMs)) << name.toStdString();
  // Names other than the expected one are the test's to report.
  static_cast<void>(QTest::qWaitFor([&] { return (names = NamesOf(window)) == Named(name); }, 5'000));
  return names;
}

// The visible top-level window of a name; none without one.
QWidget* ShownWindowOf(const char* name) {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w->isVisible() && w->objectName() == QLatin1String(name)) return w;
  }
  return nullptr;
}

// The button of a box that Escape stands for: its escape button, else its
// default one (a destructive question's is Cancel).
QWidget* CancelOf(QMessageBox* box) {
  if (QAbstractButton* escape = box->escapeButton()) return escape;
  return box->defaultButton();
}

// Escape, as a person presses it, closes the erase confirmation and then
// the erase sheet under it. Each key waits for the server's input focus to
// be in that window (FocusOn): on a busy machine the window manager may
// move it after Qt already counts the window active.
void EscapeTheEraseConfirmationAndSheet(QMessageBox* confirmation, QWidget* sheet) {
  ASSERT_TRUE(FocusOn(CancelOf(confirmation)));
  XDo({QStringLiteral("key"), QStringLiteral("Escape")});
  ASSERT_TRUE(QTest::qWaitFor([] { return !ShownBox("eraseConfirmation"); }, kLoadedMs));
  ASSERT_TRUE(FocusOn(sheet->focusWidget() ? sheet->focusWidget() : sheet));
  XDo({QStringLiteral("key"), QStringLiteral("Escape")});
  ASSERT_TRUE(QTest::qWaitFor([] { return !ShownWindowOf("eraseSheet"); }, kLoadedMs));
}

// An item of the operations menu chosen with the keys (ChooseOperation).
void Choose(MainWindow* window, const QString& item) {
  auto* readTest = window->content()->toolbar()->findChild<QToolButton*>(QStringLiteral("readTest"));
  ASSERT_TRUE(readTest);
  ChooseOperation(readTest, item);
}

// Under a window manager, each box and sheet goes by the title it shows on
// its face, not by the app's name: every operation sheet by the operation's
// title in its header; the erase options and important-disk sheets by
// their headings; a confirmation, the drive check ("Checking sdb …") and
// the refusal after it by theirs. Also where a disk's name holds what Qt
// takes for a mark of unsaved changes ("[*]").
TEST(TitlesOnX, EachBoxAndSheetGoesByTheTitleItShows) {
  NEED_X();
  NEED_TOOLS("openbox", "xprop");
  using testing_fakes::DiskJson;
  using testing_fakes::ListJson;
  using testing_fakes::UsbDisk;
  const QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  std::unique_ptr<Background> manager = xtest::StartWindowManager(env);
  ASSERT_TRUE(manager) << "the window manager did not start";
  const QJsonObject sda = DiskJson("sda", "Internal", 500'107'862'016, true);
  const QJsonObject stick = UsbDisk("sdb", "Flash Disk [*]", 16'008'609'792, "Flash Disk [*]", "1000");
  const QJsonObject other = UsbDisk("sdb", "Ultra", 64'023'257'088, "Ultra", "5581");
  StickApp on(sda, stick);
  FakeApp& app = on.app;
  RealSheets& sheets = on.sheets;
  MainWindow* window = on.OpenOnTheStick();
  ASSERT_TRUE(window);
  const Disk disk = *present::selectedDisk(app.model->store().disks(), QStringLiteral("sdb"));
  const QString name = present::diskName(disk);
  ASSERT_TRUE(name.contains(u"[*]")) << name.toStdString();
  EXPECT_EQ(ShownAs(window, name + QStringLiteral(" — Platterly")), Named(name + QStringLiteral(" — Platterly")))
      << "the main window, by the disk it shows";

  {
    SCOPED_TRACE("the operation sheets");
    QTemporaryDir folder;
    const struct {
      Operation operation;
      const char* title;
    } cases[] = {
        {Operation::readUSB(disk), "Reading SMART over USB"},
        {Operation::readTest(disk), "Read test"},
        {Operation::fullScan(disk), "Full surface scan"},
        {Operation::rescue(disk, folder.filePath(QStringLiteral("sdb.img"))), "Rescue copy"},
        {Operation::repair(disk, std::nullopt), "Repair unreadable sectors"},
        {Operation::capacity(disk), "Capacity test"},
        {Operation::format(disk, {}), "Erase"},
        {Operation::wipe(disk, false), "Erase securely"},
        {Operation::inspect(disk), "Used-drive check"},
        {Operation::bench(disk), "Benchmark"},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.title);
      const std::size_t runs = sheets.runs.streams.size();
      window->content()->setOperation(c.operation);
      ASSERT_TRUE(sheets.sheet);
      QWidget* sheet = sheets.sheet->window();
      ASSERT_NE(sheet, window);
      auto* header = sheet->findChild<ElidedLabel*>(QStringLiteral("title"));
      ASSERT_TRUE(header);
      EXPECT_EQ(header->fullText(), QString::fromUtf8(c.title)) << "on its face";
      EXPECT_EQ(ShownAs(sheet, QString::fromUtf8(c.title)), Named(QString::fromUtf8(c.title)));
      // The run ends before the sheet closes: closing a running sheet stops
      // the run and waits for its end.
      ASSERT_TRUE(QTest::qWaitFor([&] { return sheets.runs.streams.size() > runs; }, kLoadedMs));
      sheets.runs.last().End();
      window->content()->setOperation(std::nullopt);
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      ASSERT_TRUE(QTest::qWaitFor([&] { return !sheets.sheet; }, kLoadedMs));
    }
  }
  {
    SCOPED_TRACE("the erase options sheet and its confirmation");
    Choose(window, QStringLiteral("Erase …"));
    QWidget* sheet = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (sheet = ShownWindowOf("eraseSheet")) != nullptr; }, kLoadedMs));
    auto* title = sheet->findChild<QLabel*>(QStringLiteral("title"));
    ASSERT_TRUE(title);
    EXPECT_EQ(title->text(), QStringLiteral("Erase ") + name + u'?') << "on its face";
    EXPECT_EQ(ShownAs(sheet, title->text()), Named(title->text()));
    ASSERT_TRUE(QTest::qWaitForWindowActive(sheet, kLoadedMs));
    XDo({QStringLiteral("key"), QStringLiteral("Return")});
    QMessageBox* confirmation = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (confirmation = ShownBox("eraseConfirmation")) != nullptr; },
                                kLoadedMs));
    EXPECT_TRUE(confirmation->text().startsWith(QStringLiteral("Erase ") + name)) << confirmation->text().toStdString();
    EXPECT_EQ(ShownAs(confirmation, confirmation->text()), Named(confirmation->text()));
    EscapeTheEraseConfirmationAndSheet(confirmation, sheet);
  }
  {
    SCOPED_TRACE("the secure erase's confirmation, the drive check and the refusal");
    Choose(window, QStringLiteral("Erase Securely …"));
    QMessageBox* confirmation = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (confirmation = ShownBox("wipeConfirmation")) != nullptr; },
                                kLoadedMs));
    EXPECT_EQ(ShownAs(confirmation, confirmation->text()), Named(confirmation->text()));
    // Another stick under the name by the time the person confirms.
    app.engine.Answer({QStringLiteral("list"), QStringLiteral("--json")}, ListJson({sda, other}));
    for (QAbstractButton* b : confirmation->buttons()) {
      if (b->text() == u"Erase and Check Samples") b->click();
    }
    QMessageBox* check = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (check = ShownBox("driveCheck")) != nullptr; }, kLoadedMs));
    EXPECT_EQ(check->text(), u"Checking sdb …") << "on its face";
    EXPECT_EQ(ShownAs(check, QStringLiteral("Checking sdb …")), Named(QStringLiteral("Checking sdb …")));
    app.engine.RunAll();
    QMessageBox* refusal = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (refusal = ShownBox("driveRefusal")) != nullptr; }, kLoadedMs));
    EXPECT_EQ(refusal->text(), u"Erase securely not started") << "on its face";
    EXPECT_EQ(ShownAs(refusal, QStringLiteral("Erase securely not started")),
              Named(QStringLiteral("Erase securely not started")));
    refusal->close();
    ASSERT_TRUE(QTest::qWaitFor([] { return !ShownBox("driveRefusal"); }, kLoadedMs));
  }
  {
    SCOPED_TRACE("the important-disk sheet");
    Disk important = *present::selectedDisk(app.model->store().disks(), QStringLiteral("sda"));
    important.bootable = true;
    window->content()->begin(Operation::capacity(important));
    QWidget* sheet = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (sheet = ShownWindowOf("importantSheet")) != nullptr; },
                                kLoadedMs));
    auto* heading = sheet->findChild<QLabel*>(QStringLiteral("heading"));
    ASSERT_TRUE(heading);
    EXPECT_EQ(heading->text(), present::diskName(important) + QStringLiteral(" holds the running system")) << "on its face";
    EXPECT_EQ(ShownAs(sheet, heading->text()), Named(heading->text()));
    sheet->close();
    ASSERT_TRUE(QTest::qWaitFor([] { return !ShownWindowOf("importantSheet"); }, kLoadedMs));
  }
}

// A stick whose firmware names it with bidirectional controls, and one
// named in Hebrew letters with a number: under a window manager the main
// window goes by the name and the app's name in their order, and the erase
// chosen with the keys asks "Erase <name> now?" and says what the stick
// becomes, each word where the sentence puts it, as the box draws it.
TEST(TitlesOnX, ADevicesNameLeavesTheTitleAndTheEraseConfirmationInOrder) {
  NEED_X();
  NEED_TOOLS("openbox", "xprop");
  using testing_fakes::DiskJson;
  using testing_fakes::UsbDisk;
  const QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  std::unique_ptr<Background> manager = xtest::StartWindowManager(env);
  ASSERT_TRUE(manager) << "the window manager did not start";
  const QString hebrew = QStringLiteral("\u05D3\u05D9\u05E1\u05E7 2");
  const struct {
    const char* what;
    QString name;   // the stick's name as its firmware reports it
    QString read;   // what a person reads of it
    QString shown;  // what the sentences hold
    QString title;  // the main window's title
  } cases[] = {
      {"a hostile name", QStringLiteral("abc\u202Edcba xyz\u200F\u202B evil"), QStringLiteral("abcdcba xyz evil"),
       QStringLiteral("abcdcba xyz evil"), QStringLiteral("abcdcba xyz evil — Platterly")},
      // A title bar that takes a line's direction from its first letter
      // (Openbox's, through Pango) finds a left-to-right mark in front.
      {"a name in Hebrew letters", hebrew, hebrew, QChar(0x2068) + hebrew + QChar(0x2069),
       QChar(0x200E) + (QChar(0x2068) + hebrew + QChar(0x2069)) + QStringLiteral(" — Platterly")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const QJsonObject sda = DiskJson("sda", "Internal", 500'107'862'016, true);
    const QByteArray name = c.name.toUtf8();
    QJsonObject stick = UsbDisk("sdb", name.constData(), 16'008'609'792, name.constData(), "1000");
    QJsonObject usb = stick.value(u"usb").toObject();
    usb.remove(u"vendor");  // the stick goes by its model alone
    stick.insert(u"usb", usb);
    StickApp on(sda, stick);
    MainWindow* window = on.OpenOnTheStick();
    ASSERT_TRUE(window);
    EXPECT_EQ(ShownAs(window, c.title), Named(c.title)) << "the main window";

    Choose(window, QStringLiteral("Erase …"));
    QWidget* sheet = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (sheet = ShownWindowOf("eraseSheet")) != nullptr; }, kLoadedMs));
    EXPECT_EQ(ShownAs(sheet, QStringLiteral("Erase ") + c.shown + u'?'), Named(QStringLiteral("Erase ") + c.shown + u'?'));
    ASSERT_TRUE(QTest::qWaitForWindowActive(sheet, kLoadedMs));
    XDo({QStringLiteral("key"), QStringLiteral("Return")});
    QMessageBox* confirmation = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (confirmation = ShownBox("eraseConfirmation")) != nullptr; },
                                kLoadedMs));
    EXPECT_EQ(confirmation->text().toStdString(), (QStringLiteral("Erase ") + c.shown + QStringLiteral(" now?")).toStdString());
    EXPECT_EQ(confirmation->informativeText().toStdString(),
              (QStringLiteral("All data on ") + c.shown +
               QStringLiteral(" (16.01\u00A0GB) is deleted. It becomes exFAT “Untitled”."))
                  .toStdString());
    EXPECT_EQ(ShownAs(confirmation, confirmation->text()), Named(QStringLiteral("Erase ") + c.shown + QStringLiteral(" now?")));
    for (const char* label : {"qt_msgbox_label", "qt_msgbox_informativelabel"}) {
      auto* drawn = confirmation->findChild<QLabel*>(QLatin1String(label));
      ASSERT_TRUE(drawn) << label;
      EXPECT_TRUE(testing_support::ReadsInOrderAround(drawn->text(), c.read, drawn->font()))
          << drawn->text().toStdString();
    }
    EscapeTheEraseConfirmationAndSheet(confirmation, sheet);
  }
}

// Every text a person or a screen reader meets in a window that would break
// its line or reorder the words around it: a control character, a line or
// paragraph separator, or a bidirectional control that is no closed
// isolate; each with where it is.
std::vector<std::string> BrokenTexts(QWidget* window) {
  std::vector<std::string> broken;
  const auto check = [&](const QWidget* w, const char* what, const QString& text) {
    bool bad = StripStrayBidiControls(text) != text;
    for (const QChar c : text) {
      const char16_t u = c.unicode();
      bad = bad || u < 0x20 || (u >= 0x7f && u <= 0x9f) || u == 0x2028 || u == 0x2029;
    }
    if (bad) {
      broken.push_back(w->metaObject()->className() + std::string(" ") + w->objectName().toStdString() + " " +
                       what + ": " + text.toStdString());
    }
  };
  std::vector<QWidget*> widgets{window};
  for (QWidget* w : window->findChildren<QWidget*>()) {
    if (w->isVisibleTo(window)) widgets.push_back(w);
  }
  for (QWidget* w : widgets) {
    check(w, "window title", w->windowTitle());
    check(w, "tooltip", w->toolTip());
    if (QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w)) {
      check(w, "accessible name", a->text(QAccessible::Name));
      check(w, "accessible description", a->text(QAccessible::Description));
    }
    if (auto* label = qobject_cast<QLabel*>(w)) check(w, "text", label->text());
    if (auto* elided = qobject_cast<ElidedLabel*>(w)) check(w, "whole text", elided->fullText());
    if (auto* button = qobject_cast<QAbstractButton*>(w)) check(w, "text", button->text());
    if (auto* box = qobject_cast<QMessageBox*>(w)) {
      check(w, "text", box->text());
      check(w, "informative text", box->informativeText());
    }
  }
  return broken;
}

// Whether a visible label of the window shows the text whole.
bool ShowsText(QWidget* window, const QString& text) {
  for (QLabel* label : window->findChildren<QLabel*>()) {
    if (!label->isVisibleTo(window)) continue;
    auto* elided = qobject_cast<ElidedLabel*>(label);
    if ((elided ? elided->fullText() : label->text()).contains(text)) return true;
  }
  return false;
}

// A stick whose name, as its firmware reports it, holds a line separator
// and a right-to-left override, and whose volume's label a paragraph
// separator: the app reads the name on one line and in order, "PLTRTEST
// SATA", wherever it shows it, the same everywhere: the main window's
// title, the disk list and the report, the questions before a capacity
// test and a secure erase, the erase sheet and its question, the tray's
// panel, and the notification once the stick got worse; the volume as
// "Backups". No text of those windows holds a line break or a stray
// bidirectional control.
TEST(TitlesOnX, ANameWithLineSeparatorsReadsOnOneLineEverywhere) {
  NEED_X();
  NEED_TOOLS("openbox", "xprop");
  using testing_fakes::DiskJson;
  using testing_fakes::ReportJson;
  using testing_fakes::ReportsJson;
  using testing_fakes::UsbDisk;
  const QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  std::unique_ptr<Background> manager = xtest::StartWindowManager(env);
  ASSERT_TRUE(manager) << "the window manager did not start";
  const QByteArray model = QStringLiteral("PLTR\u2028TEST\u202E SATA").toUtf8();
  const QString read = QStringLiteral("PLTRTEST SATA");
  const QJsonObject sda = DiskJson("sda", "Internal", 500'107'862'016, true);
  QJsonObject stick = UsbDisk("sdb", model.constData(), 16'008'609'792, model.constData(), "1000");
  QJsonObject usb = stick.value(u"usb").toObject();
  usb.remove(u"vendor");  // the stick goes by its model alone
  stick.insert(u"usb", usb);
  stick.insert(u"volumes", QJsonArray{QJsonObject{
                               {"id", "sdb1"}, {"name", QStringLiteral("Back\u2029ups")}, {"bytes", 1'000'000'000}}});
  StickApp on(sda, stick);
  const auto reports = [&](const char* level) {
    QJsonObject report = ReportJson(stick, true, "stick-drive", level);
    report.insert(u"model", QString::fromUtf8(model));  // the drive's own, read over USB
    return ReportsJson({ReportJson(sda, true), report});
  };
  on.app.engine.AnswerAnyInfo(reports("GOOD"));
  MainWindow* window = on.OpenOnTheStick();
  ASSERT_TRUE(window);
  EXPECT_EQ(ShownAs(window, read + QStringLiteral(" — Platterly")), Named(read + QStringLiteral(" — Platterly")));
  auto* list = window->findChild<SidebarView*>();
  ASSERT_TRUE(list);
  EXPECT_TRUE(ShowsText(list, read)) << "the disk list";
  EXPECT_TRUE(ShowsText(window, read + QStringLiteral(" · sdb"))) << "the report's subtitle";
  EXPECT_EQ(BrokenTexts(window), std::vector<std::string>{}) << "the main window";

  // The questions before the jobs that erase the stick name it and its
  // volume; each is closed with Escape.
  const struct {
    const char* item;
    const char* box;
  } questions[] = {{"Check real capacity …", "capacityConfirmation"}, {"Erase Securely …", "wipeConfirmation"}};
  for (const auto& q : questions) {
    SCOPED_TRACE(q.item);
    Choose(window, QString::fromUtf8(q.item));
    QMessageBox* box = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (box = ShownBox(q.box)) != nullptr; }, kLoadedMs));
    EXPECT_TRUE(box->informativeText().contains(read)) << box->informativeText().toStdString();
    EXPECT_TRUE(box->informativeText().contains(QStringLiteral(": Backups ("))) << box->informativeText().toStdString();
    EXPECT_EQ(BrokenTexts(box), std::vector<std::string>{});
    ASSERT_TRUE(FocusOn(CancelOf(box)));
    XDo({QStringLiteral("key"), QStringLiteral("Escape")});
    ASSERT_TRUE(QTest::qWaitFor([&] { return !ShownBox(q.box); }, kLoadedMs));
  }

  Choose(window, QStringLiteral("Erase …"));
  QWidget* sheet = nullptr;
  ASSERT_TRUE(QTest::qWaitFor([&] { return (sheet = ShownWindowOf("eraseSheet")) != nullptr; }, kLoadedMs));
  EXPECT_EQ(ShownAs(sheet, QStringLiteral("Erase ") + read + u'?'), Named(QStringLiteral("Erase ") + read + u'?'));
  EXPECT_EQ(sheet->findChild<QLabel*>(QStringLiteral("onItNow"))->text(), u"On it now: Backups (1\u00A0GB)");
  EXPECT_EQ(BrokenTexts(sheet), std::vector<std::string>{});
  ASSERT_TRUE(FocusOn(sheet->findChild<QLineEdit*>(QStringLiteral("name"))));
  XDo({QStringLiteral("key"), QStringLiteral("Return")});
  QMessageBox* confirmation = nullptr;
  ASSERT_TRUE(QTest::qWaitFor([&] { return (confirmation = ShownBox("eraseConfirmation")) != nullptr; },
                              kLoadedMs));
  EXPECT_EQ(confirmation->text(), QStringLiteral("Erase ") + read + QStringLiteral(" now?"));
  EXPECT_EQ(BrokenTexts(confirmation), std::vector<std::string>{});
  EscapeTheEraseConfirmationAndSheet(confirmation, sheet);

  // The tray's panel.
  StatusMenu panel(*on.app.model, {});
  panel.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel, kLoadedMs));
  EXPECT_TRUE(ShowsText(&panel, read)) << "the tray's panel";
  EXPECT_EQ(BrokenTexts(&panel), std::vector<std::string>{}) << "the tray's panel";

  // The stick got worse: the notification names it as the windows do.
  on.app.engine.AnswerAnyInfo(reports("BAD"));
  on.app.Refresh();
  ASSERT_FALSE(on.app.notifications.added.empty()) << "no notification";
  EXPECT_EQ(on.app.notifications.added.back().title, read + QStringLiteral(" is failing"));
}

// Gives a keysym a key of its own on the X server's keyboard, as a layout
// that holds the character has; false when no key is free. Without it
// xdotool binds a spare key for one press and takes it back at once, and
// the app, reading the new mapping only then, finds nothing on the key.
bool GiveAKeyTo(xcb_keysym_t keysym) {
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  bool bound = false;
  if (!xcb_connection_has_error(c)) {
    const xcb_setup_t* setup = xcb_get_setup(c);
    const int first = setup->min_keycode;
    const int count = setup->max_keycode - setup->min_keycode + 1;
    xcb_get_keyboard_mapping_reply_t* map = xcb_get_keyboard_mapping_reply(
        c, xcb_get_keyboard_mapping(c, setup->min_keycode, static_cast<std::uint8_t>(count)), nullptr);
    if (map) {
      const int per = map->keysyms_per_keycode;
      const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(map);
      // The highest key that has nothing on it.
      for (int k = count - 1; k >= 0 && !bound; --k) {
        bool empty = true;
        for (int i = 0; i < per; ++i) empty = empty && syms[k * per + i] == 0;
        if (!empty) continue;
        std::vector<xcb_keysym_t> row(static_cast<std::size_t>(per), 0);
        row[0] = keysym;
        if (per > 1) row[1] = keysym;
        xcb_void_cookie_t done = xcb_change_keyboard_mapping_checked(
            c, 1, static_cast<xcb_keycode_t>(first + k), static_cast<std::uint8_t>(per), row.data());
        xcb_generic_error_t* error = xcb_request_check(c, done);
        bound = error == nullptr;
        std::free(error);
      }
      std::free(map);
    }
  }
  xcb_disconnect(c);
  return bound;
}

// The important-disk sheet's parts.
struct ImportantSheet {
  QWidget* sheet = nullptr;
  QLabel* heading = nullptr;
  QLabel* message = nullptr;
  QLineEdit* typed = nullptr;
  QPushButton* confirm = nullptr;
  bool complete() const { return sheet && heading && message && typed && confirm; }
};

// Return on the erase sheet, and Erase in the last question, with the keys;
// then, after the pause between the sheets and the disks listed anew, the
// important-disk sheet (incomplete when something did not show). check
// sees the last question first.
ImportantSheet OnToTheImportantSheet(StickApp& on, const std::function<void(QMessageBox&)>& check = {}) {
  XDo({QStringLiteral("key"), QStringLiteral("Return")});
  QMessageBox* confirmation = nullptr;
  if (!QTest::qWaitFor([&] { return (confirmation = ShownBox("eraseConfirmation")) != nullptr; }, kLoadedMs))
    return {};
  if (check) check(*confirmation);
  QAbstractButton* eraseNow = nullptr;
  for (QAbstractButton* b : confirmation->buttons()) {
    if (b->text() == u"Erase") eraseNow = b;
  }
  if (!eraseNow || !FocusOn(eraseNow)) return {};
  XDo({QStringLiteral("key"), QStringLiteral("space")});
  ImportantSheet important;
  static_cast<void>(QTest::qWaitFor([&] {
    on.app.scheduler.Advance(std::chrono::milliseconds(350));
    on.app.engine.RunAll();
    return (important.sheet = ShownWindowOf("importantSheet")) != nullptr;
  }, kLoadedMs));
  if (!important.sheet) return {};
  important.heading = important.sheet->findChild<QLabel*>(QStringLiteral("heading"));
  important.message = important.sheet->findChild<QLabel*>(QStringLiteral("message"));
  important.typed = important.sheet->findChild<QLineEdit*>(QStringLiteral("typed"));
  important.confirm = important.sheet->findChild<QPushButton*>(QStringLiteral("confirm"));
  return important;
}

// A stick whose backup volume is labelled with bidirectional controls only,
// erased with the keys under a window manager: a name typed with U+202E
// RIGHT-TO-LEFT OVERRIDE is refused where it is typed, so that Return asks
// nothing; a plain one leads to the last question and then to the
// important-disk sheet, which neither shows nor asks for the empty label but
// for the stick's name, and typing that name enables "Erase Anyway".
TEST(KeysOnX, TheEraseAsksOnlyForWhatCanBeTyped) {
  NEED_X();
  NEED_TOOLS("openbox", "xprop");
  using testing_fakes::DiskJson;
  using testing_fakes::UsbDisk;
  const QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  std::unique_ptr<Background> manager = xtest::StartWindowManager(env);
  ASSERT_TRUE(manager) << "the window manager did not start";
  const QJsonObject sda = DiskJson("sda", "Internal", 500'107'862'016, true);
  QJsonObject stick = UsbDisk("sdb", "Flash Disk", 16'008'609'792, "Flash Disk", "1000");
  stick.insert(u"volumes", QJsonArray{QJsonObject{{"id", "sdb1"},
                                                  {"name", QStringLiteral("\u202E\u2066\u200F")},
                                                  {"bytes", 1'000'000'000},
                                                  {"backup", true}}});
  stick.insert(u"time_machine", true);
  StickApp on(sda, stick);
  MainWindow* window = on.OpenOnTheStick();
  ASSERT_TRUE(window);

  Choose(window, QStringLiteral("Erase …"));
  QWidget* sheet = nullptr;
  ASSERT_TRUE(QTest::qWaitFor([&] { return (sheet = ShownWindowOf("eraseSheet")) != nullptr; }, kLoadedMs));
  auto* name = sheet->findChild<QLineEdit*>(QStringLiteral("name"));
  auto* note = sheet->findChild<QLabel*>(QStringLiteral("note"));
  auto* erase = sheet->findChild<QPushButton*>(QStringLiteral("erase"));
  ASSERT_TRUE(name && note && erase);
  EXPECT_EQ(sheet->findChild<QLabel*>(QStringLiteral("onItNow"))->text(), u"On it now: sdb1 (1\u00A0GB)");
  ASSERT_TRUE(FocusOn(name));
  const auto typeName = [&](const QString& text) {
    XDo({QStringLiteral("key"), QStringLiteral("ctrl+a"), QStringLiteral("BackSpace")});
    XDo({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("30"), text});
    return QTest::qWaitFor([&] { return name->text() == text; }, kLoadedMs);
  };
  ASSERT_TRUE(GiveAKeyTo(0x100202E)) << "no free key for U+202E";
  QTest::qWait(300);  // the app reads the new mapping
  ASSERT_TRUE(typeName(QStringLiteral("ab")));
  XDo({QStringLiteral("key"), QStringLiteral("U202E")});
  XDo({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("30"), QStringLiteral("dc")});
  const QString hostile = QStringLiteral("ab\u202Edc");
  ASSERT_TRUE(QTest::qWaitFor([&] { return name->text() == hostile; }, kLoadedMs))
      << "typed: " << name->text().toStdString();
  EXPECT_EQ(note->text(), u"The name contains a character that is not allowed.");
  EXPECT_FALSE(erase->isEnabled());
  XDo({QStringLiteral("key"), QStringLiteral("Return")});
  QTest::qWait(300);
  EXPECT_FALSE(ShownBox("eraseConfirmation")) << "Return asks nothing for a refused name";

  ASSERT_TRUE(typeName(QStringLiteral("Photos")));
  EXPECT_TRUE(erase->isEnabled());
  const ImportantSheet important = OnToTheImportantSheet(on, [](QMessageBox& confirmation) {
    EXPECT_EQ(confirmation.informativeText(),
              u"All data on SanDisk Flash Disk (16.01\u00A0GB) is deleted. It becomes exFAT “Photos”.");
  });
  ASSERT_TRUE(important.complete());
  auto [shown, heading, message, typed, confirm] = important;
  EXPECT_EQ(heading->text(), u"SanDisk Flash Disk holds backups");
  EXPECT_EQ(ShownAs(important.sheet, heading->text()), Named(heading->text()));
  EXPECT_EQ(message->text(),
            u"Erase destroys everything on it: sdb1 (1\u00A0GB). Type the volume's name to go on – "
            u"this cannot be undone.");
  EXPECT_EQ(typed->placeholderText(), u"Type “SanDisk Flash Disk”");
  EXPECT_FALSE(confirm->isEnabled());
  ASSERT_TRUE(FocusOn(typed));
  XDo({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("30"), QStringLiteral("SanDisk Flash Disk")});
  EXPECT_TRUE(QTest::qWaitFor([&] { return confirm->isEnabled(); }, kLoadedMs))
      << "typed: " << typed->text().toStdString();
  XDo({QStringLiteral("key"), QStringLiteral("Escape")});
  ASSERT_TRUE(QTest::qWaitFor([] { return !ShownWindowOf("importantSheet"); }, kLoadedMs));
  EXPECT_EQ(on.sheets.runs.runnersMade, 0) << "Escape erases nothing";
}

// The erase of a stick whose backup volume is labelled "Données", from the
// listing the real engine made of real volumes in the test guest (exFAT
// labels with letters outside ASCII, a bidirectional control, blanks, a
// quote, a backslash and "$"): the sheets name the volumes as they are, and
// typing the label as it is, with the keys, enables "Erase Anyway".
TEST(KeysOnX, TheEraseAsksForALabelAsTheEngineListsIt) {
  NEED_X();
  NEED_TOOLS("openbox", "xprop");
  QFile golden(QStringLiteral(PLATTERLY_TESTDATA "/cli/guest-labels-list.golden.json"));
  ASSERT_TRUE(golden.open(QIODevice::ReadOnly));
  QJsonObject sda, stick;
  for (const QJsonValue& d : QJsonDocument::fromJson(golden.readAll()).object()[u"disks"].toArray()) {
    const QString id = d[u"id"].toString();
    if (id == u"sda") sda = d.toObject();
    if (id == u"sdb") stick = d.toObject();
  }
  ASSERT_FALSE(sda.isEmpty() || stick.isEmpty());
  const QString label = QStringLiteral("Donn\u00E9es");
  const QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  std::unique_ptr<Background> manager = xtest::StartWindowManager(env);
  ASSERT_TRUE(manager) << "the window manager did not start";
  StickApp on(sda, stick);
  MainWindow* window = on.OpenOnTheStick();
  ASSERT_TRUE(window);

  Choose(window, QStringLiteral("Erase …"));
  QWidget* sheet = nullptr;
  ASSERT_TRUE(QTest::qWaitFor([&] { return (sheet = ShownWindowOf("eraseSheet")) != nullptr; }, kLoadedMs));
  auto* onItNow = sheet->findChild<QLabel*>(QStringLiteral("onItNow"));
  auto* erase = sheet->findChild<QPushButton*>(QStringLiteral("erase"));
  ASSERT_TRUE(onItNow && erase);
  // The Hebrew label set apart from the sentence around it, the override
  // dropped.
  const QString volumes = label + QStringLiteral(
      " (50.3\u00A0MB), \u2068\u05D2\u05D9\u05D1\u05D5\u05D9\u2069 (50.3\u00A0MB), Backups "
      "(50.3\u00A0MB), a \"b\\c $d (50.3\u00A0MB)");
  EXPECT_EQ(onItNow->text(), QStringLiteral("On it now: ") + volumes);
  ASSERT_TRUE(QTest::qWaitForWindowActive(sheet, kLoadedMs));
  const ImportantSheet important = OnToTheImportantSheet(on);
  ASSERT_TRUE(important.complete());
  auto [shown, heading, message, typed, confirm] = important;
  EXPECT_EQ(heading->text(), QStringLiteral("QEMU QEMU USB HARDDRIVE holds backups (“") + label +
                                QStringLiteral("”)"));
  EXPECT_EQ(message->text(), QStringLiteral("Erase destroys everything on it: ") + volumes +
                                 QStringLiteral(". Type the volume's name to go on – this cannot be "
                                                "undone."));
  EXPECT_EQ(typed->placeholderText(), QStringLiteral("Type “") + label + u'”');
  EXPECT_FALSE(confirm->isEnabled());
  // The keyboard has no key for "é" until one is given it, as a French
  // layout has.
  ASSERT_TRUE(GiveAKeyTo(0x00E9)) << "no free key for é";
  QTest::qWait(300);  // the app reads the new mapping
  ASSERT_TRUE(FocusOn(typed));
  XDo({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("30"), label});
  EXPECT_TRUE(QTest::qWaitFor([&] { return confirm->isEnabled(); }, kLoadedMs))
      << "typed: " << typed->text().toStdString();
  EXPECT_EQ(typed->text(), label);
  XDo({QStringLiteral("key"), QStringLiteral("Escape")});
  ASSERT_TRUE(QTest::qWaitFor([] { return !ShownWindowOf("importantSheet"); }, kLoadedMs));
  EXPECT_EQ(on.sheets.runs.runnersMade, 0) << "Escape erases nothing";
}

}  // namespace
}  // namespace platterly::app::ui

int main(int argc, char** argv) {
  return platterly::xtest::RunTestsOnOwnXServer(argc, argv);
}
