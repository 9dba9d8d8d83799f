#include "ui/operation_screen.h"

#include <utility>

#include "ui/bench_view.h"
#include "ui/capacity_view.h"
#include "ui/format_view.h"
#include "ui/inspect_view.h"
#include "ui/read_test_view.h"
#include "ui/usb_read_view.h"
#include "ui/look.h"
#include "ui/repair_view.h"
#include "ui/rescue_view.h"
#include "ui/wipe_view.h"

namespace platterly::app::ui {

// One line per screen: the screen made with its session (run.usb(),
// run.test(), …), the operation's disk or payload where it needs them,
// hooks.close for the USB read's "Show report", and MakeReportTools(screen)
// (ui/report_tool_dialogs.h) for a screen that exports.
QWidget* MakeOperationScreen(const Operation& operation, OperationRun& run, const ScreenHooks& hooks) {
  switch (operation.kind()) {
    case Operation::Case::format:
      return new FormatView(operation.disk(), operation.options(), run.formatting());
    case Operation::Case::rescue:
      return new RescueView(operation.disk(), run.rescue(), operation.image());
    case Operation::Case::repair:
      return new RepairView(operation.disk(), run.repair());
    case Operation::Case::capacity:
      return new CapacityView(operation.disk(), run.capacity());
    case Operation::Case::wipe:
      // The view makes its own report tools with their dialogs.
      return new WipeView(operation.disk(), run.wiping());
    case Operation::Case::readUSB:
      return new USBReadView(operation.disk(), run.usb(), hooks.close);
    case Operation::Case::readTest:
    case Operation::Case::fullScan:
      return new ReadTestView(operation.disk(), run.test());
    case Operation::Case::inspect:
      return new InspectView(operation.disk(), run.inspection());
    case Operation::Case::bench:
      return new BenchView(operation.disk(), run.benchmark());
  }
  std::unreachable();
}

}  // namespace platterly::app::ui
