/*
 * Plots read speed against disk position and shows a tooltip for the marker near the pointer.
 * Painting, hover lookup and tooltip placement share the geometry of plotArea(), which is worked
 * out anew on each call from the widget's size, the fonts and the samples, so no cached layout can
 * go stale. Pointer events run through hoverAt() or clearHover() into SetHovered(), which creates
 * and deletes the tooltip. PlaceTooltip() then keeps it in position when the chart is resized or
 * moved. The hovered marker is held as a copy and compared by value, independent of the marker
 * list.
 */
#include "ui/speed_chart.h"

#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "present/speed_chart.h"
#include "ui/history_card.h"
#include "ui/look.h"
#include "ui/palette.h"
#include "ui/temperature_chart.h"

namespace platterly::app::ui {

using present::ColorRole;

// The look is computed once here, so a tooltip describes one marker for its whole life; another
// marker needs a new tooltip.
MarkerTooltip::MarkerTooltip(const ReadTestSession::Marker& marker, std::int64_t slowThresholdMs,
                             std::int64_t diskBytes, QWidget* parent)
    : QWidget(parent) {
  setObjectName(QStringLiteral("tooltip"));
  const present::MarkerTooltipLook look = present::MarkerTooltip(marker, slowThresholdMs, diskBytes);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(10, 7, 10, 7);
  column->setSpacing(3);
  column->setSizeConstraint(QLayout::SetFixedSize);  // always its ideal size
  auto* title = TintedIconLabel(present::Icon::exclamationCircle, look.color, look.title,
                                TextStyle::callout, look.color);
  title->setObjectName(QStringLiteral("title"));
  // The text label is found by its object name; if there is none, the title keeps the font it came
  // with. Wrapping is off so that the title stays on one line and helps set the tooltip's width.
  if (auto* text = title->findChild<QLabel*>(QStringLiteral("text"))) {
    text->setFont(StyleFont(TextStyle::callout, QFont::DemiBold));
    text->setWordWrap(false);
  }
  column->addWidget(title);
  auto* position = PlainLabel(look.position, TextStyle::caption, ColorRole::secondary);
  position->setObjectName(QStringLiteral("position"));
  column->addWidget(position);
  // A row is added only for a value that is present, so a missing one leaves no gap or empty
  // label.
  if (look.speeds) {
    auto* speeds = PlainLabel(*look.speeds, TextStyle::caption, ColorRole::primary);
    speeds->setObjectName(QStringLiteral("speeds"));
    column->addWidget(speeds);
  }
  if (look.error) {
    auto* error = WrappedLabel(*look.error, TextStyle::caption, ColorRole::primary);
    error->setObjectName(QStringLiteral("error"));
    // At most two lines, within a width that keeps the tooltip small.
    const QFontMetrics metrics(error->font());
    error->setMaximumWidth(300);
    // With a line spacing of 15, for example, the label can be 30 high; a longer error text is cut
    // off there rather than growing the tooltip.
    error->setMaximumHeight(metrics.lineSpacing() * 2);
    column->addWidget(error);
  }
}

void MarkerTooltip::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // A pen 1 wide is centred on its path, so the box is inset by half a pixel: in a widget 100 wide
  // it runs from 0.5 to 99.5 and the stroke covers 0 to 100 without being clipped.
  const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  // The regular material: the window colour, so that the chart card's
  // title under it does not show through.
  painter.setBrush(palette().color(QPalette::Window));
  painter.setPen(QPen(Separator(palette()), 1));
  painter.drawRoundedRect(box, 8, 8);
}

SpeedChart::SpeedChart(std::vector<ReadTestSession::Sample> samples,
                       std::vector<ReadTestSession::Marker> markers, std::int64_t slowThresholdMs,
                       std::int64_t diskBytes, QWidget* parent)
    : QWidget(parent), samples_(std::move(samples)), markers_(std::move(markers)),
      slow_threshold_ms_(slowThresholdMs), disk_bytes_(diskBytes) {
  setObjectName(QStringLiteral("speedChart"));
  // Without tracking, Qt sends move events only while a button is held, and plain hovering would
  // show nothing.
  setMouseTracking(true);
  setFixedHeight(260);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setAccessibleName(present::SpeedChartLabel());
  // Reads the member, since the parameter has already been moved from.
  setAccessibleDescription(present::SpeedChartValue(markers_));
}

