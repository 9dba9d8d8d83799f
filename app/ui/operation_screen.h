// The one place that chooses the screen the operation sheet shows for its
// operation, inside its content area once the helper is ready. Each screen
// is a widget made with its session (and the disk, the operation's payload
// or report tools where it needs them).
#pragma once

#include <QWidget>

#include <functional>

#include "core/operation_run.h"

namespace platterly::app::ui {

struct ScreenHooks {
  // Closes the sheet (the USB read's "Show report").
  std::function<void()> close;
};

// The operation's screen, reading the run's session of the operation.
QWidget* MakeOperationScreen(const Operation& operation, OperationRun& run, const ScreenHooks& hooks);

}  // namespace platterly::app::ui
