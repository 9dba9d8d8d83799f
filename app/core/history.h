// The drive history: one small JSON file per physical drive, with one
// snapshot of the drive's health level, temperature and error counters per
// stored reading. The disk store records every fresh report that carries
// SMART data and gets back the changes against the previous snapshot; the
// report screen loads the histories. A history belongs to a drive (its
// drive key), not to a disk identifier.
//
// Files live in the XDG data folder under "Platterly/History"
// (~/.local/share/Platterly/History). Each is named by the first 16 bytes of
// the SHA-256 of the drive key, as 32 lower-case hexadecimal digits, plus
// ".json", and holds {"key":…,"name":…,"snapshots":[…]} with the members of
// every object in ascending order of their names, no whitespace, dates as
// UTC "2024-05-01T09:30:00Z" in whole seconds, the level as its wire text,
// absent values left out and "/" written as "\/". Files are replaced whole
// and atomically (a temporary file renamed over the old one). Failures of
// this bookkeeping never reach the caller: an unreadable, undecodable or
// foreign file counts as no history, and a file that cannot be written
// leaves only the in-memory history current.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "core/alerts.h"
#include "core/records.h"
#include "core/session.h"

namespace platterly::app {

// One stored reading of a drive.
struct DriveSnapshot {
  Time date;
  HealthLevel level = HealthLevel::unknown;
  std::optional<std::int64_t> temperatureC;
  std::optional<std::int64_t> temperatureLimitC;  // always set when recorded
  std::optional<std::int64_t> powerOnHours;
  std::optional<std::int64_t> reallocated;
  std::optional<std::int64_t> pending;
  std::optional<std::int64_t> uncorrectable;
  std::optional<std::int64_t> crcErrors;
  std::optional<std::int64_t> mediaErrors;
  bool operator==(const DriveSnapshot&) const = default;
};

struct DriveHistory {
  QString key;   // the drive key the file belongs to
  QString name;  // the drive's display name at the last stored snapshot
  std::vector<DriveSnapshot> snapshots;  // oldest first
  bool operator==(const DriveHistory&) const = default;
};

class HistoryStore {
 public:
  // Sets the folder (by default DefaultDirectory()) and an empty cache;
  // touches no file.
  explicit HistoryStore(QString directory = DefaultDirectory());

  // The XDG data folder followed by "Platterly/History".
  static QString DefaultDirectory();
  const QString& directory() const { return directory_; }

  // The drive key of a report: "id:" + driveId when that is present and
  // not empty; else "ms:" + model + "|" + serial when both (the report's
  // own, not the disk's) are present and not empty; else none, and the drive
  // has no history.
  static std::optional<QString> historyKey(const Report& report);
  // The path of a key's history file.
  QString fileURL(const QString& key) const;

  // The history of a key: from the cache, else from its file, which is then
  // cached. None (and nothing cached) when the file is missing, unreadable
  // or undecodable, or belongs to another key.
  std::optional<DriveHistory> load(const QString& key);
  // Puts the history into the cache, then writes its file atomically,
  // creating the folder; every failure is swallowed.
  void save(const DriveHistory& history);
  // Stores a snapshot of a report with SMART data and returns the changes
  // against the previous snapshot (none for the first). Nothing is stored
  // for a report without SMART data or without a drive key, nor when the
  // state equals the last snapshot's and less than 1800 s have passed since
  // it. Storing drops the snapshots more than 400 days older than the date.
  std::vector<DriveChange> record(const Report& report, const QString& name, Time at);

  // The file content of a history, by the writing rules above.
  static QByteArray Encode(const DriveHistory& history);
  // A history from file content; none when it does not decode. Members may
  // come in any order and unknown ones are ignored; key, name, snapshots,
  // date and level are required; an unknown level text reads as unknown.
  static std::optional<DriveHistory> Decode(QByteArrayView bytes);

  // Dates of the history files: "2024-05-01T09:30:00Z" (fractions of a
  // second dropped) and its reading, which also takes an offset ("+02:00").
  static QString FormatDate(Time date);
  static std::optional<Time> ParseDate(const QString& text);

  // Both snapshots have the same level, are both hot or both not, and have
  // the same error counters (each absent in both or equal).
  static bool SameState(const DriveSnapshot& a, const DriveSnapshot& b);

 private:
  QString directory_;
  std::map<QString, DriveHistory> cache_;
};

}  // namespace platterly::app
