#include "linux/volumes.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <thread>

#include "base/text.h"

namespace platterly::linux {

namespace fs = std::filesystem;

namespace {

std::string DevPath(const Paths& paths, const std::string& name) { return paths.dev + "/" + name; }

// blkid escapes blanks, quotes, "$", "`", "<", ">" and backslashes with a
// backslash.
std::string UnescapeBlkid(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 1 < s.size()) ++i;
    out += s[i];
  }
  return out;
}

// blkid ends with status 2 when none of the devices holds anything it
// knows: nothing to report, not a failure.
bool BlkidFailed(const base::RunOutput& r) {
  return r.err && !(r.out.empty() && r.err->Message() == "blkid: exit status 2");
}

bool IsBackupFolder(const std::string& mount_point) {
  std::error_code ec;
  auto st = fs::symlink_status(fs::path(mount_point) / "Backups.backupdb", ec);
  return !ec && fs::exists(st);
}

// Why the devices may not be unmounted or erased: something stacked on them
// (device-mapper, RAID, a loop device over them or over a file on them) or
// active swap. Empty when they are free.
std::vector<std::string> BusyReasons(const Usage& usage, const std::vector<Block>& devices,
                                     std::vector<base::Error>& errs) {
  std::vector<std::string> reasons;
  for (const Block& b : devices) {
    auto holders = Holders(b);
    if (!holders) {
      errs.push_back(holders.error());
      continue;
    }
    for (const std::string& h : *holders) reasons.push_back(fmt::format("{} is used by {}", b.name, h));
    for (const Block& loop : usage.LoopsOn(b))
      reasons.push_back(fmt::format("{} is used by {}", b.name, loop.name));
    if (usage.SwapOn(b)) reasons.push_back(fmt::format("{} is active swap", b.name));
  }
  return reasons;
}

std::vector<std::string> SplitOptions(const std::string& s) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= s.size()) {
    auto comma = s.find(',', start);
    std::string part = s.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    if (!part.empty()) out.push_back(part);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return out;
}

std::string JoinOptions(const std::vector<std::string>& opts) {
  std::string out;
  for (const std::string& o : opts) {
    if (!out.empty()) out += ',';
    out += o;
  }
  return out;
}

// The mount's own options followed by the file system's (uid=, fmask=,
// subvol= ...), each once; "rw"/"ro" come from the mount's own.
std::string AllOptions(const MountEntry& m) {
  auto opts = SplitOptions(m.options);
  for (const std::string& o : SplitOptions(m.super_options)) {
    if (o == "rw" || o == "ro") continue;
    if (std::find(opts.begin(), opts.end(), o) == opts.end()) opts.push_back(o);
  }
  return JoinOptions(opts);
}

}  // namespace

std::map<std::string, FileSystemInfo> ParseBlkid(std::string_view text) {
  std::map<std::string, FileSystemInfo> out;
  std::string dev;
  FileSystemInfo info;
  auto flush = [&] {
    if (!dev.empty()) out[dev] = info;
    dev.clear();
    info = {};
  };
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    if (base::TrimSpace(line).empty()) {
      flush();
      continue;
    }
    auto eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view key = line.substr(0, eq);
    std::string value = UnescapeBlkid(line.substr(eq + 1));
    if (key == "DEVNAME") {
      flush();
      dev = value;
    } else if (key == "TYPE") {
      info.type = value;
    } else if (key == "LABEL") {
      info.label = value;
    }
  }
  flush();
  return out;
}

base::Result<std::string> ReadLabel(const base::Context& ctx, const base::Runner& run,
                                    const std::string& device) {
  auto read = run(ctx, "blkid", {"-d", "-o", "value", "-s", "LABEL", device});
  if (BlkidFailed(read)) return base::Fail(*read.err);
  std::string label = std::move(read.out);
  if (label.ends_with('\n')) label.pop_back();
  return label;
}

