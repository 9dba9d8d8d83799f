// The one in-memory SMART record of a drive. Every reader (own ATA and NVMe
// decoders, the smartctl fallback, USB pass-through) fills this record, and
// everything downstream reads only it. Fields mirror the keys that
// `smartctl --json -x` prints (given beside each field), so smartctl output
// decodes straight into it; fields marked "no key" never appear in that JSON.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace platterly::smart {

using Bytes = std::vector<std::uint8_t>;

struct Message {
  std::string String;    // "string"
  std::string Severity;  // "severity"
};

struct SmartctlInfo {
  std::int64_t ExitStatus = 0;    // "exit_status"
  std::vector<Message> Messages;  // "messages"
};

struct DeviceInfo {
  std::string Name;      // "name"
  std::string Type;      // "type"
  std::string Protocol;  // "protocol": own decoders set "ATA" or "NVMe"
};

struct Capacity {
  std::int64_t Bytes = 0;  // "bytes"
};

struct Named {
  std::string Name;  // "name"
};

struct Text {
  std::string String;  // "string"
};

struct InterfaceSpeed {
  Text Max;      // "max", e.g. "6.0 Gb/s"
  Text Current;  // "current"
};

struct Status {
  bool Passed = false;  // "passed"
};

struct Temperature {
  std::int64_t Current = 0;  // "current", °C
};

struct PowerOnTime {
  std::int64_t Hours = 0;    // "hours"
  std::int64_t Minutes = 0;  // "minutes" (own decoders fill hours only)
};

struct AttrFlags {
  bool Prefailure = false;  // "prefailure"
};

struct RawValue {
  std::int64_t Value = 0;  // "value"
  std::string String;      // "string": rendering chosen by the drive database
};

struct Attr {
  std::int64_t ID = 0;      // "id"
  std::string Name;         // "name"
  std::int64_t Value = 0;   // "value" (normalised, 0-255)
  std::int64_t Worst = 0;   // "worst"
  std::int64_t Thresh = 0;  // "thresh"
  std::string WhenFailed;   // "when_failed": "now", "past" or empty
  AttrFlags Flags;          // "flags"
  RawValue Raw;             // "raw"
};

struct AttrTable {
  std::vector<Attr> Table;  // "table"
};

struct SelfTestExecStatus {
  std::int64_t Value = 0;                         // "value": raw status byte
  std::string String;                             // "string"
  std::optional<std::int64_t> RemainingPercent;   // "remaining_percent"
};

struct PollingMinutes {
  std::int64_t Short = 0;     // "short"
  std::int64_t Extended = 0;  // "extended"
};

struct SelfTestExec {
  SelfTestExecStatus Status;      // "status"
  smart::PollingMinutes PollingMinutes;  // "polling_minutes"
};

struct SelfTestState {
  smart::SelfTestExec SelfTest;  // "self_test"
};

struct Count {
  std::int64_t Count = 0;  // "count"
};

struct ErrorLog {
  smart::Count Summary;   // "summary"
  smart::Count Extended;  // "extended" (smartctl only)
};

struct SelfTestStatus {
  std::string String;          // "string"
  std::optional<bool> Passed;  // "passed": absent when neither pass nor failure
};

struct SelfTest {
  smart::Text Type;                       // "type"
  SelfTestStatus Status;           // "status"
  std::int64_t LifetimeHours = 0;  // "lifetime_hours"
};

struct SelfTestTable {
  std::vector<SelfTest> Table;  // "table", newest first
};

struct SelfTestLog {
  SelfTestTable Standard;  // "standard"
  SelfTestTable Extended;  // "extended" (smartctl only)
};

struct Feature {  // no keys
  std::string Name;
  std::optional<bool> Enabled;  // absent when the drive does not say
};

