// The app's scenes: the main windows, the settings window and the tray icon
// with its panel, all made from one root model. The shell keeps the root
// model informed whether a main window is open, gives it a way to open one,
// and closes the first main window at once when the app was started as a
// login item in tray mode. It also answers the requests of a second launch
// of the app ("raise", "status").
//
// Linux has no Dock, and a tray only where the desktop runs a tray host.
// With one, the tray icon shows while no window is open (tray.h); when the
// tray host goes away meanwhile (a panel restarts or crashes), the main
// window comes back. Without one the shell never hides the window at a
// login launch, and closing the last window ends the app, so that it never
// runs on with nothing to reach it by; while an operation runs, the last
// window does not close.
//
// Quit (the app menu, the tray's menu, or anything that asks the
// application to quit) closes every window first, and closing a sheet stops
// its run: while a sheet runs an operation the app does not quit, and a
// note over that window says why.
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>

#include "core/app_model.h"
#include "core/cli_installer.h"
#include "core/login_item.h"
#include "ui/seams.h"
#include "ui/settings_view.h"

class QTimer;

namespace platterly::app::ui {

class MainWindow;
class Tray;

// The desktop as the root model sees it, on Qt.
class QtDesktop : public Desktop {
 public:
  ActivationPolicy activationPolicy() const override { return policy_; }
  // Kept only: Linux has no Dock icon to hide.
  void setActivationPolicy(ActivationPolicy policy) override { policy_ = policy; }
  void activate() override {}
  // The top-level widgets in creation order; a minimized window is restored.
  bool frontWindow(const QString& prefix) override;

 private:
  ActivationPolicy policy_ = ActivationPolicy::regular;
};

class AppShell : public QObject {
  Q_OBJECT

 public:
  struct Options {
    bool launchedAsLoginItem = false;
    Views views;
    // The login item the settings window switches; none disables that
    // switch. Not owned.
    LoginItem* loginItem = nullptr;
    // Where the command-line tool installer links and how it runs pkexec;
    // default the real ones.
    CommandLineToolInstaller::Options installer;
    // Whether the desktop shows tray icons; default asks QSystemTrayIcon.
    std::function<bool()> trayAvailable;
    // Ends the app (the quit commands, and the last window closing without
    // a tray host); default QApplication::quit.
    std::function<void()> quit;
  };

  // model: not owned; outlives the shell. The shell watches the
  // application's requests to quit.
  AppShell(AppModel& model, Options options, QObject* parent = nullptr);
  ~AppShell() override;

  // Makes and shows a new main window.
  MainWindow* openMainWindow();
  // Shows the settings window, making it on first use.
  void showSettings();
  Tray& tray() { return *tray_; }
  SettingsView* settings() const { return settings_; }
  CommandLineToolInstaller& installer() { return *installer_; }

  // A second launch's request: "raise" brings the main window forward (or
  // opens one); "status" describes what the app shows, as one JSON line.
  QByteArray handleRequest(const QByteArray& request);
  // The windows, the disks the first visible main window lists (as its rows
  // show them), where its toolbar and the sidebar's refresh are on the
  // screen, the widget the keys go to and the menu popped up (its name and
  // items), the selection, the detail column's state and the tray.
  QJsonObject status() const;

 protected:
  // The application's request to quit (QEvent::Quit), refused while a sheet
  // runs an operation.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Appeared(MainWindow* window);
  void Disappeared();
  // Without a tray host, ends the app when none of its windows shows.
  void QuitWhenNothingShows();
  // Why closing this window must wait, or an empty text: its sheet runs an
  // operation (closing the sheet stops the run, and a window cannot close
  // from under its sheet), or it is the last window, there is no tray to
  // stay in, and an operation runs.
  QString KeepsWindow(MainWindow* window) const;
  // While the app lives in the tray: the window comes back when the tray
  // host has gone.
  void CheckTrayHost();

  AppModel& model_;
  Options options_;
  std::unique_ptr<CommandLineToolInstaller> installer_;
  std::unique_ptr<Tray> tray_;
  QPointer<SettingsView> settings_;
  // Whether a main window has appeared since the app started; set at the
  // first appearance and never cleared.
  bool handledFirstAppearance_ = false;
  // Runs while the app lives in the tray; each turn looks for the host.
  QTimer* trayWatch_;
};

}  // namespace platterly::app::ui
