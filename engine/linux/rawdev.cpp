/*
 * Gives byte-addressed access to disks and files opened with O_DIRECT, where the kernel wants
 * memory, offset and length aligned. Reads of any shape are served by going straight to the
 * caller's buffer where alignment allows and through a bounce buffer elsewhere; writes must cover
 * whole sectors. Before a disk is opened for writing, its mounts, swap, holders and loop devices
 * are checked, so that a refusal can name the reason. An open descriptor can also be asked whether
 * its disk has gone, judged by size, sysfs entry, sequence number and device state. Scratch files
 * reuse the same I/O and delete themselves.
 */
#include "linux/rawdev.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>

#include "linux/mounts.h"

namespace platterly::linux {

namespace {

// Largest window an unaligned transfer moves through the bounce buffer at
// once, and the largest single system call.
constexpr std::size_t kBounceMax = 1 << 20;
constexpr std::int64_t kMaxCall = 1 << 30;

// Tests the memory address alone; file offset and length have to be checked separately against the
// sector size.
bool Aligned(const void* p) { return reinterpret_cast<std::uintptr_t>(p) % kDirectAlign == 0; }

// Carries the bad_file_descriptor code, so callers can test for it as they would for EBADF from
// the kernel.
base::Error Closed(std::string_view op, const std::string& path) {
  return base::Error::WithCode(fmt::format("{} {}: file already closed", op, path),
                               std::make_error_code(std::errc::bad_file_descriptor));
}

}  // namespace

DirectFile::DirectFile(int fd, std::string path, std::int64_t size, std::int64_t sector)
    : fd_(fd), path_(std::move(path)), size_(size), sector_(sector) {}

// CloseFd leaves fd_ at -1, so an explicitly closed file is not closed twice here.
DirectFile::~DirectFile() {
  if (fd_ >= 0) ::close(fd_);
  std::free(bounce_);
}

base::Result<std::unique_ptr<DirectFile>> DirectFile::Open(const std::string& path, bool write) {
  // Without O_CREAT, O_EXCL on a block device makes Linux fail the open with EBUSY while the
  // system uses the device, for instance when it is mounted.
  int flags = O_DIRECT | O_CLOEXEC | (write ? (O_RDWR | O_EXCL) : O_RDONLY);
  int fd = ::open(path.c_str(), flags);
  if (fd < 0) return base::Fail(base::PathError("open", path, errno));
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    // Saved first because close may overwrite errno.
    int e = errno;
    ::close(fd);
    return base::Fail(base::PathError("stat", path, e));
  }
  // Regular files have no sector size to query, so kDirectAlign stands in as the unit for their
  // transfers.
  std::int64_t size = 0, sector = kDirectAlign;
  if (S_ISBLK(st.st_mode)) {
    std::uint64_t bytes = 0;
    int ssz = 0;
    if (::ioctl(fd, BLKGETSIZE64, &bytes) != 0 || ::ioctl(fd, BLKSSZGET, &ssz) != 0) {
      int e = errno;
      ::close(fd);
      return base::Fail(base::PathError("ioctl", path, e));
    }
    // Clamped because offsets are signed; Gone clamps the same way, so that its comparison with
    // size_ holds.
    size = bytes > static_cast<std::uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<std::int64_t>(bytes);
    sector = ssz >= 512 ? ssz : 512;
  } else {
    size = st.st_size;
  }
  return std::unique_ptr<DirectFile>(new DirectFile(fd, path, size, sector));
}

base::Result<void> DirectFile::CloseFd() {
  if (fd_ < 0) return base::Fail(Closed("close", path_));
  int rc = ::close(fd_);
  int e = errno;
  // Cleared even on failure: the number may already belong to another file, and a second close
  // would hit that one. For the same reason EINTR counts as success below.
  fd_ = -1;
  // Linux releases the descriptor even when close reports an error.
  if (rc != 0 && e != EINTR) return base::Fail(base::PathError("close", path_, e));
  return base::Ok();
}

base::Result<void> DirectFile::Close() { return CloseFd(); }

// Returns a buffer of at least size bytes, kept for later calls and replaced only when it is too
// small. Growing discards the old contents and invalidates earlier pointers. On failure it returns
// null with bounce_size_ at 0, so the next call tries again.
std::uint8_t* DirectFile::Bounce(std::size_t size) {
  // aligned_alloc wants a size that is a multiple of the alignment.
  size = (size + kDirectAlign - 1) / kDirectAlign * kDirectAlign;
  if (size > bounce_size_) {
    std::free(bounce_);
    bounce_ = static_cast<std::uint8_t*>(std::aligned_alloc(kDirectAlign, size));
    bounce_size_ = bounce_ ? size : 0;
  }
  return bounce_;
}

