/*
 * Sends notifications to the desktop's notification server and turns clicks back into the app's
 * own data. Calls are asynchronous: a watcher owned by the center waits for each reply. The id in
 * a Notify reply is stored with the request's user info, and a later ActionInvoked signal looks
 * that id up to call onActivate.
 */
#include "core/dbus_notifications.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QPointer>
#include <QStringList>

namespace platterly::app {

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");

QDBusMessage Call(const QString& method) {
  return QDBusMessage::createMethodCall(kService, kPath, kInterface, method);
}

}  // namespace

DBusNotificationCenter::DBusNotificationCenter(QDBusConnection bus, QObject* parent)
    : QObject(parent), bus_(std::move(bus)) {
  // Naming the service makes QtDBus deliver only signals sent by the
  // connection that owns the name now: another program on the bus cannot
  // make the app open a disk by sending ActionInvoked itself.
  bus_.connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this,
               SLOT(OnActionInvoked(uint, QString)));
}

// The watcher is a child of the center, so if the center is destroyed before the reply, done is
// never called.
void DBusNotificationCenter::requestAuthorization(std::function<void(bool granted)> done) {
  auto* watcher =
      new QDBusPendingCallWatcher(bus_.asyncCall(Call(QStringLiteral("GetServerInformation"))), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this,
          [done = std::move(done)](QDBusPendingCallWatcher* w) {
            w->deleteLater();
            done(!w->isError());
          });
}

void DBusNotificationCenter::add(const NotificationRequest& request) {
  QVariantMap hints;
  if (request.defaultSound) hints.insert(QStringLiteral("sound-name"), QStringLiteral("message-new-instant"));
  const QVariant disk = request.userInfo.value(QString::fromLatin1(kNotificationDiskKey));
  if (disk.typeId() == QMetaType::QString) hints.insert(QStringLiteral("x-platterly-disk"), disk);

  QDBusMessage call = Call(QStringLiteral("Notify"));
  // QtDBus builds the call's signature from the C++ types, so the order and the explicit uint and
  // int must stay. The action list pairs a key with its label.
  call << QStringLiteral("Platterly") << uint{0} << QStringLiteral("drive-harddisk") << request.title
       << request.body << QStringList{QStringLiteral("default"), QStringLiteral("Show Disk")} << hints
       << int{-1};
  auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this,
          [this, userInfo = request.userInfo](QDBusPendingCallWatcher* w) {
            w->deleteLater();
            QDBusPendingReply<uint> reply = *w;
            if (reply.isError()) return;
            // New entries go to the back, so the 129th drops the oldest.
            posted_.emplace_back(reply.value(), userInfo);
            while (posted_.size() > kRemembered) posted_.pop_front();
          });
}

void DBusNotificationCenter::OnActionInvoked(uint id, const QString& actionKey) {
  Q_UNUSED(actionKey);
  // The search runs from the newest entry, so an id the server has used again finds its latest
  // notification. Unknown ids are ignored.
  for (auto it = posted_.rbegin(); it != posted_.rend(); ++it) {
    if (it->first != id) continue;
    // A copy, because the handler may cause posted_ to change while it runs.
    const QVariantMap userInfo = it->second;
    if (onActivate) onActivate(userInfo);
    return;
  }
}

}  // namespace platterly::app
