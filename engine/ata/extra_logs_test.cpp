/*
 * Tests the collecting and decoding of the device-statistics and FARM logs against sectors built
 * in memory. The small builders lay out one sector at a time, and FakeLogs serves such sectors
 * through the LogReader interface while recording the requests it gets. The collection test checks
 * both the order of reads and the stored keys. The parsing tests pass sectors straight to the
 * decoders, and the last test goes through the key map that joins the two halves. The tests share
 * no state, since each one builds its own sectors.
 */
#include "ata/extra_logs.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "ata/test_sectors.h"

namespace platterly::ata {
namespace {

using testing::Sector;

// A device-statistics page with revision 1 and the given page number.
Sector DevStatPage(int page) {
  // Bytes 0-1 and 2 are what validDevStatPage compares. No flags byte is set here, so a page
  // yields no statistic until Stat adds one.
  Sector s;
  s.LE(0, 1, 2).Byte(2, static_cast<std::uint8_t>(page));
  return s;
}

// One statistic: value in bytes 0-6, flags in byte 7.
void Stat(Sector& s, std::size_t offset, std::uint64_t value, std::uint8_t flags = 0xC0) {
  // The value fills offset to offset + 6 and the flags go to offset + 7, so the two writes do not
  // overlap. A value wider than the statistic's real width is possible on purpose, to show that
  // the decoder cuts it.
  s.LE(offset, value, 7).Byte(offset + 7, flags);
}

// The count goes into byte 8 and the page numbers follow from byte 9, the layout CollectExtraLogs
// walks. For {0, 1, 3}, byte 8 is 3 and bytes 9 to 11 are 0, 1 and 3.
Sector SupportedPages(std::vector<std::uint8_t> pages) {
  Sector s = DevStatPage(0);
  s.Byte(8, static_cast<std::uint8_t>(pages.size()));
  for (std::size_t i = 0; i < pages.size(); ++i) s.Byte(9 + i, pages[i]);
  return s;
}

// Word n holds the page count of log n, so word 4 stands for log 04h and word 166 for log A6h (A6h
// = 166). CollectExtraLogs does not look at word 0.
Sector Directory(std::uint16_t devstat_pages, std::uint16_t farm_pages) {
  Sector s;
  s.Word(0, 1).Word(4, devstat_pages).Word(166, farm_pages);
  return s;
}

// A FARM entry that counts: value in the low 56 bits, C0h on top.
void FarmEntry(Sector& s, std::size_t k, std::uint64_t value, std::uint8_t flags = 0xC0) {
  s.LE(8 * k, value, 7).Byte(8 * k + 7, flags);
}

// The entry is stored low byte first, so the sector begins with 'R' (52h) and the 'F' (46h) sits
// in byte 5. Read back as a number it equals the signature again, because farmField leaves the C0h
// byte out.
Sector FarmHeader() {
  Sector s;
  FarmEntry(s, 0, 0x4641524D4552);  // "FARMER"
  return s;
}

// Entry 0 is the page number, which ParseFarm requires to be 1. Tests add the entries they need on
// top; an entry without C0h reads as 0.
Sector FarmDriveInfo() {
  Sector s;
  FarmEntry(s, 0, 1);
  return s;
}

// A log reader serving a table of sectors; anything else fails.
struct FakeLogs {
  // Keyed by log address and page number. A test makes a read fail by leaving its pair out.
  std::map<std::pair<int, int>, smart::Bytes> sectors;
  std::vector<std::pair<int, int>> calls;

