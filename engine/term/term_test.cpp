/*
 * Pins the exact output of the terminal helpers: number formats, colouring, padding, word wrapping
 * and the colour decision. Most tests run a table of inputs and wanted texts through one function
 * and print the input or a label on failure, so a new edge case is one more row. Only the Detect
 * test touches the system, since it needs real descriptors of different kinds.
 */
#include "term/term.h"

#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace platterly::term {
namespace {

// The first group takes the digits left over from threes: 12345 has five, so "12" comes first and
// then ",345". With 999 nothing is left over, and the first group is a full three, without a
// leading comma.
TEST(Thousands, GroupsDigitsInThrees) {
  struct Case {
    std::int64_t n;
    std::string want;
  } cases[] = {
      {0, "0"},
      {999, "999"},
      {1000, "1,000"},
      {-1234567, "-1,234,567"},
      {12345, "12,345"},
      // Its absolute value does not fit a signed 64-bit number.
      {std::numeric_limits<std::int64_t>::min(), "-9,223,372,036,854,775,808"},
      {std::numeric_limits<std::int64_t>::max(), "9,223,372,036,854,775,807"},
  };
  for (const auto& c : cases) EXPECT_EQ(Thousands(c.n), c.want) << c.n;
}

// The rows around 999.95 guard the unit step. 999'949 becomes 999.949 KB, stays below the limit
// and prints as 999.9, while 999'950 becomes 999.95 KB, is divided once more and prints as 1.0 MB.
TEST(Bytes, UsesDecimalUnitsWithoutFourDigitValues) {
  struct Case {
    double size;
    std::string want;
  } cases[] = {
      {0, "0 B"},
      {999.4, "999 B"},
      {999.5, "1000 B"},  // rounds up but stays below the unit threshold
      {999.96, "1.0 KB"},
      {999'949, "999.9 KB"},
      {999'950, "1.0 MB"},
      {1.5e6, "1.5 MB"},
      {4e12 + 12345, "4.0 TB"},
      {2.5e21, "2500.0 EB"},  // no unit above EB
      {-5, "-5 B"},
      {std::nan(""), "NaN B"},
  };
  for (const auto& c : cases) EXPECT_EQ(Bytes(c.size), c.want) << c.size;
}

// 2.5 and 3.5 are exact in binary, so these are true ties and each goes to the even neighbour, 2
// and 4.
TEST(MBps, WholeMegabytesRoundedHalfToEven) {
  EXPECT_EQ(MBps(123'456'789), "123 MB/s");
  EXPECT_EQ(MBps(0), "0 MB/s");
  EXPECT_EQ(MBps(2'500'000), "2 MB/s");
  EXPECT_EQ(MBps(3'500'000), "4 MB/s");
}

TEST(Duration, MinutesBelowAnHourElseHours) {
  constexpr std::int64_t kSecond = 1'000'000'000;
  struct Case {
    std::int64_t ns;
    std::string want;
  } cases[] = {
      {0, "0:00 min"},
      {(5 * 60 + 7) * kSecond, "5:07 min"},
      {(59 * 60 + 59) * kSecond + kSecond - 1, "59:59 min"},  // truncated
      {3600 * kSecond, "1:00:00 h"},
      {100 * 3600 * kSecond + 61 * kSecond, "100:01:01 h"},
      {-kSecond, "0:00 min"},
  };
  for (const auto& c : cases) EXPECT_EQ(Duration(c.ns), c.want) << c.ns;
}

// The unit is chosen before rounding: 8759 hours are 364.96 days, which is below 365 and so stays
// in days, although it prints as 365.
TEST(PowerOn, AddsDaysOrYears) {
  struct Case {
    std::int64_t hours;
    std::string want;
  } cases[] = {
      {0, "0 h"},
      {23, "23 h"},
      {24, "24 h  (≈ 1 days)"},
      {35, "35 h  (≈ 1 days)"},
      {36, "36 h  (≈ 2 days)"},  // 1.5 rounds half to even
      {8759, "8,759 h  (≈ 365 days)"},
      {8760, "8,760 h  (≈ 1.0 years)"},
      {43'800, "43,800 h  (≈ 5.0 years)"},
  };
  for (const auto& c : cases) EXPECT_EQ(PowerOn(c.hours), c.want) << c.hours;
}

TEST(Paint, WrapsOnlyWithColour) {
  Style color{true}, plain{false};
  EXPECT_EQ(color.Paint(Red, "BAD"), "\x1b[31mBAD\x1b[0m");
  EXPECT_EQ(color.Paint(Bold, ""), "\x1b[1m\x1b[0m");
  EXPECT_EQ(plain.Paint(Red, "BAD"), "BAD");
  // Codes can be joined into one argument, and the single Reset at the end closes both.
  EXPECT_EQ(color.Paint(std::string(Bold) + std::string(Cyan), "ID"), "\x1b[1m\x1b[36mID\x1b[0m");
}

TEST(Pad, CountsVisibleCodePointsOnly) {
  Style color{true};
  std::string good = color.Paint(Green, "GOOD");
  // The painted word has 13 bytes but 4 visible characters, so a width of 10 adds 6 blanks.
  EXPECT_EQ(Pad(good, 10), good + std::string(6, ' '));
  EXPECT_EQ(Pad("≈●", 4), "≈●  ");
  EXPECT_EQ(Pad("toolong", 3), "toolong");  // never cut
  EXPECT_EQ(Pad("\xff", 2), "\xff ");      // an invalid byte counts one
  // Erase-line is not colour: it is neither stripped nor padded away.
  EXPECT_EQ(StripANSI("\x1b[Kx\x1b[1;31my\x1b[0m"), "\x1b[Kxy");
  EXPECT_EQ(VisibleLen("\x1b[1m\x1b[36m日本\x1b[0m"), 2u);
}

// In the second row "what the" takes 8 characters, and adding " drive" would make 14, over the
// width of 10, so a new line starts. In the long-word row "abc" and "def" fill lines of their own,
// and the rest, "gh", stays open for more words, but " ij" would bring it to 5 of 3.
TEST(WrapWords, CutsAtBlanksWithinTheWidth) {
  struct Case {
    const char* what;
    std::string text;
    std::size_t width;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"fits", "what the drive", 14, {"what the drive"}},
      {"cut at the last blank that fits", "what the drive returned", 10, {"what the", "drive", "returned"}},
      {"blank runs count once, none kept at a cut", "  a   b  ", 3, {"a b"}},
      {"a word longer than a line", "abcdefgh ij", 3, {"abc", "def", "gh", "ij"}},
      {"characters, not bytes", "–– ““ é", 5, {"–– ““", "é"}},
      {"an invalid byte counts one", "\xff\xfe ab", 5, {"\xff\xfe ab"}},
      {"no words", "   ", 4, {}},
      {"width 0 counts as 1", "ab", 0, {"a", "b"}},
  };
  for (const Case& c : cases) EXPECT_EQ(WrapWords(c.text, c.width), c.want) << c.what;
}

TEST(Detect, NoColorAndCharacterDevices) {
  int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(null_fd, 0);
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  // mkstemp writes the chosen name into this array, so it must be writable and not a pointer to a
  // literal.
  char path[] = "/tmp/term_testXXXXXX";
  int file_fd = mkstemp(path);
  ASSERT_GE(file_fd, 0);
  // The open descriptor keeps the file usable without its name, so nothing is left in /tmp once it
  // is closed.
  unlink(path);

  // Answers for NO_COLOR alone, so a lookup of another variable would find it unset.
  auto env = [](std::string value) {
    return [value](std::string_view name) { return name == "NO_COLOR" ? value : std::string(); };
  };
  EXPECT_TRUE(Detect(null_fd, env("")));  // the null device counts as a terminal
  EXPECT_FALSE(Detect(null_fd, env("0")));
  EXPECT_FALSE(Detect(null_fd, env("1")));
  EXPECT_FALSE(Detect(pipe_fds[1], env("")));
  EXPECT_FALSE(Detect(file_fd, env("")));
  EXPECT_FALSE(IsTerminal(-1));

  close(null_fd);
  // Must run before anything else is opened, because the system could give the same number to a
  // new descriptor.
  EXPECT_FALSE(IsTerminal(null_fd));  // closed: status cannot be read
  close(pipe_fds[0]);
  close(pipe_fds[1]);
  close(file_fd);
}

}  // namespace
}  // namespace platterly::term
