/*
 * Turns a progress fraction into a bar's fill share, drawn width and spoken value; at height 6,
 * fraction 0.01 on a track of 200 gives 2, so 6 is drawn.
 */
#include "present/bar.h"

#include <algorithm>

#include "present/session_common.h"

namespace platterly::app::present {

double BarFill(double fraction) {
  // NaN compares false both ways and ends at 0.
  if (!(fraction > 0)) return 0;
  return std::min(fraction, 1.0);
}

double BarFillWidth(double fraction, double trackWidth, double height) {
  return std::max(height, trackWidth * BarFill(fraction));
}

QString BarAccessibleValue(double fraction) {
  return QString::number(WholeNumber(fraction * 100)) + QStringLiteral(" percent");
}

}  // namespace platterly::app::present
