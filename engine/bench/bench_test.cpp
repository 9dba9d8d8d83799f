/*
 * Checks the benchmark's arithmetic, its order of work and its stopping rules against simulated
 * disks. A test builds a fake clock first, hands it to the disks through Disk and to Run through
 * its clock argument, so transfer time and measured time come from one source and results can be
 * compared as exact numbers. Cfg builds the run's parameters, and the returned measures, the
 * progress events and the disks' access logs are then held against figures worked out by hand. The
 * last test runs on a real loop device with the system clock and therefore checks only lower
 * bounds and counts.
 */
#include "bench/bench.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stop_token>
#include <vector>

#include "testing/blockdev/loopdev.h"
#include "linux/rawdev.h"
#include "testing/faultdisk/faultdisk.h"

namespace platterly::bench {
namespace {

using platterly::testing::Access;
using platterly::testing::FakeClock;
using platterly::testing::Fault;
using platterly::testing::FaultDisk;
using platterly::testing::FaultDiskOptions;
using platterly::testing::WriteEffect;
using ::testing::ElementsAre;

using std::chrono::microseconds;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;

// Disks move the fake clock by 1 ns per 4.096 bytes: a 1 MiB transfer takes
// 256 µs, a 4 KiB one 1 µs. They refuse buffers that are not page-aligned,
// as O_DIRECT does.
constexpr double kSpeed = 4.096e9;

// The clock goes in by address, so a test declares it before its disks. Run must be given the same
// clock: with another one the transfers would appear to take no time and a test would not reach
// its end.
FaultDiskOptions Disk(std::int64_t size, FakeClock& clock, std::vector<Fault> faults = {}) {
  FaultDiskOptions o;
  o.size = size;
  o.align = 4096;
  o.clock = &clock;
  o.bytes_per_second = kSpeed;
  o.faults = std::move(faults);
  return o;
}

// The scratch size comes before the block size here, unlike in Config. Left out, they mean no
// write tests and 512-byte blocks.
Config Cfg(std::int64_t size, nanoseconds test_time, std::int64_t scratch = 0, std::int64_t block = 512) {
  Config c;
  c.Size = size;
  c.BlockSize = block;
  c.TestTime = test_time;
  c.ScratchSize = scratch;
  return c;
}

// Keeps the order of the run, so comparing with ElementsAre checks which tests ran and in what
// sequence.
std::vector<std::string> Names(const Result& r) {
  std::vector<std::string> out;
  for (const auto& m : r.Tests) out.push_back(m.Test);
  return out;
}

TEST(BenchConfig, Validate) {
  struct Case {
    const char* what;
    Config c;
    const char* err;  // nullptr: valid
  };
  const std::int64_t mib = kMiB;
  // The rows sit on both sides of each bound: 1048576 bytes pass where 1048575 fail. Rows that
  // break several rules at once pin the order of the checks: block -1 with size 100, time 0 and
  // scratch 5 must name the block.
  const Case cases[] = {
      {"ordinary", Cfg(mib, nanoseconds(1), mib, 512), nullptr},
      {"largest block, no scratch", Cfg(mib, nanoseconds(1), 0, mib), nullptr},
      {"block 0", Cfg(mib, nanoseconds(1), 0, 0), "invalid block size 0"},
      {"block not a power of two", Cfg(mib, nanoseconds(1), 0, 3072), "invalid block size 3072"},
      {"block above 1 MiB", Cfg(mib, nanoseconds(1), 0, 2 * mib), "invalid block size 2097152"},
      {"block first, then size", Cfg(100, nanoseconds(0), 5, -1), "invalid block size -1"},
      {"disk below 1 MiB", Cfg(mib - 1, nanoseconds(1)), "disk too small (1048575 bytes)"},
      {"size before time", Cfg(0, nanoseconds(0)), "disk too small (0 bytes)"},
      {"no test time", Cfg(mib, nanoseconds(0)), "the test time must be positive"},
      {"negative test time", Cfg(mib, nanoseconds(-5)), "the test time must be positive"},
      {"scratch of 1 byte", Cfg(mib, nanoseconds(1), 1), "scratch file too small (1 bytes)"},
      {"scratch just below 1 MiB", Cfg(mib, nanoseconds(1), mib - 1), "scratch file too small (1048575 bytes)"},
      {"negative scratch", Cfg(mib, nanoseconds(1), -mib), "scratch file too small (-1048576 bytes)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto v = c.c.Validate();
    if (c.err == nullptr) {
      EXPECT_TRUE(v);
    } else {
      ASSERT_FALSE(v);
      EXPECT_EQ(v.error().Message(), c.err);
    }
  }
  // Run refuses the same way and touches nothing.
  FakeClock clock;
  // A disk of 4 MiB with the default block is valid, so the zero test time is the one thing left
  // to refuse. The read count of 0 below shows that the check comes before the first access.
  FaultDisk disk(Disk(4 * kMiB, clock));
  PCG rng(1, 2);
  auto r = bench::Run({}, disk, nullptr, clock.Func(), rng, nullptr, Cfg(4 * kMiB, nanoseconds(0)));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "the test time must be positive");
  EXPECT_EQ(disk.Reads(), 0);
}

TEST(BenchRandom, GeneratorMatchesTheReferenceSequence) {
  // Reference values from an independent big-integer evaluation of the
  // generator (128-bit LCG, DXSM output) and of multiply-and-reject.
  PCG a(1, 2);
  EXPECT_EQ(a.Uint64(), 0xc4f5a58656eef510u);
  EXPECT_EQ(a.Uint64(), 0x9dcec3ad077dec6cu);
  EXPECT_EQ(a.Uint64(), 0xc8d04605312f8088u);
  PCG b(1700000000123456789u, 24301);
  std::vector<std::int64_t> got;
  // 1000003 is not a power of two, so these draws take the multiply-and-reject path. The time-like
  // seed and 24301 are the kind of pair the command passes.
  for (int i = 0; i < 5; ++i) got.push_back(b.Int64N(1000003));
  EXPECT_THAT(got, ElementsAre(952059, 183307, 652066, 342349, 451149));
  EXPECT_EQ(b.Int64N(4096), 3230);  // a power of two is masked
  // This continues the sequence after six bounded draws, so it also pins how many 64-bit words
  // they used up. One word more or less in Int64N would shift the value.
  EXPECT_EQ(b.Uint32(), 0x3b225b3fu);
}

// All four tests, timed by the disk's transfer speed on the fake clock.
TEST(Bench, MeasuresEveryTestOnTheInjectedClock) {
  FakeClock clock;
  FaultDisk disk(Disk(64 * kMiB, clock));
  FaultDisk scratch(Disk(8 * kMiB, clock));
  disk.SetRecord(true);
  scratch.SetRecord(true);
  PCG rng(7, 24301);
  std::vector<Event> events;
  // 2560 µs is a whole number of operations for both sizes: 10 transfers of 1 MiB at 256 µs, or
  // 2560 of 4 KiB at 1 µs. Each test thus ends exactly on its time, without overshoot.
  auto r = bench::Run({}, disk, &scratch, clock.Func(), rng, [&](const Event& e) { events.push_back(e); },
               Cfg(64 * kMiB, microseconds(2560), 8 * kMiB));
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_FALSE(r->Interrupted);
  EXPECT_THAT(Names(*r), ElementsAre("seq-read", "rand-read", "seq-write", "rand-write"));

  struct Want {
    const char* test;
    std::int64_t ops, op_bytes;
    nanoseconds latency;
  };
  const Want want[] = {
      {"seq-read", 10, kMiB, microseconds(256)},
      {"rand-read", 2560, 4096, microseconds(1)},
      {"seq-write", 10, kMiB, microseconds(256)},
      {"rand-write", 2560, 4096, microseconds(1)},
  };
  for (const Want& w : want) {
    SCOPED_TRACE(w.test);
    auto m = r->Get(w.test);
    ASSERT_TRUE(m);
    EXPECT_FALSE(m->Err);
    EXPECT_EQ(m->Ops, w.ops);
    EXPECT_EQ(m->Bytes, w.ops * w.op_bytes);
    // The clock runs on through all four tests, so this holds only when elapsed time is counted
    // from the test's own start.
    EXPECT_EQ(m->Elapsed, microseconds(2560));
    EXPECT_EQ(m->MaxLatency, w.latency);
    EXPECT_EQ(m->AvgLatency(), w.latency);
    // Both sizes move 10485760 bytes in 2.56 ms, which is 4.096e9 bytes per second. The operation
    // rates differ: 3906.25 per second for 1 MiB and 1000000 for 4 KiB.
    EXPECT_DOUBLE_EQ(m->BytesPerSecond(), kSpeed);
    EXPECT_DOUBLE_EQ(m->IOPS(), static_cast<double>(w.ops) / 2560e-6);
  }
  EXPECT_FALSE(r->Get("nothing"));

  // One event per operation, with the test's place, fraction and rate.
  ASSERT_EQ(events.size(), 10u + 2560u + 10u + 2560u);
  EXPECT_EQ(events[0].Test, "seq-read");
  EXPECT_EQ(events[0].Index, 0);
  EXPECT_EQ(events[0].Count, 4);
  // After the first read 256 of 2560 µs have passed. The tenth read brings the fraction to exactly
  // 1.
  EXPECT_DOUBLE_EQ(events[0].Fraction, 0.1);
  EXPECT_DOUBLE_EQ(events[0].BytesPerSecond, kSpeed);
  EXPECT_EQ(events[9].Fraction, 1.0);
  EXPECT_EQ(events.back().Test, "rand-write");
  EXPECT_EQ(events.back().Index, 3);

  // Sequential reads walk the disk from 0 a MiB at a time; nothing is
  // written to the disk.
  std::vector<std::int64_t> seq;
  for (const Access& a : disk.Log()) {
    EXPECT_FALSE(a.write);
    // The log mixes both read tests. The length tells them apart, as random reads here are 4096
    // bytes long.
    if (a.length == kMiB) seq.push_back(a.offset);
  }
  ASSERT_EQ(seq.size(), 10u);
  for (std::size_t i = 0; i < seq.size(); ++i) EXPECT_EQ(seq[i], static_cast<std::int64_t>(i) * kMiB);
}

TEST(Bench, RandomBlockFollowsTheBlockSize) {
  struct Case {
    std::int64_t block, op;
  };
  // The random block is the larger of 4096 and the logical block size: 512 is raised to 4096, 8192
  // stays.
  for (const Case& c : {Case{512, 4096}, Case{4096, 4096}, Case{8192, 8192}}) {
    SCOPED_TRACE(c.block);
    FakeClock clock;
    // The size is 8400896 bytes, or 1025 blocks of 8192 with 4096 left over. A position drawn from
    // a rounded-up block count could start at block 1025 and run past the end, which the bound
    // below would catch.
    const std::int64_t size = 8 * kMiB + 3 * 4096;  // a tail that is not a whole random block for 8192
    FaultDisk disk(Disk(size, clock));
    FaultDisk scratch(Disk(4 * kMiB, clock));
    disk.SetRecord(true);
    scratch.SetRecord(true);
    PCG rng(3, 24301);
    // In 300 µs the sequential write makes two writes, since one ends at 256 µs and the next at
    // 512. That fills the 2 MiB region, and the random writes may then use all of it. The scratch
    // disk has 4 MiB, so a write outside the region would succeed and show only in the log.
    auto r = bench::Run({}, disk, &scratch, clock.Func(), rng, nullptr, Cfg(size, microseconds(300), 2 * kMiB, c.block));
    ASSERT_TRUE(r);
    for (const auto& m : r->Tests) EXPECT_FALSE(m.Err) << m.Test;
    std::int64_t random_reads = 0;
    for (const Access& a : disk.Log()) {
      if (a.length == kMiB) continue;
      ++random_reads;
      EXPECT_EQ(a.length, c.op);
      EXPECT_EQ(a.offset % c.op, 0);
      EXPECT_LE(a.offset + a.length, size);
    }
    // Equal counts mean that no logged random read failed or went unreported.
    EXPECT_EQ(random_reads, r->Get("rand-read")->Ops);
    for (const Access& a : scratch.Log()) {
      if (a.length == kMiB) continue;
      EXPECT_EQ(a.length, c.op);
      EXPECT_EQ(a.offset % c.op, 0);
      EXPECT_LE(a.offset + a.length, 2 * kMiB);  // only where seq-write wrote
    }
  }
}

// A scratch region smaller than what seq-write can write in the test time:
// positions wrap, "written" stops at the region, and both write tests leave
// the pattern (low bytes of the generator's 32-bit draws) in place.
TEST(Bench, WritesWrapInsideTheScratchRegion) {
  FakeClock clock;
  FaultDisk disk(Disk(4 * kMiB, clock));
  FaultDisk scratch(Disk(16 * kMiB, clock));
  scratch.SetRecord(true);
  PCG rng(99, 24301);
  // A second generator with the same seed predicts the pattern. The match holds only while Run
  // fills its 1 MiB pattern with the first 1048576 draws, before it draws any random position;
  // drawing in another order breaks the comparison at the end.
  PCG same(99, 24301);
  std::vector<std::uint8_t> pattern(kMiB);
  for (auto& b : pattern) b = static_cast<std::uint8_t>(same.Uint32());

  const std::int64_t region = 3 * kMiB + 100;  // cut down to 3 MiB
  auto r = bench::Run({}, disk, &scratch, clock.Func(), rng, nullptr, Cfg(4 * kMiB, microseconds(2560), region, 4096));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Get("seq-write")->Ops, 10);
  EXPECT_GT(r->Get("rand-write")->Ops, 0);
  std::vector<std::int64_t> seq;
  for (const Access& a : scratch.Log()) {
    EXPECT_LE(a.offset + a.length, 3 * kMiB);
    if (a.length == kMiB) seq.push_back(a.offset);
  }
  // Ten writes over three places give three full rounds and one more write at 0.
  EXPECT_THAT(seq, ElementsAre(0, kMiB, 2 * kMiB, 0, kMiB, 2 * kMiB, 0, kMiB, 2 * kMiB, 0));
  // The comparison runs after the random writes too. They must therefore take their bytes from the
  // part of the pattern that belongs to their position; a block copied from the pattern's start to
  // another place would show up here.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(std::memcmp(scratch.Data().data() + i * kMiB, pattern.data(), kMiB), 0) << i;
  }
}

