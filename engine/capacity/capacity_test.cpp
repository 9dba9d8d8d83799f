#include "capacity/capacity.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <ostream>
#include <stop_token>
#include <vector>

#include "testing/blockdev/loopdev.h"
#include "linux/rawdev.h"
#include "testing/faultdisk/faultdisk.h"
#include "testing/faultdisk/fingerprints.h"
#include "system/presence.h"

namespace platterly::capacity {
namespace {

using platterly::testing::FakeClock;
using platterly::testing::Fault;
using platterly::testing::FaultDisk;
using platterly::testing::FaultDiskOptions;
using platterly::testing::Fingerprints;
using platterly::testing::Fnv;
using platterly::testing::TransfersFnv;
using platterly::testing::WriteEffect;

constexpr std::int64_t kMiB = std::int64_t{1} << 20;

// Test disks refuse transfers whose buffer is not page-aligned or whose
// offset or length is not whole sectors, as O_DIRECT does without a bounce
// buffer.
FaultDiskOptions Disk(std::int64_t size, std::vector<Fault> faults = {}, FakeClock* clock = nullptr) {
  FaultDiskOptions o;
  o.size = size;
  o.align = 4096;
  o.clock = clock;
  o.faults = std::move(faults);
  return o;
}

std::string Plain(std::int64_t n) { return std::to_string(n); }

std::int64_t CellOf(std::int64_t offset, std::int64_t size) { return offset * kCells / size; }

// The map expected when every sector in [bad_from, bad_to) failed and the
// rest was good.
std::string MapWithBadRange(std::int64_t size, std::int64_t bad_from, std::int64_t bad_to) {
  std::string m(kCells, kGood);
  if (bad_from < bad_to) {
    for (std::int64_t k = CellOf(bad_from, size); k <= CellOf(bad_to - 1, size); ++k) m[k] = kProblem;
  }
  return m;
}

std::string Hex(std::span<const std::uint8_t> b) {
  std::string s;
  for (auto c : b) s += fmt::format("{:02x}", c);
  return s;
}

TEST(CapacityStamp, LayoutOnTheMedium) {
  // Reference bytes from an independent evaluation of the stamp's
  // definition (magic, seed, offset, four zeros, xorshift words).
  alignas(4096) std::uint8_t sector[kSector];
  Stamp(std::span<std::uint8_t, kSector>(sector), 0x0123456789ABCDEFu, 0x12345600);
  EXPECT_EQ(Hex(std::span(sector).first(40)),
            "504c5459"                  // "PLTY"
            "efcdab8967452301"          // seed
            "0056341200000000"          // offset
            "00000000"                  // zero
            "a8693193a6d89712"          // first word: one step past the start value
            "7b618efd2572faf1");
  EXPECT_EQ(Hex(std::span(sector).last(16)), "ca91a3a898970afb69e4fd0bd6f7b94b");
}

// Many sectors at once give the bytes of one sector at a time, also for the
// sectors left over at the end, and nothing past the last whole sector.
TEST(CapacityStamp, ManyAtOnceAsOneByOne) {
  for (std::int64_t count : {1, 7, 8, 9, 8192 + 5}) {
    SCOPED_TRACE(count);
    const std::int64_t offset = 0x7654321000 + 512 * 3;
    std::vector<std::uint8_t> many(static_cast<std::size_t>(count * kSector + 100), 0xee);
    std::vector<std::uint8_t> one(static_cast<std::size_t>(count * kSector));
    Stamps(many, 0xabcdef0123456789u, offset);
    for (std::int64_t s = 0; s < count; ++s) {
      Stamp(std::span(one).subspan(static_cast<std::size_t>(s * kSector)).first<kSector>(), 0xabcdef0123456789u,
            offset + s * kSector);
    }
    ASSERT_TRUE(std::equal(one.begin(), one.end(), many.begin()));
    EXPECT_TRUE(std::all_of(many.begin() + count * kSector, many.end(), [](std::uint8_t b) { return b == 0xee; }));
  }
}

TEST(Capacity, RefusesASizeThatIsNotWholeSectors) {
  FaultDisk disk(Disk(4096));
  for (std::int64_t size : {std::int64_t{0}, std::int64_t{-512}, std::int64_t{1000}}) {
    auto r = capacity::Run({}, disk, size, 7, nullptr, nullptr);
    ASSERT_FALSE(r) << size;
    EXPECT_EQ(r.error().Message(), fmt::format("disk size {} is not a multiple of 512", size));
  }
  EXPECT_EQ(disk.Writes(), 0);
}

TEST(Capacity, GenuineMedium) {
  struct Case {
    const char* what;
    std::int64_t size;
  };
  const Case cases[] = {
      {"one sector: every cell lies in it", 512},
      {"whole chunks", 8 * kMiB},
      {"a short last chunk", 9 * kMiB + 1536},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FaultDisk disk(Disk(c.size));
    disk.SetRecord(true);
    auto r = capacity::Run({}, disk, c.size, 0xfeed, nullptr, nullptr);
    ASSERT_TRUE(r) << r.error().Message();
    EXPECT_EQ(r->Size, c.size);
    EXPECT_EQ(r->Good, c.size);
    EXPECT_EQ(r->Overwritten + r->Lost + r->Unchecked, 0);
    EXPECT_EQ(r->FirstBad, -1);
    EXPECT_EQ(r->Wrap, 0);
    EXPECT_EQ(r->WriteFails, 0);
    EXPECT_EQ(r->Written, c.size);
    EXPECT_FALSE(r->Interrupted);
    EXPECT_EQ(r->Map, std::string(kCells, '+'));
    EXPECT_EQ(r->Usable(), c.size / kMiB * kMiB);
    auto [level, text] = r->Verdict(Plain);
    EXPECT_EQ(level, health::GOOD);
    EXPECT_EQ(text, fmt::format("genuine – all {} were written and read back correctly", c.size));

    // Every sector holds its own stamp; the device was flushed between the
    // passes; the last chunk is one call of its own length in both passes.
    alignas(4096) std::uint8_t want[kSector];
    for (std::int64_t o : {std::int64_t{0}, c.size - kSector}) {
      Stamp(std::span<std::uint8_t, kSector>(want), 0xfeed, o);
      EXPECT_EQ(std::memcmp(disk.Data().data() + o, want, kSector), 0) << o;
    }
    EXPECT_EQ(disk.Syncs(), 1);
    std::vector<std::int64_t> lengths;
    for (const auto& a : disk.Log()) lengths.push_back(a.length);
    const std::int64_t chunks = (c.size + kChunk - 1) / kChunk;
    ASSERT_EQ(static_cast<std::int64_t>(lengths.size()), 2 * chunks);
    EXPECT_EQ(lengths[chunks - 1], c.size - (chunks - 1) * kChunk);
    EXPECT_EQ(lengths.back(), c.size - (chunks - 1) * kChunk);
  }
}

// A counterfeit medium that stores only R bytes: writes beyond R either land
// on the start again (wrapping) or vanish (limbo, reading back zeros).
TEST(Capacity, FakeCapacityMedia) {
  const std::int64_t size = 64 * kMiB;
  const std::int64_t real = 20 * kMiB + 4096;  // not whole MiB: Usable rounds down
  {
    SCOPED_TRACE("wraps at the real size");
    FaultDiskOptions o = Disk(size);
    o.real_size = real;
    FaultDisk disk(o);
    auto r = capacity::Run({}, disk, size, 11, nullptr, nullptr);
    ASSERT_TRUE(r);
    // The top R bytes of the address range hold the last stamps written to
    // each physical place; everything below reads back some higher position.
    EXPECT_EQ(r->Good, real);
    EXPECT_EQ(r->Overwritten, size - real);
    EXPECT_EQ(r->Lost, 0);
    EXPECT_EQ(r->Wrap, real);
    EXPECT_EQ(r->FirstBad, 0);
    EXPECT_EQ(r->Usable(), 20 * kMiB);
    EXPECT_EQ(r->Map, MapWithBadRange(size, 0, size - real));
    auto [level, text] = r->Verdict(Plain);
    EXPECT_EQ(level, health::BAD);
    EXPECT_EQ(text, fmt::format("counterfeit – only {} of {} really exist; writes beyond that overwrite the start",
                                real, size));
  }
  {
    SCOPED_TRACE("writes beyond the real size vanish");
    FaultDisk disk(Disk(size, {Fault::Limbo(real, size - real)}));
    auto r = capacity::Run({}, disk, size, 11, nullptr, nullptr);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->Good, real);
    EXPECT_EQ(r->Lost, size - real);
    EXPECT_EQ(r->Overwritten, 0);
    EXPECT_EQ(r->Wrap, 0);
    EXPECT_EQ(r->FirstBad, real);
    EXPECT_EQ(r->WriteFails, 0);  // the medium claimed every write worked
    EXPECT_EQ(r->Usable(), 20 * kMiB);
    EXPECT_EQ(r->Map, MapWithBadRange(size, real, size));
    auto [level, text] = r->Verdict(Plain);
    EXPECT_EQ(level, health::BAD);
    EXPECT_EQ(text, fmt::format("only {} of {} could be stored and read back – {} are lost", real, size, size - real));
  }
}

// Reads through to a FaultDisk, then lets a test change what chosen sectors
// return.
class Tamper : public system::RawWritable {
 public:
  using Edit = std::function<void(std::span<std::uint8_t> sector, std::int64_t offset)>;
  Tamper(FaultDisk& inner, std::map<std::int64_t, Edit> edits) : inner_(inner), edits_(std::move(edits)) {}
  base::Result<void> Close() override { return inner_.Close(); }
  system::IOResult WriteAt(std::span<const std::uint8_t> buf, std::int64_t offset) override {
    return inner_.WriteAt(buf, offset);
  }
  base::Result<void> Sync() override { return inner_.Sync(); }
  system::IOResult ReadAt(std::span<std::uint8_t> buf, std::int64_t offset) override {
    auto r = inner_.ReadAt(buf, offset);
    for (auto& [at, edit] : edits_) {
      if (at >= offset && at + kSector <= offset + r.n) {
        edit(buf.subspan(static_cast<std::size_t>(at - offset), kSector), at);
      }
    }
    return r;
  }

