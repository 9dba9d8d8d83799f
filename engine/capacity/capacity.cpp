#include "capacity/capacity.h"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>

#include "base/worker.h"
#include "system/presence.h"

namespace platterly::capacity {

namespace {

constexpr std::int64_t kMiB = std::int64_t{1} << 20;
// O_DIRECT on Linux wants page-aligned buffers; with them the raw device
// never copies through its bounce buffer.
constexpr std::size_t kBufferAlign = 4096;
constexpr std::uint64_t kGolden = 0x9E3779B97F4A7C15u;
constexpr int kWords = 61;

struct FreeDeleter {
  void operator()(std::uint8_t* p) const { std::free(p); }
};
using Buffer = std::unique_ptr<std::uint8_t, FreeDeleter>;

Buffer Allocate(std::int64_t bytes) {
  return Buffer(static_cast<std::uint8_t*>(std::aligned_alloc(kBufferAlign, static_cast<std::size_t>(bytes))));
}

void PutLE64(std::uint8_t* p, std::uint64_t v) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(p, &v, 8);
  } else {
    for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
  }
}

std::uint64_t LE64(const std::uint8_t* p) {
  std::uint64_t v = 0;
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(&v, p, 8);
  } else {
    for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  }
  return v;
}

// Stamps of kLanes neighbouring sectors, the first at offset, into p: the
// same bytes as Stamp of each. Their xorshift sequences do not depend on
// each other, so they are stepped side by side, which the compiler turns
// into vector registers (the widest the processor has, where it can pick):
// the stamps then cost a fraction of the time the device takes to move
// them.
constexpr int kLanes = 8;

#if defined(__x86_64__) && defined(__GNUC__)
__attribute__((target_clones("avx512f", "avx2", "default")))
#endif
void StampLanes(std::uint8_t* p, std::uint64_t seed, std::int64_t offset) {
  std::uint64_t x[kLanes];
  for (int j = 0; j < kLanes; ++j) {
    x[j] = ((static_cast<std::uint64_t>(offset + j * kSector) * kGolden) ^ seed) | 1;
  }
  std::uint64_t words[kWords][kLanes];
  for (int i = 0; i < kWords; ++i) {
    for (int j = 0; j < kLanes; ++j) {
      x[j] ^= x[j] << 13;
      x[j] ^= x[j] >> 7;
      x[j] ^= x[j] << 17;
      words[i][j] = x[j];
    }
  }
  for (int j = 0; j < kLanes; ++j) {
    std::uint8_t* q = p + j * kSector;
    std::memcpy(q, kMagic.data(), kMagic.size());
    PutLE64(q + 4, seed);
    PutLE64(q + 12, static_cast<std::uint64_t>(offset + j * kSector));
    std::memset(q + 20, 0, 4);
    for (int i = 0; i < kWords; ++i) PutLE64(q + 24 + 8 * i, words[i][j]);
  }
}

// A read that delivered everything asked for counts as whole even when it
// came with the end-of-device mark.
bool Whole(const system::IOResult& r, std::int64_t asked) {
  if (r.n < asked) return false;
  return !r.err || base::Is(*r.err, system::ErrEOF);
}

Duration Since(Clock::time_point start, Clock::time_point now) {
  return std::chrono::duration_cast<Duration>(now - start);
}

// Seconds as a duration, saturating instead of overflowing for absurd
// estimates (a rate that is tiny but positive).
Duration FromSeconds(double seconds) {
  const double ns = seconds * 1e9;
  if (!(ns < 9.2e18)) return Duration::max();
  if (ns <= 0) return Duration::zero();
  return Duration(static_cast<std::int64_t>(ns));
}

// All the state of one run. Everything happens on the caller's thread but
// the making of stamps, which two workers do beside the transfers, each for
// one half of a chunk: one thread makes or compares stamps a little slower
// than the fastest disks move them (5 to 8 GB/s on the test machine, whose
// memory-backed disk reads at 6), two make the transfers the limit again.
class run {
 public:
  run(const base::Context& ctx, Disk& disk, std::uint64_t seed, Now now, const Progress& progress,
      Result& result)
      : ctx_(ctx),
        disk_(disk),
        seed_(seed),
        now_(std::move(now)),
        progress_(progress),
        r_(result),
        presence_(disk) {}

  void Start() { start_ = now_(); }
  Clock::time_point StartTime() const { return start_; }
  // The disk went away: the pass that met it stopped.
  bool Gone() const { return gone_; }

