// Raw access on Linux: disks and scratch files opened with O_DIRECT, so that
// every read and write reaches the device instead of the page cache (without
// it fake-capacity sticks pass, bad sectors come back as short reads and
// speeds measure memory). Callers may pass any buffer and offset to ReadAt:
// transfers that are not aligned go through an aligned bounce buffer.
// Writes must cover whole sectors.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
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
  // A block device is gone when its size on the descriptor is no longer the
  // size it had at opening (the kernel sets a deleted or unplugged disk's
  // to nothing), or when DeviceGone says so of its device number under the
  // sysfs root (SetSys; "/sys" by default). A file never is.
  bool Gone() override;
  void SetSys(std::string sys) { sys_ = std::move(sys); }

  // Size in bytes (BLKGETSIZE64 for a device, the file size at opening).
  std::int64_t Size() const { return size_; }
  // Logical sector size (BLKSSZGET); files use kDirectAlign.
  std::int64_t SectorSize() const { return sector_; }
  const std::string& Path() const { return path_; }
  // The open descriptor, -1 after Close.
  int Descriptor() const { return fd_; }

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
  std::string sys_ = "/sys";
};

// Whether sysfs under sys says that the block device with the number, as it
// was when opened with the disk sequence number seq (BLKGETDISKSEQ; none on
// kernels before 5.15), has left: sysfs no longer lists the number, lists
// it for another disk (another diskseq: the number was given to the next
// disk attached), or the disk's device (SCSI device or NVMe controller) is
// in a state that takes no more commands: "offline", "transport-offline",
// "cancel", "deleted", "dead", "deleting", "deleting (no IO)". What cannot
// be read counts as there.
bool DeviceGone(const std::string& sys, dev_t number, std::optional<std::uint64_t> seq);

// The kernel's disk sequence number of the block device open on fd
// (BLKGETDISKSEQ): new for every disk attached and medium inserted since
// boot. None on kernels before 5.15, and for what is no block device.
std::optional<std::uint64_t> DiskSequenceOf(int fd);

// The raw device at path for reading; sys is the sysfs root it asks when
// it may be gone.
base::Result<std::unique_ptr<system::RawDevice>> OpenRawPath(const std::string& path,
                                                             const std::string& sys = "/sys");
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
base::Result<std::unique_ptr<DirectFile>> OpenRawWritePath(const Paths& paths, const StatDev& stat,
                                                          const std::string& path);

// A new scratch file ".platterly-bench-" + random digits in folder ("" = the
// temporary folder), created exclusively with mode 0600 and switched to
// O_DIRECT; its Close also deletes it. A failure leaves no file behind.
base::Result<std::unique_ptr<system::RawWritable>> CreateScratch(const std::string& folder);

}  // namespace platterly::linux
