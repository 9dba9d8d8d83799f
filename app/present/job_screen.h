// What the screens of the long disk jobs share — the capacity test, the
// repair, the rescue and the wipe: the percentage in the header, the figure
// tiles (speed, time left, the time a run took), the map that stands in
// before the engine's first map, the step rows, a note line with an icon,
// the failure line and the verdict word of a result card.
#pragma once

#include <QLocale>
#include <QString>

#include <optional>
#include <vector>

#include "core/cell.h"
#include "core/session.h"
#include "present/colors.h"
#include "present/icons.h"

namespace platterly::app::present {

// One tile of a screen's figures row: the label over a value in its colour.
struct FigureTile {
  QString label;
  QString value;
  ColorRole color = ColorRole::primary;
  bool operator==(const FigureTile&) const = default;
};

// "Speed": "–" without a speed; else the byte count of the whole bytes per
// second (the fraction dropped) followed by "/s" ("12.3 MB/s"). A speed that
// is not a finite number reads "–" as well.
FigureTile SpeedTile(const std::optional<double>& bytesPerSecond);
// "Time left": "–" without an estimate; else "about " and the duration.
FigureTile TimeLeftTile(const std::optional<double>& etaSeconds);
// "Took": the duration of the finished run.
FigureTile TookTile(double seconds);
// The tiles that end a job's figures: "Took" once the run has ended (with
// its duration), else "Speed" and "Time left".
void AddTimeTiles(std::vector<FigureTile>& figures, const std::optional<double>& tookSeconds,
                  const std::optional<double>& bytesPerSecond, const std::optional<double>& etaSeconds);

// A percentage with exactly one fraction digit in the locale, then " %"
// ("42.5 %"); rounded to the nearest, so 99.96 reads "100.0 %". A value that
// is not finite reads "– %".
QString PercentText(double percent, const QLocale& locale = QLocale());

// The map shown before the engine's first one: 320 cells (as many as the
// engine's maps have), all not written or read yet.
const std::vector<Cell>& placeholderCells();
// The session's cells, or the placeholder while it has none.
std::vector<Cell> CellsOrPlaceholder(const std::vector<Cell>& cells);
// The columns of every disk map on these screens.
inline constexpr int kMapColumns = 64;

// The cell under a position: the whole part of count × done ÷ total, at
// most the last cell; none without cells or with a total below 1.
std::optional<int> CellAt(std::size_t count, double done, double total);

// A line with an icon before its text, as the cards show notes, warnings
// and failures.
struct NoteLine {
  Icon icon;
  ColorRole iconColor = ColorRole::primary;
  QString text;
  ColorRole textColor = ColorRole::primary;
  bool operator==(const NoteLine&) const = default;
};

// The failure line under a screen: the warning triangle and the text in the
// caution colour.
NoteLine FailureNote(const QString& text);
// What the failure line shows of a text: all of it up to
// kFailureSummaryChars characters and kFailureSummaryLines lines (a few
// lines on any screen); a longer one (the engine's error output may run to
// kilobytes) is cut at the end of its last line within the limit, else at
// the last space within it, or at the limit, and ends in " …", and the
// whole text is behind the line's disclosure.
inline constexpr qsizetype kFailureSummaryChars = 240;
inline constexpr int kFailureSummaryLines = 4;
struct FailureSummary {
  QString shown;
  bool cut = false;
  bool operator==(const FailureSummary&) const = default;
};
FailureSummary SummarizeFailure(const QString& text);

// The state of a step row: not reached, under way (a spinner), or done.
enum class StepState { waiting, active, done };

// A step row: the icon (none: the spinner), its colour, and the text,
// semibold while active, secondary while waiting.
struct StepLook {
  std::optional<Icon> icon;
  ColorRole iconColor = ColorRole::tertiary;
  QString text;
  bool semibold = false;
  ColorRole textColor = ColorRole::primary;
  bool operator==(const StepLook&) const = default;
};
StepLook StepRow(const QString& text, StepState state);

// The verdict word of a result card in its colour.
struct VerdictWord {
  QString word;
  ColorRole color = ColorRole::secondary;
  bool operator==(const VerdictWord&) const = default;
};

// A count of bytes from the engine's floating-point value: the fraction
// dropped, the value kept within 64 bits; none when it is not finite.
std::optional<std::int64_t> WholeBytes(double value);

}  // namespace platterly::app::present
