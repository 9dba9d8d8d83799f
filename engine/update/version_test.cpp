/*
 * Checks the parsing and ordering of version texts with tables of rows, each run through the same
 * expectations in a loop. The Parse test compares the fields and also holds IsRelease to the same
 * ok value. The Compare test runs its rows in both directions, so an order that holds only one way
 * round fails. The tests share no state, and a new case needs only a new row.
 */
#include "update/version.h"

#include <gtest/gtest.h>

namespace platterly::update {
namespace {

TEST(VersionTest, Parse) {
  struct Case {
    const char* what;
    std::string text;
    bool ok;
    std::int64_t major, minor, patch;
    std::string pre;
  };
  // The largest int64 and the number one above it stand on both sides of the overflow limit.
  const Case cases[] = {
      {"with v", "v1.4.2", true, 1, 4, 2, ""},
      {"without v", "1.4.2", true, 1, 4, 2, ""},
      {"surrounding white space and a final line break", "  v1.4.2 \n", true, 1, 4, 2, ""},
      {"zeros", "0.0.0", true, 0, 0, 0, ""},
      {"largest int64", "9223372036854775807.0.1", true, 9223372036854775807, 0, 1, ""},
      {"pre-release keeps further dashes, dots and plus", "1.4.2-rc.1-x+meta", true, 1, 4, 2, "rc.1-x+meta"},
      {"two parts", "1.4", false, 0, 0, 0, ""},
      {"four parts", "1.4.2.0", false, 0, 0, 0, ""},
      {"leading zero", "01.4.2", false, 0, 0, 0, ""},
      {"leading zero in patch", "1.4.02", false, 0, 0, 0, ""},
      {"lone dash", "1.4.2-", false, 0, 0, 0, ""},
      {"build metadata in the core", "1.4.2+abc", false, 0, 0, 0, ""},
      {"overflow", "9223372036854775808.0.0", false, 0, 0, 0, ""},
      {"sign", "+1.4.2", false, 0, 0, 0, ""},
      {"empty part", "1..2", false, 0, 0, 0, ""},
      {"two v", "vv1.4.2", false, 0, 0, 0, ""},
      {"development build", "dev", false, 0, 0, 0, ""},
      {"empty", "", false, 0, 0, 0, ""},
  };
  for (const auto& c : cases) {
    // The rows share the expectation lines below, so this puts the row's name into a failure
    // message.
    SCOPED_TRACE(c.what);
    Parsed p = Parse(c.text);
    EXPECT_EQ(p.ok, c.ok);
    EXPECT_EQ(IsRelease(c.text), c.ok);
    // For a text that is no version only ok and IsRelease are checked; the zeros in its row just
    // fill the columns.
    if (!c.ok) continue;
    EXPECT_EQ(p.major, c.major);
    EXPECT_EQ(p.minor, c.minor);
    EXPECT_EQ(p.patch, c.patch);
    EXPECT_EQ(p.pre, c.pre);
  }
}

TEST(VersionTest, Compare) {
  // Each row: a sorts before b. Compare must say so both ways round.
  struct Case {
    const char* what;
    const char* a;
    const char* b;
  };
  // In the last row 10000000000000000000 exceeds int64, so both identifiers compare as plain text
  // and "b1..." sorts before "b9".
  const Case before[] = {
      {"release candidate before its release", "1.4.2-rc.1", "1.4.2"},
      {"numeric identifiers", "1.4.2-rc.1", "1.4.2-rc.2"},
      {"numeric identifiers by value, not text", "1.4.2-rc.2", "1.4.2-rc.10"},
      {"trailing number of a word", "1.4.2-beta2", "1.4.2-beta10"},
      {"fewer identifiers first", "1.4.2-alpha", "1.4.2-alpha.1"},
      {"number before word", "1.4.2-1", "1.4.2-alpha"},
      {"words byte-wise", "1.4.2-alpha", "1.4.2-beta"},
      {"different text parts byte-wise", "1.4.2-beta10", "1.4.2-rc1"},
      {"minor numerically", "1.9.9", "1.10.0"},
      {"major first", "1.99.99", "2.0.0"},
      {"patch", "v1.4.2", "v1.4.3"},
      {"unreadable below every version", "dev", "0.0.0-a"},
      {"trailing number too long for int64: byte-wise", "1.0.0-b10000000000000000000", "1.0.0-b9"},
  };
  for (const auto& c : before) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Compare(c.a, c.b), -1);
    EXPECT_EQ(Compare(c.b, c.a), 1);
  }
  // Here a and b must give 0 although their texts differ: "rc1" and "rc01" both split into "rc"
  // and the number 1.
  const Case equal[] = {
      {"v prefix and white space", "v1.4.2", " 1.4.2\n"},
      {"same text part and number", "1.4.2-rc1", "1.4.2-rc01"},
      {"numeric identifiers with leading zeros", "1.4.2-rc.01", "1.4.2-rc.1"},
      {"two unreadable texts", "dev", "main"},
  };
  for (const auto& c : equal) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Compare(c.a, c.b), 0);
    EXPECT_EQ(Compare(c.b, c.a), 0);
  }
  EXPECT_EQ(Compare("dev", "1.0.0"), -1);
}

}  // namespace
}  // namespace platterly::update
