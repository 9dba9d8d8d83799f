// Rendering of ATA attribute raw values by drive-database format. Formats of
// the file that are not listed here ("raw64", "hex56", "raw24/raw32", ...)
// render as the plain 48-bit number.
#include <algorithm>
#include <array>
#include <cstdint>

#include <fmt/format.h>

#include "drivedb/drivedb.h"

namespace platterly::drivedb {
namespace {

using Bytes7 = std::array<std::uint8_t, 7>;

Bytes7 Pad(std::span<const std::uint8_t> raw) {
  Bytes7 b{};
  for (std::size_t i = 0; i < b.size() && i < raw.size(); ++i) b[i] = raw[i];
  return b;
}

// Little-endian number of count bytes from byte first.
std::int64_t LE(const Bytes7& b, std::size_t first, std::size_t count) {
  std::uint64_t v = 0;
  for (std::size_t i = count; i-- > 0;) v = (v << 8) | b[first + i];
  return static_cast<std::int64_t>(v);  // at most 56 bits: never negative
}

Raw HoursMinutes(std::int64_t hours, std::int64_t minutes) {
  return Raw{hours, fmt::format("{}h+{}m", hours, minutes)};
}

}  // namespace

std::string restString(int n, std::string_view part,
                       std::span<const std::uint8_t> raw) {
  Bytes7 b = Pad(raw);
  if (n < 0) n = 0;
  std::size_t start = static_cast<std::size_t>(n);
  if (part.starts_with("avg")) {
    // Bytes n and n+1 stay within the seven bytes for n <= 5.
    if (start + 2 > b.size()) return "avg 0";
    return fmt::format("avg {}", LE(b, start, 2));
  }
  std::size_t width = part.ends_with("8") ? 1 : 2;
  std::string out;
  for (std::size_t i = start; i + width <= 6; i += width) {
    if (!out.empty()) out += ' ';
    out += fmt::format("{}", LE(b, i, width));
  }
  return out;
}

Raw RawValue(std::string_view format, std::span<const std::uint8_t> raw) {
  Bytes7 b = Pad(raw);
  const std::int64_t v48 = LE(b, 0, 6);

  std::string_view base = format;
  std::string_view part;
  if (std::size_t paren = format.find('('); paren != std::string_view::npos) {
    base = format.substr(0, paren);
    part = format.substr(paren + 1);
    if (part.ends_with(")")) part.remove_suffix(1);
  }
  // The parenthesised part counts when the format has one, even if empty
  // inside ("raw16()").
  const bool has_part = format.find('(') != std::string_view::npos;

  if (base == "raw8") return Raw{b[0], fmt::format("{}", b[0])};
  if (base == "raw16" || base == "raw24" || base == "raw32") {
    int n = base == "raw16" ? 2 : base == "raw24" ? 3 : 4;
    std::int64_t v = LE(b, 0, static_cast<std::size_t>(n));
    std::string text = fmt::format("{}", v);
    if (has_part && (v48 >> (8 * n)) != 0) {
      text += " (" + restString(n, part, b) + ")";
    }
    return Raw{v, std::move(text)};
  }
  if (base == "raw56") {
    std::int64_t v = LE(b, 0, 7);
    return Raw{v, fmt::format("{}", v)};
  }
  if (base == "hex48") return Raw{v48, fmt::format("0x{:X}", v48)};
  if (base == "minutes" || base == "min2hour") {
    return HoursMinutes(v48 / 60, v48 % 60);
  }
  if (base == "seconds" || base == "sec2hour") {
    return HoursMinutes(v48 / 3600, (v48 / 60) % 60);
  }
  if (base == "halfminutes" || base == "halfmin2hour") {
    return HoursMinutes(v48 / 120, (v48 / 2) % 60);
  }
  if (base == "msec24hour32") {
    std::int64_t hours = LE(b, 0, 4);
    return Raw{hours, fmt::format("{}h", hours)};
  }
  if (base == "temp10x") {
    std::int64_t v = LE(b, 0, 2) / 10;
    return Raw{v, fmt::format("{}", v)};
  }
  if (base == "tempminmax") {
    // Drives keep the recorded minimum and maximum in different bytes:
    // xx HH xx LL xx TT (bytes 2 and 4), but also 00 00 HH LL xx TT (Seagate,
    // Samsung, Maxtor, QEMU) and 00 00 00 HH LL TT (WDC). Reading bytes 2 and
    // 4 alone reports a minimum of 0 on the latter. So when exactly two of
    // bytes 1-5 are set and they bracket the current temperature, they are
    // the pair; otherwise bytes 2 and 4 are.
    std::string text = fmt::format("{}", b[0]);
    std::uint8_t pair[2] = {0, 0};
    int set = 0;
    for (std::size_t i = 1; i <= 5; ++i)
      if (b[i] != 0 && set++ < 2) pair[set - 1] = b[i];
    const std::uint8_t lo = std::min(pair[0], pair[1]);
    const std::uint8_t hi = std::max(pair[0], pair[1]);
    if (set == 2 && lo <= b[0] && b[0] <= hi) {
      text += fmt::format(" (Min/Max {}/{})", lo, hi);
    } else if (b[2] != 0 || b[4] != 0) {
      text += fmt::format(" (Min/Max {}/{})", std::min(b[2], b[4]),
                          std::max(b[2], b[4]));
    }
    return Raw{b[0], std::move(text)};
  }
  return Raw{v48, fmt::format("{}", v48)};
}

}  // namespace platterly::drivedb
