#include "linux/discovery.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "base/text.h"
#include "linux/test_support.h"

namespace platterly::linux {
namespace {

using ::testing::ElementsAre;
using testing::Tree;

// The QEMU guest's three disks as lsblk saw them (captured beside the sysfs
// facts the fixture tree is made of): our sysfs reading must agree.
TEST(ListDisks, AgreesWithLsblkOnTheQemuGuest) {
  Tree tree;
  auto disks = ListDisks(tree.paths);
  ASSERT_TRUE(disks) << disks.error().Message();
  std::vector<std::string> ids;
  for (const auto& d : *disks) ids.push_back(d.ID);
  // Virtual devices (loop0, zram0, dm-0 and vdz under devices/virtual) and
  // partitions are not disks.
  EXPECT_THAT(ids, ElementsAre("sda", "sdb", "nvme0n1"));

  std::ifstream in(std::string(PLATTERLY_TESTDATA) + "/linux/qemu-lsblk.json");
  auto lsblk = nlohmann::json::parse(in);
  const std::map<std::string, std::string> transports = {
      {"sata", "SATA"}, {"usb", "USB"}, {"nvme", "NVMe"}};
  for (const auto& dev : lsblk["blockdevices"]) {
    std::string name = dev["name"];
    SCOPED_TRACE(name);
    auto it = std::find_if(disks->begin(), disks->end(), [&](const auto& d) { return d.ID == name; });
    ASSERT_NE(it, disks->end());
    EXPECT_EQ(it->Model, std::string(base::TrimSpace(dev["model"].get<std::string>())));
    EXPECT_EQ(it->Size, dev["size"].get<std::int64_t>());
    EXPECT_EQ(it->BlockSize, dev["log-sec"].get<std::int64_t>());
    // lsblk passes on the kernel's rotational flag; on USB that is only the
    // kernel's default (see ReadDisk), and the USB disk says nothing more.
    if (dev["tran"] == "usb")
      EXPECT_EQ(it->SolidState, std::nullopt);
    else
      EXPECT_EQ(it->SolidState, std::optional<bool>(!dev["rota"].get<bool>()));
    EXPECT_EQ(it->Protocol, transports.at(dev["tran"]));
    EXPECT_EQ(it->Internal, !dev["hotplug"].get<bool>() && !dev["rm"].get<bool>());
    EXPECT_EQ(it->SMARTStatus, "");
    EXPECT_EQ(it->USB.has_value(), dev["tran"] == "usb");
  }
}

TEST(GetDisk, UsbIdentityComesFromTheUsbDeviceAboveTheDisk) {
  Tree tree;
  auto d = GetDisk(tree.paths, "sdb");
  ASSERT_TRUE(d) << d.error().Message();
  ASSERT_TRUE(d->USB);
  EXPECT_EQ(d->Protocol, "USB");
  EXPECT_FALSE(d->Internal);
  EXPECT_EQ(d->USB->Vendor, "QEMU");
  EXPECT_EQ(d->USB->Product, "QEMU USB HARDDRIVE");
  EXPECT_EQ(d->USB->Serial, "USB0001A");
  EXPECT_EQ(d->USB->VendorID, 0x46f4);
  EXPECT_EQ(d->USB->ProductID, 0x0001);
  EXPECT_EQ(d->USB->SpeedString(), "USB 3 (5 Gbit/s)");

  auto b = FindBlock(tree.paths, "sdb");
  ASSERT_TRUE(b);
  auto usb = FindUSBDevice(tree.paths, *b);
  ASSERT_TRUE(usb);
  EXPECT_EQ(usb->bus, 2);
  EXPECT_EQ(usb->address, 2);
  EXPECT_EQ(usb->usb, *d->USB);
  auto sata = FindBlock(tree.paths, "sda");
  ASSERT_TRUE(sata);
  EXPECT_FALSE(FindUSBDevice(tree.paths, *sata));
}

TEST(GetDisk, ResolvesAndRefuses) {
  const std::string virtual_tail =
      " is a virtual disk (e.g. a loop device, device-mapper or RAID volume) – please choose the "
      "physical disk, see `platterly list`";
  struct Case {
    std::string what, id, disk, error;
  } cases[] = {
      {"a whole disk", "sda", "sda", ""},
      {"a device path of a partition", "/dev/sdb1", "sdb", ""},
      {"an NVMe partition", "nvme0n1p1", "nvme0n1", ""},
      {"a disk that is not there", "sdz", "", "disk sdz not found"},
      // macOS names are no Linux names: the bad-name error with a Linux
      // example, not a search for a kernel device called disk4.
      {"a macOS disk name", "disk4", "", "\"disk4\" is not a valid disk identifier (example: sdb)"},
      {"a macOS raw device path", "/dev/rdisk2", "",
       "\"rdisk2\" is not a valid disk identifier (example: sdb)"},
      {"a macOS partition", "disk4s2", "", "\"disk4s2\" is not a valid disk identifier (example: sdb)"},
      {"a virtual device with a disk-like name", "vdz", "", "vdz" + virtual_tail},
      {"a partition of a virtual device names the device", "/dev/vdz1", "", "vdz" + virtual_tail},
      {"a loop device", "loop0", "", "loop0" + virtual_tail},
      {"a device-mapper volume by path", "/dev/dm-0", "", "dm-0" + virtual_tail},
      {"zram", "zram0", "", "zram0" + virtual_tail},
      {"a name nothing has", "foo", "",
       "\"foo\" is not a valid disk identifier (example: sdb)"},
      {"letter case matters", "SDA", "",
       "\"SDA\" is not a valid disk identifier (example: sdb)"},
  };
  Tree tree;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto d = GetDisk(tree.paths, c.id);
    if (c.error.empty()) {
      ASSERT_TRUE(d) << d.error().Message();
      EXPECT_EQ(d->ID, c.disk);
    } else {
      ASSERT_FALSE(d);
      EXPECT_EQ(d.error().Message(), c.error);
    }
  }
}

// What kind of disk it is, from sysfs as Linux fills it. The kernel's 0
// means solid state on any bus. Its 1 is a hard disk on SATA, but on USB it
// is only the kernel's default: a stick or a card reader behind usb-storage
// reads 1 and says nothing else, so its kind is unknown unless the device's
// own Block Device Characteristics page (B1h, read by the kernel behind UAS
// bridges) gives a rotation rate.
TEST(ReadDisk, RotationAsTheKernelAndTheDeviceSayIt) {
  namespace fs = std::filesystem;
  // VPD page B1h with this medium rotation rate in bytes 4-5.
  const auto b1 = [](unsigned rate) {
    std::string page("\0\xb1\0\x3c", 4);
    page += static_cast<char>(rate >> 8);
    page += static_cast<char>(rate & 0xff);
    return page + std::string(0x3c - 2, '\0');
  };
  struct Case {
    std::string what;
    bool usb;
    std::string rotational;
    std::optional<std::string> page_b1;
    std::optional<bool> solid_state;
    std::string kind;
  } cases[] = {
      {"a SATA disk the kernel calls rotating", false, "1", std::nullopt, false, "HDD"},
      {"a SATA SSD", false, "0", std::nullopt, true, "SSD"},
      {"a stick or card reader behind usb-storage (no VPD pages)", true, "1", std::nullopt,
       std::nullopt, "–"},
      {"a hard disk behind UAS: page B1h says 7200 rpm", true, "1", b1(7200), false, "HDD"},
      {"an SSD behind UAS: the kernel read 1 in page B1h", true, "0", b1(1), true, "SSD"},
      {"a UAS bridge that does not report the rate", true, "1", b1(0), std::nullopt, "–"},
      {"a reserved rate", true, "1", b1(0x0400), std::nullopt, "–"},
      {"a page of another code", true, "1", std::string("\0\xb2\0\x02\x1c\x20", 6), std::nullopt, "–"},
      {"a page cut short", true, "1", std::string("\0\xb1\0\x3c\x1c", 5), std::nullopt, "–"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDir dir;
    fs::path above = fs::path(dir.path()) / "devices/pci0000:00/0000:00:06.0";
    if (c.usb) {
      above /= "usb2/2-1";
      testing::WriteFile((above / "idVendor").string(), "0781\n");
      testing::WriteFile((above / "idProduct").string(), "5581\n");
      testing::WriteFile((above / "busnum").string(), "2\n");
      testing::WriteFile((above / "devnum").string(), "3\n");
      above /= "2-1:1.0";
    } else {
      above /= "ata3";
    }
    fs::path disk = above / "host9/target9:0:0/9:0:0:0/block/sdc";
    testing::WriteFile((disk / "size").string(), "100\n");
    testing::WriteFile((disk / "removable").string(), "0\n");
    testing::WriteFile((disk / "queue/rotational").string(), c.rotational + "\n");
    if (c.page_b1) testing::WriteFile((disk / "device/vpd_pgb1").string(), *c.page_b1);
    Paths paths;
    paths.sys = dir.path();
    auto d = ReadDisk(paths, Block{"sdc", disk, false, 0});
    ASSERT_TRUE(d) << d.error().Message();
    EXPECT_EQ(d->Protocol, c.usb ? "USB" : "SATA");
    EXPECT_EQ(d->SolidState, c.solid_state);
    EXPECT_EQ(d->Kind(), c.kind);
  }
}

// A card reader's card as the kernel shows it: removable, behind a SCSI
// host; never an internal disk, and never smaller than 512-byte blocks.
TEST(ReadDisk, RemovableMediaIsExternal) {
  testing::TempDir dir;
  namespace fs = std::filesystem;
  fs::path disk = fs::path(dir.path()) / "devices/pci0000:00/0000:00:07.0/host9/target9:0:0/9:0:0:0/block/sdc";
  testing::WriteFile((disk / "dev").string(), "8:32\n");
  testing::WriteFile((disk / "size").string(), "100\n");
  testing::WriteFile((disk / "removable").string(), "1\n");
  testing::WriteFile((disk / "queue/rotational").string(), "1\n");
  testing::WriteFile((disk / "queue/logical_block_size").string(), "256\n");
  Block b{"sdc", disk, false, 0};
  Paths paths;
  paths.sys = dir.path();
  auto d = ReadDisk(paths, b);
  ASSERT_TRUE(d);
  EXPECT_FALSE(d->Internal);
  EXPECT_EQ(d->BlockSize, 512);  // never below 512
  EXPECT_EQ(d->Size, 51200);
  EXPECT_EQ(d->Protocol, "SCSI");
}

// The drive's own serial as the kernel keeps it, from the QEMU guest's sysfs:
// libata's VPD page 80h of the SATA drive, the NVMe controller's serial;
// usb-storage reads no VPD pages, so its disk has none.
TEST(DriveSerial, ComesFromTheKernelsRecordOfTheDrive) {
  Tree tree;
  for (const auto& [name, want] : std::vector<std::pair<std::string, std::string>>{
           {"sda", "SATA0001"}, {"nvme0n1", "NVME0001"}, {"sdb", ""}}) {
    SCOPED_TRACE(name);
    auto b = FindBlock(tree.paths, name);
    ASSERT_TRUE(b) << b.error().Message();
    EXPECT_EQ(DriveSerial(*b), want);
  }

  // Device text: a page longer than it says, NUL padding and control
  // characters; a page of another code is no serial number.
  testing::TempDir dir;
  Block odd{.name = "sdx", .dir = dir.path()};
  testing::WriteFile(dir / "device/vpd_pg80", std::string("\0\x80\0\x08 AB\x1b[C\0\0XYZ", 15));
  EXPECT_EQ(DriveSerial(odd), "AB[C");
  testing::WriteFile(dir / "device/vpd_pg80", std::string("\0\x83\0\x04" "ABCD", 8));
  testing::WriteFile(dir / "serial", "  VIRTIO\x07 1 \n");
  EXPECT_EQ(DriveSerial(odd), "VIRTIO 1");
}

TEST(SpeedCode, MapsSysfsSpeedsToTheDiskSpeedCodes) {
  struct Case {
    std::string sysfs;
    int code;
  } cases[] = {{"1.5", 0}, {"12", 1},     {"480", 2},     {"5000", 3}, {"10000", 4},
               {"20000", 5}, {"2500", -1}, {"unknown", -1}, {"", -1}};
  for (const auto& c : cases) EXPECT_EQ(SpeedCode(c.sysfs), c.code) << c.sysfs;
}

}  // namespace
}  // namespace platterly::linux