  // Each pass returns false when the context ended it. Both keep the device
  // busy while the processor works: the worker fills the stamps of the next
  // chunk while this thread writes the one before; it compares the chunk
  // read before with its stamps while this thread reads the next. The device sees the transfers it saw when each chunk was stamped,
  // compared, counted and reported before the next one started, and the
  // result and the progress come out the same (see VerifyPass for the one
  // read that a stop can leave uncounted).
  bool WritePass(std::span<std::uint8_t> buf, std::span<std::uint8_t> spare) {
    if (r_.Size > 0) FillStamps(buf.first(static_cast<std::size_t>(std::min(kChunk, r_.Size))), 0);
    for (std::int64_t off = 0; off < r_.Size;) {
      if (ctx_.Done()) return false;
      const std::int64_t n = std::min(kChunk, r_.Size - off);
      if (const std::int64_t next = off + n; next < r_.Size) {
        auto chunk = spare.first(static_cast<std::size_t>(std::min(kChunk, r_.Size - next)));
        Halves(chunk, next, [this](int, std::span<std::uint8_t> part, std::int64_t at) { FillStamps(part, at); });
      }
      system::IOResult w = disk_.WriteAt(buf.first(static_cast<std::size_t>(n)), off);
      WaitHalves();
      if (w.err || w.n < n) {
        // A disk that left fails every write; it is no medium that does
        // not take them, and the verify pass would call all of it lost.
        if (presence_.FailedNow(w.err) == system::Presence::Answer::kGone) {
          gone_ = true;
          return false;
        }
        ++r_.WriteFails;
      }
      r_.Written = off + n;
      Mark(off, off + n, [](char c) { return c == kProblem ? c : kWritten; });
      off += n;
      Report(Phase::kWrite, off);
      std::swap(buf, spare);
    }
    return true;
  }

  // A chunk that read whole is counted and reported once the next chunk has
  // been read, with the time its own read ended. A chunk that did not read
  // whole is re-read sector by sector at once, before the next read. The
  // reads are the ones that ran when every chunk was reported before the
  // next was read: one is not started once the context has ended, and one
  // that was started counts only if it would have started then too. A stop
  // asked for while the chunk before was reported (by the progress callback)
  // would have come before that read, which is left uncounted; a stop asked
  // for while the read ran would have come after it: the read counts, and
  // the pass stops before the next.
  bool VerifyPass(std::span<std::uint8_t> got, std::span<std::uint8_t> spare,
                  std::span<std::uint8_t, kSector> sector) {
    struct Chunk {
      std::int64_t off = 0, n = 0;
      std::span<std::uint8_t> data;
      Clock::time_point read_end;
      bool equal[2] = {false, false};  // of each half, filled by the workers
    };
    std::optional<Chunk> prev;  // read whole, being compared, not yet counted
    // Counts and reports the chunk read before, once the workers are done.
    auto settle = [&] {
      WaitHalves();
      const Chunk& c = *prev;
      if (c.equal[0] && c.equal[1]) {
        r_.Good += c.n;
        Mark(c.off, c.off + c.n, [](char m) { return m == kWritten ? kGood : m; });
      } else {
        for (std::int64_t s = 0; s < c.n; s += kSector) {
          Classify(c.off + s, c.data.subspan(static_cast<std::size_t>(s), kSector));
        }
      }
      const std::int64_t done = c.off + c.n;
      const Clock::time_point at = c.read_end;
      prev.reset();
      Report(Phase::kVerify, done, at);
    };

    for (std::int64_t off = 0; off < r_.Size; std::swap(got, spare)) {
      if (ctx_.Done()) {
        if (prev) settle();
        return false;
      }
      const std::int64_t n = std::min(kChunk, r_.Size - off);
      auto read = got.first(static_cast<std::size_t>(n));
      system::IOResult r = disk_.ReadAt(read, off);
      const bool ended_in_read = ctx_.Done();
      const Clock::time_point read_end = progress_ ? now_() : Clock::time_point{};
      if (prev) {
        settle();
        if (ctx_.Done() && !ended_in_read) return false;
      }
      if (Whole(r, n)) {
        Worked();
        prev = Chunk{off, n, read, read_end};
        Chunk* c = &*prev;
        Halves(c->data, c->off, [this, c](int i, std::span<std::uint8_t> part, std::int64_t at) {
          c->equal[i] = Matches(part, at);
        });
      } else {
        // A bad area somewhere in the chunk: find it sector by sector, so
        // that the readable sectors around it still count. The chunk's
        // own failure counts nothing, but it may be the disk leaving.
        if (!Failed(r.err, std::nullopt)) return false;
        if (!Reread(off, n, sector)) return false;
        Report(Phase::kVerify, off + n);
      }
      off += n;
    }
    if (prev) settle();
    return true;
  }

