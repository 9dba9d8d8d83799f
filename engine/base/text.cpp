/*
 * Converts between text and numbers, durations and booleans, and prepares strings for display,
 * following Go's formats and syntax. Parsers work on string views and return a Result: ParseInt
 * strips the sign and leaves the rest to ParseUint, and numbers with underscores are checked by
 * UnderscoreOK on the text that still has its base prefix. FormatDuration builds its text
 * backwards through FmtFrac and FmtInt and reverses it at the end, while float formatting first
 * gets digits and an exponent from ShortestDecimal and then places the point. Quote, StripControl
 * and the padding functions step through the string by decoded code point.
 */
#include "base/text.h"

#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <locale.h>

#include "base/utf8.h"

namespace platterly::base {

// The number and boolean parsers return these two bare, without the input text. ParseDuration
// builds messages that quote its input instead.
const Error ErrParse = Error::Sentinel("parse error");
const Error ErrRange = Error::Sentinel("value out of range");

namespace {

constexpr char kLowerHex[] = "0123456789abcdef";

// Writes exactly the given number of digits, highest first, with leading zeros; bits above them
// are dropped. The shift must be signed, as the loop ends when it goes below zero.
void AppendHex(std::string& out, std::uint64_t v, int digits) {
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4)
    out += kLowerHex[(v >> shift) & 0xF];
}

// Code points that strconv.IsPrint rejects besides the controls: spaces other
// than U+0020, format characters, line and paragraph separators, private use
// and noncharacters. Go's table also rejects unassigned code points; this one
// knows only the unassigned planes 4 to 13 (a code point assigned after the
// tables here were written prints as itself, which is harmless).
struct Range {
  // Both ends are included.
  char32_t lo, hi;
};
// Surrogates and the private use area share one entry, 0xD800 to 0xF8FF. The gap between 0xE00FF
// and 0xE01F0 leaves the variation selectors there printable.
constexpr Range kNotPrint[] = {
    {0x00A0, 0x00A0},   {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},
    {0x06DD, 0x06DD},   {0x070F, 0x070F},   {0x0890, 0x0891},   {0x08E2, 0x08E2},
    {0x1680, 0x1680},   {0x180E, 0x180E},   {0x2000, 0x200F},   {0x2028, 0x202F},
    {0x205F, 0x206F},   {0x3000, 0x3000},   {0xD800, 0xF8FF},   {0xFDD0, 0xFDEF},
    {0xFEFF, 0xFEFF},   {0xFFF0, 0xFFFB},   {0x110BD, 0x110BD}, {0x110CD, 0x110CD},
    {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0x40000, 0xDFFFF},
    {0xE0000, 0xE00FF}, {0xE01F0, 0x10FFFF},
};

// ASCII and the C1 controls are settled before the table is scanned. The mask test ignores the
// plane and the lowest bit, so U+1FFFE and U+1FFFF both match.
bool IsPrint(char32_t r) {
  if (r < 0x80) return r >= 0x20 && r != 0x7F;
  if (r <= 0x9F) return false;
  if ((r & 0xFFFE) == 0xFFFE) return false;  // U+xFFFE and U+xFFFF of every plane
  for (const Range& range : kNotPrint)
    if (r >= range.lo && r <= range.hi) return false;
  return true;
}

// Sets the bit that separates the cases in ASCII. Other characters can change too ('@' becomes a
// backquote), but none of them turns into a letter, so comparing the result with letters is sound.
char Lower(char c) { return static_cast<char>(c | 0x20); }

// Go's strconv.underscoreOK: underscores only between digits, or between a
// base prefix and a digit.
bool UnderscoreOK(std::string_view s) {
  // The kind of the last character: '^' at the start, '0' for a digit or base prefix, '_' for an
  // underscore, '!' for anything else. So 1_000 passes, while _1, 1__0 and 1_ fail.
  char saw = '^';
  std::size_t i = 0;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  bool hex = false;
  if (s.size() >= 2 && s[0] == '0' &&
      (Lower(s[1]) == 'b' || Lower(s[1]) == 'o' || Lower(s[1]) == 'x')) {
    i = 2;
    // The prefix counts as a digit, which lets 0x_1F through.
    saw = '0';
    hex = Lower(s[1]) == 'x';
  }
  for (; i < s.size(); ++i) {
    char c = s[i];
    if ((c >= '0' && c <= '9') || (hex && Lower(c) >= 'a' && Lower(c) <= 'f')) {
      saw = '0';
      continue;
    }
    if (c == '_') {
      if (saw != '0') return false;
      saw = '_';
      continue;
    }
    if (saw == '_') return false;
    saw = '!';
  }
  return saw != '_';
}

// time.quote: non-ASCII and control bytes as \xNN, quotes and backslashes
// escaped.
std::string TimeQuote(std::string_view s) {
  std::string out = "\"";
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    // Works on single bytes without decoding, so a micro sign comes out as \xc2\xb5.
    if (c >= 0x80 || c < 0x20) {
      out += "\\x";
      AppendHex(out, c, 2);
    } else {
      if (c == '"' || c == '\\') out += '\\';
      out += ch;
    }
  }
  out += '"';
  return out;
}

