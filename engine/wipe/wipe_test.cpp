#include "wipe/wipe.h"
#include "wipe/digest.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <fstream>
#include <ostream>
#include <set>
#include <stop_token>
#include <vector>

#include "linux/rawdev.h"
#include "testing/faultdisk/faultdisk.h"
#include "testing/faultdisk/fingerprints.h"
#include "testing/blockdev/loopdev.h"

namespace platterly::wipe {
namespace {

using platterly::testing::Fault;
using platterly::testing::FaultDisk;
using platterly::testing::FaultDiskOptions;
using platterly::testing::Fingerprints;
using platterly::testing::Fnv;
using platterly::testing::TransfersFnv;
using platterly::testing::FakeClock;
using platterly::testing::WriteEffect;
using ::testing::ElementsAre;

constexpr std::int64_t kMiB = 1 << 20;

// Test disks have 512-byte sectors and refuse transfers whose buffer, offset
// or length is not a multiple of them, as O_DIRECT does.
FaultDiskOptions Disk(std::int64_t size, std::vector<Fault> faults = {}, FakeClock* clock = nullptr) {
  FaultDiskOptions o;
  o.size = size;
  o.align = 512;
  o.clock = clock;
  o.faults = std::move(faults);
  return o;
}

bool AllZero(std::span<const std::uint8_t> data) {
  return std::all_of(data.begin(), data.end(), [](std::uint8_t b) { return b == 0; });
}

std::int64_t CellOf(std::int64_t offset, std::int64_t size) { return offset * kCells / size; }

std::string Sha256Hex(std::span<const std::uint8_t> data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr);
  std::string out;
  for (unsigned int i = 0; i < len; ++i) out += fmt::format("{:02x}", md[i]);
  return out;
}

TEST(WipeSpots, GeneratorMatchesTheReferenceSequence) {
  // Reference values from an independent big-integer evaluation of the
  // generator's definition (128-bit state, DXSM output, multiply-and-reject).
  PCG a(1);
  EXPECT_EQ(a.Next(), 0xfcb8c83cabed01c3u);
  EXPECT_EQ(a.Next(), 0xeb3919601ae9b64bu);
  EXPECT_EQ(a.Next(), 0x650c6dccb26a4459u);
  PCG b(0x123456789);
  std::vector<std::uint64_t> got;
  for (int i = 0; i < 5; ++i) got.push_back(b.Below(241));
  EXPECT_THAT(got, ElementsAre(185, 84, 84, 95, 13));
  PCG c(7);  // a power of two is masked
  EXPECT_EQ(c.Below(1024), 710u);
  EXPECT_EQ(c.Below(1024), 717u);
}

TEST(WipeSpots, SampleLayout) {
  // A 64 KiB disk: one spot, no random ones.
  EXPECT_THAT(SampleSpots(65536, 1000, 99), ElementsAre(0));

  // A 1 MiB disk: the 16 spots of the first MiB, none of a last MiB (it
  // would start at 1 MiB), and random 4 KiB-aligned offsets up to 983,040.
  auto one = SampleSpots(kMiB, 1000, 12345);
  EXPECT_TRUE(std::is_sorted(one.begin(), one.end()));
  EXPECT_EQ(std::set<std::int64_t>(one.begin(), one.end()).size(), one.size());
  EXPECT_LE(one.size(), 241u);  // the first-MiB offsets are among the 241 random values
  for (std::int64_t o = 0; o < kMiB; o += 65536) EXPECT_TRUE(std::binary_search(one.begin(), one.end(), o)) << o;
  for (std::int64_t o : one) {
    EXPECT_EQ(o % 4096, 0);
    EXPECT_LE(o, 983040);
  }
  EXPECT_GT(one.size(), 16u);  // 1000 draws from 241 values leave random offsets between

  // 10 MiB + 512 bytes: the last MiB's spots run from 9 MiB to 10 MiB, whose
  // spot the run cuts to 512 bytes.
  const std::int64_t odd = 10 * kMiB + 512;
  auto edge = SampleSpots(odd, 0, 1);
  std::vector<std::int64_t> want;
  for (std::int64_t o = 0; o < kMiB; o += 65536) want.push_back(o);
  for (std::int64_t o = 9 * kMiB; o <= 10 * kMiB; o += 65536) want.push_back(o);
  EXPECT_EQ(edge, want);

  // The same seed and size give the same spots; another seed others.
  EXPECT_EQ(SampleSpots(64 * kMiB, 1000, 77), SampleSpots(64 * kMiB, 1000, 77));
  EXPECT_NE(SampleSpots(64 * kMiB, 1000, 77), SampleSpots(64 * kMiB, 1000, 78));
}

TEST(Wipe, RefusesASizeThatIsNotWholeSectors) {
  for (std::int64_t size : {std::int64_t{0}, std::int64_t{-512}, std::int64_t{511}, std::int64_t{1000}}) {
    SCOPED_TRACE(size);
    FaultDisk disk(Disk(4096));
    auto [result, err] = wipe::Run({}, disk, size, false, 0, 1, nullptr, nullptr);
    EXPECT_FALSE(result);
    ASSERT_TRUE(err);
    EXPECT_EQ(err->Message(), fmt::format("disk size {} is not a multiple of 512", size));
    EXPECT_EQ(disk.Writes() + disk.Reads(), 0);
  }
}

// A disk full of old data, wiped with a sample check and a seed from the
// clock: every byte is zero afterwards, the flush comes between the passes,
// and the result, map and progress agree with what was read.
TEST(Wipe, SampleWipeZeroesEverythingAndChecksTheSpots) {
  FakeClock clock;
  const std::int64_t size = 24 * kMiB + 4096;
  FaultDiskOptions o = Disk(size, {}, &clock);
  o.bytes_per_second = 100e6;
  FaultDisk disk(o);
  disk.Fill(7);
  disk.SetRecord(true);
  std::int64_t syncs_at_first_read = -1;
  disk.OnRead([&](std::int64_t, std::int64_t) {
    if (syncs_at_first_read < 0) syncs_at_first_read = disk.Syncs();
  });
  std::vector<Event> events;
  std::vector<std::string> maps;
  auto [result, err] = wipe::Run({}, disk, size, false, 0, 0, clock.Func(), [&](const Event& e) {
    events.push_back(e);
    maps.emplace_back(e.Map);
  });
  ASSERT_TRUE(result);
  EXPECT_FALSE(err) << err->Message();
  EXPECT_TRUE(AllZero(disk.Data()));
  EXPECT_EQ(syncs_at_first_read, 1);

  const auto started_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
      result->Started.time_since_epoch()).count();
  EXPECT_EQ(result->Seed, static_cast<std::uint64_t>(started_ns) | 1);
  const auto spots = SampleSpots(size, kDefaultSamples, result->Seed);
  std::int64_t spot_bytes = 0;
  for (std::int64_t s : spots) spot_bytes += std::min<std::int64_t>(65536, size - s);

