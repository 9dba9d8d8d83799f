/*
 * Checks the JSON writer by comparing its output byte for byte with expected text. Documents are
 * built from Value, Object, Array and Raw, then written by Marshal in one line or by MarshalIndent
 * over several; the layout tests share Sample() so that both forms are held against the same data.
 * Failures are expected as results without a value, not as partial text. One test reads the output
 * back with nlohmann::json as an independent check of the syntax.
 */
#include "base/json.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

namespace platterly::base::json {
namespace {

// Records a test failure when Marshal fails but still returns a placeholder, so the caller's
// comparison fails too and the loop over the cases goes on.
std::string Compact(const Value& v) {
  auto r = Marshal(v);
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().Message());
  return r.value_or("<error>");
}

TEST(JsonQuoteTest, GoEncodingJsonEscapes) {
  struct Case {
    const char* what;
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {"plain", "disk4", R"("disk4")"},
      {"quote and backslash", "a\"b\\c", R"("a\"b\\c")"},
      {"short escapes", "\n\r\t", R"("\n\r\t")"},
      {"other controls as \\u00XX lower case", std::string("\x00\x01\b\f\x1b\x1f", 6),
       R"("\u0000\u0001\u0008\u000c\u001b\u001f")"},
      {"DEL is written as it is", "\x7f", "\"\x7f\""},
      {"slash is not escaped", "a/b", R"("a/b")"},
      {"HTML characters", "<b>&amp;", R"("\u003cb\u003e\u0026amp;")"},
      {"line and paragraph separators", "a\xE2\x80\xA8" "b\xE2\x80\xA9",
       R"("a\u2028b\u2029")"},
      {"other non-ASCII as it is", "\xE2\x80\x93 \xE2\x80\xA6 \xF0\x9F\x98\x80",
       "\"\xE2\x80\x93 \xE2\x80\xA6 \xF0\x9F\x98\x80\""},
      {"one U+FFFD per invalid byte", "a\xff\xfe" "b", "\"a\xEF\xBF\xBD\xEF\xBF\xBD" "b\""},
      {"truncated sequence at the end", "x\xE2\x80", "\"x\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"encoded surrogate", "\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
  };
  // Both routes to a string must agree: Quote called directly, and a string Value written by
  // Marshal. Broken UTF-8 is replaced byte by byte, so the three bytes of an encoded surrogate
  // give three U+FFFD.
  for (const Case& c : cases) {
    EXPECT_EQ(Quote(c.in), c.want) << c.what;
    EXPECT_EQ(Compact(Value(c.in)), c.want) << c.what;
  }
}

TEST(JsonNumberTest, GoEncodingJsonNumbers) {
  struct Case {
    Value in;
    const char* want;
  };
  // Rows sit on both sides of the switch to exponent form: 0.000001 and 1e20 are written out, 1e-7
  // and 1e21 are not. The integer rows check that 64-bit values don't pass through a double, which
  // can't hold 18446744073709551615 exactly.
  const Case cases[] = {
      {0.0, "0"},
      {-0.0, "-0"},
      {3.0, "3"},
      {100.0, "100"},
      {0.5, "0.5"},
      {123456789.0, "123456789"},
      {0.000001, "0.000001"},
      {1e-7, "1e-7"},
      {1.5e-10, "1.5e-10"},
      {1e20, "100000000000000000000"},
      {1e21, "1e+21"},
      {-1.25e300, "-1.25e+300"},
      {0.1 + 0.2, "0.30000000000000004"},
      {std::numeric_limits<double>::denorm_min(), "5e-324"},
      {42, "42"},
      {-7, "-7"},
      {std::numeric_limits<std::int64_t>::min(), "-9223372036854775808"},
      {std::numeric_limits<std::uint64_t>::max(), "18446744073709551615"},
      {true, "true"},
      {nullptr, "null"},
  };
  for (const Case& c : cases) EXPECT_EQ(Compact(c.in), c.want) << c.want;
}

TEST(JsonNumberTest, NonFiniteIsAnError) {
  struct Case {
    double in;
    const char* want;
  };
  const Case cases[] = {{NAN, "json: unsupported value: NaN"},
                        {INFINITY, "json: unsupported value: +Inf"},
                        {-INFINITY, "json: unsupported value: -Inf"}};
  for (const Case& c : cases) {
    // The bad number lies inside an array within two objects, so the error has to travel up
    // through each level. The message names the value and not its position.
    Object nested;
    nested.Set("ok", 1).Set("bad", Array{1.0, c.in});
    auto r = Marshal(Object().Set("event", "progress").Set("data", nested));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Message(), c.want);
    EXPECT_FALSE(MarshalIndent(Value(c.in)).has_value());
  }
}

Object Sample() {
  // Hexadecimal is just the C++ spelling: 0x152d is written as 5421. The angle brackets in the
  // name make the layout tests cover HTML escaping inside nested objects as well.
  Object usb;
  usb.Set("vendor_id", 0x152d).Set("name", "JMicron <USB>");
  Object disk;
  disk.Set("id", "sdb")
      .Set("size_bytes", std::int64_t{500107862016})
      .Set("internal", false)
      .Set("volumes", Array{})
      .Set("usb", usb)
      .Set("extra", Object());
  return Object().Set("schema", 1).Set("disks", Array{disk, Value(2.5)});
}

TEST(JsonLayoutTest, CompactKeepsInsertionOrder) {
  EXPECT_EQ(Compact(Sample()),
            R"({"schema":1,"disks":[{"id":"sdb","size_bytes":500107862016,"internal":false,)"
            R"("volumes":[],"usb":{"vendor_id":5421,"name":"JMicron \u003cUSB\u003e"},)"
            R"("extra":{}},2.5]})");
}

TEST(JsonLayoutTest, IndentLikeGoMarshalIndent) {
  const char* want = R"({
  "schema": 1,
  "disks": [
    {
      "id": "sdb",
      "size_bytes": 500107862016,
      "internal": false,
      "volumes": [],
      "usb": {
        "vendor_id": 5421,
        "name": "JMicron \u003cUSB\u003e"
      },
      "extra": {}
    },
    2.5
  ]
})";
  // Empty arrays and objects stay on one line even when indenting, both nested in the sample and
  // at the top level.
  EXPECT_EQ(MarshalIndent(Sample()).value(), want);
  EXPECT_EQ(MarshalIndent(Array{}).value(), "[]");
  EXPECT_EQ(MarshalIndent(Value("x")).value(), R"("x")");
}

