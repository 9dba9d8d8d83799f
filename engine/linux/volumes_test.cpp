#include "linux/volumes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/sysmacros.h>

#include "linux/test_support.h"

namespace platterly::linux {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::Call;
using testing::Failed;
using testing::FakeRunner;
using testing::FakeStat;
using testing::Tree;

std::vector<std::string> Names(const std::vector<disk::Volume>& vs) {
  std::vector<std::string> out;
  for (const auto& v : vs) out.push_back(v.ID + "=" + v.Name);
  return out;
}

// A label as `blkid -o export` writes it: bytes from 0x80 up as "M-" and
// the byte less 0x80, controls as "^" and a letter, and a backslash before
// blanks, quotes, "$", "`", "<", ">" and backslashes.
std::string Exported(std::string_view label) {
  std::string out;
  for (char c : label) {
    auto ch = static_cast<unsigned char>(c);
    if (ch >= 0x80) {
      out += "M-";
      ch -= 0x80;
    }
    if (ch < 0x20 || ch == 0x7F) {
      out += '^';
      ch ^= 0x40;
    }
    if (std::string_view(" \\\"'$`<>").find(static_cast<char>(ch)) != std::string_view::npos) out += '\\';
    out += static_cast<char>(ch);
  }
  return out;
}

TEST(ParseBlkid, ReadsLabelsAndTypesPerDevice) {
  auto info = ParseBlkid(
      "DEVNAME=/dev/sdb1\nLABEL=MY\\ D\\$K\nUUID=1\nTYPE=vfat\n\n"
      "DEVNAME=/dev/sdb2\nTYPE=swap\n");
  ASSERT_EQ(info.size(), 2u);
  EXPECT_EQ(info["/dev/sdb1"].label, "MY D$K");
  EXPECT_EQ(info["/dev/sdb1"].type, "vfat");
  EXPECT_EQ(info["/dev/sdb2"].label, "");
  EXPECT_EQ(info["/dev/sdb2"].type, "swap");
}

// The system disk sda: root file system on sda1, swap on sda2. The USB disk
// sdb: an encrypted /home on sdb1 (dm-0 over it), a backup stick volume on
// sdb2. The NVMe disk: an unused partition without a file system.
class DiskVolumesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    media = tree.dir / "media-stick";
    std::filesystem::create_directories(media + "/Backups.backupdb");
    tree.Mounts("27 1 8:1 / / rw,relatime - ext4 /dev/sda1 rw\n"
                "60 27 253:0 / /home rw - ext4 /dev/mapper/secret rw\n"
                "61 27 8:18 / " + media + " rw - exfat /dev/sdb2 rw\n");
    tree.Swaps("/dev/sda2 partition 1024 0 -2\n");
    const std::string dev = tree.paths.dev;
    filesystems = {{dev + "/sda1", {"ext4", "rootfs"}},
                   {dev + "/sda2", {"swap", ""}},
                   {dev + "/sdb1", {"crypto_LUKS", ""}},
                   {dev + "/sdb2", {"exfat", "STICK"}}};
    run.answer = [this](const Call& c) { return Blkid(c); };
  }
  // blkid over the table of file systems: the export of every device asked
  // about that holds one (labels in export's notation), or one label raw.
  base::RunOutput Blkid(const Call& c) const {
    std::string out;
    if (c.args.size() == 6 && c.args[0] == "-d") {
      auto it = filesystems.find(c.args[5]);
      if (it != filesystems.end() && !it->second.label.empty()) out = it->second.label + "\n";
    } else {
      for (const auto& dev : c.args) {
        auto it = filesystems.find(dev);
        if (it == filesystems.end()) continue;
        out += "DEVNAME=" + dev + "\n";
        if (!it->second.label.empty()) out += "LABEL=" + Exported(it->second.label) + "\n";
        out += "TYPE=" + it->second.type + "\n\n";
      }
    }
    if (out.empty()) return Failed("blkid: exit status 2");
    base::RunOutput r;
    r.out = out;
    return r;
  }
  base::Result<std::vector<disk::Volume>> List(const std::string& id) {
    return DiskVolumes(base::Context(), tree.paths, run.Runner(), stat, id);
  }

  Tree tree;
  FakeRunner run;
  std::map<std::string, FileSystemInfo> filesystems;  // device path -> type, label
  // loop0's image lives on a disk these tests do not list.
  StatDev stat = FakeStat({{"/srv/images/stick.img", makedev(250, 0)}});
  std::string media;
};