  EXPECT_EQ(result->Size, size);
  EXPECT_EQ(result->Written, size);
  EXPECT_EQ(result->WriteFailures, 0);
  EXPECT_EQ(result->Spots, static_cast<std::int64_t>(spots.size()));
  EXPECT_EQ(result->Checked, spot_bytes);
  EXPECT_EQ(result->NotZero + result->Unreadable, 0);
  EXPECT_FALSE(result->Full);
  EXPECT_FALSE(result->Interrupted);
  EXPECT_TRUE(result->Clean());
  EXPECT_EQ(result->Digest, Sha256Hex(std::vector<std::uint8_t>(static_cast<std::size_t>(spot_bytes), 0)));
  EXPECT_EQ(result->Elapsed, clock.Now() - result->Started);
  EXPECT_GT(result->Elapsed, std::chrono::seconds(0));

  // The reads were exactly the spots, in ascending order.
  std::vector<std::int64_t> read_at;
  for (const auto& a : disk.Log())
    if (!a.write) read_at.push_back(a.offset);
  EXPECT_EQ(read_at, spots);

  // "+" exactly in the cells that hold a spot, "~" elsewhere.
  ASSERT_EQ(result->Map.size(), 320u);
  std::string want(320, '~');
  for (std::int64_t s : spots)
    for (std::int64_t k = CellOf(s, size); k <= CellOf(std::min(s + 65536, size) - 1, size); ++k)
      want[static_cast<std::size_t>(k)] = '+';
  EXPECT_EQ(result->Map, want);
  EXPECT_GT(std::count(want.begin(), want.end(), '~'), 0);

