#include "cli/rescue.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <sstream>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "base/exec.h"
#include "cli/app.h"
#include "cli/rescue_repair_fakes_test.h"
#include "rescue/files.h"
#include "term/term.h"

namespace platterly::cli {
namespace {

using nlohmann::json;
using ::platterly::testing::FakeClock;
using ::platterly::testing::Fault;
using testing::MakeDisk;
using testing::rescuerepair::JobHarness;
using testing::rescuerepair::TempDir;

constexpr std::int64_t kMiB = 1 << 20;

// An external 4 MiB disk "sdb" as the rescues here copy it.
disk::Disk Source(std::int64_t size = 4 * kMiB) {
  disk::Disk d = MakeDisk("sdb", "Failing Disk", false);
  d.Size = size;
  d.BlockSize = 512;
  return d;
}

std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

bool Exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

mode_t Mode(const std::string& path) {
  struct stat st {};
  ::lstat(path.c_str(), &st);
  return st.st_mode & 07777;
}

std::vector<json> Events(const std::string& out) {
  std::vector<json> events;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) events.push_back(json::parse(line));
  return events;
}

bool InCI() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::string(ci) == "true";
}

TEST(Rescue, NewRescueCopiesReadableDataAndKeepsItsMap) {
  TempDir dir;
  JobHarness h;
  const std::int64_t bad = kMiB + 3 * 512;
  h.AddDisk(Source(), {Fault::Bad(bad, 1024)});
  h.jobs->fault->Fill(7);
  const std::vector<std::uint8_t> source(h.jobs->fault->Data().begin(),
                                         h.jobs->fault->Data().end());

  const std::string image = dir / "disk.img";
  EXPECT_EQ(h.Run({"rescue", "sdb", image}), 3);
  EXPECT_EQ(h.out.str(),
            "━━ Rescue sdb · Failing Disk · 4.2 MB ━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━\n"
            "  Only reads sdb. Readable data goes to the image, unreadable sectors stay zeros.\n"
            "  Press Ctrl-C to stop – the same command continues later.\n"
            "\n"
            "  Rescued                 4.2 MB of 4.2 MB (100.0 %) in 0:00 min\n"
            "  Unreadable              1.0 KB\n"
            "                          at 1.1 MB (byte 1,050,112): 1.0 KB\n"
            "  Image                   " +
                image +
                "\n"
                "  Map                     " +
                image +
                ".map\n"
                "  Result                  ● BAD  1.0 KB could not be read – those sectors are "
                "zeros in the image\n"
                "\n");
  EXPECT_EQ(h.err.str(), "  Unmounting sdb …\n  Reading sdb …\n  Mounting sdb again …\n");
  EXPECT_EQ(h.jobs->vols.ops, (std::vector<std::string>{"unmount sdb", "mount sdb"}));
  EXPECT_EQ(h.jobs->closes, h.jobs->opens);

  // The readable bytes equal the source; the bad sectors are zeros.
  std::string got = ReadFile(image);
  ASSERT_EQ(got.size(), source.size());
  std::vector<std::uint8_t> want = source;
  std::fill(want.begin() + bad, want.begin() + bad + 1024, 0);
  EXPECT_TRUE(
      std::equal(want.begin(), want.end(), reinterpret_cast<const std::uint8_t*>(got.data())));

  // The map: finished, with exactly the bad area; both files private.
  auto m = rescue::ReadMapFile(image + ".map", 4 * kMiB);
  ASSERT_TRUE(m) << m.error().Message();
  EXPECT_EQ(m->Find(rescue::kBad), (std::vector<rescue::Area>{{bad, 1024, rescue::kBad}}));
  EXPECT_EQ(ReadFile(image + ".map").rfind("# Mapfile. Created by platterly v0.6.1\n", 0), 0u);
  EXPECT_EQ(Mode(image), 0600u);
  EXPECT_EQ(Mode(image + ".map"), 0600u);
  EXPECT_FALSE(Exists(image + ".map.tmp"));
}

TEST(Rescue, SecondRunOnAHealthyDiskReadsNothing) {
  TempDir dir;
  const std::string image = dir / "disk.img";
  JobHarness first;
  first.AddDisk(Source());
  ASSERT_EQ(first.Run({"rescue", "sdb", image}), 0);

  JobHarness again;
  again.AddDisk(Source());
  again.jobs->fault->SetRecord(true);
  // Relative paths are made absolute against the working folder.
  std::filesystem::path cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  int status = again.Run({"rescue", "-retries", "3", "sdb", "disk.img"});
  std::filesystem::current_path(cwd);
  EXPECT_EQ(status, 0);
  EXPECT_NE(again.out.str().find("  Continuing: 4.2 MB of 4.2 MB rescued so far.\n\n"),
            std::string::npos)
      << again.out.str();
  EXPECT_NE(again.out.str().find("● GOOD  everything was rescued\n"), std::string::npos);
  EXPECT_NE(again.out.str().find("  Image                   " + image + "\n"), std::string::npos);
  EXPECT_TRUE(again.jobs->fault->Log().empty());
}

TEST(Rescue, InterruptedRunContinuesWhereItStopped) {
  TempDir dir;
  const std::string image = dir / "disk.img";
  JobHarness h;
  h.AddDisk(Source());
  h.jobs->fault->Fill(3);
  std::stop_source stop;
  h.jobs->fault->OnRead([&](std::int64_t offset, std::int64_t) {
    if (offset >= 2 * kMiB) stop.request_stop();
  });
  EXPECT_EQ(h.Run(base::Context(stop.get_token()), {"rescue", "sdb", image}), 130);
  EXPECT_NE(h.out.str().find("  Stopped – run the same command again to continue.\n"),
            std::string::npos)
      << h.out.str();
  EXPECT_NE(h.out.str().find("● UNKNOWN  not finished – run the same command again to continue"),
            std::string::npos);
  EXPECT_EQ(h.jobs->vols.ops, (std::vector<std::string>{"unmount sdb", "mount sdb"}));

  auto saved = rescue::ReadMapFile(image + ".map", 4 * kMiB);
  ASSERT_TRUE(saved);
  const std::int64_t rescued_first = saved->Total({rescue::kRescued});
  EXPECT_GT(rescued_first, 0);
  EXPECT_LT(rescued_first, 4 * kMiB);

  // The same command again continues: nothing before the stop is read again.
  JobHarness again;
  again.jobs->disks.push_back(Source());
  again.jobs->fault = h.jobs->fault;
  again.jobs->fault->OnRead(nullptr);
  again.jobs->fault->SetRecord(true);
  EXPECT_EQ(again.Run({"rescue", "sdb", image}), 0);
  for (const auto& a : again.jobs->fault->Log()) EXPECT_GE(a.offset + a.length, rescued_first);
  const auto data = again.jobs->fault->Data();
  EXPECT_EQ(ReadFile(image), std::string(data.begin(), data.end()));
}

TEST(Rescue, RefusalsLeaveNothingBehind) {
  struct Case {
    const char* what;
    std::function<void(JobHarness&, const TempDir&)> setup;
    std::string image;               // relative to the folder; "" for an empty argument
    std::string error;               // "Error: " + this, with DIR for the folder
    std::vector<std::string> after;  // names in the folder afterwards
  } cases[] = {
      {"an empty image path", nullptr, "", "an image file is needed", {}},
      {"a missing folder",
       nullptr,
       "nope/disk.img",
       "the folder for the image does not exist: lstat DIR/nope: no such file or directory",
       {}},
      {"a folder on the disk itself",
       [](JobHarness& h, const TempDir& d) {
         h.jobs->locations[d.path()] = system::Location{.Disks = {"sdc", "sdb"}, .Free = 1LL << 40};
       },
       "disk.img",
       "DIR is on sdb itself – the image must go to another disk",
       {}},
      {"too little free space",
       [](JobHarness& h, const TempDir& d) {
         h.jobs->locations[d.path()] = system::Location{.Disks = {"sdc"}, .Free = 4 * kMiB - 1};
       },
       "disk.img",
       "not enough free space for the image: it needs 4.2 MB, 4.2 MB is free",
       {}},
      {"the location cannot be found",
       [](JobHarness& h, const TempDir&) { h.jobs->location_error = base::Error("statfs failed"); },
       "disk.img",
       "statfs failed",
       {}},
      {"an image without its map",
       [](JobHarness&, const TempDir& d) { std::ofstream(d / "disk.img") << "x"; },
       "disk.img",
       "DIR/disk.img already exists – choose a new name, or delete it to start over",
       {"disk.img"}},
      {"a map without its image",
       [](JobHarness&, const TempDir& d) { std::ofstream(d / "disk.img.map") << "x"; },
       "disk.img",
       "the map DIR/disk.img.map exists, but its image DIR/disk.img is missing",
       {"disk.img.map"}},
      {"an image longer than the disk",
       [](JobHarness&, const TempDir& d) {
         std::filesystem::resize_file((std::ofstream(d / "disk.img"), d / "disk.img"), 4 * kMiB + 512);
         std::ofstream(d / "disk.img.map") << "x";
       },
       "disk.img",
       "DIR/disk.img is not an image of sdb (4.2 MB)",
       {"disk.img", "disk.img.map"}},
      {"an image that is a symbolic link is never followed",
       [](JobHarness&, const TempDir& d) {
         std::filesystem::resize_file((std::ofstream(d / "real.img"), d / "real.img"), 4 * kMiB);
         std::filesystem::create_symlink(d / "real.img", d / "disk.img");
         std::ofstream(d / "disk.img.map") << "x";
       },
       "disk.img",
       "DIR/disk.img is not an image of sdb (4.2 MB)",
       {"disk.img", "disk.img.map", "real.img"}},
      {"an image with a second hard link",
       [](JobHarness&, const TempDir& d) {
         std::filesystem::resize_file((std::ofstream(d / "disk.img"), d / "disk.img"), 4 * kMiB);
         std::filesystem::create_hard_link(d / "disk.img", d / "other.img");
         std::ofstream(d / "disk.img.map") << "x";
       },
       "disk.img",
       "DIR/disk.img is not a plain file (it is a link or special file)",
       {"disk.img", "disk.img.map", "other.img"}},
      {"a map that does not read",
       [](JobHarness&, const TempDir& d) {
         std::filesystem::resize_file((std::ofstream(d / "disk.img"), d / "disk.img"), 4 * kMiB);
         std::ofstream(d / "disk.img.map") << "0 0\n0 0x1000 +\n";
       },
       "disk.img",
       "reading DIR/disk.img.map: mapfile covers 4096 bytes, the disk has 4194304 – is it the map "
       "of another disk?",
       {"disk.img", "disk.img.map"}},
  };
  for (const Case& c : cases) {
    TempDir dir;
    JobHarness h;
    h.AddDisk(Source());
    if (c.setup) c.setup(h, dir);
    std::string arg = c.image.empty() ? "" : dir / c.image;
    EXPECT_EQ(h.Run({"rescue", "sdb", arg}), 1) << c.what;
    std::string want =
        "Error: " + std::regex_replace(c.error, std::regex("DIR"), dir.path()) + "\n";
    EXPECT_EQ(h.err.str(), want) << c.what;
    EXPECT_EQ(h.out.str(), "") << c.what;
    EXPECT_EQ(h.jobs->opens, 0) << c.what;
    EXPECT_TRUE(h.jobs->vols.ops.empty()) << c.what;
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
      names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, c.after) << c.what;
  }
}

TEST(Rescue, UsageRootAndDiskLookup) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::int64_t euid;
    int status;
    std::string err;  // standard error starts with it
  } cases[] = {
      {"one argument",
       {"rescue", "sdb"},
       0,
       2,
       "Usage: sudo platterly rescue <disk> <image file> [-retries N]\n"
       "  -retries int\n    \textra passes over the unreadable sectors (default 1)\n"},
      {"three arguments", {"rescue", "sdb", "a", "b"}, 0, 2, "Usage: sudo platterly rescue"},
      {"-retries 101",
       {"rescue", "sdb", "a.img", "-retries", "101"},
       0,
       2,
       "Usage: sudo platterly rescue"},
      {"-retries -1",
       {"rescue", "-retries=-1", "sdb", "a.img"},
       0,
       2,
       "Usage: sudo platterly rescue"},
      {"a bad flag",
       {"rescue", "sdb", "a.img", "-retries", "x"},
       0,
       2,
       "invalid value \"x\" for flag -retries: parse error\n"},
      {"no root: the sudo line without the flags",
       {"rescue", "-retries", "5", "sdb", "a.img"},
       1000,
       1,
       "The rescue needs root privileges for raw device access:\n  sudo platterly rescue sdb "
       "a.img\n"},
      {"an unknown disk", {"rescue", "sdz", "a.img"}, 0, 1, "Error: disk sdz: no such disk\n"},
  };
  for (const Case& c : cases) {
    JobHarness h;
    h.AddDisk(Source());
    h.app.Euid = c.euid;
    EXPECT_EQ(h.Run(c.args), c.status) << c.what;
    EXPECT_EQ(h.err.str().rfind(c.err, 0), 0u) << c.what << "\n" << h.err.str();
    EXPECT_EQ(h.out.str(), "") << c.what;
  }
}

