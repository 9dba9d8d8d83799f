// What the used-drive check screen shows: while the check runs, the question
// with the overall percentage and a row per stage; once the result is in,
// the advice, the checks, the actions that save, upload or open the drive's
// history, and the closing note; a failure line under either card.
#pragma once

#include <QString>
#include <QUrl>

#include <optional>
#include <vector>

#include "core/inspect_session.h"
#include "core/records.h"
#include "core/session.h"
#include "present/colors.h"
#include "present/icons.h"

namespace platterly::app::present {

using InspectStage = InspectSession::Stage;
using InspectStageState = InspectSession::StageState;

// The running card's question and explanation.
QString InspectQuestion();     // "Is this drive worth buying?"
QString InspectExplanation();  // "Platterly checks the surface, …"

// One stage row of the running card.
struct StageRowLook {
  InspectStage stage;
  InspectStageState state;  // pending: open circle; active: spinner; done: green check
  QString title;            // "Surface", "SMART", "Self-test", "History"
  ColorRole titleColor;     // secondary while pending, else primary
  QString detail;
  bool operator==(const StageRowLook&) const = default;
};

struct InspectRunningLook {
  QString percent;  // "42 %"
  double progress = 0;
  std::vector<StageRowLook> stages;
  bool operator==(const InspectRunningLook&) const = default;
};
InspectRunningLook InspectRunning(const InspectSession& session);

// A stage's fixed line ("Health, wear and signs of reset values").
QString StageFixedLine(InspectStage stage);
// The detail of the stage that is active: the surface session's counts, the
// self-test's percent, else the last step's text or the fixed line.
QString stageDetail(const InspectSession& session, InspectStage stage);

// One check of the result.
struct CheckRowLook {
  QString name;
  Icon icon;
  ColorRole iconColor;
  QString text;
  ColorRole textColor;  // secondary for a skipped check
  bool operator==(const CheckRowLook&) const = default;
};

struct InspectResultLook {
  QString advice;  // "RECOMMENDED", "CAUTION", "AVOID", "UNKNOWN"
  ColorRole adviceColor = ColorRole::secondary;
  QString sentence;  // the advice text after its first " – ", capitalised
  // "Stopped – the advice only covers what was checked so far." for an
  // interrupted check.
  std::optional<QString> stopped;
  std::vector<CheckRowLook> checks;
  // The report's capture that "Save as PDF …", "Save as JSON …" and
  // "Upload …" pass on; none hides those three buttons.
  std::optional<QString> capture;
  // Where "Drive History" leads; none hides it.
  std::optional<QUrl> driveHistory;
  QString documented;  // the closing note
  bool operator==(const InspectResultLook&) const = default;
};
InspectResultLook InspectResult(const Inspection& inspection);

// The advice word and its colour.
QString AdviceWord(Inspection::Advice advice);
ColorRole AdviceColor(Inspection::Advice advice);
// The advice text after its first " – " with the first letter upper-cased;
// a text without that separator whole.
QString AdviceSentence(const QString& text);
// The address of the drive's cloud history when the result names earlier
// reports (cloudReports above 0) and an https address; none otherwise.
std::optional<QUrl> DriveHistoryUrl(const Inspection& inspection);

// The base name offered for a saved check: the disk's display name,
// " used-drive check " and the UTC calendar date ("2026-03-01").
QString exportName(const Disk& disk, Time now);

// The tooltips of the upload and history buttons.
QString UploadHelp();
QString DriveHistoryHelp();

}  // namespace platterly::app::present
