// The rescue map: for one rescue copy of a disk into an image file, which
// byte ranges have been copied, which failed and which are still untried.
// It lives in memory while the rescue runs and is stored beside the image in
// GNU ddrescue's mapfile format, from which a stopped rescue continues.
//
// Map files are read and written here; mapfile.h replaces them on disk
// without ever leaving a torn file.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace platterly::rescue {

// The state of a byte range, one ASCII character as ddrescue writes it. It
// converts to and from char, so '+' can stand wherever a Status is taken.
class Status {
 public:
  constexpr Status() = default;
  constexpr Status(char c) : c_(c) {}  // NOLINT: implicit on purpose
  constexpr operator char() const { return c_; }

  // True for exactly "?", "*", "/", "-" and "+".
  constexpr bool valid() const {
    return c_ == '?' || c_ == '*' || c_ == '/' || c_ == '-' || c_ == '+';
  }

 private:
  char c_ = '?';
};

inline constexpr Status kUntried{'?'};  // not read yet
inline constexpr Status kFailed{'*'};   // failed in a large read, sectors not yet read alone
inline constexpr Status kTrimmed{'/'};  // failed, its edges read alone, its inside not yet
inline constexpr Status kBad{'-'};      // a sector that failed when read on its own
inline constexpr Status kRescued{'+'};  // read and written to the image

// One byte range of the disk.
struct Area {
  std::int64_t Pos = 0;   // byte offset on the disk
  std::int64_t Size = 0;  // byte count, at least 1
  rescue::Status Status;

  std::int64_t End() const { return Pos + Size; }
  bool operator==(const Area& o) const {
    return Pos == o.Pos && Size == o.Size && char(Status) == char(o.Status);
  }
};

// The pass of the rescue that runs or ran last.
class Phase {
 public:
  constexpr Phase() = default;
  constexpr explicit Phase(std::int64_t value) : value_(value) {}

  constexpr std::int64_t Value() const { return value_; }
  // "copy", "reverse", "scrape", "retry"; "finished" for every other value.
  std::string_view String() const;
  // The current_status character written for the phase: "?" for copy and
  // reverse, "/" scrape, "-" retry, "+" otherwise.
  char StatusChar() const;
  // The current_pass number written: the phase plus one, at least 1.
  std::int64_t Pass() const;

  friend constexpr auto operator<=>(Phase, Phase) = default;

 private:
  std::int64_t value_ = 0;
};

inline constexpr Phase kCopy{0};
inline constexpr Phase kReverse{1};
inline constexpr Phase kScrape{2};
inline constexpr Phase kRetry{3};
inline constexpr Phase kFinished{4};

// The bytes of a map in each status. Map::Count makes one; Set keeps one
// up to date, so that a rescue need not sum its map after every read.
class Tally {
 public:
  // The bytes in the status; 0 for a character that is no status.
  std::int64_t Of(rescue::Status s) const;
  // Counts bytes that had status `from` as status `to`.
  void Move(rescue::Status from, rescue::Status to, std::int64_t bytes);
  bool operator==(const Tally&) const = default;

 private:
  std::array<std::int64_t, 5> bytes_{};  // in the order ? * / - +
};

// Where Write puts its text: called with chunks of at least 4096 bytes (the
// last one shorter); returns the first error of the destination.
using TextSink = std::function<base::Result<void>(std::string_view)>;

// Where ReadMap takes its text from: fills the buffer and returns the bytes
// given, 0 at the end, or the source's error.
using TextSource = std::function<base::Result<std::size_t>(std::span<char>)>;

// The drive a map was made from, as the map file names it in "#" comment
// lines after its first line, which GNU ddrescue and ddrescuelog skip:
//   # Source size:   68719476736
//   # Source model:  WDC WD10EZEX-08WN4A0
//   # Source serial: WD-WCC6Y1234567
//   # Source USB:    152d:0578 0123456789AB
// A field that is not known (0, "") has no line. Serial is the drive's own
// serial number; USB is the identity of the USB bridge in front of it
// ("vendor:product serial"), kept only for a drive that gives no serial of
// its own. The texts are IdentityText: device text, and outside input when
// read back from a file.
struct Drive {
  std::int64_t Size = 0;
  std::string Model;
  std::string Serial;
  std::string USB;

  bool operator==(const Drive&) const = default;
};