TEST(Rescue, PlatformFailures) {
  TempDir dir;
  {
    // The disk the engine runs from: refused after the files were set up,
    // before anything is unmounted.
    JobHarness h;
    h.AddDisk(Source());
    h.jobs->locations["/opt/platterly"].Disks = {"sdb"};
    EXPECT_EQ(h.Run({"rescue", "sdb", dir / "own.img"}), 1);
    EXPECT_NE(h.err.str().find("Error: Platterly itself runs from sdb – it cannot take that disk "
                               "from Linux while it runs. Start Platterly from another disk to do "
                               "this\n"),
              std::string::npos)
        << h.err.str();
    EXPECT_TRUE(h.jobs->vols.ops.empty());
    EXPECT_EQ(h.jobs->opens, 0);
  }
  {
    JobHarness h;
    h.AddDisk(Source());
    h.jobs->vols.unmount_error = base::Error("resource busy");
    EXPECT_EQ(h.Run({"rescue", "sdb", dir / "busy.img"}), 1);
    EXPECT_NE(h.err.str().find("Error: sdb could not be unmounted – quit the apps that use it and "
                               "try again (resource busy)\n"),
              std::string::npos)
        << h.err.str();
    EXPECT_EQ(h.jobs->opens, 0);
  }
  {
    // A refused raw open (root: no sudo hint), and the volumes come back.
    JobHarness h;
    h.AddDisk(Source());
    h.jobs->open_error = base::PathError("open", "/dev/sdb", EACCES);
    EXPECT_EQ(h.Run({"rescue", "sdb", dir / "denied.img"}), 1);
    EXPECT_NE(h.err.str().find("Error: open /dev/sdb: permission denied\n"),
              std::string::npos)
        << h.err.str();
    EXPECT_EQ(h.jobs->vols.ops, (std::vector<std::string>{"unmount sdb", "mount sdb"}));
  }
}

TEST(Rescue, MapSaveFailureEndsWithStatusOne) {
  TempDir dir;
  const std::string image = dir / "disk.img";
  JobHarness h;
  h.AddDisk(Source());
  // After the first read a folder takes the temporary map's name, so the
  // save at the end cannot replace the map.
  h.jobs->fault->OnRead([&](std::int64_t, std::int64_t) {
    std::filesystem::create_directories(image + ".map.tmp/x");
  });
  EXPECT_EQ(h.Run({"rescue", "sdb", image}), 1);
  EXPECT_NE(h.err.str().find("Error: saving the map: remove " + image + ".map.tmp: "),
            std::string::npos)
      << h.err.str();
  // The map on disk is the earlier complete one, the new map of nothing
  // rescued: the summary says what it holds and that the run failed, never
  // that everything was rescued.
  auto m = rescue::ReadMapFile(image + ".map", 4 * kMiB);
  ASSERT_TRUE(m) << m.error().Message();
  EXPECT_EQ(m->Total({rescue::kRescued}), 0);
  EXPECT_NE(h.out.str().find("  Rescued                 0 B of 4.2 MB (0.0 %) in "), std::string::npos)
      << h.out.str();
  EXPECT_NE(h.out.str().find("  Result                  ● BAD  the image and map could not be saved – run "
                             "the rescue again into a folder on a healthy disk\n"),
            std::string::npos)
      << h.out.str();
}

