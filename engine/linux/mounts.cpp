/*
 * Answers two questions about block devices: what uses one, and which physical disks lie beneath
 * one. Usage::Load takes a snapshot of mounts, swap and loop devices, and the Usage methods search
 * it upwards from a block to its users. DisksOf and DisksOfNum go the other way, calling each
 * other until they reach whole disks, and read the mount table again when they meet a number with
 * major 0. Device numbers join the tables, while DevNodeName turns a mount source or swap path
 * into a name where the number is no help. Loop devices are resolved through LoopBacking in both
 * directions.
 */
#include "linux/mounts.h"

#include <fcntl.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>

#include "base/text.h"
#include "disk/disk.h"

namespace platterly::linux {

namespace fs = std::filesystem;

namespace {

// The kernel escapes blank, tab, newline and backslash in these files as a
// backslash and three octal digits.
std::string Unescape(std::string_view s) {
  auto oct = [](char c) { return c >= '0' && c <= '7'; };
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    // The bound lets an escape end exactly at the end of the text. A backslash without three octal
    // digits after it is copied unchanged.
    if (s[i] == '\\' && i + 4 <= s.size() &&
        oct(s[i + 1]) && oct(s[i + 2]) && oct(s[i + 3])) {
      // "\040" gives 0 + 32 + 0 = 32, a blank, and "\134" gives 64 + 24 + 4 = 92, a backslash.
      // Decoded output is not scanned again, so "\134040" becomes the text "\040" and not a blank.
      out += static_cast<char>(((s[i + 1] - '0') << 6) | ((s[i + 2] - '0') << 3) | (s[i + 3] - '0'));
      i += 3;
      continue;
    }
    out += s[i];
  }
  return out;
}

// Splits on runs of blanks and tabs. The pieces are views into the caller's text, so they must not
// outlive it.
std::vector<std::string_view> Fields(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    std::size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    // Trailing blanks leave an empty run at the end of the line, which must not count as a field.
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

// Reads to the end of the stream and never asks for the size, because files under /proc report a
// size of 0.
base::Result<std::string> ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return base::Fail(base::PathError("open", path, errno));
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return base::Fail(base::PathError("read", path, errno));
  return text.str();
}

// Where a loop device keeps its data: in a file on some file system (the
// file's st_dev), or directly on a block device (that device's number; the
// kernel lists such a loop device in no holders folder, so it is found here
// or not at all). Nothing for other devices.
struct Backing {
  dev_t number = 0;
  bool device = false;  // number is the backing block device itself
};

// The backing of a loop device. The file is examined by its name; when that
// fails (the file was deleted or renamed while the loop device still holds
// it open) the loop device is asked, which needs the right to open it.
base::Result<std::optional<Backing>> LoopBacking(const Paths& paths, const StatDev& stat,
                                                 const Block& b) {
  auto file = LoopBackingFile(b);
  // Success with an empty optional means "not backed by anything", which callers must keep apart
  // from an error.
  if (!file) return std::optional<Backing>();
  // A device node as the backing file: the st_dev of the node would name
  // /dev's own file system, not the disk the data is on.
  struct stat st;
  // For a device node, st_rdev is the number of the device it stands for.
  if (::stat(file->c_str(), &st) == 0 && S_ISBLK(st.st_mode))
    return std::optional<Backing>(Backing{st.st_rdev, true});
  // The error in dev is kept, since it is the one reported if asking the loop device fails as
  // well.
  auto dev = stat(*file);
  if (dev) return std::optional<Backing>(Backing{*dev, false});
  int fd = ::open((paths.dev + "/" + b.name).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    loop_info64 info{};
    int rc = ::ioctl(fd, LOOP_GET_STATUS64, &info);
    ::close(fd);
    if (rc == 0) {
      // The kernel's own encoding of device numbers (new_encode_dev); a
      // backing block device shows as the file's rdev.
      auto decode = [](std::uint64_t d) {
        // The low 8 bits of the minor are in bits 0-7, the major in bits 8-19 and the rest of the
        // minor from bit 20 up. For 0x100812 the major is 8 and the minor is 0x12 | 0x100 = 274.
        unsigned major = static_cast<unsigned>((d & 0xfff00) >> 8);
        unsigned minor = static_cast<unsigned>((d & 0xff) | ((d >> 12) & 0xfff00));
        return makedev(major, minor);
      };
      // lo_rdevice goes first for the same reason as S_ISBLK above: for a device node, lo_device
      // would name the file system holding the node.
      if (info.lo_rdevice != 0) return std::optional<Backing>(Backing{decode(info.lo_rdevice), true});
      return std::optional<Backing>(Backing{decode(info.lo_device), false});
    }
  }
  return base::Fail(base::Errorf("backing file of {}: {}", b.name, dev.error()));
}

bool Contains(const std::vector<dev_t>& v, dev_t d) {
  return std::find(v.begin(), v.end(), d) != v.end();
}

}  // namespace