base::Result<std::vector<disk::Volume>> DiskVolumes(const base::Context& ctx, const Paths& paths,
                                                    const base::Runner& run, const StatDev& stat,
                                                    const std::string& disk_id) {
  auto found = FindBlock(paths, disk_id);
  if (!found) return base::Fail(base::Error(fmt::format("disk {} not found", disk_id)));
  auto disk = WholeBlock(paths, *found);
  if (!disk) return base::Fail(disk.error());
  auto parts = Partitions(paths, *disk);
  if (!parts) return base::Fail(parts.error());

  auto usage = Usage::Load(paths, stat);
  if (!usage) return base::Fail(usage.error());

  // What uses a device: mounts of it or of anything stacked on it, and swap.
  struct Use {
    std::string mount_point;
    bool used = false, system = false;
  };
  auto use_of = [&](const Block& b) -> base::Result<Use> {
    auto consumers = usage->Consumers(b);
    if (!consumers) return base::Fail(consumers.error());
    Use use;
    use.used = consumers->size() > 1;
    for (const Block& u : *consumers) {
      for (const MountEntry& m : usage->MountsOf(u)) {
        use.used = true;
        if (use.mount_point.empty()) use.mount_point = m.target;
        if (IsSystemMountPoint(m.target)) use.system = true;
      }
      if (usage->SwapOn(u)) use.used = use.system = true;
    }
    // Prefer where the volume itself is mounted over a device stacked on it.
    auto own = usage->MountsOf(b);
    if (!own.empty()) use.mount_point = own.front().target;
    return use;
  };

  // The whole disk is a volume of its own when it has no partitions, and
  // also beside them when it is in use itself: the kernel keeps listing
  // partitions of a table that a file system on the whole disk has since
  // overwritten, and that file system may be the one mounted at /home.
  std::vector<std::pair<Block, Use>> candidates;
  auto whole = use_of(*disk);
  if (!whole) return base::Fail(whole.error());
  if (parts->empty() || whole->used) candidates.emplace_back(*disk, std::move(*whole));
  for (const Block& p : *parts) {
    auto use = use_of(p);
    if (!use) return base::Fail(use.error());
    candidates.emplace_back(p, std::move(*use));
  }

  std::vector<std::string> args{"-o", "export"};
  for (const auto& [c, use] : candidates) args.push_back(DevPath(paths, c.name));
  auto probed = run(ctx, "blkid", args);
  if (BlkidFailed(probed)) return base::Fail(*probed.err);
  auto fs_info = ParseBlkid(probed.out);

  std::vector<disk::Volume> volumes;
  for (const auto& [c, use] : candidates) {
    const FileSystemInfo& info = fs_info[DevPath(paths, c.name)];
    disk::Volume v;
    v.ID = c.name;
    if (!info.label.empty()) {
      auto label = ReadLabel(ctx, run, DevPath(paths, c.name));
      if (!label) return base::Fail(label.error());
      v.Name = std::move(*label);
    }
    if (v.Name.empty() && (!info.type.empty() || use.used)) v.Name = c.name;
    if (v.Name.empty()) continue;
    v.MountPoint = use.mount_point;
    v.Bytes = BlockBytes(c);
    if (use.system) v.Roles.push_back("System");
    v.Backup = !use.mount_point.empty() && IsBackupFolder(use.mount_point);
    volumes.push_back(std::move(v));
  }
  return volumes;
}

Volumes::Volumes(Paths paths, base::Runner run, InputRunner run_input, StatDev stat)
    : paths_(std::move(paths)),
      run_(std::move(run)),
      run_input_(std::move(run_input)),
      stat_(std::move(stat)) {}

base::Result<Block> Volumes::DiskBlock(const std::string& disk_id) const {
  auto found = FindBlock(paths_, disk_id);
  if (!found) return base::Fail(base::Error(fmt::format("disk {} not found", disk_id)));
  return WholeBlock(paths_, *found);
}