  // The flush between the passes; false when the disk went away. One that
  // fails on a disk that is there may have lost acknowledged writes: it
  // counts as a failed write, and the verify pass shows what stuck.
  bool Flush() {
    if (disk_.Sync()) return true;
    if (presence_.Gone()) {
      gone_ = true;
      return false;
    }
    ++r_.WriteFails;
    return true;
  }

  // Settles the reads that failed since the disk last showed it was there,
  // once a pass has stopped or ended: the disk may have left during the
  // last reads without failing enough of them to be asked.
  void Settle() {
    if (!unsure_ || gone_) return;
    if (presence_.Gone()) {
      Away();
    } else {
      unsure_.reset();
    }
  }

 private:
  // A read that delivered everything: the disk was there for the failures
  // before it.
  void Worked() {
    presence_.Worked();
    unsure_.reset();
  }

  // A read that failed with err; sector is the 512 bytes it was for, none
  // for a chunk (whose sectors are read again one by one). The sector is
  // lost at once, so that progress shows it as the run finds it, and
  // taken back with the failures before it since the disk last showed it
  // was there when the disk turns out to have left: a departure fails them
  // all. False then.
  bool Failed(const std::optional<base::Error>& err, std::optional<std::int64_t> sector) {
    if (!unsure_) unsure_ = Counts{r_.Lost, r_.FirstBad, r_.FirstLost, r_.Map};
    switch (presence_.Failed(err)) {
      case system::Presence::Answer::kGone:
        Away();
        return false;
      case system::Presence::Answer::kThere:
        unsure_.reset();
        break;
      case system::Presence::Answer::kFailed:
        break;
    }
    if (sector) Lost(*sector);
    return true;
  }

  // The disk went away: back to the counts before the failures it may have
  // caused. Only failed reads came since (any read that works ends them),
  // so nothing else changed.
  void Away() {
    gone_ = true;
    if (!unsure_) return;
    r_.Lost = unsure_->lost;
    r_.FirstBad = unsure_->first_bad;
    r_.FirstLost = unsure_->first_lost;
    r_.Map = std::move(unsure_->map);
    unsure_.reset();
  }

  // Whether data, read at off, holds exactly the stamps of its sectors. The
  // stamps are made a few sectors at a time into a buffer that stays in the
  // processor's cache, so that comparing costs one pass over what was read.
  bool Matches(std::span<const std::uint8_t> data, std::int64_t off) const {
    alignas(64) std::uint8_t want[kLanes * kSector];
    for (std::size_t s = 0; s < data.size(); s += sizeof want) {
      const std::size_t n = std::min(sizeof want, data.size() - s);
      Stamps(std::span<std::uint8_t>(want, n), seed_, off + static_cast<std::int64_t>(s));
      if (std::memcmp(data.data() + s, want, n) != 0) return false;
    }
    return true;
  }

  // Sector by sector through one page-aligned sector buffer. The context is
  // checked before every sector: on a dying medium each failing read can take
  // the driver's whole timeout, and a chunk has 8192 sectors.
  bool Reread(std::int64_t off, std::int64_t n, std::span<std::uint8_t, kSector> sector) {
    for (std::int64_t s = 0; s < n; s += kSector) {
      if (ctx_.Done()) return false;
      system::IOResult r = disk_.ReadAt(sector, off + s);
      if (Whole(r, kSector)) {
        Worked();
        Classify(off + s, sector);
      } else if (!Failed(r.err, off + s)) {
        return false;
      }
    }
    return true;
  }

  void Classify(std::int64_t o, std::span<const std::uint8_t> got) {
    std::uint8_t want[kSector];
    Stamp(std::span<std::uint8_t, kSector>(want), seed_, o);
    if (std::memcmp(got.data(), want, kSector) == 0) {
      r_.Good += kSector;
      Mark(o, o + kSector, [](char c) { return c == kWritten ? kGood : c; });
      return;
    }
    const bool ours = std::memcmp(got.data(), kMagic.data(), kMagic.size()) == 0 && LE64(got.data() + 4) == seed_;
    const std::uint64_t at = LE64(got.data() + 12);
    if (!ours || at == static_cast<std::uint64_t>(o)) {
      // No stamp of this run, or its own position with wrong contents.
      Lost(o);
      return;
    }
    r_.Overwritten += kSector;
    // The named position comes from the device: compare without signed
    // overflow, and only a position above this one gives a distance.
    if (at > static_cast<std::uint64_t>(o)) {
      const std::uint64_t d = at - static_cast<std::uint64_t>(o);
      if (d <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        const auto dist = static_cast<std::int64_t>(d);
        if (r_.Wrap == 0 || dist < r_.Wrap) r_.Wrap = dist;
      }
    }
    Problem(o);
  }

