/*
 * Builds the texts, colours and figures of a repair run from plain values. RepairStateOf copies a
 * session into a RepairState, and RepairScreen turns that into the whole look. Once the state
 * holds a result, RepairScreen also has RepairCard put together the headline, verdict, counter
 * changes and spots. Nothing is kept between calls, so each update builds the look anew.
 */
#include "present/repair_screen.h"

#include <algorithm>

#include "core/formatters.h"
#include "present/session_common.h"
#include "present/text.h"

namespace platterly::app::present {

namespace {
// Counts as the engine gave them: plain decimal digits, no grouping.
QString Digits(std::int64_t n) { return QString::number(n); }
}  // namespace

// The braces fill RepairState by position, so this order must follow the fields in the header.
// Swapping two of the same type, such as repaired and unrepaired, would still compile.
RepairState RepairStateOf(const RepairSession& s) {
  return {s.phase(),          s.step(),       s.total(),  s.repaired(), s.unrepaired(),
          s.bytesPerSecond(), s.etaSeconds(), s.result(), s.progress()};
}

// The order of the tests decides: 2 repaired and 1 unrepaired is "STILL UNREADABLE", and a stopped
// run that repaired something is "REPAIRED".
VerdictWord RepairHeadline(const RepairResult& r) {
  QString word;
  if (r.unrepaired >= 1) {
    word = QStringLiteral("STILL UNREADABLE");
  } else if (r.repaired >= 1) {
    word = QStringLiteral("REPAIRED");
  } else if (r.interrupted || r.error) {
    word = QStringLiteral("STOPPED");
  } else {
    word = QStringLiteral("NOTHING TO REPAIR");
  }
  return {word, healthColor(r.level)};
}

// The "." is added to whatever came, so an empty verdict gives just ".".
QString RepairVerdictSentence(const RepairResult& r, const QString& diskId) {
  return capitalized(DeviceText(r.verdict), diskId) + u'.';
}

// A pair counts as complete when both values are present, even if they are zero or equal: 0 and 0
// give "Reallocated 0 → 0".
QString RepairChangeLine(const RepairResult& r) {
  QStringList parts;
  const QString arrow = QStringLiteral(" → ");
  if (r.pendingBefore && r.pendingAfter) {
    parts << QStringLiteral("Pending sectors ") + Digits(*r.pendingBefore) + arrow +
                 Digits(*r.pendingAfter);
  }
  if (r.reallocatedBefore && r.reallocatedAfter) {
    parts << QStringLiteral("Reallocated ") + Digits(*r.reallocatedBefore) + arrow +
                 Digits(*r.reallocatedAfter);
  }
  return parts.join(QStringLiteral(" · "));
}

// The comparison is exact, including case, and an outcome word not listed here reaches the user
// unchanged.
QString SpotOutcomeText(const QString& outcome) {
  if (outcome == u"repaired") return QStringLiteral("rewritten");
  if (outcome == u"unrepaired") return QStringLiteral("still unreadable");
  if (outcome == u"weak") return QStringLiteral("weak, left alone");
  return outcome;
}

QString RepairSpotLine(const RepairResult& r) {
  if (r.spots.empty()) return {};
  // The explicit type is needed because size() and the literal 4 differ in type, and std::min
  // could not deduce one.
  const std::size_t shown = std::min<std::size_t>(r.spots.size(), 4);
  QStringList parts;
  for (std::size_t i = 0; i < shown; ++i) {
    parts << QStringLiteral("at ") + FormatByteCount(r.spots[i].offset) + QStringLiteral(": ") +
                 SpotOutcomeText(r.spots[i].outcome);
  }
  QString line = parts.join(QStringLiteral(", "));
  // Counted from the engine's total, as the list may be shorter: 5 listed of 7 shows 4 "and 3
  // more". A total at or below the shown count adds nothing.
  const std::int64_t more = SaturatingSub(r.spotsTotal, static_cast<std::int64_t>(shown));
  if (more >= 1) line += QStringLiteral(" and ") + Digits(more) + QStringLiteral(" more");
  return line;
}

RepairCardLook RepairCard(const RepairResult& r, const QString& diskId) {
  RepairCardLook card;
  card.headline = RepairHeadline(r);
  card.verdict = RepairVerdictSentence(r, diskId);
  if (QString change = RepairChangeLine(r); !change.isEmpty()) card.changeLine = change;
  if (QString spots = RepairSpotLine(r); !spots.isEmpty()) card.spotLine = spots;
  // Compares the raw strings; card.verdict already has its capital and full stop and would not
  // match.
  if (r.error && *r.error != r.verdict) {
    card.error = NoteLine{Icon::warningTriangle, ColorRole::healthCaution, DeviceText(*r.error),
                          ColorRole::healthCaution};
  }
  return card;
}

RepairLook RepairScreen(const Disk& disk, const RepairState& state, const QLocale& locale) {
  RepairLook look;
  look.figures.push_back({QStringLiteral("Rewritten"), Digits(state.repaired),
                          state.repaired != 0 ? ColorRole::healthCaution : ColorRole::primary});
  look.figures.push_back({QStringLiteral("Still unreadable"), Digits(state.unrepaired),
                          state.unrepaired != 0 ? ColorRole::healthBad : ColorRole::healthGood});
  // A result's duration replaces speed and time left with "Took". The call appends, so it has to
  // follow the two counters.
  AddTimeTiles(look.figures, state.result ? std::optional(state.result->durationSeconds) : std::nullopt,
               state.bytesPerSecond, state.etaSeconds);
  look.checkingTitle = QStringLiteral("Checking");
  // A finished run counts as all read, but one that was stopped read only
  // what its result says: 100 % there would tell the user that the whole
  // disk was checked.
  double progress = state.progress;
  if (state.result && state.result->interrupted) {
    const RepairResult& r = *state.result;
    // Without the casts the integer division would give 0 for every partial run. A total below 1
    // is caught first, so nothing is divided by zero.
    progress = r.totalBytes >= 1 ? std::clamp(static_cast<double>(r.checkedBytes) /
                                                  static_cast<double>(r.totalBytes),
                                              0.0, 1.0)
                                 : 0.0;
  }
  look.percent = PercentText(progress * 100, locale);
  look.amount = QStringLiteral("of ") + FormatByteCount(state.total) + QStringLiteral(" read");
  look.barFraction = progress;
  // The step can still be set after the run has ended, so the phase decides whether it shows.
  if (state.phase.IsRunning() && state.step) look.stepMessage = DeviceText(*state.step);
  look.explanationTitle = QStringLiteral("How it works");
  look.explanation = QStringLiteral("Platterly reads ") + diskName(disk) +
                     QStringLiteral(
                         " and rewrites only the sectors the drive cannot read, so it replaces "
                         "them with spares. Readable data is never changed.");
  look.lossWarning = {Icon::warningOutline, ColorRole::primary,
                      QStringLiteral("What was stored in a rewritten sector is lost – it could "
                                     "not be read anyway. A file there has zeros in that spot."),
                      ColorRole::primary};
  if (state.result) look.card = RepairCard(*state.result, disk.id);
  // The check below needs the engine's raw verdict too, since the card's copy has been reworded.
  look.failure = FailureText(state.phase);
  // The engine's error after its result (the disk went away) is the card's
  // verdict already: said once.
  if (look.failure && state.result && state.phase.message() == state.result->verdict) look.failure.reset();
  return look;
}

}  // namespace platterly::app::present
