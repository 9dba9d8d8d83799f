// Decoding of an ATA drive's raw sectors into the SMART record: identify
// data, SMART READ DATA, SMART READ THRESHOLDS, the SMART self-test log (06h),
// the summary error log (01h) and the extra logs (device statistics, FARM).
// Attribute names, raw-value formats, family and warning come from the drive
// database. The same function serves every ATA source (native reads, USB
// pass-through, saved reports decoded again).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ata/bytes.h"
#include "ata/extra_logs.h"
#include "ata/identify.h"
#include "base/error.h"
#include "drivedb/drivedb.h"
#include "smart/data.h"

namespace platterly::ata {

// Decodes the sectors into a record. Every sector but identify may be empty
// (not read). The only error is that of ParseIdentify; a short or corrupt
// SMART data, thresholds, self-test log or error log sector only leaves its
// fields empty. The record's Raw map holds every non-empty sector under its
// key plus every entry of extra. Source is left for the caller to set.
base::Result<smart::Data> Decode(const drivedb::DB& db, Span identify, Span smart_data,
                                 Span thresholds, Span selftest_log, Span error_log,
                                 const ExtraLogs& extra);

// Fills the attribute table, SmartStatus, PowerOnTime, PowerCycleCount and
// Temperature of d from a SMART data sector of at least 512 bytes, the
// thresholds sector (used only when checksum-valid) and the definitions.
// SmartStatus is set only when the thresholds are usable.
void decodeAttributes(smart::Data& d, Span smart_data, Span thresholds,
                      const drivedb::AttrDefs& defs);

// The self-test execution state and polling times of a SMART data sector;
// absent when it is shorter than 512 bytes.
std::optional<smart::SelfTestState> SelfTestState(Span smart_data);

// The entries of a self-test log sector, newest first; empty when the index
// is 0 or above 21. The checksum is the caller's business.
std::vector<smart::SelfTest> parseSelfTestLog(Span log);

// "Short offline", ..., or "type 0x%02X" for a test number without a name.
std::string SelfTestTypeName(std::uint8_t number);

// The text for the high nibble of a self-test execution status byte.
std::string SelfTestStatusText(std::uint8_t status);

}  // namespace platterly::ata
