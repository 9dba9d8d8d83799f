/*
 * Passes the update switches and the check command on to an optional framework and mirrors its
 * can-check state. The framework's callback leads to a fresh read on this object's thread, and
 * setCanCheck signals only when the value differs. With a null framework the switches read false
 * and ignore writes, and the check command emits the notice.
 */
#include "core/updater.h"

#include <QMetaObject>
#include <QPointer>

namespace platterly::app {

Updater::Updater(UpdateFramework* framework, const PlatformTexts& texts, QObject* parent)
    : QObject(parent), framework_(framework), texts_(texts) {
  if (framework_ == nullptr) return;
  setCanCheck(framework_->canCheckForUpdates());
  // A change reported away from the main thread must not touch canCheck
  // there: it is read again on this object's thread.
  framework_->observeCanCheck([self = QPointer<Updater>(this)] {
    if (!self) return;
    // Runs at once when already on this object's thread and is queued otherwise. The state is read
    // when the call runs, so reports that pile up end on the latest value.
    QMetaObject::invokeMethod(self.data(), [self] {
      if (self) self->setCanCheck(self->framework_->canCheckForUpdates());
    });
  });
}

void Updater::setCanCheck(bool value) {
  if (canCheck_ == value) return;
  canCheck_ = value;
  Q_EMIT canCheckChanged();
}

bool Updater::automaticallyChecksForUpdates() const {
  return framework_ != nullptr && framework_->automaticallyChecksForUpdates();
}

void Updater::setAutomaticallyChecksForUpdates(bool on) {
  if (framework_ == nullptr) return;
  framework_->setAutomaticallyChecksForUpdates(on);
  // Emitted even when the value is the same; nothing is cached here, so listeners read back what
  // the framework holds.
  Q_EMIT automaticallyChecksForUpdatesChanged();
}

bool Updater::automaticallyDownloadsUpdates() const {
  return framework_ != nullptr && framework_->automaticallyDownloadsUpdates();
}

void Updater::setAutomaticallyDownloadsUpdates(bool on) {
  if (framework_ == nullptr) return;
  framework_->setAutomaticallyDownloadsUpdates(on);
  Q_EMIT automaticallyDownloadsUpdatesChanged();
}

void Updater::checkForUpdates() {
  if (framework_ != nullptr) {
    framework_->checkForUpdates();
    return;
  }
  Q_EMIT unavailable(unavailableTitle(), unavailableText());
}

QString Updater::unavailableTitle() const { return PlatformText(texts_.updatesUnavailableTitle); }
QString Updater::unavailableText() const { return PlatformText(texts_.updatesUnavailableText); }

}  // namespace platterly::app