Error InvalidDuration(std::string_view orig) {
  return Error("time: invalid duration " + TimeQuote(orig));
}

// The magnitude of the smallest int64, one more than the largest. Parsers collect magnitudes
// unsigned up to this value and apply the sign last.
constexpr std::uint64_t kTwo63 = std::uint64_t{1} << 63;

// Writes the fraction of v (prec digits) without trailing zeros, in front of
// the text built so far (which is built backwards); returns v without them.
std::uint64_t FmtFrac(std::string& rev, std::uint64_t v, int prec) {
  // Turns true at the first nonzero digit from the right and stays so, which drops trailing zeros
  // but keeps inner ones. With v = 1500 and prec 3, rev gets "5." and 1 is returned. If all the
  // digits are zero, no point is written either.
  bool print = false;
  for (int i = 0; i < prec; ++i) {
    auto digit = v % 10;
    print = print || digit != 0;
    if (print) rev += static_cast<char>('0' + digit);
    v /= 10;
  }
  if (print) rev += '.';
  return v;
}

void FmtInt(std::string& rev, std::uint64_t v) {
  // The loop below writes nothing for zero, yet "1m0s" needs its 0.
  if (v == 0) {
    rev += '0';
    return;
  }
  while (v > 0) {
    rev += static_cast<char>('0' + v % 10);
    v /= 10;
  }
}

// Shortest round-trip digits of |v| and its decimal exponent: |v| =
// 0.d1d2d3... × 10^point, digits without trailing zeros.
struct Decimal {
  std::string digits;
  int point = 0;
};

// Expects a finite v, since the text for infinity or NaN has no exponent to find. For 1500,
// to_chars gives 1.5e+03, so digits is "15" and point is 4.
Decimal ShortestDecimal(double v) {
  Decimal d;
  if (v == 0) {
    d.digits = "0";
    // With point 1 the exponent works out as 0 and the fixed form prints a plain "0".
    d.point = 1;
    return d;
  }
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(v), std::chars_format::scientific);
  std::string_view text(buf, static_cast<std::size_t>(res.ptr - buf));
  auto e = text.find('e');
  for (char c : text.substr(0, e))
    if (c != '.') d.digits += c;
  int exp = 0;
  // from_chars accepts a minus sign but not a plus, so the plus is stepped over.
  std::from_chars(text.data() + e + (text[e + 1] == '+' ? 2 : 1), text.data() + text.size(), exp);
  while (d.digits.size() > 1 && d.digits.back() == '0') d.digits.pop_back();
  d.point = exp + 1;
  return d;
}

}  // namespace

std::string Quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out += '"';
  std::size_t i = 0;
  while (i < s.size()) {
    auto [r, width] = utf8::Decode(s.substr(i));
    // The width tells an undecodable byte from a genuine U+FFFD in the text, which takes three
    // bytes and is handled as a normal character.
    if (width == 1 && r == utf8::kRuneError) {
      out += "\\x";
      AppendHex(out, static_cast<unsigned char>(s[i]), 2);
      i += 1;
      continue;
    }
    if (r == '"' || r == '\\') {
      out += '\\';
      out += static_cast<char>(r);
    } else if (IsPrint(r)) {
      out.append(s.substr(i, width));
    } else {
      switch (r) {
        case '\a': out += "\\a"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\v': out += "\\v"; break;
        default:
          if (r < ' ' || r == 0x7F) {
            out += "\\x";
            AppendHex(out, r, 2);
          } else if (r < 0x10000) {
            out += "\\u";
            AppendHex(out, r, 4);
          } else {
            out += "\\U";
            AppendHex(out, r, 8);
          }
      }
    }
    i += width;
  }
  out += '"';
  return out;
}

