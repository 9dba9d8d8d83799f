#include "repair/repair.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <new>
#include <span>

#include <fmt/format.h>

#include "system/presence.h"

namespace platterly::repair {

const base::Error ErrTooMany = base::Error::Sentinel("too many unreadable sectors");

namespace {

// The Linux raw device reads straight into the caller's memory only when it
// is aligned to the page; anything else goes through its bounce buffer.
constexpr std::size_t kAlign = 4096;

struct AlignedDelete {
  void operator()(std::uint8_t* p) const { ::operator delete[](p, std::align_val_t{kAlign}); }
};
using Buffer = std::unique_ptr<std::uint8_t[], AlignedDelete>;

Buffer Allocate(std::int64_t size) {
  auto n = static_cast<std::size_t>(std::max<std::int64_t>(size, 1));
  return Buffer(static_cast<std::uint8_t*>(::operator new[](n, std::align_val_t{kAlign})));
}

std::span<std::uint8_t> Span(const Buffer& b, std::int64_t n) {
  return {b.get(), static_cast<std::size_t>(n)};
}

// A read counts when every byte came back and the device reported nothing
// but, at most, the end of its data.
bool ReadWell(const system::IOResult& r, std::int64_t n) {
  return r.n == n && (!r.err || base::Is(*r.err, system::ErrEOF));
}

Duration Since(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration_cast<Duration>(to - from);
}

class runner {
 public:
  runner(const base::Context& ctx, Disk& disk, Config cfg, std::function<Clock::time_point()> now,
         const Progress& progress)
      : ctx_(ctx),
        disk_(disk),
        cfg_(std::move(cfg)),
        now_(std::move(now)),
        progress_(progress),
        presence_(disk) {}

  Result Go() {
    const auto spans = normalize(cfg_.Ranges, cfg_.Size);
    for (const Range& r : spans) result_.Total += r.size();
    start_ = now_();
    std::optional<base::Error> err = ranges(spans);
    result_.Elapsed = Since(start_, now_());
    result_.Interrupted = err && base::Is(*err, base::ErrCanceled);
    result_.Gone = err && base::Is(*err, system::ErrGone);
    err_ = std::move(err);
    return std::move(result_);
  }

  std::optional<base::Error> Err() const { return err_; }

 private:
  std::optional<base::Error> ranges(const std::vector<Range>& spans) {
    // One scan buffer for the whole run.
    Buffer buf = Allocate(kChunk);
    for (const Range& r : spans) {
      for (std::int64_t pos = r.Start; pos < r.End; pos += kChunk) {
        if (ctx_.Done()) return ctx_.Err();
        const std::int64_t n = std::min(kChunk, r.End - pos);
        if (!read(Span(buf, n), pos)) {
          if (gone_) return system::ErrGone;
          if (auto err = narrow(pos, n)) return err;
        }
        result_.Checked += n;
        tick();
      }
    }
    return std::nullopt;
  }

  std::optional<base::Error> narrow(std::int64_t start, std::int64_t length) {
    const std::int64_t end = start + length;
    for (std::int64_t p = start; p < end; p += kUnit) {
      if (ctx_.Done()) return ctx_.Err();
      if (auto err = unit(p, std::min(kUnit, end - p))) return err;
    }
    return std::nullopt;
  }

  std::optional<base::Error> unit(std::int64_t p, std::int64_t n) {
    Buffer buf = Allocate(n);
    const auto data = Span(buf, n);
    for (int attempt = 0; attempt <= cfg_.Retries; ++attempt) {
      const bool well = read(data, p);
      if (gone_) return system::ErrGone;
      if (well) {
        if (attempt > 0) {
          Spot weak;
          weak.Offset = p;
          weak.Outcome = Outcome::kWeak;
          record(std::move(weak));
        }
        return std::nullopt;
      }
    }
    // A disk that went away fails every read too, and is not a disk with too
    // many unreadable sectors.
    if (presence_.Gone()) return system::ErrGone;
    if (rewritten_ >= cfg_.MaxBad)
      return base::Errorf("{}: more than {} places – make a rescue copy instead", ErrTooMany,
                          cfg_.MaxBad);
    ++rewritten_;

    // Sector by sector, so that every sector that can still be read is
    // written back with its own contents; only the others become zeros.
    Spot spot;
    spot.Offset = p;
    spot.Outcome = Outcome::kUnrepaired;
    for (std::int64_t s = 0; s < n; s += cfg_.BlockSize) {
      const std::int64_t len = std::min(cfg_.BlockSize, n - s);
      auto sector = data.subspan(static_cast<std::size_t>(s), static_cast<std::size_t>(len));
      const bool well = read(sector, p + s);
      if (gone_) return system::ErrGone;
      if (!well) {
        std::fill(sector.begin(), sector.end(), std::uint8_t{0});
        ++spot.Unread;
      }
    }
    // Zeros go only to a disk that failed these reads while it was there:
    // one that left for a moment (a SCSI device set offline and back)
    // fails them too, and would get zeros over sectors that read well. Asked
    // again here, after the sector reads, right before the write.
    if (presence_.Gone()) return system::ErrGone;
    auto wrote = disk_.WriteAt(data, p);
    if (wrote.err || wrote.n != n) {
      if (presence_.Gone()) return system::ErrGone;
      spot.WriteErr = wrote.err ? *wrote.err : base::Error("short write");
    } else {
      Buffer back = Allocate(n);
      const auto again = Span(back, n);
      const bool well = read(again, p);
      if (gone_) return system::ErrGone;
      if (well && std::memcmp(again.data(), data.data(), static_cast<std::size_t>(n)) == 0)
        spot.Outcome = Outcome::kRepaired;
    }
    record(std::move(spot));
    return std::nullopt;
  }

