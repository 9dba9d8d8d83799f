#include "present/sheet_placement.h"

#include <algorithm>

namespace platterly::app::present {

QPoint SheetPosition(const QRect& window, const QSize& sheet, const QRect& screen) {
  int x = window.x() + (window.width() - sheet.width()) / 2;
  int y = window.y() + (window.height() - sheet.height()) / 2;
  // The right and bottom limits first, so that the left and top ones win
  // where the sheet is larger than the screen ...
  x = std::max(std::min(x, screen.x() + screen.width() - sheet.width()), screen.x());
  y = std::max(std::min(y, screen.y() + screen.height() - sheet.height()), screen.y());
  // ... except that a sheet wider than the screen keeps its right end on it.
  if (sheet.width() > screen.width()) x = screen.x() + screen.width() - sheet.width();
  return {x, y};
}

}  // namespace platterly::app::present
