// The JSON wire records of machine mode: the documents of `list`, `info` and
// `upload`, the event lines of the streaming commands and the result records
// those events carry. The app decodes exactly these records, so keys, types
// and the rules for leaving a field out are a contract between two programs.
//
// Presence, as each field's comment says:
//  - always:   written in every record, also when false, 0, "" or empty
//              (lists then as "[]");
//  - optional: left out when false, 0, "", an empty list or absent;
//  - known:    a std::optional left out only when absent; written when
//              present, also when 0 or false.
// Keys are written in the order the fields are declared here. ToJSON gives
// the value tree that base::json encodes; Write and Stream (stream.h) write it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"

namespace platterly::api {

// `schema` of every document and report.
inline constexpr std::int64_t kSchema = 1;

// The USB identity of a disk.
struct USB {
  std::string Vendor{};       // vendor: optional
  std::string Product{};      // product: optional
  std::string VendorID{};     // vendor_id: always, "%04x"
  std::string ProductID{};    // product_id: always, "%04x"
  std::string Serial{};       // serial: optional; the USB device's own serial string
  std::string Speed{};        // speed: always
  bool SmartOverUSB = false;  // smart_over_usb: always; true exactly when Unsupported is ""
  std::string Unsupported{};  // unsupported: optional
};

// A visible volume of an external disk.
struct Volume {
  std::string ID{};          // id: always
  std::string Name{};        // name: always
  std::string MountPoint{};  // mount_point: optional
  std::int64_t Bytes = 0;    // bytes: optional
  bool System = false;       // system: optional
  bool Backup = false;       // backup: optional
};

// One physical disk.
struct Disk {
  std::string ID{};               // id: always
  std::string Model{};            // model: always
  std::string Protocol{};         // protocol: always
  std::string OSSmartStatus{};    // os_smart_status: optional
  std::int64_t SizeBytes = 0;     // size_bytes: always
  std::int64_t BlockSize = 0;     // block_size: always
  bool Internal = false;          // internal: always
  std::string Kind = "unknown";   // kind: always, "ssd", "hdd" or "unknown"
  std::optional<api::USB> USB{};  // usb: optional
  std::vector<Volume> Volumes{};  // volumes: optional (list, external disks only)
  bool Bootable = false;          // bootable: optional
  bool TimeMachine = false;       // time_machine: optional
};

struct Feature {
  std::string Name{};             // name: always
  std::optional<bool> Enabled{};  // enabled: known
};

// Drive facts.
struct Drive {
  std::optional<std::int64_t> RotationRPM{};  // rotation_rpm: known
  std::string FormFactor{};                   // form_factor: optional
  std::string Interface{};                    // interface: optional
  std::string LinkMax{};                      // link_max: optional
  std::string LinkCurrent{};                  // link_current: optional
  std::string Standard{};                     // standard: optional
  std::int64_t LogicalBlockSize = 0;          // logical_block_size: optional
  std::vector<Feature> Features{};            // features: always
};

struct Health {
  std::string Level = "UNKNOWN";              // level: always
  std::vector<std::string> Reasons{};         // reasons: always
  std::vector<std::string> Notes{};           // notes: always
  std::optional<std::int64_t> LifePercent{};  // life_percent: known
};

struct HourSource {
  std::string Name{};      // name: always
  std::int64_t Hours = 0;  // hours: always
};

// Power-on-hours cross-check.
struct CrossCheck {
  bool Consistent = false;            // consistent: always
  std::vector<HourSource> Sources{};  // sources: always
};

// Key values; every number is "known", the texts optional.
struct Values {
  std::optional<std::int64_t> PowerOnHours{};              // power_on_hours
  std::optional<std::int64_t> PowerCycles{};               // power_cycles
  std::string Usage{};                                     // usage
  std::optional<std::int64_t> TemperatureC{};              // temperature_c
  std::optional<std::int64_t> HighestTemperatureC{};       // highest_temperature_c
  std::optional<std::int64_t> LowestTemperatureC{};        // lowest_temperature_c
  std::optional<std::int64_t> RatedMaxTemperatureC{};      // rated_max_temperature_c
  std::optional<std::int64_t> Reallocated{};               // reallocated
  std::optional<std::int64_t> Pending{};                   // pending
  std::optional<std::int64_t> Uncorrectable{};             // uncorrectable
  std::optional<std::int64_t> CrcErrors{};                 // crc_errors
  std::optional<std::int64_t> MediaErrors{};               // media_errors
  std::optional<std::int64_t> AvailableSpare{};            // available_spare
  std::optional<std::int64_t> BytesRead{};                 // bytes_read
  std::optional<std::int64_t> BytesWritten{};              // bytes_written
  std::string Recording{};                                 // recording
  std::string Manufactured{};                              // manufactured
  std::optional<api::CrossCheck> CrossCheck{};             // cross_check
  std::optional<std::int64_t> SelfTestRemainingPercent{};  // self_test_remaining_percent
};

// One ATA SMART attribute.
struct Attr {
  std::int64_t ID = 0;       // id: always
  std::string Name{};        // name: always
  std::int64_t Value = 0;    // value: always
  std::int64_t Worst = 0;    // worst: always
  std::int64_t Thresh = 0;   // thresh: always
  std::int64_t Raw = 0;      // raw: always
  std::string RawText{};     // raw_text: always
  bool Prefailure = false;   // prefailure: always
  bool Critical = false;     // critical: always
  std::string WhenFailed{};  // when_failed: optional
};

// One self-test log entry.
struct SelfTest {
  std::string Type{};              // type: always
  std::string Status{};            // status: always
  std::optional<bool> Passed{};    // passed: known
  std::int64_t LifetimeHours = 0;  // lifetime_hours: always
};

// The SMART report of one disk.
struct Report {
  std::int64_t Schema = kSchema;      // schema: always
  api::Disk Disk{};                   // disk: always (without volumes)
  bool HasSMART = false;              // has_smart: always
  std::string Error{};                // error: optional
  std::string Model{};                // model: optional
  std::string Serial{};               // serial: optional
  std::string Firmware{};             // firmware: optional
  std::string Family{};               // family: optional
  std::string DriveID{};              // drive_id: optional
  std::int64_t CapacityBytes = 0;     // capacity_bytes: optional
  std::string Source{};               // source: optional
  std::optional<api::Drive> Drive{};  // drive: optional
  api::Health Health{};               // health: always
  api::Values Values{};               // values: always (possibly {})
  std::vector<Attr> Attributes{};     // attributes: always
  std::vector<SelfTest> SelfTests{};  // self_tests: always
  std::string Capture{};              // capture: optional (JSON text in a string)
};

// --- Read test --------------------------------------------------------------

struct Offset {
  std::int64_t Offset = 0;  // offset: always
  std::int64_t Bytes = 0;   // bytes: optional
  std::string Error{};      // error: always
};

struct Section {
  std::string Label{};        // label: always
  std::int64_t Bytes = 0;     // bytes: always
  double BytesPerSecond = 0;  // bytes_per_second: always
};

struct Rate {
  std::int64_t Offset = 0;            // offset: always
  double BytesPerSecond = 0;          // bytes_per_second: always
  double ExpectedBytesPerSecond = 0;  // expected_bytes_per_second: optional
};

struct ReadTest {
  std::string Mode{};                     // mode: always, "samples" or "full"
  bool Interrupted = false;               // interrupted: always
  std::int64_t BytesRead = 0;             // bytes_read: always
  std::int64_t DiskBytes = 0;             // disk_bytes: always
  double DurationSeconds = 0;             // duration_seconds: always
  double AvgBytesPerSecond = 0;           // avg_bytes_per_second: always
  std::vector<api::Offset> ReadErrors{};  // read_errors: always
  std::vector<std::int64_t> SlowReads{};  // slow_reads: always
  std::int64_t SlowThresholdMs = 0;       // slow_threshold_ms: always
  std::int64_t LongestReadMs = 0;         // longest_read_ms: always
  std::vector<Section> Sections{};        // sections: always
  std::vector<Rate> Rates{};              // rates: always
  std::vector<Rate> SpeedDips{};          // speed_dips: always
  bool SpeedDipsEvaluated = false;        // speed_dips_evaluated: always
  std::string Level = "UNKNOWN";          // level: always
  std::string Verdict{};                  // verdict: always
};

// --- Rescue -----------------------------------------------------------------

struct Area {
  std::int64_t Offset = 0;  // offset: always
  std::int64_t Bytes = 0;   // bytes: always
};

struct Rescue {
  std::string Image{};             // image: always
  std::string Map{};               // map: always
  bool Resumed = false;            // resumed: always
  std::int64_t DiskBytes = 0;      // disk_bytes: always
  std::int64_t RescuedBytes = 0;   // rescued_bytes: always
  std::int64_t BadBytes = 0;       // bad_bytes: always
  std::int64_t PendingBytes = 0;   // pending_bytes: always
  std::vector<Area> BadAreas{};    // bad_areas: always (the first 1000)
  std::int64_t BadAreasTotal = 0;  // bad_areas_total: always
  std::int64_t ReadErrors = 0;     // read_errors: always
  double DurationSeconds = 0;      // duration_seconds: always
  bool Interrupted = false;        // interrupted: always
  bool Complete = false;           // complete: always
  std::string Level = "UNKNOWN";   // level: always
  std::string Verdict{};           // verdict: always
};

// --- Repair -----------------------------------------------------------------

struct RepairSpot {
  std::int64_t Offset = 0;         // offset: always
  std::int64_t Bytes = 0;          // bytes: always (4096)
  std::string Outcome{};           // outcome: always, "weak", "repaired" or "unrepaired"
  std::int64_t ZeroedSectors = 0;  // zeroed_sectors: always
  std::string Error{};             // error: optional
};

struct Repair {
  std::int64_t CheckedBytes = 0;                    // checked_bytes: always
  std::int64_t TotalBytes = 0;                      // total_bytes: always
  std::int64_t Repaired = 0;                        // repaired: always
  std::int64_t Unrepaired = 0;                      // unrepaired: always
  std::int64_t Weak = 0;                            // weak: always
  std::vector<RepairSpot> Spots{};                  // spots: always (the first 1000)
  std::int64_t SpotsTotal = 0;                      // spots_total: always
  std::optional<std::int64_t> PendingBefore{};      // pending_before: known
  std::optional<std::int64_t> PendingAfter{};       // pending_after: known
  std::optional<std::int64_t> ReallocatedBefore{};  // reallocated_before: known
  std::optional<std::int64_t> ReallocatedAfter{};   // reallocated_after: known
  double DurationSeconds = 0;                       // duration_seconds: always
  bool Interrupted = false;                         // interrupted: always
  std::string Level = "UNKNOWN";                    // level: always
  std::string Verdict{};                            // verdict: always
  std::string Error{};                              // error: optional
};

// --- Capacity, format, wipe ---------------------------------------------------

struct Capacity {
  std::int64_t SizeBytes = 0;              // size_bytes: always
  std::int64_t GoodBytes = 0;              // good_bytes: always
  std::int64_t UsableBytes = 0;            // usable_bytes: always
  std::int64_t OverwrittenBytes = 0;       // overwritten_bytes: always
  std::int64_t LostBytes = 0;              // lost_bytes: always
  std::int64_t UncheckedBytes = 0;         // unchecked_bytes: always
  std::optional<std::int64_t> FirstBad{};  // first_bad: known
  std::int64_t WrapBytes = 0;              // wrap_bytes: optional
  std::int64_t WriteFailures = 0;          // write_failures: always
  double DurationSeconds = 0;              // duration_seconds: always
  bool Interrupted = false;                // interrupted: always
  bool Formatted = false;                  // formatted: always
  // The part of the disk, from its start, that the formatted volume lies
  // in: the whole disk, or less than usable_bytes when an unreadable
  // sector below the wrap ends it sooner.
  std::int64_t VolumeBytes = 0;            // volume_bytes: optional
  std::string FormatError{};               // format_error: optional
  std::string Map{};                       // map: always
  std::string Level = "UNKNOWN";           // level: always
  std::string Verdict{};                   // verdict: always
};

// Every field always.
struct Format {
  std::string FileSystem{};  // file_system
  std::string Label{};       // label
  std::string Name{};        // name
  std::string Scheme{};      // scheme
};

struct Wipe {
  std::string Certificate{};  // certificate: always (JSON text in a string)
  std::string Result{};       // result: always
  std::string ResultText{};   // result_text: always
  std::string Media{};        // media: always
  bool Formatted = false;     // formatted: always
  std::string FormatError{};  // format_error: optional
  std::string Map{};          // map: always
};

// --- Inspection, benchmark ----------------------------------------------------

// Every field always.
struct InspectionCheck {
  std::string Name{};    // name
  std::string Status{};  // status: "ok", "warn", "bad" or "skipped"
  std::string Text{};    // text
};

struct Inspection {
  std::string Advice{};                     // advice: always
  std::string Text{};                       // text: always
  std::vector<InspectionCheck> Checks{};    // checks: always
  bool Interrupted = false;                 // interrupted: always
  std::optional<api::Report> Report{};      // report: optional
  std::optional<api::ReadTest> ReadTest{};  // read_test: optional
  std::string CloudDriveURL{};              // cloud_drive_url: optional
  std::int64_t CloudReports = 0;            // cloud_reports: always
};

struct BenchTest {
  std::string Test{};         // test: always
  std::string Title{};        // title: always
  double BytesPerSecond = 0;  // bytes_per_second: always
  double IOPS = 0;            // iops: always
  double AvgLatencyMs = 0;    // avg_latency_ms: always
  double MaxLatencyMs = 0;    // max_latency_ms: always
  std::int64_t Bytes = 0;     // bytes: always
  double Seconds = 0;         // seconds: always
  std::string Error{};        // error: optional
};

struct Bench {
  std::vector<BenchTest> Tests{};  // tests: always
  bool Interrupted = false;        // interrupted: always
  std::string WriteVolume{};       // write_volume: optional
  std::int64_t WriteBytes = 0;     // write_bytes: optional
  std::string WriteSkipped{};      // write_skipped: optional
  std::string Connection{};        // connection: optional
};

// --- Events -------------------------------------------------------------------

// Event types.
inline constexpr const char* kStep = "step";
inline constexpr const char* kProgress = "progress";
inline constexpr const char* kResult = "result";
inline constexpr const char* kError = "error";

// One line of an event stream. Every key but `type` is optional; a result
// event carries exactly one result record.
struct Event {
  std::string Type{};                           // type: always
  std::string Message{};                        // message
  std::string Phase{};                          // phase
  std::string Label{};                          // label
  std::int64_t Done = 0;                        // done
  std::int64_t Total = 0;                       // total
  double BytesPerSecond = 0;                    // bytes_per_second
  std::int64_t Sample = 0;                      // sample (1-based)
  std::int64_t Samples = 0;                     // samples
  double Percent = 0;                           // percent
  double EtaSeconds = 0;                        // eta_seconds
  std::int64_t ReadErrors = 0;                  // read_errors
  std::int64_t SlowReads = 0;                   // slow_reads
  std::int64_t BadBytes = 0;                    // bad_bytes
  std::string Map{};                            // map
  std::int64_t Position = 0;                    // position
  std::int64_t Repaired = 0;                    // repaired
  std::int64_t Unrepaired = 0;                  // unrepaired
  std::optional<api::Report> Report{};          // report
  std::optional<api::ReadTest> ReadTest{};      // read_test
  std::optional<api::Rescue> Rescue{};          // rescue
  std::optional<api::Repair> Repair{};          // repair
  std::optional<api::Capacity> Capacity{};      // capacity
  std::optional<api::Format> Format{};          // format
  std::optional<api::Wipe> Wipe{};              // wipe
  std::optional<api::Inspection> Inspection{};  // inspection
  std::optional<api::Bench> Bench{};            // bench
  std::string Error{};                          // error
};

// --- Documents ----------------------------------------------------------------

// The document of `list --json`.
struct DiskList {
  std::int64_t Schema = kSchema;  // schema: always
  std::vector<Disk> Disks{};      // disks: always
};

// The document of `info --json`.
struct ReportList {
  std::int64_t Schema = kSchema;  // schema: always
  std::vector<Report> Reports{};  // reports: always
};

// The document of `upload --json -from`.
struct Upload {
  std::int64_t Schema = kSchema;        // schema: always
  std::string Kind{};                   // kind: always, "report" or "erasure"
  std::string ID{};                     // id: always
  std::string URL{};                    // url: always
  std::string DriveID{};                // drive_id: optional
  std::string DriveURL{};               // drive_url: optional
  std::string SHA256{};                 // sha256: always
  std::string State{};                  // state: always
  std::int64_t DriveReports = 0;        // drive_reports: always
  std::string DriveFirstSeen{};         // drive_first_seen: optional
  std::vector<std::string> Flags{};     // flags: always
  std::vector<std::string> Warnings{};  // warnings: always
};

// The value trees of the records, keys in the order above.
base::json::Value ToJSON(const USB& r);
base::json::Value ToJSON(const Volume& r);
base::json::Value ToJSON(const Disk& r);
base::json::Value ToJSON(const Feature& r);
base::json::Value ToJSON(const Drive& r);
base::json::Value ToJSON(const Health& r);
base::json::Value ToJSON(const HourSource& r);
base::json::Value ToJSON(const CrossCheck& r);
base::json::Value ToJSON(const Values& r);
base::json::Value ToJSON(const Attr& r);
base::json::Value ToJSON(const SelfTest& r);
base::json::Value ToJSON(const Report& r);
base::json::Value ToJSON(const Offset& r);
base::json::Value ToJSON(const Section& r);
base::json::Value ToJSON(const Rate& r);
base::json::Value ToJSON(const ReadTest& r);
base::json::Value ToJSON(const Area& r);
base::json::Value ToJSON(const Rescue& r);
base::json::Value ToJSON(const RepairSpot& r);
base::json::Value ToJSON(const Repair& r);
base::json::Value ToJSON(const Capacity& r);
base::json::Value ToJSON(const Format& r);
base::json::Value ToJSON(const Wipe& r);
base::json::Value ToJSON(const InspectionCheck& r);
base::json::Value ToJSON(const Inspection& r);
base::json::Value ToJSON(const BenchTest& r);
base::json::Value ToJSON(const Bench& r);
base::json::Value ToJSON(const Event& r);
base::json::Value ToJSON(const DiskList& r);
base::json::Value ToJSON(const ReportList& r);
base::json::Value ToJSON(const Upload& r);

}  // namespace platterly::api
