// The Linux layer on this machine's real kernel: its disks, loop devices
// over image files, real mounts and the real partitioning and formatting
// tools. Needs root (skipped without it, failing under CI=true).
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <linux/loop.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <thread>

#include "base/exec.h"
#include "base/text.h"
#include "linux/discovery.h"
#include "linux/mounts.h"
#include "linux/rawdev.h"
#include "linux/system.h"
#include "linux/test_support.h"
#include "linux/volumes.h"

namespace platterly::linux {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// An image file under a loop device (with partition scanning), detached and
// deleted at the end whatever happened, after lazily unmounting everything
// mounted from it or its partitions.
// A size below 0 sets the loop device up over an existing file or device,
// which stays as it is.
class LoopDisk {
 public:
  LoopDisk(const std::string& image, std::int64_t size) : image_(image), owned_(size >= 0) {
    int file = owned_ ? ::open(image.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600)
                      : ::open(image.c_str(), O_RDWR | O_CLOEXEC);
    if (file < 0 || (owned_ && ::ftruncate(file, size) != 0)) {
      error_ = std::string("image: ") + std::strerror(errno);
      if (file >= 0) ::close(file);
      return;
    }
    int control = ::open("/dev/loop-control", O_RDWR | O_CLOEXEC);
    for (int attempt = 0; control >= 0 && attempt < 20 && fd_ < 0; ++attempt) {
      int n = ::ioctl(control, LOOP_CTL_GET_FREE);
      if (n < 0) break;
      std::string path = "/dev/loop" + std::to_string(n);
      int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
      if (fd < 0) continue;
      loop_config config{};
      config.fd = static_cast<__u32>(file);
      config.info.lo_flags = LO_FLAGS_PARTSCAN;
      if (::ioctl(fd, LOOP_CONFIGURE, &config) == 0) {
        fd_ = fd;
        name_ = "loop" + std::to_string(n);
      } else {
        ::close(fd);  // taken by someone else meanwhile: try the next free one
      }
    }
    if (control >= 0) ::close(control);
    ::close(file);
    if (fd_ < 0) error_ = "no loop device could be set up";
  }
  ~LoopDisk() {
    if (fd_ >= 0) {
      auto mi = ParseMountInfo(ReadMountInfo());
      if (mi)
        for (auto it = mi->rbegin(); it != mi->rend(); ++it)
          if (it->source == path() || it->source.starts_with(path() + "p"))
            ::umount2(it->target.c_str(), MNT_DETACH);
      for (int i = 0; i < 50 && ::ioctl(fd_, LOOP_CLR_FD) != 0 && errno == EBUSY; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      ::close(fd_);
    }
    if (owned_) ::unlink(image_.c_str());
  }
  LoopDisk(const LoopDisk&) = delete;
  LoopDisk& operator=(const LoopDisk&) = delete;

  const std::string& error() const { return error_; }
  const std::string& name() const { return name_; }
  std::string path() const { return "/dev/" + name_; }
  const std::string& image() const { return image_; }

  static std::string ReadMountInfo() {
    auto text = ReadAttr("/proc/self/mountinfo");
    return text ? *text + "\n" : "";
  }

 private:
  std::string image_;
  bool owned_;
  std::string name_;
  std::string error_;
  int fd_ = -1;
};

// Runs a tool and gives its output; fails the test when it fails.
std::string RunTool(const std::string& program, const std::vector<std::string>& args) {
  auto r = base::Exec(base::Context(), program, args);
  EXPECT_FALSE(r.err) << program << ": " << (r.err ? r.err->Message() : "");
  return r.out;
}

std::vector<MountEntry> MountsAt(const std::string& target) {
  std::vector<MountEntry> out;
  auto mi = ParseMountInfo(LoopDisk::ReadMountInfo());
  if (mi)
    for (const auto& m : *mi)
      if (m.target == target) out.push_back(m);
  return out;
}

void Fill(const std::string& path, std::int64_t offset, std::uint8_t byte, std::size_t size) {
  int fd = ::open(path.c_str(), O_RDWR | O_DIRECT | O_CLOEXEC);
  ASSERT_GE(fd, 0) << path;
  void* buf = std::aligned_alloc(4096, size);
  std::memset(buf, byte, size);
  EXPECT_EQ(::pwrite(fd, buf, size, offset), static_cast<ssize_t>(size));
  ::fsync(fd);
  std::free(buf);
  ::close(fd);
}

std::uint8_t FirstByte(const std::string& path, std::int64_t offset, bool direct) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | (direct ? O_DIRECT : 0));
  EXPECT_GE(fd, 0) << path;
  void* buf = std::aligned_alloc(4096, 4096);
  std::memset(buf, 0xEE, 4096);
  EXPECT_EQ(::pread(fd, buf, 4096, offset), 4096);
  std::uint8_t b = *static_cast<std::uint8_t*>(buf);
  std::free(buf);
  ::close(fd);
  return b;
}

class HostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    PLATTERLY_REQUIRE_ROOT();
    // The file systems these tests mount stay in a mount namespace of this
    // process's own: a process entering a namespace of its own meanwhile
    // (other tests do, by the dozen) would take a copy of them, and a copy
    // keeps a file system alive, and its disk claimed, after the unmount
    // here, so that the tools that then want the disk find it in use.
    static const bool kOwnMounts =
        ::unshare(CLONE_NEWNS) == 0 &&
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    ASSERT_TRUE(kOwnMounts) << "no mount namespace of the test's own: " << std::strerror(errno);
  }
  std::unique_ptr<LoopDisk> Attach(std::int64_t size) {
    auto loop = std::make_unique<LoopDisk>(dir / ("image-" + std::to_string(++images_)), size);
    EXPECT_EQ(loop->error(), "");
    return loop;
  }
  TempDir dir;
  linux::System sys;
  int images_ = 0;
};

TEST_F(HostTest, ListsOnlyRealDisksAndRefusesLoopDevicesAsVirtual) {
  auto loop = Attach(16 << 20);
  ASSERT_EQ(loop->error(), "");
  auto disks = sys.ListDisks(base::Context());
  ASSERT_TRUE(disks) << disks.error().Message();
  for (const auto& d : *disks) {
    EXPECT_TRUE(disk::IsID(d.ID)) << d.ID;
    EXPECT_FALSE(d.ID.starts_with("loop") || d.ID.starts_with("zram")) << d.ID;
  }
  if (fs::exists("/sys/block/vda")) {
    EXPECT_TRUE(std::any_of(disks->begin(), disks->end(), [](const auto& d) { return d.ID == "vda"; }));
  }
  for (const std::string& id : {loop->name(), loop->path()}) {
    auto d = sys.GetDisk(base::Context(), id);
    ASSERT_FALSE(d) << id;
    EXPECT_EQ(d.error().Message(),
              loop->name() + " is a virtual disk (e.g. a loop device, device-mapper or RAID volume) – "
                             "please choose the physical disk, see `platterly list`");
  }
}

TEST_F(HostTest, LocationFindsTheDiskUnderTheRootAndBehindLoopFiles) {
  // What the system's own tools say holds "/".
  std::string source(base::TrimSpace(RunTool("findmnt", {"-n", "-o", "SOURCE", "/"})));
  std::string expected(base::TrimSpace(RunTool("lsblk", {"-n", "-o", "PKNAME", source})));
  if (expected.empty()) expected = fs::path(source).filename().string();
  auto root = sys.Location(base::Context(), "/");
  ASSERT_TRUE(root) << root.error().Message();
  EXPECT_THAT(root->Disks, ::testing::ElementsAre(expected));
  EXPECT_GT(root->Free, 0);

  // A file system on a loop device over an image file: the disk that holds
  // the image.
  auto here = sys.Location(base::Context(), dir.path());
  ASSERT_TRUE(here) << here.error().Message();
  auto loop = Attach(16 << 20);
  ASSERT_EQ(loop->error(), "");
  RunTool("mkfs.ext4", {"-q", "-F", loop->path()});
  std::string mnt = dir / "mnt";
  fs::create_directories(mnt);
  ASSERT_EQ(::mount(loop->path().c_str(), mnt.c_str(), "ext4", 0, nullptr), 0) << std::strerror(errno);
  auto inside = sys.Location(base::Context(), mnt);
  ASSERT_TRUE(inside) << inside.error().Message();
  EXPECT_EQ(inside->Disks, here->Disks);
  // The image file deleted while the loop device holds it: the kernel still
  // knows where it lives.
  ASSERT_EQ(::unlink(loop->image().c_str()), 0);
  auto deleted = sys.Location(base::Context(), mnt);
  ASSERT_TRUE(deleted) << deleted.error().Message();
  EXPECT_EQ(deleted->Disks, here->Disks);

  auto gone = sys.Location(base::Context(), dir / "nothing-here");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().Message(), "no such file or directory");
}

