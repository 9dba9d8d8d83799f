#include "readtest/readtest.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>
#include <span>

#include "system/presence.h"

namespace platterly::readtest {

const base::Error ErrUnexpectedEOF = base::Error::Sentinel("unexpected EOF");

namespace {

constexpr std::int64_t kMiB = std::int64_t{1} << 20;
constexpr std::int64_t kGiB = std::int64_t{1} << 30;
// O_DIRECT on Linux needs page-aligned buffers; every buffer is.
constexpr std::size_t kBufferAlign = 4096;

bool PowerOfTwo(std::int64_t v) { return v > 0 && (v & (v - 1)) == 0; }

std::int64_t saturating_mul(std::int64_t a, std::int64_t b);

struct FreeDeleter {
  void operator()(std::uint8_t* p) const { std::free(p); }
};

// All the state of one run. Everything happens on the caller's thread.
class runner {
 public:
  runner(const base::Context& ctx, system::RawDevice& reader, Now now, const Progress& progress,
         Result& result, std::span<std::uint8_t> buffer)
      : ctx_(ctx),
        reader_(reader),
        now_(std::move(now)),
        progress_(progress),
        res_(result),
        buf_(buffer),
        presence_(reader) {}

  // Runs the configured scan over the scanned size; false when it stopped
  // because the context ended.
  bool Scan(std::int64_t scanned) {
    start_ = now_();
    scanned_ = scanned;
    bool finished = res_.Config.Full ? full() : samples();
    // A disk that left during the last reads may not have failed enough of
    // them to be asked.
    if (finished && unsure_ > 0 && presence_.Gone()) {
      res_.Errors.resize(res_.Errors.size() - unsure_);
      res_.Gone = true;
      finished = false;
    }
    res_.Elapsed = std::chrono::duration_cast<Duration>(now_() - start_);
    return finished;
  }

 private:
  using Callback = std::function<void(std::int64_t done)>;

  // Reads [start, start+length) in calls of at most ReadLen; false when the
  // context ended (the call under way finishes, no other starts) or the
  // disk went away.
  bool readRange(std::int64_t start, std::int64_t length, const Callback& cb) {
    const std::int64_t end = start + length;
    const std::int64_t read_len = res_.Config.ReadLen;
    std::int64_t pos = start;
    while (pos < end) {
      if (ctx_.Done()) return false;
      const std::int64_t n = std::min(read_len, end - pos);
      const auto t0 = now_();
      system::IOResult r = reader_.ReadAt(buf_.first(static_cast<std::size_t>(n)), pos);
      // A wall clock may step backwards; no call takes negative time.
      const Duration took =
          std::max(Duration::zero(), std::chrono::duration_cast<Duration>(now_() - t0));
      res_.Busy += took;
      res_.Longest = std::max(res_.Longest, took);
      if (took > res_.Config.Slow) res_.Slow.push_back(pos);

      // The end of the data with the full count is no error; a short read
      // without an error is "unexpected EOF".
      const bool eof = r.err && base::Is(*r.err, system::ErrEOF);
      if (r.n >= n && (!r.err || eof)) {
        presence_.Worked();
        unsure_ = 0;
      } else {
        res_.Errors.push_back({pos, n, r.err ? *r.err : ErrUnexpectedEOF});
        switch (presence_.Failed(r.err)) {
          case system::Presence::Answer::kGone:
            // The errors since the last read that worked, or since the
            // disk last said it was there, may be the disk leaving: a
            // surface full of errors is not what it has.
            res_.Errors.resize(res_.Errors.size() - unsure_ - 1);
            unsure_ = 0;
            res_.Gone = true;
            return false;
          case system::Presence::Answer::kThere:
            unsure_ = 0;
            break;
          case system::Presence::Answer::kFailed:
            ++unsure_;
            break;
        }
      }
      res_.BytesRead += n;
      pos += n;
      if (cb) cb(pos - start);
    }
    return true;
  }

