// Reading the kernel's views of block devices: sysfs folders and attributes
// under an injectable root, so that unit tests run on a fixture tree
// (testdata/linux/sys) and host tests on the real /sys.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"

namespace platterly::linux {

// Where the layer looks for the kernel's and the system's files.
struct Paths {
  std::string sys = "/sys";
  std::string proc = "/proc";  // self/mountinfo, swaps, cpuinfo
  std::string dev = "/dev";    // device nodes: "/dev/" + kernel name
  std::string etc = "/etc";    // os-release
};

// The device number of the file system that holds a path (st_dev), as the
// layer asks it of loop backing files and swap files. Injectable for tests.
using StatDev = std::function<base::Result<dev_t>(const std::string& path)>;
// The real one: stat(2). Errors read "stat PATH: reason".
base::Result<dev_t> StatFileDev(const std::string& path);

// A sysfs attribute's text without its final newline, or nothing when the
// file is missing or unreadable.
std::optional<std::string> ReadAttr(const std::filesystem::path& path);

// One block device (whole disk or partition) as sysfs shows it.
struct Block {
  std::string name;           // kernel name, e.g. "sdb1"
  std::filesystem::path dir;  // its sysfs folder, symbolic links resolved
  bool partition = false;
  dev_t number = 0;  // major and minor from the dev attribute
};

// The block device named name (sys/class/block/NAME). A missing device is an
// error whose code is ENOENT.
base::Result<Block> FindBlock(const Paths& paths, const std::string& name);
// The block device with the device number (sys/dev/block/MAJ:MIN); nothing
// when the kernel has no block device with that number.
base::Result<std::optional<Block>> BlockByNumber(const Paths& paths, dev_t number);
// The whole disk a partition belongs to; a whole disk is returned as it is.
base::Result<Block> WholeBlock(const Paths& paths, const Block& b);
// The partitions of a whole disk, in partition-number order.
base::Result<std::vector<Block>> Partitions(const Paths& paths, const Block& disk);
// Names of the devices stacked directly on b (its holders/ folder), sorted.
base::Result<std::vector<std::string>> Holders(const Block& b);
// Names of the devices b is stacked on (its slaves/ folder), sorted.
base::Result<std::vector<std::string>> Slaves(const Block& b);
// True for devices the kernel made up (loop, dm, md, zram, nbd, ram):
// everything under sys/devices/virtual.
bool IsVirtual(const Paths& paths, const Block& b);
// The backing file of a loop device; nothing for other devices and for a
// loop device without one.
std::optional<std::string> LoopBackingFile(const Block& b);
// Size in bytes from the size attribute (512-byte units), saturating.
std::int64_t BlockBytes(const Block& b);

// All block devices sysfs lists (sys/class/block) in device-number order,
// the order lsblk shows (sda, sdb, ..., sdz, sdaa, then NVMe namespaces).
base::Result<std::vector<Block>> AllBlocks(const Paths& paths);

}  // namespace platterly::linux