TEST(Bench, FailuresEndOnlyTheirTest) {
  {
    SCOPED_TRACE("a disk that fails every read");
    FakeClock clock;
    // The fault covers the whole disk, so both read tests fail on their first operation wherever
    // the random one lands.
    FaultDisk disk(Disk(4 * kMiB, clock, {Fault::Bad(0, 4 * kMiB)}));
    FaultDisk scratch(Disk(4 * kMiB, clock));
    PCG rng(5, 24301);
    auto r = bench::Run({}, disk, &scratch, clock.Func(), rng, nullptr, Cfg(4 * kMiB, microseconds(500), 2 * kMiB));
    ASSERT_TRUE(r);
    EXPECT_THAT(Names(*r), ElementsAre("seq-read", "rand-read", "seq-write", "rand-write"));
    for (const char* t : {"seq-read", "rand-read"}) {
      auto m = r->Get(t);
      EXPECT_EQ(m->Ops, 0) << t;
      EXPECT_EQ(m->Bytes, 0) << t;
      ASSERT_TRUE(m->Err) << t;
      EXPECT_EQ(m->Err->Message(), "read /dev/fault: input/output error");
      // The failed read is timed, so this is 0 divided by 1 and not the case of nothing timed. A
      // refused transfer does not move the fake clock.
      EXPECT_EQ(m->AvgLatency(), nanoseconds(0));
    }
    // A failure ends the test at once, with no retry and no move to another position.
    EXPECT_EQ(disk.Reads(), 2);  // one operation each
    EXPECT_FALSE(r->Get("seq-write")->Err);
    EXPECT_FALSE(r->Get("rand-write")->Err);
  }
  {
    SCOPED_TRACE("a first sequential write that fails");
    FakeClock clock;
    FaultDisk disk(Disk(4 * kMiB, clock));
    // The bad sector lies inside the first sequential write, which starts at 0 and is 1 MiB long,
    // so that write transfers a part and then fails.
    Fault bad = Fault::Bad(4096, 512);
    bad.on_write = WriteEffect::kFail;
    FaultDisk scratch(Disk(4 * kMiB, clock, {bad}));
    PCG rng(5, 24301);
    auto r = bench::Run({}, disk, &scratch, clock.Func(), rng, nullptr, Cfg(4 * kMiB, microseconds(500), 2 * kMiB));
    ASSERT_TRUE(r);
    auto sw = r->Get("seq-write");
    ASSERT_TRUE(sw->Err);
    EXPECT_EQ(sw->Ops, 0);
    EXPECT_EQ(sw->Bytes, 0);  // the 4 KiB before the bad sector do not count
    // Random writes stay within what the sequential write has written. With 0 bytes written there
    // is no position to draw, so the test reports an error without a write of its own, and the
    // count of 1 below is the sequential attempt.
    auto rw = r->Get("rand-write");
    ASSERT_TRUE(rw->Err);
    EXPECT_EQ(rw->Err->Message(), "the sequential write wrote nothing to write into");
    EXPECT_EQ(rw->Ops, 0);
    EXPECT_EQ(scratch.Writes(), 1);
  }
}