  // Progress: the write pass chunk by chunk up to the size, then the spots.
  const std::size_t chunks = 7;  // 6 × 4 MiB + 4 KiB
  ASSERT_EQ(events.size(), chunks + spots.size());
  for (std::size_t i = 0; i < chunks; ++i) {
    EXPECT_EQ(events[i].Phase, Phase::kWrite);
    EXPECT_EQ(events[i].Done, std::min<std::int64_t>((i + 1) * kChunk, size));
    EXPECT_EQ(events[i].Total, size);
    EXPECT_GT(events[i].Rate, 0);
  }
  EXPECT_NEAR(events[0].Rate, 100e6, 1);
  EXPECT_GT(events[0].ETA, std::chrono::milliseconds(200));
  EXPECT_EQ(events[chunks - 1].ETA, std::chrono::nanoseconds(0));
  EXPECT_EQ(maps[chunks - 1], std::string(320, '~'));
  EXPECT_EQ(maps[0].substr(0, 3), "~~~");
  EXPECT_EQ(maps[0].back(), '?');
  EXPECT_EQ(events.back().Phase, Phase::kVerify);
  EXPECT_EQ(events.back().Done, spot_bytes);
  EXPECT_EQ(events.back().Total, spot_bytes);
  EXPECT_EQ(events.back().Rate, 0);
  EXPECT_EQ(maps.back(), result->Map);
  EXPECT_EQ(String(Phase::kWrite), "write");
  EXPECT_EQ(String(Phase::kVerify), "verify");
}

TEST(Wipe, FullCheckReadsEveryByte) {
  const std::int64_t size = 4 * kMiB + 512;
  FaultDisk disk(Disk(size));
  disk.Fill(3);
  disk.SetRecord(true);
  auto [result, err] = wipe::Run({}, disk, size, true, 0, 5, nullptr, nullptr);
  ASSERT_TRUE(result);
  EXPECT_FALSE(err);
  EXPECT_TRUE(result->Full);
  EXPECT_EQ(result->Spots, 2);
  EXPECT_EQ(result->Checked, size);
  std::vector<std::pair<std::int64_t, std::int64_t>> reads;
  for (const auto& a : disk.Log())
    if (!a.write) reads.emplace_back(a.offset, a.length);
  EXPECT_THAT(reads, ElementsAre(std::pair<std::int64_t, std::int64_t>{0, kChunk},
                                 std::pair<std::int64_t, std::int64_t>{kChunk, 512}));
  EXPECT_EQ(result->Map, std::string(320, '+'));
  EXPECT_EQ(result->Digest, Sha256Hex(std::vector<std::uint8_t>(static_cast<std::size_t>(size), 0)));
  EXPECT_TRUE(result->Clean());
}

