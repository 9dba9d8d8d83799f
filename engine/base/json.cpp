/*
 * Turns a value tree into JSON text, compact or indented. Marshal and MarshalIndent each create an
 * Encoder whose Write walks the tree recursively and appends to one output string. Raw text inside
 * the tree goes through RawValue, a recursive parser that checks and re-emits in the same pass,
 * sharing the output and the indentation depth with Write. Valid runs the same parser and drops
 * what it wrote. A failure can leave half-written output behind, so an Encoder serves one call and
 * its text is taken only after success.
 */
#include "base/json.h"

#include <cmath>

#include "base/text.h"
#include "base/utf8.h"

namespace platterly::base::json {

// Finds the key by a linear scan, so filling an object with n distinct keys takes on the order of
// n squared comparisons.
Object& Object::Set(std::string key, Value value) {
  for (Entry& e : entries_) {
    if (e.first == key) {
      e.second = std::move(value);
      return *this;
    }
  }
  entries_.emplace_back(std::move(key), std::move(value));
  return *this;
}

Object& Object::SetOmitEmpty(std::string key, Value value) {
  // An empty value leaves a key that is already set untouched; it neither removes nor overwrites
  // it.
  if (!value.IsEmpty()) Set(std::move(key), std::move(value));
  return *this;
}

// The pointer refers into entries_, so a later Set that appends a key can leave it dangling.
const Value* Object::Find(std::string_view key) const {
  for (const Entry& e : entries_)
    if (e.first == key) return &e.second;
  return nullptr;
}

bool Value::IsEmpty() const {
  switch (kind()) {
    case Kind::kNull: return true;
    case Kind::kBool: return !AsBool();
    case Kind::kInt: return AsInt() == 0;
    case Kind::kUint: return AsUint() == 0;
    // Negative zero compares equal to 0 and counts as empty. NaN does not, so SetOmitEmpty keeps
    // it and Write then reports the error.
    case Kind::kDouble: return AsDouble() == 0;
    case Kind::kString: return AsString().empty();
    case Kind::kArray: return AsArray().empty();
    case Kind::kObject: return AsObject().empty();
    // A Raw value is kept even when its text is blank; Write turns that into null.
    case Kind::kRaw: return false;
  }
  return false;
}

namespace {

constexpr char kHex[] = "0123456789abcdef";

// Go's escapes that json.Compact applies to raw text: "<" ">" "&" and the
// line and paragraph separators. Returns how many bytes of s were consumed,
// 0 when s does not start with one of them.
std::size_t AppendHTMLEscape(std::string& out, std::string_view s) {
  // Reads the first byte unchecked, so s must not be empty; the callers test their position
  // against the size first.
  unsigned char c = static_cast<unsigned char>(s[0]);
  if (c == '<' || c == '>' || c == '&') {
    out += "\\u00";
    out += kHex[c >> 4];
    out += kHex[c & 0xF];
    return 1;
  }
  // U+2028 is E2 80 A8 in UTF-8 and U+2029 is E2 80 A9. Clearing the lowest bit matches both, and
  // the low four bits, 8 or 9, are the last digit of the escape.
  if (c == 0xE2 && s.size() >= 3 && static_cast<unsigned char>(s[1]) == 0x80 &&
      (static_cast<unsigned char>(s[2]) & ~1u) == 0xA8) {
    out += "\\u202";
    out += kHex[static_cast<unsigned char>(s[2]) & 0xF];
    return 3;
  }
  return 0;
}

void AppendQuoted(std::string& out, std::string_view s) {
  out += '"';
  std::size_t i = 0;
  while (i < s.size()) {
    auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      if (std::size_t n = AppendHTMLEscape(out, s.substr(i))) {
        i += n;
        continue;
      }
      switch (b) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
          if (b < 0x20) {
            out += "\\u00";
            out += kHex[b >> 4];
            out += kHex[b & 0xF];
          } else {
            out += static_cast<char>(b);
          }
      }
      ++i;
      continue;
    }
    auto [r, width] = utf8::Decode(s.substr(i));
    // The width tells a bad byte from a real U+FFFD in the text, which is three bytes wide and is
    // copied by the last branch.
    if (r == utf8::kRuneError && width == 1) {
      out += "\xEF\xBF\xBD";
    } else if (r == 0x2028 || r == 0x2029) {
      AppendHTMLEscape(out, s.substr(i));
    } else {
      out.append(s.substr(i, width));
    }
    i += width;
  }
  out += '"';
}

