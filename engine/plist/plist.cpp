/*
 * Turns the text of an XML property list into a tree of values. Parse pulls tokens up to the first
 * element inside the plist wrapper and hands it to decode, which picks a reader by element name;
 * dictionaries and arrays call decode again for their children. Every reader starts just after a
 * start tag and consumes everything through the matching end tag, and this contract keeps the
 * shared Tokenizer in step. Errors travel upwards as failed results, while the Dict getters answer
 * a missing key or another type with an empty or zero value.
 */
#include "plist/plist.h"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "base/text.h"
#include "plist/tokenizer.h"

namespace platterly::plist {
namespace {

// Bounds the recursion of decode and so the use of the call stack. The outermost value has depth 0
// and depth 256 is still accepted. ReadText and Skip count nesting in a variable instead and need
// no limit.
constexpr int kMaxDepth = 256;

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' ||
         c == '\f';
}

// Go's strconv.ParseInt(s, 10, 64): an optional sign, then decimal digits.
std::optional<std::int64_t> ParseDecimalInt(std::string_view s) {
  bool negative = false;
  // The sign is taken off by hand because from_chars does not accept "+". For an unsigned target
  // it refuses "-" as well, so "+-5" fails.
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  std::uint64_t magnitude = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), magnitude);
  // Both conditions are needed: ec reports overflow or no digits, while the end pointer catches
  // trailing characters, as in "12a".
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  constexpr auto kMax =
      static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (negative) {
    if (magnitude > kMax + 1) return std::nullopt;
    // The magnitude 2^63 exists only on the negative side. It is returned directly because it does
    // not fit int64 before the negation.
    if (magnitude == kMax + 1) return std::numeric_limits<std::int64_t>::min();
    return -static_cast<std::int64_t>(magnitude);
  }
  if (magnitude > kMax) return std::nullopt;
  return static_cast<std::int64_t>(magnitude);
}

