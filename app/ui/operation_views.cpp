/*
 * Fills in a Views with what the main window needs to open its sheets and reach its report tools.
 * Install leaves lambdas that capture this OperationViews and a raw pointer to its report tools,
 * so the object has to outlive every use of that Views. A sheet is built anew at each factory
 * call, while the operation sheets all share one cue and one clock.
 */
#include "ui/operation_views.h"

#include <QApplication>
#include <QDateTime>
#include <QTimeZone>

#include "ui/erase_views.h"
#include "ui/operation_sheet.h"
#include "ui/report_tool_dialogs.h"

namespace platterly::app::ui {

MainReportTools::MainReportTools(QObject* parent) : ReportActions(parent) {
  // No host: the save panels and dialogs open over whichever window is
  // active when they are needed.
  tools_ = new ReportTools(DesktopReportEnvironment(nullptr), this);
  dialogs_ = new ReportToolDialogs(nullptr, tools_);
  // No host was passed to the dialogs, so ownership is given here: as a child of this object they
  // are deleted with it, like tools_.
  dialogs_->setParent(this);
  connect(tools_, &ReportTools::busyChanged, this, &ReportActions::busyChanged);
}

MainReportTools::~MainReportTools() = default;

QString MainReportTools::exportFileName(const Report& report, const QDate& date) const {
  // Noon UTC falls on the given day in every zone less than twelve hours from UTC, while midnight
  // would already be the day before anywhere to the west.
  const QDateTime noon(date, QTime(12, 0), QTimeZone::utc());
  return ReportTools::exportFileName(
      report, Time(std::chrono::milliseconds(noon.toMSecsSinceEpoch())));
}

OperationViews::OperationViews(Scheduler& clock)
    : clock_(clock), reportTools_(std::make_unique<MainReportTools>()) {
  cue_.isActive = [] { return QGuiApplication::applicationState() == Qt::ApplicationActive; };
  cue_.requestAttention = [] {
    // inherits() matches by class name and accepts subclasses, so hidden windows and open dialogs
    // are passed over.
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (w->isVisible() && w->inherits("QMainWindow")) QApplication::alert(w);
    }
  };
}

OperationViews::~OperationViews() = default;

void OperationViews::Install(Views& views) {
  views.sheet = [this](const Operation& operation, SheetHooks hooks) -> QWidget* {
    OperationRun::Services services;
    services.store = hooks.store;
    services.helper = hooks.helper;
    services.activity = hooks.activity;
    // The sheet gets pointers to members of this object, not copies, so it must not run after the
    // object is gone.
    services.cue = &cue_;
    services.clock = &clock_;
    auto* sheet = new OperationSheet(operation, services, hooks.dismiss, hooks.next);
    sheet->setRunAgain(hooks.runAgain);
    return sheet;
  };
  InstallEraseSheets(views);
  views.reportTools = reportTools_.get();
}

// These two factories capture nothing, so they do not tie views to the lifetime of an
// OperationViews.
void InstallEraseSheets(Views& views) {
  views.eraseSheet = [](const Disk& disk, std::function<void()> dismiss,
                        std::function<void(const FormatOptions&)> erase) -> QWidget* {
    return new EraseSheet(disk, std::move(dismiss), std::move(erase));
  };
  views.importantSheet = [](const Operation& operation, std::function<void()> dismiss,
                            std::function<void()> confirm) -> QWidget* {
    return new ImportantDiskSheet(operation, std::move(dismiss), std::move(confirm));
  };
}

}  // namespace platterly::app::ui
