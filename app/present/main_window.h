// The main window's content: which of its four states the detail column
// shows, the reading badge over the report, the toolbar items of the
// selected disk and the operations menu of the read-test button.
#pragma once

#include <QMargins>
#include <QRect>
#include <QSize>
#include <QString>

#include <map>
#include <optional>
#include <vector>

#include "core/records.h"
#include "present/icons.h"

namespace platterly::app::present {

// The selected disk: the first listed disk whose identifier is the
// selection; none when there is no selection or it names no listed disk.
std::optional<Disk> selectedDisk(const std::vector<Disk>& disks,
                                 const std::optional<QString>& selection);

// What the detail column shows, first case that applies.
struct Detail {
  enum class Case {
    failure,      // the store failed and lists no disk: "Disks couldn’t be read"
    report,       // the selected disk's report screen
    loading,      // "Looking for disks …"
    noSelection,  // "No disk selected"
  };
  Case kind = Case::noSelection;
  QString title;        // failure, loading and noSelection
  std::optional<Icon> icon;  // failure and noSelection
  QString description;  // failure: the store's failure text
  std::optional<Disk> disk;      // report: the selected disk
  std::optional<QString> badge;  // report: the reading badge's text
};

Detail detail(const std::vector<Disk>& disks, const std::map<QString, Report>& reports,
              bool loading, const std::optional<QString>& failure,
              const std::optional<QString>& selection);

// The reading badge of a disk: "Reading <name> …" while a refresh runs and
// the disk has no report yet; none otherwise.
std::optional<QString> readingText(const Disk& disk, const std::map<QString, Report>& reports,
                                   bool loading);

// The toolbar of the selected disk.
struct Toolbar {
  bool empty = true;             // no selected disk: no item at all
  bool showsReadUSB = false;     // "Read over USB"
  bool shareEnabled = false;
  QString shareLabel;            // "Share", or the report tools' busy text
  bool shareBusy = false;        // a spinner as the share menu's icon
};

// disk: the selected disk; report: its report in the store (may be null);
// busy: the report tools' busy text.
Toolbar toolbar(const std::optional<Disk>& disk, const Report* report,
                const std::optional<QString>& busy);

// The toolbar tooltips.
QString readUSBTooltip();
QString readTestTooltip();
QString shareTooltip();

// One entry of the read-test button's menu.
struct MenuItem {
  enum class Action {
    quickTest, fullScan, inspect, bench, rescue, repair, capacity, erase, wipe,
    divider,
  };
  Action action = Action::divider;
  QString title;    // empty for a divider
  QString tooltip;  // empty when the item has none
  bool operator==(const MenuItem&) const = default;
};

// The operations offered for a disk: every disk the read tests, the
// used-drive check, the benchmark, the rescue and the repair; a disk that is
// not internal also the capacity test, the erase and the secure erase.
std::vector<MenuItem> operationsMenu(const Disk& disk);

// Why a main window asked to close stays open, as the note over it says;
// none when it may close. It stays while its sheet runs an operation
// (closing the sheet would stop it) and, on a desktop without a tray host to
// stay in, while it is the last main window and an operation runs (the app
// ends with its last window).
std::optional<QString> keepsWindowOpen(bool sheetRuns, bool trayAvailable, bool otherWindowShows,
                                       bool operationRuns);
// Why Quit leaves the app running, as the note over the window whose sheet
// runs an operation says; none when it may quit. Quitting closes every
// window, and closing a sheet stops its run: the same rule as closing the
// window.
std::optional<QString> keepsAppRunning(bool sheetRuns);

// --- The window on its screen ---------------------------------------------------------

// The main window's size where the screen has room for it, and how small it
// may be made where it has.
inline constexpr QSize kMainWindowSize(1180, 760);
inline constexpr QSize kMainWindowMinimum(900, 600);

// How small the main window may be made on a screen whose area for windows
// (the screen without its panels) is `available`, with the window manager's
// frame around it (none without one): kMainWindowMinimum, less where that
// would not fit with its frame, but never less than its content needs.
QSize mainWindowMinimum(const QSize& available, const QMargins& frame, const QSize& content);

// Where a window lies wholly inside the available area with its frame: its
// size cut to what fits there (never below minimum), and then moved in as
// little as needed; a window that fits stays where it is. Geometries
// without the frame, in screen coordinates.
QRect fitOnScreen(const QRect& window, const QMargins& frame, const QRect& available,
                  const QSize& minimum);

}  // namespace platterly::app::present
