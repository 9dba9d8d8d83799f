/*
 * Checks the two parsers on literal text, then the walks up and down the device stacks on a
 * fixture tree. Tree supplies the sysfs, mount and swap files, and FakeStat maps file paths to the
 * device numbers of their file systems, so a test places an image or swap file on a disk by
 * choosing a number. The failure tests matter as much as the others: they hold the code to
 * returning an error where a fact is unavailable.
 */
#include "linux/mounts.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/sysmacros.h>

#include "linux/test_support.h"

namespace platterly::linux {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::FakeStat;
using testing::Tree;

// The separator is at index 7 in the first line and at index 6 in the other two, so both layouts
// are covered. The doubled backslash puts a literal \040 into the text.
TEST(ParseMountInfo, ReadsFieldsAndDecodesEscapes) {
  // Optional fields (shared:N) stand between the options and the "-".
  auto m = ParseMountInfo(
      "27 1 254:0 / / rw,relatime shared:1 - ext4 /dev/vda rw,discard\n"
      "40 27 8:17 /photos /media/My\\040Stick rw,nosuid - exfat /dev/sdb1 rw,fmask=0022\n"
      "41 27 0:25 / /run rw - tmpfs tmpfs rw,size=10k\n");
  ASSERT_TRUE(m) << m.error().Message();
  ASSERT_EQ(m->size(), 3u);
  EXPECT_EQ((*m)[0].number, makedev(254, 0));
  EXPECT_EQ((*m)[0].target, "/");
  EXPECT_EQ((*m)[0].fstype, "ext4");
  EXPECT_EQ((*m)[0].source, "/dev/vda");
  EXPECT_EQ((*m)[1].root, "/photos");
  EXPECT_EQ((*m)[1].target, "/media/My Stick");
  EXPECT_EQ((*m)[1].options, "rw,nosuid");
  EXPECT_EQ((*m)[1].super_options, "rw,fmask=0022");
  // Major 0 has to be accepted, as it is the normal number of a file system without a device.
  EXPECT_EQ((*m)[2].number, makedev(0, 25));
}

// The inputs in turn lack the "-" separator, have an id that is no number, and have a device
// number without a colon.
TEST(ParseMountInfo, RefusesWhatItCannotRead) {
  // Failing closed: a line that cannot be read is an error, never skipped.
  for (const char* text : {"27 1 254:0 / / rw\n", "x 1 254:0 / / rw - ext4 /dev/vda rw\n",
                           "27 1 254 / / rw - ext4 /dev/vda rw\n"}) {
    auto m = ParseMountInfo(text);
    ASSERT_FALSE(m) << text;
    EXPECT_THAT(m.error().Message(), ::testing::StartsWith("mountinfo line 1: "));
  }
}

// The heading is separated by tabs and the entries by both blanks and tabs, so this also covers
// splitting on mixed runs.
TEST(ParseSwaps, SkipsTheHeading) {
  auto s = ParseSwaps(
      "Filename\t\t\t\tType\t\tSize\t\tUsed\t\tPriority\n"
      "/dev/sda2                               partition\t1048572\t\t0\t\t-2\n"
      "/swap\\040file                          file\t\t1048572\t\t0\t\t-3\n");
  ASSERT_TRUE(s);
  ASSERT_EQ(s->size(), 2u);
  EXPECT_EQ((*s)[0].path, "/dev/sda2");
  EXPECT_EQ((*s)[0].type, "partition");
  EXPECT_EQ((*s)[1].path, "/swap file");
  EXPECT_EQ((*s)[1].type, "file");
}

// The fixture's stacks: dm-0 over sdb1; loop0 over /srv/images/stick.img.
TEST(DisksOfNumber, FollowsPartitionsStacksAndLoopFilesDownToDisks) {
  Tree tree;
  tree.Mounts(
      "27 1 259:1 / / rw - ext4 /dev/nvme0n1p1 rw\n"
      "50 27 0:40 / /data rw - btrfs /dev/sda2 rw\n"
      "51 27 0:25 / /run rw - tmpfs tmpfs rw\n");
  // The image file lives on the NVMe disk's file system.
  auto stat = FakeStat({{"/srv/images/stick.img", makedev(259, 1)}});
  // 0:40 is looked up in the mount table, giving /dev/sda2 and then sda. 7:0 goes to the image's
  // file system, 259:1, and on to nvme0n1. 0:25 ends at the source "tmpfs", which is outside
  // /dev/, and 0:99 matches no mount; both give an empty list, not an error.
  struct Case {
    std::string what;
    dev_t number;
    std::vector<std::string> disks;
  } cases[] = {
      {"a partition", makedev(8, 17), {"sdb"}},
      {"a whole disk", makedev(8, 0), {"sda"}},
      {"device-mapper over a partition", makedev(253, 0), {"sdb"}},
      {"a loop device over a file", makedev(7, 0), {"nvme0n1"}},
      {"memory (zram)", makedev(252, 0), {}},
      {"btrfs's made-up number, through the mount table", makedev(0, 40), {"sda"}},
      {"a file system without a device", makedev(0, 25), {}},
      {"a made-up number nothing mounts", makedev(0, 99), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto disks = DisksOfNumber(tree.paths, stat, c.number);
    ASSERT_TRUE(disks) << disks.error().Message();
    EXPECT_EQ(*disks, c.disks);
  }
}

TEST(DisksOfNumber, FailsWhenTheChainCannotBeFollowed) {
  Tree tree;
  // The loop device's backing file cannot be examined (deleted, say).
  auto loop = DisksOfNumber(tree.paths, FakeStat({}), makedev(7, 0));
  ASSERT_FALSE(loop);
  // The expected text is the error of examining the file, not that of the later attempt to ask the
  // loop device.
  EXPECT_EQ(loop.error().Message(),
            "backing file of loop0: stat /srv/images/stick.img: no such file or directory");
  // A real device number sysfs does not know.
  auto unknown = DisksOfNumber(tree.paths, FakeStat({}), makedev(8, 99));
  // With a major other than 0, an unknown number is an error and never an empty list.
  ASSERT_FALSE(unknown);
  EXPECT_THAT(unknown.error().Message(), ::testing::HasSubstr("no block device 8:99"));
}

TEST(Usage, ConsumersFollowHoldersAndLoopFiles) {
  Tree tree;
  tree.Mounts("30 1 8:2 / /srv rw - ext4 /dev/sda2 rw\n");
  // ParseSwaps drops the first line of the file, so a heading has to precede this entry for SwapOn
  // to see it.
  tree.Swaps("/srv/swapfile file 1024 0 -2\n");
  // loop0's image and a swap file live on sda2's file system.
  auto stat = FakeStat({{"/srv/images/stick.img", makedev(8, 2)}, {"/srv/swapfile", makedev(8, 2)}});
  auto usage = Usage::Load(tree.paths, stat);
  ASSERT_TRUE(usage) << usage.error().Message();

  auto sda2 = FindBlock(tree.paths, "sda2");
  auto sdb1 = FindBlock(tree.paths, "sdb1");
  auto sda1 = FindBlock(tree.paths, "sda1");
  // Stops here if a fixture device is missing, before the results are dereferenced below.
  ASSERT_TRUE(sda2 && sdb1 && sda1);
  auto names = [&](const Block& b) {
    std::vector<std::string> out;
    auto c = usage->Consumers(b);
    // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a lambda
    // that returns one.
    EXPECT_TRUE(c);
    if (c)
      for (const auto& x : *c) out.push_back(x.name);
    return out;
  };
  // The block asked about comes first. loop0 is found through its image's number, 8:2, and dm-0
  // below through the holders of sdb1.
  EXPECT_THAT(names(*sda2), ElementsAre("sda2", "loop0"));
  EXPECT_THAT(names(*sdb1), ElementsAre("sdb1", "dm-0"));
  EXPECT_THAT(names(*sda1), ElementsAre("sda1"));
  EXPECT_TRUE(usage->SwapOn(*sda2));
  EXPECT_FALSE(usage->SwapOn(*sda1));
  ASSERT_EQ(usage->MountsOf(*sda2).size(), 1u);
  EXPECT_THAT(usage->MountsOf(*sda1), IsEmpty());
}

TEST(Usage, LoadFailsClosed) {
  struct Case {
    std::string what, swaps;
    bool remove_mountinfo;
  } cases[] = {
      {"no mount table", "", true},
      {"a swap device sysfs does not know", "/dev/sdq3 partition 1 0 -2\n", false},
      {"a swap file that cannot be examined", "/gone file 1 0 -2\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh tree for each case, since the first one deletes the mount table.
    Tree tree;
    tree.Swaps(c.swaps);
    if (c.remove_mountinfo) std::filesystem::remove(tree.paths.proc + "/self/mountinfo");
    // The loop device's image can be examined, so it cannot be the cause of a failure; only the
    // fault named in the case is left.
    auto stat = FakeStat({{"/srv/images/stick.img", makedev(8, 2)}});
    EXPECT_FALSE(Usage::Load(tree.paths, stat));
  }
}

}  // namespace
}  // namespace platterly::linux
