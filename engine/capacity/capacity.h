// Capacity test: finds out how much a USB stick or memory card really stores.
// Counterfeit media claim more than they have; writes beyond the real size
// wrap around onto the start or vanish. The test writes a stamp unique to its
// position into every 512-byte sector of the whole disk, flushes the device,
// reads everything back and sorts each sector into good (its own stamp came
// back), overwritten (the stamp of another position came back) or lost
// (anything else, or unreadable). From the counts come the first problem,
// the wrap-around distance, the usable part, a 320-cell map and a verdict.
//
// The test destroys all data on the disk. It does no input or output of its
// own: the caller opens the raw device and formats the usable part
// afterwards.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "base/context.h"
#include "base/error.h"
#include "health/health.h"
#include "system/system.h"

namespace platterly::capacity {

// The disk under test: the raw device opened for writing. Its Sync runs
// between the passes.
using Disk = system::RawWritable;

using Clock = std::chrono::system_clock;
using Duration = std::chrono::nanoseconds;
using Now = std::function<Clock::time_point()>;

// Bytes of one stamp; sizes must be whole multiples of it.
inline constexpr std::int64_t kSector = 512;
// Bytes of one read or write call of the passes.
inline constexpr std::int64_t kChunk = std::int64_t{4} << 20;
// Characters of the map.
inline constexpr std::int64_t kCells = 320;
// The first four bytes of every stamp.
inline constexpr std::string_view kMagic = "PLTY";

// Map characters.
inline constexpr char kUnwritten = '?';
inline constexpr char kWritten = '~';
inline constexpr char kGood = '+';
inline constexpr char kProblem = '-';  // overwritten or lost; never changes again

enum class Phase : int { kWrite = 0, kVerify = 1 };

// "write" and "verify".
std::string_view String(Phase phase);

// Turns a byte count into text for the verdict (the command passes the
// decimal size format).
using SizeFormatter = std::function<std::string(std::int64_t)>;

struct Result {
  std::int64_t Size = 0;         // bytes tested (the size given to Run)
  std::int64_t Good = 0;         // bytes read back exactly as written
  std::int64_t Overwritten = 0;  // bytes that returned the stamp of another position
  std::int64_t Lost = 0;         // bytes that returned anything else or could not be read
  std::int64_t Unchecked = 0;    // bytes not classified; set only when interrupted
  std::int64_t FirstBad = -1;    // offset of the first overwritten or lost sector; -1 none
  std::int64_t FirstLost = -1;   // offset of the first lost sector; -1 none
  std::int64_t Wrap = 0;         // smallest positive distance to the position whose
                                 // stamp a sector returned; 0 none
  std::int64_t WriteFails = 0;   // write calls that failed or wrote short (one per
                                 // chunk); a failed flush between the passes counts one
  std::int64_t Written = 0;      // end offset of the last chunk the write pass handled
  Duration Elapsed{};            // wall time of the whole run
  bool Interrupted = false;      // the context ended the run
  // The disk went away (system::Presence): the run stopped there, Unchecked
  // is filled as for an interrupted run, and the transfers that failed since
  // the disk left are not counted (neither in WriteFails nor as lost
  // sectors). Not Interrupted.
  bool Gone = false;
  std::string Map;               // kCells characters

  // The health level and sentence, first match wins: stopped (interrupted,
  // or the disk went away) with all checked bytes good (UNKNOWN); stopped
  // otherwise (BAD); all good (GOOD); anything overwritten or a wrap (BAD,
  // counterfeit); else BAD with the lost bytes. Every size in the text is
  // format's text of it.
  std::pair<health::Level, std::string> Verdict(const SizeFormatter& format) const;

  // Bytes that can really be used, rounded down to whole MiB: the wrap
  // distance when there is one, else the first problem's offset, else 0 for
  // a stopped run (interrupted, or gone) and Size otherwise.
  std::int64_t Usable() const;
};

// One progress report, after every chunk of either pass.
struct Event {
  capacity::Phase Phase = capacity::Phase::kWrite;
  std::int64_t Done = 0;         // bytes of the current pass done
  std::int64_t Total = 0;        // the disk size
  std::int64_t Good = 0;         // as in the result
  std::int64_t Bad = 0;          // Overwritten + Lost
  double Rate = 0;               // bytes per second over both passes
  Duration ETA{};                // time left for both passes; 0 while unknown
  // The live map, owned by the run: valid during the callback only; copy it
  // to keep it.
  std::string_view Map;
  std::int64_t WriteFails = 0;
};

using Progress = std::function<void(const Event&)>;

// Fills one 512-byte sector with the stamp of the sector at the absolute
// byte offset: "PLTY", the seed, the offset (little-endian), four zero bytes
// and 61 words of a xorshift sequence started from offset × 0x9E3779B97F4A7C15
// XOR seed with its lowest bit set.
void Stamp(std::span<std::uint8_t, kSector> sector, std::uint64_t seed, std::int64_t offset);

// Stamps every whole sector of sectors, the first being the sector at the
// absolute byte offset: the bytes of Stamp for each, made several sectors at
// a time.
void Stamps(std::span<std::uint8_t> sectors, std::uint64_t seed, std::int64_t offset);

// Runs the test over size bytes of disk. The disk and progress are called on
// the caller's thread; a worker thread makes the stamps meanwhile. A seed of
// 0 becomes the clock's
// time in nanoseconds since 1970 with its lowest bit set; now is the clock
// (the system clock when empty); progress may be empty.
//
// A size below 1 or not a multiple of 512 fails with "disk size %d is not a
// multiple of 512" and no result; so does a buffer that cannot be allocated.
// Otherwise the result always comes back: write and read failures of a disk
// that is there never stop the run (they are counted and show in the verify
// pass), and when the context ends (noticed before each chunk, and before
// each sector of a chunk that is re-read sector by sector) the partial result
// comes back with Interrupted set and Unchecked filled, not as an error. A
// disk that goes away ends the run too, with Gone set (see Result): every
// failed write and flush has the device asked at once, failed reads as
// system::Presence decides.
base::Result<Result> Run(const base::Context& ctx, Disk& disk, std::int64_t size,
                         std::uint64_t seed, const Now& now, const Progress& progress);

}  // namespace platterly::capacity
