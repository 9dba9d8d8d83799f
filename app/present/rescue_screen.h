// What the rescue screen shows (`RescueView`): the share of the disk
// settled over the disk map, the figures, the four passes (`PassRow`) with
// the engine's first step messages, the explanation with the image path,
// and once the engine's result is in, the result card (`RescueResultCard`)
// with its headline word, sentence, the first unreadable areas and the
// actions on the image.
#pragma once

#include <QLocale>
#include <QString>

#include <map>
#include <optional>
#include <vector>

#include "core/platform_texts.h"
#include "core/records.h"
#include "core/rescue_session.h"
#include "present/job_screen.h"

namespace platterly::app::present {

// The fields of a rescue session the screen reads, as a value.
struct RescueState {
  SessionPhase phase;
  std::optional<QString> step;
  std::optional<RescueSession::Pass> pass;
  std::vector<Cell> cells;
  std::optional<int> activeCell;
  std::int64_t rescued = 0;
  std::int64_t bad = 0;
  std::int64_t total = 0;
  double percent = 0;
  std::optional<double> bytesPerSecond;
  std::optional<double> etaSeconds;
  std::optional<RescueResult> result;
  RescueOutcome outcome = RescueOutcome::none;
  std::optional<SavedRescueMap> savedMap;
};
RescueState RescueStateOf(const RescueSession& session);

// One row of the passes list.
struct PassRow {
  enum class State : std::uint8_t { pending, active, stopped, done };
  RescueSession::Pass pass;
  State state;
  bool operator==(const PassRow&) const = default;
};

// A pass's state on the screen: all done once finished with a complete
// result; otherwise before the reported pass done, after it pending (not
// run), the reported pass active while running and stopped otherwise (a
// stopped run's result, a failure).
PassRow::State PassState(const RescueState& state, RescueSession::Pass pass);

// What a pass row shows: the icon (none: the spinner) in its colour, the
// title (semibold while active, secondary while pending), the detail only
// while active, and the faint accent behind an active row.
struct PassRowLook {
  PassRow row;
  std::optional<Icon> icon;
  ColorRole iconColor = ColorRole::tertiary;
  QString title;
  bool semibold = false;
  ColorRole titleColor = ColorRole::primary;
  std::optional<QString> detail;
  bool highlighted = false;
  bool operator==(const PassRowLook&) const = default;
};
PassRowLook PassRowOf(const PassRow& row);
// "Copy the readable parts", …; the detail text of each pass.
QString PassTitle(RescueSession::Pass pass);
QString PassDetail(RescueSession::Pass pass);

// The path with the home folder written "~" ("~/Rescue/disk.img"); a path
// outside it unchanged.
QString AbbreviateHome(const QString& path, const QString& home);

// --- Result card ----------------------------------------------------------------------

// "ALL RESCUED", "RESCUED" or "STOPPED", in their colours; "NOT SAVED" in
// the bad colour when the image or its map could not be saved and nothing
// is kept to go on from, "FAILED" in the caution colour when the run failed
// after its result otherwise.
VerdictWord RescueHeadline(const RescueResult& result, RescueOutcome outcome);
// The rescued share: one decimal, or three when a byte is missing and the
// share is 99.9 or more, always cut down, so it never reads 100.0 early.
QString RescuePercentText(const RescueResult& result, const QLocale& locale = QLocale());
// The share of the disk settled (rescued and unreadable bytes) as the
// screen's header shows it, cut down as RescuePercentText cuts, so that
// the two read alike for the same map: "31.2 %". Without a disk size, the
// session's percent, rounded.
QString SettledPercentText(std::int64_t rescued, std::int64_t bad, std::int64_t disk, double percent,
                           const QLocale& locale = QLocale());
// The sentence beside the headline. After a failure it begins with what
// went wrong: for a save that failed, what the folder did (FolderTroubleOf
// the failure), what the image and map as last saved hold, and the way on
// from them (Continue once the folder is mended, or a copy of both), or,
// with nothing kept there, a new rescue into a folder that fits the cause;
// for a run that failed, the first of its errors (RescueErrors; a sentence
// of the engine that begins with the disk's identifier keeps it as it is,
// and its advice to run the same command is the sheet's "Continue"), then
// what the saved map holds. failure: the session's failure text; diskId:
// the identifier of the disk rescued.
QString RescueSummary(const RescueResult& result, RescueOutcome outcome, const QString& failure,
                      const QString& diskId, const QLocale& locale = QLocale());
// "Unreadable: at 1 MB (512 bytes), … and 5 more"; empty without listed areas.
QString BadAreasText(const RescueResult& result);

struct RescueCardLook {
  VerdictWord headline;
  QString summary;
  std::optional<QString> badAreas;
  // "Show in Finder" (the platform's words); none when there is no image.
  std::optional<QString> showButton;
  std::optional<QString> openButton;  // "Open the image", when anything was rescued
  QString openHelp;
  QString image;  // the path the actions use
  bool operator==(const RescueCardLook&) const = default;
};
// The card of the state's result; without one, the card of a folder that
// failed before it: "NOT SAVED" with nothing to show or open when nothing
// was there before (folderFailed), "FAILED" with what the earlier runs'
// image holds, from their map, and how to go on from it, when it was
// (continuationFailed). The advice fits what kept the folder from it
// (FolderTroubleOf). diskBytes: the disk's size; image: the path the run
// writes.
RescueCardLook RescueCard(const RescueState& state, const QString& diskId, std::int64_t diskBytes,
                          const QString& image, const QLocale& locale = QLocale(),
                          const PlatformTexts& texts = hostPlatformTexts());

// --- The screen -----------------------------------------------------------------------

// What the map card draws: the last progress event's map (what was read),
// the complete result's map, or after a failure the map saved beside the
// image (what the image holds and the next run continues from).
enum class RescueMapSource { progress, result, savedMap };

struct RescueLook {
  QString title;    // "Rescue copy"
  QString percent;  // "42.5 %"
  QString amount;   // "of 64 MB settled"
  RescueMapSource mapSource = RescueMapSource::progress;
  // The untried placeholder while the saved map is read, or when it cannot
  // be read; then mapNote says why.
  std::vector<Cell> cells;
  std::optional<int> activeCell;
  // Legend texts in place of the map's own: the saved map's untried cells
  // are "Not saved" (they may well have been read).
  std::map<Cell, QString> mapLabels;
  std::optional<NoteLine> mapNote;
  std::vector<FigureTile> figures;
  QString passesTitle;  // "Passes"
  std::vector<PassRowLook> passes;
  std::optional<QString> stepMessage;  // before the first pass, while running
  QString explanationTitle;            // "How it works"
  QString explanation;
  NoteLine resumeNote;
  QString imageTitle;  // "Image"
  QString imagePath;   // with "~"
  std::optional<RescueCardLook> card;
  // The failure line's text: the engine's errors, each on a line of its
  // own; after a run that failed after its result, whose card says the
  // first, the others, if any.
  std::optional<QString> failure;
  // A failure: the card and the failure line come first on the screen,
  // above the map, so that they show without scrolling; otherwise they
  // close the screen.
  bool outcomeFirst = false;
};
RescueLook RescueScreen(const Disk& disk, const RescueState& state, const QString& image,
                        const QString& home, const QLocale& locale = QLocale(),
                        const PlatformTexts& texts = hostPlatformTexts());

}  // namespace platterly::app::present
