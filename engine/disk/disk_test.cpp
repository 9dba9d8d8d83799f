/*
 * Checks the pure rules of disk/disk.h without touching a real disk: identifiers, USB speed and
 * serial text, volume flags, file-system tables and volume names. Most tests walk a table of
 * inputs and expected results, and a failed check prints the input it was working on. Error
 * messages are compared as whole strings, so rewording a message, or changing how it escapes a
 * character, breaks these tests just as a changed rule does. The tests share no state and can run
 * in any order.
 */
#include "disk/disk.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace platterly::disk {
namespace {

// Needed for characters of several bytes, since the fill constructor of std::string repeats only a
// single char. A count of zero or less gives an empty string.
std::string Repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST(NormalizeIDTest, AcceptsAndCanonicalises) {
  struct Case {
    const char* in;
    const char* want;
  };
  // Prefix removal comes before the check of the form: "/dev/rdisk4s2" loses "/dev/", then the
  // "r", and "disk4s2" is what gets matched and returned.
  const Case cases[] = {
      {"disk4", "disk4"},
      {"/dev/disk4", "disk4"},
      {"/dev/rdisk4", "disk4"},
      {"rdisk4", "disk4"},
      {"/dev/rdisk4s2", "disk4s2"},  // partition suffixes stay
      {"disk4s2s1", "disk4s2s1"},
      {"sdb", "sdb"},
      {"sdaa3", "sdaa3"},
      {"/dev/sdb1", "sdb1"},
      {"xvda", "xvda"},
      {"vdb2", "vdb2"},
      {"hdc", "hdc"},
      {"nvme0n1", "nvme0n1"},
      {"nvme0n1p1", "nvme0n1p1"},
      {"mmcblk0", "mmcblk0"},
      {"mmcblk0p1", "mmcblk0p1"},
  };
  for (const auto& c : cases) {
    auto got = NormalizeID(c.in);
    // The error text is streamed only when the assertion fails, so error() is not called on a
    // result that holds a value. The assertion also ends the test before the dereference below
    // could read a missing value.
    ASSERT_TRUE(got.has_value()) << c.in << ": " << got.error().Message();
    EXPECT_EQ(*got, c.want) << c.in;
    // IsID has to agree with NormalizeID, so both are asked about the same raw text, prefix
    // included.
    EXPECT_TRUE(IsID(c.in)) << c.in;
  }
}

TEST(NormalizeIDTest, RefusesWithQuotedRemainder) {
  struct Case {
    const char* in;
    const char* quoted;  // what the message shows
  };
  // The message quotes what is left after the prefixes are removed, not what was typed: "rdisk4x"
  // is reported as "disk4x", and "/dev/" as an empty pair of quotes. Quotes, backslashes and
  // control characters inside the text appear escaped.
  const Case cases[] = {
      {"disk", "\"disk\""},              // no number
      {"Disk4", "\"Disk4\""},            // case matters
      {" disk4", "\" disk4\""},          // no trimming
      {"disk4 ", "\"disk4 \""},
      {"/dev/", "\"\""},                 // empty remainder
      {"/dev/rdisk", "\"disk\""},        // message shows text after steps 1-2
      {"disk4s", "\"disk4s\""},          // suffix without number
      {"disk4p1", "\"disk4p1\""},
      {"rdisk4x", "\"disk4x\""},
      {"sd", "\"sd\""},                  // letters required
      {"sdB", "\"sdB\""},
      {"sdb1a", "\"sdb1a\""},
      {"nvme0", "\"nvme0\""},
      {"nvme0n1p", "\"nvme0n1p\""},
      {"mmcblk", "\"mmcblk\""},
      {"loop0", "\"loop0\""},
      {"disk\u0664", "\"disk\u0664\""},  // Arabic-Indic digit is not 0-9
      {"disk4\n", "\"disk4\\n\""},       // control characters escaped
      {"a\"b\\", "\"a\\\"b\\\\\""},
  };
  for (const auto& c : cases) {
    auto got = NormalizeID(c.in);
    ASSERT_FALSE(got.has_value()) << c.in;
    // The call above passes no example, so the message ends with the default, disk4, even for
    // Linux-style input such as "sdB".
    EXPECT_EQ(got.error().Message(),
              std::string(c.quoted) +
                  " is not a valid disk identifier (example: disk4)")
        << c.in;
    EXPECT_FALSE(IsID(c.in)) << c.in;
  }
}

TEST(WholeDiskTest, Table) {
  struct Case {
    const char* in;
    const char* want;
  };
  // The separator depends on the kind of name. For "disk4s2" the cut is at the first "s" after the
  // word "disk", whose own "s" must not count. For sdb2 the trailing digits go. The nvme and
  // mmcblk names themselves end in a digit, so only a "p" part may be removed; dropping digits
  // would damage "nvme0n1".
  const Case cases[] = {
      {"disk4s2", "disk4"},
      {"disk4s2s1", "disk4"},
      {"disk4", "disk4"},
      {"disks", "disk"},  // text before the first "s" after "disk"
      {"sdb2", "sdb"},
      {"sdb", "sdb"},
      {"xvdc10", "xvdc"},
      {"nvme0n1p2", "nvme0n1"},
      {"nvme0n1", "nvme0n1"},
      {"mmcblk0p1", "mmcblk0"},
      {"mmcblk0", "mmcblk0"},
      {"foo", "foo"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(WholeDisk(c.in), c.want) << c.in;
}

TEST(DiskTest, KindAndLocation) {
  Disk d;
  // These first two checks rely on the untouched defaults, SolidState absent and Internal false,
  // so they must stay ahead of the assignments.
  EXPECT_EQ(d.Kind(), "\u2013");
  EXPECT_EQ(d.Location(), "external");
  d.SolidState = true;
  d.Internal = true;
  EXPECT_EQ(d.Kind(), "SSD");
  EXPECT_EQ(d.Location(), "internal");
  // A present false must read differently from an absent value: testing only whether the optional
  // is filled would give "SSD" here.
  d.SolidState = false;
  EXPECT_EQ(d.Kind(), "HDD");
}

TEST(USBTest, SpeedString) {
  struct Case {
    int code;
    const char* want;
  };
  // Codes 6 and -1 lie just outside the known range on either side and must fall back to text that
  // shows the number.
  const Case cases[] = {
      {0, "USB 1 (1.5 Mbit/s)"}, {1, "USB 1 (12 Mbit/s)"},
      {2, "USB 2 (480 Mbit/s)"}, {3, "USB 3 (5 Gbit/s)"},
      {4, "USB 3 (10 Gbit/s)"},  {5, "USB 3 (20 Gbit/s)"},
      {6, "USB (speed code 6)"}, {-1, "USB (speed code -1)"},
  };
  for (const auto& c : cases) {
    USB u;
    u.Speed = c.code;
    EXPECT_EQ(u.SpeedString(), c.want) << c.code;
  }
}

TEST(USBTest, DriveSerial) {
  struct Case {
    const char* serial;
    const char* want;
    const char* why;
  };
  // Hex decoding is tried first, then the result must look like a drive serial. "2020533341423132"
  // decodes to two spaces and "S3AB12", which is trimmed to six characters and just long enough.
  // "12345678" is valid hex, but its first byte decodes to 0x12, a control character, so the raw
  // text is judged instead and fails for want of a letter.
  const Case cases[] = {
      {"53335A394E42304B", "S3Z9NB0K", "hex text of a drive serial"},
      {"53335a394e42304b", "S3Z9NB0K", "lower-case hex digits"},
      {"2020533341423132", "S3AB12", "decoded text is trimmed"},
      {"4142434431", "", "decodes to 5 characters: too short, raw not retried"},
      {"0000000000", "", "control bytes: raw tried, digits only"},
      {"AB12", "", "too short"},
      {"WD-WCC4E1234567", "WD-WCC4E1234567", "plain drive serial (odd length)"},
      {"A1B2C3", "A1B2C3", "not 8 bytes: raw, six characters"},
      {"A1B2C", "", "raw of five characters"},
      {"ABCDEFGH", "", "not hex: raw has no digit"},
      {"12345678", "", "decodes to control bytes; raw has no letter"},
      {"2020202020202020", "", "decodes to blanks only: raw has no letter"},
      {"ABCDEF123", "ABCDEF123", "odd length stays raw"},
      {"", "", "empty"},
  };
  for (const auto& c : cases) {
    USB u;
    u.Serial = c.serial;
    EXPECT_EQ(u.DriveSerial(), c.want) << c.serial << " (" << c.why << ")";
  }
}

TEST(VolumeTest, SystemVisibleImportant) {
  // Designated initialisers must follow the order of the fields in Volume; fields left out keep
  // their defaults.
  Volume data{.ID = "disk3s1", .Name = "Data", .Roles = {"Data"}};
  Volume sys{.ID = "disk3s5", .Name = "Macintosh HD", .Roles = {"System"}};
  Volume preboot{.ID = "disk3s2", .Name = "Preboot", .Roles = {"Preboot"}};
  // Has neither name nor roles, so the empty name alone makes it invisible.
  Volume unnamed{.ID = "disk4s1"};
  Volume tm{.ID = "disk5s2", .Name = "TM", .MountPoint = "/Volumes/TM",
            .Backup = true};
  Volume system_lower{.ID = "disk6s1", .Name = "x", .Roles = {"system"}};

  EXPECT_TRUE(sys.System());
  EXPECT_FALSE(system_lower.System());  // exact match only
  EXPECT_TRUE(data.Visible());
  EXPECT_TRUE(sys.Visible());
  EXPECT_FALSE(preboot.Visible());
  EXPECT_FALSE(unnamed.Visible());
  for (const char* role : {"Preboot", "Recovery", "VM", "Update", "xART",
                           "Hardware"}) {
    // The hidden role stands second, behind a harmless one, so a check of just the first role
    // would fail here.
    Volume v{.Name = "n", .Roles = {"Data", role}};
    EXPECT_FALSE(v.Visible()) << role;
  }

  struct Case {
    std::vector<Volume> vols;
    bool system;
    bool backup;
  };
  // In the last case the two flags come from different volumes, so the scan may not stop once one
  // of them is set.
  const Case cases[] = {
      {{}, false, false},
      {{data, unnamed}, false, false},
      {{data, sys}, true, false},
      {{tm}, false, true},
      {{sys, tm}, true, true},
  };
  for (const auto& c : cases) {
    auto f = Important(c.vols);
    EXPECT_EQ(f.System, c.system);
    EXPECT_EQ(f.Backup, c.backup);
  }
}

TEST(FileSystemTest, TablesAndParse) {
  struct Case {
    const char* in;
    const char* value;
    const char* label;
    const char* scheme;
    const char* diskutil;
    int max_name;
  };
  // The input column varies the case while the value column holds the canonical lower-case name
  // that String() must return.
  const Case cases[] = {
      {"ExFAT", "exfat", "exFAT", "MBR", "ExFAT", 11},
      {"apfs", "apfs", "APFS", "GPT", "APFS", 63},
      {"HFS", "hfs", "Mac OS Extended (Journaled)", "GPT", "JHFS+", 63},
      {"Fat32", "fat32", "MS-DOS (FAT32)", "MBR", "FAT32", 11},
      // Unicode simple folding: the long s equals "s".
      {"HF\u017f", "hfs", "Mac OS Extended (Journaled)", "GPT", "JHFS+", 63},
  };
  for (const auto& c : cases) {
    auto fs = ParseFileSystem(c.in);
    ASSERT_TRUE(fs.has_value()) << c.in;
    EXPECT_EQ(fs->String(), c.value);
    EXPECT_EQ(fs->Label(), c.label);
    EXPECT_EQ(fs->Scheme(), c.scheme);
    EXPECT_EQ(fs->Diskutil(), c.diskutil);
    EXPECT_EQ(fs->maxName(), c.max_name);
  }
  // Built directly, without ParseFileSystem, which would refuse this name; an unknown value still
  // has to yield a scheme.
  EXPECT_EQ(FileSystem("ntfs").Scheme(), "MBR");

  // The leading space shows that input is not trimmed, and "fat" that a prefix is not enough. None
  // of these texts needs escaping, so the expected message can simply put quotes around them.
  for (const char* bad : {"ntfs", "", " exfat", "fat"}) {
    auto fs = ParseFileSystem(bad);
    ASSERT_FALSE(fs.has_value()) << bad;
    EXPECT_EQ(fs.error().Message(),
              "unknown file system \"" + std::string(bad) +
                  "\" \u2013 use exfat, apfs, hfs or fat32");
  }
}

TEST(FileSystemTest, CheckName) {
  const std::string fat_msg =
      "MS-DOS (FAT32) names may only use letters, digits, spaces and "
      "_ - ! # $ % & ' ( ) @ ^ { } ~";
  // Begins with a space because it is appended directly to the quoted name.
  const std::string not_allowed = " contains a character that is not allowed";
  struct Case {
    FileSystem fs;
    std::string name;
    std::string want;  // "" = accepted
  };
  // Where a name breaks several rules, the expected text fixes which is reported first. The exFAT
  // limit counts UTF-16 units: five emoji and an "x" make 5 * 2 + 1 = 11 and pass, while six emoji
  // make 12 and fail although they are only six characters. The literal "Donn\xe9" "es" is split
  // because a hex escape would otherwise take in the following "e" as another digit.
  const Case cases[] = {
      {kFAT32, "MY DISK", ""},
      {kFAT32, "MY.DISK", fat_msg},
      {kFAT32, "TWELVE CHARS", "MS-DOS (FAT32) names have at most 11 characters"},
      {kFAT32, "CAF\u00c9", fat_msg},  // non-ASCII
      {kFAT32, "A[1]", fat_msg},
      {kFAT32, "_-!#$%&'()@", ""},
      {kFAT32, " X", "MS-DOS (FAT32) names cannot begin with a space"},
      {kFAT32, "X ", ""},
      // exFAT keeps 11 UTF-16 units, as mkfs.exfat counts them.
      {kExFAT, "ELEVENCHARS", ""},
      {kExFAT, "TWELVE CHARS", "exFAT names have at most 11 characters"},
      {kExFAT, Repeat("\u00e9", 11), ""},  // 22 bytes: characters count
      {kExFAT, Repeat("\u00e9", 12), "exFAT names have at most 11 characters"},
      {kExFAT, Repeat("\U0001F600", 5) + "x", ""},  // outside the BMP: two units each
      {kExFAT, Repeat("\U0001F600", 6), "exFAT names have at most 11 characters"},
      {kAPFS, std::string(63, 'a'), ""},
      {kAPFS, std::string(64, 'a'), "APFS names have at most 63 characters"},
      {kHFS, std::string(64, 'a'),
       "Mac OS Extended (Journaled) names have at most 63 characters"},
      {kExFAT, "", "the volume needs a name"},
      {kExFAT, " \t ", "the volume needs a name"},
      {kExFAT, "\u00a0", "the volume needs a name"},  // Unicode white space
      {kExFAT, " x ", ""},                             // not trimmed
      {kExFAT, "a/b", "the name \"a/b\"" + not_allowed},
      {kExFAT, "a:b", "the name \"a:b\"" + not_allowed},
      {kExFAT, "a\\b", "the name \"a\\\\b\"" + not_allowed},
      {kExFAT, "a\tb", "the name \"a\\tb\"" + not_allowed},
      {kExFAT, "a\x7f", "the name \"a\\x7f\"" + not_allowed},
      {kExFAT, "a\u0085", "the name \"a\\u0085\"" + not_allowed},
      {kFAT32, "-X", "the name \"-X\"" + not_allowed},  // before the FAT rule
      // Bidirectional controls count as control characters: a label "ab"
      // U+202E "dc" would turn around what a program prints after it. The
      // message shows them escaped, so they cannot turn it around either.
      {kExFAT, "ab\u202edc", "the name \"ab\\u202edc\"" + not_allowed},
      {kExFAT, "\u2067x\u2069", "the name \"\\u2067x\\u2069\"" + not_allowed},
      {kExFAT, "a\u200fb", "the name \"a\\u200fb\"" + not_allowed},
      {kExFAT, "a\u061cb", "the name \"a\\u061cb\"" + not_allowed},
      {kExFAT, "\u05d3\u05d9\u05e1\u05e7 2", ""},  // right-to-left letters stay allowed
      // Bytes that are no UTF-8 name no character: the tools refuse them.
      {kExFAT, "Donn\xe9" "es", "the name \"Donn\\xe9es\"" + not_allowed},
      {kExFAT, "a\xed\xa0\x80", "the name \"a\\xed\\xa0\\x80\"" + not_allowed},  // a surrogate
      {kExFAT, "\ufffd", ""},  // the replacement character itself is one
  };
  for (const auto& c : cases) {
    auto got = c.fs.CheckName(c.name);
    // An empty expectation can stand for acceptance because a refusal is expected to carry a
    // non-empty message.
    if (c.want.empty()) {
      EXPECT_TRUE(got.has_value()) << c.fs.String() << " " << c.name << ": "
                                   << got.error().Message();
    } else {
      ASSERT_FALSE(got.has_value()) << c.fs.String() << " " << c.name;
      EXPECT_EQ(got.error().Message(), c.want) << c.fs.String() << " " << c.name;
    }
  }
  // The name is short and otherwise plain, so the leading hyphen is what must get it refused,
  // whichever file system is asked. Only the refusal is checked here; the wording is covered by
  // the "-X" case above.
  for (const auto& fs : {kExFAT, kAPFS, kHFS, kFAT32}) {
    EXPECT_FALSE(fs.CheckName("-name").has_value()) << fs.String();
  }
}

}  // namespace
}  // namespace platterly::disk
