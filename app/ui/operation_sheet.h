// The operation sheet: the content of the window-modal sheet in which the
// app runs one long operation through the helper. A header bar with the
// operation's title, its disk and up to four buttons ("Repair …", "Restart
// Helper", the re-run button, "Stop"/"Done"); under it the helper panel until
// the helper is ready, then the operation's screen. The running machine is
// an OperationRun owned by the sheet; closing the sheet, whichever way, stops
// a run under way. Its window title is the operation's title, as the header
// shows it.
#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

#include "core/operation_run.h"
#include "core/platform_texts.h"

class QLabel;
class QMessageBox;
class QPushButton;
class QShortcut;
class QStackedWidget;

namespace platterly::app::ui {

class ElidedLabel;
class HelperPanel;

class OperationSheet : public QWidget {
  Q_OBJECT

 public:
  // services as for OperationRun; dismiss closes the sheet (its host
  // destroys it); next asks the host for a follow-up operation.
  OperationSheet(Operation operation, OperationRun::Services services, std::function<void()> dismiss,
                 std::function<void(const Operation&)> next,
                 const PlatformTexts& texts = hostPlatformTexts(), QWidget* parent = nullptr);
  ~OperationSheet() override;

  OperationRun& run() { return *run_; }
  // The repair confirmation while it is shown.
  QMessageBox* repairConfirmation() const;
  // Opens the place where the platform approves the helper (the helper
  // panel's approval button; none on Linux).
  void setOpenApproval(std::function<void()> open);
  // What "Run again" does for an operation that runs again only on its
  // first drive, instead of running at once (SheetHooks::runAgain); the
  // button waits for the answer.
  void setRunAgain(
      std::function<void(const Operation&, std::function<void(bool runHere)> answered)> runAgain);

  QSize minimumSizeHint() const override { return {900, 600}; }

 protected:
  void showEvent(QShowEvent* event) override;
  // Closing the sheet's window while a run is under way stops the run
  // instead, as "Stop" does; the window closes once the run has ended.
  bool eventFilter(QObject* watched, QEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void UpdateHeader();
  void UpdateContent();
  void ShowRepairConfirmation();
  void Close();

  std::unique_ptr<OperationRun> run_;
  std::function<void()> dismiss_;
  std::function<void(const Operation&, std::function<void(bool)>)> runAgain_;
  bool askingAgain_ = false;  // "Run again" waits for the main window's check
  const PlatformTexts& texts_;
  bool appeared_ = false;
  QWidget* header_;
  ElidedLabel* title_;
  ElidedLabel* subtitle_;
  QPushButton* repairButton_;
  QPushButton* restartButton_;
  QPushButton* rerunButton_;
  QPushButton* closeButton_;
  QShortcut* escape_;
  QShortcut* enter_;
  QShortcut* returnKey_;
  QStackedWidget* content_;
  HelperPanel* helperPanel_;
  QWidget* screen_ = nullptr;
  QPointer<QMessageBox> repairConfirmation_;
};

// What the main window's sheet factory needs beyond the operation and its
// hooks: the cue and the clock, which the shell's hooks do not carry.
struct SheetEnvironment {
  CompletionCue* cue = nullptr;
  Scheduler* clock = nullptr;
  OperationRun::RunnerFactory makeRunner;  // empty: the helper's socket
};

}  // namespace platterly::app::ui
