// macOS disk discovery and volume handling through the system's own tools:
// `diskutil` and `ioreg` print XML property lists, which the plist reader
// decodes. Every tool runs through an injectable base::Runner, so all of
// this is tested everywhere with property-list fixtures and a fake runner.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/exec.h"
#include "disk/disk.h"
#include "plist/plist.h"

namespace platterly::macos {

// What one `diskutil info -plist` answer says about a disk.
struct Info {
  disk::Disk Disk;
  std::string Parent;    // parent whole disk; "" when none or the disk itself
  bool Virtual = false;  // "VirtualOrPhysical" is exactly "Virtual"
};

// Reads one `diskutil info` dictionary. Errors: "diskutil returned no valid
// device identifier", "diskutil returned an invalid parent disk %q".
base::Result<Info> ParseInfo(const plist::Dict& info);

// The "WholeDisks" entries of a `diskutil list` answer that are strings
// accepted by disk::IsID, in order; a root that is not a dictionary gives
// none.
std::vector<std::string> WholeDisks(const plist::Value& root);

// The whole disks behind a `diskutil info` answer of a volume: the disks of
// its APFS physical stores, else its parent whole disk; each once, in order
// of first appearance. A root that is not a dictionary gives none.
std::vector<std::string> HostDisks(const plist::Value& root);

// The USB identity of the device above the node whose "BSD Name" is
// bsd_name in an `ioreg -a -r -c IOUSBHostDevice -l -w0` tree; nothing when
// the disk is not in the tree or has no USB device above it.
std::optional<disk::USB> FindUSB(const plist::List& tree, std::string_view bsd_name);
// One step of FindUSB: the nearest IOUSBHostDevice at or above the node
// holding bsd_name, searching node's subtree (current is the device met so
// far, nullptr for none). Gives nullptr beyond depth 256.
const plist::Dict* searchUSB(const plist::Value& node, const plist::Dict* current,
                             std::string_view bsd_name, int depth);

// The volumes of a disk from `diskutil list -plist <disk>` and `diskutil
// apfs list -plist`: APFS physical-store partitions yield their container's
// volumes (roles, no mount points), other partitions yield themselves when
// they have a volume name and are not EFI. backup tells whether a mount path
// holds Time Machine backups.
std::vector<disk::Volume> ParseVolumes(const plist::Dict& list, const plist::Dict& apfs,
                                       const std::function<bool(const std::string&)>& backup);
// Anything named "Backups.backupdb" exists directly inside the mount path.
bool isBackupFolder(const std::string& mount_path);

// The disk lister. One value per process: the USB tree from `ioreg` is read
// at most once and never refreshed (one process sees one snapshot). Not
// thread-safe; the engine uses it from one thread of control.
class Disks {
 public:
  explicit Disks(base::Runner run = base::Exec) : Run(std::move(run)) {}

  // Runs the program through Run and parses its output; a run error is
  // returned unchanged, else Parse's value or error.
  base::Result<plist::Value> plist(const base::Context& ctx, const std::string& program,
                                   const std::vector<std::string>& args);

  // Every physical disk, in the order of "WholeDisks" of `diskutil list
  // -plist physical`; the first disk that fails to resolve fails the list.
  base::Result<std::vector<disk::Disk>> List(const base::Context& ctx);

  // The physical whole disk behind an identifier (a partition, a device
  // path): follows "ParentWholeDisk" at most four steps; refuses virtual
  // disks; attaches the USB identity of a disk whose protocol is "USB".
  base::Result<disk::Disk> Get(const base::Context& ctx, std::string_view id);

  // The USB identity of a disk from the cached `ioreg` tree; a failing
  // `ioreg` only leaves identities absent (and is not run again).
  std::optional<disk::USB> findUSB(const base::Context& ctx, const std::string& bsd_name);

  // The physical whole disks that hold a volume, given by identifier or
  // mount path; the run or parse error of `diskutil info` is returned.
  base::Result<std::vector<std::string>> HostDisks(const base::Context& ctx,
                                                   const std::string& id_or_path);

  // The volumes of a disk. A failing `diskutil list` fails the listing; a
  // failing `diskutil apfs list` only costs the APFS volumes.
  base::Result<std::vector<disk::Volume>> Volumes(const base::Context& ctx,
                                                  const std::string& disk_id);

  base::Runner Run;

 private:
  std::optional<plist::List> usbTree;  // top-level ioreg list, once read
  std::optional<base::Error> usbErr;   // the error of that one ioreg run
};

// The disk changer: unmounting, mounting and formatting through `diskutil`.
// These runs take no cancellation context: an interrupt never stops a
// `diskutil` that has started. Errors are the runner's, unchanged.
class Volumes {
 public:
  explicit Volumes(base::Runner run = base::Exec) : Run(std::move(run)) {}

  // diskutil unmountDisk <id>
  base::Result<void> Unmount(const std::string& disk_id);
  // diskutil mountDisk <id>
  base::Result<void> Mount(const std::string& disk_id);
  // Erases the disk into one volume: `diskutil eraseDisk FS NAME SCHEME
  // DISK` for the whole disk, or `diskutil partitionDisk DISK 2 SCHEME FS
  // NAME <size>B "Free Space" UNUSED R` for a volume of request.Size bytes. The
  // request is not validated here (the caller checks the name first).
  base::Result<void> Format(const std::string& disk_id, const disk::FormatSpec& request);

  base::Runner Run;
};

}  // namespace platterly::macos
