#include "readtest/readtest.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stop_token>

#include "base/exec.h"
#include "base/text.h"
#include "linux/rawdev.h"
#include "system/presence.h"
#include "testing/faultdisk/faultdisk.h"

namespace platterly::health {
// Levels print by name in failure messages.
void PrintTo(Level l, std::ostream* os) { *os << l.String(); }
}  // namespace platterly::health

namespace platterly::readtest {
namespace {

using platterly::testing::FakeClock;
using platterly::testing::Fault;
using platterly::testing::FaultDisk;
using platterly::testing::FaultDiskOptions;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using std::chrono::seconds;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

constexpr std::int64_t kKiB = 1024;
constexpr std::int64_t kMiB = 1024 * kKiB;
constexpr std::int64_t kGiB = 1024 * kMiB;

FaultDiskOptions Opts(std::int64_t size, FakeClock* clock, double bytes_per_second = 0,
                      std::vector<Fault> faults = {}) {
  FaultDiskOptions o;
  o.size = size;
  o.clock = clock;
  o.bytes_per_second = bytes_per_second;
  o.faults = std::move(faults);
  return o;
}

// Sample mode on a small disk: reads of 256 KiB, 1 MiB chunks.
Config SampleConfig(std::int64_t size) {
  Config c;
  c.Size = size;
  c.BlockSize = 512;
  c.Samples = 5;
  c.ChunkMiB = 1;
  c.SeqGiB = 1;
  c.Slow = milliseconds(500);
  c.ReadLen = 256 * kKiB;
  return c;
}

Config FullConfig(std::int64_t size, int read_len) {
  Config c;
  c.Size = size;
  c.BlockSize = 512;
  c.Full = true;
  c.Slow = milliseconds(500);
  c.ReadLen = read_len;
  return c;
}

Result MustRun(FaultDisk& disk, FakeClock& clock, const Config& c,
               const Progress& progress = nullptr, const base::Context& ctx = {}) {
  auto r = readtest::Run(ctx, disk, clock.Func(), progress, c);
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().Message());
  return r ? *r : Result{};
}

std::vector<std::pair<std::int64_t, std::int64_t>> Reads(const FaultDisk& disk) {
  std::vector<std::pair<std::int64_t, std::int64_t>> out;
  for (const auto& a : disk.Log()) out.emplace_back(a.offset, a.length);
  return out;
}

TEST(ReadTestConfig, ValidateReportsTheFirstProblem) {
  struct Case {
    const char* what;
    std::function<void(Config&)> change;
    std::string want;  // "" = valid
  };
  const std::vector<Case> cases = {
      {"defaults are valid", [](Config&) {}, ""},
      {"block size zero", [](Config& c) { c.BlockSize = 0; }, "invalid block size 0"},
      {"block size not a power of two", [](Config& c) { c.BlockSize = 1000; },
       "invalid block size 1000"},
      {"block size wins over a bad disk size",
       [](Config& c) {
         c.BlockSize = -4;
         c.Size = 0;
       },
       "invalid block size -4"},
      {"disk smaller than a block", [](Config& c) { c.Size = 511; }, "disk too small (511 bytes)"},
      {"one sample", [](Config& c) { c.Samples = 1; }, "at least 2 samples are needed"},
      {"samples before chunk",
       [](Config& c) {
         c.Samples = 1;
         c.ChunkMiB = 0;
       },
       "at least 2 samples are needed"},
      {"chunk zero", [](Config& c) { c.ChunkMiB = 0; }, "the sample size must be at least 1 MiB"},
      {"full mode ignores samples and chunk",
       [](Config& c) {
         c.Full = true;
         c.Samples = 1;
         c.ChunkMiB = 0;
       },
       ""},
      {"negative sequential size, also in full mode",
       [](Config& c) {
         c.Full = true;
         c.SeqGiB = -1;
       },
       "the sequential size must not be negative"},
      {"zero slow threshold", [](Config& c) { c.Slow = nanoseconds(0); },
       "the slow-read threshold must be positive"},
      {"one nanosecond is positive", [](Config& c) { c.Slow = nanoseconds(1); }, ""},
      {"read length not a block multiple", [](Config& c) { c.ReadLen = 1000; },
       "read length 1000 is not a multiple of the block size"},
      {"negative read length", [](Config& c) { c.ReadLen = -512; },
       "read length -512 is not a multiple of the block size"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Config cfg = SampleConfig(64 * kMiB);
    c.change(cfg);
    auto v = cfg.Validate();
    if (c.want.empty()) {
      EXPECT_TRUE(v.has_value()) << v.error().Message();
    } else {
      ASSERT_FALSE(v.has_value());
      EXPECT_EQ(v.error().Message(), c.want);
    }
  }
}

TEST(ReadTestRun, InvalidConfigReadsNothing) {
  FakeClock clock;
  FaultDisk disk(Opts(4 * kMiB, &clock));
  Config c = SampleConfig(4 * kMiB);
  c.Samples = 0;
  auto r = readtest::Run({}, disk, clock.Func(), nullptr, c);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Message(), "at least 2 samples are needed");
  EXPECT_EQ(disk.Reads(), 0);
}

// The whole sample scan on a disk whose size is not a multiple of the block
// size: the stretches, the samples, the events and the partial last block.
// The disk claims 3 GiB and stores 1 MiB (the rest wraps), so that the
// 1 GiB stretches and the samples leave most of it unread.
TEST(ReadTestRun, SampleScanReadsStretchesThenSpreadSamples) {
  FakeClock clock;
  const std::int64_t scanned = 3 * kGiB;
  const std::int64_t size = scanned + 100;  // the last 100 bytes are never read
  FaultDiskOptions o = Opts(size, &clock, 100e6);
  o.real_size = kMiB;
  FaultDisk disk(std::move(o));
  disk.SetRecord(true);
  Config c = SampleConfig(size);
  c.SeqGiB = 1;
  c.ReadLen = static_cast<int>(16 * kMiB);
  std::vector<Event> events;
  Result r = MustRun(disk, clock, c, [&](const Event& e) { events.push_back(e); });

  std::vector<std::pair<std::int64_t, std::int64_t>> want;
  for (std::int64_t o = 0; o < kGiB; o += 16 * kMiB) want.emplace_back(o, 16 * kMiB);
  for (std::int64_t o = 2 * kGiB; o < scanned; o += 16 * kMiB) want.emplace_back(o, 16 * kMiB);
  // Samples at (3 GiB − 1 MiB) × i / 4, cut to 512.
  const std::vector<std::int64_t> pos = {0, 805044224, 1610088448, 2415132672, 3220176896};
  for (std::int64_t p : pos) want.emplace_back(p, kMiB);
  EXPECT_THAT(Reads(disk), ElementsAreArray(want));

  EXPECT_FALSE(r.Interrupted);
  EXPECT_EQ(r.BytesRead, 2 * kGiB + 5 * kMiB);
  ASSERT_EQ(r.Sections.size(), 2u);
  EXPECT_EQ(r.Sections[0].Label, "Sequential, start");
  EXPECT_EQ(r.Sections[1].Label, "Sequential, end");
  EXPECT_EQ(r.Sections[1].Bytes, kGiB);
  EXPECT_NEAR(r.Sections[0].Rate, 100e6, 1);
  EXPECT_THAT(r.RateOffsets, ElementsAreArray(pos));
  ASSERT_EQ(r.Rates.size(), 5u);
  for (double rate : r.Rates) EXPECT_NEAR(rate, 100e6, 1);
  EXPECT_EQ(r.Level, health::GOOD);
  EXPECT_EQ(r.Verdict, "no read errors, consistent speed");
  ASSERT_TRUE(r.Dips.has_value());
  EXPECT_TRUE(r.Dips->empty());

  // 64 events per stretch, then 5 sample events.
  ASSERT_EQ(events.size(), 64u + 64u + 5u);
  const Event& first = events[0];
  EXPECT_EQ(first.Phase, PhaseSequential);
  EXPECT_EQ(first.Label, "Sequential, start");
  EXPECT_EQ(first.Done, 16 * kMiB);
  EXPECT_EQ(first.Total, kGiB);
  EXPECT_NEAR(first.Rate, 100e6, 1);
  EXPECT_EQ(events[64].Label, "Sequential, end");
  EXPECT_EQ(events[64].Done, 16 * kMiB);  // counted within its own stretch
  const Event& s2 = events[129];
  EXPECT_EQ(s2.Phase, PhaseSamples);
  EXPECT_EQ(s2.Sample, 2);
  EXPECT_EQ(s2.Samples, 5);
  EXPECT_EQ(s2.Done, 2 * kGiB + 2 * kMiB);  // stretches included
  EXPECT_EQ(s2.Total, 0);
  EXPECT_DOUBLE_EQ(s2.Position, 805044224.0 * 100 / scanned);

  auto s = r.Summary();
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(s->DiskBytes, size);
  EXPECT_EQ(s->Mode, "samples");
  EXPECT_EQ(s->Samples, 5);
  EXPECT_EQ(s->SampleMiB, 1);
  EXPECT_EQ(s->SpeedDips, 0);
  EXPECT_EQ(s->Result, "GOOD");
}

// Where the samples go. Samples sit at distinct places; when the stretches
// and the samples together would read at least the whole disk, the disk is
// read once instead, in consecutive chunks that are the samples.
TEST(ReadTestRun, SamplePlacement) {
  struct Case {
    const char* what;
    std::int64_t size;
    int samples, chunk_mib, seq_gib;
    std::vector<std::int64_t> want_offsets;
    std::size_t want_sections;
    std::int64_t want_bytes;
  };
  const std::vector<Case> cases = {
      {"no sequential stretches: samples still run",
       8 * kMiB, 3, 1, 0, {0, 7 * kMiB / 2, 7 * kMiB}, 0, 3 * kMiB},
      {"two samples: the start and the end", 8 * kMiB, 2, 1, 0, {0, 7 * kMiB}, 0, 2 * kMiB},
      {"positions cut down to the block size",
       5 * kMiB + 4 * 512, 4, 1, 0, {0, 1398784, 2797568, 4196352}, 0, 4 * kMiB},
      {"one block more than the samples: read once, the block with the last chunk",
       4 * kMiB + 512, 4, 1, 0, {0, kMiB, 2 * kMiB, 3 * kMiB}, 0, 4 * kMiB + 512},
      {"a chunk more than the samples: spread",
       5 * kMiB, 4, 1, 0, {0, 4 * kMiB / 3 / 512 * 512, 8 * kMiB / 3 / 512 * 512, 4 * kMiB}, 0, 4 * kMiB},
      {"samples as large as the disk: read once",
       4 * kMiB, 4, 1, 0, {0, kMiB, 2 * kMiB, 3 * kMiB}, 0, 4 * kMiB},
      {"samples that would overlap: read once, the last chunk longer",
       7 * kMiB / 2, 4, 1, 0, {0, kMiB, 2 * kMiB}, 0, 7 * kMiB / 2},
      {"chunk larger than the disk: one sample of the whole disk",
       3 * kMiB + 512, 3, 8, 0, {0}, 0, 3 * kMiB + 512},
      {"stretches that would cover the disk: read once, no stretches",
       6 * kMiB, 2, 2, 1, {0, 2 * kMiB, 4 * kMiB}, 0, 6 * kMiB},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeClock clock;
    FaultDisk disk(Opts(c.size, &clock, 50e6));
    Config cfg = SampleConfig(c.size);
    cfg.Samples = c.samples;
    cfg.ChunkMiB = c.chunk_mib;
    cfg.SeqGiB = c.seq_gib;
    std::vector<Event> events;
    Result r = MustRun(disk, clock, cfg, [&](const Event& e) { events.push_back(e); });
    EXPECT_THAT(r.RateOffsets, ElementsAreArray(c.want_offsets));
    EXPECT_EQ(r.Rates.size(), r.RateOffsets.size());
    EXPECT_EQ(r.Sections.size(), c.want_sections);
    EXPECT_EQ(r.BytesRead, c.want_bytes);
    EXPECT_TRUE(r.Errors.empty());
    // Every sample is announced as one of the samples the run reads.
    std::vector<int> numbers;
    for (const Event& e : events) {
      ASSERT_EQ(e.Phase, PhaseSamples);
      EXPECT_EQ(e.Samples, static_cast<int>(c.want_offsets.size()));
      numbers.push_back(e.Sample);
    }
    EXPECT_EQ(numbers.size(), c.want_offsets.size());
    for (std::size_t i = 0; i < numbers.size(); ++i) EXPECT_EQ(numbers[i], static_cast<int>(i + 1));
    ASSERT_TRUE(r.Summary().has_value());
    EXPECT_EQ(r.Summary()->Samples, static_cast<std::int64_t>(c.want_offsets.size()));
  }
}

// A reader that reads nothing and only notes where it was asked, for disks
// too large to hold in memory.
class NullReader : public system::RawDevice {
 public:
  base::Result<void> Close() override { return base::Ok(); }
  system::IOResult ReadAt(std::span<std::uint8_t> buf, std::int64_t offset) override {
    calls.emplace_back(offset, static_cast<std::int64_t>(buf.size()));
    return {static_cast<std::int64_t>(buf.size()), {}};
  }
  std::vector<std::pair<std::int64_t, std::int64_t>> calls;
};

// The test command's settings (120 samples of 128 MiB, 4 GiB stretches) on
// disks from 64 MiB to 4 TB: a disk up to 23 GiB is read exactly once; a
// larger one gets 120 samples that do not overlap each other.
TEST(ReadTestRun, DefaultSettingsReadNoPlaceTwiceOnSmallDisks) {
  struct Case {
    const char* what;
    std::int64_t size;
    bool want_whole;
    std::int64_t want_samples;
  };
  const std::vector<Case> cases = {
      {"64 MiB: one sample of the whole disk", 64 * kMiB, true, 1},
      {"1 GiB", kGiB, true, 8},
      {"20 GiB", 20 * kGiB, true, 160},
      {"23 GiB: exactly what the samples and stretches read", 23 * kGiB, true, 184},
      {"23 GiB and a sector: read once, the sector with the last sample", 23 * kGiB + 512, true, 184},
      {"23 GiB and a chunk: sampled", 23 * kGiB + 128 * kMiB, false, 120},
      {"30 GiB: sampled", 30 * kGiB, false, 120},
      {"4 TB: sampled", 4'000'000'000'000, false, 120},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Config cfg;
    cfg.Size = c.size;
    cfg.BlockSize = 512;
    cfg.Samples = 120;
    cfg.ChunkMiB = 128;
    cfg.SeqGiB = 4;
    cfg.Slow = milliseconds(500);
    EXPECT_EQ(PlanSamples(cfg).WholeDisk, c.want_whole);
    NullReader reader;
    FakeClock clock;
    auto r = readtest::Run({}, reader, clock.Func(), nullptr, cfg);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(static_cast<std::int64_t>(r->Rates.size()), c.want_samples);
    if (c.want_whole) {
      // One pass from the first byte to the last, in 4 MiB calls; every
      // sample a whole chunk (the last one with the disk's tail).
      EXPECT_EQ(r->BytesRead, c.size);
      for (std::size_t i = 1; i < r->RateOffsets.size(); ++i)
        EXPECT_EQ(r->RateOffsets[i] - r->RateOffsets[i - 1], std::min<std::int64_t>(c.size, 128 * kMiB));
      EXPECT_TRUE(r->Sections.empty());
      std::int64_t next = 0;
      for (const auto& [offset, length] : reader.calls) {
        ASSERT_EQ(offset, next);
        next += length;
      }
      EXPECT_EQ(next, c.size);
    } else {
      EXPECT_EQ(r->BytesRead, 8 * kGiB + 120 * 128 * kMiB);
      ASSERT_EQ(r->Sections.size(), 2u);
      for (std::size_t i = 1; i < r->RateOffsets.size(); ++i)
        EXPECT_GE(r->RateOffsets[i] - r->RateOffsets[i - 1], 128 * kMiB);
      EXPECT_EQ(r->RateOffsets.back() + 128 * kMiB, c.size / 512 * 512);
    }
  }
}

// A small disk with one bad sector, read with the test command's settings:
// one read error, not one per sample that landed on it.
TEST(ReadTestRun, SmallDiskWithOneBadSectorGivesOneError) {
  FakeClock clock;
  FaultDisk disk(Opts(64 * kMiB, &clock, 100e6, {Fault::Bad(kMiB, 512)}));
  Config cfg = SampleConfig(64 * kMiB);
  cfg.Samples = 120;
  cfg.ChunkMiB = 128;
  cfg.SeqGiB = 4;
  cfg.ReadLen = 0;
  Result r = MustRun(disk, clock, cfg);
  ASSERT_EQ(r.Errors.size(), 1u);
  EXPECT_EQ(r.Errors[0].Offset, 0);
  EXPECT_EQ(r.BytesRead, 64 * kMiB);
  EXPECT_EQ(disk.Reads(), 16);
  ASSERT_TRUE(r.Dips.has_value());
  EXPECT_TRUE(r.Dips->empty());
  EXPECT_EQ(r.Summary()->ReadErrors, 1);
  EXPECT_EQ(r.Summary()->Samples, 1);
}

TEST(ReadTestRun, FullScanCutsOnePercentStretches) {
  FakeClock clock;
  // 161 calls of 64 KiB; a step of 1 % is 105,512 bytes, so two calls make a
  // point: 80 points of 128 KiB and a last, shorter one of 64 KiB.
  const std::int64_t size = 10 * kMiB + 64 * kKiB;
  FaultDisk disk(Opts(size, &clock, 80e6));
  std::vector<Event> events;
  Result r = MustRun(disk, clock, FullConfig(size, 64 * kKiB),
                     [&](const Event& e) { events.push_back(e); });

  EXPECT_EQ(r.BytesRead, size);
  ASSERT_EQ(r.Rates.size(), 81u);
  ASSERT_EQ(r.RateOffsets.size(), 81u);
  EXPECT_EQ(r.RateOffsets[1], 128 * kKiB);
  EXPECT_EQ(r.RateOffsets.back(), 80 * 128 * kKiB);
  for (double rate : r.Rates) EXPECT_NEAR(rate, 80e6, 1);
  EXPECT_TRUE(r.Sections.empty());

  ASSERT_EQ(events.size(), 161u);  // one per read call
  const Event& mid = events[99];
  EXPECT_EQ(mid.Phase, PhaseFull);
  EXPECT_EQ(mid.Done, 100 * 64 * kKiB);
  EXPECT_EQ(mid.Total, size);
  EXPECT_NEAR(mid.Rate, 80e6, 1);
  // The clock moved only by reading: 100 calls done, 61 left at the same pace.
  EXPECT_NEAR(static_cast<double>(mid.ETA.count()), 61 * 64 * kKiB / 80e6 * 1e9, 1e3);
  EXPECT_EQ(events.back().ETA, nanoseconds(0));

  auto s = r.Summary();
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(s->Mode, "full");
  EXPECT_EQ(s->Samples, 0);
  EXPECT_EQ(s->SampleMiB, 0);
  EXPECT_DOUBLE_EQ(s->AvgMBps, 80.0);
}

// A disk a sector longer than whole chunks or read calls: that sector is read
// with what comes before it, so no speed point is the latency of one small
// command, and the slowest point is the disk's speed.
TEST(ReadTestRun, AShortTailIsNoSpeedPointOfItsOwn) {
  struct Case {
    const char* what;
    Config config;
    std::int64_t want_last_offset;
  };
  const std::int64_t size = 16 * kMiB + 512;
  Config sampled = SampleConfig(size);  // read once: 4 samples would cover it
  sampled.Samples = 40;
  sampled.SeqGiB = 0;
  sampled.ChunkMiB = 1;
  // 1 % is 167,777 bytes, two 128 KiB calls: the last point would begin
  // right before the odd sector.
  Config full = FullConfig(size, 128 * kKiB);
  const Case cases[] = {
      {"samples of a disk read once", sampled, 15 * kMiB},
      {"full scan", full, 16 * kMiB - 256 * kKiB},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeClock clock;
    // Each call costs 1 ms besides its transfer time, as a real command does.
    FaultDisk disk(Opts(size, &clock, 100e6, {Fault::Slow(0, size, milliseconds(1))}));
    Result r = MustRun(disk, clock, c.config);
    EXPECT_EQ(r.BytesRead, size);
    ASSERT_FALSE(r.RateOffsets.empty());
    EXPECT_EQ(r.RateOffsets.back(), c.want_last_offset);
    auto [mean, lo, hi] = r.SampleStats();
    (void)mean;
    EXPECT_GT(lo, 0.5 * hi) << "a speed point measured little more than one command's latency";
    EXPECT_GT(r.Summary()->MinMBps, 40);
  }
}

// Speeds come from the time inside read calls: a callback that takes a second
// of wall time lowers no rate but lengthens Elapsed.
TEST(ReadTestRun, CallbackTimeIsNotReadingTime) {
  FakeClock clock;
  const std::int64_t size = 4 * kMiB;
  FaultDisk disk(Opts(size, &clock, 100e6));
  Result r = MustRun(disk, clock, FullConfig(size, kMiB),
                     [&](const Event&) { clock.Advance(seconds(1)); });
  EXPECT_NEAR(r.AvgRate(), 100e6, 1);
  EXPECT_EQ(r.Busy, nanoseconds(4 * 10'485'760));  // 4 × 1 MiB at 100 MB/s
  EXPECT_GE(r.Elapsed, seconds(4));
}

TEST(ReadTestRun, ReadErrorsAreRecordedAndTheScanGoesOn) {
  FakeClock clock;
  const std::int64_t size = 8 * kMiB;
  FaultDisk disk(Opts(size, &clock, 100e6,
                      {Fault::Bad(3 * kMiB + 4096, 512), Fault::Bad(5 * kMiB, 1024, ENODATA),
                       Fault::Slow(7 * kMiB, 512, seconds(2))}));
  Result r = MustRun(disk, clock, FullConfig(size, kMiB));

  EXPECT_EQ(r.BytesRead, size);  // failed calls count as read
  ASSERT_EQ(r.Errors.size(), 2u);
  EXPECT_EQ(r.Errors[0].Offset, 3 * kMiB);  // where the call began
  EXPECT_EQ(r.Errors[0].Length, kMiB);
  EXPECT_EQ(r.Errors[0].Err.Message(), "read /dev/fault: input/output error");
  EXPECT_TRUE(base::Is(r.Errors[1].Err, std::errc::no_message_available));
  EXPECT_THAT(r.Slow, ElementsAre(7 * kMiB));
  EXPECT_EQ(r.Level, health::BAD);  // errors win over slow reads
  EXPECT_EQ(r.Verdict, "read errors found – do not use this disk for important data");
  EXPECT_EQ(disk.Reads(), 8);  // no retries
}

// A disk that goes away during the scan, failing from then on the way each
// removal was seen to fail it, ends the run as gone after one failed read
// (a few for the EIO of a device set offline), not as a surface of errors:
// the errors it keeps are those of the disk's own bad sectors.
TEST(ReadTestRun, ADiskThatGoesAwayIsNoSurfaceOfErrors) {
  using platterly::testing::Departure;
  const std::int64_t size = 16 * kMiB;
  const std::vector<Fault> bad = {Fault::Bad(kMiB, 512), Fault::Bad(2 * kMiB, 512)};
  struct Case {
    const char* what;
    Departure how;
    std::int64_t most_failed_after;
  };
  const std::vector<Case> cases = {
      {"deleted or unplugged", Departure::kDeleted, 1},
      {"no device", Departure::kNoDevice, 1},
      {"set offline", Departure::kOffline, system::Presence::kAskEvery},
  };
  for (const Case& c : cases) {
    for (bool full : {true, false}) {
      // Either way 64 calls of 256 KiB: the 16 samples of 1 MiB cover the
      // disk, which is then read once.
      for (int k : {2, 5, 9, 20, 34, 60}) {
        SCOPED_TRACE(::testing::Message() << c.what << (full ? ", full" : ", samples") << ", call " << k);
        FakeClock clock;
        FaultDisk disk(Opts(size, &clock, 100e6, bad));
        int calls = 0;
        std::int64_t failed_before = 0;
        disk.OnRead([&](std::int64_t, std::int64_t) {
          if (++calls != k) return;
          failed_before = disk.FailedReads();
          disk.Leave(c.how);
        });
        Config cfg = full ? FullConfig(size, 256 * kKiB) : SampleConfig(size);
        cfg.SeqGiB = 0;
        if (!full) cfg.Samples = 16;
        Result r = MustRun(disk, clock, cfg);
        ASSERT_GE(calls, k);
        EXPECT_TRUE(r.Gone);
        EXPECT_FALSE(r.Interrupted);
        EXPECT_FALSE(r.Summary().has_value());
        EXPECT_LE(disk.FailedReads() - failed_before, c.most_failed_after);
        EXPECT_LE(static_cast<std::int64_t>(r.Errors.size()), failed_before);
        for (const ReadError& e : r.Errors)
          EXPECT_TRUE((e.Offset <= kMiB && kMiB < e.Offset + e.Length) ||
                      (e.Offset <= 2 * kMiB && 2 * kMiB < e.Offset + e.Length))
              << "an error at " << e.Offset << ": " << e.Err.Message();
      }
    }
  }
}

TEST(ReadTestRun, SlowThresholdIsStrict) {
  const Duration slow = milliseconds(500);
  struct Case {
    const char* what;
    Duration delay;
    std::size_t want_slow;
  };
  const std::vector<Case> cases = {
      {"exactly the threshold is not slow", slow, 0},
      {"one nanosecond more is slow", slow + nanoseconds(1), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeClock clock;
    FaultDisk disk(Opts(2 * kMiB, &clock, 0, {Fault::Slow(kMiB, 512, c.delay)}));
    Config cfg = FullConfig(2 * kMiB, kMiB);
    cfg.Slow = slow;
    Result r = MustRun(disk, clock, cfg);
    EXPECT_EQ(r.Slow.size(), c.want_slow);
    EXPECT_EQ(r.Longest, c.delay);
  }
}

// The level and verdict of a finished run, and the speed-dip rule, on disks
// that read at 100 MB/s with a slower stretch where the fault table says.
TEST(ReadTestRun, EvaluateJudgesErrorsSlowReadsAndDips) {
  // Sample chunks of 1 MiB in 1 MiB reads take 10.49 ms each at 100 MB/s.
  const std::int64_t size = 9 * kMiB;
  struct Case {
    const char* what;
    bool ssd;
    std::vector<Fault> faults;
    health::Level want_level;
    std::string want_verdict;
    std::optional<std::size_t> want_dips;  // none = no dip list
  };
  const Fault dip = Fault::Slow(4 * kMiB, 512, milliseconds(20));    // sample 3 at ~35 MB/s
  const Fault mild = Fault::Slow(4 * kMiB, 512, milliseconds(6));    // ~64 MB/s: not a dip
  const Fault slow = Fault::Slow(4 * kMiB, 512, milliseconds(600));  // a slow read
  const std::vector<Case> cases = {
      {"clean hard disk", false, {}, health::GOOD, "no read errors, consistent speed", 0},
      {"clean SSD", true, {}, health::GOOD, "no read errors, no slow reads", std::nullopt},
      {"hard disk with a dip",
       false,
       {dip},
       health::CAUTION,
       "no errors, but noticeably slow areas (possibly weak sectors)",
       1},
      {"above 60 % of the neighbours is no dip",
       false,
       {mild},
       health::GOOD,
       "no read errors, consistent speed",
       0},
      {"SSD ignores the same dip",
       true,
       {dip},
       health::GOOD,
       "no read errors, no slow reads",
       std::nullopt},
      {"SSD with a slow read",
       true,
       {slow},
       health::CAUTION,
       "no errors, but noticeably slow areas (possibly weak sectors)",
       std::nullopt},
      {"read error and slow read",
       true,
       {slow, Fault::Bad(2 * kMiB + 512, 512)},
       health::BAD,
       "read errors found – do not use this disk for important data",
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeClock clock;
    FaultDisk disk(Opts(size, &clock, 100e6, c.faults));
    Config cfg = SampleConfig(size);
    cfg.SeqGiB = 0;
    cfg.Samples = 5;  // at 0, 2, 4, 6, 8 MiB
    cfg.ReadLen = static_cast<int>(kMiB);
    cfg.SolidState = c.ssd;
    Result r = MustRun(disk, clock, cfg);
    EXPECT_EQ(r.Level, c.want_level);
    EXPECT_EQ(r.Verdict, c.want_verdict);
    ASSERT_EQ(r.Dips.has_value(), c.want_dips.has_value());
    if (c.want_dips) {
      EXPECT_EQ(r.Dips->size(), *c.want_dips);
    }
  }
}

TEST(ReadTestRun, DipCarriesItsRateAndTheNeighboursMean) {
  FakeClock clock;
  const std::int64_t size = 9 * kMiB;
  FaultDisk disk(Opts(size, &clock, 100e6, {Fault::Slow(4 * kMiB, 512, milliseconds(20))}));
  Config cfg = SampleConfig(size);
  cfg.SeqGiB = 0;
  cfg.ReadLen = static_cast<int>(kMiB);
  Result r = MustRun(disk, clock, cfg);
  ASSERT_TRUE(r.Dips.has_value());
  ASSERT_EQ(r.Dips->size(), 1u);
  const Dip& d = r.Dips->front();
  EXPECT_EQ(d.Offset, 4 * kMiB);
  EXPECT_NEAR(d.Rate, kMiB / (kMiB / 100e6 + 0.020), 1);
  EXPECT_NEAR(d.Expected, 100e6, 1);
  EXPECT_EQ(r.Summary()->SpeedDips, 1);
}

// A reader that answers every call from a script, for the outcomes the
// fault disk does not produce.
class ScriptedReader : public system::RawDevice {
 public:
  explicit ScriptedReader(std::function<system::IOResult(std::int64_t asked)> answer)
      : answer_(std::move(answer)) {}
  base::Result<void> Close() override { return base::Ok(); }
  system::IOResult ReadAt(std::span<std::uint8_t> buf, std::int64_t) override {
    return answer_(static_cast<std::int64_t>(buf.size()));
  }

 private:
  std::function<system::IOResult(std::int64_t)> answer_;
};

TEST(ReadTestRun, EndOfFileAndShortReads) {
  struct Case {
    const char* what;
    std::function<system::IOResult(std::int64_t)> answer;
    std::string want_error;  // "" = no read error
  };
  const std::vector<Case> cases = {
      {"end-of-file with the full count is no error",
       [](std::int64_t n) {
         return system::IOResult{n, system::ErrEOF};
       },
       ""},
      {"short read without an error",
       [](std::int64_t n) {
         return system::IOResult{n - 512, {}};
       },
       "unexpected EOF"},
      {"end-of-file with fewer bytes",
       [](std::int64_t n) {
         return system::IOResult{n / 2, system::ErrEOF};
       },
       "EOF"},
      {"error with the full count still fails",
       [](std::int64_t n) {
         return system::IOResult{n, base::Error("read x: boom")};
       },
       "read x: boom"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeClock clock;
    ScriptedReader reader(c.answer);
    auto r = readtest::Run({}, reader, clock.Func(), nullptr, FullConfig(64 * kKiB, 0));
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->BytesRead, 64 * kKiB);
    if (c.want_error.empty()) {
      EXPECT_TRUE(r->Errors.empty());
    } else {
      ASSERT_EQ(r->Errors.size(), 1u);
      EXPECT_EQ(r->Errors[0].Err.Message(), c.want_error);
      EXPECT_EQ(r->Errors[0].Length, 64 * kKiB);
    }
  }
}

// Cancelling at the n-th read call: that call finishes, nothing more is
// read, and the partial result is judged and marked. The sampled disk claims
// 1 GiB stretches at both ends of 2 GiB + 8 MiB (4096 calls each) and keeps
// 1 MiB (the rest wraps); samples are 4 calls.
TEST(ReadTestRun, CancellationReturnsThePartialResult) {
  const std::int64_t sampled = 2 * kGiB + 8 * kMiB;
  struct Case {
    const char* what;
    std::int64_t size;
    bool full;
    int cancel_at;  // 1-based read call during which the stop comes
    std::size_t want_sections, want_points;
  };
  const std::vector<Case> cases = {
      {"during the start stretch", sampled, false, 3, 0, 0},
      {"during the last call of the start stretch", sampled, false, 4096, 1, 0},
      {"during the end stretch", sampled, false, 4100, 1, 0},
      {"after the first sample, inside the second", sampled, false, 8192 + 4 + 2, 2, 1},
      {"a disk read once: the chunk under way makes no point", 8 * kMiB, false, 4 + 2, 0, 1},
      {"full scan: the call under way still makes its point", 8 * kMiB, true, 13, 0, 13},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeClock clock;
    FaultDiskOptions o = Opts(c.size, &clock, 100e6, {Fault::Slow(0, 512, seconds(1))});
    o.real_size = std::min<std::int64_t>(c.size, kMiB);
    FaultDisk disk(std::move(o));
    std::stop_source stop;
    int calls = 0;
    disk.OnRead([&](std::int64_t, std::int64_t) {
      if (++calls == c.cancel_at) stop.request_stop();
    });
    Config cfg = c.full ? FullConfig(c.size, 256 * kKiB) : SampleConfig(c.size);
    Result r = MustRun(disk, clock, cfg, nullptr, base::Context(stop.get_token()));
    EXPECT_TRUE(r.Interrupted);
    EXPECT_EQ(disk.Reads(), c.cancel_at);
    EXPECT_EQ(r.BytesRead, c.cancel_at * 256 * kKiB);  // the cut-short stretch still counts
    EXPECT_EQ(r.Sections.size(), c.want_sections);
    EXPECT_EQ(r.Rates.size(), c.want_points);
    EXPECT_EQ(r.RateOffsets.size(), c.want_points);
    // Judged on what was read: the first call, at 0, was slow.
    EXPECT_EQ(r.Level, health::CAUTION);
    ASSERT_TRUE(r.Dips.has_value());  // a hard disk: evaluated, even with < 3 points
    EXPECT_FALSE(r.Summary().has_value());
  }
}

TEST(ReadTestRun, CancelledBeforeTheFirstCallReadsNothing) {
  FakeClock clock;
  FaultDisk disk(Opts(4 * kMiB, &clock));
  std::stop_source stop;
  stop.request_stop();
  Result r = MustRun(disk, clock, SampleConfig(4 * kMiB), nullptr, base::Context(stop.get_token()));
  EXPECT_TRUE(r.Interrupted);
  EXPECT_EQ(disk.Reads(), 0);
  EXPECT_EQ(r.Level, health::GOOD);
  EXPECT_EQ(r.Verdict, "no read errors, consistent speed");
}

// Raw Linux devices refuse buffers and offsets that are not page aligned; a
// disk that checks alignment the same way sees none.
TEST(ReadTestRun, BuffersAreAlignedForDirectIO) {
  FakeClock clock;
  FaultDiskOptions o = Opts(16 * kMiB + 4096, &clock, 100e6);
  o.align = 4096;
  FaultDisk disk(std::move(o));
  for (bool full : {false, true}) {
    Config c = full ? FullConfig(16 * kMiB + 4096, 0) : SampleConfig(16 * kMiB + 4096);
    c.BlockSize = 4096;
    if (!full) c.ReadLen = 0;  // the 4 MiB default
    Result r = MustRun(disk, clock, c);
    EXPECT_TRUE(r.Errors.empty()) << r.Errors.front().Err.Message();
    EXPECT_EQ(r.Config.ReadLen, 4 * kMiB);
  }
}

TEST(ReadTestSummary, NumbersAreRoundedAndTruncated) {
  Result r;
  r.Config = SampleConfig(1000 * kMiB);
  r.Config.Slow = nanoseconds(1'999'999'999);
  r.BytesRead = 123'449'999;
  r.Busy = seconds(1);
  r.Longest = nanoseconds(1'999'900'000);
  r.Elapsed = nanoseconds(61'999'999'999);
  r.Rates = {12'349'999, 12'350'000, 99'999'999};
  r.RateOffsets = {0, 1, 2};
  r.Level = health::CAUTION;
  r.Verdict = "v";
  auto s = r.Summary();
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(s->SlowThresholdMs, 1999);
  EXPECT_EQ(s->LongestReadMs, 1999);
  EXPECT_EQ(s->DurationS, 61);
  EXPECT_DOUBLE_EQ(s->AvgMBps, 123.4);
  EXPECT_DOUBLE_EQ(s->MinMBps, 12.3);
  EXPECT_DOUBLE_EQ(s->MaxMBps, 100.0);
  EXPECT_FALSE(s->SpeedDips.has_value());  // no dip list: left out
  EXPECT_EQ(s->Result, "CAUTION");
  r.Level = health::Level(9);
  EXPECT_EQ(r.Summary()->Result, "UNKNOWN");

  auto [mean, lo, hi] = Result{}.SampleStats();
  EXPECT_EQ(mean + lo + hi, 0);
  EXPECT_EQ(rate(100, nanoseconds(0)), 0);
  EXPECT_EQ(rate(100, nanoseconds(-5)), 0);
}

// --- A real block device ----------------------------------------------------

bool InCI() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::string(ci) == "true";
}

// A loop device over a backing file filled with data, attached with direct
// I/O. Needs root.
class Loop {
 public:
  explicit Loop(std::int64_t size) {
    std::string tmpl =
        (std::filesystem::temp_directory_path() / "platterly-readtest-XXXXXX").string();
    int fd = ::mkstemp(tmpl.data());
    if (fd < 0) {
      error_ = "mkstemp failed";
      return;
    }
    file_ = tmpl;
    std::vector<std::uint8_t> block(kMiB);
    for (std::int64_t done = 0; done < size; done += kMiB) {
      for (std::size_t i = 0; i < block.size(); i += 8)
        block[i] = static_cast<std::uint8_t>(done + i);
      if (::write(fd, block.data(), block.size()) != static_cast<ssize_t>(block.size())) {
        error_ = "writing the backing file failed";
      }
    }
    ::close(fd);
    if (!error_.empty()) return;
    auto out = base::Output("losetup", {"--find", "--show", "--direct-io=on", file_});
    if (!out.ok()) {
      error_ = out.err->Message();
      return;
    }
    path_ = std::string(base::TrimSpace(out.out));
    if (path_.empty()) error_ = "losetup printed no device";
  }
  ~Loop() {
    if (!path_.empty()) base::Output("losetup", {"-d", path_});
    if (!file_.empty()) ::unlink(file_.c_str());
  }
  const std::string& error() const { return error_; }
  const std::string& path() const { return path_; }

 private:
  std::string file_, path_, error_;
};

TEST(ReadTestLoopDevice, ReadsARealBlockDeviceCompletely) {
  if (::geteuid() != 0) {
    if (InCI()) FAIL() << "needs root (CI)";
    GTEST_SKIP() << "needs root";
  }
  const std::int64_t size = 64 * kMiB;
  Loop loop(size);
  ASSERT_EQ(loop.error(), "");
  auto opened = linux::DirectFile::Open(loop.path(), false);
  ASSERT_TRUE(opened.has_value()) << opened.error().Message();
  linux::DirectFile& dev = **opened;
  ASSERT_EQ(dev.Size(), size);

  Config full;
  full.Size = dev.Size();
  full.BlockSize = dev.SectorSize();
  full.Full = true;
  full.SolidState = true;  // memory-backed: its speed varies, no dip rule
  full.Slow = seconds(30);
  std::int64_t last_done = 0;
  auto r = readtest::Run(
      {}, dev, nullptr, [&](const Event& e) { last_done = e.Done; }, full);
  ASSERT_TRUE(r.has_value()) << r.error().Message();
  EXPECT_FALSE(r->Interrupted);
  EXPECT_EQ(r->BytesRead, size);
  EXPECT_EQ(last_done, size);
  EXPECT_TRUE(r->Errors.empty()) << r->Errors.front().Err.Message();
  EXPECT_EQ(r->Level, health::GOOD);
  EXPECT_EQ(r->Rates.size(), 16u);  // 4 MiB calls, each above 1 % of 64 MiB
  EXPECT_GT(r->AvgRate(), 0);
  EXPECT_GT(r->Busy, nanoseconds(0));

  // Samples that would cover the disk read it once, in their chunks.
  Config samples = full;
  samples.Full = false;
  samples.Samples = 10;
  samples.ChunkMiB = 4;
  samples.SeqGiB = 1;
  auto s = readtest::Run({}, dev, nullptr, nullptr, samples);
  ASSERT_TRUE(s.has_value());
  EXPECT_TRUE(s->Errors.empty());
  EXPECT_EQ(s->BytesRead, size);
  EXPECT_TRUE(s->Sections.empty());
  EXPECT_EQ(s->Rates.size(), 16u);
  EXPECT_TRUE(dev.Close().has_value());
}

}  // namespace
}  // namespace platterly::readtest
