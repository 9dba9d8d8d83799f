/*
 * Tests the decoder at the edges of its byte ranges, and the encoder by decoding what it wrote.
 */
#include "base/utf8.h"

#include <gtest/gtest.h>

namespace platterly::base::utf8 {
namespace {

TEST(Utf8Test, DecodeBoundaries) {
  struct Case {
    const char* what;
    std::string in;
    char32_t rune;
    std::size_t width;
  };
  // The refused rows lie just beyond a limit: F4 90 is one past the highest second byte after F4,
  // and E0 9F one below the lowest after E0. All give width 1, even where more bytes follow.
  const Case cases[] = {
      {"empty", "", kRuneError, 0},
      {"ASCII", "A", 'A', 1},
      {"NUL", std::string(1, '\0'), 0, 1},
      {"two bytes", "\xC3\xA9", 0xE9, 2},
      {"three bytes", "\xE2\x80\xA6", 0x2026, 3},
      {"four bytes, highest", "\xF4\x8F\xBF\xBF", 0x10FFFF, 4},
      {"above U+10FFFF", "\xF4\x90\x80\x80", kRuneError, 1},
      {"overlong two bytes", "\xC1\xBF", kRuneError, 1},
      {"overlong three bytes", "\xE0\x9F\xBF", kRuneError, 1},
      {"overlong four bytes", "\xF0\x8F\xBF\xBF", kRuneError, 1},
      {"surrogate", "\xED\xBF\xBF", kRuneError, 1},
      {"lone continuation", "\x80", kRuneError, 1},
      {"truncated", "\xF0\x9F\x98", kRuneError, 1},
      {"bad continuation", "\xE2\x28\xA1", kRuneError, 1},
  };
  for (const Case& c : cases) {
    Decoded d = Decode(c.in);
    EXPECT_EQ(d.rune, c.rune) << c.what;
    EXPECT_EQ(d.width, c.width) << c.what;
  }
}

TEST(Utf8Test, AppendRoundTripsAndReplacesInvalid) {
  // One value for each encoded length, from one to four bytes.
  for (char32_t r : {char32_t{0x41}, char32_t{0x7FF}, char32_t{0xFFFF}, char32_t{0x1F600}}) {
    std::string s;
    Append(s, r);
    Decoded d = Decode(s);
    EXPECT_EQ(d.rune, r);
    EXPECT_EQ(d.width, s.size());
  }
  std::string bad;
  // Two replacements in a row show that Append adds to the string and keeps what it holds.
  Append(bad, 0xD800);
  Append(bad, 0x110000);
  EXPECT_EQ(bad, "\xEF\xBF\xBD\xEF\xBF\xBD");
}

}  // namespace
}  // namespace platterly::base::utf8