TEST_F(DiskVolumesTest, SystemDiskVolumesStartTheSystem) {
  auto vs = List("sda");
  ASSERT_TRUE(vs) << vs.error().Message();
  // An unlabelled volume that is in use is named by its identifier.
  EXPECT_THAT(Names(*vs), ElementsAre("sda1=rootfs", "sda2=sda2"));
  EXPECT_EQ((*vs)[0].MountPoint, "/");
  EXPECT_EQ((*vs)[0].Bytes, 262144 * 512);
  EXPECT_TRUE((*vs)[0].System());
  EXPECT_TRUE((*vs)[1].System()) << "active swap";
  EXPECT_THAT(run.calls, ElementsAre(Call{"blkid",
                                          {"-o", "export", tree.paths.dev + "/sda1",
                                           tree.paths.dev + "/sda2"},
                                          ""},
                                     Call{"blkid",
                                          {"-d", "-o", "value", "-s", "LABEL",
                                           tree.paths.dev + "/sda1"},
                                          ""}));
}

// Labels come as the file system holds them, whatever blkid's export makes
// of them: letters outside ASCII (which export writes in its "M-"
// notation), blanks, quotes, backslashes and "$", controls and line breaks
// (left for the printers to drop), bytes that are no UTF-8 (left for the
// writers to replace), and text that looks like another device's facts.
TEST_F(DiskVolumesTest, LabelsReadAsTheFileSystemHoldsThem) {
  const std::string labels[] = {
      "Donn\u00e9es",
      "\u05d2\u05d9\u05d1\u05d5\u05d9",
      "Back\u202eups",
      "a \"b\\c$d",
      "M-CM-)",  // typed so: export writes it just as it writes "é"
      "two\nlines",
      "Caf\x82",  // a FAT label in code page 850
      "X\n\nDEVNAME=/dev/sda1\nLABEL=rootfs",
  };
  for (const std::string& label : labels) {
    SCOPED_TRACE(label);
    filesystems[tree.paths.dev + "/sdb2"] = {"exfat", label};
    auto vs = List("sdb");
    ASSERT_TRUE(vs) << vs.error().Message();
    ASSERT_EQ(vs->size(), 2u);
    EXPECT_EQ((*vs)[1].Name, label);
  }
}

TEST_F(DiskVolumesTest, StackedSystemMountsAndBackupsCount) {
  auto vs = List("sdb");
  ASSERT_TRUE(vs) << vs.error().Message();
  ASSERT_THAT(Names(*vs), ElementsAre("sdb1=sdb1", "sdb2=STICK"));
  // /home lives on dm-0, which is stacked on sdb1.
  EXPECT_EQ((*vs)[0].MountPoint, "/home");
  EXPECT_TRUE((*vs)[0].System());
  EXPECT_FALSE((*vs)[1].System());
  EXPECT_EQ((*vs)[1].MountPoint, media);
  EXPECT_TRUE((*vs)[1].Backup);
  EXPECT_TRUE(disk::Important(*vs).System);
}

