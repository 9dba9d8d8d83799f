#include "core/rescue_session.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <cmath>
#include <limits>

namespace platterly::app {

namespace {

// A cell index from a fraction of the disk times the cell count, computed in
// doubles; clamped before the conversion, since engine numbers far outside
// the disk would make the conversion undefined.
int CellIndex(double x, int count) {
  if (!(x >= 0)) return 0;  // also NaN
  if (x >= count - 1) return count - 1;
  return static_cast<int>(x);  // toward zero
}

}  // namespace

std::optional<RescueSession::Pass> RescueSession::ParsePass(const QString& text) {
  for (Pass p : kAllPasses) {
    if (text == rawValue(p)) return p;
  }
  return std::nullopt;
}

QString RescueSession::rawValue(Pass pass) {
  switch (pass) {
    case Pass::copy:
      return QStringLiteral("copy");
    case Pass::reverse:
      return QStringLiteral("reverse");
    case Pass::scrape:
      return QStringLiteral("scrape");
    case Pass::retry:
      return QStringLiteral("retry");
  }
  return {};
}

void RescueSession::setPosition(const std::optional<std::int64_t>& v) {
  if (AssignChanged(position_, v)) Q_EMIT positionChanged();
}
void RescueSession::setPass(const std::optional<Pass>& v) {
  if (AssignChanged(pass_, v)) Q_EMIT passChanged();
}
void RescueSession::setBad(std::int64_t v) {
  if (AssignChanged(bad_, v)) Q_EMIT badChanged();
}
void RescueSession::setReadErrors(std::int64_t v) {
  if (AssignChanged(readErrors_, v)) Q_EMIT readErrorsChanged();
}
void RescueSession::setResult(const std::optional<RescueResult>& v) {
  if (AssignChanged(result_, v)) Q_EMIT resultChanged();
}
void RescueSession::setSavedMap(const std::optional<SavedRescueMap>& v) {
  if (AssignChanged(savedMap_, v)) Q_EMIT savedMapChanged();
}

void RescueSession::start(Time at, const QString& image) {
  image_ = image;
  ResetMap();
  setPass(std::nullopt);
  setResult(std::nullopt);
  setSavedMap(std::nullopt);
  setPosition(std::nullopt);
  setBad(0);
  setReadErrors(0);
  BeginRun(at);
}

void RescueSession::handle(const EngineEvent& event, Time at) {
  switch (event.type) {
    case EngineEvent::Kind::step:
      setStep(event.message);
      break;
    case EngineEvent::Kind::progress:
      HandleProgress(event);
      break;
    case EngineEvent::Kind::result:
      if (event.rescue && TakesResult()) HandleResult(*event.rescue, at);
      break;
    case EngineEvent::Kind::error:
      HandleErrorEvent(event, at);
      break;
    case EngineEvent::Kind::unknown:
      break;
  }
}

void RescueSession::HandleProgress(const EngineEvent& event) {
  // "finished" after the last pass names no pass: the last one stays.
  if (event.phase) {
    if (auto p = ParsePass(*event.phase)) setPass(p);
  }
  ApplyMapProgress(event, SpeedRule::clearWhenAbsent);
  // The map and the position being read come together.
  if (event.map) setPosition(event.position.value_or(0));
  // The engine leaves zero counters out.
  setBad(event.badBytes.value_or(0));
  setReadErrors(event.readErrors.value_or(0));
}

void RescueSession::HandleResult(const RescueResult& record, Time at) {
  setResult(record);
  setDone(record.rescuedBytes);
  setBad(record.badBytes);
  setTotal(record.diskBytes);
  // Unreadable bytes count as tried, so a complete rescue reaches 100 even
  // when areas stayed unreadable.
  if (record.diskBytes >= 1) {
    setPercent((static_cast<double>(record.rescuedBytes) + static_cast<double>(record.badBytes)) *
               100 / static_cast<double>(record.diskBytes));
  } else {
    setPercent(0);
  }
  setEtaSeconds(std::nullopt);
  setReadErrors(record.readErrors);
  if (record.complete) {
    const int count = cells().empty() ? 320 : static_cast<int>(cells().size());
    setCells(cells(record, count));
  }
  setPosition(std::nullopt);
  setPhase(SessionPhase::finished());
  setDuration(DurationAt(at));
}

FolderTrouble FolderTroubleOf(const QString& errors) {
  // A disk that went away is said first, before the save that failed
  // after it: the folder's words are in that one.
  const QStringList all = RescueErrors(errors);
  const QString error = all.value(DriveWentAway(errors) ? 1 : 0);
  if (error.contains(u"read-only file system")) return FolderTrouble::readOnly;
  if (error.startsWith(u"not enough free space for the image:") ||
      error.contains(u"no space left on device") || error.contains(u"disk quota exceeded")) {
    return FolderTrouble::full;
  }
  if (error.contains(u"file too large")) return FolderTrouble::tooLarge;
  return FolderTrouble::other;
}

QStringList RescueErrors(const QString& error) {
  static const QRegularExpression kFollowing(
      QStringLiteral(" (?=(?:saving the map|saving the image|writing the image): )"));
  QStringList errors;
  for (const QString& part : error.split(kFollowing)) {
    if (QString trimmed = part.trimmed(); !trimmed.isEmpty()) errors << trimmed;
  }
  return errors;
}

bool DriveWentAway(const QString& error) {
  return RescueErrors(error).value(0).contains(u" went away during the rescue");
}

bool NotSavedInFolder(RescueOutcome outcome) {
  return outcome == RescueOutcome::saveFailed || outcome == RescueOutcome::folderFailed;
}

bool IsFolderFailure(const QString& error, const QString& image) {
  // The engine's own words for a folder too small for a new image, and for
  // the image and map it could not write or save (the first save of a new
  // rescue comes before any result).
  for (const char16_t* prefix : {u"not enough free space for the image:", u"saving the map: ",
                                 u"saving the image: ", u"writing the image: "}) {
    if (error.startsWith(QStringView(prefix))) return true;
  }
  // A new image that could not be made, sized or handed to its owner: the
  // system's error about that very file ("truncate /media/STICK/x.img: file
  // too large" on FAT, "open …: read-only file system").
  if (image.isEmpty()) return false;
  for (const char16_t* op : {u"open ", u"truncate ", u"chown "}) {
    if (error.startsWith(QString::fromUtf16(op) + image + QStringLiteral(": "))) return true;
  }
  return false;
}

RescueOutcome RescueSession::outcome() const {
  if (!result_) {
    if (!phase().IsFailed()) return RescueOutcome::none;
    if (!IsFolderFailure(phase().message(), image_)) return RescueOutcome::failed;
    // A new image that failed is removed by the engine with its map; a
    // continued one stays, and its map with it.
    return savedMap_ && savedMap_->found ? RescueOutcome::continuationFailed : RescueOutcome::folderFailed;
  }
  // The engine's verdict of a save that failed: BAD with areas untried. A
  // rescue that saved everything and found bad sectors is complete. When
  // the disk went away in the same run, the error says that first, and the
  // folder's error after it decides as it does alone: the drive is to be
  // reconnected as well (the card says so), but the folder is what the
  // next run needs first.
  if (result_->level == HealthLevel::bad && !result_->complete) {
    // The figures are those of the map as last saved, and the image was
    // flushed before it: the same command goes on from them. A folder that
    // filled or turned read-only takes them again once it is mended.
    const FolderTrouble trouble = FolderTroubleOf(phase().message());
    const bool kept = HoldsAnything(*result_) || trouble == FolderTrouble::full ||
                      trouble == FolderTrouble::readOnly;
    return kept ? RescueOutcome::saveFailedKept : RescueOutcome::saveFailed;
  }
  // The engine writes its result and then the error that stopped the run.
  if (phase().IsFailed()) return RescueOutcome::runFailed;
  return result_->complete ? RescueOutcome::complete : RescueOutcome::stopped;
}

bool RescueSession::wantsSavedMap() const {
  const RescueOutcome o = outcome();
  return o == RescueOutcome::saveFailed || o == RescueOutcome::saveFailedKept || o == RescueOutcome::runFailed ||
         o == RescueOutcome::folderFailed;
}

std::optional<int> RescueSession::activeCell() const {
  if (!phase().IsRunning() || !position_ || total() <= 0 || cells().empty()) return std::nullopt;
  const int count = static_cast<int>(cells().size());
  const double x =
      static_cast<double>(count) * (static_cast<double>(*position_) / static_cast<double>(total()));
  return CellIndex(x, count);
}

std::vector<RescueSession::Cell> RescueSession::cells(const RescueResult& record, int count) {
  if (count <= 0) return {};
  std::vector<Cell> out(static_cast<std::size_t>(count), Cell::rescued);
  if (record.diskBytes <= 0) return out;
  const double disk = static_cast<double>(record.diskBytes);
  const double n = static_cast<double>(count);
  for (const RescueResult::Area& area : record.badAreas) {
    if (area.bytes <= 0) continue;
    const double offset = static_cast<double>(area.offset);
    const double last_byte = offset + static_cast<double>(area.bytes) - 1;
    // An area that lies wholly before the disk (a negative offset the engine
    // never writes) marks nothing; one that starts before it is drawn from
    // the first cell.
    if (last_byte < 0) continue;
    const int first = CellIndex(std::floor(offset / disk * n), count);
    const int last = CellIndex(std::floor(last_byte / disk * n), count);
    std::fill(out.begin() + first, out.begin() + last + 1, Cell::bad);
  }
  return out;
}

// --- Rescue image naming -------------------------------------------------------------

std::optional<QUrl> resolvedFolder(const QUrl& folder) {
  if (!folder.isLocalFile()) return std::nullopt;
  const QString canonical = QFileInfo(folder.toLocalFile()).canonicalFilePath();
  if (canonical.isEmpty()) return std::nullopt;
  QUrl url = QUrl::fromLocalFile(canonical);
  // A folder location ends in a slash, so that names resolve inside it.
  if (!url.path().endsWith(u'/')) url.setPath(url.path() + u'/');
  return url;
}

bool isFileNameUnsafe(const QString& character, const QString& set) {
  const QString wanted = character.normalized(QString::NormalizationForm_C);
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, set);
  qsizetype from = 0;
  while (finder.toNextBoundary() != -1) {
    const qsizetype to = finder.position();
    if (set.mid(from, to - from).normalized(QString::NormalizationForm_C) == wanted) return true;
    from = to;
  }
  return false;
}

