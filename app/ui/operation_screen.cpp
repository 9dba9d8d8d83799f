#include "ui/operation_screen.h"

#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

#include <cmath>

#include "present/components.h"
#include "ui/bench_view.h"
#include "ui/format_view.h"
#include "ui/inspect_view.h"
#include "ui/read_test_view.h"
#include "ui/usb_read_view.h"
#include "ui/look.h"

namespace platterly::app::ui {

// One line per screen: the screen made with its session (run.usb(),
// run.test(), …), the operation's disk or payload where it needs them,
// hooks.close for the USB read's "Show report", and MakeReportTools(screen)
// (ui/report_tool_dialogs.h) for a screen that exports. A case without its
// screen yet falls through to the stand-in.
QWidget* MakeOperationScreen(const Operation& operation, OperationRun& run, const ScreenHooks& hooks) {
  switch (operation.kind()) {
    case Operation::Case::format:
      return new FormatView(operation.disk(), operation.options(), run.formatting());
    case Operation::Case::readUSB:
      return new USBReadView(operation.disk(), run.usb(), hooks.close);
    case Operation::Case::readTest:
    case Operation::Case::fullScan:
      return new ReadTestView(operation.disk(), run.test());
    case Operation::Case::inspect:
      return new InspectView(operation.disk(), run.inspection());
    case Operation::Case::bench:
      return new BenchView(operation.disk(), run.benchmark());
    case Operation::Case::rescue:
    case Operation::Case::repair:
    case Operation::Case::capacity:
    case Operation::Case::wipe:
      break;
  }
  return new SessionStateView(operation, run);
}

// --- The stand-in ------------------------------------------------------------------------

namespace {

using Case = Operation::Case;

// The share done, 0 to 1, of a session that counts one; none for those
// that do not (a format).
std::optional<double> Progress(Case c, OperationRun& run) {
  auto byPercent = [](double percent) { return std::clamp(percent / 100, 0.0, 1.0); };
  switch (c) {
    case Case::readUSB: return run.usb().progress();
    case Case::readTest:
    case Case::fullScan: return run.test().progress();
    case Case::rescue: return byPercent(run.rescue().percent());
    case Case::repair: return run.repair().progress();
    case Case::capacity: return byPercent(run.capacity().percent());
    case Case::wipe: return byPercent(run.wiping().percent());
    case Case::inspect: return run.inspection().progress();
    case Case::bench: return byPercent(run.benchmark().percent());
    case Case::format: break;
  }
  return std::nullopt;
}

// The engine's own words about the end, or its last step while running.
QString Detail(Case c, OperationRun& run) {
  switch (c) {
    case Case::readUSB:
      if (const auto& r = run.usb().report()) return r->model.value_or(r->disk.model);
      if (!run.usb().steps().empty()) return run.usb().steps().back().title;
      break;
    case Case::readTest:
    case Case::fullScan:
      if (const auto& r = run.test().result()) return r->verdict;
      break;
    case Case::rescue:
      if (const auto& r = run.rescue().result()) return r->verdict;
      return run.rescue().step().value_or(QString());
    case Case::repair:
      if (const auto& r = run.repair().result()) return r->verdict;
      return run.repair().step().value_or(QString());
    case Case::capacity:
      if (const auto& r = run.capacity().result()) return r->verdict;
      return run.capacity().step().value_or(QString());
    case Case::wipe:
      if (const auto& r = run.wiping().result()) return r->resultText;
      return run.wiping().step().value_or(QString());
    case Case::inspect:
      if (const auto& r = run.inspection().result()) return r->text;
      return run.inspection().step().value_or(QString());
    case Case::bench:
      if (const auto& r = run.benchmark().result()) {
        return QString::number(r->tests.size()) + QStringLiteral(" tests measured");
      }
      break;
    case Case::format:
      return run.formatting().step().value_or(QString());
  }
  return {};
}

// Whether the engine's result says the job was stopped before its end.
bool Stopped(Case c, OperationRun& run) {
  switch (c) {
    case Case::readTest:
    case Case::fullScan: return run.test().result() && run.test().result()->interrupted;
    case Case::rescue: return run.rescue().result() && run.rescue().result()->interrupted;
    case Case::repair: return run.repair().result() && run.repair().result()->interrupted;
    case Case::capacity: return run.capacity().result() && run.capacity().result()->interrupted;
    case Case::wipe: return run.wiping().result() && run.wiping().result()->result == u"stopped";
    case Case::inspect: return run.inspection().result() && run.inspection().result()->interrupted;
    case Case::bench: return run.benchmark().result() && run.benchmark().result()->interrupted;
    case Case::readUSB:
    case Case::format: break;
  }
  return false;
}

}  // namespace

SessionStateView::SessionStateView(const Operation& operation, OperationRun& run, QWidget* parent)
    : QWidget(parent), operation_(operation), run_(run) {
  setObjectName(QStringLiteral("sessionState"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(40, 40, 40, 40);
  column->setSpacing(14);
  column->addStretch(1);
  phase_ = PlainLabel(QString(), TextStyle::title2, present::ColorRole::primary, QFont::DemiBold);
  phase_->setObjectName(QStringLiteral("phase"));
  phase_->setAlignment(Qt::AlignHCenter);
  phase_->setWordWrap(true);
  column->addWidget(phase_);
  progress_ = new QProgressBar;
  progress_->setObjectName(QStringLiteral("progress"));
  progress_->setRange(0, 1000);
  progress_->setTextVisible(false);
  progress_->setMaximumWidth(480);
  progress_->setMinimumWidth(320);
  column->addWidget(progress_, 0, Qt::AlignHCenter);
  detail_ = PlainLabel(QString(), TextStyle::body, present::ColorRole::secondary);
  detail_->setObjectName(QStringLiteral("detail"));
  detail_->setAlignment(Qt::AlignHCenter);
  detail_->setWordWrap(true);
  detail_->setFixedWidth(480);
  column->addWidget(detail_, 0, Qt::AlignHCenter);
  column->addStretch(1);
  connect(&run_, &OperationRun::changed, this, &SessionStateView::Update);
  Update();
}

void SessionStateView::Update() {
  const SessionPhase& phase = run_.phase();
  switch (phase.kind()) {
    case SessionPhase::Case::idle:
      phase_->setText(QStringLiteral("Waiting to start …"));
      break;
    case SessionPhase::Case::running:
      phase_->setText(operation_.title() + QStringLiteral(" …"));
      break;
    case SessionPhase::Case::finished:
      phase_->setText(operation_.title() + (Stopped(operation_.kind(), run_)
                                                ? QStringLiteral(" stopped")
                                                : QStringLiteral(" finished")));
      break;
    case SessionPhase::Case::failed:
      phase_->setText(present::DeviceText(phase.message()));
      break;
  }
  const auto progress = Progress(operation_.kind(), run_);
  progress_->setVisible(progress.has_value() && !phase.IsFailed());
  if (progress) progress_->setValue(static_cast<int>(std::lround(*progress * 1000)));
  detail_->setText(present::DeviceText(Detail(operation_.kind(), run_)));
  FitHeight(detail_);
  layout()->activate();
}

}  // namespace platterly::app::ui
