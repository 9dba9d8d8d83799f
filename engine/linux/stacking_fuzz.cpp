// libFuzzer entry over what the erase gate knows of a disk's use: devices
// stacked on devices (device-mapper, RAID, loop devices over files), mounts
// of them and swap, as Usage and DiskVolumes read them from sysfs and the
// mount table. Each input generates one consistent world on a small sysfs
// tree made once (three physical disks, device-mapper, RAID and loop
// devices) — which device holds which, what the loop devices' files lie on,
// what is mounted where and what is swap — and the walks up (consumers of a
// disk) and down (disks under a device) must agree:
//
//   - every device stacked on a disk, directly or below, leads back down to
//     that disk, and every disk found under a mounted device has that device
//     among its consumers;
//   - a disk with a system mount point or swap anywhere above it has a
//     "System" volume, and one with anything mounted above it a volume with
//     a mount point.
//
// Input: three 16-bit masks (which of the 12 devices dm-0, dm-1 and md0 are
// stacked on; the first three bits set count, an upper's own bit none), the
// mounts that loop0's and loop1's files lie on, a 16-bit mask of swap
// devices, the mount a swap file lies on, then two bytes per mount (the
// device in the low four bits, 12 and up for tmpfs, with bit 7 for a
// made-up device number as btrfs has and bit 6 for a /dev/mapper source; the
// mount point). A loop or swap file choice of 0 means none, 255 a file
// system nothing mounts, n the mount (n − 1) modulo their number. Built only
// with -DPLATTERLY_FUZZ=ON (clang). A broken invariant traps.
#include <stdlib.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "base/context.h"
#include "base/exec.h"
#include "linux/mounts.h"
#include "linux/sysfs.h"
#include "linux/volumes.h"
#include "testing/fuzz/check.h"

