// The app's icons, by meaning: the one list of every icon a screen shows. A
// presenter names an icon; app/ui draws it with QPainter (ui/icons.h) and
// records its id on the widget, so that tests can assert which icon a place
// shows without comparing pixels.
#pragma once

#include <QString>

#include "core/records.h"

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
  externalDrive,    // a drive in an enclosure: a solid-state or external drive
  internalDrive,    // a flat drive: a hard disk
  unknownDrive,     // the enclosure with a question-mark badge
  cable,            // a cable plug: read over USB
  waveform,         // a pulse line: read test
  // The operation screens.
  circle,             // an open ring: a step not reached yet
  minusCircle,        // a ring with a dash: skipped
  xOctagon,           // a filled octagon with a cross: failed badly
  infoCircle,         // a ring with "i": a note
  pauseCircle,        // a ring with two bars: stopped early
  exclamationCircle,  // a filled circle with "!": a flagged place
  warningOutline,     // an open triangle with "!": a caution in running text
  driveCheck,         // the enclosure with a check-mark badge: formatted, ready to use
  retryCircle,        // a ring with a turning arrow: can be run again
  lockShield,         // a shield with a padlock: asks for an administrator
  // The window and the tray.
  xOctagonOutline,  // an open octagon with a cross: the tray's bad level
  refresh,          // a turning arrow: look for disks again
  share,            // a box with an arrow out of it: take the report out
};

// The stable id of an icon: the name the design gives its image
// ("checkmark.circle.fill", "internaldrive", …), which the widgets store in
// their "iconId" property.
QString IconId(Icon icon);

// The icon of a disk's kind: ssd the enclosure, hdd the flat drive, unknown
// the enclosure with the question mark.
Icon DiskIcon(Disk::Kind kind);

}  // namespace platterly::app::present
