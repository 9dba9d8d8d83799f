// SpeedChart: the read speed of a read test or full surface scan over the
// position on the disk, from the outer tracks (0 %) to the inner tracks
// (100 %), as a line over a faint area, with a dot per place the session
// found slow reads, speed dips or read errors. Pointing at a dot highlights
// it, draws a dashed rule and shows a MarkerTooltip with what was found
// there. The rule and tooltip keep the marker as it was when the pointer
// last moved. The tooltip stands above the plot, over what lies above the
// chart in its parent (the chart card's title), centred on the marker and
// kept within the chart's width.
#pragma once

#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <optional>
#include <vector>

#include "core/readtest_session.h"

class QLabel;

namespace platterly::app::ui {

// What one marker stands for: its title with an icon, the place on the
// disk, the speeds of a dip and the engine's error text.
class MarkerTooltip : public QWidget {
  Q_OBJECT

 public:
  MarkerTooltip(const ReadTestSession::Marker& marker, std::int64_t slowThresholdMs,
                std::int64_t diskBytes, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

class SpeedChart : public QWidget {
  Q_OBJECT

 public:
  SpeedChart(std::vector<ReadTestSession::Sample> samples,
             std::vector<ReadTestSession::Marker> markers, std::int64_t slowThresholdMs,
             std::int64_t diskBytes, QWidget* parent = nullptr);

  // New data from the session; the hovered copy stays until the pointer moves.
  void setData(std::vector<ReadTestSession::Sample> samples,
               std::vector<ReadTestSession::Marker> markers, std::int64_t slowThresholdMs,
               std::int64_t diskBytes);

  const std::vector<ReadTestSession::Sample>& samples() const { return samples_; }
  const std::vector<ReadTestSession::Marker>& markers() const { return markers_; }
  const std::optional<ReadTestSession::Marker>& hovered() const { return hovered_; }
  ~SpeedChart() override;

  // The tooltip on show, or null.
  MarkerTooltip* tooltip() const { return tooltip_; }
  // The speed scale's top, MB/s.
  double top() const;

  // Where marks are drawn; none before the chart has a size.
  std::optional<QRectF> plotArea() const;
  // A point of the chart: position in percent, speed in MB/s.
  QPointF pointFor(double position, double mbps) const;
  // What the pointer does at x (chart coordinates), and when it leaves.
  void hoverAt(double x);
  void clearHover();

  QSize sizeHint() const override { return {480, 260}; }
  QSize minimumSizeHint() const override { return {200, 260}; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void moveEvent(QMoveEvent* event) override;

 private:
  void SetHovered(std::optional<ReadTestSession::Marker> marker);
  void PlaceTooltip();

  std::vector<ReadTestSession::Sample> samples_;
  std::vector<ReadTestSession::Marker> markers_;
  std::int64_t slow_threshold_ms_;
  std::int64_t disk_bytes_;
  std::optional<ReadTestSession::Marker> hovered_;
  // A child of the chart's parent, so that it can stand above the chart.
  QPointer<MarkerTooltip> tooltip_;
};

}  // namespace platterly::app::ui
