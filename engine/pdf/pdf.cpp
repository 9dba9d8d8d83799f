/*
 * Lays out coloured report text on A4 pages and serialises it as one complete PDF string. Render
 * draws the title block, runs the body through parseANSI and wrap, and appends drawing operators
 * to the writer's page buffers while y moves down. Footers come last, because their labels need
 * the final page count. assemble then joins the pages into numbered objects and records their byte
 * offsets for the cross-reference table.
 */
#include "pdf/pdf.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "base/text.h"
#include "base/utf8.h"
#include "pdf/internal.h"

namespace platterly::pdf {

namespace {

// A4 in points, and the layout of every page.
constexpr double kPageWidth = 595.28;
constexpr double kPageHeight = 841.89;
constexpr double kLeft = 42;
constexpr double kRight = kPageWidth - 42;  // 553.28: right end of rules
constexpr double kTop = 791.89;             // first baseline of a page
// ensure holds body rows and headings above this, clear of the footer rule at 40 and the footer
// lines at 30 and 21.6.
constexpr double kBottom = 56;              // no element below this
constexpr double kRowHeight = 10.6;         // one 8-point body row
constexpr double kCharWidth = 4.8;          // Courier advance 0.6 em at 8 points
constexpr double kFooterY = 30;             // the footer's first baseline
constexpr double kFooterSize = 7;
constexpr double kFooterCharWidth = kFooterSize * 0.6;
constexpr double kFooterLeading = 8.4;      // between footer lines
constexpr std::size_t kFooterGap = 2;       // characters between the footer and its page label
constexpr std::size_t kFooterLines = 2;     // at most; the rest is cut with "…"

// Characters outside Latin-1 that have a WinAnsi glyph or a close stand-in.
struct winAnsiEntry {
  char32_t c;
  unsigned char byte;
};
// WinAnsi's own characters at 0x80-0x9F (PDF 32000-1, Annex D), then the
// stand-ins for the report's symbols.
constexpr winAnsiEntry kWinAnsiTable[] = {
    {U'\u20AC', 128}, {U'\u201A', 130}, {U'\u0192', 131}, {U'\u201E', 132},
    {U'\u2026', 133}, {U'\u2020', 134}, {U'\u2021', 135}, {U'\u02C6', 136},
    {U'\u2030', 137}, {U'\u0160', 138}, {U'\u2039', 139}, {U'\u0152', 140},
    {U'\u017D', 142}, {U'\u2018', 145}, {U'\u2019', 146}, {U'\u201C', 147},
    {U'\u201D', 148}, {U'\u2022', 149}, {U'\u2013', 150}, {U'\u2014', 151},
    {U'\u02DC', 152}, {U'\u2122', 153}, {U'\u0161', 154}, {U'\u203A', 155},
    {U'\u0153', 156}, {U'\u017E', 158}, {U'\u0178', 159},
    {U'\u25CF', 149}, {U'\u2248', '~'}, {U'\u2500', '-'}, {U'\u2501', '-'},
    {U'\u25B2', 187}, {U'\u25CB', 'o'}, {U'\u2713', 'v'}, {U'\u2717', 'x'},
};

// Drops control characters from caller text that does not pass through the
// colour parser (title, header lines, footer, information entries).
std::string clean(std::string_view s) { return base::StripControl(s); }

// One element per character, so footerLines can count and cut by index without splitting a UTF-8
// sequence.
std::u32string Runes(std::string_view s) {
  std::u32string out;
  while (!s.empty()) {
    const base::utf8::Decoded d = base::utf8::Decode(s);
    out.push_back(d.rune);
    s.remove_prefix(d.width);
  }
  return out;
}

std::string Text(std::u32string_view runes) {
  std::string out;
  for (char32_t r : runes) base::utf8::Append(out, r);
  return out;
}

}  // namespace

std::vector<std::string> footerLines(std::string_view footer, std::size_t first_width,
                                     std::size_t width) {
  std::vector<std::string> lines;
  std::u32string rest = Runes(footer);
  while (!rest.empty() && rest.front() == U' ') rest.erase(0, 1);
  while (!rest.empty()) {
    // At least 1: with 0, room - 1 below would wrap around, and a cut of 0 characters would never
    // shorten rest.
    const std::size_t room = std::max<std::size_t>(lines.empty() ? first_width : width, 1);
    if (lines.size() + 1 == kFooterLines && rest.size() > room) {
      // The last line there is room for: as much as fits, then "…".
      std::u32string cut = rest.substr(0, room - 1);
      while (!cut.empty() && cut.back() == U' ') cut.pop_back();
      lines.push_back(Text(cut) + "…");
      break;
    }
    std::size_t take = rest.size();
    if (take > room) {
      // At the last blank that fits; a word longer than the line is cut.
      const std::size_t blank = rest.rfind(U' ', room);
      // The search starts at index room, so a blank right after the last fitting character counts:
      // "abc def" with room 3 finds the blank at 3 and gives "abc".
      take = blank == std::u32string::npos || blank == 0 ? room : blank;
    }
    std::u32string piece = rest.substr(0, take);
    while (!piece.empty() && piece.back() == U' ') piece.pop_back();
    lines.push_back(Text(piece));
    rest.erase(0, take);
    while (!rest.empty() && rest.front() == U' ') rest.erase(0, 1);
  }
  if (lines.empty()) lines.emplace_back();
  return lines;
}

unsigned char winAnsi(char32_t c) {
  // U+0080 to U+009F are excluded because WinAnsi has other characters at those bytes; they are
  // not in the table either and become "?".
  if (c <= 0x7F || (c >= 0xA0 && c <= 0xFF)) return static_cast<unsigned char>(c);
  for (const winAnsiEntry& e : kWinAnsiTable) {
    if (e.c == c) return e.byte;
  }
  return '?';
}

std::string escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const base::utf8::Decoded d = base::utf8::Decode(text);
    text.remove_prefix(d.width);
    const unsigned char b = winAnsi(d.rune);
    if (b == '(' || b == ')' || b == '\\') {
      out += '\\';
      out += static_cast<char>(b);
    } else if (b >= 32 && b <= 127) {
      out += static_cast<char>(b);
    } else {
      // "…" maps to 133 and is written as \205. The code is padded to three digits so that a digit
      // following in the text is not read as part of it.
      out += fmt::format("\\{:03o}", b);
    }
  }
  return out;
}

