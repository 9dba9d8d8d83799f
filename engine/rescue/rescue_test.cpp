#include "rescue/rescue.h"

#include <mutex>
#include <ostream>
#include <stop_token>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "rescue/files.h"
#include "testing/faultdisk/faultdisk.h"
#include "testing/faultdisk/fingerprints.h"
#include "system/presence.h"

namespace platterly::rescue {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using platterly::testing::Fault;
using platterly::testing::FaultDisk;
using platterly::testing::FaultDiskOptions;
using platterly::testing::FakeClock;
using platterly::testing::Fnv;
using std::chrono::seconds;

constexpr std::int64_t KiB = 1024;
constexpr std::int64_t MiB = 1024 * 1024;

// A source disk filled with a pattern, read through page-aligned buffers
// only (as O_DIRECT requires), an empty image of the same size, a map, a
// fake clock, and everything the callbacks saw.
struct Rig {
  explicit Rig(std::int64_t size, std::vector<Fault> faults = {}, double bytes_per_second = 0)
      : source(Options(size, std::move(faults), bytes_per_second, &clock)),
        image(Options(size, {}, 0, nullptr)),
        m(NewMap(size)) {
    source.Fill(42);
  }

  static FaultDiskOptions Options(std::int64_t size, std::vector<Fault> faults, double bps,
                                  FakeClock* clock) {
    FaultDiskOptions o;
    o.size = size;
    o.faults = std::move(faults);
    o.align = 4096;
    o.clock = clock;
    o.bytes_per_second = bps;
    return o;
  }

  std::pair<std::optional<Result>, std::optional<base::Error>> Run(Config cfg,
                                                                  const base::Context& ctx = {}) {
    if (cfg.BlockSize == 0) cfg.BlockSize = 512;
    return rescue::Run(
        ctx, source, image, m, clock.Func(),
        [this](const Map& saved) -> base::Result<void> {
          saves.push_back(saved);
          save_times.push_back(clock.Now());
          if (fail_save_at == static_cast<int>(saves.size())) return base::Fail(SaveError());
          return base::Ok();
        },
        [this](Event e) {
          events.push_back(e);
          if (on_event) on_event(e);
        },
        cfg);
  }

  // The image matches the source wherever the map says "+", and is zeros
  // everywhere else (nothing else was ever written).
  void ExpectImageFits(const Map& map) const {
    auto src = const_cast<FaultDisk&>(source).Data();
    auto img = const_cast<FaultDisk&>(image).Data();
    for (const Area& a : map.Areas) {
      for (std::int64_t i = a.Pos; i < a.End(); ++i) {
        const std::uint8_t want = char(a.Status) == '+' ? src[i] : 0;
        ASSERT_EQ(img[i], want) << "byte " << i << " in area " << a.Pos << "+" << a.Size << " "
                                << char(a.Status);
      }
    }
  }

  FakeClock clock;
  FaultDisk source;
  FaultDisk image;
  Map m;
  std::vector<Map> saves;
  std::vector<FakeClock::Clock::time_point> save_times;
  std::vector<Event> events;
  std::function<void(const Event&)> on_event;
  int fail_save_at = 0;  // the save call (from 1) that fails
  // How it fails: "disk full" without a system error; with one, the
  // system's words, as the save of the map file says them.
  int save_errno = 0;
  bool save_replaced = false;  // only the folder's flush after the rename failed

