// Drive changes and alerts: the ways a drive got worse between two stored
// readings (its health level dropped, an error counter rose, or it became too
// hot), and the alert that gathers the changes of one drive for the notifier.
// Only worsening counts: recovery, falling counters and cooling down make no
// change.
#pragma once

#include <QString>

#include <array>
#include <cstdint>
#include <vector>

#include "core/records.h"

namespace platterly::app {

struct DriveSnapshot;  // history.h

class DriveChange {
 public:
  // The error counters, in the fixed order of every loop over all of them.
  enum class Counter { reallocated, pending, uncorrectable, crcErrors, mediaErrors };
  static constexpr std::array<Counter, 5> kCounters = {
      Counter::reallocated, Counter::pending, Counter::uncorrectable, Counter::crcErrors,
      Counter::mediaErrors};

  enum class Case { health, counter, hot };

  // The health level got worse.
  static DriveChange health(HealthLevel from, HealthLevel to);
  // An error counter rose.
  static DriveChange counter(Counter c, std::int64_t from, std::int64_t to);
  // The drive reached its temperature limit.
  static DriveChange hot(std::int64_t temperatureC, std::int64_t limitC);

  Case kind() const { return case_; }
  // health: the levels; counter: which counter, the counts; hot: the
  // temperature and the limit. Meaningful only for their case.
  HealthLevel fromLevel() const { return from_level_; }
  HealthLevel toLevel() const { return to_level_; }
  Counter which() const { return counter_; }
  std::int64_t fromCount() const { return from_; }
  std::int64_t toCount() const { return to_; }
  std::int64_t temperatureC() const { return from_; }
  std::int64_t limitC() const { return to_; }

  // Same case and same payload.
  bool operator==(const DriveChange& other) const;

 private:
  DriveChange() = default;
  Case case_ = Case::health;
  HealthLevel from_level_ = HealthLevel::unknown;
  HealthLevel to_level_ = HealthLevel::unknown;
  Counter counter_ = Counter::reallocated;
  std::int64_t from_ = 0;
  std::int64_t to_ = 0;
};

// The counter's text ("reallocated", "pending", "uncorrectable",
// "crcErrors", "mediaErrors").
QString CounterText(DriveChange::Counter c);
// The counter's display label ("Reallocated sectors", "Sectors waiting for
// reallocation", "Uncorrectable sectors", "Transfer errors", "Media errors").
QString CounterLabel(DriveChange::Counter c);

// The changes of one drive from one reading to the next, for the notifier.
struct DriveAlert {
  QString diskID;  // the disk identifier the drive had in the report
  QString name;    // the drive's display name
  std::vector<DriveChange> changes;  // never empty; in the order of changes()
  bool operator==(const DriveAlert&) const = default;
};

// The changes from an older snapshot to a newer one, in this order: at most
// one health change (good → caution, good → bad, caution → bad), then one
// change per counter present in both with a higher new value, in counter
// order, then at most one heat change when the new snapshot is hot and the
// old one is not.
std::vector<DriveChange> changes(const DriveSnapshot& from, const DriveSnapshot& to);

// A snapshot is hot when it has a temperature and a limit and the
// temperature is at least the limit.
bool IsHot(const DriveSnapshot& snapshot);

// The temperature limit of a report's drive in whole degrees Celsius: 55 for
// a rotational drive and 70 for any other, lowered to the drive's rated
// maximum when that lies strictly between 0 and the default. A drive is
// rotational when its drive facts give a rotation speed above 0; without
// that figure, when the disk's kind is hdd.
std::int64_t temperatureLimit(const Report& report);

}  // namespace platterly::app