 private:
  FaultDisk& inner_;
  std::map<std::int64_t, Edit> edits_;
};

TEST(Capacity, SortsWhatASectorReturned) {
  const std::int64_t size = 8 * kMiB;
  const std::uint64_t seed = 0x5eed;
  auto stamp_of = [&](std::uint64_t s, std::int64_t at) {
    return [=](std::span<std::uint8_t> sec, std::int64_t) { Stamp(sec.first<kSector>(), s, at); };
  };
  struct Case {
    const char* what;
    std::int64_t at;
    Tamper::Edit edit;
    std::int64_t overwritten, lost, wrap;
  };
  const Case cases[] = {
      {"the stamp of a higher position: overwritten, the distance is a wrap", 4096,
       stamp_of(seed, 4096 + 3 * kMiB), kSector, 0, 3 * kMiB},
      {"the stamp of a lower position: overwritten, no wrap", 5 * kMiB, stamp_of(seed, kMiB), kSector, 0, 0},
      {"the stamp of an earlier run at this position: lost", 4096, stamp_of(seed + 2, 4096), 0, kSector, 0},
      {"its own position but other contents: lost", 4096,
       [](std::span<std::uint8_t> sec, std::int64_t) { sec[300] ^= 1; }, 0, kSector, 0},
      {"zeros: lost", 4096, [](std::span<std::uint8_t> sec, std::int64_t) { std::fill(sec.begin(), sec.end(), 0); },
       0, kSector, 0},
      {"a stamp naming a position no signed offset can hold: overwritten, no wrap", 4096,
       [&](std::span<std::uint8_t> sec, std::int64_t) {
         Stamp(sec.first<kSector>(), seed, 4096);
         std::fill(sec.begin() + 12, sec.begin() + 20, 0xff);
       },
       kSector, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FaultDisk inner(Disk(size));
    Tamper disk(inner, {{c.at, c.edit}});
    auto r = capacity::Run({}, disk, size, seed, nullptr, nullptr);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->Overwritten, c.overwritten);
    EXPECT_EQ(r->Lost, c.lost);
    EXPECT_EQ(r->Good, size - kSector);
    EXPECT_EQ(r->Wrap, c.wrap);
    EXPECT_EQ(r->FirstBad, c.at);
    EXPECT_EQ(r->Map, MapWithBadRange(size, c.at, c.at + kSector));
  }
}

TEST(Capacity, FailedTransfersDoNotStopTheRun) {
  const std::int64_t size = 13 * kMiB;  // cell 98 spans the first chunk boundary
  {
    SCOPED_TRACE("unreadable sectors: the chunk is re-read sector by sector");
    const std::int64_t last_of_chunk0 = kChunk - kSector;
    const std::int64_t mid = 9 * kMiB + 7 * kSector;
    // The faults outlast the write pass (no remapping).
    FaultDiskOptions o = Disk(size);
    Fault a = Fault::Bad(last_of_chunk0, kSector, EIO);
    a.on_write = WriteEffect::kKeep;
    Fault b = Fault::Bad(mid, 2 * kSector, ENODATA);
    b.on_write = WriteEffect::kKeep;
    o.faults = {a, b};
    FaultDisk keep(o);
    auto r = capacity::Run({}, keep, size, 3, nullptr, nullptr);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->WriteFails, 0);
    EXPECT_EQ(r->Lost, 3 * kSector);
    EXPECT_EQ(r->Good, size - 3 * kSector);
    EXPECT_EQ(r->FirstBad, last_of_chunk0);
    ASSERT_EQ(CellOf(last_of_chunk0, size), CellOf(kChunk, size));
    std::string want(kCells, kGood);
    want[CellOf(last_of_chunk0, size)] = kProblem;  // stays "-" though the rest of it was good
    for (std::int64_t k = CellOf(mid, size); k <= CellOf(mid + 2 * kSector - 1, size); ++k) want[k] = kProblem;
    EXPECT_EQ(r->Map, want);
    EXPECT_EQ(r->Usable(), 3 * kMiB);
  }
  {
    SCOPED_TRACE("a failing write: counted, and the rest of its chunk reads back lost");
    const std::int64_t bad = 5 * kMiB;
    Fault f = Fault::Bad(bad, kSector);
    f.on_write = WriteEffect::kFail;
    FaultDisk disk(Disk(size, {f}));
    auto r = capacity::Run({}, disk, size, 3, nullptr, nullptr);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->WriteFails, 1);
    EXPECT_EQ(r->Written, size);
    EXPECT_EQ(r->Lost, 2 * kChunk - bad);  // the device stopped at the bad sector
    EXPECT_EQ(r->FirstBad, bad);
    EXPECT_EQ(r->Good, size - r->Lost);
  }
  {
    SCOPED_TRACE("a failing flush counts as a failed write");
    class NoFlush : public FaultDisk {
     public:
      using FaultDisk::FaultDisk;
      base::Result<void> Sync() override { return base::Fail(base::PathError("sync", "/dev/fault", EIO)); }
    };
    NoFlush disk(Disk(size));
    auto r = capacity::Run({}, disk, size, 3, nullptr, nullptr);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->WriteFails, 1);
    EXPECT_EQ(r->Good, size);
  }
}