// Replaces all data at once and schedules a repaint. The hovered copy is left alone: if its marker
// has changed in the new list, its rule is still drawn but no dot equals it, so none is drawn as
// hovered.
void SpeedChart::setData(std::vector<ReadTestSession::Sample> samples,
                         std::vector<ReadTestSession::Marker> markers,
                         std::int64_t slowThresholdMs, std::int64_t diskBytes) {
  samples_ = std::move(samples);
  markers_ = std::move(markers);
  slow_threshold_ms_ = slowThresholdMs;
  disk_bytes_ = diskBytes;
  setAccessibleDescription(present::SpeedChartValue(markers_));
  update();
}

// The tooltip normally belongs to the chart's parent, so Qt does not delete it along with the
// chart. If the parent destroyed it first, the QPointer is null and the delete does nothing.
SpeedChart::~SpeedChart() { delete tooltip_; }

double SpeedChart::top() const { return present::ChartTopMBps(samples_); }

// Empty also when the margins use up the whole widget, so callers must handle that for small sizes
// too. The left margin fits the widest of the axis title and the speed labels, and so depends on
// the samples through top(). With a width of 480, labels 40 wide and a right margin of 14, the
// plot starts at 48 and is 418 wide.
std::optional<QRectF> SpeedChart::plotArea() const {
  if (width() <= 0 || height() <= 0) return std::nullopt;
  const QFontMetricsF caption(StyleFont(TextStyle::caption2));
  double label_width = caption.horizontalAdvance(present::SpeedAxisTitle());
  for (double mark : present::SpeedMarks(top())) {
    label_width = std::max(label_width, caption.horizontalAdvance(present::SpeedMarkText(mark)));
  }
  const double left = label_width + 8;
  // Room for the axis title above the top mark's label (which reaches half
  // a line above the plot), and for half a position label at the right.
  const double top_margin = caption.height() * 1.5 + 4;
  const double right = caption.horizontalAdvance(present::PositionMarkText(100)) / 2 + 2;
  const double bottom = caption.height() + 6;
  const QRectF plot(left, top_margin, width() - left - right, height() - top_margin - bottom);
  if (plot.width() <= 0 || plot.height() <= 0) return std::nullopt;
  return plot;
}

// Widget y grows downwards, so speed is subtracted from the bottom edge. With a plot from x 50,
// 400 wide, 200 high, its bottom at 240 and a top of 200 MB/s, position 25 at 100 MB/s lands at
// (150, 140). Without a plot area every finite input gives (0, 0). The speed is divided by top(),
// which must not be zero.
QPointF SpeedChart::pointFor(double position, double mbps) const {
  const QRectF plot = plotArea().value_or(QRectF());
  const double t = top();
  return {plot.left() + position / 100 * plot.width(), plot.bottom() - mbps / t * plot.height()};
}

// Marker offsets are measured from the plot's left edge while x is in chart coordinates, so that
// edge is passed along as well. The list gets one entry per marker, even without a plot, because
// the returned index is used on markers_.
void SpeedChart::hoverAt(double x) {
  const std::optional<QRectF> plot = plotArea();
  std::vector<std::optional<double>> xs;
  xs.reserve(markers_.size());
  for (const auto& m : markers_) {
    if (plot) {
      xs.push_back(m.position / 100 * plot->width());
    } else {
      xs.push_back(std::nullopt);
    }
  }
  const auto index = present::NearestMarker(
      x, plot ? std::optional<double>(plot->left()) : std::nullopt, xs);
  SetHovered(index ? std::optional(markers_[*index]) : std::nullopt);
}

void SpeedChart::clearHover() { SetHovered(std::nullopt); }