// The kernel keeps a page cache per block device. Reads and writes that go
// through it see stale data and leave writes behind in memory; raw access
// must not.
TEST_F(HostTest, RawReadsAndWritesBypassThePageCache) {
  auto loop = Attach(16 << 20);
  ASSERT_EQ(loop->error(), "");
  Fill(loop->image(), 0, 0xAA, 8192);
  // Cache the first block of the loop device, then change it behind the
  // cache's back in the image file.
  ASSERT_EQ(FirstByte(loop->path(), 0, false), 0xAA);
  Fill(loop->image(), 0, 0xBB, 4096);
  ASSERT_EQ(FirstByte(loop->path(), 0, false), 0xAA) << "premise: the cached read is stale";

  auto reader = OpenRawPath(loop->path());
  ASSERT_TRUE(reader) << reader.error().Message();
  std::vector<std::uint8_t> buf(4096);
  auto r = (*reader)->ReadAt(buf, 0);
  ASSERT_FALSE(r.err) << r.err->Message();
  EXPECT_EQ(buf[0], 0xBB) << "the raw reader saw the page cache";
  ASSERT_TRUE((*reader)->Close());

  // Cache the second block, write it raw, and look at the image file.
  ASSERT_EQ(FirstByte(loop->path(), 4096, false), 0xAA);
  auto writer = OpenRawWritePath(Paths{}, StatFileDev, loop->path());
  ASSERT_TRUE(writer) << writer.error().Message();
  std::vector<std::uint8_t> data(4096, 0xCC);
  auto w = (*writer)->WriteAt(data, 4096);
  ASSERT_FALSE(w.err) << w.err->Message();
  EXPECT_EQ(FirstByte(loop->image(), 4096, true), 0xCC) << "the raw write stayed in the page cache";
  ASSERT_TRUE((*writer)->Sync());
  ASSERT_TRUE((*writer)->Close());
}

// A disk that the kernel shrinks to nothing under an open descriptor, as it
// does with a deleted or unplugged disk: reads inside it give the end of the
// data, and the raw device says it is gone. A loop device whose file is cut
// to nothing and whose capacity is read again goes the same way.
TEST_F(HostTest, ADiskShrunkToNothingIsGone) {
  auto loop = Attach(16 << 20);
  ASSERT_EQ(loop->error(), "");
  auto reader = OpenRawPath(loop->path());
  ASSERT_TRUE(reader) << reader.error().Message();
  EXPECT_FALSE((*reader)->Gone());

  ASSERT_EQ(::truncate(loop->image().c_str(), 0), 0);
  int fd = ::open(loop->path().c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ioctl(fd, LOOP_SET_CAPACITY, 0), 0) << std::strerror(errno);
  ::close(fd);
  std::vector<std::uint8_t> buf(4096);
  auto r = (*reader)->ReadAt(buf, 8 << 20);
  EXPECT_EQ(r.n, 0);
  ASSERT_TRUE(r.err);
  EXPECT_TRUE(r.err->Is(system::ErrEOF)) << r.err->Message();
  EXPECT_TRUE((*reader)->Gone());
  ASSERT_TRUE((*reader)->Close());
}

