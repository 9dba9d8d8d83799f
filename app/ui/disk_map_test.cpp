/*
 * Checks the map widget through its accessible name, its legend texts (found by object name) and
 * its grid's geometry, first without cells and then with 320 of them before and after a change of
 * state.
 */
#include "ui/disk_map.h"

#include <QLabel>

#include <gtest/gtest.h>

#include "ui/motion.h"

namespace platterly::app::ui {
namespace {

std::vector<QString> LegendTexts(const DiskMapView& map) {
  std::vector<QString> texts;
  for (auto* label : map.findChildren<QLabel*>(QStringLiteral("legendText"))) texts.push_back(label->text());
  return texts;
}

TEST(DiskMapView, EmptyMapHasNoHeightAndTheTwoStandingLegendEntries) {
  DiskMapView map({}, std::nullopt, 64);
  EXPECT_EQ(map.accessibleName(), u"Disk map");
  EXPECT_EQ(LegendTexts(map), (std::vector<QString>{"Rescued", "Not read yet"}));
  EXPECT_EQ(map.grid()->heightForWidth(832), 0);
}

TEST(DiskMapView, GridLegendAndSummaryFollowTheCells) {
  // With motion reduced, setCells records no fades and the timer stays off, so the grab at the end
  // paints a settled state.
  SetReduceMotion(true);
  std::vector<Cell> cells(320, Cell::untried);
  DiskMapView map(cells, 10, 64, {{Cell::rescued, QStringLiteral("Written")}});
  // A square's side is (832 - 63 * 3) / 64 = 10.046875; five rows and four gaps of 3 make 62.23,
  // rounded up to 63.
  EXPECT_EQ(map.grid()->sizeHint(), QSize(832, 63)) << "five rows of 10.05 and their gaps";
  map.grid()->resize(832, 63);
  EXPECT_EQ(map.grid()->squareRect(64).top(), 10.046875 + 3) << "the 65th starts row two";
  EXPECT_EQ(map.accessibleName(), u"Disk map: 0 % of the disk rescued");

  for (int i = 0; i < 160; ++i) cells[static_cast<std::size_t>(i)] = Cell::rescued;
  cells[200] = Cell::bad;
  cells[201] = Cell::bad;
  cells[202] = Cell::bad;
  map.setCells(cells, 11);
  EXPECT_EQ(map.grid()->active(), 11);
  EXPECT_EQ(map.accessibleName(),
            u"Disk map: 50 % of the disk rescued, 3 areas with unreadable sectors");
  EXPECT_EQ(LegendTexts(map), (std::vector<QString>{"Written", "Not read yet", "Unreadable"}))
      << "the caller's text for rescued; unreadable appears once seen";
  map.resize(900, 120);
  EXPECT_FALSE(map.grab().isNull());
}

}  // namespace
}  // namespace platterly::app::ui
