// A USB mass-storage adapter spoken to with Bulk-Only Transport (BOT), and
// the drive behind it reached through SCSI ATA PASS-THROUGH(16) (SAT) or, on
// Realtek RTL9210/RTL9220 USB-to-NVMe bridges, Realtek's vendor NVMe
// pass-through. Every exchange goes through the Transport seam; nothing here
// watches for cancellation (each command ends at its time-out at the latest).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "ata/extra_logs.h"
#include "base/error.h"
#include "drivedb/drivedb.h"
#include "sat/interface.h"
#include "sat/transport.h"
#include "smart/data.h"

namespace platterly::sat {

using namespace std::chrono_literals;

// "adapter returned less data than requested": status passed, data short.
extern const base::Error ErrShortTransfer;
// "command rejected by the drive/adapter": status 1 (command failed).
extern const base::Error ErrRejected;

// Time-outs of the exchanges.
inline constexpr Duration kCBWTimeout = 5s;        // command block wrapper
inline constexpr Duration kResetTimeout = 5s;      // bulk-only reset, REQUEST SENSE
inline constexpr Duration kIdentifyTimeout = 30s;  // IDENTIFY DEVICE
inline constexpr Duration kSMARTTimeout = 10s;     // SMART commands, READ LOG EXT
inline constexpr Duration kNonDataTimeout = 15s;   // non-data ATA commands
inline constexpr Duration kRealtekTimeout = 30s;   // Realtek NVMe pass-through
inline constexpr Duration kConfigTimeout = 2s;     // configuration descriptor

// The largest data phase: 65,535 sectors of 512 bytes.
inline constexpr std::int64_t kMaxTransfer = 33553920;

// The raw ATA sectors read over USB, for ata::Decode. A sector that was not
// read is empty.
struct Sectors {
  smart::Bytes IdentifyBytes;   // IDENTIFY DEVICE
  smart::Bytes DataBytes;       // SMART READ DATA
  smart::Bytes ThresholdBytes;  // SMART READ THRESHOLDS
  smart::Bytes SelfTestBytes;   // SMART self-test log (06h)
  smart::Bytes ErrorBytes;      // SMART summary error log (01h)
  ata::ExtraLogs Extra;         // device statistics, FARM (ata::CollectExtraLogs)
};

// NVMe data read through a Realtek bridge.
struct NVMeData {
  smart::Bytes Identify;  // IDENTIFY controller, 4096 bytes
  smart::Bytes Health;    // SMART / health information log, 512 bytes
};

// A progress message ("Reading SMART data …").
using Progress = std::function<void(std::string_view)>;

// Runs one command instead of the USB exchange (command block, data buffer,
// time-out). Tests and tools only; the engine never sets it.
using Executor = std::function<base::Result<void>(std::span<const std::uint8_t> cdb,
                                                  std::span<std::uint8_t> data, Duration timeout)>;

class Device {
 public:
  Device() = default;
  Device(Transport* t, Interface iface) : T(t), Iface(iface) {}

  Transport* T = nullptr;
  Interface Iface;
  // When set, Command hands every command to it and no sense data is asked.
  Executor Exec;

  // One BOT exchange: command block wrapper out, data in (when data is not
  // empty), status wrapper in. Errors: "sat: invalid CDB length %d" (0 or
  // above 16), "sat: transfer of %d bytes exceeds 33553920", a transfer
  // error, "invalid response from the USB adapter (CSW)", ErrShortTransfer
  // ("...: %d of %d bytes"), ErrRejected, "USB protocol phase error". Every
  // failure but ErrRejected and the argument checks resets the adapter first.
  base::Result<void> Command(std::span<const std::uint8_t> cdb, std::span<std::uint8_t> data,
                             Duration timeout);
  // Bulk-Only Mass Storage Reset, then clearing both bulk endpoints; errors
  // are ignored.
  void ResetRecovery();
  // REQUEST SENSE as text ("Sense 5/24/00"); "" when it fails.
  std::string Sense();

  // ATA commands through ATA PASS-THROUGH(16).
  // Sector count 1-255, else "sat: invalid sector count %d".
  base::Result<smart::Bytes> ATAIn(std::uint8_t command, std::uint8_t features,
                                   std::uint8_t lba_low, std::uint8_t lba_mid,
                                   std::uint8_t lba_high, int sector_count, Duration timeout);
  base::Result<void> ATANonData(std::uint8_t command, std::uint8_t features,
                                std::uint8_t lba_low, std::uint8_t lba_mid,
                                std::uint8_t lba_high);
  // SMART (B0h) with a data-in sector: feature D0h data, D1h thresholds, D5h
  // read log (lba_low = log address).
  base::Result<smart::Bytes> SMARTIn(std::uint8_t feature, std::uint8_t lba_low);
  // READ LOG EXT; count 1-65535. Rejections carry no sense text.
  base::Result<smart::Bytes> ReadLogExt(std::uint8_t log_address, std::uint16_t page,
                                        int sector_count);
  // SMART EXECUTE OFF-LINE IMMEDIATE: 1 short, 2 extended, 127 abort.
  base::Result<void> StartSelfTest(std::uint8_t subcommand);

  // Identify, SMART data, thresholds, self-test and error logs and the extra
  // logs. The sectors read so far come back also with an error; once the
  // identify sector decoded it is always among them.
  std::pair<Sectors, std::optional<base::Error>> ReadSectors(const drivedb::DB& db,
                                                             const Progress& progress);

  // Realtek NVMe pass-through: IDENTIFY controller and the health log. The
  // identify data comes back also when the health log fails.
  std::pair<NVMeData, std::optional<base::Error>> ReadNVMe(const Progress& progress);

  // One Realtek pass-through command reading length bytes.
  base::Result<smart::Bytes> realtek(std::uint8_t opcode, std::uint8_t cdw10_low,
                                     std::uint16_t length);
  // ErrRejected with the drive's sense text appended ("%w (%s)") when Exec
  // is unset and REQUEST SENSE answers; any other error unchanged.
  base::Error withSense(base::Error err);

  // The tag of the last command sent (the first command carries 1).
  std::uint32_t Tag() const { return tag; }

 private:
  std::uint32_t tag = 0;
};

// "Sense %X/%02X/%02X" (key, additional sense code, qualifier) of fixed
// (70h/71h, at least 14 bytes) or descriptor (72h/73h) sense data; "" for
// fewer than 4 bytes or another response code.
std::string FormatSense(std::span<const std::uint8_t> sense);

}  // namespace platterly::sat
