// Version texts in the style of semantic versioning: three numbers and an
// optional pre-release part ("v1.4.2", "1.4.2-rc.1"). A text that is no
// version marks a development build.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace platterly::update {

// The parts of a version text; ok is false (and the rest zero) for a text
// that is no version.
struct Parsed {
  std::int64_t major = 0;
  std::int64_t minor = 0;
  std::int64_t patch = 0;
  std::string pre;  // pre-release part; empty for a release
  bool ok = false;
};

// Reads a version: white space around it and one leading "v" are ignored;
// everything after the first "-" is the pre-release part and must not be
// empty; the core must be exactly three decimal numbers that fit int64,
// without leading zeros ("0" itself is fine). So "1.4", "1.4.2.0",
// "01.4.2", "1.4.2-" and "1.4.2+abc" are no versions.
Parsed Parse(std::string_view text);

// True when Parse succeeds: a release build (any other text is a
// development build).
bool IsRelease(std::string_view text);

// -1, 0 or 1 as a sorts before, equal to or after b. Texts that are no
// version sort below every version and equal to each other. A release sorts
// after its pre-releases; pre-release identifiers (split at ".") compare
// numerically when both are numbers, a number before a word, and words with
// the same text and a trailing number by that number ("beta2" before
// "beta10"), else byte-wise; more identifiers sort after fewer.
int Compare(std::string_view a, std::string_view b);

}  // namespace platterly::update
