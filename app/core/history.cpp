#include "core/history.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QStandardPaths>

#include <nlohmann/json.hpp>

#include <algorithm>

namespace platterly::app {

namespace {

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

// An optional integer member: absent or null gives none; anything but a
// whole number that fits 64 bits fails the decoding.
bool ReadOptional(const json& object, const char* name, std::optional<std::int64_t>& out) {
  auto it = object.find(name);
  if (it == object.end() || it->is_null()) return true;
  if (it->is_number_unsigned()) {
    const auto v = it->get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(INT64_MAX)) return false;
    out = static_cast<std::int64_t>(v);
    return true;
  }
  if (!it->is_number_integer()) return false;
  out = it->get<std::int64_t>();
  return true;
}

std::optional<DriveSnapshot> ReadSnapshot(const json& j) {
  if (!j.is_object()) return std::nullopt;
  DriveSnapshot s;
  auto date_text = ReadString(j, "date");
  if (!date_text) return std::nullopt;
  auto date = HistoryStore::ParseDate(*date_text);
  if (!date) return std::nullopt;
  s.date = *date;
  auto level = ReadString(j, "level");
  if (!level) return std::nullopt;
  s.level = ParseHealthLevel(*level).value_or(HealthLevel::unknown);
  if (!ReadOptional(j, "temperatureC", s.temperatureC) ||
      !ReadOptional(j, "temperatureLimitC", s.temperatureLimitC) ||
      !ReadOptional(j, "powerOnHours", s.powerOnHours) ||
      !ReadOptional(j, "reallocated", s.reallocated) ||
      !ReadOptional(j, "pending", s.pending) ||
      !ReadOptional(j, "uncorrectable", s.uncorrectable) ||
      !ReadOptional(j, "crcErrors", s.crcErrors) ||
      !ReadOptional(j, "mediaErrors", s.mediaErrors)) {
    return std::nullopt;
  }
  return s;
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

std::optional<DriveHistory> HistoryStore::Decode(QByteArrayView bytes) {
  const json j = json::parse(bytes.begin(), bytes.end(), nullptr, /*allow_exceptions=*/false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  DriveHistory h;
  auto key = ReadString(j, "key");
  auto name = ReadString(j, "name");
  auto snapshots = j.find("snapshots");
  if (!key || !name || snapshots == j.end() || !snapshots->is_array()) return std::nullopt;
  h.key = *key;
  h.name = *name;
  for (const json& s : *snapshots) {
    auto snapshot = ReadSnapshot(s);
    if (!snapshot) return std::nullopt;
    h.snapshots.push_back(*snapshot);
  }
  return h;
}

bool HistoryStore::SameState(const DriveSnapshot& a, const DriveSnapshot& b) {
  return a.level == b.level && IsHot(a) == IsHot(b) && a.reallocated == b.reallocated &&
         a.pending == b.pending && a.uncorrectable == b.uncorrectable &&
         a.crcErrors == b.crcErrors && a.mediaErrors == b.mediaErrors;
}

std::optional<DriveHistory> HistoryStore::load(const QString& key) {
  if (auto it = cache_.find(key); it != cache_.end()) return it->second;
  QFile file(fileURL(key));
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  const QByteArray bytes = file.readAll();
  if (file.error() != QFileDevice::NoError) return std::nullopt;
  auto history = Decode(bytes);
  if (!history || history->key != key) return std::nullopt;
  cache_[key] = *history;
  return history;
}

void HistoryStore::save(const DriveHistory& history) {
  cache_[history.key] = history;
  if (!QDir().mkpath(directory_)) return;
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

  DriveHistory history = load(*key).value_or(DriveHistory{*key, name, {}});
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
