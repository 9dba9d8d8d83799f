// The notification center of a Linux desktop: the notification server that
// owns org.freedesktop.Notifications on the session bus (freedesktop.org's
// notification interface, version 1.2).
//
//   authorization  the server answers GetServerInformation; no server, or an
//                  error, is a refusal. Desktops have no per-app consent of
//                  their own to ask for.
//   add            Notify(app name "Platterly", replaces 0, icon
//                  "drive-harddisk", title, body, actions ["default",
//                  "Show Disk"], hints, default expiry). Hints: "sound-name"
//                  "message-new-instant" for the default sound, and
//                  "x-platterly-disk" with the disk identifier of the user
//                  info. The server's id for the notification is kept with
//                  its user info.
//   click          the server's ActionInvoked signal for a kept id (any
//                  action: the notification was clicked or its button) hands
//                  that user info to onActivate. Only the current owner of
//                  the server's name is listened to.
//
// Every D-Bus failure is dropped: a notification that cannot be shown is
// lost, as the alert still shows in the history and the report.
#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <cstdint>
#include <deque>
#include <utility>

#include "core/notifier.h"

namespace platterly::app {

class DBusNotificationCenter : public QObject, public NotificationCenter {
  Q_OBJECT

 public:
  explicit DBusNotificationCenter(QDBusConnection bus = QDBusConnection::sessionBus(),
                                  QObject* parent = nullptr);

  void requestAuthorization(std::function<void(bool granted)> done) override;
  void add(const NotificationRequest& request) override;

  // How many posted notifications are remembered for their clicks; older
  // ones are forgotten (a server keeps only a few on screen anyway).
  static constexpr std::size_t kRemembered = 128;

 private Q_SLOTS:
  void OnActionInvoked(uint id, const QString& actionKey);

 private:
  QDBusConnection bus_;
  std::deque<std::pair<std::uint32_t, QVariantMap>> posted_;
};

}  // namespace platterly::app
