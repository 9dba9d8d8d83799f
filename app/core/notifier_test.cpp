/*
 * Follows an alert from its wording to the notification shown, and a click back to the disk it
 * names. The first tests use an in-memory center; the later ones start a notification server on a
 * private D-Bus session and talk to it over real connections. Both kinds of center answer later,
 * so a test has to run the event loop before it looks at results. A click comes in through the
 * center's onActivate, passes through the notifier and ends in onOpen, again one turn of the event
 * loop later.
 */
#include "core/notifier.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include "core/dbus_notifications.h"
#include "core/monitor.h"
#include "core/test_requirements.h"

namespace platterly::app {
namespace {

using Counter = DriveChange::Counter;

// A center that grants or refuses as told and keeps what it was given.
class FakeCenter : public NotificationCenter {
 public:
  // Read when authorization is requested and copied into the pending answer, so it must be set
  // before post(); a later change does not affect a question already asked.
  bool grant = true;
  // Tells "asked and refused" (1) from "never asked" (0); both leave added empty.
  int asked = 0;
  std::vector<NotificationRequest> added;
  void requestAuthorization(std::function<void(bool)> done) override {
    ++asked;
    // Answered later, as a real center does.
    QTimer::singleShot(0, [done = std::move(done), g = grant] { done(g); });
  }
  void add(const NotificationRequest& r) override { added.push_back(r); }
};

// Registered defaults over a private ini file. The access sections alternate because members are
// built in declaration order: the directory first, then the settings in it, then the defaults that
// refer to those settings.
class Defaults {
 public:
  Defaults()
      : settings_(dir_.filePath(QStringLiteral("settings.ini")), QSettings::IniFormat),
        defaults(settings_) {
    registerDefaults(defaults);
  }

 private:
  QTemporaryDir dir_;
  QSettings settings_;