TEST(Capacity, ProgressRatesAndClock) {
  const std::int64_t size = 16 * kMiB;
  FakeClock clock;
  FaultDiskOptions o = Disk(size, {}, &clock);
  o.bytes_per_second = 8.0 * kMiB;  // every 4 MiB call takes 0.5 s
  FaultDisk disk(o);
  std::vector<Event> events;
  std::vector<std::string> maps;
  auto r = capacity::Run({}, disk, size, 0, clock.Func(), [&](const Event& e) {
    events.push_back(e);
    maps.emplace_back(e.Map);
  });
  ASSERT_TRUE(r);
  ASSERT_EQ(events.size(), 8u);
  for (std::size_t i = 0; i < 8; ++i) {
    SCOPED_TRACE(i);
    const Event& e = events[i];
    EXPECT_EQ(e.Phase, i < 4 ? Phase::kWrite : Phase::kVerify);
    EXPECT_EQ(e.Done, static_cast<std::int64_t>(i % 4 + 1) * kChunk);
    EXPECT_EQ(e.Total, size);
    EXPECT_DOUBLE_EQ(e.Rate, 8.0 * kMiB);
    // Both passes: 32 MiB at 8 MiB/s = 4 s, 0.5 s per event.
    EXPECT_EQ(e.ETA, std::chrono::milliseconds(4000 - 500 * static_cast<int>(i + 1)));
    EXPECT_EQ(e.Good, i < 4 ? 0 : e.Done);
  }
  EXPECT_EQ(maps[0], std::string(80, '~') + std::string(240, '?'));
  EXPECT_EQ(maps[5], std::string(160, '+') + std::string(160, '~'));
  EXPECT_EQ(String(events.front().Phase), "write");
  EXPECT_EQ(String(events.back().Phase), "verify");
  EXPECT_EQ(r->Elapsed, std::chrono::seconds(4));

  // Seed 0: the clock's nanoseconds with the lowest bit set.
  const auto ns = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(FakeClock().Now().time_since_epoch()).count());
  std::uint64_t seed = 0;
  std::memcpy(&seed, disk.Data().data() + 4, 8);
  EXPECT_EQ(seed, ns | 1);
}

