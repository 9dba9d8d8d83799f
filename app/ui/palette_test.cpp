#include "ui/palette.h"

#include <gtest/gtest.h>

namespace platterly::app::ui {
namespace {

// The health colours must stay told apart on both palettes: a caution drive
// drawn in the good colour is a wrong answer, not a style question.
TEST(Palette, HealthColoursDifferOnLightAndDarkPalettes) {
  QPalette light;
  light.setColor(QPalette::Window, Qt::white);
  QPalette dark;
  dark.setColor(QPalette::Window, QColor(30, 30, 30));
  for (const QPalette& p : {light, dark}) {
    const QColor good = color(present::ColorRole::healthGood, p);
    const QColor caution = color(present::ColorRole::healthCaution, p);
    const QColor bad = color(present::ColorRole::healthBad, p);
    EXPECT_NE(good, caution);
    EXPECT_NE(caution, bad);
    EXPECT_NE(good, bad);
  }
  EXPECT_FALSE(isDark(light));
  EXPECT_TRUE(isDark(dark));
}

}  // namespace
}  // namespace platterly::app::ui