TEST(JsonLayoutTest, OutputParsesBack) {
  auto text = Marshal(Sample()).value();
  auto parsed = nlohmann::json::parse(text);
  EXPECT_EQ(parsed["disks"][0]["usb"]["name"], "JMicron <USB>");
  EXPECT_EQ(parsed["disks"][0]["size_bytes"], 500107862016);
}

TEST(JsonObjectTest, SetRulesAndPresence) {
  Object o;
  o.Set("a", 1).Set("b", 2).Set("a", 3);  // a keeps its place
  // SetOmitEmpty looks at the value and drops zero, false, empty and null. SetIf looks at whether
  // the optional holds something, so a known 0 or false is kept.
  o.SetOmitEmpty("zero", 0)
      .SetOmitEmpty("no", false)
      .SetOmitEmpty("empty", "")
      .SetOmitEmpty("none", Array{})
      .SetOmitEmpty("null", nullptr)
      .SetOmitEmpty("nonzero", 0.5)
      .SetIf("absent", std::optional<int>())
      .SetIf("known_zero", std::optional<int>(0))
      .SetIf("known_false", std::optional<bool>(false));
  EXPECT_EQ(Compact(o), R"({"a":3,"b":2,"nonzero":0.5,"known_zero":0,"known_false":false})");
  ASSERT_NE(o.Find("b"), nullptr);
  EXPECT_EQ(o.Find("b")->AsInt(), 2);
  // An omitted key is absent from the object itself, not merely skipped when writing.
  EXPECT_EQ(o.Find("zero"), nullptr);
}

TEST(JsonRawTest, InsertedCompactedOrIndented) {
  // Raw text loses its whitespace and gets its bare < escaped, but existing escapes and the
  // spelling of numbers stay: 1.50E+3 is not rewritten as 1500.
  Value raw = Raw{"{ \"json_format_version\": [1, 0],\n  \"model\": \"a<b\\u0026\", "
                  "\"e\": 1.50E+3, \"x\": {}, \"l\": [ ] }\n"};
  Object doc;
  doc.Set("source", "smartctl").Set("smartctl", raw);
  EXPECT_EQ(Compact(doc),
            R"({"source":"smartctl","smartctl":{"json_format_version":[1,0],)"
            R"("model":"a\u003cb\u0026","e":1.50E+3,"x":{},"l":[]}})");
  // The one-line raw array is laid out again, starting from the depth of the key that holds it.
  EXPECT_EQ(MarshalIndent(Object().Set("s", Raw{"[1,{\"a\":null}]"})).value(),
            "{\n  \"s\": [\n    1,\n    {\n      \"a\": null\n    }\n  ]\n}");
  EXPECT_EQ(Compact(Raw{""}), "null");
}

TEST(JsonRawTest, InvalidRawIsAnErrorAndValidAgrees) {
  // Near misses of the grammar, such as a trailing comma, a leading zero, a bare line break in a
  // string, a cut-off escape and a second value after the first.
  const char* bad[] = {"{",       "[1,]",        "{\"a\" 1}", "01",         "1.",
                       "\"a\nb\"", "\"\\x\"",     "tru",      "[1] [2]",    "-",
                       "{\"a\":1,}", "\"\\u12\"", "+1",       "[\"unterminated]"};
  for (const char* b : bad) {
    EXPECT_FALSE(Valid(b)) << b;
    EXPECT_FALSE(Marshal(Raw{b}).has_value()) << b;
  }
  const char* good[] = {" {} ", "[]", "0", "-0.5e-3", "\"\\u00e9\\n\"", "true",
                        "{\"a\":[null,false,{\"b\":\"c\"}]}"};
  for (const char* g : good) EXPECT_TRUE(Valid(g)) << g;
  // The brackets are balanced, so the nesting depth is the sole reason to refuse this text.
  std::string deep(5000, '[');
  EXPECT_FALSE(Valid(deep + std::string(5000, ']')));  // refused, not a stack overflow
}

}  // namespace
}  // namespace platterly::base::json
