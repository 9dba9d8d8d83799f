// Colour roles: the named colours a presenter chooses. Presenters stay free of
// QtGui, so they speak in roles; app/ui turns a role into a real colour
// (ui/palette.h) in one place.
#pragma once

#include "core/records.h"

namespace platterly::app::present {

enum class ColorRole {
  healthGood,     // the app's "HealthGood" green
  healthCaution,  // "HealthCaution" amber
  healthBad,      // "HealthBad" red
  primary,        // the palette's text colour
  secondary,      // the palette's dimmed text colour
  tertiary,       // fainter still
  accent,         // the palette's highlight
};

// The health colour of a level: good, caution and bad their own colours, an
// unknown level the secondary colour. Every view that colours by level uses
// this.
ColorRole healthColor(HealthLevel level);

}  // namespace platterly::app::present
