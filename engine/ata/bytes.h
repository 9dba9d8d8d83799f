// Bounded little-endian reads over raw ATA sectors. Every read that would
// reach past the end of the buffer returns 0, so decoders stay in bounds on
// short or hostile input without checking lengths at every field.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace platterly::ata {

using Span = std::span<const std::uint8_t>;

// Every ATA structure decoded here is one 512-byte sector.
inline constexpr std::size_t kSectorSize = 512;

// The width-byte little-endian unsigned number at offset (width 1 to 8);
// 0 when any of its bytes lies beyond the end of s.
constexpr std::uint64_t LE(Span s, std::size_t offset, std::size_t width) {
  if (width == 0 || width > 8 || offset > s.size() || s.size() - offset < width) {
    return 0;
  }
  std::uint64_t v = 0;
  for (std::size_t i = width; i-- > 0;) v = (v << 8) | s[offset + i];
  return v;
}

constexpr std::uint8_t U8(Span s, std::size_t offset) {
  return static_cast<std::uint8_t>(LE(s, offset, 1));
}
constexpr std::uint16_t U16(Span s, std::size_t offset) {
  return static_cast<std::uint16_t>(LE(s, offset, 2));
}
constexpr std::uint32_t U32(Span s, std::size_t offset) {
  return static_cast<std::uint32_t>(LE(s, offset, 4));
}
constexpr std::uint64_t U64(Span s, std::size_t offset) { return LE(s, offset, 8); }

// ATA identify and log data are arrays of 16-bit little-endian words:
// word n occupies bytes 2n and 2n+1.
constexpr std::uint16_t Word(Span s, std::size_t n) { return U16(s, 2 * n); }

// True when bit b of v is set.
constexpr bool Bit(std::uint64_t v, unsigned b) { return b < 64 && ((v >> b) & 1) != 0; }

// A sector is checksum-valid when it has at least 512 bytes and its first 512
// bytes sum to 0 modulo 256 (the data-structure checksum in the last byte of
// the SMART data, thresholds, self-test log and error log sectors, and of the
// IDENTIFY DEVICE integrity word).
bool ChecksumOK(Span sector);

}  // namespace platterly::ata