 public:
  UserDefaults defaults;
};

TEST(Notifier, TitlesAndBodies) {
  // The default locale is process-wide. The transfer error row depends on it: 12345 becomes
  // "12,345" only with a locale that groups by commas.
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  struct Case {
    const char* what;
    DriveAlert alert;
    const char* title;
    const char* body;
  };
  // The title comes from the first health change if there is one, then from a lone heat change,
  // and otherwise from the general wording. So a pending rise beside a health change appears in
  // the body only, while a pending rise with heat gives "has new problems".
  const Case cases[] = {
      {"good to bad alone", {"sdb", "Stick", {DriveChange::health(HealthLevel::good, HealthLevel::bad)}},
       "Stick is failing", "Health went from Good to Bad."},
      {"caution to bad and a pending rise: the health line first",
       {"sdb", "Stick",
        {DriveChange::health(HealthLevel::caution, HealthLevel::bad),
         DriveChange::counter(Counter::pending, 0, 3)}},
       "Stick is failing",
       "Health went from Caution to Bad.\nSectors waiting for reallocation: 3 (was 0). The surface "
       "is wearing – keep a current backup."},
      {"good to caution", {"sda", "WD Blue", {DriveChange::health(HealthLevel::good, HealthLevel::caution)}},
       "WD Blue needs attention", "Health went from Good to Caution."},
      {"one heat change", {"sda", "Disk", {DriveChange::hot(56, 55)}}, "Disk is running hot",
       "56 °C – it should stay below 55 °C. Check the airflow."},
      {"the example: a pending rise and heat",
       {"sdc", "Backup Disk", {DriveChange::counter(Counter::pending, 0, 8), DriveChange::hot(56, 55)}},
       "Backup Disk has new problems",
       "Sectors waiting for reallocation: 8 (was 0). The surface is wearing – keep a current "
       "backup.\n56 °C – it should stay below 55 °C. Check the airflow."},
      {"transfer errors advise the cable; counts are grouped",
       {"sdb", "Stick", {DriveChange::counter(Counter::crcErrors, 9, 12345)}},
       "Stick has new problems",
       "Transfer errors: 12,345 (was 9). Check the cable or the USB adapter."},
      {"control characters of the device name are left out",
       {"sdb", "Evil\x1b[31m\nStick", {DriveChange::hot(60, 55)}}, "Evil[31mStick is running hot",
       "60 °C – it should stay below 55 °C. Check the airflow."},
      {"so are its bidirectional controls",
       {"sdb", "abc\u202Edcba xyz\u200F\u202B evil", {DriveChange::hot(60, 55)}},
       "abcdcba xyz evil is running hot", "60 °C – it should stay below 55 °C. Check the airflow."},
      {"and its line and paragraph separators, as on every screen",
       {"sdb", "PLTR\u2028TEST\u2029 SATA", {DriveChange::hot(60, 55)}}, "PLTRTEST SATA is running hot",
       "60 °C – it should stay below 55 °C. Check the airflow."},
      {"a Hebrew name is set apart and the title begins left to right",
       {"sdb", "\u05D3\u05D9\u05E1\u05E7 2", {DriveChange::hot(60, 55)}},
       "\u200E\u2068\u05D3\u05D9\u05E1\u05E7 2\u2069 is running hot",
       "60 °C – it should stay below 55 °C. Check the airflow."},
  };
  for (const Case& c : cases) {
    const NotificationRequest r = Notifier::request(c.alert);
    // The expected texts hold characters such as the degree sign and the dash, so they are decoded
    // as UTF-8 before comparing.
    EXPECT_EQ(r.title, QString::fromUtf8(c.title)) << c.what;
    EXPECT_EQ(r.body, QString::fromUtf8(c.body)) << c.what;
    EXPECT_EQ(r.userInfo, (QVariantMap{{"disk", c.alert.diskID}})) << c.what;
    EXPECT_TRUE(r.defaultSound);
    // Upper-case hex digits in groups of 8, 4, 4, 4 and 12, without the braces QUuid adds by
    // default.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}$"))
                    .match(r.identifier)
                    .hasMatch())
        << r.identifier.toStdString();
  }
  // The same alert gets a new identifier with each request, so an identifier cannot serve to
  // recognise a repeated alert.
  EXPECT_NE(Notifier::request(cases[0].alert).identifier, Notifier::request(cases[0].alert).identifier);
}

TEST(Notifier, PostsOnlyWhenOnAndGranted) {
  const std::vector<DriveAlert> alerts = {
      {"sdb", "B", {DriveChange::hot(60, 55)}},
      {"sdc", "C", {DriveChange::health(HealthLevel::good, HealthLevel::bad)}},
  };
  struct Case {
    const char* what;
    bool notifications;
    bool grant;
    bool empty;
    int want_asked;
    std::vector<QString> want_titles;
  };
  const Case cases[] = {
      {"on and granted: one request per alert, in order", true, true, false, 1,
       {"B is running hot", "C is failing"}},
      {"refused: dropped silently", true, false, false, 1, {}},
      {"off: not even asked", false, true, false, 0, {}},
      {"no alerts: not asked", true, true, true, 0, {}},
  };
  for (const Case& c : cases) {
    // Each row gets its own settings and center, so counts start at zero. The notifier is declared
    // after both and is destroyed first, when it still has to clear the center's handler.
    Defaults d;
    d.defaults.setValue(QStringLiteral("notifications"), c.notifications);
    FakeCenter center;
    center.grant = c.grant;
    Notifier notifier(d.defaults, center);
    notifier.post(c.empty ? std::vector<DriveAlert>{} : alerts);
    // FakeCenter answers from a zero timer, so without running the event loop added would still be
    // empty in the granted row.
    QTest::qWait(10);
    EXPECT_EQ(center.asked, c.want_asked) << c.what;
    std::vector<QString> titles;
    for (const auto& r : center.added) titles.push_back(r.title);
    EXPECT_EQ(titles, c.want_titles) << c.what;
  }
}

TEST(Notifier, AClickOpensTheDiskItWasPostedFor) {
  Defaults d;
  FakeCenter center;
  Notifier notifier(d.defaults, center);
  std::vector<QString> opened;
  notifier.onOpen = [&](const QString& id) { opened.push_back(id); };
  // The notifier's constructor installs this handler. Calling an empty std::function would throw,
  // hence the assertion before the first use.
  ASSERT_TRUE(center.onActivate);
  center.onActivate({{"disk", QStringLiteral("sdb")}});
  EXPECT_TRUE(opened.empty()) << "on the main thread, after the click's own handling";
  // The number 7 is not a QString, and an empty map yields an invalid value. Both are turned down
  // before a timer is set, so only the first click can reach onOpen.
  center.onActivate({{"disk", 7}});
  center.onActivate({});
  QTest::qWait(10);
  EXPECT_EQ(opened, std::vector<QString>{"sdb"}) << "only a text under \"disk\" opens a disk";
}

// --- Against a notification server on a private bus ---------------------------------

// dbus-run-session with our notification server; the test's own connection
// to that bus.
class PrivateBus {
 public:
  // Blocks until the server has reported its address or a wait has run out. Any failure leaves
  // address_ empty, which is what ok() tests, so check ok() before connecting.
  explicit PrivateBus(bool absent = false) {
    // The "--" ends the options of dbus-run-session; the rest is the program to run on the new bus
    // and its arguments.
    QStringList args{QStringLiteral("--"), QStringLiteral(NOTIFICATION_TEST_SERVER)};
    if (absent) args << QStringLiteral("--absent");
    process_.start(QStringLiteral("dbus-run-session"), args);
    if (!process_.waitForStarted(5000)) return;
    // The line may arrive in pieces, so it is collected until its line feed. The ten seconds limit
    // each wait for more output, not the whole loop.
    QByteArray line;
    while (!line.endsWith('\n') && process_.waitForReadyRead(10000)) line += process_.readLine();
    if (!line.startsWith("ADDRESS ")) return;
    // "ADDRESS " is eight characters long; trimming removes the line feed.
    address_ = QString::fromUtf8(line.mid(8).trimmed());
  }
  ~PrivateBus() {
    // Qt keeps connections in a process-wide table by name. Dropping them here frees names such as
    // platterly-test-0 for the next PrivateBus, which would otherwise be handed the old
    // connection.
    for (const QString& name : names_) QDBusConnection::disconnectFromBus(name);
    // Gives the process end of input as the sign to finish; it is killed only if it still runs
    // five seconds later.
    process_.closeWriteChannel();
    if (!process_.waitForFinished(5000)) {
      process_.kill();
      process_.waitForFinished(5000);
    }
  }
  bool ok() const { return !address_.isEmpty(); }

