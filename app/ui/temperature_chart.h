// TemperatureChart: the drive's stored temperatures over time as a line over
// a faint area, with the drive's temperature limit as a dashed line, axes of
// whole degrees and dates, and, under the pointer, the nearest reading
// marked with its temperature and date.
#pragma once

#include <QPainterPath>
#include <QPointF>
#include <QWidget>

#include <optional>
#include <vector>

#include "present/history_card.h"

namespace platterly::app::ui {

// A smooth curve through the points (x strictly rising, equal x tolerated)
// that never overshoots a reading: monotone cubic interpolation
// (Fritsch–Carlson), so that between two readings the curve stays between
// their values.
QPainterPath MonotonePath(const std::vector<QPointF>& points);

class TemperatureChart : public QWidget {
  Q_OBJECT

 public:
  TemperatureChart(std::vector<present::ChartPoint> points, std::int64_t limit,
                   QWidget* parent = nullptr);

  const std::vector<present::ChartPoint>& points() const { return points_; }
  std::int64_t limit() const { return limit_; }
  // The reading under the pointer, if any.
  std::optional<int> hovered() const { return hovered_; }
  // What the pointer does at x (chart coordinates), and when it leaves.
  void hoverAt(double x);
  void clearHover();

  // Where readings are drawn; empty before the chart has a size. Above it
  // lies a band of its own for the label of the reading under the pointer,
  // so that the label never hides the curve, the limit or the axes.
  QRectF plotArea() const;
  // Where the label of the hovered reading, the limit's note and the axis
  // labels are drawn (empty, or none, when there is nothing to draw).
  QRectF hoverLabelRect() const;
  QRectF limitNoteRect() const;
  std::vector<QRectF> axisLabelRects() const;
  // The date at x within the plot (x counted from the plot's left edge);
  // none without a plot area or points.
  std::optional<Time> dateAt(double plot_x) const;
  // The position of a reading.
  QPointF position(const present::ChartPoint& point) const;

  QSize sizeHint() const override { return {420, height()}; }
  QSize minimumSizeHint() const override { return {160, height()}; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  // One label of the axes, where it is drawn.
  struct AxisLabel {
    QRectF rect;
    Qt::Alignment alignment;
    QString text;
  };
  std::vector<AxisLabel> AxisLabels() const;
  double XFor(Time t) const;
  double YFor(double celsius) const;
  // The hover label's band above the plot.
  static double BandHeight();
  static QSizeF HoverLabelSize(const present::ChartPoint& point);

  std::vector<present::ChartPoint> points_;
  std::int64_t limit_;
  present::ChartScale scale_;
  std::optional<int> hovered_;
};

}  // namespace platterly::app::ui
