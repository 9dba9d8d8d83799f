/*
 * Checks ParseIdentify, and once ataString directly, against sectors built in memory and one
 * captured from QEMU. Most tests are tables whose rows list pairs of word number and value:
 * WithWords writes them into a zeroed sector, MustParse decodes it, and the resulting fields are
 * compared with the row. Words a row leaves out stay zero, so a row shows just the bits that
 * matter to it. Byte 510 is zero in those rows too, which keeps the checksum out of play.
 */
#include "ata/identify.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "ata/test_sectors.h"

namespace platterly::ata {
namespace {

using testing::ReadHexSectors;
using testing::Sector;
using Words = std::vector<std::pair<std::size_t, std::uint16_t>>;

Sector WithWords(const Words& words) {
  Sector s;
  // The first number is a word index, not a byte offset: word 83 fills bytes 166 and 167, low byte
  // first.
  for (auto [n, v] : words) s.Word(n, v);
  return s;
}

// Uses EXPECT rather than ASSERT because gtest's fatal assertions need a void function. After a
// failed parse the test goes on with a default Identify, so follow-up mismatches may be noise.
Identify MustParse(const Sector& s) {
  auto id = ParseIdentify(s.b);
  EXPECT_TRUE(id.has_value()) << (id ? "" : id.error().Message());
  return id.value_or(Identify{});
}

TEST(ParseIdentify, RejectsShortAndCorruptSectors) {
  Sector signed_bad;
  // The order matters: Checksum() makes the sum 0, then byte 20 goes from 0 to 1 and the sum
  // becomes 1. The model text starts at byte 54, so it is untouched.
  signed_bad.String(27, "MODEL").Byte(510, 0xA5).Checksum().Byte(20, 1);
  Sector signed_good;
  signed_good.String(27, "MODEL").Byte(510, 0xA5).Checksum();
  Sector unsigned_bad;
  // The letters of MODEL sum to 369; adding 33h (51) gives 420, which is 164 modulo 256. The sum
  // is wrong, yet byte 510 is 0 and the sector must be accepted.
  unsigned_bad.String(27, "MODEL").Byte(511, 0x33);
  smart::Bytes long_sector = signed_good.b;
  long_sector.resize(1024, 0x77);  // bytes past 512 are left out of the checksum

  struct Case {
    const char* what;
    smart::Bytes sector;
    const base::Error* want;  // nullptr: accepted
  } cases[] = {
      {"empty sector", {}, &ErrShortSector},
      {"511 bytes", smart::Bytes(511, 0), &ErrShortSector},
      {"signature A5h and wrong sum", signed_bad.b, &ErrIdentifyChecksum},
      {"signature A5h and right sum", signed_good.b, nullptr},
      {"no signature, wrong sum is not checked", unsigned_bad.b, nullptr},
      {"longer than one sector", long_sector, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto id = ParseIdentify(c.sector);
    if (c.want == nullptr) {
      ASSERT_TRUE(id.has_value()) << id.error().Message();
      EXPECT_EQ(id->Model, "MODEL");
    } else {
      ASSERT_FALSE(id.has_value());
      // Is() proves the sentinel's identity, and the message comparison on the next line proves
      // that no extra text was wrapped around it.
      EXPECT_TRUE(base::Is(id.error(), *c.want));
      EXPECT_EQ(id.error().Message(), c.want->Message());
    }
  }
  EXPECT_EQ(ErrShortSector.Message(), "ata: sector shorter than 512 bytes");
  EXPECT_EQ(ErrIdentifyChecksum.Message(), "ata: identify data corrupt (checksum)");
}

TEST(ParseIdentify, ByteSwappedStringsAreReadableAndTrimmed) {
  Sector s;
  s.String(10, "  SER123  ");                          // leading blanks go too
  // Three characters leave half a word: F goes to byte 47, W to 46 and 1 to 49, while byte 48
  // stays NUL and must not show up in the text.
  s.String(23, "FW1");                                 // padded with NUL bytes
  s.String(27, "WDC WD40EFRX-68N32N0             ");  // trailing blanks
  // Byte 92 is the low byte of word 46, the last of the model's 40 characters. It is not
  // printable, so it has to be dropped for the blanks before it to count as trailing.
  s.Byte(2 * 27 + 38, 0x07);                          // a control byte in the padding
  Identify id = MustParse(s);
  EXPECT_EQ(id.Serial, "SER123");
  EXPECT_EQ(id.Firmware, "FW1");
  EXPECT_EQ(id.Model, "WDC WD40EFRX-68N32N0");
  // Words past the end of a short buffer are ignored rather than read.
  EXPECT_EQ(ataString(smart::Bytes{'B', 'A', 'D'}, 0, 20), "AB");
}

// Words combine with the lowest first: 0000h, 0E8Eh and 0001h from word 100 on give 1'0E8E'0000h.
// Sector sizes are stored in 16-bit words and doubled: 2048 becomes 4096 bytes, and a 1 in word
// 118 means 65536 words or 131072 bytes. A count of 100 would be 200 bytes, below the minimum, so
// the default of 512 stays.
TEST(ParseIdentify, CapacityAndLogicalSectorSize) {
  struct Case {
    const char* what;
    Words words;
    std::int64_t sectors, sector_size;
  } cases[] = {
      {"48-bit count chosen by word 83 bit 10 even without validity bits",
       {{83, 0x0400}, {60, 0x1111}, {100, 0x0000}, {101, 0x0E8E}, {102, 0x0001}},
       0x1'0E8E'0000, 512},
      {"28-bit count without word 83 bit 10", {{60, 0x2345}, {61, 0x0001}, {100, 0x9999}}, 0x12345, 512},
      {"48-bit count above INT64_MAX saturates",
       {{83, 0x4400}, {100, 0xFFFF}, {101, 0xFFFF}, {102, 0xFFFF}, {103, 0xFFFF}},
       std::numeric_limits<std::int64_t>::max(), 512},
      {"word 106 valid with bit 12: words 117-118 count words", {{106, 0x5000}, {117, 2048}}, 0, 4096},
      {"word 106 valid without bit 12", {{106, 0x4000}, {117, 2048}}, 0, 512},
      {"word 106 bit 12 but not valid", {{106, 0x1000}, {117, 2048}}, 0, 512},
      {"logical size below 512 bytes ignored", {{106, 0x5000}, {117, 100}}, 0, 512},
      {"32-bit logical size in words 117-118", {{106, 0x5000}, {117, 0}, {118, 1}}, 0, 131072},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Identify id = MustParse(WithWords(c.words));
    EXPECT_EQ(id.UserSectors, c.sectors);
    EXPECT_EQ(id.LogicalSectorSize, c.sector_size);
  }
}

TEST(ParseIdentify, RotationRate) {
  struct Case {
    std::uint16_t w217;
    std::optional<std::int64_t> want;
  } cases[] = {{0, std::nullopt}, {1, 0}, {0x0400, std::nullopt}, {0x0401, 0x0401},
               {7200, 7200},       {0xFFFE, 0xFFFE}, {0xFFFF, std::nullopt}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.w217);
    // Comparing optionals keeps solid state (word value 1, decoded as 0) apart from no usable rate
    // (nullopt). The rows also pin the accepted range at both ends: 0401h and FFFEh pass, 0400h
    // and FFFFh do not.
    EXPECT_EQ(MustParse(WithWords({{217, c.w217}})).RotationRate, c.want);
  }
}

// Word 76 is a mask where the fastest speed wins: 010Eh has bits 1 to 3 set and gives 6.0 Gb/s.
// Word 77 holds a number in bits 1 to 3 instead: 0006h is 3, so 6.0 Gb/s, while 000Eh is 7, which
// has no text. In word 222 the top digit must be 1 before the highest version bit is read: 10FFh
// ends at bit 7 and gives SATA 3.2.
TEST(ParseIdentify, SATALinkAndVersions) {
  struct Case {
    const char* what;
    Words words;
    const char *link_max, *link_current, *sata;
  } cases[] = {
      {"6 Gb/s drive at 6 Gb/s, SATA 3.2", {{76, 0x010E}, {77, 0x0006}, {222, 0x10FF}},
       "6.0 Gb/s", "6.0 Gb/s", "SATA 3.2"},
      {"3 Gb/s drive at 1.5 Gb/s, no version bits", {{76, 0x0004}, {77, 0x0002}, {222, 0x1000}},
       "3.0 Gb/s", "1.5 Gb/s", "SATA"},
      {"transport type other than Serial ATA", {{76, 0x0002}, {77, 0x0004}, {222, 0x2001}},
       "1.5 Gb/s", "3.0 Gb/s", "SATA"},
      {"SATA 3.5 from bit 10", {{76, 0x0008}, {222, 0x1400}}, "6.0 Gb/s", "", "SATA 3.5"},
      {"no speed bits", {{76, 0x0100}, {77, 0x000E}}, "", "", "SATA"},
      {"word 76 FFFFh: not SATA", {{76, 0xFFFF}, {77, 0x0006}, {222, 0x10FF}}, "", "", ""},
      {"word 76 zero: not SATA", {{77, 0x0006}, {222, 0x10FF}}, "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Identify id = MustParse(WithWords(c.words));
    EXPECT_EQ(id.LinkMax, c.link_max);
    EXPECT_EQ(id.LinkCurrent, c.link_current);
    EXPECT_EQ(id.SATAVersion, c.sata);
  }
}

TEST(ParseIdentify, ATAVersionAndFormFactor) {
  struct Case {
    std::uint16_t w80;
    const char* want;
  } versions[] = {{0x000F, ""}, {0x01F0, "ATA8-ACS"}, {0x0010, "ATA/ATAPI-4"}, {0x1FF0, "ACS-5"},
                  {0x07F0, "ACS-3"}, {0xFFFF, ""}, {0x0000, ""}};
  // The highest set bit of word 80 picks the name: 01F0h ends at bit 8 for ATA8-ACS, 07F0h at bit
  // 10 for ACS-3. Bits 0 to 3 name nothing, and FFFFh counts as not reported.
  for (const auto& c : versions) {
    SCOPED_TRACE(c.w80);
    EXPECT_EQ(MustParse(WithWords({{80, c.w80}})).ATAVersion, c.want);
  }
  struct FF {
    std::uint16_t w168;
    const char* want;
  } forms[] = {{0x0000, ""}, {0x0001, "5.25\""}, {0x0002, "3.5\""}, {0x0003, "2.5\""},
               {0x0004, "1.8\""}, {0x0005, "< 1.8\""}, {0x0006, ""}, {0xFFF3, "2.5\""}};
  // The FFF3h row shows that the high bits of word 168 are masked off, leaving code 3.
  for (const auto& c : forms) {
    SCOPED_TRACE(c.w168);
    EXPECT_EQ(MustParse(WithWords({{168, c.w168}})).FormFactor, c.want);
  }
}

// Bit 14 separates the invalid word 83 value 0608h from the valid 4608h. In the full row, word 85
// is 0021h: bits 0 and 5 turn S.M.A.R.T. and the write cache on, and the clear bit 6 reports
// look-ahead as off. Word 86 does the same for APM (bit 3, set) and AAM (bit 9, clear).
TEST(ParseIdentify, FeatureList) {
  using F = smart::Feature;
  struct Case {
    const char* what;
    Words words;
    std::vector<F> want;
  } cases[] = {
      {"nothing supported", {}, {}},
      {"word 83 invalid hides the command-set features",
       {{82, 0x0061}, {83, 0x0608}, {85, 0x0061}, {87, 0x4000}}, {}},
      {"everything supported, enabled states known",
       {{82, 0x0061}, {83, 0x4608}, {85, 0x0021}, {86, 0x0008}, {87, 0x4000},
        {76, 0x0100}, {78, 0x0100}, {79, 0x0000}, {169, 0x0001}},
       {F{"S.M.A.R.T.", true}, F{"48-bit LBA", std::nullopt}, F{"APM", true}, F{"AAM", false},
        F{"NCQ", std::nullopt}, F{"TRIM", std::nullopt}, F{"DevSleep", false},
        F{"Write cache", true}, F{"Read look-ahead", false}}},
      {"word 87 invalid: enabled states unknown, DevSleep still known",
       {{82, 0x0001}, {83, 0x4000}, {85, 0x0001}, {76, 0x0100}, {78, 0x0100}, {79, 0x0100}},
       {F{"S.M.A.R.T.", std::nullopt}, F{"NCQ", std::nullopt}, F{"DevSleep", true}}},
      {"word 76 FFFFh and word 169 FFFFh list neither NCQ, DevSleep nor TRIM",
       {{76, 0xFFFF}, {78, 0xFFFF}, {79, 0xFFFF}, {169, 0xFFFF}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<F> got = MustParse(WithWords(c.words)).Features;
    // Fatal on purpose, since the loop below indexes both lists with the same i.
    ASSERT_EQ(got.size(), c.want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].Name, c.want[i].Name) << i;
      EXPECT_EQ(got[i].Enabled, c.want[i].Enabled) << got[i].Name;
    }
  }
}

TEST(ParseIdentify, SMARTFlagsIgnoreValidityBits) {
  Identify id = MustParse(WithWords({{82, 0x0001}, {85, 0x0001}}));
  EXPECT_TRUE(id.SMARTSupported);
  EXPECT_TRUE(id.SMARTEnabled);
  EXPECT_TRUE(id.Features.empty());  // word 83 is not valid: not listed
  // 4000h sets bit 14 but not bit 0, so both flags must be false.
  id = MustParse(WithWords({{82, 0x4000}, {85, 0x4000}}));
  EXPECT_FALSE(id.SMARTSupported);
  EXPECT_FALSE(id.SMARTEnabled);
}

// The identify sector of QEMU's emulated SATA disk, as smartctl saw it.
TEST(ParseIdentify, QEMUDisk) {
  auto sectors = ReadHexSectors(PLATTERLY_TESTDATA "/ata/qemu-sata.raw-sectors.hex.txt");
  // ReadHexSectors returns an empty map when the file cannot be opened. Stopping here reports that
  // directly; otherwise operator[] below would insert an empty sector and the failure would look
  // like ErrShortSector.
  ASSERT_TRUE(sectors.contains("ata_identify"));
  auto id = ParseIdentify(sectors["ata_identify"]);
  ASSERT_TRUE(id.has_value()) << id.error().Message();
  EXPECT_EQ(id->Model, "PLTR TEST SATA");
  EXPECT_EQ(id->Serial, "SATA0001");
  EXPECT_EQ(id->Firmware, "2.5+");
  // 524288 sectors of 512 bytes make 256 MiB.
  EXPECT_EQ(id->UserSectors, 524288);
  EXPECT_EQ(id->LogicalSectorSize, 512);
  EXPECT_EQ(id->RotationRate, std::nullopt);
  EXPECT_EQ(id->ATAVersion, "ATA/ATAPI-7");
  EXPECT_EQ(id->LinkMax, "");  // QEMU sets NCQ in word 76 but no speed bits
  EXPECT_EQ(id->FormFactor, "");
  EXPECT_TRUE(id->SMARTSupported);
  EXPECT_TRUE(id->SMARTEnabled);
  std::vector<std::string> names;
  for (const auto& f : id->Features) names.push_back(f.Name);
  // Compares names and their order; the Enabled states are not checked here.
  EXPECT_EQ(names, (std::vector<std::string>{"S.M.A.R.T.", "48-bit LBA", "NCQ", "TRIM", "Write cache"}));
}

}  // namespace
}  // namespace platterly::ata