// Devices that lose or refuse writes, or cannot be read back: the check
// counts every spot that meets the fault, marks the cells of those spots
// (and of a failed chunk) "-" for good, and the wipe is not clean.
TEST(Wipe, FindsWhatTheDeviceDidNotErase) {
  const std::int64_t size = 16 * kMiB;
  const std::uint64_t seed = 3;
  Fault keep = Fault::Bad(12 * kMiB, 512);
  keep.on_write = WriteEffect::kKeep;
  Fault refuse = Fault::Bad(5 * kMiB, 512);
  refuse.on_write = WriteEffect::kFail;
  struct Case {
    std::string what;
    Fault fault;
    bool full;
    bool lost_write;   // the chunk's write fails
    bool unreadable;   // spots over the fault fail to read (else they are not zero)
  } cases[] = {
      {"writes lost in the middle, full check", Fault::Limbo(9 * kMiB, 4096), true, false, false},
      {"writes lost in the first MiB, sample check", Fault::Limbo(128 * 1024, 512), false, false, false},
      {"writes lost in the last MiB, sample check", Fault::Limbo(size - 512, 512), false, false, false},
      {"a sector that stays unreadable", keep, true, false, true},
      {"a chunk whose write fails", refuse, true, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FaultDisk disk(Disk(size, {c.fault}));
    disk.Fill(11);
    auto [result, err] = wipe::Run({}, disk, size, c.full, 0, seed, nullptr, nullptr);
    ASSERT_TRUE(result);
    EXPECT_FALSE(err);

    std::vector<std::int64_t> spots;
    if (c.full) {
      for (std::int64_t o = 0; o < size; o += kChunk) spots.push_back(o);
    } else {
      spots = SampleSpots(size, kDefaultSamples, seed);
    }
    const std::int64_t len = c.full ? kChunk : 65536;
    std::string want(320, ' ');
    auto mark = [&](std::int64_t from, std::int64_t to) {
      for (std::int64_t k = CellOf(from, size); k <= CellOf(to - 1, size); ++k)
        want[static_cast<std::size_t>(k)] = '-';
    };
    std::int64_t meeting = 0;
    for (std::int64_t o : spots)
      if (o < c.fault.end() && o + len > c.fault.pos) {
        ++meeting;
        mark(o, std::min(o + len, size));
      }
    ASSERT_GT(meeting, 0);
    const std::int64_t chunk = c.fault.pos / kChunk * kChunk;
    if (c.lost_write) mark(chunk, chunk + kChunk);

    EXPECT_EQ(result->WriteFailures, c.lost_write ? 1 : 0);
    EXPECT_EQ(result->Written, c.lost_write ? size - kChunk : size);
    EXPECT_EQ(result->NotZero, c.unreadable ? 0 : meeting);
    EXPECT_EQ(result->Unreadable, c.unreadable ? meeting : 0);
    EXPECT_EQ(result->Spots, static_cast<std::int64_t>(spots.size()));
    EXPECT_FALSE(result->Clean());
    for (std::size_t k = 0; k < 320; ++k) {
      if (want[k] == '-') {
        EXPECT_EQ(result->Map[k], '-') << "cell " << k;
      } else {
        EXPECT_NE(result->Map[k], '-') << "cell " << k;
      }
    }
    EXPECT_EQ(result->Digest.size(), 64u);
  }
}

// A fake-capacity stick stores only part of what it claims and wraps the
// rest onto the start. Zeros written everywhere reach every stored byte, so
// the check reads zeros back: the data is gone, and finding the fake is the
// capacity test's work.
TEST(Wipe, WrappingStickEndsWithZerosEverywhereItStores) {
  FaultDiskOptions o = Disk(16 * kMiB);
  o.real_size = 4 * kMiB;
  FaultDisk disk(o);
  disk.Fill(5);
  auto [result, err] = wipe::Run({}, disk, 16 * kMiB, true, 0, 3, nullptr, nullptr);
  ASSERT_TRUE(result);
  EXPECT_TRUE(AllZero(disk.Data()));
  EXPECT_TRUE(result->Clean());
}

TEST(Wipe, CancellationLeavesAConsistentPartialResult) {
  const std::int64_t size = 32 * kMiB;
  {
    SCOPED_TRACE("in the write pass");
    FaultDisk disk(Disk(size));
    disk.Fill(9);
    std::stop_source stop;
    int events = 0;
    auto [result, err] =
        wipe::Run(base::Context(stop.get_token()), disk, size, false, 0, 3, nullptr, [&](const Event&) {
          if (++events == 3) stop.request_stop();
        });
    ASSERT_TRUE(result);
    ASSERT_TRUE(err);
    EXPECT_TRUE(base::Is(*err, base::ErrCanceled));
    EXPECT_TRUE(result->Interrupted);
    EXPECT_EQ(result->Written, 3 * kChunk);
    EXPECT_EQ(disk.Reads(), 0);
    EXPECT_EQ(result->Spots, 0);
    EXPECT_EQ(result->Checked, 0);
    EXPECT_EQ(result->Digest, "");
    EXPECT_EQ(result->Map, std::string(120, '~') + std::string(200, '?'));
    EXPECT_TRUE(AllZero(disk.Data().first(3 * kChunk)));
    EXPECT_FALSE(AllZero(disk.Data().subspan(3 * kChunk, 512)));
  }
  {
    SCOPED_TRACE("in the verify pass");
    FaultDisk disk(Disk(size));
    std::stop_source stop;
    int reads = 0;
    disk.OnRead([&](std::int64_t, std::int64_t) {
      if (++reads == 2) stop.request_stop();
    });
    auto [result, err] = wipe::Run(base::Context(stop.get_token()), disk, size, true, 0, 3, nullptr, nullptr);
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->Interrupted);
    EXPECT_EQ(result->Written, size);
    EXPECT_EQ(result->Spots, 2);
    EXPECT_EQ(result->Checked, 2 * kChunk);
    EXPECT_EQ(result->Digest, "");
    EXPECT_EQ(result->Map, std::string(80, '+') + std::string(240, '~'));
  }
  {
    SCOPED_TRACE("a deadline is not an interruption");
    FaultDisk disk(Disk(size));
    auto ctx = base::Context().WithDeadline(base::Context::Clock::now());
    auto [result, err] = wipe::Run(ctx, disk, size, false, 0, 3, nullptr, nullptr);
    ASSERT_TRUE(result);
    ASSERT_TRUE(err);
    EXPECT_TRUE(base::Is(*err, base::ErrDeadlineExceeded));
    EXPECT_FALSE(result->Interrupted);
    EXPECT_EQ(result->Map, std::string(320, '?'));
  }
}

