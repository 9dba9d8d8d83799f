// Updater: the app's software updates, as the settings window's switches
// and the "Check for Updates…" menu command see them. It wraps an
// application update framework, when one is there: its can-check state
// (observed), its automatic-check and automatic-download switches and its
// check-now action.
//
// Linux has no such framework for the app: packages bring new versions, and
// the engine's own `update` command updates a separately installed engine.
// There the updater reports the framework as unavailable: canCheck stays
// false, the switches are off and cannot be turned on, and the check
// command stays enabled and shows why the app does not update itself
// (the platform text table's notice) instead of failing.
#pragma once

#include <QObject>
#include <QString>

#include <functional>

#include "core/platform_texts.h"

namespace platterly::app {

// What the app uses of an application update framework.
class UpdateFramework {
 public:
  virtual ~UpdateFramework() = default;
  // Whether a check can start now.
  virtual bool canCheckForUpdates() const = 0;
  // Called on every change of canCheckForUpdates, from any thread.
  virtual void observeCanCheck(std::function<void()> changed) = 0;
  virtual bool automaticallyChecksForUpdates() const = 0;
  virtual void setAutomaticallyChecksForUpdates(bool on) = 0;
  virtual bool automaticallyDownloadsUpdates() const = 0;
  virtual void setAutomaticallyDownloadsUpdates(bool on) = 0;
  // Checks now; the framework's own dialogs show the outcome.
  virtual void checkForUpdates() = 0;
};

class Updater : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool canCheck READ canCheck NOTIFY canCheckChanged)
  Q_PROPERTY(bool automaticallyChecksForUpdates READ automaticallyChecksForUpdates WRITE
                 setAutomaticallyChecksForUpdates NOTIFY automaticallyChecksForUpdatesChanged)
  Q_PROPERTY(bool automaticallyDownloadsUpdates READ automaticallyDownloadsUpdates WRITE
                 setAutomaticallyDownloadsUpdates NOTIFY automaticallyDownloadsUpdatesChanged)

 public:
  // framework: not owned, outlives the updater; null where there is none
  // (Linux). Its can-check state is read at once and then followed.
  explicit Updater(UpdateFramework* framework = nullptr,
                   const PlatformTexts& texts = hostPlatformTexts(), QObject* parent = nullptr);

  // An update framework is there.
  bool available() const { return framework_ != nullptr; }
  // A check for updates can start now; false without a framework.
  bool canCheck() const { return canCheck_; }
  bool automaticallyChecksForUpdates() const;
  void setAutomaticallyChecksForUpdates(bool on);
  bool automaticallyDownloadsUpdates() const;
  void setAutomaticallyDownloadsUpdates(bool on);

  // "Check for Updates…": enabled while a check can start, and always
  // without a framework, where it shows the notice.
  bool checkCommandEnabled() const { return !available() || canCheck_; }
  // Asks the framework to check now; without one, emits unavailable.
  void checkForUpdates();

  // Why the app does not update itself here (title and text of an
  // informational alert).
  QString unavailableTitle() const;
  QString unavailableText() const;

 Q_SIGNALS:
  void canCheckChanged();
  void automaticallyChecksForUpdatesChanged();
  void automaticallyDownloadsUpdatesChanged();
  // The check command was used where no framework is: show the notice.
  void unavailable(const QString& title, const QString& text);

 private:
  void setCanCheck(bool value);

  UpdateFramework* framework_;
  const PlatformTexts& texts_;
  bool canCheck_ = false;
};

}  // namespace platterly::app
