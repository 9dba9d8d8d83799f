// The app's platform text table: every text the app shows that states a fact
// of the platform it runs on. The app was drawn for macOS; it runs on Linux,
// where those facts differ (no Mac, no Time Machine, no Applications folder,
// no update framework). Everything else keeps its exact words and is written
// where it is used.
//
// The table is chosen by the platform the app is built for
// (hostPlatformTexts()); code that shows such a text takes the table as an
// argument defaulting to that one, so that tests check both instances.
// Texts with "%1" are QString::arg patterns: the value goes in once, and a
// "%" inside the value is left alone.
#pragma once

#include <QString>

namespace platterly::app {

struct PlatformTexts {
  // The operating system's name: "macOS" / "Linux".
  const char* osName;

  // Why a disk is important (Disk::importance), for a disk with a volume of
  // the system role (the engine: on Linux a file system mounted at /, /boot,
  // /boot/efi, /usr, /var or /home, or active swap, also below LVM, RAID,
  // encryption or a loop device) or a backup volume (one with a
  // Backups.backupdb folder); %1 is the volume's name. The bare forms serve
  // a disk flagged so without a volume list.
  const char* importanceSystemVolume;  // "starts a Mac (macOS on “%1”)"
  const char* importanceBackupVolume;  // "holds Time Machine backups (“%1”)"
  const char* importanceSystem;        // "starts a Mac"
  const char* importanceBackup;        // "holds Time Machine backups"
  // Whether the engine erases a disk that starts the system once the user
  // confirmed it (`-important`): on macOS it does; the Linux engine
  // refuses the disk the running system is on whatever it is told.
  bool erasesSystemDisk;

  // The software update wrapper when no update framework is there: why the
  // app does not update itself, as the check command shows it.
  const char* updatesUnavailableTitle;
  const char* updatesUnavailableText;

  // The command-line tool installer: refusing a copy of the app that is not
  // installed (translocated or on a removable volume), and the terminal the
  // tool is used in.
  const char* appNotInstalledTitle;  // "Platterly is not in the Applications folder"
  const char* appNotInstalledText;
  const char* toolInstalledText;  // "`platterly` in Terminal runs the engine …"
  const char* toolLinkedText;     // "Run `platterly` in Terminal – …"

  // Where the app stays without a window: the menu bar (and not the Dock)
  // on macOS, the system tray on Linux. The settings window's switch and
  // its caption, and where the full-scan confirmation says the progress
  // shows.
  const char* menuBarModeTitle;    // "Keep Platterly in the menu bar"
  const char* menuBarModeCaption;  // "Platterly stays in the menu bar and leaves the Dock …"
  const char* progressPlace;       // "in the menu bar"

  // The disk report of a USB disk whose SMART the engine can read over USB
  // but the system does not pass on: "macOS doesn’t pass SMART through USB.
  // …".
  const char* usbSmartExplanation;

  // The operation sheet's helper panel: why the helper is needed (every
  // state but approval), what to do while it waits for approval, and the
  // button that opens the place of approval (none on Linux, where a masked
  // unit is the administrator's decision, undone outside the app).
  const char* helperExplanation;     // "Platterly briefly takes the disk from macOS …"
  const char* helperApprovalText;    // "Allow “Platterly” in System Settings → …"
  const char* helperApprovalButton;  // "Open System Settings"; nullptr: no button
  // The help of the sheet's "Restart Helper" button.
  const char* restartHelperHelp;  // "macOS did not start Platterly's helper – …"
  // The erase sheet: whether the Mac file systems (APFS, Mac OS Extended)
  // are offered, and the explanation of exFAT, which names the systems it
  // works with.
  bool offersMacFileSystems;
  const char* exfatExplanation;  // "Mac and Windows, files of any size – …"
  // The USB read screen: the headline once the disk is handed back, and the
  // note under it while the read runs ("Read-only · the disk is unavailable
  // to macOS for a moment").
  const char* usbReadDone;  // "Done – the disk is back with macOS"
  const char* usbReadNote;
  // The benchmark's closing note: speeds vary with "what else the Mac is
  // doing".
  const char* benchDocumented;

  // The capacity test's result after a stopped run; %1 is the byte count
  // that was checked: "Stopped after %1 were checked. The disk has no file
  // system now – run the test again or format it in Disk Utility."
  const char* capacityStopped;
  // The button that shows a file selected in its folder: "Show in Finder".
  const char* showInFileManager;
};

// The product's original platform.
extern const PlatformTexts MacOSPlatformTexts;
// Linux, where this app is built and runs.
extern const PlatformTexts LinuxPlatformTexts;

// The table of the platform this app is built for.
const PlatformTexts& hostPlatformTexts();

// A text of the table as a QString; with an argument, "%1" replaced by it.
QString PlatformText(const char* text);
QString PlatformText(const char* pattern, const QString& value);

}  // namespace platterly::app