// Root mounts a small folder (tmpfs) for the image of a 4 MiB disk whose
// sector at 1 MiB does not read, and another writer fills it as the reverse
// pass reads the MiB the copy pass skipped: the image's store fails, and so
// does the save of the map after it. Both are said; the summary counts what
// the map saved after the copy pass holds, and the way on is to make room
// and run the same command, which then finishes from it to an image equal
// to the source but for the sector that does not read.
TEST(Rescue, AFolderThatFillsMidwayIsContinuedOnceThereIsRoom) {
  if (::geteuid() != 0) {
    if (InCI()) FAIL() << "this test needs root; CI must run it";
    GTEST_SKIP() << "needs root to mount a small file system";
  }
  TempDir dir;
  const std::string folder = dir / "full";
  std::filesystem::create_directory(folder);
  ASSERT_EQ(::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=8m,mode=0700"), 0) << std::strerror(errno);
  struct Unmount {
    std::string at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{folder};
  const std::string image = folder + "/disk.img";
  const std::string filler = folder + "/filler";

  JobHarness h;
  h.AddDisk(Source(), {Fault::Bad(kMiB, 512)});
  h.jobs->fault->Fill(5);
  h.jobs->fault->OnRead([&](std::int64_t offset, std::int64_t) {
    if (offset != 2 * kMiB || Exists(filler)) return;
    std::ofstream f(filler, std::ios::binary);
    const std::string block(64 * 1024, 'x');
    while (f.write(block.data(), static_cast<std::streamsize>(block.size()))) {
    }
  });
  EXPECT_EQ(h.Run({"rescue", "sdb", image}), 1);
  EXPECT_EQ(h.err.str(), "  Unmounting sdb …\n  Reading sdb …\n  Mounting sdb again …\n"
                         "Error: writing the image: write " + image + ": no space left on device\n"
                         "saving the map: write " + image + ".map.tmp: no space left on device\n");
  auto m = rescue::ReadMapFile(image + ".map", 4 * kMiB);
  ASSERT_TRUE(m) << m.error().Message();
  EXPECT_EQ(m->Total({rescue::kRescued}), 2 * kMiB);
  EXPECT_NE(h.out.str().find("  Rescued                 2.1 MB of 4.2 MB (50.0 %) in "), std::string::npos)
      << h.out.str();
  EXPECT_NE(h.out.str().find("  Result                  ● BAD  the folder's disk is full – make room on it and "
                             "run the same command to continue\n"),
            std::string::npos)
      << h.out.str();

  // With room again, the same command continues from what the summary said.
  ASSERT_TRUE(std::filesystem::remove(filler));
  JobHarness again;
  again.jobs->disks.push_back(Source());
  again.jobs->fault = h.jobs->fault;
  again.jobs->fault->OnRead(nullptr);
  EXPECT_EQ(again.Run({"rescue", "sdb", image}), 3) << again.err.str();
  EXPECT_NE(again.out.str().find("  Continuing: 2.1 MB of 4.2 MB rescued so far.\n"), std::string::npos)
      << again.out.str();
  const auto source = h.jobs->fault->Data();
  std::vector<std::uint8_t> data(source.begin(), source.end());
  std::fill(data.begin() + kMiB, data.begin() + kMiB + 512, 0);
  EXPECT_TRUE(ReadFile(image) == std::string(data.begin(), data.end())) << "the image differs from the source";
}

// A folder for the image on an ext4 file system of its own (root): a loop
// device over a file of the test's folder, mounted at dir/"folder". It can
// be mounted again read-only, as a `ro` mount, or with its device
// write-protected (blockdev --setro), as a card with its switch set is,
// which mount(8) then mounts read-only by itself; and made writable again.
class Ext4Folder {
 public:
  explicit Ext4Folder(const TempDir& dir) : backing_(dir / "fs.raw"), path_(dir / "folder") {
    // Mounted in a mount namespace of this process's own: a process that
    // takes a copy of the system's mounts meanwhile (another test entering
    // a namespace of its own) would keep the file system alive after it is
    // unmounted here, and one kept alive read-only cannot be mounted
    // writable again ("would change RO state").
    static const bool kOwnMounts =
        ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    EXPECT_TRUE(kOwnMounts) << "no mount namespace of the test's own: " << std::strerror(errno);
    std::filesystem::resize_file((std::ofstream(backing_), backing_), 32 * kMiB);
    std::filesystem::create_directory(path_);
    if (!Run("mkfs.ext4", {"-q", "-F", backing_})) return;
    auto loop = base::Output("losetup", {"--find", "--show", backing_});
    if (loop.err) {
      ADD_FAILURE() << "losetup: " << loop.err->Message();
      return;
    }
    loop_ = loop.out.substr(0, loop.out.find('\n'));
    mounted_ = Run("mount", {"-t", "ext4", loop_, path_});
  }
  ~Ext4Folder() {
    if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
    if (!loop_.empty()) {
      base::Output("blockdev", {"--setrw", loop_});
      base::Output("losetup", {"-d", loop_});
    }
  }
  Ext4Folder(const Ext4Folder&) = delete;
  Ext4Folder& operator=(const Ext4Folder&) = delete;

  bool Ready() const { return mounted_; }
  const std::string& path() const { return path_; }
  bool MountedReadOnly() { return Remount({"-o", "ro"}); }
  bool WriteProtected() { return Umount() && Run("blockdev", {"--setro", loop_}) && Remount({}); }
  bool Writable() { return Umount() && Run("blockdev", {"--setrw", loop_}) && Remount({}); }

  // Whether the folder's file system is mounted read-only now.
  bool ReadOnly() const {
    struct statvfs fs {};
    return ::statvfs(path_.c_str(), &fs) == 0 && (fs.f_flag & ST_RDONLY) != 0;
  }

 private:
  static bool Run(const std::string& program, const std::vector<std::string>& args) {
    auto r = base::Output(program, args);
    EXPECT_FALSE(r.err) << program << ": " << r.err->Message() << "\n" << r.out;
    return !r.err;
  }
  bool Umount() {
    if (mounted_ && ::umount2(path_.c_str(), 0) != 0) {
      ADD_FAILURE() << "umount " << path_ << ": " << std::strerror(errno);
      return false;
    }
    mounted_ = false;
    return true;
  }
  bool Remount(std::vector<std::string> options) {
    if (!Umount()) return false;
    options.insert(options.begin(), {"-t", "ext4"});
    options.insert(options.end(), {loop_, path_});
    mounted_ = Run("mount", options);
    return mounted_;
  }

  std::string backing_, path_, loop_;
  bool mounted_ = false;
};

// A rescue stopped part-way is continued while its folder still cannot
// take the map: a folder in the way of the temporary map (a save that
// fails otherwise than by room or a read-only file system, as a failing
// disk's does) and, as root, a small folder another writer filled and an
// ext4 folder mounted read-only, or on a write-protected device, where the
// image does not even open for writing. The continued run proves its
// folder before it touches the disk and stops there with the verdict of a
// failed save by its cause: nothing read, nothing unmounted, the map
// beside the image as it was. Once the folder takes the map again, the
// same command goes on to an image equal to the source. The app's form
// comes as events, also through the folder the helper holds open.
TEST(Rescue, AContinuedRescueIntoAFolderThatStillFailsReadsNothing) {
  enum class Folder { kMapInTheWay, kFull, kMountedReadOnly, kWriteProtected };
  enum class Form { kTerminal, kJSON, kJSONWithFolderHeld };
  struct Case {
    const char* what;
    Folder folder;
    Form form;
    std::string error;  // {image} stands for the image's path
    const char* verdict;
  };
  const char* copy =
      "the folder failed to take the image and its map – copy both together to a folder on a healthy disk and "
      "continue the rescue there";
  const char* full = "the folder's disk is full – make room on it and run the same command to continue";
  const char* read_only =
      "the folder has become read-only – make it writable again and run the same command to continue, or copy "
      "the image and its map together to a folder on a healthy disk and continue the rescue there";
  const std::string in_the_way = "saving the map: remove {image}.map.tmp: is a directory";
  const std::string no_room = "saving the map: write {image}.map.tmp: no space left on device";
  const std::string not_writable = "open {image}: read-only file system";
  const Case cases[] = {
      {"a folder in the map's way", Folder::kMapInTheWay, Form::kTerminal, in_the_way, copy},
      {"a folder in the map's way, for the app", Folder::kMapInTheWay, Form::kJSON, in_the_way, copy},
      {"a full folder", Folder::kFull, Form::kTerminal, no_room, full},
      {"a folder mounted read-only", Folder::kMountedReadOnly, Form::kTerminal, not_writable, read_only},
      {"a folder mounted read-only, for the app", Folder::kMountedReadOnly, Form::kJSON, not_writable, read_only},
      {"a folder on a write-protected device, through the helper", Folder::kWriteProtected,
       Form::kJSONWithFolderHeld, not_writable, read_only},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const bool ext4 = c.folder == Folder::kMountedReadOnly || c.folder == Folder::kWriteProtected;
    if (c.folder != Folder::kMapInTheWay && ::geteuid() != 0) {
      if (InCI()) FAIL() << "this case needs root; CI must run it";
      continue;
    }
    if (ext4 && (base::LookPath("losetup").empty() || base::LookPath("mkfs.ext4").empty() ||
                 base::LookPath("blockdev").empty())) {
      if (InCI()) FAIL() << "this case needs losetup, mkfs.ext4 and blockdev; CI must run it";
      continue;
    }
    TempDir dir;
    std::string folder = dir.path();
    struct Unmount {
      std::string at;
      ~Unmount() {
        if (!at.empty()) ::umount2(at.c_str(), MNT_DETACH);
      }
    } unmount;
    std::optional<Ext4Folder> ext4_folder;
    if (c.folder == Folder::kFull) {
      folder = dir / "small";
      std::filesystem::create_directory(folder);
      ASSERT_EQ(::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=8m,mode=0700"), 0) << std::strerror(errno);
      unmount.at = folder;
    } else if (ext4) {
      ext4_folder.emplace(dir);
      ASSERT_TRUE(ext4_folder->Ready());
      folder = ext4_folder->path();
    }
    const std::string image = folder + "/disk.img";
    const std::string filler = folder + "/filler";
    std::string error = c.error;
    error.replace(error.find("{image}"), 7, image);

    JobHarness h;
    h.AddDisk(Source());
    h.jobs->fault->Fill(3);
    std::stop_source stop;
    h.jobs->fault->OnRead([&](std::int64_t offset, std::int64_t) {
      if (offset >= 2 * kMiB) stop.request_stop();
    });
    ASSERT_EQ(h.Run(base::Context(stop.get_token()), {"rescue", "sdb", image}), 130) << h.err.str();
    const std::string map = ReadFile(image + ".map");
    const std::string kept_image = ReadFile(image);
    auto kept = rescue::ReadMapFile(image + ".map", 4 * kMiB);
    ASSERT_TRUE(kept) << kept.error().Message();
    const std::int64_t rescued = kept->Total({rescue::kRescued});
    ASSERT_GT(rescued, 0);

    switch (c.folder) {
      case Folder::kMapInTheWay:
        std::filesystem::create_directories(image + ".map.tmp/x");
        break;
      case Folder::kFull: {
        std::ofstream f(filler, std::ios::binary);
        const std::string block(4096, 'x');
        while (f.write(block.data(), static_cast<std::streamsize>(block.size()))) {
        }
        break;
      }
      case Folder::kMountedReadOnly:
        ASSERT_TRUE(ext4_folder->MountedReadOnly());
        break;
      case Folder::kWriteProtected:
        ASSERT_TRUE(ext4_folder->WriteProtected());
        break;
    }
    if (ext4) {
      ASSERT_TRUE(ext4_folder->ReadOnly()) << "the folder is not read-only";
    }
    JobHarness again;
    again.jobs->disks.push_back(Source());
    again.jobs->fault = h.jobs->fault;
    again.jobs->fault->OnRead(nullptr);
    const std::int64_t reads = again.jobs->fault->Reads();
    std::vector<std::string> args = {"rescue", "sdb", image};
    if (c.form != Form::kTerminal) args.insert(args.begin() + 1, "--json");
    int held = -1;
    if (c.form == Form::kJSONWithFolderHeld) {
      held = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
      ASSERT_GE(held, 0) << std::strerror(errno);
      args.insert(args.end(), {"-folder-fd", std::to_string(held)});
    }
    EXPECT_EQ(again.Run(args), 1) << again.err.str();
    if (held >= 0) ::close(held);
    EXPECT_EQ(again.jobs->fault->Reads(), reads);
    EXPECT_TRUE(again.jobs->vols.ops.empty());
    EXPECT_EQ(ReadFile(image + ".map"), map);
    EXPECT_TRUE(ReadFile(image) == kept_image) << "the image changed";
    if (c.form != Form::kTerminal) {
      std::vector<json> events = Events(again.out.str());
      ASSERT_EQ(events.size(), 2u) << again.out.str();
      EXPECT_EQ(events[0]["type"], "result");
      const json& r = events[0]["rescue"];
      EXPECT_EQ(r["resumed"], true);
      EXPECT_EQ(r["rescued_bytes"], rescued);
      EXPECT_EQ(r["complete"], false);
      EXPECT_EQ(r["level"], "BAD");
      EXPECT_EQ(r["verdict"], c.verdict);
      EXPECT_EQ(events[1], (json{{"type", "error"}, {"error", error}}));
    } else {
      EXPECT_EQ(again.err.str(), "Error: " + error + "\n");
      EXPECT_NE(again.out.str().find("  Continuing: " + term::Bytes(static_cast<double>(rescued)) +
                                     " of 4.2 MB rescued so far.\n"),
                std::string::npos)
          << again.out.str();
      EXPECT_NE(again.out.str().find("  Rescued                 " + term::Bytes(static_cast<double>(rescued)) +
                                     " of 4.2 MB ("),
                std::string::npos)
          << again.out.str();
      EXPECT_NE(again.out.str().find(std::string("  Result                  ● BAD  ") + c.verdict + "\n"),
                std::string::npos)
          << again.out.str();
    }

    // Mended, the same command continues to the source.
    switch (c.folder) {
      case Folder::kMapInTheWay:
        std::filesystem::remove_all(image + ".map.tmp");
        break;
      case Folder::kFull:
        ASSERT_TRUE(std::filesystem::remove(filler));
        break;
      case Folder::kMountedReadOnly:
      case Folder::kWriteProtected:
        ASSERT_TRUE(ext4_folder->Writable());
        break;
    }
    JobHarness mended;
    mended.jobs->disks.push_back(Source());
    mended.jobs->fault = h.jobs->fault;
    EXPECT_EQ(mended.Run({"rescue", "sdb", image}), 0) << mended.err.str();
    const auto data = h.jobs->fault->Data();
    EXPECT_TRUE(ReadFile(image) == std::string(data.begin(), data.end())) << "the image differs from the source";
  }
}

// The map names the drive it was made from. Continued with a drive that
// another serial shows to be another drive, or, where the serials do not
// settle it, another model or (without serials) another USB identity, the
// rescue is refused before the disk is opened or the files touched; what
// cannot be read does not make another drive, and a map that names no drive
// (GNU ddrescue's own) is continued and then names this one.
TEST(Rescue, AMapOfAnotherDriveIsRefused) {
  disk::Disk usb = Source();
  usb.Model = "QEMU HARDDISK";
  // Bridge serials that do not look like a drive's (no letter).
  usb.USB = disk::USB{.Serial = "00000001", .VendorID = 0x46f4, .ProductID = 0x0001};
  disk::Disk usb_twin = usb;
  usb_twin.USB->Serial = "00000002";
  disk::Disk usb_passing = usb;  // a bridge that passes the drive's serial on
  usb_passing.USB->Serial = "57442D5743433659";  // hexadecimal "WD-WCC6Y"
  const auto model = [](std::string m) {
    disk::Disk d = Source();
    d.Model = std::move(m);
    return d;
  };
  const std::string gnu_map =
      "# Mapfile. Created by GNU ddrescue version 1.27\n"
      "# current_pos  current_status  current_pass\n"
      "0x00100000     ?               1\n"
      "#      pos        size  status\n"
      "0x00000000  0x00100000  +\n"
      "0x00100000  0x00300000  ?\n";
  const std::string two_serials = "# Mapfile. Created by platterly v1\n"
                                  "# Source serial: BBB0002\n"
                                  "# Source serial: AAA0001\n" +
                                  gnu_map.substr(gnu_map.find('\n') + 1);
  struct Case {
    const char* what;
    disk::Disk first;
    std::string first_serial;  // the kernel's; "-": the map is written by hand
    disk::Disk then;
    std::string then_serial;
    std::string refusal;       // "" : continued; DIR for the folder
    std::string source_after;  // the map's Source lines after a continued run
    std::string written{};     // with "-": the map, GNU ddrescue's when empty
  };
  const Case cases[] = {
      {"another serial", Source(), "AAA0001", Source(), "BBB0002",
       "DIR/disk.img.map was made from another drive (Failing Disk, serial AAA0001) than sdb "
       "(Failing Disk, serial BBB0002) – connect that drive, or choose a new name for the image",
       ""},
      {"the same serial, written otherwise", Source(), "aaa  0001", Source(), " AAA 0001", "",
       "# Source size:   4194304\n# Source model:  Failing Disk\n# Source serial: aaa  0001\n"},
      {"no serial now: kept from the map", Source(), "AAA0001", Source(), "", "",
       "# Source size:   4194304\n# Source model:  Failing Disk\n# Source serial: AAA0001\n"},
      {"another model whose serial cannot be read", model("PLTR TEST SATA"), "AAA0001", model("OTHER DISK"), "",
       "DIR/disk.img.map was made from another drive (PLTR TEST SATA, serial AAA0001) than sdb "
       "(OTHER DISK) – connect that drive, or choose a new name for the image",
       ""},
      {"another model, neither with a serial", Source(), "", model("OTHER DISK"), "",
       "DIR/disk.img.map was made from another drive (Failing Disk) than sdb (OTHER DISK) – connect that "
       "drive, or choose a new name for the image",
       ""},
      {"another model with the same serial: the serial settles it", model("PLTR TEST SATA"), "AAA0001",
       model("OTHER DISK"), "AAA0001", "",
       "# Source size:   4194304\n# Source model:  PLTR TEST SATA\n# Source serial: AAA0001\n"},
      {"the same model in other case and spacing", model("WDC WD10EZEX-08WN4A0"), "WD-WCC6Y1234567",
       model(" wdc  wd10ezex-08wn4a0"), "", "",
       "# Source size:   4194304\n# Source model:  WDC WD10EZEX-08WN4A0\n# Source serial: WD-WCC6Y1234567\n"},
      {"a bridge's 16-character cut of the model", model("WDC WD10EZEX-08WN4A0"), "WD-WCC6Y1234567",
       model("WDC WD10EZEX-08W"), "", "",
       "# Source size:   4194304\n# Source model:  WDC WD10EZEX-08WN4A0\n# Source serial: WD-WCC6Y1234567\n"},
      {"the full model after the cut one", model("Samsung SSD 860"), "", model("Samsung SSD 860 EVO 500GB"), "",
       "", "# Source size:   4194304\n# Source model:  Samsung SSD 860\n"},
      {"a shorter model that is no 16-character cut", model("WDC WD10EZEX-08WN4A0"), "", model("WDC WD10"), "",
       "DIR/disk.img.map was made from another drive (WDC WD10EZEX-08WN4A0) than sdb (WDC WD10) – connect "
       "that drive, or choose a new name for the image",
       ""},
      {"a model one side lacks tells nothing", model(""), "", model("OTHER DISK"), "", "",
       "# Source size:   4194304\n# Source model:  OTHER DISK\n"},
      {"another bridge, neither giving a serial", usb, "", usb_twin, "",
       "DIR/disk.img.map was made from another drive (QEMU HARDDISK, USB 46f4:0001 00000001) than sdb "
       "(QEMU HARDDISK, USB 46f4:0001 00000002) – connect that drive, or choose a new name for the image",
       ""},
      {"a bridge that passes the drive's serial, after one that did not", usb, "", usb_passing, "", "",
       "# Source size:   4194304\n# Source model:  QEMU HARDDISK\n# Source serial: WD-WCC6Y\n"},
      {"GNU ddrescue's map names no drive", Source(), "-", Source(), "BBB0002", "",
       "# Source size:   4194304\n# Source model:  Failing Disk\n# Source serial: BBB0002\n"},
      {"a map that names two serials", Source(), "-", Source(), "AAA0001",
       "reading DIR/disk.img.map: mapfile line 3: a second \"# Source serial:\" line (the first is line 2)", "",
       two_serials},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string image = dir / "disk.img";
    if (c.first_serial == "-") {
      std::filesystem::resize_file((std::ofstream(image), image), 4 * kMiB);
      std::ofstream(image + ".map") << (c.written.empty() ? gnu_map : c.written);
    } else {
      // Stopped at 2 MiB, so that a continued run has reading to do.
      JobHarness first;
      first.AddDisk(c.first);
      first.jobs->serials["sdb"] = c.first_serial;
      std::stop_source stop;
      first.jobs->fault->OnRead([&](std::int64_t offset, std::int64_t) {
        if (offset >= 2 * kMiB) stop.request_stop();
      });
      ASSERT_EQ(first.Run(base::Context(stop.get_token()), {"rescue", "sdb", image}), 130) << first.err.str();
    }
    const std::string map_before = ReadFile(image + ".map");
    const std::string image_before = ReadFile(image);

    JobHarness then;
    then.AddDisk(c.then);
    then.jobs->serials["sdb"] = c.then_serial;
    then.jobs->fault->Fill(7);
    const int status = then.Run({"rescue", "sdb", image});
    if (!c.refusal.empty()) {
      EXPECT_EQ(status, 1);
      EXPECT_EQ(then.err.str(), "Error: " + std::regex_replace(c.refusal, std::regex("DIR"), dir.path()) + "\n");
      EXPECT_EQ(then.out.str(), "");
      EXPECT_EQ(then.jobs->opens, 0);
      EXPECT_TRUE(then.jobs->vols.ops.empty());
      EXPECT_EQ(ReadFile(image + ".map"), map_before);
      EXPECT_TRUE(ReadFile(image) == image_before) << "the image was written";
      continue;
    }
    EXPECT_EQ(status, 0) << then.err.str();
    const std::string map = ReadFile(image + ".map");
    const std::size_t first_nl = map.find('\n') + 1;
    EXPECT_EQ(map.substr(first_nl, map.find("# current_pos") - first_nl), c.source_after);
  }
}

// GNU ddrescue, stopped, leaves an image that ends with the last byte it
// wrote, and a map of the whole disk: the image is extended (sparsely) to
// the disk's size and the rescue continues. Not when the map claims bytes
// past the image's end: the extension would make zeros of them.
TEST(Rescue, AShortImageOfGNUDdrescueIsExtendedAndContinued) {
  const std::string stopped =
      "# Mapfile. Created by GNU ddrescue version 1.27\n"
      "# current_pos  current_status  current_pass\n"
      "0x00180000     ?               1\n"
      "#      pos        size  status\n"
      "0x00000000  0x00100000  +\n"
      "0x00100000  0x00080000  *\n"
      "0x00180000  0x00280000  ?\n";
  struct Case {
    const char* what;
    std::string map;
    std::int64_t image_bytes;
    std::string continuing;  // "" : refused
  };
  const Case cases[] = {
      {"stopped after the bytes it rescued", stopped, kMiB, "1.0 MB"},
      {"an empty image of a map that claims nothing", "0 ?\n0 0x400000 ?\n", 0, "0 B"},
      {"shorter than the bytes its map claims", stopped, kMiB - 512, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string image = dir / "disk.img";
    JobHarness h;
    h.AddDisk(Source());
    h.jobs->fault->Fill(9);
    const auto data = h.jobs->fault->Data();
    const std::string source(data.begin(), data.end());
    std::ofstream(image, std::ios::binary) << source.substr(0, static_cast<std::size_t>(c.image_bytes));
    std::ofstream(image + ".map") << c.map;
    const int status = h.Run({"rescue", "sdb", image});
    if (c.continuing.empty()) {
      EXPECT_EQ(status, 1);
      EXPECT_EQ(h.err.str(), "Error: " + image +
                                 " is shorter than its map: the map calls bytes up to 1,048,576 rescued, the "
                                 "image holds 1,048,064 bytes\n");
      EXPECT_EQ(h.jobs->opens, 0);
      EXPECT_EQ(std::filesystem::file_size(image), static_cast<std::uintmax_t>(c.image_bytes));
      continue;
    }
    EXPECT_EQ(status, 0) << h.err.str();
    EXPECT_NE(h.out.str().find("  Continuing: " + c.continuing + " of 4.2 MB rescued so far.\n"),
              std::string::npos)
        << h.out.str();
    EXPECT_TRUE(ReadFile(image) == source) << "the image is the disk";
  }
}

// The map is moved into place with a rename, an entry of its folder. Root
// makes an ext4 file system on a loop device for the image's folder and,
// right after the run, copies what the device holds, as a machine that
// stops then leaves it: mounted again, the copy must hold the map that the
// run saved last (the folder was flushed after the rename), not the one
// before it.
TEST(Rescue, TheLastMapIsKeptWhenTheMachineStopsRightAfter) {
  if (::geteuid() != 0 || base::LookPath("losetup").empty() || base::LookPath("mkfs.ext4").empty()) {
    if (InCI()) FAIL() << "this test needs root, losetup and mkfs.ext4; CI must run it";
    GTEST_SKIP() << "needs root, losetup and mkfs.ext4";
  }
  TempDir dir;
  auto sh = [](const std::string& program, const std::vector<std::string>& args) {
    auto r = base::Output(program, args);
    EXPECT_FALSE(r.err) << program << ": " << r.err->Message() << "\n" << r.out;
    return r.out.substr(0, r.out.find('\n'));
  };
  const std::string backing = dir / "fs.raw", copy = dir / "after.raw";
  std::filesystem::resize_file((std::ofstream(backing), backing), 64 * kMiB);
  sh("mkfs.ext4", {"-q", "-F", backing});
  struct Attached {
    std::vector<std::string> mounts, loops;
    ~Attached() {
      for (const auto& m : mounts) ::umount2(m.c_str(), MNT_DETACH);
      for (const auto& l : loops) base::Output("losetup", {"-d", l});
    }
  } attached;
  const std::string loop = sh("losetup", {"--find", "--show", backing});
  ASSERT_FALSE(loop.empty());
  attached.loops.push_back(loop);
  const std::string mnt = dir / "mnt", after = dir / "after";
  std::filesystem::create_directory(mnt);
  std::filesystem::create_directory(after);
  // Nothing is committed on a timer while the test runs: only what the
  // engine flushes.
  ASSERT_EQ(::mount(loop.c_str(), mnt.c_str(), "ext4", 0, "commit=300"), 0) << std::strerror(errno);
  attached.mounts.push_back(mnt);

  JobHarness h;
  h.AddDisk(Source());
  ASSERT_EQ(h.Run({"rescue", "sdb", mnt + "/disk.img"}), 0) << h.err.str();
  std::filesystem::copy_file(backing, copy);

  const std::string loop2 = sh("losetup", {"--find", "--show", copy});
  ASSERT_FALSE(loop2.empty());
  attached.loops.push_back(loop2);
  ASSERT_EQ(::mount(loop2.c_str(), after.c_str(), "ext4", 0, nullptr), 0) << std::strerror(errno);
  attached.mounts.push_back(after);
  EXPECT_EQ(ReadFile(after + "/disk.img.map"), ReadFile(mnt + "/disk.img.map"));
  EXPECT_FALSE(Exists(after + "/disk.img.map.tmp"));
}

TEST(Rescue, ProgressLineOnATerminal) {
  TempDir dir;
  FakeClock clock;
  JobHarness h;
  h.app.Now = clock.Func();
  h.app.StderrTTY = true;
  h.AddDisk(Source(), {Fault::Bad(3 * kMiB, 512)}, &clock, 1e6);
  EXPECT_EQ(h.Run({"rescue", "sdb", dir / "disk.img"}), 3);
  const std::string err = h.err.str();
  // Redrawn in place: phase padded to eight, share, rate, bad bytes, time left.
  EXPECT_NE(err.find("\r\x1b[K  copy      25.0 %  1 MB/s  unreadable: 0 B  remaining ≈ 0:03 min"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("\r\x1b[K  scrape  "), std::string::npos) << err;
  // Step lines start on a cleared line, and the line is cleared at the end.
  EXPECT_NE(err.find("\r\x1b[K  Mounting sdb again …\n"), std::string::npos) << err;
  EXPECT_EQ(err.substr(err.size() - 4), "\r\x1b[K");
}

TEST(Rescue, Owner) {
  struct passwd* daemon = ::getpwuid(1);
  ASSERT_NE(daemon, nullptr) << "uid 1 has an account on Debian";
  const std::int64_t daemon_gid = daemon->pw_gid;
  struct Case {
    const char* what;
    std::int64_t euid;
    std::map<std::string, std::string> env;
    std::string owner;
    std::int64_t uid, gid;
    std::string error;
  } cases[] = {
      {"no owner, not under sudo", 0, {}, "", -1, -1, ""},
      {"sudo variables but not root", 1000, {{"SUDO_UID", "1"}, {"SUDO_GID", "5"}}, "", -1, -1, ""},
      {"under sudo", 0, {{"SUDO_UID", "1"}, {"SUDO_GID", "5"}}, "", 1, 5, ""},
      {"under sudo, SUDO_GID unreadable",
       0,
       {{"SUDO_UID", "1"}, {"SUDO_GID", "x"}},
       "",
       1,
       daemon_gid,
       ""},
      {"-owner, no sudo: the account's group", 1000, {}, "1", 1, daemon_gid, ""},
      {"-owner naming another user than sudo",
       0,
       {{"SUDO_UID", "0"}, {"SUDO_GID", "5"}},
       "1",
       1,
       daemon_gid,
       ""},
      {"-owner naming the sudo user", 0, {{"SUDO_UID", "1"}, {"SUDO_GID", "5"}}, "1", 1, 5, ""},
      {"a name", 0, {}, "alice", 0, 0, "invalid owner \"alice\""},
      {"negative", 0, {}, "-1", 0, 0, "invalid owner \"-1\""},
      {"chown's no-change value", 0, {}, "4294967295", 0, 0, "invalid owner \"4294967295\""},
      {"no such account",
       0,
       {},
       "3999999999",
       0,
       0,
       "unknown owner 3999999999: user: unknown userid 3999999999"},
  };
  for (const Case& c : cases) {
    JobHarness h;
    h.app.Euid = c.euid;
    h.app.Getenv = [&](std::string_view k) {
      auto it = c.env.find(std::string(k));
      return it == c.env.end() ? std::string() : it->second;
    };
    auto got = h.app.rescueOwner(c.owner);
    if (!c.error.empty()) {
      ASSERT_FALSE(got) << c.what;
      EXPECT_EQ(got.error().Message(), c.error) << c.what;
      continue;
    }
    ASSERT_TRUE(got) << c.what << ": " << got.error().Message();
    EXPECT_EQ(*got, std::make_pair(c.uid, c.gid)) << c.what;
  }
}

TEST(Rescue, FilesBelongToTheSudoUser) {
  // Giving files away needs root: skipped without it, except in CI.
  if (::geteuid() != 0) {
    if (InCI()) FAIL() << "this test needs root; CI must run it";
    GTEST_SKIP() << "needs root to change file owners";
  }
  TempDir dir;
  JobHarness h;
  h.AddDisk(Source());
  h.app.Getenv = [](std::string_view k) {
    return std::string(k == "SUDO_UID" ? "1" : k == "SUDO_GID" ? "2" : "");
  };
  ASSERT_EQ(h.Run({"rescue", "sdb", dir / "disk.img"}), 0) << h.err.str();
  for (const std::string name : {"disk.img", "disk.img.map"}) {
    struct stat st {};
    ASSERT_EQ(::lstat((dir / name).c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 1u) << name;
    EXPECT_EQ(st.st_gid, 2u) << name;
  }
}

TEST(RescueJSON, EventsAndResult) {
  TempDir dir;
  FakeClock clock;
  JobHarness h;
  h.app.Now = clock.Func();
  h.AddDisk(Source(), {Fault::Bad(kMiB, 512)}, &clock, 4e6);
  const std::string image = dir / "disk.img";
  // Only root gives files to another user; others can name themselves.
  const uid_t owner = ::geteuid() == 0 ? 1 : ::geteuid();
  EXPECT_EQ(
      h.Run({"rescue", "--json", "sdb", image, "-retries", "0", "-owner", std::to_string(owner)}),
      3);
  EXPECT_EQ(h.err.str(), "");
  std::vector<json> events = Events(h.out.str());
  ASSERT_GE(events.size(), 5u);
  EXPECT_EQ(events[0], json::parse(R"({"type":"step","message":"Unmounting sdb …"})"));
  EXPECT_EQ(events[1], json::parse(R"({"type":"step","message":"Reading sdb …"})"));
  EXPECT_EQ(events[events.size() - 2],
            json::parse(R"({"type":"step","message":"Mounting sdb again …"})"));

  // Progress: each phase announced once it starts; others at most every 250 ms.
  std::vector<std::string> phases;
  json last_progress;
  for (const json& e : events) {
    if (e["type"] != "progress") continue;
    if (phases.empty() || phases.back() != e["phase"]) phases.push_back(e["phase"]);
    EXPECT_EQ(e["total"], 4 * kMiB);
    EXPECT_EQ(e["map"].get<std::string>().size(), 320u);
    last_progress = e;
  }
  EXPECT_EQ(phases, (std::vector<std::string>{"copy", "reverse", "scrape"}));
  EXPECT_EQ(last_progress["bad_bytes"], 512);
  EXPECT_EQ(last_progress["map"].get<std::string>()[80], '-');

  const json& result = events.back();
  ASSERT_EQ(result["type"], "result");
  json r = result["rescue"];
  EXPECT_EQ(r["image"], image);
  EXPECT_EQ(r["map"], image + ".map");
  EXPECT_EQ(r["resumed"], false);
  EXPECT_EQ(r["disk_bytes"], 4 * kMiB);
  EXPECT_EQ(r["rescued_bytes"], 4 * kMiB - 512);
  EXPECT_EQ(r["bad_areas"], json::parse(R"([{"offset":1048576,"bytes":512}])"));
  EXPECT_EQ(r["complete"], true);
  EXPECT_EQ(r["level"], "BAD");

  // Both files belong to the owner and that account's primary group.
  struct passwd* account = ::getpwuid(owner);
  ASSERT_NE(account, nullptr);
  for (const std::string& path : {image, image + ".map"}) {
    struct stat st {};
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, owner) << path;
    EXPECT_EQ(st.st_gid, account->pw_gid) << path;
  }
}

TEST(RescueJSON, RefusalsAsErrorEvents) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::int64_t euid;
    int status;
    std::string error;
  } cases[] = {
      {"-retries 101",
       {"rescue", "--json", "sdb", "a.img", "-retries", "101"},
       0,
       2,
       "usage: platterly rescue --json <disk> <image file> [-retries N] [-owner UID]"},
      {"one argument",
       {"rescue", "--json", "sdb"},
       0,
       2,
       "usage: platterly rescue --json <disk> <image file> [-retries N] [-owner UID]"},
      {"an unknown disk before root",
       {"rescue", "--json", "sdz", "a.img"},
       1000,
       1,
       "disk sdz: no such disk"},
      {"not root",
       {"rescue", "--json", "sdb", "a.img"},
       1000,
       1,
       "the rescue needs administrator rights for raw device access"},
      {"a bad owner",
       {"rescue", "--json", "sdb", "/tmp/a.img", "-owner", "bob"},
       0,
       1,
       "invalid owner \"bob\""},
  };
  for (const Case& c : cases) {
    JobHarness h;
    h.AddDisk(Source());
    h.app.Euid = c.euid;
    EXPECT_EQ(h.Run(c.args), c.status) << c.what;
    std::vector<json> events = Events(h.out.str());
    ASSERT_EQ(events.size(), 1u) << c.what << "\n" << h.out.str();
    EXPECT_EQ(events[0], (json{{"type", "error"}, {"error", c.error}})) << c.what;
  }
}

TEST(RescueJSON, InterruptedAndFailedSave) {
  TempDir dir;
  const std::string image = dir / "disk.img";
  {
    JobHarness h;
    h.AddDisk(Source());
    std::stop_source stop;
    h.jobs->fault->OnRead([&](std::int64_t offset, std::int64_t) {
      if (offset >= kMiB) stop.request_stop();
    });
    EXPECT_EQ(h.Run(base::Context(stop.get_token()), {"rescue", "--json", "sdb", image}), 130);
    json last = Events(h.out.str()).back();
    EXPECT_EQ(last["type"], "result");
    EXPECT_EQ(last["rescue"]["interrupted"], true);
    EXPECT_EQ(last["rescue"]["complete"], false);
  }
  {
    // Continued, and the final save fails: the result, then the error.
    JobHarness h;
    h.AddDisk(Source());
    h.jobs->fault->OnRead([&](std::int64_t, std::int64_t) {
      std::filesystem::create_directories(image + ".map.tmp/x");
    });
    EXPECT_EQ(h.Run({"rescue", "--json", "sdb", image}), 1);
    std::vector<json> events = Events(h.out.str());
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events[events.size() - 2]["type"], "result");
    const json& r = events[events.size() - 2]["rescue"];
    EXPECT_EQ(r["resumed"], true);
    // What the map on disk holds (that of the interrupted run), not done.
    auto m = rescue::ReadMapFile(image + ".map", 4 * kMiB);
    ASSERT_TRUE(m) << m.error().Message();
    EXPECT_EQ(r["rescued_bytes"], m->Total({rescue::kRescued}));
    EXPECT_LT(r["rescued_bytes"], 4 * kMiB);
    EXPECT_EQ(r["complete"], false);
    EXPECT_EQ(r["level"], "BAD");
    // The map saved holds the interrupted run's bytes, and the folder
    // failed to take the new one for another reason than room or
    // read-only: both are to be copied elsewhere.
    EXPECT_EQ(r["verdict"],
              "the folder failed to take the image and its map – copy both together to a folder on a healthy "
              "disk and continue the rescue there");
    EXPECT_EQ(events.back()["type"], "error");
    EXPECT_EQ(events.back()["error"].get<std::string>().rfind("saving the map: remove ", 0), 0u);
  }
}

// The source drive goes away part-way, the way a deleted disk and one set
// offline fail: the run ends as a failure that says so (result first, then
// the error; in the terminal the error line and the Result row), with the
// map saved holding no failed area the disk does not have. Once the drive
// is back the same command continues to an image equal to the source
// outside its one bad sector, which is all the map calls bad.
TEST(RescueJSON, ASourceThatGoesAwayIsNoUnreadableArea) {
  using ::platterly::testing::Departure;
  TempDir dir;
  const std::string image = dir / "disk.img";
  const std::int64_t bad = kMiB + 512;
  const std::string gone = "sdb went away during the rescue – reconnect it and run the same command to continue";
  JobHarness h;
  h.AddDisk(Source(), {Fault::Bad(bad, 512)});
  h.jobs->fault->Fill(5);
  const std::vector<std::uint8_t> source(h.jobs->fault->Data().begin(), h.jobs->fault->Data().end());
  const auto leave_at = [&](std::int64_t from, Departure how) {
    h.jobs->fault->OnRead([&, from, how](std::int64_t offset, std::int64_t) {
      if (offset >= from) h.jobs->fault->Leave(how);
    });
  };
  const auto expect_no_failed_area = [&] {
    auto m = rescue::ReadMapFile(image + ".map", 4 * kMiB);
    EXPECT_TRUE(m) << m.error().Message();
    if (!m) return rescue::NewMap(4 * kMiB);
    EXPECT_EQ(m->Total({rescue::kBad}), 0);
    for (const rescue::Area& a : m->Find(rescue::kFailed)) EXPECT_TRUE(a.Pos <= bad && bad < a.End()) << a.Pos;
    return *m;
  };

  leave_at(3 * kMiB, Departure::kDeleted);
  EXPECT_EQ(h.Run({"rescue", "--json", "sdb", image}), 1);
  std::vector<json> events = Events(h.out.str());
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events.back(), (json{{"type", "error"}, {"error", gone}}));
  const json& result = events[events.size() - 2];
  ASSERT_EQ(result["type"], "result") << h.out.str();
  const json& r = result["rescue"];
  const rescue::Map saved = expect_no_failed_area();
  EXPECT_EQ(r["rescued_bytes"], saved.Total({rescue::kRescued}));
  EXPECT_EQ(r["pending_bytes"], saved.Total({rescue::kUntried, rescue::kFailed}));
  EXPECT_EQ(r["bad_bytes"], 0);
  EXPECT_EQ(r["bad_areas"], json::array());
  EXPECT_EQ(r["complete"], false);
  EXPECT_EQ(r["interrupted"], false);
  EXPECT_EQ(r["level"], "UNKNOWN");
  EXPECT_EQ(r["verdict"], gone);
  EXPECT_EQ(h.jobs->vols.ops, (std::vector<std::string>{"unmount sdb", "mount sdb"}));

  // Back, and set offline at the first read of the run: the terminal form.
  h.jobs->fault->Return();
  h.out.str("");
  h.err.str("");
  h.jobs->fault->OnRead([&](std::int64_t offset, std::int64_t) {
    if (offset < 2 * kMiB) h.jobs->fault->Leave(Departure::kOffline);
  });
  EXPECT_EQ(h.Run({"rescue", "sdb", image}), 1);
  EXPECT_NE(h.err.str().find("Error: " + gone + "\n"), std::string::npos) << h.err.str();
  EXPECT_NE(h.out.str().find("  Result                  ● UNKNOWN  " + gone + "\n"), std::string::npos) << h.out.str();
  EXPECT_EQ(h.out.str().find("Stopped"), std::string::npos) << h.out.str();
  EXPECT_NE(h.out.str().find("  Unreadable              0 B\n"), std::string::npos) << h.out.str();
  expect_no_failed_area();

  // Back for good: the same command finishes.
  h.jobs->fault->Return();
  h.jobs->fault->OnRead(nullptr);
  h.out.str("");
  EXPECT_EQ(h.Run({"rescue", "sdb", image}), 3) << h.err.str();
  EXPECT_NE(h.out.str().find("at 1.0 MB (byte 1,049,088): 512 B\n"), std::string::npos) << h.out.str();
  auto done = rescue::ReadMapFile(image + ".map", 4 * kMiB);
  ASSERT_TRUE(done);
  EXPECT_EQ(done->Find(rescue::kBad), (std::vector<rescue::Area>{{bad, 512, rescue::kBad}}));
  std::vector<std::uint8_t> want = source;
  std::fill(want.begin() + bad, want.begin() + bad + 512, 0);
  const std::string got = ReadFile(image);
  ASSERT_EQ(got.size(), want.size());
  EXPECT_TRUE(std::equal(want.begin(), want.end(), reinterpret_cast<const std::uint8_t*>(got.data())));
}

// The helper checks the image's folder and passes it open (-folder-fd). The
// folder's path may name another folder by then, or a link to one: every file
// of the job is still made in the folder that was checked.
TEST(RescueJSON, FilesGoToTheFolderGivenOpenWhateverItsPathNamesNow) {
  TempDir dir;
  std::filesystem::create_directory(dir / "mine");
  std::filesystem::create_directory(dir / "other");
  int held = ::open((dir / "mine").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  std::filesystem::rename(dir / "mine", dir / "moved");
  std::filesystem::create_directory_symlink(dir / "other", dir / "mine");

  const std::string image = dir / "mine/disk.img";
  JobHarness h;
  h.AddDisk(Source());
  bool swapped_back = false;
  h.jobs->fault->OnRead([&](std::int64_t, std::int64_t) {
    // Mid-run the path names a real folder again, an empty one.
    if (swapped_back) return;
    swapped_back = true;
    std::filesystem::remove(dir / "mine");
    std::filesystem::create_directory(dir / "mine");
  });
  EXPECT_EQ(h.Run({"rescue", "--json", "sdb", image, "-retries", "0", "-folder-fd",
                   std::to_string(held)}),
            0)
      << h.out.str();
  ::close(held);
  std::vector<json> events = Events(h.out.str());
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back()["type"], "result") << h.out.str();
  EXPECT_EQ(events.back()["rescue"]["image"], image) << "named as the caller gave it";

  auto names = [&](const std::string& folder) {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir / folder))
      out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  };
  EXPECT_EQ(names("moved"), (std::vector<std::string>{"disk.img", "disk.img.map"}));
  EXPECT_TRUE(names("other").empty());
  EXPECT_TRUE(names("mine").empty());
  auto m = rescue::ReadMapFile(dir / "moved/disk.img.map", 4 * kMiB);
  ASSERT_TRUE(m) << m.error().Message();
  EXPECT_EQ(m->Total({rescue::kRescued}), 4 * kMiB) << "the last save went there too";

  // A descriptor that is no folder is refused before anything is made.
  TempDir empty;
  int file = ::open((empty / "f").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  JobHarness refused;
  refused.AddDisk(Source());
  EXPECT_EQ(refused.Run({"rescue", "--json", "sdb", empty / "disk.img", "-folder-fd",
                         std::to_string(file)}),
            1);
  ::close(file);
  EXPECT_EQ(Events(refused.out.str()).back()["error"],
            "invalid -folder-fd " + std::to_string(file) + ": not an open folder");
  EXPECT_FALSE(Exists(empty / "disk.img"));
}

