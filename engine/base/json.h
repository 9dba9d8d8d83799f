// The JSON writer of the wire records: an ordered value tree and an encoder
// that writes the bytes Go's encoding/json writes for the same data:
//  - object keys in insertion order; lists never null ("[]" when empty);
//  - texts escaped as \" \\ \n \r \t, other controls below U+0020 as \u00XX
//    (lower-case hex), "<" ">" "&" as \u003c \u003e \u0026, U+2028 U+2029 as
//    \u2028 \u2029, one U+FFFD (as UTF-8 bytes) per invalid UTF-8 byte, all
//    other characters as they are;
//  - integers in decimal; floating-point numbers in the shortest form that
//    reads back, without exponent for 1e-6 <= |v| < 1e21 ("100", "0.000001",
//    "123456789"), with one otherwise ("1e+21", "1e-7"); "-0" for negative
//    zero;
//  - a number that is not finite is an encoding error
//    ("json: unsupported value: NaN"), never null.
// Parsing is not done here (nlohmann-json reads).
#pragma once

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "base/error.h"

namespace platterly::base::json {

class Value;
using Array = std::vector<Value>;

// An object that keeps its keys in the order they were first set.
class Object {
 public:
  using Entry = std::pair<std::string, Value>;

  // Appends key with value; a key that is already there keeps its place and
  // gets the new value.
  Object& Set(std::string key, Value value);
  // Set, except that the key is left out when the value is "empty" in the
  // sense of Go's omitempty: null, false, 0, an empty text, list or object.
  Object& SetOmitEmpty(std::string key, Value value);
  // Set when the value is present; left out when absent ("known" fields,
  // written also when 0 or false).
  template <typename T>
  Object& SetIf(std::string key, const std::optional<T>& value);

  const std::vector<Entry>& Entries() const { return entries_; }
  // The value of key, or nullptr.
  const Value* Find(std::string_view key) const;
  bool empty() const;
  std::size_t size() const;

 private:
  std::vector<Entry> entries_;
};

// A JSON text written into the output as it is (after the checks and the
// re-formatting Go applies to json.RawMessage: see Marshal).
struct Raw {
  std::string text;
};

class Value {
 public:
  enum class Kind { kNull, kBool, kInt, kUint, kDouble, kString, kArray, kObject, kRaw };

  Value() = default;  // null
  Value(std::nullptr_t) {}
  Value(bool b) : v_(b) {}
  template <std::integral T>
    requires(!std::same_as<T, bool> && !std::same_as<T, char> && std::is_signed_v<T>)
  Value(T i) : v_(static_cast<std::int64_t>(i)) {}
  template <std::integral T>
    requires(!std::same_as<T, bool> && !std::same_as<T, char> && std::is_unsigned_v<T>)
  Value(T u) : v_(static_cast<std::uint64_t>(u)) {}
  Value(double d) : v_(d) {}
  Value(float f) : v_(static_cast<double>(f)) {}
  Value(std::string s) : v_(std::move(s)) {}
  Value(std::string_view s) : v_(std::string(s)) {}
  Value(const char* s) : v_(std::string(s)) {}
  Value(Array a) : v_(std::move(a)) {}
  Value(Object o) : v_(std::move(o)) {}
  Value(Raw r) : v_(std::move(r)) {}

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  bool IsNull() const { return kind() == Kind::kNull; }
  // Go's omitempty test: null, false, 0, "" and empty lists and objects.
  bool IsEmpty() const;

  // Accessors; each requires the matching kind.
  bool AsBool() const { return std::get<bool>(v_); }
  std::int64_t AsInt() const { return std::get<std::int64_t>(v_); }
  std::uint64_t AsUint() const { return std::get<std::uint64_t>(v_); }
  double AsDouble() const { return std::get<double>(v_); }
  const std::string& AsString() const { return std::get<std::string>(v_); }
  const Array& AsArray() const { return std::get<Array>(v_); }
  Array& AsArray() { return std::get<Array>(v_); }
  const Object& AsObject() const { return std::get<Object>(v_); }
  Object& AsObject() { return std::get<Object>(v_); }
  const Raw& AsRaw() const { return std::get<Raw>(v_); }

 private:
  // Order matches Kind.
  std::variant<std::nullptr_t, bool, std::int64_t, std::uint64_t, double, std::string,
               Array, Object, Raw>
      v_{nullptr};
};

// Defined here, where Value is complete.
inline bool Object::empty() const { return entries_.empty(); }
inline std::size_t Object::size() const { return entries_.size(); }

template <typename T>
Object& Object::SetIf(std::string key, const std::optional<T>& value) {
  if (value) Set(std::move(key), Value(*value));
  return *this;
}

// Compact encoding (json.Marshal). A Raw value must be valid JSON; it is
// compacted and its "<" ">" "&" U+2028 U+2029 escaped, as Go does for
// json.RawMessage. Errors: non-finite numbers, invalid Raw text.
Result<std::string> Marshal(const Value& value);
// Indented encoding (json.MarshalIndent(v, "", "  ")): one member or element
// per line, two blanks per level, "key": value, "[]" and "{}" when empty, no
// final newline.
Result<std::string> MarshalIndent(const Value& value);

// A text as a JSON string literal with the escapes above, quotes included.
std::string Quote(std::string_view s);
// True when text is one valid JSON value (surrounding white space allowed).
bool Valid(std::string_view text);

}  // namespace platterly::base::json