// A slow spot shows in the slowest latency and in the average, not in every
// operation.
TEST(Bench, SlowSectorsShowInTheLatencies) {
  FakeClock clock;
  FaultDisk disk(Disk(16 * kMiB, clock, {Fault::Slow(3 * kMiB + 4096, 512, milliseconds(40))}));
  PCG rng(5, 24301);
  auto r = bench::Run({}, disk, nullptr, clock.Func(), rng, nullptr, Cfg(16 * kMiB, milliseconds(30)));
  ASSERT_TRUE(r);
  auto m = r->Get("seq-read");
  // 0, 1, 2 MiB at 256 µs each; the fourth read passes the slow sector and
  // already ends the test.
  EXPECT_EQ(m->Ops, 4);
  EXPECT_EQ(m->MaxLatency, milliseconds(40) + microseconds(256));
  // An operation in progress is not cut off, so the test overshoots its 30 ms: three reads end at
  // 0.768 ms and the fourth at 41.024 ms. The average is then 10.256 ms beside a slowest of 40.256
  // ms.
  EXPECT_EQ(m->Elapsed, milliseconds(40) + 4 * microseconds(256));
  EXPECT_EQ(m->AvgLatency(), m->Elapsed / 4);
}

// The slowest, the average and the fastest latency describe the same
// operations, so max ≥ avg ≥ min whatever else the test spends its time on.
TEST(Bench, LatenciesDescribeTheSameOperations) {
  struct Case {
    const char* what;
    std::vector<Fault> faults;
    nanoseconds progress_time;  // what each progress callback costs
    nanoseconds test_time;
    std::int64_t ops;
    nanoseconds max, avg, min;
  };
  const nanoseconds mib_read = microseconds(256);
  // In the first row two reads are timed, 72.256 ms and 619.6 ms, though only one succeeded:
  // 691.856 / 2 gives 345.928 ms, where dividing by the successes would exceed the slowest. In the
  // second a round takes 1.256 ms, so a third read starts at 2.512 ms, just before the 2.56 ms are
  // up. The last averages 41.024 ms over four reads.
  const Case cases[] = {
      // Seen on a failing disk: a slow read, then a slower one that failed
      // reported avg 691.8 ms beside max 619.6 ms.
      {"a slow read, then a slower read that fails",
       {Fault::Slow(0, 512, milliseconds(72)), Fault::Slow(kMiB, 512, microseconds(619600)),
        Fault::Bad(kMiB, 512)},
       nanoseconds(0), milliseconds(1000), 1, microseconds(619600),
       (milliseconds(72) + mib_read + microseconds(619600)) / 2, milliseconds(72) + mib_read},
      // A terminal that is slow to draw the progress line: three reads of
      // 256 µs with 1 ms after each fill the 2.56 ms.
      {"slow progress output between fast reads", {}, milliseconds(1), 10 * mib_read, 3, mib_read, mib_read,
       mib_read},
      {"one slow spot among fast reads", {Fault::Slow(3 * kMiB, 512, milliseconds(40))}, nanoseconds(0),
       10 * mib_read, 4, milliseconds(40) + mib_read, (4 * mib_read + milliseconds(40)) / 4, mib_read},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeClock clock;
    FaultDisk disk(Disk(16 * kMiB, clock, c.faults));
    PCG rng(5, 24301);
    // The callback moves the clock between operations. That time must count towards the test's
    // elapsed time but not towards a latency.
    auto r = bench::Run({}, disk, nullptr, clock.Func(), rng,
                        [&](const Event&) { clock.Advance(c.progress_time); }, Cfg(16 * kMiB, c.test_time));
    ASSERT_TRUE(r);
    auto m = r->Get("seq-read");
    EXPECT_EQ(m->Ops, c.ops);
    EXPECT_EQ(m->MaxLatency, c.max);
    EXPECT_EQ(m->AvgLatency(), c.avg);
    EXPECT_EQ(m->MinLatency, c.min);
    EXPECT_GE(m->MaxLatency, m->AvgLatency());
    EXPECT_GE(m->AvgLatency(), m->MinLatency);
  }
}

