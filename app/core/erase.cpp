#include "core/erase.h"

#include <QTextBoundaryFinder>

#include "core/formatters.h"

namespace platterly::app {

namespace {

struct ChoiceInfo {
  const char* raw;
  const char* title;
  const char* scheme;
  int longest_name;
};

constexpr std::array<ChoiceInfo, 4> kChoices = {{
    {"exfat", "exFAT", "Master Boot Record", 11},
    {"apfs", "APFS", "GUID", 63},
    {"hfs", "Mac OS Extended (Journaled)", "GUID", 63},
    {"fat32", "MS-DOS (FAT32)", "Master Boot Record", 11},
}};

const ChoiceInfo& Info(FileSystemChoice c) { return kChoices[static_cast<std::size_t>(c)]; }

// Spaces here are every Unicode space separator and the tab.
bool IsSpaceOrTab(QChar ch) { return ch == u'\t' || ch.category() == QChar::Separator_Space; }

QString TrimSpacesAndTabs(const QString& text) {
  qsizetype begin = 0;
  qsizetype end = text.size();
  while (begin < end && IsSpaceOrTab(text[begin])) ++begin;
  while (end > begin && IsSpaceOrTab(text[end - 1])) --end;
  return text.mid(begin, end - begin);
}

// User-perceived characters (grapheme clusters): "é" written as e plus a
// combining accent is one.
int CountCharacters(const QString& text) {
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
  int n = 0;
  while (finder.toNextBoundary() != -1) ++n;
  return n;
}

const QString kNotAllowed = QStringLiteral("The name contains a character that is not allowed.");

}  // namespace

std::optional<FileSystemChoice> FileSystemChoice::FromRawValue(const QString& raw) {
  for (Value v : kAllCases) {
    if (raw == QLatin1String(kChoices[static_cast<std::size_t>(v)].raw)) return FileSystemChoice(v);
  }
  return std::nullopt;
}

QString FileSystemChoice::rawValue() const { return QLatin1String(Info(*this).raw); }
QString FileSystemChoice::title() const { return QLatin1String(Info(*this).title); }
QString FileSystemChoice::scheme() const { return QLatin1String(Info(*this).scheme); }
int FileSystemChoice::LongestName() const { return Info(*this).longest_name; }

std::optional<QString> FormatOptions::validationMessage() const {
  if (TrimSpacesAndTabs(name).isEmpty()) return QStringLiteral("The volume needs a name.");
  // exFAT keeps its label in UTF-16 units, which is what a QString counts
  // (a character outside the Basic Multilingual Plane takes two, and so
  // does a letter with a separate accent); elsewhere the limit is in
  // characters as a person sees them.
  const int length = fileSystem == FileSystemChoice::exfat ? static_cast<int>(name.size())
                                                           : CountCharacters(name);
  if (length > fileSystem.LongestName()) {
    return fileSystem.title() + QStringLiteral(" names have at most ") +
           QString::number(fileSystem.LongestName()) + QStringLiteral(" characters.");
  }
  if (name.startsWith(u'-')) return kNotAllowed;
  // Every character that matters here is in the Basic Multilingual Plane, so
  // UTF-16 units stand for code points; a surrogate is above 127 either way.
  // A bidirectional control counts as a control character: in a label it
  // would turn around the words that every program prints after it.
  for (QChar ch : name) {
    if (ch == u'/' || ch == u':' || ch == u'\\' || ch.category() == QChar::Other_Control ||
        IsBidiControl(ch.unicode())) {
      return kNotAllowed;
    }
  }
  if (fileSystem == FileSystemChoice::fat32) {
    static const QString kFat32Refused = QStringLiteral("\"*+,.;<=>?[]|");
    for (QChar ch : name) {
      if (ch.unicode() > 127 || kFat32Refused.contains(ch)) {
        return QStringLiteral(
            "MS-DOS (FAT32) names may only use letters, digits, spaces and a few symbols.");
      }
    }
    // FAT does not take a name that begins with a blank.
    if (name.startsWith(u' ')) return QStringLiteral("MS-DOS (FAT32) names cannot begin with a space.");
  }
  return std::nullopt;
}

size_t qHash(const FormatOptions& options, size_t seed) {
  return qHashMulti(seed, static_cast<int>(FileSystemChoice::Value(options.fileSystem)),
                    options.name);
}

double WipePlan::EstimatedSeconds() const {
  const double rate = disk.kind == Disk::Kind::hdd ? 150'000'000.0 : 30'000'000.0;
  return static_cast<double>(disk.sizeBytes) / rate;
}

QString WipePlan::summary() const {
  QString text = QStringLiteral("Platterly overwrites all ") + FormatByteCount(disk.sizeBytes) +
                 QStringLiteral(
                     " with zeros, reads it back to check, formats it as exFAT and writes an "
                     "erasure certificate. Everything on ") +
                 Isolated(DeviceText(disk.displayName())) + QStringLiteral(" is lost");
  if (auto volumes = disk.volumeSummary()) text += QStringLiteral(": ") + DeviceText(*volumes);
  text += QStringLiteral(". That takes about ") + formatDuration(EstimatedSeconds()) + u'.';
  if (disk.kind != Disk::Kind::hdd) {
    text += QStringLiteral(
        " SSDs, sticks and cards keep spare cells overwriting cannot reach – the certificate "
        "says so.");
  }
  return text;
}

}  // namespace platterly::app
