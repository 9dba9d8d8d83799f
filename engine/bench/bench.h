// Benchmark: how fast a disk reads and writes, one request at a time.
// Sequential and random reads run on the raw disk itself; sequential and
// random writes go into a scratch file on one of the disk's mounted volumes,
// never onto the raw disk. Each test runs for a fixed time and reports bytes
// per second, operations per second and latencies. Bottleneck judges whether
// a USB disk's link limits the measured rate.
//
// The package does no input or output of its own: the caller opens the raw
// device and creates the scratch file, passes them in with a clock, a random
// generator and a progress callback, and prints or sends the Result.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "system/system.h"

namespace platterly::bench {

using Clock = std::chrono::system_clock;
using Duration = std::chrono::nanoseconds;
using Now = std::function<Clock::time_point()>;

inline constexpr std::int64_t kMiB = std::int64_t{1} << 20;
// Defaults the command uses.
inline constexpr Duration kDefaultTestTime = std::chrono::seconds(5);
inline constexpr std::int64_t kDefaultScratchSize = std::int64_t{1} << 30;
// The smallest random block; the title says "4K".
inline constexpr std::int64_t kRandomBlock = 4096;

// The parameters of one run.
struct Config {
  std::int64_t Size = 0;         // disk size in bytes
  std::int64_t BlockSize = 0;    // logical block size; a power of two, at most 1 MiB
  Duration TestTime{};           // how long each test runs
  std::int64_t ScratchSize = 0;  // bytes of the scratch region the write tests use; 0 = no write tests

  // The first problem, in this order: "invalid block size %d", "disk too
  // small (%d bytes)" (below 1 MiB), "the test time must be positive",
  // "scratch file too small (%d bytes)" (not 0 and below 1 MiB).
  base::Result<void> Validate() const;
};

// A text naming one test.
using Test = std::string;
inline constexpr std::string_view kSeqRead = "seq-read";
inline constexpr std::string_view kRandRead = "rand-read";
inline constexpr std::string_view kSeqWrite = "seq-write";
inline constexpr std::string_view kRandWrite = "rand-write";

// "Sequential read", "Random read 4K", "Sequential write", and "Random write
// 4K" for "rand-write" and every other text.
std::string_view Title(std::string_view test);

// The outcome of one test.
struct Measure {
  bench::Test Test;
  std::int64_t Bytes = 0;   // bytes moved by successful operations
  std::int64_t Ops = 0;     // successful operations
  Duration Elapsed{};       // from the test's start to the end of its last operation
  // The latencies are taken over one set of operations: every operation the
  // test timed, the failed one that ended it included. So the slowest is
  // never below the average, and the average never below the fastest.
  Duration MaxLatency{};    // the slowest single operation
  Duration MinLatency{};    // the fastest single operation; 0 when none was timed
  Duration TotalLatency{};  // the timed operations' latencies added up
  std::int64_t Timed = 0;   // operations timed: Ops, and one more when one failed
  std::optional<base::Error> Err;  // what stopped the test

  // Bytes / Elapsed in seconds; 0 when Elapsed is not positive.
  double BytesPerSecond() const;
  // Ops / Elapsed in seconds; 0 likewise.
  double IOPS() const;
  // TotalLatency / Timed in whole nanoseconds; 0 when nothing was timed.
  // Only the time inside the operations counts, not the progress callback
  // or anything else between them.
  Duration AvgLatency() const;
};

struct Result {
  std::vector<Measure> Tests;  // in the order run
  bool Interrupted = false;

  // The measure of that test, when it ran.
  std::optional<Measure> Get(std::string_view test) const;
};

// One progress record, sent after every operation (the caller throttles).
struct Event {
  bench::Test Test;
  int Index = 0;              // 0-based place of the test in the run
  int Count = 0;              // tests in the run
  double Fraction = 0;        // elapsed time of the test / TestTime, at most 1
  double BytesPerSecond = 0;  // the test's rate so far
};

using Progress = std::function<void(const Event&)>;

// The write target: a file with positional reads and writes.
using Scratch = system::RawWritable;

// A source of random numbers: 64 uniform bits per call.
class Rand {
 public:
  virtual ~Rand() = default;
  virtual std::uint64_t Uint64() = 0;
  // The high 32 bits of one draw.
  std::uint32_t Uint32() { return static_cast<std::uint32_t>(Uint64() >> 32); }
  // Uniform in [0, n) for n > 0 (multiply and reject, without bias); 0 for
  // n below 1.
  std::int64_t Int64N(std::int64_t n);
};

// The permuted congruential generator with a 128-bit state and DXSM output,
// seeded with two 64-bit words (the command passes the time in nanoseconds
// and 24301).
class PCG : public Rand {
 public:
  PCG(std::uint64_t seed1, std::uint64_t seed2) : hi_(seed1), lo_(seed2) {}
  std::uint64_t Uint64() override;

 private:
  std::uint64_t hi_, lo_;
};

// Runs "seq-read" and "rand-read" on disk and, when scratch is given and
// ScratchSize is above 0, "seq-write" and "rand-write" in the scratch file.
// now is the clock (the system clock when empty); progress may be empty.
//
// The only error is a failed Validate (nothing runs). A failing disk or
// scratch file ends only the test in which it failed (its Measure's Err).
// When the context ends, the running test stops before its next operation,
// keeps what it measured, no further test starts and the result comes back
// with Interrupted set.
base::Result<Result> Run(const base::Context& ctx, system::RawDevice& disk, Scratch* scratch, const Now& now,
                         Rand& rng, const Progress& progress, const Config& config);

// A connection and its practical limit in bytes per second.
struct Connection {
  std::string_view Name;
  double Limit = 0;
};

// The connection of a USB speed code (0 or 1 "USB 1.1", 2 "USB 2.0",
// 3 "USB 5 Gbit/s", 4 "USB 10 Gbit/s", 5 "USB 20 Gbit/s"); none for any other
// code.
std::optional<Connection> Interface(int speed);

// A sentence when the rate is at least 0.8 × the connection's limit: for USB
// 2.0 and slower that the connection limits the drive, for faster ones that
// the drive is about as fast as the connection allows. Empty otherwise.
std::string Bottleneck(int speed, double bytes_per_second);

}  // namespace platterly::bench
