/*
 * Drives the lookup command from its words to the printed text. Run passes the words to the App,
 * the harness's cloud records the requests and answers them, and the tests compare the exit
 * status, the request target and both output streams. Tests that need a failure or control
 * characters put their own answer into cloud.lookup before Run; the others rely on the harness's
 * stored records. The last test goes round the command and the client and hands records straight
 * to the printers, because the client's stripping would otherwise hide a printer that does none.
 */
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cli/app.h"
#include "cli/cloud_fakes_test.h"

namespace platterly::cli {
namespace {

using ::testing::HasSubstr;
using testing::CloudHarness;
using testing::JSONAnswer;
namespace ht = platterly::testing;

// A separate copy of the usage text in lookup.cpp, so both must change together. It ends in a
// newline that the constant there lacks, because errorln adds it.
const std::string kUsage =
    "Usage: platterly lookup <report-id>        (RP-XXXXX-XXXXX)\n"
    "       platterly lookup <drive-id>         (DR-XXXXX-XXXXX)\n"
    "       platterly lookup <model> <serial>   (quote the model if it contains spaces)\n";

// Which request each form of arguments makes; anything else is the usage,
// and a word that looks like a flag is refused as one, never sent.
TEST(Lookup, ArgumentForms) {
  // The message names the flag with one dash however it was typed, so "--json" and "-json" share
  // this text.
  const std::string flag_json = "flag provided but not defined: -json\n" + kUsage;
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string target;  // "" when refused
    std::string err;     // what a refusal says
  } cases[] = {
      {"report ID in lower case", {"rp-7kq2m-x9d4a"}, "/v1/reports/RP-7KQ2M-X9D4A", ""},
      {"drive ID", {"Dr-3F8ZQ-1MNP7"}, "/v1/drives/DR-3F8ZQ-1MNP7", ""},
      {"quoted model and serial", {"WDC WD10EZEX/08", "wd-1"},
       "/v1/drives?model=WDC+WD10EZEX%2F08&serial=wd-1", ""},
      {"a model that starts with a dash, after --", {"--", "-WD10 EZEX", "wd-1"},
       "/v1/drives?model=-WD10+EZEX&serial=wd-1", ""},
      {"a disk identifier", {"sda"}, "", kUsage},
      {"nothing", {}, "", kUsage},
      {"three words", {"WDC", "WD10EZEX", "wd-1"}, "", kUsage},
      {"--json before a report ID", {"--json", "RP-7KQ2M-X9D4A"}, "", flag_json},
      {"--json after a report ID", {"RP-7KQ2M-X9D4A", "--json"}, "", flag_json},
      {"-json between model and serial", {"WDC", "-json", "wd-1"}, "", flag_json},
      {"--json among three words", {"RP-1", "--json", "x"}, "", flag_json},
      {"another flag", {"-y", "WDC", "wd-1"}, "", "flag provided but not defined: -y\n" + kUsage},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new harness for each case, so that the recorded requests and the error text belong to this
    // case alone.
    CloudHarness h;
    std::vector<std::string> args{"lookup"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const int status = h.Run(args);
    auto reqs = h.cloud.Requests();
    if (c.target.empty()) {
      // Status 2 marks refused words, as opposed to 1 for a failed request. Flags are parsed
      // before the words are counted, so "RP-1 --json x" is refused for its flag and not for
      // having three words.
      EXPECT_EQ(status, 2);
      EXPECT_EQ(h.err.str(), c.err);
      EXPECT_EQ(reqs.size(), 0u);
    } else {
      EXPECT_EQ(status, 0) << h.err.str();
      EXPECT_EQ(reqs.size(), 1u);
      // EXPECT_EQ does not end the test, so without this guard a missing request would make
      // reqs[0] read past an empty list.
      if (!reqs.empty()) {
        // The target shows what happens to the words on the way: a report or drive ID is sent in
        // upper case, a serial such as "wd-1" keeps its case, and in the query a blank becomes "+"
        // and a slash "%2F".
        EXPECT_EQ(reqs[0].target, c.target);
      }
    }
  }
}

TEST(Lookup, StoredReport) {
  CloudHarness h;
  EXPECT_EQ(h.Run({"lookup", "RP-7KQ2M-X9D4A"}), 0);
  const std::string out = h.out.str();
  // The title is matched at the very start, and the rows below as one block. That also fixes their
  // order and proves the gaps: a Temperature row would fall between Power cycles and Reallocated
  // and break the match.
  EXPECT_TRUE(out.starts_with("━━ RP-7KQ2M-X9D4A · WDC WD10EZEX-08WN4A0 ━━")) << out;
  // Unknown warning codes shown as they are; fractions cut from the time;
  // absent values (temperature, uncorrectable) left out.
  EXPECT_THAT(out, HasSubstr(
      "\n  Health                  ● CAUTION\n"
      "  Cloud warning           power-on hours are lower than in an earlier report – SMART data "
      "may have been reset\n"
      "  Cloud warning           new_code_from_the_future\n"
      "  Recorded                2024-05-17 09:41:07 UTC\n"
      "  Model                   WDC WD10EZEX-08WN4A0\n"
      "  Serial number           WD-WCC6Y0XXXXXX\n"
      "  Drive ID                DR-3F8ZQ-1MNP7\n"
      "  Firmware                01.01A01\n"
      "  Capacity                1.0 TB\n"
      "  Power-on hours          41,234 h\n"
      "  Power cycles            1,877\n"
      "  Reallocated             0\n"
      "  Pending                 8\n"
      "  Data source             smartctl\n"
      "  SHA-256                 9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08\n"
      "  Page                    https://cloud.example/r/RP-7KQ2M-X9D4A\n"
      "  Drive page              https://cloud.example/d/DR-3F8ZQ-1MNP7\n"
      "  Original data           https://cloud.example/r/RP-7KQ2M-X9D4A/raw\n\n"));
  EXPECT_TRUE(out.ends_with("/raw\n\n"));

  // With colour the health word is bold and coloured by its level.
  CloudHarness c;
  // Must be set before Run, since lookupReport hands the colour setting to its Printer when it
  // creates it.
  c.app.Style.Color = true;
  EXPECT_EQ(c.Run({"lookup", "RP-7KQ2M-X9D4A"}), 0);
  // Bold comes first, then yellow for CAUTION, and a single reset ends both.
  EXPECT_THAT(c.out.str(), HasSubstr("\x1b[1m\x1b[33m● CAUTION\x1b[0m"));
}

TEST(Lookup, History) {
  CloudHarness h;
  EXPECT_EQ(h.Run({"lookup", "DR-3F8ZQ-1MNP7"}), 0);
  const std::string out = h.out.str();
  // The number in the title is the count the service sent, not the number of rows printed. In the
  // table an absent value needs a "–" to hold its column, where a stored report simply drops the
  // row. The warning is indented by 2 + 28 = 30 blanks, which is where HEALTH starts: 2 + 11 + 1 +
  // 15 + 1.
  EXPECT_TRUE(out.starts_with("━━ DR-3F8ZQ-1MNP7 · WDC WD10EZEX-08WN4A0 · 3 report(s) ━━")) << out;
  // A report without power-on hours or reallocated sectors shows "–"; a
  // warning stands under its report.
  EXPECT_THAT(out, HasSubstr(
      "\n  Serial number           WD-WCC6Y0XXXXXX\n"
      "  Drive page              https://cloud.example/d/DR-3F8ZQ-1MNP7\n"
      "\n"
      "  DATE        REPORT          HEALTH         HOURS   CYCLES  REALLOC\n"
      "  2023-01-02  RP-AAAAA-11111  GOOD          30,000    1,500        0\n"
      "  2023-11-20  RP-BBBBB-22222  GOOD               –    1,700        –\n"
      "  2024-05-17  RP-7KQ2M-X9D4A  CAUTION       41,234    1,877        0\n"
      "                              ▲ power-on hours are lower than in an earlier report – SMART "
      "data may have been reset\n"));
  EXPECT_TRUE(out.ends_with("may have been reset\n")) << out;

  // The health column keeps its width when coloured.
  CloudHarness c;
  c.app.Style.Color = true;
  EXPECT_EQ(c.Run({"lookup", "DR-3F8ZQ-1MNP7"}), 0);
  // Padding must not count the escape sequences. GOOD gets 5 blanks to fill 9 columns, then comes
  // 1 separator, then 4 blanks that bring "30,000" to 10 columns: 10 blanks after the reset.
  EXPECT_THAT(c.out.str(), HasSubstr("  RP-AAAAA-11111  \x1b[32mGOOD\x1b[0m          30,000"));
}

// Failures: the service's answer in its own words (no "Error:"), ours after
// "Error:"; nothing the service sent reaches the terminal with controls.
TEST(Lookup, Failures) {
  struct Case {
    const char* what;
    ht::HttpResponse answer;
    std::string err;
  } cases[] = {
      {"not found", JSONAnswer(404, R"({"error":"no such report"})"),
       "cloud: no such report (HTTP 404)\n"},
      {"no message", JSONAnswer(500, "oops"), "cloud: HTTP 500\n"},
      {"hostile message", JSONAnswer(403, "{\"error\":\"go \\u001b[2J\\u001b]0;x\\u0007away\"}"),
       "cloud: go [2J]0;xaway (HTTP 403)\n"},
      {"created is no answer to a lookup", JSONAnswer(201, "{}"), "cloud: HTTP 201\n"},
      {"not JSON", JSONAnswer(200, "<html>"), "Error: cloud: unexpected response: "},
  };
  for (const auto& c : cases) {
    // The two IDs take different paths, lookupReport and printHistory, and both must report a
    // failure in the same way.
    for (const char* arg : {"RP-1", "DR-1"}) {
      CloudHarness h;
      h.cloud.lookup = [&](const ht::HttpRequest&) { return c.answer; };
      EXPECT_EQ(h.Run({"lookup", arg}), 1) << c.what;
      // Only the start is compared, because the "not JSON" case expects further text after
      // "unexpected response: ".
      EXPECT_TRUE(h.err.str().starts_with(c.err)) << c.what << ": " << h.err.str();
      EXPECT_EQ(h.err.str().find('\x1b'), std::string::npos) << c.what;
      // Both printers return on an error before they print a title, so a script reading the output
      // never gets half a record.
      EXPECT_EQ(h.out.str(), "") << c.what;
    }
  }

  CloudHarness hostile;
  // A successful answer this time, with control characters in the fields of a history. The date
  // "x" has no T to cut at and is therefore shown whole.
  hostile.cloud.lookup = [](const ht::HttpRequest&) {
    return JSONAnswer(200, "{\"drive_id\":\"DR-1\",\"model\":\"M\\u001b[2J\",\"count\":1,"
                           "\"reports\":[{\"id\":\"RP-\\u001b[31m1\",\"created_at\":\"x\","
                           "\"health\":\"\\u001b[5mGOOD\",\"flags\":[\"a\\u0007\"]}]}");
  };
  EXPECT_EQ(hostile.Run({"lookup", "DR-1"}), 0);
  EXPECT_EQ(hostile.out.str().find('\x1b'), std::string::npos) << hostile.out.str();
  EXPECT_EQ(hostile.out.str().find('\x07'), std::string::npos);
}

// Control characters a hostile service might send: an OSC title, a bell, a
// CSI both as ESC [ and as the one-character C1 form, and DEL.
bool Steers(const std::string& text) {
  // The C1 form is searched as its two UTF-8 bytes, since 0x9b alone can also be the tail of a
  // harmless character.
  for (std::string_view bad : {"\x1b", "\x07", "\xc2\x9b", "\x7f"}) {
    if (text.find(bad) != std::string::npos) return true;
  }
  return false;
}

// A stored report with a control sequence in every text the service sends:
// none of it reaches the terminal, and the visible text is still shown.
TEST(Lookup, StoredReportTextCannotSteerTheTerminal) {
  CloudHarness h;
  h.cloud.lookup = [](const ht::HttpRequest&) {
    const std::string x = R"(\u001b]0;owned\u0007\u009b2J\u007f)";
    std::string body = R"({"id":"RP-1X","drive_id":"DR-1X","created_at":"2024-05-17T09:41:07X",)"
                       R"("drive":{"model":"MX","serial":"SX","firmware":"FX","capacity_bytes":1000,)"
                       R"("protocol":"PX","transport":"TX"},"summary":{"health":"GOODX","power_on_hours":1},)"
                       R"("flags":["codeX"],"source":"smartctlX","sha256":"abcX",)"
                       R"("links":{"page":"https://c.example/pX","raw":"https://c.example/rX",)"
                       R"("drive":"https://c.example/dX","history":"https://c.example/hX"}})";
    // Each X in the body marks a place for the sequence. The search starts again from the front
    // every time and ends only because the sequence itself contains no capital X.
    for (std::size_t at; (at = body.find('X')) != std::string::npos;) body.replace(at, 1, x);
    return JSONAnswer(200, body);
  };
  // This has to stop the test: a failed lookup prints nothing to out, and an empty text would pass
  // the Steers test below.
  ASSERT_EQ(h.Run({"lookup", "RP-1"}), 0) << h.err.str();
  const std::string out = h.out.str();
  EXPECT_FALSE(Steers(out)) << out;
  // Stripping removes only the control characters, so the printable rest "]0;owned2J" stays
  // visible. In "Recorded" there is no fraction to cut, so the tail survives and just the first T
  // turns into a blank.
  for (std::string_view shown : {"● GOOD]0;owned2J\n", "Model                   M]0;owned2J\n",
                                 "Data source             smartctl]0;owned2J\n",
                                 "Original data           https://c.example/r]0;owned2J\n",
                                 "Recorded                2024-05-17 09:41:07]0;owned2J UTC\n"}) {
    EXPECT_THAT(out, HasSubstr(shown));
  }
}

// The printers strip what they print themselves, whoever made the record:
// these records never passed through the client.
TEST(Lookup, PrintersStripTheRecordsTheyAreGiven) {
  // The literal is split before "2J" because a hex escape takes every hex digit that follows, and
  // "\x9b2" would be read as one oversized character.
  const std::string x = "\x1b]0;owned\x07\xc2\x9b" "2J\x7f";
  cloud::History history;
  history.DriveID = "DR-1" + x;
  history.URL = "https://c.example/d" + x;
  history.Model = "M" + x;
  history.Serial = "S" + x;
  history.Count = 1;
  cloud::HistoryReport earlier;
  earlier.ID = "RP-1" + x;
  // The sequence stands before the T, in the part of the date that is kept, so cutting the time
  // off cannot remove it.
  earlier.CreatedAt = "2024" + x + "T1";
  earlier.Health = "GOOD" + x;
  earlier.Flags = {"code" + x};
  history.Reports = {earlier};
  cloud::UploadResult stored;
  stored.ID = "RP-1" + x;
  stored.URL = "https://c.example/r" + x;
  stored.DriveID = "DR-1" + x;
  stored.DriveURL = "https://c.example/d" + x;
  stored.SHA256 = "ab" + x;
  stored.Flags = {"code" + x};
  stored.Drive.Reports = 2;
  stored.Drive.FirstSeen = "2023" + x + "T1";
  for (bool color : {false, true}) {
    SCOPED_TRACE(color ? "in colour" : "plain");
    CloudHarness h;
    h.app.Style.Color = color;
    EXPECT_EQ(h.app.printHistory(history), 0);
    // Writes to the same stream as printHistory, so the searches below cover both printers. The
    // serial comes only from the history and the "/r" address only from the upload result, which
    // proves that each of them printed.
    h.app.printCloudRows(h.out, color, stored);
    const std::string out = h.out.str();
    EXPECT_THAT(out, HasSubstr("S]0;owned2J"));
    EXPECT_THAT(out, HasSubstr("https://c.example/r]0;owned2J"));
    // Colour is made of ESC sequences too: without it there may be none.
    if (!color) {
      EXPECT_FALSE(Steers(out)) << out;
    }
    // These must be absent in colour too: colour sequences start with ESC and "[", so ESC followed
    // by "]" can only come from a record.
    for (std::string_view bad : {"\x07", "\xc2\x9b", "\x7f", "\x1b]"}) {
      EXPECT_EQ(out.find(bad), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace platterly::cli