TEST(Capacity, CancellationLeavesAConsistentPartialResult) {
  const std::int64_t size = 32 * kMiB;
  {
    SCOPED_TRACE("in the write pass");
    FaultDisk disk(Disk(size));
    std::stop_source stop;
    int events = 0;
    auto r = capacity::Run(base::Context(stop.get_token()), disk, size, 5, nullptr, [&](const Event&) {
      if (++events == 3) stop.request_stop();
    });
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->Interrupted);
    EXPECT_EQ(r->Written, 3 * kChunk);
    EXPECT_EQ(r->Good, 0);
    EXPECT_EQ(r->Unchecked, size);
    EXPECT_EQ(disk.Reads(), 0);
    EXPECT_EQ(r->Map, std::string(120, '~') + std::string(200, '?'));
    EXPECT_EQ(r->Usable(), 0);
    auto [level, text] = r->Verdict(Plain);
    EXPECT_EQ(level, health::UNKNOWN);
    EXPECT_EQ(text, fmt::format("stopped – 0 of {} checked so far, all correct", size));
  }
  {
    SCOPED_TRACE("in the verify pass, after a problem");
    Fault bad = Fault::Bad(kMiB, kSector);
    bad.on_write = WriteEffect::kKeep;
    FaultDisk disk(Disk(size, {bad}));
    std::stop_source stop;
    auto r = capacity::Run(base::Context(stop.get_token()), disk, size, 5, nullptr, [&](const Event& e) {
      if (e.Phase == Phase::kVerify && e.Done == 2 * kChunk) stop.request_stop();
    });
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->Interrupted);
    EXPECT_EQ(r->Good, 2 * kChunk - kSector);
    EXPECT_EQ(r->Lost, kSector);
    EXPECT_EQ(r->Unchecked, size - 2 * kChunk);
    EXPECT_EQ(r->Usable(), kMiB);
    auto [level, text] = r->Verdict(Plain);
    EXPECT_EQ(level, health::BAD);
    EXPECT_EQ(text, fmt::format("stopped – but 512 of the {} checked so far could not be read back correctly",
                                2 * kChunk));
  }
  {
    SCOPED_TRACE("while re-reading a chunk sector by sector");
    Fault bad = Fault::Bad(0, kSector);
    bad.on_write = WriteEffect::kKeep;
    FaultDisk disk(Disk(size, {bad}));
    std::stop_source stop;
    int sector_reads = 0;
    disk.OnRead([&](std::int64_t, std::int64_t length) {
      if (length == kSector && ++sector_reads == 100) stop.request_stop();
    });
    auto r = capacity::Run(base::Context(stop.get_token()), disk, size, 5, nullptr, nullptr);
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->Interrupted);
    EXPECT_EQ(sector_reads, 100);
    EXPECT_EQ(r->Lost, kSector);
    EXPECT_EQ(r->Good, 99 * kSector);
    EXPECT_EQ(r->Good + r->Lost + r->Overwritten + r->Unchecked, size);
  }
}

