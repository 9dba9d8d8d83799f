// Finding the physical disks of a Linux machine in sysfs: listing them,
// resolving any identifier a user gives (a device path, a partition) to the
// physical whole disk, refusing virtual devices, and the USB identity of
// disks behind a USB bridge.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "disk/disk.h"
#include "linux/sysfs.h"

namespace platterly::linux {

// The USB device that carries a disk, with what Linux adds to disk::USB:
// where the device sits on the bus, which a USB session needs to open it.
struct USBDevice {
  disk::USB usb;
  int bus = 0;      // busnum
  int address = 0;  // devnum
  std::string sys_path;
};

// Every physical disk, in device-number order. Virtual devices (anything under
// sys/devices/virtual), hidden devices and devices whose names are not disk
// identifiers (sr0, ...) are left out. The first disk that fails to read
// fails the listing.
base::Result<std::vector<disk::Disk>> ListDisks(const Paths& paths);

// The physical whole disk behind an identifier, "/dev/" path or partition.
// Errors: NormalizeLinuxID's for text that names no disk (macOS names
// such as disk4 or /dev/rdisk2 included); "disk %s not found";
// "%s is a virtual disk (...) – please choose the physical disk, see
// `platterly list`" for loop, device-mapper, RAID and similar devices, also
// when they are named by their kernel names (loop0, /dev/dm-1).
base::Result<disk::Disk> GetDisk(const Paths& paths, const std::string& id);

// The disk record of one whole-disk sysfs device (no virtual check), with
// its Instance: the device number, the disk sequence number (when sysfs
// has one) and DriveSerial.
base::Result<disk::Disk> ReadDisk(const Paths& paths, const Block& b);

// The serial number the kernel took from the drive when it appeared, without
// control characters and trimmed:
// VPD page 80h (unit serial number) of a SCSI disk, which libata fills from
// an ATA drive's IDENTIFY data; else the NVMe controller's or SD card's
// serial, or a virtio disk's. "" when sysfs has none (usb-storage reads no
// VPD pages).
std::string DriveSerial(const Block& whole);

// The USB device above a disk in sysfs; nothing for disks not on USB.
std::optional<USBDevice> FindUSBDevice(const Paths& paths, const Block& b);

// disk::USB speed codes from sysfs speed texts (Mbit/s): "1.5" 0, "12" 1,
// "480" 2, "5000" 3, "10000" 4, "20000" 5; anything else -1.
int SpeedCode(std::string_view sysfs_speed);

}  // namespace platterly::linux
