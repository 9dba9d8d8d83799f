/*
 * Checks the path from a report to change texts in stages: the limit, the snapshot taken from a
 * report, the hot test, and the comparison. The first stages build reports through ReportOf, while
 * the comparison tests build snapshots directly through Snap, so they don't depend on how limits
 * are derived. The tables carry a description that is printed when a case fails.
 */
#include "watch/watch.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace platterly::watch {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// Without rpm the report has no drive facts at all, so the kind decides; an rpm of 0 still creates
// them and counts as a known rate.
api::Report ReportOf(std::string kind, std::optional<std::int64_t> rpm,
                     std::optional<std::int64_t> rated_max) {
  api::Report r;
  r.Disk.Kind = std::move(kind);
  if (rpm) {
    r.Drive.emplace();
    r.Drive->RotationRPM = rpm;
  }
  r.Values.RatedMaxTemperatureC = rated_max;
  return r;
}

TEST(TemperatureLimit, FollowsKindRotationAndRatedMaximum) {
  struct Case {
    const char* what;
    api::Report report;
    std::int64_t limit;
  };
  // The cases sit on both sides of each boundary: rates 0 and 7200, ratings 0 and 1, and ratings
  // below, equal to and above the default. With kind "hdd" and rate 5400 the default is 55, so a
  // rating of 50 wins and one of 60 does not.
  const Case cases[] = {
      {"solid-state disk", ReportOf("ssd", std::nullopt, std::nullopt), 70},
      {"unknown kind counts as solid-state", ReportOf("unknown", std::nullopt, std::nullopt), 70},
      {"hard disk by kind", ReportOf("hdd", std::nullopt, std::nullopt), 55},
      {"rotation 0 overrides kind hdd", ReportOf("hdd", 0, std::nullopt), 70},
      {"rotation above 0 overrides kind ssd", ReportOf("ssd", 7200, std::nullopt), 55},
      {"rated maximum below default lowers it", ReportOf("hdd", 5400, 50), 50},
      {"rated maximum above default is ignored", ReportOf("hdd", 5400, 60), 55},
      {"rated maximum equal to default is ignored", ReportOf("ssd", std::nullopt, 70), 70},
      {"rated maximum 1 is taken", ReportOf("ssd", std::nullopt, 1), 1},
      {"rated maximum 0 is ignored", ReportOf("hdd", std::nullopt, 0), 55},
      {"negative rated maximum is ignored", ReportOf("hdd", std::nullopt, -5), 55},
  };
  for (const Case& c : cases) EXPECT_EQ(TemperatureLimit(c.report), c.limit) << c.what;
}

TEST(Take, ReadsEachCounterFromItsOwnValue) {
  api::Report r = ReportOf("hdd", 7200, 50);
  // Different numbers in the four set counters make a mix-up between two of them show in the
  // ElementsAre check below.
  r.Values.Reallocated = 1;
  r.Values.Pending = 2;
  r.Values.Uncorrectable = 3;
  r.Values.CrcErrors = 4;
  // An absent value must stay absent in the snapshot and not turn into 0, since Compare would take
  // 0 as a known starting point.
  r.Values.MediaErrors = std::nullopt;
  r.Values.TemperatureC = 48;
  Snapshot s = Take(r, health::CAUTION);
  EXPECT_EQ(s.Level, health::CAUTION);
  EXPECT_EQ(s.TemperatureC, 48);
  EXPECT_EQ(s.LimitC, 50);
  EXPECT_THAT(s.Counts, ElementsAre(1, 2, 3, 4, std::nullopt));
  // 48 is below the rated 50 that replaced the hard disk default of 55.
  EXPECT_FALSE(s.Hot());

  // Walking counters checks the names and their order together, which is also the order of the
  // change texts.
  std::vector<std::string_view> names;
  for (Counter c : counters) names.push_back(c.String());
  EXPECT_THAT(names, ElementsAre("reallocated sectors", "sectors waiting for reallocation",
                                 "uncorrectable sectors", "transfer errors", "media errors"));
  // 5 is the first value past the last counter.
  EXPECT_EQ(Counter(5).String(), "");
}

TEST(Snapshot, HotAtOrAboveTheLimit) {
  struct Case {
    const char* what;
    api::Report report;
    std::optional<std::int64_t> temp;
    bool hot;
  };
  // The rating of 60 lies above the default, so the limit stays 55: 56 is hot although it is below
  // the rating, and 54 is not. An unknown temperature is never hot.
  const Case cases[] = {
      {"SSD at 70 °C", ReportOf("ssd", 0, std::nullopt), 70, true},
      {"SSD at 69 °C", ReportOf("ssd", 0, std::nullopt), 69, false},
      {"hard disk at 55 °C", ReportOf("hdd", std::nullopt, std::nullopt), 55, true},
      {"hard disk rated 50 °C at 50 °C", ReportOf("hdd", 7200, 50), 50, true},
      {"hard disk rated 60 °C at 56 °C", ReportOf("hdd", 7200, 60), 56, true},
      {"hard disk rated 60 °C at 54 °C", ReportOf("hdd", 7200, 60), 54, false},
      {"temperature unknown", ReportOf("hdd", 7200, std::nullopt), std::nullopt, false},
  };
  // The case is copied because the table is const and the temperature still has to be put into its
  // report before Take reads it.
  for (Case c : cases) {
    c.report.Values.TemperatureC = c.temp;
    EXPECT_EQ(Take(c.report, health::GOOD).Hot(), c.hot) << c.what;
  }
}