// Loops until the buffer is full, so a count below the requested length comes with an error; at
// the end of the data that is ErrEOF beside the bytes already read. An empty buffer succeeds at
// any offset that is not negative.
system::IOResult DirectFile::ReadAt(std::span<std::uint8_t> buf, std::int64_t offset) {
  if (fd_ < 0) return {0, Closed("read", path_)};
  if (offset < 0) return {0, base::Error(fmt::format("readat {}: negative offset", path_))};
  const std::int64_t len = static_cast<std::int64_t>(buf.size());
  std::int64_t done = 0;
  while (done < len) {
    const std::int64_t pos = offset + done;
    const std::int64_t remaining = len - done;
    std::uint8_t* dest = buf.data() + done;
    ssize_t got;
    // The direct path takes whole sectors and leaves the tail to the bounce path. With 512-byte
    // sectors, an aligned buffer and 1300 bytes wanted at offset 0, the first pass asks for 1024
    // bytes and a later one fetches the last 276.
    if (Aligned(dest) && pos % sector_ == 0 && remaining >= sector_) {
      std::int64_t count = std::min(remaining - remaining % sector_, kMaxCall);
      got = ::pread(fd_, dest, static_cast<std::size_t>(count), pos);
    } else {
      // Read the sector-aligned window around the wanted bytes.
      const std::int64_t start = pos - pos % sector_;
      // With 512-byte sectors, 100 bytes at position 700 give the window 512 to 1024, and the
      // wanted bytes start 188 into it.
      std::int64_t end = pos + std::min<std::int64_t>(remaining, kBounceMax);
      end = (end + sector_ - 1) / sector_ * sector_;
      std::uint8_t* bounce = Bounce(static_cast<std::size_t>(end - start));
      if (bounce == nullptr) return {done, base::PathError("read", path_, ENOMEM)};
      ssize_t r = ::pread(fd_, bounce, static_cast<std::size_t>(end - start), start);
      if (r < 0) {
        got = r;
      } else {
        // A read cut short by the end of the data may stop before pos: 100 bytes read when 188
        // precede the wanted ones leave nothing, which counts as the end. The cap is remaining,
        // not the window limit, so a long unaligned read takes the window up to its sector
        // boundary and the next pass starts aligned.
        std::int64_t avail = r - (pos - start);
        got = avail <= 0 ? 0 : static_cast<ssize_t>(std::min(avail, remaining));
        if (got > 0) std::memcpy(dest, bounce + (pos - start), static_cast<std::size_t>(got));
      }
    }
    if (got < 0) {
      // Both paths arrive here with errno still as pread left it.
      if (errno == EINTR) continue;
      return {done, base::PathError("read", path_, errno)};
    }
    if (got == 0) return {done, system::ErrEOF};
    done += got;
  }
  return {done, std::nullopt};
}

system::IOResult DirectFile::WriteAt(std::span<const std::uint8_t> buf, std::int64_t offset) {
  if (fd_ < 0) return {0, Closed("write", path_)};
  if (offset < 0) return {0, base::Error(fmt::format("writeat {}: negative offset", path_))};
  const std::int64_t len = static_cast<std::int64_t>(buf.size());
  // A partial sector would need its other bytes read and merged first, so it is refused before
  // anything is written.
  if (offset % sector_ != 0 || len % sector_ != 0)
    return {0, base::Error::WithCode(
                   fmt::format("write {}: {} bytes at offset {} do not cover whole {}-byte sectors",
                               path_, len, offset, sector_),
                   std::make_error_code(std::errc::invalid_argument))};
  std::int64_t done = 0;
  while (done < len) {
    const std::uint8_t* src = buf.data() + done;
    std::int64_t count = std::min(len - done, kMaxCall);
    if (!Aligned(src)) {
      count = std::min<std::int64_t>(count, kBounceMax);
      std::uint8_t* bounce = Bounce(static_cast<std::size_t>(count));
      if (bounce == nullptr) return {done, base::PathError("write", path_, ENOMEM)};
      std::memcpy(bounce, src, static_cast<std::size_t>(count));
      src = bounce;
    }
    ssize_t put = ::pwrite(fd_, src, static_cast<std::size_t>(count), offset + done);
    if (put < 0) {
      if (errno == EINTR) continue;
      return {done, base::PathError("write", path_, errno)};
    }
    // Without this, a write that makes no progress would loop forever.
    if (put == 0) return {done, base::Error("short write")};
    done += put;
  }
  return {done, std::nullopt};
}

