/*
 * Supplies the pieces that the job screens share: it turns figures that may be missing, not finite
 * or out of range into tiles, percentages and map positions, and shortens long failure texts. The
 * functions depend on their arguments alone; the one shared object is the constant placeholder
 * map. Floating-point values are checked before any cast to an integer, since casting NaN or a
 * value out of range is undefined behaviour.
 */
#include "present/job_screen.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/formatters.h"
#include "present/components.h"

namespace platterly::app::present {

namespace {
// Fills five full rows at kMapColumns (64) cells each.
constexpr int kPlaceholderCells = 320;
}  // namespace

std::optional<std::int64_t> WholeBytes(double value) {
  if (!std::isfinite(value)) return std::nullopt;
  // 2^63 as a double; a cut value at or beyond it would overflow the cast.
  constexpr double kLimit = 9223372036854775808.0;
  const double cut = std::trunc(value);
  // The two tests differ on purpose of range: 2^63 is one above the largest 64-bit value and must
  // be caught, while -2^63 is itself the smallest and may be cast.
  if (cut >= kLimit) return std::numeric_limits<std::int64_t>::max();
  if (cut < -kLimit) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(cut);
}

FigureTile SpeedTile(const std::optional<double>& bytesPerSecond) {
  FigureTile tile{QStringLiteral("Speed"), QStringLiteral("–"), ColorRole::primary};
  if (!bytesPerSecond) return tile;
  // A NaN or infinite speed yields no count and keeps the dash set above.
  if (const auto whole = WholeBytes(*bytesPerSecond)) {
    tile.value = FormatByteCount(*whole) + QStringLiteral("/s");
  }
  return tile;
}

FigureTile TimeLeftTile(const std::optional<double>& etaSeconds) {
  FigureTile tile{QStringLiteral("Time left"), QStringLiteral("–"), ColorRole::primary};
  if (etaSeconds && std::isfinite(*etaSeconds)) {
    tile.value = QStringLiteral("about ") + formatDuration(*etaSeconds);
  }
  return tile;
}

FigureTile TookTile(double seconds) {
  return {QStringLiteral("Took"), formatDuration(seconds), ColorRole::primary};
}

void AddTimeTiles(std::vector<FigureTile>& figures, const std::optional<double>& tookSeconds,
                  const std::optional<double>& bytesPerSecond, const std::optional<double>& etaSeconds) {
  // Presence decides, not the value: a run that took 0 seconds still counts as ended, and its
  // speed and estimate are ignored.
  if (tookSeconds) {
    figures.push_back(TookTile(*tookSeconds));
  } else {
    figures.push_back(SpeedTile(bytesPerSecond));
    figures.push_back(TimeLeftTile(etaSeconds));
  }
}

QString PercentText(double percent, const QLocale& locale) {
  if (!std::isfinite(percent)) return QStringLiteral("– %");
  // Works on a copy because the caller's locale is const. Without the option 1234.5 would read
  // "1,234.5" in US English.
  QLocale plain = locale;
  plain.setNumberOptions(plain.numberOptions() | QLocale::OmitGroupSeparator);
  return plain.toString(percent, 'f', 1) + QStringLiteral(" %");
}

const std::vector<Cell>& placeholderCells() {
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid.
  static const std::vector<Cell> cells(kPlaceholderCells, Cell::untried);
  return cells;
}

std::vector<Cell> CellsOrPlaceholder(const std::vector<Cell>& cells) {
  return cells.empty() ? placeholderCells() : cells;
}

std::optional<int> CellAt(std::size_t count, double done, double total) {
  // Written as a negation so that a NaN total is turned away along with zero and negative ones.
  if (count == 0 || !(total > 0)) return std::nullopt;
  const double last = static_cast<double>(count - 1);
  const double at = std::floor(static_cast<double>(count) * done / total);
  // NaN (a broken done) and anything below the first cell start there.
  if (!(at > 0)) return 0;
  // Limited before the cast. Of 320 cells, 50 of 100 gives cell 160; 100 of 100 gives 320 and is
  // held at 319.
  return static_cast<int>(std::min(last, at));
}

NoteLine FailureNote(const QString& text) {
  return NoteLine{Icon::warningTriangle, ColorRole::healthCaution, text, ColorRole::healthCaution};
}

FailureSummary SummarizeFailure(const QString& text) {
  // Many short lines (a screen that keeps the engine's line breaks) are as
  // tall as one long text.
  int lines = 0;
  for (qsizetype i = 0; i < text.size() && i <= kFailureSummaryChars; ++i) {
    // Passes over everything but the fourth line break; lines grows at line breaks only.
    if (text[i] != u'\n' || ++lines < kFailureSummaryLines) continue;
    if (i + 1 == text.size()) break;  // nothing after the last line
    // "a\nb\nc\nd\ne" is cut at its fourth break and shows "a" to "d".
    QString shown = text.left(i);
    while (shown.endsWith(u' ')) shown.chop(1);
    return {shown + QStringLiteral(" …"), true};
  }
  if (text.size() <= kFailureSummaryChars) return {text, false};
  qsizetype end = kFailureSummaryChars;
  // Not inside a surrogate pair.
  if (text[end - 1].isHighSurrogate()) --end;
  // The search starts at the limit itself, so a space right behind the last character that fits
  // keeps the final word whole. A last space at 100 is ignored, as 120 is the least it must
  // exceed.
  const qsizetype space = text.lastIndexOf(u' ', end);
  // A word boundary unless it would leave too little.
  if (space > kFailureSummaryChars / 2) end = space;
  QString shown = text.left(end);
  while (shown.endsWith(u' ')) shown.chop(1);
  return {shown + QStringLiteral(" …"), true};
}

StepLook StepRow(const QString& text, StepState state) {
  StepLook look;
  look.text = text;
  switch (state) {
    case StepState::waiting:
      look.icon = Icon::circle;
      look.iconColor = ColorRole::tertiary;
      look.textColor = ColorRole::secondary;
      break;
    case StepState::active:
      // No icon tells the view to draw the spinner.
      look.icon = std::nullopt;
      look.iconColor = ColorRole::secondary;
      look.semibold = true;
      break;
    case StepState::done:
      look.icon = Icon::checkCircle;
      look.iconColor = ColorRole::healthGood;
      break;
  }
  return look;
}

}  // namespace platterly::app::present
