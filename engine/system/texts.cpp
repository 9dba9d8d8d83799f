/*
 * Fills the two platform text tables, one for macOS and one for Linux, as constant data with no
 * code behind it. Every value is a string literal, so the views in a table stay valid for the
 * whole run and can be copied freely. The header must be included here: its extern declarations
 * give the const tables external linkage, which a namespace-scope const would otherwise lack.
 */
#include "system/texts.h"

namespace platterly::system {

// Designated initialisers must follow the order in which Texts declares its fields. A field left
// out still compiles and becomes an empty text, so a field added to Texts needs an entry in both
// tables. RawAccessHint starts with a blank and a dash because it is joined to the end of an error
// message. The two literals of SMARTNote merge into one text, and the "\n" inside it makes the
// line break. FormatRootReason is empty on purpose, which says that there is no such reason here.
const Texts MacOSTexts{
    .GOOS = "darwin",
    .OSName = "macOS",
    .ExampleDisk = "disk4",
    .ExampleDevice = "/dev/disk4",
    .ExamplePartition = "disk4s2",
    .SMARTNote = "SMART data is read directly through macOS (IOKit) – no extra tools needed.\n"
                 "Optional: libusb for USB disks, smartmontools for the drive database.",
    .NativeSource = "macOS IOKit",
    .NativeComponent = "IOKit SMART",
    .NativeComponentDetail = "NVMe and SATA – no extra software needed",
    .NativeOpenStage = "driver plug-in",
    .RawAccessHint = " – macOS needs Full Disk Access for raw access to this disk",
    .DriverDetached = "the macOS driver is briefly detached",
    .DetachingDriver = "Detaching the macOS driver …",
    .HandingDiskBack = "Handing the disk back to macOS …",
    .NoUSBPassThrough = "macOS does not pass SMART commands through to USB drives.",
    .NVMeSelfTestRefusal = "macOS does not let programs start NVMe self-tests",
    .ImportantHelp = "erase it even though it starts a Mac or holds Time Machine backups",
    .FileSystems = "exfat|apfs|hfs|fat32",
    .FileSystemHelp = "file system: exfat (Mac and Windows), apfs, hfs (Mac OS Extended) or fat32",
    .FormatRootReason = "",
    .DiskTool = "Disk Utility",
    .PackageManager = "Homebrew",
};

// Linux reads SMART through its own kernel interfaces (SG_IO, the NVMe admin
// ioctl), which need root; there is no Full Disk Access, only root.
const Texts LinuxTexts{
    .GOOS = "linux",
    .OSName = "Linux",
    .ExampleDisk = "sdb",
    .ExampleDevice = "/dev/sdb",
    .ExamplePartition = "sdb1",
    .SMARTNote = "SMART data is read directly through the Linux kernel (needs root) – no extra tools needed.\n"
                 "Optional: libusb for USB disks, smartmontools for the drive database.",
    .NativeSource = "Linux kernel",
    .NativeComponent = "Kernel SMART",
    .NativeComponentDetail = "NVMe and SATA – no extra software needed, but needs root",
    // The kernel has no plug-in: the stage opens the disk's device node.
    .NativeOpenStage = "opening the device",
    .RawAccessHint = " – reading disks directly needs root: run it with sudo",
    .DriverDetached = "the Linux driver is briefly detached",
    .DetachingDriver = "Detaching the Linux driver …",
    .HandingDiskBack = "Handing the disk back to Linux …",
    .NoUSBPassThrough = "SMART of USB drives is not read through the Linux kernel.",
    .NVMeSelfTestRefusal = "NVMe self-tests are not supported on Linux yet",
    .ImportantHelp = "erase it even though it holds Time Machine backups",
    // Linux has no tools that make APFS or Mac OS Extended volumes.
    .FileSystems = "exfat|fat32",
    .FileSystemHelp = "file system: exfat (Linux, Mac and Windows) or fat32",
    .FormatRootReason = "Formatting needs root privileges on Linux (partitioning and mkfs)",
    .DiskTool = "the disk tools",
    .PackageManager = "apt",
};

}  // namespace platterly::system