// O_DIRECT skips the page cache but does not by itself flush the device's write cache or file
// metadata; fsync asks for that.
base::Result<void> DirectFile::Sync() {
  if (fd_ < 0) return base::Fail(Closed("sync", path_));
  if (::fsync(fd_) != 0) return base::Fail(base::PathError("sync", path_, errno));
  return base::Ok();
}

// Since Linux 5.15; older headers do not have it.
#ifndef BLKGETDISKSEQ
#define BLKGETDISKSEQ _IOR(0x12, 128, __u64)
#endif

// Empty when the kernel or the descriptor does not support the request; DeviceGone then skips the
// sequence comparison.
std::optional<std::uint64_t> DiskSequenceOf(int fd) {
  if (std::uint64_t seq = 0; ::ioctl(fd, BLKGETDISKSEQ, &seq) == 0) return seq;
  return std::nullopt;
}

// Answers true only on positive evidence: a closed file, a regular file or an unrelated failure
// gives false.
bool DirectFile::Gone() {
  if (fd_ < 0) return false;
  struct stat st;
  if (::fstat(fd_, &st) != 0 || !S_ISBLK(st.st_mode)) return false;
  // Seen in the test guest (Linux 6.1): a SATA disk deleted through sysfs
  // and a USB stick de-authorized keep failing reads on an open descriptor
  // with the end of the data, not with an error, and the descriptor's size
  // reads 0 at once; sysfs drops the device a moment later. A SCSI device
  // set offline keeps its size and fails reads with EIO; its state says it.
  std::uint64_t bytes = 0;
  if (::ioctl(fd_, BLKGETSIZE64, &bytes) != 0) return errno == ENODEV || errno == ENXIO;
  const std::int64_t size = bytes > static_cast<std::uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<std::int64_t>(bytes);
  // Any change from the size seen at open counts, growth as well as a drop to 0.
  if (size != size_) return true;
  return DeviceGone(sys_, st.st_rdev, DiskSequenceOf(fd_));
}

bool DeviceGone(const std::string& sys, dev_t number, std::optional<std::uint64_t> seq) {
  const std::filesystem::path dir =
      std::filesystem::path(sys) / "dev" / "block" / fmt::format("{}:{}", major(number), minor(number));
  std::error_code ec;
  // A missing entry leaves ec clear and means gone; a failed lookup sets ec and proves nothing.
  if (!std::filesystem::exists(dir, ec)) return !ec;
  if (seq) {
    // Device numbers are reused, so a new disk may appear under the old one's number; a differing
    // sequence number tells them apart.
    if (auto listed = ReadAttr(dir / "diskseq"); listed && *listed != std::to_string(*seq)) return true;
  }
  // SCSI devices (sd) and NVMe controllers name their states differently;
  // "blocked" and "resetting" pass, the others here do not come back
  // without someone's help.
  static constexpr std::string_view kLeft[] = {"offline", "transport-offline", "cancel",
                                               "deleted", "dead", "deleting", "deleting (no IO)"};
  if (auto state = ReadAttr(dir / "device" / "state"))
    return std::find(std::begin(kLeft), std::end(kLeft), *state) != std::end(kLeft);
  return false;
}

base::Result<std::unique_ptr<system::RawDevice>> OpenRawPath(const std::string& path,
                                                             const std::string& sys) {
  auto f = DirectFile::Open(path, false);
  if (!f) return base::Fail(f.error());
  (*f)->SetSys(sys);
  return std::unique_ptr<system::RawDevice>(std::move(*f));
}

namespace {

// Why a block device may not be written raw now; "" when nothing uses it.
base::Result<std::string> InUse(const Paths& paths, const StatDev& stat, const Block& dev) {
  auto usage = Usage::Load(paths, stat);
  if (!usage) return base::Fail(usage.error());
  std::vector<Block> devices{dev};
  // A whole disk is busy when one of its partitions is: with sda1 mounted, sda is refused too. A
  // partition is checked alone.
  if (!dev.partition) {
    auto parts = Partitions(paths, dev);
    if (!parts) return base::Fail(parts.error());
    devices.insert(devices.end(), parts->begin(), parts->end());
  }
  for (const Block& b : devices) {
    auto mounts = usage->MountsOf(b);
    if (!mounts.empty()) return fmt::format("{} is mounted at {}", b.name, mounts.front().target);
    if (usage->SwapOn(b)) return fmt::format("{} is active swap", b.name);
    auto holders = Holders(b);
    if (!holders) return base::Fail(holders.error());
    if (!holders->empty()) return fmt::format("{} is used by {}", b.name, holders->front());
    if (auto loops = usage->LoopsOn(b); !loops.empty())
      return fmt::format("{} is used by {}", b.name, loops.front().name);
  }
  return std::string();
}

}  // namespace

