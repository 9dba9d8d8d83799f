// A small desktop notification server for the notifier's tests. Run it on a
// private bus: `dbus-run-session -- notification_test_server [--absent]`.
// It prints "ADDRESS <bus address>" on standard output once it owns
// org.freedesktop.Notifications (with --absent it owns nothing, so clients
// meet a bus without a server), then serves until standard input closes.
//
// Besides the server's methods it offers, on io.platterly.test.Notifications:
//   Received() → s   every Notify call so far as a JSON array of objects
//                    {id, app_name, app_icon, summary, body, actions, hints,
//                    expire_timeout}; hint values as text
//   Click(u id, s action)   emits ActionInvoked(id, action) as the server
#include <QCoreApplication>
#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <QVariantMap>

#include <cstdio>

#include "core/testing/private_bus_server.h"

namespace {

QJsonArray received;  // the one server of this process
uint last_id = 0;

class Server : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

 public Q_SLOTS:
  QStringList GetCapabilities() { return {QStringLiteral("actions"), QStringLiteral("body")}; }

  QString GetServerInformation(QString& vendor, QString& version, QString& spec_version) {
    vendor = QStringLiteral("Platterly tests");
    version = QStringLiteral("1");
    spec_version = QStringLiteral("1.2");
    return QStringLiteral("notification_test_server");
  }

  uint Notify(const QString& app_name, uint replaces_id, const QString& app_icon,
              const QString& summary, const QString& body, const QStringList& actions,
              const QVariantMap& hints, int expire_timeout) {
    Q_UNUSED(replaces_id);
    QJsonObject h;
    for (auto it = hints.begin(); it != hints.end(); ++it) h.insert(it.key(), it.value().toString());
    const uint id = ++last_id;
    received.append(QJsonObject{{"id", static_cast<qint64>(id)},
                                {"app_name", app_name},
                                {"app_icon", app_icon},
                                {"summary", summary},
                                {"body", body},
                                {"actions", QJsonArray::fromStringList(actions)},
                                {"hints", h},
                                {"expire_timeout", expire_timeout}});
    return id;
  }

  void CloseNotification(uint id) { Q_UNUSED(id); }
};

class Control : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "io.platterly.test.Notifications")

 public Q_SLOTS:
  QString Received() { return QString::fromUtf8(QJsonDocument(received).toJson(QJsonDocument::Compact)); }

  void Click(uint id, const QString& action) {
    QDBusMessage signal = QDBusMessage::createSignal(
        QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("ActionInvoked"));
    signal << id << action;
    QDBusConnection::sessionBus().send(signal);
  }
};

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const bool absent = app.arguments().contains(QStringLiteral("--absent"));
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) {
    std::fprintf(stderr, "notification_test_server: no session bus\n");
    return 1;
  }
  Server server;
  Control control;
  if (!absent) {
    bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &server,
                       QDBusConnection::ExportAllSlots);
    if (!bus.registerService(QStringLiteral("org.freedesktop.Notifications"))) {
      std::fprintf(stderr, "notification_test_server: name taken\n");
      return 1;
    }
  }
  bus.registerObject(QStringLiteral("/test"), &control, QDBusConnection::ExportAllSlots);
  return platterly::app::testing_servers::ServeUntilInputCloses(app);
}

#include "notification_server.moc"