  base::Error SaveError() const {
    if (save_errno == 0) return base::Error("saving the map: disk full");
    const base::Error cause = base::PathError(save_replaced ? "sync" : "write",
                                              save_replaced ? "/x" : "/x/disk.img.map.tmp", save_errno);
    if (save_replaced) return base::Error("saving the map: " + cause.Message(), {cause, ErrMapReplaced});
    return base::Errorf("saving the map: {}", cause);
  }
};

TEST(RunTest, ReadableDiskNeedsOnlyTheCopyPass) {
  Rig rig(4 * MiB);
  rig.source.SetRecord(true);
  auto [res, err] = rig.Run({});
  ASSERT_FALSE(err) << err->Message();
  ASSERT_TRUE(res);
  EXPECT_TRUE(res->Complete());
  EXPECT_FALSE(res->Interrupted);
  EXPECT_EQ(res->Size, 4 * MiB);
  EXPECT_EQ(res->Rescued, 4 * MiB);
  EXPECT_EQ(res->Bad, 0);
  EXPECT_EQ(res->Errors, 0);
  EXPECT_TRUE(res->BadAreas.empty());
  EXPECT_EQ(res->Verdict(), std::make_pair(health::GOOD, std::string("everything was rescued")));
  // Four 1 MiB reads, nothing after the copy pass.
  std::vector<std::int64_t> offsets;
  for (const auto& a : rig.source.Log()) {
    EXPECT_EQ(a.length, MiB);
    offsets.push_back(a.offset);
  }
  EXPECT_THAT(offsets, ElementsAre(0, MiB, 2 * MiB, 3 * MiB));
  EXPECT_THAT(rig.m.Areas, ElementsAre(Area{0, 4 * MiB, '+'}));
  EXPECT_EQ(rig.m.Phase, kFinished);
  EXPECT_EQ(rig.m.Pos, 0);
  // Saved after each of the four passes and once more at the end.
  ASSERT_EQ(rig.saves.size(), 5u);
  EXPECT_EQ(rig.saves.back().Phase, kFinished);
  EXPECT_EQ(rig.saves.back().Pos, 0);
  EXPECT_TRUE(std::equal(rig.image.Data().begin(), rig.image.Data().end(),
                         rig.source.Data().begin()));
}

TEST(RunTest, OneUnreadableSectorInTheFirstRead) {
  Rig rig(4 * MiB, {Fault::Bad(4096, 512)});
  rig.source.SetRecord(true);
  auto [res, err] = rig.Run({});
  ASSERT_FALSE(err);
  // Copy: the first chunk fails and the pass jumps one ReadLen further;
  // reverse: the skipped chunk; scrape: the failed chunk sector by sector,
  // forward up to the bad sector (the ninth), then backward from the end.
  auto log = rig.source.Log();
  ASSERT_EQ(log.size(), 4u + 2048u);
  EXPECT_EQ(log[0].offset, 0);
  EXPECT_TRUE(log[0].failed);
  EXPECT_EQ(log[1].offset, 2 * MiB);
  EXPECT_EQ(log[2].offset, 3 * MiB);
  EXPECT_EQ(log[3].offset, MiB);
  EXPECT_EQ(log[3].length, MiB);
  for (std::size_t i = 4; i < log.size(); ++i) {
    const std::int64_t k = static_cast<std::int64_t>(i - 4);
    ASSERT_EQ(log[i].offset, (k <= 8 ? k : 2047 - (k - 9)) * 512) << i;
    ASSERT_EQ(log[i].length, 512);
    ASSERT_EQ(log[i].failed, k == 8) << i;
  }
  EXPECT_THAT(rig.m.Areas,
              ElementsAre(Area{0, 4096, '+'}, Area{4096, 512, '-'}, Area{4608, 4 * MiB - 4608, '+'}));
  EXPECT_EQ(res->Bad, 512);
  EXPECT_EQ(res->Errors, 2);
  EXPECT_THAT(res->BadAreas, ElementsAre(Area{4096, 512, '-'}));
  EXPECT_EQ(res->Verdict(),
            std::make_pair(health::BAD,
                           std::string("512 B could not be read – those sectors are zeros in the image")));
  rig.ExpectImageFits(rig.m);
}

// Offsets of the copy pass's reads, in order.
std::vector<std::int64_t> CopyReads(std::int64_t size, std::vector<Fault> faults, Config cfg) {
  Rig rig(size, std::move(faults));
  std::vector<std::int64_t> offsets;
  rig.source.OnRead([&](std::int64_t off, std::int64_t) {
    if (rig.m.Phase == kCopy) offsets.push_back(off);
  });
  rig.Run(cfg);
  return offsets;
}

TEST(RunTest, ForwardSkipsGrowAndReset) {
  Config cfg;
  cfg.ReadLen = 64 * KiB;
  cfg.MaxSkip = 256 * KiB;
  struct Case {
    const char* what;
    std::vector<Fault> faults;
    std::vector<std::int64_t> want_kib;
  };
  const std::vector<Case> cases = {
      {"failures in a row jump 1, 2, 4 times ReadLen up to MaxSkip",
       {Fault::Bad(0, 2 * MiB)},
       {0, 128, 320, 640, 960, 1280, 1600, 1920, 2240, 2304, 2368, 2432, 2496, 2560, 2624, 2688,
        2752, 2816, 2880, 2944, 3008}},
      {"one success in between resets the jump to ReadLen",
       {Fault::Bad(0, 64 * KiB), Fault::Bad(128 * KiB, 64 * KiB), Fault::Bad(384 * KiB, 64 * KiB)},
       // 0 fails (jump 64), 128 fails (jump 128), 320 reads, 384 fails and
       // jumps 64 again, not 256.
       {0, 128, 320, 384, 512, 576, 640, 704, 768, 832, 896, 960, 1024, 1088, 1152, 1216, 1280,
        1344, 1408, 1472, 1536, 1600, 1664, 1728, 1792, 1856, 1920, 1984, 2048, 2112, 2176, 2240,
        2304, 2368, 2432, 2496, 2560, 2624, 2688, 2752, 2816, 2880, 2944, 3008}},
      {"a jump past the end stops at the end", {Fault::Bad(2944 * KiB, 64 * KiB)}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto got = CopyReads(3008 * KiB + 64 * KiB, c.faults, cfg);
    std::vector<std::int64_t> want;
    for (auto k : c.want_kib) want.push_back(k * KiB);
    if (want.empty()) {
      for (std::int64_t k = 0; k <= 2944; k += 64) want.push_back(k * KiB);
    }
    EXPECT_THAT(got, ElementsAreArray(want));
  }
}

// A source that hands back one byte less than asked at one offset, without
// an error, and all bytes with the end-of-data error at the end.
class OddSource : public system::RawDevice {
 public:
  OddSource(FaultDisk& disk, std::int64_t short_at) : disk_(disk), short_at_(short_at) {}
  base::Result<void> Close() override { return base::Ok(); }
  system::IOResult ReadAt(std::span<std::uint8_t> buf, std::int64_t offset) override {
    auto r = disk_.ReadAt(buf, offset);
    if (r.err) return r;
    if (offset <= short_at_ && short_at_ < offset + r.n) return {r.n - 1, std::nullopt};
    if (offset + r.n == disk_.Size()) return {r.n, system::ErrEOF};
    return r;
  }

 private:
  FaultDisk& disk_;
  std::int64_t short_at_;
};

TEST(RunTest, ShortReadFailsAndEndOfDataSucceeds) {
  Rig rig(2 * MiB);
  OddSource src(rig.source, MiB + 1024);
  Config cfg;
  cfg.BlockSize = 512;
  auto [res, err] = rescue::Run({}, src, rig.image, rig.m, rig.clock.Func(), nullptr, nullptr, cfg);
  ASSERT_FALSE(err);
  EXPECT_THAT(rig.m.Areas, ElementsAre(Area{0, MiB + 1024, '+'}, Area{MiB + 1024, 512, '-'},
                                       Area{MiB + 1536, MiB - 1536, '+'}));
  rig.ExpectImageFits(rig.m);
}

// Sector numbers first to last, in either direction.
std::vector<std::int64_t> Sectors(std::int64_t first, std::int64_t last) {
  std::vector<std::int64_t> out;
  for (std::int64_t s = first;; s += first <= last ? 1 : -1) {
    out.push_back(s);
    if (s == last) break;
  }
  return out;
}

std::vector<std::int64_t> Concat(std::initializer_list<std::vector<std::int64_t>> parts) {
  std::vector<std::int64_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The scrape reads each failed chunk's edges first, forward from its start
// and backward from its end up to the first unreadable sector, for every
// chunk before any inside; then the insides in disk order. An edge or inside
// whose reads turn slow (six in a row far slower than the disk's ordinary
// sector reads, at least 50 ms) stops there and goes on after every other
// edge and inside. Every sector is still read once, so the failing reads are
// as many as in disk order.
TEST(RunTest, ScrapeReadsEveryEdgeBeforeAnyInside) {
  constexpr std::int64_t kSector = 512;
  auto bad = [](std::int64_t first, std::int64_t count) { return Fault::Bad(first * kSector, count * kSector); };
  auto slow = [](std::int64_t first, std::int64_t count, std::chrono::nanoseconds delay) {
    return Fault::Slow(first * kSector, count * kSector, delay);
  };
  using std::chrono::milliseconds;
  const auto weak = milliseconds(300);  // a weak area's sector
  struct Case {
    const char* what;
    std::vector<Fault> faults;
    std::vector<std::int64_t> want;  // sectors the scrape reads, in order
    double bytes_per_second = 0;     // 0: reads that work take no time
  };
  // 16 KiB reads: chunk k holds sectors 32k to 32k+31.
  const std::vector<Case> cases = {
      {"a cluster in one chunk", {bad(74, 3)}, Concat({Sectors(64, 74), Sectors(95, 76), {75}})},
      {"two clusters: both chunks' edges before either inside",
       {bad(74, 3), bad(330, 4)},
       Concat({Sectors(64, 74), Sectors(95, 76), Sectors(320, 330), Sectors(351, 333), {75}, Sectors(331, 332)})},
      {"one region over seven chunks: its readable ends before its inside",
       {bad(100, 200)},
       Concat({Sectors(96, 100), Sectors(319, 299), Sectors(101, 298)})},
      {"bad first and last sectors: the readable inside comes last",
       {bad(64, 1), bad(95, 1)},
       Concat({{64}, {95}, Sectors(65, 94)})},
      {"scattered sectors in one chunk", {bad(70, 1), bad(80, 1), bad(90, 1)},
       Concat({Sectors(64, 70), Sectors(95, 90), Sectors(71, 89)})},
      {"a chunk that reads alone needs no backward edge", {Fault::Healing(70 * kSector, kSector, 1)},
       Sectors(64, 95)},
      {"a bad sector in a weak area: its slow edges come after every other edge and inside",
       {slow(64, 24, weak), bad(76, 1), bad(330, 4)},
       Concat({Sectors(64, 69), Sectors(95, 82), Sectors(320, 330), Sectors(351, 333), Sectors(331, 332),
               Sectors(70, 76), Sectors(81, 77)})},
      {"two weak chunks: their edges, then their insides, after the rest, in disk order",
       {slow(64, 32, weak), bad(72, 1), bad(86, 1), bad(200, 1), slow(320, 32, weak), bad(330, 4)},
       Concat({Sectors(64, 69), Sectors(95, 90), Sectors(192, 200), Sectors(223, 201), Sectors(320, 325),
               Sectors(351, 346), Sectors(70, 72), Sectors(89, 86), Sectors(326, 330), Sectors(345, 333),
               Sectors(73, 85), Sectors(331, 332)})},
      {"a slow inside comes after the other insides",
       {bad(64, 1), bad(95, 1), slow(70, 21, weak), bad(330, 1), bad(340, 1)},
       Concat({{64}, {95}, Sectors(320, 330), Sectors(351, 340), Sectors(65, 75), Sectors(331, 339),
               Sectors(76, 94)})},
      // A busy machine delays a healthy read now and then, and seldom a few
      // in a row.
      {"slow reads that are not six in a row put nothing off",
       {bad(74, 1), slow(65, 5, weak), slow(72, 1, milliseconds(900)), slow(88, 5, weak)},
       Concat({Sectors(64, 74), Sectors(95, 75)})},
      // 512 bytes at 25,600 B/s: 20 ms a sector read, whose tenfold is the
      // limit; the first failed chunk's edges show the disk's pace.
      {"on a disk that reads a sector in 20 ms, 170 ms is not slow",
       {bad(8, 1), bad(74, 1), slow(64, 16, milliseconds(150))},
       Concat({Sectors(0, 8), Sectors(31, 9), Sectors(64, 74), Sectors(95, 75)}),
       25600},
      {"on a disk that reads a sector in 20 ms, 320 ms is",
       {bad(8, 1), slow(64, 24, weak), bad(76, 1)},
       Concat({Sectors(0, 8), Sectors(31, 9), Sectors(64, 69), Sectors(95, 82), Sectors(70, 76), Sectors(81, 77)}),
       25600},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig(512 * KiB, c.faults, c.bytes_per_second);
    rig.source.SetRecord(true);
    std::vector<bool> in_scrape;
    rig.source.OnRead([&](std::int64_t, std::int64_t) { in_scrape.push_back(rig.m.Phase == kScrape); });
    Config cfg;
    cfg.ReadLen = 16 * KiB;
    auto [res, err] = rig.Run(cfg);
    ASSERT_FALSE(err);
    const auto log = rig.source.Log();
    ASSERT_EQ(log.size(), in_scrape.size());
    std::vector<std::int64_t> got;
    std::int64_t failures = 0;
    for (std::size_t i = 0; i < log.size(); ++i) {
      if (!in_scrape[i]) continue;
      ASSERT_EQ(log[i].length, kSector);
      got.push_back(log[i].offset / kSector);
      failures += log[i].failed;
    }
    EXPECT_THAT(got, ElementsAreArray(c.want));
    // One failing read per unreadable sector, and exactly those are bad.
    std::int64_t bad_bytes = 0;
    std::vector<Area> want_bad;
    for (const Fault& f : c.faults) {
      if (f.kind != Fault::Kind::kBad) continue;
      bad_bytes += f.size;
      want_bad.push_back({f.pos, f.size, '-'});
    }
    EXPECT_EQ(failures * kSector, bad_bytes);
    EXPECT_THAT(res->BadAreas, ElementsAreArray(want_bad));
    EXPECT_EQ(res->Pending, 0);
    rig.ExpectImageFits(rig.m);
  }
}

// Records the sectors that the scrapes of rig's runs read, in order.
void RecordScrapeReads(Rig& rig, std::vector<std::int64_t>& out) {
  rig.source.OnRead([&rig, &out](std::int64_t off, std::int64_t) {
    if (rig.m.Phase == kScrape) out.push_back(off / 512);
  });
}

// The sectors that the scrape of a run of rig that is not stopped reads.
std::vector<std::int64_t> ScrapeReads(Rig& rig, const Config& cfg) {
  std::vector<std::int64_t> out;
  RecordScrapeReads(rig, out);
  EXPECT_FALSE(rig.Run(cfg).second);
  rig.source.OnRead(nullptr);
  return out;
}

// Runs rig until its scrape has read k sectors, and then once more from the
// map file saved at that stop; the sectors that the two scrapes read, in
// order. The first run stops cleanly in the scrape with a map that fits the
// image, and the second ends complete.
std::vector<std::int64_t> StopAndContinue(Rig& rig, const Config& cfg, std::size_t k) {
  std::stop_source stop;
  std::vector<std::int64_t> got;
  RecordScrapeReads(rig, got);
  rig.on_event = [&](const Event&) {
    if (got.size() >= k) stop.request_stop();
  };
  auto [part, part_err] = rig.Run(cfg, base::Context(stop.get_token()));
  rig.on_event = nullptr;
  EXPECT_FALSE(part_err);
  EXPECT_TRUE(part && part->Interrupted);
  EXPECT_EQ(got.size(), k);
  EXPECT_EQ(rig.saves.back().Phase, kScrape);
  auto loaded = ReadMap(rig.saves.back().Text("v"), rig.m.Size);
  if (!loaded) {
    ADD_FAILURE() << loaded.error().Message();
    rig.source.OnRead(nullptr);
    return got;
  }
  rig.ExpectImageFits(*loaded);
  rig.m = *loaded;
  auto [rest, rest_err] = rig.Run(cfg);
  rig.source.OnRead(nullptr);
  EXPECT_FALSE(rest_err);
  EXPECT_TRUE(rest && rest->Complete());
  return got;
}

// A scrape stopped at any read and continued from the saved map file goes on
// where it stopped: the two runs together read the sectors of one run that
// was never stopped, in its order, none twice. The file says which chunks'
// edges are done ("/" for their insides, as GNU ddrescue marks trimmed
// areas), and an edge beside a "-" is done.
TEST(RunTest, AStoppedScrapeContinuesInTheSameOrder) {
  const std::int64_t size = 256 * KiB;
  const std::vector<Fault> faults = {Fault::Bad(74 * 512, 3 * 512), Fault::Bad(100 * 512, 60 * 512),
                                     Fault::Bad(330 * 512, 512), Fault::Bad(340 * 512, 512)};
  Config cfg;
  cfg.ReadLen = 16 * KiB;
  Rig whole(size, faults);
  const std::vector<std::int64_t> want = ScrapeReads(whole, cfg);
  ASSERT_GT(want.size(), 100u);

  for (std::size_t k = 1; k < want.size(); ++k) {
    SCOPED_TRACE(k);
    Rig rig(size, faults);
    ASSERT_EQ(StopAndContinue(rig, cfg, k), want);
    EXPECT_EQ(rig.m.Areas, whole.m.Areas);
    rig.ExpectImageFits(rig.m);
  }
}

// A run stopped while it reads the edges and insides it put off, and
// continued from the saved map file: the file holds what is left (an edge's
// rest as "*" beside a "+", an inside as "/"), the next run puts off again
// what still reads slowly, and the two runs together read each sector of
// the scrape once, fail as often as a run never stopped, and end with its
// map and image.
TEST(RunTest, AStopWhileReadingWhatWasPutOffContinues) {
  const std::int64_t size = 512 * KiB;
  const auto weak = std::chrono::milliseconds(300);
  const std::vector<Fault> faults = {Fault::Slow(64 * 512, 24 * 512, weak), Fault::Bad(76 * 512, 512),
                                     Fault::Bad(200 * 512, 512),          Fault::Slow(320 * 512, 32 * 512, weak),
                                     Fault::Bad(330 * 512, 512),          Fault::Bad(345 * 512, 512)};
  Config cfg;
  cfg.ReadLen = 16 * KiB;
  Rig whole(size, faults);
  const std::vector<std::int64_t> want = ScrapeReads(whole, cfg);
  // What was put off begins with the rest of the first weak chunk's
  // forward edge, after the fast chunk at sector 200 was read whole.
  const auto put_off = std::find(want.begin(), want.end(), 70);
  ASSERT_NE(put_off, want.end());
  ASSERT_GT(put_off - std::find(want.begin(), want.end(), 223), 0);
  std::vector<std::int64_t> want_sorted = want;
  std::sort(want_sorted.begin(), want_sorted.end());

  for (auto k = static_cast<std::size_t>(put_off - want.begin()) + 1; k < want.size(); ++k) {
    SCOPED_TRACE(k);
    Rig rig(size, faults);
    std::vector<std::int64_t> got = StopAndContinue(rig, cfg, k);
    std::sort(got.begin(), got.end());
    ASSERT_EQ(got, want_sorted);
    EXPECT_EQ(rig.source.FailedReads(), whole.source.FailedReads());
    EXPECT_EQ(rig.m.Areas, whole.m.Areas);
    ASSERT_TRUE(std::equal(rig.image.Data().begin(), rig.image.Data().end(), whole.image.Data().begin()));
  }
}

TEST(RunTest, RetriesReadBadSectorsAgain) {
  struct Case {
    int retries;
    std::int64_t want_bad;
    std::int64_t want_reads_of_sector;
  };
  // The sector fails its copy read, its scrape read and its first retry,
  // then reads on the second retry.
  const std::vector<Case> cases = {{0, 512, 2}, {1, 512, 3}, {3, 0, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.retries);
    Rig rig(2 * MiB, {Fault::Healing(8192, 512, 3)});
    std::int64_t reads = 0;
    rig.source.OnRead([&](std::int64_t off, std::int64_t len) {
      if (off <= 8192 && 8192 < off + len) ++reads;
    });
    Config cfg;
    cfg.Retries = c.retries;
    auto [res, err] = rig.Run(cfg);
    ASSERT_FALSE(err);
    EXPECT_EQ(res->Bad, c.want_bad);
    EXPECT_EQ(reads, c.want_reads_of_sector);
    EXPECT_EQ(res->Errors, std::min<std::int64_t>(c.want_reads_of_sector, 3));
    rig.ExpectImageFits(rig.m);
  }
}

TEST(RunTest, CancelDuringTheReversePass) {
  Rig rig(8 * MiB, {Fault::Bad(0, 512), Fault::Bad(5 * MiB, 512)});
  std::stop_source stop;
  rig.source.OnRead([&](std::int64_t, std::int64_t) {
    if (rig.m.Phase == kReverse) stop.request_stop();
  });
  auto [res, err] = rig.Run({}, base::Context(stop.get_token()));
  EXPECT_FALSE(err) << err->Message();
  ASSERT_TRUE(res);
  EXPECT_TRUE(res->Interrupted);
  EXPECT_GT(res->Pending, 0);
  EXPECT_FALSE(res->Complete());
  EXPECT_EQ(res->Verdict().first, health::UNKNOWN);
  EXPECT_EQ(res->Verdict().second, "not finished – run the same command again to continue");
  ASSERT_FALSE(rig.saves.empty());
  EXPECT_EQ(rig.saves.back().Phase, kReverse);
  EXPECT_EQ(rig.saves.back().Text("v"), rig.m.Text("v"));
  rig.ExpectImageFits(rig.saves.back());
}

// Every way of stopping a rescue part-way and continuing from the saved map
// file ends with the same image and map as one uninterrupted run.
TEST(RunTest, ResumesToTheSameImageAndMap) {
  const std::int64_t size = 512 * KiB;
  const std::vector<Fault> faults = {Fault::Bad(0, 512), Fault::Bad(40 * KiB, 2 * KiB),
                                     Fault::Bad(41 * KiB + 512 * 7, 512),
                                     Fault::Bad(200 * KiB, 512, ENODATA),
                                     Fault::Bad(size - 512, 512)};
  Config cfg;
  cfg.ReadLen = 16 * KiB;

  Rig whole(size, faults);
  auto [ref, ref_err] = whole.Run(cfg);
  ASSERT_FALSE(ref_err);
  const std::int64_t total_reads = whole.source.Reads();
  ASSERT_GT(total_reads, 50);
  EXPECT_THAT(whole.m.Find('-'),
              ElementsAre(Area{0, 512, '-'}, Area{40 * KiB, 2 * KiB, '-'},
                          Area{41 * KiB + 512 * 7, 512, '-'}, Area{200 * KiB, 512, '-'},
                          Area{size - 512, 512, '-'}));
  whole.ExpectImageFits(whole.m);

  for (std::int64_t k = 1; k < total_reads; k += 3) {
    SCOPED_TRACE(k);
    Rig rig(size, faults);
    std::stop_source stop;
    std::int64_t n = 0;
    rig.source.OnRead([&](std::int64_t, std::int64_t) {
      if (++n == k) stop.request_stop();
    });
    auto [part, part_err] = rig.Run(cfg, base::Context(stop.get_token()));
    ASSERT_FALSE(part_err);
    ASSERT_TRUE(part->Interrupted);
    // What the file holds fits the image, and is all the next run gets.
    const std::string file = rig.saves.back().Text("v0.6.1");
    auto loaded = ReadMap(file, size);
    ASSERT_TRUE(loaded) << loaded.error().Message();
    rig.ExpectImageFits(*loaded);
    rig.m = *loaded;
    rig.source.OnRead(nullptr);
    auto [rest, rest_err] = rig.Run(cfg);
    ASSERT_FALSE(rest_err);
    EXPECT_FALSE(rest->Interrupted);
    EXPECT_EQ(rig.m.Areas, whole.m.Areas);
    EXPECT_EQ(rig.saves.back().Text("v"), whole.saves.back().Text("v"));
    ASSERT_TRUE(std::equal(rig.image.Data().begin(), rig.image.Data().end(),
                           whole.image.Data().begin()));
    EXPECT_EQ(rest->Bad, ref->Bad);
    EXPECT_EQ(rest->Rescued, ref->Rescued);
  }
}

// A source that goes away at any read, failing from then on the way each
// removal was seen to fail it, is never recorded as unreadable: the run
// stops with ErrGone after one failed read (or, for the EIO of a device set
// offline, a few), the map it saves claims no failed or bad byte that the
// disk does not have, and once the disk is back the same map continues to
// the image and map of a run that never stopped.
TEST(RunTest, ASourceThatGoesAwayStopsAndContinuesOnceBack) {
  using platterly::testing::Departure;
  const std::int64_t size = 512 * KiB;
  const std::vector<Fault> faults = {Fault::Bad(0, 512), Fault::Bad(40 * KiB, 2 * KiB),
                                     Fault::Bad(200 * KiB, 512, ENODATA),
                                     Fault::Bad(size - 512, 512)};
  Config cfg;
  cfg.ReadLen = 16 * KiB;
  // A "-" area holds only bad sectors; a "*" area (a failed read not yet
  // read sector by sector) only chunks of the copy passes that hold one.
  const auto on_the_disk = [&](const Area& a, bool whole) {
    if (whole) {
      for (const Fault& f : faults)
        if (f.pos <= a.Pos && a.End() <= f.end()) return true;
      return false;
    }
    for (std::int64_t c = a.Pos - a.Pos % cfg.ReadLen; c < a.End(); c += cfg.ReadLen) {
      bool holds = false;
      for (const Fault& f : faults) holds = holds || (f.pos < c + cfg.ReadLen && c < f.end());
      if (!holds) return false;
    }
    return true;
  };
  cfg.Retries = 1;

  Rig whole(size, faults);
  auto [ref, ref_err] = whole.Run(cfg);
  ASSERT_FALSE(ref_err);
  const std::int64_t total_reads = whole.source.Reads();

  struct Case {
    const char* what;
    Departure how;
    std::int64_t most_failed_after;  // failed reads from the departure on
  };
  const std::vector<Case> cases = {
      {"deleted or unplugged: the end of the data", Departure::kDeleted, 1},
      {"no device: ENODEV", Departure::kNoDevice, 1},
      {"set offline: EIO until the disk is asked", Departure::kOffline, system::Presence::kAskEvery},
  };
  for (const Case& c : cases) {
    for (std::int64_t k = 1; k <= total_reads; k += 5) {
      SCOPED_TRACE(::testing::Message() << c.what << ", at read " << k);
      Rig rig(size, faults);
      std::int64_t n = 0, failed_before = 0;
      rig.source.OnRead([&](std::int64_t, std::int64_t) {
        if (++n != k) return;
        failed_before = rig.source.FailedReads();
        rig.source.Leave(c.how);
      });
      auto [part, part_err] = rig.Run(cfg);
      ASSERT_TRUE(part);
      ASSERT_TRUE(part_err);
      EXPECT_TRUE(part_err->Is(system::ErrGone)) << part_err->Message();
      EXPECT_TRUE(part->Gone);
      EXPECT_FALSE(part->Interrupted);
      EXPECT_FALSE(part->Complete());
      EXPECT_EQ(part->Verdict("sdb"),
                std::make_pair(health::UNKNOWN,
                               std::string("sdb went away during the rescue – reconnect it and run "
                                           "the same command to continue")));
      EXPECT_LE(rig.source.FailedReads() - failed_before, c.most_failed_after);
      EXPECT_LE(part->Errors, failed_before);
      // Saved as it stands, and holding only what the disk has.
      ASSERT_FALSE(rig.saves.empty());
      EXPECT_EQ(rig.saves.back().Text("v"), rig.m.Text("v"));
      for (const Area& a : rig.m.Areas) {
        if (char(a.Status) == '-') {
          EXPECT_TRUE(on_the_disk(a, true)) << a.Pos << "+" << a.Size;
        }
        if (char(a.Status) == '*') {
          EXPECT_TRUE(on_the_disk(a, false)) << a.Pos << "+" << a.Size;
        }
      }
      EXPECT_EQ(part->Bad, rig.m.Total({kBad}));
      rig.ExpectImageFits(rig.m);

      // Back, and continued from the file.
      rig.source.Return();
      rig.source.OnRead(nullptr);
      auto loaded = ReadMap(rig.saves.back().Text("v0.6.1"), size);
      ASSERT_TRUE(loaded) << loaded.error().Message();
      rig.m = *loaded;
      auto [rest, rest_err] = rig.Run(cfg);
      ASSERT_FALSE(rest_err) << rest_err->Message();
      EXPECT_TRUE(rest->Complete());
      EXPECT_EQ(rig.m.Areas, whole.m.Areas);
      ASSERT_TRUE(std::equal(rig.image.Data().begin(), rig.image.Data().end(),
                             whole.image.Data().begin()));
    }
  }
}

// A disk with a long unreadable stretch that stays attached is read as it
// always was: the same reads and the same map as when nothing was asked,
// and the device is asked once per kAskEvery failures in a row.
TEST(RunTest, ADiskThatStaysIsAskedOnlyAfterRunsOfFailures) {
  Config cfg;
  cfg.ReadLen = 64 * KiB;
  Rig rig(2 * MiB, {Fault::Bad(256 * KiB, 32 * KiB)});
  auto [res, err] = rig.Run(cfg);
  ASSERT_FALSE(err);
  EXPECT_FALSE(res->Gone);
  EXPECT_THAT(rig.m.Find('-'), ElementsAre(Area{256 * KiB, 32 * KiB, '-'}));
  // One failed copy read, then 64 scraped sectors: 65 failures, one after
  // the other only among the sectors.
  EXPECT_EQ(rig.source.FailedReads(), 65);
  EXPECT_EQ(rig.source.GoneAsks(), 64 / system::Presence::kAskEvery);
}

// The image as a killed process leaves it: a decorator that, at its k-th
// write (on the image's writer thread), takes what the image holds with the
// first half of that write torn in, and the map text saved last.
class KilledAt : public system::RawWritable {
 public:
  KilledAt(FaultDisk& image, std::int64_t k, std::mutex& mu, const std::string& saved)
      : image_(image), k_(k), mu_(mu), saved_(saved) {}
  base::Result<void> Close() override { return image_.Close(); }
  system::IOResult ReadAt(std::span<std::uint8_t> buf, std::int64_t offset) override {
    return image_.ReadAt(buf, offset);
  }
  system::IOResult WriteAt(std::span<const std::uint8_t> buf, std::int64_t offset) override {
    if (++writes_ == k_) {
      std::lock_guard lock(mu_);
      map = saved_;
      data.assign(image_.Data().begin(), image_.Data().end());
      const std::size_t torn = buf.size() / 2 / 512 * 512;
      std::copy(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(torn),
                data.begin() + offset);
    }
    return image_.WriteAt(buf, offset);
  }
  base::Result<void> Sync() override { return image_.Sync(); }

  std::string map;                 // saved last before the kill
  std::vector<std::uint8_t> data;  // the image at the kill; empty: no kill
 private:
  FaultDisk& image_;
  const std::int64_t k_;
  std::int64_t writes_ = 0;
  std::mutex& mu_;
  const std::string& saved_;
};

// A kill at any moment of the run, also while chunks that were read and
// reported rescued still wait for the image's writer, or in the middle of a
// store: the map saved last claims only bytes that the image holds, and a
// run from that map over that image ends with the image and the map of a run
// that was never stopped.
TEST(RunTest, AKillWhileChunksWaitToBeStoredResumesToTheSameImage) {
  const std::int64_t size = 512 * KiB;
  const std::vector<Fault> faults = {Fault::Bad(0, 512), Fault::Bad(40 * KiB, 2 * KiB),
                                     Fault::Bad(200 * KiB, 512, ENODATA), Fault::Bad(size - 512, 512)};
  const double bps = 16.0 * MiB;  // one second a megabyte, on the fake clock
  Config cfg;
  cfg.BlockSize = 512;
  cfg.ReadLen = 16 * KiB;
  // A save every third chunk, while up to four chunks can wait to be stored.
  cfg.SaveEvery = std::chrono::milliseconds(3);

  Rig whole(size, faults, bps);
  ASSERT_FALSE(whole.Run(cfg).second);
  const std::int64_t writes = whole.image.Writes();
  ASSERT_GT(writes, 40);

  for (std::int64_t k = 1; k <= writes; ++k) {
    SCOPED_TRACE(k);
    Rig rig(size, faults, bps);
    std::mutex mu;
    std::string saved = rig.m.Text("v");
    KilledAt image(rig.image, k, mu, saved);
    auto save = [&](const Map& m) -> base::Result<void> {
      std::lock_guard lock(mu);
      saved = m.Text("v");
      return base::Ok();
    };
    auto [killed, killed_err] = rescue::Run({}, rig.source, image, rig.m, rig.clock.Func(), save, nullptr, cfg);
    ASSERT_FALSE(killed_err) << killed_err->Message();
    ASSERT_FALSE(image.data.empty());

    Rig after(size, faults, bps);
    auto loaded = ReadMap(image.map, size);
    ASSERT_TRUE(loaded) << loaded.error().Message();
    std::copy(image.data.begin(), image.data.end(), after.image.Data().begin());
    for (const Area& a : loaded->Find('+')) {
      ASSERT_TRUE(std::equal(after.image.Data().begin() + a.Pos, after.image.Data().begin() + a.End(),
                             after.source.Data().begin() + a.Pos))
          << "the saved map claims " << a.Pos << "+" << a.Size << ", which the image does not hold";
    }
    after.m = *loaded;
    ASSERT_FALSE(after.Run(cfg).second);
    EXPECT_EQ(after.m.Areas, whole.m.Areas);
    ASSERT_TRUE(std::equal(after.image.Data().begin(), after.image.Data().end(), whole.image.Data().begin()));
  }
}

TEST(RunTest, SavesEveryIntervalOfTheFakeClock) {
  // Each 64 KiB read takes one second of the fake clock, and only that moves it.
  const std::int64_t chunk = 64 * KiB;
  Rig rig(64 * chunk, {}, static_cast<double>(chunk));
  Config cfg;
  cfg.ReadLen = chunk;
  cfg.SaveEvery = seconds(10);
  auto [res, err] = rig.Run(cfg);
  ASSERT_FALSE(err);
  const auto t0 = rig.save_times.front() - seconds(10);
  std::vector<std::int64_t> at;
  for (auto t : rig.save_times) at.push_back(std::chrono::duration_cast<seconds>(t - t0).count());
  // Six saves during the copy pass, one after each pass, one at the end.
  EXPECT_THAT(at, ElementsAre(10, 20, 30, 40, 50, 60, 64, 64, 64, 64, 64));
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(rig.saves[i].Phase, kCopy);
    EXPECT_EQ(rig.saves[i].Pos, (i + 1) * 10 * chunk);
    EXPECT_EQ(rig.saves[i].Total({'+'}), (i + 1) * 10 * chunk);
  }
  EXPECT_EQ(res->Elapsed, seconds(64));

  // A clock that does not move: only the saves after the passes.
  Rig still(64 * chunk);
  ASSERT_FALSE(still.Run(cfg).second);
  EXPECT_EQ(still.saves.size(), 5u);
}

TEST(RunTest, ProgressEvents) {
  Rig rig(4 * MiB, {Fault::Bad(3 * MiB, 512)}, MiB);  // 1 s per MiB
  auto [res, err] = rig.Run({});
  ASSERT_FALSE(err);
  ASSERT_FALSE(rig.events.empty());
  const Event& first = rig.events.front();
  EXPECT_EQ(first.Phase, kCopy);
  EXPECT_EQ(first.Pos, MiB);
  EXPECT_EQ(first.Rescued, MiB);
  EXPECT_EQ(first.Pending, 3 * MiB);
  EXPECT_EQ(first.Size, 4 * MiB);
  EXPECT_DOUBLE_EQ(first.Rate, MiB);
  EXPECT_EQ(first.ETA, seconds(3));
  EXPECT_EQ(first.Map, &rig.m);
  // The failed read of the last chunk is counted; in the scrape pass there
  // is no time estimate. The scrape's last read is the sector after the bad
  // one, read backward from the end of the chunk.
  const Event& last = rig.events.back();
  EXPECT_EQ(last.Phase, kScrape);
  EXPECT_EQ(last.Errors, 2);
  EXPECT_EQ(last.Bad, 512);
  EXPECT_EQ(last.ETA, Duration::zero());
  EXPECT_EQ(last.Pos, 3 * MiB + 512);
}

TEST(RunTest, FailedImageWriteEndsTheRun) {
  Rig rig(4 * MiB);
  Fault f = Fault::Bad(2 * MiB + 4096, 512);
  f.on_write = platterly::testing::WriteEffect::kFail;
  rig.image.AddFault(f);
  auto [res, err] = rig.Run({});
  ASSERT_TRUE(res);
  ASSERT_TRUE(err);
  EXPECT_EQ(err->Message(), "writing the image: write /dev/fault: input/output error");
  EXPECT_TRUE(err->Is(ErrWriteImage));
  EXPECT_TRUE(err->Is(std::errc::io_error));
  EXPECT_FALSE(res->Interrupted);
  // Saved once more, and the chunk that did not reach the image is not "+".
  ASSERT_EQ(rig.saves.size(), 1u);
  EXPECT_THAT(rig.saves[0].Areas, ElementsAre(Area{0, 2 * MiB, '+'}, Area{2 * MiB, 2 * MiB, '?'}));
}

TEST(RunTest, FailedSavesEndTheRun) {
  struct Case {
    const char* what;
    int fail_at;
    bool cancel;
    std::size_t want_saves;
    bool want_interrupted;
  };
  const std::vector<Case> cases = {
      // With a save after every read: 4 during the copy pass, then one after
      // each of the 4 passes, then the last one.
      {"a save during a pass: no save after it", 1, false, 1, false},
      {"the save after the copy pass", 5, false, 5, false},
      {"the save after all passes", 9, false, 9, false},
      {"the save after a cancellation", 4, true, 4, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig(4 * MiB, {}, MiB);
    rig.fail_save_at = c.fail_at;
    std::stop_source stop;
    if (c.cancel) {
      rig.source.OnRead([&](std::int64_t off, std::int64_t) {
        if (off == 2 * MiB) stop.request_stop();
      });
    }
    Config cfg;
    cfg.SaveEvery = seconds(1);
    auto [res, err] = rig.Run(cfg, base::Context(stop.get_token()));
    ASSERT_TRUE(res);
    ASSERT_TRUE(err);
    EXPECT_EQ(err->Message(), "saving the map: disk full");
    EXPECT_EQ(rig.saves.size(), c.want_saves);
    EXPECT_EQ(res->Interrupted, c.want_interrupted);
    // The result is the map that the last save which held wrote (the new
    // map, which the caller saved, before the first), never one that says
    // more, and it says that the save failed.
    const Map held = c.fail_at > 1 ? rig.saves[static_cast<std::size_t>(c.fail_at) - 2] : NewMap(4 * MiB);
    EXPECT_EQ(res->Rescued, held.Total({kRescued}));
    EXPECT_EQ(res->Pending, held.Total({kUntried, kFailed}));
    EXPECT_TRUE(res->SaveFailed);
    EXPECT_FALSE(res->Complete());
    EXPECT_EQ(res->Verdict().first, health::BAD);
  }
}

// After a store of the image failed, the map is saved once more; when that
// save fails too (a full disk refuses both), both failures are said, and the
// result is the map saved before.
TEST(RunTest, ASaveThatFailsAfterAFailedStoreIsSaid) {
  Rig rig(4 * MiB);
  Fault f = Fault::Bad(2 * MiB + 4096, 512);
  f.on_write = platterly::testing::WriteEffect::kFail;
  rig.image.AddFault(f);
  rig.fail_save_at = 1;
  auto [res, err] = rig.Run({});
  ASSERT_TRUE(res);
  ASSERT_TRUE(err);
  EXPECT_EQ(err->Message(),
            "writing the image: write /dev/fault: input/output error\nsaving the map: disk full");
  EXPECT_TRUE(err->Is(ErrWriteImage));
  EXPECT_EQ(res->Rescued, 0);
  EXPECT_EQ(res->Pending, 4 * MiB);
  EXPECT_TRUE(res->SaveFailed);
  EXPECT_EQ(res->Verdict().first, health::BAD);
}

// A store of the image or a save of the map that fails says what the
// folder did, and the verdict is the way on from the image and the map as
// last saved, which the result counts and which fit together: go on there
// once the folder takes them again, or from a copy of both on a healthy
// disk; a new rescue elsewhere only when nothing was saved. With a save
// after every 1 MiB read, the store of the third read fails.
TEST(RunTest, AFailedStoreOrSaveGivesTheWayOnFromTheSavedMap) {
  const std::string full = "the folder's disk is full – make room on it and run the same command to continue";
  const std::string read_only =
      "the folder has become read-only – make it writable again and run the same command to continue, or copy "
      "the image and its map together to a folder on a healthy disk and continue the rescue there";
  const std::string read_only_nothing =
      "the folder has become read-only – make it writable again and run the same command to continue, or run "
      "the rescue again into a folder on a healthy disk";
  const std::string copy =
      "the folder failed to take the image and its map – copy both together to a folder on a healthy disk "
      "and continue the rescue there";
  const std::string again =
      "the image and map could not be saved – run the rescue again into a folder on a healthy disk";
  struct Case {
    const char* what;
    int write_errno;  // 0: every store holds
    int fail_save_at;  // 0: every save holds
    int save_errno;
    bool replaced;
    std::size_t counted;  // the save whose map the result counts (from 1; 0: the map given)
    bool save_failed;
    FolderTrouble folder;
    const std::string& verdict;
  };
  const Case cases[] = {
      {"the store fails for want of room, the save after it holds", ENOSPC, 0, 0, false, 3, false,
       FolderTrouble::kFull, full},
      {"the store and the save after it fail for want of room", ENOSPC, 3, ENOSPC, false, 2, true,
       FolderTrouble::kFull, full},
      {"a quota is a full folder too", EDQUOT, 3, EDQUOT, false, 2, true, FolderTrouble::kFull, full},
      {"a save during a pass finds the folder read-only", 0, 2, EROFS, false, 1, true,
       FolderTrouble::kReadOnly, read_only},
      {"a failing disk fails a save during a pass", 0, 3, EIO, false, 2, true, FolderTrouble::kOther, copy},
      {"the first failure names the cause", EIO, 3, ENOSPC, false, 2, true, FolderTrouble::kOther, copy},
      {"nothing was saved before the failure", 0, 1, EIO, false, 0, true, FolderTrouble::kOther, again},
      {"nothing was saved before the folder turned read-only", 0, 1, EROFS, false, 0, true,
       FolderTrouble::kReadOnly, read_only_nothing},
      {"only the folder's flush after the new map failed", 0, 2, EIO, true, 2, true, FolderTrouble::kOther,
       copy},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig(4 * MiB, {}, MiB);
    if (c.write_errno != 0) {
      Fault f = Fault::Bad(2 * MiB + 4096, 512, c.write_errno);
      f.on_write = platterly::testing::WriteEffect::kFail;
      rig.image.AddFault(f);
    }
    rig.fail_save_at = c.fail_save_at;
    rig.save_errno = c.save_errno;
    rig.save_replaced = c.replaced;
    Config cfg;
    cfg.SaveEvery = seconds(1);
    auto [res, err] = rig.Run(cfg);
    ASSERT_TRUE(res);
    ASSERT_TRUE(err);
    const Map counted = c.counted == 0 ? NewMap(4 * MiB) : rig.saves.at(c.counted - 1);
    EXPECT_EQ(res->Rescued, counted.Total({kRescued}));
    EXPECT_EQ(res->Pending, counted.Total({kUntried, kFailed}));
    EXPECT_EQ(res->SaveFailed, c.save_failed);
    EXPECT_EQ(res->Folder, c.folder);
    EXPECT_FALSE(res->Complete());
    EXPECT_EQ(res->Verdict(), std::make_pair(health::BAD, c.verdict));
  }
}

// The disk went away and the save after it failed: the verdict gives both
// ways on in one sentence, the folder's by its cause and by what the map
// as last saved holds, and the error says both failures.
TEST(RunTest, ADiskGoneAndAFolderFailedGiveBothWaysOn) {
  using platterly::testing::Departure;
  const std::string full =
      "sdb went away during the rescue and the folder's disk is full – reconnect it, then make room on the "
      "folder's disk and run the same command to continue";
  const std::string read_only =
      "sdb went away during the rescue and the folder has become read-only – reconnect it, then make the folder "
      "writable again and run the same command to continue, or copy the image and its map together to a folder "
      "on a healthy disk and continue the rescue there";
  const std::string read_only_nothing =
      "sdb went away during the rescue and the folder has become read-only – reconnect it, then make the folder "
      "writable again and run the same command to continue, or run the rescue again into a folder on a healthy "
      "disk";
  const std::string copy =
      "sdb went away during the rescue and the folder failed to take the image and its map – reconnect it, then "
      "copy both together to a folder on a healthy disk and continue the rescue there";
  const std::string again =
      "sdb went away during the rescue and the image and map could not be saved – reconnect it, then run the "
      "rescue again into a folder on a healthy disk";
  struct Case {
    const char* what;
    int leave_at;  // the read (from 1) at which the disk goes
    int save_errno;
    bool replaced;
    FolderTrouble folder;
    const std::string& verdict;
  };
  // 1 MiB/s and a save every second: the saves before the departure at
  // read 3 hold 2 MiB; at read 1 none was made.
  const Case cases[] = {
      {"full", 3, ENOSPC, false, FolderTrouble::kFull, full},
      {"full, nothing kept: room all the same", 1, ENOSPC, false, FolderTrouble::kFull, full},
      {"read-only", 3, EROFS, false, FolderTrouble::kReadOnly, read_only},
      {"read-only, nothing kept", 1, EROFS, false, FolderTrouble::kReadOnly, read_only_nothing},
      {"a failing folder", 3, EIO, false, FolderTrouble::kOther, copy},
      {"a failing folder, nothing kept", 1, EIO, false, FolderTrouble::kOther, again},
      {"only the folder's flush after the new map failed", 3, EIO, true, FolderTrouble::kOther, copy},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig(4 * MiB, {}, MiB);
    rig.save_errno = c.save_errno;
    rig.save_replaced = c.replaced;
    int n = 0;
    rig.source.OnRead([&](std::int64_t, std::int64_t) {
      if (++n != c.leave_at) return;
      rig.source.Leave(Departure::kDeleted);
      rig.fail_save_at = static_cast<int>(rig.saves.size()) + 1;  // the save after the departure
    });
    Config cfg;
    cfg.SaveEvery = seconds(1);
    auto [res, err] = rig.Run(cfg);
    ASSERT_TRUE(res);
    ASSERT_TRUE(err);
    EXPECT_TRUE(err->Is(system::ErrGone)) << err->Message();
    EXPECT_NE(err->Message().find("\nsaving the map: "), std::string::npos) << err->Message();
    EXPECT_TRUE(res->Gone);
    EXPECT_TRUE(res->SaveFailed);
    EXPECT_EQ(res->Folder, c.folder);
    EXPECT_FALSE(res->Complete());
    EXPECT_EQ(res->Verdict("sdb"), std::make_pair(health::BAD, c.verdict));
  }
}

// A continued run proves its folder before it reads: the map as given is
// saved, and when that fails the result is that of a run that read
// nothing and whose save failed, with the folder's way on by its cause.
TEST(RunTest, ProvingTheFolderSavesTheMapAsGiven) {
  Map kept = NewMap(4 * MiB);
  kept.Set(0, MiB, kRescued);
  kept.Set(MiB, 512, kBad);
  kept.Phase = kReverse;
  struct Case {
    const char* what;
    const Map& m;
    int save_errno;  // 0: the save holds
    FolderTrouble folder;
    const char* verdict;
  };
  const Map nothing = NewMap(4 * MiB);
  const Case cases[] = {
      {"a folder that takes the map", kept, 0, FolderTrouble::kNone, ""},
      {"a full folder", kept, ENOSPC, FolderTrouble::kFull,
       "the folder's disk is full – make room on it and run the same command to continue"},
      {"a read-only folder", kept, EROFS, FolderTrouble::kReadOnly,
       "the folder has become read-only – make it writable again and run the same command to continue, or copy "
       "the image and its map together to a folder on a healthy disk and continue the rescue there"},
      {"a failing folder", kept, EIO, FolderTrouble::kOther,
       "the folder failed to take the image and its map – copy both together to a folder on a healthy disk and "
       "continue the rescue there"},
      {"a failing folder with nothing in the map", nothing, EIO, FolderTrouble::kOther,
       "the image and map could not be saved – run the rescue again into a folder on a healthy disk"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> saved;
    auto failed = Prove(c.m, [&](const Map& m) -> base::Result<void> {
      saved.push_back(m.Text("v"));
      if (c.save_errno == 0) return base::Ok();
      return base::Fail(base::Errorf("saving the map: {}", base::PathError("write", "/x/disk.img.map.tmp",
                                                                          c.save_errno)));
    });
    EXPECT_THAT(saved, ElementsAre(c.m.Text("v")));
    if (c.save_errno == 0) {
      EXPECT_FALSE(failed);
      continue;
    }
    ASSERT_TRUE(failed);
    const auto& [res, err] = *failed;
    EXPECT_EQ(err.FindCode(), std::error_code(c.save_errno, std::generic_category()));
    EXPECT_EQ(res.Size, 4 * MiB);
    EXPECT_EQ(res.Rescued, c.m.Total({kRescued}));
    EXPECT_EQ(res.Bad, c.m.Total({kBad}));
    EXPECT_EQ(res.Pending, c.m.Total({kUntried, kFailed, kTrimmed}));
    EXPECT_EQ(res.BadAreas, c.m.Find(kBad));
    EXPECT_EQ(res.Errors, 0);
    EXPECT_TRUE(res.SaveFailed);
    EXPECT_FALSE(res.Gone);
    EXPECT_FALSE(res.Interrupted);
    EXPECT_EQ(res.Folder, c.folder);
    EXPECT_EQ(res.Verdict(), std::make_pair(health::BAD, std::string(c.verdict)));
  }
}

// What one run showed the outside, each part as a short fingerprint
// (FNV-1a), so that a table can pin whole runs down.
struct Fingerprints {
  std::string result;  // readable
  std::string events, saves, image, transfers;
  bool operator==(const Fingerprints&) const = default;
};

std::ostream& operator<<(std::ostream& o, const Fingerprints& f) {
  return o << "{\"" << f.result << "\", \"" << f.events << "\", \"" << f.saves << "\", \"" << f.image
           << "\", \"" << f.transfers << "\"}";
}

// Bad, healing and slow sectors, small reads, retries and frequent saves on a
// clock that the reads move. The table was taken with each chunk stored in
// the image before the next was read; storing it while the next is read must
// not change the result, the progress, the saves (what and when), the image
// or the reads, also when the run is stopped or fails part-way. Only a store
// that fails shows: by then the chunk was reported rescued and more reads
// made (as many as the writer let pass before it got to the chunk), so the
// run ends with the events of the chunk and of those reads, and the reads
// (and the clock they moved) more; the result, the image and the saved maps
// stay the same.
TEST(RunTest, StoringBesideTheReadsChangesNothingThatShows) {
  const std::int64_t size = 3 * MiB + 4 * KiB;
  const std::vector<Fault> faults = {Fault::Bad(0, 512),
                                     Fault::Bad(200 * KiB, 3 * KiB, ENODATA),
                                     Fault::Healing(700 * KiB + 512, 512, 2),
                                     Fault::Slow(1 * MiB, 64 * KiB, std::chrono::milliseconds(900)),
                                     Fault::Bad(2 * MiB + 100 * KiB, 512),
                                     Fault::Bad(size - 1024, 1024)};
  struct Case {
    const char* what;
    int cancel_at_event;     // 0: never
    int cancel_at_read;      // 0: never
    std::int64_t unwritable;  // image offset whose write fails; -1: none
    int fail_save_at;        // 0: never
    Fingerprints want;
  };
  const std::int64_t chunk = 64 * KiB;
  const auto read_time = [&](std::int64_t bytes) {
    return std::chrono::nanoseconds(static_cast<std::int64_t>(static_cast<double>(bytes) * 1e9 / (4.0 * MiB)));
  };
  const Case cases[] = {
      {"every pass", 0, 0, -1, 0,
       {"rescued 3144704 bad 5120 pending 0 areas 4 errors 36 1676ms done -", "da8f964d3452fb27",
        "6ab254665ecf66aa", "ce9629f71cd614ef", "19ea23f733e01d25"}},
      {"stopped by the progress in the copy pass", 10, 0, -1, 0,
       {"rescued 458752 bad 0 pending 2691072 areas 0 errors 3 126ms stopped -", "1ec116a5d80357d4",
        "e79ce51e2d3dc847", "8d50f27d7e678255", "4ea02275e4aa8a0f"}},
      {"stopped by the progress in a later pass", 52, 0, -1, 0,
       {"rescued 2884608 bad 512 pending 264704 areas 1 errors 6 1613ms stopped -", "03fbb4ca400e9336",
        "65084b552bc1e468", "26b0a48c7e86065a", "154b24bdd509c09f"}},
      {"stopped during a read", 0, 17, -1, 0,
       {"rescued 917504 bad 0 pending 2232320 areas 0 errors 3 1135ms stopped -", "798b4296bfebb97f",
        "8dd8d1de8a106a18", "fec027bf4096ea7d", "a1c7c2356cdc2390"}},
      {"the image refuses a write", 0, 0, 1 * MiB + 64 * KiB, 0,
       {"rescued 720896 bad 0 pending 2428928 areas 0 errors 3 1104ms done writing the image: write /dev/fault: "
        "input/output error",
        "e8d493dd957fc4e6", "1b855eaaf8abece3", "344a4f6e09b5a96a", "5f8d1ca519335435"}},
      // The counts are those of the save before the one that failed.
      {"a save fails", 0, 0, -1, 3,
       {"rescued 2621440 bad 0 pending 528384 areas 0 errors 5 1613ms done saving the map: disk full",
        "7f66aaaae70c0907", "c4bac99c52dba00d", "7a5e55c3c6989af5", "d73abffb65f01dcc"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig(size, faults, 4.0 * MiB);
    if (c.unwritable >= 0) {
      Fault f = Fault::Bad(c.unwritable, 512);
      f.on_write = platterly::testing::WriteEffect::kFail;
      rig.image.AddFault(f);
    }
    rig.fail_save_at = c.fail_save_at;
    rig.source.SetRecord(true);
    std::stop_source stop;
    int reads = 0;
    rig.source.OnRead([&](std::int64_t, std::int64_t) {
      if (++reads == c.cancel_at_read) stop.request_stop();
    });
    std::vector<std::string> events;
    std::vector<std::int64_t> rescued, positions;
    int n = 0;
    rig.on_event = [&](const Event& e) {
      events.push_back(fmt::format("{} {} {} {} {} {} {:.3f} {} {} {}\n", e.Phase.Value(), e.Pos, e.Rescued, e.Bad,
                                   e.Pending, e.Size, e.Rate, e.ETA.count(), e.Errors, e.Map->Overview(40)));
      rescued.push_back(e.Rescued);
      positions.push_back(e.Pos);
      if (++n == c.cancel_at_event) stop.request_stop();
    };
    Config cfg;
    cfg.ReadLen = 64 * KiB;
    cfg.Retries = 2;
    cfg.SaveEvery = std::chrono::milliseconds(500);
    auto [res, err] = rig.Run(cfg, base::Context(stop.get_token()));
    ASSERT_TRUE(res);
    std::vector<testing::Access> transfers = rig.source.Log();
    auto elapsed = res->Elapsed;
    if (c.unwritable >= 0) {
      // The chunk that was not stored was reported, and more reads ran.
      const std::int64_t failed = c.unwritable / chunk * chunk;
      auto reported = std::find(positions.begin(), positions.end(), failed + chunk);
      ASSERT_NE(reported, positions.end());
      const auto first_extra = static_cast<std::size_t>(reported - positions.begin());
      EXPECT_EQ(rescued[first_extra], res->Rescued + chunk);
      events.resize(first_extra);
      auto read = std::find_if(transfers.begin(), transfers.end(),
                               [&](const testing::Access& a) { return a.offset == failed; });
      ASSERT_NE(read, transfers.end());
      std::chrono::nanoseconds later{};
      for (auto it = read + 1; it != transfers.end(); ++it) later += read_time(it->done);
      transfers.erase(read + 1, transfers.end());
      elapsed -= later;
      ASSERT_FALSE(rig.save_times.empty());
      rig.save_times.back() -= later;
    }
    Fingerprints got;
    got.result = fmt::format("rescued {} bad {} pending {} areas {} errors {} {}ms {} {}", res->Rescued, res->Bad,
                             res->Pending, res->BadAreas.size(), res->Errors,
                             std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count(),
                             res->Interrupted ? "stopped" : "done", err ? err->Message() : "-");
    std::string all_events;
    for (const auto& e : events) all_events += e;
    got.events = Fnv(all_events);
    std::string saves;
    for (std::size_t i = 0; i < rig.saves.size(); ++i) {
      saves += fmt::format("{}\n{}", rig.save_times[i].time_since_epoch().count(), rig.saves[i].Text("v"));
    }
    got.saves = Fnv(saves);
    got.image = Fnv(rig.image.Data());
    std::string log;
    for (const auto& a : transfers) log += fmt::format("{} {} {} {}\n", a.offset, a.length, a.done, a.failed);
    got.transfers = Fnv(log);
    EXPECT_EQ(got, c.want);
  }
}

TEST(RunTest, InvalidConfigurationReadsNothing) {
  struct Case {
    const char* what;
    std::int64_t size;
    Config cfg;
    std::string want;
  };
  auto cfg = [](std::int64_t bs, std::int64_t rl = 0, int retries = 0, std::int64_t skip = 0) {
    Config c;
    c.BlockSize = bs;
    c.ReadLen = rl;
    c.Retries = retries;
    c.MaxSkip = skip;
    return c;
  };
  const std::vector<Case> cases = {
      {"block size 3000", MiB, cfg(3000), "invalid block size 3000"},
      {"block size 0", MiB, cfg(0), "invalid block size 0"},
      {"negative block size", MiB, cfg(-512), "invalid block size -512"},
      {"disk size not a multiple", MiB + 100, cfg(512),
       "the disk size 1048676 is not a multiple of the block size 512"},
      {"disk smaller than a block", 512, cfg(4096),
       "the disk size 512 is not a multiple of the block size 4096"},
      {"read length not a multiple", MiB, cfg(4096, 6000),
       "read length 6000 is not a multiple of the block size"},
      {"negative read length", MiB, cfg(512, -512),
       "read length -512 is not a multiple of the block size"},
      {"101 retries", MiB, cfg(512, 0, 101), "retries must be between 0 and 100"},
      {"negative retries", MiB, cfg(512, 0, -1), "retries must be between 0 and 100"},
      {"negative skip", MiB, cfg(512, 0, 0, -1), "the maximum skip must not be negative"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig(c.size);
    auto [res, err] = rescue::Run({}, rig.source, rig.image, rig.m, rig.clock.Func(), nullptr,
                                  nullptr, c.cfg);
    EXPECT_FALSE(res);
    ASSERT_TRUE(err);
    EXPECT_EQ(err->Message(), c.want);
    EXPECT_EQ(rig.source.Reads(), 0);
  }
}

TEST(RunTest, BlocksLargerThanTheDefaultReadLength) {
  Rig rig(8 * MiB, {Fault::Bad(3 * MiB, 512)});
  Config cfg;
  cfg.BlockSize = 2 * MiB;
  auto [res, err] = rig.Run(cfg);
  ASSERT_FALSE(err);
  EXPECT_THAT(rig.m.Areas, ElementsAre(Area{0, 2 * MiB, '+'}, Area{2 * MiB, 2 * MiB, '-'},
                                       Area{4 * MiB, 4 * MiB, '+'}));
}

TEST(RunTest, ContinuesAFinishedMapWithoutReading) {
  Rig rig(2 * MiB);
  rig.m.Areas = {{0, 2 * MiB, '+'}};
  auto [res, err] = rig.Run({});
  ASSERT_FALSE(err);
  EXPECT_EQ(rig.source.Reads(), 0);
  EXPECT_TRUE(res->Complete());
  EXPECT_EQ(res->Verdict().first, health::GOOD);
}

}  // namespace
}  // namespace platterly::rescue
