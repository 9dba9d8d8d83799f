// The live state of a rescue (`rescue --json <disk> <image>`): passes, disk
// map with the cell being read, rescued and unreadable bytes, speed, time
// left and the final result. Also the naming of the image file the main
// window offers when the user has chosen a folder. The session contract:
// session.h.
#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

#include <cstdint>
#include <optional>
#include <vector>

#include "core/progress_session.h"
#include "core/records.h"
#include "core/rescue_map.h"

namespace platterly::app {

// How a rescue run ended, by its result and phase.
enum class RescueOutcome {
  none,        // not ended: idle or running
  complete,    // a result with nothing left untried
  stopped,     // a result with areas left untried and no failure: it continues
  saveFailed,  // a result that says the image or its map could not be saved
               // (level BAD with areas left untried) in a folder that failed
               // otherwise than by filling or turning read-only, while the map
               // as last saved holds nothing: nothing is there to go on from
  saveFailedKept,  // the same, while the folder keeps the image and the map as
                   // last saved, which the result counts, or it filled or turned
                   // read-only: the next run continues from them once the folder
                   // takes them again, or from a copy of both in another folder
  runFailed,   // a result, then an error: the run failed after its result
               // (the drive went away); the next run continues from the saved map
  folderFailed,  // failed without a result because the image's folder could
                 // not take the image or its map (too little free space, the
                 // image not made, its first save failed): nothing is there to
                 // continue from, and the same folder would fail again
  continuationFailed,  // as folderFailed, but the folder holds the image and
                       // map of earlier runs (the map read beside the image
                       // after the failure was found): they are kept, and the
                       // next run continues from them once the folder can
                       // take it, or from a copy of both in another folder
  failed,        // failed without a result for any other reason
};

// What kept an image's folder from taking the image or its map, by the
// system's words in the first of the engine's errors (RescueErrors) after
// the sentence of a disk that went away, if it comes first: a store of the
// image that failed names the cause, not the save of the map that failed
// after it.
enum class FolderTrouble {
  readOnly,  // "read-only file system"
  full,      // no room: "no space left on device", a quota, the engine's
             // "not enough free space for the image"
  tooLarge,  // "file too large": the file system takes no file of the
             // disk's size (FAT ends at 4 GiB)
  other,     // an input/output error or anything else: a failing disk
};
FolderTrouble FolderTroubleOf(const QString& error);

// The errors of one rescue in the text of its error event, first to last.
// The engine joins them with line breaks, which the event decoder turns
// into spaces; each that follows another is a failed save or write of the
// image or map ("… went away during the rescue – … saving the map: …").
QStringList RescueErrors(const QString& error);

// Whether the first of the engine's errors (RescueErrors) is its sentence
// for a disk that left during the rescue ("sdb went away during the rescue
// …"), which comes before a save that failed after it.
bool DriveWentAway(const QString& error);

// Whether the image and map as last saved hold anything of the disk
// (rescued or unreadable bytes).
inline bool HoldsAnything(const RescueResult& r) { return r.rescuedBytes > 0 || r.badBytes > 0; }

// The image or its map could not be saved in the run's folder and nothing
// is kept there to go on from (saveFailed, folderFailed): the rescue must not
// continue there. A continuationFailed or saveFailedKept run may: the next
// run saves the map it continues from before it touches the disk, and so
// stops again before reading it while the folder fails.
bool NotSavedInFolder(RescueOutcome outcome);

// Whether an engine error that ended a rescue before its result says that
// the folder could not take the image or its map: too little free space for
// a new image, the image not made, sized or given to its owner, or the
// image or map not written or saved. image: the path the run writes, which
// the engine names in the errors of the image file itself.
bool IsFolderFailure(const QString& error, const QString& image);

// The disk map, percent, total, speed and time left: DiskMapSession. done
// counts the bytes rescued (also as `rescued`); total is the disk size;
// percent is the share of the disk tried (rescued or unreadable).
class RescueSession : public DiskMapSession {
  Q_OBJECT

 public:
  // The disk-map cell of the rescue, the capacity test, the wipe and the
  // disk map view.
  using Cell = app::Cell;

  // The passes of a rescue, in their order: "copy", "reverse", "scrape",
  // "retry".
  enum class Pass { copy, reverse, scrape, retry };
  static constexpr Pass kAllPasses[] = {Pass::copy, Pass::reverse, Pass::scrape, Pass::retry};
  // The pass named by an engine phase text; none for any other text.
  static std::optional<Pass> ParsePass(const QString& text);
  static QString rawValue(Pass pass);

 private:
  Q_PROPERTY(std::optional<std::int64_t> position READ position NOTIFY positionChanged)
  Q_PROPERTY(std::optional<platterly::app::RescueSession::Pass> pass READ pass NOTIFY passChanged)
  Q_PROPERTY(std::int64_t rescued READ rescued NOTIFY doneChanged)
  Q_PROPERTY(std::int64_t bad READ bad NOTIFY badChanged)
  Q_PROPERTY(std::int64_t readErrors READ readErrors NOTIFY readErrorsChanged)
  Q_PROPERTY(std::optional<platterly::app::RescueResult> result READ result NOTIFY resultChanged)
  Q_PROPERTY(std::optional<platterly::app::SavedRescueMap> savedMap READ savedMap NOTIFY savedMapChanged)

