/*
 * Turns a capacity session's state into the screen's texts, figures, steps and result card.
 * CapacityStateOf copies the session into a plain value, and CapacityScreen works from that copy,
 * so a state can also be filled in by hand. While the test runs, the phase and the pass drive the
 * active cell and the steps; once a result exists, CapacityCard derives the verdict, summary and
 * format line from it. An interrupted result is checked before the byte counters, because those
 * can look genuine in a stopped run.
 */
#include "present/capacity_screen.h"

#include "core/formatters.h"
#include "present/components.h"
#include "present/session_common.h"
#include "present/text.h"

namespace platterly::app::present {

namespace {

QString B(std::int64_t bytes) { return FormatByteCount(bytes); }

// Equality of these two counters alone decides; overwritten or wrapped bytes do not change the
// answer.
bool Genuine(const CapacityResult& r) { return r.goodBytes == r.sizeBytes; }

}  // namespace

CapacityState CapacityStateOf(const CapacitySession& s) {
  // The values are matched to CapacityState's fields by position. Done, total and bad share one
  // type, so exchanging them would still compile; keep this list in step with the struct.
  return {s.phase(),          s.step(),       s.pass(),  s.done(),   s.total(),
          s.bad(),            s.percent(),    s.bytesPerSecond(),    s.etaSeconds(),
          s.cells(),          s.result()};
}

const std::map<Cell, QString>& capacityCellLabels() {
  // Built on the first call and kept for the life of the program, so the returned reference stays
  // valid.
  static const std::map<Cell, QString> labels = {
      {Cell::rescued, QStringLiteral("Stored correctly")},
      {Cell::partial, QStringLiteral("Written, not checked yet")},
      {Cell::untried, QStringLiteral("Not written yet")},
      {Cell::bad, QStringLiteral("Lost or overwritten")},
  };
  return labels;
}

std::optional<int> CapacityActiveCell(const CapacityState& state) {
  if (!state.phase.IsRunning()) return std::nullopt;
  return CellAt(state.cells.size(), static_cast<double>(state.done),
                static_cast<double>(state.total));
}

StepState CapacityStepState(const CapacityState& state, CapacitySession::Phase pass) {
  // A finished phase is not enough, since a stopped run finishes too. An interrupted result falls
  // through to the pass it had reached: stopped during the read-back, writing is done and reading
  // back is waiting.
  if (state.phase.kind() == SessionPhase::Case::finished && state.result &&
      !state.result->interrupted) {
    return StepState::done;
  }
  if (!state.pass) return StepState::waiting;
  if (*state.pass == pass) return state.phase.IsRunning() ? StepState::active : StepState::waiting;
  // The run has moved on to the read-back.
  return pass == CapacitySession::Phase::write ? StepState::done : StepState::waiting;
}

VerdictWord CapacityVerdict(const CapacityResult& r) {
  if (r.interrupted) return {QStringLiteral("STOPPED"), ColorRole::secondary};
  if (Genuine(r)) return {QStringLiteral("GENUINE"), ColorRole::healthGood};
  // A wrap size of 0 counts the same as none. With 64 GB reported, 8 GB good and neither counter
  // above 0, the verdict is NOT RELIABLE instead.
  if (r.overwrittenBytes > 0 || r.wrapBytes.value_or(0) > 0) {
    return {QStringLiteral("COUNTERFEIT"), ColorRole::healthBad};
  }
  return {QStringLiteral("NOT RELIABLE"), ColorRole::healthBad};
}

QString CapacitySummary(const CapacityResult& r, const PlatformTexts& texts) {
  if (r.interrupted) {
    // Everything not left unchecked counts as checked: 64 GB with 40 GB unchecked reads as 24 GB.
    // The saturating subtraction keeps extreme counters from overflowing.
    return PlatformText(texts.capacityStopped, B(SaturatingSub(r.sizeBytes, r.uncheckedBytes)));
  }
  if (Genuine(r)) {
    return QStringLiteral("All ") + B(r.goodBytes) +
           QStringLiteral(" were written and read back correctly.");
  }
  // The last sentence looks at the overwritten bytes alone. A disk known to be counterfeit just by
  // its wrap size therefore gets the sentence about lost data.
  return QStringLiteral("It reports ") + B(r.sizeBytes) + QStringLiteral(" but only ") +
         B(r.goodBytes) + QStringLiteral(" came back correctly.") +
         (r.overwrittenBytes > 0
              ? QStringLiteral(" Writes beyond that overwrite what is stored at the start.")
              : QStringLiteral(" The rest is lost."));
}

std::optional<QString> CapacityFormatSummary(const CapacityResult& r) {
  // The error is tested first so that it wins even if the record also says the disk was formatted.
  if (r.formatError) return QStringLiteral("Formatting failed: ") + DeviceText(*r.formatError);
  if (!r.formatted) return std::nullopt;
  // The volume's own extent: below the wrap of a counterfeit, an unreadable
  // sector ends it sooner than the usable part. An older engine's record
  // does not name it; its volume covered the usable part.
  const std::int64_t volume = r.volumeBytes.value_or(r.usableBytes);
  // An interrupted run is included because its good bytes may equal the size. For a 64 GB disk
  // with 8 GB usable and a volume of 5 GB, the text names 5 GB; a volume of 64 GB gets the ready
  // sentence.
  if ((r.interrupted || !Genuine(r)) && volume < r.sizeBytes) {
    return QStringLiteral("Formatted as exFAT (“Untitled”) over the first ") + B(volume) +
           QStringLiteral(", the part that really exists – usable without losing data. The rest "
                          "stays unused.");
  }
  return QStringLiteral("Formatted as exFAT (“Untitled”) – ready to use.");
}

CapacityCardLook CapacityCard(const CapacityResult& r, const PlatformTexts& texts) {
  CapacityCardLook card;
  card.verdict = CapacityVerdict(r);
  card.summary = CapacitySummary(r, texts);
  if (auto sentence = CapacityFormatSummary(r)) {
    card.format = r.formatError ? NoteLine{Icon::warningOutline, ColorRole::healthCaution,
                                           *sentence, ColorRole::healthCaution}
                                : NoteLine{Icon::driveCheck, ColorRole::primary, *sentence,
                                           ColorRole::primary};
  }
  card.documented = QStringLiteral(
      "Documented by Platterly: what the disk returned when its sectors were read back.");
  return card;
}

CapacityLook CapacityScreen(const Disk& disk, const CapacityState& state, const QLocale& locale,
                            const PlatformTexts& texts) {
  CapacityLook look;
  look.title = QStringLiteral("Capacity test");
  look.percent = PercentText(state.percent, locale);
  look.cells = CellsOrPlaceholder(state.cells);
  look.activeCell = CapacityActiveCell(state);

  // The total is 0 until progress arrives, so the size known for the disk fills the gap. After
  // that the session's total takes over, even if it differs.
  look.figures.push_back({QStringLiteral("Reported"), B(state.total >= 1 ? state.total
                                                                          : disk.sizeBytes),
                          ColorRole::primary});
  look.figures.push_back({QStringLiteral("Problems"), B(state.bad),
                          state.bad != 0 ? ColorRole::healthBad : ColorRole::healthGood});
  // The result's duration decides which time figures are added: with one, the time taken; without
  // one, speed and time left. A failed run without a result keeps the latter pair.
  AddTimeTiles(look.figures, state.result ? std::optional(state.result->durationSeconds) : std::nullopt,
               state.bytesPerSecond, state.etaSeconds);

  look.steps.push_back(StepRow(QStringLiteral("Write every sector with its own stamp"),
                               CapacityStepState(state, CapacitySession::Phase::write)));
  look.steps.push_back(StepRow(QStringLiteral("Read everything back and compare"),
                               CapacityStepState(state, CapacitySession::Phase::verify)));
  // Formatting has no active state here: it goes from waiting to done when a result says the disk
  // was formatted.
  look.steps.push_back(StepRow(QStringLiteral("Format as exFAT"),
                               state.result && state.result->formatted ? StepState::done
                                                                       : StepState::waiting));
  // The session may still hold its last step after it ends, so the phase is checked as well.
  if (state.phase.IsRunning() && state.step) look.stepMessage = DeviceText(*state.step);

  look.explanationTitle = QStringLiteral("How it works");
  look.explanation = QStringLiteral(
      "Counterfeit sticks and cards report more than they store. Platterly writes every sector "
      "with its own position and reads it back – what comes back correctly is real.");
  look.erasedWarning = {Icon::warningOutline, ColorRole::primary,
                        QStringLiteral("Everything that was on ") + diskName(disk) +
                            QStringLiteral(" is erased."),
                        ColorRole::primary};
  // Depends on the result and not on the phase, so a stopped run gets a card too.
  if (state.result) look.card = CapacityCard(*state.result, texts);
  look.failure = FailureText(state.phase);
  return look;
}

}  // namespace platterly::app::present