// A disk that goes away is no medium that loses what it is given: the run
// stops as gone, whether the departure meets a write, the flush or a read,
// and counts only what it found while the disk was there (here the one
// sector at 1 MiB that never reads). A failed write has the device asked at
// once; failed reads as the presence check decides (at once for the end of
// the data, after a run of EIO, or when the pass ends).
TEST(Capacity, ADiskThatGoesAwayIsNoCounterfeit) {
  using platterly::testing::Departure;
  const std::int64_t size = 32 * kMiB;
  const std::int64_t bad = kMiB;
  // Where the disk leaves: on the write or read of a transfer (the hook's
  // offset and length), or during the flush.
  struct Where {
    bool write = false;
    bool flush = false;
    std::int64_t offset = 0, length = 0;
  };
  struct Case {
    const char* what;
    Where where;
    std::int64_t written;  // Written
    std::int64_t good;     // Good (the only lost sector is the bad one, when read)
    bool bad_counted;      // the bad sector was read, and confirmed, before
  };
  const std::vector<Case> cases = {
      {"at the fourth write", {.write = true, .offset = 3 * kChunk, .length = kChunk}, 3 * kChunk, 0, false},
      {"at the last write", {.write = true, .offset = 7 * kChunk, .length = kChunk}, 7 * kChunk, 0, false},
      {"during the flush", {.flush = true}, size, 0, false},
      {"at the first read", {.offset = 0, .length = kChunk}, size, 0, false},
      {"at the third read", {.offset = 2 * kChunk, .length = kChunk}, size, 2 * kChunk - kSector, true},
      {"among the sectors re-read after the bad one",
       {.offset = bad + 4096, .length = kSector}, size, bad + 4096 - kSector, true},
  };
  const std::vector<std::pair<const char*, Departure>> hows = {
      {"deleted", Departure::kDeleted}, {"offline", Departure::kOffline}, {"no device", Departure::kNoDevice}};
  for (const auto& [how_name, how] : hows) {
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::Message() << how_name << ", " << c.what);
      Fault f = Fault::Bad(bad, kSector);
      f.on_write = WriteEffect::kKeep;
      FaultDisk disk(Disk(size, {f}));
      bool left = false;
      int reads_after = 0, writes_after = 0;
      auto leave = [&](bool write, std::int64_t off, std::int64_t len) {
        if (left) {
          ++(write ? writes_after : reads_after);
          return;
        }
        if (c.where.flush || c.where.write != write || off != c.where.offset || len != c.where.length) return;
        disk.Leave(how);
        left = true;
        ++(write ? writes_after : reads_after);
      };
      disk.OnWrite([&](std::int64_t off, std::int64_t len) { leave(true, off, len); });
      disk.OnRead([&](std::int64_t off, std::int64_t len) { leave(false, off, len); });
      if (c.where.flush) {
        disk.OnSync([&] {
          disk.Leave(how);
          left = true;
        });
      }
      std::vector<std::string> maps;
      auto r = capacity::Run({}, disk, size, 3, nullptr, [&](const Event& e) { maps.emplace_back(e.Map); });
      ASSERT_TRUE(r);
      ASSERT_TRUE(left) << "the disk never left";
      EXPECT_TRUE(r->Gone);
      EXPECT_FALSE(r->Interrupted);
      EXPECT_EQ(r->WriteFails, 0);
      EXPECT_EQ(r->Written, c.written);
      EXPECT_EQ(r->Good, c.good);
      EXPECT_EQ(r->Lost, c.bad_counted ? kSector : 0);
      EXPECT_EQ(r->FirstBad, c.bad_counted ? bad : -1);
      EXPECT_EQ(r->Overwritten, 0);
      EXPECT_EQ(r->Wrap, 0);
      EXPECT_EQ(r->Good + r->Lost + r->Unchecked, size);
      EXPECT_LE(writes_after, 1);
      EXPECT_LE(reads_after, how == Departure::kOffline ? system::Presence::kAskEvery : 1);
      // No "-" but the bad sector's, in the result and in any progress.
      maps.push_back(r->Map);
      for (std::string m : maps) {
        m[CellOf(bad, size)] = kGood;
        EXPECT_EQ(m.find(kProblem), std::string::npos) << m;
      }
      auto [level, text] = r->Verdict(Plain);
      EXPECT_EQ(level, c.bad_counted ? health::BAD : health::UNKNOWN) << text;
      EXPECT_EQ(r->Usable(), c.bad_counted ? bad : 0);
    }
  }
}

