// Realistic inputs for the wire tests: the three disks of the QEMU guest
// (AHCI SATA disk, NVMe controller, USB mass-storage disk) as the Linux
// layer lists them, and their SMART records decoded from the smartctl
// captures in testdata/api.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "disk/disk.h"
#include "smart/data.h"
#include "smart/smartctl_json.h"

namespace platterly::api::testing {

inline std::string ReadTestdata(const std::string& name) {
  std::ifstream in(std::string(PLATTERLY_TESTDATA) + "/api/" + name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline smart::Data Capture(const std::string& name) {
  auto d = smart::DecodeSmartctlJSON(ReadTestdata(name));
  EXPECT_TRUE(d.has_value()) << name << ": " << (d ? "" : d.error().Message());
  smart::Data out = d.value_or(smart::Data{});
  out.Source = smart::kSourceSmartctl;
  return out;
}

inline disk::Disk QemuSATA() {
  disk::Disk d;
  d.ID = "sda";
  d.Model = "PLTR TEST SATA";
  d.Protocol = "SATA";
  d.Size = 268435456;
  d.BlockSize = 512;
  d.Internal = true;
  d.SolidState = false;
  return d;
}

inline disk::Disk QemuNVMe() {
  disk::Disk d;
  d.ID = "nvme0n1";
  d.Model = "QEMU NVMe Ctrl";
  d.Protocol = "NVMe";
  d.Size = 268435456;
  d.BlockSize = 512;
  d.Internal = true;
  d.SolidState = true;
  return d;
}

inline disk::Disk QemuUSB() {
  disk::Disk d;
  d.ID = "sdb";
  d.Model = "QEMU HARDDISK";
  d.Protocol = "USB";
  d.Size = 268435456;
  d.BlockSize = 512;
  d.Internal = false;
  d.SolidState = false;
  d.USB = disk::USB{.Vendor = "QEMU",
                    .Product = "QEMU USB HARDDRIVE",
                    .Serial = "USB0001A",
                    .VendorID = 0x46f4,
                    .ProductID = 0x0001,
                    .Speed = 3};
  return d;
}

// The SATA capture after one short self-test in the guest (the capture
// itself was taken with an empty log).
inline smart::Data QemuSATAData() {
  smart::Data d = Capture("qemu-ahci-sata.smartctl-x.json");
  smart::SelfTest t;
  t.Type.String = "Short offline";
  t.Status.String = "Completed without error";
  t.Status.Passed = true;
  t.LifetimeHours = 1;
  d.AtaSmartSelfTestLog.Standard.Table.push_back(t);
  return d;
}

inline smart::Data QemuNVMeData() { return Capture("qemu-nvme.smartctl-x.json"); }

// smartctl's answer for the USB disk: no identity, no SMART, one error.
inline smart::Data QemuUSBData() { return Capture("qemu-usb-storage.smartctl-x.json"); }
inline constexpr const char* kQemuUSBError = "/dev/sdb: Unknown USB bridge [0x46f4:0x0001 (0x000)]";

}  // namespace platterly::api::testing
