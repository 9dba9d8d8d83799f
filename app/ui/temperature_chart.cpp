/*
 * Plots temperature readings over time as a smooth line with a limit rule, axis labels and a label
 * for the reading under the pointer. The layout starts from plotArea(), which is worked out anew
 * on each call; XFor() and YFor() map dates and degrees into it, and painting, label rectangles
 * and hover all go through them, so they agree after a resize. A mouse move runs the mapping
 * backwards, from x to date to nearest reading, and keeps the index in hovered_ for the next
 * paint. The readings have to be in date order, since the first and last set the time range.
 */
#include "ui/temperature_chart.h"

#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <chrono>
#include <cmath>

#include "present/dates.h"
#include "ui/digits.h"
#include "ui/look.h"
#include "ui/palette.h"

namespace platterly::app::ui {

using present::ChartPoint;
using present::ColorRole;

// Builds a cubic curve through all points that never rises above or dips below the two readings it
// joins, so the chart shows no temperature peak that was not measured. The points must be sorted
// by x. No points give an empty path, and one point gives only a start position.
QPainterPath MonotonePath(const std::vector<QPointF>& p) {
  QPainterPath path;
  const std::size_t n = p.size();
  if (n == 0) return path;
  path.moveTo(p[0]);
  if (n == 1) return path;
  // Secant slopes, then tangents that keep each piece monotone.
  std::vector<double> d(n - 1);
  // Two points at the same x get slope 0, which avoids a division by zero and joins them with a
  // vertical step.
  for (std::size_t k = 0; k + 1 < n; ++k) {
    const double h = p[k + 1].x() - p[k].x();
    d[k] = h > 0 ? (p[k + 1].y() - p[k].y()) / h : 0;
  }
  std::vector<double> m(n);
  // The end points have a piece on one side only and take its slope.
  m[0] = d[0];
  m[n - 1] = d[n - 2];
  for (std::size_t k = 1; k + 1 < n; ++k) {
    // The mean of both slopes if they have the same sign, otherwise 0, so the curve turns exactly
    // at a peak or valley. Slopes 2 and 4 give 3; slopes 2 and -1 give 0.
    m[k] = d[k - 1] * d[k] > 0 ? (d[k - 1] + d[k]) / 2 : 0;
  }
  for (std::size_t k = 0; k + 1 < n; ++k) {
    // A level piece needs level tangents at both ends or it would bulge. Skipping it also keeps
    // the divisions below away from zero.
    if (d[k] == 0) {
      m[k] = 0;
      m[k + 1] = 0;
      continue;
    }
    const double a = m[k] / d[k];
    const double b = m[k + 1] / d[k];
    const double s = a * a + b * b;
    // Tangents too steep for their piece would overshoot, so the pair is scaled back to length 3,
    // measured in multiples of the slope. For neighbouring slopes 9, 1, 9 the middle piece starts
    // with tangents 5 and 5: s is 50, t about 0.42, and both become about 2.12.
    if (s > 9) {
      const double t = 3 / std::sqrt(s);
      m[k] = t * a * d[k];
      m[k + 1] = t * b * d[k];
    }
  }
  for (std::size_t k = 0; k + 1 < n; ++k) {
    const double h = p[k + 1].x() - p[k].x();
    // A cubic with given end tangents has its control points a third of the way along them: for h
    // = 30 and a tangent of 0.5, the first lies 10 to the right and 5 further in y.
    path.cubicTo(QPointF(p[k].x() + h / 3, p[k].y() + m[k] * h / 3),
                 QPointF(p[k + 1].x() - h / 3, p[k + 1].y() - m[k + 1] * h / 3), p[k + 1]);
  }
  return path;
}

namespace {

double Seconds(Time t) {
  return std::chrono::duration<double>(t.time_since_epoch()).count();
}

}  // namespace

// The scale is computed from the members, because the points parameter has already been moved
// from. Members are initialized in the order of their declaration, so scale_ has to be declared
// after points_ and limit_.
TemperatureChart::TemperatureChart(std::vector<ChartPoint> points, std::int64_t limit,
                                   QWidget* parent)
    : QWidget(parent), points_(std::move(points)), limit_(limit),
      scale_(present::ChartScaleFor(points_, limit_)) {
  // Without tracking, Qt sends move events only while a button is held, and hovering would do
  // nothing.
  setMouseTracking(true);
  // The chart's own 150, and above it the band of the hover label.
  setFixedHeight(150 + static_cast<int>(std::ceil(BandHeight())));
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setAccessibleName(present::ChartLabel());
  std::vector<std::int64_t> temperatures;
  // The curve is only painted, so a screen reader gets its content from this summary.
  for (const ChartPoint& p : points_) temperatures.push_back(p.celsius);
  setAccessibleDescription(present::ChartSummary(temperatures));
}

namespace {

QFont ValueFont() { return StyleFont(TextStyle::callout, QFont::DemiBold); }
QFont DateFont() { return StyleFont(TextStyle::caption); }

}  // namespace

// Depends on the fonts alone and not on a reading, so the plot does not shift as the hover label
// comes and goes. It is the label's height plus the gap of 4, so a change to the label's lines or
// padding belongs here and in HoverLabelSize().
double TemperatureChart::BandHeight() {
  // The label's two lines, its padding of 5 above and below, and 4 apart
  // from the plot.
  return QFontMetricsF(ValueFont()).height() + 1 + QFontMetricsF(DateFont()).height() + 10 + 4;
}

// As wide as the longer line plus 8 of padding on each side, which paintEvent() takes off again
// when it places the text. The value is measured with tabular digits because it is drawn with
// them.
QSizeF TemperatureChart::HoverLabelSize(const ChartPoint& point) {
  const QFontMetricsF value(ValueFont());
  const QFontMetricsF date(DateFont());
  return {std::max(TabularAdvance(value, present::HoverTemperature(point)),
                   date.horizontalAdvance(present::HoverDate(point))) + 16,
          value.height() + 1 + date.height() + 10};
}

// Returns an empty rectangle while the widget has no size, and never a negative width or height;
// callers test for that before they lay anything out. With a caption height of 14, the plot starts
// 18 below the hover band and ends 20 above the bottom edge.
QRectF TemperatureChart::plotArea() const {
  if (width() <= 0 || height() <= 0) return {};
  const QFontMetricsF caption(StyleFont(TextStyle::caption2));
  double label_width = 0;
  for (std::int64_t mark : present::TemperatureMarks(scale_)) {
    label_width = std::max(label_width, caption.horizontalAdvance(present::TemperatureMarkText(mark)));
  }
  const double left = label_width + 6;
  const double top = BandHeight() + caption.height() + 4;  // room for the limit's note
  const double bottom = caption.height() + 6;
  return QRectF(left, top, std::max(0.0, width() - left - 4), std::max(0.0, height() - top - bottom));
}

// Empty when nothing is hovered or the index is out of range. In a chart 400 wide, a label 90 wide
// for a reading at x = 390 would start at 345 and is moved back to 310. The inner maximum keeps
// the clamp's upper bound from falling below its lower one when the label is wider than the space.
QRectF TemperatureChart::hoverLabelRect() const {
  const QRectF plot = plotArea();
  if (plot.isEmpty() || !hovered_ || *hovered_ < 0 || *hovered_ >= static_cast<int>(points_.size())) {
    return {};
  }
  const ChartPoint& p = points_[static_cast<std::size_t>(*hovered_)];
  const QSizeF size = HoverLabelSize(p);
  // Centred over the reading's rule, kept over the plot sideways (clear of
  // the degree labels) and in the band above it.
  const double left = std::clamp(XFor(p.date) - size.width() / 2, plot.left(),
                                 std::max(plot.left(), width() - size.width()));
  return QRectF(QPointF(left, 0), size);
}

// Sits 2 above the limit's line and ends at the plot's right edge. The room plotArea() leaves
// above the plot is enough for it even when the limit is the top of the scale. The extra 1 in
// width leaves space for rounding.
QRectF TemperatureChart::limitNoteRect() const {
  const QRectF plot = plotArea();
  if (plot.isEmpty()) return {};
  const QFontMetricsF metrics(StyleFont(TextStyle::caption2));
  const double w = metrics.horizontalAdvance(present::LimitText(limit_)) + 1;
  return QRectF(plot.right() - w, YFor(static_cast<double>(limit_)) - 2 - metrics.height(), w,
                metrics.height());
}

std::vector<TemperatureChart::AxisLabel> TemperatureChart::AxisLabels() const {
  std::vector<AxisLabel> labels;
  const QRectF plot = plotArea();
  if (plot.isEmpty()) return labels;
  const QFontMetricsF metrics(StyleFont(TextStyle::caption2));
  // Whole degrees at the leading edge, right-aligned to the plot.
  for (std::int64_t mark : present::TemperatureMarks(scale_)) {
    const double y = YFor(static_cast<double>(mark));
    const QString text = present::TemperatureMarkText(mark);
    const double w = metrics.horizontalAdvance(text);
    // Centred on its grid line and ending 6 before the plot, the same gap plotArea() reserves, so
    // the widest mark starts at the widget's left edge.
    labels.push_back({QRectF(plot.left() - 6 - w, y - metrics.height() / 2, w, metrics.height()),
                      Qt::AlignRight | Qt::AlignVCenter, text});
  }
  // Dates below, centred on their day and kept inside the chart.
  if (!points_.empty()) {
    for (Time mark : present::DateMarks(points_.front().date, points_.back().date)) {
      const QString text = present::DayMonth(mark);
      const double w = metrics.horizontalAdvance(text);
      const double left = std::clamp(XFor(mark) - w / 2, 0.0, width() - w);
      labels.push_back(
          {QRectF(left, plot.bottom() + 4, w + 1, metrics.height()), Qt::AlignLeft, text});
    }
  }
  return labels;
}

std::vector<QRectF> TemperatureChart::axisLabelRects() const {
  std::vector<QRectF> rects;
  for (const AxisLabel& label : AxisLabels()) rects.push_back(label.rect);
  return rects;
}

// Linear between the first and last reading: in a plot starting at 30 and 300 wide, a date a
// quarter of the way through lands at 105. With one reading, or all at the same time, there is no
// span to divide by and the middle is used.
double TemperatureChart::XFor(Time t) const {
  const QRectF plot = plotArea();
  if (points_.empty()) return plot.left();
  const double first = Seconds(points_.front().date);
  const double last = Seconds(points_.back().date);
  if (last <= first) return plot.center().x();
  return plot.left() + (Seconds(t) - first) / (last - first) * plot.width();
}

// Widget y grows downwards, so warmer readings are subtracted from the bottom. On a scale of 20 to
// 70 with the bottom at 200 and a height of 100, 45 degrees lands at 150.
double TemperatureChart::YFor(double celsius) const {
  const QRectF plot = plotArea();
  const double span = static_cast<double>(scale_.upper - scale_.lower);
  if (span <= 0) return plot.center().y();
  return plot.bottom() - (celsius - static_cast<double>(scale_.lower)) / span * plot.height();
}

QPointF TemperatureChart::position(const ChartPoint& point) const {
  return {XFor(point.date), YFor(static_cast<double>(point.celsius))};
}

// The reverse of XFor(), except that plot_x counts from the plot's left edge and not the widget's.
// It is not limited to the plot: positions beside it give dates before the first or after the last
// reading.
std::optional<Time> TemperatureChart::dateAt(double plot_x) const {
  const QRectF plot = plotArea();
  if (plot.isEmpty() || points_.empty()) return std::nullopt;
  const double first = Seconds(points_.front().date);
  const double last = Seconds(points_.back().date);
  const double seconds = first + plot_x / plot.width() * (last - first);
  return Time(std::chrono::duration_cast<Time::duration>(std::chrono::duration<double>(seconds)));
}

// Takes x in widget coordinates. Most moves stay nearest to the same reading, and returning early
// then saves a repaint for every pixel the pointer travels.
void TemperatureChart::hoverAt(double x) {
  const QRectF plot = plotArea();
  const std::optional<int> index =
      plot.isEmpty() ? std::nullopt : present::NearestIndex(points_, dateAt(x - plot.left()));
  if (index == hovered_) return;
  hovered_ = index;
  update();
}

void TemperatureChart::clearHover() {
  if (!hovered_) return;
  hovered_.reset();
  update();
}

void TemperatureChart::mouseMoveEvent(QMouseEvent* event) {
  // Only x counts, so the pointer picks a reading at any height, including over the labels.
  hoverAt(event->position().x());
  QWidget::mouseMoveEvent(event);
}

void TemperatureChart::leaveEvent(QEvent* event) {
  clearHover();
  QWidget::leaveEvent(event);
}

// Paints from back to front: grid, axis labels, area and curve, limit, and the hovered reading
// last so that its point lies on top of the line.
void TemperatureChart::paintEvent(QPaintEvent*) {
  const QRectF plot = plotArea();
  if (plot.isEmpty()) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QColor secondary = color(ColorRole::secondary, palette());
  const QColor accent = color(ColorRole::accent, palette());
  const QColor caution = color(ColorRole::healthCaution, palette());
  const QColor grid = WithOpacity(Separator(palette()), 0.8);
  painter.setFont(StyleFont(TextStyle::caption2));

  // Axes: grid lines with whole degrees at the leading edge and dates below.
  painter.setPen(QPen(grid, 1));
  for (std::int64_t mark : present::TemperatureMarks(scale_)) {
    const double y = YFor(static_cast<double>(mark));
    painter.drawLine(QPointF(plot.left(), y), QPointF(plot.right(), y));
  }
  if (!points_.empty()) {
    for (Time mark : present::DateMarks(points_.front().date, points_.back().date)) {
      const double x = XFor(mark);
      painter.drawLine(QPointF(x, plot.top()), QPointF(x, plot.bottom()));
    }
  }
  painter.setPen(secondary);
  for (const AxisLabel& label : AxisLabels()) painter.drawText(label.rect, label.alignment, label.text);

  // The readings: a faint area down to the scale's lower edge and the line.
  std::vector<QPointF> positions;
  for (const ChartPoint& p : points_) positions.push_back(position(p));
  if (!positions.empty()) {
    const QPainterPath curve = MonotonePath(positions);
    // A copy, because the fill needs a closed outline while the line must stay open; stroking the
    // closed path would also draw its sides and bottom.
    QPainterPath area = curve;
    area.lineTo(positions.back().x(), plot.bottom());
    area.lineTo(positions.front().x(), plot.bottom());
    area.closeSubpath();
    painter.setPen(Qt::NoPen);
    painter.setBrush(WithOpacity(accent, 0.10));
    painter.drawPath(area);
    // Cleared again, since drawPath() would otherwise fill the open curve as well as stroke it.
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(accent, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawPath(curve);
  }

  // The limit: a dashed rule with its note above the right end.
  const double limit_y = YFor(static_cast<double>(limit_));
  QPen dashed(WithOpacity(caution, 0.7), 1, Qt::CustomDashLine);
  // Dash lengths are multiples of the pen width, here 1, so this is 4 drawn and 3 left out.
  dashed.setDashPattern({4, 3});
  painter.setPen(dashed);
  painter.drawLine(QPointF(plot.left(), limit_y), QPointF(plot.right(), limit_y));
  painter.setPen(caution);
  painter.drawText(limitNoteRect(), Qt::AlignRight | Qt::AlignBottom, present::LimitText(limit_));

  // The reading under the pointer: a dashed rule, a point and its label.
  if (hovered_ && *hovered_ >= 0 && *hovered_ < static_cast<int>(points_.size())) {
    const ChartPoint& p = points_[static_cast<std::size_t>(*hovered_)];
    const QPointF at = position(p);
    QPen rule(WithOpacity(secondary, 0.4), 1, Qt::CustomDashLine);
    rule.setDashPattern({3, 3});
    painter.setPen(rule);
    painter.drawLine(QPointF(at.x(), plot.top()), QPointF(at.x(), plot.bottom()));
    painter.setPen(Qt::NoPen);
    painter.setBrush(accent);
    painter.drawEllipse(at, 4, 4);

    const QFont value_font = ValueFont();
    const QFont date_font = DateFont();
    const QString value = present::HoverTemperature(p);
    const QString date = present::HoverDate(p);
    const QFontMetricsF value_metrics(value_font);
    // Measured with the same two fonts that are used below, so the box fits its text.
    const QRectF box = hoverLabelRect();
    const double w = box.width();
    const QFontMetricsF date_metrics(date_font);
    painter.setBrush(palette().color(QPalette::Base));
    painter.setPen(QPen(Separator(palette()), 1));
    // Moved in by half a pixel so that the outline, which is centred on its path, stays inside the
    // box; the box touches the widget's top edge, where the outer half would be cut off.
    painter.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), 7, 7);
    painter.setPen(palette().color(QPalette::WindowText));
    painter.setFont(value_font);
    DrawTabular(painter, QRectF(box.left() + 8, box.top() + 5, w - 16, value_metrics.height()),
                Qt::AlignLeft | Qt::AlignVCenter, value);
    painter.setPen(secondary);
    painter.setFont(date_font);
    // The 6 is the top padding of 5 plus the 1 between the lines, as counted in HoverLabelSize().
    painter.drawText(QRectF(box.left() + 8, box.top() + 6 + value_metrics.height(), w - 16,
                            date_metrics.height()),
                     Qt::AlignLeft, date);
  }
}

}  // namespace platterly::app::ui
