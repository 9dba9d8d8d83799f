// The surface read test: reads a disk without writing to it and judges what
// it saw — read errors, read calls slower than a threshold and, on hard
// disks, stretches that read markedly slower than their neighbours.
//
// Two modes. The sample mode reads a sequential stretch at the start and at
// the end of the disk, then a fixed number of equally spaced chunks across
// the whole disk; a disk that these would cover anyway is read once, in
// chunks (SamplePlan). The full mode reads every block from the first to the
// last. The package does no input or output of its own: the caller hands in
// an open raw device, a clock and a progress callback and gets a Result
// back. A cancelled run is not an error: it returns what was read so far,
// marked Interrupted.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "cloud/payload.h"
#include "health/health.h"
#include "system/system.h"

namespace platterly::readtest {

using Clock = std::chrono::system_clock;
using Duration = std::chrono::nanoseconds;

// Bytes per read call when Config::ReadLen is 0.
inline constexpr std::int64_t kDefaultReadLen = 4 << 20;

// The error of a read call that returned fewer bytes than asked without
// saying why. Text "unexpected EOF".
extern const base::Error ErrUnexpectedEOF;

// The parameters of one run.
struct Config {
  std::int64_t Size = 0;       // disk size in bytes
  std::int64_t BlockSize = 0;  // logical block size; a power of two
  bool Full = false;           // full mode instead of sample mode
  int Samples = 0;             // sample chunks (sample mode)
  int ChunkMiB = 0;            // MiB per sample chunk
  int SeqGiB = 0;              // GiB of each sequential stretch; 0 = none
  Duration Slow{};             // a read call longer than this is slow
  bool SolidState = false;     // an SSD: no speed-dip rule
  int ReadLen = 0;             // bytes per read call; 0 = kDefaultReadLen

  // The first problem, in the order: block size, disk size, samples and
  // chunk (sample mode only), sequential size, slow threshold, read length.
  // Messages: "invalid block size %d", "disk too small (%d bytes)", "at least
  // 2 samples are needed", "the sample size must be at least 1 MiB", "the
  // sequential size must not be negative", "the slow-read threshold must be
  // positive", "read length %d is not a multiple of the block size".
  base::Result<void> Validate() const;
};

// The stage an event comes from.
enum Phase : int {
  PhaseSequential = 0,
  PhaseSamples = 1,
  PhaseFull = 2,
};

// One progress record, sent between read calls on the caller's thread.
struct Event {
  readtest::Phase Phase = PhaseSequential;
  std::string Label;       // sequential: "Sequential, start" / "Sequential, end"
  std::int64_t Done = 0;   // stretch bytes (sequential), scan bytes (full),
                           // all bytes read in the run (samples)
  std::int64_t Total = 0;  // stretch or scan size; 0 in sample events
  double Rate = 0;         // bytes per second
  int Sample = 0;          // samples: the sample just read, from 1
  int Samples = 0;         // samples: the number of samples the run reads
  double Position = 0;     // samples: sample start in % of the scanned size
  Duration ETA{};          // full: estimated time left
  int Errors = 0;          // read errors so far
  int Slow = 0;            // slow reads so far
};

// A failed read call: where it began, what it asked for, why it failed.
struct ReadError {
  std::int64_t Offset = 0;
  std::int64_t Length = 0;
  base::Error Err{""};
};

// A completed sequential stretch.
struct Section {
  std::string Label;
  std::int64_t Bytes = 0;
  double Rate = 0;
};

// A speed point markedly below the mean of its two neighbours.
struct Dip {
  std::int64_t Offset = 0;
  double Rate = 0;
  double Expected = 0;
};

struct Result {
  readtest::Config Config;                // with ReadLen filled in
  std::int64_t BytesRead = 0;             // requested by all calls, failed included
  Duration Busy{};                        // time inside read calls
  Duration Elapsed{};                     // wall time of the run
  std::vector<ReadError> Errors;          // in reading order
  std::vector<std::int64_t> Slow;         // start offsets of slow calls
  Duration Longest{};                     // longest single call
  std::vector<Section> Sections;          // 0, 1 (stopped between) or 2
  // Speed points. A full scan's last short read call goes with the stretch
  // before it, as a disk read once puts its tail into the last sample.
  std::vector<double> Rates;
  std::vector<std::int64_t> RateOffsets;  // start of each point; as long as Rates
  std::optional<std::vector<Dip>> Dips;   // present exactly when dips were judged
  bool Interrupted = false;
  // The disk went away (system::Presence): the scan stopped there, and the
  // errors of the reads since the last one that worked (or since the disk
  // last said it was there) are not in Errors. Not Interrupted.
  bool Gone = false;
  health::Level Level = health::UNKNOWN;
  std::string Verdict;

  // BytesRead over Busy: the average over the time spent reading.
  double AvgRate() const;
  // Mean, minimum and maximum of Rates; (0, 0, 0) when there are none.
  std::tuple<double, double, double> SampleStats() const;
  // The cloud summary; none for an interrupted run or a disk that went away.
  std::optional<cloud::ReadTest> Summary() const;
};

// How the sample mode reads a disk. Normally: a sequential stretch of Seq
// bytes at the start and at the end, then Samples chunks of Chunk bytes at
// distinct, equally spaced places (the first at 0, the last ending at the
// scanned size). When the stretches and the chunks together would read at
// least as much as the disk's whole chunks hold, the disk is read once
// instead (WholeDisk): no stretches, consecutive chunks of Chunk bytes from
// 0, each one a sample; the last one also takes the tail that is shorter
// than a chunk, so that no sample times only a few sectors.
struct SamplePlan {
  std::int64_t Scanned = 0;  // the disk size cut down to whole blocks
  std::int64_t Seq = 0;      // bytes of each sequential stretch; 0 = none
  std::int64_t Chunk = 0;    // bytes per sample chunk
  std::int64_t Samples = 0;  // sample chunks to read
  bool WholeDisk = false;
};

// The plan of a valid sample-mode config.
SamplePlan PlanSamples(const Config& config);

using Progress = std::function<void(const Event&)>;
using Now = std::function<Clock::time_point()>;

// One run: validate, scan, evaluate. The only error is a failed Validate
// (returned unchanged, nothing read) or a read buffer that cannot be
// allocated. now may be empty (the system clock), progress too (events are
// dropped). Cancellation of ctx ends the run after the current read call;
// the partial result comes back with Interrupted set and no error. A disk
// that goes away ends it too, with Gone set (see Result).
base::Result<Result> Run(const base::Context& ctx, system::RawDevice& reader, const Now& now,
                         const Progress& progress, const Config& config);

// bytes / seconds; 0 when the duration is not positive.
double rate(std::int64_t bytes, Duration d);

// The verdict sentences.
inline constexpr const char* kVerdictGoodHDD = "no read errors, consistent speed";
inline constexpr const char* kVerdictGoodSSD = "no read errors, no slow reads";
inline constexpr const char* kVerdictBad =
    "read errors found – do not use this disk for important data";
inline constexpr const char* kVerdictSlow =
    "no errors, but noticeably slow areas (possibly weak sectors)";

}  // namespace platterly::readtest
