// Rescue imaging: copies a failing disk into an image file in the manner of
// GNU ddrescue. The readable parts first, in large reads that skip quickly
// over trouble; then back from the end for what was skipped; then the failed
// regions sector by sector, each one's edges first (forward from its start
// and backward from its end, each up to the first unreadable sector) and
// their insides after all edges, where an edge or inside whose reads turn
// far slower than the disk's ordinary reads waits until every other edge
// and inside is read; finally a chosen number of retries of the bad
// sectors. Every outcome is recorded in the rescue map (map.h), saved
// regularly through a callback, so a stopped rescue continues where it was.
// Unreadable sectors are never written: they keep what the image held (zeros
// in a new image). The source is only read; only the image is written.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "health/health.h"
#include "rescue/map.h"
#include "system/system.h"

namespace platterly::rescue {

using Clock = std::chrono::system_clock;
using Duration = std::chrono::nanoseconds;

inline constexpr std::int64_t kDefaultReadLen = 1 << 20;
inline constexpr Duration kDefaultSaveEvery = std::chrono::seconds(30);

// The job's settings; 0 means the default in every field but Retries.
struct Config {
  // Sector size of the disk: the unit of sector-by-sector reads and of skip
  // alignment; a power of two. No default: the caller gives the disk's.
  std::int64_t BlockSize = 0;
  // Largest read of the copy passes; a multiple of BlockSize. Default 1 MiB
  // (or BlockSize when that is larger).
  std::int64_t ReadLen = 0;
  // Extra passes over the bad sectors, 0 to 100; 0 means none.
  int Retries = 0;
  // Largest jump after a failed read in the forward pass. Default: the
  // larger of the disk size / 100 and ReadLen.
  std::int64_t MaxSkip = 0;
  // Least time between two saves of the map while a pass runs. Default 30 s.
  Duration SaveEvery{};

  // The first failing rule for a disk of `size` bytes:
  //   "invalid block size %d"
  //   "the disk size %d is not a multiple of the block size %d"
  //   "read length %d is not a multiple of the block size"
  //   "retries must be between 0 and 100"
  //   "the maximum skip must not be negative"
  base::Result<void> Validate(std::int64_t size) const;
};

// One progress report (after every read).
struct Event {
  rescue::Phase Phase;        // the map's current phase
  std::int64_t Pos = 0;       // the position just reached
  std::int64_t Rescued = 0;   // "+" bytes in the whole map
  std::int64_t Bad = 0;       // "-" bytes
  std::int64_t Pending = 0;   // "?", "*" and "/" bytes
  std::int64_t Size = 0;      // the disk size
  double Rate = 0;            // bytes read in this run per second since it began
  Duration ETA{};             // untried bytes / Rate, copy and reverse only; else 0
  std::int64_t Errors = 0;    // failed reads in this run
  const rescue::Map* Map = nullptr;  // read it only during the callback
};

// What the image's folder did when a store of the image or a save of its
// map failed, by the system's error: it filled (no space, a quota), it
// became read-only, or anything else (an input/output error of a failing
// disk, a file system that cannot take the image).
enum class FolderTrouble { kNone, kFull, kReadOnly, kOther };
FolderTrouble FolderTroubleOf(const base::Error& err);

// The byte counts are those of the map as last saved (the map as Run was
// given it counts as saved): what a later run continues from, not what this
// run read after a save that failed.
struct Result {
  std::int64_t Size = 0;      // disk bytes
  std::int64_t Rescued = 0;   // "+" bytes (of all runs together)
  std::int64_t Bad = 0;       // "-" bytes
  std::int64_t Pending = 0;   // "?", "*" and "/" bytes
  std::vector<Area> BadAreas; // the "-" areas in disk order
  std::int64_t Errors = 0;    // failed reads in this run
  Duration Elapsed{};         // of this run
  bool Interrupted = false;   // the run stopped because it was cancelled
  // The last save of the map (the image's flush, the map's write or its
  // rename) failed: the image and the map on disk may not fit together.
  bool SaveFailed = false;
  // The first store of the image or save of the map that failed in this
  // run, by what it says of the folder; kNone when none failed.
  FolderTrouble Folder = FolderTrouble::kNone;
  // The source disk went away: the run stopped there, and the reads that
  // failed since it left were taken back (see Run).
  bool Gone = false;