// All or nothing: the first malformed line discards the entries already read, so a caller never
// works from a partial table.
base::Result<std::vector<MountEntry>> ParseMountInfo(std::string_view text) {
  std::vector<MountEntry> entries;
  int line_no = 0;
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    // A last line without a newline is still parsed: substr(0, npos) takes the rest, and the
    // emptied text ends the loop.
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    // Counted before blank lines are skipped, so that errors give the line's real position in the
    // text.
    ++line_no;
    if (base::TrimSpace(line).empty()) continue;
    auto bad = [&](std::string_view why) {
      return base::Fail(base::Error(fmt::format("mountinfo line {}: {}", line_no, why)));
    };
    auto f = Fields(line);
    // id parent maj:min root target options [optional...] - fstype source super
    auto dash = std::find(f.begin(), f.end(), std::string_view("-"));
    // These bounds keep f[0] to f[5], dash[1] and dash[2] in range. The separator is at index 6
    // without optional fields and at 7 with one; a "-" among the first six fields is refused.
    if (f.size() < 6 || dash == f.end() || dash - f.begin() < 6 || f.end() - dash < 3)
      return bad("unexpected layout");
    MountEntry m;
    auto id = base::ParseInt(f[0]);
    auto parent = base::ParseInt(f[1]);
    if (!id || !parent) return bad("bad mount id");
    m.id = static_cast<int>(*id);
    m.parent = static_cast<int>(*parent);
    auto colon = f[2].find(':');
    if (colon == std::string_view::npos) return bad("bad device number");
    auto major = base::ParseUint(f[2].substr(0, colon));
    auto minor = base::ParseUint(f[2].substr(colon + 1));
    // makedev takes unsigned int, so a larger value would be cut down to the number of some other
    // device.
    if (!major || !minor || *major > 0xFFFFFFFFu || *minor > 0xFFFFFFFFu)
      return bad("bad device number");
    m.number = makedev(static_cast<unsigned>(*major), static_cast<unsigned>(*minor));
    // Decoding has to follow the splitting: an escaped blank in a path would otherwise break it
    // into two fields.
    m.root = Unescape(f[3]);
    m.target = Unescape(f[4]);
    m.options = std::string(f[5]);
    m.fstype = Unescape(dash[1]);
    m.source = Unescape(dash[2]);
    // Super options may be missing, in which case the string stays empty.
    if (f.end() - dash >= 4) m.super_options = std::string(dash[3]);
    entries.push_back(std::move(m));
  }
  return entries;
}

base::Result<std::vector<SwapEntry>> ParseSwaps(std::string_view text) {
  std::vector<SwapEntry> entries;
  int line_no = 0;
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    ++line_no;
    // The first line is dropped whatever it holds, so the text must start with the heading or an
    // entry is lost.
    if (line_no == 1 || base::TrimSpace(line).empty()) continue;  // heading
    auto f = Fields(line);
    if (f.size() < 2) return base::Fail(base::Error(fmt::format("swaps line {}: unexpected layout", line_no)));
    entries.push_back({Unescape(f[0]), std::string(f[1])});
  }
  return entries;
}

// Compares whole paths: "/home" matches, "/home/photos" and "/boot/" do not.
bool IsSystemMountPoint(std::string_view target) {
  static constexpr std::string_view kSystem[] = {"/", "/boot", "/boot/efi", "/usr", "/var", "/home"};
  return std::find(std::begin(kSystem), std::end(kSystem), target) != std::end(kSystem);
}

std::string DevNodeName(const Paths& paths, std::string_view path) {
  if (!path.starts_with("/dev/")) return "";
  std::string rest(path.substr(5));
  std::error_code ec;
  // The part after "/dev/" is looked up under paths.dev, so another device folder can stand in for
  // the real one.
  fs::path node = fs::path(paths.dev) / rest;
  if (fs::is_symlink(node, ec)) {
    // canonical follows a chain of links to its end. If it fails, as for a dangling link, the last
    // element of the given path is used instead.
    fs::path target = fs::canonical(node, ec);
    if (!ec) return target.filename().string();
  }
  return fs::path(rest).filename().string();
}

