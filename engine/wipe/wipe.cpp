#include "wipe/wipe.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <new>
#include <span>
#include <vector>

#include <fmt/format.h>

#include "base/worker.h"
#include "system/presence.h"
#include "wipe/digest.h"

namespace platterly::wipe {

namespace {

// The Linux raw device moves page-aligned memory straight to the device;
// other buffers would be copied through its bounce buffer.
constexpr std::size_t kAlign = 4096;

struct AlignedDelete {
  void operator()(std::uint8_t* p) const { ::operator delete[](p, std::align_val_t{kAlign}); }
};
using Buffer = std::unique_ptr<std::uint8_t[], AlignedDelete>;

Buffer Allocate(std::int64_t size) {
  auto n = static_cast<std::size_t>(std::max<std::int64_t>(size, 1));
  return Buffer(static_cast<std::uint8_t*>(::operator new[](n, std::align_val_t{kAlign})));
}

// Eight bytes at a time, eight words per test so that the loop vectorises,
// then the tail byte by byte.
bool AllZero(const std::uint8_t* p, std::size_t n) {
  std::size_t i = 0;
  for (; i + 64 <= n; i += 64) {
    std::uint64_t w[8];
    std::memcpy(w, p + i, sizeof w);
    if ((w[0] | w[1] | w[2] | w[3] | w[4] | w[5] | w[6] | w[7]) != 0) return false;
  }
  for (; i + 8 <= n; i += 8) {
    std::uint64_t w;
    std::memcpy(&w, p + i, sizeof w);
    if (w != 0) return false;
  }
  for (; i < n; ++i)
    if (p[i] != 0) return false;
  return true;
}

class runner {
 public:
  runner(const base::Context& ctx, Disk& disk, Result& result,
         const std::function<Clock::time_point()>& now, const Progress& progress, std::int64_t samples)
      : ctx_(ctx),
        disk_(disk),
        r_(result),
        now_(now),
        progress_(progress),
        size_(result.Size),
        full_(result.Full),
        spot_(full_ ? kChunk : kSampleSpot),
        offsets_(full_ ? std::vector<std::int64_t>{} : SampleSpots(size_, samples, result.Seed)),
        zero_(Spots(), [this](std::int64_t i) { return std::min(spot_, size_ - Offset(i)); }),
        presence_(disk) {}

  // The digest of zeros may still be on its way.
  ~runner() {
    zero_.Stop();
    worker_.Wait();
    checker_.Wait();
  }

  std::optional<base::Error> Write() {
    // While the disk is written, the worker hashes the zeros that the verify
    // pass expects to read back.
    worker_.Start([this] { zero_.Run(Spots()); });
    // Allocated and zeroed once; every chunk is written from it.
    const std::int64_t len = std::min(kChunk, r_.Size);
    Buffer zeros = Allocate(len);
    std::memset(zeros.get(), 0, static_cast<std::size_t>(len));
    for (std::int64_t off = 0; off < r_.Size; off += kChunk) {
      if (ctx_.Done()) return ctx_.Err();
      const std::int64_t n = std::min(kChunk, r_.Size - off);
      auto w = disk_.WriteAt({zeros.get(), static_cast<std::size_t>(n)}, off);
      if (w.err || w.n < n) {
        // A disk that left fails every write: that is no drive that does
        // not take zeros.
        if (Away(w.err)) return system::ErrGone;
        ++r_.WriteFailures;
        Mark(off, off + n, kProblem);
      } else {
        r_.Written += n;
        Mark(off, off + n, kWritten);
      }
      if (progress_) {
        Event e = Base(Phase::kWrite, off + n, r_.Size);
        const double seconds = std::chrono::duration<double>(now_() - r_.Started).count();
        if (seconds > 0) e.Rate = static_cast<double>(off + n) / seconds;
        if (e.Rate > 0) {
          const double ns = static_cast<double>(r_.Size - off - n) / e.Rate * 1e9;
          e.ETA = ns >= static_cast<double>(LLONG_MAX) ? Duration::max()
                                                       : Duration(static_cast<std::int64_t>(ns));
        }
        progress_(e);
      }
    }
    return std::nullopt;
  }

