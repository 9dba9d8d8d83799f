// Word numbers and bit positions follow ACS-3, table "IDENTIFY DEVICE data"
// (command ECh), with the SATA words (76-79, 222) from the Serial ATA
// revision 3.x "IDENTIFY DEVICE data" additions.
#include "ata/identify.h"

#include <array>
#include <string_view>

#include "smart/data.h"

namespace platterly::ata {

const base::Error ErrShortSector =
    base::Error::Sentinel("ata: sector shorter than 512 bytes");
const base::Error ErrIdentifyChecksum =
    base::Error::Sentinel("ata: identify data corrupt (checksum)");

namespace {

// Word numbers (ACS-3 IDENTIFY DEVICE data).
constexpr std::size_t kWordSerial = 10;         // 10-19, 20 ASCII characters
constexpr std::size_t kWordFirmware = 23;       // 23-26, 8 characters
constexpr std::size_t kWordModel = 27;          // 27-46, 40 characters
constexpr std::size_t kWordSectors28 = 60;      // 60-61, 28-bit addressable sectors
constexpr std::size_t kWordSATACaps = 76;       // Serial ATA capabilities
constexpr std::size_t kWordSATACaps2 = 77;      // current negotiated speed in bits 3:1
constexpr std::size_t kWordSATAFeatures = 78;   // Serial ATA features supported
constexpr std::size_t kWordSATAEnabled = 79;    // Serial ATA features enabled
constexpr std::size_t kWordMajorVersion = 80;
constexpr std::size_t kWordCommandSet1 = 82;    // supported: SMART, write cache, look-ahead
constexpr std::size_t kWordCommandSet2 = 83;    // supported: 48-bit, APM, AAM
constexpr std::size_t kWordEnabled1 = 85;       // enabled counterpart of word 82
constexpr std::size_t kWordEnabled2 = 86;       // enabled counterpart of word 83
constexpr std::size_t kWordEnabledValid = 87;   // validity of words 85-87
constexpr std::size_t kWordSectors48 = 100;     // 100-103, 48-bit addressable sectors
constexpr std::size_t kWordSectorSize = 106;    // physical/logical sector size
constexpr std::size_t kWordLogicalSize = 117;   // 117-118, logical sector size in words
constexpr std::size_t kWordFormFactor = 168;
constexpr std::size_t kWordDataSetMgmt = 169;   // bit 0: TRIM
constexpr std::size_t kWordRotation = 217;      // nominal media rotation rate
constexpr std::size_t kWordTransport = 222;     // transport major version
static_assert(kWordTransport * 2 + 1 < kSectorSize);

constexpr std::size_t kIntegritySignatureByte = 510;  // word 255 low byte
constexpr std::uint8_t kIntegritySignature = 0xA5;

// Bits 15:14 of a word read 01 when the word carries data.
constexpr bool Valid(std::uint16_t w) { return (w & 0xC000) == 0x4000; }

// Word 76 of 0 or FFFFh means the device is not a Serial ATA device.
constexpr bool SATAWord(std::uint16_t w) { return w != 0 && w != 0xFFFF; }

constexpr std::array<std::string_view, 11> kSATAVersions = {
    "ATA8-AST", "SATA 1.0a", "SATA II Ext", "SATA 2.5", "SATA 2.6", "SATA 3.0",
    "SATA 3.1", "SATA 3.2",  "SATA 3.3",    "SATA 3.4", "SATA 3.5"};

// Word 80 bits 4 to 12; bits 0-3 name obsolete standards and stay unnamed.
constexpr std::array<std::string_view, 13> kATAVersions = {
    "",           "",           "",        "",      "ATA/ATAPI-4", "ATA/ATAPI-5", "ATA/ATAPI-6",
    "ATA/ATAPI-7", "ATA8-ACS", "ACS-2",   "ACS-3", "ACS-4",       "ACS-5"};

constexpr std::array<std::string_view, 6> kFormFactors = {
    "", "5.25\"", "3.5\"", "2.5\"", "1.8\"", "< 1.8\""};

constexpr std::string_view kLink15 = "1.5 Gb/s";
constexpr std::string_view kLink30 = "3.0 Gb/s";
constexpr std::string_view kLink60 = "6.0 Gb/s";

std::string LinkMax(std::uint16_t w76) {
  if (Bit(w76, 3)) return std::string(kLink60);
  if (Bit(w76, 2)) return std::string(kLink30);
  if (Bit(w76, 1)) return std::string(kLink15);
  return "";
}

std::string LinkCurrent(std::uint16_t w77) {
  switch ((w77 >> 1) & 0x7) {
    case 1: return std::string(kLink15);
    case 2: return std::string(kLink30);
    case 3: return std::string(kLink60);
    default: return "";
  }
}

std::string SATAVersion(std::uint16_t w222) {
  // Bits 15:12 = 0001 identify the transport as Serial ATA.
  if (w222 != 0 && w222 != 0xFFFF && (w222 >> 12) == 0x1) {
    for (int b = 10; b >= 0; --b) {
      if (Bit(w222, b)) return std::string(kSATAVersions[b]);
    }
  }
  return "SATA";
}

std::string ATAVersion(std::uint16_t w80) {
  if (w80 == 0 || w80 == 0xFFFF) return "";
  for (int b = 12; b >= 4; --b) {
    if (Bit(w80, b)) return std::string(kATAVersions[b]);
  }
  return "";
}

std::string FormFactor(std::uint16_t w168) {
  const unsigned v = w168 & 0xF;
  return v < kFormFactors.size() ? std::string(kFormFactors[v]) : "";
}

std::string_view TrimSpaces(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

}  // namespace

std::string ataString(Span sector, std::size_t first, std::size_t count) {
  std::string out;
  out.reserve(count * 2);
  auto keep = [&out](std::uint8_t c) {
    if (c >= 0x20 && c <= 0x7E) out.push_back(static_cast<char>(c));
  };
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t offset = 2 * (first + i);
    if (offset + 1 >= sector.size()) break;
    keep(sector[offset + 1]);  // ATA strings are byte-swapped within each word
    keep(sector[offset]);
  }
  return std::string(TrimSpaces(out));
}

std::vector<smart::Feature> features(Span s) {
  const std::uint16_t w76 = Word(s, kWordSATACaps);
  const std::uint16_t w78 = Word(s, kWordSATAFeatures);
  const std::uint16_t w79 = Word(s, kWordSATAEnabled);
  const std::uint16_t w82 = Word(s, kWordCommandSet1);
  const std::uint16_t w83 = Word(s, kWordCommandSet2);
  const std::uint16_t w85 = Word(s, kWordEnabled1);
  const std::uint16_t w86 = Word(s, kWordEnabled2);
  const std::uint16_t w169 = Word(s, kWordDataSetMgmt);
  const bool w83_valid = Valid(w83);
  const bool w87_valid = Valid(Word(s, kWordEnabledValid));
  const bool sata = SATAWord(w76);

  std::vector<smart::Feature> out;
  auto add = [&out](const char* name, bool listed, std::optional<bool> enabled) {
    if (listed) out.push_back(smart::Feature{name, enabled});
  };
  auto enabled_if_valid = [w87_valid](std::uint16_t w, unsigned bit) -> std::optional<bool> {
    if (!w87_valid) return std::nullopt;
    return Bit(w, bit);
  };
  add("S.M.A.R.T.", w83_valid && Bit(w82, 0), enabled_if_valid(w85, 0));
  add("48-bit LBA", w83_valid && Bit(w83, 10), std::nullopt);
  add("APM", w83_valid && Bit(w83, 3), enabled_if_valid(w86, 3));
  add("AAM", w83_valid && Bit(w83, 9), enabled_if_valid(w86, 9));
  add("NCQ", sata && Bit(w76, 8), std::nullopt);
  add("TRIM", w169 != 0xFFFF && Bit(w169, 0), std::nullopt);
  add("DevSleep", sata && Bit(w78, 8), Bit(w79, 8));
  add("Write cache", w83_valid && Bit(w82, 5), enabled_if_valid(w85, 5));
  add("Read look-ahead", w83_valid && Bit(w82, 6), enabled_if_valid(w85, 6));
  return out;
}

base::Result<Identify> ParseIdentify(Span sector) {
  if (sector.size() < kSectorSize) return base::Fail(ErrShortSector);
  const Span s = sector.first(kSectorSize);
  // ACS-3 word 255 "Integrity word": signature A5h in bits 7:0, checksum in
  // bits 15:8. Many drives leave the word zero; then nothing is checked.
  if (s[kIntegritySignatureByte] == kIntegritySignature && !ChecksumOK(s)) {
    return base::Fail(ErrIdentifyChecksum);
  }

  Identify id;
  id.Serial = ataString(s, kWordSerial, 10);
  id.Firmware = ataString(s, kWordFirmware, 4);
  id.Model = ataString(s, kWordModel, 20);

  // Word 83 bit 10 announces the 48-bit feature set; its validity bits are
  // deliberately not tested here (drives set bit 10 without them).
  if (Bit(Word(s, kWordCommandSet2), 10)) {
    id.UserSectors = smart::SatFromU64(U64(s, 2 * kWordSectors48));
  } else {
    id.UserSectors = U32(s, 2 * kWordSectors28);
  }

  const std::uint16_t w106 = Word(s, kWordSectorSize);
  if (Valid(w106) && Bit(w106, 12)) {
    // Words 117-118 count 16-bit words; a value below one sector is bogus.
    const std::int64_t bytes = std::int64_t{U32(s, 2 * kWordLogicalSize)} * 2;
    if (bytes >= 512) id.LogicalSectorSize = bytes;
  }

  const std::uint16_t w217 = Word(s, kWordRotation);
  if (w217 == 1) {
    id.RotationRate = 0;
  } else if (w217 >= 0x0401 && w217 <= 0xFFFE) {
    id.RotationRate = w217;
  }

  const std::uint16_t w76 = Word(s, kWordSATACaps);
  if (SATAWord(w76)) {
    id.LinkMax = LinkMax(w76);
    id.LinkCurrent = LinkCurrent(Word(s, kWordSATACaps2));
    id.SATAVersion = SATAVersion(Word(s, kWordTransport));
  }
  id.ATAVersion = ATAVersion(Word(s, kWordMajorVersion));

  id.Features = features(s);
  id.FormFactor = FormFactor(Word(s, kWordFormFactor));
  id.SMARTSupported = Bit(Word(s, kWordCommandSet1), 0);
  id.SMARTEnabled = Bit(Word(s, kWordEnabled1), 0);
  return id;
}

}  // namespace platterly::ata
