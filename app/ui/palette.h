// The real colours behind the presenters' colour roles, for the light and the
// dark palette of the running style.
#pragma once

#include <QColor>
#include <QPalette>

#include "present/colors.h"

namespace platterly::app::ui {

// The colour of a role in a palette (the application's by default). The three
// health colours are fixed greens, ambers and reds that read on both light
// and dark backgrounds; the others come from the palette.
QColor color(present::ColorRole role, const QPalette& palette = QPalette());

// True when the palette's window is dark.
bool isDark(const QPalette& palette);

}  // namespace platterly::app::ui
