/*
 * Checks the card's functions against results worked out by hand. Day turns an offset in days into
 * a time, Snap builds a snapshot at such an offset, and History wraps snapshots into a drive
 * history, so each test states only the values it is about. Several tests run a table of cases
 * through one loop and print the failing case. The fixture is based on an English (US) locale
 * class, and the expected texts use that locale's date order and thousands comma.
 */
#include "present/history_card.h"

#include <QDateTime>
#include <QTimeZone>

#include <gtest/gtest.h>

#include "core/locale_test_support.h"
#include "present/dates.h"

#include <chrono>

namespace platterly::app::present {
namespace {

// Noon UTC of 1 May 2024 plus whole days: the same calendar day in every
// time zone a test machine may have.
Time Day(double days) {
  // The start is fixed in UTC, so the instant does not depend on the machine's zone. Fractions and
  // negative offsets work: Day(1.1) is 2.4 hours after Day(1), and Day(-9) lies in April.
  const QDateTime noon(QDate(2024, 5, 1), QTime(12, 0), QTimeZone::utc());
  return Time(std::chrono::milliseconds(noon.toMSecsSinceEpoch() +
                                        static_cast<qint64>(days * 86'400'000)));
}

// The defaults describe a calm drive: good health, a known pending count of 0 and no temperature.
// Two default snapshots therefore differ only in their date and produce no event.
DriveSnapshot Snap(double day, HealthLevel level = HealthLevel::good,
                   std::optional<std::int64_t> pending = 0,
                   std::optional<std::int64_t> temperature = std::nullopt) {
  DriveSnapshot s;
  s.date = Day(day);
  s.level = level;
  s.pending = pending;
  s.temperatureC = temperature;
  s.temperatureLimitC = 55;
  return s;
}

// The id and name are fixed because the functions tested here read only the snapshots of a
// history.
DriveHistory History(std::vector<DriveSnapshot> snapshots) {
  return DriveHistory{QStringLiteral("id:DR-1"), QStringLiteral("Disk"), std::move(snapshots)};
}

class HistoryCardTest : public testing_locale::EnglishUSTest {};

// A missing history and an empty one must read the same. A single snapshot already switches both
// texts, although there is no pair to compare yet.
TEST_F(HistoryCardTest, HeaderChartNoteAndEmptyChangesByHowMuchHistoryThereIs) {
  const struct {
    const char* what;
    std::optional<DriveHistory> history;
    const char* subtitle;
    const char* empty;
  } cases[] = {
      {"no history", std::nullopt, "starts with this check", "Nothing to compare yet."},
      {"a history without snapshots", History({}), "starts with this check",
       "Nothing to compare yet."},
      {"one snapshot", History({Snap(0, HealthLevel::good, 0, 31)}), "since May 1, 2024 · 1 snapshot",
       "Nothing got worse since Platterly first saw this drive."},
      {"three calm snapshots", History({Snap(0), Snap(1), Snap(2)}),
       "since May 1, 2024 · 3 snapshots",
       "Nothing got worse since Platterly first saw this drive."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(HistorySubtitle(c.history), QString::fromUtf8(c.subtitle)) << c.what;
    const ChangesColumn column = Changes(c.history);
    EXPECT_TRUE(column.rows.empty()) << c.what;
    EXPECT_EQ(column.emptyText, QString::fromUtf8(c.empty)) << c.what;
    EXPECT_LT(TemperaturePoints(c.history).size(), 2u) << c.what << ": the note stands in";
  }
}

TEST_F(HistoryCardTest, EventsAreNewestPairFirstAndKeepTheirOrderWithinAPair) {
  // Neighbouring pairs, oldest first, hold 1, 0 and 2 changes.
  const std::vector<DriveSnapshot> snapshots = {
      Snap(0, HealthLevel::good, 0), Snap(1, HealthLevel::caution, 0),
      Snap(2, HealthLevel::caution, 0), Snap(3, HealthLevel::bad, 8)};
  // The pair ending on day 3 comes first and gives two events, health before the counter. Day 2
  // equals day 1 and adds nothing, so the change of day 1 follows directly with id 2.
  const std::vector<HistoryEvent> expected = {
      {0, Day(3), DriveChange::health(HealthLevel::caution, HealthLevel::bad)},
      {1, Day(3), DriveChange::counter(DriveChange::Counter::pending, 0, 8)},
      {2, Day(1), DriveChange::health(HealthLevel::good, HealthLevel::caution)},
  };
  EXPECT_EQ(HistoryEvents(snapshots), expected);
  EXPECT_TRUE(HistoryEvents({snapshots[0]}).empty());
}

TEST_F(HistoryCardTest, AtMostSixEventRowsThenACountOfTheRest) {
  // The cases lie on both sides of the six-row limit: six events fill it without a rest, and seven
  // are the first to leave one.
  const struct {
    int events;
    std::size_t rows;
    std::optional<QString> more;
  } cases[] = {{8, 6, QStringLiteral("and 2 earlier")},
               {7, 6, QStringLiteral("and 1 earlier")},
               {6, 6, std::nullopt},
               {1, 1, std::nullopt}};
  for (const auto& c : cases) {
    std::vector<DriveSnapshot> snapshots;
    // The loop includes c.events, so it makes one snapshot more than events. Pending rises by one
    // each day, giving each neighbouring pair exactly one change: 8 events need nine snapshots.
    for (int i = 0; i <= c.events; ++i) snapshots.push_back(Snap(i, HealthLevel::good, i));
    const ChangesColumn column = Changes(History(snapshots));
    EXPECT_EQ(column.rows.size(), c.rows) << c.events;
    EXPECT_EQ(column.more, c.more) << c.events;
    EXPECT_EQ(column.emptyText, std::nullopt);
    EXPECT_EQ(column.rows.front().text,
              QStringLiteral("Sectors waiting for reallocation %1 → %2").arg(c.events - 1).arg(c.events))
        << "newest first";
    // Only the month is compared because the time shown depends on the machine's zone. The latest
    // snapshot is Day(8), 9 May.
    EXPECT_TRUE(column.rows.front().date.startsWith(QStringLiteral("May "))) << column.rows.front().date.toStdString();
  }
}

TEST_F(HistoryCardTest, ChangeTextsAndDotColours) {
  using C = DriveChange::Counter;
  // The count of 1200 also checks the thousands comma, and the two health cases with the same old
  // level show that the colour follows the new one.
  const struct {
    DriveChange change;
    const char* text;
    ColorRole color;
  } cases[] = {
      {DriveChange::counter(C::pending, 0, 8), "Sectors waiting for reallocation 0 → 8",
       ColorRole::healthCaution},
      {DriveChange::counter(C::crcErrors, 3, 1200), "Transfer errors 3 → 1,200",
       ColorRole::secondary},
      {DriveChange::counter(C::mediaErrors, 0, 2), "Media errors 0 → 2", ColorRole::healthCaution},
      {DriveChange::health(HealthLevel::good, HealthLevel::bad), "Health Good → Bad",
       ColorRole::healthBad},
      {DriveChange::health(HealthLevel::good, HealthLevel::caution), "Health Good → Caution",
       ColorRole::healthCaution},
      {DriveChange::hot(58, 55), "58 °C – at or above 55 °C", ColorRole::healthCaution},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ChangeText(c.change), QString::fromUtf8(c.text));
    EXPECT_EQ(ChangeColor(c.change), c.color) << c.text;
  }
}

TEST_F(HistoryCardTest, TemperaturePointsSkipReadingsWithoutOne) {
  // The middle snapshot has no temperature, so the expected list goes from day 0 straight to day
  // 2.
  const auto history = History({Snap(0, HealthLevel::good, 0, 30), Snap(1),
                                Snap(2, HealthLevel::good, 0, 34)});
  EXPECT_EQ(TemperaturePoints(history),
            (std::vector<ChartPoint>{{Day(0), 30}, {Day(2), 34}}));
  EXPECT_EQ(ChartScaleFor(TemperaturePoints(history), 55), (ChartScale{25, 58}))
      << "the limit line always fits with room above and below";
  // With the reading above the limit the roles swap: the limit sets the lower edge, 55 - 5, and
  // the reading the upper, 80 + 3.
  EXPECT_EQ(ChartScaleFor({{Day(0), 80}}, 55), (ChartScale{50, 83}));
  // Without points the reading counts as 0, so the scale runs from 0 - 5 to 55 + 3.
  EXPECT_EQ(ChartScaleFor({}, 55), (ChartScale{-5, 58}));
  EXPECT_EQ(LimitText(55), u"limit 55 °C");
}

TEST_F(HistoryCardTest, DownsampleKeepsTheHottestOfEachChunk) {
  // Points lie half an hour apart, with values cycling from 30 to 36.
  const auto points = [](int n) {
    std::vector<ChartPoint> p;
    for (int i = 0; i < n; ++i) p.push_back({Day(i / 48.0), 30 + i % 7});
    return p;
  };
  // Here 150 full pairs and one single last point make 151, about half the maximum, because the
  // chunk size is a whole number.
  EXPECT_EQ(Downsample(points(301), 300).size(), 151u) << "chunks of 2";
  EXPECT_EQ(Downsample(points(600), 300).size(), 300u);
  EXPECT_EQ(Downsample(points(300), 300), points(300));
  EXPECT_EQ(Downsample(points(5), 0), points(5)) << "a maximum below 1 changes nothing";

  // Five points with a maximum of 2 give ceil(2.5) = 3, so the chunks hold 30, 61, 40 and then 40,
  // 35.
  const std::vector<ChartPoint> peaks = {{Day(0), 30}, {Day(1), 61}, {Day(2), 40}, {Day(3), 40},
                                         {Day(4), 35}};
  EXPECT_EQ(Downsample(peaks, 2), (std::vector<ChartPoint>{{Day(1), 61}, {Day(3), 40}}))
      << "chunks of 3 and 2: the peak survives; of equal readings the earliest";
}

TEST_F(HistoryCardTest, NearestReadingToThePointer) {
  const std::vector<ChartPoint> points = {{Day(0), 30}, {Day(2), 31}, {Day(3), 32}};
  EXPECT_EQ(NearestIndex(points, Day(1)), 0) << "exactly halfway picks the earlier";
  // The reading on day 0 is 1.1 days away and the one on day 2 only 0.9, so the choice moves to
  // index 1.
  EXPECT_EQ(NearestIndex(points, Day(1.1)), 1);
  EXPECT_EQ(NearestIndex(points, Day(9)), 2);
  EXPECT_EQ(NearestIndex(points, Day(-9)), 0);
  EXPECT_EQ(NearestIndex(points, std::nullopt), std::nullopt) << "no date under the pointer";
  EXPECT_EQ(NearestIndex({}, Day(1)), std::nullopt);
  // A single point is chosen however far away the date is.
  EXPECT_EQ(NearestIndex({{Day(5), 40}}, Day(-100)), 0);
}

TEST_F(HistoryCardTest, ChartSummaryAndHoverLabel) {
  EXPECT_EQ(ChartSummary({}), u"No values");
  // The last value is neither the lowest nor the highest, which shows that "Now" goes by position.
  EXPECT_EQ(ChartSummary({35, 48, 42}), u"Now 42 °C, between 35 and 48 °C");
  EXPECT_EQ(HoverTemperature({Day(0), 42}), u"42 °C");
  EXPECT_TRUE(HoverDate({Day(0), 42}).startsWith(u"May 1, 2024, ")) << HoverDate({Day(0), 42}).toStdString();
}

TEST_F(HistoryCardTest, AxisMarksAreRoundAndFew) {
  EXPECT_EQ(TemperatureMarks({25, 58}), (std::vector<std::int64_t>{30, 40, 50}));
  // A span of 6 is too long for step 1 but gives 3 with step 2; 27 rounds down to 26, below the
  // edge, so marks start at 28.
  EXPECT_EQ(TemperatureMarks({27, 33}), (std::vector<std::int64_t>{28, 30, 32}));
  // The span of 63 needs step 20, and the negative edge truncates to 0, which is already within
  // the scale.
  EXPECT_EQ(TemperatureMarks({-5, 58}), (std::vector<std::int64_t>{0, 20, 40}));
  EXPECT_EQ(TemperatureMarkText(40), u"40°");

  // In UTC the range runs from noon on 1 May to noon on 4 May and holds the midnights of 2, 3 and
  // 4 May.
  const auto days = DateMarks(Day(0), Day(3));
  EXPECT_EQ(days.size(), 3u) << "three midnights within three days";
  // Over 180 days even 14-day steps give more than five marks, so the month steps take over. In
  // UTC monthly marks fit exactly: 1 June to 1 October.
  const auto months = DateMarks(Day(0), Day(180));
  ASSERT_FALSE(months.empty());
  EXPECT_LE(months.size(), 5u);
  for (Time t : months) EXPECT_EQ(LocalDateTime(t).date().day(), 1) << "month marks on the 1st";
  EXPECT_EQ(DayMonth(Day(0)), u"May 1");
}

TEST_F(HistoryCardTest, SelfTestAgeInHoursOfUse) {
  // The differences 0, 23 and 30 fall into the three wordings. The last case passes the comparison
  // of the two values and fails only in the subtraction.
  const struct {
    std::optional<std::int64_t> power_on;
    std::int64_t lifetime;
    std::optional<QString> age;
  } cases[] = {
      {100, 100, QStringLiteral("within the last hour of use")},
      {105, 100, QStringLiteral("5 h of use ago")},
      {123, 100, QStringLiteral("23 h of use ago")},
      {130, 100, QStringLiteral("≈ 1 days of use ago")},
      {172, 100, QStringLiteral("≈ 3 days of use ago")},
      {99, 100, std::nullopt},
      {std::nullopt, 100, std::nullopt},
      {INT64_MAX, -1, std::nullopt},  // a difference beyond 64 bits
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SelfTestAge(c.power_on, c.lifetime), c.age) << c.power_on.value_or(-1);
  }
}

TEST_F(HistoryCardTest, SelfTestLogShowsEightEntriesAndCountsTheRest) {
  Report report;
  report.values.powerOnHours = 1000;
  EXPECT_EQ(SelfTests(report), std::nullopt) << "no log without entries";
  for (int i = 0; i < 10; ++i) {
    // Lifetime hours fall by one per entry, so with 1000 power-on hours entry i ran i hours of use
    // ago.
    report.selfTests.push_back({"Short offline", "Completed without error", true, 1000 - i});
  }
  report.selfTests[1] = {"Extended offline", "Completed: read failure", false, 999};
  // A lifetime of 2000 lies above the 1000 power-on hours, so this entry lacks an age as well as a
  // result.
  report.selfTests[2] = {"Short offline", "Aborted by host", std::nullopt, 2000};
  const auto log = SelfTests(report);
  ASSERT_TRUE(log);
  EXPECT_EQ(log->rows.size(), 8u);
  // Ten entries less the eight shown leave two.
  EXPECT_EQ(log->more, u"and 2 older");
  EXPECT_EQ(log->rows[0], (SelfTestRow{Icon::checkCircle, ColorRole::healthGood, "Short offline",
                                       "Completed without error", ColorRole::primary, "at 1,000 h",
                                       "within the last hour of use"}));
  EXPECT_EQ(log->rows[1], (SelfTestRow{Icon::xCircle, ColorRole::healthBad, "Extended offline",
                                       "Completed: read failure", ColorRole::healthBad, "at 999 h",
                                       "1 h of use ago"}));
  EXPECT_EQ(log->rows[2], (SelfTestRow{Icon::dashedCircle, ColorRole::secondary, "Short offline",
                                       "Aborted by host", ColorRole::primary, "at 2,000 h", ""}))
      << "no passed flag: dashed circle, primary status; later than power-on: no age";
}

}  // namespace
}  // namespace platterly::app::present
