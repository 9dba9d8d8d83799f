/*
 * Stateless helpers that turn read-test samples and markers into chart geometry and text.
 * ChartTopMBps sets the height of the speed scale, and SpeedMarks divides that height into grid
 * values. MarkerMBps places a marker on the same scale, asking InterpolatedSpeed when the marker
 * has no speed of its own. NearestMarker turns a pointer place into an index in the marker list,
 * and MarkerTooltip words the marker found there. Speeds come in as bytes per second and are
 * divided by 1,000,000 on the way out.
 */
#include "present/speed_chart.h"

#include <algorithm>
#include <cmath>

#include "core/formatters.h"
#include "present/components.h"
#include "present/session_common.h"

namespace platterly::app::present {

double ChartTopMBps(const std::vector<SpeedSample>& samples) {
  double fastest = 0;
  for (const SpeedSample& s : samples) {
    const double mbps = s.bytesPerSecond / 1'000'000;
    // A single infinite sample would otherwise make the top infinite, and SpeedMarks would then
    // give only the mark 0.
    if (std::isfinite(mbps)) fastest = std::max(fastest, mbps);
  }
  return std::max(250.0, 1.15 * fastest);
}

std::vector<double> SpeedMarks(double topMBps) {
  std::vector<double> marks;
  // The negated comparison also catches NaN, which a plain topMBps <= 0 would let through to the
  // logarithm.
  if (!(topMBps > 0) || !std::isfinite(topMBps)) return {0};
  const double raw = topMBps / 6;
  const double power = std::pow(10.0, std::floor(std::log10(raw)));
  // Stands in when rounding in log10 or pow leaves even 10 × power just below raw. Normally the
  // loop decides: a top of 345 gives raw 57.5 and power 10, so 10, 20 and 50 are too small and the
  // step is 100.
  double step = power * 10;
  for (double m : {1.0, 2.0, 5.0, 10.0}) {
    if (m * power >= raw) {
      step = m * power;
      break;
    }
  }
  // Multiplying by k keeps rounding errors from adding up as repeated addition would. The tiny
  // allowance keeps the topmost mark when k * step lands a hair above the top.
  for (int k = 0; k * step <= topMBps + step * 1e-9; ++k) marks.push_back(k * step);
  return marks;
}

QString SpeedMarkText(double mbps) { return QString::number(WholeNumber(std::round(mbps))); }

std::vector<int> PositionMarks() { return {0, 25, 50, 75, 100}; }
QString PositionMarkText(int percent) { return QString::number(percent) + QStringLiteral(" %"); }
QString SpeedAxisTitle() { return QStringLiteral("MB/s"); }

bool ShowsSampleDots(std::size_t samples) { return samples <= 40; }

double InterpolatedSpeed(const std::vector<SpeedSample>& samples, double p) {
  if (samples.empty()) return 0;
  // Takes the first sample at or beyond p, so the list must run in ascending position for the
  // result to make sense. For p = 15 between 100 at 10 and 200 at 20 the line gives 100 + 100 × 5
  // / 10 = 150.
  auto it = std::find_if(samples.begin(), samples.end(),
                         [p](const SpeedSample& s) { return s.position >= p; });
  if (it == samples.end()) return samples.back().bytesPerSecond;
  if (it == samples.begin()) return it->bytesPerSecond;
  const SpeedSample& a = *(it - 1);
  const SpeedSample& b = *it;
  // The search rejected a and accepted b, so with ordinary numbers a.position < p <= b.position
  // and the divisor is positive. A NaN position in a fails this test and yields b's speed.
  if (a.position < b.position) {
    return a.bytesPerSecond +
           (b.bytesPerSecond - a.bytesPerSecond) * (p - a.position) / (b.position - a.position);
  }
  return b.bytesPerSecond;
}

double MarkerMBps(const SpeedMarker& marker, const std::vector<SpeedSample>& samples) {
  // The test is whether a speed is present, so a marker's own speed of 0 is used and not replaced
  // by the samples.
  const double bps = marker.bytesPerSecond ? *marker.bytesPerSecond
                                           : InterpolatedSpeed(samples, marker.position);
  return bps / 1'000'000;
}

ColorRole MarkerColor(SpeedMarker::Kind kind) {
  return kind == SpeedMarker::Kind::readError ? ColorRole::healthBad : ColorRole::healthCaution;
}

double MarkerDotSize(bool hovered) { return hovered ? 13 : 10; }

std::optional<std::size_t> NearestMarker(double pointerX, std::optional<double> plotLeft,
                                         std::span<const std::optional<double>> markerX) {
  if (!plotLeft) return std::nullopt;
  // markerX counts from the left edge of the plot area, so the pointer is moved to that origin
  // first: pointer 60 with the plot at 40 becomes 20.
  const double x = pointerX - *plotLeft;
  std::optional<std::size_t> best;
  double best_distance = 0;
  for (std::size_t k = 0; k < markerX.size(); ++k) {
    // Unplaced markers are skipped but still counted by k, so the result indexes the caller's full
    // marker list.
    if (!markerX[k]) continue;
    const double distance = std::abs(*markerX[k] - x);
    // Written as a negation so that a NaN distance is passed over too.
    if (!(distance <= 10)) continue;
    // Strictly nearer only: of equal distances the earlier marker stays.
    if (!best || distance < best_distance) {
      best = k;
      best_distance = distance;
    }
  }
  return best;
}

QString SpeedChartLabel() { return QStringLiteral("Read speed across the disk"); }

QString SpeedChartValue(const std::vector<SpeedMarker>& markers) {
  if (markers.empty()) return QStringLiteral("No slow areas");
  return QString::number(markers.size()) + QStringLiteral(" marked areas");
}

MarkerTooltipLook MarkerTooltip(const SpeedMarker& marker, std::int64_t slowThresholdMs,
                                std::int64_t diskBytes) {
  MarkerTooltipLook look;
  look.color = MarkerColor(marker.kind);
  const QString threshold = QString::number(slowThresholdMs);
  switch (marker.kind) {
    case SpeedMarker::Kind::slowRead:
      // Any count other than 1, 0 included, takes the plural form.
      look.title = marker.count == 1
                       ? QStringLiteral("Slow read (over ") + threshold + QStringLiteral(" ms)")
                       : QString::number(marker.count) + QStringLiteral(" slow reads (over ") +
                             threshold + QStringLiteral(" ms)");
      break;
    case SpeedMarker::Kind::speedDip:
      look.title = QStringLiteral("Speed dip");
      break;
    case SpeedMarker::Kind::readError:
      look.title = marker.count == 1
                       ? QStringLiteral("Read error")
                       : QString::number(marker.count) + QStringLiteral(" read errors");
      break;
  }
  look.position = QStringLiteral("At ") + FixedDigits(marker.position, 1) +
                  QStringLiteral(" % of the disk");
  // A disk size below 1 leaves the offset out and keeps the percentage alone. With 1,000,000,000
  // bytes, position 50 gives an offset of 500,000,000.
  if (diskBytes >= 1) {
    const std::int64_t offset =
        WholeNumber(marker.position * static_cast<double>(diskBytes) / 100);
    look.position += QStringLiteral(" (") + FormatByteCount(offset) + u')';
  }
  // The line compares two speeds, so it appears only when the dip carries both.
  if (marker.kind == SpeedMarker::Kind::speedDip && marker.bytesPerSecond &&
      marker.expectedBytesPerSecond) {
    look.speeds = QString::number(WholeMBps(*marker.bytesPerSecond)) +
                  QStringLiteral(" MB/s – the neighbors read ") +
                  QString::number(WholeMBps(*marker.expectedBytesPerSecond)) +
                  QStringLiteral(" MB/s");
  }
  if (marker.error) look.error = DeviceText(*marker.error);
  return look;
}

}  // namespace platterly::app::present
