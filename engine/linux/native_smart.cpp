/*
 * Reads a disk's SMART data by sending it ATA or NVMe commands and decodes the answers.
 * find_smart_service derives the protocol and the device node from the disk's sysfs path; ata_read
 * or nvme_read then fills buffers owned by NativeSMART::ReadNative, which copies them into a
 * NativeData for DecodeNative. Reader::Read ties these together and turns to smartctl if the
 * native read fails. The readers set a stage before each step, so that an error can say which one
 * failed. Self-tests take the same lookup but send a single command.
 */
#include "linux/native_smart.h"

#include <cerrno>
#include <filesystem>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "ata/decode.h"
#include "base/error.h"
#include "nvme/decode.h"
#include "system/system.h"
#include "system/texts.h"

namespace platterly::linux {

const char kNoSMARTDriver[] = "no SMART-capable driver for this disk";

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kSector = 512;
// Limits the device statistics to 8 * 512 = 4096 bytes. ata_read requires a buffer of that size,
// so the two must change together.
constexpr int kMaxDevStatPages = 8;

// ATA commands and SMART subcommands (ACS-4: IDENTIFY DEVICE ECh; SMART B0h
// with the signature 4Fh/C2h in LBA (15:8)/(23:16) and the subcommand in
// FEATURES, table "SMART Feature register values").
constexpr std::uint8_t kIdentifyDevice = 0xEC;
constexpr std::uint8_t kSMART = 0xB0;
constexpr std::uint8_t kReadData = 0xD0;
constexpr std::uint8_t kReadThresholds = 0xD1;
constexpr std::uint8_t kExecuteOffLine = 0xD4;
constexpr std::uint8_t kReadLog = 0xD5;
constexpr std::uint8_t kReturnStatus = 0xDA;
constexpr std::uint64_t kSMARTSignature = 0xC24F00;  // LBA high C2h, mid 4Fh

// SMART log addresses (ACS-4 "Log address definitions").
constexpr std::uint8_t kLogDirectory = 0x00;
constexpr std::uint8_t kSummaryErrorLog = 0x01;
constexpr std::uint8_t kDeviceStatistics = 0x04;
constexpr std::uint8_t kSelfTestLog = 0x06;

// Off-line data collection capability (byte 367) and SMART error logging
// capability (byte 370) of the SMART READ DATA sector (ACS-4 table "Device
// SMART data structure").
constexpr std::size_t kOffLineCapability = 367;
constexpr std::uint8_t kSelfTestSupported = 0x10;
constexpr std::size_t kErrorLoggingCapability = 370;
constexpr std::uint8_t kErrorLoggingSupported = 0x01;

// The signature leaves LBA (7:0) free for the log address or self-test subcommand: log 06h gives
// the LBA C24F06h. A count of 0 is for commands that transfer no data.
ATATaskFile SMARTCommand(std::uint8_t feature, std::uint8_t lba_low, std::uint16_t count) {
  ATATaskFile t;
  t.command = kSMART;
  t.features = feature;
  t.lba = kSMARTSignature | lba_low;
  t.count = count;
  return t;
}

Code ReadSectors(ATACommands& dev, const ATATaskFile& t, std::span<std::uint8_t> buf) {
  return dev.Execute(t, buf, nullptr);
}

// SMART RETURN STATUS answers in LBA (15:8)/(23:16): 4Fh/C2h when no
// threshold is exceeded, F4h/2Ch when one is (ACS-4, SMART RETURN STATUS
// "Normal Outputs"). Anything else is no verdict.
Code ReturnStatus(ATACommands& dev, bool* exceeded) {
  ATAOutputs out;
  // The command transfers no data; its answer is in the output registers, which is why this call
  // passes an ATAOutputs.
  if (Code c = dev.Execute(SMARTCommand(kReturnStatus, 0, 0), {}, &out); c != kReturnSuccess) return c;
  if (out.LBAMid() == 0x4F && out.LBAHigh() == 0xC2) {
    *exceeded = false;
    return kReturnSuccess;
  }
  if (out.LBAMid() == 0xF4 && out.LBAHigh() == 0x2C) {
    *exceeded = true;
    return kReturnSuccess;
  }
  // Returned as a failure so that ata_read leaves kHaveStatus clear and an unclear answer does not
  // pass for a healthy disk.
  return kReturnUnsupported;
}

// Accepts "ata" followed by digits alone: "ata1" matches, "ata" and "ata_port" do not.
bool IsATAPort(const std::string& c) {
  if (c.size() <= 3 || !c.starts_with("ata")) return false;
  return c.find_first_not_of("0123456789", 3) == std::string::npos;
}
// The same rule for USB buses: "usb2" matches, "usb" and "usbmisc" do not.
bool IsUSBBus(const std::string& c) {
  if (c.size() <= 3 || !c.starts_with("usb")) return false;
  return c.find_first_not_of("0123456789", 3) == std::string::npos;
}

// The system error behind a code, so that callers can test the reason
// (Is(err, std::errc::operation_not_permitted)) through any wrapping.
std::error_code SystemCode(Code code) {
  switch (code) {
    case kReturnNotPermitted: return std::make_error_code(std::errc::operation_not_permitted);
    case kReturnExclusiveAccess: return std::make_error_code(std::errc::device_or_resource_busy);
    case kReturnUnsupported: return std::make_error_code(std::errc::not_supported);
    case kReturnTimeout: return std::make_error_code(std::errc::timed_out);
    case kReturnError: return std::make_error_code(std::errc::io_error);
    default:
      // Codes from 1 to 4095 are taken as errno values. The generic category makes them comparable
      // with std::errc; what lies outside that range becomes a plain I/O error.
      if (code > 0 && code < 4096) return {static_cast<int>(code), std::generic_category()};
      return std::make_error_code(std::errc::io_error);
  }
}

// The stage affects only the text; the code attached for tests stays the same whichever step
// failed.
base::Error CodeError(Code code, int stage) {
  return base::Error::WithCode(IOReturnString(code, stage), SystemCode(code));
}

}  // namespace

