// A small StatusNotifierWatcher for the tray's tests: the part of a tray host
// (KDE's, or GNOME's AppIndicator extension) that tray icons register with,
// on a private bus. Run it as
// `dbus-run-session -- status_notifier_watcher`. It prints
// "ADDRESS <bus address>" on standard output once it owns
// org.kde.StatusNotifierWatcher and says that a host is registered, then
// serves until standard input closes.
//
// Each item that registers is printed as a line "ITEM <bus name> <object
// path>", so that a test can read the item's properties (its Title and
// ToolTip) as a tray host does.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QStringList>

#include <cstdio>

#include "core/testing/private_bus_server.h"

namespace {

class Watcher : public QObject, protected QDBusContext {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
  Q_PROPERTY(bool IsStatusNotifierHostRegistered READ hostRegistered)
  Q_PROPERTY(int ProtocolVersion READ protocolVersion)
  Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ items)

 public:
  bool hostRegistered() const { return true; }
  int protocolVersion() const { return 0; }
  QStringList items() const { return items_; }

 public Q_SLOTS:
  // An item names its bus name (Qt does), or its object path on the
  // caller's connection.
  void RegisterStatusNotifierItem(const QString& service) {
    QString name = service;
    QString path = QStringLiteral("/StatusNotifierItem");
    if (service.startsWith(u'/')) {
      name = message().service();
      path = service;
    }
    items_ << name + path;
    std::printf("ITEM %s %s\n", qPrintable(name), qPrintable(path));
    std::fflush(stdout);
    Q_EMIT StatusNotifierItemRegistered(name + path);
  }
  void RegisterStatusNotifierHost(const QString&) {}

 Q_SIGNALS:
  void StatusNotifierItemRegistered(const QString& item);
  void StatusNotifierHostRegistered();

 private:
  QStringList items_;
};

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) {
    std::fprintf(stderr, "status_notifier_watcher: no session bus\n");
    return 1;
  }
  Watcher watcher;
  bus.registerObject(QStringLiteral("/StatusNotifierWatcher"), &watcher,
                     QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals |
                         QDBusConnection::ExportAllProperties);
  if (!bus.registerService(QStringLiteral("org.kde.StatusNotifierWatcher"))) {
    std::fprintf(stderr, "status_notifier_watcher: name taken\n");
    return 1;
  }
  return platterly::app::testing_servers::ServeUntilInputCloses(app);
}

#include "status_notifier_watcher.moc"