// The helper checked the map, then it was swapped for a FIFO. Run as root,
// the engine must not wait in open(2) for a writer that never comes: it
// refuses the map at once and touches neither the image nor the disk.
TEST(RescueJSON, AFifoInPlaceOfTheMapIsRefusedAtOnce) {
  TempDir dir;
  std::filesystem::resize_file((std::ofstream(dir / "disk.img"), dir / "disk.img"), 4 * kMiB);
  const std::string map = dir / "disk.img.map";
  ASSERT_EQ(::mkfifo(map.c_str(), 0600), 0) << std::strerror(errno);
  int held = ::open(dir.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  JobHarness h;
  h.AddDisk(Source());
  std::promise<int> done;
  std::thread run([&] {
    done.set_value(h.Run({"rescue", "--json", "sdb", dir / "disk.img", "-folder-fd", std::to_string(held)}));
  });
  auto status = done.get_future();
  if (status.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    ADD_FAILURE() << "the engine waits for a writer of the FIFO";
    // Release it, so that the test ends.
    int w = ::open(map.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    status.wait();
    if (w >= 0) ::close(w);
  }
  run.join();
  ::close(held);
  EXPECT_EQ(status.get(), 1);
  std::vector<json> events = Events(h.out.str());
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back()["error"],
            "reading " + map + ": " + map + " is not a plain file (it is a link or special file)");
  EXPECT_EQ(h.jobs->opens, 0);
  EXPECT_TRUE(h.jobs->vols.ops.empty());
  EXPECT_EQ(std::filesystem::file_size(dir / "disk.img"), static_cast<std::uintmax_t>(4 * kMiB));
}

#ifdef PLATTERLY_BIN

// Inside the test guest (registered in CMakeLists.txt as rescue_guest): the
// built engine as root against a 64 MiB SATA disk (serial BAD0001) whose
// sector 2048 never reads and which reads at 8 MB/s, so a rescue takes long
// enough to be stopped; beside it a second SATA disk of the same size and
// speed (TWIN0002, all zeros), a UAS disk of that size and of another model
// that gives no serial (OTHER DISK), and the guest's own SATA disk sda for a
// file system that fails.

constexpr std::int64_t kGuestSize = 64 * kMiB, kGuestBad = 2048 * 512;

// Writes a pattern that differs in every sector through to the guest's disk
// (only its reads fail) and returns what a rescue must make of it: the
// pattern, with zeros in the sector that does not read (on BAD0001 and
// USBBAD01; bad_sector false for a disk that reads whole).
std::vector<std::uint8_t> WritePattern(const std::string& id, bool bad_sector = true) {
  std::vector<std::uint8_t> want(kGuestSize);
  for (std::int64_t i = 0; i < kGuestSize; ++i)
    want[i] = static_cast<std::uint8_t>((i / 512) * 31 + (i % 512) * 7 + 1);
  int fd = ::open(("/dev/" + id).c_str(), O_WRONLY | O_DIRECT | O_CLOEXEC);
  EXPECT_GE(fd, 0) << std::strerror(errno);
  void* buf = nullptr;
  EXPECT_EQ(::posix_memalign(&buf, 4096, kMiB), 0);
  for (std::int64_t off = 0; fd >= 0 && off < kGuestSize; off += kMiB) {
    std::memcpy(buf, want.data() + off, kMiB);
    EXPECT_EQ(::pwrite(fd, buf, kMiB, off), kMiB) << std::strerror(errno);
  }
  std::free(buf);
  if (fd >= 0) {
    EXPECT_EQ(::fsync(fd), 0);
    ::close(fd);
  }
  if (bad_sector) std::fill(want.begin() + kGuestBad, want.begin() + kGuestBad + 512, 0);
  return want;
}

// The first byte where the file differs from want, or -1.
std::int64_t FirstDifference(const std::string& path, const std::vector<std::uint8_t>& want) {
  const std::string got = ReadFile(path);
  if (got.size() != want.size()) return static_cast<std::int64_t>(std::min(got.size(), want.size()));
  for (std::size_t i = 0; i < want.size(); ++i)
    if (static_cast<std::uint8_t>(got[i]) != want[i]) return static_cast<std::int64_t>(i);
  return -1;
}

// Runs a shell command line in the guest; its status.
int GuestShell(const std::string& cmd) {
  const int st = std::system(cmd.c_str());
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// The guest disk with the serial, waiting up to 30 s for it to appear.
std::string WaitForDisk(const std::string& serial) {
  for (int i = 0; i < 300; ++i) {
    if (std::string id = testing::rescuerepair::GuestDisk(serial); !id.empty()) return id;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return "";
}

TEST(DISABLED_RescueGuest, ImageEqualsTheReadableSourceAndContinuesAfterCtrlC) {
  using namespace std::chrono_literals;
  const std::string id = testing::rescuerepair::GuestDisk("BAD0001");
  ASSERT_FALSE(id.empty()) << "no disk with serial BAD0001";
  constexpr std::int64_t kSize = kGuestSize;
  std::vector<std::uint8_t> want = WritePattern(id);

  // The image goes to a memory file system, on no disk.
  const std::string folder = "/dev/shm/rescue";
  std::filesystem::create_directories(folder);
  const std::string image = folder + "/bad.img";

  // Ctrl-C a moment into the copy: status 130, the map saved.
  testing::rescuerepair::Child first(PLATTERLY_BIN, {"rescue", id, image}, folder + "/out1",
                                     folder + "/err1");
  const bool reading = first.WaitForErr("Reading " + id, 120s);
  std::this_thread::sleep_for(1500ms);
  first.Interrupt();
  EXPECT_EQ(first.Wait(), 130) << first.Out() << first.Err();
  ASSERT_TRUE(reading) << first.Err();
  EXPECT_TRUE(first.Out().find("  Stopped – run the same command again to continue.\n") !=
              std::string::npos)
      << first.Out();
  auto stopped = rescue::ReadMapFile(image + ".map", kSize);
  ASSERT_TRUE(stopped) << stopped.error().Message();
  EXPECT_GT(stopped->Total({rescue::kRescued}), 0);
  EXPECT_LT(stopped->Total({rescue::kRescued}), kSize);

  // The same command continues and finishes; the bad sector stays zeros.
  testing::rescuerepair::Ran second =
      testing::rescuerepair::RunEngine(PLATTERLY_BIN, {"rescue", id, image}, folder);
  EXPECT_EQ(second.status, 3) << second.out << second.err;
  EXPECT_NE(second.out.find("  Continuing: "), std::string::npos) << second.out;
  EXPECT_NE(second.out.find("at 1.0 MB (byte 1,048,576): 512 B\n"), std::string::npos)
      << second.out;
  const std::int64_t first_diff = FirstDifference(image, want);
  EXPECT_EQ(first_diff, -1) << "image differs at byte " << first_diff;

  // GNU ddrescue's own tool reads the map: exactly sector 2048 is bad.
  if (::access("/usr/bin/ddrescuelog", X_OK) != 0) {
    if (InCI()) ADD_FAILURE() << "ddrescuelog was not brought into the guest";
    return;
  }
  FILE* p = ::popen(("/usr/bin/ddrescuelog -b 512 -l- " + image + ".map 2>&1").c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string listed;
  char buf[256];
  while (std::fgets(buf, sizeof buf, p)) listed += buf;
  EXPECT_EQ(::pclose(p), 0) << listed;
  EXPECT_EQ(listed, "2048\n");
}

// GNU ddrescue, stopped part-way, leaves an image shorter than the disk and
// a map of the whole disk: the same rescue command extends the image and
// finishes it, to the same bytes as a rescue of its own.
TEST(DISABLED_RescueGuest, AStoppedGNUDdrescueRunIsContinued) {
  using namespace std::chrono_literals;
  if (::access("/usr/bin/ddrescue", X_OK) != 0) {
    if (InCI()) FAIL() << "ddrescue was not brought into the guest";
    GTEST_SKIP() << "no ddrescue in the guest";
  }
  const std::string id = testing::rescuerepair::GuestDisk("BAD0001");
  ASSERT_FALSE(id.empty()) << "no disk with serial BAD0001";
  const std::vector<std::uint8_t> want = WritePattern(id);
  const std::string folder = "/dev/shm/ddrescue";
  std::filesystem::create_directories(folder);
  const std::string image = folder + "/bad.img";

  // Direct reads (-d), as the engine reads, so the bad sector fails for both.
  testing::rescuerepair::Child peer("/usr/bin/ddrescue", {"-q", "-d", "/dev/" + id, image, image + ".map"},
                                    folder + "/out1", folder + "/err1");
  std::this_thread::sleep_for(2500ms);
  peer.Interrupt();
  (void)peer.Wait();
  ASSERT_TRUE(Exists(image + ".map")) << peer.Err();
  const auto stopped_at = std::filesystem::file_size(image);
  EXPECT_GT(stopped_at, 0u) << peer.Err();
  ASSERT_LT(stopped_at, static_cast<std::uintmax_t>(kGuestSize)) << "ddrescue was not stopped part-way";

  testing::rescuerepair::Ran ours =
      testing::rescuerepair::RunEngine(PLATTERLY_BIN, {"rescue", id, image}, folder);
  EXPECT_EQ(ours.status, 3) << ours.out << ours.err;
  EXPECT_NE(ours.out.find("  Continuing: "), std::string::npos) << ours.out;
  EXPECT_NE(ours.out.find("at 1.0 MB (byte 1,048,576): 512 B\n"), std::string::npos) << ours.out;
  const std::int64_t first_diff = FirstDifference(image, want);
  EXPECT_EQ(first_diff, -1) << "image differs at byte " << first_diff;
}

// The SCSI host folder ("host1") of a guest disk.
std::string HostOf(const std::string& id) {
  std::error_code ec;
  const auto dev = std::filesystem::canonical("/sys/block/" + id + "/device", ec);
  for (const auto& part : dev)
    if (part.string().starts_with("host")) return part.string();
  return "";
}

// Starts a rescue of BAD0001 (the guest's disk id) into image and stops it
// with Ctrl-C a moment into the copy: status 130, and a map that names the
// drive by its serial.
void StopARescueOfBAD0001(const std::string& id, const std::string& image, const std::string& folder) {
  using namespace std::chrono_literals;
  testing::rescuerepair::Child first(PLATTERLY_BIN, {"rescue", id, image}, folder + "/out1", folder + "/err1");
  const bool reading = first.WaitForErr("Reading " + id, 120s);
  std::this_thread::sleep_for(1500ms);
  first.Interrupt();
  EXPECT_EQ(first.Wait(), 130) << first.Out() << first.Err();
  ASSERT_TRUE(reading) << first.Err();
  const std::string map = ReadFile(image + ".map");
  ASSERT_NE(map.find("\n# Source serial: BAD0001\n"), std::string::npos) << map;
}

// Two disks of one size with other serials. A rescue of BAD0001 is stopped;
// continued with the name of TWIN0002 it is refused, naming both drives.
// Then both drop off the bus and come back the other way round, so that
// BAD0001's name belongs to TWIN0002, as a failing drive's name goes to the
// next disk attached: the same command is refused before anything is read
// or written, and by its new name BAD0001 is still the drive of the map.
TEST(DISABLED_RescueGuest, AnotherDriveAtTheFirstOnesNameIsRefused) {
  const std::string bad = testing::rescuerepair::GuestDisk("BAD0001");
  const std::string twin = testing::rescuerepair::GuestDisk("TWIN0002");
  ASSERT_FALSE(bad.empty() || twin.empty()) << "no disks BAD0001 and TWIN0002";
  const std::string folder = "/dev/shm/identity";
  std::filesystem::create_directories(folder);
  const std::string image = folder + "/bad.img";

  ASSERT_NO_FATAL_FAILURE(StopARescueOfBAD0001(bad, image, folder));
  const std::string map_before = ReadFile(image + ".map");
  const std::string image_before = ReadFile(image);
  const auto refusal = [&](const std::string& name) {
    return "Error: " + image + ".map was made from another drive (QEMU HARDDISK, serial BAD0001) than " + name +
           " (QEMU HARDDISK, serial TWIN0002) – connect that drive, or choose a new name for the image\n";
  };

  testing::rescuerepair::Ran other = testing::rescuerepair::RunEngine(PLATTERLY_BIN, {"rescue", twin, image}, folder);
  EXPECT_EQ(other.status, 1);
  EXPECT_EQ(other.err, refusal(twin));
  EXPECT_EQ(other.out, "");

  // Both go; each comes back with the lowest free name, so the one whose
  // name was the lower comes back second.
  const std::string bad_host = HostOf(bad), twin_host = HostOf(twin);
  ASSERT_FALSE(bad_host.empty() || twin_host.empty());
  ASSERT_EQ(GuestShell("echo 1 > /sys/block/" + bad + "/device/delete"), 0);
  ASSERT_EQ(GuestShell("echo 1 > /sys/block/" + twin + "/device/delete"), 0);
  const bool bad_lower = bad < twin;
  for (const auto& [host, serial] : {std::pair{bad_lower ? twin_host : bad_host, bad_lower ? "TWIN0002" : "BAD0001"},
                                     std::pair{bad_lower ? bad_host : twin_host, bad_lower ? "BAD0001" : "TWIN0002"}}) {
    ASSERT_EQ(GuestShell("echo '- - -' > /sys/class/scsi_host/" + host + "/scan"), 0);
    ASSERT_FALSE(WaitForDisk(serial).empty()) << serial << " did not come back";
  }
  ASSERT_EQ(testing::rescuerepair::GuestDisk("TWIN0002"), bad) << "the names did not swap";
  ASSERT_EQ(testing::rescuerepair::GuestDisk("BAD0001"), twin);

  testing::rescuerepair::Ran same_name =
      testing::rescuerepair::RunEngine(PLATTERLY_BIN, {"rescue", bad, image}, folder);
  EXPECT_EQ(same_name.status, 1);
  EXPECT_EQ(same_name.err, refusal(bad));
  EXPECT_EQ(ReadFile(image + ".map"), map_before);
  EXPECT_TRUE(ReadFile(image) == image_before) << "the image was written";

  testing::rescuerepair::Ran moved = testing::rescuerepair::RunEngine(PLATTERLY_BIN, {"rescue", twin, image}, folder);
  EXPECT_EQ(moved.status, 3) << moved.out << moved.err;
  EXPECT_NE(moved.out.find("  Continuing: "), std::string::npos) << moved.out;
}

// The guest disk whose model (as sysfs lists it, trimmed) is the text, or "".
std::string DiskOfModel(const std::string& model) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/sys/block", ec)) {
    std::string text = ReadFile((entry.path() / "device" / "model").string());
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    if (text == model) return entry.path().filename().string();
  }
  return "";
}

// The reads the kernel counts for a disk: its requests and sectors read
// (the first and third field of its stat file).
std::string ReadsOf(const std::string& id) {
  std::istringstream stat(ReadFile("/sys/block/" + id + "/stat"));
  std::string requests, merged, sectors;
  stat >> requests >> merged >> sectors;
  return requests + " requests, " + sectors + " sectors";
}

// A drive of the same size as BAD0001 and of another model, "OTHER DISK",
// whose serial cannot be read: a SCSI disk without VPD page 80h behind a
// UAS bridge whose own USB serial is no drive's. Continued with it, a map
// of BAD0001 is refused before anything is read or written: image and map
// stay as they were, and the kernel counts no read of the disk.
TEST(DISABLED_RescueGuest, AnotherModelWithoutASerialIsRefused) {
  const std::string bad = testing::rescuerepair::GuestDisk("BAD0001");
  const std::string other = DiskOfModel("OTHER DISK");
  ASSERT_FALSE(bad.empty() || other.empty()) << "no disks BAD0001 and OTHER DISK";
  ASSERT_FALSE(Exists("/sys/block/" + other + "/device/vpd_pg80")) << "OTHER DISK gives a serial";
  const std::string folder = "/dev/shm/model";
  std::filesystem::create_directories(folder);
  const std::string image = folder + "/bad.img";

  ASSERT_NO_FATAL_FAILURE(StopARescueOfBAD0001(bad, image, folder));
  const std::string map_before = ReadFile(image + ".map");
  const std::string image_before = ReadFile(image);
  const std::string reads_before = ReadsOf(other);

  testing::rescuerepair::Ran ran = testing::rescuerepair::RunEngine(PLATTERLY_BIN, {"rescue", other, image}, folder);
  EXPECT_EQ(ran.status, 1);
  // The bridge's serial names its port: "USB 46f4:0003 27842-0000:00:06.0-2".
  EXPECT_TRUE(std::regex_match(
      ran.err, std::regex("Error: " + image + "\\.map was made from another drive \\(QEMU HARDDISK, serial "
                          "BAD0001\\) than " + other + " \\(OTHER DISK, USB 46f4:0003 [^)]+\\) – connect that "
                          "drive, or choose a new name for the image\n")))
      << ran.err;
  EXPECT_EQ(ran.out, "");
  EXPECT_EQ(ReadsOf(other), reads_before) << "the disk was read";
  EXPECT_EQ(ReadFile(image + ".map"), map_before);
  EXPECT_TRUE(ReadFile(image) == image_before) << "the image was written";
}

// The USB device folder ("2-2") above a guest disk, whose "authorized"
// takes the device off the bus and puts it back.
std::string USBPortOf(const std::string& id) {
  std::error_code ec;
  const auto dev = std::filesystem::canonical("/sys/block/" + id + "/device", ec);
  std::string port;
  for (const auto& part : dev)
    if (std::regex_match(part.string(), std::regex("[0-9]+-[0-9.]+"))) port = part.string();
  return port;
}

// A drive that goes away during a rescue, the three ways a drive leaves
// Linux: its SCSI device deleted (as when it drops off the bus), set
// offline (as the kernel does with one that stops answering), and a USB
// stick de-authorized (as when it is pulled out). BAD0001 (SATA) and
// USBBAD01 (USB) read at 8 MB/s, and their sector 2048 never reads. Each
// run ends as a failure that says so, with no area recorded bad; once the
// drive is back the same command goes on to an image equal to the source
// outside that sector, which is all the map calls bad.
TEST(DISABLED_RescueGuest, ADriveThatGoesAwayIsNoUnreadableArea) {
  using namespace std::chrono_literals;
  struct Removal {
    const char* what;
    const char* serial;
    // The shell commands that take the drive away and bring it back.
    std::function<std::pair<std::string, std::string>(const std::string& id)> commands;
  };
  const std::vector<Removal> removals = {
      {"deleted", "BAD0001",
       [](const std::string& id) {
         return std::pair{"echo 1 > /sys/block/" + id + "/device/delete",
                          "echo '- - -' > /sys/class/scsi_host/" + HostOf(id) + "/scan"};
       }},
      {"set offline", "BAD0001",
       [](const std::string& id) {
         const std::string state = "/sys/block/" + id + "/device/state";
         return std::pair{"echo offline > " + state, "echo running > " + state};
       }},
      {"de-authorized", "USBBAD01",
       [](const std::string& id) {
         const std::string authorized = "/sys/bus/usb/devices/" + USBPortOf(id) + "/authorized";
         return std::pair{"echo 0 > " + authorized, "echo 1 > " + authorized};
       }},
  };
  for (const Removal& r : removals) {
    SCOPED_TRACE(r.what);
    const std::string id = WaitForDisk(r.serial);
    ASSERT_FALSE(id.empty()) << "no disk with serial " << r.serial;
    const std::vector<std::uint8_t> want = WritePattern(id);
    const std::string folder = std::string("/dev/shm/gone-") + r.serial + "-" + std::to_string(::getpid()) +
                               "-" + std::to_string(&r - removals.data());
    std::filesystem::create_directories(folder);
    const std::string image = folder + "/disk.img";
    const auto [away, back] = r.commands(id);

    testing::rescuerepair::Child run(PLATTERLY_BIN, {"rescue", "--json", id, image}, folder + "/out",
                                     folder + "/err");
    const bool reading = run.WaitForOut("\"Reading " + id, 120s);
    std::this_thread::sleep_for(2000ms);
    EXPECT_EQ(GuestShell(away), 0) << away;
    EXPECT_EQ(run.Wait(), 1) << run.Out() << run.Err();
    ASSERT_TRUE(reading) << run.Out();

    const std::string gone =
        id + " went away during the rescue – reconnect it and run the same command to continue";
    std::vector<json> events = Events(run.Out());
    ASSERT_GE(events.size(), 2u) << run.Out();
    EXPECT_EQ(events.back(), (json{{"type", "error"}, {"error", gone}}));
    const json& result = events[events.size() - 2];
    ASSERT_EQ(result["type"], "result") << run.Out();
    const json& rr = result["rescue"];
    EXPECT_EQ(rr["complete"], false);
    EXPECT_EQ(rr["interrupted"], false);
    EXPECT_EQ(rr["level"], "UNKNOWN");
    EXPECT_EQ(rr["verdict"], gone);
    EXPECT_EQ(rr["bad_bytes"], 0);
    EXPECT_GT(rr["rescued_bytes"], 0);
    EXPECT_LT(rr["rescued_bytes"], kGuestSize);
    auto saved = rescue::ReadMapFile(image + ".map", kGuestSize);
    ASSERT_TRUE(saved) << saved.error().Message();
    EXPECT_EQ(rr["rescued_bytes"], saved->Total({rescue::kRescued}));
    EXPECT_EQ(saved->Total({rescue::kBad}), 0);
    for (const rescue::Area& a : saved->Find(rescue::kFailed))
      EXPECT_TRUE(a.Pos <= kGuestBad && kGuestBad < a.End()) << "failed area at " << a.Pos << " of " << a.Size;

    ASSERT_EQ(GuestShell(back), 0) << back;
    const std::string again = WaitForDisk(r.serial);
    ASSERT_FALSE(again.empty()) << r.serial << " did not come back";
    testing::rescuerepair::Ran rest = testing::rescuerepair::RunEngine(PLATTERLY_BIN, {"rescue", again, image}, folder);
    EXPECT_EQ(rest.status, 3) << rest.out << rest.err;
    EXPECT_NE(rest.out.find("  Continuing: "), std::string::npos) << rest.out;
    const std::int64_t first_diff = FirstDifference(image, want);
    EXPECT_EQ(first_diff, -1) << "image differs at byte " << first_diff;
    if (::access("/usr/bin/ddrescuelog", X_OK) != 0) {
      if (InCI()) ADD_FAILURE() << "ddrescuelog was not brought into the guest";
    } else {
      testing::rescuerepair::Ran listed =
          testing::rescuerepair::RunEngine("/usr/bin/ddrescuelog", {"-b", "512", "-l-", image + ".map"}, folder);
      EXPECT_EQ(listed.status, 0) << listed.err;
      EXPECT_EQ(listed.out, "2048\n");
    }
    std::filesystem::remove_all(folder);
  }
}

// The capacity test and the wipe meet a stick that leaves, on USBBAD01
// (whose data they may overwrite; its sector 2048 never reads, and it reads
// at 8 MB/s): pulled out (de-authorized) as the capacity test writes, set
// offline as the wipe's full check reads. Each ends as a failure that says
// so, status 1; the capacity test gives no result and the wipe a
// certificate that calls it stopped, with the one spot that really did not
// read and no write failure; neither formats. The stick comes back after
// each.
TEST(DISABLED_GoneGuest, CapacityAndWipeSayTheStickWentAway) {
  using namespace std::chrono_literals;
  const std::string folder = "/dev/shm/gone-erase-" + std::to_string(::getpid());
  std::filesystem::create_directories(folder);
  {
    SCOPED_TRACE("capacity, pulled out while it writes");
    const std::string id = WaitForDisk("USBBAD01");
    ASSERT_FALSE(id.empty()) << "no disk with serial USBBAD01";
    const std::string authorized = "/sys/bus/usb/devices/" + USBPortOf(id) + "/authorized";
    testing::rescuerepair::Child run(PLATTERLY_BIN, {"capacity", "--json", id, "-confirm", id},
                                     folder + "/capacity.out", folder + "/capacity.err");
    const bool writing = run.WaitForOut("\"phase\":\"write\"", 120s);
    EXPECT_EQ(GuestShell("echo 0 > " + authorized), 0);
    EXPECT_EQ(run.Wait(), 1) << run.Out() << run.Err();
    ASSERT_TRUE(writing) << run.Out();
    const std::vector<json> events = Events(run.Out());
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(),
              (json{{"type", "error"},
                    {"error", id + " went away during the capacity test – reconnect it and run the test again"}}));
    for (const json& e : events) {
      EXPECT_NE(e.value("type", ""), "result") << e.dump();
      EXPECT_EQ(e.value("bad_bytes", 0), 0) << e.dump();
      EXPECT_EQ(e.value("message", "").find("Formatting"), std::string::npos) << e.dump();
    }
    EXPECT_EQ(GuestShell("echo 1 > " + authorized), 0);
  }
  {
    SCOPED_TRACE("wipe, set offline while it checks");
    const std::string id = WaitForDisk("USBBAD01");
    ASSERT_FALSE(id.empty()) << "USBBAD01 did not come back";
    const std::string state = "/sys/block/" + id + "/device/state";
    testing::rescuerepair::Child run(PLATTERLY_BIN, {"wipe", "--json", id, "-confirm", id, "-verify", "full"},
                                     folder + "/wipe.out", folder + "/wipe.err");
    const bool checking = run.WaitForOut("\"phase\":\"verify\"", 120s);
    EXPECT_EQ(GuestShell("echo offline > " + state), 0);
    EXPECT_EQ(run.Wait(), 1) << run.Out() << run.Err();
    EXPECT_EQ(GuestShell("echo running > " + state), 0);
    ASSERT_TRUE(checking) << run.Out();
    const std::vector<json> events = Events(run.Out());
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events.back(),
              (json{{"type", "error"}, {"error", id + " went away during the wipe – reconnect it and run the wipe again"}}));
    const json& w = events[events.size() - 2]["wipe"];
    EXPECT_EQ(w["result"], "stopped") << w.dump();
    EXPECT_EQ(w["result_text"], "Stopped before the end – the drive was not completely erased.");
    EXPECT_EQ(w["formatted"], false);
    const json cert = json::parse(w.value("certificate", ""), nullptr, false);
    ASSERT_TRUE(cert.is_object()) << w.dump();
    EXPECT_EQ(cert["written_bytes"], kGuestSize);
    EXPECT_EQ(cert["write_failures"], 0);
    EXPECT_EQ(cert["verification"]["unreadable"], 1);  // the spot with sector 2048
    EXPECT_LT(cert["verification"]["spots"], 16);
    for (const json& e : events)
      EXPECT_EQ(e.value("message", "").find("Formatting"), std::string::npos) << e.dump();
  }
  std::filesystem::remove_all(folder);
}

