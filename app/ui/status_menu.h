// The tray panel (the design's menu-bar panel): the running operation with
// its stop button, every disk with its health, when the disks were last and
// will next be checked, and the buttons that open the main window, the
// settings and quit. It only reads the root model's services and calls
// their operations; it starts no engine run itself.
#pragma once

#include <QAbstractButton>
#include <QFrame>
#include <QTimer>

#include <functional>

#include "core/app_model.h"
#include "present/status_menu.h"

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace platterly::app::ui {

class Bar;
class ElidedLabel;
class HealthDot;
class Spinner;

// One disk of the panel; the whole row takes clicks and is lit while the
// pointer is over it. Named children: "name", "temperature", "status", "dot".
class DiskStatusRow : public QAbstractButton {
  Q_OBJECT

 public:
  explicit DiskStatusRow(QWidget* parent = nullptr);
  void set(const present::StatusRowModel& model);
  const present::StatusRowModel& model() const { return model_; }
  bool hovering() const { return hovering_; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  present::StatusRowModel model_;
  bool hovering_ = false;
  HealthDot* dot_;
  ElidedLabel* name_;
  QLabel* temperature_;
  QLabel* status_;
};

// The running operation: title, disk, percentage, detail, bar, and "Show
// Platterly" and "Stop". Named children: "activityTitle", "activityDisk",
// "percent", "activityDetail", "bar", "showButton", "stopButton".
class ActivityPanel : public QWidget {
  Q_OBJECT

 public:
  ActivityPanel(ActivityCenter& activity, std::function<void()> show, QWidget* parent = nullptr);

 private:
  void Render();

  ActivityCenter& activity_;
  QLabel* title_;
  QLabel* disk_;
  QLabel* percent_;
  QLabel* detail_;
  Bar* bar_;
};

class StatusMenu : public QFrame {
  Q_OBJECT

 public:
  // What the panel's settings and quit buttons do.
  struct Actions {
    std::function<void()> openSettings;
    std::function<void()> quit;
  };

  // model: not owned; outlives the panel. The monitor's scheduler dates the
  // status line.
  StatusMenu(AppModel& model, Actions actions, QWidget* parent = nullptr);

  // Re-reads the status line (the 30-second timeline does this too).
  void Tick();

 Q_SIGNALS:
  // The user chose something that leaves the panel (a disk, a button).
  void done();

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void RenderList();
  void RenderActivity();
  void RenderLoading();

  AppModel& model_;
  Actions actions_;
  ActivityPanel* activity_;
  QFrame* activityDivider_;
  QLabel* summary_;
  QLabel* placeholder_;
  QVBoxLayout* rows_;
  QLabel* checkStatus_;
  QPushButton* checkNow_;
  Spinner* checking_;
  QTimer timeline_;
};

}  // namespace platterly::app::ui
