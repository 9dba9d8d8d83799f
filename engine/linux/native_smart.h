// Native SMART on Linux: the SMART data of SATA drives behind libata (ATA
// PASS-THROUGH over SG_IO) and of NVMe drives (admin ioctl), read by the
// engine itself, with smartctl as the fallback. The four native functions
// (find_smart_service, ata_read, nvme_read, ata_selftest) are the same as on
// the platform the product was drawn for; they talk to drives only through
// the seams of sgio.h. USB disks are not read here (their SMART goes through
// a USB session of their own).
//
// Everything needs root (CAP_SYS_RAWIO for SG_IO, CAP_SYS_ADMIN for the NVMe
// admin ioctl); without it a read fails with "... not permitted".
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "ata/extra_logs.h"
#include "base/context.h"
#include "base/error.h"
#include "drivedb/drivedb.h"
#include "linux/sgio.h"
#include "smart/data.h"
#include "smartctl/smartctl.h"

namespace platterly::linux {

// The native readout, filled by ReadNative.
struct NativeData {
  bool NVMe = false;              // read through the NVMe admin interface
  smart::Bytes NVMeIdentify;      // 4096 bytes of IDENTIFY CONTROLLER data
  smart::Bytes NVMeHealthLog;     // 512 bytes of the SMART / health log
  smart::Bytes ATAIdentify;       // 512 bytes of IDENTIFY DEVICE
  smart::Bytes ATASmartData;      // 512 bytes of SMART READ DATA
  std::optional<smart::Bytes> ATAThresholds;   // absent when that read failed
  std::optional<smart::Bytes> ATASelfTestLog;  // log 06h; absent when not read
  std::optional<smart::Bytes> ATAErrorLog;     // log 01h; absent when not read
  std::optional<ata::ExtraLogs> ExtraLogs;     // absent here; DecodeNative fills it
  std::optional<smart::Bytes> DevStats;  // 4096 bytes, up to 8 pages of log 04h
  bool StatusKnown = false;        // SMART RETURN STATUS gave a verdict
  bool ThresholdExceeded = false;  // ... and it was "threshold exceeded"
};

// Stages of the native functions, in the order a read passes them.
inline constexpr int kStageDriver = 1;     // opening the device (IOKit's "driver plug-in")
inline constexpr int kStageInterface = 2;  // "SMART interface": the pass-through
inline constexpr int kStageIdentify = 3;   // "identify data"
inline constexpr int kStageSMART = 4;      // "SMART data"

// Kinds of SMART service.
inline constexpr int kKindNone = 0;
inline constexpr int kKindATA = 1;
inline constexpr int kKindNVMe = 2;

// have-bits of ata_read.
inline constexpr int kHaveThresholds = 1;
inline constexpr int kHaveSelfTestLog = 2;
inline constexpr int kHaveErrorLog = 4;
inline constexpr int kHaveStatus = 8;
inline constexpr int kHaveDevStats = 16;

// "<stage name>: <reason>": stage names "opening the device" (the platform
// text table's NativeOpenStage), "SMART interface",
// "identify data", "SMART data" ("IOKit" for an unknown stage); reasons "not
// permitted", "device is opened exclusively by another program", "not
// supported", "timeout", a system error's text for an errno code, else "0x"
// and eight lower-case hexadecimal digits (e.g. "SMART data: 0xe00002bc").
std::string IOReturnString(Code code, int stage);

// Opening devices: the seams' factories (OpenSgioATA / OpenLinuxNVMe for
// real drives).
using ATAOpener =
    std::function<std::expected<std::unique_ptr<ATACommands>, OpenFailure>(const std::string& path)>;
using NVMeOpener =
    std::function<std::expected<std::unique_ptr<NVMeAdmin>, OpenFailure>(const std::string& path)>;

// The device node of name's SMART service, or "" with *kind = kKindNone. The
// kernel's sysfs under sys_root tells the driver: a namespace of an NVMe
// controller (or of a multi-port subsystem) is kKindNVMe, a disk below a
// libata port ("ataN") kKindATA; USB, virtio and other SCSI disks have none.
// A partition stands for its disk. The node is dev_root + "/" + the disk's
// kernel name.
std::string find_smart_service(const std::string& sys_root, const std::string& dev_root,
                               const std::string& name, int* kind);

// Reads an ATA drive; the stage is written before each required step:
// open (1), command interface (2), IDENTIFY DEVICE (3), SMART READ DATA (4);
// then SMART READ THRESHOLDS (have-bit 1); the self-test log 06h when byte
// 367 bit 4 of the SMART data is set (2); when byte 370 bit 0 is set the
// summary error log 01h (4); SMART RETURN STATUS (8, with *exceeded); when
// byte 370 bit 0 is set the log directory 00h, and min(pages, 8) pages of the
// device-statistics log 04h that it lists (16). Optional steps never fail the
// read. Buffers: 512 bytes each, devstats 4096.
Code ata_read(const ATAOpener& open, const std::string& service, std::span<std::uint8_t> identify,
              std::span<std::uint8_t> smart_data, std::span<std::uint8_t> thresholds,
              std::span<std::uint8_t> selftest_log, std::span<std::uint8_t> error_log,
              std::span<std::uint8_t> devstats, int* have, bool* exceeded, int* stage);

// Reads an NVMe drive: open (1), interface (2), IDENTIFY CONTROLLER into the
// 4096-byte buffer (3), then the SMART / health log page into the 512-byte
// buffer (4). The code of the last step run is returned.
Code nvme_read(const NVMeOpener& open, const std::string& service, std::span<std::uint8_t> identify,
               std::span<std::uint8_t> health_log, int* stage);

// SMART EXECUTE OFF-LINE IMMEDIATE subcommands of the self-tests.
inline constexpr std::uint8_t kSubShort = 1;      // short self-test, off-line mode
inline constexpr std::uint8_t kSubExtended = 2;   // extended self-test, off-line mode
inline constexpr std::uint8_t kSubAbort = 0x7F;   // abort the running self-test

// SMART EXECUTE OFF-LINE IMMEDIATE with the subcommand sub (kSubShort,
// kSubExtended or kSubAbort).
Code ata_selftest(const ATAOpener& open, const std::string& service, std::uint8_t sub);

// The native layer of one machine: where sysfs and the device nodes are and
// how devices are opened.
struct NativeSMART {
  std::string SysRoot = "/sys";
  std::string DevRoot = "/dev";
  ATAOpener OpenATA = OpenSgioATA;
  NVMeOpener OpenNVMe = OpenLinuxNVMe;

