/*
 * Turns health levels, metric values and drive features into ready-to-draw looks and texts, and
 * computes the geometry of a wrapping layout. The functions keep no state and depend only on their
 * arguments. FlowRows alone decides where rows break; FlowSize and FlowPlacement both build on it,
 * so the measured size and the placed rectangles agree as long as they get the same width and
 * spacing.
 */
#include "present/components.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "core/formatters.h"

namespace platterly::app::present {

HealthRingLook HealthRing(HealthLevel level, double progress) {
  HealthRingLook look;
  look.caption = LevelName(level).toUpper();
  look.color = healthColor(level);
  // NaN compares false both ways and ends at 0.
  double fraction = progress > 0 ? std::min(progress, 1.0) : 0.0;
  if (level == HealthLevel::unknown) fraction = 0;
  look.arcFraction = fraction;
  look.accessibleName = QStringLiteral("Health: ") + LevelName(level);
  return look;
}

QString CountingText(double value, int fractionDigits, const QLocale& locale) {
  if (!std::isfinite(value)) return QStringLiteral("–");
  // Digit counts outside 0 to 15 are clamped: -1 gives no fraction digits and 20 gives 15.
  return locale.toString(value, 'f', std::clamp(fractionDigits, 0, 15));
}

QString TileNumber(const MetricTile& tile, double progress, const QLocale& locale) {
  // A NaN or infinite value stays non-finite after the product, even infinity times 0, so
  // CountingText still gives the dash.
  return CountingText(tile.value * progress, tile.fractionDigits, locale);
}

QString TileNote(const MetricTile& tile) { return tile.note.value_or(QStringLiteral(" ")); }

QString TileAccessibleLabel(const MetricTile& tile) {
  QString number;
  if (!std::isfinite(tile.value)) {
    number = QStringLiteral("–");
  } else {
    // Saturate outside the 64-bit range: the conversion would be undefined.
    constexpr double kLimit = 9.2e18;
    // The limit lies just under the largest signed 64-bit value, about 9.22e18, and clamping comes
    // before the cast. 41.7 becomes 41 and -0.5 becomes 0.
    const double cut = std::trunc(std::clamp(tile.value, -kLimit, kLimit));
    number = QString::number(static_cast<qlonglong>(cut));
  }
  return tile.label + QStringLiteral(": ") + number + u' ' + tile.unit;
}

FeatureBadgeLook FeatureBadge(const Report::Drive::Feature& feature) {
  FeatureBadgeLook look;
  look.name = DeviceText(feature.name);
  // No value means the state is unknown, so the look keeps its default colours and has no icon.
  if (!feature.enabled) {
    look.help = QStringLiteral("Supported");
  } else if (*feature.enabled) {
    look.icon = Icon::checkmark;
    look.iconColor = ColorRole::healthGood;
    look.help = QStringLiteral("Supported and switched on");
  } else {
    look.icon = Icon::minus;
    look.iconColor = ColorRole::tertiary;
    look.nameColor = ColorRole::secondary;
    look.backgroundOpacity = 0.3;
    look.help = QStringLiteral("Supported, switched off");
  }
  return look;
}

std::vector<FlowRow> FlowRows(double maxWidth, std::span<const QSizeF> sizes, double spacing) {
  // Starting with one empty row keeps rows.back() valid in the loop.
  std::vector<FlowRow> rows(1);
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    const double w = sizes[i].width();
    const double h = sizes[i].height();
    // The check is skipped for an empty row, so an over-wide child is still placed. With width 100
    // and spacing 6, 40 + 6 + 40 = 86 fits, but 86 + 6 + 20 = 112 opens a new row.
    if (!rows.back().items.empty() && maxWidth < rows.back().width + spacing + w) {
      rows.emplace_back();
    }
    FlowRow& row = rows.back();
    row.width = row.items.empty() ? w : row.width + spacing + w;
    row.height = std::max(row.height, h);
    row.items.push_back(static_cast<int>(i));
  }
  std::erase_if(rows, [](const FlowRow& r) { return r.items.empty(); });
  return rows;
}

QSizeF FlowSize(std::optional<double> proposedWidth, std::span<const QSizeF> sizes,
                double spacing) {
  const double max_width = proposedWidth.value_or(std::numeric_limits<double>::infinity());
  const std::vector<FlowRow> rows = FlowRows(max_width, sizes, spacing);
  // Without this return, rows.size() - 1 would wrap around for an empty list.
  if (rows.empty()) return {0, 0};
  double width = 0;
  double height = spacing * static_cast<double>(rows.size() - 1);
  for (const FlowRow& r : rows) {
    width = std::max(width, r.width);
    height += r.height;
  }
  return {width, height};
}

std::vector<QRectF> FlowPlacement(const QRectF& bounds, std::span<const QSizeF> sizes,
                                  double spacing) {
  std::vector<QRectF> out(sizes.size());
  double y = bounds.top();
  for (const FlowRow& row : FlowRows(bounds.width(), sizes, spacing)) {
    double x = bounds.left();
    for (int i : row.items) {
      const QSizeF s = sizes[static_cast<std::size_t>(i)];
      // In a row 20 high starting at y = 7, a child 10 high gets its top at 7 + (20 - 10) / 2 =
      // 12.
      out[static_cast<std::size_t>(i)] = QRectF(QPointF(x, y + (row.height - s.height()) / 2), s);
      x += s.width() + spacing;
    }
    y += row.height + spacing;
  }
  return out;
}

}  // namespace platterly::app::present
