#include "core/history.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QStandardPaths>

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <expected>
#include <map>
#include <numeric>
#include <utility>

#include "core/atomic_file.h"

namespace platterly::app {

namespace {

Q_LOGGING_CATEGORY(lcHistory, "platterly.history")

using json = nlohmann::json;

// Snapshots are kept this long before the newest date.
constexpr std::chrono::seconds kKeep(34'560'000);  // 400 days
// While nothing that matters changes, one snapshot per this time at most.
constexpr std::chrono::seconds kQuiet(1800);
// How long a write waits for another store's to end.
constexpr std::chrono::milliseconds kLockWait(500);

// --- Writing -------------------------------------------------------------------------

// A JSON string as the platform writer of the original files writes it:
// quote, backslash and slash escaped, control characters as short escapes
// or \u00XX, everything else as UTF-8.
void AppendString(QByteArray& out, const QString& text) {
  out += '"';
  for (char c : text.toUtf8()) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '/':
        out += "\\/";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          static constexpr char kHex[] = "0123456789abcdef";
          out += "\\u00";
          out += kHex[(c >> 4) & 0xf];
          out += kHex[c & 0xf];
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

// Appends `"name":` with a separating comma when needed.
void AppendName(QByteArray& out, bool& first, const char* name) {
  if (!first) out += ',';
  first = false;
  out += '"';
  out += name;
  out += "\":";
}

void AppendOptional(QByteArray& out, bool& first, const char* name,
                    const std::optional<std::int64_t>& value) {
  if (!value) return;
  AppendName(out, first, name);
  out += QByteArray::number(static_cast<qlonglong>(*value));
}

void AppendSnapshot(QByteArray& out, const DriveSnapshot& s) {
  // Members in ascending order of their names.
  bool first = true;
  out += '{';
  AppendOptional(out, first, "crcErrors", s.crcErrors);
  AppendName(out, first, "date");
  AppendString(out, HistoryStore::FormatDate(s.date));
  AppendName(out, first, "level");
  AppendString(out, WireText(s.level));
  AppendOptional(out, first, "mediaErrors", s.mediaErrors);
  AppendOptional(out, first, "pending", s.pending);
  AppendOptional(out, first, "powerOnHours", s.powerOnHours);
  AppendOptional(out, first, "reallocated", s.reallocated);
  AppendOptional(out, first, "temperatureC", s.temperatureC);
  AppendOptional(out, first, "temperatureLimitC", s.temperatureLimitC);
  AppendOptional(out, first, "uncorrectable", s.uncorrectable);
  out += '}';
}

// --- Reading -------------------------------------------------------------------------

std::optional<QString> ReadString(const json& object, const char* name) {
  auto it = object.find(name);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return QString::fromStdString(it->get<std::string>());
}

// A member's value as JSON text, for saying what was wrong with it: quoted
// and escaped, so that nothing of the file reaches a log unescaped.
QString Shown(const json& value) {
  return QString::fromStdString(value.dump(-1, ' ', false, json::error_handler_t::replace));
}

// An optional integer member: absent or null gives none; anything but a
// whole number that fits 64 bits is a problem.
std::expected<void, QString> ReadOptional(const json& object, const char* name,
                                          std::optional<std::int64_t>& out) {
  auto it = object.find(name);
  if (it == object.end() || it->is_null()) return {};
  if (it->is_number_unsigned()) {
    const auto v = it->get<std::uint64_t>();
    if (v <= static_cast<std::uint64_t>(INT64_MAX)) {
      out = static_cast<std::int64_t>(v);
      return {};
    }
  } else if (it->is_number_integer()) {
    out = it->get<std::int64_t>();
    return {};
  }
  return std::unexpected(QString::fromLatin1(name) + QStringLiteral(" ") + Shown(*it) +
                         QStringLiteral(" is not a whole number of 64 bits"));
}

std::expected<DriveSnapshot, QString> ReadSnapshot(const json& j) {
  if (!j.is_object()) return std::unexpected(Shown(j) + QStringLiteral(" is not an object"));
  DriveSnapshot s;
  auto date_text = ReadString(j, "date");
  if (!date_text) return std::unexpected(QStringLiteral("no date text"));
  auto date = HistoryStore::ParseDate(*date_text);
  if (!date) {
    return std::unexpected(QStringLiteral("date ") + Shown(*j.find("date")) + QStringLiteral(" is no date"));
  }
  s.date = *date;
  auto level = ReadString(j, "level");
  if (!level) return std::unexpected(QStringLiteral("no level text"));
  s.level = ParseHealthLevel(*level).value_or(HealthLevel::unknown);
  for (auto [name, field] : {std::pair{"temperatureC", &s.temperatureC},
                             {"temperatureLimitC", &s.temperatureLimitC},
                             {"powerOnHours", &s.powerOnHours},
                             {"reallocated", &s.reallocated},
                             {"pending", &s.pending},
                             {"uncorrectable", &s.uncorrectable},
                             {"crcErrors", &s.crcErrors},
                             {"mediaErrors", &s.mediaErrors}}) {
    if (auto read = ReadOptional(j, name, *field); !read) return std::unexpected(read.error());
  }
  return s;
}

// Two snapshots are one reading: the file holds dates in whole seconds,
// while a store's own readings keep the fraction they were taken with.
bool SameReading(const DriveSnapshot& a, const DriveSnapshot& b) {
  using std::chrono::floor;
  using std::chrono::seconds;
  DriveSnapshot a_in_file = a;
  a_in_file.date = floor<seconds>(a.date);
  DriveSnapshot b_in_file = b;
  b_in_file.date = floor<seconds>(b.date);
  return a_in_file == b_in_file;
}

// The file's history with the readings of `ours` it lacks, in date order.
// The file's name stays. A reading of ours more than 400 days before the
// file's newest was dropped by the store that wrote it, and stays dropped.
DriveHistory Merged(DriveHistory file, const DriveHistory& ours) {
  using std::chrono::floor;
  using std::chrono::seconds;
  std::optional<Time> newest;
  std::multimap<seconds, const DriveSnapshot*> by_second;
  for (const DriveSnapshot& s : file.snapshots) {
    by_second.emplace(floor<seconds>(s.date).time_since_epoch(), &s);
    if (!newest || s.date > *newest) newest = s.date;
  }
  std::vector<DriveSnapshot> missing;
  for (const DriveSnapshot& s : ours.snapshots) {
    if (newest && *newest - s.date > kKeep) continue;
    auto [from, to] = by_second.equal_range(floor<seconds>(s.date).time_since_epoch());
    if (std::none_of(from, to, [&](const auto& entry) { return SameReading(*entry.second, s); })) {
      missing.push_back(s);
    }
  }
  if (missing.empty()) return file;
  file.snapshots.insert(file.snapshots.end(), missing.begin(), missing.end());
  // In date order, readings of one date in the order they came. (Sorted by
  // place rather than with stable_sort, whose buffer clang's C++23 mode
  // calls deprecated in this standard library.)
  std::vector<std::size_t> order(file.snapshots.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::ranges::sort(order, [&](std::size_t a, std::size_t b) {
    const auto& x = file.snapshots[a].date;
    const auto& y = file.snapshots[b].date;
    return x != y ? x < y : a < b;
  });
  std::vector<DriveSnapshot> sorted;
  sorted.reserve(order.size());
  for (std::size_t i : order) sorted.push_back(std::move(file.snapshots[i]));
  file.snapshots = std::move(sorted);
  return file;
}

// Reads exactly `count` decimal digits at `at`.
std::optional<int> Digits(const QString& text, qsizetype at, int count) {
  if (at + count > text.size()) return std::nullopt;
  int value = 0;
  for (int i = 0; i < count; ++i) {
    const QChar c = text[at + i];
    if (c < u'0' || c > u'9') return std::nullopt;
    value = value * 10 + (c.unicode() - u'0');
  }
  return value;
}

bool CharAt(const QString& text, qsizetype at, char16_t c) {
  return at < text.size() && text[at] == c;
}

}  // namespace

HistoryStore::HistoryStore(QString directory) : directory_(std::move(directory)) {}

QString HistoryStore::DefaultDirectory() {
  return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
         QStringLiteral("/Platterly/History");
}

std::optional<QString> HistoryStore::historyKey(const Report& report) {
  if (report.driveId && !report.driveId->isEmpty()) return QStringLiteral("id:") + *report.driveId;
  if (report.model && !report.model->isEmpty() && report.serial && !report.serial->isEmpty()) {
    return QStringLiteral("ms:") + *report.model + u'|' + *report.serial;
  }
  return std::nullopt;
}

QString HistoryStore::fileURL(const QString& key) const {
  const QByteArray digest = QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha256);
  return QDir(directory_).filePath(QString::fromLatin1(digest.first(16).toHex()) +
                                   QStringLiteral(".json"));
}

QString HistoryStore::FormatDate(Time date) {
  using namespace std::chrono;
  const auto secs = floor<seconds>(date);
  const auto day = floor<days>(secs);
  const year_month_day ymd(day);
  const hh_mm_ss<seconds> hms(secs - day);
  return QString::asprintf("%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(ymd.year()),
                           static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                           static_cast<int>(hms.hours().count()),
                           static_cast<int>(hms.minutes().count()),
                           static_cast<int>(hms.seconds().count()));
}

std::optional<Time> HistoryStore::ParseDate(const QString& text) {
  using namespace std::chrono;
  // YYYY-MM-DDTHH:MM:SS followed by Z or an offset ±HH:MM.
  auto y = Digits(text, 0, 4);
  auto mo = Digits(text, 5, 2);
  auto d = Digits(text, 8, 2);
  auto h = Digits(text, 11, 2);
  auto mi = Digits(text, 14, 2);
  auto s = Digits(text, 17, 2);
  if (!y || !mo || !d || !h || !mi || !s || !CharAt(text, 4, u'-') || !CharAt(text, 7, u'-') ||
      !CharAt(text, 10, u'T') || !CharAt(text, 13, u':') || !CharAt(text, 16, u':')) {
    return std::nullopt;
  }
  const year_month_day ymd(year(*y), month(static_cast<unsigned>(*mo)),
                           day(static_cast<unsigned>(*d)));
  if (!ymd.ok() || *h > 23 || *mi > 59 || *s > 59) return std::nullopt;
  seconds offset(0);
  if (text.size() == 20 && text[19] == u'Z') {
    // UTC
  } else if (text.size() == 25 && (text[19] == u'+' || text[19] == u'-') &&
             CharAt(text, 22, u':')) {
    auto oh = Digits(text, 20, 2);
    auto om = Digits(text, 23, 2);
    if (!oh || !om || *oh > 23 || *om > 59) return std::nullopt;
    offset = hours(*oh) + minutes(*om);
    if (text[19] == u'-') offset = -offset;
  } else {
    return std::nullopt;
  }
  const auto local = sys_days(ymd) + hours(*h) + minutes(*mi) + seconds(*s);
  const sys_seconds moment = local - offset;
  // The clock counts nanoseconds in 64 bits (1677 to 2262): a moment outside
  // that range would wrap around into another date, so it is no date.
  if (moment < ceil<seconds>(Time::min()) || moment > floor<seconds>(Time::max())) return std::nullopt;
  return Time(duration_cast<Time::duration>(moment.time_since_epoch()));
}

QByteArray HistoryStore::Encode(const DriveHistory& history) {
  QByteArray out;
  out += "{\"key\":";
  AppendString(out, history.key);
  out += ",\"name\":";
  AppendString(out, history.name);
  out += ",\"snapshots\":[";
  for (std::size_t i = 0; i < history.snapshots.size(); ++i) {
    if (i > 0) out += ',';
    AppendSnapshot(out, history.snapshots[i]);
  }
  out += "]}";
  return out;
}

std::optional<DriveHistory> HistoryStore::Decode(QByteArrayView bytes, QStringList* problems) {
  if (problems) problems->clear();
  auto none = [problems](const QString& why) -> std::optional<DriveHistory> {
    if (problems) *problems = QStringList{why};
    return std::nullopt;
  };
  const json j = json::parse(bytes.begin(), bytes.end(), nullptr, /*allow_exceptions=*/false);
  if (j.is_discarded()) return none(QStringLiteral("not JSON"));
  if (!j.is_object()) return none(QStringLiteral("not a JSON object"));
  DriveHistory h;
  auto key = ReadString(j, "key");
  auto name = ReadString(j, "name");
  auto snapshots = j.find("snapshots");
  if (!key) return none(QStringLiteral("no key text"));
  if (!name) return none(QStringLiteral("no name text"));
  if (snapshots == j.end() || !snapshots->is_array()) return none(QStringLiteral("no snapshots list"));
  h.key = *key;
  h.name = *name;
  // One reading that cannot be read costs that reading only, never the
  // drive's whole history.
  int number = 0;
  for (const json& s : *snapshots) {
    ++number;
    auto snapshot = ReadSnapshot(s);
    if (!snapshot) {
      if (problems) problems->append(QStringLiteral("snapshot %1: %2").arg(number).arg(snapshot.error()));
      continue;
    }
    h.snapshots.push_back(*snapshot);
  }
  return h;
}

bool HistoryStore::SameState(const DriveSnapshot& a, const DriveSnapshot& b) {
  return a.level == b.level && IsHot(a) == IsHot(b) && a.reallocated == b.reallocated &&
         a.pending == b.pending && a.uncorrectable == b.uncorrectable &&
         a.crcErrors == b.crcErrors && a.mediaErrors == b.mediaErrors;
}

HistoryStore::FileId HistoryStore::IdOf(const struct stat& st) {
  auto ns = [](const timespec& t) { return std::int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec; };
  return {st.st_dev, st.st_ino, st.st_size, ns(st.st_mtim), ns(st.st_ctim)};
}

HistoryStore::Lookup HistoryStore::Find(const QString& key) {
  const QString path = fileURL(key);
  const QByteArray native = QFile::encodeName(path);
  auto known = cache_.find(key);
  if (known != cache_.end()) {
    // Nothing was written since this store last read or wrote the file (or
    // found none): the cache holds all of it.
    struct stat st {};
    const bool there = ::stat(native.constData(), &st) == 0;
    if (there ? known->second.file == IdOf(st)
              : (errno == ENOENT || errno == ENOTDIR) && !known->second.file) {
      return {there ? FileState::history : FileState::missing, known->second.history};
    }
  }
  std::optional<DriveHistory> ours;
  if (known != cache_.end()) ours = known->second.history;
  // What the store holds when the file has no history of the key to add:
  // all of it is this store's own, unwritten.
  auto only_ours = [&](FileState state) -> Lookup {
    if (known != cache_.end()) {
      known->second.file.reset();
      known->second.unwritten = !known->second.history.snapshots.empty();
    }
    return {state, ours};
  };
  const FileBytes file = ReadWholeFile(path);
  if (file.got == FileBytes::Got::missing) return only_ours(FileState::missing);
  if (file.got == FileBytes::Got::failed) {
    qCWarning(lcHistory).noquote() << "history" << path << "not read:" << file.error;
    return {FileState::unreadable, ours};
  }
  QStringList problems;
  auto history = Decode(file.bytes, &problems);
  if (!history) {
    qCWarning(lcHistory).noquote() << "history" << path << "is no history:" << problems.join(u' ');
    keepAside_.insert(key);
    return only_ours(FileState::unusable);
  }
  if (history->key != key) {
    qCWarning(lcHistory).noquote() << "history" << path << "is the history of another drive";
    keepAside_.insert(key);
    return only_ours(FileState::unusable);
  }
  for (const QString& problem : problems) {
    qCWarning(lcHistory).noquote() << "history" << path << "left out" << problem;
  }
  // The file as it was goes aside before it is replaced by one without
  // what was left out.
  if (!problems.isEmpty()) keepAside_.insert(key);
  Known& entry = cache_[key];
  entry.history = ours ? Merged(*history, *ours) : *history;
  entry.file = IdOf(file.st);
  entry.unwritten = entry.history != *history;
  return {FileState::history, entry.history};
}

std::optional<DriveHistory> HistoryStore::load(const QString& key) { return Find(key).history; }

bool HistoryStore::KeepAside(const QString& key) {
  const QString path = fileURL(key);
  const QByteArray from = QFile::encodeName(path);
  const QString stamp =
      QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
  for (int n = 1; n <= 100; ++n) {
    QString aside = path + QStringLiteral(".aside-") + stamp;
    if (n > 1) aside += u'-' + QString::number(n);
    const QByteArray to = QFile::encodeName(aside);
    // A name already taken is another file kept aside: never replaced.
    int done = ::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE);
    if (done != 0 && errno == EINVAL) {
      // A file system that cannot rename without replacing: a second name,
      // then the first one goes.
      done = ::link(from.constData(), to.constData());
      if (done == 0) ::unlink(from.constData());
    }
    if (done == 0) {
      qCWarning(lcHistory).noquote() << "history" << path << "kept aside as" << aside;
      return true;
    }
    if (errno == ENOENT) return true;  // nothing there to keep any more
    if (errno != EEXIST) break;
  }
  qCWarning(lcHistory).noquote() << "history" << path << "could not be kept aside:"
                                 << QString::fromLocal8Bit(std::strerror(errno))
                                 << "– it is not replaced";
  return false;
}

// The folder's lock. An flock on a file of its own beside the folder: the
// history files themselves are replaced by renames, and a lock on one would
// stay with the file that was replaced.
class HistoryStore::Lock {
 public:
  // No lock, and no write either.
  Lock() = default;
  // fd: the locked file; -1 where no lock can be had at all, so that the
  // writes go on as they did before there was one.
  explicit Lock(int fd) : fd_(fd), may_write_(true) {}
  Lock(Lock&& other) noexcept
      : fd_(std::exchange(other.fd_, -1)), may_write_(std::exchange(other.may_write_, false)) {}
  Lock& operator=(Lock&&) = delete;
  ~Lock() {
    if (fd_ >= 0) ::close(fd_);  // lets the lock go
  }
  bool mayWrite() const { return may_write_; }

