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
      // A rescue whose saves failed must not go on into the same folder: no
      // button sends it there.
      if (state.rescueOutcome == RescueOutcome::complete) {
        bar.rerun = QStringLiteral("Try again");
      } else if (state.rescueOutcome != RescueOutcome::saveFailed) {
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

// What stands under a drive's name now, for an operation that may run only
// on that drive.
enum class Change { none, unchecked, gone, other, unproven };

struct UnderName {
  Change change = Change::none;
  std::optional<Disk> now;
};

UnderName Compare(const Disk& drive, const std::optional<QString>& serialBefore, bool removedSince,
                  const std::vector<Disk>& disks, const std::map<QString, Report>& reports,
                  const std::optional<QString>& failure) {
  UnderName u;
  u.now = selectedDisk(disks, drive.id);
  std::optional<QString> serialNow;
  if (auto it = reports.find(drive.id); it != reports.end()) serialNow = it->second.serial;
  if (failure) {
    u.change = Change::unchecked;
  } else if (!u.now) {
    u.change = Change::gone;
  } else if (!SameDrive(drive, serialBefore, *u.now, serialNow)) {
    u.change = Change::other;
  } else if (removedSince && !SerialProvesSameDrive(drive, serialBefore, *u.now, serialNow)) {
    // Linux gives a removed disk's name to the next disk attached: a twin
    // of the same model and size is the same drive only by a serial.
    u.change = Change::unproven;
  }
  return u;
}

// A disk as the refusals name it: "Generic Flash Disk, 16.01 GB".
QString NameAndSize(const Disk& disk) {
  return DeviceText(disk.displayName()) + QStringLiteral(", ") + FormatByteCount(disk.sizeBytes);
}

}  // namespace

std::expected<Disk, DriveRefusal> RunAgainDisk(const Operation& operation,
                                               const std::optional<QString>& serialBefore,
                                               bool removedSince, const std::vector<Disk>& disks,
                                               const std::map<QString, Report>& reports,
                                               const std::optional<QString>& failure) {
  const UnderName u = Compare(operation.disk(), serialBefore, removedSince, disks, reports, failure);
  if (u.change == Change::none) return *u.now;
  const QString id = DeviceText(operation.disk().id);
  DriveRefusal r;
  r.title = QStringLiteral("Not run again");
  switch (u.change) {
    case Change::unchecked:
      r.message = QStringLiteral("Platterly could not check that ") + id +
                  QStringLiteral(" is still the same disk: ") + DeviceText(*failure);
      break;
    case Change::gone:
      r.message = id + QStringLiteral(" is no longer attached.");
      break;
    case Change::other:
      r.message = id + QStringLiteral(" is now another disk: ") + NameAndSize(*u.now) +
                  QStringLiteral(". Choose it in the sidebar to start anew.");
      break;
    case Change::unproven:
      r.message = id +
                  QStringLiteral(" went away after this operation began, and no serial shows that "
                                 "the disk under the name now is the same one: ") +
                  NameAndSize(*u.now) + QStringLiteral(". Choose it in the sidebar to start anew.");
      break;
    case Change::none:
      break;
  }
  return std::unexpected(r);
}

std::expected<Disk, DriveRefusal> ConfirmedDisk(const Operation& operation,
                                                const std::optional<QString>& serialBefore,
                                                bool removedSince, const std::vector<Disk>& disks,
                                                const std::map<QString, Report>& reports,
                                                const std::optional<QString>& failure) {
  const UnderName u = Compare(operation.disk(), serialBefore, removedSince, disks, reports, failure);
  if (u.change == Change::none) return *u.now;
  const QString id = DeviceText(operation.disk().id);
  const QString startAnew = QStringLiteral(" Nothing was started. Choose the disk in the sidebar to start anew.");
  DriveRefusal r;
  r.title = operation.title() + QStringLiteral(" not started");
  switch (u.change) {
    case Change::unchecked:
      r.message = QStringLiteral("Platterly could not check that ") + id + QStringLiteral(" is still ") +
                  DeviceText(operation.disk().displayName()) +
                  QStringLiteral(", so nothing was started: ") + DeviceText(*failure);
      break;
    case Change::gone:
      r.message = id + QStringLiteral(" is no longer attached, so nothing was started.");
      break;
    case Change::other:
      // A twin tells itself apart only by a serial or its USB identity.
      r.message = NameAndSize(*u.now) == NameAndSize(operation.disk())
                      ? id + QStringLiteral(" is now another drive of the same model and size: ") +
                            NameAndSize(*u.now) + QStringLiteral(".") + startAnew
                      : id + QStringLiteral(" is now another disk: ") + NameAndSize(*u.now) +
                            QStringLiteral(" (you chose ") + NameAndSize(operation.disk()) +
                            QStringLiteral(").") + startAnew;
      break;
    case Change::unproven:
      r.message = id +
                  QStringLiteral(" went away after you chose it, and no serial shows that the disk "
                                 "under the name now is the same one: ") +
                  NameAndSize(*u.now) + QStringLiteral(".") + startAnew;
      break;
    case Change::none:
      break;
  }
  return std::unexpected(r);
}

DriveCheckLook DriveCheck(const Operation& operation) {
  const QString id = DeviceText(operation.disk().id);
  return DriveCheckLook{
      QStringLiteral("Checking ") + id + QStringLiteral(" …"),
      QStringLiteral("Platterly makes sure that ") + id + QStringLiteral(" is still ") +
          DeviceText(operation.disk().displayName()) +
          QStringLiteral(" before anything is written to it.")};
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
