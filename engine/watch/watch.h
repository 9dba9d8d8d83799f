// Watch snapshots: one disk's report reduced to the few values that decide
// whether a drive got worse between two checks of `watch`, and the
// comparison of two such snapshots into short change texts. Works on the
// JSON report record (api::Report), so it sees exactly what the app sees.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/records.h"
#include "health/health.h"

namespace platterly::watch {

// One of the five watched counters; only the values 0 to 4 exist.
class Counter {
 public:
  constexpr explicit Counter(int value) : value_(value) {}
  constexpr int Value() const { return value_; }
  // "reallocated sectors", "sectors waiting for reallocation",
  // "uncorrectable sectors", "transfer errors", "media errors"; "" for a
  // value outside 0-4.
  std::string_view String() const;
  friend constexpr bool operator==(Counter, Counter) = default;

 private:
  int value_;
};

inline constexpr Counter Reallocated{0};    // values.reallocated
inline constexpr Counter Pending{1};        // values.pending
inline constexpr Counter Uncorrectable{2};  // values.uncorrectable
inline constexpr Counter CRCErrors{3};      // values.crc_errors
inline constexpr Counter MediaErrors{4};    // values.media_errors

// Every counter in order; every loop over counters uses it, which fixes the
// order of the change texts.
inline constexpr std::array<Counter, 5> counters{Reallocated, Pending, Uncorrectable, CRCErrors,
                                                 MediaErrors};

struct Snapshot {
  health::Level Level;                       // as the caller evaluated it
  std::optional<std::int64_t> TemperatureC;  // values.temperature_c
  std::int64_t LimitC = 0;                   // TemperatureLimit of the report
  // Indexed by Counter::Value(); absent when the report has no such value.
  std::array<std::optional<std::int64_t>, counters.size()> Counts{};

  // The temperature is known and at or above the limit.
  bool Hot() const;
};

// The temperature limit in °C: 55 for a hard disk, 70 otherwise, lowered to
// the drive's rated maximum when that is at least 1 and below the default.
// A hard disk is a disk of kind "hdd", unless the drive facts give a
// rotation rate, which then decides (above 0: hard disk).
std::int64_t TemperatureLimit(const api::Report& report);

// The snapshot of a report with the level the caller evaluated.
Snapshot Take(const api::Report& report, health::Level level);

// What got worse from previous to current, in the order health, counters
// (in counter order), temperature; empty when nothing did.
//   "health GOOD → CAUTION"                (not from UNKNOWN, not improving)
//   "sectors waiting for reallocation 0 → 2" (both values known, rising)
//   "temperature 71 °C (limit 70 °C)"      (only when it first becomes hot)
std::vector<std::string> Compare(const Snapshot& previous, const Snapshot& current);

}  // namespace platterly::watch
