#include "present/icons.h"

namespace platterly::app::present {

QString IconId(Icon icon) {
  switch (icon) {
    case Icon::checkCircle: return QStringLiteral("checkmark.circle.fill");
    case Icon::warningTriangle: return QStringLiteral("exclamationmark.triangle.fill");
    case Icon::checkSeal: return QStringLiteral("checkmark.seal.fill");
    case Icon::xSeal: return QStringLiteral("xmark.seal.fill");
    case Icon::xCircle: return QStringLiteral("xmark.circle.fill");
    case Icon::dashedCircle: return QStringLiteral("circle.dashed");
    case Icon::checkmark: return QStringLiteral("checkmark");
    case Icon::minus: return QStringLiteral("minus");
    case Icon::chevron: return QStringLiteral("chevron.right");
    case Icon::externalDrive: return QStringLiteral("externaldrive");
    case Icon::internalDrive: return QStringLiteral("internaldrive");
    case Icon::unknownDrive: return QStringLiteral("externaldrive.badge.questionmark");
    case Icon::cable: return QStringLiteral("cable.connector");
    case Icon::waveform: return QStringLiteral("waveform.path.ecg");
    case Icon::circle: return QStringLiteral("circle");
    case Icon::minusCircle: return QStringLiteral("minus.circle");
    case Icon::xOctagon: return QStringLiteral("xmark.octagon.fill");
    case Icon::infoCircle: return QStringLiteral("info.circle");
    case Icon::pauseCircle: return QStringLiteral("pause.circle");
    case Icon::exclamationCircle: return QStringLiteral("exclamationmark.circle.fill");
    case Icon::warningOutline: return QStringLiteral("exclamationmark.triangle");
    case Icon::driveCheck: return QStringLiteral("externaldrive.badge.checkmark");
    case Icon::retryCircle: return QStringLiteral("arrow.clockwise.circle");
    case Icon::lockShield: return QStringLiteral("lock.shield");
    case Icon::xOctagonOutline: return QStringLiteral("xmark.octagon");
    case Icon::refresh: return QStringLiteral("arrow.clockwise");
    case Icon::share: return QStringLiteral("square.and.arrow.up");
  }
  return {};
}

Icon DiskIcon(Disk::Kind kind) {
  switch (kind) {
    case Disk::Kind::ssd: return Icon::externalDrive;
    case Disk::Kind::hdd: return Icon::internalDrive;
    case Disk::Kind::unknown: return Icon::unknownDrive;
  }
  return Icon::unknownDrive;
}

}  // namespace platterly::app::present
