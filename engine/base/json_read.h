// Reading JSON into records the way Go's encoding/json fills a struct, for
// the engine's readers of outside JSON (smartctl's output, saved reports,
// erasure certificates): keys match a field exactly, else ignoring ASCII
// case; unknown keys are ignored; null leaves a field as it is (an optional
// field becomes absent, a list empty); when a key occurs twice the later
// one wins; a value of the wrong type is an error that names the field:
// "cannot unmarshal string into field smart_status.passed of type bool".
// Invalid UTF-8 bytes read as U+FFFD instead of failing the document.
//
// A record is read by an overload Into(const Json&, Record&, const Path&)
// that calls Object with one Field per key. The overloads are found by
// argument-dependent lookup, so each lives in its record's own namespace
// (static in the reader's .cpp file is enough).
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace platterly::base::jsonread {

// Document order, so that the later of two keys that fold to one field wins.
using Json = nlohmann::ordered_json;

// How an integer that does not fit its field is read.
enum class Ints {
  kRefuse,    // an error, as Go's decoder gives (files and answers)
  kSaturate,  // the nearest value (numbers that come from devices)
};

// Where a value sits in the document, for messages, and the reading rules.
class Path {
 public:
  explicit Path(Ints ints = Ints::kRefuse) : ints_(ints) {}
  // The path of a member: "key", or "outer.key".
  Path Key(std::string_view key) const;
  const std::string& Text() const { return text_; }
  Ints IntRule() const { return ints_; }

 private:
  std::string text_;
  Ints ints_;
};

// Thrown by the readers; Decode turns it into its message.
struct Mismatch {
  std::string message;
};

// "cannot unmarshal <kind> into field <path> of type <type>" ("into value of
// type" at the top), the number itself after "number".
[[noreturn]] void Fail(const Json& j, const Path& p, std::string_view type);

void Into(const Json& j, std::int64_t& out, const Path& p);
void Into(const Json& j, std::uint64_t& out, const Path& p);
void Into(const Json& j, double& out, const Path& p);
void Into(const Json& j, bool& out, const Path& p);
void Into(const Json& j, std::string& out, const Path& p);

template <typename T>
void Into(const Json& j, std::optional<T>& out, const Path& p) {
  if (j.is_null()) {
    out.reset();
    return;
  }
  if (!out) out.emplace();
  Into(j, *out, p);
}

// A list; type names it in messages.
template <typename T>
void IntoList(const Json& j, std::vector<T>& out, const Path& p, std::string_view type) {
  if (j.is_null()) {
    out.clear();
    return;
  }
  if (!j.is_array()) Fail(j, p, type);
  out.clear();
  for (const Json& e : j) {
    out.emplace_back();
    Into(e, out.back(), p);
  }
}

template <typename T>
void Into(const Json& j, std::vector<T>& out, const Path& p) {
  IntoList(j, out, p, "list");
}

// One key of a record and how its value is read.
struct Field {
  std::string_view key;
  std::function<void(const Json&, const Path&)> set;
};

// Reads the members of an object into fields; type names the record in
// messages. null leaves every field as it is.
void Object(const Json& j, const Path& p, std::string_view type, std::initializer_list<Field> fields);

// text with every byte that is not part of valid UTF-8 replaced by U+FFFD.
std::string ValidUTF8(std::string_view text);

// Parses one document of valid UTF-8 (see ValidUTF8). Errors:
// nlohmann-json's message without its tag ("parse error at line 1, column
// 1: ..."), "exceeded max depth" for nesting deeper than 10000 (Go refuses
// it too; deeper values would exhaust the stack while they are copied).
std::optional<std::string> Parse(std::string_view text, Json& out);

// Reads a parsed document into out; the message of the first problem, or
// nothing.
template <typename T>
std::optional<std::string> Read(const Json& doc, T& out, Ints ints = Ints::kRefuse) {
  try {
    Into(doc, out, Path(ints));
  } catch (const Mismatch& m) {
    return m.message;
  } catch (const std::exception& e) {  // allocation failures and the like
    return std::string(e.what());
  }
  return std::nullopt;
}

// ValidUTF8, Parse and Read in one.
template <typename T>
std::optional<std::string> Decode(std::string_view text, T& out, Ints ints = Ints::kRefuse) {
  Json doc;
  if (auto err = Parse(ValidUTF8(text), doc)) return err;
  return Read(doc, out, ints);
}

}  // namespace platterly::base::jsonread
