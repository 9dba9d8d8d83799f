/*
 * Take reduces a report to a snapshot and Compare turns two snapshots into texts about what got
 * worse. The limit is worked out once, in Take, and travels with the temperature, so each snapshot
 * is judged hot against its own limit. Nothing is kept between calls.
 */
#include "watch/watch.h"

#include <fmt/format.h>

namespace platterly::watch {

std::string_view Counter::String() const {
  switch (value_) {
    case 0: return "reallocated sectors";
    case 1: return "sectors waiting for reallocation";
    case 2: return "uncorrectable sectors";
    case 3: return "transfer errors";
    case 4: return "media errors";
  }
  return "";
}

bool Snapshot::Hot() const { return TemperatureC && *TemperatureC >= LimitC; }

namespace {

// The result refers into v, so v must outlive it.
const std::optional<std::int64_t>& CounterValue(const api::Values& v, Counter c) {
  switch (c.Value()) {
    case 0: return v.Reallocated;
    case 1: return v.Pending;
    case 2: return v.Uncorrectable;
    case 3: return v.CrcErrors;
    default: return v.MediaErrors;
  }
}

}  // namespace

std::int64_t TemperatureLimit(const api::Report& report) {
  bool hdd = report.Disk.Kind == "hdd";
  // The drive's own rotation rate is better evidence than the system's
  // guess: a rate of 0 makes even an "hdd" disk count as solid-state.
  if (report.Drive && report.Drive->RotationRPM) hdd = *report.Drive->RotationRPM > 0;
  std::int64_t limit = hdd ? 55 : 70;
  const auto& rated = report.Values.RatedMaxTemperatureC;
  // A hard disk rated 50 gets 50, one rated 60 keeps 55, and a rating of 0 or less is ignored.
  if (rated && *rated >= 1 && *rated < limit) limit = *rated;
  return limit;
}

Snapshot Take(const api::Report& report, health::Level level) {
  Snapshot s;
  s.Level = level;
  s.TemperatureC = report.Values.TemperatureC;
  s.LimitC = TemperatureLimit(report);
  for (Counter c : counters) s.Counts[c.Value()] = CounterValue(report.Values, c);
  return s;
}

std::vector<std::string> Compare(const Snapshot& previous, const Snapshot& current) {
  std::vector<std::string> changes;
  // This relies on health::Level ordering UNKNOWN lowest and worse levels higher.
  if (previous.Level > health::UNKNOWN && current.Level > previous.Level) {
    changes.push_back(
        fmt::format("health {} → {}", previous.Level.String(), current.Level.String()));
  }
  for (Counter c : counters) {
    const auto& before = previous.Counts[c.Value()];
    const auto& now = current.Counts[c.Value()];
    // A counter missing on either side gives no text, so a value appearing for the first time is
    // not a rise.
    if (before && now && *before < *now)
      changes.push_back(fmt::format("{} {} → {}", c.String(), *before, *now));
  }
  // Hot() is true only with a known temperature, so the dereference below has a value.
  if (current.Hot() && !previous.Hot()) {
    changes.push_back(
        fmt::format("temperature {} °C (limit {} °C)", *current.TemperatureC, current.LimitC));
  }
  return changes;
}

}  // namespace platterly::watch
