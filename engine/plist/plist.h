// Decoder of XML property lists, as diskutil and ioreg print them with
// "-plist" / "-a": dictionaries, arrays, strings, dates (as text), integers,
// reals, booleans and data. Other property-list forms are not supported.
//
// Parse reads up to and including the first element below <plist> and
// nothing more; it refuses malformed input with messages starting "plist: "
// (before the root or for bad values) or with the tokenizer's own message
// (malformed XML inside the root), and never returns a partial value.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "base/error.h"

namespace platterly::plist {

class Tokenizer;
struct Token;
class Value;

using List = std::vector<Value>;
using Bytes = std::vector<std::uint8_t>;

// A dictionary whose accessors never fail: a key that is absent or holds
// another type reads as the zero value.
class Dict {
 public:
  // The string value, else "".
  std::string String(std::string_view key) const;
  // A signed integer as it is; a real truncated toward zero (saturating at
  // the int64 limits, NaN as 0); an unsigned integer as it is or INT64_MAX
  // when larger; else 0.
  std::int64_t Int(std::string_view key) const;
  // The boolean value, else false.
  bool Bool(std::string_view key) const;
  // The list value, else an empty list.
  const List& Array(std::string_view key) const;

  // The value under key, or nullptr.
  const Value* Find(std::string_view key) const;
  // Stores value under key, replacing an earlier entry.
  void Set(std::string key, Value value);
  std::size_t size() const { return entries_.size(); }

 private:
  std::map<std::string, Value, std::less<>> entries_;
};

// One decoded value.
class Value {
 public:
  using Variant = std::variant<std::string, std::int64_t, std::uint64_t,
                               double, bool, Bytes, List, Dict>;

  Value() = default;
  template <typename T>
    requires std::is_constructible_v<Variant, T&&>
  Value(T&& v) : v_(std::forward<T>(v)) {}  // NOLINT: implicit by design

  // The value as T when it holds a T, else nullptr. Strings and dates are
  // std::string; integers std::int64_t, or std::uint64_t above INT64_MAX.
  template <typename T>
  const T* As() const {
    return std::get_if<T>(&v_);
  }
  const Variant& variant() const { return v_; }

 private:
  Variant v_;
};

// Decodes one property-list document.
base::Result<Value> Parse(std::string_view document);

// Decodes the element whose start token was just read, at the given nesting
// depth (the root is 0); fails beyond depth 256.
base::Result<Value> decode(Tokenizer& tokenizer, const Token& start, int depth);

}  // namespace platterly::plist
