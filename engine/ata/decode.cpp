// Sector layouts: "Device SMART data structure" and "Device SMART thresholds
// data structure" as ATA/ATAPI-7 and ATA8-ACS define them (the attribute
// entries themselves are vendor specific; every drive uses the 12-byte form
// read here), ACS-3 Annex A "SMART Self-Test log" (06h) and "Summary SMART
// Error log" (01h).
#include "ata/decode.h"

#include <array>
#include <map>
#include <string_view>

#include <fmt/format.h>

namespace platterly::ata {

namespace {

// SMART READ DATA / READ THRESHOLDS: 30 entries of 12 bytes from byte 2.
constexpr std::size_t kAttrFirst = 2;
constexpr std::size_t kAttrSize = 12;
constexpr std::size_t kAttrCount = 30;
static_assert(kAttrFirst + kAttrSize * kAttrCount == 362);
// Attribute entry: ID, flags (2), value, worst, raw (6), reserved.
constexpr std::size_t kAttrFlags = 1;
constexpr std::size_t kAttrValue = 3;
constexpr std::size_t kAttrWorst = 4;
constexpr std::size_t kAttrRaw = 5;
constexpr std::size_t kAttrRawBytes = 7;  // six raw bytes and the reserved byte
static_assert(kAttrRaw + kAttrRawBytes == kAttrSize);
// Thresholds entry: ID, threshold.
constexpr std::size_t kThreshValue = 1;

// SMART data sector: self-test state and polling times.
constexpr std::size_t kSelfTestStatus = 363;
constexpr std::size_t kShortPolling = 372;
constexpr std::size_t kExtendedPolling = 373;
constexpr std::size_t kExtendedPollingWord = 375;  // 375-376, when byte 373 is FFh
static_assert(kExtendedPollingWord + 2 <= kSectorSize);

// Self-test log: 21 descriptors of 24 bytes from byte 2; byte 508 the index
// (1-21) of the newest.
constexpr std::size_t kLogFirst = 2;
constexpr std::size_t kLogEntrySize = 24;
constexpr std::size_t kLogEntries = 21;
constexpr std::size_t kLogIndex = 508;
static_assert(kLogFirst + kLogEntrySize * kLogEntries == 506);
static_assert(kLogIndex < kSectorSize - 1);  // the checksum is byte 511

// Summary error log: device error count at bytes 452-453.
constexpr std::size_t kErrorCount = 452;
static_assert(kErrorCount + 2 < kSectorSize);

// Attribute thresholds 0 ("always passing") and 254/255 (never failing by
// convention of the vendors) mark nothing.
constexpr bool Marking(int t) { return t >= 1 && t <= 253; }

// The largest power-on hour count accepted from attribute 9: larger values
// come from vendors that pack other counters into the upper raw bytes.
constexpr std::int64_t kMaxPowerOnHours = 16'777'215;

constexpr std::array<std::string_view, 16> kStatusTexts = {
    "Completed without error",
    "Aborted by host",
    "Interrupted (host reset)",
    "Fatal or unknown error",
    "Completed: unknown failure",
    "Completed: electrical failure",
    "Completed: servo/seek failure",
    "Completed: read failure",
    "Completed: handling damage",
    "Unknown status 9",
    "Unknown status 10",
    "Unknown status 11",
    "Unknown status 12",
    "Unknown status 13",
    "Unknown status 14",
    "Self-test in progress",
};

constexpr std::uint8_t kInProgress = 0xF;

}  // namespace

std::string SelfTestTypeName(std::uint8_t number) {
  switch (number) {
    case 1: return "Short offline";
    case 2: return "Extended offline";
    case 3: return "Conveyance offline";
    case 4: return "Selective offline";
    case 127: return "Abort offline test";
    case 129: return "Short captive";
    case 130: return "Extended captive";
    case 131: return "Conveyance captive";
    case 132: return "Selective captive";
    default: return fmt::format("type 0x{:02X}", number);
  }
}

std::string SelfTestStatusText(std::uint8_t status) {
  return std::string(kStatusTexts[status >> 4]);
}

std::optional<smart::SelfTestState> SelfTestState(Span smart_data) {
  if (smart_data.size() < kSectorSize) return std::nullopt;
  smart::SelfTestState state;
  auto& status = state.SelfTest.Status;
  const std::uint8_t value = smart_data[kSelfTestStatus];
  status.Value = value;
  status.String = SelfTestStatusText(value);
  if ((value >> 4) == kInProgress) status.RemainingPercent = (value & 0xF) * 10;
  auto& polling = state.SelfTest.PollingMinutes;
  polling.Short = smart_data[kShortPolling];
  polling.Extended = smart_data[kExtendedPolling];
  if (polling.Extended == 0xFF) polling.Extended = U16(smart_data, kExtendedPollingWord);
  return state;
}

std::vector<smart::SelfTest> parseSelfTestLog(Span log) {
  std::vector<smart::SelfTest> out;
  const std::size_t index = U8(log, kLogIndex);
  if (index == 0 || index > kLogEntries) return out;
  for (std::size_t j = 0; j < kLogEntries; ++j) {
    // Newest first: index-1, index-2, ..., wrapping from entry 0 to entry 20.
    const std::size_t e = (index - 1 + kLogEntries - j) % kLogEntries;
    const std::size_t at = kLogFirst + kLogEntrySize * e;
    const std::uint8_t number = U8(log, at);
    const std::uint8_t status = U8(log, at + 1);
    if (number == 0 && status == 0) continue;
    smart::SelfTest t;
    t.Type.String = SelfTestTypeName(number);
    t.Status.String = SelfTestStatusText(status);
    const int nibble = status >> 4;
    if (nibble == 0) {
      t.Status.Passed = true;
    } else if (nibble >= 3 && nibble <= 8) {
      t.Status.Passed = false;
    }
    t.LifetimeHours = U16(log, at + 2);
    out.push_back(std::move(t));
  }
  return out;
}

void decodeAttributes(smart::Data& d, Span smart_data, Span thresholds,
                      const drivedb::AttrDefs& defs) {
  if (smart_data.size() < kSectorSize) return;
  const bool have_thresholds = ChecksumOK(thresholds);
  std::map<int, int> thresh;
  if (have_thresholds) {
    for (std::size_t i = 0; i < kAttrCount; ++i) {
      const std::size_t at = kAttrFirst + kAttrSize * i;
      if (thresholds[at] == 0) continue;
      thresh[thresholds[at]] = thresholds[at + kThreshValue];
    }
  }

  bool failing = false;
  for (std::size_t i = 0; i < kAttrCount; ++i) {
    const Span entry = smart_data.subspan(kAttrFirst + kAttrSize * i, kAttrSize);
    const int id = entry[0];
    if (id == 0) continue;

    std::string format = "raw48";
    std::string name = "Unknown_Attribute";
    if (auto it = defs.find(id); it != defs.end()) {
      format = it->second.Format;
      name = it->second.Name;
    }
    const drivedb::Raw raw = drivedb::RawValue(format, entry.subspan(kAttrRaw, kAttrRawBytes));

    smart::Attr a;
    a.ID = id;
    a.Name = std::move(name);
    a.Value = entry[kAttrValue];
    a.Worst = entry[kAttrWorst];
    a.Flags.Prefailure = Bit(U16(entry, kAttrFlags), 0);
    a.Raw.Value = raw.Value;
    a.Raw.String = raw.String;

    if (auto it = thresh.find(id); it != thresh.end()) {
      const int t = it->second;
      a.Thresh = t;
      if (Marking(t) && a.Value <= t) {
        a.WhenFailed = "now";
        if (a.Flags.Prefailure) failing = true;
      } else if (Marking(t) && a.Worst <= t) {
        a.WhenFailed = "past";
      }
    }

    // Key values. A later entry overwrites an earlier one; 190 (airflow)
    // only stands in while no temperature is known, so 194 wins either way.
    const std::int64_t n = raw.Value;
    if (id == 9 && a.Name.starts_with("Power_On") && n <= kMaxPowerOnHours) {
      d.PowerOnTime = smart::PowerOnTime{.Hours = n, .Minutes = 0};
    } else if (id == 12) {
      d.PowerCycleCount = n;
    } else if ((id == 194 || (id == 190 && !d.Temperature)) && n >= 1 && n <= 99) {
      d.Temperature = smart::Temperature{.Current = n};
    }
    d.AtaSmartAttributes.Table.push_back(std::move(a));
  }
  if (have_thresholds) d.SmartStatus = smart::Status{.Passed = !failing};
}

base::Result<smart::Data> Decode(const drivedb::DB& db, Span identify, Span smart_data,
                                 Span thresholds, Span selftest_log, Span error_log,
                                 const ExtraLogs& extra) {
  auto id = ParseIdentify(identify);
  if (!id) return base::Fail(id.error());

  smart::Data d;
  d.ModelName = id->Model;
  d.SerialNumber = id->Serial;
  d.FirmwareVersion = id->Firmware;
  d.Device.Protocol = "ATA";
  d.UserCapacity.Bytes = smart::SatMul(id->UserSectors, id->LogicalSectorSize);
  d.LogicalBlockSize = id->LogicalSectorSize;
  d.RotationRate = id->RotationRate;
  d.FormFactor.Name = id->FormFactor;
  d.AtaVersion.String = id->ATAVersion;
  d.Features = id->Features;
  if (!id->LinkMax.empty()) {
    d.SataVersion.String = id->SATAVersion;
    d.InterfaceSpeed.Max.String = id->LinkMax;
    d.InterfaceSpeed.Current.String = id->LinkCurrent;
  }

  auto keep = [&d](const char* key, Span sector) {
    if (!sector.empty()) d.Raw[key] = smart::Bytes(sector.begin(), sector.end());
  };
  keep(smart::kRawATAIdentify, identify);
  keep(smart::kRawATASmartData, smart_data);
  keep(smart::kRawATAThresholds, thresholds);
  keep(smart::kRawATASelfTestLog, selftest_log);
  keep(smart::kRawATAErrorLog, error_log);
  for (const auto& [key, bytes] : extra) d.Raw[key] = bytes;

  drivedb::LookupResult found = db.Lookup(d.ModelName, d.FirmwareVersion);
  d.ModelFamily = found.Family;
  d.DBWarning = found.Warning;

  auto [stats, farm] = ParseExtraLogs(extra);
  d.DevStats = std::move(stats);
  d.Farm = std::move(farm);

  // The SMART data checksum is not tested here: the USB reader tests it when
  // it fetches the sector, and native readers hand over what the drive gave.
  if (smart_data.size() >= kSectorSize) {
    decodeAttributes(d, smart_data, thresholds, found.Defs);
    d.AtaSmartData = SelfTestState(smart_data);
  }
  if (ChecksumOK(selftest_log)) d.AtaSmartSelfTestLog.Standard.Table = parseSelfTestLog(selftest_log);
  if (ChecksumOK(error_log)) d.AtaSmartErrorLog.Summary.Count = U16(error_log, kErrorCount);
  return d;
}

}  // namespace platterly::ata
