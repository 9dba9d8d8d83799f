/*
 * Turns sysfs folders into Block records and answers questions about them by reading small text
 * files. Lookups by name, number, parent or child each arrive at a canonical folder and hand it to
 * BlockAt, which fills in the record; the remaining helpers take that Block and read more from its
 * dir. Nothing is cached, so a device can vanish between two calls.
 */
#include "linux/sysfs.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <sstream>
#include <system_error>

#include "base/text.h"

namespace platterly::linux {

namespace fs = std::filesystem;

base::Result<dev_t> StatFileDev(const std::string& path) {
  // st_dev is the file system holding the path; for a device node that is not the number of the
  // device itself, which would be st_rdev.
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return base::Fail(base::PathError("stat", path, errno));
  return st.st_dev;
}

std::optional<std::string> ReadAttr(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return std::nullopt;
  std::string s = text.str();
  // One newline at most is removed, so an attribute that exists but is blank gives an empty
  // string, distinct from nullopt.
  if (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}

namespace {

// Passes the code on as an errno value, which lets AllBlocks recognise a missing device with Is().
base::Error FsError(std::string_view op, const fs::path& path, const std::error_code& ec) {
  return base::PathError(op, path.string(), ec.value());
}

// "8:17" -> makedev(8, 17).
std::optional<dev_t> ParseDevNumber(std::string_view text) {
  text = base::TrimSpace(text);
  auto colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  auto major = base::ParseUint(text.substr(0, colon));
  auto minor = base::ParseUint(text.substr(colon + 1));
  // Without the range check the casts would drop high bits: 4294967304:1 would pass for 8:1.
  if (!major || !minor || *major > 0xFFFFFFFFu || *minor > 0xFFFFFFFFu) return std::nullopt;
  return makedev(static_cast<unsigned>(*major), static_cast<unsigned>(*minor));
}

// Reads the device folder into a Block; dir must already be canonical.
base::Result<Block> BlockAt(const fs::path& dir) {
  Block b;
  // The name comes from the resolved folder, so a lookup through dev/block/8:17 yields sdb1 and
  // not 8:17.
  b.name = dir.filename().string();
  b.dir = dir;
  std::error_code ec;
  // The presence of the file marks a partition; its content is read in Partitions.
  b.partition = fs::exists(dir / "partition", ec);
  auto dev = ReadAttr(dir / "dev");
  if (!dev) return base::Fail(base::Error(fmt::format("{}: no device number in {}", b.name, dir.string())));
  auto number = ParseDevNumber(*dev);
  if (!number)
    return base::Fail(base::Error(fmt::format("{}: unreadable device number {}", b.name, base::Quote(*dev))));
  b.number = *number;
  return b;
}

// A name that can only name an entry of the folder itself.
bool PlainName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

base::Result<std::vector<std::string>> LinkNames(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return base::Fail(FsError("open", dir, ec));
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return base::Fail(FsError("readdir", dir, ec));
    names.push_back(it->path().filename().string());
  }
  // A failed increment turns the iterator into the end iterator and stops the loop, so this check
  // keeps a partial list from passing as complete.
  if (ec) return base::Fail(FsError("readdir", dir, ec));
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

base::Result<Block> FindBlock(const Paths& paths, const std::string& name) {
  fs::path link = fs::path(paths.sys) / "class" / "block" / name;
  // Must come before canonical(): joining an absolute name would replace the whole path, ".."
  // would climb out of class/block, and an empty name would resolve to the folder itself. The link
  // is built earlier just to word the error.
  if (!PlainName(name)) return base::Fail(base::PathError("stat", link.string(), ENOENT));
  std::error_code ec;
  fs::path dir = fs::canonical(link, ec);
  if (ec) return base::Fail(FsError("stat", link, ec));
  return BlockAt(dir);
}

base::Result<std::optional<Block>> BlockByNumber(const Paths& paths, dev_t number) {
  fs::path link = fs::path(paths.sys) / "dev" / "block" /
                  fmt::format("{}:{}", ::major(number), ::minor(number));
  std::error_code ec;
  fs::path dir = fs::canonical(link, ec);
  if (ec) {
    // A missing link is an answer, not a failure; other errors, such as denied access, are still
    // reported.
    if (ec == std::errc::no_such_file_or_directory) return std::optional<Block>();
    return base::Fail(FsError("stat", link, ec));
  }
  auto b = BlockAt(dir);
  if (!b) return base::Fail(b.error());
  return std::optional<Block>(std::move(*b));
}

base::Result<Block> WholeBlock(const Paths&, const Block& b) {
  if (!b.partition) return b;
  // A partition's folder lies directly inside its disk's, as in block/sdb/sdb1, so the parent of
  // the canonical path is the disk.
  return BlockAt(b.dir.parent_path());
}

base::Result<std::vector<Block>> Partitions(const Paths&, const Block& disk) {
  std::vector<std::pair<std::int64_t, Block>> found;
  std::error_code ec;
  fs::directory_iterator it(disk.dir, ec);
  if (ec) return base::Fail(FsError("open", disk.dir, ec));
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return base::Fail(FsError("readdir", disk.dir, ec));
    auto number_text = ReadAttr(it->path() / "partition");
    // Other children of the disk, such as queue or holders, have no partition file and are
    // skipped.
    if (!number_text) continue;
    auto number = base::ParseInt(base::TrimSpace(*number_text));
    std::error_code cec;
    fs::path dir = fs::canonical(it->path(), cec);
    if (cec) return base::Fail(FsError("stat", it->path(), cec));
    auto b = BlockAt(dir);
    if (!b) return base::Fail(b.error());
    found.emplace_back(number ? *number : 0, std::move(*b));
  }
  if (ec) return base::Fail(FsError("readdir", disk.dir, ec));
  // Sorting by number puts sda2 before sda10, which sorting by name would not. Unparsable numbers
  // count as 0 and come first, with ties settled by name.
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first < b.first;
    return a.second.name < b.second.name;
  });
  std::vector<Block> parts;
  for (auto& [n, b] : found) parts.push_back(std::move(b));
  return parts;
}

