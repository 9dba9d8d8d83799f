// A failing disk in simulated time, for measuring the order in which a rescue
// reads: every read costs what it would cost a dying drive, and the costs are
// added up instead of waited for. The same layouts and costs serve the
// in-process SimulatedDisk (a RawDevice) and the FUSE file that puts them
// under a loop device for programs that read real block devices
// (faultdisk_fuse), so a job and a peer tool can be measured alike.
//
// The cost of one read: fail_seconds when it reaches an unreadable sector
// (a drive's own retries before it gives up; nothing comes back, as from an
// O_DIRECT read of a real disk); else slow_seconds when it touches a slow
// area; else seconds_per_read plus its bytes at bytes_per_second.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "system/system.h"

namespace platterly::testing {

struct ByteRange {
  std::int64_t pos = 0;
  std::int64_t size = 0;
  std::int64_t end() const { return pos + size; }
};

struct SlowLayout {
  std::string name;
  std::int64_t size = 0;    // bytes, a multiple of sector
  std::int64_t sector = 512;
  std::vector<ByteRange> bad;   // in disk order, apart, whole sectors
  std::vector<ByteRange> slow;  // in disk order, apart

  std::int64_t BadBytes() const;
  std::int64_t ReadableBytes() const { return size - BadBytes(); }
};

struct ReadCosts {
  double fail_seconds = 1.5;
  double slow_seconds = 0.3;
  double bytes_per_second = 200e6;
  double seconds_per_read = 100e-6;
};

struct ReadCharge {
  double seconds = 0;
  bool failed = false;
  bool slow = false;
};

// What a read of len bytes at offset costs. A read past the end is charged
// for the bytes up to it.
ReadCharge Charge(const SlowLayout& layout, const ReadCosts& costs, std::int64_t offset, std::int64_t len);

// The layouts of the benchmark on a disk of size bytes (at least 128 MiB; a
// multiple of 1 MiB): "clustered" (53 unreadable sectors in ten clusters),
// "scattered" (53 single unreadable sectors spread over the disk) and
// "region" (one unreadable region of 6 MiB), each with the same two slow
// areas of 2 MiB; and "weak" (the scattered sectors, two of them inside the
// only two slow areas, of 1000 KiB and 512 KiB). Positions are fixed, and
// not aligned to 1 MiB.
std::vector<SlowLayout> BenchLayouts(std::int64_t size);
std::optional<SlowLayout> BenchLayout(std::string_view name, std::int64_t size);

// The readable bytes that a reader has in hand over simulated time.
class ReadTimeline {
 public:
  explicit ReadTimeline(const SlowLayout& layout);
  // A read that ended at simulated second t and gave the bytes [offset,
  // offset + good) (a byte given twice counts once); failed says it
  // reported an error.
  void Add(double t, std::int64_t offset, std::int64_t good, bool failed);
  // The first second at which the fraction of the readable bytes had come;
  // negative when it never did.
  double TimeTo(double fraction) const;
  double End() const { return end_; }
  std::int64_t Reads() const { return reads_; }
  std::int64_t FailedReads() const { return failed_reads_; }
  std::int64_t Got() const { return got_; }

 private:
  const SlowLayout& layout_;
  std::vector<bool> have_;  // per sector
  std::vector<std::pair<double, std::int64_t>> steps_;  // (second, bytes in hand)
  std::int64_t got_ = 0, reads_ = 0, failed_reads_ = 0;
  double end_ = 0;
};

// The failing disk as a RawDevice: zeros where readable; a failing read
// returns nothing and EIO. Every read is charged to its clock and added to
// its timeline. One thread at a time.
class SimulatedDisk : public system::RawDevice {
 public:
  SimulatedDisk(const SlowLayout& layout, const ReadCosts& costs);
  base::Result<void> Close() override { return base::Ok(); }
  system::IOResult ReadAt(std::span<std::uint8_t> buf, std::int64_t offset) override;

  double Seconds() const { return seconds_; }
  const ReadTimeline& Timeline() const { return timeline_; }

 private:
  const SlowLayout& layout_;
  ReadCosts costs_;
  double seconds_ = 0;
  ReadTimeline timeline_;
};

}  // namespace platterly::testing
