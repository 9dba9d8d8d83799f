/*
 * Checks the chart helpers with literal inputs and expected values, mostly as tables whose first
 * field names the case in a failure message. The scale tests cover limits and rounding, and the
 * marker tests cover placement and pointer picking. The tooltip test compares whole structs, so a
 * field that should have stayed empty fails as well. No case depends on another, and rows can be
 * added freely.
 */
#include "core/locale_test_support.h"
#include "present/speed_chart.h"

#include <QLocale>

#include <gtest/gtest.h>

#include <limits>

namespace platterly::app::present {
namespace {

using Kind = SpeedMarker::Kind;

// Takes MB/s and stores bytes per second, so the numbers in the tests read on the same scale as
// the chart's results.
SpeedSample S(double position, double mbps) {
  return SpeedSample{.id = 0, .position = position, .bytesPerSecond = mbps * 1e6};
}

TEST(SpeedChartScale, TopAndMarks) {
  EXPECT_DOUBLE_EQ(ChartTopMBps({}), 250) << "no samples";
  EXPECT_DOUBLE_EQ(ChartTopMBps({S(0, 100), S(50, 200)}), 250) << "slow disks keep 250";
  // 1.15 × 300 is 345 and exceeds the floor of 250, while 1.15 × 200 = 230 in the case above does
  // not.
  EXPECT_DOUBLE_EQ(ChartTopMBps({S(0, 300), S(50, 120)}), 345) << "1.15 × the fastest";
  EXPECT_DOUBLE_EQ(ChartTopMBps({S(0, std::numeric_limits<double>::infinity()), S(1, 300)}), 345)
      << "a broken sample does not blow up the scale";
  // The three tops reach different steps: 250 / 6 is about 41.7 and rounds up to 50, 345 / 6 =
  // 57.5 goes to 100, and 2070 / 6 = 345 goes to 500. The last mark may stay below the top, as 300
  // does under 345.
  EXPECT_EQ(SpeedMarks(250), (std::vector<double>{0, 50, 100, 150, 200, 250}));
  EXPECT_EQ(SpeedMarks(345), (std::vector<double>{0, 100, 200, 300}));
  EXPECT_EQ(SpeedMarks(2070), (std::vector<double>{0, 500, 1000, 1500, 2000}));
  EXPECT_EQ(SpeedMarkText(150), u"150");
  std::vector<QString> positions;
  for (int m : PositionMarks()) positions.push_back(PositionMarkText(m));
  EXPECT_EQ(positions, (std::vector<QString>{"0 %", "25 %", "50 %", "75 %", "100 %"}));
  EXPECT_TRUE(ShowsSampleDots(40));
  EXPECT_FALSE(ShowsSampleDots(41)) << "the 41st sample removes every dot";
}

TEST(SpeedChartMarkers, WhereAMarkerSits) {
  // The pair at 20 makes the speed jump. The search stops at the first of the two, so position 20
  // itself gives 200, while positions just beyond it start from 300 and fall towards 150.
  const std::vector<SpeedSample> samples = {S(10, 100), S(20, 200), S(20, 300), S(30, 150)};
  const struct {
    const char* what;
    std::vector<SpeedSample> samples;
    double position;
    double mbps;
  } cases[] = {
      {"no samples: 0", {}, 50, 0},
      {"before the first sample: its speed", samples, 2, 100},
      {"after the last: its speed", samples, 99, 150},
      {"on a straight line between two", samples, 15, 150},
      {"exactly on a sample", samples, 10, 100},
      {"two samples at one position: the later one", samples, 20, 200},
  };
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(InterpolatedSpeed(c.samples, c.position) / 1e6, c.mbps) << c.what;
    // This marker has no speed of its own, so MarkerMBps must fall back to the samples and one
    // expected value serves both checks.
    const SpeedMarker marker{.kind = Kind::slowRead, .position = c.position};
    EXPECT_DOUBLE_EQ(MarkerMBps(marker, c.samples), c.mbps) << c.what;
  }
  // The samples would give 150 at position 15, so a result of 42 can only come from the marker.
  const SpeedMarker dip{.kind = Kind::speedDip, .position = 15, .bytesPerSecond = 42e6};
  EXPECT_DOUBLE_EQ(MarkerMBps(dip, samples), 42) << "its own speed wins";
  EXPECT_EQ(MarkerColor(Kind::readError), ColorRole::healthBad);
  EXPECT_EQ(MarkerColor(Kind::slowRead), ColorRole::healthCaution);
  EXPECT_EQ(MarkerColor(Kind::speedDip), ColorRole::healthCaution);
  EXPECT_EQ(MarkerDotSize(true), 13);
  EXPECT_EQ(MarkerDotSize(false), 10);
}

TEST(SpeedChartMarkers, ThePointerPicksTheNearestWithinTen) {
  using X = std::optional<double>;
  // Pointer and plot_left are in chart coordinates, xs in plot coordinates. In the second case 60
  // - 40 = 20 lies exactly 10 from the marker at 10, and half a unit more loses it. In "the nearer
  // wins" both markers are in reach, 8 and 1 away, so order alone cannot decide.
  const struct {
    const char* what;
    double pointer;
    std::optional<double> plot_left;
    std::vector<X> xs;
    std::optional<std::size_t> picked;
  } cases[] = {
      {"no plot area yet", 100, std::nullopt, {X(100)}, std::nullopt},
      {"exactly 10 away is picked", 60, 40, {X(10)}, 0},
      {"10.5 away is not", 60.5, 40, {X(10)}, std::nullopt},
      {"two at one place: the first", 50, 0, {X(45), X(45)}, 0},
      {"the nearer wins", 50, 0, {X(42), X(51)}, 1},
      {"a marker the chart cannot place is passed over", 50, 0, {std::nullopt, X(55)}, 1},
      {"nothing near", 50, 0, {X(0), X(100)}, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(NearestMarker(c.pointer, c.plot_left, c.xs), c.picked) << c.what;
  }
}

// The expected texts have a decimal point and English size words, so these cases run on the
// EnglishUSTest fixture and not as a plain TEST.
class TooltipTest : public testing_locale::EnglishUSTest {};

// The inputs show two kinds of rounding: position 42.26 is rounded to 42.3, while 120.9 MB/s loses
// its fraction and reads 120. In the read error case the disk size is given, so the offset appears
// even though it is zero.
TEST_F(TooltipTest, TitlesPositionsSpeedsAndErrors) {
  const struct {
    const char* what;
    SpeedMarker marker;
    std::int64_t disk_bytes;
    MarkerTooltipLook look;
  } cases[] = {
      {"one slow read", {.kind = Kind::slowRead, .position = 42.26, .count = 1}, 0,
       {"Slow read (over 500 ms)", ColorRole::healthCaution, "At 42.3 % of the disk", {}, {}}},
      {"two slow reads, with the byte offset",
       {.kind = Kind::slowRead, .position = 50, .count = 2}, 1'000'000'000,
       {"2 slow reads (over 500 ms)", ColorRole::healthCaution, "At 50.0 % of the disk (500 MB)",
        {}, {}}},
      {"a dip with both speeds",
       {.kind = Kind::speedDip, .position = 10, .bytesPerSecond = 120.9e6,
        .expectedBytesPerSecond = 410.2e6},
       0,
       {"Speed dip", ColorRole::healthCaution, "At 10.0 % of the disk",
        QStringLiteral("120 MB/s – the neighbors read 410 MB/s"), {}}},
      {"a dip without the neighbours' speed has no speed line",
       {.kind = Kind::speedDip, .position = 10, .bytesPerSecond = 120e6}, 0,
       {"Speed dip", ColorRole::healthCaution, "At 10.0 % of the disk", {}, {}}},
      {"a read error with the engine's text, control characters removed",
       {.kind = Kind::readError, .position = 0, .count = 1,
        .error = QStringLiteral("read /dev/sdb:\ninput/output error")},
       1073741824,
       {"Read error", ColorRole::healthBad, "At 0.0 % of the disk (Zero KB)", {},
        QStringLiteral("read /dev/sdb:input/output error")}},
      {"three read errors", {.kind = Kind::readError, .position = 99.5, .count = 3}, 0,
       {"3 read errors", ColorRole::healthBad, "At 99.5 % of the disk", {}, {}}},
  };
  // The threshold of 500 is passed for every kind but may show up only in the slow read titles.
  for (const auto& c : cases) EXPECT_EQ(MarkerTooltip(c.marker, 500, c.disk_bytes), c.look) << c.what;
}

TEST(SpeedChartAccessibility, LabelAndValue) {
  EXPECT_EQ(SpeedChartLabel(), u"Read speed across the disk");
  EXPECT_EQ(SpeedChartValue({}), u"No slow areas");
  // Default markers are enough here because the value depends only on how many there are.
  EXPECT_EQ(SpeedChartValue({SpeedMarker{}, SpeedMarker{}}), u"2 marked areas");
}

}  // namespace
}  // namespace platterly::app::present
