// Layouts: ACS-3 Annex A, "General Purpose Log Directory" (log 00h: word n is
// the page count of log n) and "Device Statistics log" (log 04h) with its
// pages 00h "List of supported pages", 01h "General Statistics", 03h
// "Rotating Media Statistics", 04h "General Errors Statistics", 05h
// "Temperature Statistics" and 07h "Solid State Device Statistics". The FARM
// log (A6h) is Seagate's Field Accessible Reliability Metrics log; its
// entries are the ones Seagate documents for the ATA form of the log.
#include "ata/extra_logs.h"

#include <cstdint>
#include <set>

#include <re2/re2.h>

#include "smart/data.h"

namespace platterly::ata {

namespace {

constexpr std::uint8_t kLogDirectory = 0x00;
constexpr std::uint8_t kLogDevStats = 0x04;
constexpr std::uint8_t kLogFarm = 0xA6;
// Log-directory words: the page counts of logs 04h and A6h.
constexpr std::size_t kDirWordDevStats = kLogDevStats;
constexpr std::size_t kDirWordFarm = kLogFarm;
static_assert(kDirWordFarm * 2 + 1 < kSectorSize);

// Device-statistics page header: bytes 0-1 revision, byte 2 page number.
constexpr std::uint16_t kDevStatRevision = 1;
constexpr std::size_t kDevStatPageByte = 2;
// Page 00h: byte 8 the number of listed pages, bytes 9... their numbers.
constexpr std::size_t kSupportedCountByte = 8;
constexpr std::size_t kSupportedListByte = 9;
// A statistic's flags byte (byte 7): bit 7 supported, bit 6 valid.
constexpr std::uint8_t kStatSupportedValid = 0xC0;
constexpr std::size_t kStatSize = 8;

// FARM: 8-byte entries, counted only with C0h in the top byte.
constexpr std::uint8_t kFarmEntryValid = 0xC0;
constexpr std::uint64_t kFarmSignature = 0x4641524D4552;  // "FARMER"
constexpr std::size_t kFarmPageNumber = 0;
constexpr std::size_t kFarmSerial1 = 2;
constexpr std::size_t kFarmSerial2 = 3;
constexpr std::size_t kFarmPowerOnHours = 19;
constexpr std::size_t kFarmSpindleHours = 20;
constexpr std::size_t kFarmHeadFlightHours = 21;
constexpr std::size_t kFarmPowerCycles = 23;
constexpr std::size_t kFarmRecording = 42;
constexpr std::size_t kFarmAssembled = 45;
static_assert(kFarmAssembled * 8 + 7 < kSectorSize);
// The drive-information page of a FARM log of F pages is page F / 6.
constexpr std::uint16_t kFarmPagesPerSection = 6;

// One decoded statistic: page, byte offset, value width, signed, target.
struct StatDef {
  int page;
  std::size_t offset;
  std::size_t width;
  bool is_signed;
  std::optional<std::int64_t> smart::DevStats::*field;
};

constexpr StatDef kStats[] = {
    // 01h General Statistics
    {1, 8, 4, false, &smart::DevStats::PowerOnResets},
    {1, 16, 4, false, &smart::DevStats::PowerOnHours},
    {1, 24, 6, false, &smart::DevStats::LogicalSectorsWritten},
    {1, 40, 6, false, &smart::DevStats::LogicalSectorsRead},
    // 03h Rotating Media Statistics
    {3, 8, 4, false, &smart::DevStats::SpindleHours},
    {3, 16, 4, false, &smart::DevStats::HeadFlyingHours},
    {3, 24, 4, false, &smart::DevStats::HeadLoadEvents},
    {3, 32, 4, false, &smart::DevStats::ReallocatedSectors},
    // 04h General Errors Statistics
    {4, 8, 4, false, &smart::DevStats::ReportedUncorrectable},
    // 05h Temperature Statistics (°C as signed bytes)
    {5, 8, 1, true, &smart::DevStats::CurrentTemp},
    {5, 32, 1, true, &smart::DevStats::HighestTemp},
    {5, 40, 1, true, &smart::DevStats::LowestTemp},
    {5, 80, 4, false, &smart::DevStats::OverTempMinutes},
    {5, 88, 1, true, &smart::DevStats::MaxOperatingTemp},
    // 07h Solid State Device Statistics
    {7, 8, 1, false, &smart::DevStats::EnduranceUsedPercent},
};

// Every statistic lies inside one page and is at most seven value bytes wide.
constexpr bool StatsFitInPage() {
  for (const StatDef& def : kStats) {
    if (def.offset % kStatSize != 0 || def.offset + kStatSize > kSectorSize || def.width > 7) {
      return false;
    }
  }
  return true;
}
static_assert(StatsFitInPage());

base::Result<smart::Bytes> ReadOne(const LogReader& read, std::uint8_t log, std::uint16_t page) {
  if (!read) return base::Fail(base::Error("no log reader"));
  return read(log, page, 1);
}

const smart::Bytes* Find(const ExtraLogs& logs, const std::string& key) {
  auto it = logs.find(key);
  return it == logs.end() ? nullptr : &it->second;
}

}  // namespace

bool validDevStatPage(Span data, int page) {
  return data.size() >= kSectorSize && U16(data, 0) == kDevStatRevision &&
         U8(data, kDevStatPageByte) == page;
}

std::optional<std::uint64_t> devstatValue(Span page, std::size_t offset, std::size_t width) {
  if (offset > page.size() || page.size() - offset < kStatSize) return std::nullopt;
  if ((page[offset + 7] & kStatSupportedValid) != kStatSupportedValid) return std::nullopt;
  return LE(page, offset, width);
}

std::uint64_t farmField(Span sector, std::size_t k) {
  if (k > sector.size() / 8) return 0;
  const std::size_t offset = 8 * k;
  if (sector.size() - offset < 8) return 0;
  if (sector[offset + 7] != kFarmEntryValid) return 0;
  return LE(sector, offset, 7);
}

std::uint64_t FarmSwap(std::uint64_t v) {
  return ((v & 0x0000FFFF0000FFFFull) << 16) | ((v >> 16) & 0x0000FFFF0000FFFFull);
}

std::string farmASCII(std::uint64_t v) {
  std::string out;
  for (int shift = 56; shift >= 0; shift -= 8) {
    const auto c = static_cast<std::uint8_t>(v >> shift);
    if (c >= 0x20 && c <= 0x7E) out.push_back(static_cast<char>(c));
  }
  return out;
}

bool IsSeagate(std::string_view model, std::string_view family) {
  if (family.size() >= 7 && family.starts_with("Seagate")) return true;
  static const RE2 kModel("^ST[0-9]{3,5}[A-Z]{2}[A-Z0-9]{3,5}(-.*)?$");
  return RE2::FullMatch(re2::StringPiece(model.data(), model.size()), kModel);
}

void CollectExtraLogs(const LogReader& read, std::string_view model, std::string_view family,
                      ExtraLogs& logs) {
  auto dir = ReadOne(read, kLogDirectory, 0);
  if (!dir || dir->size() < kSectorSize) return;
  const Span directory(*dir);

  const std::uint16_t devstat_pages = Word(directory, kDirWordDevStats);
  if (devstat_pages > 0) {
    if (auto page0 = ReadOne(read, kLogDevStats, 0)) {
      std::set<int> supported;
      if (validDevStatPage(*page0, 0)) {
        const Span p(*page0);
        const std::size_t count = U8(p, kSupportedCountByte);
        for (std::size_t i = 0; i < count; ++i) {
          const std::size_t at = kSupportedListByte + i;
          if (at >= p.size()) break;
          supported.insert(p[at]);
        }
      }
      logs[smart::RawDevStatKey(0)] = std::move(*page0);
      for (int page : extraLogPages) {
        if (!supported.contains(page) || page >= devstat_pages) continue;
        if (auto data = ReadOne(read, kLogDevStats, static_cast<std::uint16_t>(page))) {
          logs[smart::RawDevStatKey(page)] = std::move(*data);
        }
      }
    }
  }

  const std::uint16_t farm_pages = Word(directory, kDirWordFarm);
  if (farm_pages >= kFarmPagesPerSection && IsSeagate(model, family)) {
    auto header = ReadOne(read, kLogFarm, 0);
    if (!header) return;
    auto info = ReadOne(read, kLogFarm, farm_pages / kFarmPagesPerSection);
    if (!info) return;
    logs[smart::kRawFarmPage0] = std::move(*header);
    logs[smart::kRawFarmPage1] = std::move(*info);
  }
}

void SplitSMARTDevStats(Span log, ExtraLogs& logs) {
  for (std::size_t i = 0; i < log.size() / kSectorSize; ++i) {
    const Span sector = log.subspan(i * kSectorSize, kSectorSize);
    if (i > 255 || !validDevStatPage(sector, static_cast<int>(i))) continue;
    logs[smart::RawDevStatKey(static_cast<int>(i))] = smart::Bytes(sector.begin(), sector.end());
  }
}

std::optional<smart::DevStats> ParseDevStats(const std::map<int, Span>& pages) {
  smart::DevStats stats;
  bool any = false;
  for (const StatDef& def : kStats) {
    auto it = pages.find(def.page);
    if (it == pages.end() || !validDevStatPage(it->second, def.page)) continue;
    auto value = devstatValue(it->second, def.offset, def.width);
    if (!value) continue;
    stats.*def.field = def.is_signed ? std::int64_t{static_cast<std::int8_t>(*value)}
                                     : smart::SatFromU64(*value);
    any = true;
  }
  if (!any) return std::nullopt;
  return stats;
}

std::optional<smart::Farm> ParseFarm(Span header, Span drive_info) {
  // The signature entry must count: C0h in its top byte, "FARMER" below.
  if (farmField(header, 0) != kFarmSignature) return std::nullopt;
  if (farmField(drive_info, kFarmPageNumber) != 1) return std::nullopt;

  smart::Farm farm;
  farm.PowerOnHours = smart::SatFromU64(farmField(drive_info, kFarmPowerOnHours));
  farm.SpindleHours = smart::SatFromU64(farmField(drive_info, kFarmSpindleHours));
  farm.HeadFlightHours = smart::SatFromU64(farmField(drive_info, kFarmHeadFlightHours));
  farm.PowerCycles = smart::SatFromU64(farmField(drive_info, kFarmPowerCycles));

  std::string serial = farmASCII(FarmSwap(farmField(drive_info, kFarmSerial1))) +
                       farmASCII(FarmSwap(farmField(drive_info, kFarmSerial2)));
  const auto first = serial.find_first_not_of(' ');
  const auto last = serial.find_last_not_of(' ');
  farm.Serial = first == std::string::npos ? "" : serial.substr(first, last - first + 1);

  // An entry that does not count reads 0, which names no recording method
  // and holds no digits, so both fields stay empty for it.
  switch (farmField(drive_info, kFarmRecording) & 0x3) {
    case 1: farm.Recording = "SMR"; break;
    case 2: farm.Recording = "CMR"; break;
    default: break;
  }

  const std::uint64_t assembled = farmField(drive_info, kFarmAssembled);
  std::string digits;
  for (int i = 0; i < 7; ++i) {  // the seven value bytes, least significant first
    const auto c = static_cast<char>((assembled >> (8 * i)) & 0xFF);
    if (c >= '0' && c <= '9') digits.push_back(c);
  }
  if (digits.size() == 4) {
    farm.Assembled = "20" + digits.substr(0, 2) + ", week " + digits.substr(2, 2);
  }
  return farm;
}

std::pair<std::optional<smart::DevStats>, std::optional<smart::Farm>> ParseExtraLogs(
    const ExtraLogs& logs) {
  std::map<int, Span> pages;
  for (int page : extraLogPages) {
    if (const smart::Bytes* data = Find(logs, smart::RawDevStatKey(page))) pages[page] = *data;
  }
  std::optional<smart::Farm> farm;
  if (const smart::Bytes* header = Find(logs, smart::kRawFarmPage0)) {
    const smart::Bytes* info = Find(logs, smart::kRawFarmPage1);
    farm = ParseFarm(*header, info ? Span(*info) : Span());
  }
  return {ParseDevStats(pages), std::move(farm)};
}

}  // namespace platterly::ata
