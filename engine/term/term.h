// The engine's terminal conventions: when colour is used, how text is
// coloured, how coloured text is padded to a column, and the number formats
// that every terminal report and the PDF share. Pure functions; the only
// state is the escape pattern, compiled once.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace platterly::term {

// ANSI select-graphic-rendition sequences.
inline constexpr std::string_view Reset = "\x1b[0m";   // ends every painted text
inline constexpr std::string_view Bold = "\x1b[1m";    // questions, prompts, headings
inline constexpr std::string_view Dim = "\x1b[2m";     // log lines, notes, hints, UNKNOWN
inline constexpr std::string_view Red = "\x1b[31m";    // BAD, failures
inline constexpr std::string_view Green = "\x1b[32m";  // GOOD, success marks
inline constexpr std::string_view Yellow = "\x1b[33m"; // CAUTION, warnings
inline constexpr std::string_view Cyan = "\x1b[36m";   // identifiers (after Bold)

// Whether colour codes are written to one output.
struct Style {
  bool Color = false;

  // With colour: code + text + Reset (also for an empty text); without: the
  // text unchanged.
  std::string Paint(std::string_view code, std::string_view text) const;
};

// Environment lookup: the value, or "" when unset.
using Getenv = std::function<std::string(std::string_view)>;

// True when fd is open, its status can be read and it is a character device
// (so /dev/null counts; pipes and regular files do not).
bool IsTerminal(int fd);

// False when NO_COLOR has a non-empty value (any value, also "0"); otherwise
// IsTerminal(fd).
bool Detect(int fd, const Getenv& getenv);

// The text without any SGR escape sequence (ESC "[" digits/semicolons "m");
// other escape sequences are kept.
std::string StripANSI(std::string_view text);

// Code points of StripANSI(text); an invalid UTF-8 byte counts one.
std::size_t VisibleLen(std::string_view text);

// text followed by blanks up to width visible characters; never cut.
std::string Pad(std::string_view text, int width);

// text cut at blanks into lines of at most width characters (code points;
// an invalid UTF-8 byte counts one), for values that must not run past a
// fixed page width. Blanks between words are dropped at a cut and a run of
// them counts as one; a word longer than width is cut at width characters.
// A text without words gives no lines; a width of 0 counts as 1.
std::vector<std::string> WrapWords(std::string_view text, std::size_t width);

// Digits grouped in threes with ",", leading "-" for negative values.
std::string Thousands(std::int64_t n);

// Decimal size: "999 B", "1.0 KB", "1.5 MB", … up to "EB".
std::string Bytes(double size);

// "%.0f MB/s" of bytes_per_second / 1e6.
std::string MBps(double bytes_per_second);

// "m:ss min" below one hour, else "h:mm:ss h"; negative counts as 0.
std::string Duration(std::int64_t nanoseconds);

// "8,760 h  (≈ 1.0 years)", "24 h  (≈ 1 days)" or "23 h".
std::string PowerOn(std::int64_t hours);

}  // namespace platterly::term
