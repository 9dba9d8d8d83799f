/*
 * Turns the current state of a USB read session into plain values that a screen can draw and
 * compare. USBRead takes the phase once and derives the headline, the detail line and the
 * platter's inputs from it, then copies the steps, the failure and, after a finished read, the
 * report. Text from the engine passes through DeviceText on the way. Nothing is kept between
 * calls, so a caller asks again after the session has changed.
 */
#include "present/usb_read.h"

#include <QStringList>

#include <cmath>

#include "core/formatters.h"
#include "present/components.h"
#include "present/session_common.h"

namespace platterly::app::present {

// Progress is not limited here, unlike in PlatterRingFraction: 1.7 is read out as "170 percent"
// while the ring stops at full.
QString PlatterAccessibleLabel(double progress, bool finished) {
  if (finished) return QStringLiteral("Reading finished");
  return QStringLiteral("Reading, ") + QString::number(WholeNumber(progress * 100)) +
         QStringLiteral(" percent");
}

double PlatterRingFraction(double progress) {
  // NaN compares false both ways and ends at 0.
  return progress > 0 ? std::min(progress, 1.0) : 0.0;
}

// The remainder keeps the angle below a full turn however long the clock runs. Both heads are back
// at 0 together after 18 seconds: 140 × 18 is 7 turns and 320 × 18 is 16.
double OuterHeadDegrees(double t) { return std::fmod(140 * t, 360); }
double InnerHeadDegrees(double t) { return std::fmod(320 * t, 360); }

USBReadLook USBRead(const USBReadSession& session, const PlatformTexts& texts) {
  USBReadLook look;
  const SessionPhase& phase = session.phase();
  const auto kind = phase.kind();
  look.platter = {.active = kind == SessionPhase::Case::running,
                  .progress = session.progress(),
                  .finished = kind == SessionPhase::Case::finished};

  switch (kind) {
    case SessionPhase::Case::idle:
      look.headline = QStringLiteral("Ready");
      break;
    case SessionPhase::Case::running:
      // Between the start and the first step the list is empty, and back() on an empty vector is
      // undefined, so the check must come first.
      look.headline = session.steps().empty() ? QStringLiteral("Preparing")
                                              : DeviceText(session.steps().back().title);
      break;
    case SessionPhase::Case::finished:
      look.headline = PlatformText(texts.usbReadDone);
      break;
    case SessionPhase::Case::failed:
      look.headline = QStringLiteral("Reading failed");
      break;
  }

  // A finished read without a duration falls through to the general note, as do the other phases.
  // A duration of zero still counts as present.
  if (kind == SessionPhase::Case::finished && session.duration()) {
    look.detail = QStringLiteral("Read in ") + FixedDigits(*session.duration(), 1) +
                  QStringLiteral(" s · nothing was written to the disk");
  } else {
    look.detail = PlatformText(texts.usbReadNote);
  }

  for (const USBReadSession::Step& step : session.steps()) {
    look.steps.push_back({.title = DeviceText(step.title),
                          .detail = DeviceText(step.detail),
                          .active = step.state == USBReadSession::Step::State::active});
  }
  look.failure = FailureText(phase);
  if (kind == SessionPhase::Case::finished && session.report()) {
    const Report& report = *session.report();
    look.result = USBResultCard{.level = LevelWord(report.health.level),
                                .levelColor = healthColor(report.health.level),
                                .summary = reportSummary(report)};
  }
  return look;
}

QString reportSummary(const Report& report) {
  const Report::Values& v = report.values;
  QStringList pieces;
  // What is tested is whether a value is present, not its size, so a reported 0 still gives "0 h".
  if (v.powerOnHours) pieces << formatCount(*v.powerOnHours) + QStringLiteral(" h");
  if (v.powerCycles) pieces << formatCount(*v.powerCycles) + QStringLiteral(" power cycles");
  if (v.temperatureC) pieces << QString::number(*v.temperatureC) + QStringLiteral(" °C");
  // A missing cross-check adds nothing; just one that was made and disagreed says that the hours
  // don’t match.
  if (v.crossCheck) {
    pieces << (v.crossCheck->consistent ? QStringLiteral("hours cross-check consistent")
                                       : QStringLiteral("hours don’t match"));
  }
  return pieces.join(QString::fromUtf16(kStatusSeparator));
}

}  // namespace platterly::app::present