  void send(const Event& e) {
    if (progress_) progress_(e);
  }

  Event counted(Phase phase) const {
    Event e;
    e.Phase = phase;
    e.Errors = static_cast<int>(res_.Errors.size());
    e.Slow = static_cast<int>(res_.Slow.size());
    return e;
  }

  bool full() {
    const std::int64_t step = std::max<std::int64_t>(scanned_ / 100, 1);
    std::int64_t last_done = 0;
    Duration last_busy{};
    const std::int64_t read_len = res_.Config.ReadLen;
    return readRange(0, scanned_, [&](std::int64_t done) {
      // A last stretch shorter than one read call would be timed by a
      // single short command, its latency rather than the disk's speed:
      // it goes with the stretch before it.
      const bool tail_follows = scanned_ - done < read_len;
      if ((done - last_done >= step && !tail_follows) || done == scanned_) {
        res_.Rates.push_back(rate(done - last_done, res_.Busy - last_busy));
        res_.RateOffsets.push_back(last_done);
        last_done = done;
        last_busy = res_.Busy;
      }
      Event e = counted(PhaseFull);
      e.Done = done;
      e.Total = scanned_;
      e.Rate = rate(done, res_.Busy);
      // wall × left / done, in floating point: the product overflows 64 bits
      // on large disks.
      const double wall = static_cast<double>((now_() - start_).count());
      const double eta = wall * static_cast<double>(scanned_ - done) / static_cast<double>(done);
      e.ETA = Duration(eta >= 9.2e18 ? std::numeric_limits<Duration::rep>::max()
                                     : static_cast<Duration::rep>(std::max(eta, 0.0)));
      send(e);
    });
  }

  bool samples() {
    const SamplePlan plan = PlanSamples(res_.Config);
    if (plan.Seq > 0) {
      if (!sequential("Sequential, start", 0, plan.Seq)) return false;
      if (!sequential("Sequential, end", scanned_ - plan.Seq, plan.Seq)) return false;
    }
    const std::int64_t block = res_.Config.BlockSize;
    for (std::int64_t i = 0; i < plan.Samples; ++i) {
      std::int64_t pos = 0;
      std::int64_t length = plan.Chunk;
      if (plan.WholeDisk) {
        pos = saturating_mul(i, plan.Chunk);
        // The last sample takes the tail too.
        length = i + 1 == plan.Samples ? scanned_ - pos : std::min(plan.Chunk, scanned_ - pos);
      } else {
        // (scanned − chunk) × i needs more than 64 bits on large disks.
        pos = static_cast<std::int64_t>(static_cast<__int128>(scanned_ - plan.Chunk) * i /
                                        (plan.Samples - 1));
        pos -= pos % block;
      }
      const Duration busy0 = res_.Busy;
      if (!readRange(pos, length, nullptr)) return false;
      res_.Rates.push_back(rate(length, res_.Busy - busy0));
      res_.RateOffsets.push_back(pos);
      Event e = counted(PhaseSamples);
      e.Done = res_.BytesRead;
      e.Rate = res_.Rates.back();
      e.Sample = static_cast<int>(std::min<std::int64_t>(i + 1, std::numeric_limits<int>::max()));
      e.Samples = static_cast<int>(std::min<std::int64_t>(plan.Samples, std::numeric_limits<int>::max()));
      e.Position = static_cast<double>(pos) * 100.0 / static_cast<double>(scanned_);
      send(e);
    }
    return true;
  }

  bool sequential(const std::string& label, std::int64_t start, std::int64_t length) {
    const Duration busy0 = res_.Busy;
    bool done = readRange(start, length, [&](std::int64_t n) {
      Event e = counted(PhaseSequential);
      e.Label = label;
      e.Done = n;
      e.Total = length;
      e.Rate = rate(n, res_.Busy - busy0);
      send(e);
    });
    if (done) res_.Sections.push_back({label, length, rate(length, res_.Busy - busy0)});
    return done;
  }