base::Result<std::vector<std::string>> Holders(const Block& b) {
  std::error_code ec;
  // A device without the folder has an empty list, not an error; Slaves does the same.
  if (!fs::exists(b.dir / "holders", ec)) return std::vector<std::string>();
  return LinkNames(b.dir / "holders");
}

base::Result<std::vector<std::string>> Slaves(const Block& b) {
  std::error_code ec;
  if (!fs::exists(b.dir / "slaves", ec)) return std::vector<std::string>();
  return LinkNames(b.dir / "slaves");
}

bool IsVirtual(const Paths& paths, const Block& b) {
  std::error_code ec;
  fs::path root = fs::canonical(fs::path(paths.sys) / "devices" / "virtual", ec);
  if (ec) return false;
  // Both paths are canonical, so comparing their text is enough: a loop0 folder gives block/loop0,
  // while one under devices/pci0000:00 gives a path starting with ".." and is not virtual.
  auto rel = b.dir.lexically_relative(root);
  return !rel.empty() && *rel.begin() != "..";
}

std::optional<std::string> LoopBackingFile(const Block& b) {
  auto file = ReadAttr(b.dir / "loop" / "backing_file");
  if (!file || file->empty()) return std::nullopt;
  return file;
}

std::int64_t BlockBytes(const Block& b) {
  auto text = ReadAttr(b.dir / "size");
  if (!text) return 0;
  auto sectors = base::ParseInt(base::TrimSpace(*text));
  if (!sectors || *sectors < 0) return 0;
  // The limit is 18014398509481983 sectors; one more would overflow when multiplied by 512. Below
  // it, "2048" gives 1048576 bytes.
  if (*sectors > INT64_MAX / 512) return INT64_MAX;
  return *sectors * 512;
}

base::Result<std::vector<Block>> AllBlocks(const Paths& paths) {
  fs::path dir = fs::path(paths.sys) / "class" / "block";
  auto names = LinkNames(dir);
  if (!names) return base::Fail(names.error());
  std::vector<Block> blocks;
  for (const std::string& name : *names) {
    auto b = FindBlock(paths, name);
    if (!b) {
      // A device that went away while we looked is simply not there.
      if (b.error().Is(std::errc::no_such_file_or_directory)) continue;
      return base::Fail(b.error());
    }
    blocks.push_back(std::move(*b));
  }
  // Major and minor are compared separately because dev_t keeps the high minor bits above the
  // major: as plain integers, 65:0 would sort before 8:256.
  std::sort(blocks.begin(), blocks.end(), [](const Block& a, const Block& b) {
    if (::major(a.number) != ::major(b.number)) return ::major(a.number) < ::major(b.number);
    return ::minor(a.number) < ::minor(b.number);
  });
  return blocks;
}

}  // namespace platterly::linux
