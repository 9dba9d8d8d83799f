#pragma once

// What the fuzz programs check their invariants with. Each program is one
// *_fuzz.cpp, built only with -DPLATTERLY_FUZZ=ON (clang).

#include <cstddef>
#include <string_view>

namespace platterly::fuzz {

// Stops the program where an invariant is broken, so that libFuzzer keeps
// the input that broke it.
inline void Check(bool ok) {
  if (!ok) __builtin_trap();
}

// Valid UTF-8 (shortest forms, no surrogates, nothing past U+10FFFF) without
// C0 or C1 control characters or DEL; line feeds only where allowed.
inline bool CleanText(std::string_view s, bool allow_line_feed = false) {
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t n = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    char32_t r = n == 1 ? c : n == 2 ? c & 0x1F : n == 3 ? c & 0x0F : c & 0x07;
    for (std::size_t k = 1; k < n; ++k) {
      const auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      r = r << 6 | (cc & 0x3F);
    }
    const char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (r < least[n] || r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) return false;
    if ((r < 0x20 && !(allow_line_feed && r == '\n')) || (r >= 0x7F && r <= 0x9F)) return false;
    i += n;
  }
  return true;
}

}  // namespace platterly::fuzz
