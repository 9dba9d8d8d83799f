// libFuzzer entry over the text of sysfs attributes. A small sysfs tree (a
// SATA disk behind libata, an NVMe namespace, a usb-storage disk with a
// partition, an SD card) is made once; each input is cut at NUL bytes into
// the values of its attribute files, in the order of kAttributes (files
// past the last value are left out, as a driver that lacks them does), and
// the disks are listed, resolved and read as the Linux layer does.
// Built only with -DPLATTERLY_FUZZ=ON (clang). A broken invariant traps.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>

#include "disk/disk.h"
#include "linux/discovery.h"
#include "linux/native_smart.h"
#include "linux/sysfs.h"
#include "testing/fuzz/check.h"

namespace {

namespace lx = platterly::linux;
namespace fs = std::filesystem;

using platterly::fuzz::Check;

constexpr std::string_view kSATA = "devices/pci0000:00/0000:00:04.0/ata1/host0/target0:0:0/0:0:0:0";
constexpr std::string_view kNVMe = "devices/pci0000:00/0000:00:05.0/nvme/nvme0";
constexpr std::string_view kUSB = "devices/pci0000:00/0000:00:06.0/usb2/2-1";
constexpr std::string_view kSCSI = "devices/pci0000:00/0000:00:06.0/usb2/2-1/2-1:1.0/host6/target6:0:0/6:0:0:0";
constexpr std::string_view kMMC = "devices/pci0000:00/0000:00:07.0/mmc_host/mmc0/mmc0:0001";

// The attribute files, relative to the tree's root, in input order.
const std::string kAttributes[] = {
    std::string(kSATA) + "/block/sda/size",
    std::string(kSATA) + "/block/sda/dev",
    std::string(kSATA) + "/block/sda/removable",
    std::string(kSATA) + "/block/sda/queue/rotational",
    std::string(kSATA) + "/block/sda/queue/logical_block_size",
    std::string(kSATA) + "/model",
    std::string(kNVMe) + "/nvme0n1/size",
    std::string(kNVMe) + "/nvme0n1/dev",
    std::string(kNVMe) + "/nvme0n1/queue/rotational",
    std::string(kNVMe) + "/nvme0n1/queue/logical_block_size",
    std::string(kNVMe) + "/model",
    std::string(kUSB) + "/idVendor",
    std::string(kUSB) + "/idProduct",
    std::string(kUSB) + "/serial",
    std::string(kUSB) + "/manufacturer",
    std::string(kUSB) + "/product",
    std::string(kUSB) + "/speed",
    std::string(kUSB) + "/busnum",
    std::string(kUSB) + "/devnum",
    std::string(kSCSI) + "/block/sdb/size",
    std::string(kSCSI) + "/block/sdb/dev",
    std::string(kSCSI) + "/block/sdb/queue/rotational",
    std::string(kSCSI) + "/model",
    std::string(kSCSI) + "/block/sdb/sdb1/size",
    std::string(kSCSI) + "/block/sdb/sdb1/dev",
    std::string(kMMC) + "/block/mmcblk0/size",
    std::string(kMMC) + "/block/mmcblk0/dev",
    std::string(kMMC) + "/type",
    std::string(kMMC) + "/name",
};

// Makes the folders and links of the tree once; the attribute files are
// written per input.
std::string MakeTree() {
  const char* shm = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  std::string tmpl = std::string(shm) + "/platterly-sysfs-fuzz.XXXXXX";
  if (mkdtemp(tmpl.data()) == nullptr) __builtin_trap();
  const fs::path root(tmpl);
  auto disk = [&](const std::string& dir, const std::string& device, const std::string& name) {
    fs::create_directories(root / dir / "queue");
    fs::create_directories(root / dir / "holders");
    fs::create_directories(root / dir / "slaves");
    fs::create_directory_symlink(root / device, root / dir / "device");
    fs::create_directories(root / "class/block");
    fs::create_directory_symlink(root / dir, root / "class/block" / name);
  };
  disk(std::string(kSATA) + "/block/sda", std::string(kSATA), "sda");
  disk(std::string(kNVMe) + "/nvme0n1", std::string(kNVMe), "nvme0n1");
  disk(std::string(kSCSI) + "/block/sdb", std::string(kSCSI), "sdb");
  disk(std::string(kMMC) + "/block/mmcblk0", std::string(kMMC), "mmcblk0");
  const fs::path part = root / kSCSI / "block/sdb/sdb1";
  fs::create_directories(part / "holders");
  std::ofstream(part / "partition") << "1\n";
  fs::create_directory_symlink(part, root / "class/block/sdb1");
  static std::string removed = root.string();
  atexit([] {
    std::error_code ec;
    fs::remove_all(removed, ec);
  });
  return root.string();
}

void CheckDisk(const platterly::disk::Disk& d) {
  Check(platterly::disk::IsID(d.ID));
  Check(d.Size >= 0);
  Check(d.BlockSize >= 512);
  if (d.USB) Check(d.USB->Speed >= -1 && d.USB->Speed <= 5);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string root = MakeTree();
  std::string_view in(reinterpret_cast<const char*>(data), size);
  bool more = true;
  for (const std::string& attr : kAttributes) {
    const fs::path file = fs::path(root) / attr;
    if (!more) {
      ::unlink(file.c_str());
      continue;
    }
    const std::size_t nul = in.find('\0');
    std::ofstream(file, std::ios::binary | std::ios::trunc) << in.substr(0, nul);
    if (nul == std::string_view::npos) {
      more = false;
    } else {
      in.remove_prefix(nul + 1);
    }
  }

  lx::Paths paths;
  paths.sys = root;
  paths.dev = "/dev";
  if (auto disks = lx::ListDisks(paths)) {
    for (const auto& d : *disks) CheckDisk(d);
  }
  for (const char* id : {"sda", "/dev/nvme0n1", "sdb1", "mmcblk0"}) {
    if (auto d = lx::GetDisk(paths, id)) CheckDisk(*d);
    int kind = 0;
    (void)lx::find_smart_service(root, "/dev", id, &kind);
  }
  if (auto b = lx::FindBlock(paths, "sdb")) {
    if (auto usb = lx::FindUSBDevice(paths, *b)) Check(usb->bus >= 0 && usb->address >= 0);
    (void)lx::Partitions(paths, *b);
  }
  return 0;
}
