// Proving that a disk's device, opened by its kernel name, is still the very
// disk that was looked up under that name. The kernel gives a freed name
// (and device number) to the next disk attached: a stick pulled out while a
// question waited, and another one plugged in, leave "/dev/sdd" naming the
// other stick. The kernel's disk sequence number tells them apart for sure;
// without one (kernels before 5.15) the device number, the size, the model
// and the serials have to do. While a descriptor of the device is open, the
// kernel gives its name and number to no other disk: a device proved once
// and held stays proved.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/error.h"
#include "disk/disk.h"
#include "linux/sysfs.h"
#include "system/system.h"

namespace platterly::linux {

// What the kernel shows of the block device open on a descriptor.
struct Sighting {
  std::uint64_t device = 0;                // st_rdev
  std::optional<std::uint64_t> sequence;   // BLKGETDISKSEQ; none before Linux 5.15
  std::int64_t size = 0;                   // BLKGETSIZE64, saturating
  // What sysfs lists for the device number; read only when there is no
  // sequence number to compare (listed false: sysfs has no such device).
  bool listed = true;
  std::string model;
  std::optional<disk::USB> usb;
  std::string serial;  // DriveSerial
};

// Why the device seen now is not the disk that was looked up ("" when
// nothing tells them apart): another device number, another disk sequence
// number, another size; and where either side has no sequence number,
// another model, drive serial or USB identity. Equal sequence numbers (and
// number and size) prove the disk; without them a disk of the same model,
// size and serials attached anew under the same number passes. A disk
// without an Instance (not looked up by this layer) is never proved.
std::string Unlike(const disk::Disk& looked_up, const Sighting& now);

// The sighting of the block device open on fd (path names it in errors:
// "stat PATH: reason"; a file that is no block device is refused).
// with_sysfs: also read what sysfs lists for its number.
base::Result<Sighting> SightingOf(const Paths& paths, int fd, const std::string& path, bool with_sysfs);

// Unlike of the device open on fd. Error: "open PATH: the device is no
// longer the disk that was looked up (REASON)", wrapping
// system::ErrReplaced; the sighting's own errors unchanged.
base::Result<void> Prove(const Paths& paths, int fd, const std::string& path, const disk::Disk& d);

// Opens the device at path read-only and without a claim (mounts,
// partitioning tools and an exclusive writer may open it beside), proves it
// and keeps it open in the returned Held. A device that is not there
// (ENOENT, ENXIO, ENODEV, ENOMEDIUM) has gone since the lookup: that error
// wraps system::ErrReplaced too.
base::Result<std::unique_ptr<system::Held>> HoldPath(const Paths& paths, const std::string& path,
                                                     const disk::Disk& d);

}  // namespace platterly::linux
