// The pieces Render is built from, declared here so that tests can reach
// them; nothing outside this package uses them.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "pdf/pdf.h"

namespace platterly::pdf {

// A colour; each component from 0 to 1.
struct rgb {
  double r = 0;
  double g = 0;
  double b = 0;
  bool operator==(const rgb&) const = default;
};

inline constexpr rgb kInk{0.13, 0.13, 0.13};        // plain body text, title
inline constexpr rgb kMuted{0.45, 0.45, 0.45};      // dim text, header lines, footer
inline constexpr rgb kRed{0.78, 0.12, 0.12};        // escape code 31
inline constexpr rgb kGreen{0.08, 0.50, 0.22};      // escape code 32
inline constexpr rgb kAmber{0.78, 0.47, 0.00};      // escape code 33
inline constexpr rgb kAccent{0.00, 0.38, 0.55};     // code 36, headings, header rule
inline constexpr rgb kHairline{0.80, 0.84, 0.88};   // rules under headings, above footer

// A run of text in one style.
struct span {
  std::string text;  // UTF-8, without control characters
  rgb color = kInk;
  bool bold = false;
  bool operator==(const span&) const = default;
};

// One line of the body.
struct line {
  std::vector<span> spans;
  bool header = false;  // a section header line
  // The texts of all spans joined.
  std::string plain() const;
};

// Splits the coloured text into lines of styled spans. Trailing newlines are
// dropped; an empty body is one empty line. The style (colour code, bold,
// dim) carries over from one line to the next.
std::vector<line> parseANSI(std::string_view body);

// The rows a line is drawn in: the line itself when its plain text has at
// most width characters; otherwise cut at exactly width characters, each
// continuation row starting with the line's own indent (at most width / 3
// spaces) and without the spaces the cut left at its start.
std::vector<std::vector<span>> wrap(const line& l, std::size_t width = kBodyWidth);

// The footer cut into lines: the first at most first_width characters (it
// shares its line with the page label), the others at most width; cuts at
// the last blank that fits (a longer word is cut at the limit), at most two
// lines, the second ending in "…" when the text does not fit. Never empty.
std::vector<std::string> footerLines(std::string_view footer, std::size_t first_width,
                                     std::size_t width);

// The WinAnsi byte of a character: itself for U+0000-U+007F and
// U+00A0-U+00FF, WinAnsi's characters at 0x80-0x9F (curly quotes, dashes,
// €, ™ ...) and a few symbols of the report by table, "?" otherwise.
unsigned char winAnsi(char32_t c);

// Text for a PDF literal string (without the parentheses): WinAnsi bytes,
// "(", ")" and "\" escaped with a backslash, bytes outside 32-127 as a
// backslash and three octal digits. Pure 7-bit output.
std::string escape(std::string_view text);

// The drawing state: one content buffer per page, y the baseline in points
// from the bottom of the page.
struct writer {
  std::vector<std::string> pages;
  std::size_t current = 0;  // index of the page that text and rule draw on
  double y = 0;

  // Starts an empty page, makes it current and sets y to its first baseline.
  void newPage();
  // Starts a new page when h more points would bring y below the bottom margin.
  void ensure(double h);
  // A text drawing operator on the current page; font is a resource name F1-F4.
  void text(std::string_view font, std::string_view s, double x, double at_y, double size,
            rgb color);
  // A horizontal line from x1 to x2 at at_y.
  void rule(double x1, double x2, double at_y, rgb color, double width);
};

// The whole file: header, catalog, page tree, the four fonts, the document
// information dictionary info (a complete "<< ... >>"), the pages with their
// contents, cross-reference table and trailer.
std::string assemble(const std::vector<std::string>& pages, std::string_view info);

}  // namespace platterly::pdf