TEST_F(HostTest, RawWriterRefusesAMountedDevice) {
  auto loop = Attach(16 << 20);
  ASSERT_EQ(loop->error(), "");
  RunTool("mkfs.ext4", {"-q", "-F", loop->path()});
  std::string mnt = dir / "mnt";
  fs::create_directories(mnt);
  ASSERT_EQ(::mount(loop->path().c_str(), mnt.c_str(), "ext4", 0, nullptr), 0) << std::strerror(errno);

  auto refused = OpenRawWritePath(Paths{}, StatFileDev, loop->path());
  ASSERT_FALSE(refused);
  EXPECT_TRUE(base::Is(refused.error(), std::errc::device_or_resource_busy));
  EXPECT_EQ(refused.error().Message(), "open " + loop->path() + ": device or resource busy (" +
                                           loop->name() + " is mounted at " + mnt + ")");
  // Reading a mounted disk is fine.
  EXPECT_TRUE(OpenRawPath(loop->path()));

  ASSERT_EQ(::umount(mnt.c_str()), 0);
  auto writer = OpenRawWritePath(Paths{}, StatFileDev, loop->path());
  ASSERT_TRUE(writer) << writer.error().Message();
  // Exclusive: a second writer is turned away by the kernel.
  auto second = OpenRawWritePath(Paths{}, StatFileDev, loop->path());
  ASSERT_FALSE(second);
  EXPECT_TRUE(base::Is(second.error(), std::errc::device_or_resource_busy));
}

