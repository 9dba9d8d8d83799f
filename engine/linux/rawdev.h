// Raw access on Linux: disks and scratch files opened with O_DIRECT, so that
// every read and write reaches the device instead of the page cache (without
// it fake-capacity sticks pass, bad sectors come back as short reads and
// speeds measure memory). Callers may pass any buffer and offset to ReadAt:
// transfers that are not aligned go through an aligned bounce buffer.
// Writes must cover whole sectors.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "linux/sysfs.h"
#include "system/system.h"

namespace platterly::linux {

// Memory alignment of every O_DIRECT transfer.
inline constexpr std::size_t kDirectAlign = 4096;

class DirectFile : public system::RawWritable {
 public:
  // Opens a block device or file: read-only, or (write) for reading and
  // writing with O_EXCL, which a block device refuses while it is mounted
  // or otherwise claimed. Errors: "open PATH: reason" with the errno code.
  static base::Result<std::unique_ptr<DirectFile>> Open(const std::string& path, bool write);
  ~DirectFile() override;

  base::Result<void> Close() override;
  system::IOResult ReadAt(std::span<std::uint8_t> buf, std::int64_t offset) override;
  system::IOResult WriteAt(std::span<const std::uint8_t> buf, std::int64_t offset) override;
  // fsync: the device flushes its own write cache too.
  base::Result<void> Sync() override;

  // Size in bytes (BLKGETSIZE64 for a device, the file size at opening).
  std::int64_t Size() const { return size_; }
  // Logical sector size (BLKSSZGET); files use kDirectAlign.
  std::int64_t SectorSize() const { return sector_; }
  const std::string& Path() const { return path_; }

 protected:
  DirectFile(int fd, std::string path, std::int64_t size, std::int64_t sector);
  base::Result<void> CloseFd();

 private:
  std::uint8_t* Bounce(std::size_t size);

  int fd_;
  std::string path_;
  std::int64_t size_;
  std::int64_t sector_;
  std::uint8_t* bounce_ = nullptr;
  std::size_t bounce_size_ = 0;
};

// The raw device at path for reading.
base::Result<std::unique_ptr<system::RawDevice>> OpenRawPath(const std::string& path);
// Why the kernel may call a device busy that nothing in this process's mount
// table, swap list or sysfs uses.
inline constexpr std::string_view kHiddenUse =
    "the kernel holds the disk for a use Platterly cannot see, such as a mount in another mount "
    "namespace or a file system spanning several disks that is mounted from another disk";

// The raw device at path for reading and writing. A block device that has a
// mounted file system, active swap or a device stacked on it (directly or on
// one of its partitions) is refused with EBUSY: "open PATH: device or
// resource busy (sdb1 is mounted at /media/x)". When that cannot be found
// out, the opening fails. When nothing visible uses it and the kernel still
// refuses the exclusive opening, kHiddenUse follows the kernel's text in
// parentheses (the error keeps EBUSY).
base::Result<std::unique_ptr<system::RawWritable>> OpenRawWritePath(const Paths& paths,
                                                                   const StatDev& stat,
                                                                   const std::string& path);

// A new scratch file ".platterly-bench-" + random digits in folder ("" = the
// temporary folder), created exclusively with mode 0600 and switched to
// O_DIRECT; its Close also deletes it. A failure leaves no file behind.
base::Result<std::unique_ptr<system::RawWritable>> CreateScratch(const std::string& folder);

}  // namespace platterly::linux
