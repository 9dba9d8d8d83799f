/*
 * Runs tables of inputs through the allow-list functions and compares the outcome with exact
 * expected text, so a changed word in a refusal reason fails a test just as a changed rule does.
 * Command lines are mostly written as plain text, split into arguments before the call and joined
 * again for comparison. The string rules for ranges, disks, names and paths are also tested
 * directly, without a command line around them. The folder checks need a real file system, so they
 * run in a fixture that makes a temporary folder and passes the process's own effective user ID as
 * the caller.
 */
#include "helper/command.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

#include <gtest/gtest.h>

namespace platterly::helper {
namespace {

namespace HC = HelperCommand;

// Splits on runs of whitespace, so it can produce neither an empty argument nor one with a blank
// inside. Cases that need those, such as the volume name "My Disk ü" or a name of three spaces,
// spell out the vector instead.
std::vector<std::string> Words(const std::string& line) {
  std::vector<std::string> out;
  std::istringstream in(line);
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

// The result loses the argument boundaries: {"-name", "My Disk"} and {"-name", "My", "Disk"} both
// give "-name My Disk". Use it for readable comparison, and compare the vectors where the
// boundaries matter.
std::string Join(const std::vector<std::string>& words) {
  std::string out;
  for (const auto& w : words) out += (out.empty() ? "" : " ") + w;
  return out;
}

// Command lines are written as words separated by blanks; "accepted" gives
// the canonical form, "refused" the exact reason.
struct Case {
  // Printed through SCOPED_TRACE when a row fails, which is the only way to tell the rows of one
  // table apart in the output.
  const char* what;
  std::vector<std::string> arguments;
  // Exactly one of this and reason is set in a row. The accepting test reads only this field and
  // the refusing test only the other, so a row put in the wrong table would compare against a null
  // pointer.
  const char* canonical;  // nullptr when refused
  const char* reason;     // nullptr when accepted
};

// Besides passing canonical lines through, the rows pin down the rebuild: --json and the disk come
// first, a confirmation follows the disk, and ranges go last even when given earlier. Repeated
// disks of info are kept, while a repeated --json collapses into one.
TEST(HelperCommand, ValidateAcceptsTheAllowListInCanonicalForm) {
  const Case cases[] = {
      // Every command line the app builds passes unchanged.
      {"usb", Words("usb --json sdb"), "usb --json sdb", nullptr},
      {"quick test", Words("test --json nvme0n1"), "test --json nvme0n1", nullptr},
      {"full scan", Words("test --json sdb -full"), "test --json sdb -full", nullptr},
      {"rescue", Words("rescue --json sdb /home/ann/x.img"), "rescue --json sdb /home/ann/x.img",
       nullptr},
      {"repair", Words("repair --json sdb -confirm sdb -range 0:8 -range 100:200"),
       "repair --json sdb -confirm sdb -range 0:8 -range 100:200", nullptr},
      {"capacity important", Words("capacity --json sdc -confirm sdc -important"),
       "capacity --json sdc -confirm sdc -important", nullptr},
      {"format", Words("format --json sdb -confirm sdb -fs exfat -name STICK"),
       "format --json sdb -confirm sdb -fs exfat -name STICK", nullptr},
      {"wipe", Words("wipe --json mmcblk0 -confirm mmcblk0 -verify sample"),
       "wipe --json mmcblk0 -confirm mmcblk0 -verify sample", nullptr},
      {"inspect", Words("inspect --json vda"), "inspect --json vda", nullptr},
      {"bench", Words("bench --json xvdb"), "bench --json xvdb", nullptr},
      {"info of one disk", Words("info --json sda"), "info --json sda", nullptr},
      {"info of several disks, in their order", Words("info nvme0n1 --json sda sda"),
       "info --json nvme0n1 sda sda", nullptr},
      // What the app never sends but the list admits.
      {"selftest with all its flags", Words("selftest --json sda -extended -wait -status -abort"),
       "selftest --json sda -extended -wait -status -abort", nullptr},
      {"test options", Words("test --json sda -samples 2 -chunk 4096 -seq 0 -slow 60000"),
       "test --json sda -samples 2 -chunk 4096 -seq 0 -slow 60000", nullptr},
      {"rescue retries", Words("rescue --json sda /x/y.img -retries 100"),
       "rescue --json sda /x/y.img -retries 100", nullptr},
      {"bench options", Words("bench --json sda --no-write --seconds 60"),
       "bench --json sda -no-write -seconds 60", nullptr},
      {"inspect options", Words("inspect -json sda -no-selftest -no-cloud"),
       "inspect --json sda -no-selftest -no-cloud", nullptr},
      {"capacity and wipe -no-format", Words("wipe --json sda --confirm sda -no-format -verify full"),
       "wipe --json sda -confirm sda -no-format -verify full", nullptr},
      // Effects of the rebuild.
      {"json and disk move to the front, two dashes become one", Words("test sdd --json --full"),
       "test --json sdd -full", nullptr},
      {"integers in plain decimal", Words("test --json sdd -samples +0050"),
       "test --json sdd -samples 50", nullptr},
      {"ranges lose leading zeros and follow the options",
       Words("repair --json sdb --range 010:20 -confirm sdb"),
       "repair --json sdb -confirm sdb -range 10:20", nullptr},
      {"json may repeat", Words("usb --json sdb -json"), "usb --json sdb", nullptr},
      {"values of -fs, -name and -verify pass as written",
       std::vector<std::string>{"format", "--json", "sdb", "-name", "My Disk ü", "-confirm", "sdb",
                                "-fs", "fat32"},
       "format --json sdb -confirm sdb -name My Disk ü -fs fat32", nullptr},
      {"a value is taken whatever it looks like", Words("format --json sdb -confirm sdb -fs apfs -name x"),
       "format --json sdb -confirm sdb -fs apfs -name x", nullptr},
      {"confirmation before the disk", Words("capacity -confirm sdb --json sdb"),
       "capacity --json sdb -confirm sdb", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto got = HC::validate(c.arguments);
    // A fatal assertion, because the next line dereferences the result. The error text is
    // evaluated only when the assertion fails, which is exactly when the result holds an error. A
    // failure here also ends the test, so the later rows do not run.
    ASSERT_TRUE(got.has_value()) << got.error().description;
    EXPECT_EQ(Join(*got), c.canonical);
    // The canonical form passes again unchanged.
    auto again = HC::validate(*got);
    ASSERT_TRUE(again.has_value());
    // Compares the vectors element by element, which also covers argument boundaries that the
    // joined text above cannot show.
    EXPECT_EQ(*again, *got);
  }
}

// The order of the checks is part of what is tested. "usb" alone lacks both --json and a disk but
// is told about --json, and "test sdd -bogus --json" is refused for the option. A confirmation has
// two ways to fail: "/dev/sdb" is no disk identifier and gives an invalid value, while "sdd" for
// the disk sdc is well formed and gives "wipe needs -confirm sdc".
TEST(HelperCommand, ValidateRefusesWithTheFirstFailingReason) {
  const Case cases[] = {
      {"empty list", {}, nullptr, "command not allowed"},
      {"list is not allowed", Words("list --json"), nullptr, "command not allowed"},
      {"info without a disk (every disk)", Words("info --json"), nullptr, "a disk is required"},
      {"info of a partition", Words("info --json sda sda1"), nullptr, "invalid disk sda1"},
      {"info takes no options", Words("info --json sda -full"), nullptr,
       "option -full not allowed"},
      {"info of a device path", Words("info --json /dev/sda"), nullptr, "invalid disk /dev/sda"},
      {"upper case command", Words("TEST --json sda"), nullptr, "command not allowed"},
      {"command alone", Words("usb"), nullptr, "--json is required"},
      {"no json", Words("usb sdb"), nullptr, "--json is required"},
      {"no disk", Words("usb --json"), nullptr, "a disk is required"},
      {"rescue without image", Words("rescue --json sdb"), nullptr, "an image file is required"},
      {"wipe confirming another disk", Words("wipe --json sdc -confirm sdd"), nullptr,
       "wipe needs -confirm sdc"},
      {"capacity without confirmation", Words("capacity --json sdc"), nullptr,
       "capacity needs -confirm sdc"},
      {"macOS identifier", Words("usb --json disk4"), nullptr, "invalid disk disk4"},
      {"partition", Words("usb --json sdb1"), nullptr, "invalid disk sdb1"},
      {"nvme partition", Words("usb --json nvme0n1p1"), nullptr, "invalid disk nvme0n1p1"},
      {"device path", Words("usb --json /dev/sdb"), nullptr, "invalid disk /dev/sdb"},
      {"four letters", Words("usb --json sdaaaa"), nullptr, "invalid disk sdaaaa"},
      {"loop device", Words("usb --json loop0"), nullptr, "invalid disk loop0"},
      {"second positional", Words("usb --json sdb sdc"), nullptr, "unexpected argument"},
      {"rescue with two images", Words("rescue --json sdb /a/b.img /a/c.img"), nullptr,
       "unexpected argument"},
      {"relative image", Words("rescue --json sdb x.img"), nullptr, "invalid image path"},
      {"range equal ends", Words("repair --json sdb -confirm sdb -range 20:20"), nullptr,
       "invalid value for -range"},
      {"range reversed", Words("repair --json sdb -confirm sdb -range 5:3"), nullptr,
       "invalid value for -range"},
      {"range missing value", Words("repair --json sdb -confirm sdb -range"), nullptr,
       "invalid value for -range"},
      {"confirm twice", Words("repair --json sdb -confirm sdb -confirm sdb"), nullptr,
       "invalid value for -confirm"},
      {"confirm not a disk", Words("wipe --json sdb -confirm /dev/sdb"), nullptr,
       "invalid value for -confirm"},
      {"confirm without value", Words("wipe --json sdb -confirm"), nullptr,
       "invalid value for -confirm"},
      {"-fs twice", Words("format --json sdb -confirm sdb -fs exfat -fs exfat"), nullptr,
       "invalid value for -fs"},
      {"unknown file system", Words("format --json sdb -confirm sdb -fs ext4"), nullptr,
       "invalid value for -fs"},
      {"-fs without value", Words("format --json sdb -confirm sdb -fs"), nullptr,
       "invalid value for -fs"},
      {"name starting with a dash", Words("format --json sdb -confirm sdb -name -x"), nullptr,
       "invalid value for -name"},
      {"name with a slash", Words("format --json sdb -confirm sdb -name a/b"), nullptr,
       "invalid value for -name"},
      {"blank name", {"format", "--json", "sdb", "-confirm", "sdb", "-name", "   "}, nullptr,
       "invalid value for -name"},
      {"64-character name",
       {"format", "--json", "sdb", "-confirm", "sdb", "-name", std::string(64, 'n')}, nullptr,
       "invalid value for -name"},
      {"unknown verify mode", Words("wipe --json sdb -confirm sdb -verify none"), nullptr,
       "invalid value for -verify"},
      {"two-dash fs is an unknown option", Words("format --json sdb -confirm sdb --fs exfat"),
       nullptr, "option --fs not allowed"},
      {"two-dash verify is an unknown option", Words("wipe --json sdb -confirm sdb --verify full"),
       nullptr, "option --verify not allowed"},
      {"samples below range", Words("test --json sdd -samples 1"), nullptr,
       "invalid value for -samples"},
      {"negative samples", Words("test --json sdd -samples -5"), nullptr,
       "invalid value for -samples"},
      {"samples not a number", Words("test --json sdd -samples 0x10"), nullptr,
       "invalid value for -samples"},
      {"samples beyond 64 bits", Words("test --json sdd -samples 99999999999999999999"), nullptr,
       "invalid value for -samples"},
      {"samples without value", Words("test --json sdd -samples"), nullptr,
       "invalid value for -samples"},
      {"seconds above range", Words("bench --json sdd -seconds 61"), nullptr,
       "invalid value for -seconds"},
      {"retries above range", Words("rescue --json sdd /a/b.img -retries 101"), nullptr,
       "invalid value for -retries"},
      {"repeated flag", Words("test --json sdd -full -full"), nullptr, "option -full not allowed"},
      {"repeated flag with other dashes", Words("test --json sdd -full --full"), nullptr,
       "option --full not allowed"},
      {"value joined with =", Words("bench --json sdd -seconds=5"), nullptr,
       "option -seconds=5 not allowed"},
      {"one dash alone", Words("test --json sdd -"), nullptr, "option - not allowed"},
      {"two dashes alone", Words("test --json sdd --"), nullptr, "option -- not allowed"},
      {"option of another command", Words("inspect --json sdd -confirm sdd"), nullptr,
       "option -confirm not allowed"},
      {"the helper's own -owner", Words("rescue --json sdd /a/b.img -owner 0"), nullptr,
       "option -owner not allowed"},
      {"range outside repair", Words("test --json sdd -range 1:2"), nullptr,
       "option -range not allowed"},
      {"first refusal wins", Words("test sdd -bogus --json"), nullptr,
       "option -bogus not allowed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto got = HC::validate(c.arguments);
    // Joining the accepted line is reached only when the assertion fails, so the result is
    // dereferenced only while it holds a value.
    ASSERT_FALSE(got.has_value()) << Join(*got);
    // The whole reason is compared, not a part of it, since this text goes back to the caller
    // after "Rejected: ".
    EXPECT_EQ(got.error().description, c.reason);
  }
}

// A reason that names what the caller sent shows it as sent when it is
// short and printable, and otherwise quoted with its control characters
// escaped and cut after 64 characters: the caller's text never comes back
// whole, nor puts a control character into a reason.
TEST(HelperCommand, ReasonsShowTheCallersTextBoundedAndEscaped) {
  // One less than the limit of 64 characters, so that a leading dash plus this string is exactly
  // the longest option still shown unquoted.
  const std::string a63(63, 'a');
  struct Shown {
    const char* what;
    std::vector<std::string> arguments;
    // An owning string, unlike the pointers in Case, because several expected reasons are put
    // together at run time from repeated letters.
    std::string reason;
  };
  // The limit counts characters of the caller's text, before quotes and escapes are added. A dash
  // and 200,000 letters are cut to the dash and 63 letters, and the ellipsis stands outside the
  // closing quote to mark the cut. 63 letters and "é" are 65 bytes but 64 characters, so they
  // appear whole. The line separator U+2028 is escaped although it is not in the control category
  // Cc.
  const Shown cases[] = {
      {"a 200,000-character option", {"test", "--json", "sda", "-" + std::string(200000, 'a')},
       "option \"-" + a63 + "\"… not allowed"},
      {"an option of 64 characters is shown whole", {"test", "--json", "sda", "-" + a63},
       "option -" + a63 + " not allowed"},
      {"control characters", {"test", "--json", "sda", "-x\n\x1b[2J\t"},
       "option \"-x\\n\\x1b[2J\\t\" not allowed"},
      {"a long disk", {"usb", "--json", std::string(100000, 's')},
       "invalid disk \"" + std::string(64, 's') + "\"…"},
      {"invalid UTF-8 in a disk", {"usb", "--json", "sd\xff"}, "invalid disk \"sd\\xff\""},
      {"a line separator", {"usb", "--json", "sd\u2028a"}, "invalid disk \"sd\\u2028a\""},
      {"characters, not bytes, are counted", {"usb", "--json", std::string(63, 'x') + "é"},
       "invalid disk " + std::string(63, 'x') + "é"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto got = HC::validate(c.arguments);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().description, c.reason);
  }
}

TEST(HelperCommand, InfoTakesABoundedNumberOfDisks) {
  std::vector<std::string> args = Words("info --json");
  // Alternates nvme0n1 for even and sda for odd positions. Only two different names occur, so the
  // limit applies to the number of arguments and not to distinct disks.
  for (std::size_t i = 0; i < HC::kMaxInfoDisks; ++i) args.push_back(i % 2 ? "sda" : "nvme0n1");
  auto ok = HC::validate(args);
  ASSERT_TRUE(ok.has_value());
  // The command and --json come before the disks, so the longest accepted info line has 2 + 256 =
  // 258 elements, with no duplicates removed.
  EXPECT_EQ(ok->size(), 2 + HC::kMaxInfoDisks);
  // The 257th disk is a valid identifier, so only the count can cause the refusal.
  args.push_back("sdb");
  auto refused = HC::validate(args);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().description, "too many disks (at most 256)");
}

TEST(HelperCommand, RepairTakesAtMostAThousandRanges) {
  std::vector<std::string> args = Words("repair --json sdb -confirm sdb");
  for (int i = 0; i < 1000; ++i) {
    args.push_back("-range");
    // Gives 0:5, 10:15 and so on up to 9990:9995. Each range is valid and none touches another, so
    // nothing but their number is under test.
    args.push_back(std::to_string(i * 10) + ":" + std::to_string(i * 10 + 5));
  }
  auto ok = HC::validate(args);
  ASSERT_TRUE(ok.has_value());
  // Five words come from the start of the line, "repair --json sdb -confirm sdb", and each of the
  // 1000 ranges adds two more, the option and its value.
  EXPECT_EQ(ok->size(), 5u + 2000u);
  // The two-dash spelling counts towards the same limit. The value 99999:100000 is well formed, so
  // this refusal comes from being the 1001st range, although its reason is the same as for a
  // malformed value.
  args.push_back("--range");
  args.push_back("99999:100000");
  auto refused = HC::validate(args);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().description, "invalid value for -range");
}

TEST(HelperCommand, NormalizedRange) {
  // The limit of 18 digits keeps both ends within a signed 64-bit integer, whose largest value has
  // 19 digits. The longest start, eighteen zeros, shrinks to "0". Equal ends are refused like
  // reversed ones, because START must lie strictly below END.
  const std::pair<const char*, const char*> cases[] = {
      {"0:1", "0:1"},
      {"010:20", "10:20"},
      {"000000000000000000:999999999999999999", "0:999999999999999999"},
      {"20:20", nullptr},
      {"5:3", nullptr},
      {":5", nullptr},
      {"5:", nullptr},
      {"1:2:3", nullptr},
      {"1e3:5000", nullptr},
      {"+1:5", nullptr},
      {" 1:5", nullptr},
      {"1:1000000000000000000", nullptr},  // 19 digits
      {"١:٢", nullptr},                    // digits of another script
      {"", nullptr},
  };
  for (const auto& [in, want] : cases) {
    // A null expected value means the range must be refused. Otherwise the comparison is with the
    // rewritten text, not the input, so "010:20" has to come back as "10:20".
    auto got = HC::normalizedRange(in);
    if (want) {
      ASSERT_TRUE(got.has_value()) << in;
      EXPECT_EQ(*got, want);
    } else {
      EXPECT_FALSE(got.has_value()) << in;
    }
  }
}

TEST(HelperCommand, DiskIdentifiers) {
  // Digits are limited by how many there are, not by their value, so nvme007n1 passes with its
  // leading zeros while nvme1000n1 in the list below fails.
  for (const char* ok : {"sda", "sdz", "sdaa", "sdzzz", "vda", "xvdb", "hda", "nvme0n1",
                         "nvme12n3", "nvme999n999", "nvme007n1", "mmcblk0", "mmcblk123"}) {
    EXPECT_TRUE(HC::isDiskID(ok)) << ok;
  }
  // The whole string has to match: "sda " fails for its trailing blank and "xvd" for having no
  // letter after the prefix. Names such as loop0, dm-0 and md0 are refused because they lie
  // outside the accepted families, even though Linux uses them for block devices.
  for (const char* bad : {"", "sd", "sda1", "sdA", "sdaaaa", "disk4", "disk0s1", "nvme0",
                          "nvme0n", "nvmen1", "nvme1000n1", "nvme0n1p1", "mmcblk", "mmcblk0p1",
                          "mmcblk1234", "loop0", "dm-0", "md0", "sr0", "/dev/sda", "sda ",
                          "ram0", "nbd0", "zram0", "xvd"}) {
    EXPECT_FALSE(HC::isDiskID(bad)) << bad;
  }
}

TEST(HelperCommand, VolumeNames) {
  // The length limit counts what a reader sees as one character. 63 times "e" with a combining
  // accent is 126 code points and 189 bytes, yet it passes, and the 64th pair tips it over. Some
  // literals are split, as in "a\x7f" "b", because a hex escape would otherwise take the following
  // "b" as another of its digits.
  const std::pair<std::string, bool> cases[] = {
      {"STICK", true},
      {"My Disk", true},
      {std::string(63, 'a'), true},
      {std::string(64, 'a'), false},
      // 63 user-perceived characters of two code points each still pass.
      {[] { std::string s; for (int i = 0; i < 63; ++i) s += "e\xcc\x81"; return s; }(), true},
      {[] { std::string s; for (int i = 0; i < 64; ++i) s += "e\xcc\x81"; return s; }(), false},
      {"\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x92\xbb", true},  // one ZWJ emoji
      {"", false},
      {"   ", false},
      {" \t ", false},
      {"-x", false},
      {" -x", true},  // only a leading dash is refused
      {"a/b", false},
      {"a:b", false},
      {"a\\b", false},
      {"a\nb", false},
      {"a\x7f" "b", false},
      {"a\xc2\x85" "b", false},  // NEL is a C1 control character
      {"a\xff", false},          // not UTF-8
      {"caf\xc3\xa9", true},
  };
  for (const auto& [value, want] : cases) {
    // Prints the value itself when a row fails, since these rows have no label. Some of the values
    // contain control characters or bytes that are not UTF-8.
    EXPECT_EQ(HC::isValidOptionValue(value), want) << value;
  }
}

TEST(HelperCommand, ImagePaths) {
  // The components are judged whole: "..img" passes because it is not the component ".." and is
  // one character longer than ".img", while a path ending in "/" fails for its empty last
  // component. The suffix is case-sensitive. At the size limit, one slash, 1019 letters and four
  // bytes of suffix make 1024 bytes, and one more letter is refused.
  const std::pair<std::string, bool> cases[] = {
      {"/home/ann/x.img", true},
      {"/x.img", true},
      {"/home/ann/.img", false},
      {"/home/ann/a.img", true},
      {"home/ann/x.img", false},
      {"/home/ann/x.IMG", false},
      {"/home/ann/x.img/", false},
      {"/home//ann/x.img", false},
      {"/home/./x.img", false},
      {"/home/../x.img", false},
      {"/home/-ann/x.img", false},
      {"/home/ann/-x.img", false},
      {"/home/a\nn/x.img", false},
      {"/" + std::string(1019, 'a') + ".img", true},  // 1024 bytes
      {"/" + std::string(1020, 'a') + ".img", false},
      {"/home/ann/..img", true},
  };
  for (const auto& [path, want] : cases) {
    EXPECT_EQ(HC::isValidImagePath(path), want) << path;
  }
}

// A folder of the test's own in the system's temporary folder.
class ImageFolder : public ::testing::Test {
 protected:
  // The template is a mutable string because mkdtemp writes the chosen name over the X's in place.
  void SetUp() override {
    std::string tmpl = std::filesystem::temp_directory_path().string() + "/helper-img-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    // Resolves links in the path of the temporary folder itself. The check under test refuses
    // symbolic links, so on a system whose temporary folder is reached through one, the accepting
    // tests would fail for a reason unrelated to them. realpath allocates the returned buffer,
    // hence the copy and the free.
    char* real = ::realpath(tmpl.c_str(), nullptr);
    dir_ = real;
    std::free(real);
  }
  // Runs after a fatal assertion in a test body too. Symbolic links inside the folder are removed
  // as links and not followed.
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Creates an empty regular file of the effective user with one link, which is what the check
  // demands of an existing image or map file. A file that already exists is left as it is. The
  // assertion returns only from this function, so the calling test goes on after a failure.
  void Touch(const std::string& path) {
    int fd = ::open(path.c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0) << path;
    ::close(fd);
  }

  // Absolute and free of links once SetUp has run. The tests build their image paths from it by
  // appending to the text.
  std::string dir_;
  // The effective and not the real user ID, because new files and folders get the effective one as
  // their owner.
  const std::uint32_t me_ = ::geteuid();
};

TEST_F(ImageFolder, AcceptsTheCallersOwnFolderAndHoldsItOpen) {
  // Neither the image nor its map file exists yet, so this shows that only the folder has to be
  // there beforehand. The calls after it repeat the check with both files present.
  EXPECT_TRUE(HC::checkImageFolder(dir_ + "/x.img", me_).has_value());
  Touch(dir_ + "/x.img");
  Touch(dir_ + "/x.img.map");
  auto held = HC::checkImageFolder(dir_ + "/x.img", me_);
  ASSERT_TRUE(held.has_value());
  // The descriptor is that folder, and stays it when the path changes.
  struct stat want {}, got {};
  // The identity of the folder is recorded while the path still leads to it, before the swap
  // below.
  ASSERT_EQ(::stat(dir_.c_str(), &want), 0);
  // Moves the real folder aside and puts an empty one at the old path. Both exist at the same
  // time, so they cannot share an inode number, and a check that looked the path up again would
  // report the wrong one.
  std::filesystem::rename(dir_, dir_ + ".moved");
  std::filesystem::create_directory(dir_);
  ASSERT_EQ(::fstat(held->fd(), &got), 0);
  std::filesystem::remove(dir_);
  std::filesystem::rename(dir_ + ".moved", dir_);
  EXPECT_EQ(got.st_ino, want.st_ino);
  // An inode number is unique only within one file system, so the device must match as well before
  // the two can be called the same folder.
  EXPECT_EQ(got.st_dev, want.st_dev);
  // With close-on-exec set, the descriptor does not pass into a program started by exec unless
  // someone clears the flag or duplicates it on purpose.
  EXPECT_EQ(::fcntl(held->fd(), F_GETFD), FD_CLOEXEC);
}

// Three actions, as udisks separates them: reading and read-only checks,
// copying a disk into a file, and changing a disk.
TEST(HelperCommand, ActionOfACommandLine) {
  // For most rows the command alone decides. bench is the exception: it needs the changing action
  // by default and drops to reading only with -no-write. The unknown command shows that a name
  // outside the list falls to the strictest action and not to the weakest.
  const std::pair<const char*, Action> cases[] = {
      {"info --json sda sdb", Action::kRead},
      {"test --json sda -full", Action::kRead},
      {"inspect --json sda", Action::kRead},
      {"selftest --json sda", Action::kRead},
      {"usb --json sda", Action::kRead},
      {"bench --json sda -no-write", Action::kRead},
      {"bench --json sda", Action::kChange},
      {"selftest --json sda -abort", Action::kRead},
      {"rescue --json sda /x/y.img", Action::kCopy},
      {"rescue --json sda /x/y.img -retries 3", Action::kCopy},
      {"repair --json sda -confirm sda", Action::kChange},
      {"format --json sda -confirm sda -fs exfat", Action::kChange},
      {"capacity --json sda -confirm sda", Action::kChange},
      {"wipe --json sda -confirm sda", Action::kChange},
      {"unknown --json sda", Action::kChange},
  };
  for (const auto& [line, want] : cases) EXPECT_EQ(HC::actionOf(Words(line)), want) << line;
  // An empty line has no first element to look at, so actionOf has to settle this case before it
  // reads the command.
  EXPECT_EQ(HC::actionOf({}), Action::kChange);
}

TEST_F(ImageFolder, RefusesWithTheReasonOfTheFirstFailingCheck) {
  // Builds one obstacle for each refusal below, with the files owned by the caller, so that
  // ownership is never the cause.
  std::filesystem::create_directory(dir_ + "/real");
  std::filesystem::create_directory_symlink(dir_ + "/real", dir_ + "/link");
  std::filesystem::create_directory_symlink(dir_ + "/nowhere", dir_ + "/dangling");
  Touch(dir_ + "/plain");
  Touch(dir_ + "/real/linked.img");
  // Gives linked.img a second name and so a link count of 2. It is otherwise a regular file of the
  // caller, which leaves the rule of one link as the only one it breaks.
  ASSERT_EQ(::link((dir_ + "/real/linked.img").c_str(), (dir_ + "/real/other").c_str()), 0);
  Touch(dir_ + "/real/target");
  // The target is a plain file of the caller that would pass by itself, so the refusal of sym.img
  // has to come from the link and not from what it points to.
  std::filesystem::create_symlink(dir_ + "/real/target", dir_ + "/real/sym.img");
  Touch(dir_ + "/real/mapped.img");
  // The image beside it is acceptable, so this case reaches the check of the map file. A FIFO
  // belongs to the caller but is not a regular file, and the reason names the map file and not the
  // image.
  ASSERT_EQ(::mkfifo((dir_ + "/real/mapped.img.map").c_str(), 0600), 0);
  std::filesystem::create_directory(dir_ + "/real/dir.img");

  // Only the link whose target folder exists gets the reason about symbolic links. The dangling
  // link, and the path through "link" to a folder "deeper" that "real" does not contain, are
  // reported as missing. A plain file in the place of the folder is reported as missing too.
  const std::pair<std::string, std::string> cases[] = {
      {"relative.img", "invalid image path"},
      {dir_ + "/missing/x.img", "the folder for the image does not exist"},
      {dir_ + "/plain/x.img", "the folder for the image does not exist"},
      {dir_ + "/link/x.img", "the folder must be given without symbolic links"},
      {dir_ + "/dangling/x.img", "the folder for the image does not exist"},
      {dir_ + "/link/deeper/x.img", "the folder for the image does not exist"},
      {dir_ + "/real/linked.img", "linked.img is not a file of yours"},
      {dir_ + "/real/sym.img", "sym.img is not a file of yours"},
      {dir_ + "/real/mapped.img", "mapped.img.map is not a file of yours"},
      {dir_ + "/real/dir.img", "dir.img is not a file of yours"},
  };
  for (const auto& [path, reason] : cases) {
    auto got = HC::checkImageFolder(path, me_);
    ASSERT_FALSE(got.has_value()) << path;
    EXPECT_EQ(got.error().description, reason) << path;
  }
}

TEST_F(ImageFolder, RefusesAFolderOrFileOfAnotherUser) {
  // Another user's view of the same folder and files.
  Touch(dir_ + "/x.img");
  // No second account is needed: the files stay as they are, and passing a different number as the
  // caller makes them belong to someone else.
  const std::uint32_t other = me_ + 1;
  auto folder = HC::checkImageFolder(dir_ + "/x.img", other);
  ASSERT_FALSE(folder.has_value());
  EXPECT_EQ(folder.error().description, "choose a folder of your own for the image");
  // A folder its owner may not write to.
  ::chmod(dir_.c_str(), 0500);
  // y.img does not exist, so the reason can only come from the folder.
  auto readonly = HC::checkImageFolder(dir_ + "/y.img", me_);
  ::chmod(dir_.c_str(), 0700);
  // Asserted only after the mode is put back. A fatal assertion returns at once, and with mode
  // 0500 still set, TearDown run by an ordinary user could not delete what the folder contains.
  ASSERT_FALSE(readonly.has_value());
  EXPECT_EQ(readonly.error().description, "choose a folder of your own for the image");
  // A file system that ignores ownership accepts the folder and its files,
  // but never a link.
  auto ignored = [](int) { return true; };
  // The same caller was refused above. The predicate now answers yes for the folder, which lifts
  // the owner rule for the folder and for the existing x.img in it.
  EXPECT_TRUE(HC::checkImageFolder(dir_ + "/x.img", other, ignored).has_value());
  std::filesystem::create_symlink(dir_ + "/x.img", dir_ + "/s.img");
  // The link points to the file accepted just before, so ignoring ownership does not relax the
  // rule that the image itself must be a regular file.
  EXPECT_FALSE(HC::checkImageFolder(dir_ + "/s.img", other, ignored).has_value());
  // The root folder belongs to root.
  if (me_ != 0) {
    auto root = HC::checkImageFolder("/x.img", me_);
    ASSERT_FALSE(root.has_value());
    EXPECT_EQ(root.error().description, "choose a folder of your own for the image");
  }
}

TEST_F(ImageFolder, AStatusThatCannotBeReadIsReportedByName) {
  // A file name longer than the file system allows: its status fails with
  // another error than "does not exist".
  std::string name = std::string(300, 'n') + ".img";
  // The name has 304 bytes, above the 255 that common Linux file systems allow, while the path as
  // a whole stays within the 1024 bytes of a valid image path. It therefore gets past the path
  // check and fails only when the status of the file is read. Such a failure has to refuse the
  // image and must not count as a file that does not exist yet, which would be accepted.
  auto got = HC::checkImageFolder(dir_ + "/" + name, me_);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().description, name + " cannot be checked");
}

}  // namespace
}  // namespace platterly::helper
