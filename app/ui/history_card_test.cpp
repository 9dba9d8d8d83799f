/*
 * Checks the history card from outside: small histories and reports go in, and the texts, counts
 * and chart are read back through object names and accessors. The helpers build snapshots that
 * differ just in day, temperature and pending sectors, so a change on the card can be traced to
 * one input. Two more tests leave the card out and check the chart's hover label and the shape of
 * its curve directly.
 */
#include "ui/history_card.h"

#include <QDateTime>
#include <QLabel>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <chrono>

#include "core/locale_test_support.h"
#include "ui/temperature_chart.h"

namespace platterly::app::ui {
namespace {

// Day 0 is noon UTC on May 1, 2024, and fractions work too: Day(0.5) is the midnight that ends
// that day. Noon keeps the date the same in time zones less than twelve hours from UTC.
Time Day(double days) {
  const QDateTime noon(QDate(2024, 5, 1), QTime(12, 0), QTimeZone::utc());
  return Time(std::chrono::milliseconds(noon.toMSecsSinceEpoch() +
                                        static_cast<qint64>(days * 86'400'000)));
}

// Level and limit are fixed, so between two of these snapshots nothing but a rise in pending can
// count as getting worse.
DriveSnapshot Snap(double day, std::optional<std::int64_t> temperature, std::int64_t pending = 0) {
  DriveSnapshot s;
  s.date = Day(day);
  s.level = HealthLevel::good;
  s.temperatureC = temperature;
  s.temperatureLimitC = 55;
  s.pending = pending;
  return s;
}

// No self-tests are set, so the section stays away unless a test adds some. The 1000 hours lie
// above the hours of the self-tests added further down.
Report HddReport() {
  Report r;
  r.hasSmart = true;
  r.disk.kind = Disk::Kind::hdd;
  r.values.powerOnHours = 1000;
  return r;
}

// A missing label gives a readable marker instead of a null access, so the failed comparison names
// the label.
QString Text(const QWidget& w, const char* name) {
  auto* label = w.findChild<QLabel*>(QString::fromLatin1(name));
  return label ? label->text() : QStringLiteral("<missing %1>").arg(QLatin1String(name));
}

class HistoryCardTest : public testing_locale::EnglishUSTest {};

TEST_F(HistoryCardTest, OneSnapshotShowsTheNoteAndNothingGotWorse) {
  // One snapshot gives one point, below the two a chart needs, and no pair to compare.
  DriveHistory history{"id:DR", "Disk", {Snap(0, 31)}};
  HistoryCard card(HddReport(), history, Day(0));
  EXPECT_EQ(Text(card, "subtitle"), u"since May 1, 2024 · 1 snapshot");
  EXPECT_EQ(card.chart(), nullptr);
  EXPECT_TRUE(Text(card, "chartNote").startsWith(u"The curve appears after a few checks."));
  auto* none = card.findChild<QWidget*>(QStringLiteral("noChanges"));
  ASSERT_TRUE(none);
  EXPECT_EQ(none->property("iconId").toString(), u"checkmark.circle.fill");
  EXPECT_EQ(Text(*none, "text"), u"Nothing got worse since Platterly first saw this drive.");
  EXPECT_EQ(card.findChild<QWidget*>(QStringLiteral("selfTests")), nullptr) << "no log, no section";

  HistoryCard without(HddReport(), std::nullopt, Day(0));
  EXPECT_EQ(Text(without, "subtitle"), u"starts with this check");
  EXPECT_EQ(Text(*without.findChild<QWidget*>(QStringLiteral("noChanges")), "text"),
            u"Nothing to compare yet.");
}

TEST_F(HistoryCardTest, ChartWithTheLimitAndHoverHalfwayPicksTheEarlierReading) {
  // The last snapshot has no temperature, so the chart holds two points and "Now" means the 34 of
  // day 2.
  DriveHistory history{"id:DR", "Disk", {Snap(0, 30), Snap(2, 34), Snap(3, std::nullopt)}};
  HistoryCard card(HddReport(), history, Day(3));
  TemperatureChart* chart = card.chart();
  ASSERT_TRUE(chart);
  EXPECT_EQ(chart->limit(), 55) << "a hard disk's limit";
  EXPECT_EQ(chart->points().size(), 2u) << "the reading without a temperature is left out";
  EXPECT_EQ(chart->accessibleName(), u"Temperature over time");
  EXPECT_EQ(chart->accessibleDescription(), u"Now 34 °C, between 30 and 34 °C");

  chart->resize(400, 150);
  const QRectF plot = chart->plotArea();
  ASSERT_FALSE(plot.isEmpty());
  // The middle of the plot is day 1, equally far from the readings at days 0 and 2. The tie must
  // go to the earlier one, index 0.
  chart->hoverAt(plot.left() + plot.width() / 2);
  EXPECT_EQ(chart->hovered(), 0);
  chart->hoverAt(plot.right());
  EXPECT_EQ(chart->hovered(), 1);
  // Grabbing renders the widget, so the painting code runs while a reading is hovered.
  EXPECT_FALSE(chart->grab().isNull()) << "draws with the hover marks";
  chart->clearHover();
  EXPECT_EQ(chart->hovered(), std::nullopt);
}

// The label of the reading under the pointer stands in a band of its own:
// it hides no reading, nor the limit's note, nor an axis label, wherever the
// pointer is (at either end too), and it stays inside the chart.
TEST_F(HistoryCardTest, HoverLabelHidesNoReadingLimitOrAxisLabel) {
  std::vector<present::ChartPoint> points;
  // The first and last readings are 54, just under the limit of 55, so the label is tested at both
  // ends and close to the limit's line and note.
  const std::int64_t readings[] = {54, 31, 36, 52, 33, 30, 54};
  for (std::size_t i = 0; i < std::size(readings); ++i) {
    points.push_back({Day(static_cast<double>(i) * 5), readings[i]});
  }
  TemperatureChart chart(points, 55);
  // The width is set and the chart's own height kept, because the label's band has to fit into
  // that height.
  chart.resize(420, chart.height());
  const QRectF plot = chart.plotArea();
  ASSERT_FALSE(plot.isEmpty());
  for (const present::ChartPoint& p : points) {
    chart.hoverAt(chart.position(p).x());
    const QRectF label = chart.hoverLabelRect();
    ASSERT_FALSE(label.isEmpty());
    EXPECT_FALSE(label.intersects(plot)) << "over the readings at " << p.celsius;
    EXPECT_FALSE(label.intersects(chart.limitNoteRect())) << "over the limit's note";
    for (const QRectF& axis : chart.axisLabelRects()) {
      EXPECT_FALSE(label.intersects(axis)) << "over an axis label";
    }
    EXPECT_TRUE(QRectF(chart.rect()).contains(label));
  }
}

TEST_F(HistoryCardTest, SixEventsAtMostAndEightSelfTests) {
  std::vector<DriveSnapshot> snapshots;
  // Pending goes from 0 to 8 over nine snapshots, which makes eight rises. Six are shown, leaving
  // "2 earlier", and the newest, 7 → 8, comes first.
  for (int i = 0; i <= 8; ++i) snapshots.push_back(Snap(i, 30, i));
  Report report = HddReport();
  for (int i = 0; i < 10; ++i) {
    // Ten tests against eight rows leave "2 older".
    report.selfTests.push_back({"Short offline", "Completed without error", true, 990 - i});
  }
  HistoryCard card(report, DriveHistory{"id:DR", "Disk", snapshots}, Day(9));
  EXPECT_EQ(card.findChildren<QWidget*>(QStringLiteral("event")).size(), 6);
  EXPECT_EQ(Text(card, "moreChanges"), u"and 2 earlier");
  EXPECT_EQ(Text(*card.findChildren<QWidget*>(QStringLiteral("event")).front(), "text"),
            u"Sectors waiting for reallocation 7 → 8");
  EXPECT_EQ(card.findChildren<QLabel*>(QStringLiteral("selfTestIcon")).size(), 8);
  EXPECT_EQ(Text(card, "moreSelfTests"), u"and 2 older");
}

TEST(MonotonePath, NeverOvershootsAReading) {
  // Flat, steep and nearly level stretches follow one another, where an ordinary smooth curve
  // would swing past the readings. The pair at 40 and 41 demands a flat piece right after a steep
  // fall.
  const std::vector<QPointF> points = {{0, 30}, {10, 30}, {20, 60}, {30, 61}, {40, 20}, {41, 20},
                                       {50, 55}};
  const QPainterPath path = MonotonePath(points);
  for (double t = 0; t <= 1; t += 0.001) {
    const QPointF p = path.pointAtPercent(t);
    // Between the readings on each side of it.
    for (std::size_t k = 0; k + 1 < points.size(); ++k) {
      // A sample at x 15 must lie between 30 and 60. One exactly on a reading's x is checked
      // against both neighbouring stretches. The 1e-6 allows for rounding.
      if (p.x() >= points[k].x() && p.x() <= points[k + 1].x()) {
        const double lo = std::min(points[k].y(), points[k + 1].y());
        const double hi = std::max(points[k].y(), points[k + 1].y());
        EXPECT_GE(p.y(), lo - 1e-6) << p.x();
        EXPECT_LE(p.y(), hi + 1e-6) << p.x();
      }
    }
  }
}

}  // namespace
}  // namespace platterly::app::ui
