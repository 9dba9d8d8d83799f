// The cells of a disk map: one per map character of the rescue, capacity-test
// and wipe maps. The rescue session names this type RescueSession::Cell.
#pragma once

#include <QString>

#include <vector>

namespace platterly::app {

enum class Cell {
  rescued,  // "+"
  partial,  // "~"
  untried,  // "?"
  damaged,  // "*"
  bad,      // "-"
};

// The map text read character by character; any character other than the
// five is skipped, so the result may be shorter than the text.
std::vector<Cell> ReadCells(const QString& map);

}  // namespace platterly::app