// Builds the snapshot that the const methods search. The first failure abandons it, so a Usage
// obtained here has all three tables filled from complete reads.
base::Result<Usage> Usage::Load(const Paths& paths, const StatDev& stat) {
  Usage u;
  u.paths_ = paths;
  auto info = ReadWhole(paths.proc + "/self/mountinfo");
  if (!info) return base::Fail(info.error());
  auto mounts = ParseMountInfo(*info);
  if (!mounts) return base::Fail(mounts.error());
  u.mounts_ = std::move(*mounts);

  auto swaps_text = ReadWhole(paths.proc + "/swaps");
  if (!swaps_text) return base::Fail(swaps_text.error());
  auto swaps = ParseSwaps(*swaps_text);
  if (!swaps) return base::Fail(swaps.error());
  for (const SwapEntry& s : *swaps) {
    // A swap partition is recorded by its own number, anything else by the number of the file
    // system it lives on. SwapOn compares the two lists differently.
    if (s.type == "partition") {
      std::string name = DevNodeName(paths, s.path);
      auto b = FindBlock(paths, name);
      if (!b) return base::Fail(base::Errorf("swap device {}: {}", s.path, b.error()));
      u.swap_partitions_.push_back(b->number);
    } else {
      auto dev = stat(s.path);
      if (!dev) return base::Fail(base::Errorf("swap file {}: {}", s.path, dev.error()));
      u.swap_file_fs_.push_back(*dev);
    }
  }

  auto blocks = AllBlocks(paths);
  if (!blocks) return base::Fail(blocks.error());
  // One loop device whose backing cannot be found fails the whole load, since it might sit on the
  // very disk being asked about.
  for (const Block& b : *blocks) {
    auto backing = LoopBacking(paths, stat, b);
    if (!backing) return base::Fail(backing.error());
    if (!*backing) continue;
    // Kept in two lists because LoopsOn matches a backing device against the block's own number
    // only, but a backing file against the numbers of all its file systems.
    if ((*backing)->device)
      u.device_loops_.emplace_back((*backing)->number, b);
    else
      u.loops_.emplace_back((*backing)->number, b);
  }
  return u;
}

std::string Usage::DeviceName(const MountEntry& m) const {
  // A major of 0 marks a number made up by the kernel, which has no entry in sysfs; only the
  // mount's source can name its device.
  if (::major(m.number) != 0) {
    auto b = BlockByNumber(paths_, m.number);
    if (b && *b) return (*b)->name;
    return "";
  }
  return DevNodeName(paths_, m.source);
}

// The source is compared only for made-up numbers. A btrfs mount numbered 0:40 with source
// /dev/sda2 is on sda2, while a mount numbered 8:17 is judged by its number alone.
bool Usage::IsOn(const MountEntry& m, const Block& b) const {
  return m.number == b.number ||
         (::major(m.number) == 0 && DevNodeName(paths_, m.source) == b.name);
}

std::vector<MountEntry> Usage::MountsOf(const Block& b) const {
  std::vector<MountEntry> out;
  for (const MountEntry& m : mounts_)
    if (IsOn(m, b)) out.push_back(m);
  return out;
}

namespace {
// The st_dev numbers of files on b's file systems: b's own number, and the
// made-up numbers of file systems such as btrfs mounted from it.
std::vector<dev_t> FileSystemNumbers(const Usage& u, const Block& b) {
  // Starting with b's own number lets loops and swap files be matched even if no mount of b is in
  // the table.
  std::vector<dev_t> numbers{b.number};
  for (const MountEntry& m : u.MountsOf(b))
    if (!Contains(numbers, m.number)) numbers.push_back(m.number);
  return numbers;
}
}  // namespace

bool Usage::SwapOn(const Block& b) const {
  if (Contains(swap_partitions_, b.number)) return true;
  for (dev_t n : FileSystemNumbers(*this, b))
    if (Contains(swap_file_fs_, n)) return true;
  return false;
}

// Load puts a loop device in just one of the two lists, so none is returned twice.
std::vector<Block> Usage::LoopsOn(const Block& b) const {
  std::vector<Block> out;
  auto numbers = FileSystemNumbers(*this, b);
  for (const auto& [dev, loop] : device_loops_)
    if (dev == b.number) out.push_back(loop);
  for (const auto& [dev, loop] : loops_)
    if (Contains(numbers, dev)) out.push_back(loop);
  return out;
}

// Breadth-first walk upwards from b. Any holder or partition that cannot be looked up fails the
// whole question, because a shorter list would look like a device in less use.
base::Result<std::vector<Block>> Usage::Consumers(const Block& b) const {
  std::vector<Block> out;
  std::set<std::string> seen;
  std::deque<Block> queue{b};
  while (!queue.empty()) {
    Block cur = std::move(queue.front());
    queue.pop_front();
    // A device reached by two routes is queued twice but handled once; this also ends the walk if
    // devices refer to each other in a circle.
    if (!seen.insert(cur.name).second) continue;
    auto holders = Holders(cur);
    if (!holders) return base::Fail(holders.error());
    for (const std::string& name : *holders) {
      auto h = FindBlock(paths_, name);
      if (!h) return base::Fail(base::Errorf("holder {} of {}: {}", name, cur.name, h.error()));
      queue.push_back(std::move(*h));
    }
    for (Block& loop : LoopsOn(cur)) queue.push_back(std::move(loop));
    // The partitions of a loop or device-mapper device use it too.
    if (!cur.partition && cur.name != b.name) {
      // b itself is excluded: asking about sda does not bring in sda1, so a caller who wants the
      // users of the partitions has to ask for each of them.
      auto parts = Partitions(paths_, cur);
      if (!parts) return base::Fail(parts.error());
      for (Block& p : *parts) queue.push_back(std::move(p));
    }
    // Moved last, because the steps above still read cur.
    out.push_back(std::move(cur));
  }
  return out;
}

