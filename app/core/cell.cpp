/*
 * Translates the text form of a disk map into cells, keeping their order.
 */
#include "core/cell.h"

namespace platterly::app {

std::vector<Cell> ReadCells(const QString& map) {
  std::vector<Cell> cells;
  // The text length is an upper bound, as a character adds one cell at most.
  cells.reserve(static_cast<std::size_t>(map.size()));
  for (QChar ch : map) {
    switch (ch.unicode()) {
      case u'+':
        cells.push_back(Cell::rescued);
        break;
      case u'~':
        cells.push_back(Cell::partial);
        break;
      case u'?':
        cells.push_back(Cell::untried);
        break;
      case u'*':
        cells.push_back(Cell::damaged);
        break;
      case u'-':
        cells.push_back(Cell::bad);
        break;
      // Skipped without a placeholder: "+x?" gives two cells.
      default:
        break;
    }
  }
  return cells;
}

}  // namespace platterly::app
