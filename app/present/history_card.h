// What the history card shows: how far the drive's history goes back, the
// temperature chart's points, scale, axis marks and hover choice, the ways
// the drive got worse between stored readings, and the drive's own
// self-test log.
#pragma once

#include <QLocale>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

#include "core/alerts.h"
#include "core/history.h"
#include "core/records.h"
#include "core/session.h"
#include "present/colors.h"
#include "present/icons.h"

namespace platterly::app::present {

// One change placed in time; id is its position in the list (0 = newest).
struct HistoryEvent {
  int id = 0;
  Time date;
  DriveChange change;
  bool operator==(const HistoryEvent&) const = default;
};

// The changes between every pair of neighbouring snapshots (oldest first),
// each dated with the newer snapshot, newest pair first, in the order of
// changes() within a pair. Fewer than two snapshots: none.
std::vector<HistoryEvent> HistoryEvents(const std::vector<DriveSnapshot>& snapshots);

// "Health Good → Bad", "Sectors waiting for reallocation 0 → 8",
// "58 °C – at or above 55 °C".
QString ChangeText(const DriveChange& change);
// Health: the new level's colour; the CRC counter: secondary; every other
// counter and heat: caution.
ColorRole ChangeColor(const DriveChange& change);

// "since May 1, 2024 · 3 snapshots" ("1 snapshot"); without snapshots
// "starts with this check".
QString HistorySubtitle(const std::optional<DriveHistory>& history,
                        const QLocale& locale = QLocale());

// --- Temperature chart ------------------------------------------------------------

struct ChartPoint {
  Time date;
  std::int64_t celsius = 0;
  bool operator==(const ChartPoint&) const = default;
};

// Every snapshot with a temperature, oldest first.
std::vector<ChartPoint> TemperaturePoints(const std::optional<DriveHistory>& history);
// At most `max` points: chunks of ceil(n / max) points, each kept by its
// hottest reading (the earliest of equals). Unchanged when max < 1 or
// n <= max.
std::vector<ChartPoint> Downsample(const std::vector<ChartPoint>& points, int max);
// The most points the chart draws.
inline constexpr int kMaxChartPoints = 300;
// The note shown instead of a chart with fewer than 2 points.
QString ChartNote();
// The chart's accessibility label and value: "Temperature over time";
// "No values", or "Now 42 °C, between 35 and 48 °C".
QString ChartLabel();
QString ChartSummary(const std::vector<std::int64_t>& temperatures);

// The vertical scale: from the lower of the coolest reading and the limit,
// minus 5, to the higher of the hottest reading and the limit, plus 3 (0 for
// the reading without points).
struct ChartScale {
  std::int64_t lower = 0;
  std::int64_t upper = 0;
  bool operator==(const ChartScale&) const = default;
};
ChartScale ChartScaleFor(const std::vector<ChartPoint>& points, std::int64_t limit);
// The limit's annotation: "limit 55 °C".
QString LimitText(std::int64_t limit);
// Whole-degree marks within the scale, about four, on a round step; each
// labelled "40°".
std::vector<std::int64_t> TemperatureMarks(const ChartScale& scale);
QString TemperatureMarkText(std::int64_t celsius);
// Date marks within [first, last], about four, at local midnights on a
// step of whole days, weeks or months; each labelled by DayMonth().
std::vector<Time> DateMarks(Time first, Time last);

// The position of the reading nearest in time to `at` (the earlier one on a
// tie); none without a date or without points; 0 for one point.
std::optional<int> NearestIndex(const std::vector<ChartPoint>& points, std::optional<Time> at);
// The hover label: "42 °C" and the reading's abbreviated date with time.
QString HoverTemperature(const ChartPoint& point);
QString HoverDate(const ChartPoint& point, const QLocale& locale = QLocale());

// --- Changes column ---------------------------------------------------------------

struct EventRow {
  ColorRole dot;
  QString text;
  QString date;  // abbreviated date with a short time
  bool operator==(const EventRow&) const = default;
};
struct ChangesColumn {
  std::vector<EventRow> rows;        // at most 6
  std::optional<QString> more;       // "and 2 earlier"
  std::optional<QString> emptyText;  // only without events
  bool operator==(const ChangesColumn&) const = default;
};
ChangesColumn Changes(const std::optional<DriveHistory>& history,
                      const QLocale& locale = QLocale());

// --- Self-test log ----------------------------------------------------------------

// How long ago in hours of use a self-test ran: "within the last hour of
// use", "5 h of use ago", "≈ 3 days of use ago"; none without power-on hours
// or when they are below the test's lifetime hours.
std::optional<QString> SelfTestAge(std::optional<std::int64_t> powerOnHours,
                                   std::int64_t lifetimeHours,
                                   const QLocale& locale = QLocale());

struct SelfTestRow {
  Icon icon;
  ColorRole iconColor;
  QString type;
  QString status;
  ColorRole statusColor;
  QString at;   // "at 1,234 h"
  QString age;  // empty when unknown
  bool operator==(const SelfTestRow&) const = default;
};
struct SelfTestLog {
  std::vector<SelfTestRow> rows;  // at most 8, in the report's order
  std::optional<QString> more;    // "and 2 older"
  bool operator==(const SelfTestLog&) const = default;
};
// None when the report has no self-tests.
std::optional<SelfTestLog> SelfTests(const Report& report, const QLocale& locale = QLocale());

}  // namespace platterly::app::present