  void Lost(std::int64_t o) {
    r_.Lost += kSector;
    if (r_.FirstLost < 0 || o < r_.FirstLost) r_.FirstLost = o;
    Problem(o);
  }

  void Problem(std::int64_t o) {
    if (r_.FirstBad < 0) r_.FirstBad = o;
    Mark(o, o + kSector, [](char) { return kProblem; });
  }

  void FillStamps(std::span<std::uint8_t> chunk, std::int64_t off) { Stamps(chunk, seed_, off); }

  // Where a chunk of n bytes is cut in two for the workers: on a sector
  // boundary, and on a multiple of the sectors stamped at once where the
  // chunk is long enough.
  static std::size_t Half(std::size_t n) {
    const std::size_t unit = n >= 2 * kLanes * kSector ? kLanes * kSector : kSector;
    return n / 2 / unit * unit;
  }

  // Starts work on the two halves of chunk, which lies at off on the disk:
  // work(0, first half, off) on worker_, work(1, second half, its offset) on
  // helper_. WaitHalves waits for both.
  template <typename F>
  void Halves(std::span<std::uint8_t> chunk, std::int64_t off, F work) {
    const std::size_t half = Half(chunk.size());
    worker_.Start([=] { work(0, chunk.first(half), off); });
    helper_.Start([=] { work(1, chunk.subspan(half), off + static_cast<std::int64_t>(half)); });
  }
  void WaitHalves() {
    worker_.Wait();
    helper_.Wait();
  }

  std::int64_t Cell(std::int64_t o) const {
    return static_cast<std::int64_t>(static_cast<__int128>(o) * kCells / r_.Size);
  }

  template <typename F>
  void Mark(std::int64_t from, std::int64_t to, F change) {
    const std::int64_t last = Cell(to - 1);
    for (std::int64_t k = Cell(from); k <= last; ++k) {
      char& c = r_.Map[static_cast<std::size_t>(k)];
      c = change(c);
    }
  }

  // Progress with the pass's bytes done, now or at the time at.
  void Report(Phase phase, std::int64_t done) {
    if (progress_) Report(phase, done, now_());
  }
  void Report(Phase phase, std::int64_t done, Clock::time_point at) {
    if (!progress_) return;
    Event e;
    e.Phase = phase;
    e.Done = done;
    e.Total = r_.Size;
    e.Good = r_.Good;
    e.Bad = r_.Overwritten + r_.Lost;
    e.WriteFails = r_.WriteFails;
    const double elapsed = std::chrono::duration<double>(Since(start_, at)).count();
    if (elapsed > 0) {
      const double overall = static_cast<double>(phase == Phase::kWrite ? done : done + r_.Size);
      e.Rate = overall / elapsed;
      if (e.Rate > 0) e.ETA = FromSeconds((2.0 * static_cast<double>(r_.Size) - overall) / e.Rate);
    }
    e.Map = r_.Map;
    progress_(e);
  }

  const base::Context& ctx_;
  Disk& disk_;
  const std::uint64_t seed_;
  Now now_;
  const Progress& progress_;
  Result& r_;
  Clock::time_point start_{};
  // Make and compare stamps beside the transfers, the first half of a chunk
  // and the second; idle between two chunks.
  base::Worker worker_;
  base::Worker helper_;
  system::Presence presence_;
  bool gone_ = false;
  // What the lost sectors had come to before the first of the reads that
  // failed since the last one that worked or since the disk last said it
  // was there; none while there are no such failures.
  struct Counts {
    std::int64_t lost, first_bad, first_lost;
    std::string map;
  };
  std::optional<Counts> unsure_;
};

}  // namespace

std::string_view String(Phase phase) {
  return phase == Phase::kVerify ? "verify" : "write";
}

