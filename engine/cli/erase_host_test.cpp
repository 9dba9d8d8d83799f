// The erase gate with the real Linux layer on this machine's kernel: loop
// devices over image files, real mounts, blkid and sfdisk. Needs root
// (skipped without it, failing under CI=true). Mounts at system places such
// as /home are made in a private mount namespace of a child process, so the
// machine's own /home is never touched.
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/exec.h"
#include "base/text.h"
#include "cli/app.h"
#include "cli/safeguards.h"
#include "linux/run_input.h"
#include "linux/system.h"
#include "linux/test_support.h"

namespace platterly::cli {
namespace {

namespace fs = std::filesystem;
using linux::testing::TempDir;

// A loop device with partition scanning over a fresh image file; detached
// and deleted at the end.
class PartedLoop {
 public:
  PartedLoop(const std::string& image, std::int64_t size) : image_(image) {
    auto made = base::Output("truncate", {"-s", std::to_string(size), image});
    if (!made.ok()) {
      error_ = made.err->Message();
      return;
    }
    auto out = base::Output("losetup", {"--find", "--show", "--partscan", image});
    if (!out.ok()) {
      error_ = out.err->Message();
      return;
    }
    path_ = std::string(base::TrimSpace(out.out));
  }
  ~PartedLoop() {
    if (!path_.empty()) {
      for (int i = 0; i < 50 && !base::Output("losetup", {"-d", path_}).ok(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ::unlink(image_.c_str());
  }
  PartedLoop(const PartedLoop&) = delete;
  PartedLoop& operator=(const PartedLoop&) = delete;

  const std::string& error() const { return error_; }
  const std::string& path() const { return path_; }
  std::string name() const { return fs::path(path_).filename().string(); }

 private:
  std::string image_, path_, error_;
};

// Runs work in a child process with a mount namespace of its own, in which
// mounts propagate nowhere; what work returns comes back as text, or an
// error text when the child could not get that far.
std::string InPrivateMounts(const std::function<std::string()>& work) {
  int fds[2];
  if (::pipe(fds) != 0) return "pipe failed";
  pid_t pid = ::fork();
  if (pid < 0) return "fork failed";
  if (pid == 0) {
    ::close(fds[0]);
    std::string text;
    if (::unshare(CLONE_NEWNS) != 0) {
      text = "unshare failed";
    } else if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      text = "making / private failed";
    } else {
      text = work();
    }
    (void)!::write(fds[1], text.data(), text.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string text;
  char buf[4096];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return text;
}

// A file system on the whole disk, mounted at /home, beside a partition the
// kernel still lists from the table that file system overwrote: the gate
// must see the mount and refuse even with -important, as it does for a
// /home on a partition.
TEST(EraseGateHost, AWholeDiskFileSystemAtHomeBesideAStalePartitionIsRefused) {
  PLATTERLY_REQUIRE_ROOT();
  TempDir dir;
  PartedLoop loop(dir / "disk.img", 64 << 20);
  ASSERT_EQ(loop.error(), "");
  // partx, since the kernel's own re-read of the table does not take
  // everywhere (in containers, say).
  auto parted = base::Exec(base::Context(), "sh",
                           {"-c", "echo 'type=83' | sfdisk -q " + loop.path() +
                                      " && partx --update " + loop.path()});
  ASSERT_FALSE(parted.err) << parted.err->Message();
  const std::string stale = loop.name() + "p1";
  for (int i = 0; i < 50 && !fs::exists("/sys/class/block/" + stale); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_TRUE(fs::exists("/sys/class/block/" + stale)) << "premise: the partition is listed";
  auto made = base::Exec(base::Context(), "mkfs.ext4", {"-q", "-F", "-L", "HOME", loop.path()});
  ASSERT_FALSE(made.err) << made.err->Message();
  ASSERT_TRUE(fs::exists("/sys/class/block/" + stale)) << "premise: the entry stays after mkfs";

  const std::string got = InPrivateMounts([&]() -> std::string {
    if (::mount(loop.path().c_str(), "/home", "ext4", 0, nullptr) != 0) return "mount failed";
    App a;
    a.Sys = std::make_shared<linux::System>();
    a.Texts = system::LinuxTexts;
    a.Executable = [] { return base::Result<std::string>(fs::read_symlink("/proc/self/exe").string()); };
    std::string text;
    auto volumes = a.Sys->DiskVolumes(base::Context(), loop.name());
    if (!volumes) return "volumes: " + volumes.error().Message();
    for (const auto& v : *volumes)
      text += v.ID + "=" + v.Name + " at " + v.MountPoint + (v.System() ? " (system)" : "") + "\n";
    disk::Disk d;
    d.ID = loop.name();
    auto gate = checkErasable(a, base::Context(), d, d.ID, true, kWipeAction);
    text += gate ? "erasable" : gate.error().Message();
    return text;
  });
  EXPECT_EQ(got, loop.name() + "=HOME at /home (system)\n" + loop.name() + " holds the running system");
}

// The erase question about a real disk whose backup volume has a label
// outside ASCII, one with a bidirectional control, or one with blanks, a
// quote, a backslash and "$": the volumes are listed by their labels as
// their file systems hold them, and the name asked for is that label as it
// shows (the control dropped), which typed lets the erase go on.
TEST(EraseGateHost, TheQuestionAsksForTheBackupVolumesLabelAsItIs) {
  PLATTERLY_REQUIRE_ROOT();
  struct Case {
    std::string label, asked;
  } cases[] = {
      {"Donn\u00e9es", "Donn\u00e9es"},
      {"\u05d2\u05d9\u05d1\u05d5\u05d9", "\u05d2\u05d9\u05d1\u05d5\u05d9"},
      {"Back\u202eups", "Backups"},
      {"a \"b\\c $d", "a \"b\\c $d"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.asked);
    TempDir dir;
    PartedLoop loop(dir / "disk.img", 32 << 20);
    ASSERT_EQ(loop.error(), "");
    ASSERT_EQ(linux::testing::MakePartitions(loop.path(), 2, 12 << 20), "");
    for (const auto& [part, label] : {std::pair{loop.path() + "p1", c.label},
                                      std::pair{loop.path() + "p2", std::string("Other")}}) {
      auto made = linux::RunTool(base::Context(), "mkfs.ext4", {"-q", "-F", "-L", label, part});
      ASSERT_FALSE(made.err) << made.err->Message();
    }
    const std::string mnt = dir / "mnt";
    fs::create_directories(mnt);

    const std::string got = InPrivateMounts([&]() -> std::string {
      if (::mount((loop.path() + "p1").c_str(), mnt.c_str(), "ext4", 0, nullptr) != 0)
        return "mount failed";
      fs::create_directories(mnt + "/Backups.backupdb");
      std::istringstream in(loop.name() + "\n" + c.asked + "\n");
      std::ostringstream out;
      App a;
      a.Sys = std::make_shared<linux::System>();
      a.Texts = system::LinuxTexts;
      a.Stdin = &in;
      a.Stdout = &out;
      disk::Disk d;
      d.ID = loop.name();
      const EraseAnswer answer = askErase(a, base::Context(), d);
      return out.str() + (answer.OK && answer.Important ? "[erase]" : "[nothing]");
    });
    EXPECT_EQ(got, "  On it now:\n"
                   "    • " + c.asked + "  (12.6 MB)\n"
                   "    • Other  (12.6 MB)\n"
                   "\n"
                   "Type " + loop.name() + " to erase it: \n"
                   "  Careful: " + loop.name() + " holds Time Machine backups (“" + c.asked + "”).\n"
                   "Type “" + c.asked + "” to erase it anyway: \n"
                   "[erase]");
  }
}

}  // namespace
}  // namespace platterly::cli
