// What the benchmark programs of the disk jobs share: the device they
// measure, the plain-I/O ceiling of that device, and timings taken in
// interleaved rounds whose medians are compared. On these machines single
// runs vary by a third; the medians of rounds that interleave the job with
// its ceiling do not.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "linux/rawdev.h"
#include "testing/blockdev/loopdev.h"

namespace platterly::testing {

constexpr std::int64_t kBenchMiB = std::int64_t{1} << 20;

// The device a benchmark measures: as root a loop device (direct I/O) over a
// written file in /var/tmp, else that file itself; both are opened with
// O_DIRECT like a disk and removed at exit. The environment variable
// <prefix>_MIB sets the size; <prefix>_DEV names an existing device to use
// instead (every byte of it may be overwritten when write is set);
// PLATTERLY_BENCH_FOLDER puts the file in another folder: in /dev/shm the
// device runs at the speed of memory, as fast as any disk can.
class BenchTarget {
 public:
  // Prints why and exits when there is no device.
  static std::unique_ptr<BenchTarget> Make(const std::string& prefix, std::int64_t default_mib, bool write);
  ~BenchTarget();

  linux::DirectFile& dev() { return *dev_; }
  // Whole 4096-byte blocks of the device.
  std::int64_t size() const { return size_; }
  const std::string& label() const { return label_; }

 private:
  BenchTarget() = default;
  std::unique_ptr<LoopDevice> loop_;
  std::string file_;
  std::unique_ptr<linux::DirectFile> dev_;
  std::int64_t size_ = 0;
  std::string label_;
};

// A page-aligned buffer.
class BenchBuffer {
 public:
  explicit BenchBuffer(std::int64_t bytes, int fill = 0);
  ~BenchBuffer();
  BenchBuffer(const BenchBuffer&) = delete;
  BenchBuffer& operator=(const BenchBuffer&) = delete;
  std::span<std::uint8_t> span() { return {p_, n_}; }

 private:
  std::uint8_t* p_;
  std::size_t n_;
};

// The ceiling: plain O_DIRECT transfers of [0, size) in len-byte calls from
// one page-aligned buffer, one call at a time, nothing else. Writes end with
// a flush, as the jobs' write passes do, and write the fill byte: some
// virtual disks take zeros at another speed than data, so a ceiling writes
// what its job writes. Seconds; exits on an I/O error.
double PlainReads(linux::DirectFile& dev, std::int64_t size, std::int64_t len);
double PlainWrites(linux::DirectFile& dev, std::int64_t size, std::int64_t len, int fill);
// The same with the buffer's content made once by fill (for data that does
// not compress, as a job's stamps).
double PlainWrites(linux::DirectFile& dev, std::int64_t size, std::int64_t len,
                   const std::function<void(std::span<std::uint8_t>)>& fill);

// A device that adds up the seconds spent inside each kind of transfer of
// the job it is given to, so that a benchmark can tell the device's time from
// the job's own.
class TimedDisk : public system::RawWritable {
 public:
  explicit TimedDisk(system::RawWritable& dev) : dev_(dev) {}
  base::Result<void> Close() override { return dev_.Close(); }
  system::IOResult ReadAt(std::span<std::uint8_t> buf, std::int64_t offset) override;
  system::IOResult WriteAt(std::span<const std::uint8_t> buf, std::int64_t offset) override;
  base::Result<void> Sync() override;

  double reads = 0, writes = 0, syncs = 0;  // seconds

 private:
  system::RawWritable& dev_;
};

// Wall-clock seconds of one call.
double Seconds(const std::function<void()>& f);

// Timings taken in rounds: every round runs each measurement once, so that
// busy phases of a shared machine fall on all of them alike.
class Rounds {
 public:
  // run returns the seconds it took (it may leave set-up out of them).
  void Add(std::string name, std::int64_t bytes, std::function<double()> run);
  // In the rotated order each measurement always follows the same one, so
  // what that one leaves behind (freed page cache, dirty pages, a warm
  // buffer) falls on it in every round; with shuffled the order of every
  // round is drawn anew (from a fixed seed, so runs repeat), and no
  // measurement keeps a neighbour.
  enum class Order { kRotated, kShuffled };
  void Run(int rounds, Order order = Order::kRotated);
  double Median(std::string_view name) const;
  // One line per measurement: name, median seconds, MB/s of its bytes.
  void Print(std::FILE* out) const;

  // How close the job came to its ceiling: in every round the ceiling's
  // seconds (the sum of the ceilings named, or the largest of them) over the
  // job's, and of those ratios the median. Measurements of one round share
  // the machine's state; medians taken apart do not. Prints "<what>: <ratio>x
  // the ceiling" with the medians of the seconds, and returns the ratio.
  enum class Combine { kSum, kSlowest };
  double PrintRatio(std::FILE* out, std::string_view what, std::string_view job,
                    const std::vector<std::string>& ceiling, Combine combine = Combine::kSum) const;

 private:
  struct Timing {
    std::string name;
    std::int64_t bytes;
    std::function<double()> run;
    std::vector<double> seconds;
  };
  const Timing* Find(std::string_view name) const;
  std::vector<Timing> timings_;
};

// The median of a list of seconds (0 when empty).
double Median(std::vector<double> seconds);

// The folder of the benchmark's device file: PLATTERLY_BENCH_FOLDER, else
// /var/tmp.
std::string BenchFolder();

// Rounds from PLATTERLY_BENCH_ROUNDS, else def.
int BenchRounds(int def);

}  // namespace platterly::testing
