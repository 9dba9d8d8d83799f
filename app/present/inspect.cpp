/*
 * Turns the state of a used-drive check into the words, colours and icons that a view draws, and
 * keeps no state of its own. InspectRunning reads the live session and has to be called again
 * after the session changes; InspectResult builds the second card from the finished or interrupted
 * result. Both lean on the small functions here that word one value at a time. Step texts, check
 * names and check texts pass through DeviceText, which drops control characters, before they reach
 * a label.
 */
#include "present/inspect.h"

#include <QDateTime>
#include <QLocale>
#include <QTimeZone>

#include <chrono>

#include "core/formatters.h"
#include "present/components.h"
#include "present/report_tools.h"
#include "present/session_common.h"

namespace platterly::app::present {

QString InspectQuestion() { return QStringLiteral("Is this drive worth buying?"); }

QString InspectExplanation() {
  return QStringLiteral(
      "Platterly checks the surface, SMART, the drive's own self-test and its history. Nothing is "
      "written to the disk.");
}

QString StageFixedLine(InspectStage stage) {
  switch (stage) {
    case InspectStage::surface:
      return QStringLiteral("4 GiB at the start and the end, 120 samples – read-only");
    case InspectStage::smart:
      return QStringLiteral("Health, wear and signs of reset values");
    case InspectStage::selftest:
      return QStringLiteral("The drive's own short test, about 2 minutes");
    case InspectStage::history:
      return QStringLiteral("Earlier reports in the Platterly Cloud");
  }
  // Reached only by a value outside the enum, which gets an empty line.
  return {};
}

// The order of the tests decides which text wins. The surface stage returns its own counts even
// when a step text is there, and the self-test prefers its percentage once that is above 0. The
// step belongs to the session, not to a stage, so the caller has to pass the active stage, as
// InspectRunning does.
QString stageDetail(const InspectSession& s, InspectStage stage) {
  if (stage == InspectStage::surface) {
    const ReadTestSession& surface = s.surface();
    QString count;
    // Until a total is known a count would read "0 of 0 samples", so a description stands in. The
    // read errors follow in either case.
    if (surface.samplesTotal() < 1) {
      count = QStringLiteral("Reading the start and the end · ");
    } else {
      count = QString::number(surface.samples().size()) + QStringLiteral(" of ") +
              QString::number(surface.samplesTotal()) + QStringLiteral(" samples · ");
    }
    const QString errors = surface.readErrors() == 0
                               ? QStringLiteral("no read errors")
                               : QString::number(surface.readErrors()) +
                                     QStringLiteral(" read error(s)");
    return count + errors;
  }
  if (stage == InspectStage::selftest && s.selfTestPercent() > 0) {
    // WholeNumber cuts the fraction: 42.9 reads "42 % done".
    return QString::number(WholeNumber(s.selfTestPercent())) + QStringLiteral(" % done");
  }
  if (s.step()) return DeviceText(*s.step());
  return StageFixedLine(stage);
}

InspectRunningLook InspectRunning(const InspectSession& s) {
  InspectRunningLook look;
  look.progress = s.progress();
  // The progress is a fraction of 1 and is rounded here: 0.55 × 3/8 = 0.20625 gives 20.625 and
  // reads "21 %".
  look.percent = FixedDigits(look.progress * 100, 0) + QStringLiteral(" %");
  for (InspectStage stage : InspectSession::kAllStages) {
    const InspectStageState state = s.state(stage);
    // Live detail is for the active stage; a done stage goes back to its fixed line, like a
    // pending one.
    look.stages.push_back(
        {.stage = stage,
         .state = state,
         .title = InspectSession::title(stage),
         .titleColor = state == InspectStageState::pending ? ColorRole::secondary : ColorRole::primary,
         .detail = state == InspectStageState::active ? stageDetail(s, stage) : StageFixedLine(stage)});
  }
  return look;
}

QString AdviceWord(Inspection::Advice advice) {
  switch (advice) {
    case Inspection::Advice::recommended: return QStringLiteral("RECOMMENDED");
    case Inspection::Advice::caution: return QStringLiteral("CAUTION");
    case Inspection::Advice::avoid: return QStringLiteral("AVOID");
    // Leaves the switch, so that an unknown advice and a value outside the enum share the return
    // below.
    case Inspection::Advice::unknown: break;
  }
  return QStringLiteral("UNKNOWN");
}

ColorRole AdviceColor(Inspection::Advice advice) {
  switch (advice) {
    case Inspection::Advice::recommended: return ColorRole::healthGood;
    case Inspection::Advice::caution: return ColorRole::healthCaution;
    case Inspection::Advice::avoid: return ColorRole::healthBad;
    case Inspection::Advice::unknown: break;
  }
  return ColorRole::secondary;
}

// The cut is at the first separator and later ones stay: "A – b – c" becomes "B – c". The rest is
// cleaned before its first letter is raised, so a control character in front can't take that
// letter's place.
QString AdviceSentence(const QString& text) {
  const QString separator = QStringLiteral(" – ");
  const qsizetype at = text.indexOf(separator);
  if (at < 0) return DeviceText(text);
  const QString rest = DeviceText(text.mid(at + separator.size()));
  // A text that ends with the separator leaves nothing to capitalise and gives an empty sentence.
  if (rest.isEmpty()) return rest;
  return rest.left(1).toUpper() + rest.mid(1);
}

std::optional<QUrl> DriveHistoryUrl(const Inspection& r) {
  // The count is checked for presence before it is read. An address alone is not enough: with 0
  // reports there is no history to open.
  if (!r.cloudReports || *r.cloudReports <= 0 || !r.cloudDriveUrl) return std::nullopt;
  // The address comes from the cloud service: offered only when it opens
  // in the browser as an https page, never as a file or another program.
  return OpenablePage(*r.cloudDriveUrl);
}

namespace {

CheckRowLook CheckRow(const Inspection::Check& check) {
  using Status = Inspection::Check::Status;
  // The row starts with the look of a skipped check. The ok, warn and bad cases replace the icon
  // and its colour and leave the text primary; skipped dims the text instead.
  CheckRowLook row{.name = DeviceText(check.name),
                   .icon = Icon::minusCircle,
                   .iconColor = ColorRole::secondary,
                   .text = DeviceText(check.text),
                   .textColor = ColorRole::primary};
  switch (check.status) {
    case Status::ok:
      row.icon = Icon::checkCircle;
      row.iconColor = ColorRole::healthGood;
      break;
    case Status::warn:
      row.icon = Icon::warningTriangle;
      row.iconColor = ColorRole::healthCaution;
      break;
    case Status::bad:
      row.icon = Icon::xOctagon;
      row.iconColor = ColorRole::healthBad;
      break;
    case Status::skipped:
      row.textColor = ColorRole::secondary;
      break;
  }
  return row;
}

}  // namespace

InspectResultLook InspectResult(const Inspection& r) {
  InspectResultLook look;
  look.advice = AdviceWord(r.advice);
  look.adviceColor = AdviceColor(r.advice);
  look.sentence = AdviceSentence(r.text);
  if (r.interrupted) {
    look.stopped = QStringLiteral("Stopped – the advice only covers what was checked so far.");
  }
  for (const Inspection::Check& check : r.checks) look.checks.push_back(CheckRow(check));
  // An interrupted check offers no capture even when its report carries one. The tests go from the
  // outer optional inward, because reading an empty one is undefined behaviour.
  if (!r.interrupted && r.report && r.report->capture && !r.report->capture->isEmpty()) {
    look.capture = r.report->capture;
  }
  // Independent of the capture and of the interruption: a stopped check can still lead to the
  // history.
  look.driveHistory = DriveHistoryUrl(r);
  look.documented = QStringLiteral(
      "Documented by Platterly: what the drive reported and returned while it was checked – "
      "advice, not a guarantee.");
  return look;
}

QString exportName(const Disk& disk, Time now) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch());
  // Taken in UTC, so one moment gives the same name in every time zone: 1772407800 seconds is
  // 23:30 on 1 March 2026, already 2 March in zones to the east.
  const QDate day = QDateTime::fromMSecsSinceEpoch(ms.count(), QTimeZone::utc()).date();
  // The display name comes from the device: a "/" in it would turn the
  // proposed name into a folder path, so the characters that the report's
  // own file name replaces are replaced here too.
  QString name = disk.displayName();
  for (QChar& c : name) {
    const char16_t u = c.unicode();
    // Besides the path characters and the null character these are line breaks: line feed to
    // carriage return (0x0a to 0x0d), next line (0x85), and the Unicode line and paragraph
    // separators. Each becomes one dash, so "Ext/USB:Disk" turns into "Ext-USB-Disk".
    if (u == u'/' || u == u':' || u == u'\\' || u == 0 || (u >= 0x0a && u <= 0x0d) || u == 0x85 ||
        u == 0x2028 || u == 0x2029) {
      c = u'-';
    }
  }
  return DeviceText(name) + QStringLiteral(" used-drive check ") + day.toString(Qt::ISODate);
}

QString UploadHelp() {
  return QStringLiteral(
      "Store this check with its read test in the Platterly Cloud, so the next buyer can see it");
}

QString DriveHistoryHelp() {
  return QStringLiteral("The drive's earlier reports in the Platterly Cloud");
}

}  // namespace platterly::app::present
