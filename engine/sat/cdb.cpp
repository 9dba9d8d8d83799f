/*
 * Builds and parses the byte blocks exchanged with a USB bridge: the wrapper that carries a
 * command, the status that answers it, and the 16-byte commands themselves. Each builder starts
 * from a zeroed array, so bytes it does not set are 0. Wrapper integers are little-endian, while
 * the ATA pass-through fields put the high byte first.
 */
#include "sat/cdb.h"

#include <algorithm>

namespace platterly::sat {
namespace {

void PutLE32(std::uint8_t* at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::uint32_t LE32(std::span<const std::uint8_t> s, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | s[at + static_cast<std::size_t>(i)];
  return v;
}

}  // namespace

std::array<std::uint8_t, kCBWLength> EncodeCBW(std::uint32_t tag, std::uint32_t data_length,
                                               std::span<const std::uint8_t> cdb) {
  std::array<std::uint8_t, kCBWLength> w{};
  PutLE32(&w[0], kCBWSignature);
  PutLE32(&w[4], tag);
  PutLE32(&w[8], data_length);
  // The direction follows from the length alone: any data flows in from the device, and 0 means no
  // data stage.
  w[12] = data_length > 0 ? 0x80 : 0x00;
  w[13] = 0;
  const std::size_t n = std::min<std::size_t>(cdb.size(), 16);
  w[14] = static_cast<std::uint8_t>(n);
  std::copy_n(cdb.begin(), n, w.begin() + 15);
  return w;
}

std::optional<CSW> DecodeCSW(std::span<const std::uint8_t> bytes) {
  // The length test comes first, so the LE32 reads stay in bounds. Matching the tag to its command
  // is left to the caller.
  if (bytes.size() != kCSWLength || LE32(bytes, 0) != kCSWSignature) return std::nullopt;
  return CSW{.tag = LE32(bytes, 4), .residue = LE32(bytes, 8), .status = bytes[12]};
}

CDB16 PassThroughIn(std::uint8_t command, std::uint8_t features, std::uint8_t lba_low,
                    std::uint8_t lba_mid, std::uint8_t lba_high, std::uint8_t sector_count) {
  CDB16 c{};
  c[0] = kATAPassThrough16;
  // PIO data-in is protocol 4, shifted left by one. The 0x0E below says that the sector count
  // field gives the length, in blocks, from the device.
  c[1] = 0x08;
  c[2] = 0x0E;
  c[4] = features;
  c[6] = sector_count;
  c[8] = lba_low;
  c[10] = lba_mid;
  c[12] = lba_high;
  c[14] = command;
  return c;
}

CDB16 PassThroughNonData(std::uint8_t command, std::uint8_t features, std::uint8_t lba_low,
                         std::uint8_t lba_mid, std::uint8_t lba_high) {
  CDB16 c{};
  c[0] = kATAPassThrough16;
  c[1] = 0x06;
  c[2] = 0x00;
  c[4] = features;
  c[8] = lba_low;
  c[10] = lba_mid;
  c[12] = lba_high;
  c[14] = command;
  return c;
}

CDB16 PassThroughReadLogExt(std::uint8_t log_address, std::uint16_t page,
                            std::uint16_t sector_count) {
  CDB16 c{};
  c[0] = kATAPassThrough16;
  // Protocol 4 again, plus the extend bit for 48-bit registers. A count of 300 is 0x012C, so c[5]
  // becomes 0x01 and c[6] 0x2C.
  c[1] = 0x09;
  c[2] = 0x0E;
  c[5] = static_cast<std::uint8_t>(sector_count >> 8);
  c[6] = static_cast<std::uint8_t>(sector_count);
  c[8] = log_address;
  c[9] = static_cast<std::uint8_t>(page >> 8);
  c[10] = static_cast<std::uint8_t>(page);
  c[14] = 0x2F;
  return c;
}

CDB16 RealtekCDB(std::uint8_t opcode, std::uint8_t cdw10_low, std::uint16_t data_length) {
  CDB16 c{};
  c[0] = 0xE4;
  // The length goes low byte first here: 4096 gives 0x00, then 0x10.
  c[1] = static_cast<std::uint8_t>(data_length);
  c[2] = static_cast<std::uint8_t>(data_length >> 8);
  c[3] = opcode;
  c[4] = cdw10_low;
  return c;
}

}  // namespace platterly::sat