std::string IOReturnString(Code code, int stage) {
  std::string_view name;
  switch (stage) {
    case kStageDriver: name = system::LinuxTexts.NativeOpenStage; break;
    case kStageInterface: name = "SMART interface"; break;
    case kStageIdentify: name = "identify data"; break;
    case kStageSMART: name = "SMART data"; break;
    default: name = "IOKit"; break;
  }
  std::string reason;
  switch (code) {
    case kReturnNotPermitted: reason = "not permitted"; break;
    case kReturnExclusiveAccess: reason = "device is opened exclusively by another program"; break;
    case kReturnUnsupported: reason = "not supported"; break;
    case kReturnTimeout: reason = "timeout"; break;
    default:
      // Uses the same errno range as SystemCode, so text and code agree. Other values are printed
      // as eight hex digits, 4096 as 0x00001000.
      reason = code > 0 && code < 4096 ? base::ErrnoText(static_cast<int>(code)) : fmt::format("0x{:08x}", code);
  }
  return fmt::format("{}: {}", name, reason);
}

// Returns an empty string, with *kind left at kKindNone, for a disk that gets no native access.
// For a partition the result is the node of its whole disk.
std::string find_smart_service(const std::string& sys_root, const std::string& dev_root,
                               const std::string& name, int* kind) {
  *kind = kKindNone;
  // The name must be a single path element, or the lookup below would leave the class/block
  // folder.
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) return "";
  std::error_code ec;
  // Entries in class/block are symbolic links into the device tree. Only the resolved path shows
  // the controllers and buses above the disk, which the loop below looks for.
  fs::path dir = fs::canonical(fs::path(sys_root) / "class" / "block" / name, ec);
  if (ec) return "";
  // Only a partition's folder has a "partition" file, and its parent is the whole disk: sda1
  // becomes sda.
  if (fs::exists(dir / "partition", ec)) dir = dir.parent_path();
  bool nvme = false, ata = false, usb = false;
  std::string previous;
  for (const fs::path& part : dir) {
    const std::string c = part.string();
    // A namespace sits below its controller (".../nvme/nvme0/nvme0n1"), or,
    // when the kernel joins the controllers of a multi-port subsystem, below
    // the subsystem (".../nvme-subsystem/nvme-subsys0/nvme0n1").
    if ((previous == "nvme" || previous == "nvme-subsystem") && c.starts_with("nvme")) nvme = true;
    if (IsATAPort(c)) ata = true;
    if (IsUSBBus(c)) usb = true;
    previous = c;
  }
  // Decided after the whole path has been seen, and ahead of the other two, so a USB component
  // rules the disk out whatever else the path contains.
  if (usb) return "";
  if (nvme) *kind = kKindNVMe;
  else if (ata) *kind = kKindATA;
  else return "";
  return dev_root + "/" + dir.filename().string();
}