// encoding/json's float64 text: 'f' for 1e-6 <= |v| < 1e21 (and 0), else
// 'e' with a one-digit negative exponent unpadded ("1e-07" -> "1e-7").
std::string FloatText(double v) {
  double a = std::fabs(v);
  char format = 'f';
  // Zero is tested apart because it is below 1e-6 and would otherwise get an exponent.
  if (a != 0 && (a < 1e-6 || a >= 1e21)) format = 'e';
  std::string s = FormatFloatShortest(v, format);
  if (format == 'e') {
    std::size_t n = s.size();
    // For "1e-07" n is 5: the 7 moves over the 0 and the last character goes. "1e-10" has a 1 in
    // that place and stays as it is.
    if (n >= 4 && s[n - 4] == 'e' && s[n - 3] == '-' && s[n - 2] == '0') {
      s[n - 2] = s[n - 1];
      s.pop_back();
    }
  }
  return s;
}

// Bounds the recursion of RawValue, and with it the stack. Levels count from 0, so 1001 nested
// brackets pass and one more fails.
constexpr int kMaxRawDepth = 1000;

// depth_ counts the containers open around the current position, whether they come from the tree
// or from raw text. It is raised after an opening bracket and lowered before the line of the
// closing one. Error returns skip the lowering.
class Encoder {
 public:
  explicit Encoder(bool indent) : indent_(indent) {}

  Result<void> Write(const Value& v) {
    switch (v.kind()) {
      case Value::Kind::kNull: out_ += "null"; break;
      case Value::Kind::kBool: out_ += v.AsBool() ? "true" : "false"; break;
      case Value::Kind::kInt: out_ += std::to_string(v.AsInt()); break;
      case Value::Kind::kUint: out_ += std::to_string(v.AsUint()); break;
      case Value::Kind::kDouble:
        if (!std::isfinite(v.AsDouble()))
          return Fail(Error("json: unsupported value: " + FormatFloat(v.AsDouble())));
        out_ += FloatText(v.AsDouble());
        break;
      case Value::Kind::kString: AppendQuoted(out_, v.AsString()); break;
      case Value::Kind::kArray: {
        const Array& a = v.AsArray();
        // Handled apart so that no line break lands between the brackets in the indented form.
        if (a.empty()) {
          out_ += "[]";
          break;
        }
        out_ += '[';
        ++depth_;
        for (std::size_t i = 0; i < a.size(); ++i) {
          if (i > 0) out_ += ',';
          Newline();
          if (auto r = Write(a[i]); !r) return r;
        }
        // Lowered before Newline so that the closing bracket lines up with the line that opened
        // the list, not with the elements.
        --depth_;
        Newline();
        out_ += ']';
        break;
      }
      case Value::Kind::kObject: {
        const Object& o = v.AsObject();
        if (o.empty()) {
          out_ += "{}";
          break;
        }
        out_ += '{';
        ++depth_;
        bool first = true;
        for (const auto& [key, member] : o.Entries()) {
          if (!first) out_ += ',';
          first = false;
          Newline();
          AppendQuoted(out_, key);
          out_ += indent_ ? ": " : ":";
          if (auto r = Write(member); !r) return r;
        }
        --depth_;
        Newline();
        out_ += '}';
        break;
      }
      case Value::Kind::kRaw: {
        std::string_view text = v.AsRaw().text;
        if (TrimSpace(text).empty()) {
          out_ += "null";  // as Go writes an empty json.RawMessage
          break;
        }
        std::size_t pos = 0;
        // RawValue stops after one value, so after trailing blanks the position must be at the
        // end. For "1 2" it stands at 2 of 3, and the text is refused.
        if (!RawValue(text, pos, 0) || (SkipSpace(text, pos), pos != text.size()))
          return Fail(Error("json: invalid raw JSON value"));
        break;
      }
    }
    return Ok();
  }

  std::string Take() { return std::move(out_); }

  // Re-writes one value of a JSON text (compacted or indented like the rest);
  // false when the text is not valid JSON.
  bool RawValue(std::string_view s, std::size_t& pos, int level) {
    // level counts nesting inside this raw text only, while depth_ also includes the tree around
    // it.
    if (level > kMaxRawDepth) return false;
    SkipSpace(s, pos);
    if (pos >= s.size()) return false;
    char c = s[pos];
    if (c == '{' || c == '[') {
      const char close = c == '{' ? '}' : ']';
      ++pos;
      SkipSpace(s, pos);
      if (pos < s.size() && s[pos] == close) {
        ++pos;
        out_ += c;
        out_ += close;
        return true;
      }
      out_ += c;
      ++depth_;
      for (bool first = true;; first = false) {
        // After the first element a closing bracket or a comma must follow. A comma leads straight
        // on to another element, so "[1,]" fails: the bracket is then read as a value.
        if (!first) {
          SkipSpace(s, pos);
          if (pos >= s.size()) return false;
          if (s[pos] == close) break;
          if (s[pos] != ',') return false;
          ++pos;
          out_ += ',';
        }
        Newline();
        if (close == '}') {
          SkipSpace(s, pos);
          // RawString skips its first byte without looking at it, so the quote has to be checked
          // here.
          if (pos >= s.size() || s[pos] != '"' || !RawString(s, pos)) return false;
          SkipSpace(s, pos);
          if (pos >= s.size() || s[pos] != ':') return false;
          ++pos;
          out_ += indent_ ? ": " : ":";
        }
        if (!RawValue(s, pos, level + 1)) return false;
      }
      ++pos;
      --depth_;
      Newline();
      out_ += close;
      return true;
    }
    if (c == '"') return RawString(s, pos);
    for (std::string_view word : {"true", "false", "null"}) {
      // Only the prefix is compared: "truex" consumes "true", and the x is then refused by whoever
      // reads on, since it is no comma, bracket or end.
      if (s.substr(pos, word.size()) == word) {
        out_ += word;
        pos += word.size();
        return true;
      }
    }
    return RawNumber(s, pos);
  }