TEST(Bench, CancellationKeepsWhatWasMeasured) {
  {
    SCOPED_TRACE("during rand-read");
    FakeClock clock;
    FaultDisk disk(Disk(8 * kMiB, clock));
    FaultDisk scratch(Disk(4 * kMiB, clock));
    PCG rng(5, 24301);
    std::stop_source stop;
    int random_reads = 0;
    auto r = bench::Run(base::Context(stop.get_token()), disk, &scratch, clock.Func(), rng,
                 [&](const Event& e) {
                   // The stop comes from inside the callback after the 50th random read. Run looks
                   // at the context before the next operation, so exactly 50 are kept of the 100
                   // that would fit into 100 µs.
                   if (e.Test == "rand-read" && ++random_reads == 50) stop.request_stop();
                 },
                 Cfg(8 * kMiB, microseconds(100), 2 * kMiB));
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->Interrupted);
    // The interrupted test stays in the result with its partial figures, and the write tests that
    // did not start are absent. A stop is no failure, so Err stays empty.
    EXPECT_THAT(Names(*r), ElementsAre("seq-read", "rand-read"));
    auto m = r->Get("rand-read");
    EXPECT_EQ(m->Ops, 50);
    EXPECT_EQ(m->Elapsed, microseconds(50));
    EXPECT_FALSE(m->Err);
    EXPECT_EQ(scratch.Writes(), 0);
  }
  {
    SCOPED_TRACE("before the run");
    FakeClock clock;
    FaultDisk disk(Disk(8 * kMiB, clock));
    PCG rng(5, 24301);
    std::stop_source stop;
    stop.request_stop();
    auto r = bench::Run(base::Context(stop.get_token()), disk, nullptr, clock.Func(), rng, nullptr,
                 Cfg(8 * kMiB, microseconds(100)));
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->Interrupted);
    // With the stop already requested, the first test is still entered and recorded, but it ends
    // before its first read. The result thus holds one measure with 0 operations, not an empty
    // list.
    ASSERT_EQ(r->Tests.size(), 1u);
    EXPECT_EQ(r->Tests[0].Ops, 0);
    EXPECT_EQ(disk.Reads(), 0);
  }
}

