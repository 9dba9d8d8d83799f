/*
 * Checks the centring of a sheet, the clamping to the screen and the two oversize cases against
 * one fixed screen.
 */
#include "present/sheet_placement.h"

#include <gtest/gtest.h>

namespace platterly::app::present {
namespace {

TEST(SheetPosition, OverTheWindowAndOnTheScreen) {
  const QRect screen(0, 0, 1280, 720);
  const struct {
    const char* what;
    QRect window;
    QSize sheet;
    QPoint at;
  } cases[] = {
      {"as large as the window: exactly over it", {190, 60, 900, 600}, {900, 600}, {190, 60}},
      {"smaller: centred over it", {100, 50, 1180, 660}, {460, 260}, {460, 250}},
      {"the window partly below the screen: the sheet's bottom on it", {190, 400, 900, 600}, {900, 600}, {190, 120}},
      {"the window partly left of the screen", {-300, 60, 900, 600}, {900, 600}, {0, 60}},
      {"taller than the screen: its top on it", {190, 60, 900, 600}, {900, 800}, {190, 0}},
      {"wider than the screen: its right end on it", {0, 60, 900, 600}, {1400, 600}, {-120, 60}},
  };
  // In the last row centring gives x = 0 + (900 - 1400) / 2 = -250, the left limit lifts it to 0,
  // and the rule for wide sheets then sets 1280 - 1400 = -120.
  for (const auto& c : cases) EXPECT_EQ(SheetPosition(c.window, c.sheet, screen), c.at) << c.what;
}

}  // namespace
}  // namespace platterly::app::present
