// What the secure-wipe screen shows (`WipeView`): the percentage over the
// disk map, the figures, the explanation with the engine's step while the
// wipe runs, and once the engine's result is in, the result card with the
// verdict word, the engine's sentence, the spare-cells note, the format line,
// the certificate actions and the closing note.
#pragma once

#include <QDateTime>
#include <QLocale>
#include <QString>

#include <map>
#include <optional>
#include <vector>

#include "core/erase_sessions.h"
#include "core/records.h"
#include "present/job_screen.h"

namespace platterly::app::present {

// The fields of a wipe session the screen reads, as a value.
struct WipeState {
  SessionPhase phase;
  std::optional<QString> step;
  std::optional<WipeSession::Phase> pass;
  std::int64_t done = 0;
  std::int64_t total = 0;
  double percent = 0;
  std::int64_t problems = 0;
  std::optional<double> bytesPerSecond;
  std::optional<double> etaSeconds;
  std::vector<Cell> cells;
  std::optional<WipeResult> result;
  std::optional<double> duration;
};
WipeState WipeStateOf(const WipeSession& session);

// The legend of the wipe map: "Overwritten and checked", "Overwritten",
// "Not yet", "Problem".
const std::map<Cell, QString>& wipeCellLabels();

// The cell being written: only while running the write pass with a total
// above 0 and cells; none in the verify pass.
std::optional<int> WipeActiveCell(const WipeState& state);

// The name offered for the saved certificate: the disk's display name,
// " erasure " and the date of saving in UTC ("Example SSD erasure
// 2026-12-15"); nothing in it replaced.
QString certificateFileName(const Disk& disk, const QDateTime& now);

// --- Result card ----------------------------------------------------------------------

// "ERASED" for "clean", "STOPPED" for "stopped", "PROBLEMS" for anything
// else (compared exactly).
VerdictWord WipeVerdict(const WipeResult& result);

// The three certificate actions, in their order.
inline constexpr char kSavePDFButton[] = "Save Certificate as PDF …";
inline constexpr char kSaveJSONButton[] = "Save as JSON …";
inline constexpr char kUploadButton[] = "Upload Certificate …";
inline constexpr char kUploadHelp[] =
    "Store the certificate in the Platterly Cloud, so a buyer can check it by its ID";

struct WipeCardLook {
  VerdictWord verdict;
  QString resultText;                // the engine's sentence
  std::optional<NoteLine> spareNote;  // for every medium but "hdd"
  std::optional<NoteLine> format;     // formatted, or why formatting failed
  QString documented;
  bool operator==(const WipeCardLook&) const = default;
};
WipeCardLook WipeCard(const WipeResult& result);

// --- The screen -----------------------------------------------------------------------

struct WipeLook {
  QString title;    // "Erase securely"
  QString percent;  // "42.5 %"
  std::vector<Cell> cells;
  std::optional<int> activeCell;
  // "Size", "Problems", then "Took" once the run is over (result and
  // duration), else "Speed" and "Time left".
  std::vector<FigureTile> figures;
  // Before the result: the explanation card.
  QString explanationTitle;  // "How it works"
  QString explanation;
  std::optional<QString> stepMessage;  // while running
  std::optional<WipeCardLook> card;
  std::optional<QString> failure;  // the failure line's text (FailureText)
};
WipeLook WipeScreen(const Disk& disk, const WipeState& state, const QLocale& locale = QLocale());

}  // namespace platterly::app::present