TEST(Bench, TestsRunWithoutAScratch) {
  FakeClock clock;
  FaultDisk disk(Disk(2 * kMiB, clock));
  FaultDisk scratch(Disk(2 * kMiB, clock));
  PCG rng(5, 24301);
  // The write tests need both a scratch file and a size above 0. Here the size is given without a
  // file, below the file without a size; either one alone gives a plain read-only run, not an
  // error.
  auto none = bench::Run({}, disk, nullptr, clock.Func(), rng, nullptr, Cfg(2 * kMiB, microseconds(10), 2 * kMiB));
  ASSERT_TRUE(none);
  EXPECT_THAT(Names(*none), ElementsAre("seq-read", "rand-read"));
  auto zero = bench::Run({}, disk, &scratch, clock.Func(), rng, nullptr, Cfg(2 * kMiB, microseconds(10), 0));
  ASSERT_TRUE(zero);
  EXPECT_THAT(Names(*zero), ElementsAre("seq-read", "rand-read"));
  EXPECT_EQ(scratch.Writes(), 0);
}

TEST(BenchConnection, TitlesInterfacesAndBottleneck) {
  EXPECT_EQ(Title("seq-read"), "Sequential read");
  EXPECT_EQ(Title("rand-read"), "Random read 4K");
  EXPECT_EQ(Title("seq-write"), "Sequential write");
  EXPECT_EQ(Title("rand-write"), "Random write 4K");
  EXPECT_EQ(Title("anything"), "Random write 4K");

  struct Case {
    int speed;
    double rate;
    const char* name;  // nullptr: unknown code
    double limit;
    const char* sentence;
  };
  // The sentence starts at 0.8 of the limit, that value included: for USB 2.0 this is 33.6e6, so
  // 33.6e6 gives it and 30e6 does not. For code 4 the bound is 840e6, between the two rates tried.
  // A rate that is not a number must give no sentence.
  const Case cases[] = {
      {0, 1e6, "USB 1.1", 1e6,
       "limited by the USB 1.1 connection – a faster port or cable would make this drive faster"},
      {1, 0.79e6, "USB 1.1", 1e6, ""},
      {2, 40e6, "USB 2.0", 42e6,
       "limited by the USB 2.0 connection – a faster port or cable would make this drive faster"},
      {2, 33.6e6, "USB 2.0", 42e6,
       "limited by the USB 2.0 connection – a faster port or cable would make this drive faster"},
      {2, 30e6, "USB 2.0", 42e6, ""},
      {3, 400e6, "USB 5 Gbit/s", 450e6, "about as fast as the USB 5 Gbit/s connection allows"},
      {4, 900e6, "USB 10 Gbit/s", 1050e6, "about as fast as the USB 10 Gbit/s connection allows"},
      {4, 500e6, "USB 10 Gbit/s", 1050e6, ""},
      {5, 1.9e9, "USB 20 Gbit/s", 2e9, "about as fast as the USB 20 Gbit/s connection allows"},
      {6, 5e9, nullptr, 0, ""},
      {-1, 5e9, nullptr, 0, ""},
      {2, std::nan(""), "USB 2.0", 42e6, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("code {} at {}", c.speed, c.rate));
    auto link = Interface(c.speed);
    if (c.name == nullptr) {
      EXPECT_FALSE(link);
    } else {
      ASSERT_TRUE(link);
      EXPECT_EQ(link->Name, c.name);
      EXPECT_EQ(link->Limit, c.limit);
    }
    // This runs for unknown codes too, where even 5e9 bytes per second must give an empty text.
    EXPECT_EQ(Bottleneck(c.speed, c.rate), c.sentence);
  }
}