// IDENTIFY DEVICE and SMART READ DATA must both succeed. The other reads are reported through bits
// in *have, and a buffer whose bit is clear must not be used.
Code ata_read(const ATAOpener& open, const std::string& service, std::span<std::uint8_t> identify,
              std::span<std::uint8_t> smart_data, std::span<std::uint8_t> thresholds,
              std::span<std::uint8_t> selftest_log, std::span<std::uint8_t> error_log,
              std::span<std::uint8_t> devstats, int* have, bool* exceeded, int* stage) {
  *have = 0;
  *exceeded = false;
  *stage = kStageDriver;
  // Checked before the device is opened, because calling first() on a span that is too short is
  // undefined behaviour.
  if (identify.size() < kSector || smart_data.size() < kSector || thresholds.size() < kSector ||
      selftest_log.size() < kSector || error_log.size() < kSector ||
      devstats.size() < kMaxDevStatPages * kSector)
    return kReturnError;
  auto dev = open(service);
  if (!dev) {
    *stage = dev.error().stage;
    // An opener that fails but reports kReturnSuccess must not look like a successful read.
    return dev.error().code != kReturnSuccess ? dev.error().code : kReturnError;
  }
  // A reference into what dev owns, so dev has to live until the last command is done.
  ATACommands& d = **dev;

  *stage = kStageIdentify;
  ATATaskFile id;
  id.command = kIdentifyDevice;
  id.count = 1;
  if (Code c = ReadSectors(d, id, identify.first(kSector)); c != kReturnSuccess) return c;

  *stage = kStageSMART;
  if (Code c = ReadSectors(d, SMARTCommand(kReadData, 0, 1), smart_data.first(kSector)); c != kReturnSuccess)
    return c;
  // Both capability bits come from the sector just read, so the optional logs cannot be requested
  // any earlier.
  const bool selftest_supported = (smart_data[kOffLineCapability] & kSelfTestSupported) != 0;
  const bool error_logging = (smart_data[kErrorLoggingCapability] & kErrorLoggingSupported) != 0;

  // Everything below is optional: a failure only leaves its bit clear.
  if (ReadSectors(d, SMARTCommand(kReadThresholds, 0, 1), thresholds.first(kSector)) == kReturnSuccess)
    *have |= kHaveThresholds;
  if (selftest_supported &&
      ReadSectors(d, SMARTCommand(kReadLog, kSelfTestLog, 1), selftest_log.first(kSector)) == kReturnSuccess)
    *have |= kHaveSelfTestLog;
  if (error_logging &&
      ReadSectors(d, SMARTCommand(kReadLog, kSummaryErrorLog, 1), error_log.first(kSector)) == kReturnSuccess)
    *have |= kHaveErrorLog;
  // A separate variable keeps *exceeded at false unless kHaveStatus is set with it.
  bool status_exceeded = false;
  if (ReturnStatus(d, &status_exceeded) == kReturnSuccess) {
    *have |= kHaveStatus;
    *exceeded = status_exceeded;
  }
  if (error_logging) {
    AlignedBuffer directory(kSector);
    auto dir = directory.span();
    // Without a full sector to read into, only the statistics are given up.
    if (dir.size() == kSector &&
        ReadSectors(d, SMARTCommand(kReadLog, kLogDirectory, 1), dir) == kReturnSuccess) {
      // The directory holds one 16-bit page count per log address.
      const int pages = dir[2 * kDeviceStatistics] | (dir[2 * kDeviceStatistics + 1] << 8);
      if (pages > 0) {
        // The same count sizes both the command and the buffer: 3 pages give 1536 bytes, and 256
        // pages are cut to 8, or 4096 bytes.
        const int count = std::min(pages, kMaxDevStatPages);
        auto target = devstats.first(static_cast<std::size_t>(count) * kSector);
        if (ReadSectors(d, SMARTCommand(kReadLog, kDeviceStatistics, static_cast<std::uint16_t>(count)),
                        target) == kReturnSuccess)
          *have |= kHaveDevStats;
      }
    }
  }
  return kReturnSuccess;
}

