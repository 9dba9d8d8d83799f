/*
 * Measures how fast a disk reads and, when a scratch file is given, how fast that file is written.
 * Run checks the configuration, prepares the buffers and then gives each test its own runner,
 * whose loop times one operation after another until the time is up, an operation fails or the
 * context ends. The sequential write must come before the random one, which stays inside the area
 * already written. The rest turns measures into rates and compares a rate with what the USB
 * connection can carry.
 */
#include "bench/bench.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <span>
#include <utility>

namespace platterly::bench {

namespace {

// O_DIRECT on Linux wants page-aligned buffers; with them the raw device
// never copies through its bounce buffer.
constexpr std::size_t kBufferAlign = 4096;

// A power of two has a single bit set, so v & (v - 1) clears it to 0: 4096 & 4095 is 0, but 6 & 5
// is 4.
bool PowerOfTwo(std::int64_t v) { return v > 0 && (v & (v - 1)) == 0; }

double Seconds(Duration d) { return std::chrono::duration<double>(d).count(); }

// Gives 0 when no time has passed, so a measure without operations shows a rate of 0 and not a
// division by zero.
double PerSecond(double amount, Duration elapsed) {
  if (elapsed <= Duration::zero()) return 0;
  return amount / Seconds(elapsed);
}

// Memory from aligned_alloc must go back through free; the default deleter of unique_ptr would use
// delete.
struct FreeDeleter {
  void operator()(std::uint8_t* p) const { std::free(p); }
};
using Buffer = std::unique_ptr<std::uint8_t, FreeDeleter>;

// The size should be a multiple of kBufferAlign, as aligned_alloc asks. The result is null when
// memory runs out, which the caller has to check.
Buffer Allocate(std::int64_t bytes) {
  return Buffer(static_cast<std::uint8_t*>(std::aligned_alloc(kBufferAlign, static_cast<std::size_t>(bytes))));
}

// A transfer that moved everything asked for succeeded, also when the device
// added its end-of-device mark.
std::optional<base::Error> Failure(const system::IOResult& r, std::int64_t asked) {
  if (!r.err) return std::nullopt;
  if (r.n >= asked && base::Is(*r.err, system::ErrEOF)) return std::nullopt;
  return r.err;
}

// One test: its measure, the clock around each operation, and progress.
class runner {
 public:
  // Keeps references to all but the test's name, so the context, clock, configuration and progress
  // function must outlive the runner.
  runner(const base::Context& ctx, const Now& now, const Config& config, const Progress& progress,
         std::string_view test, int index, int count)
      : ctx_(ctx), now_(now), config_(config), progress_(progress), index_(index), count_(count) {
    m_.Test = std::string(test);
  }

  // Handed out for changing: Run sets the error of a test that could not start, and moves the
  // finished measure out.
  Measure& measure() { return m_; }

  // Runs op until TestTime has passed, the operation fails or the context
  // ends. op returns the bytes it moved or its error.
  template <typename Op>
  void loop(Op op) {
    const Clock::time_point start = now_();
    // The context is checked only between operations, so one under way is finished first. If the
    // context has already ended, nothing is timed and the measure stays empty.
    while (!ctx_.Done()) {
      const Clock::time_point t0 = now_();
      auto [n, err] = op();
      const Clock::time_point t1 = now_();
      const auto latency = std::chrono::duration_cast<Duration>(t1 - t0);
      m_.MaxLatency = std::max(m_.MaxLatency, latency);
      // The first operation sets the minimum; comparing with the initial value instead could keep
      // a minimum that no operation had.
      m_.MinLatency = m_.Timed == 0 ? latency : std::min(m_.MinLatency, latency);
      m_.TotalLatency += latency;
      ++m_.Timed;
      m_.Elapsed = std::chrono::duration_cast<Duration>(t1 - start);
      // A failed operation is in the latencies, Timed and Elapsed by now, but adds nothing to
      // Bytes or Ops and sends no progress event.
      if (err) {
        m_.Err = std::move(err);
        return;
      }
      m_.Bytes += n;
      ++m_.Ops;
      if (progress_) {
        Event e;
        e.Test = m_.Test;
        e.Index = index_;
        e.Count = count_;
        // The last operation may end after TestTime: 10.2 s of 10 s would be 1.02, hence the cap.
        // Validate has made sure that the divisor is not zero.
        e.Fraction = std::min(Seconds(m_.Elapsed) / Seconds(config_.TestTime), 1.0);
        e.BytesPerSecond = PerSecond(static_cast<double>(m_.Bytes), m_.Elapsed);
        progress_(e);
      }
      // Tested after the operation, so even the shortest test time gets one operation done.
      if (m_.Elapsed >= config_.TestTime) return;
    }
  }