// Go's strconv.ParseUint(s, 10, 64): decimal digits only, no sign.
std::optional<std::uint64_t> ParseDecimalUint(std::string_view s) {
  if (s.empty() || s[0] == '+' || s[0] == '-') return std::nullopt;
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// Standard Base64 with padding, as Go's base64.StdEncoding reads it (the
// unused low bits of the last character are not checked). The error names
// the offset of the first bad input byte like Go does.
base::Result<Bytes> DecodeBase64(std::string_view s) {
  // Maps a byte to its six-bit value, or -1 if it is outside the alphabet. "=" is also -1, so the
  // loop has to test for padding before the lookup. The index goes through unsigned char because a
  // plain char can be negative.
  static constexpr std::array<int, 256> kTable = [] {
    std::array<int, 256> t{};
    t.fill(-1);
    constexpr std::string_view kAlphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (std::size_t i = 0; i < kAlphabet.size(); ++i) {
      t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int>(i);
    }
    return t;
  }();
  auto illegal = [](std::size_t at) {
    return base::Fail(
        base::Error(fmt::format("illegal base64 data at input byte {}", at)));
  };
  Bytes out;
  out.reserve(s.size() / 4 * 3);
  std::size_t i = 0;
  while (i < s.size()) {
    // Starts as zeros, so positions taken by padding add no bits.
    std::array<int, 4> q{};
    std::size_t n = 0;  // data characters in this quantum
    for (; n < 4; ++n) {
      if (i + n >= s.size()) return illegal(i + n);  // cut short, no padding
      char c = s[i + n];
      if (c == '=') break;
      int v = kTable[static_cast<unsigned char>(c)];
      if (v < 0) return illegal(i + n);
      q[n] = v;
    }
    if (n < 4) {
      // Padding: "xx==" or "xxx=", and it must end the input.
      if (n < 2) return illegal(i + n);
      // Two data characters need two pads and three need one. Fewer than two hold at most six
      // bits, not enough for a byte.
      std::size_t pads = 4 - n;
      for (std::size_t k = 0; k < pads; ++k) {
        if (i + n + k >= s.size()) return illegal(s.size());
        if (s[i + n + k] != '=') return illegal(i + n + k);
      }
      if (i + 4 != s.size()) return illegal(i + 4);
    }
    // Packs four six-bit values into 24 bits. "TWE=" has the values 19, 22 and 4, which gives
    // 0x4D6100; with n = 3 the bytes 0x4D and 0x61 are written and the last one is left out.
    std::uint32_t bits = (static_cast<std::uint32_t>(q[0]) << 18) |
                         (static_cast<std::uint32_t>(q[1]) << 12) |
                         (static_cast<std::uint32_t>(q[2]) << 6) |
                         static_cast<std::uint32_t>(q[3]);
    out.push_back(static_cast<std::uint8_t>(bits >> 16));
    if (n >= 3) out.push_back(static_cast<std::uint8_t>(bits >> 8));
    if (n == 4) out.push_back(static_cast<std::uint8_t>(bits));
    i += 4;
  }
  return out;
}

// The character data directly inside the element whose start was just
// read, up to its end; nested elements are skipped with their content.
base::Result<std::string> ReadText(Tokenizer& t) {
  std::string text;
  int nested = 0;
  for (;;) {
    auto tok = t.Next();
    if (!tok) return base::Fail(tok.error());
    switch (tok->kind) {
      case Token::Kind::kCharData:
        // Appends, because nested elements can split the text: "a<b>x</b>c" yields "ac".
        if (nested == 0) text += tok->text;
        break;
      case Token::Kind::kStart:
        ++nested;
        break;
      case Token::Kind::kEnd:
        if (nested == 0) return text;
        --nested;
        break;
    }
  }
}

// Reads up to the end of the element whose start was just read.
base::Result<void> Skip(Tokenizer& t) {
  // Counts open inner elements, so that the end tag of a child is not taken for the end of this
  // element.
  int nested = 0;
  for (;;) {
    auto tok = t.Next();
    if (!tok) return base::Fail(tok.error());
    if (tok->kind == Token::Kind::kStart) ++nested;
    if (tok->kind == Token::Kind::kEnd) {
      if (nested == 0) return base::Ok();
      --nested;
    }
  }
}

base::Result<Value> DecodeDict(Tokenizer& t, int depth) {
  Dict dict;
  // An optional, so that an empty key, which is accepted, differs from having no key.
  std::optional<std::string> key;
  for (;;) {
    auto tok = t.Next();
    if (!tok) return base::Fail(tok.error());
    if (tok->kind == Token::Kind::kEnd) return Value(std::move(dict));
    if (tok->kind != Token::Kind::kStart) continue;
    if (tok->text == "key") {
      auto text = ReadText(t);
      if (!text) return base::Fail(text.error());
      key = std::move(*text);
      continue;
    }
    auto value = decode(t, *tok, depth + 1);
    if (!value) return value;
    if (!key) return base::Fail(base::Error("plist: dict value without key"));
    // A key that occurs twice keeps its last value, since Set overwrites.
    dict.Set(std::move(*key), std::move(*value));
    // Moving the string out leaves the optional engaged. Without the reset, a second value in a
    // row would be stored under the moved-from key instead of being refused.
    key.reset();
  }
}

base::Result<Value> DecodeList(Tokenizer& t, int depth) {
  List list;
  for (;;) {
    auto tok = t.Next();
    if (!tok) return base::Fail(tok.error());
    if (tok->kind == Token::Kind::kEnd) return Value(std::move(list));
    if (tok->kind != Token::Kind::kStart) continue;
    auto value = decode(t, *tok, depth + 1);
    if (!value) return value;
    list.push_back(std::move(*value));
  }
}

}  // namespace

// Also returns dates, which decode stores as strings.
std::string Dict::String(std::string_view key) const {
  const Value* v = Find(key);
  const std::string* s = v ? v->As<std::string>() : nullptr;
  return s ? *s : "";
}

