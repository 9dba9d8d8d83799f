// Small builders of raw ATA sectors for the tests of this package.
#pragma once

#include <cstdint>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <string_view>

#include "smart/data.h"

namespace platterly::ata::testing {

// A zeroed 512-byte sector with helpers to set little-endian fields.
struct Sector {
  smart::Bytes b = smart::Bytes(512, 0);

  Sector& Byte(std::size_t at, std::uint8_t v) {
    b.at(at) = v;
    return *this;
  }
  Sector& LE(std::size_t at, std::uint64_t v, std::size_t width) {
    for (std::size_t i = 0; i < width; ++i) b.at(at + i) = static_cast<std::uint8_t>(v >> (8 * i));
    return *this;
  }
  Sector& Word(std::size_t n, std::uint16_t v) { return LE(2 * n, v, 2); }
  // An ATA string: two characters per word, the first in the high byte.
  Sector& String(std::size_t first_word, std::string_view s) {
    for (std::size_t i = 0; i < s.size(); ++i) b.at(2 * first_word + (i ^ 1)) = static_cast<std::uint8_t>(s[i]);
    return *this;
  }
  // Sets byte 511 so that the 512 bytes sum to 0 modulo 256.
  Sector& Checksum() {
    std::uint8_t sum = 0;
    for (std::size_t i = 0; i < 511; ++i) sum = static_cast<std::uint8_t>(sum + b[i]);
    b[511] = static_cast<std::uint8_t>(-sum);
    return *this;
  }
};

// The sectors of a capture file: one line per sector, "<key> OK <hex>".
inline std::map<std::string, smart::Bytes> ReadHexSectors(const std::string& path) {
  std::map<std::string, smart::Bytes> out;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string key, status, hex;
    if (!(fields >> key >> status >> hex) || status != "OK") continue;
    smart::Bytes bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
      bytes.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    out[key] = std::move(bytes);
  }
  return out;
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace platterly::ata::testing