std::string HexValue(std::uint64_t v) {
  char buf[24];
  // to_chars writes no terminating zero, so the string is cut at res.ptr. There is no padding: 255
  // gives 0xff and 0 gives 0x0.
  auto res = std::to_chars(buf, buf + sizeof buf, v, 16);
  return "0x" + std::string(buf, res.ptr);
}

std::size_t RuneCount(std::string_view s) {
  std::size_t n = 0;
  // n grows by one per decoded character while i moves by its bytes; an invalid byte counts as
  // one.
  for (std::size_t i = 0; i < s.size(); ++n) i += utf8::Decode(s.substr(i)).width;
  return n;
}

// The width is in code points, neither bytes nor screen columns. Longer text is returned whole,
// not cut.
std::string PadRight(std::string_view s, std::size_t width) {
  std::string out(s);
  auto n = RuneCount(s);
  if (n < width) out.append(width - n, ' ');
  return out;
}

std::string PadLeft(std::string_view s, std::size_t width) {
  auto n = RuneCount(s);
  std::string out;
  if (n < width) out.append(width - n, ' ');
  out += s;
  return out;
}

// The marks, embeddings, overrides and isolates of the bidirectional
// algorithm: a model "abc\u202Edcba" would turn every word printed after it
// around.
bool IsBidiControl(char32_t r) {
  return r == 0x061C || r == 0x200E || r == 0x200F || (r >= 0x202A && r <= 0x202E) ||
         (r >= 0x2066 && r <= 0x2069);
}

// Line breaks and tabs are controls as well, so "a\nb" becomes "ab". Invalid bytes are replaced
// and not dropped, which leaves a visible mark.
std::string StripControl(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    auto [r, width] = utf8::Decode(s.substr(i));
    if (width == 1 && r == utf8::kRuneError) {
      out += "\xEF\xBF\xBD";
    } else if (r < 0x20 || (r >= 0x7F && r <= 0x9F) || IsBidiControl(r)) {
      // dropped
    } else {
      out.append(s.substr(i, width));
    }
    i += width;
  }
  return out;
}

// Trims ASCII whitespace. The result points into the caller's text and must not outlive it.
std::string_view TrimSpace(std::string_view s) {
  constexpr std::string_view kSpace = " \t\n\v\f\r";
  auto b = s.find_first_not_of(kSpace);
  if (b == std::string_view::npos) return {};
  auto e = s.find_last_not_of(kSpace);
  return s.substr(b, e - b + 1);
}

// Go's time.Duration.String, digit for digit.
std::string FormatDuration(std::chrono::nanoseconds d) {
  std::int64_t ns = d.count();
  bool neg = ns < 0;
  // Negated as unsigned because the smallest int64 has no positive counterpart; it becomes 2^63
  // here.
  std::uint64_t u = neg ? -static_cast<std::uint64_t>(ns) : static_cast<std::uint64_t>(ns);
  std::string rev;  // built from the end
  // Below one second a single unit is used, and prec is the number of digits that fall behind its
  // point: 1500 ns gives 1.5µs.
  if (u < 1000000000ULL) {
    int prec = 0;
    if (u == 0) return "0s";
    if (u < 1000ULL) {
      rev = "sn";
      prec = 0;
    } else if (u < 1000000ULL) {
      rev = "s\xB5\xC2";  // "µs" reversed byte-wise
      prec = 3;
    } else {
      rev = "sm";
      prec = 6;
    }
    u = FmtFrac(rev, u, prec);
    FmtInt(rev, u);
  } else {
    // For 90.5 s, the fraction leaves 90, then 30 seconds and 1 minute are split off, which reads
    // 1m30.5s once reversed. Seconds are written even when zero, so one hour is 1h0m0s.
    rev = "s";
    u = FmtFrac(rev, u, 9);
    FmtInt(rev, u % 60);
    u /= 60;
    if (u > 0) {
      rev += 'm';
      FmtInt(rev, u % 60);
      u /= 60;
      if (u > 0) {
        rev += 'h';
        FmtInt(rev, u);
      }
    }
  }
  if (neg) rev += '-';
  return std::string(rev.rbegin(), rev.rend());
}

