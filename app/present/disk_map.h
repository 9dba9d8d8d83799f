// What the disk map shows: the colour of each cell state, the legend, the
// map's one-line description and the geometry of its square grid.
#pragma once

#include <QRectF>
#include <QSizeF>
#include <QString>

#include <map>
#include <optional>
#include <vector>

#include "core/cell.h"
#include "present/components.h"

namespace platterly::app::present {

// Rescued: good; partly read: good at 45 %; not read yet: secondary at 16 %;
// damaged: caution; unreadable: bad.
Tint CellColor(Cell cell);
// "Rescued", "Partly read", "Not read yet", "Damaged, read later",
// "Unreadable".
QString DefaultLegendText(Cell cell);

// The cells that get a legend entry, in declared order: rescued and untried
// always, partial, damaged and bad only when the list holds one.
std::vector<Cell> LegendCells(const std::vector<Cell>& cells);

struct LegendEntry {
  Cell cell;
  QString text;
  Tint tint;
  bool operator==(const LegendEntry&) const = default;
};
// The legend with the caller's texts where given, else the defaults.
std::vector<LegendEntry> Legend(const std::vector<Cell>& cells,
                                const std::map<Cell, QString>& labels);

// "Disk map" for no cells; else "Disk map: 50 % of the disk rescued", with
// ", 1 area with unreadable sectors" or ", 3 areas with unreadable sectors"
// when there are unreadable cells. Partly read cells do not count as rescued.
QString MapSummary(const std::vector<Cell>& cells);

// The square grid: squares of equal side fill the width in `columns`
// columns, `spacing` apart. Without a proposed width, squares of 10.
// Fewer than 1 column draws nothing (size 0 × 0, empty rectangles).
QSizeF SquareGridSize(std::optional<double> proposedWidth, int count, int columns, double spacing);
// The side of a square for a width.
double SquareSide(double width, int columns, double spacing);
// The square at position index within bounds.
QRectF SquareRect(const QRectF& bounds, int index, int columns, double spacing);

}  // namespace platterly::app::present
