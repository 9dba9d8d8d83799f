/*
 * Compares two snapshots of a drive and lists what got worse, and works out the temperature limit
 * for a report. The factories build a DriveChange whose case tells which fields carry its payload,
 * and changes() uses them after the helpers have judged health, counters and heat. Nothing is kept
 * between calls, so the caller supplies both the old and the new reading.
 */
#include "core/alerts.h"

#include "core/history.h"

namespace platterly::app {

DriveChange DriveChange::health(HealthLevel from, HealthLevel to) {
  DriveChange c;
  c.case_ = Case::health;
  c.from_level_ = from;
  c.to_level_ = to;
  return c;
}

DriveChange DriveChange::counter(Counter which, std::int64_t from, std::int64_t to) {
  DriveChange c;
  c.case_ = Case::counter;
  c.counter_ = which;
  c.from_ = from;
  c.to_ = to;
  return c;
}

// Heat shares the two count fields: the temperature goes into from_ and the limit into to_, where
// temperatureC() and limitC() read them.
DriveChange DriveChange::hot(std::int64_t temperatureC, std::int64_t limitC) {
  DriveChange c;
  c.case_ = Case::hot;
  c.from_ = temperatureC;
  c.to_ = limitC;
  return c;
}

// Only the fields that belong to the case are compared; a new case needs its own branch, or two
// equal changes of it would compare unequal.
bool DriveChange::operator==(const DriveChange& other) const {
  if (case_ != other.case_) return false;
  switch (case_) {
    case Case::health:
      return from_level_ == other.from_level_ && to_level_ == other.to_level_;
    case Case::counter:
      return counter_ == other.counter_ && from_ == other.from_ && to_ == other.to_;
    case Case::hot:
      return from_ == other.from_ && to_ == other.to_;
  }
  return false;
}

QString CounterText(DriveChange::Counter c) {
  switch (c) {
    case DriveChange::Counter::reallocated:
      return QStringLiteral("reallocated");
    case DriveChange::Counter::pending:
      return QStringLiteral("pending");
    case DriveChange::Counter::uncorrectable:
      return QStringLiteral("uncorrectable");
    case DriveChange::Counter::crcErrors:
      return QStringLiteral("crcErrors");
    case DriveChange::Counter::mediaErrors:
      return QStringLiteral("mediaErrors");
  }
  // Reached only for a value outside the enumerators, which gives a null string.
  return {};
}

QString CounterLabel(DriveChange::Counter c) {
  switch (c) {
    case DriveChange::Counter::reallocated:
      return QStringLiteral("Reallocated sectors");
    case DriveChange::Counter::pending:
      return QStringLiteral("Sectors waiting for reallocation");
    case DriveChange::Counter::uncorrectable:
      return QStringLiteral("Uncorrectable sectors");
    case DriveChange::Counter::crcErrors:
      return QStringLiteral("Transfer errors");
    case DriveChange::Counter::mediaErrors:
      return QStringLiteral("Media errors");
  }
  return {};
}

namespace {

// Returns a reference into the snapshot, so the result must not outlive s.
const std::optional<std::int64_t>& CounterValue(const DriveSnapshot& s, DriveChange::Counter c) {
  switch (c) {
    case DriveChange::Counter::reallocated:
      return s.reallocated;
    case DriveChange::Counter::pending:
      return s.pending;
    case DriveChange::Counter::uncorrectable:
      return s.uncorrectable;
    case DriveChange::Counter::crcErrors:
      return s.crcErrors;
    case DriveChange::Counter::mediaErrors:
      return s.mediaErrors;
  }
  return s.mediaErrors;
}

// unknown on either side gives false, so a level that could not be determined, or one that follows
// it, raises no health change.
bool GotWorse(HealthLevel from, HealthLevel to) {
  if (from == HealthLevel::good) return to == HealthLevel::caution || to == HealthLevel::bad;
  if (from == HealthLevel::caution) return to == HealthLevel::bad;
  return false;
}

}  // namespace

bool IsHot(const DriveSnapshot& s) {
  return s.temperatureC && s.temperatureLimitC && *s.temperatureC >= *s.temperatureLimitC;
}

std::vector<DriveChange> changes(const DriveSnapshot& from, const DriveSnapshot& to) {
  std::vector<DriveChange> out;
  if (GotWorse(from.level, to.level)) out.push_back(DriveChange::health(from.level, to.level));
  for (DriveChange::Counter c : DriveChange::kCounters) {
    const auto& old_value = CounterValue(from, c);
    const auto& new_value = CounterValue(to, c);
    // Both readings must hold the counter: a first appearance has no baseline to rise from.
    // Pending 0 then 8 gives counter(pending, 0, 8).
    if (old_value && new_value && *new_value > *old_value) {
      out.push_back(DriveChange::counter(c, *old_value, *new_value));
    }
  }
  // Each snapshot is measured against its own limit, so a lowered limit alone can cause this
  // change. 40 then 60 with limit 55 gives hot(60, 55), while 56 then 57 gives nothing. IsHot(to)
  // also guarantees that both values dereferenced below exist.
  if (IsHot(to) && !IsHot(from)) {
    out.push_back(DriveChange::hot(*to.temperatureC, *to.temperatureLimitC));
  }
  return out;
}

std::int64_t temperatureLimit(const Report& report) {
  bool rotational = report.disk.kind == Disk::Kind::hdd;
  // A reported speed overrides the disk's kind in both directions: 7200 makes an ssd rotational,
  // and 0 makes an hdd non-rotational.
  if (report.drive && report.drive->rotationRpm) rotational = *report.drive->rotationRpm > 0;
  const std::int64_t limit = rotational ? 55 : 70;
  const auto& rated = report.values.ratedMaxTemperatureC;
  // With the default of 70, a rating of 60 gives 60 and one of 80 leaves 70. Zero and negative
  // ratings are ignored, since they would make nearly every reading hot.
  if (rated && *rated > 0 && *rated < limit) return *rated;
  return limit;
}

}  // namespace platterly::app