  // Makes the zeros durable before anything is read back, so that a
  // device's write cache cannot answer the verification in place of the
  // medium. A failure counts as a failed write: acknowledged writes may be
  // lost. So it does when the disk went away as it flushed (ErrGone then):
  // the zeros may never have reached the medium, and a certificate must not
  // say that every byte was overwritten.
  std::optional<base::Error> Flush() {
    if (auto s = disk_.Sync(); !s) {
      ++r_.WriteFailures;
      r_.FlushErr = s.error();
      if (presence_.Gone()) return system::ErrGone;
    }
    return std::nullopt;
  }

  // Reads every spot on this thread, one after the other, and meanwhile has
  // the checker look at the spot read before: whether it holds only zeros,
  // and (once the digest no longer is the one of zeros) its bytes into the
  // digest, in the order read. That spot is counted and reported once the
  // read has returned; its event comes a read later, and unchanged.
  //
  // The reads are the ones that ran when each spot was checked and reported
  // before the next was read: one is not started once the context has ended,
  // and one that was started counts only if it would have started then too.
  // A stop asked for while the spot before was reported (by the progress
  // callback) would have come before that read: the read is left uncounted.
  // A stop asked for while the read ran would have come after it: the read
  // counts, and the pass stops before the next.
  std::optional<base::Error> Verify() {
    std::int64_t total = 0;
    for (std::int64_t i = 0; i < Spots(); ++i) total += std::min(spot_, size_ - Offset(i));
    // Two buffers: one is checked while the other is read into.
    Buffer bufs[2] = {Allocate(std::min(spot_, size_)), Allocate(std::min(spot_, size_))};
    std::optional<Sha256> digest;  // once a spot did not read back as zeros
    struct Spot {
      std::int64_t off = 0, n = 0;
      std::span<std::uint8_t> data;
      bool whole = false;
      bool zero = false;  // filled by the checker
    };
    std::optional<Spot> prev;  // read, being checked, not yet counted
    std::int64_t done = 0;

    // Counts and reports the spot read before, once the checker is done.
    auto settle = [&] {
      checker_.Wait();
      Spot& p = *prev;
      ++r_.Spots;
      if (!digest && !p.zero) {
        // The first spot that is not zeros (or not readable): from here on
        // the digest is of what was read, after the zeros of the spots
        // before it.
        zero_.Stop();
        worker_.Wait();
        digest.emplace(zero_.At(r_.Spots - 1));
        if (p.whole) digest->Add(p.data.data(), p.data.size());
      }
      if (!p.whole) {
        ++r_.Unreadable;
        Mark(p.off, p.off + p.n, kProblem);
      } else if (p.zero) {
        Mark(p.off, p.off + p.n, kZeroBack);
      } else {
        ++r_.NotZero;
        Mark(p.off, p.off + p.n, kProblem);
      }
      r_.Checked += p.n;
      done += p.n;
      prev.reset();
      if (progress_) progress_(Base(Phase::kVerify, done, total));
    };

    for (std::int64_t i = 0; i < Spots(); ++i) {
      if (ctx_.Done()) {
        if (prev) settle();
        return ctx_.Err();
      }
      Spot cur;
      cur.off = Offset(i);
      cur.n = std::min(spot_, size_ - cur.off);
      cur.data = std::span<std::uint8_t>(bufs[i % 2].get(), static_cast<std::size_t>(cur.n));
      auto got = disk_.ReadAt(cur.data, cur.off);
      cur.whole = !((got.err && !base::Is(*got.err, system::ErrEOF)) || got.n < cur.n);
      const bool ended_in_read = ctx_.Done();
      if (prev) {
        settle();
        if (ctx_.Done() && !ended_in_read) return ctx_.Err();
      }
      // The spot that met the departure is not counted.
      if (!cur.whole && Away(got.err)) return system::ErrGone;
      prev = cur;
      if (prev->whole) {
        Spot* p = &*prev;
        const bool add = digest.has_value();
        checker_.Start([p, add, &digest] {
          p->zero = AllZero(p->data.data(), p->data.size());
          if (add) digest->Add(p->data.data(), p->data.size());
        });
      }
    }
    if (prev) settle();
    worker_.Wait();
    r_.Digest = digest ? digest->Hex() : zero_.Hex();
    return std::nullopt;
  }

