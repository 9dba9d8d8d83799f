// Builders of USB configuration descriptors for the tests of this package.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace platterly::sat::testing {

using Descriptor = std::vector<std::uint8_t>;

// Configuration descriptor header (USB 2.0 table 9-10); total length unset.
inline Descriptor ConfigHeader() { return {9, 2, 0, 0, 1, 1, 0, 0x80, 50}; }

// Interface descriptor (table 9-12).
inline Descriptor Iface(std::uint8_t number, std::uint8_t alt, std::uint8_t cls,
                        std::uint8_t subclass, std::uint8_t protocol, std::uint8_t endpoints = 2) {
  return {9, 4, number, alt, endpoints, cls, subclass, protocol, 0};
}
// Mass storage, SCSI transparent, Bulk-Only.
inline Descriptor BOT(std::uint8_t number, std::uint8_t alt = 0) {
  return Iface(number, alt, 8, 6, 0x50);
}
// Mass storage, SCSI transparent, UAS.
inline Descriptor UAS(std::uint8_t number, std::uint8_t alt) { return Iface(number, alt, 8, 6, 0x62, 4); }

// Endpoint descriptor (table 9-13); attributes 2 = bulk, 3 = interrupt.
inline Descriptor Endpoint(std::uint8_t address, std::uint8_t attributes = 2) {
  return {7, 5, address, attributes, 0x00, 0x02, 0};
}

inline Descriptor Concat(std::initializer_list<Descriptor> parts) {
  Descriptor out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

}  // namespace platterly::sat::testing