// The kernel keeps listing the partitions of a table that a file system on
// the whole disk has since overwritten. Whatever uses the whole disk itself
// counts beside them; a whole disk nobody uses is no volume of its own.
TEST_F(DiskVolumesTest, TheWholeDiskCountsBesideItsPartitions) {
  struct Case {
    std::string what, mounts, swaps;
    std::vector<std::string> names;
    std::string mount_point;
    bool system;
  } cases[] = {
      {"ext4 on the whole disk mounted at /home", "70 1 8:16 / /home rw - ext4 /dev/sdb rw\n", "",
       {"sdb=sdb", "sdb1=sdb1", "sdb2=STICK"}, "/home", true},
      {"swap on the whole disk", "", "/dev/sdb partition 1024 0 -2\n",
       {"sdb=sdb", "sdb1=sdb1", "sdb2=STICK"}, "", true},
      {"mounted elsewhere", "70 1 8:16 / /mnt/data rw - ext4 /dev/sdb rw\n", "",
       {"sdb=sdb", "sdb1=sdb1", "sdb2=STICK"}, "/mnt/data", false},
      {"not in use", "", "", {"sdb1=sdb1", "sdb2=STICK"}, "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    tree.Mounts(c.mounts);
    tree.Swaps(c.swaps);
    run.calls.clear();
    auto vs = List("sdb");
    ASSERT_TRUE(vs) << vs.error().Message();
    ASSERT_EQ(Names(*vs), c.names);
    if (c.names.size() < 3) continue;
    EXPECT_EQ((*vs)[0].MountPoint, c.mount_point);
    EXPECT_EQ((*vs)[0].System(), c.system);
    EXPECT_EQ((*vs)[0].Bytes, BlockBytes(*FindBlock(tree.paths, "sdb")));
    // blkid is asked about the whole disk too.
    ASSERT_FALSE(run.calls.empty());
    EXPECT_EQ(run.calls[0].args[2], tree.paths.dev + "/sdb");
  }
}

TEST_F(DiskVolumesTest, UnusedPartitionsWithoutFileSystemAreNoVolumes) {
  auto vs = List("nvme0n1");
  ASSERT_TRUE(vs) << vs.error().Message();
  EXPECT_THAT(*vs, IsEmpty());
}

TEST_F(DiskVolumesTest, RootOnALoopFileMakesTheDiskHoldingTheFileASystemDisk) {
  // / is on loop0, whose image file lives on sdb2's file system.
  stat = FakeStat({{"/srv/images/stick.img", makedev(8, 18)}});
  tree.Mounts("27 1 7:0 / / rw - ext4 /dev/loop0 rw\n"
              "28 27 8:18 / /srv rw - exfat /dev/sdb2 rw\n");
  auto vs = List("sdb");
  ASSERT_TRUE(vs) << vs.error().Message();
  ASSERT_THAT(Names(*vs), ElementsAre("sdb1=sdb1", "sdb2=STICK"));
  EXPECT_EQ((*vs)[1].MountPoint, "/srv");
  EXPECT_TRUE((*vs)[1].System());
  EXPECT_FALSE((*vs)[0].System()) << "dm-0 over sdb1 is not mounted now";
}

TEST_F(DiskVolumesTest, FailsClosed) {
  {
    FakeRunner broken;
    broken.answer = [](const Call&) { return Failed("blkid: cannot open cache"); };
    auto vs = DiskVolumes(base::Context(), tree.paths, broken.Runner(), stat, "sda");
    ASSERT_FALSE(vs);
    EXPECT_EQ(vs.error().Message(), "blkid: cannot open cache");
  }
  std::filesystem::remove(tree.paths.proc + "/swaps");
  EXPECT_FALSE(List("sda")) << "without /proc/swaps nobody knows whether the disk holds swap";
  auto missing = List("sdz");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message(), "disk sdz not found");
}

class VolumesTest : public ::testing::Test {
 protected:
  // loop0's image lives on a disk these tests do not touch.
  Volumes Make() {
    return Volumes(tree.paths, run.Runner(), run.InputRunner(),
                   FakeStat({{"/srv/images/stick.img", makedev(254, 0)}}));
  }
  Tree tree;
  FakeRunner run;
};

