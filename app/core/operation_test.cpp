/*
 * Checks the operations an app can run on a disk: the argument list each one produces, its id, its
 * title, and how two operations compare. Two small disk builders feed both tests, one disk without
 * volumes and one with a system volume. The first test walks a table of expected values, and the
 * second covers equality and use in a hash set.
 */
#include "core/operation.h"

#include <QSet>

#include <gtest/gtest.h>

namespace platterly::app {
namespace {

Disk PlainDisk() {
  // Volumes stay at their default here; the destructive operations built from this disk are
  // expected without -important.
  Disk d;
  d.id = QStringLiteral("disk4");
  d.model = QStringLiteral("Stick");
  d.protocol = QStringLiteral("USB");
  return d;
}

// An external disk whose only volume has the system role.
Disk SystemDisk() {
  // Starting from PlainDisk keeps the id disk4, so any difference in the expected arguments comes
  // from the added volume alone.
  Disk d = PlainDisk();
  Disk::Volume v;
  v.id = QStringLiteral("disk4s1");
  v.name = QStringLiteral("Macintosh HD");
  v.system = true;
  d.volumes = std::vector{v};
  return d;
}

// The command lines the helper accepts; the engine's machine-mode commands
// they name are those of its `--json` interface.
TEST(Operation, CommandLinesIdsAndTitles) {
  const Disk plain = PlainDisk();
  const Disk important = SystemDisk();
  struct Case {
    const char* what;
    Operation op;
    // Compared element by element, so order matters and a path or name with spaces must remain a
    // single entry, with no quoting or splitting.
    QStringList args;
    const char* id;
    const char* title;
  };
  // Repair starts from five elements and adds two per range, a -range flag and a start:end pair,
  // so two ranges give 5 + 2 * 2 = 9. No range list and an empty one must give the same command.
  // The second range starts at 5000000000, which does not fit in 32 bits, so it also catches
  // truncated offsets. For the system disk, -important comes last for capacity, format and wipe,
  // while repair must leave it out.
  const Case cases[] = {
      {"SMART over USB", Operation::readUSB(plain), {"usb", "--json", "disk4"}, "usb-disk4",
       "Reading SMART over USB"},
      {"read test", Operation::readTest(plain), {"test", "--json", "disk4"}, "test-disk4",
       "Read test"},
      {"full scan", Operation::fullScan(plain), {"test", "--json", "disk4", "-full"},
       "full-disk4", "Full surface scan"},
      {"rescue keeps the image path whole",
       Operation::rescue(plain, QStringLiteral("/home/pat/My Rescue/disk4.img")),
       {"rescue", "--json", "disk4", "/home/pat/My Rescue/disk4.img"}, "rescue-disk4",
       "Rescue copy"},
      {"whole-disk repair: exactly five elements", Operation::repair(plain, std::nullopt),
       {"repair", "--json", "disk4", "-confirm", "disk4"}, "repair-disk4",
       "Repair unreadable sectors"},
      {"repair with an empty range list", Operation::repair(plain, std::vector<RepairRange>{}),
       {"repair", "--json", "disk4", "-confirm", "disk4"}, "repair-disk4",
       "Repair unreadable sectors"},
      {"repair with two ranges: nine elements",
       Operation::repair(plain, std::vector<RepairRange>{{0, 1048576}, {5000000000, 5000004096}}),
       {"repair", "--json", "disk4", "-confirm", "disk4", "-range", "0:1048576", "-range",
        "5000000000:5000004096"},
       "repair-disk4", "Repair unreadable sectors"},
      {"repair of an important disk gets no -important",
       Operation::repair(important, std::nullopt),
       {"repair", "--json", "disk4", "-confirm", "disk4"}, "repair-disk4",
       "Repair unreadable sectors"},
      {"capacity test", Operation::capacity(plain),
       {"capacity", "--json", "disk4", "-confirm", "disk4"}, "capacity-disk4", "Capacity test"},
      {"capacity test of an important disk", Operation::capacity(important),
       {"capacity", "--json", "disk4", "-confirm", "disk4", "-important"}, "capacity-disk4",
       "Capacity test"},
      {"format: a name with spaces stays one element",
       Operation::format(plain, FormatOptions{FileSystemChoice::fat32, QStringLiteral("MY  DISK")}),
       {"format", "--json", "disk4", "-confirm", "disk4", "-fs", "fat32", "-name", "MY  DISK"},
       "format-disk4", "Erase"},
      {"format of a disk whose only volume is a system volume ends with -important",
       Operation::format(important, FormatOptions{FileSystemChoice::exfat, QStringLiteral("Stick")}),
       {"format", "--json", "disk4", "-confirm", "disk4", "-fs", "exfat", "-name", "Stick",
        "-important"},
       "format-disk4", "Erase"},
      {"wipe with a sample on a disk without volumes", Operation::wipe(plain, false),
       {"wipe", "--json", "disk4", "-confirm", "disk4", "-verify", "sample"}, "wipe-disk4",
       "Erase securely"},
      {"full wipe of an important disk", Operation::wipe(important, true),
       {"wipe", "--json", "disk4", "-confirm", "disk4", "-verify", "full", "-important"},
       "wipe-disk4", "Erase securely"},
      {"used-drive check", Operation::inspect(plain), {"inspect", "--json", "disk4"},
       "inspect-disk4", "Used-drive check"},
      {"benchmark", Operation::bench(plain), {"bench", "--json", "disk4"}, "bench-disk4",
       "Benchmark"},
  };
  for (const Case& c : cases) {
    // EXPECT_EQ lets the loop continue after a mismatch, and the streamed text tells which row
    // failed.
    EXPECT_EQ(c.op.arguments(), c.args) << c.what;
    EXPECT_EQ(c.op.id(), QLatin1String(c.id)) << c.what;
    EXPECT_EQ(c.op.title(), QLatin1String(c.title)) << c.what;
  }
}

TEST(Operation, EqualityAndIdentity) {
  const Disk d = PlainDisk();
  EXPECT_NE(Operation::readTest(d), Operation::fullScan(d));
  EXPECT_NE(Operation::readTest(d).id(), Operation::fullScan(d).id())
      << "a read test and a full scan of one disk have different identities";
  // "test-" has 5 characters and "inspect-" has 8, so both calls to mid leave "disk4".
  EXPECT_EQ(Operation::readTest(d).id().mid(5), Operation::inspect(d).id().mid(8))
      << "ids differ only by their prefix";

  // Equality is finer than the id: the table expects wipe-disk4 for both a sampled and a full
  // wipe, yet the two must compare unequal.
  EXPECT_EQ(Operation::wipe(d, true), Operation::wipe(d, true));
  EXPECT_NE(Operation::wipe(d, true), Operation::wipe(d, false));
  EXPECT_NE(Operation::rescue(d, QStringLiteral("/a.img")), Operation::rescue(d, QStringLiteral("/b.img")));
  // Both ranges start at 0 and differ only in their end, so the end must take part in the
  // comparison.
  EXPECT_NE(Operation::repair(d, std::vector<RepairRange>{{0, 1}}),
            Operation::repair(d, std::vector<RepairRange>{{0, 2}}));
  EXPECT_NE(Operation::format(d, {FileSystemChoice::exfat, QStringLiteral("A")}),
            Operation::format(d, {FileSystemChoice::fat32, QStringLiteral("A")}));
  // The copy keeps the id disk4, so only the model can make the two benchmarks unequal.
  Disk other = d;
  other.model = QStringLiteral("Other");
  EXPECT_NE(Operation::bench(d), Operation::bench(other)) << "every field of the disk counts";

  // QSet needs a hash that agrees with equality. The repeated full wipe collapses into one entry,
  // leaving full wipe, sampled wipe and repair.
  QSet<Operation> set{Operation::wipe(d, true), Operation::wipe(d, true), Operation::wipe(d, false),
                      Operation::repair(d, std::vector<RepairRange>{{0, 1}})};
  EXPECT_EQ(set.size(), 3);
  // The lookup uses a freshly built repair, so it succeeds only if hash and equality go by the
  // range values.
  EXPECT_TRUE(set.contains(Operation::repair(d, std::vector<RepairRange>{{0, 1}})));
}

}  // namespace
}  // namespace platterly::app
