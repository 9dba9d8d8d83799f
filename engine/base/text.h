// Text helpers in the manner of Go's strconv/fmt, used wherever messages
// follow Go's wording: %q quoting, %#x, character-counted padding, durations,
// integer flags, shortest float text, and stripping control characters from
// device or server text before it reaches a terminal.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace platterly::base {

// Go's strconv.Quote / %q: double quotes, backslash escapes for '"' and '\\',
// \a \b \f \n \r \t \v, \xNN for other ASCII controls and invalid UTF-8 bytes,
// \uXXXX / \UXXXXXXXX for non-printable code points.
std::string Quote(std::string_view s);

// Go's %#x of an unsigned value: "0x" and lower-case hex digits; 0 is "0x0".
std::string HexValue(std::uint64_t v);

// Number of characters (UTF-8 code points; an invalid byte counts one).
std::size_t RuneCount(std::string_view s);

// s padded on the right with blanks to width characters (never cut).
std::string PadRight(std::string_view s, std::size_t width);
// s padded on the left with blanks to width characters (never cut).
std::string PadLeft(std::string_view s, std::size_t width);

// Removes C0 and C1 control characters, DEL and the explicit bidirectional
// controls (U+061C, U+200E, U+200F, U+202A–U+202E, U+2066–U+2069: keeps
// nothing of them), and replaces invalid UTF-8 bytes by U+FFFD. For text
// from devices and servers, which so can neither steer a terminal nor
// reorder the text around it; right-to-left letters stay as they are.
std::string StripControl(std::string_view s);
// True for the explicit bidirectional controls that StripControl drops.
bool IsBidiControl(char32_t r);

// Surrounding white space (Unicode-agnostic: blank, \t, \n, \v, \f, \r).
std::string_view TrimSpace(std::string_view s);

// Go's time.Duration.String(): "30m0s", "1h0m0s", "250ms", "1.5s", "0s".
std::string FormatDuration(std::chrono::nanoseconds d);
// Go's time.ParseDuration: "30m", "1h30m", "250ms", "1.5h", "-2s", "0".
// Errors read as Go's: `time: invalid duration "x"`.
Result<std::chrono::nanoseconds> ParseDuration(std::string_view s);

// The reasons of the number parsers below, as Go's flag package words them;
// the parsers return these values themselves.
extern const Error ErrParse;  // "parse error"
extern const Error ErrRange;  // "value out of range"

// Go's strconv.ParseInt(s, 0, 64) (base prefixes 0x 0o 0b and leading 0,
// underscores between digits). Errors: "parse error", "value out of range"
// as the reason (Go's flag package prints these).
Result<std::int64_t> ParseInt(std::string_view s);
Result<std::uint64_t> ParseUint(std::string_view s);
// Go's strconv.ParseFloat(s, 64) reasons likewise.
Result<double> ParseFloat(std::string_view s);
// Go's strconv.ParseBool: 1 t T TRUE true True 0 f F FALSE false False.
Result<bool> ParseBool(std::string_view s);

// Go's %v of a float64 (strconv.FormatFloat(v, 'g', -1, 64)): the shortest
// digits that round-trip; exponent form when the exponent is below -4 or at
// least 6: "1", "0.5", "123456", "1e+06", "1.5e-05", "-0", "NaN", "+Inf".
std::string FormatFloat(double v);
// strconv.FormatFloat(v, format, -1, 64) for format 'e', 'f' or 'g'.
std::string FormatFloatShortest(double v, char format);

}  // namespace platterly::base
