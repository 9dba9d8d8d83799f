/*
 * Fills typed records from JSON text. Parse checks the nesting and has nlohmann-json build the
 * document; the Into overloads then convert single values, and Object hands each member to the
 * setter of its matching field. A Path travels down with the values, carrying the name used in
 * messages and the rule for integers that do not fit. A wrong type ends the reading through Fail,
 * which throws, so fields read before it keep their new values.
 */
#include "base/json_read.h"

#include <fmt/format.h>

#include <cmath>
#include <limits>

#include "base/utf8.h"

namespace platterly::base::jsonread {
namespace {

// Null would be named "value", but the readers below return on null before they can fail.
const char* KindName(const Json& j) {
  switch (j.type()) {
    case Json::value_t::string: return "string";
    case Json::value_t::boolean: return "bool";
    case Json::value_t::array: return "array";
    case Json::value_t::object: return "object";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float: return "number";
    default: return "value";
  }
}

// Folds A to Z only; bytes outside ASCII must be equal.
bool EqualFoldASCII(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto x = static_cast<unsigned char>(a[i]);
    auto y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Go's decoder refuses documents nested deeper than this.
constexpr std::size_t kMaxDepth = 10000;

// True when objects and lists nest deeper than kMaxDepth anywhere in s.
bool TooDeep(std::string_view s) {
  std::size_t depth = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '"') {
      // Brackets inside strings do not count. A backslash skips the byte after it, so an escaped
      // quote does not end the string.
      for (++i; i < s.size() && s[i] != '"'; ++i) {
        if (s[i] == '\\') ++i;
      }
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxDepth) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      // The test for depth above 0 keeps a stray closing bracket from wrapping the unsigned
      // counter; malformed text is left for the parser to report.
      --depth;
    }
  }
  return false;
}

// nlohmann-json prefixes its messages with "[json.exception.parse_error.101] ".
std::string ParseMessage(const char* what) {
  std::string_view m(what);
  if (!m.empty() && m.front() == '[') {
    if (auto end = m.find("] "); end != std::string_view::npos) m.remove_prefix(end + 2);
  }
  return std::string(m);
}

}  // namespace

Path Path::Key(std::string_view key) const {
  // The member inherits the integer rule, so the rule given at the top holds for the whole
  // document.
  Path sub(ints_);
  sub.text_ = text_.empty() ? std::string(key) : text_ + "." + std::string(key);
  return sub;
}

void Fail(const Json& j, const Path& p, std::string_view type) {
  std::string what = KindName(j);
  if (j.is_number()) what += " " + j.dump();
  if (p.Text().empty()) throw Mismatch{fmt::format("cannot unmarshal {} into value of type {}", what, type)};
  throw Mismatch{fmt::format("cannot unmarshal {} into field {} of type {}", what, p.Text(), type)};
}

void Into(const Json& j, std::int64_t& out, const Path& p) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  if (j.is_null()) return;
  const bool saturate = p.IntRule() == Ints::kSaturate;
  // Tested first because is_number_integer is true for unsigned numbers as well; the next branch
  // is thus left with the negative ones.
  if (j.is_number_unsigned()) {
    const std::uint64_t u = j.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(kMax)) {
      // Fail does not return, so the assignment below is reached only when saturating.
      if (!saturate) Fail(j, p, "int64");
      out = kMax;
    } else {
      out = static_cast<std::int64_t>(u);
    }
  } else if (j.is_number_integer()) {
    out = j.get<std::int64_t>();
  } else if (j.is_number_float() && saturate) {
    // Integers beyond 64 bits arrive as floating point: saturate them like
    // every other device number. A fraction is not an integer at all.
    const double d = j.get<double>();
    // When saturating, 2.0 reads as 2 while 1.5 is refused.
    if (!std::isfinite(d) || d != std::trunc(d)) Fail(j, p, "int64");
    // The literal rounds to 2^63 as a double, one more than kMax. With >= here and <= for the
    // lower bound, the cast sees only values that fit; out of range it would be undefined
    // behaviour.
    if (d >= 9223372036854775807.0) out = kMax;
    else if (d <= -9223372036854775808.0) out = kMin;
    else out = static_cast<std::int64_t>(d);
  } else {
    Fail(j, p, "int64");
  }
}

void Into(const Json& j, std::uint64_t& out, const Path& p) {
  if (j.is_null()) return;
  // The integer rule is not consulted: -1 and 1.0 are errors under either setting.
  if (!j.is_number_unsigned()) Fail(j, p, "uint64");
  out = j.get<std::uint64_t>();
}

void Into(const Json& j, double& out, const Path& p) {
  if (j.is_null()) return;
  if (!j.is_number()) Fail(j, p, "float64");
  out = j.get<double>();
}

void Into(const Json& j, bool& out, const Path& p) {
  if (j.is_null()) return;
  if (!j.is_boolean()) Fail(j, p, "bool");
  out = j.get<bool>();
}

void Into(const Json& j, std::string& out, const Path& p) {
  if (j.is_null()) return;
  if (!j.is_string()) Fail(j, p, "string");
  out = j.get<std::string>();
}

void Object(const Json& j, const Path& p, std::string_view type, std::initializer_list<Field> fields) {
  if (j.is_null()) return;
  if (!j.is_object()) Fail(j, p, type);
  for (const auto& [key, value] : j.items()) {
    const Field* match = nullptr;
    // The exact match is tried over all fields before case is ignored, so with fields "ID" and
    // "id" the key "id" reaches the second.
    for (const Field& f : fields) {
      if (f.key == key) {
        match = &f;
        break;
      }
    }
    if (match == nullptr) {
      for (const Field& f : fields) {
        if (EqualFoldASCII(f.key, key)) {
          match = &f;
          break;
        }
      }
    }
    // The path takes the field's own spelling, not the document's. A key without a match is
    // skipped whatever its value.
    if (match != nullptr) match->set(value, p.Key(match->key));
  }
}

std::string ValidUTF8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  while (!s.empty()) {
    const utf8::Decoded d = utf8::Decode(s);
    // A width of 1 marks a bad byte; a U+FFFD already in the text is wider and is copied. Each bad
    // byte grows to three, so the result can outgrow the reserved size.
    if (d.rune == utf8::kRuneError && d.width == 1) {
      out += "\xEF\xBF\xBD";
    } else {
      out += s.substr(0, d.width);
    }
    s.remove_prefix(d.width);
  }
  return out;
}

std::optional<std::string> Parse(std::string_view text, Json& out) {
  // Checked by a flat scan before the parser builds any nested values.
  if (TooDeep(text)) return std::string("exceeded max depth");
  try {
    out = Json::parse(text);
  } catch (const Json::exception& e) {
    return ParseMessage(e.what());
  }
  return std::nullopt;
}

}  // namespace platterly::base::jsonread