namespace {

// Depths 0 to 16 are accepted and 17 is an error. Each step from one device to the one below adds
// one, so a circular stack ends here and does not recurse forever.
constexpr int kMaxDepth = 16;

base::Result<std::vector<std::string>> DisksOf(const Paths& paths, const StatDev& stat,
                                               const Block& start, int depth);

base::Result<std::vector<std::string>> DisksOfNum(const Paths& paths, const StatDev& stat,
                                                  dev_t number, int depth) {
  // There are three outcomes: a failed lookup, a known device, and a number sysfs does not have,
  // which is only acceptable with major 0.
  auto b = BlockByNumber(paths, number);
  if (!b) return base::Fail(b.error());
  if (*b) return DisksOf(paths, stat, **b, depth);
  if (::major(number) != 0)
    return base::Fail(base::Error(fmt::format("no block device {}:{} in {}/dev/block",
                                              ::major(number), ::minor(number), paths.sys)));
  // A made-up device number (btrfs, or a file system without a device):
  // the mount table says where it comes from.
  auto info = ReadWhole(paths.proc + "/self/mountinfo");
  if (!info) return base::Fail(info.error());
  auto mounts = ParseMountInfo(*info);
  if (!mounts) return base::Fail(mounts.error());
  for (const MountEntry& m : *mounts) {
    // The first mount with the number decides; further mounts of the same file system carry the
    // same number.
    if (m.number != number) continue;
    std::string name = DevNodeName(paths, m.source);
    if (name.empty()) return std::vector<std::string>();  // tmpfs, network share ...
    auto src = FindBlock(paths, name);
    if (!src) return base::Fail(base::Errorf("device {} of {}: {}", m.source, m.target, src.error()));
    // The depth is passed on unchanged, since finding the source device is not a step down the
    // stack.
    return DisksOf(paths, stat, *src, depth);
  }
  return std::vector<std::string>();
}

base::Result<std::vector<std::string>> DisksOf(const Paths& paths, const StatDev& stat,
                                               const Block& start, int depth) {
  if (depth > kMaxDepth)
    return base::Fail(base::Error(fmt::format("{}: devices stacked too deep", start.name)));
  // Goes from a partition to its whole device first, because the backing file and the slaves are
  // looked up on the whole device: loop0p1 leads to loop0 and from there to the image's disk.
  auto whole = WholeBlock(paths, start);
  if (!whole) return base::Fail(whole.error());
  const Block& b = *whole;
  std::vector<std::string> out;
  // Keeps the order of discovery and drops repeats, so an array over sda1 and sda2 yields sda
  // once.
  auto add = [&](const std::vector<std::string>& names) {
    for (const std::string& n : names)
      if (std::find(out.begin(), out.end(), n) == out.end()) out.push_back(n);
  };
  auto backing = LoopBacking(paths, stat, b);
  if (!backing) return base::Fail(backing.error());
  if (*backing) return DisksOfNum(paths, stat, (*backing)->number, depth + 1);
  auto slaves = Slaves(b);
  if (!slaves) return base::Fail(slaves.error());
  // A device with slaves is never listed itself, only what lies beneath it.
  if (!slaves->empty()) {
    for (const std::string& name : *slaves) {
      auto s = FindBlock(paths, name);
      if (!s) return base::Fail(base::Errorf("device {} under {}: {}", name, b.name, s.error()));
      auto r = DisksOf(paths, stat, *s, depth + 1);
      if (!r) return base::Fail(r.error());
      add(*r);
    }
    return out;
  }
  // This has to come after the slaves, because device-mapper devices are virtual in sysfs too and
  // would otherwise end the search with an empty list.
  if (IsVirtual(paths, b)) return out;  // zram, ram, nbd, a detached loop
  if (disk::IsID(b.name)) out.push_back(b.name);
  return out;
}

}  // namespace

base::Result<std::vector<std::string>> DisksOfNumber(const Paths& paths, const StatDev& stat,
                                                     dev_t number) {
  return DisksOfNum(paths, stat, number, 0);
}

base::Result<std::vector<std::string>> DisksOfBlock(const Paths& paths, const StatDev& stat,
                                                    const Block& b) {
  return DisksOf(paths, stat, b, 0);
}

}  // namespace platterly::linux
