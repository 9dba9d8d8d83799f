/*
 * Builds what the secure-erase screen shows from a disk and a copy of the session's state.
 * WipeStateOf takes that copy, and WipeScreen turns it into the map, the figures and the
 * explanation, adding a card from WipeCard once there is a result. Because the state is a plain
 * value, a screen can be built from any combination of fields without running an erase. The
 * certificate's file name is made separately.
 */
#include "present/wipe_screen.h"

#include <QTimeZone>

#include "core/formatters.h"
#include "present/session_common.h"

namespace platterly::app::present {

WipeState WipeStateOf(const WipeSession& s) {
  // The values are matched to WipeState's fields by position. Neighbours such as done and total,
  // or speed and time left, share a type, so a swapped pair would still compile and show wrong
  // figures.
  return {s.phase(),    s.step(),           s.pass(),       s.done(),  s.total(),
          s.percent(),  s.problems(),       s.bytesPerSecond(),        s.etaSeconds(),
          s.cells(),    s.result(),         s.duration()};
}

const std::map<Cell, QString>& wipeCellLabels() {
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid.
  static const std::map<Cell, QString> labels = {
      {Cell::rescued, QStringLiteral("Overwritten and checked")},
      {Cell::partial, QStringLiteral("Overwritten")},
      {Cell::untried, QStringLiteral("Not yet")},
      {Cell::bad, QStringLiteral("Problem")},
  };
  return labels;
}

std::optional<int> WipeActiveCell(const WipeState& state) {
  if (!state.phase.IsRunning() || state.pass != WipeSession::Phase::write) return std::nullopt;
  return CellAt(state.cells.size(), static_cast<double>(state.done),
                static_cast<double>(state.total));
}

QString certificateFileName(const Disk& disk, const QDateTime& now) {
  // The conversion has to come before the formatting, since the pattern keeps just the date and an
  // evening hour can already belong to the next day in UTC.
  return disk.displayName() + QStringLiteral(" erasure ") +
         now.toTimeZone(QTimeZone::utc()).toString(QStringLiteral("yyyy-MM-dd"));
}

VerdictWord WipeVerdict(const WipeResult& r) {
  if (r.result == u"clean") return {QStringLiteral("ERASED"), ColorRole::healthGood};
  if (r.result == u"stopped") return {QStringLiteral("STOPPED"), ColorRole::secondary};
  // Any unknown, empty or differently capitalised word ends here, so a result the app does not
  // recognise is never shown as erased.
  return {QStringLiteral("PROBLEMS"), ColorRole::healthBad};
}

WipeCardLook WipeCard(const WipeResult& r) {
  WipeCardLook card;
  card.verdict = WipeVerdict(r);
  card.resultText = DeviceText(r.resultText);
  // The test is for not being "hdd", so an unknown or empty medium gets the note as well.
  if (r.media != u"hdd") {
    card.spareNote = NoteLine{Icon::infoCircle, ColorRole::secondary,
                              QStringLiteral("SSDs, sticks and cards keep spare cells their "
                                             "controller hides – overwriting cannot reach them, "
                                             "and the certificate says so."),
                              ColorRole::secondary};
  }
  // Success is asked first and hides an error that is also set. With neither, the card has no
  // format line.
  if (r.formatted) {
    card.format = NoteLine{Icon::driveCheck, ColorRole::primary,
                           QStringLiteral("Formatted as exFAT “Untitled”."), ColorRole::primary};
  } else if (r.formatError) {
    card.format = NoteLine{Icon::warningOutline, ColorRole::healthCaution,
                           QStringLiteral("Formatting failed: ") + DeviceText(*r.formatError),
                           ColorRole::healthCaution};
  }
  card.documented = QStringLiteral(
      "Documented by Platterly: what Platterly wrote and what the drive returned when it was "
      "read back – not an independent guarantee.");
  return card;
}

WipeLook WipeScreen(const Disk& disk, const WipeState& state, const QLocale& locale) {
  WipeLook look;
  look.title = QStringLiteral("Erase securely");
  look.percent = PercentText(state.percent, locale);
  look.cells = CellsOrPlaceholder(state.cells);
  look.activeCell = WipeActiveCell(state);
  look.figures.push_back({QStringLiteral("Size"), FormatByteCount(disk.sizeBytes),
                          ColorRole::primary});
  look.figures.push_back({QStringLiteral("Problems"), QString::number(state.problems),
                          state.problems != 0 ? ColorRole::healthBad : ColorRole::healthGood});
  // A duration without a result is held back, so the tiles keep speed and time left until both are
  // there.
  AddTimeTiles(look.figures, state.result ? state.duration : std::nullopt, state.bytesPerSecond,
               state.etaSeconds);
  look.explanationTitle = QStringLiteral("How it works");
  look.explanation = QStringLiteral(
      "Every sector is overwritten once with zeros, then Platterly reads it back – the first "
      "and last MiB and 1,000 random spots, or everything – formats the disk as exFAT and "
      "writes an erasure certificate.");
  // The state may still hold the last step after the run, hence the check of the phase.
  if (state.phase.IsRunning() && state.step) look.stepMessage = DeviceText(*state.step);
  if (state.result) look.card = WipeCard(*state.result);
  // Set independently of the card: a run that fails after its result shows both.
  look.failure = FailureText(state.phase);
  return look;
}

}  // namespace platterly::app::present
