/*
 * Turns a drive's stored snapshots and its reported self-tests into the texts, colours, chart
 * points and axis marks of a card. Snapshots are taken as oldest first: HistoryEvents pairs
 * neighbours from the end backwards, and Changes makes rows of the first few events with
 * ChangeText and ChangeColor. The chart functions work on the points that TemperaturePoints
 * extracts, and TemperatureMarks divides a scale such as ChartScaleFor returns. SelfTests reads
 * the report alone and asks SelfTestAge for each row's age. Nothing here keeps state between
 * calls.
 */
#include "present/history_card.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "core/formatters.h"
#include "present/components.h"
#include "present/dates.h"

namespace platterly::app::present {

std::vector<HistoryEvent> HistoryEvents(const std::vector<DriveSnapshot>& snapshots) {
  std::vector<HistoryEvent> events;
  // Stopping at 2 keeps i - 2 from wrapping below zero, and with 0 or 1 snapshots the body does
  // not run. Four snapshots give the index pairs (2,3), (1,2), (0,1).
  for (std::size_t i = snapshots.size(); i >= 2; --i) {
    const DriveSnapshot& older = snapshots[i - 2];
    const DriveSnapshot& newer = snapshots[i - 1];
    for (const DriveChange& c : changes(older, newer)) {
      // The size before the push is the index the new event gets, so ids run from 0 without gaps
      // across pairs.
      events.push_back({static_cast<int>(events.size()), newer.date, c});
    }
  }
  return events;
}

// Each kind has its own accessors: levels for health, a counter and two counts for counter,
// temperature and limit for hot. A kind without a branch here ends as an empty text.
QString ChangeText(const DriveChange& change) {
  switch (change.kind()) {
    case DriveChange::Case::health:
      return QStringLiteral("Health ") + LevelName(change.fromLevel()) + QStringLiteral(" → ") +
             LevelName(change.toLevel());
    case DriveChange::Case::counter:
      return CounterLabel(change.which()) + u' ' + formatCount(change.fromCount()) +
             QStringLiteral(" → ") + formatCount(change.toCount());
    case DriveChange::Case::hot:
      return QString::number(change.temperatureC()) + QStringLiteral(" °C – at or above ") +
             QString::number(change.limitC()) + QStringLiteral(" °C");
  }
  return {};
}

ColorRole ChangeColor(const DriveChange& change) {
  switch (change.kind()) {
    case DriveChange::Case::health:
      return healthColor(change.toLevel());
    case DriveChange::Case::counter:
      return change.which() == DriveChange::Counter::crcErrors ? ColorRole::secondary
                                                               : ColorRole::healthCaution;
    case DriveChange::Case::hot:
      // Heat shares the return below the switch, which also gives a colour to a kind that has no
      // case.
      break;
  }
  return ColorRole::healthCaution;
}

QString HistorySubtitle(const std::optional<DriveHistory>& history, const QLocale& locale) {
  // The optional is tested before it is dereferenced, and an empty list must leave here because
  // front() below needs an element.
  if (!history || history->snapshots.empty()) return QStringLiteral("starts with this check");
  const std::size_t n = history->snapshots.size();
  return QStringLiteral("since ") + AbbreviatedDate(history->snapshots.front().date, locale) +
         QStringLiteral(" · ") + QString::number(n) +
         (n == 1 ? QStringLiteral(" snapshot") : QStringLiteral(" snapshots"));
}

std::vector<ChartPoint> TemperaturePoints(const std::optional<DriveHistory>& history) {
  std::vector<ChartPoint> points;
  if (!history) return points;
  for (const DriveSnapshot& s : history->snapshots) {
    // A snapshot without a reading is skipped, not entered as 0, which would pull the scale down.
    if (s.temperatureC) points.push_back({s.date, *s.temperatureC});
  }
  return points;
}

std::vector<ChartPoint> Downsample(const std::vector<ChartPoint>& points, int max) {
  if (max < 1 || points.size() <= static_cast<std::size_t>(max)) return points;
  // Rounding up is what holds the result to max: 301 points with max 300 give k = 2, while
  // rounding down would give 1 and keep all 301.
  const auto k = static_cast<std::size_t>(
      std::ceil(static_cast<double>(points.size()) / static_cast<double>(max)));
  std::vector<ChartPoint> kept;
  for (std::size_t start = 0; start < points.size(); start += k) {
    // The last chunk may be short, so its end is clamped to the list. Since start is below the
    // size, no chunk is empty and the result of max_element can be dereferenced.
    const auto end = points.begin() + static_cast<std::ptrdiff_t>(std::min(start + k, points.size()));
    // max_element keeps the first of equal maxima: the earliest reading.
    kept.push_back(*std::max_element(
        points.begin() + static_cast<std::ptrdiff_t>(start), end,
        [](const ChartPoint& a, const ChartPoint& b) { return a.celsius < b.celsius; }));
  }
  return kept;
}

QString ChartNote() {
  return QStringLiteral(
      "The curve appears after a few checks. With background checks on, Platterly adds a point "
      "every half hour.");
}

QString ChartLabel() { return QStringLiteral("Temperature over time"); }

QString ChartSummary(const std::vector<std::int64_t>& temperatures) {
  if (temperatures.empty()) return QStringLiteral("No values");
  const auto [lo, hi] = std::minmax_element(temperatures.begin(), temperatures.end());
  // The last value counts as the current one, so callers must pass temperatures oldest first.
  return QStringLiteral("Now ") + QString::number(temperatures.back()) +
         QStringLiteral(" °C, between ") + QString::number(*lo) + QStringLiteral(" and ") +
         QString::number(*hi) + QStringLiteral(" °C");
}

ChartScale ChartScaleFor(const std::vector<ChartPoint>& points, std::int64_t limit) {
  // These zeros stand when there are no points, so an empty chart is scaled as if it had a reading
  // of 0.
  std::int64_t lowest = 0;
  std::int64_t highest = 0;
  if (!points.empty()) {
    const auto [lo, hi] = std::minmax_element(
        points.begin(), points.end(),
        [](const ChartPoint& a, const ChartPoint& b) { return a.celsius < b.celsius; });
    lowest = lo->celsius;
    highest = hi->celsius;
  }
  // The limit takes part in both the minimum and the maximum, so it lies inside the scale even
  // when all readings are on one side of it.
  return {std::min(lowest, limit) - 5, std::max(highest, limit) + 3};
}

QString LimitText(std::int64_t limit) {
  return QStringLiteral("limit ") + QString::number(limit) + QStringLiteral(" °C");
}

std::vector<std::int64_t> TemperatureMarks(const ChartScale& scale) {
  std::vector<std::int64_t> marks;
  const std::int64_t span = scale.upper - scale.lower;
  if (span <= 0) return marks;
  // The smallest round step that gives at most five marks.
  std::int64_t step = 1;
  // Steps are tried as 1, 2, 5, 10, 20, 50 and so on. A span of 33 gives 33, 16 and 6 for the
  // first three, then 33 / 10 = 3, so the step is 10.
  for (std::int64_t base = 1;; base *= 10) {
    bool found = false;
    for (std::int64_t m : {1, 2, 5}) {
      // A quotient of at most 4 means the span is shorter than five steps, which leaves room for
      // five multiples at most.
      if (span / (base * m) <= 4) {
        step = base * m;
        found = true;
        break;
      }
    }
    if (found || base > 1'000'000'000'000) break;
  }
  // The first multiple of the step at or above the lower edge.
  std::int64_t first = scale.lower / step * step;
  // Division truncates toward zero. A lower edge of 25 with step 10 gives 20, which is moved up to
  // 30; an edge of -5 with step 20 gives 0, already inside.
  if (first < scale.lower) first += step;
  for (std::int64_t v = first; v <= scale.upper; v += step) marks.push_back(v);
  return marks;
}

QString TemperatureMarkText(std::int64_t celsius) {
  return QString::number(celsius) + QStringLiteral("°");
}

std::vector<Time> DateMarks(Time first, Time last) {
  std::vector<Time> marks;
  if (last < first) return marks;
  const QDateTime from = LocalDateTime(first);
  const QDateTime to = LocalDateTime(last);
  const auto to_time = [](const QDateTime& dt) {
    return Time(std::chrono::milliseconds(dt.toMSecsSinceEpoch()));
  };
  // Day steps first, then months, the first that gives at most five marks.
  for (int days : {1, 2, 3, 7, 14}) {
    std::vector<Time> candidate;
    QDate d = from.date();
    // Moves to the next day unless the range starts exactly at midnight, since a mark must not lie
    // before it.
    if (QDateTime(d, QTime(0, 0)) < from) d = d.addDays(1);
    // Collecting ends at six marks, enough to know that the step is too fine, so a long range does
    // not build a long list.
    for (; QDateTime(d, QTime(0, 0)) <= to && candidate.size() <= 5; d = d.addDays(days)) {
      candidate.push_back(to_time(QDateTime(d, QTime(0, 0))));
    }
    // An empty candidate is accepted too: a range without a midnight in it gets no marks and tries
    // no coarser step.
    if (candidate.size() <= 5) return candidate;
  }
  // A range from mid-May with step 3 starts at 1 June, then moves on to 1 July, as that step
  // allows only January, April, July and October. Steps of 12 or more start in January.
  for (int months : {1, 2, 3, 6, 12, 24, 60}) {
    std::vector<Time> candidate;
    QDate d(from.date().year(), from.date().month(), 1);
    if (QDateTime(d, QTime(0, 0)) < from) d = d.addMonths(1);
    // Months on a multiple of the step, so that marks stay put as time goes on.
    while ((d.month() - 1) % std::min(months, 12) != 0) d = d.addMonths(1);
    for (; QDateTime(d, QTime(0, 0)) <= to && candidate.size() <= 5; d = d.addMonths(months)) {
      candidate.push_back(to_time(QDateTime(d, QTime(0, 0))));
    }
    if (candidate.size() <= 5) return candidate;
  }
  // Reached only when even 60-month steps give six marks, that is, over at least 25 years; the
  // list is then empty.
  return marks;
}

std::optional<int> NearestIndex(const std::vector<ChartPoint>& points, std::optional<Time> at) {
  if (!at || points.empty()) return std::nullopt;
  if (points.size() == 1) return 0;
  int best = 0;
  auto best_distance = Time::duration::max();
  for (std::size_t i = 0; i < points.size(); ++i) {
    // Subtracting the earlier from the later keeps the distance from going negative; a negative
    // one would win over the true nearest.
    const auto d = points[i].date > *at ? points[i].date - *at : *at - points[i].date;
    if (d < best_distance) {  // strictly nearer: on a tie the earlier stays
      best_distance = d;
      best = static_cast<int>(i);
    }
  }
  return best;
}

QString HoverTemperature(const ChartPoint& point) {
  return QString::number(point.celsius) + QStringLiteral(" °C");
}

QString HoverDate(const ChartPoint& point, const QLocale& locale) {
  return AbbreviatedDateTime(point.date, locale);
}

ChangesColumn Changes(const std::optional<DriveHistory>& history, const QLocale& locale) {
  ChangesColumn column;
  const std::vector<HistoryEvent> events =
      history ? HistoryEvents(history->snapshots) : std::vector<HistoryEvent>{};
  if (events.empty()) {
    // One snapshot yields no events but does count as a first sighting, so it gets the first text.
    column.emptyText = history && !history->snapshots.empty()
                           ? QStringLiteral("Nothing got worse since Platterly first saw this drive.")
                           : QStringLiteral("Nothing to compare yet.");
    return column;
  }
  constexpr std::size_t kShown = 6;
  for (std::size_t i = 0; i < std::min(events.size(), kShown); ++i) {
    const HistoryEvent& e = events[i];
    column.rows.push_back({ChangeColor(e.change), ChangeText(e.change), AbbreviatedDateTime(e.date, locale)});
  }
  if (events.size() > kShown) {
    column.more = QStringLiteral("and ") + QString::number(events.size() - kShown) +
                  QStringLiteral(" earlier");
  }
  return column;
}

std::optional<QString> SelfTestAge(std::optional<std::int64_t> powerOnHours,
                                   std::int64_t lifetimeHours, const QLocale& locale) {
  if (!powerOnHours || *powerOnHours < lifetimeHours) return std::nullopt;
  // Both come from the drive: the difference of two huge values must not
  // overflow.
  std::int64_t d = 0;
  // The check above does not rule out overflow when lifetimeHours is negative: INT64_MAX minus -1
  // does not fit.
  if (__builtin_sub_overflow(*powerOnHours, lifetimeHours, &d)) return std::nullopt;
  if (d == 0) return QStringLiteral("within the last hour of use");
  if (d <= 23) return QString::number(d) + QStringLiteral(" h of use ago");
  return formatAge(d, locale) + QStringLiteral(" of use ago");
}

std::optional<SelfTestLog> SelfTests(const Report& report, const QLocale& locale) {
  if (report.selfTests.empty()) return std::nullopt;
  SelfTestLog log;
  constexpr std::size_t kShown = 8;
  for (std::size_t i = 0; i < std::min(report.selfTests.size(), kShown); ++i) {
    const Report::SelfTest& t = report.selfTests[i];
    SelfTestRow row;
    // The result has three states, and the missing one must be tested first because the next
    // branch dereferences it.
    if (!t.passed) {
      row.icon = Icon::dashedCircle;
      row.iconColor = ColorRole::secondary;
    } else if (*t.passed) {
      row.icon = Icon::checkCircle;
      row.iconColor = ColorRole::healthGood;
    } else {
      row.icon = Icon::xCircle;
      row.iconColor = ColorRole::healthBad;
    }
    row.type = DeviceText(t.type);
    row.status = DeviceText(t.status);
    // An empty optional does not equal false, so a test without a result keeps the primary colour.
    row.statusColor = t.passed == false ? ColorRole::healthBad : ColorRole::primary;
    row.at = QStringLiteral("at ") + formatCount(t.lifetimeHours) + QStringLiteral(" h");
    row.age = SelfTestAge(report.values.powerOnHours, t.lifetimeHours, locale).value_or(QString());
    log.rows.push_back(std::move(row));
  }
  if (report.selfTests.size() > kShown) {
    log.more = QStringLiteral("and ") + QString::number(report.selfTests.size() - kShown) +
               QStringLiteral(" older");
  }
  return log;
}

}  // namespace platterly::app::present