 private:
  void Newline() {
    // Compact mode returns here, so the writers can call Newline unconditionally.
    if (!indent_) return;
    out_ += '\n';
    out_.append(static_cast<std::size_t>(depth_) * 2, ' ');
  }

  static void SkipSpace(std::string_view s, std::size_t& pos) {
    while (pos < s.size() && (s[pos] == ' ' || s[pos] == '\t' || s[pos] == '\n' || s[pos] == '\r'))
      ++pos;
  }

  static bool IsHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  }

  // Copies a string literal unchanged except for the HTML escapes.
  bool RawString(std::string_view s, std::size_t& pos) {
    out_ += '"';
    ++pos;
    while (pos < s.size()) {
      auto c = static_cast<unsigned char>(s[pos]);
      if (c == '"') {
        out_ += '"';
        ++pos;
        return true;
      }
      if (c < 0x20) return false;
      if (c == '\\') {
        if (pos + 1 >= s.size()) return false;
        char e = s[pos + 1];
        if (e == 'u') {
          if (pos + 6 > s.size()) return false;
          for (std::size_t k = 2; k < 6; ++k)
            if (!IsHex(s[pos + k])) return false;
          // The escape is copied, not decoded, so the case of its digits survives.
          out_.append(s.substr(pos, 6));
          pos += 6;
          continue;
        }
        if (std::string_view("\"\\/bfnrt").find(e) == std::string_view::npos) return false;
        // Both bytes are taken together; otherwise the quote of an escaped quote would end the
        // string on the next round.
        out_.append(s.substr(pos, 2));
        pos += 2;
        continue;
      }
      if (std::size_t n = AppendHTMLEscape(out_, s.substr(pos))) {
        pos += n;
        continue;
      }
      out_ += static_cast<char>(c);
      ++pos;
    }
    return false;
  }

  // JSON's number grammar: -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
  bool RawNumber(std::string_view s, std::size_t& pos) {
    const std::size_t start = pos;
    auto digit = [&](std::size_t p) { return p < s.size() && s[p] >= '0' && s[p] <= '9'; };
    if (pos < s.size() && s[pos] == '-') ++pos;
    if (!digit(pos)) return false;
    // A leading zero ends the integer part. "01" consumes just the 0, and the 1 left over makes
    // the text invalid.
    if (s[pos] == '0') {
      ++pos;
    } else {
      while (digit(pos)) ++pos;
    }
    if (pos < s.size() && s[pos] == '.') {
      ++pos;
      if (!digit(pos)) return false;
      while (digit(pos)) ++pos;
    }
    if (pos < s.size() && (s[pos] == 'e' || s[pos] == 'E')) {
      ++pos;
      if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) ++pos;
      if (!digit(pos)) return false;
      while (digit(pos)) ++pos;
    }
    // The digits are copied without conversion, so long integers and forms such as "1.0" lose
    // nothing.
    out_.append(s.substr(start, pos - start));
    return true;
  }

  bool indent_;
  int depth_ = 0;
  std::string out_;
};

}  // namespace

Result<std::string> Marshal(const Value& value) {
  Encoder enc(false);
  if (auto r = enc.Write(value); !r) return Fail(r.error());
  return enc.Take();
}

Result<std::string> MarshalIndent(const Value& value) {
  Encoder enc(true);
  if (auto r = enc.Write(value); !r) return Fail(r.error());
  return enc.Take();
}

std::string Quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  AppendQuoted(out, s);
  return out;
}

// Blank text is not valid here, although Write accepts it in a Raw value as null.
bool Valid(std::string_view text) {
  Encoder enc(false);
  std::size_t pos = 0;
  if (!enc.RawValue(text, pos, 0)) return false;
  while (pos < text.size() &&
         (text[pos] == ' ' || text[pos] == '\t' || text[pos] == '\n' || text[pos] == '\r'))
    ++pos;
  return pos == text.size();
}

}  // namespace platterly::base::json
