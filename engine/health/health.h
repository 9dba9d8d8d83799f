// Health rules: one SMART record in, a verdict out — a level, the ordered
// reasons that set it, the ordered notes that do not change it, and the
// remaining life. Also the power-on-hour cross-check (hour sources, mismatch
// test, reset signs), the largest reported hours and power cycles, the usage
// profile and the recording technology.
//
// Every function is pure: it reads the record and returns new values. The
// order of reasons and notes belongs to the output (the report, the JSON
// record and the cloud payload show them in that order). Texts taken from
// the drive (attribute names, self-test statuses, serial numbers, the drive
// database warning) are copied as they are; printers strip control
// characters before writing them to a terminal.
#pragma once

#include <fmt/format.h>

#include <compare>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "smart/data.h"

namespace platterly::health {

// A health level; comparisons are plain integer comparisons.
class Level {
 public:
  constexpr Level() = default;
  constexpr explicit Level(std::int64_t value) : value_(value) {}

  constexpr std::int64_t Value() const { return value_; }
  // "GOOD", "CAUTION", "BAD" for 1-3; "UNKNOWN" for 0 and any other value.
  std::string_view String() const;

  friend constexpr auto operator<=>(Level, Level) = default;

 private:
  std::int64_t value_ = 0;
};

inline constexpr Level UNKNOWN{0};
inline constexpr Level GOOD{1};
inline constexpr Level CAUTION{2};
inline constexpr Level BAD{3};

// The exit status a command ends with for a worst health level: CAUTION 4,
// BAD 3, every other level 0. (The command layer's ExitCode is this.)
int ExitStatus(Level level);

// An evaluation; Evaluate returns it. Starts as UNKNOWN, no reasons, no
// notes, life -1 (unknown).
struct Result {
  health::Level Level = UNKNOWN;
  std::vector<std::string> Reasons;
  std::vector<std::string> Notes;
  std::int64_t Life = -1;  // remaining life in percent, 0-100; -1 unknown

  // The level becomes the larger of the current and the given one; the text
  // is appended to the reasons either way.
  void raise(health::Level level, std::string text);
  // The text is appended to the notes; the level is untouched.
  void hint(std::string text);
};

// One report of a drive's power-on hours.
struct HourSource {
  std::string Name;  // "SMART", "device statistics" or "Seagate FARM log"
  std::int64_t Hours = 0;
};

// ATA attributes whose non-zero raw value is a finding, with the noun phrase
// used for it. Also read by the report printer and the JSON report builder.
inline const std::map<std::int64_t, std::string_view> CriticalAttrs{
    {5, "reallocated (bad) sectors"},
    {197, "sectors pending reallocation (unstable)"},
    {198, "uncorrectable sectors"},
};

// The verdict for a record. An absent record, or one without SMART data
// (Data::HasSMART), is UNKNOWN with no reasons, no notes and life -1.
Result Evaluate(const smart::Data* d);
inline Result Evaluate(const smart::Data& d) { return Evaluate(&d); }

// Signs that the SMART data was reset: another hour source too far above the
// SMART hours, the FARM log's power cycles too far above SMART's, a FARM
// serial number that differs from the reported one. Empty when none.
std::vector<std::string> ResetSigns(const smart::Data& d);

// The hour sources present, in the order SMART, device statistics (0
// counts), Seagate FARM log (only above 0).
std::vector<HourSource> HourSources(const smart::Data& d);

// True when other is above smart_hours plus max(48, smart_hours / 10).
bool HoursMismatch(std::int64_t smart_hours, std::int64_t other);

// The largest hours among the hour sources; -1 when there is none.
std::int64_t RealHours(const smart::Data& d);

// The largest of the power-cycle count, the device statistics' power-on
// resets and the FARM log's power cycles (above 0); -1 when unknown.
std::int64_t RealCycles(const smart::Data& d);

// "≈ %.1f h per power-on – <class>"; empty when hours or cycles is below 1.
std::string UsageProfile(std::int64_t hours, std::int64_t cycles);

// The FARM log's recording text when it has one, else "SMR" or "CMR" when
// the model family holds that whole word, else empty.
std::string Recording(const smart::Data& d);

}  // namespace platterly::health

template <>
struct fmt::formatter<platterly::health::Level> : fmt::formatter<std::string_view> {
  auto format(platterly::health::Level l, format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(l.String(), ctx);
  }
};