// The folder under the image fills, or turns read-only, part-way through a
// rescue: the run ends as a failure whose result counts what the map left
// beside the image holds, with the way on that fits the cause (make room,
// or make the folder writable, and run the same command); once that is
// done, the same command continues from that map to an image equal to the
// source. The folders:
//  - a tmpfs of 72 MiB that another writer fills, as the copy of BAD0001
//    begins, up to 256 KiB more than the 62 MiB the copy pass stores and
//    saves, so that the reverse pass's store of the MiB it skipped fails,
//    and the save after it too;
//  - an ext4 file system on a loop device that turns read-only as ext4
//    does after an error (errors=remount-ro; trigger_fs_error), once the
//    map that the rescue of SLOW0003 (1 MiB/s) saves after 30 s is there;
//    mended by mounting it again.
TEST(DISABLED_RescueGuest, AFolderThatFillsOrTurnsReadOnlyMidwayIsContinuedOnceMended) {
  using namespace std::chrono_literals;
  struct Case {
    const char* what;
    const char* serial;
    bool bad_sector;
    const char* folder;
    std::string prepare;
    // Makes the folder fail once the run reads (its image and the run's
    // standard output given).
    std::function<void(const std::string& image, testing::rescuerepair::Child& run)> fail;
    std::string mend;
    std::string cause;  // the system's words in the first error
    std::string verdict;
    int status;  // of the run that finishes
  };
  const std::string full = "the folder's disk is full – make room on it and run the same command to continue";
  const std::string read_only =
      "the folder has become read-only – make it writable again and run the same command to continue, or copy "
      "the image and its map together to a folder on a healthy disk and continue the rescue there";
  const std::string ext4 = "/dev/shm/ro.ext4";
  const Case cases[] = {
      {"a tmpfs filled by another writer", "BAD0001", true, "/mnt/fill",
       "mkdir -p /mnt/fill && mount -t tmpfs -o size=72m,mode=0700 tmpfs /mnt/fill",
       [](const std::string&, testing::rescuerepair::Child& run) {
         EXPECT_TRUE(run.WaitForOut("\"Reading ", 120s)) << run.Out();
         // 72 MiB - 62 MiB - 256 KiB.
         EXPECT_EQ(GuestShell("dd if=/dev/zero of=/mnt/fill/filler bs=256k count=39 2>/dev/null"), 0);
       },
       "rm /mnt/fill/filler", ": no space left on device", full, 3},
      {"an ext4 folder turned read-only", "SLOW0003", false, "/mnt/ro",
       "modprobe loop && modprobe ext4 && dd if=/dev/zero of=" + ext4 + " bs=1M count=0 seek=160 2>/dev/null && "
       "mkfs.ext4 -q -F " + ext4 + " && mkdir -p /mnt/ro && mount -t ext4 -o loop,errors=remount-ro " + ext4 +
       " /mnt/ro",
       [](const std::string& image, testing::rescuerepair::Child&) {
         const auto end = std::chrono::steady_clock::now() + 180s;
         bool saved = false;
         while (!saved && std::chrono::steady_clock::now() < end) {
           auto m = rescue::ReadMapFile(image + ".map", kGuestSize);
           saved = m && m->Total({rescue::kRescued}) > 0;
           if (!saved) std::this_thread::sleep_for(50ms);
         }
         EXPECT_TRUE(saved) << "no map with rescued bytes after 180 s";
         EXPECT_EQ(GuestShell("dev=$(grep ' /mnt/ro ' /proc/mounts | cut -d' ' -f1) && "
                              "echo 1 > /sys/fs/ext4/${dev#/dev/}/trigger_fs_error"),
                   0);
       },
       "umount /mnt/ro && mount -t ext4 -o loop,errors=remount-ro " + ext4 + " /mnt/ro", ": read-only file system",
       read_only, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string id = WaitForDisk(c.serial);
    ASSERT_FALSE(id.empty()) << "no disk with serial " << c.serial;
    const std::vector<std::uint8_t> want = WritePattern(id, c.bad_sector);
    const std::string scratch = std::string("/dev/shm/mended-") + c.serial;
    std::filesystem::create_directories(scratch);
    ASSERT_EQ(GuestShell(c.prepare), 0) << c.prepare;
    const std::string image = std::string(c.folder) + "/disk.img";

    testing::rescuerepair::Child run(PLATTERLY_BIN, {"rescue", "--json", id, image}, scratch + "/out",
                                     scratch + "/err");
    c.fail(image, run);
    EXPECT_EQ(run.Wait(), 1) << run.Out() << run.Err();
    std::vector<json> events = Events(run.Out());
    ASSERT_GE(events.size(), 2u) << run.Out();
    ASSERT_EQ(events.back()["type"], "error") << run.Out();
    const std::string error = events.back()["error"];
    EXPECT_NE(error.substr(0, error.find('\n')).find(c.cause), std::string::npos) << error;
    const json& result = events[events.size() - 2];
    ASSERT_EQ(result["type"], "result") << run.Out();
    const json& rr = result["rescue"];
    EXPECT_EQ(rr["complete"], false);
    EXPECT_EQ(rr["level"], "BAD");
    EXPECT_EQ(rr["verdict"], c.verdict);
    const std::int64_t rescued = rr["rescued_bytes"];
    EXPECT_GT(rescued, 0);
    EXPECT_LT(rescued, kGuestSize);
    // What the result counts is the map left beside the image.
    auto saved = rescue::ReadMapFile(image + ".map", kGuestSize);
    ASSERT_TRUE(saved) << saved.error().Message();
    EXPECT_EQ(rescued, saved->Total({rescue::kRescued}));
    EXPECT_EQ(rr["bad_bytes"], saved->Total({rescue::kBad}));
    EXPECT_EQ(rr["pending_bytes"], saved->Total({rescue::kUntried, rescue::kFailed, rescue::kTrimmed}));

    // Mended, the same command continues from that map to the source.
    ASSERT_EQ(GuestShell(c.mend), 0) << c.mend;
    testing::rescuerepair::Ran rest = testing::rescuerepair::RunEngine(PLATTERLY_BIN, {"rescue", id, image}, scratch);
    EXPECT_EQ(rest.status, c.status) << rest.out << rest.err;
    EXPECT_NE(rest.out.find("  Continuing: " + term::Bytes(static_cast<double>(rescued)) + " of 67.1 MB rescued "
                            "so far.\n"),
              std::string::npos)
        << rest.out;
    const std::int64_t first_diff = FirstDifference(image, want);
    EXPECT_EQ(first_diff, -1) << "image differs at byte " << first_diff;
    EXPECT_EQ(GuestShell(std::string("umount ") + c.folder), 0);
    std::filesystem::remove_all(scratch);
  }
}

// A folder on an ext4 file system over a device-mapper device whose table
// can be swapped for the `error` target, so that every write (and every
// read not served from memory) fails with EIO, as a dying disk's does.
// Made at /mnt/dm over a loop device on a file in memory; Fail and Mend
// swap the table (without freezing the file system, which cannot be
// flushed by then) and Mend mounts it again, as one would after such a
// disk came back.
struct ErrorFolder {
  static constexpr const char* kPath = "/mnt/dm";
  static int Make() {
    return GuestShell(
        "modprobe loop && modprobe dm_mod && modprobe ext4 && "
        "dd if=/dev/zero of=/dev/shm/dm.raw bs=1M count=0 seek=160 2>/dev/null && "
        "l=$(losetup -f) && losetup $l /dev/shm/dm.raw && echo $l > /dev/shm/dm.loop && "
        "DM_DISABLE_UDEV=1 dmsetup create folder --table \"0 327680 linear $l 0\" && "
        "mkfs.ext4 -q -F /dev/mapper/folder && mkdir -p /mnt/dm && mount -t ext4 /dev/mapper/folder /mnt/dm");
  }
  static int Swap(const std::string& table) {
    return GuestShell("export DM_DISABLE_UDEV=1 && dmsetup suspend --nolockfs folder && dmsetup reload folder "
                      "--table \"" + table + "\" && dmsetup resume folder");
  }
  static int Fail() { return Swap("0 327680 error"); }
  static int Mend() {
    if (int st = Swap("0 327680 linear $(cat /dev/shm/dm.loop) 0"); st != 0) return st;
    return GuestShell("umount /mnt/dm && mount -t ext4 /dev/mapper/folder /mnt/dm");
  }
  static int Remove() {
    return GuestShell("umount /mnt/dm; DM_DISABLE_UDEV=1 dmsetup remove folder && "
                      "losetup -d $(cat /dev/shm/dm.loop) && rm /dev/shm/dm.raw /dev/shm/dm.loop");
  }
};

// A rescue stopped part-way is continued while its folder still fails: on
// a device whose every write fails with EIO (ErrorFolder), on a tmpfs
// another writer filled, and on an ext4 file system whose loop device was
// write-protected (blockdev --setro) and which the kernel therefore mounts
// read-only, where the image does not open for writing. The continued run
// proves the folder before it touches the disk and stops with the verdict
// of a failed save by its cause: the kernel counts no read of the disk, and
// the map beside the image is as it was. Mended, the same command
// continues to an image equal to the source but for its sector that does
// not read.
TEST(DISABLED_RescueGuest, AContinuedRescueIntoAFolderThatStillFailsStopsBeforeReading) {
  struct Case {
    const char* what;
    std::function<int()> make, fail, mend, remove;
    const char* folder;
    std::string error;  // how the error begins
    std::string cause;  // the system's words at the end of the error
    std::string verdict;
  };
  const char* remount = "umount /mnt/wp && mount -t ext4 $(cat /dev/shm/wp.loop) /mnt/wp";
  const Case cases[] = {
      {"every write fails with EIO", ErrorFolder::Make, ErrorFolder::Fail, ErrorFolder::Mend, ErrorFolder::Remove,
       ErrorFolder::kPath, "Error: saving the ", ": input/output error",
       "the folder failed to take the image and its map – copy both together to a folder on a healthy disk and "
       "continue the rescue there"},
      {"a full folder", [] { return GuestShell("mkdir -p /mnt/cfull && mount -t tmpfs -o size=72m tmpfs /mnt/cfull"); },
       [] { return GuestShell("dd if=/dev/zero of=/mnt/cfull/filler bs=256k 2>/dev/null; test -s /mnt/cfull/filler"); },
       [] { return GuestShell("rm /mnt/cfull/filler"); }, [] { return GuestShell("umount /mnt/cfull"); },
       "/mnt/cfull", "Error: saving the ", ": no space left on device",
       "the folder's disk is full – make room on it and run the same command to continue"},
      {"a write-protected folder",
       [] {
         return GuestShell(
             "modprobe loop && modprobe ext4 && dd if=/dev/zero of=/dev/shm/wp.raw bs=1M count=0 seek=160 "
             "2>/dev/null && mkfs.ext4 -q -F /dev/shm/wp.raw && l=$(losetup -f) && losetup $l /dev/shm/wp.raw && "
             "echo $l > /dev/shm/wp.loop && mkdir -p /mnt/wp && mount -t ext4 $l /mnt/wp");
       },
       [&] {
         return GuestShell(std::string("blockdev --setro $(cat /dev/shm/wp.loop) && ") + remount +
                           " 2>/dev/null; grep -q ' /mnt/wp ext4 ro,' /proc/mounts");
       },
       [&] { return GuestShell(std::string("blockdev --setrw $(cat /dev/shm/wp.loop) && ") + remount); },
       [] { return GuestShell("umount /mnt/wp && losetup -d $(cat /dev/shm/wp.loop) && rm /dev/shm/wp.raw"); },
       "/mnt/wp", "Error: open /mnt/wp/disk.img: ", ": read-only file system",
       "the folder has become read-only – make it writable again and run the same command to continue, or copy "
       "the image and its map together to a folder on a healthy disk and continue the rescue there"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string bad = WaitForDisk("BAD0001");
    ASSERT_FALSE(bad.empty()) << "no disk with serial BAD0001";
    const std::vector<std::uint8_t> want = WritePattern(bad);
    const std::string scratch = "/dev/shm/still-failing";
    std::filesystem::create_directories(scratch);
    ASSERT_EQ(c.make(), 0);
    const std::string image = std::string(c.folder) + "/disk.img";
    ASSERT_NO_FATAL_FAILURE(StopARescueOfBAD0001(bad, image, scratch));
    const std::string map = ReadFile(image + ".map");
    auto kept = rescue::ReadMapFile(image + ".map", kGuestSize);
    ASSERT_TRUE(kept) << kept.error().Message();
    const std::int64_t rescued = kept->Total({rescue::kRescued});
    EXPECT_GT(rescued, 0);

    ASSERT_EQ(c.fail(), 0);
    const std::string reads = ReadsOf(bad);
    testing::rescuerepair::Ran stopped = testing::rescuerepair::RunEngine(PLATTERLY_BIN, {"rescue", bad, image}, scratch);
    EXPECT_EQ(stopped.status, 1) << stopped.out << stopped.err;
    EXPECT_EQ(ReadsOf(bad), reads) << "the disk was read";
    EXPECT_EQ(stopped.err.rfind(c.error, 0), 0u) << stopped.err;
    EXPECT_NE(stopped.err.find(c.cause + "\n"), std::string::npos) << stopped.err;
    EXPECT_EQ(stopped.err.find("Unmounting"), std::string::npos) << stopped.err;
    EXPECT_NE(stopped.out.find("  Continuing: " + term::Bytes(static_cast<double>(rescued)) + " of 67.1 MB rescued "
                               "so far.\n"),
              std::string::npos)
        << stopped.out;
    EXPECT_NE(stopped.out.find("  Rescued                 " + term::Bytes(static_cast<double>(rescued)) +
                               " of 67.1 MB ("),
              std::string::npos)
        << stopped.out;
    EXPECT_NE(stopped.out.find("  Result                  ● BAD  " + c.verdict + "\n"), std::string::npos)
        << stopped.out;
    EXPECT_TRUE(ReadFile(image + ".map") == map) << "the map changed";

    ASSERT_EQ(c.mend(), 0);
    EXPECT_TRUE(ReadFile(image + ".map") == map) << "the map on the disk changed";
    testing::rescuerepair::Ran rest = testing::rescuerepair::RunEngine(PLATTERLY_BIN, {"rescue", bad, image}, scratch);
    EXPECT_EQ(rest.status, 3) << rest.out << rest.err;
    const std::int64_t first_diff = FirstDifference(image, want);
    EXPECT_EQ(first_diff, -1) << "image differs at byte " << first_diff;
    EXPECT_EQ(c.remove(), 0);
    std::filesystem::remove_all(scratch);
  }
}

// The disk goes away while its image's folder fails: SLOW0003 (1 MiB/s)
// into an ErrorFolder that fails once the map saved after 30 s is there,
// then the disk deleted from the bus. The result is BAD, counts that map,
// and its verdict gives both ways on; the error's first line says the
// same, and the save's own failure follows it. The disk comes back for
// the tests after this one.
TEST(DISABLED_RescueGuest, ADiskGoneWhileItsFolderFailsGetsBothWaysOn) {
  using namespace std::chrono_literals;
  const std::string slow = WaitForDisk("SLOW0003");
  ASSERT_FALSE(slow.empty()) << "no disk with serial SLOW0003";
  const std::string host = HostOf(slow);
  ASSERT_FALSE(host.empty());
  const std::string scratch = "/dev/shm/gone-failing";
  std::filesystem::create_directories(scratch);
  ASSERT_EQ(ErrorFolder::Make(), 0);
  const std::string image = std::string(ErrorFolder::kPath) + "/disk.img";

  testing::rescuerepair::Child run(PLATTERLY_BIN, {"rescue", "--json", slow, image}, scratch + "/out",
                                   scratch + "/err");
  const auto end = std::chrono::steady_clock::now() + 180s;
  std::optional<rescue::Map> saved;
  while (std::chrono::steady_clock::now() < end) {
    auto m = rescue::ReadMapFile(image + ".map", kGuestSize);
    if (m && m->Total({rescue::kRescued}) > 0) {
      saved = std::move(*m);
      break;
    }
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(saved) << "no map with rescued bytes after 180 s";
  EXPECT_EQ(ErrorFolder::Fail(), 0);
  std::this_thread::sleep_for(1000ms);
  EXPECT_EQ(GuestShell("echo 1 > /sys/block/" + slow + "/device/delete"), 0);
  EXPECT_EQ(run.Wait(), 1) << run.Out() << run.Err();

  std::vector<json> events = Events(run.Out());
  ASSERT_GE(events.size(), 2u) << run.Out();
  ASSERT_EQ(events.back()["type"], "error") << run.Out();
  const std::string error = events.back()["error"];
  const json& result = events[events.size() - 2];
  ASSERT_EQ(result["type"], "result") << run.Out();
  const json& r = result["rescue"];
  EXPECT_EQ(r["complete"], false);
  EXPECT_EQ(r["level"], "BAD");
  if (saved) {
    EXPECT_EQ(r["rescued_bytes"], saved->Total({rescue::kRescued}));
  }
  // ext4 may have turned the folder read-only after the failed writes by
  // the time of the last save, which then says so.
  const std::string way =
      error.find(": read-only file system") != std::string::npos
          ? "the folder has become read-only – reconnect it, then make the folder writable again and run the same "
            "command to continue, or copy the image and its map together to a folder on a healthy disk and "
            "continue the rescue there"
          : "the folder failed to take the image and its map – reconnect it, then copy both together to a folder "
            "on a healthy disk and continue the rescue there";
  EXPECT_EQ(r["verdict"], slow + " went away during the rescue and " + way) << error;
  const std::size_t line = error.find('\n');
  EXPECT_EQ(error.substr(0, line), r["verdict"]) << error;
  ASSERT_NE(line, std::string::npos) << error;
  EXPECT_EQ(error.find("saving the ", line + 1), line + 1) << error;

  ASSERT_EQ(GuestShell("echo '- - -' > /sys/class/scsi_host/" + host + "/scan"), 0);
  EXPECT_FALSE(WaitForDisk("SLOW0003").empty()) << "SLOW0003 did not come back";
  EXPECT_EQ(ErrorFolder::Mend(), 0);
  EXPECT_EQ(ErrorFolder::Remove(), 0);
  std::filesystem::remove_all(scratch);
}

// The disk that holds the image folder fails during the rescue: an ext4
// file system on the guest's SATA0001, whose SCSI device is set offline (as
// the kernel does with a disk that stops answering) a moment into the copy
// of TWIN0002, which reads whole. Every save after that fails: the run ends
// as a failure whose result is what the map on disk holds (nothing), not
// complete, and says so, never "everything was rescued". It takes SATA0001
// for good, so it comes last. The disk is found by its serial: names follow
// the order the disks were found in, which varies from boot to boot, and the
// test before this one hands names round.
TEST(DISABLED_RescueGuest, AFailingDiskUnderTheImageFolderEndsAsAFailure) {
  using namespace std::chrono_literals;
  const std::string twin = testing::rescuerepair::GuestDisk("TWIN0002");
  ASSERT_FALSE(twin.empty()) << "no disk with serial TWIN0002";
  const std::string target = testing::rescuerepair::GuestDisk("SATA0001");
  ASSERT_FALSE(target.empty()) << "no disk with serial SATA0001";
  ASSERT_EQ(GuestShell("modprobe ext4 && mkfs.ext4 -q -F /dev/" + target + " && mkdir -p /mnt/target && " +
                       "mount -t ext4 /dev/" + target + " /mnt/target"),
            0);
  const std::string folder = "/dev/shm/failing";
  std::filesystem::create_directories(folder);
  const std::string image = "/mnt/target/twin.img";

  testing::rescuerepair::Child run(PLATTERLY_BIN, {"rescue", "--json", twin, image}, folder + "/out",
                                   folder + "/err");
  const bool reading = run.WaitForOut("\"Reading " + twin, 120s);
  std::this_thread::sleep_for(1000ms);
  EXPECT_EQ(GuestShell("echo offline > /sys/block/" + target + "/device/state"), 0);
  EXPECT_EQ(run.Wait(), 1) << run.Out() << run.Err();
  ASSERT_TRUE(reading) << run.Out();

  std::vector<json> events = Events(run.Out());
  ASSERT_GE(events.size(), 2u) << run.Out();
  const json& result = events[events.size() - 2];
  ASSERT_EQ(result["type"], "result") << run.Out();
  const json& r = result["rescue"];
  EXPECT_EQ(r["complete"], false);
  EXPECT_EQ(r["rescued_bytes"], 0);
  EXPECT_EQ(r["level"], "BAD");
  EXPECT_EQ(events.back()["type"], "error");
  const std::string error = events.back()["error"];
  EXPECT_EQ(error.rfind("saving the ", 0), 0u) << events.back().dump();
  // ext4 turns read-only after the disk's write errors, and says so to
  // the next flush; nothing was saved, so the way on is a new rescue
  // elsewhere.
  EXPECT_EQ(r["verdict"], error.find(": read-only file system") != std::string::npos
                              ? "the folder has become read-only – make it writable again and run the same command "
                                "to continue, or run the rescue again into a folder on a healthy disk"
                              : "the image and map could not be saved – run the rescue again into a folder on a "
                                "healthy disk")
      << error;
}

#endif  // PLATTERLY_BIN

}  // namespace
}  // namespace platterly::cli