// A disk that goes away is no drive that does not take zeros: the wipe
// stops with ErrGone at the write, flush or read that meets the departure,
// does not count a write or read that met it, and keeps what it found while
// the disk was there (the spot at 4 MiB, whose second sector never reads).
// A flush that met it still counts as a failed write: the zeros written
// before it may not be on the medium.
TEST(Wipe, ADiskThatGoesAwayIsNoDriveThatFails) {
  using platterly::testing::Departure;
  const std::int64_t size = 32 * kMiB;
  struct Case {
    const char* what;
    bool write, flush;
    std::int64_t at;  // the offset of the transfer that meets the departure
    std::int64_t written, spots;
    std::string map;
    bool flush_failed = false;
  };
  const std::vector<Case> cases = {
      {"at the fourth write", true, false, 3 * kChunk, 3 * kChunk, 0,
       std::string(120, '~') + std::string(200, '?')},
      {"during the flush", false, true, 0, size, 0, std::string(320, '~'), true},
      {"at the first spot", false, false, 0, size, 0, std::string(320, '~')},
      {"at the fourth spot", false, false, 3 * kChunk, size, 3,
       std::string(40, '+') + std::string(40, '-') + std::string(40, '+') + std::string(200, '~')},
  };
  const std::vector<std::pair<const char*, Departure>> hows = {
      {"deleted", Departure::kDeleted}, {"offline", Departure::kOffline}, {"no device", Departure::kNoDevice}};
  for (const auto& [how_name, how] : hows) {
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::Message() << how_name << ", " << c.what);
      Fault bad = Fault::Bad(kChunk + 512, 512);
      bad.on_write = WriteEffect::kKeep;
      FaultDisk disk(Disk(size, {bad}));
      disk.Fill(4);
      bool left = false;
      int after = 0;  // transfers from the departure on
      auto hook = [&](bool write, std::int64_t off) {
        if (!left && !c.flush && write == c.write && off == c.at) {
          disk.Leave(how);
          left = true;
        }
        if (left) ++after;
      };
      disk.OnWrite([&](std::int64_t off, std::int64_t) { hook(true, off); });
      disk.OnRead([&](std::int64_t off, std::int64_t) { hook(false, off); });
      if (c.flush) {
        disk.OnSync([&] {
          disk.Leave(how);
          left = true;
        });
      }
      auto [result, err] = wipe::Run({}, disk, size, true, 0, 3, nullptr, nullptr);
      ASSERT_TRUE(left) << "the disk never left";
      ASSERT_TRUE(result);
      EXPECT_TRUE(err && base::Is(*err, system::ErrGone)) << (err ? err->Message() : "no error");
      EXPECT_TRUE(result->Gone);
      EXPECT_FALSE(result->Interrupted);
      EXPECT_EQ(after, c.flush ? 0 : 1);
      EXPECT_EQ(result->Written, c.written);
      EXPECT_EQ(result->WriteFailures, c.flush_failed ? 1 : 0);
      EXPECT_EQ(result->FlushErr.has_value(), c.flush_failed);
      EXPECT_EQ(result->Spots, c.spots);
      EXPECT_EQ(result->Checked, c.spots * kChunk);
      EXPECT_EQ(result->Unreadable, c.spots > 1 ? 1 : 0);
      EXPECT_EQ(result->NotZero, 0);
      EXPECT_EQ(result->Digest, "");
      EXPECT_EQ(result->Map, c.map);
    }
  }
}

