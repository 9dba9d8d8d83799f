/*
 * Checks Parse and the Dict accessors from the outside, comparing decoded values and the exact
 * text of errors. Documents come from a fixture on disk, from Wrap around a short body, or from a
 * literal where the prolog or the tail is itself under test. The tokenizer is exercised only
 * through Parse; its header supplies ErrEndOfInput. Tests share no state, and the pointers and
 * references they take from a result point into it, so the result has to outlive them.
 */
#include "plist/plist.h"

#include <fstream>
#include <limits>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "plist/tokenizer.h"

namespace platterly::plist {
namespace {

// A file that cannot be opened yields an empty string, not a failure here; the caller's own
// assertions then stop the test.
std::string ReadFixture(const std::string& name) {
  // Binary mode keeps line ends as they are stored, which matters for character data compared byte
  // for byte.
  std::ifstream in(std::string(PLATTERLY_TESTDATA) + "/plist/" + name,
                   std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string Wrap(const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">" +
         body + "</plist>\n";
}

TEST(ParseTest, DocumentWithEveryElementType) {
  auto v = Parse(ReadFixture("whole-disks.plist"));
  ASSERT_TRUE(v.has_value()) << v.error().Message();
  const Dict* d = v->As<Dict>();
  ASSERT_NE(d, nullptr);

  const List& whole = d->Array("WholeDisks");
  // The size is asserted before indexing, since operator[] on a short list would be undefined.
  ASSERT_EQ(whole.size(), 2u);
  ASSERT_NE(whole[0].As<std::string>(), nullptr);
  EXPECT_EQ(*whole[0].As<std::string>(), "disk0");
  EXPECT_EQ(*whole[1].As<std::string>(), "disk4");
  EXPECT_EQ(d->String("WholeDisks"), "");  // wrong type reads as zero

  EXPECT_EQ(d->Int("Count"), 42);
  ASSERT_NE(d->Find("Huge"), nullptr);
  // Being above INT64_MAX, the number is held as std::uint64_t, so As gives it exactly while Int
  // below clamps it.
  ASSERT_NE(d->Find("Huge")->As<std::uint64_t>(), nullptr);
  EXPECT_EQ(*d->Find("Huge")->As<std::uint64_t>(),
            std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(d->Int("Huge"), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(d->Int("Lowest"), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(d->Int("Ratio"), -2);  // truncated toward zero
  EXPECT_TRUE(d->Bool("Internal"));
  EXPECT_FALSE(d->Bool("Ejectable"));
  // No conversion by truth: Count is 42, yet it reads as false because it is not a boolean.
  EXPECT_FALSE(d->Bool("Count"));
  EXPECT_EQ(d->String("Created"), "2024-05-01T10:00:00Z");
  EXPECT_EQ(d->String("Note"), "  a & b <c>\n");  // character data unchanged
  ASSERT_NE(d->Find("Blob")->As<Bytes>(), nullptr);
  const Bytes& blob = *d->Find("Blob")->As<Bytes>();
  EXPECT_EQ(std::string(blob.begin(), blob.end()), "Platterly!");  // split lines
  // Array gives an empty list for an empty entry and for a missing key alike; only Find tells them
  // apart.
  ASSERT_NE(d->Find("Empty"), nullptr);  // present, not absent
  ASSERT_NE(d->Find("Empty")->As<List>(), nullptr);
  EXPECT_TRUE(d->Array("Empty").empty());
  EXPECT_EQ(d->Int("Missing"), 0);
  EXPECT_EQ(d->String("Missing"), "");
  EXPECT_TRUE(d->Array("Missing").empty());
}

// Converting a double outside the int64 range is undefined in C++, so 1e300, the infinities and
// NaN each need an answer before any cast. The blanks around 0.99 show that a real is trimmed
// before it is read, and 0.99 gives 0, not 1.
TEST(ParseTest, RealsReadAsIntSaturate) {
  auto v = Parse(Wrap(
      "<dict><key>big</key><real>1e300</real><key>small</key><real>-1e300</real>"
      "<key>inf</key><real>+Inf</real><key>nan</key><real>NaN</real>"
      "<key>frac</key><real> 0.99 </real></dict>"));
  ASSERT_TRUE(v.has_value()) << v.error().Message();
  const Dict& d = *v->As<Dict>();
  EXPECT_EQ(d.Int("big"), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(d.Int("small"), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(d.Int("inf"), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(d.Int("nan"), 0);
  EXPECT_EQ(d.Int("frac"), 0);
}

TEST(ParseTest, DictKeysAndStructure) {
  // A second key before a value replaces the first; a repeated key
  // overwrites; text and comments between elements are ignored; nested
  // elements inside a string are skipped.
  auto v = Parse(Wrap(
      "<dict> stray text <!-- c --><key>a</key><key>b</key><integer>1</integer>"
      "<key>c</key><integer>2</integer><key>c</key><integer>3</integer>"
      "<key>s</key><string>x<i>ignored</i>y</string></dict>"));
  ASSERT_TRUE(v.has_value()) << v.error().Message();
  const Dict& d = *v->As<Dict>();
  EXPECT_EQ(d.Find("a"), nullptr);
  EXPECT_EQ(d.Int("b"), 1);
  EXPECT_EQ(d.Int("c"), 3);
  EXPECT_EQ(d.String("s"), "xy");
  // Five keys are written but three entries remain: b, c and s.
  EXPECT_EQ(d.size(), 3u);
}

TEST(ParseTest, StopsAfterTheRootValue) {
  struct Case {
    std::string doc;
    std::string want;
  };
  // The tails range from a well-formed second value to plain garbage and an unclosed tag. They
  // pass because the tokenizer suspends expat after each token and nothing asks for another once
  // the root has ended.
  const Case cases[] = {
      {"<plist><string>a</string><string>b</string></plist>", "a"},
      {"<plist><string>a</string></plist><<<not xml & never read", "a"},
      {"<plist><string>a</string><bogus>", "a"},
      // Wrappers named plist are passed over, whatever their depth.
      {"<!DOCTYPE plist><plist><plist><string>a</string></plist></plist>", "a"},
      // A root needs no plist wrapper at all.
      {"<string>a</string>", "a"},
  };
  for (const auto& c : cases) {
    auto v = Parse(c.doc);
    ASSERT_TRUE(v.has_value()) << c.doc << ": " << v.error().Message();
    ASSERT_NE(v->As<std::string>(), nullptr) << c.doc;
    EXPECT_EQ(*v->As<std::string>(), c.want) << c.doc;
  }
}

TEST(ParseTest, Refusals) {
  struct Case {
    const char* what;
    std::string doc;
    std::string want;
  };
  // The out-of-range integers are one past each limit: 2^64, and -2^63 - 1. Base64 offsets count
  // from 0, so "QU!D" fails at 2, and "QUI" at 3, its length, where padding was due. The first two
  // cases share a message by different routes: expat reports no elements for empty input, while an
  // empty plist parses to its end and the next token request fails.
  const Case cases[] = {
      {"empty input", "", "plist: unexpected end of input"},
      {"no element below plist", "<?xml version=\"1.0\"?><plist version=\"1.0\"/>",
       "plist: unexpected end of input"},
      {"integer with a fraction", Wrap("<integer>4.5</integer>"),
       "plist: invalid integer \"4.5\""},
      {"integer quoted after trimming", Wrap("<integer> 12x </integer>"),
       "plist: invalid integer \"12x\""},
      {"integer beyond uint64", Wrap("<integer>18446744073709551616</integer>"),
       "plist: invalid integer \"18446744073709551616\""},
      {"negative beyond int64", Wrap("<integer>-9223372036854775809</integer>"),
       "plist: invalid integer \"-9223372036854775809\""},
      {"empty integer", Wrap("<integer/>"), "plist: invalid integer \"\""},
      {"real quoted untrimmed", Wrap("<real> x\n</real>"),
       "plist: invalid real \" x\\n\""},
      {"two values after one key",
       Wrap("<dict><key>a</key><string>1</string><string>2</string></dict>"),
       "plist: dict value without key"},
      {"value without any key", Wrap("<dict><true/></dict>"),
       "plist: dict value without key"},
      {"bad base64", Wrap("<data>QU!D</data>"),
       "plist: invalid data: illegal base64 data at input byte 2"},
      {"base64 without padding", Wrap("<data>QUI</data>"),
       "plist: invalid data: illegal base64 data at input byte 3"},
      {"unknown element", Wrap("<dict><key>a</key><foo>1</foo></dict>"),
       "plist: unknown element <foo>"},
      {"key outside a dict", Wrap("<array><key>a</key></array>"),
       "plist: unknown element <key>"},
      {"error inside a nested value",
       Wrap("<dict><key>a</key><array><integer>x</integer></array></dict>"),
       "plist: invalid integer \"x\""},
      // Tokenizer errors inside the root carry no "plist: " prefix.
      {"mismatched tag", "<plist><dict><key>a</key><string>x</dict></plist>",
       "XML syntax error on line 1: mismatched tag"},
      {"input ends inside the root", "<plist>\n<dict><key>a</key>",
       "XML syntax error on line 2: unexpected end of input"},
      {"undefined entity", "<plist><string>&bogus;</string></plist>",
       "XML syntax error on line 1: undefined entity"},
      // Before the root they do.
      {"malformed before the root", "<plist><<", 
       "plist: XML syntax error on line 1: not well-formed (invalid token)"},
      {"other encoding declared",
       "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><plist><string>x</string></plist>",
       "plist: XML syntax error on line 1: encoding \"ISO-8859-1\" declared, "
       "but only UTF-8 is read"},
  };
  for (const auto& c : cases) {
    auto v = Parse(c.doc);
    ASSERT_FALSE(v.has_value()) << c.what;
    EXPECT_EQ(v.error().Message(), c.want) << c.what;
  }
  // The end-of-input error stays recognisable through the prefix.
  auto empty = Parse("");
  ASSERT_FALSE(empty.has_value());
  EXPECT_TRUE(base::Is(empty.error(), ErrEndOfInput));
}

// The root counts as a level, so the innermost array, which is empty, sits at depth levels - 1.
std::string NestedArrays(int levels) {
  std::string s;
  for (int i = 0; i < levels; ++i) s += "<array>";
  for (int i = 0; i < levels; ++i) s += "</array>";
  return Wrap(s);
}

TEST(ParseTest, NestingLimit) {
  // The root array plus 256 nested levels decodes; one level more does not.
  auto ok = Parse(NestedArrays(257));
  ASSERT_TRUE(ok.has_value()) << ok.error().Message();
  const Value* v = &*ok;
  int depth = 0;
  // Each step goes down one list and the walk ends at the empty innermost one, so 257 arrays give
  // 256 steps.
  while (v->As<List>() && !v->As<List>()->empty()) {
    v = &v->As<List>()->front();
    ++depth;
  }
  EXPECT_EQ(depth, 256);

  // The 258th array would be at depth 257, the first one past the limit.
  auto deep = Parse(NestedArrays(258));
  ASSERT_FALSE(deep.has_value());
  EXPECT_EQ(deep.error().Message(), "plist: nesting too deep");

  // Hostile depth far beyond the limit fails the same way, without
  // exhausting the stack.
  auto hostile = Parse(NestedArrays(200000));
  ASSERT_FALSE(hostile.has_value());
  EXPECT_EQ(hostile.error().Message(), "plist: nesting too deep");
}

TEST(ParseTest, TruncatedDocumentsNeverSucceed) {
  // Every proper prefix of a document whose root is a dict must fail (the
  // root ends only with its last tag), and must not crash.
  const std::string doc = ReadFixture("whole-disks.plist");
  // The last closing tag is searched for, as an earlier one could belong to a nested dictionary.
  const std::size_t root_end = doc.rfind("</dict>");
  // Without this check a missing tag would leave npos as the loop bound, and the loop would
  // practically never end.
  ASSERT_NE(root_end, std::string::npos);
  // The longest prefix stops short of the final tag's "<", so the root is still open in each one.
  for (std::size_t n = 0; n < root_end; ++n) {
    auto v = Parse(std::string_view(doc).substr(0, n));
    EXPECT_FALSE(v.has_value()) << "prefix of " << n << " bytes";
  }
}

}  // namespace
}  // namespace platterly::plist