namespace {

namespace lx = platterly::linux;
namespace fs = std::filesystem;

using platterly::fuzz::Check;

struct Device {
  const char* name;
  unsigned major, minor;
  int parent;  // index of the whole device of a partition, else -1
  bool physical;
};

// Index order is the input's bit order.
constexpr Device kDevices[] = {
    {"sda", 8, 0, -1, true},      {"sda1", 8, 1, 0, true},   {"sda2", 8, 2, 0, true},
    {"sdb", 8, 16, -1, true},     {"sdb1", 8, 17, 3, true},  {"nvme0n1", 259, 0, -1, true},
    {"dm-0", 253, 0, -1, false},  {"dm-1", 253, 1, -1, false}, {"md0", 9, 0, -1, false},
    {"loop0", 7, 0, -1, false},   {"loop0p1", 259, 1, 9, false}, {"loop1", 7, 1, -1, false},
};
constexpr std::size_t kCount = std::size(kDevices);
constexpr int kUppers[] = {6, 7, 8};  // dm-0, dm-1, md0
constexpr int kLoops[] = {9, 11};     // loop0, loop1
// The devices one of dm-0, dm-1 and md0 is stacked on at most: the first
// bits of its mask but its own (no kernel lets a device hold itself). The
// walk down from devices stacked in a circle goes 16 levels deep before it
// gives up, through the devices beside the circle on each level, and every
// device above the circle walks it again: with a dozen devices on a level,
// as the whole mask allowed, one input took about a second alone.
constexpr int kMaxLowers = 3;
constexpr const char* kTargets[] = {"/", "/boot", "/home", "/var", "/media/stick", "/srv", "/mnt/a\\040b"};

struct Tree {
  std::string root;
  std::array<fs::path, kCount> dirs;
  lx::Paths paths;
};

// The sysfs folders, device numbers and /dev nodes; the stacking, the loop
// files, the mounts and swap are written per input.
Tree MakeTree() {
  const char* shm = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  std::string tmpl = std::string(shm) + "/platterly-stacking-fuzz.XXXXXX";
  if (mkdtemp(tmpl.data()) == nullptr) __builtin_trap();
  Tree t;
  t.root = tmpl;
  const fs::path sys = fs::path(tmpl) / "sys";
  for (std::size_t i = 0; i < kCount; ++i) {
    const Device& d = kDevices[i];
    fs::path dir;
    if (d.parent >= 0) {
      dir = t.dirs[static_cast<std::size_t>(d.parent)] / d.name;
    } else if (d.physical) {
      dir = sys / "devices/pci0000:00/0000:00:04.0" / fmt::format("host{}", i) / "block" / d.name;
    } else {
      dir = sys / "devices/virtual/block" / d.name;
    }
    t.dirs[i] = dir;
    fs::create_directories(dir / "holders");
    fs::create_directories(dir / "slaves");
    std::ofstream(dir / "dev") << d.major << ":" << d.minor << "\n";
    std::ofstream(dir / "size") << "2048\n";
    if (d.parent >= 0) std::ofstream(dir / "partition") << "1\n";
    fs::create_directories(sys / "class/block");
    fs::create_directory_symlink(dir, sys / "class/block" / d.name);
    fs::create_directories(sys / "dev/block");
    fs::create_directory_symlink(dir, sys / "dev/block" / fmt::format("{}:{}", d.major, d.minor));
    const fs::path dev = fs::path(tmpl) / "dev";
    fs::create_directories(dev / "mapper");
    std::ofstream(dev / d.name);
  }
  fs::create_symlink("../dm-0", fs::path(tmpl) / "dev/mapper/crypt");
  fs::create_symlink("../dm-1", fs::path(tmpl) / "dev/mapper/vg-home");
  fs::create_directories(fs::path(tmpl) / "proc/self");
  t.paths.sys = sys.string();
  t.paths.proc = (fs::path(tmpl) / "proc").string();
  t.paths.dev = (fs::path(tmpl) / "dev").string();
  t.paths.etc = (fs::path(tmpl) / "etc").string();
  static std::string removed = tmpl;
  atexit([] {
    std::error_code ec;
    fs::remove_all(removed, ec);
  });
  return t;
}

void Clear(const fs::path& dir) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) fs::remove(e.path(), ec);
}

std::uint8_t Byte(std::string_view& in) {
  if (in.empty()) return 0;
  const auto b = static_cast<std::uint8_t>(in.front());
  in.remove_prefix(1);
  return b;
}

unsigned Word(std::string_view& in) {
  const unsigned lo = Byte(in);
  return lo | static_cast<unsigned>(Byte(in)) << 8;
}