void Stamp(std::span<std::uint8_t, kSector> sector, std::uint64_t seed, std::int64_t offset) {
  std::uint8_t* p = sector.data();
  std::memcpy(p, kMagic.data(), kMagic.size());
  PutLE64(p + 4, seed);
  PutLE64(p + 12, static_cast<std::uint64_t>(offset));
  std::memset(p + 20, 0, 4);
  std::uint64_t x = ((static_cast<std::uint64_t>(offset) * kGolden) ^ seed) | 1;
  for (int i = 0; i < kWords; ++i) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    PutLE64(p + 24 + 8 * i, x);
  }
}

void Stamps(std::span<std::uint8_t> sectors, std::uint64_t seed, std::int64_t offset) {
  std::size_t s = 0;
  for (; s + kLanes * kSector <= sectors.size(); s += kLanes * kSector) {
    StampLanes(sectors.data() + s, seed, offset + static_cast<std::int64_t>(s));
  }
  for (; s + kSector <= sectors.size(); s += kSector) {
    Stamp(sectors.subspan(s).first<kSector>(), seed, offset + static_cast<std::int64_t>(s));
  }
}

std::pair<health::Level, std::string> Result::Verdict(const SizeFormatter& format) const {
  auto s = [&](std::int64_t n) { return format ? format(n) : fmt::format("{}", n); };
  const bool stopped = Interrupted || Gone;
  if (stopped && Good + Unchecked == Size) {
    return {health::UNKNOWN, fmt::format("stopped – {} of {} checked so far, all correct", s(Good), s(Size))};
  }
  if (stopped) {
    return {health::BAD, fmt::format("stopped – but {} of the {} checked so far could not be read back correctly",
                                     s(Lost + Overwritten), s(Size - Unchecked))};
  }
  if (Good == Size) {
    return {health::GOOD, fmt::format("genuine – all {} were written and read back correctly", s(Size))};
  }
  if (Overwritten > 0 || Wrap > 0) {
    return {health::BAD,
            fmt::format("counterfeit – only {} of {} really exist; writes beyond that overwrite the start", s(Good),
                        s(Size))};
  }
  return {health::BAD,
          fmt::format("only {} of {} could be stored and read back – {} are lost", s(Good), s(Size), s(Lost))};
}

std::int64_t Result::Usable() const {
  std::int64_t u = Size;
  if (Wrap > 0) {
    u = Wrap;
  } else if (FirstBad >= 0) {
    u = FirstBad;
  } else if (Interrupted || Gone) {
    u = 0;
  }
  return u / kMiB * kMiB;
}

base::Result<Result> Run(const base::Context& ctx, Disk& disk, std::int64_t size, std::uint64_t seed,
                         const Now& now, const Progress& progress) {
  if (size < 1 || size % kSector != 0) {
    return base::Fail(base::Error(fmt::format("disk size {} is not a multiple of {}", size, kSector)));
  }
  Now clock = now ? now : Now([] { return Clock::now(); });
  if (seed == 0) {
    seed = static_cast<std::uint64_t>(
               std::chrono::duration_cast<std::chrono::nanoseconds>(clock().time_since_epoch()).count()) |
           1;
  }
  // Two 4 MiB buffers: the write pass fills one while the other is written;
  // the verify pass reads into one while the chunk in the other is compared.
  // And a page for sector-by-sector reads.
  Buffer stamps = Allocate(kChunk);
  Buffer back = Allocate(kChunk);
  Buffer one = Allocate(static_cast<std::int64_t>(kBufferAlign));
  if (!stamps || !back || !one) return base::Fail(base::SystemError(ENOMEM, "capacity test buffers"));

  Result result;
  result.Size = size;
  result.FirstBad = -1;
  result.FirstLost = -1;
  result.Map.assign(static_cast<std::size_t>(kCells), kUnwritten);

  run r(ctx, disk, seed, clock, progress, result);
  r.Start();
  std::span<std::uint8_t> stamp_buf(stamps.get(), static_cast<std::size_t>(kChunk));
  std::span<std::uint8_t> back_buf(back.get(), static_cast<std::size_t>(kChunk));
  bool finished = r.WritePass(stamp_buf, back_buf);
  // The read-back must see the medium, not the device's write cache.
  if (finished) finished = r.Flush();
  if (finished) {
    finished = r.VerifyPass(back_buf, stamp_buf, std::span<std::uint8_t, kSector>(one.get(), kSector));
  }
  r.Settle();
  result.Elapsed = Since(r.StartTime(), clock());
  if (!finished || r.Gone()) {
    result.Gone = r.Gone();
    result.Interrupted = !result.Gone;
    result.Unchecked = result.Size - result.Good - result.Overwritten - result.Lost;
  }
  return result;
}

}  // namespace platterly::capacity