struct NvmeHealth {
  std::int64_t CriticalWarning = 0;          // "critical_warning" (bit field)
  std::int64_t Temperature = 0;              // "temperature" °C
  std::int64_t AvailableSpare = 0;           // "available_spare" %
  std::int64_t AvailableSpareThreshold = 0;  // "available_spare_threshold" %
  std::int64_t PercentageUsed = 0;           // "percentage_used" %
  std::int64_t DataUnitsRead = 0;            // "data_units_read" (512,000 B)
  std::int64_t DataUnitsWritten = 0;         // "data_units_written"
  std::int64_t PowerCycles = 0;              // "power_cycles"
  std::int64_t PowerOnHours = 0;             // "power_on_hours"
  std::int64_t UnsafeShutdowns = 0;          // "unsafe_shutdowns"
  std::int64_t MediaErrors = 0;              // "media_errors"
  std::int64_t NumErrLogEntries = 0;         // "num_err_log_entries"
  std::int64_t WarningTempMinutes = 0;       // "warning_temp_time"
  std::int64_t CriticalTempMinutes = 0;      // "critical_comp_time"
  std::vector<std::int64_t> TempSensors;     // "temperature_sensors", omitted when empty
  std::int64_t ThermalTransitions1 = 0;      // "thermal_temp1_transition_count"
  std::int64_t ThermalTransitions2 = 0;      // "thermal_temp2_transition_count"
  std::int64_t ThermalSeconds1 = 0;          // "thermal_temp1_total_time"
  std::int64_t ThermalSeconds2 = 0;          // "thermal_temp2_total_time"
};

// ATA device statistics; each value absent when the drive does not report it.
struct DevStats {
  std::optional<std::int64_t> PowerOnHours;           // "power_on_hours"
  std::optional<std::int64_t> PowerOnResets;          // "power_on_resets"
  std::optional<std::int64_t> LogicalSectorsWritten;  // "logical_sectors_written"
  std::optional<std::int64_t> LogicalSectorsRead;     // "logical_sectors_read"
  std::optional<std::int64_t> SpindleHours;           // "spindle_motor_power_on_hours"
  std::optional<std::int64_t> HeadFlyingHours;        // "head_flying_hours"
  std::optional<std::int64_t> HeadLoadEvents;         // "head_load_events"
  std::optional<std::int64_t> ReallocatedSectors;     // "reallocated_logical_sectors"
  std::optional<std::int64_t> ReportedUncorrectable;  // "reported_uncorrectable_errors"
  std::optional<std::int64_t> CurrentTemp;            // "current_temperature_c"
  std::optional<std::int64_t> HighestTemp;            // "highest_temperature_c"
  std::optional<std::int64_t> LowestTemp;             // "lowest_temperature_c"
  std::optional<std::int64_t> OverTempMinutes;        // "time_in_over_temperature_min"
  std::optional<std::int64_t> MaxOperatingTemp;       // "specified_max_operating_temperature_c"
  std::optional<std::int64_t> EnduranceUsedPercent;   // "percentage_used_endurance"
};

// Seagate FARM values.
struct Farm {
  std::int64_t PowerOnHours = 0;     // "power_on_hours"
  std::int64_t SpindleHours = 0;     // "spindle_power_on_hours"
  std::int64_t HeadFlightHours = 0;  // "head_flight_hours"
  std::int64_t PowerCycles = 0;      // "power_cycle_count"
  std::string Serial;                // "serial_number"
  std::string Recording;             // "recording": "SMR", "CMR" or empty (omitted)
  std::string Assembled;             // "date_of_assembly" (omitted when empty)
};

// Keys of Data::Raw.
inline constexpr const char* kRawATAIdentify = "ata_identify";
inline constexpr const char* kRawATASmartData = "ata_smart_data";
inline constexpr const char* kRawATAThresholds = "ata_smart_thresholds";
inline constexpr const char* kRawATASelfTestLog = "ata_selftest_log";
inline constexpr const char* kRawATAErrorLog = "ata_error_log";
inline constexpr const char* kRawNVMeIdentify = "nvme_identify";
inline constexpr const char* kRawNVMeSmartLog = "nvme_smart_log";
inline constexpr const char* kRawFarmPage0 = "seagate_farm_page_0";
inline constexpr const char* kRawFarmPage1 = "seagate_farm_page_1";
// "ata_devstat_page_<n>" with n in decimal.
std::string RawDevStatKey(int page);

