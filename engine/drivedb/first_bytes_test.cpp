#include "drivedb/first_bytes.h"

#include <string>

#include <gtest/gtest.h>

namespace platterly::drivedb {
namespace {

// The set as a string of its printable members, or "?" when there is none.
std::string Members(std::string_view pattern) {
  auto set = FirstBytes(pattern);
  if (!set) return "?";
  if (set->all()) return "*";
  std::string out;
  for (unsigned c = 0; c < 256; ++c) {
    if (set->test(c)) out += (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '~';
  }
  return out;
}

TEST(FirstBytesTest, Cases) {
  struct Case {
    const char* pattern;
    const char* members;
  };
  const Case cases[] = {
      {"ST3500.*", "S"},
      {"(WDC )?WD[0-9]+", "W"},
      {"(Hitachi |HGST )?HTS5", "H"},
      {"A|b|C", "ACb"},
      {"[xa-c_]Z", "_abcx"},
      {"[]a]", "]a"},
      {"[a-]", "-a"},
      {"\\.x|\\d", ".0123456789"},
      {"\\s", "~~~~ "},  // \t \n \f \r and space
      {"^M$", "M"},
      {"(?:P|Q)+R", "PQ"},
      {"X*Y", "XY"},
      {"X{0,3}Y", "XY"},
      {"X{2}Y", "X"},
      {"X+?Y", "X"},
      {"((A|)B)", "AB"},
      {".Z", "*"},
      {"[^a]", "*"},
      {"\\WZ", "*"},
      // Unsure: no set at all.
      {"", "?"},
      {"A?", "?"},         // can match empty text
      {"(?i)abc", "?"},    // flags
      {"(?P<n>A)", "?"},   // named group
      {"[[:alpha:]]", "?"},
      {"\\bA", "?"},
      {"(A", "?"},
      {"A)", "?"},
      {"[A", "?"},
      {"*A", "?"},
      {"A{x}", "?"},
      {"[z-a]", "?"},
      {"A\\", "?"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    EXPECT_EQ(Members(c.pattern), c.members);
  }
}

TEST(FirstBytesTest, DeepNestingGivesUp) {
  std::string deep(1000, '(');
  deep += "A" + std::string(1000, ')');
  EXPECT_FALSE(FirstBytes(deep).has_value());
  std::string ok(30, '(');
  ok += "A" + std::string(30, ')');
  EXPECT_EQ(Members(ok), "A");
}

}  // namespace
}  // namespace platterly::drivedb
