// The platform text table: every text that states a fact of the platform
// the engine runs on. The product was drawn for macOS; the engine runs on
// Linux, where some facts differ. main picks one instance and the
// application object holds it; every other text keeps its exact words.
#pragma once

#include <string_view>

namespace platterly::system {

struct Texts {
  std::string_view GOOS;    // operating-system word: "darwin" / "linux"
  std::string_view OSName;  // "macOS" / "Linux" ("disk health check for …")

  // Example identifiers in hints and usage.
  std::string_view ExampleDisk;       // "disk4" / "sdb"
  std::string_view ExampleDevice;     // "/dev/disk4" / "/dev/sdb"
  std::string_view ExamplePartition;  // "disk4s2" / "sdb1"

  // The usage note on where SMART data comes from (two lines).
  std::string_view SMARTNote;

  // The native SMART source: a record's source and the `about` row.
  std::string_view NativeSource;           // "macOS IOKit" / "Linux kernel"
  std::string_view NativeComponent;        // "IOKit SMART" / "Kernel SMART"
  std::string_view NativeComponentDetail;  // the row's detail text
  // The first stage of a native SMART read, reaching the drive, as it is
  // named in "<stage>: <reason>" ("driver plug-in: not permitted").
  std::string_view NativeOpenStage;

  // Appended to a permission error of raw disk access.
  std::string_view RawAccessHint;

  // SMART over USB: why it needs root, and the driver hand-back steps.
  std::string_view DriverDetached;    // "the macOS driver is briefly detached"
  std::string_view DetachingDriver;   // "Detaching the macOS driver …"
  std::string_view HandingDiskBack;   // "Handing the disk back to macOS …"

  // Under a USB disk without SMART data: why the system gave none.
  std::string_view NoUSBPassThrough;

  // Refusal to start NVMe self-tests.
  std::string_view NVMeSelfTestRefusal;

  // The help of -important (capacity, format, wipe): what it lets them
  // erase. Linux refuses a disk the running system uses outright, so there
  // it overrides only the backup check.
  std::string_view ImportantHelp;

  // The file systems `format` can make here, as its usage lists them
  // ("exfat|apfs|hfs|fat32" / "exfat|fat32"), and the help of its -fs.
  std::string_view FileSystems;
  std::string_view FileSystemHelp;
  // Why `format` needs root here; empty where the system's disk tool
  // formats external disks for any user (macOS).
  std::string_view FormatRootReason;

  // The system's disk tool ("like Disk Utility") and package manager.
  std::string_view DiskTool;        // "Disk Utility" / "the disk tools"
  std::string_view PackageManager;  // "Homebrew" / "apt"
};

// The product's original platform.
extern const Texts MacOSTexts;
// The platform this engine is built for.
extern const Texts LinuxTexts;

}  // namespace platterly::system
