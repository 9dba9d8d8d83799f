/*
 * Builds the plain structs the erase screens draw from, with their texts, icons, colours and
 * button states. No state is kept between calls, so after an edit or a new session phase the
 * caller asks again and gets a complete new struct. Disk and engine text is cleaned through
 * DeviceText, while the volume name in the options is quoted as typed. ImportantDiskSheetFor
 * settles the name to type, and ImportantNameMatches then compares the user's typing with it.
 */
#include "present/erase_views.h"

#include "core/formatters.h"
#include "present/components.h"
#include "present/job_screen.h"
#include "present/text.h"

namespace platterly::app::present {

namespace {

// Unicode classes a tab as a control character, not as a space separator, so it needs its own
// test. A line feed is a control character too and stays; a no-break space is a separator and
// goes.
bool IsTrimmedSpace(QChar c) { return c == u'\t' || c.category() == QChar::Separator_Space; }

QString TrimSpacesAndTabs(const QString& text) {
  qsizetype begin = 0;
  qsizetype end = text.size();
  while (begin < end && IsTrimmedSpace(text[begin])) ++begin;
  while (end > begin && IsTrimmedSpace(text[end - 1])) --end;
  return text.mid(begin, end - begin);
}

// Engine text that may run over several lines: control characters go, line
// feeds stay.
QString DeviceLines(const QString& text) {
  // The split comes first because DeviceText would remove the line feeds with the other control
  // characters. Empty parts are kept, so a line feed at the end survives the join.
  QStringList lines = text.split(u'\n');
  for (QString& line : lines) line = DeviceText(line);
  return lines.join(u'\n');
}

}  // namespace

std::vector<FileSystemChoice> OfferedFileSystems(const PlatformTexts& texts) {
  if (texts.offersMacFileSystems) {
    return {FileSystemChoice::exfat, FileSystemChoice::apfs, FileSystemChoice::hfs,
            FileSystemChoice::fat32};
  }
  return {FileSystemChoice::exfat, FileSystemChoice::fat32};
}

QString FileSystemExplanation(FileSystemChoice choice, const PlatformTexts& texts) {
  switch (choice) {
    case FileSystemChoice::exfat:
      return PlatformText(texts.exfatExplanation);
    case FileSystemChoice::apfs:
      return QStringLiteral("Mac only. Best for SSDs and Time Machine on current macOS.");
    case FileSystemChoice::hfs:
      return QStringLiteral("Mac only. For older Macs and hard disks used with them.");
    case FileSystemChoice::fat32:
      return QStringLiteral(
          "Almost any device (cameras, TVs, car radios), but files only up to 4 GB.");
  }
  return {};
}

EraseSheet EraseSheetFor(const Disk& disk, const FormatOptions& options,
                         const PlatformTexts& texts) {
  EraseSheet sheet;
  sheet.diskIcon = DiskIcon(disk.kind);
  sheet.title = QStringLiteral("Erase ") + diskName(disk) + u'?';
  sheet.lead = QStringLiteral(
      "Erasing deletes everything on it and creates one new volume. This cannot be undone.");
  if (auto volumes = disk.volumeSummary()) {
    sheet.onItNow = QStringLiteral("On it now: ") + DeviceText(*volumes);
  }
  sheet.scheme = options.fileSystem.scheme();
  // One validation result sets the note, its colour and the button, so the three cannot disagree:
  // "ABCDEFGHIJKL" for FAT32 gives the length message, healthBad and a disabled button.
  const auto invalid = options.validationMessage();
  sheet.note = invalid ? *invalid : FileSystemExplanation(options.fileSystem, texts);
  sheet.noteColor = invalid ? ColorRole::healthBad : ColorRole::secondary;
  sheet.eraseEnabled = !invalid;
  return sheet;
}

// Nothing is validated here: the options should already have passed validationMessage, which
// refuses marks that could reorder this sentence. Spaces stay visible, so " CAM " is quoted with
// both of them.
EraseConfirmation EraseConfirmationFor(const Disk& disk, const FormatOptions& options) {
  const QString name = diskName(disk);
  return EraseConfirmation{
      QStringLiteral("Erase ") + name + QStringLiteral(" now?"),
      QStringLiteral("All data on ") + name + QStringLiteral(" (") + FormatByteCount(disk.sizeBytes) +
          QStringLiteral(") is deleted. It becomes ") + options.fileSystem.title() +
          QStringLiteral(" “") + options.name + QStringLiteral("”.")};
}

FormatView FormatViewFor(const Disk& disk, const SessionPhase& phase,
                         const std::optional<QString>& step,
                         const std::optional<FormatResult>& result) {
  FormatView view;
  const QString name = diskName(disk);
  switch (phase.kind()) {
    // A session that has not started yet looks like a running one without a step.
    case SessionPhase::Case::idle:
    case SessionPhase::Case::running:
      view.kind = FormatView::Kind::working;
      view.text = step ? DeviceText(*step) : QStringLiteral("Erasing ") + name + QStringLiteral(" …");
      break;
    case SessionPhase::Case::finished:
      view.kind = FormatView::Kind::finished;
      view.icon = Icon::checkCircle;
      view.iconColor = ColorRole::healthGood;
      view.headline = QStringLiteral("Erased");
      // The file system and name the engine reports, not the ones chosen.
      if (result) {
        view.text = name + QStringLiteral(" is now ") + DeviceText(result->label) +
                    QStringLiteral(" “") + Isolated(DeviceText(result->name)) +
                    QStringLiteral("” and ready to use.");
      }
      break;
    case SessionPhase::Case::failed: {
      view.kind = FormatView::Kind::failed;
      view.icon = Icon::warningTriangle;
      view.iconColor = ColorRole::healthCaution;
      // Up to 8 KB of the engine's error output: its beginning, as under
      // the other disk jobs' screens.
      const QString message = DeviceLines(phase.message());
      // Cleaning comes before shortening, so the cut is measured on the text that is shown, and
      // whole holds cleaned text too.
      const FailureSummary summary = SummarizeFailure(message);
      view.text = summary.shown;
      if (summary.cut) view.whole = message;
      break;
    }
  }
  return view;
}

ImportantDiskSheet ImportantDiskSheetFor(const Operation& operation, const PlatformTexts& texts) {
  const Disk& disk = operation.disk();
  ImportantDiskSheet sheet;
  const QString name = diskName(disk);
  const auto importance = disk.importance(texts);
  sheet.heading = name + u' ' + (importance ? DeviceText(*importance) : QStringLiteral("is important"));
  sheet.message = operation.title() + QStringLiteral(" destroys everything on it");
  if (auto volumes = disk.volumeSummary()) sheet.message += QStringLiteral(": ") + DeviceText(*volumes);
  sheet.message += QStringLiteral(". Type the volume's name to go on – this cannot be undone.");
  // What is shown is what can be typed: a control character in a volume
  // name could not be, nor the marks that set a name apart in a sentence
  // (importantVolumeName and plainDiskName leave neither). A volume name of
  // nothing else gives way to the disk's name, as a disk without such a
  // volume does, and that to its identifier.
  const auto volume = disk.importantVolumeName();
  sheet.expectedName = volume ? DeviceText(*volume) : plainDiskName(disk);
  // Isolated is applied to the placeholder alone. Marks inside expectedName would have to be typed
  // as well for the comparison to succeed.
  sheet.placeholder = QStringLiteral("Type “") + Isolated(sheet.expectedName) + QStringLiteral("”");
  sheet.confirm = operation.title() + QStringLiteral(" Anyway");
  // This comes last because it replaces the message built above. The heading and expected name
  // stay filled in, so a caller has to look at refused before it lets anyone confirm.
  if (!texts.erasesSystemDisk && disk.HoldsSystem()) {
    sheet.refused = true;
    sheet.message = QStringLiteral(
        "It cannot be erased while it holds the running system. To erase it, start the computer "
        "from another disk.");
  }
  return sheet;
}

// The typed side alone is trimmed, so expected has to arrive without spaces at its ends. It must
// not be empty either, since an empty field would then match.
bool ImportantNameMatches(const QString& typed, const QString& expected) {
  return TrimSpacesAndTabs(typed).normalized(QString::NormalizationForm_C) ==
         expected.normalized(QString::NormalizationForm_C);
}

}  // namespace platterly::app::present
