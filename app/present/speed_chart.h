// What the speed chart of the read test shows: its scales, the points of the
// samples and markers, which marker the pointer picks, and the texts of the
// marker tooltip. Speeds are drawn in MB/s (bytes per second ÷ 1,000,000),
// positions in percent of the disk from its start (outer tracks) to its end.
#pragma once

#include <QString>

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/readtest_session.h"
#include "present/colors.h"

namespace platterly::app::present {

using SpeedSample = ReadTestSession::Sample;
using SpeedMarker = ReadTestSession::Marker;

// The top of the speed scale in MB/s: the larger of 250 and 1.15 × the
// fastest sample (345 for a fastest sample of 300 MB/s); 250 without
// samples. Samples that are not finite numbers are passed over.
double ChartTopMBps(const std::vector<SpeedSample>& samples);
// The grid values of the speed scale from 0 up to the top: a round step
// (1, 2 or 5 times a power of ten) giving at most six intervals.
std::vector<double> SpeedMarks(double topMBps);
// A speed mark's label: the value as a whole number ("250").
QString SpeedMarkText(double mbps);
// The position marks 0, 25, 50, 75, 100 and their labels ("25 %").
std::vector<int> PositionMarks();
QString PositionMarkText(int percent);
// The speed scale's title, "MB/s".
QString SpeedAxisTitle();

// Sample dots are drawn while the chart has at most 40 samples.
bool ShowsSampleDots(std::size_t samples);

// The speed at a disk position (bytes per second), from the samples in list
// order: 0 without samples; the first sample's speed up to it and the last
// one's after it; between two samples on a straight line (or the later
// sample's speed when the two share a position).
double InterpolatedSpeed(const std::vector<SpeedSample>& samples, double position);
// Where a marker is drawn on the speed scale, in MB/s: its own speed when it
// has one, else the samples' speed at its position.
double MarkerMBps(const SpeedMarker& marker, const std::vector<SpeedSample>& samples);
// Read errors "HealthBad", slow reads and speed dips "HealthCaution".
ColorRole MarkerColor(SpeedMarker::Kind kind);
// The side of a marker's dot: 13 when it is the hovered one, else 10.
double MarkerDotSize(bool hovered);

// The marker under the pointer. markerX holds, per marker in list order, its
// horizontal place within the plot area (none when the chart cannot place
// it); pointerX and plotLeft are in the chart's own coordinates, and plotLeft
// is none while the chart has no plot area. The nearest marker at most 10
// away wins, the earlier of equals; none when no marker is that near.
std::optional<std::size_t> NearestMarker(double pointerX, std::optional<double> plotLeft,
                                         std::span<const std::optional<double>> markerX);

// The chart's accessibility label and value: "Read speed across the disk";
// "No slow areas", or the number of markers and " marked areas".
QString SpeedChartLabel();
QString SpeedChartValue(const std::vector<SpeedMarker>& markers);

// The marker tooltip.
struct MarkerTooltipLook {
  QString title;         // "2 slow reads (over 500 ms)", "Speed dip", "Read error"
  ColorRole color;       // MarkerColor of its kind
  QString position;      // "At 42.3 % of the disk (512.3 MB)"
  std::optional<QString> speeds;  // speed dips: "120 MB/s – the neighbors read 410 MB/s"
  std::optional<QString> error;   // the engine's error text, control characters removed
  bool operator==(const MarkerTooltipLook&) const = default;
};
MarkerTooltipLook MarkerTooltip(const SpeedMarker& marker, std::int64_t slowThresholdMs,
                                std::int64_t diskBytes);

}  // namespace platterly::app::present