// Go's time.ParseDuration, step for step.
Result<std::chrono::nanoseconds> ParseDuration(std::string_view s) {
  const std::string_view orig = s;
  bool neg = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  // Zero is the one number accepted without a unit, with or without a sign.
  if (s == "0") return std::chrono::nanoseconds(0);
  if (s.empty()) return Fail(InvalidDuration(orig));
  std::uint64_t d = 0;
  auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
  // Each round takes one number with its unit and adds it to d, so 1h30m needs two. The sign was
  // read once and covers the sum.
  while (!s.empty()) {
    std::uint64_t v = 0, f = 0;
    double scale = 1;
    if (!(s[0] == '.' || is_digit(s[0]))) return Fail(InvalidDuration(orig));
    // Leading integer.
    std::size_t i = 0;
    for (; i < s.size() && is_digit(s[i]); ++i) {
      // Checked before multiplying so that v * 10 can't wrap; the check after it still allows
      // exactly 2^63.
      if (v > kTwo63 / 10) return Fail(InvalidDuration(orig));
      v = v * 10 + static_cast<std::uint64_t>(s[i] - '0');
      if (v > kTwo63) return Fail(InvalidDuration(orig));
    }
    bool pre = i != 0;
    s.remove_prefix(i);
    bool post = false;
    if (!s.empty() && s[0] == '.') {
      s.remove_prefix(1);
      bool overflow = false;
      std::size_t j = 0;
      for (; j < s.size() && is_digit(s[j]); ++j) {
        // Fraction digits that no longer fit are consumed but ignored, as they only add precision.
        // scale grows just with the digits kept in f.
        if (overflow) continue;
        if (f > (kTwo63 - 1) / 10) {
          overflow = true;
          continue;
        }
        std::uint64_t y = f * 10 + static_cast<std::uint64_t>(s[j] - '0');
        if (y > kTwo63) {
          overflow = true;
          continue;
        }
        f = y;
        scale *= 10;
      }
      post = j != 0;
      s.remove_prefix(j);
    }
    if (!pre && !post) return Fail(InvalidDuration(orig));
    std::size_t u = 0;
    // The unit runs up to the next digit or point, so a space or an unknown letter becomes part of
    // it and is reported as an unknown unit.
    for (; u < s.size(); ++u)
      if (s[u] == '.' || is_digit(s[u])) break;
    if (u == 0) return Fail(Error("time: missing unit in duration " + TimeQuote(orig)));
    std::string_view unit_text = s.substr(0, u);
    s.remove_prefix(u);
    std::uint64_t unit = 0;
    if (unit_text == "ns") unit = 1;
    else if (unit_text == "us" || unit_text == "\xC2\xB5s" || unit_text == "\xCE\xBCs") unit = 1000;
    else if (unit_text == "ms") unit = 1000000;
    else if (unit_text == "s") unit = 1000000000ULL;
    else if (unit_text == "m") unit = 60ULL * 1000000000ULL;
    else if (unit_text == "h") unit = 3600ULL * 1000000000ULL;
    else
      return Fail(Error("time: unknown unit " + TimeQuote(unit_text) + " in duration " +
                        TimeQuote(orig)));
    // Dividing the limit tests the product without computing it.
    if (v > kTwo63 / unit) return Fail(InvalidDuration(orig));
    v *= unit;
    if (f > 0) {
      // For 1.5h, f is 5 and scale is 10, which adds 5 * 3600000000000 / 10 = 1800000000000 ns to
      // the whole hour.
      v += static_cast<std::uint64_t>(static_cast<double>(f) *
                                      (static_cast<double>(unit) / scale));
      if (v > kTwo63) return Fail(InvalidDuration(orig));
    }
    d += v;
    if (d > kTwo63) return Fail(InvalidDuration(orig));
  }
  // Negative values may reach 2^63, the smallest int64; positive ones must stop one below it,
  // hence the check after this line.
  if (neg) return std::chrono::nanoseconds(static_cast<std::int64_t>(-d));
  if (d > kTwo63 - 1) return Fail(InvalidDuration(orig));
  return std::chrono::nanoseconds(static_cast<std::int64_t>(d));
}

