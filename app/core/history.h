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
// and atomically (core/atomic_file.h: written, synced, then renamed over
// the old one). Failures of this bookkeeping never reach the caller, and no
// reading of a drive is ever thrown away for another's sake:
//   - a snapshot that does not decode (an impossible date, a counter that is
//     no whole number) is left out and logged; the others are kept, and the
//     file as it was is kept aside (below) before it is first replaced;
//   - a file that exists but cannot be read (an I/O error, too many open
//     files, no permission, a short read) is never replaced: the reading is
//     not recorded, and the next one tries the file again;
//   - a file that is no history of its key (not JSON, a required member
//     missing, another drive's key) counts as no history and is kept aside
//     before a new history takes its name;
//   - a file that cannot be written (a full disk, a failing one) stays as
//     it was, byte for byte; the readings wait in memory (one line logged
//     for each write that failed) and are written with the drive's next
//     write or when the store ends;
//   - a lock (below) that another program holds longer than half a second
//     is not waited for: the reading stays in memory (logged) and is
//     written with the drive's next write or when the store ends. Until the
//     lock is taken again, later writes try it once, without waiting.
//
// Several stores may keep one folder (two instances of the app in two
// sessions of one user, say), and none loses what another wrote. A write
// takes the folder's lock (an flock on the file "History.lock" beside the
// folder, which the renames of the history files leave alone), reads the
// drive's file again when it changed, merges the readings there with the
// store's own and writes the result before it lets the lock go (where no
// lock can be had at all, it reads, merges and writes without one). Two
// readings are the same when their dates agree to the second and all their
// other fields agree; merged readings are in date order, and a reading that
// is gone from the file because it lay more than 400 days before the
// file's newest one stays gone. A file counts as changed when its device,
// inode, size, modification or change time differ from when this store
// last read or wrote it; loads read a changed file again as well, so they
// show the other stores' readings too.
//
// Kept aside means renamed, in the same folder, to the file's name followed
// by ".aside-" and the time of that in UTC ("….json.aside-20240501T093000Z",
// "-2", "-3" … added when that name is taken); the store never deletes a
// file and never reads those again. Everything skipped or kept aside is
// logged (category "platterly.history").
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "core/alerts.h"
#include "core/records.h"
#include "core/session.h"

struct stat;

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
  // Writes the readings that are only in memory (see above), waiting for
  // the lock as long as a write does.
  ~HistoryStore();
  HistoryStore(const HistoryStore&) = delete;
  HistoryStore& operator=(const HistoryStore&) = delete;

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

  // The history of a key: the readings of its file (without the snapshots
  // that do not decode) merged with those this store holds, which are
  // cached; the file is read again only when it changed. None when neither
  // has a history: the file is missing, cannot be read, is no history, or
  // belongs to another key, and this store has none of its own.
  std::optional<DriveHistory> load(const QString& key);
  // Merges the history, under its name, with the readings of its file and
  // of the cache, and writes the result atomically, creating the folder,
  // after keeping aside a file that was read with snapshots left out or
  // that is no history; every failure is swallowed (a file that could not
  // be kept aside is not replaced, nor is one that cannot be read).
  void save(const DriveHistory& history);
  // Stores a snapshot of a report with SMART data and returns the changes
  // against the newest snapshot of the drive, whichever store wrote it
  // (none for the first). Nothing is stored for a report without SMART
  // data or without a drive key, nor when the state equals the newest
  // snapshot's and less than 1800 s have passed since it, nor while the
  // drive's file exists but cannot be read. Storing drops the snapshots
  // more than 400 days older than the date.
  std::vector<DriveChange> record(const Report& report, const QString& name, Time at);

  // The file content of a history, by the writing rules above.
  static QByteArray Encode(const DriveHistory& history);
  // A history from file content; none when it is no history. Members may
  // come in any order and unknown ones are ignored; key, name and snapshots
  // are required, and so are a snapshot's date and level: a snapshot
  // without them, with a date that is none or a counter that is no whole
  // number of 64 bits is left out. An unknown level text reads as unknown.
  // problems, when given, gets why the content is no history, or one line
  // per snapshot left out ("snapshot 4: …", counted from 1).
  static std::optional<DriveHistory> Decode(QByteArrayView bytes, QStringList* problems = nullptr);

  // Dates of the history files: "2024-05-01T09:30:00Z" (fractions of a
  // second dropped) and its reading, which also takes an offset ("+02:00").
  static QString FormatDate(Time date);
  static std::optional<Time> ParseDate(const QString& text);

  // Both snapshots have the same level, are both hot or both not, and have
  // the same error counters (each absent in both or equal).
  static bool SameState(const DriveSnapshot& a, const DriveSnapshot& b);

 private:
  // What the file of a key holds.
  enum class FileState {
    missing,     // no file (nor a folder for it)
    unreadable,  // a file that could not be read whole
    unusable,    // read, but no history of this key
    history,     // a history of this key
  };
  struct Lookup {
    FileState state = FileState::missing;
    std::optional<DriveHistory> history;  // the file's and the cache's readings
  };
  // Which file a path named when it was read or written: another write
  // renames a new file over it, which differs in one of these at least.
  struct FileId {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    std::int64_t modified_ns = 0;
    std::int64_t changed_ns = 0;
    bool operator==(const FileId&) const = default;
  };
  static FileId IdOf(const struct stat& st);
  // What this store knows of a drive.
  struct Known {
    DriveHistory history;         // its readings: the file's and this store's
    std::optional<FileId> file;   // the file as this store last read or wrote it;
                                  // none when it held no history of the key
    bool unwritten = false;       // history holds readings the file lacks
    std::optional<QString> failing;  // why its last write failed: logged once,
                                     // until a write works again
  };
  // The folder's lock, held while the object lives.
  class Lock;
  // Takes the lock, creating the folder. Writing is not allowed when the
  // folder could not be made or another program kept the lock longer than
  // `wait`; it is allowed without a lock where none can be had (the file
  // cannot be made or the file system takes no locks). All but taking it
  // are logged.
  Lock TakeLock(std::chrono::milliseconds wait);
  // The key's history: the cache's when the file did not change since, else
  // the file's merged into the cache's.
  Lookup Find(const QString& key);
  // Writes the cache's history of a key (the lock held), wholly or not at
  // all; the reason when it was not written.
  std::optional<QString> Write(const QString& key);
  // Makes the history the cache's and writes it when it holds readings the
  // file lacks and may_write; else they wait in memory for the next write.
  void Keep(DriveHistory history, bool may_write);
  // Renames a key's file out of the way; false when it is still there.
  bool KeepAside(const QString& key);

  QString directory_;
  std::map<QString, Known> cache_;
  // The lock was not had in time: later writes try it once, not waiting,
  // until it is taken again.
  bool lock_busy_ = false;
  // Keys whose file is kept aside before it is next written: it was read
  // with snapshots left out, or it is no history.
  std::set<QString> keepAside_;
};

}  // namespace platterly::app