// Unlike ata_read this has no optional part: both the identify data and the health log must be
// read.
Code nvme_read(const NVMeOpener& open, const std::string& service, std::span<std::uint8_t> identify,
               std::span<std::uint8_t> health_log, int* stage) {
  *stage = kStageDriver;
  if (identify.size() < nvme::kIdentifySize || health_log.size() < nvme::kHealthLogSize) return kReturnError;
  auto dev = open(service);
  if (!dev) {
    *stage = dev.error().stage;
    return dev.error().code != kReturnSuccess ? dev.error().code : kReturnError;
  }
  *stage = kStageIdentify;
  Code c = (*dev)->Admin(IdentifyControllerCommand(), identify.first(nvme::kIdentifySize));
  if (c != kReturnSuccess) return c;
  *stage = kStageSMART;
  // The stage is already kStageSMART here, so a failure is not blamed on the identify step.
  return (*dev)->Admin(HealthLogCommand(), health_log.first(nvme::kHealthLogSize));
}

// Returns the result of sending the command, not of the test itself. The subcommand is not checked
// here; StartNativeSelfTest does that.
Code ata_selftest(const ATAOpener& open, const std::string& service, std::uint8_t sub) {
  auto dev = open(service);
  if (!dev) return dev.error().code != kReturnSuccess ? dev.error().code : kReturnError;
  // Subcommand in LBA (7:0): 1 short, 2 extended self-test in off-line
  // mode, 7Fh abort off-line mode self-test routine (ACS-4 table "SMART
  // EXECUTE OFF-LINE IMMEDIATE Subcommands"). A non-data command.
  return (*dev)->Execute(SMARTCommand(kExecuteOffLine, sub, 0), {}, nullptr);
}

// The caller's record is replaced only after a complete read; on failure it keeps its old
// contents.
base::Result<void> NativeSMART::ReadNative(const std::string& name, NativeData& record) const {
  int kind = kKindNone;
  const std::string service = find_smart_service(SysRoot, DevRoot, name, &kind);
  if (service.empty()) return base::Fail(base::Error(kNoSMARTDriver));
  if (kind == kKindATA) {
    AlignedBuffer identify(kSector), smart_data(kSector), thresholds(kSector), selftest(kSector),
        errors(kSector), devstats(kMaxDevStatPages * kSector);
    int have = 0, stage = 0;
    bool exceeded = false;
    const Code code = ata_read(OpenATA, service, identify.span(), smart_data.span(), thresholds.span(),
                               selftest.span(), errors.span(), devstats.span(), &have, &exceeded, &stage);
    if (code != kReturnSuccess) return base::Fail(CodeError(code, stage));
    // Copies the bytes out, because the aligned buffers are freed when this function returns.
    const auto bytes = [](AlignedBuffer& b) { return smart::Bytes(b.span().begin(), b.span().end()); };
    NativeData r;
    r.ATAIdentify = bytes(identify);
    r.ATASmartData = bytes(smart_data);
    // A log that was not read stays an empty optional, so DecodeNative can tell "not available"
    // from a sector of zeros.
    if (have & kHaveThresholds) r.ATAThresholds = bytes(thresholds);
    if (have & kHaveSelfTestLog) r.ATASelfTestLog = bytes(selftest);
    if (have & kHaveErrorLog) r.ATAErrorLog = bytes(errors);
    if (have & kHaveStatus) {
      // Set together with the verdict: without StatusKnown, a false ThresholdExceeded says nothing
      // about the disk.
      r.StatusKnown = true;
      r.ThresholdExceeded = exceeded;
    }
    if (have & kHaveDevStats) r.DevStats = bytes(devstats);
    record = std::move(r);
    return base::Ok();
  }
  if (kind == kKindNVMe) {
    AlignedBuffer identify(nvme::kIdentifySize), log(nvme::kHealthLogSize);
    int stage = 0;
    const Code code = nvme_read(OpenNVMe, service, identify.span(), log.span(), &stage);
    if (code != kReturnSuccess) return base::Fail(CodeError(code, stage));
    NativeData r;
    r.NVMe = true;
    r.NVMeIdentify.assign(identify.span().begin(), identify.span().end());
    r.NVMeHealthLog.assign(log.span().begin(), log.span().end());
    record = std::move(r);
    return base::Ok();
  }
  return base::Fail(base::Error(kNoSMARTDriver));
}