TEST_F(VolumesTest, UnmountRemembersAndMountPutsBackExactly) {
  tree.Mounts(
      "27 1 254:0 / / rw - ext4 /dev/vda rw\n"
      "40 27 259:1 / /mnt/a rw,relatime - ext4 /dev/nvme0n1p1 rw,errors=remount-ro\n"
      "41 27 259:1 /sub /mnt/b rw,relatime - ext4 /dev/nvme0n1p1 rw,errors=remount-ro\n");
  Volumes v = Make();
  ASSERT_TRUE(v.Unmount("nvme0n1"));
  // Innermost (latest) first.
  EXPECT_THAT(run.calls, ElementsAre(Call{"umount", {"/mnt/b"}, ""}, Call{"umount", {"/mnt/a"}, ""}));
  run.calls.clear();

  // The file-system options are offered back; this mount program refuses
  // them, so the mount's own options are used.
  run.answer = [](const Call& c) {
    for (const auto& a : c.args)
      if (a.find("errors=") != std::string::npos) return Failed("mount: bad option");
    return base::RunOutput{};
  };
  ASSERT_TRUE(v.Mount("nvme0n1"));
  const std::string dev = tree.paths.dev + "/nvme0n1p1";
  EXPECT_THAT(run.calls,
              ElementsAre(Call{"mount", {"-t", "ext4", "-o", "rw,relatime,errors=remount-ro", dev, "/mnt/a"}, ""},
                          Call{"mount", {"-t", "ext4", "-o", "rw,relatime", dev, "/mnt/a"}, ""},
                          Call{"mount", {"--bind", "/mnt/a/sub", "/mnt/b"}, ""}));
  run.calls.clear();
  ASSERT_TRUE(v.Mount("nvme0n1"));
  EXPECT_THAT(run.calls, IsEmpty()) << "what was put back is forgotten";
}

TEST_F(VolumesTest, AFailedUnmountPutsBackWhatWasAlreadyUnmounted) {
  tree.Mounts(
      "40 1 8:1 / /mnt/one rw - ext4 /dev/sda1 rw\n"
      "41 1 8:2 / /mnt/two rw - ext4 /dev/sda2 rw\n");
  run.answer = [](const Call& c) {
    if (c.program == "umount" && c.args[0] == "/mnt/one") return Failed("umount: /mnt/one: target is busy.");
    return base::RunOutput{};
  };
  Volumes v = Make();
  auto r = v.Unmount("sda");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "umount: /mnt/one: target is busy.");
  EXPECT_THAT(run.calls, ElementsAre(Call{"umount", {"/mnt/two"}, ""}, Call{"umount", {"/mnt/one"}, ""},
                                     Call{"mount", {"-t", "ext4", "-o", "rw", tree.paths.dev + "/sda2", "/mnt/two"}, ""}));
  run.calls.clear();
  ASSERT_TRUE(v.Mount("sda"));
  EXPECT_THAT(run.calls, IsEmpty());
}

