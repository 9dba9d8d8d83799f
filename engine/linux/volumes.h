// The volumes of a disk on Linux, and changing them: listing (partitions,
// their file-system labels from blkid, their mounts and whether they start
// the system), unmounting and mounting again, and erasing a disk into one
// exFAT or FAT32 volume with sfdisk and mkfs.
#pragma once

#include <chrono>

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/exec.h"
#include "disk/disk.h"
#include "linux/mounts.h"
#include "linux/run_input.h"
#include "linux/sysfs.h"
#include "system/system.h"

namespace platterly::linux {

// File-system facts of one device from `blkid -o export`.
struct FileSystemInfo {
  std::string type;   // TYPE, e.g. "exfat"; empty when none was found
  // LABEL as export writes it: every byte from 0x80 up in blkid's "M-"
  // notation, which cannot be told from the same letters typed (a label
  // "M-A" and the byte 0xC1 print alike). Whether there is one is all it
  // says; ReadLabel reads the label itself.
  std::string label;
};
// Parses `blkid -o export` output into DEVNAME -> facts (backslash escapes
// removed).
std::map<std::string, FileSystemInfo> ParseBlkid(std::string_view text);

// The label of the file system on device as the file system holds it (the
// bytes blkid reports: UTF-8 where the file system stores Unicode, as exFAT
// and NTFS do), whatever the locale; empty when it has none. Runs
// `blkid -d -o value -s LABEL device`: unencoded, one value, so that only
// the line break blkid adds is taken off, and no byte of a label (not even
// a line break) can stand for another device's facts. Fails with the
// runner's error.
base::Result<std::string> ReadLabel(const base::Context& ctx, const base::Runner& run,
                                    const std::string& device);

// The volumes of a whole disk (or of the disk of a partition): the whole
// disk first when it has no partitions or is in use itself (mounted, swap,
// something stacked on it: a file system on the whole disk beside stale
// partition entries counts), then the partitions in partition order. A
// volume's Name is its label as ReadLabel reads it, or its identifier when
// it has a file system or is in use but no label; partitions without either
// are left out. Roles holds "System" when the volume, or a device stacked on
// it (device-mapper, RAID, a loop device over it or over a file on it), has
// a file system mounted at /, /boot, /boot/efi, /usr, /var or /home, or
// active swap.
// Fails when any of this cannot be found out.
base::Result<std::vector<disk::Volume>> DiskVolumes(const base::Context& ctx, const Paths& paths,
                                                    const base::Runner& run, const StatDev& stat,
                                                    const std::string& disk_id);

// The disk changer. Unmount remembers what it took away, per disk, and
// Mount puts exactly that back (same places, same options). A disk with a
// device stacked on it or active swap is busy: Unmount and Format refuse it.
// Tools run without cancellation.
class Volumes : public system::Volumes {
 public:
  Volumes(Paths paths, base::Runner run, InputRunner run_input, StatDev stat);

  // Unmounts every file system of the disk and its partitions, innermost
  // first. When one fails, those already unmounted are mounted again and the
  // tool's error is returned.
  base::Result<void> Unmount(const std::string& disk_id) override;
  // Mounts again what Unmount took away from the disk; nothing remembered is
  // nothing to do. Failures are joined, one per line.
  base::Result<void> Mount(const std::string& disk_id) override;
  // Erases the disk into one volume: an MBR partition table (sfdisk) with
  // one partition over the whole disk or of request.Size bytes starting at
  // disk::kVolumeStart, formatted
  // exFAT (mkfs.exfat) or FAT32 (mkfs.vfat -F 32) with request.Name. APFS and
  // Mac OS Extended cannot be made here and are refused, and so is a name
  // outside ASCII where the system has no kToolLocaleName for the tools,
  // before anything is touched. Mounted volumes are unmounted first.
  base::Result<void> Format(const std::string& disk_id, const disk::FormatSpec& request);

 private:
  // How long Mount waits for a device handed back by a USB session to
  // appear again before it tries to mount it.
  static constexpr std::chrono::seconds kReappearTimeout{30};

  struct Unmounted {
    MountEntry entry;
    std::string device;  // kernel name of the device it was mounted from
  };
  base::Result<Block> DiskBlock(const std::string& disk_id) const;
  base::Result<std::vector<Unmounted>> UnmountAll(const Block& disk);
  std::vector<base::Error> Remount(const std::vector<Unmounted>& entries);

  Paths paths_;
  base::Runner run_;
  InputRunner run_input_;
  StatDev stat_;
  std::map<std::string, std::vector<Unmounted>> unmounted_;
};

}  // namespace platterly::linux
