/*
 * Checks the rescue map from both ends: changing and summing the areas in memory, and turning the
 * map into mapfile text and back. Most tests walk a table of cases, and SCOPED_TRACE puts the
 * case's name into a failure. Maps are built by MapOf or NewMap, changed by Set or by assigning
 * fields, then compared as whole area lists, exact text or exact error messages. Wording, spacing
 * and line numbers are therefore part of what is fixed here, and a change to a message in map.cpp
 * needs the same change here. Each test builds its own maps, so the tests share no state and need
 * no order.
 */
#include "rescue/map.h"

#include <fstream>
#include <random>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace platterly::rescue {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Replaces NewMap's single untried area with a given list, without going through Set. Nothing
// checks the list, so the caller must keep the map's invariants: start at 0, leave no gap, end at
// size, no equal neighbours. Set finds its range by bisection and relies on them.
Map MapOf(std::int64_t size, std::vector<Area> areas) {
  Map m = NewMap(size);
  m.Areas = std::move(areas);
  return m;
}

}  // namespace

// GoogleTest finds this by argument-dependent lookup when a comparison of two Drives fails. It has
// to stand in Drive's own namespace, which is why the unnamed namespace is closed before it and
// opened again after it; inside that one the lookup would miss it and the failure would print raw
// bytes.
void PrintTo(const Drive& d, std::ostream* o) {
  *o << "{" << d.Size << ", \"" << d.Model << "\", \"" << d.Serial << "\", \"" << d.USB << "\"}";
}

