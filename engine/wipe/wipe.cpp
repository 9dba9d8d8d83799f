#include "wipe/wipe.h"

#include <openssl/evp.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <new>
#include <span>
#include <vector>

#include <fmt/format.h>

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

class Sha256 {
 public:
  Sha256() : ctx_(EVP_MD_CTX_new()) { ok_ = ctx_ && EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr) == 1; }
  ~Sha256() { EVP_MD_CTX_free(ctx_); }
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void Add(const std::uint8_t* p, std::size_t n) {
    ok_ = ok_ && EVP_DigestUpdate(ctx_, p, n) == 1;
  }
  // Lower-case hexadecimal; "" when the library failed.
  std::string Hex() {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (!ok_ || EVP_DigestFinal_ex(ctx_, md, &len) != 1) return "";
    std::string out;
    out.reserve(len * 2);
    for (unsigned int i = 0; i < len; ++i) fmt::format_to(std::back_inserter(out), "{:02x}", md[i]);
    return out;
  }

 private:
  EVP_MD_CTX* ctx_;
  bool ok_ = false;
};

class runner {
 public:
  runner(const base::Context& ctx, Disk& disk, Result& result,
         const std::function<Clock::time_point()>& now, const Progress& progress)
      : ctx_(ctx), disk_(disk), r_(result), now_(now), progress_(progress) {}

  std::optional<base::Error> Write() {
    // Allocated and zeroed once; every chunk is written from it.
    const std::int64_t len = std::min(kChunk, r_.Size);
    Buffer zeros = Allocate(len);
    std::memset(zeros.get(), 0, static_cast<std::size_t>(len));
    for (std::int64_t off = 0; off < r_.Size; off += kChunk) {
      if (ctx_.Done()) return ctx_.Err();
      const std::int64_t n = std::min(kChunk, r_.Size - off);
      auto w = disk_.WriteAt({zeros.get(), static_cast<std::size_t>(n)}, off);
      if (w.err || w.n < n) {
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
  // lost.
  void Flush() {
    if (auto s = disk_.Sync(); !s) {
      ++r_.WriteFailures;
      r_.FlushErr = s.error();
    }
  }

  std::optional<base::Error> Verify() {
    const std::int64_t spot = r_.Full ? kChunk : kSampleSpot;
    std::vector<std::int64_t> offsets;
    std::int64_t total = r_.Size;  // full mode: every byte once
    if (!r_.Full) {
      offsets = SampleSpots(r_.Size, samples_, r_.Seed);
      total = 0;
      for (std::int64_t o : offsets) total += std::min(kSampleSpot, r_.Size - o);
    }
    Buffer buf = Allocate(std::min(spot, r_.Size));
    Sha256 digest;
    std::int64_t done = 0;
    std::size_t next = 0;
    for (;;) {
      // Full mode walks the disk without a list (millions of spots on a
      // large disk).
      std::int64_t off;
      if (r_.Full) {
        off = done;
        if (off >= r_.Size) break;
      } else {
        if (next == offsets.size()) break;
        off = offsets[next++];
      }
      if (ctx_.Done()) return ctx_.Err();
      const std::int64_t n = std::min(spot, r_.Size - off);
      auto data = std::span<std::uint8_t>(buf.get(), static_cast<std::size_t>(n));
      auto got = disk_.ReadAt(data, off);
      ++r_.Spots;
      if ((got.err && !base::Is(*got.err, system::ErrEOF)) || got.n < n) {
        ++r_.Unreadable;
        Mark(off, off + n, kProblem);
      } else {
        digest.Add(data.data(), data.size());
        if (AllZero(data.data(), data.size())) {
          Mark(off, off + n, kZeroBack);
        } else {
          ++r_.NotZero;
          Mark(off, off + n, kProblem);
        }
      }
      r_.Checked += n;
      done += n;
      if (progress_) progress_(Base(Phase::kVerify, done, total));
    }
    r_.Digest = digest.Hex();
    return std::nullopt;
  }

  std::int64_t samples_ = kDefaultSamples;

 private:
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

  runner r(ctx, disk, result, clock, progress);
  r.samples_ = samples == 0 ? kDefaultSamples : samples;
  std::optional<base::Error> err = r.Write();
  if (!err) {
    r.Flush();
    err = r.Verify();
  }
  result.Elapsed = std::chrono::duration_cast<Duration>(clock() - result.Started);
  result.Interrupted = err && base::Is(*err, base::ErrCanceled);
  return {std::move(result), std::move(err)};
}

}  // namespace platterly::wipe
