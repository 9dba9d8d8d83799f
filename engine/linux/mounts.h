// What the running system does with its block devices: mounted file systems
// (/proc/self/mountinfo), active swap (/proc/swaps), and which devices are
// stacked on which (sysfs holders and slaves, loop devices over files).
// Every question here fails closed: when a fact cannot be read, the answer
// is an error, never "not in use".
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "linux/sysfs.h"

namespace platterly::linux {

// One line of /proc/self/mountinfo.
struct MountEntry {
  int id = 0;
  int parent = 0;
  dev_t number = 0;          // st_dev of files on it (major:minor)
  std::string root;          // folder of the file system mounted here
  std::string target;        // mount point
  std::string options;       // per-mount options (rw,nosuid,...)
  std::string fstype;
  std::string source;        // e.g. "/dev/sdb1", "tmpfs"
  std::string super_options; // file-system options
};

// Parses mountinfo text (octal escapes such as \040 decoded). A malformed
// line is an error "mountinfo line N: ...".
base::Result<std::vector<MountEntry>> ParseMountInfo(std::string_view text);

// One line of /proc/swaps.
struct SwapEntry {
  std::string path;
  std::string type;  // "partition" or "file"
};
base::Result<std::vector<SwapEntry>> ParseSwaps(std::string_view text);

// Mount points whose file systems start the system: a disk that holds one
// of them (or active swap) is a system disk.
bool IsSystemMountPoint(std::string_view target);

// A snapshot of mounts, swap and loop devices, taken once per question.
class Usage {
 public:
  static base::Result<Usage> Load(const Paths& paths, const StatDev& stat);

  const std::vector<MountEntry>& Mounts() const { return mounts_; }
  // True when the mounted file system lives directly on b.
  bool IsOn(const MountEntry& m, const Block& b) const;
  // The mounts of file systems that live directly on b, in mount order.
  std::vector<MountEntry> MountsOf(const Block& b) const;
  // Active swap directly on b, or in a swap file on one of its file systems.
  bool SwapOn(const Block& b) const;
  // Loop devices over b itself (losetup /dev/loop0 /dev/sdb), then those
  // whose backing file lives on one of b's file systems.
  std::vector<Block> LoopsOn(const Block& b) const;
  // b and every device that uses it: its holders (device-mapper, RAID),
  // loop devices over files on its file systems, and so on down, each once,
  // b first.
  base::Result<std::vector<Block>> Consumers(const Block& b) const;
  // The kernel name of a mount's device: the sysfs device with its number,
  // or for file systems with a made-up number (btrfs) the /dev node named as
  // its source. Empty for file systems without a device.
  std::string DeviceName(const MountEntry& m) const;

 private:
  Paths paths_;
  std::vector<MountEntry> mounts_;
  std::vector<dev_t> swap_partitions_;  // device numbers of swap devices
  std::vector<dev_t> swap_file_fs_;     // st_dev of swap files
  std::vector<std::pair<dev_t, Block>> loops_;  // (st_dev of backing file, loop)
  std::vector<std::pair<dev_t, Block>> device_loops_;  // (backing block device, loop)
};

// The kernel name behind a "/dev/..." path: the node's target when it is a
// symbolic link (/dev/mapper/x -> dm-0), else the last path element. Empty
// for paths outside dev.
std::string DevNodeName(const Paths& paths, std::string_view path);

// The physical whole disks that hold a device number, following partitions,
// device-mapper and RAID slaves and loop devices (to the disk that holds the
// backing file, or to the backing device itself). Disks whose names are not
// disk identifiers (sr0, ...) are left out. A file system without a device
// (tmpfs, a network share) gives an empty list.
base::Result<std::vector<std::string>> DisksOfNumber(const Paths& paths, const StatDev& stat,
                                                     dev_t number);
// The same for one block device.
base::Result<std::vector<std::string>> DisksOfBlock(const Paths& paths, const StatDev& stat,
                                                    const Block& b);

}  // namespace platterly::linux
