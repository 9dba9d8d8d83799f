// The one place that chooses the screen the operation sheet shows for its
// operation, inside its content area once the helper is ready. Each screen
// is a widget made with its session (and the disk, the operation's payload
// or report tools where it needs them); a screen that is not part of this
// build yet is stood in for by a plain view of the session's state.
#pragma once

#include <QWidget>

#include <functional>

#include "core/operation_run.h"

class QLabel;
class QProgressBar;

namespace platterly::app::ui {

struct ScreenHooks {
  // Closes the sheet (the USB read's "Show report").
  std::function<void()> close;
};

// The operation's screen, reading the run's session of the operation.
QWidget* MakeOperationScreen(const Operation& operation, OperationRun& run, const ScreenHooks& hooks);

// The stand-in: the operation's title, the phase in words, the share done
// where the session has one, the engine's last step and, at the end, the
// verdict or the failure. Named children: "phase", "progress", "detail".
class SessionStateView : public QWidget {
  Q_OBJECT

 public:
  SessionStateView(const Operation& operation, OperationRun& run, QWidget* parent = nullptr);

 private:
  void Update();

  Operation operation_;
  OperationRun& run_;
  QLabel* phase_;
  QProgressBar* progress_;
  QLabel* detail_;
};

}  // namespace platterly::app::ui
