// The settings window's content: the four settings of the app, the login
// item, and the software-update switches with the version and a check
// button. Every change takes effect at once; there is no apply button.
#pragma once

#include <QWidget>

#include <functional>
#include <optional>

#include "core/app_model.h"
#include "core/login_item.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;

namespace platterly::app::ui {

// Named children: "menuBarMode", "trayNote", "opensAtLogin", "loginError", "monitoring",
// "interval", "notifications", "autoCheck", "autoDownload", "updatesNotice",
// "version", "checkNow".
class SettingsView : public QWidget {
  Q_OBJECT

 public:
  // model and loginItem: not owned; outlive the view. Without a login item
  // its switch is disabled. trayAvailable: whether the desktop runs a tray
  // host (default: ask QSystemTrayIcon); without one the tray switch is
  // disabled and a note ("trayNote") says why.
  SettingsView(AppModel& model, LoginItem* loginItem, QWidget* parent = nullptr,
               std::function<bool()> trayAvailable = {});

  // Re-reads the settings, the login item's status and the updater.
  void Reload();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void RenderUpdater();
  void ToggleLogin(bool on);
  // As a window: at least as tall as its content at its width.
  void FitHeight();

  AppModel& model_;
  Updater& updater_;
  LoginItem* loginItem_;
  std::function<bool()> trayAvailable_;
  QCheckBox* menuBarMode_;
  QLabel* trayNote_;
  QCheckBox* opensAtLogin_;
  QLabel* loginError_;
  QCheckBox* monitoring_;
  QComboBox* interval_;
  QCheckBox* notifications_;
  QCheckBox* autoCheck_;
  QCheckBox* autoDownload_;
  QLabel* updatesNotice_;
  QLabel* version_;
  QPushButton* checkNow_;
};

}  // namespace platterly::app::ui
