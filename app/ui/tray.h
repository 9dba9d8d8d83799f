// The tray icon (the design's menu-bar item) with the panel as its popup.
// The icon shows the worst health of the disks, or the running operation
// with its progress; a click opens the panel under it. It is shown while
// the user keeps the app in the tray ("menuBarMode") and, independently,
// while an operation runs; nothing else adds or removes it. Without a tray
// host on the desktop there is nothing to show it in: the shell then keeps
// the main window (app_shell.h).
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
  Tray(AppModel& model, StatusMenu::Actions actions, std::function<void()> openWindow,
       QObject* parent = nullptr);
  ~Tray() override;

  // "menuBarMode" is on or an operation runs: the icon is wanted. Writes
  // to this state are ignored by design: only those two decide.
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
  QSystemTrayIcon* icon_;
  std::unique_ptr<QMenu> menu_;
  QPointer<StatusMenu> panel_;
  present::StatusLabelModel shown_;
  double shownProgress_ = -1;
};

}  // namespace platterly::app::ui
