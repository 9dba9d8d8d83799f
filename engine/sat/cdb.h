// Wire layouts of the commands package sat sends: the Bulk-Only Transport
// wrappers (USB Mass Storage Class, Bulk-Only Transport rev. 1.0, 5.1 and
// 5.2), SCSI ATA PASS-THROUGH(16) (SAT-4, 12.2.2, table 168), REQUEST SENSE
// (SPC-5, 6.39) and Realtek's vendor NVMe pass-through. Pure functions; the
// byte map of each block stands beside its builder.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

namespace platterly::sat {

using CDB16 = std::array<std::uint8_t, 16>;

// Command Block Wrapper (BOT 5.1), 31 bytes, numbers little-endian:
//   0-3   dCBWSignature           0x43425355 ("USBC")
//   4-7   dCBWTag                 tag
//   8-11  dCBWDataTransferLength  data_length
//   12    bmCBWFlags              0x80 (data in) when data_length > 0, else 0
//   13    bCBWLUN                 0
//   14    bCBWCBLength            cdb.size() (1-16; the caller checks)
//   15-30 CBWCB                   the command block, zero-filled
inline constexpr std::size_t kCBWLength = 31;
inline constexpr std::uint32_t kCBWSignature = 0x43425355;
std::array<std::uint8_t, kCBWLength> EncodeCBW(std::uint32_t tag, std::uint32_t data_length,
                                               std::span<const std::uint8_t> cdb);

// Command Status Wrapper (BOT 5.2), 13 bytes:
//   0-3   dCSWSignature    0x53425355 ("USBS")
//   4-7   dCSWTag          the tag of the command it answers
//   8-11  dCSWDataResidue  (not used)
//   12    bCSWStatus       0 passed, 1 failed, 2 phase error
inline constexpr std::size_t kCSWLength = 13;
inline constexpr std::uint32_t kCSWSignature = 0x53425355;
struct CSW {
  std::uint32_t tag = 0;
  std::uint32_t residue = 0;
  std::uint8_t status = 0;
};
// The wrapper in bytes; nothing unless exactly 13 bytes with the signature.
std::optional<CSW> DecodeCSW(std::span<const std::uint8_t> bytes);

// ATA PASS-THROUGH(16), operation code 85h (SAT-4 table 168). Byte 1 holds
// PROTOCOL in bits 4:1 and EXTEND in bit 0; byte 2 holds T_DIR (bit 3, 1 =
// from the device), BYTE_BLOCK (bit 2, 1 = blocks) and T_LENGTH (bits 1:0,
// 2 = the length is in the sector-count field).
inline constexpr std::uint8_t kATAPassThrough16 = 0x85;

// PIO data-in, 28-bit command:
//   0  0x85          8  LBA low
//   1  0x08 (PIO data-in: protocol 4)        10 LBA mid
//   2  0x0E (T_DIR in, blocks, T_LENGTH 2)   12 LBA high
//   4  features      14 command
//   6  sector count  others 0
CDB16 PassThroughIn(std::uint8_t command, std::uint8_t features, std::uint8_t lba_low,
                    std::uint8_t lba_mid, std::uint8_t lba_high, std::uint8_t sector_count);

// Non-data, 28-bit command:
//   0  0x85          8  LBA low
//   1  0x06 (non-data: protocol 3)           10 LBA mid
//   2  0x00          12 LBA high
//   4  features      14 command
//   others 0
CDB16 PassThroughNonData(std::uint8_t command, std::uint8_t features, std::uint8_t lba_low,
                         std::uint8_t lba_mid, std::uint8_t lba_high);

// READ LOG EXT (2Fh), PIO data-in, 48-bit:
//   0  0x85                                   8  log address
//   1  0x09 (PIO data-in, EXTEND)             9  page number, high byte
//   2  0x0E                                   10 page number, low byte
//   5  sector count, high byte                14 0x2F
//   6  sector count, low byte                 others 0
CDB16 PassThroughReadLogExt(std::uint8_t log_address, std::uint16_t page,
                            std::uint16_t sector_count);

// Realtek RTL9210/RTL9220 vendor NVMe pass-through (data from the device):
//   0    0xE4
//   1-2  data length, little-endian
//   3    NVMe admin opcode
//   4    low byte of command dword 10
//   others 0
CDB16 RealtekCDB(std::uint8_t opcode, std::uint8_t cdw10_low, std::uint16_t data_length);

// REQUEST SENSE (SPC-5 6.39), 6 bytes: 03 00 00 00 12 00 (18 bytes wanted).
inline constexpr std::array<std::uint8_t, 6> kRequestSense = {0x03, 0, 0, 0, 18, 0};
inline constexpr std::size_t kSenseLength = 18;

}  // namespace platterly::sat
