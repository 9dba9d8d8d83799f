#include "core/rescue_map.h"

#include <QCoreApplication>
#include <QFile>
#include <QMetaObject>
#include <QPointer>
#include <QThreadPool>

#include <cerrno>
#include <limits>

#include <sys/stat.h>

namespace platterly::app {

namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

// A number as ddrescue and the engine write them: decimal, or hexadecimal
// after "0x". No sign, no blanks; none when it does not fit 64 bits.
std::optional<std::int64_t> ParseNumber(QByteArrayView text) {
  int base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text = text.sliced(2);
  }
  if (text.isEmpty()) return std::nullopt;
  std::int64_t value = 0;
  for (char c : text) {
    int digit = -1;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    if (digit < 0) return std::nullopt;
    if (value > (kMax - digit) / base) return std::nullopt;
    value = value * base + digit;
  }
  return value;
}

// The blank-separated words of a line.
std::vector<QByteArrayView> Words(QByteArrayView line) {
  std::vector<QByteArrayView> words;
  qsizetype i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    const qsizetype start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    if (i > start) words.push_back(line.sliced(start, i - start));
  }
  return words;
}

QString LineProblem(int line, const char* what) {
  return QStringLiteral("line %1: %2").arg(line).arg(QLatin1String(what));
}

// What a cell's bytes were found to be, gathered over the areas that touch it.
enum Seen : unsigned char { kSeenBad = 1, kSeenFailed = 2, kSeenRescued = 4, kSeenUntried = 8 };

}  // namespace

std::expected<std::vector<Cell>, QString> SavedMapCells(QByteArrayView text, std::int64_t diskBytes,
                                                        int cells) {
  auto map = SavedMapOf(text, diskBytes, cells);
  if (!map) return std::unexpected(map.error());
  return std::move(map->cells);
}

std::expected<SavedRescueMap, QString> SavedMapOf(QByteArrayView text, std::int64_t diskBytes, int cells) {
  if (cells < 1) return SavedRescueMap{};
  if (diskBytes < 1) return std::unexpected(QStringLiteral("the disk's size is not known"));
  std::vector<unsigned char> seen(static_cast<std::size_t>(cells), 0);
  // The cell that holds byte b: the cells split the disk where the engine
  // splits it, at size × j / cells (rounded down); 128 bits, since size × j
  // does not fit 64 bits for the largest disks.
  const auto cellOf = [&](std::int64_t b) {
    const __int128 j = (static_cast<__int128>(b) + 1) * cells - 1;
    return static_cast<int>(j / diskBytes);
  };
  // On a disk of fewer bytes than cells some cells hold no byte: they stay
  // untried, as the engine leaves them.
  const auto holdsBytes = [&](int j) {
    return static_cast<__int128>(diskBytes) * j / cells < static_cast<__int128>(diskBytes) * (j + 1) / cells;
  };

  bool statusSeen = false;
  std::int64_t end = 0;  // where the next area must start
  // The areas follow each other inside the disk: their sums stay below its size.
  std::int64_t rescued = 0;
  std::int64_t bad = 0;
  int number = 0;
  qsizetype at = 0;
  while (at < text.size()) {
    qsizetype next = text.indexOf('\n', at);
    if (next < 0) next = text.size();
    QByteArrayView line = text.sliced(at, next - at).trimmed();
    at = next + 1;
    ++number;
    if (line.isEmpty() || line.front() == '#') continue;
    const std::vector<QByteArrayView> words = Words(line);
    if (!statusSeen) {
      // "current_pos current_status [current_pass]": only read past.
      if (words.size() < 2 || !ParseNumber(words[0])) {
        return std::unexpected(LineProblem(number, "invalid status line"));
      }
      statusSeen = true;
      continue;
    }
    if (words.size() != 3 || words[2].size() != 1) {
      return std::unexpected(LineProblem(number, "expected \"pos size status\""));
    }
    const std::optional<std::int64_t> pos = ParseNumber(words[0]);
    const std::optional<std::int64_t> size = ParseNumber(words[1]);
    unsigned char mark = 0;
    switch (words[2][0]) {
      case '-': mark = kSeenBad; break;
      case '*':
      case '/': mark = kSeenFailed; break;
      case '+': mark = kSeenRescued; break;
      case '?': mark = kSeenUntried; break;
      default: break;
    }
    if (!pos || !size || *size < 1 || mark == 0) {
      return std::unexpected(LineProblem(number, "invalid area"));
    }
    if (*pos != end) return std::unexpected(LineProblem(number, "the area does not follow the one before"));
    // An area reaching past the disk (or past 64 bits) is not of this disk.
    if (*size > diskBytes - *pos) {
      return std::unexpected(QStringLiteral("the map is of a larger disk than %1 bytes").arg(diskBytes));
    }
    end = *pos + *size;
    if (mark == kSeenRescued) rescued += *size;
    if (mark == kSeenBad) bad += *size;
    const int last = cellOf(end - 1);
    for (int j = cellOf(*pos); j <= last; ++j) {
      if (holdsBytes(j)) seen[static_cast<std::size_t>(j)] |= mark;
    }
  }
  if (!statusSeen || end == 0) return std::unexpected(QStringLiteral("the map has no areas"));
  if (end != diskBytes) {
    return std::unexpected(
        QStringLiteral("the map covers %1 bytes, the disk has %2").arg(end).arg(diskBytes));
  }

  SavedRescueMap out;
  out.rescued = rescued;
  out.bad = bad;
  out.cells.reserve(seen.size());
  for (unsigned char s : seen) {
    if (s & kSeenBad) out.cells.push_back(Cell::bad);
    else if (s & kSeenFailed) out.cells.push_back(Cell::damaged);
    else if (s & kSeenRescued) out.cells.push_back(s & kSeenUntried ? Cell::partial : Cell::rescued);
    else out.cells.push_back(Cell::untried);
  }
  return out;
}

namespace {

SavedRescueMap ReadMapFile(const QString& path, std::int64_t diskBytes) {
  // Only a map that is not there holds nothing: one on a disk that stopped
  // answering cannot be looked at either, and says nothing of what it holds.
  struct stat st;
  if (::stat(QFile::encodeName(path).constData(), &st) != 0) {
    if (errno == ENOENT) {
      return {std::vector<Cell>(kRescueMapCells, Cell::untried), std::nullopt, /*found=*/false};
    }
    // Whether a map is there is not known.
    return {{}, qt_error_string(errno), /*found=*/false};
  }
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {{}, file.errorString()};
  // One byte more than allowed tells a file that is too large.
  const QByteArray text = file.read(kRescueMapMaxBytes + 1);
  if (file.error() != QFileDevice::NoError) return {{}, file.errorString()};
  if (text.size() > kRescueMapMaxBytes) return {{}, QStringLiteral("the map file is too large")};
  auto map = SavedMapOf(text, diskBytes);
  if (!map) return {{}, map.error()};
  return std::move(*map);
}

}  // namespace

void readSavedMap(const QString& path, std::int64_t diskBytes, QObject* context,
                  std::function<void(SavedRescueMap)> done) {
  // The folder may lie on the disk that just failed or filled: a read that
  // hangs there must not hang the window.
  const QPointer<QObject> guard(context);
  QThreadPool::globalInstance()->start([path, diskBytes, guard, done = std::move(done)] {
    SavedRescueMap map = ReadMapFile(path, diskBytes);
    // Back on the main thread; the application object outlives every
    // context, and the guard is read only there.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [guard, done, map = std::move(map)] {
          if (guard) done(map);
        },
        Qt::QueuedConnection);
  });
}

}  // namespace platterly::app