// Sectors that fail to read while the disk is there are the medium's even
// when they end the pass with fewer failures than a question needs; when
// the disk left there, they are not. The last three sectors fail either
// way: the question comes when the pass ends.
TEST(Capacity, FailuresThatEndThePassAreAskedAbout) {
  using platterly::testing::Departure;
  const std::int64_t size = 8 * kMiB;
  for (bool leaves : {false, true}) {
    SCOPED_TRACE(leaves ? "the disk left" : "the disk is there");
    Fault f = Fault::Bad(size - 3 * kSector, 3 * kSector);
    f.on_write = WriteEffect::kKeep;
    FaultDisk disk(Disk(size, {f}));
    disk.OnRead([&](std::int64_t off, std::int64_t len) {
      if (leaves && off == size - 3 * kSector && len == kSector) disk.Leave(Departure::kOffline);
    });
    auto r = capacity::Run({}, disk, size, 3, nullptr, nullptr);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->Gone, leaves);
    EXPECT_EQ(r->Lost, leaves ? 0 : 3 * kSector);
    EXPECT_EQ(r->Good, size - 3 * kSector);
    EXPECT_EQ(r->Unchecked, leaves ? 3 * kSector : 0);
    EXPECT_EQ(r->Verdict(Plain).first, leaves ? health::UNKNOWN : health::BAD);
  }
}