// Device or file text as a Drive keeps it: control characters removed,
// surrounding white space trimmed, at most 128 bytes (cut at a character's
// start).
std::string IdentityText(std::string_view s);

// Whether the drive a map names (was) and the drive now attached (now) are
// two drives:
//   - sizes that differ;
//   - serials that differ;
//   - where the serials do not settle it (one side or both lack one),
//     models that differ: compared as driveid::NormalizeKey compares them
//     (white space and case), and a model cut to its first 16 characters
//     counts as that model;
//   - where neither has a serial, USB identities that differ.
// A field that one side lacks tells nothing, so a map that names no drive
// (GNU ddrescue's) is never another drive's.
bool OtherDrive(const Drive& was, const Drive& now);

// The map of one disk. Invariants after every operation: the first area
// starts at 0, each starts where the one before ends, the last ends at Size,
// and no two neighbours have the same status. Owned by one thread.
struct Map {
  std::int64_t Size = 0;      // the disk's size in bytes; fixed
  std::vector<Area> Areas;    // in disk order
  std::int64_t Pos = 0;       // where the rescue was last working
  rescue::Phase Phase = kCopy;
  rescue::Drive Source;       // the drive it was made from, as far as known

  // Gives the range [pos, pos+length) the status; the range is first clipped
  // to the disk, and equal neighbours are merged afterwards. The areas
  // around the range are found by bisection and changed in place, which
  // costs the same for a map of many areas as for one of a few while the
  // number of areas stays: a read that extends the area before it took
  // 0.03 µs on the build machine, at 20,000 areas as at 400,000. A Set that
  // splits an area or merges two moves every area after it, O(areas): 2.4 µs
  // at 20,000 areas, 14 µs at 100,000 and 106 µs at 400,000 for a split in
  // the middle of the map. A tally that was the map's count before stays its
  // count.
  void Set(std::int64_t pos, std::int64_t length, rescue::Status status,
           Tally* tally = nullptr);
  // Sum of the sizes of the areas with one of the statuses.
  std::int64_t Total(std::initializer_list<rescue::Status> statuses) const;
  // The bytes in each status, summed over every area.
  rescue::Tally Count() const;
  // Copies of the areas with the status, in disk order.
  std::vector<Area> Find(rescue::Status status) const;
  // A text of `cells` characters summarising the map: per cell "-" when any
  // bad byte, else "*" when any failed, else "~" rescued and untried, "+"
  // only rescued, "?" otherwise (also for a cell that covers no bytes).
  // Empty when cells or Size is below 1.
  std::string Overview(int cells) const;
  // The mapfile text ("# Mapfile. Created by platterly VERSION", the Source
  // lines that are known, the status line, one line per area), through a
  // 4096-byte buffer. Returns the first error of the sink; after it nothing
  // more is written.
  base::Result<void> Write(const TextSink& sink, std::string_view version) const;
  // The whole mapfile text.
  std::string Text(std::string_view version) const;
};

// A map of `size` bytes: one untried area (none when size is below 1),
// position 0, phase copy.
Map NewMap(std::int64_t size);

// Reads a map file for a disk of `size` bytes: "#" and blank lines skipped,
// the first other line the status line (its position is kept; the phase is
// always copy), then "pos size status" lines that must follow each other
// from 0 to the disk size; equal neighbours merge.
// The "# Source …" lines before the status line give Source; a size that is
// no positive number leaves the size unknown. Each of the four may appear
// once: a second line of one of them, empty or not, is refused.
// Errors (N = line number counted from 1):
//   "mapfile line N: invalid status line" / "invalid position" / "invalid area"
//   "mapfile line N: expected \"pos size status\""
//   "mapfile line N: area at 0x.., expected 0x.."
//   "mapfile line N: a second \"# Source serial:\" line (the first is line M)"
//     (likewise for size, model and USB)
//   "mapfile has no areas"
//   "mapfile covers X bytes, the disk has Y – is it the map of another disk?"
//   a line of 64 KiB or more: "bufio.Scanner: token too long" (as Go words it)
//   an error of the source, unchanged.
// Never a partial map.
base::Result<Map> ReadMap(const TextSource& source, std::int64_t size);
base::Result<Map> ReadMap(std::string_view text, std::int64_t size);

}  // namespace platterly::rescue
