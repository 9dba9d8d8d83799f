// Sector repair: finds the sectors of a disk that cannot be read and rewrites
// them, so that the drive swaps them for spare sectors. Readable data is never
// changed: a unit is written only when it stays unreadable after every retry,
// and then its readable sectors are written back with their own contents and
// only the unreadable ones as zeros.
//
// Run reads the chosen byte ranges (or the whole disk) in 1 MiB reads,
// narrows a failed read to 4096-byte units, retries each, rewrites the units
// that stay unreadable and reads them back to see whether the drive took the
// write.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "system/system.h"

namespace platterly::repair {

// The raw disk opened for writing.
using Disk = system::RawWritable;

using Clock = std::chrono::system_clock;
using Duration = std::chrono::nanoseconds;

// Unit of narrowing, retrying and rewriting.
inline constexpr std::int64_t kUnit = 4096;
// Bytes of one scan read.
inline constexpr std::int64_t kChunk = 1 << 20;

// "too many unreadable sectors": the run rewrote MaxBad units and found one
// more; the error that stops it wraps this value.
extern const base::Error ErrTooMany;

// A byte range [Start, End).
struct Range {
  std::int64_t Start = 0;
  std::int64_t End = 0;
  std::int64_t size() const { return End - Start; }
  bool operator==(const Range&) const = default;
};

struct Config {
  std::int64_t Size = 0;       // disk size in bytes
  std::int64_t BlockSize = 0;  // sector size; must divide 4096
  std::vector<Range> Ranges;   // empty: the whole disk
  int Retries = 0;             // extra reads of a failing unit; 3 when 0
  int MaxBad = 0;              // most units one run rewrites; 1000 when 0

  // The first failing rule: "block size %d does not divide 4096", "disk size
  // %d is not a multiple of the block size", "retries and the bad-sector
  // limit must not be negative", "range %d–%d is outside the disk" (each
  // range needs 0 <= Start < End <= Size).
  base::Result<void> Validate() const;
};

enum class Outcome : int {
  kWeak = 0,        // failed at least once, then read: left alone
  kRepaired = 1,    // rewritten and readable again with the written contents
  kUnrepaired = 2,  // still unreadable, the write failed, or the read-back differed
};

// One unit that did not read at the first try.
struct Spot {
  std::int64_t Offset = 0;  // byte offset of the 4096-byte unit
  repair::Outcome Outcome = repair::Outcome::kWeak;
  int Unread = 0;  // sectors written as zeros (0 for a weak spot)
  std::optional<base::Error> WriteErr;
};

struct Result {
  std::int64_t Checked = 0;  // bytes of the ranges done so far
  std::int64_t Total = 0;    // bytes of all ranges after normalising
  std::vector<Spot> Spots;   // in the order found
  Duration Elapsed{};
  bool Interrupted = false;  // the run was cancelled (not a deadline)
  // The disk went away (system::Presence): the run stopped there, and the
  // unit it was on is not among the spots.
  bool Gone = false;

  int Count(Outcome outcome) const;
};

// One progress report.
struct Event {
  std::int64_t Done = 0;  // = Checked
  std::int64_t Total = 0;
  int Repaired = 0;  // spots repaired so far
  int Failed = 0;    // spots unrepaired so far
  int Readable = 0;  // weak spots so far
  double Rate = 0;   // bytes per second since the start; 0 at the first instant
  Duration ETA{};    // 0 while Rate is 0
};

using Progress = std::function<void(Event)>;

// The ranges as Run scans them: the whole disk when none is given; else
// starts aligned down and ends aligned up to 4096 (ends limited to size),
// sorted by start, overlapping and touching ranges merged.
std::vector<Range> normalize(const std::vector<Range>& ranges, std::int64_t size);

// Runs the repair. now is the clock (the system clock when unset); progress
// may be unset and is called after every 1 MiB chunk. A configuration that
// fails Validate gives no result and its error, and nothing is read.
// Otherwise the result comes with the error that stopped the run, if any:
// the context's error on cancellation (then Interrupted is set), or
// ErrTooMany wrapped as "too many unreadable sectors: more than %d places –
// make a rescue copy instead", or system::ErrGone when the disk went away
// (then Gone is set). No unit is written unless the disk said it was there
// just before. Read and write failures of a disk that is there are never
// errors of the run; they become spots.
std::pair<std::optional<Result>, std::optional<base::Error>> Run(
    const base::Context& ctx, Disk& disk, const std::function<Clock::time_point()>& now,
    const Progress& progress, const Config& config);

}  // namespace platterly::repair