// Source texts.
inline constexpr const char* kSourceSmartctl = "smartctl";
inline constexpr const char* kSourceUSBATA = "USB (ATA PASS-THROUGH)";
inline constexpr const char* kSourceUSBNVMe = "USB (NVMe PASS-THROUGH)";

struct Data {
  std::string Source;                 // no key; set by the reader
  std::map<std::string, Bytes> Raw;   // no key; sectors as read
  std::string SmartctlJSON;           // no key; smartctl output (smartctl only)
  std::optional<smart::DevStats> DevStats;  // no key
  std::optional<smart::Farm> Farm;          // no key
  std::string DBWarning;              // no key

  SmartctlInfo Smartctl;                         // "smartctl"
  DeviceInfo Device;                             // "device"
  std::string ModelFamily;                       // "model_family"
  std::string ModelName;                         // "model_name"
  std::string SerialNumber;                      // "serial_number"
  std::string FirmwareVersion;                   // "firmware_version"
  Capacity UserCapacity;                         // "user_capacity"
  std::int64_t LogicalBlockSize = 0;             // "logical_block_size"
  std::int64_t NvmeTotalCapacity = 0;            // "nvme_total_capacity"
  std::optional<std::int64_t> RotationRate;      // "rotation_rate": 0 = SSD
  Named FormFactor;                              // "form_factor"
  Text SataVersion;                              // "sata_version"
  Text AtaVersion;                               // "ata_version"
  std::vector<Feature> Features;                 // no key
  smart::InterfaceSpeed InterfaceSpeed;          // "interface_speed"
  std::optional<Status> SmartStatus;             // "smart_status"
  std::optional<smart::Temperature> Temperature; // "temperature"
  std::optional<smart::PowerOnTime> PowerOnTime; // "power_on_time"
  std::optional<std::int64_t> PowerCycleCount;   // "power_cycle_count"
  AttrTable AtaSmartAttributes;                  // "ata_smart_attributes"
  std::optional<SelfTestState> AtaSmartData;     // "ata_smart_data"
  ErrorLog AtaSmartErrorLog;                     // "ata_smart_error_log"
  SelfTestLog AtaSmartSelfTestLog;               // "ata_smart_self_test_log"
  std::optional<NvmeHealth> NvmeLog;             // "nvme_smart_health_information_log"

  // LogicalBlockSize when above 0, else 512.
  std::int64_t BlockSize() const;
  // Bytes the host read from / wrote to the drive over its life; -1 unknown.
  std::int64_t BytesRead() const;
  std::int64_t BytesWritten() const;
  // First attribute with that ID, or nullptr.
  const smart::Attr* Attr(std::int64_t id) const;
  // Extended error count when above 0, else the summary count.
  std::int64_t ErrorLogCount() const;
  // NVMe log present, or at least one attribute, or a SMART status.
  bool HasSMART() const;
  // {remaining percent, running}: running for status values 240-255.
  std::pair<std::int64_t, bool> SelfTestRunning() const;
  // Extended self-test table when it has entries, else the standard one.
  const std::vector<SelfTest>& SelfTests() const;
};

// The methods that also accept an absent record.
std::int64_t BlockSize(const Data* d);
std::int64_t BytesRead(const Data* d);
std::int64_t BytesWritten(const Data* d);
bool HasSMART(const Data* d);
std::vector<SelfTest> SelfTests(const Data* d);

// Saturating arithmetic for device-supplied numbers.
std::int64_t SatMul(std::int64_t a, std::int64_t b);
std::int64_t SatAdd(std::int64_t a, std::int64_t b);
// An unsigned device value as int64, saturating at INT64_MAX.
std::int64_t SatFromU64(std::uint64_t v);

}  // namespace platterly::smart