TEST(CapacityResult, VerdictAndUsable) {
  const std::int64_t size = 100 * kMiB;
  auto fmt_size = [](std::int64_t n) { return fmt::format("[{}]", n); };
  struct Case {
    const char* what;
    Result r;
    health::Level level;
    std::string text;
    std::int64_t usable;
  };
  auto res = [&](std::int64_t good, std::int64_t over, std::int64_t lost, std::int64_t unchecked,
                 std::int64_t first_bad, std::int64_t wrap, bool interrupted) {
    Result r;
    r.Size = size;
    r.Good = good;
    r.Overwritten = over;
    r.Lost = lost;
    r.Unchecked = unchecked;
    r.FirstBad = first_bad;
    r.Wrap = wrap;
    r.Interrupted = interrupted;
    return r;
  };
  const std::int64_t m = kMiB;
  const Case cases[] = {
      {"stopped, all checked bytes good", res(10 * m, 0, 0, 90 * m, -1, 0, true), health::UNKNOWN,
       "stopped – [10485760] of [104857600] checked so far, all correct", 0},
      {"stopped after a problem", res(10 * m - 512, 0, 512, 90 * m, 3 * m + 512, 0, true), health::BAD,
       "stopped – but [512] of the [10485760] checked so far could not be read back correctly", 3 * m},
      {"genuine", res(size, 0, 0, 0, -1, 0, false), health::GOOD,
       "genuine – all [104857600] were written and read back correctly", size},
      {"wraps", res(25 * m, 75 * m, 0, 0, 0, 25 * m + 4096, false), health::BAD,
       "counterfeit – only [26214400] of [104857600] really exist; writes beyond that overwrite the start", 25 * m},
      {"lost beyond a point", res(40 * m + 512, 0, 60 * m - 512, 0, 40 * m + 512, 0, false), health::BAD,
       "only [41943552] of [104857600] could be stored and read back – [62914048] are lost", 40 * m},
      {"lost at the very start", res(size - 512, 0, 512, 0, 0, 0, false), health::BAD,
       "only [104857088] of [104857600] could be stored and read back – [512] are lost", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto [level, text] = c.r.Verdict(fmt_size);
    EXPECT_EQ(level, c.level);
    EXPECT_EQ(text, c.text);
    EXPECT_EQ(c.r.Usable(), c.usable);
  }
}

// The test on a real block device: a loop device with direct I/O, opened like
// a disk by the Linux layer. An honest device is found whole, and the stamps
// reached the backing file.
TEST(Capacity, LoopDeviceIsFoundWhole) {
  if (!testing::HaveRoot()) {
    if (testing::InCI()) FAIL() << "needs root and losetup (CI)";
    GTEST_SKIP() << "needs root and losetup";
  }
  const std::int64_t size = 48 * kMiB + 3 * kSector;
  testing::LoopDevice loop(size, "/var/tmp");
  ASSERT_TRUE(loop.ok()) << loop.error();
  auto dev = linux::DirectFile::Open(loop.path(), true);
  ASSERT_TRUE(dev) << dev.error().Message();
  ASSERT_EQ((*dev)->Size(), size);
  auto r = capacity::Run({}, **dev, size, 0, nullptr, nullptr);
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_TRUE((*dev)->Close());
  EXPECT_EQ(r->Good, size);
  EXPECT_EQ(r->WriteFails, 0);
  EXPECT_EQ(r->FirstBad, -1);
  EXPECT_EQ(r->Map, std::string(kCells, '+'));
  EXPECT_EQ(r->Usable(), 48 * kMiB);
  EXPECT_EQ(r->Verdict(Plain).first, health::GOOD);

  std::ifstream file(loop.file(), std::ios::binary);
  std::vector<char> last(kSector);
  file.seekg(size - kSector);
  ASSERT_TRUE(file.read(last.data(), kSector));
  alignas(4096) std::uint8_t want[kSector];
  std::uint64_t seed = 0;
  std::memcpy(&seed, last.data() + 4, 8);
  Stamp(std::span<std::uint8_t, kSector>(want), seed, size - kSector);
  EXPECT_EQ(std::memcmp(last.data(), want, kSector), 0);
}

// Every fault the test disk has, each over a chunk boundary or the short last
// chunk, with a clock that the transfers move, so that rates, times left and
// the order of reads all show in the fingerprints. The tables below were
// taken with the passes moving one chunk at a time on the caller's thread;
// keeping the device busy while the stamps are made and compared must not
// change any of it. One thing may differ: a stop asked for by the progress
// callback of the verify pass finds the next read already made; that read
// is left uncounted, and only the device (and the clock it moves) saw it.
TEST(Capacity, OverlappedTransfersChangeNothingThatShows) {
  const std::int64_t size = 22 * kMiB + 1536;
  struct Case {
    const char* what;
    std::int64_t real_size;  // 0: stores everything
    std::vector<Fault> faults;
    int cancel_at_event;      // 0: never
    int cancel_at_sector_read;  // 0: never
    Fingerprints want;
    bool read_ahead = false;  // a read may follow the last one counted
  };
  auto keep = [](Fault f) {
    f.on_write = WriteEffect::kKeep;
    return f;
  };
  auto fail_write = [](Fault f) {
    f.on_write = WriteEffect::kFail;
    return f;
  };
  const std::vector<Fault> mixed = {keep(Fault::Bad(kChunk - 2 * kSector, 4 * kSector)),
                                    keep(Fault::Bad(9 * kMiB + 7 * kSector, kSector, ENODATA)),
                                    Fault::Slow(13 * kMiB, 64 * kSector, std::chrono::milliseconds(700)),
                                    fail_write(Fault::Bad(17 * kMiB, kSector)),
                                    Fault::Limbo(size - 3 * kSector, 2 * kSector)};
  const Case cases[] = {
      {"genuine", 0, {}, 0, 0,
       {"good 23070208 over 0 lost 0 unchecked 0 first -1 wrap 0 fails 0 written 23070208 done 440ms b9d07bf2899d2365",
        "1722610d25968627", "dba464a1a4903712", "0ad227a919e65b5b"}},
      {"bad, slow, unwritable and vanishing sectors", 0, mixed, 0, 0,
       {"good 19920896 over 0 lost 3149312 unchecked 0 first 4193280 wrap 0 fails 1 written 23070208 done 1169ms "
        "7d5f9876ae3d3e93",
        "0704b0ae278fe970", "b018f8ab1f560b1b", "b2c1cf67966c797d"}},
      {"wraps at 5 MiB and a bit", 5 * kMiB + 4096, {}, 0, 0,
       {"good 5246976 over 17823232 lost 0 unchecked 0 first 0 wrap 5246976 fails 0 written 23070208 done 440ms "
        "cca8b54a60e5b585",
        "3773d74dea265ed8", "c856af80545748b9", "0ad227a919e65b5b"}},
      {"stopped in the write pass", 0, mixed, 4, 0,
       {"good 0 over 0 lost 0 unchecked 23070208 first -1 wrap 0 fails 0 written 16777216 stopped 160ms "
        "a3e13dd699412c2c",
        "d4d2cba2c4a0f082", "b7a583d474e86962", "6f5a9aa91e866a81"}},
      {"stopped in the verify pass after problems", 0, mixed, 6 + 4, 0,
       {"good 16774656 over 0 lost 2560 unchecked 6292992 first 4193280 wrap 0 fails 1 written 23070208 stopped "
        "1099ms ec9a5f1e4fde3618",
        "d15b12698141bd71", "b018f8ab1f560b1b", "3078283bfeec55aa"},
       true},
      {"stopped while re-reading sector by sector", 0, mixed, 0, 2000,
       {"good 1024000 over 0 lost 0 unchecked 22046208 first -1 wrap 0 fails 1 written 23070208 stopped 239ms "
        "5b052ba1f6eab426",
        "ca0533e119f71af9", "b018f8ab1f560b1b", "15eda27111c521a7"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeClock clock;
    FaultDiskOptions o = Disk(size, c.faults, &clock);
    o.real_size = c.real_size;
    o.bytes_per_second = 100.0 * kMiB;
    FaultDisk disk(o);
    disk.Fill(3);
    disk.SetRecord(true);
    std::stop_source stop;
    int sector_reads = 0;
    disk.OnRead([&](std::int64_t, std::int64_t length) {
      if (length == kSector && ++sector_reads == c.cancel_at_sector_read) stop.request_stop();
    });
    std::string events;
    int n = 0;
    auto r = capacity::Run(base::Context(stop.get_token()), disk, size, 0x5eed, clock.Func(), [&](const Event& e) {
      events += fmt::format("{} {} {} {} {} {:.3f} {} {} {}\n", static_cast<int>(e.Phase), e.Done, e.Total, e.Good,
                            e.Bad, e.Rate, e.ETA.count(), e.Map, e.WriteFails);
      if (++n == c.cancel_at_event) stop.request_stop();
    });
    ASSERT_TRUE(r);
    std::vector<testing::Access> transfers = disk.Log();
    auto elapsed = r->Elapsed;
    if (c.read_ahead) {
      // The uncounted read: one, of the chunk after those counted, and its
      // time.
      ASSERT_FALSE(transfers.empty());
      const testing::Access last = transfers.back();
      EXPECT_FALSE(last.write);
      EXPECT_EQ(last.offset, size - r->Unchecked);
      transfers.pop_back();
      elapsed -= std::chrono::nanoseconds(
          static_cast<std::int64_t>(static_cast<double>(last.done) * 1e9 / o.bytes_per_second));
    }
    Fingerprints got;
    got.result = fmt::format("good {} over {} lost {} unchecked {} first {} wrap {} fails {} written {} {} {}ms {}",
                             r->Good, r->Overwritten, r->Lost, r->Unchecked, r->FirstBad, r->Wrap, r->WriteFails,
                             r->Written, r->Interrupted ? "stopped" : "done",
                             std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count(), Fnv(r->Map));
    got.events = Fnv(events);
    got.medium = Fnv(disk.Data());
    got.transfers = TransfersFnv(transfers);
    EXPECT_EQ(got, c.want);
  }
}

}  // namespace
}  // namespace platterly::capacity