 private:
  int fd_ = -1;
  bool may_write_ = false;
};

HistoryStore::Lock HistoryStore::TakeLock(std::chrono::milliseconds wait) {
  if (!QDir().mkpath(directory_)) {
    qCWarning(lcHistory).noquote() << "history folder" << directory_ << "could not be made";
    return {};
  }
  const QString path = QDir::cleanPath(directory_) + QStringLiteral(".lock");
  const QByteArray native = QFile::encodeName(path);
  int fd = ::open(native.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  // A lock file another user made (an app run with sudo) can still be
  // locked when it can be read.
  if (fd < 0 && errno == EACCES) fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC);
  auto without_lock = [&](int code) {
    // Where there is no lock to be had (a file server without locks, a
    // parent folder the user may not write) the files are written as
    // before: a lost reading there is no worse than never writing again.
    qCWarning(lcHistory).noquote() << "history lock" << path << "not taken:"
                                   << QString::fromLocal8Bit(std::strerror(code)) << "– written without it";
    return Lock(-1);
  };
  if (fd < 0) return without_lock(errno);
  // Another store holds the lock only while it reads and writes one small
  // file. Waiting without bound would freeze the window behind a program
  // that keeps it (stopped, or on a file server that hangs); the reading
  // then waits in memory instead.
  const auto give_up = std::chrono::steady_clock::now() + (lock_busy_ ? std::chrono::milliseconds(0) : wait);
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      lock_busy_ = false;
      return Lock(fd);
    }
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK || std::chrono::steady_clock::now() >= give_up) break;
    ::usleep(5'000);
  }
  const int code = errno;
  ::close(fd);
  if (code != EWOULDBLOCK) return without_lock(code);
  lock_busy_ = true;
  qCWarning(lcHistory).noquote() << "history lock" << path << "is held by another program";
  return {};
}

