/*
 * Tests for the PDF writer at two levels. The first group compares exact bytes: Render's output is
 * split into content streams by Pages, its cross-reference table is followed by CheckXref, and the
 * internal steps parseANSI, wrap, escape and footerLines run on tables of cases. The PeerTest
 * group writes the finished file to a temporary directory and reads it back with external
 * programs, skipping where these are not installed. Expected coordinates depend on the fixed title
 * and header lines in RenderBody, so a change there moves nearly every number below.
 */
#include "pdf/pdf.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "pdf/internal.h"
#include "report/report.h"
#include "smart/smartctl_json.h"

namespace platterly::pdf {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// Reads in binary mode so that no byte is translated. A file that can't be opened yields an empty
// string instead of an error, so a missing fixture shows up only in the checks of the caller.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// 2026-12-15 14:30:00 UTC.
const auto kCreated = std::chrono::sys_days{std::chrono::year{2026} / 12 / 15} +
                      std::chrono::hours(14) + std::chrono::minutes(30);

// Two header lines put the first body row at y 719.89: the title is at 777.89, the header lines at
// 761.89 and 749.89, the rule at 735.89, and the body begins 16 points below it. Another header
// line would shift the body.
std::string RenderBody(std::string_view body) {
  return Render("Disk Health Report", {"Generated 2026-12-15 15:30 CET on studio", "Debian · x86_64"},
                "platterly v0.6.1 · Norvale", "Norvale", "platterly v0.6.1", kCreated, body);
}

// The content streams of the pages, in page order, checked against their
// /Length entries.
std::vector<std::string> Pages(const std::string& pdf) {
  std::vector<std::string> pages;
  static const std::regex kStream(R"(<< /Length (\d+) >>\nstream\n)");
  // The iterator keeps references into pdf, which therefore has to outlive the loop; each match
  // covers the stream's dictionary and the "stream" line, not the content.
  for (auto it = std::sregex_iterator(pdf.begin(), pdf.end(), kStream); it != std::sregex_iterator();
       ++it) {
    // The first content byte follows the whole match, so offset and length of match 0 are added.
    const std::size_t start = static_cast<std::size_t>(it->position(0) + it->length(0));
    const std::size_t length = std::stoul((*it)[1]);
    // "endstream" must follow without a gap, which means /Length also counts the newline that ends
    // the last drawing operator. One byte too many or too few fails here.
    EXPECT_EQ(pdf.compare(start + length, 9, "endstream"), 0) << "length of stream at " << start;
    pages.push_back(pdf.substr(start, length));
  }
  return pages;
}

// Checks the cross-reference table and the trailer against the bytes: every
// entry points at its "N 0 obj" line, startxref at "xref". Returns the number
// of objects.
std::size_t CheckXref(const std::string& pdf) {
  std::smatch m;
  EXPECT_TRUE(std::regex_search(pdf, m, std::regex(R"(startxref\n(\d+)\n%%EOF\n$)")));
  const std::size_t xref = std::stoul(m[1]);
  EXPECT_EQ(pdf.compare(xref, 5, "xref\n"), 0);
  // Skips the five bytes of "xref\n", so the stream starts at the subsection line, for example "0
  // 10".
  std::istringstream in(pdf.substr(xref + 5));
  std::size_t first = 0, count = 0;
  in >> first >> count;
  // Extracting the count stops before the newline. Dropping it here lines the next read up with
  // the first entry; otherwise every entry would be read one byte early.
  in.ignore(1);
  // Table entries have a fixed size of 20 bytes: ten digits of offset, a blank, five digits of
  // generation, a blank, the type letter and a two-byte line end, here blank plus newline.
  std::string entry(20, '\0');
  in.read(entry.data(), 20);
  // Entry 0 is the head of the free list and belongs to no object, hence the loop below starts at
  // 1 and the result is count - 1.
  EXPECT_EQ(entry, "0000000000 65535 f \n");
  for (std::size_t n = 1; n < count; ++n) {
    in.read(entry.data(), 20);
    EXPECT_EQ(entry.substr(10), " 00000 n \n") << "entry " << n;
    // stoul reads base 10 by default, so the leading zeros of the offset do not turn it into an
    // octal number.
    const std::size_t at = std::stoul(entry.substr(0, 10));
    const std::string want = std::to_string(n) + " 0 obj\n";
    EXPECT_EQ(pdf.compare(at, want.size(), want), 0) << "object " << n << " at " << at;
  }
  // /Size counts entry 0 as well, so it is the table's count and one more than the number of
  // objects.
  EXPECT_THAT(pdf, HasSubstr(fmt::format("trailer\n<< /Size {} /Root 1 0 R /Info 7 0 R >>", count)));
  return count - 1;
}

// An empty body still makes one complete page with title, header lines, both rules and footer.
// This is the smallest document, so it pins the object numbering that the later tests build on.
TEST(Render, EmptyBodyExactLayout) {
  const std::string pdf = RenderBody("");
  // The header is 15 bytes: nine for the version line, then a comment of "%", four bytes above 127
  // and a newline, which marks the file as binary. The 7-bit loop further down starts at 15 for
  // this reason.
  EXPECT_EQ(pdf.substr(0, 15), "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n");
  // Nine objects: 1 to 7 are shared by the document (the catalog, the page tree, four fonts and
  // the information entries), then 8 is the page and 9 its content stream.
  EXPECT_EQ(CheckXref(pdf), 9u);
  EXPECT_THAT(pdf, HasSubstr("xref\n0 10\n"));
  EXPECT_THAT(pdf, HasSubstr("2 0 obj\n<< /Type /Pages /Kids [8 0 R] /Count 1 >>\nendobj\n"));
  EXPECT_THAT(pdf, HasSubstr("6 0 obj\n<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica-Bold "
                             "/Encoding /WinAnsiEncoding >>\nendobj\n"));
  // The date comes from kCreated in UTC and ends in Z. The 15:30 CET of the header line is plain
  // text that Render does not interpret.
  EXPECT_THAT(pdf, HasSubstr("7 0 obj\n<< /Title (platterly Disk Health Report) /Author (Norvale) "
                             "/Creator (platterly v0.6.1) /Producer (platterly v0.6.1) "
                             "/CreationDate (D:20261215143000Z) >>\nendobj\n"));
  EXPECT_THAT(pdf, HasSubstr("8 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595.28 841.89] "
                             "/Contents 9 0 R /Resources << /Font << /F1 3 0 R /F2 4 0 R /F3 5 0 R "
                             "/F4 6 0 R >> >> >>\nendobj\n"));
  // Nothing outside 7-bit ASCII after the binary marker of the header.
  for (std::size_t i = 15; i < pdf.size(); ++i)
    ASSERT_LT(static_cast<unsigned char>(pdf[i]), 128) << "byte " << i;

  const std::vector<std::string> pages = Pages(pdf);
  ASSERT_EQ(pages.size(), 1u);
  // The page label is right-aligned: "Page 1 of 1" has 11 characters of 4.2 points in 7 pt
  // Courier, 46.2 in all, and 553.28 - 46.2 = 507.08. The middle dot appears as its octal WinAnsi
  // code, \267.
  EXPECT_EQ(pages[0],
            "BT /F4 18.0 Tf 0.130 0.130 0.130 rg 42.00 777.89 Td (platterly \\267 Disk Health "
            "Report) Tj ET\n"
            "BT /F3 9.0 Tf 0.450 0.450 0.450 rg 42.00 761.89 Td (Generated 2026-12-15 15:30 CET "
            "on studio) Tj ET\n"
            "BT /F3 9.0 Tf 0.450 0.450 0.450 rg 42.00 749.89 Td (Debian \\267 x86_64) Tj ET\n"
            "0.000 0.380 0.550 RG 1.20 w 42.00 735.89 m 553.28 735.89 l S\n"
            "0.800 0.840 0.880 RG 0.50 w 42.00 40.00 m 553.28 40.00 l S\n"
            "BT /F1 7.0 Tf 0.450 0.450 0.450 rg 42.00 30.00 Td (platterly v0.6.1 \\267 Norvale) Tj "
            "ET\n"
            "BT /F1 7.0 Tf 0.450 0.450 0.450 rg 507.08 30.00 Td (Page 1 of 1) Tj ET\n");
}

TEST(Render, SectionHeadingAndStyledRow) {
  // A report's first lines as the printer writes them with colour on.
  const std::string body =
      "\x1b[1m\x1b[36m━━ sda · PLTR (TEST) ━━━━━━━━━━\x1b[0m\n"
      "  \x1b[2mHealth  \x1b[0m\x1b[1m\x1b[32m● GOOD\x1b[0m\n"
      "\n"
      "\x1b[1m\x1b[36m━━ Attributes ━━━━━━━━━━━━━━━━━━━━━━━━━\x1b[0m\n";
  const std::vector<std::string> pages = Pages(RenderBody(body));
  // Leading blanks are not drawn but move x: two of them give 42 + 2 × 4.8 = 51.60. "Health" with
  // its two blanks ends at column 10, so the next span starts at 42 + 48 = 90. Rows are 10.6
  // apart, which puts the second heading at 702.29 - 10.6 - 6.36 - 6 = 679.33.
  ASSERT_EQ(pages.size(), 1u);
  // y: 735.89 - 16 = 719.89 for the heading; its rule 5 below; the row
  // 12.6 below that; the blank line 6.36; the second heading 6 more.
  EXPECT_THAT(pages[0], HasSubstr("0.000 0.380 0.550 RG 1.20 w 42.00 735.89 m 553.28 735.89 l S\n"
                                  "BT /F4 11.5 Tf 0.000 0.380 0.550 rg 42.00 719.89 Td (sda \\267 "
                                  "PLTR \\(TEST\\)) Tj ET\n"
                                  "0.800 0.840 0.880 RG 0.60 w 42.00 714.89 m 553.28 714.89 l S\n"
                                  "BT /F1 8.0 Tf 0.450 0.450 0.450 rg 51.60 702.29 Td (Health  ) "
                                  "Tj ET\n"
                                  "BT /F2 8.0 Tf 0.080 0.500 0.220 rg 90.00 702.29 Td (\\225 GOOD) "
                                  "Tj ET\n"
                                  "BT /F4 11.5 Tf 0.000 0.380 0.550 rg 42.00 679.33 Td "
                                  "(Attributes) Tj ET\n"));
}

// Body rows of "row N" text.
std::string Rows(int n) {
  // Numbering starts at 0, so "row 62" is the sixty-third row and Rows(70) ends with "row 69".
  std::string body;
  for (int i = 0; i < n; ++i) body += fmt::format("row {}\n", i);
  return body;
}

TEST(Render, PageBreaks) {
  // 62 rows fit under the header block (719.89 down to 73.29); row 62
  // starts page 2 at the top, without title or header lines.
  const std::string pdf = RenderBody(Rows(70));
  // Seven shared objects plus two for each page. Page and content alternate, which is why the page
  // tree lists 8 and 10.
  EXPECT_EQ(CheckXref(pdf), 11u);
  EXPECT_THAT(pdf, HasSubstr("/Kids [8 0 R 10 0 R] /Count 2"));
  std::vector<std::string> pages = Pages(pdf);
  ASSERT_EQ(pages.size(), 2u);
  // Row 61 is 61 steps below the first: 719.89 - 61 × 10.6 = 73.29. One more step would give
  // 62.69, which is too low for a row.
  EXPECT_THAT(pages[0], HasSubstr("73.29 Td (row 61)"));
  EXPECT_THAT(pages[0], Not(HasSubstr("(row 62)")));
  // Without the header block, a later page begins at 791.89, 50 points below the upper edge of the
  // sheet.
  EXPECT_THAT(pages[1], HasSubstr("42.00 791.89 Td (row 62)"));
  EXPECT_THAT(pages[1], Not(HasSubstr("Disk Health Report")));
  EXPECT_THAT(pages[1], Not(HasSubstr("Generated")));
  EXPECT_THAT(pages[0], HasSubstr("507.08 30.00 Td (Page 1 of 2)"));
  EXPECT_THAT(pages[1], HasSubstr("507.08 30.00 Td (Page 2 of 2)"));
  EXPECT_THAT(pages[1], HasSubstr("Td (platterly v0.6.1 \\267 Norvale)"));

  // After 59 rows y is 94.49: a heading needs 40 points and moves to the
  // next page, 6 points below its top (it is not the body's first line).
  pages = Pages(RenderBody(Rows(59) + "\x1b[1m\x1b[36m━━ Self-tests ━━━━━━━\x1b[0m\nlast\n"));
  // The count is asserted before pages[1] is read, because indexing past the vector's end would be
  // undefined.
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_THAT(pages[0], Not(HasSubstr("Self-tests")));
  EXPECT_THAT(pages[1], HasSubstr("42.00 785.89 Td (Self-tests)"));
  // The heading's own spacing applies on the new page too: 785.89 - 5 for the rule - 12.6 for the
  // row = 768.29.
  EXPECT_THAT(pages[1], HasSubstr("42.00 768.29 Td (last)"));

  // Blank lines take 6.36 points each and never start a page by themselves;
  // the next row does.
  pages = Pages(RenderBody(std::string(200, '\n') + "x\n" + std::string(5, ' ')));
  // The 200 blank lines add up to 1272 points, more than a whole page, and still only one break
  // follows, at "x". The line of five blanks after it adds no third page.
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_THAT(pages[1], HasSubstr("42.00 791.89 Td (x)"));
}

// Checks how colour sequences turn into styled spans: the style is a running state that lasts
// across spans and lines until a reset or another code changes it.
TEST(ParseANSI, StylesAndHeaders) {
  struct Case {
    const char* what;
    std::string body;
    std::vector<std::vector<span>> want;  // spans of each line
    // Runs parallel to want, with one flag for each expected line; the comparison loop indexes
    // both with the same i.
    std::vector<bool> headers;
  };
  // An empty parameter counts as a reset, so "\x1b[;32m" clears the style and then sets green. For
  // sequences that set no colour, only the control bytes vanish: "\x1b[2K" leaves the visible text
  // "[2K", and a tab is removed without a blank in its place.
  const Case cases[] = {
      {"plain text is ink", "abc", {{{"abc", kInk, false}}}, {false}},
      {"dim without colour is muted, reset ends it",
       "\x1b[2mlabel\x1b[0mvalue",
       {{{"label", kMuted, false}, {"value", kInk, false}}},
       {false}},
      {"bold then cyan is accent and bold", "\x1b[1m\x1b[36mx", {{{"x", kAccent, true}}}, {false}},
      {"yellow after dim stays amber", "\x1b[2m\x1b[33mwarn", {{{"warn", kAmber, false}}}, {false}},
      {"parameters in one sequence; empty parameter resets",
       "\x1b[1;31mred\x1b[mplain\x1b[;32mgreen",
       {{{"red", kRed, true}, {"plain", kInk, false}, {"green", kGreen, false}}},
       {false}},
      {"unknown colour code is ink, also when dim", "\x1b[2;35mx", {{{"x", kInk, false}}}, {false}},
      {"style carries over to the next line", "\x1b[31mone\ntwo\x1b[0m\nthree",
       {{{"one", kRed, false}}, {{"two", kRed, false}}, {{"three", kInk, false}}},
       {false, false, false}},
      {"trailing newlines dropped, empty lines kept", "a\n\nb\n\n\n",
       {{{"a", kInk, false}}, {}, {{"b", kInk, false}}},
       {false, false, false}},
      {"empty body is one empty line", "", {{}}, {false}},
      {"section header: title between the rules, trimmed",
       "\x1b[1m\x1b[36m━━ sda · Model  ━━━━━━━\x1b[0m",
       {{{"sda · Model", kAccent, true}}},
       {true}},
      {"a heavy rule without the blank is no header", "━━━━", {{{"━━━━", kInk, false}}}, {false}},
      {"controls that are not colour sequences are dropped",
       "a\x1b[2Kb\tc\x07\rd\x1b]0;t\x07",
       {{{"a[2Kbcd]0;t", kInk, false}}},
       {false}},
      {"an unterminated sequence is text", "x\x1b[31", {{{"x[31", kInk, false}}}, {false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<line> lines = parseANSI(c.body);
    // A wrong number of lines ends the whole test here, before c.want[i] could be read out of
    // range.
    ASSERT_EQ(lines.size(), c.want.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
      EXPECT_EQ(lines[i].spans, c.want[i]) << "line " << i;
      EXPECT_EQ(lines[i].header, c.headers[i]) << "line " << i;
    }
  }
}

std::vector<std::string> RowTexts(const std::vector<std::vector<span>>& rows) {
  std::vector<std::string> out;
  // Joins each row's spans back into one string, so the table below can compare cut points without
  // spelling out styles.
  for (const auto& row : rows) out.push_back(line{row, false}.plain());
  return out;
}

TEST(Wrap, CutsAtTheLimitUnderTheIndent) {
  const std::string x24(24, 'x');
  // With four blanks of indent, 102 characters fill the first row to exactly 106, and the 24 in
  // x24 are what remains for the second.
  const std::string a102(102, 'a');
  struct Case {
    const char* what;
    std::string text;
    std::vector<std::string> want;
  };
  // The cut depends on the count alone: 250 letters become 106 + 106 + 38. Blanks that would begin
  // a continuation row are dropped before the indent is put in front, so the line of 300 blanks
  // ends as 35 blanks and "end".
  const Case cases[] = {
      {"106 characters stay one row", std::string(106, 'a'), {std::string(106, 'a')}},
      {"106 multi-byte characters stay one row", [] {
         // The dash takes three bytes in UTF-8, so this row has 318 bytes but 106 characters. A
         // limit counted in bytes would cut it.
         std::string s;
         for (int i = 0; i < 106; ++i) s += "–";
         return s;
       }(),
       {[] {
         std::string s;
         for (int i = 0; i < 106; ++i) s += "–";
         return s;
       }()}},
      {"130 characters with 4 leading spaces: second row indented by 4",
       "    " + a102 + x24,
       {"    " + a102, "    " + x24}},
      {"spaces at the cut are dropped", std::string(106, 'a') + "   bc", {std::string(106, 'a'), "bc"}},
      {"300 leading spaces: indent at most 35",
       std::string(300, ' ') + "end",
       {std::string(106, ' '), std::string(35, ' ') + "end"}},
      {"a long line is cut mid-word, three rows",
       std::string(250, 'w'),
       {std::string(106, 'w'), std::string(106, 'w'), std::string(38, 'w')}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(RowTexts(wrap(line{{{c.text, kInk, false}}, false})), c.want);
  }

  // Styles survive the cut; the indent itself is plain ink.
  line l{{{"  " + std::string(100, 'a'), kInk, false}, {"REDREDRED", kRed, true}}, false};
  // The first span takes 102 of the 106 columns, which leaves four for "REDR". The rest goes to
  // the second row, still red and bold, behind the two-blank indent.
  const auto rows = wrap(l);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].back(), (span{"REDR", kRed, true}));
  EXPECT_THAT(rows[1], ElementsAre(span{"  ", kInk, false}, span{"EDRED", kRed, true}));
}

// The result is the inside of a PDF literal string. Parentheses and backslashes get a backslash,
// and WinAnsi codes above 127 become three octal digits: the en dash is 0x96, written \226.
// Replacement works per character, so four Cyrillic letters give four question marks. Control
// characters are written as octal here; Render drops them earlier.
TEST(Escape, WinAnsiAndLiteralStrings) {
  const std::pair<std::string, std::string> cases[] = {
      {"✓ consistent – 1,234 h", "v consistent \\226 1,234 h"},
      {"(a)", "\\(a\\)"},
      {"back\\slash", "back\\\\slash"},
      {"31 °C, 5 µs, done…", "31 \\260C, 5 \\265s, done\\205"},
      {"— • ● € ≈ ─ ━ ▲ ○ ✗ ·", "\\227 \\225 \\225 \\200 ~ - - \\273 o x \\267"},
      {"Диск 硬盘", "???? ??"},
      {"\x7f~ \xc2\x85", "\x7f~ ?"},     // DEL is 7-bit; U+0085 has no WinAnsi glyph
      {std::string("\x01\n", 2), "\\001\\012"},
      {"\xff", "?"},                      // invalid UTF-8: one U+FFFD
      // WinAnsi's own characters at 0x80-0x9F.
      {"exFAT “Untitled” ‘a’ „b‚", "exFAT \\223Untitled\\224 \\221a\\222 \\204b\\202"},
      {"™ ‰ † ‡ ‹› Œœ Šš Žž Ÿ ƒ ˆ˜", "\\231 \\211 \\206 \\207 \\213\\233 \\214\\234 \\212\\232 \\216\\236 \\237 \\203 \\210\\230"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(escape(in), want) << in;
}

TEST(Footer, EndsBeforeThePageLabel) {
  struct Case {
    const char* what;
    std::string footer;
    // Limits in characters: first applies to the first line, width to the second.
    std::size_t first, width;
    std::vector<std::string> want;
  };
  // With limits 9 and 40, "aaa bbb" uses 7 characters and adding " ccc" would need 11, so the
  // break comes before "ccc". The ellipsis counts towards the limit: "bbb ccc…" is exactly 8. An
  // empty footer gives one empty line, not an empty list.
  const Case cases[] = {
      {"fits", "platterly v0.6.1 · Norvale", 30, 40, {"platterly v0.6.1 · Norvale"}},
      {"cut at the last blank that fits", "aaa bbb ccc ddd", 9, 40, {"aaa bbb", "ccc ddd"}},
      {"the second line is wider", "aaa bbb ccc ddd eee", 5, 15, {"aaa", "bbb ccc ddd eee"}},
      {"a word longer than the line", "abcdefghij kl", 4, 40, {"abcd", "efghij kl"}},
      {"too long for two lines", "aaa bbb ccc ddd eee", 4, 8, {"aaa", "bbb ccc…"}},
      {"characters, not bytes", "ééé ééé", 4, 40, {"ééé", "ééé"}},
      {"empty", "", 10, 10, {""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(footerLines(c.footer, c.first, c.width), c.want);
  }
}

// Whether a peer tool is there; under CI its absence is a failure.
bool HavePeer(const char* tool) {
  // The tool name goes into the shell command unquoted, so it has to be a plain program name.
  if (std::system(fmt::format("command -v {} >/dev/null 2>&1", tool).c_str()) == 0) return true;
  const char* ci = std::getenv("CI");
  // The recorded failure stands even though the caller goes on to skip, so the run under CI is
  // reported as failed.
  if (ci != nullptr && std::string(ci) == "true") ADD_FAILURE() << tool << " is missing (CI)";
  return false;
}

// Runs a shell command; returns its exit status and standard output.
std::pair<int, std::string> Shell(const std::string& command) {
  std::string out;
  // popen captures standard output alone; callers that want error messages in the result add
  // "2>&1" to the command.
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return {-1, ""};
  char buf[4096];
  while (std::size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  // The pipe is read to its end first, so a program with much output can finish writing before
  // pclose waits for it.
  const int status = pclose(p);
  // A program ended by a signal has no exit status and is reported as -1, like a pipe that could
  // not be opened.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

class PeerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process number and test name together keep tests that run in parallel processes out of each
    // other's files.
    dir_ = std::filesystem::temp_directory_path() /
           fmt::format("platterly-pdf-{}-{}", getpid(),
                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  // Runs after skipped and failed tests too, so the directory does not stay behind.
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string Write(const std::string& name, const std::string& bytes) {
    const std::string path = (dir_ / name).string();
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before an external program opens it.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  // qpdf --check accepts the file; returns pdftotext's text of it.
  std::string CheckedText(const std::string& pdf, const char* mode = "-layout") {
    // Each call overwrites out.pdf. The name matters: a test may run another tool on the same file
    // after this returns.
    const std::string path = Write("out.pdf", pdf);
    auto [status, out] = Shell("qpdf --check '" + path + "' 2>&1");
    EXPECT_EQ(status, 0) << out;
    EXPECT_THAT(out, HasSubstr("No syntax or stream encoding errors found"));
    // The "-" sends the text to standard output. "-layout" keeps the arrangement on the page,
    // while "-raw" follows the order of the content stream.
    auto [text_status, text] = Shell(fmt::format("pdftotext {} -enc UTF-8 '{}' - 2>&1", mode, path));
    EXPECT_EQ(text_status, 0) << text;
    return text;
  }
  std::filesystem::path dir_;
};

// White-space runs folded to one blank, for comparing layouts loosely.
std::string Fold(std::string_view s) {
  std::string out;
  bool blank = false;
  for (char c : s) {
    if (c == ' ' || c == '\n' || c == '\t' || c == '\f') {
      // Only remembers that a blank is due. It is written before the next visible character, so
      // blanks at either end disappear: "  a \n b " becomes "a b". The form feed between pages
      // counts as white space too.
      blank = !out.empty();
      continue;
    }
    if (blank) out += ' ';
    blank = false;
    out += c;
  }
  return out;
}

TEST_F(PeerTest, RealReportsReadBackAsTheirText) {
  if (!HavePeer("qpdf") || !HavePeer("pdftotext")) GTEST_SKIP() << "qpdf or pdftotext missing";
  const std::string dir = PLATTERLY_TESTDATA "/report/";
  // Three reports: more than one page, every colour, every mapped character.
  std::string body, plain;
  for (const char* name : {"qemu-sata", "worn-hdd", "worn-nvme"}) {
    body += ReadFile(dir + name + "-color.txt");
    plain += ReadFile(dir + name + ".txt");
  }
  body += "  Temperature 31 °C – 5 µs … ✓ done\n";
  // Raw order keeps the spans of a row next to each other, as the writer emitted them, which the
  // search for whole rows below relies on.
  const std::string text = CheckedText(RenderBody(body), "-raw");
  EXPECT_THAT(text, HasSubstr("platterly · Disk Health Report"));
  EXPECT_THAT(text, HasSubstr("Temperature 31 °C – 5 µs … v done"));
  EXPECT_THAT(text, HasSubstr("Page 1 of 2"));
  EXPECT_THAT(text, HasSubstr("Page 2 of 2"));

  // Every row of the plain report comes back (headings without their rules,
  // long lines in the rows they are cut into, the few characters WinAnsi
  // lacks replaced as the writer replaces them).
  const std::string folded = Fold(text);
  std::istringstream lines(plain);
  std::string l;
  int checked = 0;
  while (std::getline(lines, l)) {
    // A single line holds no newline, so parseANSI returns one element. Using the writer's own
    // parseANSI and wrap gives the same cuts as in the PDF.
    for (const std::vector<span>& row : wrap(parseANSI(l)[0])) {
      std::string want = line{row, false}.plain();
      for (auto [from, to] : {std::pair<std::string, std::string>{"✓", "v"}, {"✗", "x"},
                             {"▲", "»"}, {"●", "•"}, {"○", "o"}, {"≈", "~"}}) {
        // Replaces every occurrence. The loop ends because no replacement contains the character
        // it stands in for.
        for (std::size_t at; (at = want.find(from)) != std::string::npos;)
          want.replace(at, from.size(), to);
      }
      // An empty string is found in any text, so blank rows would raise the count without testing
      // anything.
      if (Fold(want).empty()) continue;
      EXPECT_NE(folded.find(Fold(want)), std::string::npos) << "row missing: " << want;
      ++checked;
    }
  }
  // Guards against a pass without evidence: with empty fixtures the loop above would check
  // nothing.
  EXPECT_GT(checked, 50);
}

TEST_F(PeerTest, HostileDeviceTextIsDroppedOrEscaped) {
  if (!HavePeer("qpdf") || !HavePeer("pdftotext")) GTEST_SKIP() << "qpdf or pdftotext missing";
  // A drive whose model carries PDF string syntax and terminal controls,
  // rendered through the real report printer, in a title and header line too.
  const std::string evil = "EVIL) Tj ET (\\\x1b[2J\x1b]0;x\x07\r\nDISK\x7f";
  auto data = smart::DecodeSmartctlJSON(ReadFile(PLATTERLY_TESTDATA "/report/qemu-ahci-sata.smartctl-x.json"));
  ASSERT_TRUE(data.has_value()) << data.error().Message();
  // Set after decoding, so the raw bytes reach the printer whatever the decoder does with strings.
  data->ModelName = evil;
  data->SerialNumber = "SN(1)\\";
  disk::Disk d;
  d.ID = "sdb";
  d.Model = evil;
  d.Protocol = "SATA";
  d.Size = 268435456;
  std::ostringstream report;
  report::Printer(report, true).Report(d, &*data, std::nullopt, "");

  // The same text goes into title, header line, footer, author and creator, so each way into the
  // file meets string syntax and control bytes.
  const std::string pdf = Render(evil, {"host " + evil}, "footer " + evil, evil, evil, kCreated,
                                 report.str());
  for (std::size_t i = 15; i < pdf.size(); ++i)
    ASSERT_LT(static_cast<unsigned char>(pdf[i]), 128) << "byte " << i;
  EXPECT_THAT(pdf, HasSubstr("(platterly EVIL\\) Tj ET \\(\\\\[2J]0;xDISK)"));  // info title
  // An octal \033 or \007 would mean that a control byte had reached escape instead of being
  // dropped before it.
  EXPECT_THAT(pdf, Not(HasSubstr("\\033")));
  EXPECT_THAT(pdf, Not(HasSubstr("\\007")));

  const std::string text = CheckedText(pdf);
  EXPECT_THAT(text, HasSubstr("platterly · EVIL) Tj ET (\\[2J]0;xDISK"));
  EXPECT_THAT(text, HasSubstr("host EVIL) Tj ET (\\[2J]0;xDISK"));
  EXPECT_THAT(text, HasSubstr("SN(1)\\"));
  // Reads the out.pdf that CheckedText has just written, so this has to come after that call.
  auto [status, info] = Shell("pdfinfo '" + (dir_ / "out.pdf").string() + "'");
  ASSERT_EQ(status, 0);
  EXPECT_THAT(info, HasSubstr("Title:           platterly EVIL) Tj ET (\\[2J]0;xDISK"));
  EXPECT_THAT(info, HasSubstr("Pages:           1"));
}

// The PDF as a reader sees it: the product's long footer notice ends
// before "Page N of M" on every page (no word of it overlaps the label),
// and curly quotes read as curly quotes.
TEST_F(PeerTest, FooterAndQuotesAsAReaderSeesThem) {
  if (!HavePeer("pdftotext")) GTEST_SKIP() << "pdftotext missing";
  const std::string footer =
      "platterly v0.6.1 · Copyright © 2026 Norvale. Platterly documents what the drive reported; it "
      "gives no warranty.";
  const std::string body = ReadFile(PLATTERLY_TESTDATA "/report/worn-hdd-color.txt") + Rows(60) +
                           "  Formatted  exFAT “Untitled” – NIST SP 800-88 ‘Clear’\n";
  const std::string path = Write("report.pdf", Render("Disk Health Report", {}, footer, "Norvale",
                                                      "platterly v0.6.1", kCreated, body));
  auto [status, bbox] = Shell("pdftotext -bbox '" + path + "' - 2>&1");
  ASSERT_EQ(status, 0) << bbox;
  // Per page: every word on the label's line ends left of the label.
  static const std::regex kWord(
      R"re(<word xMin="([0-9.]+)" yMin="([0-9.]+)" xMax="([0-9.]+)" yMax="[0-9.]+">([^<]*)</word>)re");
  static const std::regex kPage(R"(<page )");
  int labels = 0;
  std::string all_words;
  // The -1 selects the pieces between matches, so each piece holds one page's words. The first
  // piece is the preamble before any page and contains no words.
  for (auto page = std::sregex_token_iterator(bbox.begin(), bbox.end(), kPage, -1);
       page != std::sregex_token_iterator(); ++page) {
    // A named copy is needed because the word iterator refers to this string throughout the loop.
    const std::string text = *page;
    struct Word {
      double x0, y0, x1;
      std::string s;
    };
    std::vector<Word> words;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), kWord); it != std::sregex_iterator(); ++it)
      words.push_back({std::stod((*it)[1]), std::stod((*it)[2]), std::stod((*it)[3]), (*it)[4]});
    // Looks for the four words "Page N of M". Writing i + 3 < size, not i < size - 3, avoids
    // unsigned wrap-around on a piece with fewer than three words.
    for (std::size_t i = 0; i + 3 < words.size(); ++i) {
      if (words[i].s != "Page" || words[i + 2].s != "of") continue;
      ++labels;
      for (const Word& w : words) {
        // Leaves out the label itself, words whose top differs by more than one point and so
        // belong to another line, and words that start at or right of the label.
        if (&w == &words[i] || std::abs(w.y0 - words[i].y0) > 1 || w.x0 >= words[i].x0) continue;
        EXPECT_LT(w.x1, words[i].x0) << "\"" << w.s << "\" runs into the page label";
      }
    }
    for (const Word& w : words) all_words += w.s + " ";
  }
  // One label on each of two pages. Without this count, a label that was never found would let the
  // overlap check pass unused.
  EXPECT_EQ(labels, 2);
  EXPECT_THAT(all_words, HasSubstr("documents what the drive reported; it gives no warranty."));
  EXPECT_THAT(all_words, HasSubstr("exFAT “Untitled” – NIST SP 800-88 ‘Clear’"));
  EXPECT_THAT(all_words, Not(HasSubstr("?Untitled?")));
}

TEST_F(PeerTest, PagesRenderToImages) {
  if (!HavePeer("pdftoppm")) GTEST_SKIP() << "pdftoppm missing";
  const std::string body = ReadFile(PLATTERLY_TESTDATA "/report/worn-hdd-color.txt") + Rows(60);
  const std::string path = Write("report.pdf", RenderBody(body));
  // The last argument is a prefix: pdftoppm appends the page number and extension, giving
  // page-1.png and so on.
  auto [status, out] = Shell(fmt::format("pdftoppm -r 40 -png '{}' '{}' 2>&1", path,
                                       (dir_ / "page").string()));
  ASSERT_EQ(status, 0) << out;
  for (const char* page : {"page-1.png", "page-2.png"}) {
    const std::string png = ReadFile((dir_ / page).string());
    ASSERT_GT(png.size(), 1000u) << page;
    // A PNG file starts with a byte that is not text, followed by these three letters, hence the
    // offset of 1.
    EXPECT_EQ(png.substr(1, 3), "PNG") << page;
  }
  // Together with the loop above this fixes the page count at exactly two.
  EXPECT_FALSE(std::filesystem::exists(dir_ / "page-3.png"));
}

}  // namespace
}  // namespace platterly::pdf