namespace {

// Reads in binary mode, so line endings reach ReadMap as they are on disk. A file that cannot be
// opened gives an empty string, which then shows up in the test as "mapfile has no areas".
std::string Testdata(const std::string& name) {
  std::ifstream f(std::string(PLATTERLY_TESTDATA) + "/rescue/" + name, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

TEST(MapTest, NewMapIsOneUntriedArea) {
  Map m = NewMap(4096);
  EXPECT_THAT(m.Areas, ElementsAre(Area{0, 4096, '?'}));
  EXPECT_EQ(m.Pos, 0);
  EXPECT_EQ(m.Phase, kCopy);
}

TEST(MapTest, Set) {
  // A disk of 300 bytes with three different statuses, so one range can cut the first area,
  // swallow the second and cut the third. Setting [50, 250) to '+' does that: the kept {0, 50,
  // '+'} merges with the new range into {0, 250, '+'}, the '*' area vanishes, and {250, 50, '?'}
  // remains.
  const std::vector<Area> three = {{0, 100, '+'}, {100, 100, '*'}, {200, 100, '?'}};
  struct Case {
    const char* what;
    std::vector<Area> before;
    std::int64_t pos, length;
    char status;
    std::vector<Area> want;
  };
  const std::vector<Case> cases = {
      {"inside one area splits it into three", {{0, 300, '?'}}, 100, 50, '+',
       {{0, 100, '?'}, {100, 50, '+'}, {150, 150, '?'}}},
      {"at the start of an area", {{0, 300, '?'}}, 0, 50, '*', {{0, 50, '*'}, {50, 250, '?'}}},
      {"at the end of the disk", {{0, 300, '?'}}, 250, 50, '-', {{0, 250, '?'}, {250, 50, '-'}}},
      {"over several areas, merged with equal neighbours", three, 50, 200, '+',
       {{0, 250, '+'}, {250, 50, '?'}}},
      {"a whole area that joins both neighbours", {{0, 100, '+'}, {100, 100, '*'}, {200, 100, '+'}},
       100, 100, '+', {{0, 300, '+'}}},
      {"starting before 0: only the part on the disk", three, -50, 100, '-',
       {{0, 50, '-'}, {50, 50, '+'}, {100, 100, '*'}, {200, 100, '?'}}},
      {"running past the end: only the part on the disk", three, 250, 1000, '-',
       {{0, 100, '+'}, {100, 100, '*'}, {200, 50, '?'}, {250, 50, '-'}}},
      {"the status the area already has changes nothing", three, 110, 20, '*', three},
      {"zero length changes nothing", three, 50, 0, '-', three},
      {"negative length changes nothing", three, 150, -40, '-', three},
      {"entirely past the end changes nothing", three, 300, 10, '-', three},
      {"a length that would overflow is clipped", three, 150, INT64_MAX, '-',
       {{0, 100, '+'}, {100, 50, '*'}, {150, 150, '-'}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The size must be where every list ends, because Set clips to Size and not to the last area.
    // The cases that run past the end depend on it.
    Map m = MapOf(300, c.before);
    m.Set(c.pos, c.length, c.status);
    EXPECT_THAT(m.Areas, ElementsAreArray(c.want));
  }
}

// Thousands of random Sets on a small disk, each compared with the same
// change made byte by byte: the areas are the runs of the bytes, and a
// tally kept through every Set equals the map's count.
TEST(MapTest, SetAgreesWithEveryByteAndKeepsItsTally) {
  // Small on purpose: 20,000 changes on 600 bytes keep hitting the same places, so splits, merges
  // and clipping at both ends all come up often, and the byte-by-byte model stays cheap to rebuild
  // at each step.
  constexpr std::int64_t kSize = 600;
  const std::string statuses = "?*-+";
  // A fixed seed repeats the same sequence on each run, so a failing step can be reproduced. The
  // numbers are reduced with % because the standard fixes the engine's output but not that of its
  // distributions.
  std::mt19937_64 random(20261216);
  Map m = NewMap(kSize);
  std::string bytes(kSize, '?');
  // Counted once, before the first Set. From here on only Set changes it, which is what the
  // comparison with a fresh count tests.
  Tally tally = m.Count();
  for (int step = 0; step < 20000; ++step) {
    // Mostly short ranges, some reaching past either end of the disk.
    const std::int64_t pos = static_cast<std::int64_t>(random() % (kSize + 40)) - 20;
    // Every tenth step draws from -2 to 397, the others from -2 to 21. Zero and negative lengths
    // are thus included and must leave both the areas and the tally alone.
    const std::int64_t length = static_cast<std::int64_t>(random() % (step % 10 == 0 ? 400 : 24)) - 2;
    const char status = statuses[random() % statuses.size()];
    m.Set(pos, length, status, &tally);
    // Clips to the disk the same way Set does. A range of no or negative length gives an end at or
    // below the start, so the loop does not run.
    for (std::int64_t i = std::max<std::int64_t>(pos, 0); i < std::min(pos + length, kSize); ++i)
      bytes[static_cast<std::size_t>(i)] = status;

    // Rebuilds the expected areas from nothing as the longest runs of equal bytes. Such a list has
    // no gaps and no equal neighbours, so matching it also proves the map's invariants after each
    // Set.
    std::vector<Area> want;
    for (std::int64_t i = 0; i < kSize; ++i) {
      if (!want.empty() && char(want.back().Status) == bytes[static_cast<std::size_t>(i)]) {
        ++want.back().Size;
      } else {
        want.push_back({i, 1, bytes[static_cast<std::size_t>(i)]});
      }
    }
    // ASSERT and not EXPECT: once map and model differ, each later step would build on the
    // difference and bury the first failing Set.
    ASSERT_THAT(m.Areas, ElementsAreArray(want))
        << "after Set(" << pos << ", " << length << ", " << status << ")";
    ASSERT_EQ(tally, m.Count()) << "step " << step;
  }
  // '/' can be left out of the sum because it is not among the statuses drawn. The other four must
  // then account for each byte of the disk.
  EXPECT_EQ(tally.Of('?') + tally.Of('*') + tally.Of('-') + tally.Of('+'), kSize);
  EXPECT_EQ(tally.Of('+'), m.Total({'+'}));
  EXPECT_EQ(tally.Of('x'), 0);
}

TEST(MapTest, TotalAndFind) {
  // Equal statuses lie apart here, so the sums must join separate areas: '+' is 100 + 100 = 200,
  // and '?' with '*' is 490 + 250 = 740.
  Map m = MapOf(1000, {{0, 100, '+'}, {100, 50, '-'}, {150, 250, '*'}, {400, 100, '+'},
                       {500, 10, '-'}, {510, 490, '?'}});
  EXPECT_EQ(m.Total({'+'}), 200);
  EXPECT_EQ(m.Total({'?', '*'}), 740);
  EXPECT_EQ(m.Total({'/'}), 0);
  auto bad = m.Find('-');
  EXPECT_THAT(bad, ElementsAre(Area{100, 50, '-'}, Area{500, 10, '-'}));
  // Turns the first bad area into a rescued one, which merges with the area before it. The map now
  // has one bad area, while the list taken earlier must still hold two.
  m.Set(100, 50, '+');  // the list is a copy
  EXPECT_EQ(bad.size(), 2u);
}

TEST(MapTest, Overview) {
  struct Case {
    const char* what;
    std::int64_t size;
    std::vector<Area> areas;
    int cells;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"one rescued area", 1000, {{0, 1000, '+'}}, 4, "++++"},
      {"untried", 1000, {{0, 1000, '?'}}, 4, "????"},
      {"rescued and untried in one cell is ~", 1000, {{0, 300, '+'}, {300, 700, '?'}}, 4, "+~??"},
      {"one bad byte makes its cell -", 1000, {{0, 600, '+'}, {600, 1, '-'}, {601, 399, '+'}}, 4,
       "++-+"},
      {"failed beats rescued, bad beats failed", 1000,
       {{0, 200, '+'}, {200, 100, '*'}, {300, 200, '+'}, {500, 10, '*'}, {510, 10, '-'},
        {520, 480, '?'}},
       4, "**-?"},
      {"cells without bytes show ?", 2, {{0, 1, '+'}, {1, 1, '-'}}, 4, "?+?-"},
      {"no cells", 1000, {{0, 1000, '+'}}, 0, ""},
      {"an empty disk", 0, {}, 8, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(MapOf(c.size, c.areas).Overview(c.cells), c.want);
  }
  // 320 cells of a disk whose size × cell number does not fit 64 bits.
  const std::int64_t huge = INT64_MAX - INT64_MAX % 512;
  Map m = NewMap(huge);
  // Cell 160 of 320 begins at exactly huge / 2, where this bad range starts. The mark must be in
  // that cell and not also in cell 159, which ends there; a product that overflowed would put the
  // bounds elsewhere.
  m.Set(huge / 2, 512, '-');
  std::string o = m.Overview(320);
  ASSERT_EQ(o.size(), 320u);
  EXPECT_EQ(o[160], '-');
  EXPECT_EQ(std::count(o.begin(), o.end(), '-'), 1);
}

TEST(MapTest, WriteExactText) {
  Map m = NewMap(0x10000);
  EXPECT_EQ(m.Text("v0.6.1"),
            "# Mapfile. Created by platterly v0.6.1\n"
            "# current_pos  current_status  current_pass\n"
            "0x00000000     ?               1\n"
            "#      pos        size  status\n"
            "0x00000000  0x00010000  ?\n");

  // Numbers longer than eight digits are written in full.
  Map big = MapOf(0x123456789A, {{0, 0x1000, '+'}, {0x1000, 0x123456789A - 0x1000, '-'}});
  // Lies beyond the end of this disk. Write prints the position as it stands, without comparing it
  // with Size.
  big.Pos = 0xABCDEF0123;
  // Phase 3 is written as status "-" and pass 3 + 1 = 4.
  big.Phase = kRetry;
  EXPECT_EQ(big.Text("v1"),
            "# Mapfile. Created by platterly v1\n"
            "# current_pos  current_status  current_pass\n"
            "0xABCDEF0123     -               4\n"
            "#      pos        size  status\n"
            "0x00000000  0x00001000  +\n"
            "0x00001000  0x123456689A  -\n");
}

// The drive a map was made from goes into "#" lines after the first, which
// GNU ddrescue skips; a field that is not known has no line.
TEST(MapTest, SourceLinesWrittenAndReadBack) {
  struct Case {
    const char* what;
    Drive source;
    std::string lines;  // between the first line and the status lines
  };
  const std::vector<Case> cases = {
      {"nothing known: the file as before", {}, ""},
      {"a drive with its own serial",
       {0x10000, "WDC WD10EZEX-08WN4A0", "WD-WCC6Y1234567", ""},
       "# Source size:   65536\n"
       "# Source model:  WDC WD10EZEX-08WN4A0\n"
       "# Source serial: WD-WCC6Y1234567\n"},
      {"a drive behind a bridge that gives no serial of the drive",
       {0x10000, "QEMU HARDDISK", "", "46f4:0001 USB0001A"},
       "# Source size:   65536\n"
       "# Source model:  QEMU HARDDISK\n"
       "# Source USB:    46f4:0001 USB0001A\n"},
      {"device text cannot end its line or add one",
       {0x10000, " Evil\n0x00000000  0x00010000  +\x1b[2J ", "S1\r\n# Source serial: S2", ""},
       "# Source size:   65536\n"
       "# Source model:  Evil0x00000000  0x00010000  +[2J\n"
       "# Source serial: S1# Source serial: S2\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Must equal the size given to ReadMap below, which refuses a map that ends anywhere else.
    Map m = NewMap(0x10000);
    m.Source = c.source;
    // Cleaning happens while writing, so m.Source keeps its raw text. In the last case the line
    // feed inside the serial is dropped and "# Source serial: S2" stays within the one line; as a
    // line of its own it would be refused on reading as a second serial.
    const std::string text = m.Text("v1");
    EXPECT_EQ(text, "# Mapfile. Created by platterly v1\n" + c.lines +
                        "# current_pos  current_status  current_pass\n"
                        "0x00000000     ?               1\n"
                        "#      pos        size  status\n"
                        "0x00000000  0x00010000  ?\n");
    auto back = ReadMap(text, 0x10000);
    ASSERT_TRUE(back) << back.error().Message();
    EXPECT_EQ(back->Areas, m.Areas);
    EXPECT_EQ(back->Source.Size, c.source.Size);
    // Compared with the cleaned text, since that is what the file holds; the raw field would
    // differ in the case with control characters.
    EXPECT_EQ(back->Source.Model, IdentityText(c.source.Model));
    EXPECT_EQ(back->Source.Serial, IdentityText(c.source.Serial));
    EXPECT_EQ(back->Source.USB, IdentityText(c.source.USB));
  }
}

// The Source lines of a file are outside input: only those before the
// status line count, a size that is no positive number is no size, and a
// text is cut to 128 bytes at a character's start.
TEST(MapTest, SourceLinesReadFromAFile) {
  // The shortest valid remainder: a status line and one area of 0x1000 bytes, matching the size
  // passed to ReadMap. Each case then turns only on its Source lines.
  const std::string areas = "0 ?\n0 0x1000 +\n";
  struct Case {
    const char* what;
    std::string text;
    Drive want;
  };
  const std::vector<Case> cases = {
      {"GNU ddrescue's own map: nothing known",
       "# Mapfile. Created by GNU ddrescue version 1.27\n# Command line: ddrescue /dev/sdb a.img a.map\n" + areas,
       {}},
      {"keys with any space after the colon, and white space around the value",
       "# Source size:4096\n# Source model:\tPLTR TEST SATA   \n# Source serial:BAD0001\n" + areas,
       {4096, "PLTR TEST SATA", "BAD0001", ""}},
      {"a size that is no positive number",
       "# Source size:   -4096\n# Source USB:    46f4:0001 X\n" + areas, {0, "", "", "46f4:0001 X"}},
      {"a size that is no number", "# Source size:   lots\n" + areas, {}},
      {"after the status line they are comments like any other",
       "0 ?\n# Source serial: LATE\n0 0x1000 +\n", {}},
      {"a long text is cut, never inside a character",
       "# Source model:  " + std::string(127, 'M') + "\u00e9xyz\n" + areas, {0, std::string(127, 'M'), "", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto m = ReadMap(c.text, 0x1000);
    ASSERT_TRUE(m) << m.error().Message();
    EXPECT_EQ(m->Source, c.want);
  }
}

// Each Source line names the one drive of the map: a second one of a kind,
// empty or not and whatever its value reads as, refuses the file rather
// than let the last line win.
TEST(MapTest, ASourceLineGivenTwiceIsRefused) {
  const std::string head = "# Mapfile. Created by platterly v1\n";
  const std::string areas = "0 ?\n0 0x1000 +\n";
  struct Case {
    const char* what;
    std::string lines;  // after the first line
    std::string error;
  };
  // A key counts as seen before its value is looked at. That is why "lots", which sets no size,
  // still makes the following size line a second one, and why an empty serial is refused as well.
  const std::vector<Case> cases = {
      {"two serials",
       "# Source serial: BAD0001\n# Source serial: TWIN0002\n",
       "mapfile line 3: a second \"# Source serial:\" line (the first is line 2)"},
      {"a second, empty serial after other lines",
       "# Source serial: BAD0001\n# Source model:  QEMU HARDDISK\n# Source serial:\n",
       "mapfile line 4: a second \"# Source serial:\" line (the first is line 2)"},
      {"two models", "# Source model:  A\n# Source model:  B\n",
       "mapfile line 3: a second \"# Source model:\" line (the first is line 2)"},
      {"two sizes, the first no number", "# Source size:   lots\n# Source size:   4096\n",
       "mapfile line 3: a second \"# Source size:\" line (the first is line 2)"},
      {"two USB identities", "# Source USB:    46f4:0001 A\n# Source USB:    46f4:0001 B\n",
       "mapfile line 3: a second \"# Source USB:\" line (the first is line 2)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto m = ReadMap(head + c.lines + areas, 0x1000);
    ASSERT_FALSE(m);
    EXPECT_EQ(m.error().Message(), c.error);
  }
}

TEST(MapTest, PhaseNamesAndStatusLine) {
  struct Case {
    std::int64_t phase;
    std::string name;
    char status;
    std::int64_t pass;
  };
  // Values outside 0 to 4 are covered too: both read as finished, but the pass still follows the
  // number, so 9 gives 10, while -1 is held at 1.
  const std::vector<Case> cases = {
      {0, "copy", '?', 1},    {1, "reverse", '?', 2},  {2, "scrape", '/', 3},
      {3, "retry", '-', 4},   {4, "finished", '+', 5}, {-1, "finished", '+', 1},
      {9, "finished", '+', 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.phase);
    Phase p(c.phase);
    EXPECT_EQ(p.String(), c.name);
    EXPECT_EQ(p.StatusChar(), c.status);
    EXPECT_EQ(p.Pass(), c.pass);
  }
}

TEST(MapTest, WriteGoesThroughA4096ByteBufferAndStopsAtTheFirstError) {
  Map m = NewMap(1 << 30);
  // Each Set splits the untried rest and leaves a gap before the next, so nothing merges and the
  // map ends with 2,000 areas. At 26 bytes a line that is about 52,000 bytes of text, enough to
  // fill the buffer many times.
  for (std::int64_t i = 0; i < 1000; ++i) m.Set(i * 4096, 512, i % 2 ? '-' : '+');
  std::vector<std::size_t> chunks;
  std::string all;
  ASSERT_TRUE(m.Write(
      [&](std::string_view c) -> base::Result<void> {
        chunks.push_back(c.size());
        all += c;
        return base::Ok();
      },
      "v"));
  // Text collects the chunks of its own Write, so this shows that the text does not change from
  // one call to the next and that the pieces join without loss.
  EXPECT_EQ(all, m.Text("v"));
  ASSERT_GT(chunks.size(), 2u);
  // The last chunk is left out, as it holds whatever remains. Writing i + 1 < size() avoids
  // subtracting from an unsigned size.
  for (std::size_t i = 0; i + 1 < chunks.size(); ++i) EXPECT_EQ(chunks[i], 4096u);
  EXPECT_LE(chunks.back(), 4096u);

  int calls = 0;
  auto r = m.Write(
      [&](std::string_view) -> base::Result<void> {
        ++calls;
        return base::Fail(base::Error("write map: no space left on device"));
      },
      "v");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "write map: no space left on device");
  // The error comes from the first full buffer, in the middle of the areas. A second call would
  // mean that Write went on after it, for instance to hand over the rest at the end.
  EXPECT_EQ(calls, 1);
}

TEST(MapTest, ReadMapRoundTrip) {
  // The areas join up to exactly 0x40000, the size given to ReadMap: 0x10200 + 0xFE00 is 0x20000,
  // where the untried half begins.
  Map m = MapOf(0x40000, {{0, 0x10000, '+'}, {0x10000, 0x200, '-'}, {0x10200, 0xFE00, '*'},
                          {0x20000, 0x20000, '?'}});
  m.Pos = 0x10200;
  m.Phase = kScrape;
  auto back = ReadMap(m.Text("v0.6.1"), 0x40000);
  ASSERT_TRUE(back) << back.error().Message();
  EXPECT_EQ(back->Areas, m.Areas);
  EXPECT_EQ(back->Pos, 0x10200);
  EXPECT_EQ(back->Size, 0x40000);
  EXPECT_EQ(back->Phase, kCopy);  // a read map always starts at copy
}

TEST(MapTest, ReadMapAcceptsOtherToolsFiles) {
  // "/" areas (trimmed, not scraped) are kept apart from "*" ones, which
  // still need their edges read; blank lines, CRLF, a status line without a
  // pass, every number base.
  auto m = ReadMap(
      "# a map from another tool\r\n"
      "\n"
      "  0x200   /  \r\n"
      "0          0x200  +\n"
      "0x200      0o1000 *\n"
      "0b1_0000_0000_00  512  /\n"
      "1536       +512   -\n"
      "0X800      0x1_800 +",  // no final line feed
      0x2000);
  // Each start must equal the end before it, so reading succeeds only if the number bases are
  // understood alike: 0o1000 is 512, 0b1_0000_0000_00 is 1024 and 0x1_800 is 0x1800, which ends
  // the map at 0x2000. The last line has no line feed and is read after the source has reported
  // its end.
  ASSERT_TRUE(m) << m.error().Message();
  EXPECT_THAT(m->Areas, ElementsAre(Area{0, 0x200, '+'}, Area{0x200, 0x200, '*'}, Area{0x400, 0x200, '/'},
                                    Area{0x600, 0x200, '-'}, Area{0x800, 0x1800, '+'}));
  EXPECT_EQ(m->Pos, 0x200);
  // Written back as it came: another tool's "/" keeps its meaning.
  const std::string text = m->Text("v");
  EXPECT_THAT(text, ::testing::EndsWith("0x00000400  0x00000200  /\n0x00000600  0x00000200  -\n"
                                        "0x00000800  0x00001800  +\n"));
}

TEST(MapTest, ReadMapRefusals) {
  const std::string head = "# comment\n0x0 ?\n";
  struct Case {
    const char* what;
    std::string text;
    std::int64_t size;
    std::string want;
  };
  // The 64 KiB limit includes the line feed: 65,536 spaces are refused here, while 65,535 pass at
  // the end of the test. In the last case the bad area arrives in the first chunk read and is
  // reported before the long line has grown to the limit.
  const std::vector<Case> cases = {
      {"status line with one field", "# c\n0x0\n0 0x200 ?\n", 0x200,
       "mapfile line 2: invalid status line"},
      {"status line position not a number", "zz ?\n0 0x200 ?\n", 0x200,
       "mapfile line 1: invalid position"},
      {"negative status line position", "-1 ?\n0 0x200 ?\n", 0x200,
       "mapfile line 1: invalid position"},
      {"trailing fourth field", head + "0 0x200 ? extra\n", 0x200,
       "mapfile line 3: expected \"pos size status\""},
      {"two-character status", head + "0 0x200 ++\n", 0x200,
       "mapfile line 3: expected \"pos size status\""},
      {"two fields", head + "0 0x200\n", 0x200, "mapfile line 3: expected \"pos size status\""},
      {"unknown status", head + "0 0x200 x\n", 0x200, "mapfile line 3: invalid area"},
      {"size 0", head + "0 0 +\n", 0x200, "mapfile line 3: invalid area"},
      {"size not a number", head + "0 12q +\n", 0x200, "mapfile line 3: invalid area"},
      {"end beyond 64 bits", head + "0 0x200 +\n0x200 0x7FFFFFFFFFFFFFFF +\n", 0x200,
       "mapfile line 4: invalid area"},
      {"gap between areas", head + "0 0x200 +\n\n0x400 0x200 -\n", 0x600,
       "mapfile line 5: area at 0x400, expected 0x200"},
      {"first area not at 0", head + "0x200 0x200 +\n", 0x400,
       "mapfile line 3: area at 0x200, expected 0x0"},
      {"negative position", head + "-0x200 0x200 +\n", 0x400,
       "mapfile line 3: area at -0x200, expected 0x0"},
      {"no area", head, 0x200, "mapfile has no areas"},
      {"empty file", "", 0x200, "mapfile has no areas"},
      {"one sector short of the disk", head + "0 0x1E00 +\n", 0x2000,
       "mapfile covers 7680 bytes, the disk has 8192 – is it the map of another disk?"},
      {"line of 64 KiB", head + std::string(65536, ' ') + "\n", 0x200,
       "bufio.Scanner: token too long"},
      {"an earlier bad line wins over a long one", head + "0 0x200 x\n" + std::string(70000, '#'),
       0x200, "mapfile line 3: invalid area"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto m = ReadMap(c.text, c.size);
    ASSERT_FALSE(m);
    EXPECT_EQ(m.error().Message(), c.want);
  }
  // The longest line Go's scanner takes.
  EXPECT_TRUE(ReadMap(head + std::string(65535, ' ') + "\n0 0x200 +\n", 0x200));
}

TEST(MapTest, ReadMapReturnsTheSourceError) {
  int calls = 0;
  auto m = ReadMap(
      [&](std::span<char> buf) -> base::Result<std::size_t> {
        // The first call delivers a complete, valid map of 0x200 bytes. ReadMap still has to ask
        // again to learn of the end, and the error it gets then must discard everything read so
        // far.
        if (calls++ == 0) {
          std::string_view t = "0 ?\n0 0x200 +\n";
          std::copy(t.begin(), t.end(), buf.begin());
          return t.size();
        }
        return base::Fail(base::Error("read x.map: input/output error"));
      },
      0x200);
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error().Message(), "read x.map: input/output error");
}

TEST(MapTest, ReadsAMapThatDdrescueWrote) {
  // Made by GNU ddrescue 1.27 in test mode with "-n" (no scraping), over a
  // 1 MiB file whose bad sectors came from a map (see testdata/rescue/README).
  auto m = ReadMap(Testdata("ddrescue-1.27-no-scrape.map"), 0x100000);
  ASSERT_TRUE(m) << m.error().Message();
  // The damaged stretch [0x40000, 0x41000) is eight sectors of 512 bytes: the two at its edges
  // were read alone and are bad, and the six between them stay "/" because scraping was turned
  // off. The areas add up to 0x100000, the 1 MiB of the file.
  EXPECT_THAT(m->Areas,
              ElementsAre(Area{0, 0x40000, '+'}, Area{0x40000, 0x200, '-'},
                          Area{0x40200, 0xC00, '/'}, Area{0x40E00, 0x200, '-'},
                          Area{0x41000, 0x7F000, '+'}, Area{0xC0000, 0x200, '-'},
                          Area{0xC0200, 0x3FE00, '+'}));
  EXPECT_EQ(m->Pos, 0xC0400);
}

}  // namespace
}  // namespace platterly::rescue
