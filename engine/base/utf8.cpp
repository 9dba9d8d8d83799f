/*
 * Converts between UTF-8 bytes and code points, one character per call and without state. Decode
 * reports how many bytes to skip, so a caller can walk a string by its widths; Append writes the
 * reverse and puts U+FFFD in place of what UTF-8 cannot hold.
 */
#include "base/utf8.h"

namespace platterly::base::utf8 {

Decoded Decode(std::string_view s) {
  if (s.empty()) return {kRuneError, 0};
  auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char c0 = b(0);
  if (c0 < 0x80) return {c0, 1};
  const Decoded bad{kRuneError, 1};
  // Allowed range of the second byte depends on the first (Go's accept
  // ranges): E0 excludes overlong forms, ED excludes surrogates, F0 overlong,
  // F4 anything above U+10FFFF.
  unsigned char lo = 0x80, hi = 0xBF;
  std::size_t n;
  char32_t r;
  // C0 and C1 are left out because they could only start overlong forms of ASCII.
  if (c0 >= 0xC2 && c0 <= 0xDF) {
    n = 2;
    r = c0 & 0x1F;
  } else if (c0 >= 0xE0 && c0 <= 0xEF) {
    n = 3;
    r = c0 & 0x0F;
    if (c0 == 0xE0) lo = 0xA0;
    if (c0 == 0xED) hi = 0x9F;
  } else if (c0 >= 0xF0 && c0 <= 0xF4) {
    n = 4;
    r = c0 & 0x07;
    if (c0 == 0xF0) lo = 0x90;
    if (c0 == 0xF4) hi = 0x8F;
  } else {
    return bad;
  }
  if (s.size() < n) return bad;
  // Any failure costs one byte, so the next call looks at the byte after c0 afresh.
  if (b(1) < lo || b(1) > hi) return bad;
  // Each continuation byte adds six bits: E2 80 A6 goes 0x2, 0x80, 0x2026.
  r = (r << 6) | (b(1) & 0x3F);
  for (std::size_t i = 2; i < n; ++i) {
    if (b(i) < 0x80 || b(i) > 0xBF) return bad;
    r = (r << 6) | (b(i) & 0x3F);
  }
  return {r, n};
}

void Append(std::string& out, char32_t r) {
  // Comes before the length is chosen, so the replacement gets its own three bytes.
  if ((r >= 0xD800 && r <= 0xDFFF) || r > 0x10FFFF) r = kRuneError;
  if (r < 0x80) {
    out += static_cast<char>(r);
  } else if (r < 0x800) {
    out += static_cast<char>(0xC0 | (r >> 6));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else if (r < 0x10000) {
    out += static_cast<char>(0xE0 | (r >> 12));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (r >> 18));
    out += static_cast<char>(0x80 | ((r >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  }
}

}  // namespace platterly::base::utf8