// Looks for users first to give a readable reason, then relies on the exclusive open to catch what
// the lookup missed or what changed since. Paths that are not block devices skip the lookup.
base::Result<std::unique_ptr<DirectFile>> OpenRawWritePath(const Paths& paths, const StatDev& stat,
                                                          const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return base::Fail(base::PathError("open", path, errno));
  const bool block = S_ISBLK(st.st_mode);
  if (block) {
    auto b = BlockByNumber(paths, st.st_rdev);
    if (!b) return base::Fail(base::Errorf("open {}: {}", path, b.error()));
    if (!*b) return base::Fail(base::Error(fmt::format("open {}: not a block device sysfs knows", path)));
    auto why = InUse(paths, stat, **b);
    if (!why) return base::Fail(base::Errorf("open {}: {}", path, why.error()));
    if (!why->empty())
      return base::Fail(base::Error::WithCode(
          fmt::format("open {}: {} ({})", path, base::ErrnoText(EBUSY), *why),
          std::make_error_code(std::errc::device_or_resource_busy)));
  }
  auto f = DirectFile::Open(path, true);
  if (!f) {
    // Nothing here uses the device, yet the kernel's exclusive open refuses
    // it: something this process cannot see holds it. The kernel's bare
    // "device or resource busy" left people looking for a mount that the
    // mount table here does not list.
    if (block && f.error().Is(std::errc::device_or_resource_busy))
      return base::Fail(base::Error(fmt::format("{} ({})", f.error().Message(), kHiddenUse), {f.error()}));
    return base::Fail(f.error());
  }
  (*f)->SetSys(paths.sys);
  return f;
}

namespace {

// Ties the file's life to the object: whichever comes first, Close or destruction, removes it from
// disk.
class Scratch : public DirectFile {
 public:
  using DirectFile::DirectFile;
  static std::unique_ptr<Scratch> Adopt(int fd, std::string path) {
    return std::unique_ptr<Scratch>(new Scratch(fd, std::move(path), 0, kDirectAlign));
  }
  // Closes the file, then deletes it; both failures are reported.
  base::Result<void> Close() override {
    std::vector<base::Error> errs;
    if (auto r = CloseFd(); !r) errs.push_back(r.error());
    if (!removed_) {
      // Set before unlink, so it means tried, not succeeded: neither a second Close nor the
      // destructor repeats the removal.
      removed_ = true;
      if (::unlink(Path().c_str()) != 0) errs.push_back(base::PathError("remove", Path(), errno));
    }
    if (errs.empty()) return base::Ok();
    if (errs.size() == 1) return base::Fail(errs.front());
    return base::Fail(base::Join(std::move(errs)));
  }
  ~Scratch() override {
    // Runs before the base destructor closes the descriptor; Linux allows unlinking an open file
    // and frees its space at the last close.
    if (!removed_) ::unlink(Path().c_str());
  }

 private:
  bool removed_ = false;
};

}  // namespace

base::Result<std::unique_ptr<system::RawWritable>> CreateScratch(const std::string& folder) {
  std::string dir = folder;
  if (dir.empty()) {
    const char* tmp = std::getenv("TMPDIR");
    dir = tmp && *tmp ? tmp : "/tmp";
  }
  std::random_device seed;
  std::mt19937 rng(seed());
  std::string path;
  int fd = -1;
  for (int attempt = 0; attempt < 10000; ++attempt) {
    path = (std::filesystem::path(dir) / (".platterly-bench-" + std::to_string(rng()))).string();
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    // Only a name collision is worth another random name; other errors would recur.
    if (fd >= 0 || errno != EEXIST) break;
  }
  if (fd < 0) return base::Fail(base::PathError("open", path, errno));
  // The file cache off: O_DIRECT in place of macOS's F_NOCACHE.
  int flags = ::fcntl(fd, F_GETFL);
  // Fails where the file system does not support O_DIRECT. No Scratch owns the file yet, so it is
  // closed and deleted by hand.
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_DIRECT) != 0) {
    int e = errno;
    ::close(fd);
    ::unlink(path.c_str());
    return base::Fail(base::SystemError(e, ""));
  }
  return std::unique_ptr<system::RawWritable>(Scratch::Adopt(fd, std::move(path)));
}

}  // namespace platterly::linux
