#include "linux/instance.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "base/text.h"
#include "linux/discovery.h"
#include "linux/rawdev.h"

namespace platterly::linux {

namespace {

std::string Number(std::uint64_t device) {
  const auto dev = static_cast<dev_t>(device);
  return fmt::format("{}:{}", ::major(dev), ::minor(dev));
}

class HeldFd : public system::Held {
 public:
  explicit HeldFd(int fd) : fd_(fd) {}
  ~HeldFd() override { ::close(fd_); }
  HeldFd(const HeldFd&) = delete;
  HeldFd& operator=(const HeldFd&) = delete;

 private:
  int fd_;
};

}  // namespace

std::string Unlike(const disk::Disk& looked_up, const Sighting& now) {
  if (!looked_up.Instance) return "nothing was recorded at the lookup to compare it with";
  const disk::Instance& then = *looked_up.Instance;
  if (now.device != then.Device)
    return fmt::format("its device number is {} now, {} when it was looked up", Number(now.device),
                       Number(then.Device));
  if (now.sequence && then.Sequence && *now.sequence != *then.Sequence)
    return fmt::format("its disk sequence number is {} now, {} when it was looked up", *now.sequence,
                       *then.Sequence);
  if (now.size != looked_up.Size)
    return fmt::format("it holds {} bytes now, {} when it was looked up", now.size, looked_up.Size);
  // The sequence number is new for every disk the kernel attaches and every
  // medium it finds inserted: equal ones are the same disk.
  if (now.sequence && then.Sequence) return "";
  if (!now.listed) return "sysfs no longer lists its device number";
  if (now.model != looked_up.Model)
    return fmt::format("its model is {} now, {} when it was looked up", base::Quote(now.model),
                       base::Quote(looked_up.Model));
  if (now.serial != then.Serial)
    return fmt::format("its serial number is {} now, {} when it was looked up", base::Quote(now.serial),
                       base::Quote(then.Serial));
  if (now.usb != looked_up.USB) return "its USB device is another than when it was looked up";
  return "";
}

base::Result<Sighting> SightingOf(const Paths& paths, int fd, const std::string& path, bool with_sysfs) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return base::Fail(base::PathError("stat", path, errno));
  if (!S_ISBLK(st.st_mode)) return base::Fail(base::Error(fmt::format("open {}: not a block device", path)));
  Sighting s;
  s.device = st.st_rdev;
  std::uint64_t bytes = 0;
  if (::ioctl(fd, BLKGETSIZE64, &bytes) != 0) return base::Fail(base::PathError("ioctl", path, errno));
  s.size = bytes > static_cast<std::uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<std::int64_t>(bytes);
  s.sequence = DiskSequenceOf(fd);
  if (!with_sysfs) return s;
  // The descriptor keeps the number from going to another disk, so what
  // sysfs lists under it is this device or nothing.
  auto block = BlockByNumber(paths, st.st_rdev);
  if (!block) return base::Fail(base::Errorf("open {}: {}", path, block.error()));
  if (!*block) {
    s.listed = false;
    return s;
  }
  auto listed = ReadDisk(paths, **block);
  if (!listed) return base::Fail(base::Errorf("open {}: {}", path, listed.error()));
  s.model = listed->Model;
  s.usb = listed->USB;
  s.serial = DriveSerial(**block);
  return s;
}

base::Result<void> Prove(const Paths& paths, int fd, const std::string& path, const disk::Disk& d) {
  // Without a sequence number on both sides, sysfs has to say more.
  const bool with_sysfs = !d.Instance || !d.Instance->Sequence || !DiskSequenceOf(fd);
  auto seen = SightingOf(paths, fd, path, with_sysfs);
  if (!seen) return base::Fail(seen.error());
  const std::string why = Unlike(d, *seen);
  if (why.empty()) return base::Ok();
  return base::Fail(base::Error(
      fmt::format("open {}: {} ({})", path, system::ErrReplaced.Message(), why), {system::ErrReplaced}));
}

base::Result<std::unique_ptr<system::Held>> HoldPath(const Paths& paths, const std::string& path,
                                                     const disk::Disk& d) {
  // sd and nvme give a disk's index back only when the last reference to
  // its disk goes, and an open descriptor is one. Seen in the test guest
  // (Linux 6.1): a stick held open and taken off the bus kept sdb taken,
  // and a scsi_debug disk attached then became sdc; not held, it became
  // sdb. A plain read-only descriptor claims nothing, so unmounting,
  // sfdisk's re-read of the table and an exclusive writer or mkfs still
  // have the disk.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    const int e = errno;
    base::Error err = base::PathError("open", path, e);
    // Nothing under the name (or no medium in it): the disk that was looked
    // up has gone.
    if (e == ENOENT || e == ENXIO || e == ENODEV || e == ENOMEDIUM)
      return base::Fail(base::Error(err.Message(), {system::ErrReplaced, err}));
    return base::Fail(err);
  }
  auto held = std::make_unique<HeldFd>(fd);
  if (auto same = Prove(paths, fd, path, d); !same) return base::Fail(same.error());
  return std::unique_ptr<system::Held>(std::move(held));
}

}  // namespace platterly::linux