std::int64_t Dict::Int(std::string_view key) const {
  const Value* v = Find(key);
  if (v == nullptr) return 0;
  if (const auto* i = v->As<std::int64_t>()) return *i;
  if (const auto* u = v->As<std::uint64_t>()) {
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    // Values above the int64 range are clamped to its maximum instead of wrapping to a negative
    // number.
    return *u > static_cast<std::uint64_t>(kMax) ? kMax
                                                 : static_cast<std::int64_t>(*u);
  }
  if (const auto* d = v->As<double>()) {
    // Converting a NaN or a value beyond the int64 range is undefined in
    // C++; a hostile tool output saturates instead.
    if (std::isnan(*d)) return 0;
    // The constant is 2^63, which a double holds exactly; the int64 maximum is one less and would
    // be rounded up to it. The lower test is strict because -2^63 itself fits.
    if (*d >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
    if (*d < -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(*d);  // truncates toward zero
  }
  return 0;
}

bool Dict::Bool(std::string_view key) const {
  const Value* v = Find(key);
  const bool* b = v ? v->As<bool>() : nullptr;
  return b ? *b : false;
}

const List& Dict::Array(std::string_view key) const {
  // Static, so the returned reference stays valid when there is no list to refer to.
  static const List kEmpty;
  const Value* v = Find(key);
  const List* l = v ? v->As<List>() : nullptr;
  return l ? *l : kEmpty;
}

const Value* Dict::Find(std::string_view key) const {
  auto it = entries_.find(key);
  return it == entries_.end() ? nullptr : &it->second;
}

void Dict::Set(std::string key, Value value) {
  entries_.insert_or_assign(std::move(key), std::move(value));
}

// Expects start to have been read from t already and, on success, leaves t just behind the
// matching end tag.
base::Result<Value> decode(Tokenizer& t, const Token& start, int depth) {
  if (depth > kMaxDepth) {
    return base::Fail(base::Error("plist: nesting too deep"));
  }
  const std::string& name = start.text;
  if (name == "dict") return DecodeDict(t, depth);
  if (name == "array") return DecodeList(t, depth);
  if (name == "true" || name == "false") {
    // The value lies in the element's name, but its content and end tag still have to be consumed,
    // or the caller would take that end tag for its own.
    if (auto r = Skip(t); !r) return base::Fail(r.error());
    return Value(name == "true");
  }
  // Every remaining type is built from text. This also runs for unknown elements, so a token error
  // inside one is reported before its name.
  auto text = ReadText(t);
  if (!text) return base::Fail(text.error());
  if (name == "data") {
    std::string compact;
    compact.reserve(text->size());
    for (char c : *text) {
      // White space may break up the data anywhere, so it is removed first. Byte offsets in the
      // decoder's errors therefore refer to the compacted text.
      if (!IsSpace(c)) compact.push_back(c);
    }
    auto bytes = DecodeBase64(compact);
    if (!bytes) return base::Fail(base::Errorf("plist: invalid data: {}", bytes.error()));
    return Value(std::move(*bytes));
  }
  if (name == "date" || name == "string") return Value(std::move(*text));
  if (name == "real") {
    auto f = base::ParseFloat(base::TrimSpace(*text));
    if (!f) {
      return base::Fail(base::Error(
          fmt::format("plist: invalid real {}", base::Quote(*text))));
    }
    return Value(*f);
  }
  if (name == "integer") {
    std::string_view trimmed = base::TrimSpace(*text);
    // Signed comes first, so unsigned is used only beyond the int64 maximum: 18446744073709551615
    // is stored as uint64, while -9223372036854775809 fits neither and is an error.
    if (auto i = ParseDecimalInt(trimmed)) return Value(*i);
    if (auto u = ParseDecimalUint(trimmed)) return Value(*u);
    return base::Fail(base::Error(
        fmt::format("plist: invalid integer {}", base::Quote(trimmed))));
  }
  return base::Fail(
      base::Error(fmt::format("plist: unknown element <{}>", name)));
}

base::Result<Value> Parse(std::string_view document) {
  Tokenizer t(document);
  for (;;) {
    auto tok = t.Next();
    if (!tok) return base::Fail(base::Errorf("plist: {}", tok.error()));
    if (tok->kind == Token::Kind::kStart && tok->text != "plist") {
      // The first element that is not the wrapper is the result; whatever follows it is not read.
      return decode(t, *tok, 0);
    }
  }
}

}  // namespace platterly::plist
