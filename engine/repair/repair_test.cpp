/*
 * Runs the surface repair against a simulated disk whose faults, clock and disappearance are
 * scripted. The tests place bad sectors, call Run, and compare the returned spots, the error, the
 * progress events and the disk's own record of transfers. They pin the path of a bad unit: a 1 MiB
 * chunk read, whole 4096-byte reads with retries, 512-byte sector reads, one whole write and a
 * read-back. The failure counts and read lengths chosen below depend on that exact sequence.
 */
#include "repair/repair.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <stop_token>
#include <vector>

#include "testing/faultdisk/faultdisk.h"

namespace platterly::repair {
namespace {

using platterly::testing::Fault;
using platterly::testing::FaultDisk;
using platterly::testing::FaultDiskOptions;
using platterly::testing::FakeClock;
using platterly::testing::WriteEffect;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

constexpr std::int64_t kMiB = 1 << 20;

// Every test disk has 512-byte sectors and refuses transfers whose buffer,
// offset or length is not a multiple of them, as O_DIRECT does.
FaultDiskOptions Disk(std::int64_t size, std::vector<Fault> faults = {}, FakeClock* clock = nullptr) {
  FaultDiskOptions o;
  o.size = size;
  o.align = 512;
  o.clock = clock;
  o.faults = std::move(faults);
  return o;
}

// Zero for retries or max_bad selects the defaults, which the tests below pin at 3 retries and
// 1000 places.
Config Cfg(std::int64_t size, std::int64_t block, std::vector<Range> ranges = {}, int retries = 0,
           int max_bad = 0) {
  Config c;
  c.Size = size;
  c.BlockSize = block;
  c.Ranges = std::move(ranges);
  c.Retries = retries;
  c.MaxBad = max_bad;
  return c;
}

Fault Failing(Fault f, WriteEffect effect) {
  f.on_write = effect;
  return f;
}

// A refused case goes through both Validate and Run, which must give the same message. Cfg(0,
// 3000) breaks two rules at once and so pins their order. Cfg(8000, 1000) is exactly 8 blocks
// long, so only the block size can be at fault.
TEST(RepairValidate, RefusesInOrderAndReadsNothing) {
  struct Case {
    std::string what;
    Config cfg;
    std::string want;  // "" = valid
  } cases[] = {
      {"512-byte sectors, whole disk", Cfg(8192, 512), ""},
      {"4096-byte sectors, ranges at both ends",
       Cfg(8192, 4096, {{0, 1}, {8191, 8192}}),
       ""},
      {"block size 8192", Cfg(8192, 8192), "block size 8192 does not divide 4096"},
      {"block size 0", Cfg(8192, 0), "block size 0 does not divide 4096"},
      {"block size 1000", Cfg(8000, 1000), "block size 1000 does not divide 4096"},
      {"block size checked before size", Cfg(0, 3000),
       "block size 3000 does not divide 4096"},
      {"size 0", Cfg(0, 512), "disk size 0 is not a multiple of the block size"},
      {"size not whole sectors", Cfg(8000, 512),
       "disk size 8000 is not a multiple of the block size"},
      {"negative retries", Cfg(8192, 512, {}, -1),
       "retries and the bad-sector limit must not be negative"},
      {"negative limit", Cfg(8192, 512, {}, 0, -1),
       "retries and the bad-sector limit must not be negative"},
      {"range past the end", Cfg(8192, 512, {{0, 4096}, {4096, 8193}}),
       "range 4096–8193 is outside the disk"},
      {"empty range", Cfg(8192, 512, {{100, 100}}),
       "range 100–100 is outside the disk"},
      {"reversed range", Cfg(8192, 512, {{5000, 100}}),
       "range 5000–100 is outside the disk"},
      {"negative start", Cfg(8192, 512, {{-1, 100}}),
       "range -1–100 is outside the disk"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto v = c.cfg.Validate();
    if (c.want.empty()) {
      EXPECT_TRUE(v) << v.error().Message();
      continue;
    }
    ASSERT_FALSE(v);
    EXPECT_EQ(v.error().Message(), c.want);

    // This disk has no faults, so a transfer count of zero shows that Run checks the configuration
    // before it touches the disk.
    FaultDisk disk(Disk(8192));
    auto [result, err] = repair::Run({}, disk, nullptr, nullptr, c.cfg);
    EXPECT_FALSE(result);
    ASSERT_TRUE(err);
    EXPECT_EQ(err->Message(), c.want);
    EXPECT_EQ(disk.Reads() + disk.Writes(), 0);
  }
}

// Ranges are half-open and are widened to 4096-byte units before merging. In the unsorted case
// 20000–30000 becomes 16384–32768, 100–5000 becomes 0–8192 and 4100–16385 becomes 4096–20480,
// which join into 0–32768. In the last case the end 12800 would round up to 16384 and is cut back
// to the disk size.
TEST(RepairNormalize, AlignsSortsAndMerges) {
  struct Case {
    std::string what;
    std::int64_t size;
    std::vector<Range> in, want;
  } cases[] = {
      {"none: the whole disk", 10 * kMiB, {}, {{0, 10 * kMiB}}},
      {"inside one unit", 10 * kMiB, {{100, 200}}, {{0, 4096}}},
      {"touching ranges join", 10 * kMiB, {{0, 4096}, {4096, 8192}}, {{0, 8192}}},
      {"unsorted and overlapping after alignment",
       10 * kMiB,
       {{20000, 30000}, {100, 5000}, {4100, 16385}},
       {{0, 32768}}},
      {"apart stays apart; a contained range changes nothing",
       10 * kMiB,
       {{kMiB, 2 * kMiB}, {0, 4096}, {kMiB + 10, kMiB + 20}},
       {{0, 4096}, {kMiB, 2 * kMiB}}},
      {"end aligned up but not past a disk of 512-byte sectors",
       3 * 4096 + 512,
       {{3 * 4096 + 1, 3 * 4096 + 512}},
       {{3 * 4096, 3 * 4096 + 512}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_THAT(normalize(c.in, c.size), ElementsAreArray(c.want));
  }
}

// One disk with every kind of place the repair meets, each in a 1 MiB chunk
// of its own so that the chunk reads do not hide one another.
TEST(Repair, RewritesOnlyUnreadableUnitsAndKeepsReadableBytes) {
  // The failure counts follow the read sequence. At healing, 2 failures use up the chunk read and
  // the first unit read, so the first retry succeeds and nothing is written. At recovers, 5
  // failures use up the chunk read and four unit reads, so the unit is rewritten although its
  // sector reads then succeed and no byte is lost.
  const std::int64_t size = 6 * kMiB;
  const std::int64_t bad = 1 * kMiB + 5 * 4096 + 3 * 512;      // one sector of a unit
  const std::int64_t healing = 2 * kMiB + 7 * 4096;             // fails once after the chunk
  const std::int64_t recovers = 3 * kMiB + 4096 + 1024;        // fails every unit read, then reads
  const std::int64_t stuck = 4 * kMiB + 12 * 4096;              // reads keep failing after the write
  const std::int64_t refuses = 5 * kMiB + 2 * 4096 + 512;       // the write fails
  FaultDisk disk(Disk(size, {
                                Fault::Bad(bad, 512),
                                Fault::Healing(healing, 512, 2),
                                Fault::Healing(recovers, 512, 5),
                                Failing(Fault::Bad(stuck, 1024), WriteEffect::kKeep),
                                Failing(Fault::Bad(refuses, 512), WriteEffect::kFail),
                            }));
  const std::vector<std::uint8_t> before(disk.Fill(42).begin(), disk.Data().end());
  disk.SetRecord(true);

  std::vector<Event> events;
  auto [result, err] = repair::Run({}, disk, nullptr, [&](Event e) { events.push_back(e); },
                           Cfg(size, 512));
  ASSERT_TRUE(result);
  EXPECT_FALSE(err) << err->Message();
  EXPECT_EQ(result->Total, size);
  EXPECT_EQ(result->Checked, size);
  EXPECT_FALSE(result->Interrupted);

  ASSERT_EQ(result->Spots.size(), 5u);
  // Offsets are those of the 4096-byte unit: bad lies 3 sectors, or 1536 bytes, into its unit and
  // is rounded down by that much. unread counts 512-byte sectors, so the 1024 bad bytes at stuck
  // give 2. A write that succeeds without helping leaves write_err false.
  struct Want {
    std::int64_t offset;
    Outcome outcome;
    int unread;
    bool write_err;
  } want[] = {
      {bad - bad % 4096, Outcome::kRepaired, 1, false},
      {healing, Outcome::kWeak, 0, false},
      {recovers - recovers % 4096, Outcome::kRepaired, 0, false},
      {stuck, Outcome::kUnrepaired, 2, false},
      {refuses - refuses % 4096, Outcome::kUnrepaired, 1, true},
  };
  for (std::size_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    const Spot& s = result->Spots[i];
    EXPECT_EQ(s.Offset, want[i].offset);
    EXPECT_EQ(s.Outcome, want[i].outcome);
    EXPECT_EQ(s.Unread, want[i].unread);
    EXPECT_EQ(s.WriteErr.has_value(), want[i].write_err);
  }
  EXPECT_EQ(result->Spots[4].WriteErr->Message(), "write /dev/fault: input/output error");
  EXPECT_EQ(result->Count(Outcome::kWeak), 1);
  EXPECT_EQ(result->Count(Outcome::kRepaired), 2);
  EXPECT_EQ(result->Count(Outcome::kUnrepaired), 2);

  // Writes went only to the four units that stayed unreadable, whole.
  std::vector<std::int64_t> written;
  for (const auto& a : disk.Log())
    if (a.write) {
      EXPECT_EQ(a.length, 4096);
      written.push_back(a.offset);
    }
  EXPECT_THAT(written, ElementsAre(want[0].offset, want[2].offset, want[3].offset, want[4].offset));

  // Byte for byte: only the sectors that could not be read became zeros.
  std::vector<std::uint8_t> expect = before;
  std::memset(expect.data() + bad, 0, 512);
  // With kKeep the zeros reach the disk although the sectors still cannot be read. Nothing is
  // cleared for refuses, whose write failed, nor for recovers, whose bytes were all read before
  // the rewrite.
  std::memset(expect.data() + stuck, 0, 1024);
  auto after = disk.Data();
  ASSERT_EQ(after.size(), expect.size());
  for (std::size_t i = 0; i < expect.size(); ++i)
    ASSERT_EQ(after[i], expect[i]) << "byte " << i;

  // One report per chunk, counting the spots found so far.
  ASSERT_EQ(events.size(), 6u);
  EXPECT_EQ(events[0].Done, kMiB);
  // The counters add up over the run: the second chunk brings a repair, the third the weak unit,
  // counted as Readable, the fourth another repair, and the last two a failure each.
  EXPECT_EQ(events[1].Repaired, 1);
  EXPECT_EQ(events[2].Readable, 1);
  EXPECT_EQ(events[5].Done, size);
  EXPECT_EQ(events[5].Total, size);
  EXPECT_EQ(events[5].Repaired, 2);
  EXPECT_EQ(events[5].Failed, 2);
  EXPECT_EQ(events[5].Readable, 1);
}

TEST(Repair, ScansOnlyTheGivenRanges) {
  const std::int64_t size = 4 * kMiB;
  // The first fault lies outside the range and must not be met. The 100 bytes asked for widen to
  // the one unit at 3 MiB, so Total is 4096.
  FaultDisk disk(Disk(size, {Fault::Bad(100 * 4096, 512), Fault::Bad(3 * kMiB, 512)}));
  disk.Fill(1);
  disk.SetRecord(true);
  auto [result, err] = repair::Run({}, disk, nullptr, nullptr,
                           Cfg(size, 512, {{3 * kMiB + 100, 3 * kMiB + 200}}));
  ASSERT_TRUE(result);
  EXPECT_FALSE(err);
  EXPECT_EQ(result->Total, 4096);
  EXPECT_EQ(result->Checked, 4096);
  ASSERT_EQ(result->Spots.size(), 1u);
  EXPECT_EQ(result->Spots[0].Offset, 3 * kMiB);
  for (const auto& a : disk.Log()) {
    EXPECT_GE(a.offset, 3 * kMiB);
    EXPECT_LE(a.offset + a.length, 3 * kMiB + 4096);
  }
}

TEST(Repair, StopsAfterTheLimitOfRewrittenUnits) {
  // 1001 unreadable units (every other unit of 8 MiB) and one weak one.
  const std::int64_t size = 8 * kMiB;
  std::vector<Fault> faults;
  // kKeep makes each rewrite fail to help, so these units end as kUnrepaired. The last one starts
  // at 8192000, inside the eighth chunk, so the stop comes before the disk is done.
  for (int i = 0; i < 1001; ++i) faults.push_back(Failing(Fault::Bad(i * 8192, 512), WriteEffect::kKeep));
  // This weak unit is met second. If it counted towards the limit, only 999 units would be
  // rewritten before the stop, not 1000.
  faults.push_back(Fault::Healing(4096, 512, 2));
  FaultDisk disk(Disk(size, faults));
  auto [result, err] = repair::Run({}, disk, nullptr, nullptr, Cfg(size, 512));
  ASSERT_TRUE(result);
  ASSERT_TRUE(err);
  EXPECT_TRUE(base::Is(*err, ErrTooMany));
  EXPECT_EQ(err->Message(),
            "too many unreadable sectors: more than 1000 places – make a rescue copy instead");
  EXPECT_FALSE(result->Interrupted);
  EXPECT_EQ(result->Count(Outcome::kUnrepaired), 1000);
  EXPECT_EQ(result->Count(Outcome::kWeak), 1);
  EXPECT_LT(result->Checked, result->Total);
}

// A disk that goes away is not a disk of unreadable units: the run stops
// with ErrGone, keeps the spots found before, records none after, and
// writes nothing from the departure on, wherever in a unit it comes.
TEST(Repair, ADiskThatGoesAwayStopsAndIsNeverWritten) {
  using platterly::testing::Departure;
  const std::int64_t size = 4 * kMiB;
  const std::int64_t first = kMiB + 4096;       // a real bad sector, repaired before
  const std::int64_t second = 3 * kMiB + 8192;  // one that the departure meets
  // The function at picks the read on which the disk leaves. A length of 1 MiB means a chunk read,
  // 4096 a whole unit and 512 a single sector; second + 7 * 512 is the last of the unit's 8
  // sectors.
  struct Case {
    const char* what;
    Departure how;
    std::function<bool(std::int64_t offset, std::int64_t length)> at;
  };
  const std::vector<Case> cases = {
      {"deleted during the scan of a chunk that reads well", Departure::kDeleted,
       [](std::int64_t off, std::int64_t len) { return off == 2 * kMiB && len == kMiB; }},
      {"set offline during the scan", Departure::kOffline,
       [](std::int64_t off, std::int64_t len) { return off == 2 * kMiB && len == kMiB; }},
      {"set offline between a unit's retries", Departure::kOffline,
       [&](std::int64_t off, std::int64_t len) { return off == second && len == 4096; }},
      {"set offline at the last sector read before the write", Departure::kOffline,
       [&](std::int64_t off, std::int64_t len) { return off == second + 7 * 512 && len == 512; }},
      {"no device at the read-back after a write", Departure::kNoDevice,
       [&](std::int64_t off, std::int64_t len) {
         // The && chain counts only whole reads of this unit: the first, three retries, then the
         // read-back. The count outlives the test body, and the modulo keeps it right if the test
         // is repeated in one process, since each run adds five.
         static int seen = 0;
         // The fifth whole read of the unit: after four failures, the write.
         return off == second && len == 4096 && ++seen % 5 == 0;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FaultDisk disk(Disk(size, {Fault::Bad(first, 512), Fault::Bad(second, 512)}));
    disk.Fill(7);
    // -1 means that the disk is still there. Once this is set the hook returns at once, so the
    // disk leaves a single time and later reads cannot move the mark.
    std::int64_t writes_before = -1;
    disk.OnRead([&](std::int64_t off, std::int64_t len) {
      if (writes_before >= 0 || !c.at(off, len)) return;
      writes_before = disk.Writes();
      disk.Leave(c.how);
    });
    auto [result, err] = repair::Run({}, disk, nullptr, nullptr, Cfg(size, 512));
    ASSERT_TRUE(result);
    ASSERT_TRUE(err);
    EXPECT_TRUE(base::Is(*err, system::ErrGone)) << err->Message();
    EXPECT_TRUE(result->Gone);
    EXPECT_FALSE(result->Interrupted);
    ASSERT_GE(writes_before, 0) << "the disk never left";
    // In the read-back case the write to second is already part of writes_before. Even so, that
    // unit must not appear among the spots, because its read-back never succeeded.
    EXPECT_EQ(disk.Writes(), writes_before);
    ASSERT_EQ(result->Spots.size(), 1u);
    EXPECT_EQ(result->Spots[0].Offset, first - first % 4096);
    EXPECT_EQ(result->Spots[0].Outcome, Outcome::kRepaired);
  }
}

TEST(Repair, RetriesAsConfigured) {
  // A unit that fails four reads after the chunk read: weak with 4 retries,
  // rewritten with the default 3.
  for (int retries : {0, 4}) {
    SCOPED_TRACE(retries);
    // With retries at 0 the unit is read 1 + 3 times and all four reads fail; at 4 the fifth read
    // succeeds and no write happens.
    FaultDisk disk(Disk(kMiB, {Fault::Healing(8192, 512, 5)}));
    disk.Fill(3);
    auto [result, err] =
        repair::Run({}, disk, nullptr, nullptr, Cfg(kMiB, 512, {}, retries));
    ASSERT_TRUE(result);
    ASSERT_EQ(result->Spots.size(), 1u);
    EXPECT_EQ(result->Spots[0].Outcome, retries == 4 ? Outcome::kWeak : Outcome::kRepaired);
    EXPECT_EQ(disk.Writes(), retries == 4 ? 0 : 1);
  }
}

TEST(Repair, CancellationReturnsThePartialResult) {
  FakeClock clock;
  const std::int64_t size = 4 * kMiB;
  FaultDisk disk(Disk(size, {Fault::Bad(kMiB + 4096, 512), Fault::Bad(kMiB + 3 * 4096, 512)}, &clock));
  std::stop_source stop;
  // Cancelled while the first bad unit of the second chunk is handled: that
  // unit is finished, the next is not started.
  disk.OnRead([&](std::int64_t offset, std::int64_t length) {
    // A 512-byte read of this unit comes only after its whole reads have failed, so the stop
    // arrives in mid-unit, before the write.
    if (offset == kMiB + 4096 && length == 512) stop.request_stop();
  });
  auto [result, err] = repair::Run(base::Context(stop.get_token()), disk, clock.Func(), nullptr,
                           Cfg(size, 512));
  ASSERT_TRUE(result);
  ASSERT_TRUE(err);
  EXPECT_TRUE(base::Is(*err, base::ErrCanceled));
  EXPECT_TRUE(result->Interrupted);
  // Checked advances by finished chunks. The second one was broken off, so it is not counted even
  // though one of its units was repaired.
  EXPECT_EQ(result->Checked, kMiB);
  ASSERT_EQ(result->Spots.size(), 1u);
  EXPECT_EQ(result->Spots[0].Outcome, Outcome::kRepaired);

  // A deadline also stops the run, but it is not an interruption.
  FaultDisk other(Disk(size));
  auto ctx = base::Context().WithDeadline(base::Context::Clock::now());
  auto [late, late_err] = repair::Run(ctx, other, clock.Func(), nullptr, Cfg(size, 512));
  ASSERT_TRUE(late);
  ASSERT_TRUE(late_err);
  EXPECT_TRUE(base::Is(*late_err, base::ErrDeadlineExceeded));
  EXPECT_FALSE(late->Interrupted);
  EXPECT_EQ(late->Checked, 0);
}

TEST(Repair, ReportsRateAndTimeLeftFromTheClock) {
  FakeClock clock;
  FaultDiskOptions o = Disk(4 * kMiB, {}, &clock);
  o.bytes_per_second = 1 << 20;  // one chunk per second
  FaultDisk disk(o);
  std::vector<Event> events;
  auto [result, err] = repair::Run({}, disk, clock.Func(), [&](Event e) { events.push_back(e); },
                           Cfg(4 * kMiB, 512));
  ASSERT_TRUE(result);
  EXPECT_EQ(result->Elapsed, std::chrono::seconds(4));
  ASSERT_EQ(events.size(), 4u);
  EXPECT_DOUBLE_EQ(events[0].Rate, 1 << 20);
  // After the first chunk 3 MiB are left at 1 MiB per second, which gives 3 seconds; after the
  // last nothing is left.
  EXPECT_EQ(events[0].ETA, std::chrono::seconds(3));
  EXPECT_EQ(events[3].ETA, std::chrono::seconds(0));

  // No time has passed: no rate and no time left yet.
  FaultDisk instant(Disk(kMiB));
  // This disk was given no clock to advance, so the elapsed time stays zero and a rate cannot be
  // worked out from it.
  events.clear();
  repair::Run({}, instant, clock.Func(), [&](Event e) { events.push_back(e); }, Cfg(kMiB, 512));
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].Rate, 0);
  EXPECT_EQ(events[0].ETA, std::chrono::nanoseconds(0));
}

}  // namespace
}  // namespace platterly::repair
