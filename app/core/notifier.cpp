#include "core/notifier.h"

#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <QUuid>

#include "core/formatters.h"

namespace platterly::app {

namespace {

QString Line(const DriveChange& change) {
  switch (change.kind()) {
    case DriveChange::Case::health:
      return QStringLiteral("Health went from ") + LevelName(change.fromLevel()) +
             QStringLiteral(" to ") + LevelName(change.toLevel()) + u'.';
    case DriveChange::Case::counter: {
      const QString advice =
          change.which() == DriveChange::Counter::crcErrors
              ? QStringLiteral(" Check the cable or the USB adapter.")
              : QStringLiteral(" The surface is wearing – keep a current backup.");
      return CounterLabel(change.which()) + QStringLiteral(": ") + formatCount(change.toCount()) +
             QStringLiteral(" (was ") + formatCount(change.fromCount()) + QStringLiteral(").") +
             advice;
    }
    case DriveChange::Case::hot:
      return QString::number(change.temperatureC()) +
             QStringLiteral(" °C – it should stay below ") + QString::number(change.limitC()) +
             QStringLiteral(" °C. Check the airflow.");
  }
  return {};
}

}  // namespace

Notifier::Notifier(UserDefaults& defaults, NotificationCenter& center, QObject* parent)
    : QObject(parent), defaults_(defaults), center_(center) {
  center_.onActivate = [self = QPointer<Notifier>(this)](const QVariantMap& userInfo) {
    if (self) self->didReceive(userInfo);
  };
}

Notifier::~Notifier() { center_.onActivate = nullptr; }

// The drive's name comes from the device (its USB vendor and product, or
// its model) and a notification server shows the title as it gets it: it
// is device text as every screen shows it. A name in right-to-left letters
// is set apart from the words after it (Isolated), and the title begins
// left to right (LeftToRightLine).
QString Notifier::title(const DriveAlert& alert) {
  const QString name = Isolated(DeviceText(alert.name));
  for (const DriveChange& c : alert.changes) {
    if (c.kind() != DriveChange::Case::health) continue;
    return LeftToRightLine(name + (c.toLevel() == HealthLevel::bad ? QStringLiteral(" is failing")
                                                                   : QStringLiteral(" needs attention")));
  }
  if (alert.changes.size() == 1 && alert.changes.front().kind() == DriveChange::Case::hot) {
    return LeftToRightLine(name + QStringLiteral(" is running hot"));
  }
  return LeftToRightLine(name + QStringLiteral(" has new problems"));
}

QString Notifier::body(const DriveAlert& alert) {
  QStringList lines;
  for (const DriveChange& c : alert.changes) lines.push_back(Line(c));
  return lines.join(u'\n');
}

NotificationRequest Notifier::request(const DriveAlert& alert) {
  return NotificationRequest{
      .identifier = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(),
      .title = title(alert),
      .body = body(alert),
      .defaultSound = true,
      .userInfo = {{QString::fromLatin1(kNotificationDiskKey), alert.diskID}},
  };
}

void Notifier::post(const std::vector<DriveAlert>& alerts) {
  if (!defaults_.boolValue(QStringLiteral("notifications"))) return;
  if (alerts.empty()) return;
  std::vector<NotificationRequest> requests;
  requests.reserve(alerts.size());
  for (const DriveAlert& a : alerts) requests.push_back(request(a));
  // The center may outlive this notifier's interest; the requests travel
  // with the answer.
  NotificationCenter* center = &center_;
  center_.requestAuthorization(
      [self = QPointer<Notifier>(this), center, requests = std::move(requests)](bool granted) {
        if (!granted || !self) return;
        for (const NotificationRequest& r : requests) center->add(r);
      });
}

void Notifier::didReceive(const QVariantMap& userInfo) {
  const QVariant disk = userInfo.value(QString::fromLatin1(kNotificationDiskKey));
  if (disk.typeId() != QMetaType::QString) return;
  // On the main thread, after the center's own handling has returned.
  QTimer::singleShot(0, this, [this, id = disk.toString()] {
    if (onOpen) onOpen(id);
  });
}

}  // namespace platterly::app