// An equal marker returns early, so moving the pointer near the same dot does not rebuild the
// tooltip or repaint on every event.
void SpeedChart::SetHovered(std::optional<ReadTestSession::Marker> marker) {
  if (marker == hovered_) return;
  hovered_ = std::move(marker);
  // Deleting clears the QPointer, so tooltip() gives null when no marker follows.
  delete tooltip_;
  if (hovered_) {
    QWidget* host = parentWidget() ? parentWidget() : this;
    tooltip_ = new MarkerTooltip(*hovered_, slow_threshold_ms_, disk_bytes_, host);
    tooltip_->adjustSize();
    PlaceTooltip();
    tooltip_->show();
    tooltip_->raise();
  }
  update();
}

// Needs both a tooltip and a plot area; otherwise it leaves things as they are, which lets the
// resize and move handlers call it freely.
void SpeedChart::PlaceTooltip() {
  if (!tooltip_ || !hovered_) return;
  const std::optional<QRectF> plot = plotArea();
  if (!plot) return;
  tooltip_->adjustSize();
  // Centred over the rule and moved sideways to stay within the chart;
  // never moved up or down: its bottom 4 above the plot's top edge (in the
  // chart's own room when it has no parent to stand in).
  const double x = pointFor(hovered_->position, 0).x();
  const int w = tooltip_->width();
  // In a chart 480 wide with a tooltip 120 wide, a marker at x 30 gives -30, held at 0, and one at
  // 460 gives 400, held at 360. The inner max keeps the upper bound from dropping below 0, which
  // std::clamp does not allow; a tooltip wider than the chart starts at 0.
  const int left = std::clamp(static_cast<int>(std::lround(x - w / 2.0)), 0, std::max(0, width() - w));
  const int top = static_cast<int>(plot->top()) - 4 - tooltip_->height();
  QPoint at(left, top);
  if (tooltip_->parentWidget() != this) at = mapTo(tooltip_->parentWidget(), at);
  // A tooltip that would begin above its host's top edge is held at 0 and reaches further down
  // instead.
  at.setY(std::max(0, at.y()));
  tooltip_->move(at);
}

void SpeedChart::mouseMoveEvent(QMouseEvent* event) {
  hoverAt(event->position().x());
  QWidget::mouseMoveEvent(event);
}

void SpeedChart::leaveEvent(QEvent* event) {
  clearHover();
  QWidget::leaveEvent(event);
}

void SpeedChart::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  PlaceTooltip();
}

// The tooltip is positioned in the parent's coordinates, so it does not travel with the chart by
// itself.
void SpeedChart::moveEvent(QMoveEvent* event) {
  QWidget::moveEvent(event);
  PlaceTooltip();
}

