/*
 * Maps each icon value listed in the switch to a fixed lower-case, hyphenated text id, with no
 * state and no lookup beyond the switch itself.
 */
#include "present/icons.h"

namespace platterly::app::present {

QString IconId(Icon icon) {
  switch (icon) {
    // The ids cannot be derived from the enumerator names by rule: externalDrive becomes
    // "drive-external", with the words turned round. A new icon therefore needs its own case.
    case Icon::checkCircle: return QStringLiteral("check-circle");
    case Icon::warningTriangle: return QStringLiteral("warning-triangle");
    case Icon::checkSeal: return QStringLiteral("check-seal");
    case Icon::xSeal: return QStringLiteral("x-seal");
    case Icon::xCircle: return QStringLiteral("x-circle");
    case Icon::dashedCircle: return QStringLiteral("dashed-circle");
    case Icon::checkmark: return QStringLiteral("checkmark");
    case Icon::minus: return QStringLiteral("minus");
    case Icon::chevron: return QStringLiteral("chevron");
    case Icon::externalDrive: return QStringLiteral("drive-external");
    case Icon::internalDrive: return QStringLiteral("drive-internal");
    case Icon::unknownDrive: return QStringLiteral("drive-unknown");
    case Icon::cable: return QStringLiteral("cable");
    case Icon::waveform: return QStringLiteral("waveform");
    case Icon::circle: return QStringLiteral("circle");
    case Icon::minusCircle: return QStringLiteral("minus-circle");
    case Icon::xOctagon: return QStringLiteral("x-octagon");
    case Icon::infoCircle: return QStringLiteral("info-circle");
    case Icon::pauseCircle: return QStringLiteral("pause-circle");
    case Icon::exclamationCircle: return QStringLiteral("exclamation-circle");
  }
  // A value without a case ends here with an empty id. As the switch has no default, compilers can
  // warn about an enumerator left out.
  return {};
}

}  // namespace platterly::app::present