 public:
  explicit RescueSession(QObject* parent = nullptr) : DiskMapSession(parent) {}

  // The byte offset being read.
  const std::optional<std::int64_t>& position() const { return position_; }
  // The pass running now; the last one stays after the rescue ends.
  const std::optional<Pass>& pass() const { return pass_; }
  // Bytes rescued so far; changes signal doneChanged.
  std::int64_t rescued() const { return done(); }
  std::int64_t bad() const { return bad_; }
  std::int64_t readErrors() const { return readErrors_; }
  const std::optional<RescueResult>& result() const { return result_; }

  // How the run ended. A result whose level is BAD while areas are left
  // untried is a failed save, whatever follows it, also when the error
  // after it says first that the disk went away (DriveWentAway); it kept
  // the image and map as last saved (saveFailedKept)
  // when they hold rescued or unreadable bytes or the folder filled or
  // turned read-only (FolderTroubleOf the error); any other result followed
  // by an error is a failed run;
  // both are failures and never a success, also when the result says
  // nothing is left untried. Without a result, a first error that
  // IsFolderFailure is the folder's: continuationFailed once the saved map
  // read after it was found, folderFailed otherwise.
  RescueOutcome outcome() const;
  // The run ended with a result but failed (saveFailed, saveFailedKept or
  // runFailed): what the image holds is what the saved map beside it says,
  // which may be less than the progress events reported as read. The
  // folder failed before a result (folderFailed): the map beside the image
  // tells whether earlier runs left an image and map there, and what they
  // hold.
  bool wantsSavedMap() const;
  // The map file beside the image as read after such a run; none until its
  // owner has read it (setSavedMap), and none again after start.
  const std::optional<SavedRescueMap>& savedMap() const { return savedMap_; }
  void setSavedMap(const std::optional<SavedRescueMap>& v);

  // Every field back to its initial value, then running since at. image:
  // the path the run writes (the operation's), by which an error that names
  // it is known as the folder's (IsFolderFailure).
  void start(Time at, const QString& image = {});
  // Applies one engine event handled at the given time. A result without a
  // `rescue` record is ignored: the run then ends through finish.
  void handle(const EngineEvent& event, Time at);

  // The index of the map cell being read; none unless running with a
  // position, a disk size and a map.
  std::optional<int> activeCell() const;

  // The map of a complete rescue with count cells: every cell rescued but
  // those that the record's listed bad areas touch. Areas with no bytes are
  // skipped; parts of an area outside the disk are clamped to the first or
  // last cell (the engine lists none).
  static std::vector<Cell> cells(const RescueResult& record, int count);
  using DiskMapSession::cells;

 Q_SIGNALS:
  void positionChanged();
  void passChanged();
  void badChanged();
  void readErrorsChanged();
  void resultChanged();
  void savedMapChanged();

 private:
  void setPosition(const std::optional<std::int64_t>& v);
  void setPass(const std::optional<Pass>& v);
  void setBad(std::int64_t v);
  void setReadErrors(std::int64_t v);
  void setResult(const std::optional<RescueResult>& v);

  void HandleProgress(const EngineEvent& event);
  void HandleResult(const RescueResult& record, Time at);

  std::optional<std::int64_t> position_;
  std::optional<Pass> pass_;
  std::int64_t bad_ = 0;
  std::int64_t readErrors_ = 0;
  std::optional<RescueResult> result_;
  std::optional<SavedRescueMap> savedMap_;
  QString image_;
};

// --- Rescue image naming -------------------------------------------------------------

// The folder with every symbolic link in its path resolved, as a folder
// location; none when the path cannot be resolved (it does not exist, or
// the location is not a local file).
std::optional<QUrl> resolvedFolder(const QUrl& folder);

// Where the rescue image of disk goes in folder (already resolved): the
// disk's display name and the report's serial (else the disk identifier),
// made safe as a file name, followed by " rescue.img". The engine puts the
// map file beside it with ".map" appended.
QUrl rescueImageURL(const QUrl& folder, const Disk& disk, const Report* report);

// Whether character (one user-perceived character) equals one of the
// characters of set; canonically equivalent characters are equal.
bool isFileNameUnsafe(const QString& character, const QString& set);

// Text made safe as a file name: each user-perceived character that is one of
// `unsafe` (as isFileNameUnsafe says), carries one of them, is a line break,
// or (with replaceControls) holds a control character other than the tab
// becomes one "-"; then tabs and spaces are trimmed from both ends.
QString safeFileName(const QString& text, const QString& unsafe, bool replaceControls);

}  // namespace platterly::app
