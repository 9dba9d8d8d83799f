#pragma once

// Short fingerprints of what a job run on a FaultDisk showed the outside, so
// that one row of a table can pin a whole run down: its result, its progress
// events, what the medium holds afterwards and the transfers the device saw.

#include <cstdint>
#include <ostream>
#include <span>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "testing/faultdisk/faultdisk.h"

namespace platterly::testing {

// FNV-1a (64 bits) of the text, as 16 hex digits.
inline std::string Fnv(std::string_view s) {
  std::uint64_t h = 0xcbf29ce484222325u;
  for (unsigned char c : s) h = (h ^ c) * 0x100000001b3u;
  return fmt::format("{:016x}", h);
}

// The same of a run of bytes (a disk's Data(), say).
inline std::string Fnv(std::span<const std::uint8_t> bytes) {
  return Fnv(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// The same of the transfers, one "write offset length done failed" line each.
inline std::string TransfersFnv(std::span<const Access> log) {
  std::string text;
  for (const auto& a : log) text += fmt::format("{} {} {} {} {}\n", a.write, a.offset, a.length, a.done, a.failed);
  return Fnv(text);
}

// A job that writes and reads a disk: its result in words, the rest as
// fingerprints.
struct Fingerprints {
  std::string result;  // readable
  std::string events, medium, transfers;
  bool operator==(const Fingerprints&) const = default;
};

// Printed as a table row is written, so that a changed run can be pasted in.
inline std::ostream& operator<<(std::ostream& o, const Fingerprints& f) {
  return o << "{\"" << f.result << "\", \"" << f.events << "\", \"" << f.medium << "\", \"" << f.transfers << "\"}";
}

}  // namespace platterly::testing
