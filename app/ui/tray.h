// The tray icon (the design's menu-bar item) with the panel as its popup.
// The icon shows the worst health of the disks, or the running operation
// with its progress; a click opens the panel under it. It is shown while
// the user keeps the app in the tray ("menuBarMode"), while an operation
// runs, and while no main window is open on a desktop with a tray host:
// Linux has no Dock, so without a window the tray is the one way back to
// the app. Without a tray host there is nothing to show it in: the shell
// then ends the app with its last window (app_shell.h).
#pragma once

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>

#include "core/app_model.h"
#include "present/status_menu.h"
#include "ui/status_menu.h"

class QMenu;
class QSystemTrayIcon;

namespace platterly::app::ui {

class Tray : public QObject {
  Q_OBJECT

 public:
  // model: not owned; outlives the tray. openWindow: what the tray gives
  // the root model as its window opener when no main window has set one.
  // trayAvailable: whether the desktop runs a tray host (default: ask
  // QSystemTrayIcon).
  Tray(AppModel& model, StatusMenu::Actions actions, std::function<void()> openWindow,
       std::function<bool()> trayAvailable = {}, QObject* parent = nullptr);
  ~Tray() override;

  // "menuBarMode" is on, an operation runs, or no main window is open
  // while the desktop has a tray host: the icon is wanted.
  bool inserted() const;
  // The icon is on a tray (wanted, and the desktop has a tray host).
  bool visible() const;
  // What the icon shows now.
  present::StatusLabelModel label() const;
  // The icon's picture for a label and an operation's progress (0 to 1).
  static QIcon iconFor(const present::StatusLabelModel& label, HealthLevel level, double progress);

  QSystemTrayIcon* icon() const { return icon_; }
  // The panel; made on first use.
  StatusMenu* panel();
  bool panelOpen() const;
  // Opens the panel under the icon (or at the pointer), or closes it.
  void togglePanel();

 private:
  void Update();

  AppModel& model_;
  StatusMenu::Actions actions_;
  std::function<void()> openWindow_;
  std::function<bool()> trayAvailable_;
  QSystemTrayIcon* icon_;
  std::unique_ptr<QMenu> menu_;
  QPointer<StatusMenu> panel_;
  present::StatusLabelModel shown_;
  double shownProgress_ = -1;
};

}  // namespace platterly::app::ui
