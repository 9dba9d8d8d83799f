// The answers of the cloud report service and how they are read from JSON.
//
// Decoding follows Go's encoding/json for these records: unknown keys are
// ignored, a missing key or a null leaves its field empty (or absent for the
// optional ones), a value of the wrong type (a text for a number, a fraction
// or an out-of-range number for an integer) is an error naming the field, and
// the text must be one JSON value with nothing after it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace platterly::cloud {

// `drive` of an UploadResult.
struct UploadDrive {
  std::int64_t Reports = 0;  // reports: how many reports the service holds for the drive
  std::string FirstSeen;     // first_seen: when the drive was first reported
};

// The answer to a stored report.
struct UploadResult {
  std::string ID;                  // id: "RP-XXXXX-XXXXX"
  std::string URL;                 // url: public page of the report
  std::string DriveID;             // drive_id: may be empty
  std::string DriveURL;            // drive_url: public page of the drive's history
  std::string SHA256;              // sha256: of the stored body, lower-case hex
  std::string CreatedAt;           // created_at: not interpreted
  bool Duplicate = false;          // duplicate: an identical body was already stored
  std::vector<std::string> Flags;  // flags: warning codes (FlagText)
  UploadDrive Drive;               // drive
  // Not read from JSON: the service refused a new report of this drive for
  // its daily limit (HTTP 429) and answered with the latest stored one.
  bool Limited = false;
};

// The answer to a stored erasure certificate.
struct ErasureResult {
  std::string ID;         // id: the certificate's ID
  std::string URL;        // url
  std::string DriveID;    // drive_id
  std::string DriveURL;   // drive_url
  std::string SHA256;     // sha256
  std::string CreatedAt;  // created_at
  bool Duplicate = false;  // duplicate
  std::string Result;     // result: the service's record of the certificate's result
};

// `drive` of a stored report.
struct ReportDrive {
  std::string Model;                          // model
  std::string Serial;                         // serial
  std::string Firmware;                       // firmware
  std::optional<std::int64_t> CapacityBytes;  // capacity_bytes
  std::string Protocol;                       // protocol
  std::string Transport;                      // transport
};

// `summary` of a stored report.
struct ReportSummary {
  std::string Health;                         // health: level as uploaded ("GOOD")
  std::optional<std::int64_t> PowerOnHours;   // power_on_hours
  std::optional<std::int64_t> PowerCycles;    // power_cycles
  std::optional<std::int64_t> TemperatureC;   // temperature_c
  std::optional<std::int64_t> Reallocated;    // reallocated
  std::optional<std::int64_t> Pending;        // pending
  std::optional<std::int64_t> Uncorrectable;  // uncorrectable
};

// `links` of a stored report.
struct ReportLinks {
  std::string Page;     // page: the report's page
  std::string Raw;      // raw: the body as it was uploaded
  std::string Drive;    // drive: the drive's page
  std::string History;  // history: the drive's history
};

// A stored report as GetReport returns it.
struct Report {
  std::string ID;                  // id
  std::string DriveID;             // drive_id
  std::string CreatedAt;           // created_at: UTC, maybe with fractional seconds
  ReportDrive Drive;               // drive
  ReportSummary Summary;           // summary
  std::vector<std::string> Flags;  // flags
  std::string Source;              // source: how the SMART data was read
  std::string SHA256;              // sha256
  ReportLinks Links;               // links
};

// One report in a drive's history.
struct HistoryReport {
  std::string ID;                             // id
  std::string CreatedAt;                      // created_at
  std::string Health;                         // health
  std::optional<std::int64_t> PowerOnHours;   // power_on_hours
  std::optional<std::int64_t> PowerCycles;    // power_cycles
  std::optional<std::int64_t> Reallocated;    // reallocated
  std::vector<std::string> Flags;             // flags
  std::optional<std::string> ReadTest;        // read_test
};

// The reports of one drive.
struct History {
  std::string DriveID;                 // drive_id
  std::string URL;                     // url: public page of the drive
  std::string Model;                   // model
  std::string Serial;                  // serial
  std::int64_t Count = 0;              // count
  std::vector<HistoryReport> Reports;  // reports, in the service's order
};

// Decoders: the record, or the decoder's error ("unexpected end of JSON
// input", "json: cannot unmarshal string into field History.count of type
// int", ...). Texts are kept exactly as sent (see Sanitize).
base::Result<UploadResult> DecodeUploadResult(std::string_view json);
base::Result<ErasureResult> DecodeErasureResult(std::string_view json);
base::Result<Report> DecodeReport(std::string_view json);
base::Result<History> DecodeHistory(std::string_view json);
// The answer to a report upload refused for the daily limit: {"latest": {…}}.
// Empty when `latest` is missing or null.
base::Result<std::optional<UploadResult>> DecodeLimited(std::string_view json);
// `error` of an error answer; empty when the body is not an object with a
// text under that key.
std::string DecodeErrorText(std::string_view json);

// Every text of the record with control characters removed (and invalid
// UTF-8 replaced), so that nothing a server sent can steer a terminal.
void Sanitize(UploadResult& r);
void Sanitize(ErasureResult& r);
void Sanitize(Report& r);
void Sanitize(History& h);

}  // namespace platterly::cloud
