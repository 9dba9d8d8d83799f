/*
 * Turns the state of an operation into the texts and buttons around its screen, and decides
 * whether the drive under a name is still the one chosen. SheetHeader and HelperPanelFor map state
 * to plain structs that carry no behaviour. DriveUnderName classifies what is listed now as a
 * Change, and one of two refusal functions words it, depending on whether the check came before a
 * re-run or at a confirmation. It relies on selectedDisk for the lookup, so the disk list, reports
 * and failure passed in should belong to the same fresh listing.
 */
#include "present/operation_sheet.h"

#include "core/formatters.h"
#include "present/components.h"
#include "present/main_window.h"
#include "present/text.h"

namespace platterly::app::present {

// The flags are combined here, so the view can show the bar as it is. The repair button follows
// its offer even during a run, while the helper restart and the re-run button wait for the session
// to end.
HeaderBar SheetHeader(const Operation& operation, const SheetState& state,
                      const PlatformTexts& texts) {
  HeaderBar bar;
  bar.title = operation.title();
  // A disk without a model goes by its identifier: named once, not twice.
  const QString name = diskName(operation.disk());
  const QString id = DeviceText(operation.disk().id);
  // Set before the subtitle, which ends in exactly this text; whoever shortens the subtitle relies
  // on that match.
  if (name != id) bar.subtitleKept = QStringView(kStatusSeparator).toString() + id;
  bar.subtitle = name == id ? id : name + bar.subtitleKept;
  bar.showsRepair = state.offersRepair;
  bar.showsRestartHelper = state.offersHelperRestart && !state.running;
  // Without a runner nothing has run yet, so there is nothing to repeat and rerun stays empty.
  if (state.hasRunner && !state.running) {
    if (operation.kind() == Operation::Case::rescue) {
      // A rescue whose folder could not take its image or map, with
      // nothing kept there, must not go on into the same folder: no button
      // sends it there.
      const bool kept = state.rescueOutcome == RescueOutcome::continuationFailed ||
                        state.rescueOutcome == RescueOutcome::saveFailedKept;
      // A complete rescue has nothing left to continue, so its button starts over instead.
      if (state.rescueOutcome == RescueOutcome::complete) {
        bar.rerun = QStringLiteral("Try again");
      } else if (!NotSavedInFolder(state.rescueOutcome) &&
                 // A folder whose file system takes no file of the image's
                 // size fails the same way again: the way on is another one.
                 !(kept && state.rescueFolderTrouble == FolderTrouble::tooLarge)) {
        bar.rerun = QStringLiteral("Continue");
      }
    } else {
      bar.rerun = QStringLiteral("Run again");
    }
  }
  bar.close = state.running ? QStringLiteral("Stop") : QStringLiteral("Done");
  bar.closeStops = state.running;
  // Comes after the running case to override its label: a run that is stopping shows a disabled
  // button, and a second stop cannot be sent from it.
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

// A disk as the refusals name it: "Generic Flash Disk, 16.01 GB".
QString NameAndSize(const Disk& disk) {
  return diskName(disk) + QStringLiteral(", ") + FormatByteCount(disk.sizeBytes);
}

// Reads failure only for unchecked and now only for other and unproven. DriveUnderName picks those
// values only when the optional in question is set, so another caller must keep to the same
// pairing.
QString RunAgainRefusal(Change change, const Operation& operation, const std::optional<Disk>& now,
                        const std::optional<QString>& failure) {
  const QString id = DeviceText(operation.disk().id);
  const QString startAnew = QStringLiteral(". Choose it in the sidebar to start anew.");
  switch (change) {
    case Change::unchecked:
      return QStringLiteral("Platterly could not check that ") + id +
             QStringLiteral(" is still the same disk: ") + DeviceText(*failure);
    case Change::gone:
      return id + QStringLiteral(" is no longer attached.");
    case Change::other:
      return id + QStringLiteral(" is now another disk: ") + NameAndSize(*now) + startAnew;
    case Change::unproven:
      return id +
             QStringLiteral(
                 " went away after this operation began, and no serial shows that the disk "
                 "under the name now is the same one: ") +
             NameAndSize(*now) + startAnew;
    // Not reached from DriveUnderName, which returns the disk first. Naming it instead of using a
    // default lets a compiler warn when a new Change lacks a text.
    case Change::none:
      break;
  }
  return {};
}

// Same cases and the same rules for the optionals as RunAgainRefusal, but each text also says that
// nothing was started, since the person has just confirmed an operation that writes.
QString ConfirmationRefusal(Change change, const Operation& operation, const std::optional<Disk>& now,
                            const std::optional<QString>& failure) {
  const QString id = DeviceText(operation.disk().id);
  const QString startAnew =
      QStringLiteral(". Nothing was started. Choose the disk in the sidebar to start anew.");
  switch (change) {
    case Change::unchecked:
      return QStringLiteral("Platterly could not check that ") + id + QStringLiteral(" is still ") +
             diskName(operation.disk()) + QStringLiteral(", so nothing was started: ") +
             DeviceText(*failure);
    case Change::gone:
      return id + QStringLiteral(" is no longer attached, so nothing was started.");
    case Change::other:
      // A twin tells itself apart only by a serial or its USB identity.
      if (NameAndSize(*now) == NameAndSize(operation.disk())) {
        return id + QStringLiteral(" is now another drive of the same model and size: ") +
               NameAndSize(*now) + startAnew;
      }
      return id + QStringLiteral(" is now another disk: ") + NameAndSize(*now) +
             QStringLiteral(" (you chose ") + NameAndSize(operation.disk()) + QStringLiteral(")") +
             startAnew;
    case Change::unproven:
      return id +
             QStringLiteral(
                 " went away after you chose it, and no serial shows that the disk under the "
                 "name now is the same one: ") +
             NameAndSize(*now) + startAnew;
    case Change::none:
      break;
  }
  return {};
}

}  // namespace

// The tests run from the least known to the most specific, and the first that applies decides.
// Example: sdb is pulled and a drive that SameDrive accepts appears as sdb. With removedSince
// false it passes; with it true, it passes only if SerialProvesSameDrive agrees, and is refused as
// unproven otherwise.
std::expected<Disk, DriveRefusal> DriveUnderName(DriveCheckpoint checkpoint, const Operation& operation,
                                                 const std::optional<QString>& serialBefore,
                                                 bool removedSince, const std::vector<Disk>& disks,
                                                 const std::map<QString, Report>& reports,
                                                 const std::optional<QString>& failure) {
  const Disk& drive = operation.disk();
  const std::optional<Disk> now = selectedDisk(disks, drive.id);
  std::optional<QString> serialNow;
  // A disk without a report leaves serialNow empty, so the comparisons below have no current
  // serial to go by.
  if (auto it = reports.find(drive.id); it != reports.end()) serialNow = it->second.serial;
  Change change = Change::none;
  // Goes first because after a failed listing neither a match nor a missing entry in disks says
  // anything about the drive.
  if (failure) {
    change = Change::unchecked;
  } else if (!now) {
    // Must precede the comparisons, which dereference now.
    change = Change::gone;
  } else if (!SameDrive(drive, serialBefore, *now, serialNow)) {
    change = Change::other;
  } else if (removedSince && !SerialProvesSameDrive(drive, serialBefore, *now, serialNow)) {
    // Linux gives a removed disk's name to the next disk attached: a twin
    // of the same model and size is the same drive only by a serial.
    change = Change::unproven;
  }
  // Hands back the newly listed record, not the operation's own, so the caller goes on with
  // current data.
  if (change == Change::none) return *now;
  if (checkpoint == DriveCheckpoint::runAgain) {
    return std::unexpected(
        DriveRefusal{QStringLiteral("Not run again"), RunAgainRefusal(change, operation, now, failure)});
  }
  // The title is built from the operation's, giving for example "Erase not started".
  return std::unexpected(DriveRefusal{operation.title() + QStringLiteral(" not started"),
                                      ConfirmationRefusal(change, operation, now, failure)});
}

// Names both identifier and display name, because the check is whether the one still stands for
// the other.
DriveCheckLook DriveCheck(const Operation& operation) {
  const QString id = DeviceText(operation.disk().id);
  return DriveCheckLook{QStringLiteral("Checking ") + id + QStringLiteral(" …"),
                        QStringLiteral("Platterly makes sure that ") + id +
                            QStringLiteral(" is still ") + diskName(operation.disk()) +
                            QStringLiteral(" before anything is written to it.")};
}

// The plan's texts go through DeviceText like other text shown here that may come from a device.
Confirmation RepairConfirmation(const RepairPlan& plan) {
  return Confirmation{DeviceText(plan.title()), DeviceText(plan.message()), QStringLiteral("Repair"),
                      QStringLiteral("Cancel")};
}

// Only the approval state has an explanation of its own; the others share the general one. For
// ready the control stays none, its default, so the texts are filled in but no control is offered.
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
      // The button text may be null on a platform without such a button; approveButton then stays
      // empty while the control is still approve.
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

// Lists only the screens that fill the area themselves. An operation added later scrolls by
// default, so its content stays reachable until it is listed here.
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
