/*
 * Turns a list of cell states into what a disk map needs for drawing and describing it. Legend
 * takes its entries from LegendCells, then gives each the caller's text or the default one, and
 * the same tint the cell has in the map. MapSummary reduces the list to one line of text. The
 * geometry functions share SquareSide, so the total size and the single rectangles agree as long
 * as they get the same width, columns and spacing. Nothing here keeps state.
 */
#include "present/disk_map.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

namespace platterly::app::present {

Tint CellColor(Cell cell) {
  switch (cell) {
    case Cell::rescued: return {ColorRole::healthGood, 1};
    case Cell::partial: return {ColorRole::healthGood, 0.45};
    case Cell::untried: return {ColorRole::secondary, 0.16};
    case Cell::damaged: return {ColorRole::healthCaution, 1};
    case Cell::bad: return {ColorRole::healthBad, 1};
  }
  // Reached only by a value outside the listed states, which then looks like an untried cell.
  return {ColorRole::secondary, 0.16};
}

QString DefaultLegendText(Cell cell) {
  switch (cell) {
    case Cell::rescued: return QStringLiteral("Rescued");
    case Cell::partial: return QStringLiteral("Partly read");
    case Cell::untried: return QStringLiteral("Not read yet");
    case Cell::damaged: return QStringLiteral("Damaged, read later");
    case Cell::bad: return QStringLiteral("Unreadable");
  }
  return {};
}

std::vector<Cell> LegendCells(const std::vector<Cell>& cells) {
  const auto has = [&](Cell c) { return std::find(cells.begin(), cells.end(), c) != cells.end(); };
  std::vector<Cell> out;
  for (Cell c : {Cell::rescued, Cell::partial, Cell::untried, Cell::damaged, Cell::bad}) {
    // The fixed list above sets the order, so neither the order nor the number of cells in the map
    // affects the legend.
    if (c == Cell::rescued || c == Cell::untried || has(c)) out.push_back(c);
  }
  return out;
}

std::vector<LegendEntry> Legend(const std::vector<Cell>& cells,
                                const std::map<Cell, QString>& labels) {
  std::vector<LegendEntry> out;
  for (Cell c : LegendCells(cells)) {
    const auto it = labels.find(c);
    out.push_back({c, it != labels.end() ? it->second : DefaultLegendText(c), CellColor(c)});
  }
  return out;
}

QString MapSummary(const std::vector<Cell>& cells) {
  if (cells.empty()) return QStringLiteral("Disk map");
  const auto n = static_cast<std::int64_t>(cells.size());
  const auto r = static_cast<std::int64_t>(std::count(cells.begin(), cells.end(), Cell::rescued));
  const auto b = static_cast<std::int64_t>(std::count(cells.begin(), cells.end(), Cell::bad));
  // The integer division rounds down: 2 of 3 cells give 200 / 3 = 66, and 999 of 1,000 give 99. So
  // 100 % appears only when every cell is rescued. The early return for an empty list keeps n
  // above 0.
  QString text = QStringLiteral("Disk map: ") + QString::number(r * 100 / n) +
                 QStringLiteral(" % of the disk rescued");
  if (b == 1) {
    text += QStringLiteral(", 1 area with unreadable sectors");
  } else if (b > 1) {
    text += QStringLiteral(", ") + QString::number(b) + QStringLiteral(" areas with unreadable sectors");
  }
  return text;
}

double SquareSide(double width, int columns, double spacing) {
  if (columns < 1) return 0;
  // There is one gap fewer than columns. Ten wide with 64 columns and gaps of 3 would leave 10 −
  // 189, so the side is held at 0.
  return std::max(0.0, (width - (columns - 1) * spacing) / columns);
}

QSizeF SquareGridSize(std::optional<double> proposedWidth, int count, int columns,
                      double spacing) {
  if (columns < 1) return {0, 0};
  const double w = proposedWidth.value_or((10 + spacing) * columns);
  // Rounds up to whole rows: 65 cells in 64 columns give (65 + 63) / 64 = 2. A negative count is
  // taken as 0.
  const int rows = (std::max(count, 0) + columns - 1) / columns;
  if (rows == 0) return {w, 0};
  const double s = SquareSide(w, columns, spacing);
  return {w, (rows - 1) * spacing + rows * s};
}

QRectF SquareRect(const QRectF& bounds, int index, int columns, double spacing) {
  if (columns < 1 || index < 0) return {};
  const double s = SquareSide(bounds.width(), columns, spacing);
  const double step = s + spacing;
  // The remainder is the column and the quotient the row, so index 64 of 64 columns is column 0,
  // row 1. The height of bounds plays no part.
  return {bounds.left() + (index % columns) * step, bounds.top() + (index / columns) * step, s, s};
}

}  // namespace platterly::app::present