// Later layers cover earlier ones: grid and labels, then the samples, the hovered rule and finally
// the marker dots.
void SpeedChart::paintEvent(QPaintEvent*) {
  const std::optional<QRectF> plot_area = plotArea();
  if (!plot_area) return;
  const QRectF plot = *plot_area;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QColor secondary = color(ColorRole::secondary, palette());
  const QColor accent = color(ColorRole::accent, palette());
  const QColor grid = WithOpacity(Separator(palette()), 0.8);
  const QFont caption2 = StyleFont(TextStyle::caption2);
  const QFontMetricsF metrics(caption2);
  painter.setFont(caption2);

  // Speed marks on the leading side, the scale's title above them.
  for (double mark : present::SpeedMarks(top())) {
    const double y = pointFor(0, mark).y();
    painter.setPen(QPen(grid, 1));
    painter.drawLine(QPointF(plot.left(), y), QPointF(plot.right(), y));
    painter.setPen(secondary);
    painter.drawText(QRectF(0, y - metrics.height() / 2, plot.left() - 6, metrics.height()),
                     Qt::AlignRight | Qt::AlignVCenter, present::SpeedMarkText(mark));
  }
  painter.drawText(QRectF(0, 0, plot.left() + 40, metrics.height()), Qt::AlignLeft | Qt::AlignTop,
                   present::SpeedAxisTitle());
  // Position marks below.
  for (int mark : present::PositionMarks()) {
    const double x = pointFor(mark, 0).x();
    painter.setPen(QPen(grid, 1));
    painter.drawLine(QPointF(x, plot.top()), QPointF(x, plot.bottom()));
    painter.setPen(secondary);
    const QString text = present::PositionMarkText(mark);
    const double w = metrics.horizontalAdvance(text);
    painter.drawText(QRectF(x - w / 2, plot.bottom() + 4, w + 1, metrics.height()), Qt::AlignLeft,
                     text);
  }

  painter.save();
  // The clip reaches 8 beyond the plot, so that lines and dots at 0 %, at 100 % or on the baseline
  // are not cut in half.
  painter.setClipRect(plot.adjusted(-8, -8, 8, 8));
  // The samples: area, line and, while there are few, a dot each.
  std::vector<QPointF> points;
  points.reserve(samples_.size());
  for (const auto& s : samples_) {
    const double mbps = s.bytesPerSecond / 1'000'000;
    // A speed that is not finite is drawn at 0, as one such coordinate would spoil the whole path.
    points.push_back(pointFor(s.position, std::isfinite(mbps) ? mbps : 0));
  }
  if (!points.empty()) {
    const QPainterPath curve = MonotonePath(points);
    QPainterPath area = curve;
    // The curve is closed along the baseline, below the last point and back to below the first, so
    // the fill covers just the measured stretch.
    area.lineTo(points.back().x(), plot.bottom());
    area.lineTo(points.front().x(), plot.bottom());
    area.closeSubpath();
    painter.setPen(Qt::NoPen);
    painter.setBrush(WithOpacity(accent, 0.1));
    painter.drawPath(area);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(accent, 2.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawPath(curve);
    if (present::ShowsSampleDots(samples_.size())) {
      painter.setPen(Qt::NoPen);
      painter.setBrush(accent);
      // A symbol of area 36: a dot 6 across.
      for (const QPointF& p : points) painter.drawEllipse(p, 3, 3);
    }
  }

  // The hovered marker's rule, under the dots.
  if (hovered_) {
    QPen rule(WithOpacity(color(present::MarkerColor(hovered_->kind), palette()), 0.35), 1,
              Qt::CustomDashLine);
    // Dashes are counted in pen widths; with a pen of 1 this is 3 pixels on and 3 off.
    rule.setDashPattern({3, 3});
    painter.setPen(rule);
    const double x = pointFor(hovered_->position, 0).x();
    painter.drawLine(QPointF(x, plot.top()), QPointF(x, plot.bottom()));
  }

  // The markers: a dot in the marker's colour with a ring of the page's
  // colour and a soft glow.
  const QColor ring = PageBackground(palette());
  for (const auto& m : markers_) {
    const bool is_hovered = hovered_ && *hovered_ == m;
    const double d = present::MarkerDotSize(is_hovered);
    const QColor c = color(present::MarkerColor(m.kind), palette());
    const QPointF at = pointFor(m.position, present::MarkerMBps(m, samples_));
    painter.setPen(Qt::NoPen);
    // The glow is four discs from 4 down to 1 beyond the dot, each at 12.5 % opacity. They
    // overlap, so it builds up towards the dot, to about 41 % where all four lie on each other.
    for (int k = 4; k >= 1; --k) {
      painter.setBrush(WithOpacity(c, 0.5 / 4));
      painter.drawEllipse(at, d / 2 + k, d / 2 + k);
    }
    painter.setBrush(c);
    painter.drawEllipse(at, d / 2, d / 2);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(ring, 2));
    // The ring's pen is 2 wide, so a radius 1 smaller keeps it inside the dot: for a size of 10 it
    // covers radii 3 to 5.
    painter.drawEllipse(at, d / 2 - 1, d / 2 - 1);
  }
  painter.restore();
}

}  // namespace platterly::app::ui