  // The returned function holds a pointer to this object, so the FakeLogs must outlive the reader
  // and stay where it is.
  LogReader Reader() {
    return [this](std::uint8_t log, std::uint16_t page, int count) -> base::Result<smart::Bytes> {
      // Recorded before the lookup, so a failed read shows up in calls as well.
      calls.emplace_back(log, page);
      EXPECT_EQ(count, 1);
      auto it = sectors.find({log, page});
      if (it == sectors.end()) return base::Fail(base::Error("read failed"));
      // Returns a copy, so the caller may move the bytes out without emptying the table.
      return it->second;
    };
  }
};

std::set<std::string> Keys(const ExtraLogs& logs) {
  std::set<std::string> out;
  for (const auto& [k, v] : logs) out.insert(k);
  return out;
}

// Each case sets up a fake drive, then compares the exact reads and the resulting keys. The reads
// matter as much as the keys: a page that is requested but fails leaves no key, so the keys alone
// could not show that it was asked for.
TEST(CollectExtraLogs, ReadsWhatTheDirectoryAndPageListAllow) {
  using Calls = std::vector<std::pair<int, int>>;
  const Sector all_pages = SupportedPages({0, 1, 2, 3, 4, 5, 6, 7});
  auto devstat_pages = [](FakeLogs& f) {
    for (int p : {1, 3, 4, 5, 7}) f.sectors[{0x04, p}] = DevStatPage(p).b;
  };
  // The drive-information page moves with the length of the log: page count / 6, so 12 pages put
  // it at page 2 and 6 pages at page 1. Its key stays seagate_farm_page_1 wherever it was read
  // from.
  auto farm = [](FakeLogs& f, int info_page) {
    f.sectors[{0xA6, 0}] = FarmHeader().b;
    f.sectors[{0xA6, info_page}] = FarmDriveInfo().b;
  };
  struct Case {
    const char* what;
    std::function<void(FakeLogs&)> setup;
    std::string model, family;
    Calls want_calls;
    std::set<std::string> want_keys;
  } cases[] = {
      {"unreadable directory: nothing", [](FakeLogs&) {}, "ST4000DM004-2CV104", "", {{0, 0}}, {}},
      {"short directory: nothing",
       [&](FakeLogs& f) {
         // One byte short of a sector and filled with FFh: if the size check were dropped, log 04h
         // would seem to have 65535 pages and a second read would follow.
         f.sectors[{0, 0}] = smart::Bytes(511, 0xFF);
         devstat_pages(f);
       },
       "X", "", {{0, 0}}, {}},
      {"all wanted pages of a non-Seagate drive",
       [&](FakeLogs& f) {
         // The directory offers 12 FARM pages and both sectors are readable, so the drive not
         // being a Seagate is what keeps A6h out of the calls. Pages 2 and 6 are listed but not in
         // extraLogPages, so they are not read either.
         f.sectors[{0, 0}] = Directory(8, 12).b;
         f.sectors[{4, 0}] = all_pages.b;
         devstat_pages(f);
         farm(f, 2);
       },
       "WDC WD40EFRX-68N32N0", "Western Digital Red",
       {{0, 0}, {4, 0}, {4, 1}, {4, 3}, {4, 4}, {4, 5}, {4, 7}},
       {"ata_devstat_page_0", "ata_devstat_page_1", "ata_devstat_page_3", "ata_devstat_page_4",
        "ata_devstat_page_5", "ata_devstat_page_7"}},
      {"page 7 listed but the directory gives log 04h only 5 pages",
       [&](FakeLogs& f) {
         // Five pages means numbers 0 to 4. Page 7 is wanted, listed and readable, yet 7 >= 5
         // rules it out before any read.
         f.sectors[{0, 0}] = Directory(5, 0).b;
         f.sectors[{4, 0}] = SupportedPages({0, 1, 3, 7}).b;
         devstat_pages(f);
       },
       "X", "", {{0, 0}, {4, 0}, {4, 1}, {4, 3}},
       {"ata_devstat_page_0", "ata_devstat_page_1", "ata_devstat_page_3"}},
      {"unusable page 0 is stored but lists nothing",
       [&](FakeLogs& f) {
         f.sectors[{0, 0}] = Directory(8, 0).b;
         f.sectors[{4, 0}] = all_pages.b;
         // The other bytes still list pages 0 to 7, so this shows that the list is ignored when
         // the header does not fit. The raw page is stored all the same.
         f.sectors[{4, 0}][0] = 2;  // revision 2
         devstat_pages(f);
       },
       "X", "", {{0, 0}, {4, 0}}, {"ata_devstat_page_0"}},
      {"a failed page read skips only that page",
       [&](FakeLogs& f) {
         f.sectors[{0, 0}] = Directory(8, 0).b;
         f.sectors[{4, 0}] = all_pages.b;
         devstat_pages(f);
         f.sectors.erase({4, 3});
       },
       "X", "", {{0, 0}, {4, 0}, {4, 1}, {4, 3}, {4, 4}, {4, 5}, {4, 7}},
       {"ata_devstat_page_0", "ata_devstat_page_1", "ata_devstat_page_4", "ata_devstat_page_5",
        "ata_devstat_page_7"}},
      {"no device statistics, FARM of 12 pages on a Seagate family",
       [&](FakeLogs& f) {
         f.sectors[{0, 0}] = Directory(0, 12).b;
         farm(f, 2);
       },
       "Some Model", "Seagate IronWolf", {{0, 0}, {0xA6, 0}, {0xA6, 2}},
       {"seagate_farm_page_0", "seagate_farm_page_1"}},
      {"unreadable page 0 still lets FARM be read, Seagate by model",
       [&](FakeLogs& f) {
         f.sectors[{0, 0}] = Directory(8, 6).b;
         farm(f, 1);
       },
       "ST1000AB1234-5XY678", "", {{0, 0}, {4, 0}, {0xA6, 0}, {0xA6, 1}},
       {"seagate_farm_page_0", "seagate_farm_page_1"}},
      {"FARM of 5 pages is not read",
       [&](FakeLogs& f) {
         // The minimum is six pages. With five, 5 / 6 gives 0 and the drive-information page would
         // coincide with the header page.
         f.sectors[{0, 0}] = Directory(0, 5).b;
         farm(f, 0);
       },
       "ST4000DM004-2CV104", "Seagate BarraCuda", {{0, 0}}, {}},
      {"FARM stored only when both sectors are read",
       [&](FakeLogs& f) {
         // 18 / 6 puts the drive information at page 3, which is left unreadable. The header read
         // succeeds, but nothing is stored because the pair goes into the map together.
         f.sectors[{0, 0}] = Directory(0, 18).b;
         f.sectors[{0xA6, 0}] = FarmHeader().b;
       },
       "ST4000DM004-2CV104", "", {{0, 0}, {0xA6, 0}, {0xA6, 3}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeLogs fake;
    c.setup(fake);
    ExtraLogs logs;
    CollectExtraLogs(fake.Reader(), c.model, c.family, logs);
    // Compares whole vectors, so the order of the reads and any repeated read count too.
    EXPECT_EQ(fake.calls, c.want_calls);
    EXPECT_EQ(Keys(logs), c.want_keys);
    for (const auto& [key, bytes] : logs) {
      EXPECT_EQ(bytes.size(), 512u) << key;
    }
  }
  // Without a reader nothing is collected and nothing crashes.
  ExtraLogs logs;
  // ReadOne tests the empty std::function first; calling it would throw std::bad_function_call.
  CollectExtraLogs(LogReader{}, "ST4000DM004-2CV104", "Seagate", logs);
  EXPECT_TRUE(logs.empty());
}

// Either condition is enough. The family is a case-sensitive prefix, while the model must match
// the pattern from end to end: ST1000AB123456 fails because six characters follow the two capitals
// and at most five may.
TEST(IsSeagate, ModelPatternOrFamilyPrefix) {
  struct Case {
    const char *model, *family;
    bool want;
  } cases[] = {
      {"ST1000AB1234-5XY678", "", true},
      {"ST4000DM004-2CV104", "", true},
      {"ST500LM021", "", true},             // no dash suffix
      {"ST12000NM0007-2A1101", "", true},   // five digits
      {"ST10AB1234", "", false},            // two digits
      {"st1000ab1234", "", false},          // lower case
      {"ST1000AB12-X", "", false},          // only two in the last group
      {"ST1000AB123456", "", false},        // six in the last group
      {"XST1000AB1234", "", false},         // anchored at the start
      {"WDC WD40EFRX-68N32N0", "Western Digital Red", false},
      {"Anything", "Seagate IronWolf", true},
      {"Anything", "Seagate", true},
      {"Anything", "Seagat", false},
      {"Anything", "seagate", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsSeagate(c.model, c.family), c.want) << c.model << " / " << c.family;
  }
}

// The log built here is bad at position 1 (revision 2) and at position 2 (page number 3), so
// positions 0 and 3 remain. A mismatch skips that sector without ending the loop, or page 3 would
// be lost.
TEST(SplitSMARTDevStats, StoresSectorsWhosePageNumberMatchesTheirPosition) {
  smart::Bytes log;
  auto append = [&log](const Sector& s) { log.insert(log.end(), s.b.begin(), s.b.end()); };
  Sector bad_revision = DevStatPage(1);
  bad_revision.Byte(0, 2);
  append(SupportedPages({0, 1, 3}));
  append(bad_revision);
  append(DevStatPage(3));  // at position 2: not stored
  append(DevStatPage(3));
  log.resize(log.size() + 100, 0);  // a partial sector at the end is ignored
  ExtraLogs logs;
  SplitSMARTDevStats(log, logs);
  EXPECT_EQ(Keys(logs), (std::set<std::string>{"ata_devstat_page_0", "ata_devstat_page_3"}));
  EXPECT_EQ(logs["ata_devstat_page_3"], DevStatPage(3).b);

  logs.clear();
  // 511 / 512 is 0, so the loop body does not run even though page 0 is nearly complete.
  SplitSMARTDevStats(Span(log).first(511), logs);
  EXPECT_TRUE(logs.empty());
}

// Gives each entry of the decoder's table a distinct, recognisable value, so a wrong offset, width
// or target field shows up by name.
TEST(ParseDevStats, ReadsEverySupportedAndValidStatistic) {
  Sector p1 = DevStatPage(1), p3 = DevStatPage(3), p4 = DevStatPage(4), p5 = DevStatPage(5),
         p7 = DevStatPage(7);
  // Read at width 4 this is 0x00000123; reading all seven bytes would give a much larger number.
  Stat(p1, 8, 0x0100'0000'0123);  // 4 bytes wide: the upper bytes do not count
  Stat(p1, 16, 43'210);
  Stat(p1, 24, 0xFFFF'FFFF'FFFF);
  Stat(p1, 40, 123'456'789'012, 0xD0);  // other flag bits do not matter
  Stat(p3, 8, 40'000);
  Stat(p3, 16, 39'000);
  Stat(p3, 24, 5'000);
  Stat(p3, 32, 8);
  Stat(p4, 8, 2);
  // The byte is 246 unsigned; the cast to a signed byte makes it 246 - 256 = -10.
  Stat(p5, 8, 0xF6);   // -10 °C
  Stat(p5, 32, 0x3C);  // 60 °C
  Stat(p5, 40, 0x80);  // -128 °C
  Stat(p5, 80, 17);
  Stat(p5, 88, 0x46);  // 70 °C
  // The low byte is FFh. The statistic is unsigned, so it gives 255 and not -1.
  Stat(p7, 8, 0x1FF);  // one byte wide: 255
  // The spans point into the sectors above, which must therefore live as long as the map is used.
  std::map<int, Span> pages = {{1, p1.b}, {3, p3.b}, {4, p4.b}, {5, p5.b}, {7, p7.b}};

  auto stats = ParseDevStats(pages);
  ASSERT_TRUE(stats.has_value());
  using F = std::optional<std::int64_t> smart::DevStats::*;
  struct Want {
    const char* what;
    F field;
    std::int64_t value;
  } wants[] = {
      {"PowerOnResets", &smart::DevStats::PowerOnResets, 0x123},
      {"PowerOnHours", &smart::DevStats::PowerOnHours, 43'210},
      {"LogicalSectorsWritten", &smart::DevStats::LogicalSectorsWritten, 0xFFFF'FFFF'FFFF},
      {"LogicalSectorsRead", &smart::DevStats::LogicalSectorsRead, 123'456'789'012},
      {"SpindleHours", &smart::DevStats::SpindleHours, 40'000},
      {"HeadFlyingHours", &smart::DevStats::HeadFlyingHours, 39'000},
      {"HeadLoadEvents", &smart::DevStats::HeadLoadEvents, 5'000},
      {"ReallocatedSectors", &smart::DevStats::ReallocatedSectors, 8},
      {"ReportedUncorrectable", &smart::DevStats::ReportedUncorrectable, 2},
      {"CurrentTemp", &smart::DevStats::CurrentTemp, -10},
      {"HighestTemp", &smart::DevStats::HighestTemp, 60},
      {"LowestTemp", &smart::DevStats::LowestTemp, -128},
      {"OverTempMinutes", &smart::DevStats::OverTempMinutes, 17},
      {"MaxOperatingTemp", &smart::DevStats::MaxOperatingTemp, 70},
      {"EnduranceUsedPercent", &smart::DevStats::EnduranceUsedPercent, 255},
  };
  for (const Want& w : wants) EXPECT_EQ((*stats).*(w.field), w.value) << w.what;
}

TEST(ParseDevStats, SkipsUnusablePagesAndStatistics) {
  Sector p1 = DevStatPage(1);
  Stat(p1, 8, 5, 0x80);   // supported, not valid
  Stat(p1, 16, 6, 0x40);  // valid, not supported
  Stat(p1, 24, 7, 0xC0);
  Sector p3_as_4 = DevStatPage(3);  // stored under the wrong page number
  Stat(p3_as_4, 8, 9);
  Sector p4_revision2 = DevStatPage(4);
  p4_revision2.Byte(0, 2);
  Stat(p4_revision2, 8, 9);
  Sector p5 = DevStatPage(5);
  Stat(p5, 8, 30);
  // The temperature at offset 8 lies well inside these 511 bytes, yet the page is refused as a
  // whole because it is shorter than a sector.
  const smart::Bytes p5_short(p5.b.begin(), p5.b.begin() + 511);

  auto stats = ParseDevStats({{1, p1.b}, {4, p3_as_4.b}, {5, p5_short}});
  ASSERT_TRUE(stats.has_value());
  EXPECT_EQ(stats->PowerOnResets, std::nullopt);
  EXPECT_EQ(stats->PowerOnHours, std::nullopt);
  // This single usable statistic is enough for a record to be returned; the others stay absent in
  // it instead of reading 0.
  EXPECT_EQ(stats->LogicalSectorsWritten, 7);
  EXPECT_EQ(stats->ReportedUncorrectable, std::nullopt);
  EXPECT_EQ(stats->CurrentTemp, std::nullopt);

  // No usable statistic at all: absent, not an empty record.
  EXPECT_EQ(ParseDevStats({{4, p4_revision2.b}, {3, DevStatPage(3).b}}), std::nullopt);
  EXPECT_EQ(ParseDevStats({}), std::nullopt);
}

TEST(ParseFarm, DecodesTheDriveInformationSector) {
  Sector info = FarmDriveInfo();
  // Serial "ZL20ABCD" as the drive stores it: 16-bit halves swapped.
  FarmEntry(info, 2, 0x3230'5A4C);
  // The value 43444142h becomes 41424344h once its 16-bit halves are swapped, which reads "ABCD"
  // from the top byte down. The unused upper half is zero and adds no characters.
  FarmEntry(info, 3, 0x4344'4142);
  FarmEntry(info, 19, 31'000);
  FarmEntry(info, 20, 30'500);
  FarmEntry(info, 21, 29'000);
  FarmEntry(info, 23, 0xFF'FFFF'FFFF'FFFF);  // 56 bits, still fits
  FarmEntry(info, 42, 0x6);                   // low bits 2: CMR
  // The digits join to "1923": the first two become the year 2019 and the last two the week 23.
  FarmEntry(info, 45, 0x3332'3931);          // "1", "9", "2", "3" from the low byte up
  auto farm = ParseFarm(FarmHeader().b, info.b);
  ASSERT_TRUE(farm.has_value());
  EXPECT_EQ(farm->Serial, "ZL20ABCD");
  EXPECT_EQ(farm->PowerOnHours, 31'000);
  EXPECT_EQ(farm->SpindleHours, 30'500);
  EXPECT_EQ(farm->HeadFlightHours, 29'000);
  EXPECT_EQ(farm->PowerCycles, 0xFF'FFFF'FFFF'FFFF);
  EXPECT_EQ(farm->Recording, "CMR");
  EXPECT_EQ(farm->Assembled, "2019, week 23");
}

TEST(ParseFarm, RecordingDateAndSerialEdges) {
  // In the row with digits among other bytes, the value bytes from the lowest up are 'A', '1',
  // blank, '9', '2', blank, '3'. Dropping the non-digits leaves "1923", exactly the four digits a
  // date needs.
  struct Case {
    const char* what;
    std::function<void(Sector&)> edit;
    const char *recording, *assembled, *serial;
  } cases[] = {
      {"recording bits 1: SMR", [](Sector& s) { FarmEntry(s, 42, 0x5); }, "SMR", "", ""},
      {"recording bits 3: nothing", [](Sector& s) { FarmEntry(s, 42, 0x3); }, "", "", ""},
      {"recording entry not counting", [](Sector& s) { FarmEntry(s, 42, 0x1, 0x80); }, "", "", ""},
      {"only three digits: no date", [](Sector& s) { FarmEntry(s, 45, 0x32'3931); }, "", "", ""},
      {"five digits: no date", [](Sector& s) { FarmEntry(s, 45, 0x35'3332'3931); }, "", "", ""},
      {"digits among other bytes", [](Sector& s) { FarmEntry(s, 45, 0x33'2032'3920'3141); },
       "", "2019, week 23", ""},
      {"date entry not counting", [](Sector& s) { FarmEntry(s, 45, 0x3332'3931, 0x00); }, "", "", ""},
      {"serial blanks trimmed, inner kept", [](Sector& s) {
         // The two entries are joined before trimming, giving five blanks and then "A B". The
         // blanks at the front go and the one in the middle stays.
         FarmEntry(s, 2, 0x2020'2020);  // "    "
         FarmEntry(s, 3, 0x2042'2041);  // " A B" once the halves are swapped
       },
       "", "", "A B"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Sector info = FarmDriveInfo();
    c.edit(info);
    auto farm = ParseFarm(FarmHeader().b, info.b);
    ASSERT_TRUE(farm.has_value());
    EXPECT_EQ(farm->Recording, c.recording);
    EXPECT_EQ(farm->Assembled, c.assembled);
    EXPECT_EQ(farm->Serial, c.serial);
  }
}

TEST(ParseFarm, AbsentWithoutSignatureOrPageNumber) {
  Sector wrong_signature;
  FarmEntry(wrong_signature, 0, 0x4641524D4553);
  Sector signature_not_counting;
  // farmField wants the top byte to equal C0h, so 80h makes the whole entry read 0 and the
  // signature comparison fails. This is stricter than devstatValue, which accepts D0h because it
  // tests just the two bits.
  FarmEntry(signature_not_counting, 0, 0x4641524D4552, 0x80);
  Sector page2;
  FarmEntry(page2, 0, 2);
  const smart::Bytes header = FarmHeader().b;
  struct Case {
    const char* what;
    // Owned copies, since the sectors returned by the builders are temporaries that are gone once
    // the table is built.
    smart::Bytes header, info;
  } cases[] = {
      {"wrong signature", wrong_signature.b, FarmDriveInfo().b},
      {"signature entry does not count", signature_not_counting.b, FarmDriveInfo().b},
      {"drive information page 2", FarmHeader().b, page2.b},
      {"no drive information sector", FarmHeader().b, {}},
      {"empty header", {}, FarmDriveInfo().b},
      {"header of 7 bytes", smart::Bytes(header.begin(), header.begin() + 7), FarmDriveInfo().b},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseFarm(c.header, c.info), std::nullopt) << c.what;
  }
  // A truncated drive-information sector reads entries beyond its end as 0.
  Sector info = FarmDriveInfo();
  FarmEntry(info, 19, 100);
  FarmEntry(info, 23, 7);
  // Entry 19 occupies bytes 152 to 159 and is still there; entry 23 would start at byte 184, past
  // the 180 kept, and reads 0. The truncation does not make the result absent, because entry 0
  // still holds page number 1.
  auto farm = ParseFarm(FarmHeader().b, Span(info.b).first(180));
  ASSERT_TRUE(farm.has_value());
  EXPECT_EQ(farm->PowerOnHours, 100);
  EXPECT_EQ(farm->PowerCycles, 0);
}

TEST(FarmHelpers, SwapAndASCII) {
  EXPECT_EQ(FarmSwap(0x1122'3344'5566'7788), 0x3344'1122'7788'5566u);
  EXPECT_EQ(farmASCII(0x4641524D4552), "FARMER");
  // From the top byte down, 7Fh, 1Fh and 00h are dropped as unprintable, while the blank (20h) is
  // kept.
  EXPECT_EQ(farmASCII(0x7F41'1F42'0043'2044), "ABC D");
  EXPECT_EQ(farmField(FarmHeader().b, 0), 0x4641524D4552u);
  // Entry 64 would start at byte 512, exactly the end of the sector, where no bytes are left.
  EXPECT_EQ(farmField(FarmHeader().b, 64), 0u);  // beyond the sector
  // The index is compared with the entry count before it is multiplied by 8; otherwise the product
  // would wrap around and the remaining-size check could pass.
  EXPECT_EQ(farmField(FarmHeader().b, SIZE_MAX), 0u);
}

TEST(ParseExtraLogs, DecodesStoredPagesAndFarm) {
  Sector p1 = DevStatPage(1);
  Stat(p1, 16, 1234);
  Sector p2 = DevStatPage(2);  // not a wanted page: ignored
  Stat(p2, 8, 1);
  Sector info = FarmDriveInfo();
  FarmEntry(info, 19, 1300);
  ExtraLogs logs = {{"ata_devstat_page_1", p1.b},
                    {"ata_devstat_page_2", p2.b},
                    {"seagate_farm_page_0", FarmHeader().b},
                    {"seagate_farm_page_1", info.b}};
  auto [stats, farm] = ParseExtraLogs(logs);
  ASSERT_TRUE(stats.has_value());
  EXPECT_EQ(stats->PowerOnHours, 1234);
  ASSERT_TRUE(farm.has_value());
  EXPECT_EQ(farm->PowerOnHours, 1300);

  // The header stays in the map, so ParseExtraLogs still calls ParseFarm, now with an empty
  // drive-information span. Its page number reads 0 instead of 1, which makes the result absent.
  logs.erase("seagate_farm_page_1");
  // Page 2 remains stored with a valid statistic, but ParseExtraLogs looks up just the keys of
  // extraLogPages, so no statistics come back.
  logs.erase("ata_devstat_page_1");
  auto [no_stats, no_farm] = ParseExtraLogs(logs);
  EXPECT_EQ(no_stats, std::nullopt);
  EXPECT_EQ(no_farm, std::nullopt);
}

}  // namespace
}  // namespace platterly::ata
