/*
 * Covers both halves of recognising a disk again: what ReadDisk records at the lookup, and how
 * Unlike compares that record with a later sighting. The Unlike cases are plain values built in
 * memory, so no block device is opened. The ReadDisk cases read file trees laid out like sysfs,
 * first the shared fixture and then a temporary folder whose diskseq text is varied.
 */
#include "linux/instance.h"

#include <sys/sysmacros.h>

#include <gtest/gtest.h>

#include "linux/discovery.h"
#include "linux/test_support.h"

namespace platterly::linux {
namespace {

// A stick looked up as sdb (8:16), disk sequence number 9, against what the
// device under the name shows when it is opened.
TEST(Unlike, TellsAnotherDiskUnderTheNameFromTheOneLookedUp) {
  disk::Disk stick;
  stick.ID = "sdb";
  stick.Model = "Flash Disk";
  stick.Size = 33554432;
  stick.USB = disk::USB{.Vendor = "Generic", .Product = "Flash Disk", .Serial = "AA00000000001"};
  stick.Instance = disk::Instance{.Device = makedev(8, 16), .Sequence = 9, .Serial = ""};
  // The baseline that agrees with stick in every compared field. The cases alter copies of it, so
  // a reported difference comes from the altered field. It leaves listed at its default of true.
  const Sighting same{.device = makedev(8, 16),
                      .sequence = 9,
                      .size = 33554432,
                      .model = "Flash Disk",
                      .usb = stick.USB,
                      .serial = ""};
  // A copy, so resetting its sequence leaves stick at 9. Together with unsequenced it takes Unlike
  // past the sequence comparison to the sysfs facts.
  disk::Disk old_kernel = stick;  // looked up where the kernel has no sequence numbers
  old_kernel.Instance->Sequence.reset();
  Sighting unsequenced = same;
  unsequenced.sequence.reset();

  struct Case {
    const char* what;
    disk::Disk looked_up;
    Sighting now;
    std::string why;  // "" when proved
  };
  // Takes the sighting by value and returns the changed copy; same and unsequenced stay intact for
  // the cases that follow.
  auto with = [](Sighting s, auto change) {
    change(s);
    return s;
  };
  disk::Disk unknown = stick;
  unknown.Instance.reset();
  // The full text is compared, so the table fixes both the wording and which difference is
  // reported. Equal sequence numbers end the check before model and USB are looked at, which is
  // why the second case passes with both altered. Size is compared earlier: 41943040 against
  // 33554432 is refused although both sides have sequence 9.
  const Case cases[] = {
      {"the same disk", stick, same, ""},
      {"the same disk, model and serials unread: the sequence number proves it", stick,
       with(same, [](Sighting& s) { s.model = "other"; s.usb.reset(); }), ""},
      {"another disk given the number", stick, with(same, [](Sighting& s) { s.sequence = 14; }),
       "its disk sequence number is 14 now, 9 when it was looked up"},
      {"the name on another number", stick, with(same, [](Sighting& s) { s.device = makedev(8, 32); }),
       "its device number is 8:32 now, 8:16 when it was looked up"},
      {"the same number and sequence, another size (a medium read anew)", stick,
       with(same, [](Sighting& s) { s.size = 41943040; }),
       "it holds 41943040 bytes now, 33554432 when it was looked up"},
      {"no sequence numbers: the same model, serials and size pass", old_kernel, unsequenced, ""},
      {"no sequence number at the opening either", stick, unsequenced, ""},
      {"no sequence numbers: another model", old_kernel,
       with(unsequenced, [](Sighting& s) { s.model = "QEMU HARDDISK"; }),
       "its model is \"QEMU HARDDISK\" now, \"Flash Disk\" when it was looked up"},
      {"no sequence numbers: another drive serial", old_kernel,
       with(unsequenced, [](Sighting& s) { s.serial = "S3Z9NB0K"; }),
       "its serial number is \"S3Z9NB0K\" now, \"\" when it was looked up"},
      {"no sequence numbers: another stick of the same make", old_kernel,
       with(unsequenced, [](Sighting& s) { s.usb->Serial = "AA00000000002"; }),
       "its USB device is another than when it was looked up"},
      {"no sequence numbers: sysfs lists nothing under the number", old_kernel,
       with(unsequenced, [](Sighting& s) { s.listed = false; }), "sysfs no longer lists its device number"},
      {"a disk this layer did not look up", unknown, same,
       "nothing was recorded at the lookup to compare it with"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Unlike(c.looked_up, c.now), c.why);
  }
}

// The lookup records what the opening is compared with: the number from
// sysfs, its diskseq attribute and the drive's serial.
TEST(ReadDisk, RecordsTheInstanceItFound) {
  testing::Tree tree;
  auto sata = FindBlock(tree.paths, "sda");
  // ASSERT rather than EXPECT, because the lines below dereference the result.
  ASSERT_TRUE(sata);
  auto d = ReadDisk(tree.paths, *sata);
  ASSERT_TRUE(d) << d.error().Message();
  ASSERT_TRUE(d->Instance);
  // The expected number and serial come from the same block instead of literals, so this checks
  // agreement with FindBlock and DriveSerial, whatever the fixture holds.
  EXPECT_EQ(d->Instance->Device, sata->number);
  EXPECT_EQ(d->Instance->Serial, DriveSerial(*sata));
  EXPECT_EQ(d->Instance->Sequence, std::nullopt) << "the fixture tree has no diskseq";

  // A disk folder of its own, with the diskseq attribute a kernel since
  // 5.15 has, and with texts that are no number.
  testing::TempDir dir;
  const std::string folder = dir / "devices/pci0000:00/0000:00:07.0/host9/target9:0:0/9:0:0:0/block/sdc";
  testing::WriteFile(folder + "/dev", "8:32\n");
  testing::WriteFile(folder + "/size", "100\n");
  Paths paths;
  // The Block is built by hand below, so FindBlock plays no part in these rounds.
  paths.sys = dir.path();
  // Text that is no number must leave the sequence empty rather than fail the lookup. "-3" matters
  // most: wrapped into 64 unsigned bits it would become 18446744073709551613 and be compared as a
  // real sequence number.
  for (const auto& [text, seq] : std::vector<std::pair<std::string, std::optional<std::uint64_t>>>{
           {"17\n", 17}, {"", std::nullopt}, {"x1\n", std::nullopt}, {"-3\n", std::nullopt}}) {
    SCOPED_TRACE(text);
    // Each round replaces the attribute before reading the disk again, so the result depends on
    // this round's text alone.
    testing::WriteFile(folder + "/diskseq", text);
    auto d = ReadDisk(paths, Block{"sdc", folder, false, makedev(8, 32)});
    ASSERT_TRUE(d) << d.error().Message();
    ASSERT_TRUE(d->Instance);
    // The device number is recorded even when diskseq is unusable; Unlike needs it in every
    // comparison.
    EXPECT_EQ(d->Instance->Device, makedev(8, 32));
    EXPECT_EQ(d->Instance->Sequence, seq);
  }
}

}  // namespace
}  // namespace platterly::linux