// The defaults are quiet: 40 is below the fixed limit of 55 and all counters are absent, so a case
// that sets one thing gets texts about that thing alone.
Snapshot Snap(health::Level level, std::optional<std::int64_t> temp = 40,
              std::array<std::optional<std::int64_t>, 5> counts = {}) {
  Snapshot s;
  s.Level = level;
  s.TemperatureC = temp;
  s.LimitC = 55;
  s.Counts = counts;
  return s;
}

TEST(Compare, ReportsOnlyWhatGotWorse) {
  using C = std::array<std::optional<std::int64_t>, 5>;
  struct Case {
    const char* what;
    Snapshot previous, current;
    std::vector<std::string> changes;
  };
  // Expected texts are complete lists in order, so an extra text fails a case as much as a missing
  // one. In the last case the first counter stays at 1 and gives nothing, the second goes from 0
  // to 3, the fourth from 5 to 7, and 50 to 61 crosses the limit of 55.
  const Case cases[] = {
      {"nothing changed", Snap(health::GOOD), Snap(health::GOOD), {}},
      {"GOOD to CAUTION", Snap(health::GOOD), Snap(health::CAUTION), {"health GOOD → CAUTION"}},
      {"CAUTION to BAD", Snap(health::CAUTION), Snap(health::BAD), {"health CAUTION → BAD"}},
      {"UNKNOWN to BAD is no change", Snap(health::UNKNOWN), Snap(health::BAD), {}},
      {"BAD to GOOD is an improvement", Snap(health::BAD), Snap(health::GOOD), {}},
      {"GOOD to UNKNOWN is no change", Snap(health::GOOD), Snap(health::UNKNOWN), {}},
      {"pending 0 to 2",
       Snap(health::GOOD, 40, C{0, 0, 0, 0, std::nullopt}),
       Snap(health::GOOD, 40, C{0, 2, 0, 0, std::nullopt}),
       {"sectors waiting for reallocation 0 → 2"}},
      {"absent previous value",
       Snap(health::GOOD, 40, C{std::nullopt, std::nullopt, 0, 0, 0}),
       Snap(health::GOOD, 40, C{8, 2, 0, 0, 0}),
       {}},
      {"absent current value",
       Snap(health::GOOD, 40, C{0, 0, 0, 0, 0}),
       Snap(health::GOOD, 40, C{0, 0, 0, 0, std::nullopt}),
       {}},
      {"falling counter",
       Snap(health::GOOD, 40, C{9, 0, 0, 0, 0}),
       Snap(health::GOOD, 40, C{3, 0, 0, 0, 0}),
       {}},
      {"becomes hot", Snap(health::GOOD, 54), Snap(health::GOOD, 55),
       {"temperature 55 °C (limit 55 °C)"}},
      {"stays hot", Snap(health::GOOD, 56), Snap(health::GOOD, 60), {}},
      {"hot from unknown temperature", Snap(health::GOOD, std::nullopt), Snap(health::GOOD, 57),
       {"temperature 57 °C (limit 55 °C)"}},
      {"health, two counters and temperature in order",
       Snap(health::GOOD, 50, C{1, 0, 0, 5, 0}),
       Snap(health::BAD, 61, C{1, 3, 0, 7, 0}),
       {"health GOOD → BAD", "sectors waiting for reallocation 0 → 3", "transfer errors 5 → 7",
        "temperature 61 °C (limit 55 °C)"}},
  };
  // An empty expected list matches only an empty result.
  for (const Case& c : cases) {
    EXPECT_THAT(Compare(c.previous, c.current), ElementsAreArray(c.changes)) << c.what;
  }
}

// Only the last counter is known, so the absent ones must neither produce texts nor keep the known
// one from being compared.
TEST(Compare, MediaErrorsRiseOnNVMe) {
  Snapshot before = Snap(health::GOOD, 40, {std::nullopt, std::nullopt, std::nullopt, std::nullopt, 0});
  Snapshot after = Snap(health::GOOD, 40, {std::nullopt, std::nullopt, std::nullopt, std::nullopt, 12});
  EXPECT_THAT(Compare(before, after), ElementsAre("media errors 0 → 12"));
  // Swapped, the counter falls from 12 to 0, which is no worsening.
  EXPECT_THAT(Compare(after, before), IsEmpty());
}

}  // namespace
}  // namespace platterly::watch