// The digest of zeros made ahead must give, at any spot, the state that
// hashing the spots' zeros one after the other gives: whether it stopped
// before that spot or had already gone past it.
TEST(WipeDigest, ZerosAheadGiveTheStateAtEverySpot) {
  const std::int64_t spots = 300;  // a kept state every 64 spots
  auto length = [](std::int64_t i) { return 512 + (i * 37 % 9) * 512; };
  std::vector<std::uint8_t> zeros;
  std::vector<std::int64_t> ends{0};
  for (std::int64_t i = 0; i < spots; ++i) {
    zeros.resize(zeros.size() + static_cast<std::size_t>(length(i)));
    ends.push_back(static_cast<std::int64_t>(zeros.size()));
  }
  const std::uint8_t tail[] = {1, 2, 3};
  auto want = [&](std::int64_t k) {
    std::vector<std::uint8_t> v(zeros.begin(), zeros.begin() + ends[static_cast<std::size_t>(k)]);
    v.insert(v.end(), std::begin(tail), std::end(tail));
    return Sha256Hex(v);
  };
  for (std::int64_t ran : {std::int64_t{0}, std::int64_t{1}, std::int64_t{64}, std::int64_t{130}, spots}) {
    SCOPED_TRACE(ran);
    ZeroDigest z(spots, length);
    z.Run(ran);
    EXPECT_EQ(z.Done(), ran);
    for (std::int64_t k : {0, 1, 63, 64, 65, 129, 130, 131, 200, 299, 300}) {
      SCOPED_TRACE(k);
      Sha256 s = z.At(k);
      s.Add(tail, sizeof tail);
      EXPECT_EQ(s.Hex(), want(k));
    }
    z.Run(spots);  // goes on from where it was
    EXPECT_EQ(z.Hex(), Sha256Hex(zeros));
  }
  // Stopped: it returns before its next spot.
  ZeroDigest z(spots, length);
  z.Stop();
  z.Run(spots);
  EXPECT_EQ(z.Done(), 0);
}