namespace {

// Line breaks by their first code point: LF, VT, FF, CR, NEL, LS, PS.
bool IsLineBreak(const QString& character) {
  if (character.isEmpty()) return false;
  const char32_t first = character.toUcs4().value(0);
  return (first >= 0x0A && first <= 0x0D) || first == 0x85 || first == 0x2028 || first == 0x2029;
}

// A control character other than the tab (which counts as white space).
bool IsControl(const QString& character) {
  for (char32_t c : character.toUcs4()) {
    if ((c < 0x20 && c != u'\t') || (c >= 0x7F && c <= 0x9F)) return true;
  }
  return false;
}

// A separator that carries a combining mark is a character of its own and
// passes isFileNameUnsafe, yet it would still split the path: the whole
// character is replaced as well.
bool HasAnyOf(const QString& character, const QString& set) {
  for (QChar c : set) {
    if (character.contains(c)) return true;
  }
  return false;
}

bool IsTrimmedSpace(QChar c) {
  return c == u'\t' || c.category() == QChar::Separator_Space;
}

const QString kSeparators = QStringLiteral("/:\\");

}  // namespace

QString safeFileName(const QString& text, const QString& unsafe, bool replaceControls) {
  // One "-" per user-perceived character, so that CR LF gives one.
  QString name;
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
  qsizetype from = 0;
  while (finder.toNextBoundary() != -1) {
    const qsizetype to = finder.position();
    const QString character = text.mid(from, to - from);
    if (isFileNameUnsafe(character, unsafe) || HasAnyOf(character, unsafe) || IsLineBreak(character) ||
        (replaceControls && IsControl(character))) {
      name += u'-';
    } else {
      name += character;
    }
    from = to;
  }
  qsizetype begin = 0;
  qsizetype end = name.size();
  while (begin < end && IsTrimmedSpace(name[begin])) ++begin;
  while (end > begin && IsTrimmedSpace(name[end - 1])) --end;
  return name.mid(begin, end - begin);
}

QUrl rescueImageURL(const QUrl& folder, const Disk& disk, const Report* report) {
  // A disk without a model is shown by its identifier; the name then says
  // the identifier once, not twice.
  const QString shown = disk.displayName();
  QString base = (shown == disk.id ? QString() : shown) + u' ';
  if (report && report->serial && !report->serial->isEmpty()) {
    base += *report->serial;
  } else {
    base += disk.id;
  }

  // Path separators and line breaks become "-".
  QString name = safeFileName(base, kSeparators, /*replaceControls=*/false);
  // One pass from the left: three spaces in a row become two.
  name.replace(QStringLiteral("  "), QStringLiteral(" "));
  if (name.startsWith(u'.') || name.startsWith(u'-')) name.prepend(QStringLiteral("Rescue "));
  name += QStringLiteral(" rescue.img");

  return QUrl::fromLocalFile(QDir(folder.toLocalFile()).filePath(name));
}

}  // namespace platterly::app
