/*
 * Checks the text helpers against the exact strings, values and error reasons that Go gives for
 * the same input. Nearly all tests are tables: a local struct pairs an input with its expected
 * result, one loop runs the rows, and the failure text names the row by its label or value. The
 * parsers get separate tables for accepted and refused input, since a result must be tested for
 * success before its value or its error may be read. The tests share no state and can run in any
 * order.
 */
#include "base/text.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>

namespace platterly::base {
namespace {

using namespace std::chrono_literals;

TEST(QuoteTest, MatchesGoStrconvQuote) {
  struct Case {
    const char* what;
    // A std::string and not a const char*, because one row holds a NUL byte and passes its length
    // of 3; a plain C string would end before the first character.
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {"plain", "disk4", R"("disk4")"},
      {"empty", "", R"("")"},
      {"quote and backslash", "a\"b\\c", R"("a\"b\\c")"},
      {"named escapes", "\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {"other C0 and DEL as \\x", std::string("\x00\x1b\x7f", 3), R"("\x00\x1b\x7f")"},
      {"printable non-ASCII kept", "Gr\xC3\xBC\xC3\x9F \xE2\x80\x93 \xE2\x80\xA6",
       "\"Gr\xC3\xBC\xC3\x9F \xE2\x80\x93 \xE2\x80\xA6\""},
      {"C1 control as \\u", "\xC2\x85", R"("\u0085")"},
      {"no-break space and BOM", "\xC2\xA0\xEF\xBB\xBF", R"("\u00a0\ufeff")"},
      {"line separator", "\xE2\x80\xA8", R"("\u2028")"},
      {"astral printable kept", "\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\""},
      {"astral private use as \\U", "\xF3\xB0\x80\x80", R"("\U000f0000")"},
      {"invalid bytes one by one", "a\xff\xfe", R"("a\xff\xfe")"},
      {"truncated sequence", "\xE2\x80", R"("\xe2\x80")"},
      {"overlong slash", "\xC0\xAF", R"("\xc0\xaf")"},
      {"encoded surrogate", "\xED\xA0\x80", R"("\xed\xa0\x80")"},
      {"literal U+FFFD is printable", "\xEF\xBF\xBD", "\"\xEF\xBF\xBD\""},
  };
  // The row for a literal U+FFFD guards a trap: decoding yields the same code point as for a bad
  // byte, and only the width, 3 against 1, tells them apart.
  for (const Case& c : cases) EXPECT_EQ(Quote(c.in), c.want) << c.what;
}

// Both ends of the range: zero keeps its prefix and one digit, and the largest value fills all 16
// hex digits.
TEST(HexValueTest, GoSharpX) {
  EXPECT_EQ(HexValue(0), "0x0");
  EXPECT_EQ(HexValue(0x4F), "0x4f");
  EXPECT_EQ(HexValue(UINT64_MAX), "0xffffffffffffffff");
}

TEST(PaddingTest, CountsCharactersNotBytes) {
  EXPECT_EQ(RuneCount("ab\xE2\x80\xA6"), 3u);
  EXPECT_EQ(RuneCount("\xff\xfe"), 2u);  // each invalid byte counts one
  // The ellipsis is three bytes but one character, so width 3 still adds two blanks; padding by
  // bytes would add none.
  EXPECT_EQ(PadRight("\xE2\x80\xA6", 3), "\xE2\x80\xA6  ");
  EXPECT_EQ(PadLeft("\xC3\xBC", 3), "  \xC3\xBC");
  EXPECT_EQ(PadRight("toolong", 3), "toolong");  // never cut
  EXPECT_EQ(PadLeft("", 2), "  ");
}

TEST(StripControlTest, RemovesControlsAndRepairsUtf8) {
  // Only the ESC byte goes, and the printable rest of the sequence, "[31m", stays as
  // harmless-looking text. CR and LF are controls too and are dropped, not turned into blanks.
  EXPECT_EQ(StripControl("WDC\x1b[31m WD10\r\n"), "WDC[31m WD10");
  // The literal is split because a \x escape takes every hex digit that follows: "\x7fb" would be
  // read as one escape.
  EXPECT_EQ(StripControl("a\x7f" "b\xC2\x9B" "c"), "abc");  // DEL and C1 CSI
  EXPECT_EQ(StripControl("x\xff" "y"), "x\xEF\xBF\xBDy");
  EXPECT_EQ(StripControl("caf\xC3\xA9 \xE2\x80\x93"), "caf\xC3\xA9 \xE2\x80\x93");
}

// A model or a server's text cannot turn the words printed around it with
// the bidirectional controls; right-to-left letters are kept as written, and
// the characters next to the controls (no-break and zero-width spaces,
// joiners, separators) are no controls.
TEST(StripControlTest, RemovesEveryBidiControlAndKeepsRightToLeftText) {
  const struct {
    const char* what;
    const char* in;
    const char* out;
  } cases[] = {
      {"ALM U+061C", "a\u061Cb", "ab"},
      {"LRM U+200E", "a\u200Eb", "ab"},
      {"RLM U+200F", "a\u200Fb", "ab"},
      {"LRE U+202A", "a\u202Ab", "ab"},
      {"RLE U+202B", "a\u202Bb", "ab"},
      {"PDF U+202C", "a\u202Cb", "ab"},
      {"LRO U+202D", "a\u202Db", "ab"},
      {"RLO U+202E", "a\u202Eb", "ab"},
      {"LRI U+2066", "a\u2066b", "ab"},
      {"RLI U+2067", "a\u2067b", "ab"},
      {"FSI U+2068", "a\u2068b", "ab"},
      {"PDI U+2069", "a\u2069b", "ab"},
      {"a hostile stick's name", "abc\u202Edcba xyz\u200F\u202B evil", "abcdcba xyz evil"},
      {"Hebrew with a number", "\u05D3\u05D9\u05E1\u05E7 2", "\u05D3\u05D9\u05E1\u05E7 2"},
      {"Arabic in brackets", "\u0642\u0631\u0635 (1)", "\u0642\u0631\u0635 (1)"},
      {"neighbours that are no controls", "a\u00A0\u200B\u200C\u200D\u2028\u202F\u2060\u206Ab",
       "a\u00A0\u200B\u200C\u200D\u2028\u202F\u2060\u206Ab"},
  };
  // The last row holds the code points next to the removed ranges, such as U+202F after U+202E and
  // U+206A after U+2069, so a range that is one too wide fails here.
  for (const auto& c : cases) EXPECT_EQ(StripControl(c.in), c.out) << c.what;
}

// White space goes from both ends only; the blank after the colon stays. Input made of nothing
// else gives an empty view.
TEST(TrimSpaceTest, Ends) {
  EXPECT_EQ(TrimSpace(" \t\nsmartctl: bad\r\n"), "smartctl: bad");
  EXPECT_EQ(TrimSpace(" \n "), "");
}

// Below one second a single unit is used, with a fraction where needed; from a minute up the
// smaller units are written even when zero, as in "1h0m0s".
TEST(DurationTest, FormatsLikeGo) {
  struct Case {
    std::chrono::nanoseconds in;
    const char* want;
  };
  // The two limits are here because the smallest value has no positive counterpart in 64 bits: a
  // formatter that simply negates it would overflow. The two results differ in the last digit, 8
  // against 7.
  const Case cases[] = {
      {0ns, "0s"},
      {1ns, "1ns"},
      {1100ns, "1.1\xC2\xB5s"},
      {2200us, "2.2ms"},
      {250ms, "250ms"},
      {1500ms, "1.5s"},
      {30min, "30m0s"},
      {1h, "1h0m0s"},
      {1h + 30min + 5s, "1h30m5s"},
      {-2s, "-2s"},
      {std::chrono::nanoseconds(std::numeric_limits<std::int64_t>::min()),
       "-2562047h47m16.854775808s"},
      {std::chrono::nanoseconds(std::numeric_limits<std::int64_t>::max()),
       "2562047h47m16.854775807s"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatDuration(c.in), c.want) << c.in.count();
}

// A number needs digits on just one side of the point, and only "0" may go without a unit.
// Microseconds are accepted as "us" and with either of two look-alike letters, the micro sign (C2
// B5) and the Greek mu (CE BC). A tenth of a nanosecond is cut to 0 without an error.
TEST(DurationTest, ParsesLikeGo) {
  struct Case {
    const char* in;
    std::chrono::nanoseconds want;
  };
  const Case cases[] = {
      {"0", 0ns},           {"30m", 30min},       {"1h30m", 90min},
      {"250ms", 250ms},     {"1.5h", 90min},      {"-2s", -2s},
      {"+5s", 5s},          {".5s", 500ms},       {"1.s", 1s},
      {"1us", 1us},         {"1\xC2\xB5s", 1us},  {"1\xCE\xBCs", 1us},
      {"90s", 90s},         {"1m59s", 119s},      {"0.0000000001s", 0ns},
      {"9223372036854775807ns", std::chrono::nanoseconds(INT64_MAX)},
      {"-9223372036854775808ns", std::chrono::nanoseconds(INT64_MIN)},
  };
  for (const Case& c : cases) {
    auto got = ParseDuration(c.in);
    // Stops the test on a failed parse, before the next line reads a value that is not there.
    ASSERT_TRUE(got.has_value()) << c.in << ": " << got.error().Message();
    EXPECT_EQ(*got, c.want) << c.in;
  }
}

// Three wordings are told apart: no valid number or one out of range, a number without a unit, and
// an unknown unit. Each quotes the whole input, with bad bytes escaped as \xff.
TEST(DurationTest, RejectsLikeGo) {
  struct Case {
    const char* in;
    const char* want;
  };
  // Overflow reads as an invalid duration: 3000000h is 1.08e19 ns, above the limit of about
  // 9.22e18. The value 9223372036854775808ns is refused here, though with a minus sign it is
  // accepted.
  const Case cases[] = {
      {"", R"(time: invalid duration "")"},
      {"x", R"(time: invalid duration "x")"},
      {"-", R"(time: invalid duration "-")"},
      {".s", R"(time: invalid duration ".s")"},
      {"30", R"(time: missing unit in duration "30")"},
      {"1d", R"(time: unknown unit "d" in duration "1d")"},
      {"9223372036854775808ns", R"(time: invalid duration "9223372036854775808ns")"},
      {"3000000h", R"(time: invalid duration "3000000h")"},
      {"1\xffs", R"(time: unknown unit "\xffs" in duration "1\xffs")"},
  };
  for (const Case& c : cases) {
    auto got = ParseDuration(c.in);
    ASSERT_FALSE(got.has_value()) << c.in;
    EXPECT_EQ(got.error().Message(), c.want);
  }
}

// The prefix picks the base, and a bare leading 0 means octal: "017" is 15, and "08" is a syntax
// error because 8 is no octal digit. An underscore may stand between digits or right after a
// prefix, but not first, last or doubled.
TEST(ParseIntTest, GoBaseZeroRules) {
  struct Case {
    const char* in;
    std::int64_t want;
  };
  const Case cases[] = {
      {"0", 0},          {"42", 42},      {"-42", -42},         {"+7", 7},
      {"0x1F", 31},      {"0X1f", 31},    {"0o17", 15},         {"017", 15},
      {"0b101", 5},      {"1_000", 1000}, {"0x_ff", 255},       {"-0x10", -16},
      {"9223372036854775807", INT64_MAX}, {"-9223372036854775808", INT64_MIN},
  };
  for (const Case& c : cases) {
    auto got = ParseInt(c.in);
    ASSERT_TRUE(got.has_value()) << c.in;
    EXPECT_EQ(*got, c.want) << c.in;
  }
  struct Bad {
    const char* in;
    // Points to the reason constant itself, which the loop below compares through Is instead of by
    // its text.
    const Error* reason;
  };
  const Bad bad[] = {
      {"", &ErrParse},      {"x", &ErrParse},     {"12a", &ErrParse},
      {"08", &ErrParse},    {"0x", &ErrParse},    {"_1", &ErrParse},
      {"1__0", &ErrParse},  {"1_", &ErrParse},    {" 1", &ErrParse},
      {"--1", &ErrParse},   {"1.5", &ErrParse},
      {"9223372036854775808", &ErrRange},
      {"-9223372036854775809", &ErrRange},
      {"0xffffffffffffffffff", &ErrRange},
  };
  for (const Bad& b : bad) {
    auto got = ParseInt(b.in);
    ASSERT_FALSE(got.has_value()) << b.in;
    EXPECT_TRUE(Is(got.error(), *b.reason)) << b.in << ": " << got.error().Message();
  }
  // The bare reason is the whole message; the input is not repeated in it.
  EXPECT_EQ(ParseInt("x").error().Message(), "parse error");
  EXPECT_EQ(ParseInt("99999999999999999999").error().Message(), "value out of range");
}

// 2^64 - 1 is the last value accepted and 2^64 is out of range. A minus sign is a syntax error,
// not a range error.
TEST(ParseUintTest, FullRangeAndNoSign) {
  EXPECT_EQ(ParseUint("18446744073709551615").value(), UINT64_MAX);
  EXPECT_TRUE(Is(ParseUint("18446744073709551616").error(), ErrRange));
  EXPECT_TRUE(Is(ParseUint("-1").error(), ErrParse));
}

// A result too small for a double becomes 0 without an error ("1e-400"), whereas one too large is
// a range error ("1e400").
TEST(ParseFloatTest, GoSyntax) {
  struct Case {
    const char* in;
    double want;
  };
  const Case cases[] = {
      {"1", 1},      {"-0.5", -0.5},  {".5", 0.5},       {"5.", 5},
      {"1e3", 1000}, {"1E-2", 0.01},  {"1_000.5", 1000.5}, {"0x1p-2", 0.25},
      {"+Inf", INFINITY}, {"-infinity", -INFINITY}, {"1e-400", 0},
  };
  for (const Case& c : cases) {
    auto got = ParseFloat(c.in);
    ASSERT_TRUE(got.has_value()) << c.in;
    EXPECT_EQ(*got, c.want) << c.in;
  }
  // NaN is unequal even to itself, so it cannot be a row of the table above, which compares with
  // EXPECT_EQ.
  EXPECT_TRUE(std::isnan(ParseFloat("NaN").value()));
  // "0x1" fails although "0x1p-2" is 0.25, since a hexadecimal float needs its p exponent. NaN
  // takes no sign, unlike Inf.
  for (const char* bad : {"", "abc", "1e", "1.2.3", "0x1", " 1", "1_", "-nan", "1e5x"})
    EXPECT_TRUE(Is(ParseFloat(bad).error(), ErrParse)) << bad;
  EXPECT_TRUE(Is(ParseFloat("1e400").error(), ErrRange));
}

// The words are matched as listed, without folding case, so "tRUE" is refused.
TEST(ParseBoolTest, GoWords) {
  for (const char* t : {"1", "t", "T", "TRUE", "true", "True"}) EXPECT_TRUE(ParseBool(t).value());
  for (const char* f : {"0", "f", "F", "FALSE", "false", "False"})
    EXPECT_FALSE(ParseBool(f).value());
  for (const char* bad : {"", "yes", "tRUE", "2"})
    EXPECT_TRUE(Is(ParseBool(bad).error(), ErrParse)) << bad;
}

// The rows sit on both sides of each switch to exponent form: 123456 (exponent 5) and 0.0001 (-4)
// stay plain, 1e6 and 0.00001 do not. The exponent has at least two digits, and 0.1 + 0.2 needs 17
// digits to read back as the same double.
TEST(FormatFloatTest, GoPercentV) {
  struct Case {
    double in;
    const char* want;
  };
  const Case cases[] = {
      {1, "1"},           {0.5, "0.5"},           {-0.0, "-0"},
      {0, "0"},           {123456, "123456"},     {1e6, "1e+06"},
      {1234567, "1.234567e+06"},                  {0.0001, "0.0001"},
      {0.00001, "1e-05"}, {1.5e-7, "1.5e-07"},    {1e21, "1e+21"},
      {0.1 + 0.2, "0.30000000000000004"},         {1e100, "1e+100"},
      {NAN, "NaN"},       {INFINITY, "+Inf"},     {-INFINITY, "-Inf"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatFloat(c.in), c.want) << c.want;
}

// 'f' stays in plain digits and 'e' in exponent form whatever the size; FormatFloat would write
// the first value as 1.23456789e+08.
TEST(FormatFloatTest, ShortestFixedAndExponent) {
  EXPECT_EQ(FormatFloatShortest(123456789.0, 'f'), "123456789");
  EXPECT_EQ(FormatFloatShortest(0.000001, 'f'), "0.000001");
  EXPECT_EQ(FormatFloatShortest(12.25, 'f'), "12.25");
  EXPECT_EQ(FormatFloatShortest(1e-7, 'e'), "1e-07");
  EXPECT_EQ(FormatFloatShortest(-2.5e300, 'e'), "-2.5e+300");
}

}  // namespace
}  // namespace platterly::base