base::Result<std::vector<Volumes::Unmounted>> Volumes::UnmountAll(const Block& disk) {
  auto usage = Usage::Load(paths_, stat_);
  if (!usage) return base::Fail(usage.error());
  auto parts = Partitions(paths_, disk);
  if (!parts) return base::Fail(parts.error());
  std::vector<Block> devices{disk};
  devices.insert(devices.end(), parts->begin(), parts->end());

  std::vector<base::Error> errs;
  auto reasons = BusyReasons(*usage, devices, errs);
  if (!errs.empty()) return base::Fail(errs.front());
  if (!reasons.empty()) {
    std::string text;
    for (const std::string& r : reasons) text += (text.empty() ? "" : "; ") + r;
    return base::Fail(base::Error(fmt::format("{} is in use: {}", disk.name, text)));
  }

  std::vector<Unmounted> mounted;
  for (const MountEntry& m : usage->Mounts())
    for (const Block& b : devices)
      if (usage->IsOn(m, b)) {
        mounted.push_back({m, b.name});
        break;
      }

  // Innermost first: mountinfo lists mounts in the order they were made.
  std::vector<Unmounted> done;
  for (auto it = mounted.rbegin(); it != mounted.rend(); ++it) {
    auto r = run_(base::Context(), "umount", {it->entry.target});
    if (r.err) {
      std::reverse(done.begin(), done.end());
      auto remount_errs = Remount(done);
      if (remount_errs.empty()) return base::Fail(*r.err);
      remount_errs.insert(remount_errs.begin(), *r.err);
      return base::Fail(base::Join(std::move(remount_errs)));
    }
    done.push_back(*it);
  }
  std::reverse(done.begin(), done.end());
  return done;
}

std::vector<base::Error> Volumes::Remount(const std::vector<Unmounted>& entries) {
  std::vector<base::Error> errs;
  std::vector<const Unmounted*> back;  // remounted whole file systems
  for (const Unmounted& u : entries) {
    const MountEntry& m = u.entry;
    std::error_code ec;
    if (!fs::exists(m.target, ec)) fs::create_directories(m.target, ec);
    const Unmounted* whole = nullptr;
    if (m.root != "/")
      for (const Unmounted* b : back)
        if (b->device == u.device) whole = b;
    base::RunOutput r;
    if (whole) {
      // A folder of a file system that is mounted again elsewhere.
      r = run_(base::Context(), "mount",
               {"--bind", (fs::path(whole->entry.target) / fs::path(m.root).relative_path()).string(),
                m.target});
    } else {
      std::string source = DevPath(paths_, u.device);
      r = run_(base::Context(), "mount", {"-t", m.fstype, "-o", AllOptions(m), source, m.target});
      // Some file-system options the kernel shows are not accepted back
      // (or not by this mount program); the mount's own options always are.
      if (r.err && AllOptions(m) != m.options)
        r = run_(base::Context(), "mount", {"-t", m.fstype, "-o", m.options, source, m.target});
      if (!r.err && m.root == "/") back.push_back(&u);
    }
    if (r.err) errs.push_back(*r.err);
  }
  return errs;
}

base::Result<void> Volumes::Unmount(const std::string& disk_id) {
  auto disk = DiskBlock(disk_id);
  if (!disk) return base::Fail(disk.error());
  auto done = UnmountAll(*disk);
  if (!done) return base::Fail(done.error());
  auto& remembered = unmounted_[disk->name];
  remembered.insert(remembered.end(), done->begin(), done->end());
  return base::Ok();
}