void writer::newPage() {
  pages.emplace_back();
  // An index stays valid when pages grows and its strings move; a pointer would not.
  current = pages.size() - 1;
  y = kTop;
}

// Does not subtract h; the caller moves y itself. With y at 66 and h at 10.6, 55.4 is below 56, so
// y restarts at kTop. Read y only after this call.
void writer::ensure(double h) {
  if (y - h < kBottom) newPage();
}

// Sets font, size and colour each time, so no call depends on an earlier one. Pass s unescaped,
// since it is escaped here. A page must exist, or at throws std::out_of_range.
void writer::text(std::string_view font, std::string_view s, double x, double at_y, double size,
                  rgb color) {
  fmt::format_to(std::back_inserter(pages.at(current)),
                 "BT /{} {:.1f} Tf {:.3f} {:.3f} {:.3f} rg {:.2f} {:.2f} Td ({}) Tj ET\n", font,
                 size, color.r, color.g, color.b, x, at_y, escape(s));
}

void writer::rule(double x1, double x2, double at_y, rgb color, double width) {
  fmt::format_to(std::back_inserter(pages.at(current)),
                 "{:.3f} {:.3f} {:.3f} RG {:.2f} w {:.2f} {:.2f} m {:.2f} {:.2f} l S\n", color.r,
                 color.g, color.b, width, x1, at_y, x2, at_y);
}

std::string assemble(const std::vector<std::string>& pages, std::string_view info) {
  // Index i becomes object i + 1: catalog 1, page tree 2, fonts 3 to 6, info 7, then page k at 8 +
  // 2k and its contents at 9 + 2k. The references below hard-code these numbers, so inserting or
  // reordering objects means changing them too.
  std::vector<std::string> objects;
  objects.emplace_back("<< /Type /Catalog /Pages 2 0 R >>");
  std::string kids;
  for (std::size_t k = 0; k < pages.size(); ++k) {
    if (k > 0) kids += ' ';
    kids += fmt::format("{} 0 R", 8 + 2 * k);
  }
  objects.push_back(fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, pages.size()));
  for (const char* font : {"Courier", "Courier-Bold", "Helvetica", "Helvetica-Bold"}) {
    objects.push_back(fmt::format(
        "<< /Type /Font /Subtype /Type1 /BaseFont /{} /Encoding /WinAnsiEncoding >>", font));
  }
  objects.emplace_back(info);
  for (std::size_t k = 0; k < pages.size(); ++k) {
    objects.push_back(fmt::format(
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 {:.2f} {:.2f}] /Contents {} 0 R "
        "/Resources << /Font << /F1 3 0 R /F2 4 0 R /F3 5 0 R /F4 6 0 R >> >> >>",
        kPageWidth, kPageHeight, 9 + 2 * k));
    objects.push_back(
        fmt::format("<< /Length {} >>\nstream\n{}endstream", pages[k].size(), pages[k]));
  }

  // The second line is a comment with four bytes above 127, the PDF convention for marking a file
  // as binary. Together the lines take 15 bytes, so object 1 starts at offset 15.
  std::string out = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(out.size());
    fmt::format_to(std::back_inserter(out), "{} 0 obj\n{}\nendobj\n", i + 1, objects[i]);
  }
  const std::size_t xref = out.size();
  fmt::format_to(std::back_inserter(out), "xref\n0 {}\n0000000000 65535 f \n",
                 objects.size() + 1);
  // The format fixes each entry at 20 bytes, so the blank before the newline is required.
  for (std::size_t off : offsets) fmt::format_to(std::back_inserter(out), "{:010} 00000 n \n", off);
  fmt::format_to(std::back_inserter(out),
                 "trailer\n<< /Size {} /Root 1 0 R /Info 7 0 R >>\nstartxref\n{}\n%%EOF\n",
                 objects.size() + 1, xref);
  return out;
}

