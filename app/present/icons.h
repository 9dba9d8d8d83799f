// The icons the screens show, by meaning. A presenter names an icon; app/ui
// draws it with QPainter (ui/icons.h) and records its id on the widget, so
// that tests can assert which icon a place shows without comparing pixels.
#pragma once

#include <QString>

namespace platterly::app::present {

enum class Icon {
  checkCircle,      // a filled circle with a check mark: fine, passed
  warningTriangle,  // a filled triangle with "!": needs attention
  checkSeal,        // a seal with a check mark: a cross-check that holds
  xSeal,            // a seal with a cross: a cross-check that failed
  xCircle,          // a filled circle with a cross: failed
  dashedCircle,     // a dashed ring: unknown outcome
  checkmark,        // a bare check mark: switched on
  minus,            // a bare dash: switched off
  chevron,          // a chevron pointing right: fold or unfold
  externalDrive,    // a solid-state or external drive
  internalDrive,    // a hard disk
  unknownDrive,     // a drive with a question mark
  cable,            // a cable plug: read over USB
  waveform,         // a pulse line: read test
  // The operation screens.
  circle,             // an open ring: a step not reached yet
  minusCircle,        // a ring with a dash: skipped
  xOctagon,           // a filled octagon with a cross: failed badly
  infoCircle,         // a ring with "i": a note
  pauseCircle,        // a ring with two bars: stopped early
  exclamationCircle,  // a filled circle with "!": a flagged place
};

// The stable id of an icon ("check-circle", "warning-triangle", …): what the
// widgets store in their "iconId" property.
QString IconId(Icon icon);

}  // namespace platterly::app::present
