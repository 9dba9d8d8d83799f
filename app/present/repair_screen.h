// What the repair screen shows (`RepairView`): the counters, the "Checking"
// card with its percentage, bar and step message, the explanation, and once
// the engine's result is in, the result card (`RepairResultCard`) with its
// headline word, verdict sentence, the change of the drive's counters and
// the first spots.
#pragma once

#include <QLocale>
#include <QString>

#include <optional>
#include <vector>

#include "core/records.h"
#include "core/repair_session.h"
#include "present/job_screen.h"

namespace platterly::app::present {

// The fields of a repair session the screen reads, as a value.
struct RepairState {
  SessionPhase phase;
  std::optional<QString> step;
  std::int64_t total = 0;
  std::int64_t repaired = 0;
  std::int64_t unrepaired = 0;
  std::optional<double> bytesPerSecond;
  std::optional<double> etaSeconds;
  std::optional<RepairResult> result;
  double progress = 0;  // 0 to 1
};
RepairState RepairStateOf(const RepairSession& session);

// --- Result card ----------------------------------------------------------------------

// "STILL UNREADABLE", "REPAIRED", "STOPPED" or "NOTHING TO REPAIR", coloured
// by the result's level alone. A run that ended on an error with nothing
// found (its disk went away) is "STOPPED": it did not read the whole disk.
VerdictWord RepairHeadline(const RepairResult& result);
// The engine's verdict with its first character in upper case (not where it
// begins with the disk's identifier diskId: "sdb went away …"), and ".".
QString RepairVerdictSentence(const RepairResult& result, const QString& diskId = {});
// "Pending sectors 3 → 0 · Reallocated 0 → 1"; empty when neither pair is
// complete.
QString RepairChangeLine(const RepairResult& result);
// "rewritten", "still unreadable", "weak, left alone"; any other outcome as
// it came.
QString SpotOutcomeText(const QString& outcome);
// "at 1 MB: still unreadable, at 2 MB: rewritten and 3 more": the first four
// spots; empty without listed spots.
QString RepairSpotLine(const RepairResult& result);

struct RepairCardLook {
  VerdictWord headline;
  QString verdict;
  std::optional<QString> changeLine;
  std::optional<QString> spotLine;
  std::optional<NoteLine> error;  // the warning triangle and the engine's error
  bool operator==(const RepairCardLook&) const = default;
};
// The card of a result; the error line only where the verdict does not
// already say the same.
RepairCardLook RepairCard(const RepairResult& result, const QString& diskId = {});

// --- The screen -----------------------------------------------------------------------

struct RepairLook {
  // "Rewritten", "Still unreadable", then "Speed" and "Time left", or "Took".
  std::vector<FigureTile> figures;
  QString checkingTitle;  // "Checking"
  // progress × 100 ("42.5 %"); a stopped run's checked share of its result
  QString percent;
  QString amount;  // "of 67.1 MB read"
  double barFraction = 0;
  std::optional<QString> stepMessage;  // while running
  QString explanationTitle;            // "How it works"
  QString explanation;
  NoteLine lossWarning;
  std::optional<RepairCardLook> card;
  std::optional<QString> failure;  // the failure line's text (FailureText)
};
RepairLook RepairScreen(const Disk& disk, const RepairState& state,
                        const QLocale& locale = QLocale());

}  // namespace platterly::app::present