// Go's strconv.ParseUint(s, 0, 64).
Result<std::uint64_t> ParseUint(std::string_view s) {
  if (s.empty()) return Fail(ErrParse);
  const std::string_view s0 = s;
  unsigned base = 10;
  if (s[0] == '0') {
    if (s.size() >= 3 && Lower(s[1]) == 'b') {
      base = 2;
      s.remove_prefix(2);
    } else if (s.size() >= 3 && Lower(s[1]) == 'o') {
      base = 8;
      s.remove_prefix(2);
    } else if (s.size() >= 3 && Lower(s[1]) == 'x') {
      base = 16;
      s.remove_prefix(2);
    } else {
      // A leading 0 alone means octal, so 010 is 8. A single "0" leaves no digits and yields 0,
      // and a bare "0x" ends here too and fails on the x.
      base = 8;
      s.remove_prefix(1);
    }
  }
  // The smallest n for which n * base no longer fits. In base 10 it is 1844674407370955162.
  const std::uint64_t cutoff = UINT64_MAX / base + 1;
  bool underscores = false;
  std::uint64_t n = 0;
  for (char c : s) {
    unsigned digit;
    if (c == '_') {
      underscores = true;
      continue;
    } else if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (Lower(c) >= 'a' && Lower(c) <= 'z') {
      digit = static_cast<unsigned>(Lower(c) - 'a' + 10);
    } else {
      return Fail(ErrParse);
    }
    if (digit >= base) return Fail(ErrParse);
    if (n >= cutoff) return Fail(ErrRange);
    n *= base;
    std::uint64_t n1 = n + digit;
    // The product can fit and the sum still wrap: for 18446744073709551616, adding 6 to
    // 18446744073709551610 gives 0.
    if (n1 < n) return Fail(ErrRange);
    n = n1;
  }
  // Needs the text with its prefix, because an underscore may directly follow it.
  if (underscores && !UnderscoreOK(s0)) return Fail(ErrParse);
  return n;
}

// Go's strconv.ParseInt(s, 0, 64).
Result<std::int64_t> ParseInt(std::string_view s) {
  if (s.empty()) return Fail(ErrParse);
  bool neg = false;
  if (s[0] == '+') {
    s.remove_prefix(1);
  } else if (s[0] == '-') {
    neg = true;
    s.remove_prefix(1);
  }
  // The rest may use any base prefix, so -0x10 is -16. A second sign or a lone one is a parse
  // error from here.
  auto un = ParseUint(s);
  if (!un) return Fail(un.error());
  if (!neg && *un >= kTwo63) return Fail(ErrRange);
  if (neg && *un > kTwo63) return Fail(ErrRange);
  return neg ? static_cast<std::int64_t>(-*un) : static_cast<std::int64_t>(*un);
}

