// The app as a person starts it, on a real X server (Xvfb): its window lists
// this machine's disks as the engine does, a second launch raises it instead
// of starting another app, and with a tray host (trayer) a login launch in
// tray mode lives in the tray, whose icon opens the panel, and the window
// opens wholly on screens smaller than its first size, with a window
// manager (Openbox) and a panel and without. What the app shows is read from
// the running app itself (`platterly-app --status`) and from the X server
// (xdotool, xwininfo, xprop).
//
// Needs Xvfb, trayer, xdotool, xwininfo, xprop and openbox; skipped without
// them, except under CI (CI=true), where a missing tool fails the test.
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMargins>
#include <QProcess>
#include <QRect>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "core/file_system_test_support.h"
#include "core/temp_folder_test_support.h"
#include "core/test_requirements.h"
#include "x_test_support.h"

namespace {

using platterly::xtest::Background;
using platterly::xtest::CloseWindow;
using platterly::xtest::Eventually;
using platterly::xtest::kLoadedMs;
using platterly::xtest::RunTool;

const QString kApp = QStringLiteral(PLATTERLY_APP);
const QString kEngine = QStringLiteral(PLATTERLY_ENGINE);

// One desktop session: an X server of its own, and the folders of a user
// of its own (runtime, settings, data), so that the test's app is alone.
class Session {
 public:
  // screen: the X server's screen, "WIDTHxHEIGHTxDEPTH".
  explicit Session(const char* screen = "1280x800x24") {
    for (const char* sub : {"run", "config", "data"}) QDir(home_.path()).mkpath(QString::fromLatin1(sub));
    QFile::setPermissions(home_.filePath(QStringLiteral("run")),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // The X server picks a display nobody uses and writes its number
    // (-displayfd) once it takes connections: a number chosen here from
    // the displays' files could be taken by another test starting at the
    // same moment, and a server's socket file appears before it listens.
    // -noreset: by default the server resets when its last client leaves
    // and drops every connection still being set up, so a program starting
    // (trayer) would lose its display to an xdotool query ending just then.
    x_ = std::make_unique<Background>(QStringLiteral("Xvfb"),
                                      QStringList{QStringLiteral("-displayfd"), QStringLiteral("1"),
                                                  QStringLiteral("-noreset"),
                                                  QStringLiteral("-screen"), QStringLiteral("0"),
                                                  QString::fromLatin1(screen), QStringLiteral("-nolisten"),
                                                  QStringLiteral("tcp")},
                                      QProcessEnvironment::systemEnvironment(), /*keepOutput=*/true);
    bool number = false;
    const int n = x_->Line(kLoadedMs).toInt(&number);
    if (number) display_ = QStringLiteral(":%1").arg(n);
    ready_ = number;
    env_ = QProcessEnvironment::systemEnvironment();
    env_.insert(QStringLiteral("DISPLAY"), display_);
    env_.insert(QStringLiteral("HOME"), home_.path());
    env_.insert(QStringLiteral("XDG_RUNTIME_DIR"), home_.filePath(QStringLiteral("run")));
    env_.insert(QStringLiteral("XDG_CONFIG_HOME"), home_.filePath(QStringLiteral("config")));
    env_.insert(QStringLiteral("XDG_DATA_HOME"), home_.filePath(QStringLiteral("data")));
    env_.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env_.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
  }

  bool ready() const { return ready_; }
  const QProcessEnvironment& env() const { return env_; }
  const QString& display() const { return display_; }

  // The app's own settings file, as QSettings finds it.
  void Settings(const QByteArray& ini) {
    QDir(home_.path()).mkpath(QStringLiteral("config/Norvale"));
    QFile file(home_.filePath(QStringLiteral("config/Norvale/Platterly.conf")));
    file.open(QIODevice::WriteOnly);
    file.write(ini);
  }

  std::unique_ptr<Background> Start(const QString& program, const QStringList& args = {}) {
    return std::make_unique<Background>(program, args, env_);
  }

  // What the running app shows; empty when none answers.
  QJsonObject Status() {
    int status = 0;
    const QString out = RunTool(kApp, {QStringLiteral("--status")}, env_, &status);
    if (status != 0) return {};
    return QJsonDocument::fromJson(out.toUtf8()).object();
  }

  // The X windows whose name is exactly the given one and that are viewable.
  QStringList VisibleWindows(const QString& name) {
    return platterly::xtest::VisibleWindows(env_, name);
  }
  // A tray host on the session's display; null when it did not start.
  std::unique_ptr<Background> StartTrayHost() { return platterly::xtest::StartTrayHost(env_); }

 private:
  QTemporaryDir home_;
  QString display_;
  QProcessEnvironment env_;
  std::unique_ptr<Background> x_;
  bool ready_ = false;
};

QStringList Ids(const QJsonArray& disks) {
  QStringList ids;
  for (const QJsonValue& d : disks) ids << d.toObject().value(QStringLiteral("id")).toString();
  return ids;
}

bool MainVisible(const QJsonObject& status) {
  for (const QJsonValue& w : status.value(QStringLiteral("windows")).toArray()) {
    const QJsonObject o = w.toObject();
    if (o.value(QStringLiteral("id")).toString() == u"main" && o.value(QStringLiteral("visible")).toBool()) return true;
  }
  return false;
}

// Waits until the app shows its window with the disks read and the detail
// column decided; status: what it showed last.
bool Settled(Session& session, QJsonObject& status) {
  return Eventually([&] {
    status = session.Status();
    return MainVisible(status) && !status.value(QStringLiteral("loading")).toBool(true) &&
           !status.value(QStringLiteral("detail")).toString().isEmpty();
  }, 90'000);
}

int MainWindows(const QJsonObject& status) {
  int n = 0;
  for (const QJsonValue& w : status.value(QStringLiteral("windows")).toArray()) {
    if (w.toObject().value(QStringLiteral("id")).toString() == u"main") ++n;
  }
  return n;
}

TEST(AppOnX, WindowListsThisMachinesDisksAndASecondLaunchRaisesIt) {
  NEED_TOOLS("Xvfb", "xdotool");
  Session session;
  ASSERT_TRUE(session.ready()) << "Xvfb did not start";
  // What the engine itself lists here.
  const QJsonObject list = QJsonDocument::fromJson(
      RunTool(kEngine, {QStringLiteral("list"), QStringLiteral("--json")}, session.env()).toUtf8()).object();
  const QStringList expected = Ids(list.value(QStringLiteral("disks")).toArray());

  auto app = session.Start(kApp);
  QJsonObject status;
  ASSERT_TRUE(Settled(session, status)) << QJsonDocument(status).toJson().toStdString();
  EXPECT_EQ(Ids(status.value(QStringLiteral("disks")).toArray()), expected);
  if (!expected.isEmpty()) {
    EXPECT_EQ(status.value(QStringLiteral("detail")).toString(), QStringLiteral("report"));
    for (const QJsonValue& d : status.value(QStringLiteral("disks")).toArray()) {
      EXPECT_FALSE(d.toObject().value(QStringLiteral("name")).toString().isEmpty()) << "every row names its disk";
    }
  }
  EXPECT_TRUE(status.value(QStringLiteral("windowOpen")).toBool());
  // The window is titled by the disk it shows, then the app.
  QString title;
  for (const QJsonValue& w : status.value(QStringLiteral("windows")).toArray()) {
    if (w.toObject().value(QStringLiteral("id")).toString() == u"main") {
      title = w.toObject().value(QStringLiteral("title")).toString();
    }
  }
  EXPECT_TRUE(title.endsWith(QStringLiteral("Platterly"))) << title.toStdString();
  EXPECT_EQ(session.VisibleWindows(QStringLiteral(".*Platterly")).size(), 1) << "one mapped main window";

  // A second launch hands over to the first and ends.
  int second = -1;
  RunTool(kApp, {}, session.env(), &second);
  EXPECT_EQ(second, 0);
  status = session.Status();
  EXPECT_EQ(MainWindows(status), 1);
  EXPECT_TRUE(app->running());
}

// Without a tray host a login launch in tray mode keeps its window: the app
// never ends up with nothing on the screen.
TEST(AppOnX, LoginLaunchWithoutTrayHostKeepsTheWindow) {
  NEED_TOOLS("Xvfb", "xdotool");
  Session session;
  ASSERT_TRUE(session.ready());
  session.Settings("[General]\nmenuBarMode=true\n");
  auto app = session.Start(kApp, {QStringLiteral("--login-item")});
  QJsonObject status;
  ASSERT_TRUE(Eventually([&] {
    status = session.Status();
    return MainVisible(status);
  }, 60'000));
  QThread::msleep(1000);
  status = session.Status();
  EXPECT_TRUE(MainVisible(status)) << QJsonDocument(status).toJson().toStdString();
  EXPECT_FALSE(status.value(QStringLiteral("tray")).toObject().value(QStringLiteral("available")).toBool());
}

// With a tray host the login launch lives in the tray: no window, the icon
// on the tray, and a click on it opens the panel; launching the app again
// brings the window.
TEST(AppOnX, LoginLaunchInTrayModeLivesInTheTray) {
  NEED_TOOLS("Xvfb", "trayer", "xdotool", "xwininfo");
  Session session;
  ASSERT_TRUE(session.ready());
  auto tray = session.StartTrayHost();
  ASSERT_TRUE(tray) << "the tray host did not start";
  session.Settings("[General]\nmenuBarMode=true\n");
  auto app = session.Start(kApp, {QStringLiteral("--login-item")});

  QJsonObject status;
  ASSERT_TRUE(Eventually([&] {
    status = session.Status();
    const QJsonObject t = status.value(QStringLiteral("tray")).toObject();
    return t.value(QStringLiteral("visible")).toBool() && !MainVisible(status);
  }, 60'000)) << QJsonDocument(status).toJson().toStdString();
  EXPECT_FALSE(status.value(QStringLiteral("windowOpen")).toBool());

  // The icon is the app's window inside the tray host's panel.
  const QString tree = RunTool(QStringLiteral("xwininfo"), {QStringLiteral("-root"), QStringLiteral("-tree")}, session.env());
  const QRegularExpression icon(QStringLiteral(R"re("Platterly": \("platterly-app" "Platterly"\)\s+(\d+)x(\d+)\+-?\d+\+-?\d+\s+\+(-?\d+)\+(-?\d+))re"));
  QRegularExpressionMatch found;
  for (auto it = icon.globalMatch(tree); it.hasNext();) {
    const auto m = it.next();
    if (m.captured(1).toInt() <= 32) found = m;  // the tray icon, not a window
  }
  ASSERT_TRUE(found.hasMatch()) << tree.toStdString();
  const int x = found.captured(3).toInt() + found.captured(1).toInt() / 2;
  const int y = found.captured(4).toInt() + found.captured(2).toInt() / 2;
  RunTool(QStringLiteral("xdotool"),
      {QStringLiteral("mousemove"), QString::number(x), QString::number(y), QStringLiteral("click"), QStringLiteral("1")},
      session.env());
  EXPECT_TRUE(Eventually([&] {
    return session.Status().value(QStringLiteral("tray")).toObject().value(QStringLiteral("panelOpen")).toBool();
  }, kLoadedMs));

  int second = -1;
  RunTool(kApp, {}, session.env(), &second);
  EXPECT_EQ(second, 0);
  EXPECT_TRUE(Eventually([&] {
    status = session.Status();
    return MainVisible(status) && status.value(QStringLiteral("windowOpen")).toBool();
  }, kLoadedMs)) << QJsonDocument(status).toJson().toStdString();
}

// The tray host goes away while the app lives in it (a panel that restarts
// or crashes): the main window comes back, so that the app never runs on
// with neither a window nor an icon to reach it by.
TEST(AppOnX, WhenTheTrayHostGoesAwayTheWindowComesBack) {
  NEED_TOOLS("Xvfb", "trayer", "xdotool");
  Session session;
  ASSERT_TRUE(session.ready());
  auto tray = session.StartTrayHost();
  ASSERT_TRUE(tray) << "the tray host did not start";
  session.Settings("[General]\nmenuBarMode=true\n");
  auto app = session.Start(kApp, {QStringLiteral("--login-item")});
  QJsonObject status;
  ASSERT_TRUE(Eventually([&] {
    status = session.Status();
    return status.value(QStringLiteral("tray")).toObject().value(QStringLiteral("visible")).toBool() &&
           !MainVisible(status);
  }, 60'000)) << QJsonDocument(status).toJson().toStdString();

  tray.reset();  // trayer ends, and its panel with the icon goes
  EXPECT_TRUE(Eventually([&] {
    status = session.Status();
    return MainVisible(status) && status.value(QStringLiteral("windowOpen")).toBool();
  }, kLoadedMs)) << QJsonDocument(status).toJson().toStdString();
  EXPECT_EQ(session.VisibleWindows(QStringLiteral(".*Platterly")).size(), 1) << "mapped on the screen";
  EXPECT_TRUE(app->running());
}

// Linux has no Dock. Without a tray host, closing the app's last window
// ends the app, so that it never runs on unseen; with one, the app stays
// in the tray, its icon shown while no window is open, even with the tray
// setting off.
void CloseTheLastWindow(bool trayHost) {
  {
    const char* what = trayHost ? "with a tray host" : "without a tray host";
    Session session;
    ASSERT_TRUE(session.ready()) << what;
    std::unique_ptr<Background> tray;
    if (trayHost) {
      tray = session.StartTrayHost();
      ASSERT_TRUE(tray) << what << ": the tray host did not start";
    }
    auto app = session.Start(kApp);
    QJsonObject status;
    ASSERT_TRUE(Eventually([&] {
      status = session.Status();
      return MainVisible(status);
    }, 60'000)) << what;
    EXPECT_FALSE(status.value(QStringLiteral("tray")).toObject().value(QStringLiteral("visible")).toBool())
        << what << ": no icon while the window is open";
    const QStringList windows = session.VisibleWindows(QStringLiteral(".*Platterly"));
    ASSERT_EQ(windows.size(), 1) << what;
    ASSERT_TRUE(CloseWindow(session.display(), windows[0].toUInt())) << what;
    if (!trayHost) {
      EXPECT_TRUE(app->Ended(kLoadedMs)) << "the app ended";
      return;
    }
    EXPECT_TRUE(Eventually([&] {
      status = session.Status();
      return !MainVisible(status) &&
             status.value(QStringLiteral("tray")).toObject().value(QStringLiteral("visible")).toBool();
    }, kLoadedMs)) << QJsonDocument(status).toJson().toStdString();
    EXPECT_FALSE(app->Ended(500)) << "the app stays in the tray";
  }
}

TEST(AppOnX, WithoutATrayHostClosingTheLastWindowEndsTheApp) {
  NEED_TOOLS("Xvfb", "xdotool");
  CloseTheLastWindow(false);
}

TEST(AppOnX, WithATrayHostClosingTheLastWindowLeavesTheAppInTheTray) {
  NEED_TOOLS("Xvfb", "trayer", "xdotool");
  CloseTheLastWindow(true);
}

// A tray host of the StatusNotifierItem kind (KDE's, GNOME's AppIndicator
// extension) reads the icon's words over D-Bus; a screen reader hears what
// the host makes of them. The app's item is titled "Platterly" and its
// tooltip's title is the icon's label, "Platterly: " and the disks' health.
TEST(AppOnX, WithAStatusNotifierHostTheItemCarriesTheLabel) {
  NEED_TOOLS("Xvfb", "dbus-run-session");
  Session session;
  ASSERT_TRUE(session.ready());
  // The host's watcher on a bus of the test's own; it prints the bus's
  // address, then each item that registers with it.
  QProcess watcher;
  watcher.start(QStringLiteral("dbus-run-session"), {QStringLiteral("--"), QStringLiteral(PLATTERLY_SNI_WATCHER)});
  ASSERT_TRUE(watcher.waitForStarted(10'000));
  auto line = [&watcher](const char* prefix) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 60'000) {
      while (watcher.canReadLine()) {
        const QString l = QString::fromUtf8(watcher.readLine()).trimmed();
        if (l.startsWith(QLatin1String(prefix))) return l.mid(static_cast<qsizetype>(std::strlen(prefix)));
      }
      watcher.waitForReadyRead(1'000);
    }
    return QString();
  };
  const QString address = line("ADDRESS ");
  ASSERT_FALSE(address.isEmpty()) << "the private bus did not start";
  QProcessEnvironment env = session.env();
  env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address);
  session.Settings("[General]\nmenuBarMode=true\n");
  {
    Background app(kApp, {}, env);
    const QStringList item = line("ITEM ").split(u' ');
    ASSERT_EQ(item.size(), 2) << "the app's icon did not register with the watcher";
    QDBusConnection bus = QDBusConnection::connectToBus(address, QStringLiteral("host"));
    auto property = [&](const char* name) {
      QDBusMessage get = QDBusMessage::createMethodCall(item[0], item[1],
                                                        QStringLiteral("org.freedesktop.DBus.Properties"),
                                                        QStringLiteral("Get"));
      get << QStringLiteral("org.kde.StatusNotifierItem") << QString::fromLatin1(name);
      const QDBusMessage reply = bus.call(get);
      return reply.arguments().isEmpty() ? QVariant() : reply.arguments().front().value<QDBusVariant>().variant();
    };
    EXPECT_EQ(property("Title").toString(), QStringLiteral("Platterly"));
    // ToolTip: (icon name, icon pixmaps, title, text).
    const QDBusArgument tip = property("ToolTip").value<QDBusArgument>();
    QString icon, title, text;
    tip.beginStructure();
    tip >> icon;
    tip.beginArray();
    while (!tip.atEnd()) {
      int width = 0, height = 0;
      QByteArray pixels;
      tip.beginStructure();
      tip >> width >> height >> pixels;
      tip.endStructure();
    }
    tip.endArray();
    tip >> title >> text;
    tip.endStructure();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^Platterly: (Good|Caution|Bad|Unknown)$")).match(title).hasMatch())
        << title.toStdString();
  }
  QDBusConnection::disconnectFromBus(QStringLiteral("host"));
  watcher.closeWriteChannel();
  if (!watcher.waitForFinished(5'000)) {
    watcher.kill();
    watcher.waitForFinished(5'000);
  }
}

// The numbers xprop prints for a property ("_NET_WORKAREA(CARDINAL) = 0,
// 24, 1366, 744"); empty when it has none.
QList<int> Cardinals(const QString& xprop) {
  QList<int> numbers;
  const qsizetype at = xprop.indexOf(u'=');
  if (at < 0) return numbers;
  for (const QString& n : xprop.mid(at + 1).split(u',')) numbers << n.trimmed().toInt();
  return numbers;
}

// The main window opens wholly on screens smaller than its first size
// (1180 × 760), as the X server has it: the window with the frame a window
// manager puts around it inside the screen's area for windows (the screen
// without the panel at its top), so that the toolbar at its top and the
// sidebar's refresh at its bottom are on the screen.
void OpensWhollyOnSmallScreens(bool managed) {
  for (const char* screen : {"1366x768x24", "1280x720x24", "900x600x24"}) {
    SCOPED_TRACE(screen);
    Session session(screen);
    ASSERT_TRUE(session.ready());
    std::unique_ptr<Background> manager, panel;
    QRect available(QPoint(0, 0), QSize(QString::fromLatin1(screen).section(u'x', 0, 0).toInt(),
                                        QString::fromLatin1(screen).section(u'x', 1, 1).toInt()));
    if (managed) {
      manager = platterly::xtest::StartWindowManager(session.env());
      ASSERT_TRUE(manager) << "the window manager did not start";
      panel = platterly::xtest::StartTrayHost(session.env(), /*reserve=*/true);  // a panel along the top
      ASSERT_TRUE(panel) << "the panel did not start";
      QList<int> area;
      ASSERT_TRUE(Eventually([&] {
        area = Cardinals(RunTool(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_WORKAREA")},
                                 session.env()));
        return area.size() >= 4 && area[1] > 0;
      }, kLoadedMs)) << "the window manager left no room for the panel";
      available = QRect(area[0], area[1], area[2], area[3]);
    }
    auto app = session.Start(kApp);
    QStringList windows;
    ASSERT_TRUE(Eventually([&] {
      windows = session.VisibleWindows(QStringLiteral(".*Platterly"));
      return windows.size() == 1;
    }, 60'000));
    // Where the window is, frame and all, once it has settled.
    QRect outer, last;
    int steady = 0;
    Eventually([&] {
      const QString info = RunTool(QStringLiteral("xwininfo"), {QStringLiteral("-id"), windows[0]}, session.env());
      auto value = [&info](const char* name) {
        const qsizetype at = info.indexOf(QString::fromLatin1(name));
        return at < 0 ? -1 : info.mid(at + qsizetype(std::strlen(name))).section(u'\n', 0, 0).trimmed().toInt();
      };
      QRect client(value("Absolute upper-left X:"), value("Absolute upper-left Y:"), value("Width:"),
                   value("Height:"));
      const QList<int> frame = Cardinals(RunTool(
          QStringLiteral("xprop"), {QStringLiteral("-id"), windows[0], QStringLiteral("_NET_FRAME_EXTENTS")},
          session.env()));
      outer = frame.size() == 4 ? client.marginsAdded(QMargins(frame[0], frame[2], frame[1], frame[3])) : client;
      steady = outer == last ? steady + 1 : 0;
      last = outer;
      return steady >= 3;
    }, kLoadedMs);
    EXPECT_TRUE(available.contains(outer))
        << "the window at " << outer.x() << "," << outer.y() << " " << outer.width() << "×" << outer.height()
        << " on the area " << available.x() << "," << available.y() << " " << available.width() << "×"
        << available.height();
    // It takes what room there is, up to its first size.
    EXPECT_TRUE(outer.width() >= std::min(1180, available.width() - 40) &&
                outer.height() >= std::min(760, available.height() - 40))
        << outer.width() << "×" << outer.height();
    // Its content as the app shows it once it has read the disks (the
    // refresh gives way to a spinner while it reads): the toolbar and the
    // refresh inside the window, on the screen.
    QJsonObject status;
    ASSERT_TRUE(Settled(session, status)) << QJsonDocument(status).toJson().toStdString();
    const QJsonObject shown = status.value(QStringLiteral("window")).toObject();
    for (const char* part : {"toolbar", "refresh"}) {
      const QJsonArray r = shown.value(QString::fromLatin1(part)).toArray();
      ASSERT_EQ(r.size(), 4) << part << " " << QJsonDocument(status).toJson().toStdString();
      const QRect at(r[0].toInt(), r[1].toInt(), r[2].toInt(), r[3].toInt());
      EXPECT_TRUE(!at.isEmpty() && outer.contains(at) && available.contains(at))
          << part << " at " << at.x() << "," << at.y() << " " << at.width() << "×" << at.height();
    }
  }
}

TEST(AppOnX, TheWindowOpensWhollyOnSmallScreens) {
  NEED_TOOLS("Xvfb", "xdotool", "xwininfo", "xprop");
  OpensWhollyOnSmallScreens(false);
}

TEST(AppOnX, TheWindowOpensWhollyOnSmallScreensUnderAWindowManagerAndAPanel) {
  NEED_TOOLS("Xvfb", "xdotool", "xwininfo", "xprop", "openbox", "trayer");
  OpensWhollyOnSmallScreens(true);
}

// The menu popped up in the app, by its name and items ("—" a divider);
// empty when none is.
QString PopUp(const QJsonObject& status) {
  const QJsonObject popup = status.value(QStringLiteral("popup")).toObject();
  if (popup.isEmpty()) return {};
  QStringList items;
  for (const QJsonValue& item : popup.value(QStringLiteral("items")).toArray()) items << item.toString();
  return popup.value(QStringLiteral("name")).toString() + QStringLiteral(": ") + items.join(QStringLiteral(" | "));
}

// The keyboard alone, on this machine's first disk: on the disk list, where
// focus starts, and after Tab to "Read test", the Menu key or Shift+F10
// opens the operations menu (the X server sends the Menu key as a request
// for a context menu); a right-click on the toolbar offers nothing, and the
// toolbar stays. On a bare X server and under a window manager.
void TheMenuKeyOpensTheOperations(bool managed) {
  Session session;
  ASSERT_TRUE(session.ready());
  std::unique_ptr<Background> manager;
  if (managed) {
    manager = platterly::xtest::StartWindowManager(session.env());
    ASSERT_TRUE(manager) << "the window manager did not start";
  }
  auto app = session.Start(kApp);
  QJsonObject status;
  ASSERT_TRUE(Settled(session, status)) << QJsonDocument(status).toJson().toStdString();
  if (status.value(QStringLiteral("detail")).toString() != u"report") {
    if (qEnvironmentVariable("CI") == u"true") FAIL() << "the engine lists no disk here";
    GTEST_SKIP() << "the engine lists no disk here";
  }
  auto key = [&](const char* name) {
    RunTool(QStringLiteral("xdotool"), {QStringLiteral("key"), QString::fromLatin1(name)}, session.env());
  };
  const QStringList windows = session.VisibleWindows(QStringLiteral(".*Platterly"));
  ASSERT_EQ(windows.size(), 1);
  // Keys go to the window: a window manager activates it when asked;
  // without one, the X server's input focus is set on it directly.
  RunTool(QStringLiteral("xdotool"),
          {managed ? QStringLiteral("windowactivate") : QStringLiteral("windowfocus"), QStringLiteral("--sync"),
           windows[0]},
          session.env());
  auto focusOnReadTest = [&] {
    for (int tabs = 0; tabs < 40; ++tabs) {
      if (session.Status().value(QStringLiteral("focus")).toString() == u"readTest") return true;
      key("Tab");
    }
    return false;
  };
  // A disk that is not internal offers more; this machine's disks are.
  const QString operations = QStringLiteral(
      "operationsMenu: Quick read test | Full surface scan … | Used-drive check | Benchmark | — | "
      "Rescue copy … | Repair unreadable sectors …");
  auto opensOperations = [&](const char* opens) {
    key(opens);
    QString shown;
    EXPECT_TRUE(Eventually([&] { return (shown = PopUp(session.Status())).startsWith(u"operationsMenu"); }, kLoadedMs))
        << shown.toStdString();
    EXPECT_TRUE(shown == operations || shown.startsWith(operations + QStringLiteral(" | —"))) << shown.toStdString();
    key("Escape");
    EXPECT_TRUE(Eventually([&] { return PopUp(session.Status()).isEmpty(); }, kLoadedMs));
  };
  // Focus starts on the disk list, where the keys open the operations too.
  EXPECT_TRUE(Eventually([&] { return session.Status().value(QStringLiteral("focus")).toString() == u"diskList"; },
                         kLoadedMs));
  for (const char* opens : {"Menu", "shift+F10"}) {
    SCOPED_TRACE(std::string("on the disk list: ") + opens);
    opensOperations(opens);
  }
  for (const char* opens : {"Menu", "shift+F10"}) {
    SCOPED_TRACE(opens);
    ASSERT_TRUE(focusOnReadTest()) << "Tab reaches Read test";
    opensOperations(opens);
  }
  // A right-click on the toolbar's free space: nothing to hide it with.
  const QJsonArray toolbar =
      session.Status().value(QStringLiteral("window")).toObject().value(QStringLiteral("toolbar")).toArray();
  ASSERT_EQ(toolbar.size(), 4);
  RunTool(QStringLiteral("xdotool"),
          {QStringLiteral("mousemove"), QString::number(toolbar[0].toInt() + 12),
           QString::number(toolbar[1].toInt() + toolbar[3].toInt() / 2), QStringLiteral("click"), QStringLiteral("3")},
          session.env());
  QThread::msleep(700);
  status = session.Status();
  EXPECT_EQ(PopUp(status).toStdString(), "") << "a right-click on the toolbar";
  EXPECT_EQ(status.value(QStringLiteral("window")).toObject().value(QStringLiteral("toolbar")).toArray().size(), 4)
      << "the toolbar is still there";
}

TEST(AppOnX, TheMenuKeyOpensTheOperations) {
  NEED_TOOLS("Xvfb", "xdotool");
  TheMenuKeyOpensTheOperations(false);
}

TEST(AppOnX, TheMenuKeyOpensTheOperationsUnderAWindowManager) {
  NEED_TOOLS("Xvfb", "xdotool", "xprop", "openbox");
  TheMenuKeyOpensTheOperations(true);
}

// The readings of the drive's history file in the folder, oldest first:
// each one's level and CRC error count ("GOOD/0").
QStringList StoredReadings(const QString& folder) {
  const QStringList files = QDir(folder).entryList({QStringLiteral("*.json")}, QDir::Files);
  if (files.size() != 1) return {};
  QFile file(QDir(folder).filePath(files[0]));
  if (!file.open(QIODevice::ReadOnly)) return {};
  QStringList readings;
  for (const QJsonValue& s : QJsonDocument::fromJson(file.readAll()).object().value(u"snapshots").toArray()) {
    readings << s.toObject().value(u"level").toString() + u'/' +
                    QString::number(s.toObject().value(u"crcErrors").toInteger(-1));
  }
  return readings;
}

// The app beside an engine of the test's, as the app finds its engine in
// an install: it lists one SATA drive and reports it as the file named by
// PLATTERLY_TEST_REPORT says.
class StandInEngine {
 public:
  StandInEngine() {
    app_ = bin_.filePath(QStringLiteral("platterly-app"));
    if (!QFile::copy(kApp, app_)) return;
    QFile engine(bin_.filePath(QStringLiteral("platterly")));
    if (!engine.open(QIODevice::WriteOnly)) return;
    engine.write("#!/bin/sh\ncase \"$1\" in\n  list) cat \"$PLATTERLY_TEST_LIST\" ;;\n"
                 "  info) cat \"$PLATTERLY_TEST_REPORT\" ;;\n  *) exit 2 ;;\nesac\n");
    engine.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QFile recorded(QStringLiteral(PLATTERLY_TESTDATA "/app/reports/info-sata.json"));
    if (!recorded.open(QIODevice::ReadOnly)) return;
    document_ = QJsonDocument::fromJson(recorded.readAll()).object();
    drive_ = document_.value(u"reports").toArray().at(0).toObject();
    list_ = bin_.filePath(QStringLiteral("list.json"));
    QFile f(list_);
    if (!f.open(QIODevice::WriteOnly)) return;
    f.write(QJsonDocument(QJsonObject{{"schema", 1}, {"disks", QJsonArray{drive_.value(u"disk")}}}).toJson());
    ready_ = true;
  }
  bool ready() const { return ready_; }
  const QString& app() const { return app_; }
  // A file for the reports of one session.
  QString ReportFile(const char* name) const { return bin_.filePath(QString::fromLatin1(name)); }
  // A session's environment with this engine reporting from report_file.
  QProcessEnvironment Env(QProcessEnvironment env, const QString& report_file) const {
    env.insert(QStringLiteral("PLATTERLY_TEST_LIST"), list_);
    env.insert(QStringLiteral("PLATTERLY_TEST_REPORT"), report_file);
    return env;
  }
  // What the engine reports from then on in the report file.
  bool Report(const QString& path, const char* level, int pending, int crc_errors) const {
    QJsonObject r = drive_;
    QJsonObject health = r.value(u"health").toObject();
    health.insert(QStringLiteral("level"), QString::fromLatin1(level));
    r.insert(QStringLiteral("health"), health);
    QJsonObject values = r.value(u"values").toObject();
    values.insert(QStringLiteral("pending"), pending);
    values.insert(QStringLiteral("crc_errors"), crc_errors);
    r.insert(QStringLiteral("values"), values);
    QJsonObject d = document_;
    d.insert(QStringLiteral("reports"), QJsonArray{r});
    QFile f(path + QStringLiteral(".new"));
    if (!f.open(QIODevice::WriteOnly) || f.write(QJsonDocument(d).toJson()) < 0) return false;
    f.close();
    return ::rename(QFile::encodeName(f.fileName()).constData(), QFile::encodeName(path).constData()) == 0;
  }
  // The drive's key in the history.
  QString HistoryKey() const { return QStringLiteral("id:") + drive_.value(u"drive_id").toString(); }

 private:
  QTemporaryDir bin_;
  QString app_, list_;
  QJsonObject document_, drive_;
  bool ready_ = false;
};

// Two desktop sessions of one user, each with its display and runtime
// folder, and one home: an instance of the app in each records the same
// drive into one history. The second's CAUTION reading stays when the
// first, which read the history before that was written, stores its next
// reading (Ctrl+R in its window).
TEST(AppOnX, TwoInstancesWithOneHomeKeepEachOthersReadings) {
  NEED_TOOLS("Xvfb", "xdotool");
  StandInEngine engine;
  ASSERT_TRUE(engine.ready());
  const QString app = engine.app();
  auto report = [&](const QString& path, const char* level, int pending, int crc_errors) {
    return engine.Report(path, level, pending, crc_errors);
  };

  Session first, second;
  ASSERT_TRUE(first.ready() && second.ready()) << "Xvfb did not start";
  const QString data = first.env().value(QStringLiteral("XDG_DATA_HOME"));
  const QString history = data + QStringLiteral("/Platterly/History");
  auto environment = [&](const Session& session, const QString& report_file) {
    QProcessEnvironment env = engine.Env(session.env(), report_file);
    env.insert(QStringLiteral("XDG_DATA_HOME"), data);  // one home
    return env;
  };
  const QString first_report = engine.ReportFile("first.json");
  const QString second_report = engine.ReportFile("second.json");
  const QProcessEnvironment first_env = environment(first, first_report);
  const QProcessEnvironment second_env = environment(second, second_report);
  QStringList stored;
  auto holds = [&](const QStringList& want) {
    return Eventually([&] { return (stored = StoredReadings(history)) == want; }, 90'000);
  };

  ASSERT_TRUE(report(first_report, "GOOD", 0, 0));
  Background first_app(app, {}, first_env);
  ASSERT_TRUE(holds({QStringLiteral("GOOD/0")})) << stored.join(u' ').toStdString();

  ASSERT_TRUE(report(second_report, "CAUTION", 8, 0));
  Background second_app(app, {}, second_env);
  ASSERT_TRUE(holds({QStringLiteral("GOOD/0"), QStringLiteral("CAUTION/0")})) << stored.join(u' ').toStdString();

  // The first session's drive has a transfer error more; Ctrl+R in its
  // window reads it again.
  ASSERT_TRUE(report(first_report, "GOOD", 0, 1));
  const QStringList windows = platterly::xtest::VisibleWindows(first_env, QStringLiteral(".*Platterly"));
  ASSERT_EQ(windows.size(), 1);
  RunTool(QStringLiteral("xdotool"), {QStringLiteral("windowfocus"), QStringLiteral("--sync"), windows[0]}, first_env);
  RunTool(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("ctrl+r")}, first_env);
  EXPECT_TRUE(Eventually([&] { return (stored = StoredReadings(history)).size() >= 2 && stored.last() == u"GOOD/1"; },
                         90'000))
      << stored.join(u' ').toStdString();
  // The first window may read its drive once more before that (a refresh
  // of its start that comes late on a busy machine, or the machine's own
  // disks coming or going): such a reading is GOOD/0 again, after the
  // second session's, and takes nothing from it.
  QStringList kept = stored;
  while (kept.size() > 3 && kept[kept.size() - 2] == u"GOOD/0") kept.removeAt(kept.size() - 2);
  EXPECT_EQ(kept.join(u' ').toStdString(), "GOOD/0 CAUTION/0 GOOD/1")
      << "the second session's CAUTION reading is kept: " << stored.join(u' ').toStdString();
}

// The app with its output and its log read by the test, line by line.
std::unique_ptr<Background> StartLogged(const QString& app, QProcessEnvironment env) {
  env.insert(QStringLiteral("QT_FORCE_STDERR_LOGGING"), QStringLiteral("1"));
  return std::make_unique<Background>(QStringLiteral("/bin/sh"),
                                      QStringList{QStringLiteral("-c"), QStringLiteral("exec \"$0\" 2>&1"), app}, env,
                                      /*keepOutput=*/true);
}

// The lines of the history's log that come within timeout_ms, until one
// ends with `last` (when given).
QStringList HistoryLog(Background& app, int timeout_ms, const QString& last = {}) {
  QStringList lines;
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < timeout_ms) {
    const QString line = app.Line(static_cast<int>(std::max<qint64>(1, timeout_ms - clock.elapsed())));
    if (line.isEmpty() && !app.running()) break;
    if (!line.contains(u"history")) continue;
    lines << line;
    if (!last.isEmpty() && line.endsWith(last)) break;
  }
  return lines;
}

// The History folder on a full file system (a 64 KiB tmpfs, filled, in a
// mount namespace of the test's own), as a person's home can be: a reading
// the app takes there leaves the drive's 68 earlier readings byte for byte,
// nothing beside them, and one line in the log; so does quitting with the
// disk still full. Launched again with room, every earlier reading is
// there with the new one; full again, a reading waits in the running app
// and is written with the drive's next reading (Ctrl+R) once there is room.
TEST(AppOnX, AFullDiskNeverCostsTheHistoryAReading) {
  NEED_TOOLS("Xvfb", "xdotool");
  APPCORE_REQUIRE_ROOT();
  StandInEngine engine;
  ASSERT_TRUE(engine.ready());
  Session session;
  ASSERT_TRUE(session.ready()) << "Xvfb did not start";
  const QString report = engine.ReportFile("report.json");
  const QProcessEnvironment env = engine.Env(session.env(), report);
  const QString history = env.value(QStringLiteral("XDG_DATA_HOME")) + QStringLiteral("/Platterly/History");
  platterly::app::testing_fs::FullFileSystem full(history);
  ASSERT_EQ(full.error(), QString());

  // 68 readings a day apart, as a history written over two months holds.
  const QString key = engine.HistoryKey();
  const QString name = QString::fromLatin1(
      QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha256).first(16).toHex() + ".json");
  const QString file = QDir(history).filePath(name);
  QJsonArray snapshots;
  const QDateTime now = QDateTime::currentDateTimeUtc();
  for (int day = 69; day > 1; --day) {
    snapshots.append(QJsonObject{{"crcErrors", 0},
                                 {"date", now.addDays(-day).toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'Z'"))},
                                 {"level", "GOOD"},
                                 {"pending", 0},
                                 {"temperatureLimitC", 70}});
  }
  const QByteArray original =
      QJsonDocument(QJsonObject{{"key", key}, {"name", "PLTR TEST SATA"}, {"snapshots", snapshots}})
          .toJson(QJsonDocument::Compact);
  {
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly) && f.write(original) == original.size());
  }
  const QStringList earlier = StoredReadings(history);
  ASSERT_EQ(earlier.size(), 68);
  auto read = [&] {
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(unreadable)");
  };
  auto listed = [&] { return QDir(history).entryList(QDir::Files | QDir::Hidden, QDir::Name); };
  const QStringList names{QStringLiteral(".filler"), name};
  const QString kept = QStringLiteral("not written: no space left on device – its readings are kept for the next write");
  const QString lost =
      QStringLiteral("not written: no space left on device – it lost the readings that were only in memory");
  QStringList stored;

  {
    SCOPED_TRACE("a reading on a full disk, and quitting");
    ASSERT_TRUE(full.Fill());
    ASSERT_TRUE(engine.Report(report, "CAUTION", 8, 0));
    auto app = StartLogged(engine.app(), env);
    QStringList log = HistoryLog(*app, 90'000, kept);
    ASSERT_EQ(log.size(), 1) << log.join(u'\n').toStdString();
    EXPECT_EQ(log[0].toStdString(), (QStringLiteral("platterly.history: history ") + file + u' ' + kept).toStdString());
    EXPECT_EQ(read(), original) << "byte for byte";
    EXPECT_EQ(listed(), names) << "no cut or temporary file";

    QJsonObject status;
    ASSERT_TRUE(Settled(session, status));
    const QStringList windows = session.VisibleWindows(QStringLiteral(".*Platterly"));
    ASSERT_EQ(windows.size(), 1);
    ASSERT_TRUE(CloseWindow(session.display(), windows[0].toUInt()));
    log = HistoryLog(*app, kLoadedMs);
    ASSERT_TRUE(app->Ended(kLoadedMs)) << "the app ended";
    EXPECT_EQ(log.join(u'\n').toStdString(),
              (QStringLiteral("platterly.history: history ") + file + u' ' + lost).toStdString());
    EXPECT_EQ(read(), original) << "byte for byte";
    EXPECT_EQ(listed(), names);
  }
  full.MakeRoom();
  {
    SCOPED_TRACE("launched again with room, then full again");
    auto app = StartLogged(engine.app(), env);
    ASSERT_TRUE(Eventually([&] { return (stored = StoredReadings(history)).size() == 69; }, 90'000))
        << stored.size();
    EXPECT_EQ(stored.mid(0, 68), earlier) << "every earlier reading";
    EXPECT_EQ(stored.last(), u"CAUTION/0");

    QJsonObject status;
    ASSERT_TRUE(Settled(session, status));
    ASSERT_TRUE(full.Fill());
    const QByteArray before = read();
    ASSERT_TRUE(engine.Report(report, "CAUTION", 8, 3));
    const QStringList windows = session.VisibleWindows(QStringLiteral(".*Platterly"));
    ASSERT_EQ(windows.size(), 1);
    RunTool(QStringLiteral("xdotool"), {QStringLiteral("windowfocus"), QStringLiteral("--sync"), windows[0]}, env);
    RunTool(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("ctrl+r")}, env);
    const QStringList log = HistoryLog(*app, 90'000, kept);
    EXPECT_EQ(log.size(), 1) << log.join(u'\n').toStdString();
    EXPECT_EQ(read(), before) << "byte for byte";
    EXPECT_EQ(listed(), names);

    // Room again: the next reading of the drive (unchanged, so not stored
    // itself) writes the one that waited.
    full.MakeRoom();
    RunTool(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("ctrl+r")}, env);
    EXPECT_TRUE(Eventually([&] { return (stored = StoredReadings(history)).size() == 70; }, 90'000))
        << stored.join(u' ').toStdString();
    EXPECT_EQ(stored.mid(0, 68), earlier);
    EXPECT_EQ(stored.mid(68).join(u' ').toStdString(), "CAUTION/0 CAUTION/3");
  }
}

// The History folder on a disk whose fresh sectors fail to be written (an
// ext2 file system on a loop device over qemu-storage-daemon's blkdebug), as
// a dying disk's: the write goes into the page cache and fails only at the
// sync. The drive's earlier history stays byte for byte, on the disk too,
// nothing is left beside it, and the log says why, once for the reading
// and once when the app ends.
TEST(AppOnX, AHistoryOnAFailingDiskStaysAsItWas) {
  NEED_TOOLS("Xvfb", "xdotool", "qemu-storage-daemon", "mkfs.ext2", "dumpe2fs", "debugfs", "losetup");
  APPCORE_REQUIRE_ROOT();
  StandInEngine engine;
  ASSERT_TRUE(engine.ready());
  Session session;
  ASSERT_TRUE(session.ready()) << "Xvfb did not start";
  const QString key = engine.HistoryKey();
  const QString name = QString::fromLatin1(
      QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha256).first(16).toHex() + ".json");
  const QString relative = QStringLiteral("data/Platterly/History/") + name;
  const QByteArray original = QJsonDocument(QJsonObject{
      {"key", key},
      {"name", "PLTR TEST SATA"},
      {"snapshots", QJsonArray{QJsonObject{{"crcErrors", 0}, {"date", "2026-01-05T08:00:00Z"}, {"level", "GOOD"}}}}})
                                  .toJson(QJsonDocument::Compact);
  platterly::app::testing_fs::FileSystemWithFailingWrites disk({{relative, original}});
  ASSERT_EQ(disk.error(), QString());
  const QString report = engine.ReportFile("report.json");
  ASSERT_TRUE(engine.Report(report, "CAUTION", 8, 0));
  QProcessEnvironment env = engine.Env(session.env(), report);
  env.insert(QStringLiteral("XDG_DATA_HOME"), disk.path(QStringLiteral("data")));
  const QString file = disk.path(relative);
  auto read = [&] {
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(unreadable)");
  };
  const QString history = QFileInfo(file).path();

  auto app = StartLogged(engine.app(), env);
  const QString kept = QStringLiteral("not written: input/output error – its readings are kept for the next write");
  QStringList log = HistoryLog(*app, 90'000, kept);
  ASSERT_EQ(log.size(), 1) << log.join(u'\n').toStdString();
  EXPECT_EQ(log[0].toStdString(), (QStringLiteral("platterly.history: history ") + file + u' ' + kept).toStdString());
  EXPECT_EQ(read(), original) << "byte for byte";
  EXPECT_EQ(QDir(history).entryList(QDir::Files | QDir::Hidden), QStringList{name}) << "nothing beside it";

  QJsonObject status;
  ASSERT_TRUE(Settled(session, status));
  const QStringList windows = session.VisibleWindows(QStringLiteral(".*Platterly"));
  ASSERT_EQ(windows.size(), 1);
  ASSERT_TRUE(CloseWindow(session.display(), windows[0].toUInt()));
  log = HistoryLog(*app, kLoadedMs);
  ASSERT_TRUE(app->Ended(kLoadedMs)) << "the app ended";
  EXPECT_EQ(log.join(u'\n').toStdString(),
            (QStringLiteral("platterly.history: history ") + file +
             QStringLiteral(" not written: input/output error – it lost the readings that were only in memory"))
                .toStdString());
  EXPECT_EQ(read(), original);
  disk.Stop();
  EXPECT_EQ(disk.Stored(relative), original) << "what the disk holds";
  EXPECT_EQ(disk.Listed(QStringLiteral("data/Platterly/History")), QStringList{name});
}

// The window of the running app with the given id (an alert of Qt's own
// has none), as --status tells it; empty when none shows.
QJsonObject ShownWindow(const QJsonObject& status, const QString& id) {
  for (const QJsonValue& w : status.value(QStringLiteral("windows")).toArray()) {
    const QJsonObject o = w.toObject();
    if (o.value(QStringLiteral("id")).toString() == id && o.value(QStringLiteral("visible")).toBool()) return o;
  }
  return {};
}

void Key(const QProcessEnvironment& env, const char* name) {
  RunTool(QStringLiteral("xdotool"), {QStringLiteral("key"), QString::fromLatin1(name)}, env);
}

// Presses Tab until the control of that object name has the keyboard focus,
// at most `most` times; whether it got there.
bool TabTo(Session& session, const QProcessEnvironment& env, const QString& name, int most) {
  for (int tabs = 0; tabs <= most; ++tabs) {
    if (session.Status().value(QStringLiteral("focus")).toString() == name) return true;
    if (tabs < most) Key(env, "Tab");
  }
  return false;
}

// In the menu that has just popped up, presses Down until item is the active
// one, at most `most` times; the menu as last seen (empty when none showed).
QJsonObject DownTo(Session& session, const QProcessEnvironment& env, const QString& item, int most) {
  QJsonObject popup;
  for (int downs = 0; downs <= most; ++downs) {
    if (!Eventually([&] { return !(popup = session.Status().value(QStringLiteral("popup")).toObject()).isEmpty(); },
                    kLoadedMs)) {
      return {};
    }
    if (popup.value(QStringLiteral("active")).toString() == item || downs == most) break;
    Key(env, "Down");
  }
  return popup;
}

// Chooses "Export JSON …" of the report in the window with the keyboard, as
// a person does, and types path into the save panel's name field; "Yes" when
// the panel asks before it replaces a file. Fails the test when a step does
// not show.
void ExportJSONWithKeys(Session& session, const QProcessEnvironment& env, const QString& window,
                        const QString& path) {
  auto key = [&](const char* name) { Key(env, name); };
  QJsonObject status;
  auto shows = [&](const QString& id) {
    return Eventually([&] { return !ShownWindow(status = session.Status(), id).isEmpty(); }, kLoadedMs);
  };
  // Without a window manager the X server's input focus goes nowhere when
  // an alert closes: it is given back to the window.
  RunTool(QStringLiteral("xdotool"), {QStringLiteral("windowfocus"), QStringLiteral("--sync"), window}, env);
  // The share button, by Tab; its menu, by Space; its JSON item.
  ASSERT_TRUE(TabTo(session, env, QStringLiteral("share"), 40)) << "Tab reaches the share button";
  key("space");
  const QJsonObject popup = DownTo(session, env, QStringLiteral("Export JSON …"), 6);
  ASSERT_EQ(popup.value(QStringLiteral("active")).toString(), u"Export JSON …")
      << QJsonDocument(popup).toJson().toStdString();
  key("Return");
  ASSERT_TRUE(shows(QStringLiteral("savePanel"))) << QJsonDocument(status).toJson().toStdString();
  // The name field has the focus, with the proposed name in it.
  const bool there = QFileInfo::exists(path);
  key("ctrl+a");
  RunTool(QStringLiteral("xdotool"), {QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), path},
          env);
  key("Return");
  if (there) {
    // The save panel asks before it replaces a file.
    ASSERT_TRUE(shows(QString())) << QJsonDocument(status).toJson().toStdString();
    EXPECT_TRUE(ShownWindow(status, QString()).value(QStringLiteral("text")).toString().contains(u"already exists"));
    key("alt+y");
  }
}

// "Export JSON …" of a report into a folder on a full file system (a 64 KiB
// tmpfs, filled), over a file there and to a new name, chosen in the save
// panel with the keyboard as a person does: the failure is shown with the
// system's reason, the file there stays byte for byte, and no cut or
// temporary file is left.
TEST(AppOnX, ExportJSONToAFullDiskSaysSoAndKeepsTheFileThere) {
  NEED_TOOLS("Xvfb", "xdotool");
  APPCORE_REQUIRE_ROOT();
  StandInEngine engine;
  ASSERT_TRUE(engine.ready());
  Session session;
  ASSERT_TRUE(session.ready()) << "Xvfb did not start";
  const QString report = engine.ReportFile("report.json");
  ASSERT_TRUE(engine.Report(report, "GOOD", 0, 0));
  const QProcessEnvironment env = engine.Env(session.env(), report);
  const QString folder = env.value(QStringLiteral("HOME")) + QStringLiteral("/Documents");
  platterly::app::testing_fs::FullFileSystem full(folder);
  ASSERT_EQ(full.error(), QString());
  const QByteArray old = "{\"saved\":\"the week before\"}\n";
  {
    QFile f(QDir(folder).filePath(QStringLiteral("report.json")));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly) && f.write(old) == old.size());
  }
  ASSERT_TRUE(full.Fill());
  auto listed = [&] { return QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name); };
  const QStringList names = listed();

  Background app(engine.app(), {}, env);
  QJsonObject status;
  ASSERT_TRUE(Settled(session, status)) << QJsonDocument(status).toJson().toStdString();
  ASSERT_EQ(status.value(QStringLiteral("detail")).toString(), u"report");
  const QStringList windows = session.VisibleWindows(QStringLiteral(".*Platterly"));
  ASSERT_EQ(windows.size(), 1);

  for (const char* name : {"report.json", "new.json"}) {
    SCOPED_TRACE(name);
    ExportJSONWithKeys(session, env, windows[0], QDir(folder).filePath(QString::fromLatin1(name)));
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(Eventually([&] { return !ShownWindow(status = session.Status(), QStringLiteral("reportToolFailure")).isEmpty(); },
                           kLoadedMs))
        << QJsonDocument(status).toJson().toStdString();
    const QJsonObject failure = ShownWindow(status, QStringLiteral("reportToolFailure"));
    EXPECT_EQ(failure.value(QStringLiteral("text")).toString(), u"That did not work");
    EXPECT_EQ(failure.value(QStringLiteral("informativeText")).toString().toStdString(),
              std::string("The file “") + name + "” could not be saved: no space left on device");
    QFile f(QDir(folder).filePath(QStringLiteral("report.json")));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), old) << "byte for byte";
    EXPECT_EQ(listed(), names) << "no cut or temporary file";
    Key(env, "Return");  // OK
    ASSERT_TRUE(Eventually([&] { return ShownWindow(session.Status(), QStringLiteral("reportToolFailure")).isEmpty(); },
                           kLoadedMs));
  }
}

// "Export JSON …" to a name of 250 bytes, typed into the save panel: the
// report is saved under that name, no failure is shown, and nothing else is
// left beside it.
TEST(AppOnX, ExportJSONToALongNameSavesIt) {
  NEED_TOOLS("Xvfb", "xdotool");
  StandInEngine engine;
  ASSERT_TRUE(engine.ready());
  Session session;
  ASSERT_TRUE(session.ready()) << "Xvfb did not start";
  const QString report = engine.ReportFile("report.json");
  ASSERT_TRUE(engine.Report(report, "GOOD", 0, 0));
  const QProcessEnvironment env = engine.Env(session.env(), report);
  const QString folder = env.value(QStringLiteral("HOME")) + QStringLiteral("/Documents");
  ASSERT_TRUE(QDir().mkpath(folder));
  const QString name = QStringLiteral("PLTR TEST SATA ") + QString(230, u'r') + QStringLiteral(".json");
  ASSERT_EQ(QFile::encodeName(name).size(), 250);

  Background app(engine.app(), {}, env);
  QJsonObject status;
  ASSERT_TRUE(Settled(session, status)) << QJsonDocument(status).toJson().toStdString();
  const QStringList windows = session.VisibleWindows(QStringLiteral(".*Platterly"));
  ASSERT_EQ(windows.size(), 1);
  ExportJSONWithKeys(session, env, windows[0], QDir(folder).filePath(name));
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_TRUE(Eventually([&] { return QFileInfo::exists(QDir(folder).filePath(name)); }, kLoadedMs));
  EXPECT_FALSE(Eventually([&] { return !ShownWindow(status = session.Status(), QStringLiteral("reportToolFailure")).isEmpty(); },
                          2'000))
      << QJsonDocument(ShownWindow(status, QStringLiteral("reportToolFailure"))).toJson().toStdString();
  QFile saved(QDir(folder).filePath(name));
  ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
  EXPECT_FALSE(QJsonDocument::fromJson(saved.readAll()).isNull()) << "the report, as JSON";
  EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).join(u' '), name)
      << "nothing left beside it";
}

// The system's temporary folder full (TMPDIR a filled tmpfs) while the
// settings' own disk has room: a setting changed in the settings window with
// the keyboard is in the settings file once the app has quit, and nothing is
// left in either folder.
TEST(AppOnX, ASettingChangedWhileTheTemporaryFolderIsFullIsKept) {
  NEED_TOOLS("Xvfb", "xdotool");
  APPCORE_REQUIRE_ROOT();
  StandInEngine engine;
  ASSERT_TRUE(engine.ready());
  Session session;
  ASSERT_TRUE(session.ready()) << "Xvfb did not start";
  session.Settings("[General]\nmonitorInterval=3600\n");
  const QString report = engine.ReportFile("report.json");
  ASSERT_TRUE(engine.Report(report, "GOOD", 0, 0));
  QProcessEnvironment env = engine.Env(session.env(), report);
  const QString tmp = env.value(QStringLiteral("HOME")) + QStringLiteral("/tmp");
  platterly::app::testing_fs::FullFileSystem full(tmp);
  ASSERT_EQ(full.error(), QString());
  ASSERT_TRUE(full.Fill());
  env.insert(QStringLiteral("TMPDIR"), tmp);
  const QString settings_folder = env.value(QStringLiteral("XDG_CONFIG_HOME")) + QStringLiteral("/Norvale");
  auto all = [](const QString& path) {
    return QDir(path).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
  };

  Background app(engine.app(), {}, env);
  QJsonObject status;
  ASSERT_TRUE(Settled(session, status)) << QJsonDocument(status).toJson().toStdString();
  const QStringList windows = session.VisibleWindows(QStringLiteral(".*Platterly"));
  ASSERT_EQ(windows.size(), 1);
  auto key = [&](const char* name) { Key(env, name); };
  RunTool(QStringLiteral("xdotool"), {QStringLiteral("windowfocus"), QStringLiteral("--sync"), windows[0]}, env);
  // The window's first menu, by its mnemonic; its "Settings…" item.
  key("alt+p");
  const QJsonObject popup = DownTo(session, env, QStringLiteral("Settings…"), 8);
  ASSERT_EQ(popup.value(QStringLiteral("active")).toString(), u"Settings…")
      << QJsonDocument(popup).toJson().toStdString();
  key("Return");
  ASSERT_TRUE(Eventually([&] { return !ShownWindow(status = session.Status(), QStringLiteral("settings")).isEmpty(); },
                         kLoadedMs))
      << QJsonDocument(status).toJson().toStdString();
  const QStringList settings_window = session.VisibleWindows(QStringLiteral("Platterly Settings"));
  ASSERT_EQ(settings_window.size(), 1);
  RunTool(QStringLiteral("xdotool"), {QStringLiteral("windowfocus"), QStringLiteral("--sync"), settings_window[0]},
          env);
  // "Notify me when a disk gets worse", on by default: off with Space.
  ASSERT_TRUE(TabTo(session, env, QStringLiteral("notifications"), 20)) << "Tab reaches the notifications switch";
  key("space");
  key("Escape");
  ASSERT_TRUE(Eventually([&] { return ShownWindow(status = session.Status(), QStringLiteral("settings")).isEmpty(); },
                         kLoadedMs));
  // The last window closed, the app ends.
  ASSERT_TRUE(CloseWindow(session.display(), windows[0].toUInt()));
  ASSERT_TRUE(app.Ended(kLoadedMs)) << "the app quit";

  QFile file(QDir(settings_folder).filePath(QStringLiteral("Platterly.conf")));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(file.readAll().toStdString(), "[General]\nmonitorInterval=3600\nnotifications=false\n");
  EXPECT_EQ(all(settings_folder).join(u' ').toStdString(), "Platterly.conf") << "nothing left beside it";
  EXPECT_EQ(all(tmp).join(u' ').toStdString(), ".filler") << "nothing put into the temporary folder";
}

// Started where there is no desktop (an SSH session), the app says so in
// one line, points to the engine, and ends with a failure status instead of
// Qt's abort.
TEST(AppOnX, WithoutADisplayTheAppSaysWhatToUse) {
  QTemporaryDir home;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
    env.remove(QString::fromLatin1(name));
  }
  env.insert(QStringLiteral("HOME"), home.path());
  env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.path());
  struct Case {
    const char* what;
    const char* display;  // null: none
  };
  for (const Case& c : {Case{"no display at all", nullptr},
                        Case{"a display whose server is gone", ":391"}}) {
    QProcessEnvironment e = env;
    if (c.display) e.insert(QStringLiteral("DISPLAY"), QString::fromLatin1(c.display));
    QProcess p;
    p.setProcessEnvironment(e);
    p.start(kApp, {});
    ASSERT_TRUE(p.waitForFinished(30'000)) << c.what;
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit) << c.what << ": no abort";
    EXPECT_NE(p.exitCode(), 0) << c.what;
    const QString err = QString::fromUtf8(p.readAllStandardError());
    EXPECT_EQ(err.count(u'\n'), 1) << c.what << ": " << err.toStdString();
    EXPECT_TRUE(err.contains(u"needs a desktop session")) << err.toStdString();
    EXPECT_TRUE(err.contains(u"`platterly`")) << err.toStdString();
    EXPECT_FALSE(err.contains(u"Reinstalling")) << err.toStdString();
  }
}

}  // namespace

int main(int argc, char** argv) {
  const platterly::app::testing::OwnTemporaryFolder folder(argv[0]);
  if (!folder.made()) return 1;
  int result = 0;
  {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    result = RUN_ALL_TESTS();
  }
  return folder.Checked(result);
}
