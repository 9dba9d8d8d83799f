/*
 * Tests the drive database from the text scan up to files on disk. Most cases write a small
 * database with Entry5, build a DB through New, Load or LoadFile, and compare what the lookups
 * return. The Parse, applyPresets and usbName tests call those functions directly. Files,
 * including a FIFO and an oversized one, live in a TempDir, so each test cleans up after itself.
 */
#include "drivedb/drivedb.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace platterly::drivedb {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// A temporary folder removed at the end of the test.
class TempDir {
 public:
  TempDir() {
    // mkdtemp replaces the X characters in place, so it needs a writable buffer, and tmpl holds
    // the real folder name afterwards.
    std::string tmpl = (std::filesystem::temp_directory_path() / "drivedb-XXXXXX").string();
    path_ = mkdtemp(tmpl.data()) ? tmpl : "";
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  std::string Write(const std::string& name, const std::string& content) const {
    std::string p = path_ + "/" + name;
    // The temporary stream closes at the end of this statement, so the content is written out
    // before the path is returned.
    std::ofstream(p, std::ios::binary) << content;
    return p;
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// The arguments are quoted but not escaped, so they must be spelled as in the file: "(A)\\\\1" in
// a test is (A)\\1 in the text and (A)\1 after Parse.
std::string Entry5(const std::string& family, const std::string& model,
                   const std::string& firmware, const std::string& warning,
                   const std::string& presets) {
  auto q = [](const std::string& s) { return "\"" + s + "\""; };
  return "  { " + q(family) + ", " + q(model) + ", " + q(firmware) + ", " + q(warning) +
         ", " + q(presets) + " },\n";
}

// ---------------------------------------------------------------------------
// Parse

TEST(DriveDBParseTest, ReadsTheInitialiserListLikeTheFile) {
  // The shape of smartmontools' file: the array's own brace sits in a
  // comment, literals are split over lines with comments between them.
  const std::string text = R"x(/*
const drive_settings builtin_knowndrives[] = {
 */
  { "VERSION: 7.3 $Id: drivedb.h 5319 2022-02-19 17:48:34Z chrfranke $",
    "-", "-",
    "Version information",
    ""
  },
  { "Fam \"quoted\" // not a comment", // a comment with "quotes" and {braces}
    "MODEL-(A|B)"
    "-.*",   /* block
                comment */ "",
    "line1\nline2\ttab \\ back",
    "-v 1,raw48,X "
    "-v 2,raw48,Y"
  },
  { "too", "few" },
  { "a", "b", "c", "d", "e", "f" },
  { "numbers", 123, "m", "f", "w", "p", NULL },
  { "", "", "", "", "" }
};
)x";
  std::vector<ParseProblem> problems;
  std::vector<Entry> e = Parse(text, &problems);
  EXPECT_TRUE(problems.empty());
  // Six brace groups, four kept: "too few" has two fields and the a-to-f group has six, and only
  // exactly five make an entry.
  ASSERT_EQ(e.size(), 4u);
  EXPECT_EQ(e[0].Family, "VERSION: 7.3 $Id: drivedb.h 5319 2022-02-19 17:48:34Z chrfranke $");
  EXPECT_EQ(e[0].Presets, "");
  EXPECT_EQ(e[1].Family, "Fam \"quoted\" // not a comment");
  // Literals on neighbouring lines join without a separator, which is why the first "-v" literal
  // in the text ends with a space.
  EXPECT_EQ(e[1].Model, "MODEL-(A|B)-.*");
  EXPECT_EQ(e[1].Firmware, "");
  EXPECT_EQ(e[1].Warning, "line1\nline2\ttab \\ back");
  EXPECT_EQ(e[1].Presets, "-v 1,raw48,X -v 2,raw48,Y");
  // Parse returns texts only; New is what adds the patterns.
  EXPECT_FALSE(e[1].ModelPattern.has_value());
  // Numbers and identifiers are no fields.
  EXPECT_EQ(e[2].Family, "numbers");
  // 123 and NULL are skipped, which leaves the five literals "numbers", "m", "f", "w" and "p".
  EXPECT_EQ(e[2].Presets, "p");
  // Empty literals count as fields.
  EXPECT_EQ(e[3].Family, "");
}

TEST(DriveDBParseTest, BraceOfTheArrayOpensTheFirstEntry) {
  // Without a comment around it, the array's "{" opens the first entry and
  // the entry's own "{" is ignored; the entry still has five fields.
  std::vector<Entry> e = Parse(R"(x[] = { { "F", "M", "", "", "" }, { "G", "N", "", "", "" } };)");
  // The second entry opens with its own brace, and the array's closing brace is met outside any
  // entry and ignored.
  ASSERT_EQ(e.size(), 2u);
  EXPECT_EQ(e[0].Family, "F");
  EXPECT_EQ(e[1].Family, "G");
}

TEST(DriveDBParseTest, HostileTextEndsTheScanWithALine) {
  struct Case {
    const char* what;
    std::string text;
    std::size_t entries;
    int line;
    const char* message;
  };
  const std::string good = "{ \"F\", \"M\", \"\", \"\", \"\" },\n";
  const Case cases[] = {
      {"unterminated comment keeps entries before it", good + "\n/* open\n" + good, 1, 3,
       "unterminated comment"},
      {"unterminated string", good + "{ \"F\", \"M\n\n", 1, 2, "unterminated string literal"},
      {"backslash at the very end", good + "{ \"abc\\", 1, 2, "unterminated string literal"},
      {"entry never closed", good + "{ \"F\", \"M\", \"\", \"\", \"\"", 1, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<ParseProblem> problems;
    EXPECT_EQ(Parse(c.text, &problems).size(), c.entries);
    if (c.line == 0) {
      EXPECT_TRUE(problems.empty());
      continue;
    }
    ASSERT_FALSE(problems.empty());
    // The last problem is compared because the unterminated string case reports its newline first
    // and the missing quote after it.
    EXPECT_EQ(problems.back().Line, c.line);
    EXPECT_EQ(problems.back().Message, c.message);
  }
}

TEST(DriveDBParseTest, NewlineInsideALiteralIsReportedButKept) {
  std::vector<ParseProblem> problems;
  auto e = Parse("\n{ \"F\", \"M\nN\", \"\", \"\", \"\" }", &problems);
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0].Model, "M\nN");
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_EQ(problems[0].Line, 2);
  EXPECT_EQ(problems[0].Message, "newline in string literal");
}

// ---------------------------------------------------------------------------
// applyPresets, usbName

TEST(ApplyPresetsTest, Cases) {
  struct Case {
    const char* presets;
    int id;
    const char* format;  // nullptr: no definition expected
    const char* name;
  };
  // IDs 6, 14 and 15 have no built-in definition, so their names show what happens without an
  // earlier one. In the 15 case the empty format spoils the first option, but the second is still
  // found.
  const Case cases[] = {
      {"-v 9,raw48:543210,Power_On_Minutes", 9, "raw48", "Power_On_Minutes"},
      {"-v 9,minutes", 9, "minutes", "Power_On_Hours"},
      {"-v 1,raw48,HDD", 1, "raw48", "Raw_Read_Error_Rate"},
      {"-v 1,hex48,SSD", 1, "hex48", "Raw_Read_Error_Rate"},
      {"-v 6,raw48", 6, "raw48", ""},                       // no name yet: empty
      {"-v 300,raw48,X", 300, nullptr, nullptr},              // out of range
      {"-v 0,raw48,X", 0, nullptr, nullptr},
      {"-v 99999999999999999999,raw48,X", 255, nullptr, nullptr},  // no overflow
      {"-v 007,raw48,Seven", 7, "raw48", "Seven"},            // leading zeros
      {"-v 12,raw48,A -v 12,raw16,B", 12, "raw16", "B"},       // later wins
      {"-v\t 13,raw48,Tab", 13, "raw48", "Tab"},
      {"-v13,raw48,NoSpace", 13, "raw48", "Read_Soft_Error_Rate"},  // needs white space
      {"-v 14,raw48,Name,HDD", 14, "raw48", "Name"},
      {"-v 15,,Empty -v 15,raw8", 15, "raw8", ""},
      {"-F xerrorlba -v 5,raw16(raw16),Realloc -d sat", 5, "raw16(raw16)", "Realloc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.presets);
    // A fresh copy for each case keeps one case's presets out of the next.
    AttrDefs defs = defaultAttrs();
    applyPresets(defs, c.presets);
    if (c.format == nullptr) {
      // Compares the whole table, so a refused ID that changed some other attribute would fail
      // too.
      EXPECT_EQ(defs, defaultAttrs());
      continue;
    }
    // Must come before the subscripts below, since operator[] would insert an empty definition for
    // a missing ID.
    ASSERT_TRUE(defs.contains(c.id));
    EXPECT_EQ(defs[c.id].Format, c.format);
    EXPECT_EQ(defs[c.id].Name, c.name);
  }
}

TEST(UsbNameTest, Cases) {
  EXPECT_EQ(usbName("USB: Box X; Bridge Y"), "Box X, Bridge Y");
  EXPECT_EQ(usbName("USB: ; Bridge Y"), "Bridge Y");
  EXPECT_EQ(usbName("USB: Box X; "), "Box X");
  // With both halves blank the name is empty, so callers need Found, not Name, to tell a hit.
  EXPECT_EQ(usbName("USB: ; "), "");
  EXPECT_EQ(usbName("USB: A; B; C"), "A, B; C");
  EXPECT_EQ(usbName("USB:NoSemicolon"), "NoSemicolon");
}

// ---------------------------------------------------------------------------
// New and lookups

TEST(DriveDBTest, BuiltInOnly) {
  // An empty list and an unreadable path both end in the same database, built from an empty text.
  for (const std::vector<std::string>& paths :
       {std::vector<std::string>{}, std::vector<std::string>{"/nonexistent/drivedb.h"}}) {
    DB db = Load(paths);
    EXPECT_EQ(db.Path, "");
    EXPECT_EQ(db.Version, "");
    EXPECT_EQ(db.Models(), 0);
    LookupResult r = db.Lookup("ST2000DM008-2FR102", "0001");
    EXPECT_EQ(r.Defs.size(), 42u);
    EXPECT_EQ(r.Defs, defaultAttrs());
    EXPECT_EQ(r.Family, "");
    EXPECT_EQ(r.Warning, "");
    USBLookup u = db.LookupUSB(0x0bda, 0x9210);
    EXPECT_EQ(u.Name, "Realtek RTL9210");
    EXPECT_EQ(u.DevType, "sntrealtek");
    EXPECT_TRUE(u.Found);
    USBLookup none = db.LookupUSB(0x1234, 0x5678);
    EXPECT_FALSE(none.Found);
    EXPECT_EQ(none.Name, "");
    EXPECT_EQ(none.DevType, "");
  }
}

TEST(DriveDBTest, BuiltInBridgesAreAllNVMe) {
  DB db = New("");
  // Fixes the table size, so adding or removing a bridge means changing this number as well.
  ASSERT_EQ(usbBridges().size(), 12u);
  for (const BuiltinBridge& b : usbBridges()) {
    USBLookup u = db.LookupUSB(b.Vendor, b.Product);
    ASSERT_TRUE(u.Found);
    USBBridge bridge{u.Name, u.DevType};
    EXPECT_TRUE(bridge.NVMe()) << u.Name;
    EXPECT_EQ(bridge.Realtek(), u.DevType == std::string("sntrealtek"));
  }
  EXPECT_EQ(db.LookupUSB(0x0bda, 0x9220).DevType, "sntrealtek");
  // The extra parentheses keep the comma inside the braces from splitting the macro's argument.
  EXPECT_FALSE((USBBridge{"x", "sat"}.NVMe()));
}

TEST(DriveDBTest, DefaultVersionAndDriveEntries) {
  // Order matters: "Firmware bound" comes before "Later", and both match DRIVE-1, so the firmware
  // decides between them.
  const std::string text =
      Entry5("VERSION: 7.3 $Id: drivedb.h 5319 2022-02-19 17:48:34Z chrfranke $", "-", "-",
             "", "") +
      Entry5("DEFAULT", "-", "-", "", "-v 9,minutes -v 6,raw48,Read_Channel_Margin,HDD") +
      Entry5("Bad pattern", "BROKEN(", "", "", "") +
      Entry5("Back-reference", "(A)\\\\1", "", "", "") +
      Entry5("Firmware bound", "DRIVE-1", "FW(1|2)", "", "-v 5,raw48,Five") +
      Entry5("Exact", "EXACT", "", "", "") +
      Entry5("Later", "(BROKEN\\\\(|DRIVE-1|PARTIAL)", "", "  warn me \\n ",
             "-v 9,raw24(raw8),Power_On_Hours2");
  DB db = New(text);
  EXPECT_EQ(db.Version, "r5319, 2022-02-19");
  // Seven entries are written; VERSION and DEFAULT are used up by New and leave five drive
  // entries.
  EXPECT_EQ(db.Entries.size(), 5u);
  EXPECT_EQ(db.Models(), 3);  // the two that RE2 refuses do not count

  // DEFAULT applies to every drive; the built-in name stays.
  LookupResult none = db.Lookup("UNKNOWN", "X");
  EXPECT_EQ(none.Defs.at(9).Format, "minutes");
  EXPECT_EQ(none.Defs.at(9).Name, "Power_On_Hours");
  // The text after the name, ",HDD", is not part of the option and leaves the name alone.
  EXPECT_EQ(none.Defs.at(6).Name, "Read_Channel_Margin");
  EXPECT_EQ(none.Family, "");

  struct Case {
    const char* model;
    const char* firmware;
    const char* family;
  };
  // "AA" is what the back-reference pattern would match if RE2 accepted it; here no entry takes
  // it.
  const Case cases[] = {
      {"DRIVE-1", "FW2", "Firmware bound"},
      {"DRIVE-1", "FW3", "Later"},    // firmware must match whole
      {"BROKEN(", "", "Later"},        // the bad entry is dropped, not fatal
      {"PARTIAL", "", "Later"},
      {"PARTIALLY", "", ""},           // anchored at the end
      {"XEXACT", "", ""},              // anchored at the start
      {"exact", "", ""},               // drive patterns are case-sensitive
      {"AA", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.model);
    EXPECT_EQ(db.Lookup(c.model, c.firmware).Family, c.family);
  }
  LookupResult later = db.Lookup("DRIVE-1", "FW3");
  // The file text has blanks and an escaped newline around the words, and Lookup trims them.
  EXPECT_EQ(later.Warning, "warn me");
  EXPECT_EQ(later.Defs.at(9).Name, "Power_On_Hours2");
  // A lookup's presets never leak into the next one.
  LookupResult bound = db.Lookup("DRIVE-1", "FW1");
  EXPECT_EQ(bound.Defs.at(5).Name, "Five");
  EXPECT_EQ(db.Lookup("UNKNOWN", "").Defs.at(5).Name, "Reallocated_Sector_Ct");
  // "Later" has no preset for ID 5, so the default name must be back after the lookup that set
  // "Five".
  EXPECT_EQ(db.Lookup("DRIVE-1", "FW3").Defs.at(5).Name, "Reallocated_Sector_Ct");
}

TEST(DriveDBTest, PatternThatEscapesItsGroupStaysAnchored) {
  // "A)|(B" wrapped as "^(?:A)|(B)$" would match "AXX"; the match stays whole.
  DB db = New(Entry5("Odd", "A)|(B", "", "", ""));
  EXPECT_EQ(db.Lookup("AXX", "").Family, "");
  EXPECT_EQ(db.Lookup("XXB", "").Family, "");
  // The first branch alone covers the whole of "A", so a pattern like this still matches when the
  // text fits.
  EXPECT_EQ(db.Lookup("A", "").Family, "Odd");
}

TEST(DriveDBTest, USBEntries) {
  // The upper-case hex digits differ from the lower-case key LookupUSB builds, so this entry
  // matches only because USB patterns ignore case.
  const std::string override_entry = Entry5("USB: ; Bridge Y", "0x0BDA:0x9210", "", "", "-d sat");
  struct Case {
    const char* what;
    std::string text;
    std::uint16_t vendor, product;
    USBLookup want;
  };
  // In the second case the dropped entry lets the built-in row answer. In the fourth both patterns
  // fit product 0x0001, and file order picks "First".
  const Case cases[] = {
      {"file entry wins over the built-in table, case-insensitively", override_entry, 0x0bda,
       0x9210, {"Bridge Y", "sat", true}},
      {"entry without a device type is dropped",
       Entry5("USB: ; Bridge Y", "0x0bda:0x9210", "", "", ""), 0x0bda, 0x9210,
       {"Realtek RTL9210", "sntrealtek", true}},
      {"pattern with alternatives", Entry5("USB: Box; JMicron", "0x152d:0x(0578|0583)", "", "",
                                           "-d   sntjmicron"),
       0x152d, 0x0578, {"Box, JMicron", "sntjmicron", true}},
      {"first matching entry of the file",
       Entry5("USB: First;", "0x1234:0x.*", "", "", "-d sat") +
           Entry5("USB: Second;", "0x1234:0x0001", "", "", "-d usbjmicron"),
       0x1234, 0x0001, {"First", "sat", true}},
      {"bad pattern never matches",
       Entry5("USB: Bad;", "0x1234:(", "", "", "-d sat"), 0x1234, 0x0028, {"", "", false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DB db = New(c.text);
    USBLookup got = db.LookupUSB(c.vendor, c.product);
    EXPECT_EQ(got.Name, c.want.Name);
    EXPECT_EQ(got.DevType, c.want.DevType);
    EXPECT_EQ(got.Found, c.want.Found);
    EXPECT_EQ(db.Entries.size(), 0u);  // USB entries are no drive models
  }
}

// ---------------------------------------------------------------------------
// Load and LoadFile

TEST(DriveDBLoadTest, FirstReadableFileWins) {
  TempDir dir;
  std::string a = dir.Write("a.h", Entry5("Fam A", "M", "", "", ""));
  std::string b = dir.Write("b.h", Entry5("Fam B", "M", "", "", ""));
  // The missing file fails to open and the folder is not a regular file, so a.h is the first
  // usable path and b.h is left unread.
  DB db = Load({dir.path() + "/missing.h", dir.path(), a, b});
  EXPECT_EQ(db.Path, a);
  EXPECT_EQ(db.Lookup("M", "").Family, "Fam A");
}

TEST(DriveDBLoadTest, HostileFilesAreSkippedOrReported) {
  TempDir dir;
  std::string good = dir.Write("good.h", Entry5("Good", "M", "", "", ""));

  // Larger than the limit: skipped by Load, refused by LoadFile.
  std::string big = dir.path() + "/big.h";
  {
    std::ofstream out(big, std::ios::binary);
    // A valid entry for model "M", so wrongly accepting this file would show up as family "Big".
    out << Entry5("Big", "M", "", "", "");
  }
  // Extends the file to one byte over the limit without writing the data, the smallest size that
  // must be refused.
  ASSERT_EQ(truncate(big.c_str(), kMaxFileBytes + 1), 0);
  // A FIFO would block a reader forever.
  std::string fifo = dir.path() + "/fifo.h";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);

  // /dev/zero would supply bytes without end; being a device, it is turned away before any read.
  DB db = Load({big, fifo, "/dev/zero", good});
  EXPECT_EQ(db.Path, good);
  EXPECT_EQ(db.Lookup("M", "").Family, "Good");

  auto r = LoadFile(big);
  ASSERT_FALSE(r.has_value());
  // The limit 16 << 20 printed in full is 16777216.
  EXPECT_EQ(r.error().Message(), big + ": file larger than 16777216 bytes");
  r = LoadFile(fifo);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Message(), fifo + ": not a regular file");
  r = LoadFile(dir.path() + "/missing.h");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Message(), "open " + dir.path() + "/missing.h: no such file or directory");
  EXPECT_TRUE(r.error().Is(std::errc::no_such_file_or_directory));
}

TEST(DriveDBLoadTest, UnterminatedStringIsUsedByLoadAndReportedByLoadFile) {
  TempDir dir;
  std::string path =
      dir.Write("drivedb.h", "// head\n" + Entry5("Kept", "M", "", "", "") + "  { \"Lost");
  // Load accepts the damaged file because the entry closed before the break is still usable.
  DB db = Load({path});
  EXPECT_EQ(db.Path, path);
  EXPECT_EQ(db.Lookup("M", "").Family, "Kept");
  auto r = LoadFile(path);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Message(), path + ":3: unterminated string literal");