// A disk mounted in another mount namespace is missing from this process's
// mount table, yet the kernel holds it: the refusal says what may hold it.
TEST_F(HostTest, RawWriterSaysWhenTheKernelHoldsTheDiskForAnUnseenUse) {
  auto loop = Attach(16 << 20);
  ASSERT_EQ(loop->error(), "");
  RunTool("mkfs.ext4", {"-q", "-F", loop->path()});
  const std::string mnt = dir / "elsewhere";
  fs::create_directories(mnt);
  int out[2];
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  const pid_t holder = ::fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    ::dup2(out[1], 1);
    ::execlp("unshare", "unshare", "--mount", "--propagation", "private", "sh", "-c",
             "mount \"$0\" \"$1\" && echo mounted && exec sleep 60", loop->path().c_str(), mnt.c_str(),
             static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(out[1]);
  char said[16] = {};
  const ssize_t n = ::read(out[0], said, sizeof said - 1);
  ::close(out[0]);
  auto stop = [&] {
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
  };
  if (n <= 0 || std::string(said) != "mounted\n") {
    stop();
    FAIL() << "the other namespace did not mount " << loop->path();
  }
  EXPECT_TRUE(MountsAt(mnt).empty()) << "premise: the mount is not in this namespace";

  auto refused = OpenRawWritePath(Paths{}, StatFileDev, loop->path());
  stop();
  ASSERT_FALSE(refused);
  EXPECT_TRUE(base::Is(refused.error(), std::errc::device_or_resource_busy));
  EXPECT_EQ(refused.error().Message(),
            "open " + loop->path() + ": device or resource busy (" + std::string(kHiddenUse) + ")");

  // With the namespace gone, the disk is free again (the kernel lets go of
  // it as the last process of the namespace ends).
  auto writer = OpenRawWritePath(Paths{}, StatFileDev, loop->path());
  for (int i = 0; i < 50 && !writer; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    writer = OpenRawWritePath(Paths{}, StatFileDev, loop->path());
  }
  ASSERT_TRUE(writer) << writer.error().Message();
  EXPECT_TRUE((*writer)->Close());
}

// A loop device set up over a disk itself (losetup /dev/loop1 /dev/sdb)
// shows in no holders folder, yet a file system on it lives on that disk:
// the disk is in use, and the file system's disk is that one.
TEST_F(HostTest, ALoopDeviceOverTheDiskCountsAsUsingIt) {
  auto disk = Attach(32 << 20);
  ASSERT_EQ(disk->error(), "");
  LoopDisk over(disk->path(), -1);
  ASSERT_EQ(over.error(), "");
  ASSERT_TRUE(Holders(*FindBlock(Paths{}, disk->name())).value().empty())
      << "premise: the kernel lists no holder";
  RunTool("mkfs.ext4", {"-q", "-F", "-L", "OVER", over.path()});
  std::string mnt = dir / "mnt";
  fs::create_directories(mnt);
  ASSERT_EQ(::mount(over.path().c_str(), mnt.c_str(), "ext4", 0, nullptr), 0) << std::strerror(errno);

  auto vs = sys.DiskVolumes(base::Context(), disk->name());
  ASSERT_TRUE(vs) << vs.error().Message();
  ASSERT_EQ(vs->size(), 1u);
  EXPECT_EQ((*vs)[0].MountPoint, mnt);

  const std::string busy = disk->name() + " is used by " + over.name();
  auto unmounted = sys.Volumes().Unmount(disk->name());
  ASSERT_FALSE(unmounted);
  EXPECT_EQ(unmounted.error().Message(), disk->name() + " is in use: " + busy);
  auto writer = OpenRawWritePath(Paths{}, StatFileDev, disk->path());
  ASSERT_FALSE(writer);
  EXPECT_TRUE(base::Is(writer.error(), std::errc::device_or_resource_busy));
  EXPECT_THAT(writer.error().Message(), ::testing::HasSubstr("(" + busy + ")"));

  // The mounted file system lives on the disk that holds disk's image.
  auto here = sys.Location(base::Context(), dir.path());
  ASSERT_TRUE(here) << here.error().Message();
  auto inside = sys.Location(base::Context(), mnt);
  ASSERT_TRUE(inside) << inside.error().Message();
  EXPECT_EQ(inside->Disks, here->Disks);
  ASSERT_EQ(::umount(mnt.c_str()), 0);
}

TEST_F(HostTest, UnmountAndMountPutBackWhatWasMounted) {
  auto loop = Attach(16 << 20);
  ASSERT_EQ(loop->error(), "");
  RunTool("mkfs.ext4", {"-q", "-F", "-L", "PLTRVOL", loop->path()});
  std::string mnt = dir / "mnt";
  fs::create_directories(mnt);
  ASSERT_EQ(::mount(loop->path().c_str(), mnt.c_str(), "ext4", MS_NOATIME, nullptr), 0);

  auto vs = sys.DiskVolumes(base::Context(), loop->name());
  ASSERT_TRUE(vs) << vs.error().Message();
  ASSERT_EQ(vs->size(), 1u);
  EXPECT_EQ((*vs)[0].ID, loop->name());
  EXPECT_EQ((*vs)[0].Name, "PLTRVOL");
  EXPECT_EQ((*vs)[0].MountPoint, mnt);
  EXPECT_FALSE((*vs)[0].System());

  auto before = MountsAt(mnt);
  ASSERT_EQ(before.size(), 1u);
  ASSERT_TRUE(sys.Volumes().Unmount(loop->name()));
  EXPECT_TRUE(MountsAt(mnt).empty());
  auto r = sys.Volumes().Mount(loop->name());
  ASSERT_TRUE(r) << r.error().Message();
  auto after = MountsAt(mnt);
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0].fstype, "ext4");
  EXPECT_EQ(after[0].options, before[0].options);
}

// The record a lookup makes of a loop device (GetDisk refuses virtual
// devices; ReadDisk reads any).
disk::Disk LookedUp(const LoopDisk& loop) {
  auto b = FindBlock(Paths{}, loop.name());
  EXPECT_TRUE(b) << loop.name();
  if (!b) return {};
  auto d = ReadDisk(Paths{}, *b);
  EXPECT_TRUE(d) << d.error().Message();
  return d ? *d : disk::Disk{};
}

