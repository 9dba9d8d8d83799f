// The real colours behind the presenters' colour roles, for the light and the
// dark palette of the running style.
#pragma once

#include <QColor>
#include <QPalette>

#include "present/colors.h"

namespace platterly::app::ui {

// The colour of a role in a palette (the application's by default). The three
// health colours are fixed greens, ambers and reds that read on both light
// and dark backgrounds; the others come from the palette. Every role but
// tertiary (drawn only as lines and symbols) reaches the contrast of
// readable text, 4.5:1, against the window and the base colour.
QColor color(present::ColorRole role, const QPalette& palette = QPalette());

// True when the palette's window is dark.
bool isDark(const QPalette& palette);

// The contrast ratio of two colours (WCAG 2: the lighter's relative
// luminance plus 0.05 over the darker's), from 1 to 21. Alpha is ignored.
double Contrast(const QColor& a, const QColor& b);
// The colour, darkened (on a light background) or lightened (on a dark
// one) just enough to stand out from the background by `ratio`; unchanged
// when it already does.
QColor Legible(const QColor& color, const QColor& background, double ratio = 4.5);
// What a translucent colour looks like painted over an opaque one.
QColor Blend(const QColor& over, const QColor& under);
// The palette with its selection made readable: the highlight darkened or
// lightened until the highlighted text stands out from it by 4.5:1 (Fusion's
// blue and many desktops' carry white text at about 3.7:1 or less); and the
// placeholder text of fields, on their base colour, as well. The app runs
// with it.
QPalette LegiblePalette(QPalette palette);

}  // namespace platterly::app::ui
