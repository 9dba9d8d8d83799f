// What the capacity-test screen shows (`CapacityView`): the percentage over
// the disk map, the figures, the three steps with the engine's step message,
// the explanation, and once the engine's result is in, the result card
// (`CapacityResultCard`) with its verdict word, sentence and format line.
#pragma once

#include <QLocale>
#include <QString>

#include <map>
#include <optional>
#include <vector>

#include "core/capacity_session.h"
#include "core/platform_texts.h"
#include "core/records.h"
#include "present/job_screen.h"

namespace platterly::app::present {

// The fields of a capacity session the screen reads, as a value.
struct CapacityState {
  SessionPhase phase;
  std::optional<QString> step;
  std::optional<CapacitySession::Phase> pass;
  std::int64_t done = 0;
  std::int64_t total = 0;
  std::int64_t bad = 0;
  double percent = 0;
  std::optional<double> bytesPerSecond;
  std::optional<double> etaSeconds;
  std::vector<Cell> cells;
  std::optional<CapacityResult> result;
};
CapacityState CapacityStateOf(const CapacitySession& session);

// The legend of the capacity map: "Stored correctly", "Written, not checked
// yet", "Not written yet", "Lost or overwritten"; the damaged kind keeps the
// map's own text.
const std::map<Cell, QString>& capacityCellLabels();

// The cell being written or read: only while running, with a total above 0
// and cells; the last cell at most.
std::optional<int> CapacityActiveCell(const CapacityState& state);
// The state of the write or the read-back step.
StepState CapacityStepState(const CapacityState& state, CapacitySession::Phase pass);

// --- Result card ----------------------------------------------------------------------

// "STOPPED", "GENUINE", "COUNTERFEIT" or "NOT RELIABLE", in their colours.
VerdictWord CapacityVerdict(const CapacityResult& result);
// The sentence beside the verdict. A stopped run names the checked bytes and
// how to get a file system again (a platform fact: the disk tools).
QString CapacitySummary(const CapacityResult& result,
                        const PlatformTexts& texts = hostPlatformTexts());
// The sentence about formatting, or none when the disk was not formatted.
std::optional<QString> CapacityFormatSummary(const CapacityResult& result);

struct CapacityCardLook {
  VerdictWord verdict;
  QString summary;
  // The format sentence with its icon: the open warning triangle in the
  // caution colour after a format error, else the drive with a check.
  std::optional<NoteLine> format;
  QString documented;
  bool operator==(const CapacityCardLook&) const = default;
};
CapacityCardLook CapacityCard(const CapacityResult& result,
                              const PlatformTexts& texts = hostPlatformTexts());

// --- The screen -----------------------------------------------------------------------

struct CapacityLook {
  QString title;    // "Capacity test"
  QString percent;  // "42.5 %"
  std::vector<Cell> cells;  // the session's, or the placeholder
  std::optional<int> activeCell;
  std::vector<FigureTile> figures;
  std::vector<StepLook> steps;
  std::optional<QString> stepMessage;  // under the steps while running
  QString explanationTitle;            // "How it works"
  QString explanation;
  NoteLine erasedWarning;  // "Everything that was on … is erased."
  std::optional<CapacityCardLook> card;
  std::optional<QString> failure;  // the failure line's text (FailureText)
};
CapacityLook CapacityScreen(const Disk& disk, const CapacityState& state,
                            const QLocale& locale = QLocale(),
                            const PlatformTexts& texts = hostPlatformTexts());

}  // namespace platterly::app::present
