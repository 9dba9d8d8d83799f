// ATA commands over ATA PASS-THROUGH(16) (SAT-4 12.2.2) and the sector set a
// SMART reading over USB collects (ACS-3 7.12 IDENTIFY DEVICE, 7.45 SMART,
// 7.24 READ LOG EXT).
#include "sat/device.h"

#include "ata/bytes.h"
#include "ata/identify.h"
#include "sat/cdb.h"

namespace platterly::sat {
namespace {

constexpr std::uint8_t kIdentifyDevice = 0xEC;
constexpr std::uint8_t kSMART = 0xB0;
// SMART commands carry this signature in LBA mid and high (ACS-3 7.45.1).
constexpr std::uint8_t kSMARTLbaMid = 0x4F;
constexpr std::uint8_t kSMARTLbaHigh = 0xC2;
// These share the one SMART command code and go into the features register to tell the operations
// apart.
constexpr std::uint8_t kSMARTReadData = 0xD0;
constexpr std::uint8_t kSMARTReadThresholds = 0xD1;
constexpr std::uint8_t kSMARTExecuteOffline = 0xD4;
constexpr std::uint8_t kSMARTReadLog = 0xD5;
// Log addresses for kSMARTReadLog, passed in LBA low.
constexpr std::uint8_t kLogSummaryError = 0x01;
constexpr std::uint8_t kLogSelfTest = 0x06;

constexpr std::size_t kSector = 512;

base::Error InvalidCount(int count) { return base::Errorf("sat: invalid sector count {}", count); }

void Report(const Progress& progress, std::string_view message) {
  if (progress) progress(message);
}

}  // namespace

// Reads into a fresh buffer of sector_count * 512 bytes, which reaches the caller only if the
// command succeeds. The timeout is a parameter because identify and SMART reads each bring their
// own.
base::Result<smart::Bytes> Device::ATAIn(std::uint8_t command, std::uint8_t features,
                                         std::uint8_t lba_low, std::uint8_t lba_mid,
                                         std::uint8_t lba_high, int sector_count,
                                         Duration timeout) {
  // The count travels in one byte of the command block, so 256 would wrap to 0 in the cast below.
  if (sector_count < 1 || sector_count > 255) return base::Fail(InvalidCount(sector_count));
  smart::Bytes buf(static_cast<std::size_t>(sector_count) * kSector);
  const auto cdb = PassThroughIn(command, features, lba_low, lba_mid, lba_high,
                                 static_cast<std::uint8_t>(sector_count));
  if (auto ok = Command(cdb, buf, timeout); !ok) return base::Fail(withSense(ok.error()));
  return buf;
}

base::Result<void> Device::ATANonData(std::uint8_t command, std::uint8_t features,
                                      std::uint8_t lba_low, std::uint8_t lba_mid,
                                      std::uint8_t lba_high) {
  const auto cdb = PassThroughNonData(command, features, lba_low, lba_mid, lba_high);
  if (auto ok = Command(cdb, {}, kNonDataTimeout); !ok) return base::Fail(withSense(ok.error()));
  return base::Ok();
}

// Reads one sector. lba_low selects the log for kSMARTReadLog; the data and threshold reads pass
// 0.
base::Result<smart::Bytes> Device::SMARTIn(std::uint8_t feature, std::uint8_t lba_low) {
  return ATAIn(kSMART, feature, lba_low, kSMARTLbaMid, kSMARTLbaHigh, 1, kSMARTTimeout);
}

base::Result<smart::Bytes> Device::ReadLogExt(std::uint8_t log_address, std::uint16_t page,
                                              int sector_count) {
  // This command has a two-byte count, hence a wider range than in ATAIn; 65536 would wrap to 0.
  // The largest request allocates 65535 * 512 bytes, just under 32 MiB.
  if (sector_count < 1 || sector_count > 65535) return base::Fail(InvalidCount(sector_count));
  smart::Bytes buf(static_cast<std::size_t>(sector_count) * kSector);
  const auto cdb =
      PassThroughReadLogExt(log_address, page, static_cast<std::uint16_t>(sector_count));
  if (auto ok = Command(cdb, buf, kSMARTTimeout); !ok) return base::Fail(ok.error());
  return buf;
}

// The subcommand travels in LBA low and picks the kind of test. No data comes back here;
// ReadSectors fetches the self-test log separately.
base::Result<void> Device::StartSelfTest(std::uint8_t subcommand) {
  return ATANonData(kSMART, kSMARTExecuteOffline, subcommand, kSMARTLbaMid, kSMARTLbaHigh);
}

// A failure in the identify or SMART data steps ends the run, yet the sectors gathered so far come
// back beside the error, so IdentifyBytes is still filled when SMART is unsupported or disabled.
// Everything after DataBytes is optional and produces no error.
std::pair<Sectors, std::optional<base::Error>> Device::ReadSectors(const drivedb::DB& db,
                                                                   const Progress& progress) {
  Sectors s;
  Report(progress, "Reading identify data …");
  auto identify = ATAIn(kIdentifyDevice, 0, 0, 0, 0, 1, kIdentifyTimeout);
  if (!identify) {
    return {std::move(s),
            base::Errorf("IDENTIFY failed – the adapter probably does not support ATA "
                         "PASS-THROUGH: {}",
                         identify.error())};
  }
  // Parsing comes before the move into s, so identify data that cannot be parsed is not kept.
  auto id = ata::ParseIdentify(*identify);
  if (!id) return {std::move(s), base::Errorf("identify data: {}", id.error())};
  s.IdentifyBytes = std::move(*identify);

  if (!id->SMARTSupported) return {std::move(s), base::Error("drive does not support SMART")};
  if (!id->SMARTEnabled) return {std::move(s), base::Error("SMART is disabled on the drive")};

  Report(progress, "Reading SMART data …");
  auto data = SMARTIn(kSMARTReadData, 0);
  if (!data) return {std::move(s), base::Errorf("SMART READ DATA: {}", data.error())};
  if (!ata::ChecksumOK(*data)) return {std::move(s), base::Error("SMART data corrupt (checksum)")};
  s.DataBytes = std::move(*data);

  // Thresholds that cannot be read or fail the checksum leave ThresholdBytes as it was, and the
  // reading goes on.
  if (auto thresholds = SMARTIn(kSMARTReadThresholds, 0); thresholds && ata::ChecksumOK(*thresholds)) {
    s.ThresholdBytes = std::move(*thresholds);
  }
  if (auto log = SMARTIn(kSMARTReadLog, kLogSelfTest)) s.SelfTestBytes = std::move(*log);
  if (auto log = SMARTIn(kSMARTReadLog, kLogSummaryError)) s.ErrorBytes = std::move(*log);

  Report(progress, "Reading device statistics …");
  const auto family = db.Lookup(id->Model, id->Firmware).Family;
  // The callback lets the collector issue ReadLogExt on this device. What it gathers goes into
  // s.Extra, and the return below reports success either way.
  ata::CollectExtraLogs(
      [this](std::uint8_t log, std::uint16_t page, int count) { return ReadLogExt(log, page, count); },
      id->Model, family, s.Extra);
  return {std::move(s), std::nullopt};
}

}  // namespace platterly::sat
