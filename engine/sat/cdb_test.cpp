/*
 * Encodes command blocks and wrappers and compares them with literal bytes, then decodes a status
 * wrapper the other way, from bytes to fields. Whole blocks are compared as hex text, so a
 * mismatch prints both in readable form. The decoder also gets altered copies of one good wrapper,
 * each wrong in a single respect.
 */
#include "sat/cdb.h"

#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

namespace platterly::sat {
namespace {

// Two lower-case digits per byte, so 0x0E prints as "0e" and columns line up with the byte maps.
std::string Hex(std::span<const std::uint8_t> b) { return fmt::format("{:02x}", fmt::join(b, " ")); }

// Every command block against its byte map in full, so that a field landing
// one byte off (or a byte left over from another builder) shows.
TEST(CommandBlocks, MatchTheirByteMaps) {
  struct Case {
    const char* what;
    CDB16 got;
    const char* want;
  };
  // Two-byte arguments have unequal halves so that a swap shows: page 0x1234 must land as 12 34,
  // while Realtek's length 4096 (0x1000) lands low byte first as 00 10.
  const Case cases[] = {
      {"IDENTIFY DEVICE, PIO data-in", PassThroughIn(0xEC, 0, 0, 0, 0, 1),
       "85 08 0e 00 00 00 01 00 00 00 00 00 00 00 ec 00"},
      {"SMART READ LOG self-test log", PassThroughIn(0xB0, 0xD5, 0x06, 0x4F, 0xC2, 1),
       "85 08 0e 00 d5 00 01 00 06 00 4f 00 c2 00 b0 00"},
      {"SMART EXECUTE OFF-LINE short, non-data", PassThroughNonData(0xB0, 0xD4, 0x01, 0x4F, 0xC2),
       "85 06 00 00 d4 00 00 00 01 00 4f 00 c2 00 b0 00"},
      {"READ LOG EXT, 48-bit counts and pages", PassThroughReadLogExt(0xA6, 0x1234, 0x0102),
       "85 09 0e 00 00 01 02 00 a6 12 34 00 00 00 2f 00"},
      {"Realtek IDENTIFY controller, 4096 bytes", RealtekCDB(0x06, 0x01, 4096),
       "e4 00 10 06 01 00 00 00 00 00 00 00 00 00 00 00"},
      {"Realtek health log, 512 bytes", RealtekCDB(0x02, 0x02, 512),
       "e4 00 02 02 02 00 00 00 00 00 00 00 00 00 00 00"},
  };
  for (const auto& c : cases) EXPECT_EQ(Hex(c.got), c.want) << c.what;
}

TEST(Wrappers, CommandBlockWrapperLayout) {
  const std::uint8_t cdb[] = {0x03, 0, 0, 0, 18, 0};
  // The six-byte command gives length byte 06 and ten bytes of zero fill, which keeps the wrapper
  // at 31 bytes.
  EXPECT_EQ(Hex(EncodeCBW(0x01020304, 18, cdb)),
            "55 53 42 43 04 03 02 01 12 00 00 00 80 00 06 "
            "03 00 00 00 12 00 00 00 00 00 00 00 00 00 00 00");
  // No data: direction flag clear.
  const auto none = EncodeCBW(7, 0, PassThroughNonData(0xB0, 0xD4, 1, 0x4F, 0xC2));
  EXPECT_EQ(none[12], 0x00);
  EXPECT_EQ(none[14], 16);
}

TEST(Wrappers, StatusWrapperNeedsExactLengthAndSignature) {
  // Status 1 (failed) still decodes, because the decoder judges form only; Device::Command acts on
  // the status.
  std::vector<std::uint8_t> csw = {'U', 'S', 'B', 'S', 9, 0, 0, 0, 0x10, 0, 0, 0, 1};
  auto ok = DecodeCSW(csw);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->tag, 9u);
  EXPECT_EQ(ok->residue, 16u);
  EXPECT_EQ(ok->status, 1);

  auto bad_sig = csw;
  bad_sig[3] = 'C';
  EXPECT_FALSE(DecodeCSW(bad_sig));
  EXPECT_FALSE(DecodeCSW(std::span(csw).first(12)));
  auto longer = csw;
  longer.push_back(0);
  EXPECT_FALSE(DecodeCSW(longer));
  EXPECT_FALSE(DecodeCSW({}));
}

}  // namespace
}  // namespace platterly::sat
