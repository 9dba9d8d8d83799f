// What the operation sheet shows around the operation's own screen: the
// header bar (title block and the up to four buttons), the helper panel that
// stands in for the screen until the helper is ready, the repair follow-up's
// confirmation, whether a screen sits in a scroll view, and how a screen
// animates the change an event makes.
#pragma once

#include <QString>

#include <expected>
#include <map>
#include <optional>
#include <vector>

#include "core/helper_manager.h"
#include "core/operation.h"
#include "core/platform_texts.h"
#include "core/records.h"
#include "core/repair_session.h"
#include "core/rescue_session.h"
#include "present/colors.h"

namespace platterly::app::present {

// What the header bar depends on.
struct SheetState {
  bool hasRunner = false;            // the helper was ready: the screen shows
  bool running = false;              // the operation's session is running
  bool offersRepair = false;         // a repair plan is offered
  bool offersHelperRestart = false;  // the helper's connection was lost
  bool stopping = false;             // stopped; the helper has not reported the end
  // How a rescue ended (it names the re-run button, or leaves it out).
  RescueOutcome rescueOutcome = RescueOutcome::none;
  // What kept the rescue's folder from taking its image or map (the folder
  // failures only).
  std::optional<FolderTrouble> rescueFolderTrouble = std::nullopt;
};

struct HeaderBar {
  QString title;     // the operation's title
  QString subtitle;  // the disk's display name, " · ", its identifier (the identifier alone when that is its name)
  // The end of the subtitle that a cut leaves whole: " · " and the
  // identifier, so that a long name is cut before it; empty for the
  // identifier alone.
  QString subtitleKept;
  bool showsRepair = false;
  bool showsRestartHelper = false;
  std::optional<QString> rerun;  // the re-run button's title, when shown
  QString close;                 // "Stop" while running, "Stopping …" once stopped, else "Done"
  bool closeStops = false;       // Escape stops; otherwise Return closes
  bool closeEnabled = true;      // not while stopping
  QString repairHelp;            // help texts of the first two buttons
  QString restartHelperHelp;
  bool operator==(const HeaderBar&) const = default;
};

HeaderBar SheetHeader(const Operation& operation, const SheetState& state,
                      const PlatformTexts& texts = hostPlatformTexts());

// The repair follow-up's confirmation: the plan's title and message, then
// "Repair" (destructive) and "Cancel".
struct Confirmation {
  QString title;
  QString message;
  QString confirm;
  QString cancel;
  bool operator==(const Confirmation&) const = default;
};
Confirmation RepairConfirmation(const RepairPlan& plan);

// Why an operation that may run only on one drive does not run: the disk
// list could not be read anew (failure), no disk has the name any more, the
// disk under the name is another drive, or the name was seen free since and
// no serial proves that the disk under it is the same. The message names the
// identifier and what is under it now.
struct DriveRefusal {
  QString title;
  QString message;
  bool operator==(const DriveRefusal&) const = default;
};
// When the drive under an operation's name is checked, once the disks have
// been listed anew: before "Run again" of an operation that runs again only
// on its first drive (Operation::runsAgainOnSameDriveOnly), or at the moment
// the person confirms an operation that writes to its disk (a capacity test,
// format, wipe or repair).
enum class DriveCheckpoint { runAgain, confirmation };
// The disk now listed under the operation's identifier, when it is still the
// drive the operation named (SameDrive, with serialBefore, the drive serial
// of its report when the sheet or the first dialog opened, and the one its
// report has now; after a removal of the name seen since then,
// SerialProvesSameDrive as well): for the first run's questions to be asked
// about again, or to run on and to decide the important-disk question with.
// Otherwise the refusal: titled "Not run again", or by the operation ("Erase
// not started") with a message that says nothing was started.
std::expected<Disk, DriveRefusal> DriveUnderName(DriveCheckpoint checkpoint, const Operation& operation,
                                                 const std::optional<QString>& serialBefore,
                                                 bool removedSince, const std::vector<Disk>& disks,
                                                 const std::map<QString, Report>& reports,
                                                 const std::optional<QString>& failure);

// What the main window shows while it lists the disks anew before such an
// operation starts: "Checking sdb …" and a sentence that says what for.
struct DriveCheckLook {
  QString title;
  QString message;
};
DriveCheckLook DriveCheck(const Operation& operation);

// The helper panel by the helper's state.
struct HelperPanel {
  enum class Control {
    none,         // ready: nothing
    install,      // "Install helper"
    approve,      // the approval button (where the platform has one) and "Check again"
    unavailable,  // the reason with a warning sign, no button
  };
  QString title;        // "This needs administrator rights"
  QString explanation;  // the approval text while approval is pending, else why
  Control control = Control::none;
  std::optional<QString> approveButton;  // the platform's approval button
  QString reason;                        // unavailable: the state's text
  bool operator==(const HelperPanel&) const = default;
};
HelperPanel HelperPanelFor(const HelperManager::State& state,
                           const PlatformTexts& texts = hostPlatformTexts());

// Whether the operation's screen is placed in a vertical scroll view (the
// others fill the content area themselves).
bool ScreenScrolls(Operation::Case operation);

}  // namespace platterly::app::present