std::optional<QString> HistoryStore::Write(const QString& key) {
  Known& known = cache_[key];
  if (keepAside_.contains(key)) {
    if (!KeepAside(key)) return QStringLiteral("the file there could not be kept aside");
    keepAside_.erase(key);
  }
  const QString path = fileURL(key);
  if (auto written = WriteFileAtomically(path, Encode(known.history)); !written) {
    return written.error().reason();
  }
  struct stat st {};
  if (::stat(QFile::encodeName(path).constData(), &st) == 0) {
    known.file = IdOf(st);
  } else {
    known.file.reset();
  }
  known.unwritten = false;
  if (known.failing) {
    qCInfo(lcHistory).noquote() << "history" << path << "written again";
    known.failing.reset();
  }
  return std::nullopt;
}

HistoryStore::~HistoryStore() {
  for (auto& [key, known] : cache_) {
    if (!known.unwritten) continue;
    lock_busy_ = false;
    Lock lock = TakeLock(kLockWait);
    if (!lock.mayWrite() || Find(key).state == FileState::unreadable) {
      qCWarning(lcHistory).noquote() << "history" << fileURL(key)
                                     << "lost the readings that were only in memory";
    } else if (auto failure = known.unwritten ? Write(key) : std::nullopt) {
      qCWarning(lcHistory).noquote() << "history" << fileURL(key) << "not written:" << *failure
                                     << "– it lost the readings that were only in memory";
    }
  }
}

