// Zero wipe with verification: overwrites a whole disk with zeros, flushes
// the device, then reads back a sample of spots (or everything) to check that
// zeros came back. The result keeps what an erasure certificate needs and a
// 320-cell picture of the disk for progress displays.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/context.h"
#include "base/error.h"
#include "system/system.h"
#include "wipe/spots.h"

namespace platterly::wipe {

// The raw disk opened for writing; its Sync runs between the passes.
using Disk = system::RawWritable;

using Clock = std::chrono::system_clock;
using Duration = std::chrono::nanoseconds;

// Bytes of one write call, and of one read-back spot in full mode.
inline constexpr std::int64_t kChunk = 4 << 20;
// Random spots when Run is given 0.
inline constexpr std::int64_t kDefaultSamples = 1000;
// Characters of the map.
inline constexpr std::int64_t kCells = 320;

// Map characters.
inline constexpr char kUnwritten = '?';
inline constexpr char kWritten = '~';
inline constexpr char kZeroBack = '+';
inline constexpr char kProblem = '-';  // never changes again

enum class Phase : int { kWrite = 0, kVerify = 1 };

// "write" and "verify".
std::string_view String(Phase phase);

struct Result {
  std::int64_t Size = 0;           // bytes to wipe
  std::int64_t Written = 0;        // bytes whose write call succeeded in full
  std::int64_t WriteFailures = 0;  // write calls that failed or wrote short; a failed flush counts as one
  std::int64_t Checked = 0;        // bytes of all spots attempted in the verify pass
  std::int64_t Spots = 0;          // spots attempted in the verify pass
  std::int64_t NotZero = 0;        // spots read in full that held a byte other than zero
  std::int64_t Unreadable = 0;     // spots whose read failed or came back short
  bool Full = false;               // every byte was to be read back
  std::uint64_t Seed = 0;          // the seed that chose the random spots
  std::string Digest;              // SHA-256 of the bytes read back; "" unless the verify pass finished
  Clock::time_point Started{};
  Duration Elapsed{};
  bool Interrupted = false;        // the run was cancelled
  // The disk went away (system::Presence): the run stopped at the write,
  // flush or read that met it. A write or read that met it is not counted
  // (not in WriteFailures, Spots or Unreadable, not in the map); a flush
  // that met it still is a failed write (FlushErr): what was written before
  // may not have reached the medium. Not Interrupted; Digest is empty.
  bool Gone = false;
  std::string Map;                 // kCells characters
  // The flush between the passes failed (it also counts in WriteFailures):
  // the device may have lost writes it had acknowledged.
  std::optional<base::Error> FlushErr;

  // Everything written and nothing found wrong. Callers test Interrupted
  // first.
  bool Clean() const;
};

// One progress report.
struct Event {
  wipe::Phase Phase = wipe::Phase::kWrite;
  std::int64_t Done = 0;   // bytes of the current pass done
  std::int64_t Total = 0;  // bytes of the current pass
  double Rate = 0;         // bytes per second; 0 in the verify pass
  Duration ETA{};          // 0 in the verify pass or while Rate is 0
  std::int64_t Problems = 0;  // WriteFailures + NotZero + Unreadable so far
  // The live map, owned by the run: valid during the callback only; copy it
  // to keep it.
  std::string_view Map;
};

using Progress = std::function<void(const Event&)>;

// Wipes size bytes of disk. full reads every byte back in 4 MiB spots, else
// the sample spots of SampleSpots (64 KiB each) with samples random ones (0:
// 1000) chosen by seed (0: the clock's time in nanoseconds with its lowest
// bit set). now is the clock (the system clock when unset); progress may be
// unset and runs after every chunk and spot. The disk and progress are called
// on the caller's thread; worker threads hash and check what was read
// meanwhile, so the progress of a verify spot comes once the next spot has
// been read (a stop asked for then leaves that read uncounted).
//
// A size below 1 or not a multiple of 512 gives no result and the error
// "disk size %d is not a multiple of 512". Otherwise the result comes back
// with the error that stopped the run: the context's error, noticed at the
// start of a chunk or spot (Interrupted is set for a cancellation; a
// cancelled write pass reads nothing back, and Digest stays empty), or
// system::ErrGone when the disk went away (Gone is set). Every failed write,
// flush and spot read has the device asked at once whether it is still
// there; the failures of a disk that is there never stop the run: they are
// counted and marked "-" in the map.
std::pair<std::optional<Result>, std::optional<base::Error>> Run(
    const base::Context& ctx, Disk& disk, std::int64_t size, bool full, std::int64_t samples,
    std::uint64_t seed, const std::function<Clock::time_point()>& now, const Progress& progress);

}  // namespace platterly::wipe