  // A new connection of this test to the bus.
  QDBusConnection Connect() {
    // Asking Qt for a name already in use returns the existing connection. The running number
    // makes the second one, platterly-test-1, a separate participant on the bus.
    const QString name = QStringLiteral("platterly-test-%1").arg(names_.size());
    names_.push_back(name);
    return QDBusConnection::connectToBus(address_, name);
  }

  // What the server was sent, and a click as the server reports it.
  QJsonArray Received(QDBusConnection& bus) {
    // Blocks for the reply, a JSON text holding an array with one object per notification.
    QDBusReply<QString> r = bus.call(QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/test"),
        QStringLiteral("io.platterly.test.Notifications"), QStringLiteral("Received")));
    return QJsonDocument::fromJson(r.value().toUtf8()).array();
  }
  void Click(QDBusConnection& bus, uint id) {
    QDBusMessage m = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/test"),
        QStringLiteral("io.platterly.test.Notifications"), QStringLiteral("Click"));
    m << id << QStringLiteral("default");
    bus.call(m);
  }

 private:
  QProcess process_;
  QString address_;
  std::vector<QString> names_;
};

TEST(NotifierOnDBus, PostsToTheServerAndAClickOpensTheDisk) {
  APPCORE_REQUIRE_PROGRAM("dbus-run-session");
  PrivateBus bus;
  ASSERT_TRUE(bus.ok()) << "the private bus did not start";
  QDBusConnection app = bus.Connect();
  ASSERT_TRUE(app.isConnected());
  Defaults d;
  DBusNotificationCenter center(app);
  Notifier notifier(d.defaults, center);
  std::vector<QString> opened;
  notifier.onOpen = [&](const QString& id) { opened.push_back(id); };

  notifier.post({{"sdb", "Stick", {DriveChange::health(HealthLevel::good, HealthLevel::bad)}},
                 {"nvme0n1", "Samsung SSD", {DriveChange::hot(71, 70)}}});
  QJsonArray got;
  // The predicate assigns got on each poll, so after success it holds the very answer that had two
  // entries.
  ASSERT_TRUE(QTest::qWaitFor([&] { return (got = bus.Received(app)).size() == 2; }, 10000));
  const QJsonObject first = got[0].toObject();
  EXPECT_EQ(first["app_name"].toString(), u"Platterly");
  EXPECT_EQ(first["app_icon"].toString(), u"drive-harddisk");
  EXPECT_EQ(first["summary"].toString(), u"Stick is failing");
  EXPECT_EQ(first["body"].toString(), u"Health went from Good to Bad.");
  // Actions are a flat list of pairs: the key a click reports, then the label the user sees.
  EXPECT_EQ(first["actions"].toArray(), (QJsonArray{"default", "Show Disk"}));
  EXPECT_EQ(first["hints"].toObject(),
            (QJsonObject{{"sound-name", "message-new-instant"}, {"x-platterly-disk", "sdb"}}));
  // In the desktop notification protocol, -1 leaves the display time to the server.
  EXPECT_EQ(first["expire_timeout"].toInt(), -1);
  EXPECT_EQ(got[1].toObject()["summary"].toString(), u"Samsung SSD is running hot");

  // Let the replies with the server's ids arrive before clicking.
  QTest::qWait(100);
  // Another program on the bus sends the server's click signal itself: not
  // taken.
  QDBusConnection other = bus.Connect();
  // Same path, interface and member as the real signal, and the id of the first notification; only
  // the sending connection differs. If it were taken, "sdb" would appear in opened.
  QDBusMessage forged = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/Notifications"),
                                                   QStringLiteral("org.freedesktop.Notifications"),
                                                   QStringLiteral("ActionInvoked"));
  forged << static_cast<uint>(got[0].toObject()["id"].toInt()) << QStringLiteral("default");
  ASSERT_TRUE(other.send(forged));
  // A click on a notification of another app: nothing.
  bus.Click(app, 999);
  // A click on the second one, by the server.
  bus.Click(app, static_cast<uint>(got[1].toObject()["id"].toInt()));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !opened.empty(); }, 10000));
  // Gives an unwanted second opening time to arrive, so that the comparison below covers it too.
  QTest::qWait(100);
  EXPECT_EQ(opened, std::vector<QString>{"nvme0n1"});
}

TEST(NotifierOnDBus, NoServerIsARefusalAndNothingBreaks) {
  APPCORE_REQUIRE_PROGRAM("dbus-run-session");
  PrivateBus bus(/*absent=*/true);
  ASSERT_TRUE(bus.ok());
  QDBusConnection app = bus.Connect();
  DBusNotificationCenter center(app);
  // Empty until the answer comes, which keeps "no answer yet" apart from a refusal.
  std::optional<bool> granted;
  center.requestAuthorization([&](bool g) { granted = g; });
  ASSERT_TRUE(QTest::qWaitFor([&] { return granted.has_value(); }, 10000));
  EXPECT_FALSE(*granted);

  Defaults d;
  Notifier notifier(d.defaults, center);
  notifier.post({{"sdb", "Stick", {DriveChange::hot(60, 55)}}});
  // Called directly because post() stops at the refusal and would not reach add().
  center.add(Notifier::request({"sdb", "Stick", {DriveChange::hot(60, 55)}}));  // fails quietly
  // A fixed wait, as there is no arrival to poll for.
  QTest::qWait(200);
  EXPECT_TRUE(bus.Received(app).isEmpty());
}

}  // namespace
}  // namespace platterly::app