base::Result<void> NativeSMART::StartNativeSelfTest(const std::string& name, std::uint8_t type) const {
  // Refusals before anything is sent say so by their identity: the command
  // layer names a refused abort only when the drive itself refused it.
  auto not_sent = [](std::string message) {
    return base::Fail(base::Error(std::move(message), {system::ErrSelfTestNotSent}));
  };
  // Tested before the disk is looked up, so a wrong subcommand is refused for any name.
  if (type != kSubShort && type != kSubExtended && type != kSubAbort)
    return not_sent(fmt::format("self-test subcommand {} is not one of 1, 2 and 127", type));
  int kind = kKindNone;
  const std::string service = find_smart_service(SysRoot, DevRoot, name, &kind);
  if (service.empty()) return not_sent(kNoSMARTDriver);
  if (kind == kKindATA) {
    const Code code = ata_selftest(OpenATA, service, type);
    if (code != kReturnSuccess) return base::Fail(CodeError(code, kStageSMART));
    return base::Ok();
  }
  // Refused without opening the device; ErrSelfTestNotSent tells the caller that the drive had no
  // part in it.
  if (kind == kKindNVMe) return not_sent(std::string(system::LinuxTexts.NVMeSelfTestRefusal));
  return not_sent(kNoSMARTDriver);
}

// Changes the record: device statistics read natively are split into record.ExtraLogs, which is
// created if needed.
base::Result<smart::Data> DecodeNative(const drivedb::DB& db, NativeData& record) {
  // The lambda gathers the NVMe and ATA results in one place, so that Source is set once for both.
  base::Result<smart::Data> r = [&]() -> base::Result<smart::Data> {
    if (record.NVMe) return nvme::Decode(record.NVMeIdentify, record.NVMeHealthLog);
    if (record.DevStats) {
      // Extra logs already in the record are kept, and the statistics are added to the same
      // object.
      if (!record.ExtraLogs) record.ExtraLogs.emplace();
      ata::SplitSMARTDevStats(*record.DevStats, *record.ExtraLogs);
    }
    // A lasting empty object for records without extra logs.
    static const ata::ExtraLogs kNoLogs;
    // A missing sector is passed as an empty span. The spans point into the record, which outlives
    // the call to Decode.
    const auto opt = [](const std::optional<smart::Bytes>& b) { return b ? ata::Span(*b) : ata::Span(); };
    auto d = ata::Decode(db, record.ATAIdentify, record.ATASmartData, opt(record.ATAThresholds),
                         opt(record.ATASelfTestLog), opt(record.ATAErrorLog),
                         record.ExtraLogs ? *record.ExtraLogs : kNoLogs);
    // The sense is reversed: Status holds true when no threshold is exceeded. Without a verdict
    // from the drive, SmartStatus is left as Decode set it.
    if (d && record.StatusKnown) d->SmartStatus = smart::Status{!record.ThresholdExceeded};
    return d;
  }();
  if (!r) return r;
  r->Source = std::string(system::LinuxTexts.NativeSource);
  return r;
}

// Tries the native reader first and smartctl second. Once the native read succeeds its decoding
// result is final, even if that is an error; smartctl is asked only when the read failed or no
// native reader is set.
base::Result<smart::Data> Reader::Read(const base::Context& ctx, const std::string& name) const {
  base::Error pending(kNoSMARTDriver);
  if (Native) {
    NativeData record;
    base::Result<void> r = Native(name, record);
    if (r) return DecodeNative(DB, record);
    // Kept so that the final error gives the reason the native read failed.
    pending = r.error();
  }
  if (!Smartctl.Path.empty()) {
    smartctl::Parsed p = Smartctl.Read(ctx, name);
    // smartctl output without SMART data does not count as an answer; the caller then gets the
    // pending error.
    if (p.Data && p.Data->HasSMART()) return std::move(*p.Data);
  }
  return base::Fail(pending);
}

}  // namespace platterly::linux