 private:
  const base::Context& ctx_;
  const Now& now_;
  const Config& config_;
  const Progress& progress_;
  const int index_;
  const int count_;
  Measure m_;
};

struct OpResult {
  std::int64_t n = 0;
  std::optional<base::Error> err;
};

}  // namespace

// Run relies on these limits. A power of two up to kMiB divides kMiB evenly, which keeps each
// block within the pattern buffer, and a size of at least kMiB leaves room for one sequential
// read. A ScratchSize of 0 is valid and means no write tests.
base::Result<void> Config::Validate() const {
  if (BlockSize < 1 || !PowerOfTwo(BlockSize) || BlockSize > kMiB) {
    return base::Fail(base::Error(fmt::format("invalid block size {}", BlockSize)));
  }
  if (Size < kMiB) return base::Fail(base::Error(fmt::format("disk too small ({} bytes)", Size)));
  if (TestTime < Duration(1)) return base::Fail(base::Error("the test time must be positive"));
  if (ScratchSize != 0 && ScratchSize < kMiB) {
    return base::Fail(base::Error(fmt::format("scratch file too small ({} bytes)", ScratchSize)));
  }
  return base::Ok();
}

std::string_view Title(std::string_view test) {
  if (test == kSeqRead) return "Sequential read";
  if (test == kRandRead) return "Random read 4K";
  if (test == kSeqWrite) return "Sequential write";
  return "Random write 4K";
}

double Measure::BytesPerSecond() const { return PerSecond(static_cast<double>(Bytes), Elapsed); }

double Measure::IOPS() const { return PerSecond(static_cast<double>(Ops), Elapsed); }

// The average of the same operations whose slowest is MaxLatency. Elapsed /
// Ops mixed two sets: Elapsed holds the failed last operation and the time
// between operations (progress output), Ops counts neither, and a slow read
// that failed after a fast one gave an average above the maximum.
Duration Measure::AvgLatency() const {
  // Nothing was timed when the context ended before the first operation or the random write had no
  // area to use.
  if (Timed <= 0) return Duration::zero();
  return Duration(TotalLatency.count() / Timed);
}

// Empty for a test that did not run, such as the writes without a scratch file or those after an
// interruption.
std::optional<Measure> Result::Get(std::string_view test) const {
  for (const Measure& m : Tests) {
    if (m.Test == test) return m;
  }
  return std::nullopt;
}

// Returns a value from 0 to n - 1, and 0 for an n below 1. For a power of two the low bits are
// enough: n = 8 keeps three of them.
std::int64_t Rand::Int64N(std::int64_t n) {
  if (n < 1) return 0;
  const auto un = static_cast<std::uint64_t>(n);
  if ((un & (un - 1)) == 0) return static_cast<std::int64_t>(Uint64() & (un - 1));
  // Lemire's method: the high word of a 128-bit product is uniform once the
  // low words that would bias it are rejected.
  auto product = static_cast<unsigned __int128>(Uint64()) * un;
  auto low = static_cast<std::uint64_t>(product);
  // The threshold is 2^64 mod n and always below n, so the costly division is needed only when low
  // is below n. For n = 10 it is 6: products whose low word is 0 to 5 are drawn again.
  if (low < un) {
    const std::uint64_t threshold = (0 - un) % un;
    while (low < threshold) {
      product = static_cast<unsigned __int128>(Uint64()) * un;
      low = static_cast<std::uint64_t>(product);
    }
  }
  return static_cast<std::int64_t>(product >> 64);
}

// Advances the 128-bit state kept in hi_ and lo_, so equal starting values give the same sequence.
// All products wrap around by design.
std::uint64_t PCG::Uint64() {
  // state = state × mul + inc (mod 2^128), then the DXSM output of the new
  // state.
  constexpr unsigned __int128 kMul =
      (static_cast<unsigned __int128>(2549297995355413924u) << 64) | 4865540595714422341u;
  constexpr unsigned __int128 kInc =
      (static_cast<unsigned __int128>(6364136223846793005u) << 64) | 1442695040888963407u;
  unsigned __int128 state = (static_cast<unsigned __int128>(hi_) << 64) | lo_;
  state = state * kMul + kInc;
  hi_ = static_cast<std::uint64_t>(state >> 64);
  lo_ = static_cast<std::uint64_t>(state);
  std::uint64_t hi = hi_;
  hi ^= hi >> 32;
  hi *= 0xda942042e4dd58b5u;
  hi ^= hi >> 48;
  // Setting the lowest bit makes the multiplier odd; an even one would map different values to the
  // same result.
  hi *= (lo_ | 1);
  return hi;
}

// Returns an error only for a bad configuration or missing memory. A failed transfer is kept in
// the Err of its measure, and the next test still runs. The disk itself is only read; writes go to
// the scratch file.
base::Result<Result> Run(const base::Context& ctx, system::RawDevice& disk, Scratch* scratch, const Now& now,
                         Rand& rng, const Progress& progress, const Config& config) {
  if (auto v = config.Validate(); !v) return base::Fail(v.error());
  const Now clock = now ? now : Now([] { return Clock::now(); });

  std::vector<std::string_view> tests{kSeqRead, kRandRead};
  const bool writes = scratch != nullptr && config.ScratchSize > 0;
  if (writes) {
    tests.push_back(kSeqWrite);
    tests.push_back(kRandWrite);
  }

  Buffer read_buf = Allocate(kMiB);
  Buffer pattern_buf = Allocate(kMiB);
  if (!read_buf || !pattern_buf) return base::Fail(base::SystemError(ENOMEM, "benchmark buffers"));
  std::span<std::uint8_t> read(read_buf.get(), static_cast<std::size_t>(kMiB));
  std::span<std::uint8_t> pattern(pattern_buf.get(), static_cast<std::size_t>(kMiB));
  // Filled before any clock starts, so making random bytes does not slow the measured writes. It
  // also draws from the generator first, which shifts the offsets that follow.
  for (auto& b : pattern) b = static_cast<std::uint8_t>(rng.Uint32());

  const std::int64_t block = std::max(config.BlockSize, kRandomBlock);
  // Rounded down to whole kMiB steps, so the sequential test wraps to the start before a transfer
  // could cross the end.
  const std::int64_t disk_end = config.Size / kMiB * kMiB;
  const std::int64_t scratch_end = config.ScratchSize / kMiB * kMiB;
  // Highest end offset "seq-write" wrote; "rand-write" writes only below it.
  std::int64_t written = 0;

  Result result;
  const int count = static_cast<int>(tests.size());
  for (int i = 0; i < count; ++i) {
    const std::string_view test = tests[static_cast<std::size_t>(i)];
    runner r(ctx, clock, config, progress, test, i, count);
    std::int64_t pos = 0;
    if (test == kSeqRead) {
      r.loop([&] {
        system::IOResult io = disk.ReadAt(read, pos);
        pos += kMiB;
        if (pos >= disk_end) pos = 0;
        return OpResult{io.n, Failure(io, kMiB)};
      });
    } else if (test == kRandRead) {
      // Counts whole blocks only. The last one drawn is blocks - 1, which ends at or before Size.
      const std::int64_t blocks = config.Size / block;
      auto buf = read.first(static_cast<std::size_t>(block));
      r.loop([&] {
        const std::int64_t k = rng.Int64N(blocks);
        system::IOResult io = disk.ReadAt(buf, k * block);
        return OpResult{io.n, Failure(io, block)};
      });
    } else if (test == kSeqWrite) {
      r.loop([&] {
        system::IOResult io = scratch->WriteAt(pattern, pos);
        auto err = Failure(io, kMiB);
        // The maximum is kept because pos returns to 0 at the end of the file; a second pass must
        // not shrink the area.
        if (!err) written = std::max(written, pos + kMiB);
        pos += kMiB;
        if (pos >= scratch_end) pos = 0;
        return OpResult{io.n, std::move(err)};
      });
    } else {
      // Depends on the sequential write having run just before. It is 0 when that test's first
      // write failed.
      const std::int64_t blocks = written / block;
      if (blocks == 0) {
        r.measure().Err = base::Error("the sequential write wrote nothing to write into");
      } else {
        r.loop([&] {
          const std::int64_t k = rng.Int64N(blocks);
          // Picks the part of the pattern that the sequential write put at this offset, so the
          // same bytes are written again. With blocks of 4096 and a pattern of 1048576 bytes, k =
          // 300 gives offset 1228800 and piece 180224.
          const auto piece = static_cast<std::size_t>(k * block % kMiB);
          system::IOResult io = scratch->WriteAt(pattern.subspan(piece, static_cast<std::size_t>(block)), k * block);
          return OpResult{io.n, Failure(io, block)};
        });
      }
    }
    // Stored before the context is checked, so an interrupted test keeps what it measured so far,
    // while later tests are absent.
    result.Tests.push_back(std::move(r.measure()));
    if (ctx.Done()) {
      result.Interrupted = true;
      return result;
    }
  }
  return result;
}

// The limits are bytes per second and lie below the raw line rate: 5 Gbit/s would be 625e6, the
// table has 450e6. An unknown speed gives no connection.
std::optional<Connection> Interface(int speed) {
  switch (speed) {
    case 0:
    case 1:
      return Connection{"USB 1.1", 1e6};
    case 2:
      return Connection{"USB 2.0", 42e6};
    case 3:
      return Connection{"USB 5 Gbit/s", 450e6};
    case 4:
      return Connection{"USB 10 Gbit/s", 1050e6};
    case 5:
      return Connection{"USB 20 Gbit/s", 2000e6};
    default:
      return std::nullopt;
  }
}

std::string Bottleneck(int speed, double bytes_per_second) {
  auto link = Interface(speed);
  // The negated comparison also turns away NaN. For USB 2.0 the mark is 0.8 × 42e6 = 33.6e6: 35e6
  // gives a message, 30e6 an empty string.
  if (!link || !(bytes_per_second >= 0.8 * link->Limit)) return "";
  if (speed <= 2) {
    return fmt::format("limited by the {} connection – a faster port or cable would make this drive faster", link->Name);
  }
  return fmt::format("about as fast as the {} connection allows", link->Name);
}

}  // namespace platterly::bench