// The benchmark on real storage: reads on a loop device with direct I/O,
// writes into a scratch file of the Linux layer, on the real clock. Speeds
// are not judged here (capacity_bench shows them).
TEST(Bench, RealDeviceAndScratchFile) {
  if (!platterly::testing::HaveRoot()) {
    // In CI a missing privilege is a failure, so that the test cannot drop out there unnoticed.
    // Elsewhere it is skipped.
    if (platterly::testing::InCI()) FAIL() << "needs root and losetup (CI)";
    GTEST_SKIP() << "needs root and losetup";
  }
  const std::int64_t size = 32 * kMiB;
  platterly::testing::LoopDevice loop(size, "/var/tmp", true);
  ASSERT_TRUE(loop.ok()) << loop.error();
  auto dev = linux::DirectFile::Open(loop.path(), false);
  ASSERT_TRUE(dev) << dev.error().Message();
  auto scratch = linux::CreateScratch("/var/tmp");
  ASSERT_TRUE(scratch) << scratch.error().Message();
  PCG rng(static_cast<std::uint64_t>(std::chrono::system_clock::now().time_since_epoch().count()), 24301);
  int events = 0;
  // The empty clock makes Run fall back to the system clock. The block size below comes from the
  // opened device, as direct I/O takes only requests that fit its sectors.
  auto r = bench::Run({}, **dev, scratch->get(), nullptr, rng, [&](const Event&) { ++events; },
               Cfg(size, milliseconds(150), 8 * kMiB, (*dev)->SectorSize()));
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_FALSE(r->Interrupted);
  EXPECT_THAT(Names(*r), ElementsAre("seq-read", "rand-read", "seq-write", "rand-write"));
  std::int64_t ops = 0;
  for (const auto& m : r->Tests) {
    // The message is built only when the expectation fails, so Err is dereferenced only when it
    // holds an error.
    EXPECT_FALSE(m.Err) << m.Test << ": " << m.Err->Message();
    EXPECT_GT(m.Ops, 0) << m.Test;
    // The last operation may end after the time is up, so real storage gives a lower bound here
    // and not an exact value.
    EXPECT_GE(m.Elapsed, milliseconds(150)) << m.Test;
    EXPECT_GT(m.MaxLatency, nanoseconds(0)) << m.Test;
    ops += m.Ops;
  }
  // With no failed operation, each progress call stands for one successful operation, and the two
  // counts must agree.
  EXPECT_EQ(events, ops);
  EXPECT_TRUE((*dev)->Close());
  EXPECT_TRUE((*scratch)->Close());
}

}  // namespace
}  // namespace platterly::bench