  // Fills record from the disk's drive. Errors: "no SMART-capable driver for
  // this disk"; IOReturnString of the failing required step. On error the
  // record is left empty.
  base::Result<void> ReadNative(const std::string& name, NativeData& record) const;

  // Sends SMART EXECUTE OFF-LINE IMMEDIATE type 1 (short self-test), 2
  // (extended) or 127 (abort the running one) to an ATA drive. Errors: any
  // other type is refused before the drive is touched ("self-test
  // subcommand %d is not one of 1, 2 and 127"); "no SMART-capable driver for
  // this disk"; NVMe drives get the platform's NVMe refusal, also for the
  // abort; a drive failure is IOReturnString with stage 4 ("SMART data:
  // ..."), such as "not supported" from a drive that rejects the command.
  base::Result<void> StartNativeSelfTest(const std::string& name, std::uint8_t type) const;
};

// The error of a disk without a native SMART service.
extern const char kNoSMARTDriver[];  // "no SMART-capable driver for this disk"

// Decodes a native readout with the ATA or NVMe decoder (device statistics
// split into per-page extra logs first); with a known status the record's
// SMART status becomes passed = not exceeded. Decoder errors come back
// unchanged. The record's source is the platform's native source ("Linux
// kernel").
base::Result<smart::Data> DecodeNative(const drivedb::DB& db, NativeData& record);

// The SMART reader of every non-USB read: native first, then smartctl.
struct Reader {
  // The native reader (NativeSMART::ReadNative); may be empty.
  std::function<base::Result<void>(const std::string& name, NativeData& record)> Native;
  smartctl::Smartctl Smartctl;
  drivedb::DB DB;

  // A native readout is decoded and returned, decoded or failed, without
  // fallback. Otherwise smartctl's record is taken when it HasSMART();
  // else the native error ("no SMART-capable driver for this disk" when
  // there is no native reader) is returned and smartctl's error dropped.
  base::Result<smart::Data> Read(const base::Context& ctx, const std::string& name) const;
};

}  // namespace platterly::linux
