/*
 * Pins how RawValue turns a format and raw bytes, lowest byte first, into a number and its text,
 * and how restString renders the bytes a shorter base leaves over. The first test runs a table of
 * inputs and expected results through RawValue; the second calls restString directly, also with
 * start offsets that RawValue never passes.
 */
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "drivedb/drivedb.h"

namespace platterly::drivedb {
namespace {

// Puts the low 48 bits of v into bytes 0 to 5, lowest first, and leaves byte 6 at 0. V48(70000),
// which is 0x11170, starts 0x70, 0x11, 0x01.
std::vector<std::uint8_t> V48(std::uint64_t v) {
  std::vector<std::uint8_t> b(7);
  for (int i = 0; i < 6; ++i) b[i] = static_cast<std::uint8_t>(v >> (8 * i));
  return b;
}

TEST(RawValueTest, Formats) {
  struct Case {
    const char* format;
    // A vector, so that a row can hold fewer or more than seven bytes.
    std::vector<std::uint8_t> raw;
    std::int64_t value;
    const char* text;
  };
  // In the first row bytes 0 and 1 give 5, and the rest is read in pairs: 2, then 1. The second
  // row has only zeros after the base, so the parentheses disappear. For temp10x, 0x01C5 is 453,
  // and integer division by ten gives 45.
  const Case cases[] = {
      {"raw16(raw16)", {0x05, 0, 0x02, 0, 0x01, 0, 0}, 5, "5 (2 1)"},
      {"raw16(raw16)", {0x05, 0, 0, 0, 0, 0, 0}, 5, "5"},
      {"raw16", {0x05, 0, 0x02, 0, 0x01, 0, 0}, 5, "5"},  // no part: no rest
      {"raw16(avg16)", {0x64, 0, 0xC8, 0, 0, 0, 0}, 100, "100 (avg 200)"},
      {"raw24(raw8)", {0x10, 0, 0, 0x01, 0x02, 0x03, 0}, 16, "16 (1 2 3)"},
      {"raw32(raw16)", {1, 0, 0, 0, 0x34, 0x12, 0}, 1, "1 (4660)"},
      {"raw8", {0xFE, 0xFF, 0, 0, 0, 0, 0}, 254, "254"},
      {"raw48", {1, 0, 0, 0, 0, 0x80, 0xFF}, 0x800000000001, "140737488355329"},
      {"raw56", {0, 0, 0, 0, 0, 0, 1}, 0x1000000000000, "281474976710656"},
      {"hex48", V48(255), 255, "0xFF"},
      {"hex48", V48(0), 0, "0x0"},
      {"minutes", V48(125), 2, "2h+5m"},
      {"min2hour", V48(59), 0, "0h+59m"},
      {"seconds", V48(3600 + 61), 1, "1h+1m"},
      {"sec2hour", V48(7199), 1, "1h+59m"},
      {"halfminutes", V48(241), 2, "2h+0m"},
      {"halfmin2hour", V48(122), 1, "1h+1m"},
      {"msec24hour32", {0x10, 0x27, 0, 0, 0xAA, 0xBB, 0}, 10000, "10000h"},
      {"temp10x", {0xC5, 0x01, 9, 0, 0, 0, 0}, 45, "45"},
      {"tempminmax", {0x28, 0, 0x14, 0, 0x37, 0, 0}, 40, "40 (Min/Max 20/55)"},
      {"tempminmax", {0x28, 0, 0x37, 0, 0x14, 0, 0}, 40, "40 (Min/Max 20/55)"},
      {"tempminmax", {0x28, 0, 0, 0x11, 0, 0x22, 0}, 40, "40"},
      {"tempminmax", {0x28, 0, 0, 0, 0x30, 0, 0}, 40, "40 (Min/Max 0/48)"},
      // Seagate-style 00 00 HH LL xx TT and QEMU's copy of it.
      {"tempminmax", {0x1f, 0, 0x14, 0x2d, 0, 0, 0}, 31, "31 (Min/Max 20/45)"},
      {"tempminmax", {0x1f, 0, 0x1f, 0x1f, 0, 0, 0}, 31, "31 (Min/Max 31/31)"},
      // WDC-style 00 00 00 HH LL TT.
      {"tempminmax", {0x1f, 0x12, 0x30, 0, 0, 0, 0}, 31, "31 (Min/Max 18/48)"},
      // Formats of the file beyond the table fall back to the 48-bit number.
      {"raw64", {1, 0, 0, 0, 0, 0, 9}, 1, "1"},
      {"hex56", V48(16), 16, "16"},
      {"raw24/raw32", V48(70000), 70000, "70000"},
      {"", V48(7), 7, "7"},
      // Short input reads as zero padded; longer input is cut at seven bytes.
      {"raw48", {0x01, 0x02}, 0x0201, "513"},
      {"raw56", {}, 0, "0"},
      {"raw56", {1, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF}, 1, "1"},
  };
  for (const Case& c : cases) {
    // Several rows share a format, so the expected text is added to tell them apart in a failure.
    SCOPED_TRACE(::testing::Message() << c.format << " / " << c.text);
    Raw r = RawValue(c.format, c.raw);
    EXPECT_EQ(r.Value, c.value);
    EXPECT_EQ(r.String, c.text);
  }
}

TEST(RawValueTest, RestString) {
  // Each byte is its index plus one, so a result shows which bytes were read.
  const std::vector<std::uint8_t> raw = {1, 2, 3, 4, 5, 6, 7};
  // Bytes 2 and 3 form 0x0403, which is 1027, and bytes 4 and 5 form 0x0605, which is 1541.
  EXPECT_EQ(restString(2, "raw16", raw), "1027 1541");
  EXPECT_EQ(restString(3, "raw8", raw), "4 5 6");
  EXPECT_EQ(restString(3, "raw16", raw), "1284");  // only whole groups within bytes 0-5
  EXPECT_EQ(restString(4, "avg16", raw), "avg 1541");
  EXPECT_EQ(restString(6, "raw16", raw), "");
  // Out-of-range starts stay within the seven bytes.
  EXPECT_EQ(restString(6, "avg16", raw), "avg 0");
  // A negative start counts as 0, and the groups end at byte 5, so the 7 is absent.
  EXPECT_EQ(restString(-3, "raw8", raw), "1 2 3 4 5 6");
}

}  // namespace
}  // namespace platterly::drivedb
