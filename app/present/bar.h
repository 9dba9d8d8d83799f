// The thin progress bar of the read test, the repair screen and the tray
// panel: what it fills and what it announces.
#pragma once

#include <QString>

namespace platterly::app::present {

// The share of the track the fill covers: 0 below 0 or for not-a-number,
// 1 from 1 up, the fraction itself between.
double BarFill(double fraction);
// How wide the fill is drawn on a track of the given width: the larger of
// the bar's height (an empty bar still shows a dot) and width × BarFill.
double BarFillWidth(double fraction, double trackWidth, double height);
// The accessibility value: fraction × 100 cut toward zero, then " percent"
// ("150 percent" for 1.5: the announcement is not clamped).
QString BarAccessibleValue(double fraction);

}  // namespace platterly::app::present
