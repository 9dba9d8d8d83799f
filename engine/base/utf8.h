// UTF-8 decoding as Go's unicode/utf8 does it: an invalid or truncated
// sequence, an overlong form, a surrogate or a code point above U+10FFFF
// decodes as (U+FFFD, width 1), so every byte is consumed exactly once.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platterly::base::utf8 {

inline constexpr char32_t kRuneError = 0xFFFD;

struct Decoded {
  char32_t rune;
  std::size_t width;  // bytes consumed; 0 only for empty input
};

// Decodes the first code point of s.
Decoded Decode(std::string_view s);

// Appends the UTF-8 encoding of r (U+FFFD for surrogates and values above
// U+10FFFF).
void Append(std::string& out, char32_t r);

}  // namespace platterly::base::utf8
