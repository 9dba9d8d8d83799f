/*
 * Decodes small JSON texts into a struct and compares either the resulting fields or the exact
 * error message. Rec has an Into overload which hands Object one callback per key, and each
 * callback passes its value to the library's Into for that field's type. A table covers numbers,
 * keys and errors under both integer modes; the separate checks after it reuse one Rec to show
 * what null and invalid UTF-8 do to a string.
 */
#include "base/json_read.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace platterly::base::jsonread {
namespace {

struct Rec {
  // A start value that differs from 0, so the null row can tell an untouched field from one set to
  // zero.
  std::int64_t n = -7;
  std::optional<std::string> s;
  std::vector<std::string> flags;
};

static void Into(const Json& j, Rec& r, const Path& p) {
  Object(j, p, "rec",
         {Field{"n", [&](const Json& v, const Path& q) { Into(v, r.n, q); }},
          Field{"s", [&](const Json& v, const Path& q) { Into(v, r.s, q); }},
          Field{"flags", [&](const Json& v, const Path& q) { Into(v, r.flags, q); }}});
}

TEST(JSONRead, NumbersKeysAndNull) {
  struct Case {
    const char* what;
    std::string text;
    Ints ints;
    std::int64_t n;             // when read
    std::string err;            // "" read
  };
  const Case cases[] = {
      {"a plain number", R"({"n":42})", Ints::kRefuse, 42, ""},
      {"a key in capitals", R"({"N":42})", Ints::kRefuse, 42, ""},
      {"the later of two keys", R"({"n":1,"N":2})", Ints::kRefuse, 2, ""},
      {"null leaves the field", R"({"n":null})", Ints::kRefuse, -7, ""},
      {"beyond 64 bits, refused", R"({"n":18446744073709551615})", Ints::kRefuse, 0,
       "cannot unmarshal number 18446744073709551615 into field n of type int64"},
      {"beyond 64 bits, saturated", R"({"n":18446744073709551615})", Ints::kSaturate, INT64_MAX, ""},
      {"a huge float, saturated", R"({"n":1e300})", Ints::kSaturate, INT64_MAX, ""},
      {"a huge float, refused", R"({"n":1e300})", Ints::kRefuse, 0,
       "cannot unmarshal number 1e+300 into field n of type int64"},
      {"a fraction, even saturated", R"({"n":1.5})", Ints::kSaturate, 0,
       "cannot unmarshal number 1.5 into field n of type int64"},
      {"a list element of the wrong type", R"({"flags":["a",1]})", Ints::kRefuse, 0,
       "cannot unmarshal number 1 into field flags of type string"},
      {"not an object", "[]", Ints::kRefuse, 0, "cannot unmarshal array into value of type rec"},
      {"nested too deep", R"({"x":)" + std::string(10001, '[') + std::string(10001, ']') + "}",
       Ints::kRefuse, 0, "exceeded max depth"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Rec r;
    auto err = Decode(c.text, r, c.ints);
    EXPECT_EQ(err.value_or(""), c.err);
    // In rows that expect an error, n is just a filler and is not compared.
    if (c.err.empty()) {
      EXPECT_EQ(r.n, c.n);
    }
  }
  Rec r;
  r.s = "x";
  // Null empties an optional, whereas it leaves a plain integer as it was. The bad byte sits under
  // a key Rec doesn't list and must not fail the decode.
  EXPECT_FALSE(Decode("{\"s\":null,\"t\":\"\xff\"}", r));
  EXPECT_FALSE(r.s.has_value());
  EXPECT_FALSE(Decode("{\"s\":\"a\xff\"}", r));
  EXPECT_EQ(r.s, "a\xEF\xBF\xBD");
}

}  // namespace
}  // namespace platterly::base::jsonread
