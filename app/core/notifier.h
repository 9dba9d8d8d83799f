// Notifier: turns drive alerts into user notifications, one per alert, and
// brings the user to the affected disk when a notification is clicked.
//
// The notifications go to a NotificationCenter; on Linux that is the
// desktop's notification server, reached over D-Bus (dbus_notifications.h).
// The root model creates the one notifier, wires the disk store's onAlerts
// to post() and onOpen to the main window.
#pragma once

#include <QObject>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <vector>

#include "core/alerts.h"
#include "core/user_defaults.h"

namespace platterly::app {

// The user-info key that carries the disk identifier of a notification.
inline constexpr char kNotificationDiskKey[] = "disk";

// One notification as the notifier asks for it.
struct NotificationRequest {
  QString identifier;  // a new random UUID in its standard text form
  QString title;
  QString body;        // one line per change, joined by line feeds
  bool defaultSound = true;
  QVariantMap userInfo;  // {"disk": the disk identifier}
  bool operator==(const NotificationRequest&) const = default;
};

// Where notifications are shown.
class NotificationCenter {
 public:
  virtual ~NotificationCenter() = default;
  // Asks whether notifications may be shown; done is called once, later, on
  // the main thread, with false when they may not or the question failed.
  virtual void requestAuthorization(std::function<void(bool granted)> done) = 0;
  // Shows one notification at once; failures are dropped.
  virtual void add(const NotificationRequest& request) = 0;

  // Set by the notifier: the user clicked a notification of this center;
  // called on the main thread with the notification's user info.
  std::function<void(const QVariantMap& userInfo)> onActivate;
};

// What the disk store hands its alerts to.
class AlertPosting {
 public:
  virtual ~AlertPosting() = default;
  virtual void post(const std::vector<DriveAlert>& alerts) = 0;
};

class Notifier : public QObject, public AlertPosting {
  Q_OBJECT

 public:
  // Reads "notifications" from defaults at every post; becomes the center's
  // activation handler. Neither is owned; both outlive the notifier.
  Notifier(UserDefaults& defaults, NotificationCenter& center, QObject* parent = nullptr);
  ~Notifier() override;

  // Opens the main window on a disk; set by the root model.
  std::function<void(const QString& diskID)> onOpen;

  // With "notifications" on and at least one alert: one request per alert,
  // in order, posted once the center grants authorization (asked on every
  // post); dropped silently when it does not.
  void post(const std::vector<DriveAlert>& alerts) override;

  // A clicked notification: when its user info holds a text under "disk",
  // onOpen with it, on the main thread, also for a disk no longer attached.
  void didReceive(const QVariantMap& userInfo);

  // The request for one alert, with a new identifier.
  static NotificationRequest request(const DriveAlert& alert);
  // "<name> is failing" or " needs attention" (by the first health change),
  // " is running hot" (a single heat change), or " has new problems".
  static QString title(const DriveAlert& alert);
  // One line per change.
  static QString body(const DriveAlert& alert);

 private:
  UserDefaults& defaults_;
  NotificationCenter& center_;
};

}  // namespace platterly::app
