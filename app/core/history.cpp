#include "core/history.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QSaveFile>
#include <QStandardPaths>

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <expected>

namespace platterly::app {

namespace {

Q_LOGGING_CATEGORY(lcHistory, "platterly.history")

using json = nlohmann::json;

// Snapshots are kept this long before the newest date.
constexpr std::chrono::seconds kKeep(34'560'000);  // 400 days
// While nothing that matters changes, one snapshot per this time at most.
constexpr std::chrono::seconds kQuiet(1800);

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

// The whole content of a file, or why there is none.
struct FileBytes {
  enum class Got { bytes, missing, failed };
  Got got = Got::missing;
  QByteArray bytes;
  QString error;  // failed: the system's reason
};

// Read with the system's calls rather than QFile, which tells neither a
// missing file from one it may not open nor a short read from the end.
FileBytes ReadWhole(const QString& path) {
  const QByteArray native = QFile::encodeName(path);
  auto failed = [](int code) {
    return FileBytes{FileBytes::Got::failed, {}, QString::fromLocal8Bit(std::strerror(code))};
  };
  const int fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // Nothing there, nor a folder it could be in: a drive without history.
    if (errno == ENOENT || errno == ENOTDIR) return {};
    return failed(errno);
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int code = errno;
    ::close(fd);
    return failed(code);
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return failed(S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
  }
  QByteArray bytes;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int code = errno;
      ::close(fd);
      return failed(code);
    }
    if (n == 0) break;
    bytes.append(buf, n);
  }
  ::close(fd);
  // A file that ends before the size it had when it was opened was cut
  // short under the reader; what came is not all of it.
  if (bytes.size() < st.st_size) return failed(EIO);
  return {FileBytes::Got::bytes, std::move(bytes), {}};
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

HistoryStore::Lookup HistoryStore::Find(const QString& key) {
  if (auto it = cache_.find(key); it != cache_.end()) return {FileState::history, it->second};
  const QString path = fileURL(key);
  const FileBytes file = ReadWhole(path);
  if (file.got == FileBytes::Got::missing) return {};
  if (file.got == FileBytes::Got::failed) {
    qCWarning(lcHistory).noquote() << "history" << path << "not read:" << file.error;
    return {FileState::unreadable, std::nullopt};
  }
  QStringList problems;
  auto history = Decode(file.bytes, &problems);
  if (!history) {
    qCWarning(lcHistory).noquote() << "history" << path << "is no history:" << problems.join(u' ');
    return {FileState::unusable, std::nullopt};
  }
  if (history->key != key) {
    qCWarning(lcHistory).noquote() << "history" << path << "is the history of another drive";
    return {FileState::unusable, std::nullopt};
  }
  for (const QString& problem : problems) {
    qCWarning(lcHistory).noquote() << "history" << path << "left out" << problem;
  }
  // The file as it was goes aside before it is replaced by one without
  // what was left out.
  if (!problems.isEmpty()) keepAside_.insert(key);
  cache_[key] = *history;
  return {FileState::history, std::move(history)};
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

void HistoryStore::save(const DriveHistory& history) {
  cache_[history.key] = history;
  if (!QDir().mkpath(directory_)) return;
  if (keepAside_.contains(history.key)) {
    if (!KeepAside(history.key)) return;
    keepAside_.erase(history.key);
  }
  QSaveFile file(fileURL(history.key));
  if (!file.open(QIODevice::WriteOnly)) return;
  file.write(Encode(history));
  file.commit();  // a failure leaves the old file in place; ignored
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

  Lookup stored = Find(*key);
  // A history that is there but could not be read now may be read next
  // time (the descriptors run out, a disk hiccups): a new one written over
  // it would lose all of it for this one reading.
  if (stored.state == FileState::unreadable) return {};
  if (stored.state == FileState::unusable) keepAside_.insert(*key);
  DriveHistory history = stored.history.value_or(DriveHistory{*key, name, {}});
  history.name = name;

  std::vector<DriveChange> found;
  if (!history.snapshots.empty()) {
    const DriveSnapshot& last = history.snapshots.back();
    found = changes(last, snapshot);
    if (SameState(last, snapshot) && at - last.date < kQuiet) return found;
  }
  history.snapshots.push_back(snapshot);
  std::erase_if(history.snapshots, [&](const DriveSnapshot& s) { return at - s.date > kKeep; });
  save(history);
  return found;
}

}  // namespace platterly::app
