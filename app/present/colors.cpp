/*
 * Maps each health level to its colour role, with unknown and values outside the enum ending at
 * the secondary role.
 */
#include "present/colors.h"

namespace platterly::app::present {

ColorRole healthColor(HealthLevel level) {
  switch (level) {
    case HealthLevel::good: return ColorRole::healthGood;
    case HealthLevel::caution: return ColorRole::healthCaution;
    case HealthLevel::bad: return ColorRole::healthBad;
    case HealthLevel::unknown: break;
  }
  return ColorRole::secondary;
}

}  // namespace platterly::app::present