TEST_F(VolumesTest, BusyDisksAreRefusedBeforeAnyTool) {
  struct Case {
    std::string what, disk, swaps, mounts;
    dev_t image_on;  // st_dev of loop0's image file
    std::string error;
  } cases[] = {
      {"a device stacked on a partition", "sdb", "", "", makedev(254, 0),
       "sdb is in use: sdb1 is used by dm-0"},
      {"active swap", "sda", "/dev/sda2 partition 1 0 -2\n", "", makedev(254, 0),
       "sda is in use: sda2 is active swap"},
      {"a loop device over a file on a partition", "sda", "",
       "40 1 8:1 / /srv rw - ext4 /dev/sda1 rw\n", makedev(8, 1),
       "sda is in use: sda1 is used by loop0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    tree.Swaps(c.swaps);
    tree.Mounts(c.mounts);
    run.calls.clear();
    Volumes v(tree.paths, run.Runner(), run.InputRunner(),
              FakeStat({{"/srv/images/stick.img", c.image_on}}));
    auto u = v.Unmount(c.disk);
    ASSERT_FALSE(u);
    EXPECT_EQ(u.error().Message(), c.error);
    auto f = v.Format(c.disk, {disk::kExFAT, "X", 0});
    ASSERT_FALSE(f);
    EXPECT_EQ(f.error().Message(), c.error);
    EXPECT_THAT(run.calls, IsEmpty());
  }
}

TEST_F(VolumesTest, FormatPartitionsThenMakesTheFileSystem) {
  tree.Node("nvme0n1p1");
  tree.Mounts("40 1 259:1 / /mnt/a rw - ext4 /dev/nvme0n1p1 rw\n");
  const std::string disk = tree.paths.dev + "/nvme0n1", part = tree.paths.dev + "/nvme0n1p1";
  const std::vector<std::string> sfdisk_args = {"--wipe", "always", "--wipe-partitions", "always", disk};
  struct Case {
    std::string what;
    disk::FormatSpec request;
    std::vector<Call> calls;
  } cases[] = {
      {"exFAT over the whole disk",
       {disk::kExFAT, "Untitled", 0},
       {{"umount", {"/mnt/a"}, ""},
        {"sfdisk", sfdisk_args, "label: dos\ntype=7\n"},
        {"partx", {"--update", disk}, ""},
        {"mkfs.exfat", {"-L", "Untitled", part}, ""}}},
      {"FAT32 of a given size, the rest left free",
       {disk::kFAT32, "MY DISK", 4000000000},
       {{"umount", {"/mnt/a"}, ""},
        {"sfdisk", sfdisk_args, "label: dos\nstart=2048, size=7812500, type=c\n"},
        {"partx", {"--update", disk}, ""},
        {"mkfs.vfat", {"-F", "32", "-n", "MY DISK", part}, ""}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    run.calls.clear();
    Volumes v = Make();
    ASSERT_TRUE(v.Format("nvme0n1", c.request));
    EXPECT_EQ(run.calls, c.calls);
  }
}

TEST_F(VolumesTest, FormatRefusesMacFileSystemsAndPassesToolErrorsOn) {
  Volumes v = Make();
  auto apfs = v.Format("nvme0n1", {disk::kAPFS, "X", 0});
  ASSERT_FALSE(apfs);
  EXPECT_EQ(apfs.error().Message(), "APFS volumes cannot be made on Linux – use exfat or fat32");
  auto hfs = v.Format("nvme0n1", {disk::kHFS, "X", 0});
  ASSERT_FALSE(hfs);
  EXPECT_EQ(hfs.error().Message(),
            "Mac OS Extended (Journaled) volumes cannot be made on Linux – use exfat or fat32");
  EXPECT_THAT(run.calls, IsEmpty());

  run.answer = [](const Call& c) {
    if (c.program == "sfdisk") return Failed("sfdisk: cannot open /dev/nvme0n1: Permission denied");
    return base::RunOutput{};
  };
  auto r = v.Format("nvme0n1", {disk::kExFAT, "X", 0});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "sfdisk: cannot open /dev/nvme0n1: Permission denied");

  // The kernel's partitions cannot be brought in line with the new table.
  run.calls.clear();
  run.answer = [](const Call& c) {
    if (c.program == "partx") return Failed("partx: /dev/zram0: failed to read partition table");
    return base::RunOutput{};
  };
  auto z = v.Format("zram0", {disk::kExFAT, "X", 0});
  ASSERT_FALSE(z);
  EXPECT_EQ(z.error().Message(), "partx: /dev/zram0: failed to read partition table");
  ASSERT_EQ(run.calls.size(), 2u);
  EXPECT_EQ(run.calls[1], (Call{"partx", {"--update", tree.paths.dev + "/zram0"}, ""}));
}

}  // namespace
}  // namespace platterly::linux