// Held and opened for writing under the name it was looked up by, a disk is
// proved by the kernel's own numbers; a record that does not fit what is
// under the name now (another device, another disk sequence number, another
// size, or nothing) is refused as another disk, and nothing is opened for
// writing.
TEST_F(HostTest, OnlyTheDiskThatWasLookedUpIsHeldAndOpenedForWriting) {
  auto loop = Attach(16 << 20);
  auto other = Attach(16 << 20);
  ASSERT_EQ(loop->error() + other->error(), "");
  const disk::Disk looked_up = LookedUp(*loop);
  ASSERT_TRUE(looked_up.Instance);
  ASSERT_TRUE(looked_up.Instance->Sequence) << "premise: this kernel has disk sequence numbers";

  {
    auto held = sys.Hold(looked_up);
    ASSERT_TRUE(held) << held.error().Message();
    // Held, it still opens for writing (the hold claims nothing) and a
    // second writer is still turned away.
    auto writer = sys.OpenRawWrite(looked_up);
    ASSERT_TRUE(writer) << writer.error().Message();
    std::vector<std::uint8_t> data(4096, 0xCC);
    auto w = (*writer)->WriteAt(data, 0);
    ASSERT_FALSE(w.err) << w.err->Message();
    auto second = sys.OpenRawWrite(looked_up);
    ASSERT_FALSE(second);
    EXPECT_TRUE(base::Is(second.error(), std::errc::device_or_resource_busy)) << second.error().Message();
    ASSERT_TRUE((*writer)->Close());
  }
  EXPECT_EQ(FirstByte(loop->image(), 0, true), 0xCC);

  struct Case {
    const char* what;
    std::function<void(disk::Disk&)> change;
  };
  const Case cases[] = {
      {"the name now on another device",
       [&](disk::Disk& d) { d.ID = other->name(); }},
      {"the device given to another disk since",
       [](disk::Disk& d) { *d.Instance->Sequence += 1; }},
      {"a medium of another size", [](disk::Disk& d) { d.Size += 4096; }},
      {"nothing under the name", [](disk::Disk& d) { d.ID = "loop-gone"; }},
  };
  Fill(other->image(), 0, 0x5A, 4096);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    disk::Disk d = looked_up;
    c.change(d);
    auto held = sys.Hold(d);
    ASSERT_FALSE(held);
    EXPECT_TRUE(held.error().Is(system::ErrReplaced)) << held.error().Message();
    auto writer = sys.OpenRawWrite(d);
    ASSERT_FALSE(writer);
    EXPECT_TRUE(writer.error().Is(system::ErrReplaced)) << writer.error().Message();
  }
  EXPECT_EQ(FirstByte(other->image(), 0, true), 0x5A);
}

TEST_F(HostTest, FormatGivesAPartitionTableAndAFileSystemTheToolsAccept) {
  struct Case {
    disk::FormatSpec request;
    std::string type, mbr_type, fsck;
  } cases[] = {
      {{disk::kExFAT, "Platterly X", 0}, "exfat", "7", "fsck.exfat"},
      {{disk::kFAT32, "PLTR DISK", 0}, "vfat", "c", "fsck.vfat"},
      {{disk::kExFAT, "Half", 32 << 20}, "exfat", "7", "fsck.exfat"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request.Name);
    auto loop = Attach(64 << 20);
    ASSERT_EQ(loop->error(), "");
    // Something mounted on it first: formatting unmounts it.
    RunTool("mkfs.ext4", {"-q", "-F", loop->path()});
    std::string mnt = dir / "mnt";
    fs::create_directories(mnt);
    ASSERT_EQ(::mount(loop->path().c_str(), mnt.c_str(), "ext4", 0, nullptr), 0);

    // Held as the format command holds it: the tools still re-read the
    // partition table and claim the new partition.
    auto held = sys.Hold(LookedUp(*loop));
    ASSERT_TRUE(held) << held.error().Message();
    auto r = sys.Format(loop->name(), c.request);
    ASSERT_TRUE(r) << r.error().Message();
    held->reset();
    EXPECT_TRUE(MountsAt(mnt).empty());

    std::string part = loop->path() + "p1";
    auto info = ParseBlkid(RunTool("blkid", {"-p", "-o", "export", part}));
    EXPECT_EQ(info[part].type, c.type);
    EXPECT_EQ(info[part].label, c.request.Name);
    RunTool(c.fsck, {"-n", part});
    std::string dump = RunTool("sfdisk", {"--dump", loop->path()});
    EXPECT_THAT(dump, ::testing::HasSubstr("label: dos"));
    EXPECT_THAT(dump, ::testing::HasSubstr("type=" + c.mbr_type));
    auto p = FindBlock(Paths{}, loop->name() + "p1");
    ASSERT_TRUE(p);
    if (c.request.Size > 0) EXPECT_EQ(BlockBytes(*p), c.request.Size);
    else EXPECT_GT(BlockBytes(*p), (64 << 20) - (2 << 20));
    auto start = ReadAttr(p->dir / "start");
    ASSERT_TRUE(start);
    EXPECT_EQ(std::stoll(*start) * 512, disk::kVolumeStart);
  }
}

