// A cheap necessary condition for a drive-database pattern to match: the set
// of bytes a non-empty match can begin with, read from the pattern text
// without compiling it. Lookups test a model's first byte against it and
// compile only the patterns that can still match; for Debian's file this
// spares compiling nearly all of some 540 patterns on every disk read.
// Internal to the package.
#pragma once

#include <bitset>
#include <optional>
#include <string_view>

namespace platterly::drivedb {

// The bytes that can begin a match of the case-sensitive pattern, or none
// when unsure: syntax not understood here (flags, named groups, POSIX
// classes, letter escapes other than \d \w \s), patterns that can match the
// empty text, or nesting deeper than 64. A byte outside the set proves that
// no text starting with it matches; the set may hold more than needed.
std::optional<std::bitset<256>> FirstBytes(std::string_view pattern);

}  // namespace platterly::drivedb
