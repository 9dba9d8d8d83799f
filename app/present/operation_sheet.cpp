#include "present/operation_sheet.h"

#include "core/formatters.h"
#include "present/components.h"
#include "present/main_window.h"

namespace platterly::app::present {

HeaderBar SheetHeader(const Operation& operation, const SheetState& state,
                      const PlatformTexts& texts) {
  HeaderBar bar;
  bar.title = operation.title();
  // A disk without a model goes by its identifier: named once, not twice.
  const QString name = DeviceText(operation.disk().displayName());
  const QString id = DeviceText(operation.disk().id);
  if (name != id) bar.subtitleKept = QStringView(kStatusSeparator).toString() + id;
  bar.subtitle = name == id ? id : name + bar.subtitleKept;
  bar.showsRepair = state.offersRepair;
  bar.showsRestartHelper = state.offersHelperRestart && !state.running;
  if (state.hasRunner && !state.running) {
    if (operation.kind() == Operation::Case::rescue) {
      // A rescue whose folder could not take its image or map must not go
      // on into the same folder: no button sends it there.
      if (state.rescueOutcome == RescueOutcome::complete) {
        bar.rerun = QStringLiteral("Try again");
      } else if (!NotSavedInFolder(state.rescueOutcome)) {
        bar.rerun = QStringLiteral("Continue");
      }
    } else {
      bar.rerun = QStringLiteral("Run again");
    }
  }
  bar.close = state.running ? QStringLiteral("Stop") : QStringLiteral("Done");
  bar.closeStops = state.running;
  if (state.stopping) {
    bar.close = QStringLiteral("Stopping …");
    bar.closeEnabled = false;
  }
  bar.repairHelp = QStringLiteral("Rewrite the sectors the drive cannot read, so it replaces them");
  bar.restartHelperHelp = PlatformText(texts.restartHelperHelp);
  return bar;
}

namespace {

// unproven: the disk under the name may be the same as far as the listings
// tell, but the name was seen free since and no serial proves it.
RunAgainRefusal RunAgainRefused(const Operation& operation, const std::optional<Disk>& now,
                                const std::optional<QString>& failure, bool unproven) {
  const QString id = DeviceText(operation.disk().id);
  RunAgainRefusal r;
  r.title = QStringLiteral("Not run again");
  if (failure) {
    r.message = QStringLiteral("Platterly could not check that ") + id +
                QStringLiteral(" is still the same disk: ") + DeviceText(*failure);
  } else if (!now) {
    r.message = id + QStringLiteral(" is no longer attached.");
  } else {
    const QString what = DeviceText(now->displayName()) + QStringLiteral(", ") +
                         FormatByteCount(now->sizeBytes);
    r.message = unproven ? id + QStringLiteral(" went away after this operation began, and no serial "
                                               "shows that the disk under the name now is the same "
                                               "one: ") +
                               what + QStringLiteral(". Choose it in the sidebar to start anew.")
                         : id + QStringLiteral(" is now another disk: ") + what +
                               QStringLiteral(". Choose it in the sidebar to start anew.");
  }
  return r;
}

}  // namespace

std::expected<Disk, RunAgainRefusal> RunAgainDisk(const Operation& operation,
                                                  const std::optional<QString>& serialBefore,
                                                  bool removedSince,
                                                  const std::vector<Disk>& disks,
                                                  const std::map<QString, Report>& reports,
                                                  const std::optional<QString>& failure) {
  const QString& id = operation.disk().id;
  const std::optional<Disk> now = selectedDisk(disks, id);
  std::optional<QString> serialNow;
  if (auto it = reports.find(id); it != reports.end()) serialNow = it->second.serial;
  if (failure || !now || !SameDrive(operation.disk(), serialBefore, *now, serialNow)) {
    return std::unexpected(RunAgainRefused(operation, now, failure, false));
  }
  // Linux gives a removed disk's name to the next disk attached: a twin of
  // the same model and size is the same drive only by a serial.
  if (removedSince && !SerialProvesSameDrive(operation.disk(), serialBefore, *now, serialNow)) {
    return std::unexpected(RunAgainRefused(operation, now, failure, true));
  }
  return *now;
}

Confirmation RepairConfirmation(const RepairPlan& plan) {
  return Confirmation{DeviceText(plan.title()), DeviceText(plan.message()), QStringLiteral("Repair"),
                      QStringLiteral("Cancel")};
}

HelperPanel HelperPanelFor(const HelperManager::State& state, const PlatformTexts& texts) {
  using Case = HelperManager::State::Case;
  HelperPanel panel;
  panel.title = QStringLiteral("This needs administrator rights");
  panel.explanation = PlatformText(state.kind() == Case::needsApproval ? texts.helperApprovalText
                                                                       : texts.helperExplanation);
  switch (state.kind()) {
    case Case::notInstalled:
      panel.control = HelperPanel::Control::install;
      break;
    case Case::needsApproval:
      panel.control = HelperPanel::Control::approve;
      if (texts.helperApprovalButton) panel.approveButton = PlatformText(texts.helperApprovalButton);
      break;
    case Case::unavailable:
      panel.control = HelperPanel::Control::unavailable;
      // A system's error text: shown as it is, without control characters.
      panel.reason = DeviceText(state.reason());
      break;
    case Case::ready:
      break;
  }
  return panel;
}

bool ScreenScrolls(Operation::Case operation) {
  switch (operation) {
    case Operation::Case::readUSB:
    case Operation::Case::readTest:
    case Operation::Case::fullScan:
    case Operation::Case::format:
      return false;
    default:
      return true;
  }
}

}  // namespace platterly::app::present
