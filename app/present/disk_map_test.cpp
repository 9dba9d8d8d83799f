/*
 * Pins the disk map's texts, colours and geometry with small hand-made cell lists. Cells builds a
 * list from counts and Texts strips a legend down to its words, so the legend tests compare
 * wording and order while the tints are checked on their own in CellColours.
 */
#include "present/disk_map.h"

#include <gtest/gtest.h>

namespace platterly::app::present {
namespace {

// The cells are laid down as rescued, partial, bad, untried, which differs from the order of the
// parameters. The summary only counts and the legend sorts, so the tests do not depend on it.
std::vector<Cell> Cells(int rescued, int bad, int untried = 0, int partial = 0) {
  std::vector<Cell> cells;
  cells.insert(cells.end(), rescued, Cell::rescued);
  cells.insert(cells.end(), partial, Cell::partial);
  cells.insert(cells.end(), bad, Cell::bad);
  cells.insert(cells.end(), untried, Cell::untried);
  return cells;
}

std::vector<QString> Texts(const std::vector<LegendEntry>& legend) {
  std::vector<QString> out;
  for (const auto& e : legend) out.push_back(e.text);
  return out;
}

TEST(DiskMap, SummaryCountsRescuedAndUnreadableCells) {
  const struct {
    std::vector<Cell> cells;
    const char* summary;
  } cases[] = {
      {{}, "Disk map"},
      {Cells(2, 1), "Disk map: 66 % of the disk rescued, 1 area with unreadable sectors"},
      {Cells(160, 3, 157), "Disk map: 50 % of the disk rescued, 3 areas with unreadable sectors"},
      {Cells(1, 0, 1, 2), "Disk map: 25 % of the disk rescued"},  // partial cells do not count
      {Cells(1000, 0), "Disk map: 100 % of the disk rescued"},
  };
  // The percentages come from whole-number division: 2 of 3 cells show 66, 160 of 320 show 50, and
  // 1 rescued cell beside 1 untried and 2 partial ones shows 25.
  for (const auto& c : cases) EXPECT_EQ(MapSummary(c.cells), QString::fromUtf8(c.summary));
}

TEST(DiskMap, LegendListsRescuedAndUntriedAlwaysAndTheRestWhenSeen) {
  EXPECT_EQ(Texts(Legend({}, {})), (std::vector<QString>{"Rescued", "Not read yet"}));
  EXPECT_EQ(Texts(Legend(Cells(2, 1), {})),
            (std::vector<QString>{"Rescued", "Not read yet", "Unreadable"}));
  // The cells are given in reverse order and without a rescued or untried one, so the order and
  // those two entries must come from the legend itself.
  EXPECT_EQ(Texts(Legend({Cell::bad, Cell::damaged, Cell::partial}, {})),
            (std::vector<QString>{"Rescued", "Partly read", "Not read yet", "Damaged, read later",
                                  "Unreadable"}))
      << "in declared order, whatever the map's order";
  EXPECT_EQ(Texts(Legend({}, {{Cell::rescued, QStringLiteral("Written and verified")}})),
            (std::vector<QString>{"Written and verified", "Not read yet"}))
      << "a caller's text replaces only its own entry";
}

TEST(DiskMap, CellColours) {
  EXPECT_EQ(CellColor(Cell::rescued), (Tint{ColorRole::healthGood, 1}));
  EXPECT_EQ(CellColor(Cell::partial), (Tint{ColorRole::healthGood, 0.45}));
  EXPECT_EQ(CellColor(Cell::untried), (Tint{ColorRole::secondary, 0.16}));
  EXPECT_EQ(CellColor(Cell::damaged), (Tint{ColorRole::healthCaution, 1}));
  EXPECT_EQ(CellColor(Cell::bad), (Tint{ColorRole::healthBad, 1}));
}

// The side is 643 / 64 = 10.046875, which a double holds exactly because 64 is a power of two.
// That lets the expected values be written out in full.
TEST(DiskMap, SquareGridGeometry) {
  // 320 cells in 64 columns: 5 rows of squares of (832 − 63 × 3) / 64.
  EXPECT_EQ(SquareGridSize(std::nullopt, 320, 64, 3), QSizeF(832, 62.234375));
  EXPECT_DOUBLE_EQ(SquareSide(832, 64, 3), 10.046875);
  EXPECT_EQ(SquareGridSize(640, 0, 64, 3), QSizeF(640, 0)) << "no cells: no height";
  EXPECT_EQ(SquareGridSize(100, 5, 0, 3), QSizeF(0, 0)) << "no columns draws nothing";

  // 65 cells: the 65th square starts the second row at the left.
  const QRectF bounds(10, 20, 832, 100);
  // One step is the side plus the gap, 10.046875 + 3 = 13.046875, added to the origin of bounds
  // and not to 0.
  EXPECT_EQ(SquareRect(bounds, 64, 64, 3), QRectF(10, 20 + 13.046875, 10.046875, 10.046875));
  EXPECT_EQ(SquareRect(bounds, 1, 64, 3), QRectF(10 + 13.046875, 20, 10.046875, 10.046875));
  // Two rows have a single gap between them.
  EXPECT_EQ(SquareGridSize(832, 65, 64, 3).height(), 3 + 2 * 10.046875);
  EXPECT_EQ(SquareSide(10, 64, 3), 0) << "too narrow: squares of 0, never negative";
}

}  // namespace
}  // namespace platterly::app::present
