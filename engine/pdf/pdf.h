// Report PDFs: a coloured terminal text (the report printer's output, written
// with colour on) becomes a small, uncompressed PDF 1.4 document on A4 pages
// that uses only the standard Type 1 fonts Courier, Courier-Bold, Helvetica
// and Helvetica-Bold with WinAnsi encoding. Colour sequences become text
// colours and bold; section header lines ("━━ title ━━━") become larger
// headings with a rule under them. Used for disk reports and erasure
// certificates alike.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace platterly::pdf {

// Characters of body text per row (Courier 8 pt: 106 × 4.8 = 508.8 points).
// A longer line is cut at exactly this many characters and continues at its
// own indent, without regard to words or columns.
inline constexpr std::size_t kBodyWidth = 106;

// The PDF file as bytes.
//  - title: drawn on the first page after "platterly · "; the document
//    information's title is "platterly " + title;
//  - header_lines: short lines under the title (generation time, host, ...);
//  - footer: one line at the bottom of every page, with "Page N of M" at the
//    right margin;
//  - author, creator: document information entries (creator is also the
//    producer);
//  - created: the creation date, stored in UTC;
//  - body: the coloured terminal text.
// Control characters in every text (other than the colour sequences of the
// body) are dropped, characters without a WinAnsi glyph are written as "?".
// Never fails; writing the bytes to a file is the caller's job.
std::string Render(std::string_view title, const std::vector<std::string>& header_lines,
                   std::string_view footer, std::string_view author, std::string_view creator,
                   std::chrono::system_clock::time_point created, std::string_view body);

}  // namespace platterly::pdf