std::string Render(std::string_view title, const std::vector<std::string>& header_lines,
                   std::string_view footer, std::string_view author, std::string_view creator,
                   std::chrono::system_clock::time_point created, std::string_view body) {
  const std::string clean_title = clean(title);
  writer w;
  w.newPage();
  w.text("F4", "platterly · " + clean_title, kLeft, 777.89, 18, kInk);
  // With three header lines, the first sits at 761.89, the rule at 723.89 and the body starts at
  // 707.89.
  w.y = kTop - 30;
  for (const std::string& h : header_lines) {
    w.text("F3", clean(h), kLeft, w.y, 9, kMuted);
    w.y -= 12;
  }
  w.y -= 2;
  w.rule(kLeft, kRight, w.y, kAccent, 1.2);
  w.y -= 16;

  const std::vector<line> lines = parseANSI(body);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const line& l = lines[i];
    if (l.header) {
      // A heading uses at most 6 + 5 + 12.6 = 23.6 points; asking for 40 leaves room for a
      // 10.6-point row directly below, so the two stay together.
      w.ensure(40);
      if (i > 0) w.y -= 6;
      w.text("F4", l.plain(), kLeft, w.y, 11.5, kAccent);
      w.y -= 5;
      w.rule(kLeft, kRight, w.y, kHairline, 0.6);
      w.y -= 12.6;
      continue;
    }
    if (base::TrimSpace(l.plain()).empty()) {
      // No ensure here, so trailing blank lines cannot open a page; if y drops below the margin,
      // the next row or heading starts the new one.
      w.y -= 6.36;
      continue;
    }
    for (const std::vector<span>& row : wrap(l)) {
      w.ensure(kRowHeight);
      std::size_t column = 0;
      for (const span& s : row) {
        // Blank spans draw nothing but still advance column. Column 10 gives x = 42 + 48 = 90, in
        // bold too, since both Courier faces share one advance.
        if (!base::TrimSpace(s.text).empty()) {
          w.text(s.bold ? "F2" : "F1", s.text, kLeft + static_cast<double>(column) * kCharWidth,
                 w.y, 8, s.color);
        }
        column += base::RuneCount(s.text);
      }
      w.y -= kRowHeight;
    }
  }

  // The footer ends before its page label: a long one continues on lines
  // below it (the label is as wide on every page once the page count is
  // known, so every page breaks the footer alike).
  const std::string clean_footer = clean(footer);
  const std::size_t count = w.pages.size();
  const std::size_t label_chars = base::RuneCount(fmt::format("Page {0} of {0}", count));
  // 511.28 / 4.2 truncates to 121 characters. With 3 pages the label has 11, leaving 121 - 11 - 2
  // = 108 for the first footer line.
  const auto full_width = static_cast<std::size_t>((kRight - kLeft) / kFooterCharWidth);
  const std::vector<std::string> footer_lines =
      footerLines(clean_footer, full_width - std::min(full_width, label_chars + kFooterGap), full_width);
  for (std::size_t k = 0; k < count; ++k) {
    w.current = k;
    w.rule(kLeft, kRight, 40, kHairline, 0.5);
    for (std::size_t i = 0; i < footer_lines.size(); ++i) {
      w.text("F1", footer_lines[i], kLeft, kFooterY - static_cast<double>(i) * kFooterLeading, kFooterSize,
             kMuted);
    }
    const std::string label = fmt::format("Page {} of {}", k + 1, count);
    w.text("F1", label, kRight - static_cast<double>(base::RuneCount(label)) * kFooterCharWidth, kFooterY,
           kFooterSize, kMuted);
  }

  using namespace std::chrono;
  // floor rounds towards the past, so a time before 1970 still yields a time of day that is not
  // negative.
  const auto secs = floor<seconds>(created);
  // The qualifier is needed because the variable being declared already hides the name days.
  const auto days = floor<std::chrono::days>(secs);
  const year_month_day date{days};
  const hh_mm_ss time{secs - days};
  // Control characters are removed before escape, which would otherwise keep them as octal codes.
  // assemble inserts this dictionary unchanged as object 7.
  const std::string info = fmt::format(
      "<< /Title ({}) /Author ({}) /Creator ({}) /Producer ({}) "
      "/CreationDate (D:{:04}{:02}{:02}{:02}{:02}{:02}Z) >>",
      escape("platterly " + clean_title), escape(clean(author)), escape(clean(creator)),
      escape(clean(creator)), static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
      static_cast<unsigned>(date.day()), time.hours().count(), time.minutes().count(),
      time.seconds().count());
  return assemble(w.pages, info);
}

}  // namespace platterly::pdf