  const base::Context& ctx_;
  system::RawDevice& reader_;
  Now now_;
  const Progress& progress_;
  Result& res_;
  std::span<std::uint8_t> buf_;
  Clock::time_point start_{};
  std::int64_t scanned_ = 0;
  system::Presence presence_;
  // Errors since the last read that worked or since the disk last said it
  // was there.
  std::size_t unsure_ = 0;
};

std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  std::int64_t s = 0;
  if (__builtin_add_overflow(a, b, &s)) return std::numeric_limits<std::int64_t>::max();
  return s;
}

std::int64_t saturating_mul(std::int64_t a, std::int64_t b) {
  std::int64_t p = 0;
  if (__builtin_mul_overflow(a, b, &p)) return std::numeric_limits<std::int64_t>::max();
  return p;
}

void evaluate(Result& r) {
  if (!r.Config.SolidState) {
    std::vector<Dip> dips;
    for (std::size_t i = 1; i + 1 < r.Rates.size(); ++i) {
      const double expected = (r.Rates[i - 1] + r.Rates[i + 1]) * 0.5;
      if (r.Rates[i] < 0.6 * expected) dips.push_back({r.RateOffsets[i], r.Rates[i], expected});
    }
    r.Dips = std::move(dips);
  }
  r.Level = health::GOOD;
  r.Verdict = r.Config.SolidState ? kVerdictGoodSSD : kVerdictGoodHDD;
  if (!r.Errors.empty()) {
    r.Level = health::BAD;
    r.Verdict = kVerdictBad;
  } else if (!r.Slow.empty() || (r.Dips && !r.Dips->empty())) {
    r.Level = health::CAUTION;
    r.Verdict = kVerdictSlow;
  }
}

// One decimal, halves up: the integer part of x × 10 + 0.5, divided by 10.
double round1(double x) { return std::trunc(x * 10 + 0.5) / 10; }

std::int64_t WholeMs(Duration d) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

}  // namespace

SamplePlan PlanSamples(const Config& c) {
  SamplePlan p;
  const std::int64_t block = c.BlockSize;
  p.Scanned = c.Size - c.Size % block;
  p.Seq = std::min(p.Scanned / 2, saturating_mul(c.SeqGiB, kGiB));
  p.Seq -= p.Seq % block;
  p.Chunk = std::min(p.Scanned, saturating_mul(c.ChunkMiB, kMiB));
  p.Chunk -= p.Chunk % block;
  // A block larger than a MiB: a chunk is at least one block.
  p.Chunk = std::max(p.Chunk, block);
  p.Samples = c.Samples;
  // A plan that would read at least as many bytes as the disk's whole
  // chunks hold reads parts of it twice (a small disk: every sample at 0)
  // and leaves others out; one pass over the disk costs at most a chunk's
  // tail more and leaves nothing out. Read once, the tail that is shorter
  // than a chunk goes with the last chunk, so that no sample measures a
  // few sectors (one command's latency rather than the disk's speed).
  const std::int64_t planned = saturating_add(2 * p.Seq, saturating_mul(p.Samples, p.Chunk));
  const std::int64_t whole_chunks = p.Scanned / p.Chunk;
  if (planned >= whole_chunks * p.Chunk) {
    p.WholeDisk = true;
    p.Seq = 0;
    p.Samples = std::max<std::int64_t>(whole_chunks, 1);
  }
  return p;
}

base::Result<void> Config::Validate() const {
  if (!PowerOfTwo(BlockSize))
    return base::Fail(base::Error(fmt::format("invalid block size {}", BlockSize)));
  if (Size < BlockSize)
    return base::Fail(base::Error(fmt::format("disk too small ({} bytes)", Size)));
  if (!Full) {
    if (Samples < 2) return base::Fail(base::Error("at least 2 samples are needed"));
    if (ChunkMiB < 1) return base::Fail(base::Error("the sample size must be at least 1 MiB"));
  }
  if (SeqGiB < 0) return base::Fail(base::Error("the sequential size must not be negative"));
  if (Slow < Duration(1))
    return base::Fail(base::Error("the slow-read threshold must be positive"));
  if (ReadLen < 0 || (ReadLen > 0 && ReadLen % BlockSize != 0))
    return base::Fail(
        base::Error(fmt::format("read length {} is not a multiple of the block size", ReadLen)));
  return base::Ok();
}