bool Has(const std::vector<lx::Block>& blocks, std::string_view name) {
  return std::any_of(blocks.begin(), blocks.end(), [&](const lx::Block& b) { return b.name == name; });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const Tree tree = MakeTree();
  std::string_view in(reinterpret_cast<const char*>(data), size);

  // Stacking: holders above, slaves below, as the kernel lists both.
  for (const fs::path& dir : tree.dirs) {
    Clear(dir / "holders");
    Clear(dir / "slaves");
  }
  for (int upper : kUppers) {
    const unsigned mask = Word(in);
    int lowers = 0;
    for (std::size_t lower = 0; lower < kCount && lowers < kMaxLowers; ++lower) {
      if ((mask & (1u << lower)) == 0 || static_cast<int>(lower) == upper) continue;
      ++lowers;
      const auto u = static_cast<std::size_t>(upper);
      std::error_code ec;
      fs::create_directory_symlink(tree.dirs[u], tree.dirs[lower] / "holders" / kDevices[u].name, ec);
      fs::create_directory_symlink(tree.dirs[lower], tree.dirs[u] / "slaves" / kDevices[lower].name, ec);
    }
  }
  const std::uint8_t loop_choice[2] = {Byte(in), Byte(in)};
  const unsigned swap_mask = Word(in);
  const std::uint8_t swap_file = Byte(in);

  // Mounts: one device number per file system, a made-up one (major 0)
  // only ever with its own source, as the kernel keeps them.
  struct Mount {
    int device;  // -1: tmpfs
    dev_t number;
  };
  std::vector<Mount> mounts;
  std::string mountinfo;
  while (in.size() >= 2 && mounts.size() < 8) {
    const std::uint8_t how = Byte(in);
    const char* target = kTargets[Byte(in) % std::size(kTargets)];
    const unsigned pick = how & 0x0F;  // 12 to 15: tmpfs
    const int device = pick < kCount ? static_cast<int>(pick) : -1;
    Mount m{device, makedev(0, 25)};
    std::string source = "tmpfs", fstype = "tmpfs";
    if (device >= 0) {
      const Device& d = kDevices[device];
      m.number = (how & 0x80) ? makedev(0, 40 + static_cast<unsigned>(device)) : makedev(d.major, d.minor);
      fstype = (how & 0x80) ? "btrfs" : "ext4";
      source = std::string("/dev/") + d.name;
      if ((how & 0x40) && device == 6) source = "/dev/mapper/crypt";
      if ((how & 0x40) && device == 7) source = "/dev/mapper/vg-home";
    }
    mountinfo += fmt::format("{} 1 {}:{} / {} rw - {} {} rw\n", 20 + mounts.size(), ::major(m.number),
                             ::minor(m.number), target, fstype, source);
    mounts.push_back(m);
  }
  std::ofstream(tree.paths.proc + "/self/mountinfo", std::ios::trunc) << mountinfo;

  // Files the loop devices and a swap file keep their data in, on one of
  // the mounts (or on a file system nothing mounts).
  std::map<std::string, dev_t> files;
  auto on = [&](std::uint8_t choice) {  // not 0
    return mounts.empty() || choice == 0xFF ? makedev(0, 99) : mounts[(choice - 1u) % mounts.size()].number;
  };
  for (int k = 0; k < 2; ++k) {
    const fs::path attr = tree.dirs[static_cast<std::size_t>(kLoops[k])] / "loop";
    std::error_code ec;
    fs::remove_all(attr, ec);
    if (loop_choice[k] == 0) continue;
    const std::string file = fmt::format("/platterly-fuzz-images/loop{}.img", k);
    fs::create_directories(attr);
    std::ofstream(attr / "backing_file") << file << "\n";
    files[file] = on(loop_choice[k]);
  }
  std::string swaps = "Filename\tType\tSize\tUsed\tPriority\n";
  for (std::size_t i = 0; i < kCount; ++i)
    if (swap_mask & (1u << i)) swaps += fmt::format("/dev/{} partition 1024 0 -2\n", kDevices[i].name);
  if (swap_file != 0) {
    swaps += "/platterly-fuzz-swapfile file 1024 0 -3\n";
    files["/platterly-fuzz-swapfile"] = on(swap_file);
  }
  std::ofstream(tree.paths.proc + "/swaps", std::ios::trunc) << swaps;

  const lx::StatDev stat = [&files](const std::string& path) -> platterly::base::Result<dev_t> {
    auto it = files.find(path);
    if (it == files.end()) return platterly::base::Fail(platterly::base::PathError("stat", path, ENOENT));
    return it->second;
  };
  auto usage = lx::Usage::Load(tree.paths, stat);
  if (!usage) return 0;

  // Up: every device and what uses it.
  std::map<std::string, std::vector<lx::Block>> consumers;
  for (std::size_t i = 0; i < kCount; ++i) {
    auto b = lx::FindBlock(tree.paths, kDevices[i].name);
    Check(b.has_value());
    auto c = usage->Consumers(*b);
    if (!c) continue;
    Check(!c->empty() && c->front().name == b->name);
    for (std::size_t k = 0; k < c->size(); ++k)
      for (std::size_t j = k + 1; j < c->size(); ++j) Check((*c)[k].name != (*c)[j].name);
    if (auto holders = lx::Holders(*b))
      for (const std::string& h : *holders) Check(Has(*c, h));
    consumers[b->name] = std::move(*c);
  }

  // The disks under a device or a device number, or none when the walk
  // down failed. Each is walked once per input: the same devices are above
  // several disks and their partitions. Once a walk has failed (devices
  // stacked in a circle: it went 16 levels deep), the input walks down no
  // more: every device above the circle would walk it again, for nothing
  // but time.
  std::map<std::string, std::optional<std::vector<std::string>>> below;
  bool walk_failed = false;
  auto walked = [&](const std::string& key, const auto& walk) -> const std::optional<std::vector<std::string>>& {
    auto it = below.find(key);
    if (it != below.end()) return it->second;
    std::optional<std::vector<std::string>> disks;
    if (!walk_failed) {
      auto r = walk();
      if (r) disks = std::move(*r);
      walk_failed = !r;
    }
    return below.emplace(key, std::move(disks)).first->second;
  };
  auto disks_of = [&](const lx::Block& b) -> const std::optional<std::vector<std::string>>& {
    return walked(b.name, [&] { return lx::DisksOfBlock(tree.paths, stat, b); });
  };

  const platterly::base::Runner blkid = [](const platterly::base::Context&, const std::string&,
                                            const std::vector<std::string>&) { return platterly::base::RunOutput{}; };
  for (std::size_t i = 0; i < kCount; ++i) {
    const Device& d = kDevices[i];
    if (!d.physical || d.parent >= 0) continue;
    // Everything that uses the disk or one of its partitions.
    std::vector<lx::Block> above;
    bool complete = true;
    for (std::size_t j = 0; j < kCount; ++j) {
      if (j != i && kDevices[j].parent != static_cast<int>(i)) continue;
      auto it = consumers.find(kDevices[j].name);
      if (it == consumers.end()) {
        complete = false;
        continue;
      }
      above.insert(above.end(), it->second.begin(), it->second.end());
    }
    if (!complete) continue;

    // Down again: each of them lies on this disk.
    bool system = false, mounted = false;
    for (const lx::Block& c : above) {
      if (const auto& disks = disks_of(c))
        Check(std::find(disks->begin(), disks->end(), d.name) != disks->end());
      for (const lx::MountEntry& m : usage->MountsOf(c)) {
        mounted = true;
        system = system || lx::IsSystemMountPoint(m.target);
      }
      system = system || usage->SwapOn(c);
    }

    auto volumes = lx::DiskVolumes(platterly::base::Context(), tree.paths, blkid, stat, d.name);
    if (!volumes) continue;
    bool has_system = false, has_mount_point = false;
    for (const auto& v : *volumes) {
      has_system = has_system || std::find(v.Roles.begin(), v.Roles.end(), "System") != v.Roles.end();
      has_mount_point = has_mount_point || !v.MountPoint.empty();
    }
    Check(has_system == system);
    Check(has_mount_point == mounted);
  }

  // And from each mount down: every disk under it has it among its users.
  for (const lx::MountEntry& m : usage->Mounts()) {
    const std::string device = usage->DeviceName(m);
    if (device.empty()) continue;
    const auto& disks = walked(fmt::format("{}:{}", ::major(m.number), ::minor(m.number)),
                               [&] { return lx::DisksOfNumber(tree.paths, stat, m.number); });
    if (!disks) continue;
    for (const std::string& disk : *disks) {
      bool found = false;
      for (std::size_t j = 0; j < kCount; ++j) {
        const Device& p = kDevices[j];
        const bool on_disk = p.name == disk || (p.parent >= 0 && kDevices[p.parent].name == disk);
        auto it = consumers.find(p.name);
        if (on_disk && it != consumers.end() && Has(it->second, device)) found = true;
      }
      Check(found);
    }
  }
  return 0;
}