// Labels on real file systems, as the listing reads them through the real
// blkid: letters outside ASCII (exFAT and ext4), a bidirectional control,
// and blanks, a quote, a backslash and "$". blkid's export writes the first
// three in its "M-" notation, whatever the locale.
TEST_F(HostTest, VolumeLabelsAreReadAsTheFileSystemsHoldThem) {
  struct Label {
    std::string mkfs, text;
  } labels[] = {
      {"mkfs.exfat", "Donn\u00e9es"},
      {"mkfs.exfat", "\u05d2\u05d9\u05d1\u05d5\u05d9"},
      {"mkfs.ext4", "Back\u202eups"},
      {"mkfs.ext4", "a \"b\\c $d"},
  };
  auto loop = Attach(48 << 20);
  ASSERT_EQ(loop->error(), "");
  ASSERT_EQ(testing::MakePartitions(loop->path(), 4, 10 << 20), "");
  for (std::size_t i = 0; i < std::size(labels); ++i) {
    const std::string part = loop->path() + "p" + std::to_string(i + 1);
    std::vector<std::string> args{"-L", labels[i].text, part};
    if (labels[i].mkfs == "mkfs.ext4") args.insert(args.begin(), {"-q", "-F"});
    // The labels are UTF-8, which the tools take in a UTF-8 locale.
    auto made = linux::RunTool(base::Context(), labels[i].mkfs, args);
    ASSERT_FALSE(made.err) << made.err->Message();
  }
  auto vs = sys.DiskVolumes(base::Context(), loop->name());
  ASSERT_TRUE(vs) << vs.error().Message();
  ASSERT_EQ(vs->size(), std::size(labels));
  for (std::size_t i = 0; i < std::size(labels); ++i) {
    EXPECT_EQ((*vs)[i].ID, loop->name() + "p" + std::to_string(i + 1));
    EXPECT_EQ((*vs)[i].Name, labels[i].text);
  }
}

// A format in the environment the helper gives the engine (no locale at
// all) gives the volume the name as it was typed, as it does from any
// terminal.
TEST_F(HostTest, FormatWithoutALocaleNamesTheVolumeAsTyped) {
  testing::NoLocale helper;
  const disk::FormatSpec requests[] = {
      {disk::kExFAT, "Donn\u00e9es", 0},
      {disk::kExFAT, "\u05d2\u05d9\u05d1\u05d5\u05d9", 0},
      {disk::kExFAT, "\U0001F4BE Disk \u00e9", 0},
      {disk::kExFAT, "a \"b $c'", 0},
      {disk::kFAT32, "CARD $1 (B)", 0},
  };
  for (const auto& request : requests) {
    SCOPED_TRACE(request.Name);
    ASSERT_TRUE(request.FS.CheckName(request.Name));
    auto loop = Attach(64 << 20);
    ASSERT_EQ(loop->error(), "");
    auto r = sys.Format(loop->name(), request);
    ASSERT_TRUE(r) << r.error().Message();
    auto label = ReadLabel(base::Context(), base::Exec, loop->path() + "p1");
    ASSERT_TRUE(label) << label.error().Message();
    EXPECT_EQ(*label, request.Name);
  }
}

}  // namespace
}  // namespace platterly::linux