  // One read into buf at off: whether every byte came back. A failure is
  // shown to the presence check; gone_ says when the disk went away, and
  // then nothing of the read counts.
  bool read(std::span<std::uint8_t> buf, std::int64_t off) {
    const auto n = static_cast<std::int64_t>(buf.size());
    const system::IOResult r = disk_.ReadAt(buf, off);
    if (ReadWell(r, n)) {
      presence_.Worked();
      return true;
    }
    if (presence_.Failed(r.err) == system::Presence::Answer::kGone) gone_ = true;
    return false;
  }

  void record(Spot spot) {
    ++counts_[static_cast<int>(spot.Outcome)];
    result_.Spots.push_back(std::move(spot));
  }

  void tick() {
    if (!progress_) return;
    Event e{.Done = result_.Checked,
            .Total = result_.Total,
            .Repaired = counts_[static_cast<int>(Outcome::kRepaired)],
            .Failed = counts_[static_cast<int>(Outcome::kUnrepaired)],
            .Readable = counts_[static_cast<int>(Outcome::kWeak)]};
    const double seconds = std::chrono::duration<double>(now_() - start_).count();
    if (seconds > 0) e.Rate = static_cast<double>(result_.Checked) / seconds;
    if (e.Rate > 0) {
      // Truncated to nanoseconds; a first chunk that took ages must not
      // overflow the duration.
      const double ns = static_cast<double>(result_.Total - result_.Checked) / e.Rate * 1e9;
      e.ETA = ns >= static_cast<double>(LLONG_MAX) ? Duration::max()
                                                   : Duration(static_cast<std::int64_t>(ns));
    }
    progress_(e);
  }

  const base::Context& ctx_;
  Disk& disk_;
  const Config cfg_;
  const std::function<Clock::time_point()> now_;
  const Progress& progress_;
  Clock::time_point start_{};
  Result result_;
  std::optional<base::Error> err_;
  system::Presence presence_;
  bool gone_ = false;  // the disk went away
  int rewritten_ = 0;  // units written in this run, against MaxBad
  int counts_[3] = {0, 0, 0};  // spots by outcome
};

}  // namespace

base::Result<void> Config::Validate() const {
  if (BlockSize < 1 || kUnit % BlockSize != 0)
    return base::Fail(base::Error(fmt::format("block size {} does not divide {}", BlockSize, kUnit)));
  if (Size < 1 || Size % BlockSize != 0)
    return base::Fail(base::Error(fmt::format("disk size {} is not a multiple of the block size", Size)));
  if (Retries < 0 || MaxBad < 0)
    return base::Fail(base::Error("retries and the bad-sector limit must not be negative"));
  for (const Range& r : Ranges) {
    if (r.Start < 0 || r.End > Size || r.Start >= r.End)
      return base::Fail(base::Error(fmt::format("range {}–{} is outside the disk", r.Start, r.End)));
  }
  return base::Ok();
}

int Result::Count(Outcome outcome) const {
  return static_cast<int>(
      std::count_if(Spots.begin(), Spots.end(), [&](const Spot& s) { return s.Outcome == outcome; }));
}

std::vector<Range> normalize(const std::vector<Range>& ranges, std::int64_t size) {
  if (ranges.empty()) return {Range{0, size}};
  std::vector<Range> aligned;
  aligned.reserve(ranges.size());
  for (const Range& r : ranges) {
    const std::int64_t start = std::max<std::int64_t>(r.Start, 0) / kUnit * kUnit;
    std::int64_t end = std::min(r.End, size);
    const std::int64_t down = end - end % kUnit;
    // Aligned up without passing size (and so without overflowing).
    if (down != end) end = down >= size - kUnit ? size : down + kUnit;
    if (start < end) aligned.push_back({start, end});
  }
  // By start; among equal starts the order cannot change the merged list.
  std::sort(aligned.begin(), aligned.end(),
            [](const Range& a, const Range& b) { return a.Start < b.Start; });
  std::vector<Range> out;
  for (const Range& r : aligned) {
    if (out.empty() || r.Start > out.back().End)
      out.push_back(r);
    else
      out.back().End = std::max(out.back().End, r.End);
  }
  return out;
}

std::pair<std::optional<Result>, std::optional<base::Error>> Run(
    const base::Context& ctx, Disk& disk, const std::function<Clock::time_point()>& now,
    const Progress& progress, const Config& config) {
  if (auto ok = config.Validate(); !ok) return {std::nullopt, ok.error()};
  Config cfg = config;
  if (cfg.Retries == 0) cfg.Retries = 3;
  if (cfg.MaxBad == 0) cfg.MaxBad = 1000;
  std::function<Clock::time_point()> clock = now ? now : [] { return Clock::now(); };
  runner r(ctx, disk, std::move(cfg), std::move(clock), progress);
  Result result = r.Go();
  return {std::move(result), r.Err()};
}

}  // namespace platterly::repair
