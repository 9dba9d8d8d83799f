// IDENTIFY DEVICE decoding: identity texts, capacity, sector size, rotation,
// SATA link speeds and versions, form factor, SMART support and a short
// feature list, read from the 512-byte sector an ATA drive returns for
// command ECh.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ata/bytes.h"
#include "base/error.h"
#include "smart/data.h"

namespace platterly::ata {

// "ata: sector shorter than 512 bytes": the identify sector is missing or short.
extern const base::Error ErrShortSector;
// "ata: identify data corrupt (checksum)": the integrity word is present and
// the sector does not sum to 0.
extern const base::Error ErrIdentifyChecksum;

struct Identify {
  std::string Model;                         // words 27-46
  std::string Serial;                        // words 10-19
  std::string Firmware;                      // words 23-26
  std::int64_t UserSectors = 0;              // words 100-103 (48-bit) or 60-61
  std::int64_t LogicalSectorSize = 512;      // words 106, 117-118
  std::optional<std::int64_t> RotationRate;  // word 217: 0 = solid state
  std::string LinkMax;                       // word 76, e.g. "6.0 Gb/s"
  std::string LinkCurrent;                   // word 77
  std::string SATAVersion;                   // word 222
  std::string ATAVersion;                    // word 80
  std::string FormFactor;                    // word 168, e.g. "2.5\""
  bool SMARTSupported = false;               // word 82 bit 0
  bool SMARTEnabled = false;                 // word 85 bit 0
  std::vector<smart::Feature> Features;      // see features()
};

// Decodes an IDENTIFY DEVICE sector. Fails with ErrShortSector when it has
// fewer than 512 bytes, and with ErrIdentifyChecksum when byte 510 carries the
// integrity signature A5h and the 512 bytes do not sum to 0 modulo 256. Every
// other odd value leaves its field empty or absent.
base::Result<Identify> ParseIdentify(Span sector);

// The ATA string of count words from word first: each word's high byte then
// its low byte, printable ASCII only, surrounding spaces trimmed. Words
// beyond the end of the sector are ignored.
std::string ataString(Span sector, std::size_t first, std::size_t count);

// The identify feature list in fixed order: S.M.A.R.T., 48-bit LBA, APM,
// AAM, NCQ, TRIM, DevSleep, Write cache, Read look-ahead — each listed only
// when the drive supports it, with Enabled absent when the drive does not say.
std::vector<smart::Feature> features(Span sector);

}  // namespace platterly::ata