// Go's strconv.ParseFloat(s, 64): the syntax is checked here (Go's float
// literal grammar, underscores between digits, hexadecimal mantissas with a
// mandatory p exponent, Inf/Infinity/NaN in any case); the value comes from
// strtod in the C locale. Overflow is a range error; underflow is not.
Result<double> ParseFloat(std::string_view s) {
  if (s.empty()) return Fail(ErrParse);
  std::size_t i = 0;
  bool neg = false;
  if (s[0] == '+' || s[0] == '-') {
    neg = s[0] == '-';
    i = 1;
  }
  {
    std::string word;
    for (char c : s.substr(i)) word += Lower(c);
    if (word == "inf" || word == "infinity") return neg ? -HUGE_VAL : HUGE_VAL;
    // NaN takes no sign: "-nan" falls through to the scan and fails for want of digits.
    if (i == 0 && word == "nan") return std::nan("");
  }
  bool hex = false;
  if (i + 2 < s.size() && s[i] == '0' && Lower(s[i + 1]) == 'x') {
    hex = true;
    i += 2;
  }
  bool underscores = false, saw_dot = false, saw_digits = false;
  for (; i < s.size(); ++i) {
    char c = s[i];
    if (c == '_') {
      underscores = true;
    } else if (c == '.') {
      if (saw_dot) break;
      saw_dot = true;
    } else if ((c >= '0' && c <= '9') || (hex && Lower(c) >= 'a' && Lower(c) <= 'f')) {
      saw_digits = true;
    } else {
      break;
    }
  }
  if (!saw_digits) return Fail(ErrParse);
  // In hexadecimal, e is a digit of the mantissa, so the exponent needs another letter.
  const char exp_char = hex ? 'p' : 'e';
  if (i < s.size() && Lower(s[i]) == exp_char) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    bool exp_digits = false;
    for (; i < s.size(); ++i) {
      if (s[i] == '_') {
        underscores = true;
      } else if (s[i] >= '0' && s[i] <= '9') {
        exp_digits = true;
      } else {
        break;
      }
    }
    if (!exp_digits) return Fail(ErrParse);
  } else if (hex) {
    return Fail(ErrParse);
  }
  // The scans stop at the first character they can't use, such as a second point, and whatever
  // remains is an error.
  if (i != s.size()) return Fail(ErrParse);
  if (underscores && !UnderscoreOK(s)) return Fail(ErrParse);
  // strtod doesn't know underscores, so they go once their places have been checked.
  std::string clean;
  for (char c : s)
    if (c != '_') clean += c;
  // Made once and kept for the life of the process. It keeps the point as decimal separator
  // whatever locale the program has set.
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", locale_t{});
  errno = 0;
  char* end = nullptr;
  double v = strtod_l(clean.c_str(), &end, c_locale);
  // strtod may report ERANGE for tiny results as well, so infinity is required too: 1e400 fails,
  // 1e-400 doesn't.
  if (errno == ERANGE && std::isinf(v)) return Fail(ErrRange);
  return v;
}

// The match is exact, so mixed forms such as "tRUE" are parse errors.
Result<bool> ParseBool(std::string_view s) {
  if (s == "1" || s == "t" || s == "T" || s == "TRUE" || s == "true" || s == "True") return true;
  if (s == "0" || s == "f" || s == "F" || s == "FALSE" || s == "false" || s == "False")
    return false;
  return Fail(ErrParse);
}

std::string FormatFloatShortest(double v, char format) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  Decimal d = ShortestDecimal(v);
  std::string out;
  // signbit sees the sign of negative zero, which a comparison with 0 would miss; it prints as
  // "-0".
  if (std::signbit(v)) out += '-';
  const int exp = d.point - 1;
  if (format == 'g') {
    // strconv: for the shortest form, %e is used when the exponent is below
    // -4 or at least 6 (the default precision); zero is never in %e.
    format = (v != 0 && (exp < -4 || exp >= 6)) ? 'e' : 'f';
  }
  // 1234567 has exponent 6 and becomes 1.234567e+06. The exponent gets at least two digits.
  if (format == 'e') {
    out += d.digits[0];
    if (d.digits.size() > 1) {
      out += '.';
      out.append(d.digits, 1);
    }
    int a = exp < 0 ? -exp : exp;
    out += exp < 0 ? "e-" : "e+";
    if (a < 10) out += '0';
    out += std::to_string(a);
    return out;
  }
  // 'f': all integer digits, then the fraction digits without trailing zeros.
  const int nd = static_cast<int>(d.digits.size());
  // The point lies before, after or within the digits. 0.00015 has digits 15 and point -3, so
  // three zeros go in front; 1500 has point 4, so two are appended; 12.5 has point 2 and is split.
  if (d.point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-d.point), '0');
    out += d.digits;
  } else if (d.point >= nd) {
    out += d.digits;
    out.append(static_cast<std::size_t>(d.point - nd), '0');
  } else {
    out.append(d.digits, 0, static_cast<std::size_t>(d.point));
    out += '.';
    out.append(d.digits, static_cast<std::size_t>(d.point));
  }
  return out;
}

std::string FormatFloat(double v) { return FormatFloatShortest(v, 'g'); }

}  // namespace platterly::base
