/*
 * Checks healthColor with one case for each of the four levels, so changing the role of a level
 * there also means changing its row in this table.
 */
#include "present/colors.h"

#include <gtest/gtest.h>

namespace platterly::app::present {
namespace {

TEST(HealthColor, EachLevelHasItsColourAndUnknownIsSecondary) {
  const struct {
    HealthLevel level;
    ColorRole role;
  } cases[] = {
      {HealthLevel::good, ColorRole::healthGood},
      {HealthLevel::caution, ColorRole::healthCaution},
      {HealthLevel::bad, ColorRole::healthBad},
      {HealthLevel::unknown, ColorRole::secondary},
  };
  for (const auto& c : cases) EXPECT_EQ(healthColor(c.level), c.role);
}

}  // namespace
}  // namespace platterly::app::present