  std::string ok = dir.Write("ok.h", Entry5("Kept", "M", "", "", ""));
  auto fine = LoadFile(ok);
  ASSERT_TRUE(fine.has_value());
  EXPECT_EQ(fine->Path, ok);
  EXPECT_EQ(fine->Models(), 1);
}

TEST(DriveDBLoadTest, LargeHostileTextStaysCheap) {
  // Deeply nested groups and long runs of braces and commas: no crash and no
  // quadratic work. RE2 parses without recursion; a pattern beyond its
  // memory budget is dropped.
  std::string nested(200000, '(');
  nested += "A";
  nested += std::string(200000, ')');
  // The first loose brace opens an entry and the others are ignored. The commas follow no literal
  // and add no fields, so the five literals of "After" complete that same entry.
  std::string text = Entry5("Deep", nested, "", "", "") + std::string(1 << 20, '{') +
                     std::string(1 << 20, ',') + Entry5("After", "Z", "", "", "");
  DB db = New(text);
  std::string family = db.Lookup("A", "").Family;
  // Both outcomes pass, because whether RE2 accepts 200000 nested groups depends on its own
  // limits.
  EXPECT_TRUE(family == "Deep" || family.empty()) << family;
  // Proves that the scan got through the filler and that the pattern before it did no harm to
  // later entries.
  EXPECT_EQ(db.Lookup("Z", "").Family, "After");
}

}  // namespace
}  // namespace platterly::drivedb