void HistoryStore::Keep(DriveHistory history, bool may_write) {
  const QString key = history.key;
  Known& known = cache_[key];
  if (history != known.history) known.unwritten = true;
  known.history = std::move(history);
  if (!known.unwritten) return;
  // A write that did not happen is logged, with the system's reason where
  // one was tried.
  if (!may_write) {
    qCWarning(lcHistory).noquote() << "history" << fileURL(key)
                                   << "not written now: its readings are kept for the next write";
  } else if (auto failure = Write(key)) {
    // A full disk fails every write until room is made: said once.
    if (known.failing != failure) {
      qCWarning(lcHistory).noquote() << "history" << fileURL(key) << "not written:" << *failure
                                     << "– its readings are kept for the next write";
    }
    known.failing = failure;
  }
}

void HistoryStore::save(const DriveHistory& history) {
  Lock lock = TakeLock(kLockWait);
  Lookup stored = Find(history.key);
  // A file that cannot be read is never written over.
  Keep(stored.history ? Merged(history, *stored.history) : history,
       lock.mayWrite() && stored.state != FileState::unreadable);
}

std::vector<DriveChange> HistoryStore::record(const Report& report, const QString& name,
                                              Time at) {
  if (!report.hasSmart) return {};
  auto key = historyKey(report);
  if (!key) return {};

  DriveSnapshot snapshot;
  snapshot.date = at;
  snapshot.level = report.health.level;
  snapshot.temperatureC = report.values.temperatureC;
  snapshot.temperatureLimitC = temperatureLimit(report);
  snapshot.powerOnHours = report.values.powerOnHours;
  snapshot.reallocated = report.values.reallocated;
  snapshot.pending = report.values.pending;
  snapshot.uncorrectable = report.values.uncorrectable;
  snapshot.crcErrors = report.values.crcErrors;
  snapshot.mediaErrors = report.values.mediaErrors;

  // Held from reading the file to writing it, so that a reading another
  // store writes meanwhile is not written over.
  Lock lock = TakeLock(kLockWait);
  Lookup stored = Find(*key);
  // A history that is there but could not be read now may be read next
  // time (the descriptors run out, a disk hiccups): a new one written over
  // it would lose all of it for this one reading.
  if (stored.state == FileState::unreadable) return {};
  DriveHistory history = stored.history.value_or(DriveHistory{*key, name, {}});

  std::vector<DriveChange> found;
  if (!history.snapshots.empty()) {
    const DriveSnapshot& last = history.snapshots.back();
    found = changes(last, snapshot);
    if (SameState(last, snapshot) && at - last.date < kQuiet) {
      // Nothing to store; readings this store holds that the file lacks
      // are written all the same.
      Keep(std::move(history), lock.mayWrite());
      return found;
    }
  }
  history.name = name;
  // In date order, after the readings of the same moment.
  history.snapshots.insert(std::ranges::upper_bound(history.snapshots, at, {}, &DriveSnapshot::date),
                           snapshot);
  std::erase_if(history.snapshots, [&](const DriveSnapshot& s) { return at - s.date > kKeep; });
  Keep(std::move(history), lock.mayWrite());
  return found;
}

}  // namespace platterly::app
