// The upload payload: the one compact JSON document that describes a drive
// check for the cloud report service (who made it, when, how the SMART data
// was read, the drive's identity, the health verdict with its key values,
// the decoded tables, an optional read-test summary, and the raw sectors or
// the smartctl JSON everything was decoded from).
//
// The same bytes are uploaded byte for byte, travel as a report's `capture`
// and are read back for `pdf -from` and `upload -from`; the service checks
// the SHA-256 of what it stored against what was sent. So the payload is
// built once and its bytes are never re-encoded.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "disk/disk.h"
#include "smart/data.h"

namespace platterly::cloud {

// "no SMART data – USB disks need `-usb` (with sudo)": the record is missing
// or has no NVMe log, no ATA attribute and no SMART status.
extern const base::Error ErrPayloadNoSMART;
// "the drive did not report a model and serial number": model or serial is
// empty after trimming white space.
extern const base::Error ErrNoIdentity;

// The read test's summary (`read_test` of the payload); made by the read
// test for a run that was not interrupted. Keys in parentheses.
struct ReadTest {
  std::string Mode;                     // mode: "samples" or "full"
  std::int64_t BytesRead = 0;           // bytes_read
  std::int64_t DiskBytes = 0;           // disk_bytes
  std::int64_t Samples = 0;             // samples: sampling mode only (left out when 0)
  std::int64_t SampleMiB = 0;           // sample_mib: sampling mode only (left out when 0)
  std::int64_t ReadErrors = 0;          // read_errors
  std::int64_t SlowReads = 0;           // slow_reads
  std::int64_t SlowThresholdMs = 0;     // slow_threshold_ms
  std::optional<std::int64_t> SpeedDips;  // speed_dips: present when dips were evaluated
  double AvgMBps = 0;                   // avg_mb_s, one decimal
  double MinMBps = 0;                   // min_mb_s
  double MaxMBps = 0;                   // max_mb_s
  std::int64_t LongestReadMs = 0;       // longest_read_ms
  std::int64_t DurationS = 0;           // duration_s
  std::string Result;                   // result: "GOOD", "CAUTION", "BAD" or "UNKNOWN"
  std::string Verdict;                  // verdict
};

// The payload bytes: compact JSON, no final newline, keys in the order
//   schema, client, captured_at, source, disk, summary, attributes, nvme,
//   device_statistics, seagate_farm, read_test, raw, smartctl
// (optional ones left out when absent or empty). `raw` holds every sector of
// the record in standard Base64 with padding, by sector name; `smartctl`
// holds the record's smartctl JSON when that is valid JSON (left out
// silently otherwise). captured_at is RFC 3339 in UTC with whole seconds and
// "Z". Errors: ErrPayloadNoSMART, ErrNoIdentity, and an encoding error for a
// read-test number that is not finite.
base::Result<std::string> BuildPayload(const disk::Disk& d, const smart::Data* data,
                                       const std::optional<ReadTest>& read_test,
                                       std::string_view version, std::string_view os,
                                       std::string_view arch,
                                       std::chrono::system_clock::time_point captured);

// Standard Base64 with padding (RFC 4648 section 4).
std::string Base64(std::span<const std::uint8_t> bytes);
// "2006-01-02T15:04:05Z": the moment in UTC, whole seconds (truncated).
std::string RFC3339UTC(std::chrono::system_clock::time_point t);

}  // namespace platterly::cloud