// Unwritable, unreadable, slow and forgetful places, in both modes, with a
// clock that the transfers move. The table was taken with the verify pass
// checking and hashing each spot before it read the next; doing that beside
// the reads must not change the digest, the counts, the map, the progress or
// the transfers, also when the run is stopped part-way. One thing may differ:
// a stop asked for by the progress callback of the verify pass finds the next
// read already made; that read is left uncounted, and only the device (and
// the clock it moves) saw it.
TEST(Wipe, HashingBesideTheReadsChangesNothingThatShows) {
  const std::int64_t size = 21 * kMiB + 3584;
  auto keep = [](Fault f) {
    f.on_write = WriteEffect::kKeep;
    return f;
  };
  auto fail_write = [](Fault f) {
    f.on_write = WriteEffect::kFail;
    return f;
  };
  const std::vector<Fault> faults = {keep(Fault::Bad(kChunk - 1024, 2048)),
                                     keep(Fault::Bad(11 * kMiB + 512, 512, ENODATA)),
                                     Fault::Slow(6 * kMiB, 8192, std::chrono::milliseconds(300)),
                                     fail_write(Fault::Bad(13 * kMiB, 512)),
                                     Fault::Limbo(17 * kMiB + 4096, 4096),
                                     Fault::Limbo(size - 1024, 512)};
  struct Case {
    const char* what;
    bool full;
    std::vector<Fault> faults;
    int cancel_at_event;  // 0: never
    int cancel_at_read;   // 0: never
    Fingerprints want;
    bool read_ahead = false;  // a read may follow the last one counted
  };
  const Case cases[] = {
      {"full, healthy", true, {}, 0, 0,
       {"written 22023680 fails 0 checked 22023680 spots 6 notzero 0 unreadable 0 digest 0b9a3e4cc9df5686 420ms "
        "done - b9d07bf2899d2365",
        "f5eeae87748e75a8", "25e6883506d83b25", "9b3e8dc961ff1d4b"}},
      {"full, faults", true, faults, 0, 0,
       {"written 17829376 fails 1 checked 22023680 spots 6 notzero 2 unreadable 4 digest 7387deabdb6ea450 310ms "
        "done - e70424c077fe6965",
        "929926ef97731d4e", "0ad2f3d61a2e4ed2", "1935ebbb754ef84e"}},
      {"sample, faults", false, faults, 0, 0,
       {"written 17829376 fails 1 checked 61672960 spots 942 notzero 144 unreadable 10 digest f616bb1e1f092978 "
        "2565ms done - 5a511e9c263225c7",
        "b4900951a40171cc", "0ad2f3d61a2e4ed2", "efe163ba9639a4c0"}},
      {"full, stopped in the write pass", true, faults, 3, 0,
       {"written 12582912 fails 0 checked 0 spots 0 notzero 0 unreadable 0 digest  120ms stopped context canceled "
        "27414a716f4d6dca",
        "42c255f7839dc48a", "55e4c6f04db44bb5", "f2a0976e9f45ad5e"}},
      {"full, stopped in the verify pass", true, faults, 6 + 3, 0,
       {"written 17829376 fails 1 checked 12582912 spots 3 notzero 0 unreadable 3 digest  250ms stopped context "
        "canceled 8daecc83ea868371",
        "412ee84af36fd2f1", "0ad2f3d61a2e4ed2", "10a18579b51a9a1e"},
       true},
      {"sample, stopped in the verify pass", false, faults, 6 + 40, 0,
       {"written 17829376 fails 1 checked 2621440 spots 40 notzero 0 unreadable 0 digest  205ms stopped context "
        "canceled 4a3af70c5d512cc0",
        "ae9d41e749bed8c5", "0ad2f3d61a2e4ed2", "bf54a3185c12dee8"},
       true},
      {"full, stopped during a read", true, faults, 0, 4,
       {"written 17829376 fails 1 checked 16777216 spots 4 notzero 0 unreadable 4 digest  260ms stopped context "
        "canceled 8daecc83ea868371",
        "f2386e4c6e1a9135", "0ad2f3d61a2e4ed2", "422eebdaf2cf1be3"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeClock clock;
    FaultDiskOptions o = Disk(size, c.faults, &clock);
    o.bytes_per_second = 100.0 * kMiB;
    FaultDisk disk(o);
    disk.Fill(7);
    disk.SetRecord(true);
    std::stop_source stop;
    int reads = 0;
    disk.OnRead([&](std::int64_t, std::int64_t) {
      if (++reads == c.cancel_at_read) stop.request_stop();
    });
    std::string events;
    int n = 0;
    auto [r, err] = wipe::Run(base::Context(stop.get_token()), disk, size, c.full, 0, 0x5eed, clock.Func(),
                              [&](const Event& e) {
                                events += fmt::format("{} {} {} {:.3f} {} {} {}\n", static_cast<int>(e.Phase),
                                                      e.Done, e.Total, e.Rate, e.ETA.count(), e.Problems, e.Map);
                                if (++n == c.cancel_at_event) stop.request_stop();
                              });
    ASSERT_TRUE(r);
    std::vector<testing::Access> transfers = disk.Log();
    auto elapsed = r->Elapsed;
    if (c.read_ahead) {
      // The uncounted read: one, after the last spot counted, and its time.
      ASSERT_FALSE(transfers.empty());
      const testing::Access last = transfers.back();
      EXPECT_FALSE(last.write);
      EXPECT_EQ(last.offset, c.full ? r->Spots * kChunk : SampleSpots(size, kDefaultSamples, 0x5eed)[r->Spots]);
      transfers.pop_back();
      elapsed -= std::chrono::nanoseconds(static_cast<std::int64_t>(static_cast<double>(last.done) * 1e9 / o.bytes_per_second));
    }
    Fingerprints got;
    got.result = fmt::format(
        "written {} fails {} checked {} spots {} notzero {} unreadable {} digest {} {}ms {} {} {}", r->Written,
        r->WriteFailures, r->Checked, r->Spots, r->NotZero, r->Unreadable, r->Digest.substr(0, 16),
        std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count(), r->Interrupted ? "stopped" : "done",
        err ? err->Message() : "-", Fnv(r->Map));
    got.events = Fnv(events);
    got.medium = Fnv(disk.Data());
    got.transfers = TransfersFnv(transfers);
    EXPECT_EQ(got, c.want);
  }
}

// A device whose flush fails may have lost writes it acknowledged.
TEST(Wipe, FailedFlushIsAWriteFailure) {
  class NoFlush : public FaultDisk {
   public:
    using FaultDisk::FaultDisk;
    base::Result<void> Sync() override {
      return base::Fail(base::PathError("sync", "/dev/fault", EIO));
    }
  };
  NoFlush disk(Disk(8 * kMiB));
  auto [result, err] = wipe::Run({}, disk, 8 * kMiB, false, 0, 3, nullptr, nullptr);
  ASSERT_TRUE(result);
  EXPECT_FALSE(err);
  EXPECT_EQ(result->WriteFailures, 1);
  ASSERT_TRUE(result->FlushErr);
  EXPECT_EQ(result->FlushErr->Message(), "sync /dev/fault: input/output error");
  EXPECT_GT(result->Spots, 0);
  EXPECT_FALSE(result->Clean());
}

// The same wipe on a real block device: a loop device with direct I/O,
// opened like a disk by the Linux layer.
TEST(Wipe, LoopDeviceEndsAllZeros) {
  if (::geteuid() != 0) {
    const char* ci = std::getenv("CI");
    if (ci != nullptr && std::string(ci) == "true") FAIL() << "needs root (CI)";
    GTEST_SKIP() << "needs root";
  }
  const std::int64_t size = 40 * kMiB + 8192;
  for (bool full : {false, true}) {
    SCOPED_TRACE(full ? "full" : "sample");
    testing::LoopDevice loop(size, "/var/tmp");
    ASSERT_TRUE(loop.ok()) << loop.error();
    auto dev = linux::DirectFile::Open(loop.path(), true);
    ASSERT_TRUE(dev) << dev.error().Message();
    ASSERT_EQ((*dev)->Size(), size);
    {
      // Old data everywhere first.
      std::vector<std::uint8_t> junk(static_cast<std::size_t>(size));
      for (std::size_t i = 0; i < junk.size(); ++i) junk[i] = static_cast<std::uint8_t>(i * 131 + 1);
      auto w = (*dev)->WriteAt(junk, 0);
      ASSERT_FALSE(w.err) << w.err->Message();
      ASSERT_TRUE((*dev)->Sync());
    }
    auto [result, err] = wipe::Run({}, **dev, size, full, 0, 0, nullptr, nullptr);
    ASSERT_TRUE(result);
    EXPECT_FALSE(err) << err->Message();
    EXPECT_TRUE(result->Clean());
    std::int64_t want_checked = size;
    if (!full) {
      want_checked = 0;
      for (std::int64_t o : SampleSpots(size, kDefaultSamples, result->Seed))
        want_checked += std::min<std::int64_t>(65536, size - o);
    }
    EXPECT_EQ(result->Checked, want_checked);
    EXPECT_EQ(std::count(result->Map.begin(), result->Map.end(), '-'), 0);
    if (full) {
      EXPECT_EQ(result->Map, std::string(320, '+'));
    }
    ASSERT_TRUE((*dev)->Close());

    // What reached the backing file, read past the device.
    std::ifstream in(loop.file(), std::ios::binary);
    std::vector<std::uint8_t> back(static_cast<std::size_t>(size));
    in.read(reinterpret_cast<char*>(back.data()), size);
    ASSERT_EQ(in.gcount(), size);
    EXPECT_TRUE(AllZero(back));
  }
}

}  // namespace
}  // namespace platterly::wipe
