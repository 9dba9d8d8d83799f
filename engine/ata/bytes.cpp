/*
 * Adds up a sector's bytes in eight bits, so FF and 01 cancel to 0.
 */
#include "ata/bytes.h"

namespace platterly::ata {

bool ChecksumOK(Span sector) {
  if (sector.size() < kSectorSize) return false;
  std::uint8_t sum = 0;
  for (std::size_t i = 0; i < kSectorSize; ++i) sum = static_cast<std::uint8_t>(sum + sector[i]);
  return sum == 0;
}

}  // namespace platterly::ata
