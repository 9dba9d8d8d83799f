// What the erase options sheet, the format view and the important-disk
// confirmation show: texts, colours, icons and the enabled state of their
// buttons, from the disk, the options being edited, the format session and
// what the user typed.
#pragma once

#include <QString>

#include <optional>
#include <vector>

#include "core/erase.h"
#include "core/erase_sessions.h"
#include "core/operation.h"
#include "core/platform_texts.h"
#include "core/records.h"
#include "present/colors.h"
#include "present/icons.h"

namespace platterly::app::present {

// --- The erase options sheet -----------------------------------------------------------

// The file systems the picker offers, in its order: all four where the Mac
// file systems can be made, else exFAT and MS-DOS (FAT32).
std::vector<FileSystemChoice> OfferedFileSystems(const PlatformTexts& texts = hostPlatformTexts());
// What a file system is good for, shown under the form while the name is
// valid.
QString FileSystemExplanation(FileSystemChoice choice,
                              const PlatformTexts& texts = hostPlatformTexts());

struct EraseSheet {
  Icon diskIcon;         // by the disk's kind
  QString title;         // "Erase <name>?"
  QString lead;          // what erasing does
  std::optional<QString> onItNow;  // "On it now: " and the volumes
  QString scheme;        // of the chosen file system
  QString note;          // the validation message, else the explanation
  ColorRole noteColor;   // healthBad for a validation message, else secondary
  bool eraseEnabled;     // "Erase …" only for valid options
  bool operator==(const EraseSheet&) const = default;
};
EraseSheet EraseSheetFor(const Disk& disk, const FormatOptions& options,
                         const PlatformTexts& texts = hostPlatformTexts());

// The final question: "Erase <name> now?" and what becomes of the disk,
// with the name exactly as typed.
struct EraseConfirmation {
  QString title;
  QString message;
  bool operator==(const EraseConfirmation&) const = default;
};
EraseConfirmation EraseConfirmationFor(const Disk& disk, const FormatOptions& options);

// --- The format view ---------------------------------------------------------------------

struct FormatView {
  enum class Kind { working, finished, failed };
  Kind kind = Kind::working;
  std::optional<Icon> icon;  // finished: check; failed: warning
  ColorRole iconColor = ColorRole::secondary;
  QString headline;  // finished: "Erased"
  QString text;      // the step, the result sentence, or the failure's beginning
  // failed, when the failure is longer than its beginning (SummarizeFailure):
  // all of it, behind "Show the whole message".
  std::optional<QString> whole;
  bool operator==(const FormatView&) const = default;
};
FormatView FormatViewFor(const Disk& disk, const SessionPhase& phase,
                         const std::optional<QString>& step,
                         const std::optional<FormatResult>& result);

// --- The important-disk confirmation ---------------------------------------------------

struct ImportantDiskSheet {
  QString heading;       // the disk's name and why it is important
  QString message;       // confirmationMessage
  QString expectedName;  // what has to be typed
  QString placeholder;   // "Type “<name>”"
  QString confirm;       // the operation's title and " Anyway"
  // The disk holds the running system where the engine never erases it:
  // the message says why, and nothing can be typed or confirmed.
  bool refused = false;
  bool operator==(const ImportantDiskSheet&) const = default;
};
ImportantDiskSheet ImportantDiskSheetFor(const Operation& operation,
                                         const PlatformTexts& texts = hostPlatformTexts());
// The destructive button's rule: the typed text without spaces and tabs at
// either end equals the expected name, letter case and all (canonically
// equivalent texts are equal).
bool ImportantNameMatches(const QString& typed, const QString& expected);

}  // namespace platterly::app::present