 private:
  // Whether a transfer failed with err because the disk went away. Failures
  // are rare on a disk that is there and a transfer moves 64 KiB to 4 MiB,
  // so the device is asked every time.
  bool Away(const std::optional<base::Error>& err) {
    return presence_.FailedNow(err) == system::Presence::Answer::kGone;
  }

  // Spots of the verify pass, and where spot i starts: with Full every
  // 4 MiB (millions of spots on a large disk, so without a list).
  std::int64_t Spots() const {
    return full_ ? (size_ + kChunk - 1) / kChunk : static_cast<std::int64_t>(offsets_.size());
  }
  std::int64_t Offset(std::int64_t i) const { return full_ ? i * kChunk : offsets_[static_cast<std::size_t>(i)]; }

  Event Base(Phase phase, std::int64_t done, std::int64_t total) const {
    Event e;
    e.Phase = phase;
    e.Done = done;
    e.Total = total;
    e.Problems = r_.WriteFailures + r_.NotZero + r_.Unreadable;
    e.Map = r_.Map;
    return e;
  }

  std::int64_t Cell(std::int64_t offset) const {
    // In 128 bits: offset × 320 overflows 64 bits on disks above 28 PB.
    return static_cast<std::int64_t>(static_cast<__int128>(offset) * kCells / r_.Size);
  }

  // Marks the cells of [from, to). A "-" cell stays as it is.
  void Mark(std::int64_t from, std::int64_t to, char c) {
    if (to <= from) return;
    for (std::int64_t k = Cell(from); k <= Cell(to - 1); ++k) {
      char& cell = r_.Map[static_cast<std::size_t>(k)];
      if (cell != kProblem) cell = c;
    }
  }

  const base::Context& ctx_;
  Disk& disk_;
  Result& r_;
  const std::function<Clock::time_point()>& now_;
  const Progress& progress_;
  // What the worker may read while this thread fills the result.
  const std::int64_t size_;
  const bool full_;
  const std::int64_t spot_;                 // bytes of one spot
  const std::vector<std::int64_t> offsets_;  // the sample spots (not with Full)
  ZeroDigest zero_;
  base::Worker worker_;   // hashes zeros ahead (zero_)
  base::Worker checker_;  // looks at what was read
  system::Presence presence_;
};

}  // namespace

std::string_view String(Phase phase) {
  switch (phase) {
    case Phase::kWrite:
      return "write";
    case Phase::kVerify:
      return "verify";
  }
  return "unknown";
}

bool Result::Clean() const {
  return Written == Size && WriteFailures == 0 && NotZero == 0 && Unreadable == 0;
}

std::pair<std::optional<Result>, std::optional<base::Error>> Run(
    const base::Context& ctx, Disk& disk, std::int64_t size, bool full, std::int64_t samples,
    std::uint64_t seed, const std::function<Clock::time_point()>& now, const Progress& progress) {
  if (size < 1 || size % 512 != 0)
    return {std::nullopt, base::Error(fmt::format("disk size {} is not a multiple of 512", size))};
  const std::function<Clock::time_point()> clock = now ? now : [] { return Clock::now(); };
  if (seed == 0) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(clock().time_since_epoch());
    seed = static_cast<std::uint64_t>(ns.count()) | 1;
  }
  Result result;
  result.Size = size;
  result.Full = full;
  result.Seed = seed;
  result.Map.assign(static_cast<std::size_t>(kCells), kUnwritten);
  result.Started = clock();

  runner r(ctx, disk, result, clock, progress, samples == 0 ? kDefaultSamples : samples);
  std::optional<base::Error> err = r.Write();
  if (!err) err = r.Flush();
  if (!err) err = r.Verify();
  result.Elapsed = std::chrono::duration_cast<Duration>(clock() - result.Started);
  result.Interrupted = err && base::Is(*err, base::ErrCanceled);
  result.Gone = err && base::Is(*err, system::ErrGone);
  return {std::move(result), std::move(err)};
}

}  // namespace platterly::wipe
