#include "present/rescue_screen.h"

#include <algorithm>
#include <cmath>

#include "core/formatters.h"
#include "present/components.h"
#include "present/session_common.h"
#include "present/text.h"

namespace platterly::app::present {

namespace {

using Pass = RescueSession::Pass;

int Index(Pass pass) { return static_cast<int>(pass); }

}  // namespace

RescueState RescueStateOf(const RescueSession& s) {
  return {s.phase(),      s.step(),   s.pass(),    s.cells(),   s.activeCell(),
          s.rescued(),    s.bad(),    s.total(),   s.percent(), s.bytesPerSecond(),
          s.etaSeconds(), s.result(), s.outcome(), s.savedMap()};
}

PassRow::State PassState(const RescueState& state, Pass pass) {
  // Only a result with nothing left untried has run every pass; a stopped
  // run's result finishes the session too, after the pass it was in.
  if (state.phase.kind() == SessionPhase::Case::finished && state.result && state.result->complete) {
    return PassRow::State::done;
  }
  if (!state.pass) return PassRow::State::pending;
  if (Index(pass) < Index(*state.pass)) return PassRow::State::done;
  if (Index(pass) > Index(*state.pass)) return PassRow::State::pending;
  return state.phase.IsRunning() ? PassRow::State::active : PassRow::State::stopped;
}

QString PassTitle(Pass pass) {
  switch (pass) {
    case Pass::copy: return QStringLiteral("Copy the readable parts");
    case Pass::reverse: return QStringLiteral("Read what was skipped");
    case Pass::scrape: return QStringLiteral("Read damaged areas sector by sector");
    case Pass::retry: return QStringLiteral("Try unreadable sectors again");
  }
  return {};
}

QString PassDetail(Pass pass) {
  switch (pass) {
    case Pass::copy:
      return QStringLiteral(
          "Fast, in large blocks. After an error Platterly jumps ahead, so one damaged area "
          "doesn’t hold up the rest.");
    case Pass::reverse: return QStringLiteral("The skipped areas, from the other side.");
    case Pass::scrape: return QStringLiteral("Every sector that can still be read is saved.");
    case Pass::retry: return QStringLiteral("Sometimes a sector reads on a later try.");
  }
  return {};
}

PassRowLook PassRowOf(const PassRow& row) {
  PassRowLook look;
  look.row = row;
  look.title = PassTitle(row.pass);
  switch (row.state) {
    case PassRow::State::pending:
      look.icon = Icon::circle;
      look.iconColor = ColorRole::tertiary;
      look.titleColor = ColorRole::secondary;
      break;
    case PassRow::State::active:
      look.icon = std::nullopt;
      look.iconColor = ColorRole::secondary;
      look.semibold = true;
      look.detail = PassDetail(row.pass);
      look.highlighted = true;
      break;
    case PassRow::State::stopped:
      look.icon = Icon::pauseCircle;
      look.iconColor = ColorRole::secondary;
      break;
    case PassRow::State::done:
      look.icon = Icon::checkCircle;
      look.iconColor = ColorRole::healthGood;
      break;
  }
  return look;
}

QString AbbreviateHome(const QString& path, const QString& home) {
  QString base = home;
  while (base.size() > 1 && base.endsWith(u'/')) base.chop(1);
  if (base.isEmpty() || base == u"/") return path;
  if (path == base) return QStringLiteral("~");
  if (path.startsWith(base + u'/')) return u'~' + path.mid(base.size());
  return path;
}

VerdictWord RescueHeadline(const RescueResult& r, RescueOutcome outcome) {
  if (outcome == RescueOutcome::saveFailed) return {QStringLiteral("NOT SAVED"), ColorRole::healthBad};
  if (outcome == RescueOutcome::runFailed || outcome == RescueOutcome::saveFailedKept) {
    return {QStringLiteral("FAILED"), ColorRole::healthCaution};
  }
  if (!r.complete) return {QStringLiteral("STOPPED"), ColorRole::secondary};
  if (r.badBytes == 0) return {QStringLiteral("ALL RESCUED"), ColorRole::healthGood};
  return {QStringLiteral("RESCUED"), ColorRole::healthCaution};
}

namespace {

QString RescuedPercentText(std::int64_t rescued, std::int64_t disk, const QLocale& given) {
  QLocale locale = given;
  locale.setNumberOptions(locale.numberOptions() | QLocale::OmitGroupSeparator);
  if (disk <= 0) return locale.toString(0.0, 'f', 1);
  const double p = static_cast<double>(rescued) * 100 / static_cast<double>(disk);
  const int digits = rescued < disk && p >= 99.9 ? 3 : 1;
  const double scale = std::pow(10.0, digits);
  double value = std::floor(p * scale) / scale;
  // One byte short of a terabyte is 99.9999999999 %: the cut keeps 99.999,
  // and the floor of a product that rounds up to a whole 100 must not either.
  if (rescued < disk) value = std::min(value, 100 - 1 / scale);
  return locale.toString(value, 'f', digits);
}

// "23.1 MB of 67.1 MB (34.3 %)".
QString RescuedFigures(std::int64_t rescued, std::int64_t disk, const QLocale& locale) {
  return FormatByteCount(rescued) + QStringLiteral(" of ") + FormatByteCount(disk) + QStringLiteral(" (") +
         RescuedPercentText(rescued, disk, locale) + QStringLiteral(" %)");
}

// The engine's errors of one run (RescueErrors), each a line of its own.
QStringList ErrorLines(const QString& text) { return RescueErrors(DeviceText(text)); }

// Where a new rescue, or a copy of an image and its map, can go when a
// folder could not take them, by what kept it from that: a full folder is
// not a failing disk.
QString FolderThatTakesIt(FolderTrouble trouble, std::int64_t diskBytes) {
  switch (trouble) {
    case FolderTrouble::full:
      return QStringLiteral("a folder with room for ") + FormatByteCount(diskBytes);
    case FolderTrouble::tooLarge:
      return QStringLiteral("a folder on a disk whose file system takes a file of ") + FormatByteCount(diskBytes);
    case FolderTrouble::readOnly:
    case FolderTrouble::other:
      break;
  }
  return QStringLiteral("a folder on a healthy disk");
}

// What kept the folder from going on with the earlier runs' image.
QString FolderTroubleSentence(FolderTrouble trouble, std::int64_t diskBytes) {
  switch (trouble) {
    case FolderTrouble::readOnly: return QStringLiteral("The folder has become read-only.");
    case FolderTrouble::full: return QStringLiteral("The folder’s disk is full.");
    case FolderTrouble::tooLarge:
      return QStringLiteral("The folder’s file system takes no file of ") + FormatByteCount(diskBytes) +
             QStringLiteral(", the size of the image.");
    case FolderTrouble::other: break;
  }
  return QStringLiteral("The folder could not take the image and its map.");
}

// The disk that went away in the same run, when its sentence came first
// among the engine's errors; none otherwise.
std::optional<QString> GoneDisk(const QString& failure, const QString& diskId) {
  if (!DriveWentAway(failure)) return std::nullopt;
  return DeviceText(diskId);
}

// A way on that needs the disk back first: "Reconnect sdb first. Make
// room …"; unchanged without one.
QString AfterReconnecting(const QString& way, const std::optional<QString>& gone) {
  if (!gone) return way;
  return QStringLiteral("Reconnect ") + *gone + QStringLiteral(" first. ") + way;
}

// What the folder did, after the disk that went away in the same run, if
// one did: "sdb went away during the rescue, and the folder’s disk is
// full."
QString WithGoneDisk(const QString& folderSentence, const std::optional<QString>& gone) {
  if (!gone || folderSentence.isEmpty()) return folderSentence;
  return *gone + QStringLiteral(" went away during the rescue, and ") + folderSentence.at(0).toLower() +
         folderSentence.mid(1);
}

// How to go on from the image and map kept in a folder that failed: in
// that folder once it can take them, or from a copy of both. With nothing
// in them (kept false), a copy of nothing is no way on: a new rescue
// elsewhere is.
QString GoOnFromKeptImage(FolderTrouble trouble, std::int64_t diskBytes, bool kept = true) {
  const QString copy = kept ? QStringLiteral("copy the image and its map together to ") +
                                  FolderThatTakesIt(trouble, diskBytes) +
                                  QStringLiteral(", then choose “Rescue copy …” and that folder to continue there.")
                            : QStringLiteral("choose “Rescue copy …” and ") + FolderThatTakesIt(trouble, diskBytes) +
                                  QStringLiteral(" to start again there.");
  switch (trouble) {
    case FolderTrouble::readOnly:
      return QStringLiteral("Make the folder writable again and choose Continue – or ") + copy;
    case FolderTrouble::full:
      return QStringLiteral("Make room on the folder’s disk and choose Continue – or ") + copy;
    case FolderTrouble::tooLarge:
    case FolderTrouble::other:
      break;
  }
  return capitalized(copy);
}

// The card's sentence where the folder could not take the image or its map
// and nothing is kept there to go on from; after a disk that went away in
// the same run, that too, and the way on once it is back.
QString NotSavedSentence(FolderTrouble trouble, std::int64_t diskBytes,
                         const std::optional<QString>& gone = std::nullopt) {
  return WithGoneDisk(QStringLiteral("The image and map could not be saved"), gone) +
         (gone ? QStringLiteral(" – reconnect ") + *gone + QStringLiteral(", then run the rescue again into ")
               : QStringLiteral(" – run the rescue again into ")) +
         FolderThatTakesIt(trouble, diskBytes) + u'.';
}

}  // namespace

QString RescuePercentText(const RescueResult& r, const QLocale& locale) {
  return RescuedPercentText(r.rescuedBytes, r.diskBytes, locale);
}

QString SettledPercentText(std::int64_t rescued, std::int64_t bad, std::int64_t disk, double percent,
                           const QLocale& locale) {
  if (disk <= 0) return PercentText(percent, locale);
  return RescuedPercentText(SaturatingAdd(rescued, bad), disk, locale) + QStringLiteral(" %");
}

namespace {

// An engine's sentence as the first of the card's: device text, its first
// letter upper-cased unless it begins with the disk's identifier ("sdb went
// away …"), ending in a full stop.
QString Sentence(const QString& text, const QString& diskId) {
  QString sentence = capitalized(DeviceText(text).trimmed(), diskId);
  if (sentence.isEmpty()) return sentence;
  if (!sentence.endsWith(u'.') && !sentence.endsWith(u'!') && !sentence.endsWith(u'?')) sentence += u'.';
  return sentence;
}

// The engine's advice to a disk that went away is the command line's: in
// the app the way on is the sheet's Continue.
QString AppAdvice(QString sentence) {
  return sentence.replace(QStringLiteral("run the same command to continue"),
                          QStringLiteral("choose Continue"));
}

}  // namespace

QString RescueSummary(const RescueResult& r, RescueOutcome outcome, const QString& failure,
                      const QString& diskId, const QLocale& locale) {
  const QString figures = RescuedFigures(r.rescuedBytes, r.diskBytes, locale);
  // The figures are those of the map as last saved: after a failure they
  // may be less than the run read, and they are what the image holds,
  // which fits that map (the engine flushed the image before it saved it).
  const FolderTrouble trouble = FolderTroubleOf(failure);
  // A disk that went away in the same run must be back for any way on.
  const std::optional<QString> gone = GoneDisk(failure, diskId);
  if (outcome == RescueOutcome::saveFailedKept) {
    const bool kept = HoldsAnything(r);
    return WithGoneDisk(FolderTroubleSentence(trouble, r.diskBytes), gone) +
           (kept ? QStringLiteral(" The image and its map as last saved are still in it: ") + figures +
                       QStringLiteral(" rescued.")
                 : QStringLiteral(" Nothing of the disk had been saved in it yet.")) +
           u' ' + AfterReconnecting(GoOnFromKeptImage(trouble, r.diskBytes, kept), gone);
  }
  if (outcome == RescueOutcome::saveFailed) {
    return NotSavedSentence(trouble, r.diskBytes, gone) + QStringLiteral(" Nothing was saved.");
  }
  if (outcome == RescueOutcome::runFailed) {
    // The first of the engine's errors; a save that failed with it is the
    // failure line's.
    QString what = AppAdvice(Sentence(ErrorLines(failure).value(0), diskId));
    if (what.isEmpty()) what = AppAdvice(Sentence(r.verdict, diskId));
    return what + QStringLiteral(" Saved so far: ") + figures + u'.';
  }
  QString text = figures + QStringLiteral(" saved");
  if (!r.complete) {
    text += QStringLiteral(". Start the rescue again with the same folder to continue.");
  } else if (r.badBytes == 0) {
    text += QStringLiteral(" – every sector could be read.");
  } else {
    text += QStringLiteral(". ") + FormatByteCount(r.badBytes) +
            QStringLiteral(" could not be read; files there are damaged, everything else is "
                           "intact.");
  }
  return text;
}

QString BadAreasText(const RescueResult& r) {
  if (r.badAreas.empty()) return {};
  const std::size_t shown = std::min<std::size_t>(r.badAreas.size(), 4);
  QStringList parts;
  for (std::size_t i = 0; i < shown; ++i) {
    parts << QStringLiteral("at ") + FormatByteCount(r.badAreas[i].offset) + QStringLiteral(" (") +
                 FormatByteCount(r.badAreas[i].bytes) + u')';
  }
  QString text = QStringLiteral("Unreadable: ") + parts.join(QStringLiteral(", "));
  const std::int64_t more = SaturatingSub(r.badAreasTotal, static_cast<std::int64_t>(shown));
  if (more >= 1) text += QStringLiteral(" and ") + QString::number(more) + QStringLiteral(" more");
  return text;
}

RescueCardLook RescueCard(const RescueState& state, const QString& diskId, std::int64_t diskBytes,
                          const QString& image, const QLocale& locale, const PlatformTexts& texts) {
  RescueCardLook card;
  const FolderTrouble trouble = FolderTroubleOf(state.phase.message());
  if (state.outcome == RescueOutcome::continuationFailed) {
    // The folder failed before this run read anything, and the image and
    // map of the runs before it are still there: what they hold, from the
    // map, and how to go on from them.
    card.headline = {QStringLiteral("FAILED"), ColorRole::healthCaution};
    card.summary = FolderTroubleSentence(trouble, diskBytes) +
                   QStringLiteral(" The image and map of the earlier runs are still in it");
    if (state.savedMap && !state.savedMap->problem) {
      card.summary += QStringLiteral(": ") + RescuedFigures(state.savedMap->rescued, diskBytes, locale) +
                      QStringLiteral(" rescued.");
    } else {
      card.summary += QStringLiteral(", but their map could not be read.");
    }
    // The way on, in view with the card, as the note beside the image says it.
    card.summary += u' ' + GoOnFromKeptImage(trouble, diskBytes);
    card.showButton = PlatformText(texts.showInFileManager);
    if (state.savedMap && state.savedMap->rescued >= 1) card.openButton = QStringLiteral("Open the image");
    card.openHelp = QStringLiteral("Mounts the image read-only, so you can copy files off it");
    card.image = image;
    return card;
  }
  if (!state.result) {
    // The folder failed before the engine's result: the engine removed what
    // it had begun, so there is no image to show or open. Whether it did is
    // known once the map beside the image was looked for.
    card.headline = {QStringLiteral("NOT SAVED"), ColorRole::healthBad};
    card.summary = NotSavedSentence(trouble, diskBytes);
    if (state.savedMap && !state.savedMap->found && !state.savedMap->problem) {
      card.summary += QStringLiteral(" Nothing was saved.");
    }
    return card;
  }
  const RescueResult& r = *state.result;
  card.headline = RescueHeadline(r, state.outcome);
  card.summary = RescueSummary(r, state.outcome, state.phase.message(), diskId, locale);
  if (QString areas = BadAreasText(r); !areas.isEmpty()) card.badAreas = areas;
  card.showButton = PlatformText(texts.showInFileManager);
  if (r.rescuedBytes >= 1) card.openButton = QStringLiteral("Open the image");
  card.openHelp = QStringLiteral("Mounts the image read-only, so you can copy files off it");
  card.image = r.image;
  return card;
}

RescueLook RescueScreen(const Disk& disk, const RescueState& state, const QString& image,
                        const QString& home, const QLocale& locale, const PlatformTexts& texts) {
  RescueLook look;
  look.title = QStringLiteral("Rescue copy");
  look.percent = SettledPercentText(state.rescued, state.bad, state.total, state.percent, locale);
  look.amount = QStringLiteral("of ") +
                FormatByteCount(state.total > 0 ? state.total : disk.sizeBytes) +
                QStringLiteral(" settled");
  switch (state.outcome) {
    case RescueOutcome::continuationFailed:
      // The map the earlier runs saved, as the next run takes it up.
      look.mapSource = RescueMapSource::savedMap;
      look.cells = CellsOrPlaceholder(state.savedMap ? state.savedMap->cells : std::vector<Cell>{});
      if (state.savedMap && !state.savedMap->problem) {
        look.percent = SettledPercentText(state.savedMap->rescued, state.savedMap->bad, disk.sizeBytes, 0, locale);
      }
      break;
    case RescueOutcome::saveFailed:
    case RescueOutcome::saveFailedKept:
    case RescueOutcome::runFailed:
      // What was read is not what was saved: the map beside the image says
      // what the image holds.
      look.mapSource = RescueMapSource::savedMap;
      look.cells = CellsOrPlaceholder(state.savedMap ? state.savedMap->cells : std::vector<Cell>{});
      look.mapLabels = {{Cell::partial, QStringLiteral("Partly saved")},
                        {Cell::untried, QStringLiteral("Not saved")}};
      break;
    case RescueOutcome::complete:
      look.mapSource = RescueMapSource::result;
      look.cells = CellsOrPlaceholder(state.cells);
      break;
    default:
      look.cells = CellsOrPlaceholder(state.cells);
      break;
  }
  if (look.mapSource == RescueMapSource::savedMap && state.savedMap && state.savedMap->problem) {
    look.mapNote = NoteLine{Icon::warningTriangle, ColorRole::healthCaution,
                            QStringLiteral("The map saved beside the image could not be read: ") +
                                DeviceText(*state.savedMap->problem),
                            ColorRole::secondary};
  }
  look.activeCell = state.activeCell;

  // The figures of a run that failed before reading are those of the map
  // it would have continued from.
  const bool kept = state.outcome == RescueOutcome::continuationFailed && state.savedMap &&
                    !state.savedMap->problem;
  const std::int64_t rescued = kept ? state.savedMap->rescued : state.rescued;
  const std::int64_t bad = kept ? state.savedMap->bad : state.bad;
  look.figures.push_back({QStringLiteral("Rescued"), FormatByteCount(rescued), ColorRole::primary});
  look.figures.push_back({QStringLiteral("Unreadable"), FormatByteCount(bad),
                          bad != 0 ? ColorRole::healthBad : ColorRole::healthGood});
  AddTimeTiles(look.figures, state.result ? std::optional(state.result->durationSeconds) : std::nullopt,
               state.bytesPerSecond, state.etaSeconds);

  look.passesTitle = QStringLiteral("Passes");
  for (Pass pass : RescueSession::kAllPasses) {
    look.passes.push_back(PassRowOf({pass, PassState(state, pass)}));
  }
  if (state.phase.IsRunning() && state.step && !state.pass) look.stepMessage = DeviceText(*state.step);

  look.explanationTitle = QStringLiteral("How it works");
  look.explanation = QStringLiteral("Platterly only reads ") + diskName(disk) +
                     QStringLiteral(
                         ". Everything readable goes to the image, unreadable sectors stay "
                         "empty. Its volumes are unmounted while the copy runs.");
  const FolderTrouble trouble = FolderTroubleOf(state.phase.message());
  // The size the card names too: the engine's, once it gave a result.
  const std::int64_t imageBytes = state.result ? state.result->diskBytes : disk.sizeBytes;
  const std::optional<QString> gone = GoneDisk(state.phase.message(), disk.id);
  if (state.outcome == RescueOutcome::continuationFailed || state.outcome == RescueOutcome::saveFailedKept) {
    const bool kept = state.outcome == RescueOutcome::continuationFailed || HoldsAnything(*state.result);
    look.resumeNote = {Icon::warningTriangle, ColorRole::healthCaution,
                       AfterReconnecting(GoOnFromKeptImage(trouble, imageBytes, kept), gone), ColorRole::primary};
  } else if (NotSavedInFolder(state.outcome)) {
    // Nothing is there to go on from: a new rescue into a folder that fits
    // the cause.
    look.resumeNote = {Icon::warningTriangle, ColorRole::healthCaution,
                       QStringLiteral("This folder could not take the image and its map. ") +
                           AfterReconnecting(QStringLiteral("Start the rescue again with “Rescue copy …” and "
                                                            "choose ") +
                                                 FolderThatTakesIt(trouble, imageBytes) + u'.',
                                             gone),
                       ColorRole::primary};
  } else {
    look.resumeNote = {Icon::retryCircle, ColorRole::primary,
                       QStringLiteral("You can stop at any time. Start the rescue again with the "
                                      "same folder and it continues where it stopped."),
                       ColorRole::primary};
  }
  look.imageTitle = QStringLiteral("Image");
  look.imagePath = AbbreviateHome(image, home);
  if (state.result || state.outcome == RescueOutcome::folderFailed ||
      state.outcome == RescueOutcome::continuationFailed) {
    look.card = RescueCard(state, disk.id, disk.sizeBytes, image, locale, texts);
  }
  if (state.phase.IsFailed()) {
    // The engine's errors each on a line of their own; after a run that
    // failed after its result, or a disk that went away before a save
    // failed, the card says the first.
    QStringList lines = ErrorLines(state.phase.message());
    const bool said = state.outcome == RescueOutcome::runFailed ||
                      (gone && (state.outcome == RescueOutcome::saveFailed ||
                                state.outcome == RescueOutcome::saveFailedKept));
    if (said && !lines.isEmpty()) lines.removeFirst();
    if (!lines.isEmpty()) look.failure = lines.join(u'\n');
  }
  look.outcomeFirst = state.outcome == RescueOutcome::saveFailed || state.outcome == RescueOutcome::saveFailedKept ||
                      state.outcome == RescueOutcome::runFailed ||
                      state.outcome == RescueOutcome::folderFailed ||
                      state.outcome == RescueOutcome::continuationFailed ||
                      state.outcome == RescueOutcome::failed;
  return look;
}

}  // namespace platterly::app::present
