// Disks and reports for the presenters' tables, shaped like the engine's
// records of the QEMU guest's disks (testdata/cli/guest-list.golden.json).
#pragma once

#include <QString>

#include <map>
#include <optional>

#include "core/records.h"

namespace platterly::app::present::testing_disks {

// The base record that nvme() and usbStick() copy and then adjust, so a change here reaches them
// too. The size is 256 MiB, or 524,288 blocks of 512 bytes.
inline Disk sata() {
  Disk d;
  d.id = QStringLiteral("sda");
  d.model = QStringLiteral("PLTR TEST SATA");
  d.protocol = QStringLiteral("SATA");
  d.sizeBytes = 268435456;
  d.blockSize = 512;
  d.internal = true;
  d.kind = Disk::Kind::hdd;
  return d;
}

// Size, block size and the internal flag stay those of sata().
inline Disk nvme() {
  Disk d = sata();
  d.id = QStringLiteral("nvme0n1");
  d.model = QStringLiteral("QEMU NVMe Ctrl");
  d.protocol = QStringLiteral("NVMe");
  d.kind = Disk::Kind::ssd;
  return d;
}

// The only one of the three disks that fills d.usb. The parameter changes just the smartOverUsb
// flag in it.
inline Disk usbStick(bool smartOverUsb = true) {
  Disk d = sata();
  d.id = QStringLiteral("sdb");
  d.model = QStringLiteral("QEMU HARDDISK");
  d.protocol = QStringLiteral("USB");
  d.internal = false;
  d.kind = Disk::Kind::unknown;
  Disk::USB usb;
  usb.vendor = QStringLiteral("QEMU");
  usb.product = QStringLiteral("QEMU USB HARDDRIVE");
  usb.vendorId = QStringLiteral("46f4");
  usb.productId = QStringLiteral("0001");
  usb.speed = QStringLiteral("USB 3 (5 Gbit/s)");
  usb.smartOverUsb = smartOverUsb;
  d.usb = usb;
  return d;
}

// Level and hasSmart are set independently, so a test can build a bad level without SMART data.
// Fields not set here keep their defaults.
inline Report reportOf(const Disk& disk, HealthLevel level, bool hasSmart = true) {
  Report r;
  r.schema = 1;
  r.disk = disk;
  r.hasSmart = hasSmart;
  r.health.level = level;
  return r;
}

// Keyed by disk id as summaryText expects. When two reports share an id, the later one in the list
// wins.
inline std::map<QString, Report> reportsOf(std::initializer_list<Report> list) {
  std::map<QString, Report> out;
  for (const Report& r : list) out[r.disk.id] = r;
  return out;
}

}  // namespace platterly::app::present::testing_disks