  // No pending bytes, the last save held and the disk stayed.
  bool Complete() const;
  // Whether the map as last saved holds anything rescued or found bad.
  bool Kept() const { return Rescued > 0 || Bad > 0; }
  // After a store or save that failed (Folder), BAD and the way on from
  // the image and map as last saved, which fit together (the image was
  // flushed before the map was saved):
  //   full: "the folder's disk is full – make room on it and run the same
  //     command to continue";
  //   read-only: "the folder has become read-only – make it writable again
  //     and run the same command to continue, or copy the image and its map
  //     together to a folder on a healthy disk and continue the rescue
  //     there" (with nothing in the map as last saved (Kept): "…, or run
  //     the rescue again into a folder on a healthy disk");
  //   anything else: "the folder failed to take the image and its map –
  //     copy both together to a folder on a healthy disk and continue the
  //     rescue there", or, with nothing in the map as last saved, "the
  //     image and map could not be saved – run the rescue again into a
  //     folder on a healthy disk".
  // When the disk went away in the same run too, both ways on in one
  // sentence, still BAD: "<disk_id> went away during the rescue and " what
  // the folder did, then " – reconnect it, then " the folder's way on, the
  // folder named where "it" would name the disk: "sdb went away during the
  // rescue and the folder's disk is full – reconnect it, then make room on
  // the folder's disk and run the same command to continue"; "… and the
  // folder has become read-only – reconnect it, then make the folder
  // writable again and run the same command to continue, or …".
  // Else UNKNOWN WentAway when the disk went away; else UNKNOWN "not
  // finished – run the same command again to continue" while bytes are
  // pending; else BAD "<size> could not be read – those sectors are zeros in
  // the image" when bytes are bad; else GOOD "everything was rescued".
  // disk_id names the disk.
  std::pair<health::Level, std::string> Verdict(std::string_view disk_id = "the disk") const;
};

// "<disk_id> went away during the rescue – reconnect it and run the same
// command to continue".
std::string WentAway(std::string_view disk_id);

// Identity of a failed write of the image (errWrite wraps the cause with it).
extern const base::Error ErrWriteImage;  // "writing the image"
// "writing the image: " + the cause's message; Is() finds both the cause and
// ErrWriteImage.
base::Error errWrite(const base::Error& cause);

using SaveFunc = std::function<base::Result<void>(const Map&)>;
using ProgressFunc = std::function<void(Event)>;

// Saves the map as it is, before a run reads anything: a continued rescue
// so proves that its folder still takes the image and its map (the save
// flushes the image first, as every save does) before the disk is touched.
// When the save fails: the result of a run that read nothing (the map's
// counts, which the map on disk still holds, SaveFailed, and Folder by the
// error, so that Verdict gives the folder's way on) and the save's error.
// Nothing when the save held.
std::optional<std::pair<Result, base::Error>> Prove(const Map& m, const SaveFunc& save);

// Runs the rescue from the map's phase on: reads source, writes dest (the
// image, already as long as the disk), records every outcome in m. now is the
// clock (the system clock when unset); save stores the map (nothing when
// unset); progress is called after every read (may be unset). The source and
// the callbacks are called on the caller's thread; dest is written on a
// thread of its own while the next reads run (up to four chunks wait for
// it), and every write has ended before the map is saved or Run returns. A
// write that fails takes back from the map its range and those of the chunks
// read after it. Which half of the pair is set:
//   - validation failed (or the read buffer could not be had): no result,
//     the error; nothing is read;
//   - every pass done: the result; the map ends at phase finished, position
//     0, and is saved once more; the error is that save's, if any;
//   - cancelled: the result with Interrupted; the map is saved where it
//     stopped; the error is that save's, if any (never the cancellation);
//   - writing the image failed: the result and the errWrite error; the map is
//     saved once more, and when that save fails too, the error holds both
//     (errWrite's first, one per line);
//   - a save of the map failed during the passes: the result and that error;
//     the map is not saved again;
//   - the source went away (system::Presence tells it from failed reads):
//     the result with Gone and the error system::ErrGone; every read that
//     failed since the last one that worked (or since the source last said
//     it was there) is taken back: its range gets the status it had before,
//     the position goes back to where the first of them began, and it does
//     not count in Errors. The map is saved so, and when that save fails,
//     the error holds both (ErrGone's first, one per line).
// Whenever the last save failed, the result has SaveFailed and the counts of
// the map as saved before it; a save whose only failure was the flush of
// the folder after its rename counts as saved (the map in the folder is the
// new one). The first store or save that failed sets Folder.
// A failed read of a disk that is there is never an error: it is recorded in
// the map and counted.
std::pair<std::optional<Result>, std::optional<base::Error>> Run(
    const base::Context& ctx, system::RawDevice& source, system::RawWritable& dest, Map& m,
    const std::function<Clock::time_point()>& now, const SaveFunc& save,
    const ProgressFunc& progress, const Config& config);

}  // namespace platterly::rescue
