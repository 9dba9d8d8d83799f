/*
 * Works out what a read of a failing disk costs, builds the fixed benchmark layouts and plays them
 * as an in-process device. Charge is the one place where a read is judged. SimulatedDisk adds each
 * charge to its own clock first and then hands the new time to its ReadTimeline, so progress is
 * stamped with the moment a read ends. Both keep a reference to the caller's SlowLayout, which
 * must outlive them.
 */
#include "testing/faultdisk/slowdisk.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include <fmt/format.h>

namespace platterly::testing {

namespace {

constexpr std::int64_t kMiB = std::int64_t{1} << 20;

// Half-open test by binary search. It relies on the ranges being sorted and apart, so that their
// ends ascend too; a range that begins exactly at end is not touched.
bool Touches(const std::vector<ByteRange>& ranges, std::int64_t start, std::int64_t end) {
  // The first range that ends after start.
  auto it = std::partition_point(ranges.begin(), ranges.end(), [&](const ByteRange& r) { return r.end() <= start; });
  return it != ranges.end() && it->pos < end;
}

// The two slow areas every layout has: 2 MiB each, off the MiB grid.
std::vector<ByteRange> SlowAreas(std::int64_t size, std::int64_t sector) {
  return {{size / 128 * 40 + 77 * sector, 2 * kMiB}, {size / 128 * 97 + 301 * sector, 2 * kMiB}};
}

}  // namespace

std::int64_t SlowLayout::BadBytes() const {
  std::int64_t n = 0;
  for (const ByteRange& r : bad) n += r.size;
  return n;
}

ReadCharge Charge(const SlowLayout& layout, const ReadCosts& costs, std::int64_t offset, std::int64_t len) {
  const std::int64_t end = std::min(offset + len, layout.size);
  ReadCharge c;
  // Catches empty reads as well as those at or past the end of the disk: they cost the fixed
  // overhead and touch nothing.
  if (offset >= end) {
    c.seconds = costs.seconds_per_read;
    return c;
  }
  c.failed = Touches(layout.bad, offset, end);
  c.slow = Touches(layout.slow, offset, end);
  // Failure outranks slowness, and both are flat charges whatever the length. With the default
  // costs a clean 1 MiB read takes 0.0001 + 1048576 / 200e6, about 0.00534 s.
  if (c.failed) {
    c.seconds = costs.fail_seconds;
  } else if (c.slow) {
    c.seconds = costs.slow_seconds;
  } else {
    c.seconds = costs.seconds_per_read + static_cast<double>(end - offset) / costs.bytes_per_second;
  }
  return c;
}

std::vector<SlowLayout> BenchLayouts(std::int64_t size) {
  const std::int64_t sector = 512;
  const std::int64_t unit = size / 128;  // a MiB of the 128 MiB disk
  std::vector<SlowLayout> out;

  SlowLayout clustered{"clustered", size, sector, {}, SlowAreas(size, sector)};
  const int sizes[] = {1, 2, 3, 4, 5, 6, 7, 8, 8, 9};  // 53 sectors
  for (int i = 0; i < 10; ++i) {
    // The shift is at most 1916 sectors, so even the longest cluster ends within 2048 sectors (1
    // MiB) of its base. For i = 4 it is 2452 % 1900 + 17 = 569 sectors.
    const std::int64_t at = unit * (12 * i + 6) + ((i * 613) % 1900 + 17) * sector;
    clustered.bad.push_back({at, sizes[i] * sector});
  }
  out.push_back(clustered);

  SlowLayout scattered{"scattered", size, sector, {}, SlowAreas(size, sector)};
  // Rounded down to whole sectors: 4854 of them at 128 MiB. The shift below stays under 1500
  // sectors, so the bad sectors remain in order and apart, as Touches needs.
  const std::int64_t step = size / 54 / sector * sector;
  for (int k = 0; k < 53; ++k) scattered.bad.push_back({step * (k + 1) + ((k * 7919) % 1500) * sector, sector});
  out.push_back(scattered);

  SlowLayout region{"region", size, sector, {{unit * 61 + 123 * sector, 6 * kMiB}}, SlowAreas(size, sector)};
  out.push_back(region);

  // The scattered sectors, two of them in weak areas that read slowly, as
  // a failing drive's bad sectors sit: 1000 KiB around the 17th, 512 KiB
  // around the 41st.
  SlowLayout weak{"weak", size, sector, scattered.bad, {}};
  weak.slow = {{weak.bad[16].pos - 600 * 1024, 1000 * 1024}, {weak.bad[40].pos - 200 * 1024, 512 * 1024}};
  out.push_back(weak);
  return out;
}

std::optional<SlowLayout> BenchLayout(std::string_view name, std::int64_t size) {
  for (SlowLayout& l : BenchLayouts(size))
    if (l.name == name) return l;
  return std::nullopt;
}

ReadTimeline::ReadTimeline(const SlowLayout& layout)
    : layout_(layout), have_(static_cast<std::size_t>(layout.size / layout.sector)) {}

void ReadTimeline::Add(double t, std::int64_t offset, std::int64_t good, bool failed) {
  ++reads_;
  if (failed) ++failed_reads_;
  end_ = std::max(end_, t);
  const std::int64_t end = std::min(offset + good, layout_.size);
  const std::int64_t before = got_;
  for (std::int64_t s = std::max<std::int64_t>(offset, 0) / layout_.sector; s * layout_.sector < end; ++s) {
    if (have_[static_cast<std::size_t>(s)]) continue;
    have_[static_cast<std::size_t>(s)] = true;
    got_ += std::min(end, (s + 1) * layout_.sector) - std::max(offset, s * layout_.sector);
  }
  // Only growth makes a step, so the byte counts in steps_ rise strictly and TimeTo can stop at
  // the first that suffices.
  if (got_ != before) steps_.emplace_back(t, got_);
}

double ReadTimeline::TimeTo(double fraction) const {
  const double want = fraction * static_cast<double>(layout_.ReadableBytes());
  for (const auto& [t, bytes] : steps_)
    if (static_cast<double>(bytes) >= want) return t;
  return -1;
}

SimulatedDisk::SimulatedDisk(const SlowLayout& layout, const ReadCosts& costs)
    : layout_(layout), costs_(costs), timeline_(layout) {}

system::IOResult SimulatedDisk::ReadAt(std::span<std::uint8_t> buf, std::int64_t offset) {
  const auto len = static_cast<std::int64_t>(buf.size());
  const ReadCharge c = Charge(layout_, costs_, offset, len);
  seconds_ += c.seconds;
  // One bad sector fails the whole read, even if readable sectors precede it; a caller gets those
  // only by asking for a smaller range.
  if (c.failed) {
    timeline_.Add(seconds_, offset, 0, true);
    return {0, base::Error::WithCode(fmt::format("read {}: input/output error", layout_.name),
                                     std::error_code(EIO, std::generic_category()))};
  }
  const std::int64_t n = std::max<std::int64_t>(0, std::min(len, layout_.size - offset));
  std::memset(buf.data(), 0, static_cast<std::size_t>(n));
  timeline_.Add(seconds_, offset, n, false);
  if (n < len) return {n, system::ErrEOF};
  return {n, std::nullopt};
}

}  // namespace platterly::testing