base::Result<void> Volumes::Mount(const std::string& disk_id) {
  // What Unmount took is remembered under the whole disk's kernel name. It is
  // looked up before the disk itself: right after a USB session hands the
  // disk back, the kernel needs a moment to bring it and its partitions back.
  std::string key = disk_id;
  if (auto id = disk::NormalizeID(disk_id)) {
    key = disk::WholeDisk(*id);
  } else if (auto disk = DiskBlock(disk_id)) {
    key = disk->name;
  }
  auto it = unmounted_.find(key);
  if (it == unmounted_.end()) return base::Ok();
  std::vector<Unmounted> entries = std::move(it->second);
  unmounted_.erase(it);
  const auto deadline = std::chrono::steady_clock::now() + kReappearTimeout;
  for (const Unmounted& u : entries) {
    while (!FindBlock(paths_, u.device) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  auto errs = Remount(entries);
  if (errs.empty()) return base::Ok();
  if (errs.size() == 1) return base::Fail(errs.front());
  return base::Fail(base::Join(std::move(errs)));
}

base::Result<void> Volumes::Format(const std::string& disk_id, const disk::FormatSpec& request) {
  std::string type;  // MBR partition type
  if (request.FS == disk::kExFAT) {
    type = "7";
  } else if (request.FS == disk::kFAT32) {
    type = "c";
  } else {
    std::string label = request.FS.Label().empty() ? request.FS.String() : request.FS.Label();
    return base::Fail(base::Error(
        fmt::format("{} volumes cannot be made on Linux – use exfat or fat32", label)));
  }
  // mkfs takes a name outside ASCII only in a UTF-8 locale: where the
  // system has none to give it, the name is refused before anything is
  // unmounted or partitioned, rather than by mkfs afterwards.
  const bool ascii = std::all_of(request.Name.begin(), request.Name.end(),
                                 [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (!ascii && !ToolLocaleInstalled()) {
    return base::Fail(base::Error(fmt::format(
        "the name {} needs the {} locale, which this system lacks – choose a name in plain "
        "ASCII characters",
        base::Quote(request.Name), kToolLocaleName)));
  }
  auto disk = DiskBlock(disk_id);
  if (!disk) return base::Fail(disk.error());
  auto unmounted = UnmountAll(*disk);
  if (!unmounted) return base::Fail(unmounted.error());

  std::string script = "label: dos\n";
  if (request.Size > 0) {
    auto sector = base::ParseInt(
        base::TrimSpace(ReadAttr(disk->dir / "queue" / "logical_block_size").value_or("512")));
    std::int64_t sector_bytes = sector && *sector >= 512 ? *sector : 512;
    // The start is explicit rather than left to sfdisk's alignment rules:
    // callers count on where a sized volume ends (the capacity test keeps it
    // inside what a counterfeit stick really stores).
    script += fmt::format("start={}, size={}, type={}\n", disk::kVolumeStart / sector_bytes,
                          request.Size / sector_bytes, type);
  } else {
    script += fmt::format("type={}\n", type);
  }
  std::string disk_path = DevPath(paths_, disk->name);
  auto parted = run_input_("sfdisk", {"--wipe", "always", "--wipe-partitions", "always", disk_path},
                           script);
  if (parted.err) return base::Fail(*parted.err);
  // What was mounted from the old volumes is gone for good.
  unmounted_.erase(disk->name);

  // Make the kernel's partitions match the new table. sfdisk asks the
  // kernel to read it again, but a kernel without a parser for it (or one
  // that still held the old table) would leave no partition or the old one,
  // and mkfs must not write into old boundaries: partx adds, resizes or
  // removes them by the table itself.
  std::string part = disk->name;
  part += std::isdigit(static_cast<unsigned char>(part.back())) ? "p1" : "1";
  std::string part_path = DevPath(paths_, part);
  auto updated = run_(base::Context(), "partx", {"--update", disk_path});
  if (updated.err) return base::Fail(*updated.err);
  auto appeared = [&] {
    std::error_code ec;
    return FindBlock(paths_, part).has_value() && fs::exists(part_path, ec);
  };
  for (int i = 0; i < 50 && !appeared(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  if (!appeared())
    return base::Fail(base::Error(fmt::format("{} did not appear after partitioning {}", part_path,
                                              disk->name)));

  base::RunOutput made;
  if (request.FS == disk::kExFAT)
    made = run_(base::Context(), "mkfs.exfat", {"-L", request.Name, part_path});
  else
    made = run_(base::Context(), "mkfs.vfat", {"-F", "32", "-n", request.Name, part_path});
  if (made.err) return base::Fail(*made.err);
  return base::Ok();
}

}  // namespace platterly::linux