double rate(std::int64_t bytes, Duration d) {
  if (d <= Duration::zero()) return 0;
  return static_cast<double>(bytes) / std::chrono::duration<double>(d).count();
}

double Result::AvgRate() const { return rate(BytesRead, Busy); }

std::tuple<double, double, double> Result::SampleStats() const {
  if (Rates.empty()) return {0, 0, 0};
  double sum = 0;
  double lo = Rates.front();
  double hi = Rates.front();
  for (double r : Rates) {
    sum += r;
    lo = std::min(lo, r);
    hi = std::max(hi, r);
  }
  return {sum / static_cast<double>(Rates.size()), lo, hi};
}

std::optional<cloud::ReadTest> Result::Summary() const {
  if (Interrupted || Gone) return std::nullopt;
  cloud::ReadTest s;
  s.Mode = Config.Full ? "full" : "samples";
  if (!Config.Full) {
    // The samples read: the configured number, or the chunks of a disk
    // that was read once (a run that ends early has no summary).
    s.Samples = static_cast<std::int64_t>(Rates.size());
    s.SampleMiB = Config.ChunkMiB;
  }
  s.BytesRead = BytesRead;
  s.DiskBytes = Config.Size;
  s.ReadErrors = static_cast<std::int64_t>(Errors.size());
  s.SlowReads = static_cast<std::int64_t>(Slow.size());
  s.SlowThresholdMs = WholeMs(Config.Slow);
  s.LongestReadMs = WholeMs(Longest);
  s.DurationS = std::chrono::duration_cast<std::chrono::seconds>(Elapsed).count();
  s.AvgMBps = round1(AvgRate() / 1'000'000);
  auto [mean, lo, hi] = SampleStats();
  (void)mean;
  s.MinMBps = round1(lo / 1'000'000);
  s.MaxMBps = round1(hi / 1'000'000);
  if (Dips) s.SpeedDips = static_cast<std::int64_t>(Dips->size());
  s.Result = std::string(Level.String());
  s.Verdict = Verdict;
  return s;
}

base::Result<Result> Run(const base::Context& ctx, system::RawDevice& reader, const Now& now,
                         const Progress& progress, const Config& config) {
  if (auto ok = config.Validate(); !ok) return base::Fail(ok.error());

  Result res;
  res.Config = config;
  if (res.Config.ReadLen == 0) res.Config.ReadLen = kDefaultReadLen;
  const std::int64_t scanned = config.Size - config.Size % config.BlockSize;

  // One buffer for the whole run; no call is longer than the scanned size,
  // so a small disk does not get a 4 MiB buffer.
  const std::int64_t want = std::min<std::int64_t>(res.Config.ReadLen, scanned);
  const std::size_t bytes =
      (static_cast<std::size_t>(want) + kBufferAlign - 1) / kBufferAlign * kBufferAlign;
  std::unique_ptr<std::uint8_t, FreeDeleter> buffer(
      static_cast<std::uint8_t*>(std::aligned_alloc(kBufferAlign, bytes)));
  if (!buffer)
    return base::Fail(base::Error(fmt::format("cannot allocate a read buffer of {} bytes", bytes)));

  Now clock = now ? now : Now([] { return Clock::now(); });
  runner r(ctx, reader, clock, progress, res,
           std::span<std::uint8_t>(buffer.get(), static_cast<std::size_t>(want)));
  const bool finished = r.Scan(scanned);
  res.Interrupted = !finished && !res.Gone;
  evaluate(res);
  return res;
}

}  // namespace platterly::readtest
