/*
 * Table-driven checks of the change list, the counter texts and the temperature limit. Each row
 * holds its inputs, the expected result and a description that is printed on failure, so a new
 * rule is covered by adding a row. Snapshots and reports are built in memory and passed straight
 * to the functions under test.
 */
#include "core/alerts.h"

#include <gtest/gtest.h>

#include "core/history.h"

namespace platterly::app {
namespace {

using C = DriveChange::Counter;
// Short names for the levels keep the table rows below readable.
constexpr auto good = HealthLevel::good;
constexpr auto caution = HealthLevel::caution;
constexpr auto bad = HealthLevel::bad;
constexpr auto unknown = HealthLevel::unknown;

// Sets the level only; counters, temperature and limit stay absent, so a row shows just the
// readings that matter to it.
DriveSnapshot Snap(HealthLevel level) {
  DriveSnapshot s;
  s.level = level;
  return s;
}

TEST(DriveChanges, OnlyWorseningCountsInTheFixedOrder) {
  struct Case {
    const char* what;
    DriveSnapshot from;
    DriveSnapshot to;
    std::vector<DriveChange> want;
  };
  // Takes the snapshot by value and returns the edited copy, so a row can build its old and new
  // readings in place without sharing state.
  auto with = [](DriveSnapshot s, auto&& edit) {
    edit(s);
    return s;
  };
  // The expected vectors are compared element by element, so order counts: the last row fails if
  // heat comes before the counter. The heat rows straddle the limit, with 54 to 55 at limit 55
  // being the crossing and 56 to 57 already past it.
  std::vector<Case> cases = {
      {"caution to bad", Snap(caution), Snap(bad), {DriveChange::health(caution, bad)}},
      {"good to caution", Snap(good), Snap(caution), {DriveChange::health(good, caution)}},
      {"good to bad", Snap(good), Snap(bad), {DriveChange::health(good, bad)}},
      {"recovery is no change", Snap(bad), Snap(caution), {}},
      {"from unknown never", Snap(unknown), Snap(bad), {}},
      {"to unknown never", Snap(good), Snap(unknown), {}},
      {"two counters rise, pending before CRC",
       with(Snap(good), [](auto& s) { s.pending = 0, s.crcErrors = 10; }),
       with(Snap(good), [](auto& s) { s.pending = 8, s.crcErrors = 12; }),
       {DriveChange::counter(C::pending, 0, 8), DriveChange::counter(C::crcErrors, 10, 12)}},
      {"a counter that appears is no rise", Snap(good),
       with(Snap(good), [](auto& s) { s.reallocated = 5; }), {}},
      {"a counter that vanishes is nothing",
       with(Snap(good), [](auto& s) { s.reallocated = 5; }), Snap(good), {}},
      {"falling counter", with(Snap(good), [](auto& s) { s.mediaErrors = 5; }),
       with(Snap(good), [](auto& s) { s.mediaErrors = 4; }), {}},
      {"getting hot at the limit",
       with(Snap(good), [](auto& s) { s.temperatureC = 54, s.temperatureLimitC = 55; }),
       with(Snap(good), [](auto& s) { s.temperatureC = 55, s.temperatureLimitC = 55; }),
       {DriveChange::hot(55, 55)}},
      {"already hot stays silent",
       with(Snap(good), [](auto& s) { s.temperatureC = 56, s.temperatureLimitC = 55; }),
       with(Snap(good), [](auto& s) { s.temperatureC = 57, s.temperatureLimitC = 55; }), {}},
      {"old reading without a temperature counts as not hot", Snap(good),
       with(Snap(good), [](auto& s) { s.temperatureC = 71, s.temperatureLimitC = 70; }),
       {DriveChange::hot(71, 70)}},
      {"no limit, no heat", Snap(good), with(Snap(good), [](auto& s) { s.temperatureC = 99; }), {}},
      {"all three kinds: health, then counter, then heat",
       with(Snap(good), [](auto& s) { s.pending = 0, s.temperatureC = 40, s.temperatureLimitC = 55; }),
       with(Snap(bad), [](auto& s) { s.pending = 3, s.temperatureC = 60, s.temperatureLimitC = 55; }),
       {DriveChange::health(good, bad), DriveChange::counter(C::pending, 0, 3),
        DriveChange::hot(60, 55)}},
  };
  // The comparison goes through DriveChange's own equality, which looks only at the payload of the
  // case, so leftover fields of other cases cannot affect a row.
  for (const Case& c : cases) EXPECT_EQ(changes(c.from, c.to), c.want) << c.what;
}

TEST(DriveChanges, CounterTextsAndLabels) {
  // Listed in the order of kCounters, because the loop below pairs the two by index.
  const std::vector<std::pair<QString, QString>> want = {
      {"reallocated", "Reallocated sectors"},
      {"pending", "Sectors waiting for reallocation"},
      {"uncorrectable", "Uncorrectable sectors"},
      {"crcErrors", "Transfer errors"},
      {"mediaErrors", "Media errors"},
  };
  // An assertion rather than an expectation: the loop runs to the size of want and indexes
  // kCounters with it, so a size mismatch must stop the test first.
  ASSERT_EQ(DriveChange::kCounters.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(CounterText(DriveChange::kCounters[i]), want[i].first);
    EXPECT_EQ(CounterLabel(DriveChange::kCounters[i]), want[i].second);
  }
}

TEST(DriveChanges, TemperatureLimit) {
  struct Case {
    const char* what;
    Disk::Kind kind;
    std::optional<std::int64_t> rpm;  // absent: no drive facts
    std::optional<std::int64_t> rated;
    std::int64_t want;
  };
  // The first rows settle the default of 55 or 70 from kind and speed, and the later ones apply a
  // rating to it. Ratings of 60, 80, 55, 0 and -5 cover below, above, equal to, zero and negative
  // against the default.
  const Case cases[] = {
      {"hdd by kind", Disk::Kind::hdd, std::nullopt, std::nullopt, 55},
      {"ssd by kind", Disk::Kind::ssd, std::nullopt, std::nullopt, 70},
      {"unknown kind", Disk::Kind::unknown, std::nullopt, std::nullopt, 70},
      {"rotation figure beats the kind", Disk::Kind::ssd, 7200, std::nullopt, 55},
      {"rpm 0 is solid state even for kind hdd", Disk::Kind::hdd, 0, std::nullopt, 70},
      {"rated maximum lowers", Disk::Kind::ssd, std::nullopt, 60, 60},
      {"rated maximum never raises", Disk::Kind::ssd, std::nullopt, 80, 70},
      {"rated maximum equal to the default", Disk::Kind::hdd, std::nullopt, 55, 55},
      {"rated maximum 0 gives the default", Disk::Kind::ssd, std::nullopt, 0, 70},
      {"negative rated maximum gives the default", Disk::Kind::hdd, std::nullopt, -5, 55},
  };
  for (const Case& c : cases) {
    // A fresh report for each row, so drive facts set by one row cannot leak into the next.
    Report r;
    r.disk.kind = c.kind;
    if (c.rpm) {
      // The drive facts have to exist before the speed can be set through them; rows without a
      // speed leave them absent and so take the path by kind.
      r.drive = Report::Drive{};
      r.drive->rotationRpm = c.rpm;
    }
    // An absent rating is assigned as absent, which leaves the default in force.
    r.values.ratedMaxTemperatureC = c.rated;
    EXPECT_EQ(temperatureLimit(r), c.want) << c.what;
  }
  // Drive facts without a rotation figure fall back to the kind.
  Report r;
  // The kind is hdd so that the fallback is visible: 55 can come only from the kind here, while
  // treating the missing speed as 0 would give 70.
  r.disk.kind = Disk::Kind::hdd;
  r.drive = Report::Drive{};
  EXPECT_EQ(temperatureLimit(r), 55);
}

}  // namespace
}  // namespace platterly::app
