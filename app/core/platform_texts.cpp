#include "core/platform_texts.h"

namespace platterly::app {

const PlatformTexts MacOSPlatformTexts = {
    .osName = "macOS",
    .importanceSystemVolume = "starts a Mac (macOS on “%1”)",
    .importanceBackupVolume = "holds Time Machine backups (“%1”)",
    .importanceSystem = "starts a Mac",
    .importanceBackup = "holds Time Machine backups",
    .erasesSystemDisk = true,
    .updatesUnavailableTitle = "Software updates are unavailable",
    .updatesUnavailableText = "This copy of Platterly has no update framework.",
    .appNotInstalledTitle = "Platterly is not in the Applications folder",
    .appNotInstalledText =
        "Move Platterly to the Applications folder first, open it from there and try again.",
    .toolInstalledText =
        "`platterly` in Terminal runs the engine of this app and is updated together with it.",
    .toolLinkedText = "Run `platterly` in Terminal – for SMART over USB and read tests: "
                      "`sudo platterly`. It is updated together with Platterly.",
    .menuBarModeTitle = "Keep Platterly in the menu bar",
    .menuBarModeCaption =
        "Platterly stays in the menu bar and leaves the Dock when you close its window.",
    .progressPlace = "in the menu bar",
    .usbSmartExplanation =
        "macOS doesn’t pass SMART through USB. Platterly can read it directly from the adapter – "
        "the disk is unavailable to macOS for about a second and nothing is written to it.",
    .helperExplanation =
        "Platterly briefly takes the disk from macOS to read it directly. That runs in a small "
        "helper, which macOS asks you to allow once. It only runs Platterly’s own read-only "
        "commands.",
    .helperApprovalText = "Allow “Platterly” in System Settings → General → Login Items & "
                          "Extensions, then come back – the operation starts on its own.",
    .helperApprovalButton = "Open System Settings",
    .restartHelperHelp =
        "macOS did not start Platterly's helper – register it again and try once more",
    .offersMacFileSystems = true,
    .exfatExplanation =
        "Mac and Windows, files of any size – the usual choice for sticks, cards and external "
        "disks.",
    .usbReadDone = "Done – the disk is back with macOS",
    .usbReadNote = "Read-only · the disk is unavailable to macOS for a moment",
    .benchDocumented =
        "Documented by Platterly: what the drive delivered during this run – speeds vary with the "
        "connection, the free space and what else the Mac is doing.",
    .capacityStopped = "Stopped after %1 were checked. The disk has no file system now – run the "
                       "test again or format it in Disk Utility.",
    .showInFileManager = "Show in Finder",
};

// The engine's Linux layer gives a volume the system role when it holds any
// of the mounts the running system needs (/, /boot, /boot/efi, /usr, /var,
// /home) or active swap, so "starts" would be too narrow: a disk that only
// holds /home does not start anything, yet erasing it breaks the system.
// Backups are found by their Backups.backupdb folder, which Linux tools do
// not make under that name; the texts say "backups" without naming a tool.
// Linux programs are updated by the package manager, not by the app.
// The tray icon stands in for the menu-bar item.
const PlatformTexts LinuxPlatformTexts = {
    .osName = "Linux",
    .importanceSystemVolume = "holds the running system (Linux on “%1”)",
    .importanceBackupVolume = "holds backups (“%1”)",
    .importanceSystem = "holds the running system",
    .importanceBackup = "holds backups",
    .erasesSystemDisk = false,
    .updatesUnavailableTitle = "Platterly is updated by the package manager",
    .updatesUnavailableText =
        "On Linux the app does not update itself: new versions of Platterly come with the "
        "system's updates (apt), or from wherever you installed it.",
    .appNotInstalledTitle = "Platterly runs from a removable volume",
    .appNotInstalledText =
        "Install Platterly on this computer first, open it from there and try again.",
    .toolInstalledText =
        "`platterly` in a terminal runs the engine of this app and is updated together with it.",
    .toolLinkedText = "Run `platterly` in a terminal – for SMART data and read tests: "
                      "`sudo platterly`. It is updated together with Platterly.",
    // Linux has no Dock: a window's taskbar entry goes with the window, and
    // the app keeps its tray icon.
    .menuBarModeTitle = "Keep Platterly in the system tray",
    .menuBarModeCaption = "Platterly stays in the system tray and keeps checking your disks "
                          "when you close its window.",
    .progressPlace = "in the system tray",
    // The engine's Linux layer reads SMART through the kernel's drivers;
    // behind this adapter they gave none ("no SMART-capable driver"), while
    // the engine can still ask the adapter itself over libusb.
    .usbSmartExplanation =
        "Linux’s USB storage driver doesn’t pass SMART through this adapter. Platterly can read "
        "it directly from the adapter – the disk is unavailable to Linux for about a second and "
        "nothing is written to it.",
    // The helper is a systemd socket unit; installing it asks polkit, whose
    // agent asks for an administrator's password. The helper runs the
    // commands that change a disk too (format, wipe), so "read-only" would
    // not be true here. The nearest thing to a pending approval is a unit
    // the administrator has masked: only they can unmask it, outside the app.
    .helperExplanation =
        "Platterly briefly takes the disk from Linux to read it directly. That runs in a small "
        "helper, which Linux asks an administrator to allow once. It only runs Platterly’s own "
        "commands.",
    .helperApprovalText =
        "An administrator has switched Platterly’s helper off (the systemd unit "
        "io.platterly.Platterly.Helper.socket is masked). Once it is unmasked, come back – the "
        "operation starts on its own.",
    .helperApprovalButton = nullptr,
    .restartHelperHelp =
        "Linux did not start Platterly's helper – register it again and try once more",
    // The engine cannot make APFS or Mac OS Extended on Linux.
    .offersMacFileSystems = false,
    .exfatExplanation =
        "Linux, Mac and Windows, files of any size – the usual choice for sticks, cards and "
        "external disks.",
    .usbReadDone = "Done – the disk is back with Linux",
    .usbReadNote = "Read-only · the disk is unavailable to Linux for a moment",
    .benchDocumented =
        "Documented by Platterly: what the drive delivered during this run – speeds vary with the "
        "connection, the free space and what else the computer is doing.",
    // There is no one disk program on Linux; Platterly's own erase does it
    // too, but the sentence sends people to whatever they use.
    .capacityStopped = "Stopped after %1 were checked. The disk has no file system now – run the "
                       "test again or format it with the disk tools.",
    // The folder opens in the desktop's file manager, whichever it is.
    .showInFileManager = "Show in Folder",
};

const PlatformTexts& hostPlatformTexts() {
#ifdef __APPLE__
  return MacOSPlatformTexts;
#else
  return LinuxPlatformTexts;
#endif
}

QString PlatformText(const char* text) { return QString::fromUtf8(text); }

QString PlatformText(const char* pattern, const QString& value) {
  return QString::fromUtf8(pattern).arg(value);
}

}  // namespace platterly::app
