// What the shared view components show: the health ring, the counting
// numbers and value tiles, chips, drive-feature badges, and the rows of the
// wrapping layout. The components of app/ui draw exactly these values.
#pragma once

#include <QLocale>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <optional>
#include <span>
#include <vector>

#include "core/records.h"
#include "present/colors.h"
#include "present/icons.h"

namespace platterly::app::present {

// A colour role at an opacity (1: opaque).
struct Tint {
  ColorRole role = ColorRole::primary;
  double opacity = 1;
  bool operator==(const Tint&) const = default;
};

// The health ring: a track, an arc from the top clockwise over
// `arcFraction` of the circle in `color`, and the caption over "Health".
struct HealthRingLook {
  QString caption;         // the level's name in capitals ("CAUTION")
  ColorRole color;         // healthColor of the level, arc and caption
  double arcFraction = 0;  // progress cut to 0…1; always 0 for unknown
  QString accessibleName;  // "Health: Caution"
  bool operator==(const HealthRingLook&) const = default;
};
HealthRingLook HealthRing(HealthLevel level, double progress);

// The text of a counting number: value with exactly fractionDigits fraction
// digits, rounded to the nearest, with the locale's digit grouping. A value
// that is not finite reads "–".
QString CountingText(double value, int fractionDigits, const QLocale& locale = QLocale());

// A value tile: label, number, unit and note.
struct MetricTile {
  QString label;
  double value = 0;
  int fractionDigits = 0;
  QString unit;  // empty: none
  std::optional<QString> note;
  bool operator==(const MetricTile&) const = default;
};
// The number the tile shows while it counts up: value × progress.
QString TileNumber(const MetricTile& tile, double progress, const QLocale& locale = QLocale());
// The note line: the note, or a single space so that the tile keeps its
// height.
QString TileNote(const MetricTile& tile);
// "Temperature: 41 °C": the label, the full value cut toward zero in plain
// decimal, a space and the unit (also when the unit is empty). A value that
// is not finite reads "–"; one beyond 64 bits saturates.
QString TileAccessibleLabel(const MetricTile& tile);

// A coloured capsule label: a dot of `color`, then the text.
struct Chip {
  QString text;
  ColorRole color = ColorRole::secondary;
  bool operator==(const Chip&) const = default;
};

// A drive-feature badge.
struct FeatureBadgeLook {
  QString name;
  std::optional<Icon> icon;      // checkmark when on, minus when off, none when unknown
  ColorRole iconColor = ColorRole::healthGood;
  ColorRole nameColor = ColorRole::primary;  // secondary when switched off
  double backgroundOpacity = 0.7;            // 0.3 when switched off
  QString help;  // "Supported and switched on", "Supported, switched off", "Supported"
  bool operator==(const FeatureBadgeLook&) const = default;
};
FeatureBadgeLook FeatureBadge(const Report::Drive::Feature& feature);

// --- The wrapping layout ------------------------------------------------------------

// One row of the wrapping layout: the children's positions and the row's size.
struct FlowRow {
  std::vector<int> items;
  double width = 0;
  double height = 0;
  bool operator==(const FlowRow&) const = default;
};

// Breaks children of the given ideal sizes into rows no wider than
// maxWidth, `spacing` apart. A child that fits exactly stays in the row; a
// child wider than maxWidth takes a row of its own. No children: no rows.
std::vector<FlowRow> FlowRows(double maxWidth, std::span<const QSizeF> sizes, double spacing);
// The layout's size for a proposed width (none: unlimited): the widest row
// by the rows' heights and the spacing between them; 0 × 0 without children.
QSizeF FlowSize(std::optional<double> proposedWidth, std::span<const QSizeF> sizes,
                double spacing);
// Where each child goes within bounds: rows from the top, children from the
// left, each centred vertically in its row, at its ideal size.
std::vector<QRectF> FlowPlacement(const QRectF& bounds, std::span<const QSizeF> sizes,
                                  double spacing);

}  // namespace platterly::app::present
