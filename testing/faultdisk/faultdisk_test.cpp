/*
 * Pins down the exact byte counts, error texts and clock movements of the in-memory disk, and of a
 * second disk that charges reads in simulated time. Most tests build a small disk, fill it with a
 * pattern or a marker byte, run a few transfers and compare both the result and the stored bytes.
 * Table-driven tests make a fresh disk for each case, because transfers change the fault table and
 * the content. Where several transfers share one disk, their order is part of the test.
 */
#include "testing/faultdisk/faultdisk.h"
#include "testing/faultdisk/slowdisk.h"

#include <cstdlib>
#include <stop_token>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace platterly::testing {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// A buffer of n bytes holding v; tests choose v so that their own bytes stand out from the disk's
// content.
std::vector<std::uint8_t> Bytes(std::int64_t n, std::uint8_t v = 0) {
  return std::vector<std::uint8_t>(static_cast<std::size_t>(n), v);
}

// Leaves sector at 512 and the name at "/dev/fault"; the expected counts and messages below rely
// on both defaults.
FaultDisk Disk(std::int64_t size, std::vector<Fault> faults = {}, FakeClock* clock = nullptr) {
  FaultDiskOptions o;
  o.size = size;
  o.faults = std::move(faults);
  o.clock = clock;
  // Must stay a temporary in the return statement: the disk holds a mutex and can be neither
  // copied nor moved, so returning a named local would not compile.
  return FaultDisk(std::move(o));
}

// One read per case. Faults are given in bytes but reads stop at sectors: the bad byte at 4100
// ends the read at 4096, the start of its 512-byte sector.
TEST(FaultDiskTest, ReadsAsTheLinuxRawDeviceFails) {
  struct Case {
    const char* what;
    std::vector<Fault> faults;
    std::int64_t offset, length;
    std::int64_t want_n;
    std::string want_err;  // "" = none
    // Left empty for the EOF cases, which are then checked by message alone.
    std::errc want_code{};
  };
  const std::vector<Case> cases = {
      {"clean read", {}, 0, 8192, 8192, ""},
      {"bad sector stops the read at its start (EIO)", {Fault::Bad(4096, 512)}, 0, 8192, 4096,
       "read /dev/fault: input/output error", std::errc::io_error},
      {"ENODATA as NVMe reports it", {Fault::Bad(1024, 512, ENODATA)}, 0, 4096, 1024,
       "read /dev/fault: no data available", std::errc::no_message_available},
      {"read starting on the bad sector returns nothing", {Fault::Bad(4096, 512)}, 4096, 4096, 0,
       "read /dev/fault: input/output error", std::errc::io_error},
      {"bad byte inside a sector fails the whole sector", {Fault::Bad(4100, 1)}, 0, 8192, 4096,
       "read /dev/fault: input/output error", std::errc::io_error},
      {"the first of two bad areas decides", {Fault::Bad(6144, 512, ENODATA), Fault::Bad(2048, 512)},
       0, 8192, 2048, "read /dev/fault: input/output error", std::errc::io_error},
      {"bad area just past the read is not touched", {Fault::Bad(8192, 512)}, 0, 8192, 8192, ""},
      {"slow sectors still read", {Fault::Slow(0, 512, seconds(1))}, 0, 4096, 4096, ""},
      {"read past the end gives the bytes up to it and EOF", {}, 16384 - 1024, 4096, 1024, "EOF"},
      {"read at the end gives EOF", {}, 16384, 512, 0, "EOF"},
      {"negative offset", {}, -512, 512, 0, "read /dev/fault: invalid argument",
       std::errc::invalid_argument},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FaultDisk d = Disk(16384, c.faults);
    // A view of the disk's own storage, not a copy; reads do not change it, so it can serve as the
    // expected content.
    auto data = d.Fill(7);
    // The marker shows which bytes the read wrote; the last loop looks for it beyond the returned
    // count.
    auto buf = Bytes(c.length, 0xEE);
    auto r = d.ReadAt(buf, c.offset);
    EXPECT_EQ(r.n, c.want_n);
    if (c.want_err.empty()) {
      EXPECT_FALSE(r.err) << r.err->Message();
    } else {
      ASSERT_TRUE(r.err);
      EXPECT_EQ(r.err->Message(), c.want_err);
      if (c.want_code != std::errc{}) {
        EXPECT_TRUE(r.err->Is(c.want_code));
      }
    }
    // Skips the negative offset, which would put the start of the comparison before the data.
    if (c.offset >= 0 && r.n > 0) {
      EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + r.n, data.begin() + c.offset));
    }
    // Bytes past the count are not touched.
    for (std::int64_t i = r.n; i < c.length; ++i) ASSERT_EQ(buf[i], 0xEE) << i;
  }
}

// The count goes 2, 1, 0 and then the range reads normally. Three of the five reads fail: one at
// the bad sector and two at the healing one.
TEST(FaultDiskTest, HealingSectorFailsTheGivenNumberOfReads) {
  FaultDisk d = Disk(8192, {Fault::Healing(1024, 512, 2), Fault::Bad(4096, 512)});
  d.Fill(1);
  auto buf = Bytes(512);
  // A read stopped by the bad sector earlier does not count for the healing one.
  auto far = Bytes(4096);
  // Starts on the bad sector, so it stops with nothing read and the count stays at 2.
  EXPECT_EQ(d.ReadAt(far, 4096).n, 0);
  EXPECT_TRUE(d.ReadAt(buf, 1024).err);
  auto wide = Bytes(2048);
  // Stops at 1024, and the sector there overlaps the healing range, so the count drops from 1 to
  // 0.
  auto r = d.ReadAt(wide, 0);  // reaches it: second failure
  EXPECT_EQ(r.n, 1024);
  EXPECT_TRUE(r.err);
  EXPECT_FALSE(d.ReadAt(buf, 1024).err);
  EXPECT_FALSE(d.ReadAt(buf, 1024).err);
  EXPECT_EQ(d.Reads(), 5);
  EXPECT_EQ(d.FailedReads(), 3);
}

// Times add up over the test, so each expectation includes the steps before it.
TEST(FaultDiskTest, SlowSectorsAndSpeedMoveTheFakeClock) {
  FakeClock clock;
  const auto t0 = clock.Now();
  FaultDiskOptions o;
  o.size = 1 << 20;
  o.clock = &clock;
  o.bytes_per_second = 1 << 20;  // 1 MiB/s: 512 KiB take 0.5 s
  o.faults = {Fault::Slow(4096, 512, seconds(3))};
  FaultDisk d(std::move(o));
  auto buf = Bytes(512 << 10);
  ASSERT_FALSE(d.ReadAt(buf, 0).err);  // touches the slow sector
  // 3 s for the slow sector plus 0.5 s for 512 KiB.
  EXPECT_EQ(clock.Now() - t0, milliseconds(3500));
  ASSERT_FALSE(d.ReadAt(buf, 512 << 10).err);  // does not
  EXPECT_EQ(clock.Now() - t0, milliseconds(4000));
  ASSERT_FALSE(d.WriteAt(buf, 0).err);  // writes are not slowed by the sector
  // The write covers the slow range at 4096, yet adds only its 0.5 s of transfer.
  EXPECT_EQ(clock.Now() - t0, milliseconds(4500));
}

// The disk claims 64 KiB and stores 16 KiB, so claimed offsets 16 KiB apart share the same stored
// byte.
TEST(FaultDiskTest, WrappingStickOverwritesItsStart) {
  FaultDiskOptions o;
  o.size = 64 << 10;
  o.real_size = 16 << 10;
  FaultDisk d(std::move(o));
  auto a = Bytes(4096, 0xAA), b = Bytes(4096, 0xBB);
  ASSERT_FALSE(d.WriteAt(a, 4096).err);
  // 20480 mod 16384 is 4096, the place where a was written.
  ASSERT_FALSE(d.WriteAt(b, (16 << 10) + 4096).err);  // lands on a
  auto got = Bytes(4096);
  ASSERT_FALSE(d.ReadAt(got, 4096).err);
  EXPECT_EQ(got, b);
  // 53248 mod 16384 is 4096 again, so a third address shows the same bytes.
  ASSERT_FALSE(d.ReadAt(got, (48 << 10) + 4096).err);
  EXPECT_EQ(got, b);
  // A transfer across the real end wraps in the middle.
  auto c = Bytes(8192, 0xCC);
  // Covers 12288 to 20480: the first 4096 bytes fill the end of the store and the other 4096 land
  // at 0.
  ASSERT_FALSE(d.WriteAt(c, (16 << 10) - 4096).err);
  EXPECT_EQ(d.Data()[0], 0xCC);
  EXPECT_EQ(d.Data()[4095], 0xCC);
  // The first byte after the wrapped part, still from b; it would be 0xCC if the wrap went too
  // far.
  EXPECT_EQ(d.Data()[4096], 0xBB);
}

// The limbo ranges overlap on purpose: the write must skip both as one stretch and resume at
// 10240, where the second ends.
TEST(FaultDiskTest, LimboAcceptsWritesAndLosesThem) {
  FaultDisk d = Disk(16384, {Fault::Limbo(4096, 4096), Fault::Limbo(6144, 4096)});
  auto data = d.Fill(3);
  // A real copy is needed, because data shows the live storage that the write is about to change.
  std::vector<std::uint8_t> before(data.begin(), data.end());
  auto w = Bytes(16384, 0x55);
  auto r = d.WriteAt(w, 0);
  EXPECT_EQ(r.n, 16384);
  EXPECT_FALSE(r.err);
  for (std::int64_t i = 0; i < 16384; ++i) {
    const bool lost = i >= 4096 && i < 10240;  // the two overlapping ranges
    ASSERT_EQ(d.Data()[i], lost ? before[i] : 0x55) << i;
  }
}

// Each case writes over a bad area and then reads it back, since kRemap and kKeep give the same
// write result and differ only in the read.
TEST(FaultDiskTest, WritesOverBadSectors) {
  struct Case {
    const char* what;
    WriteEffect effect;
    // For kFail this is 2048, the start of the bad area; the others accept all 8192 bytes.
    std::int64_t want_n;
    bool want_write_err;
    bool want_read_err;  // reading the sector afterwards
  };
  const std::vector<Case> cases = {
      {"remap: the write succeeds and the sector reads again", WriteEffect::kRemap, 8192, false,
       false},
      {"fail: the write stops at the sector", WriteEffect::kFail, 2048, true, true},
      {"keep: the write succeeds, reads still fail", WriteEffect::kKeep, 8192, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fault f = Fault::Bad(2048, 1024);
    f.on_write = c.effect;
    FaultDisk d = Disk(16384, {f});
    auto w = Bytes(8192, 0x77);
    auto r = d.WriteAt(w, 0);
    EXPECT_EQ(r.n, c.want_n);
    EXPECT_EQ(static_cast<bool>(r.err), c.want_write_err);
    auto buf = Bytes(1024);
    EXPECT_EQ(static_cast<bool>(d.ReadAt(buf, 2048).err), c.want_read_err);
  }
  // A write over part of a bad area remaps only that part.
  FaultDisk d = Disk(16384, {Fault::Bad(2048, 2048)});
  auto w = Bytes(512, 1);
  // Writes 2560 to 3072 inside the bad area 2048 to 4096, leaving 512 bad bytes before it and 1024
  // after it.
  ASSERT_FALSE(d.WriteAt(w, 2560).err);
  auto faults = d.Faults();
  ASSERT_EQ(faults.size(), 2u);
  EXPECT_EQ(faults[0].pos, 2048);
  EXPECT_EQ(faults[0].size, 512);
  EXPECT_EQ(faults[1].pos, 3072);
  EXPECT_EQ(faults[1].size, 1024);
}

TEST(FaultDiskTest, WritePastTheEndAndMisalignedTransfers) {
  FaultDisk d = Disk(16384);
  auto w = Bytes(4096, 9);
  // Only 1024 of the 4096 bytes fit before the end. They are written and counted although the call
  // reports an error.
  auto r = d.WriteAt(w, 16384 - 1024);
  EXPECT_EQ(r.n, 1024);
  ASSERT_TRUE(r.err);
  EXPECT_EQ(r.err->Message(), "write /dev/fault: no space left on device");

  FaultDiskOptions o;
  o.size = 1 << 20;
  o.align = 4096;
  // Raised together with align, because length and offset are checked against sector and only the
  // buffer address against align.
  o.sector = 4096;
  FaultDisk strict(std::move(o));
  // The strict disk looks at the real address, so the buffer must start on a 4096-byte boundary; a
  // vector gives no such guarantee. The size is a multiple of the alignment, as aligned_alloc
  // expects.
  void* raw = std::aligned_alloc(4096, 3 * 4096);
  std::span<std::uint8_t> aligned(static_cast<std::uint8_t*>(raw), 3 * 4096);
  EXPECT_FALSE(strict.ReadAt(aligned.subspan(0, 8192), 4096).err);
  // Breaks one rule at a time: the address here, then the offset, then the length. The write after
  // them repeats the address case.
  EXPECT_TRUE(strict.ReadAt(aligned.subspan(512, 4096), 0).err->Is(std::errc::invalid_argument));
  EXPECT_TRUE(strict.ReadAt(aligned.subspan(0, 4096), 512).err->Is(std::errc::invalid_argument));
  EXPECT_TRUE(strict.ReadAt(aligned.subspan(0, 512), 0).err->Is(std::errc::invalid_argument));
  EXPECT_TRUE(strict.WriteAt(aligned.subspan(512, 4096), 0).err->Is(std::errc::invalid_argument));
  std::free(raw);
}

// A Result is true on success, so the second Close must come out false.
TEST(FaultDiskTest, CloseEndsTransfers) {
  FaultDisk d = Disk(4096);
  ASSERT_TRUE(d.Close());
  auto buf = Bytes(512);
  auto r = d.ReadAt(buf, 0);
  ASSERT_TRUE(r.err);
  EXPECT_EQ(r.err->Message(), "read /dev/fault: file already closed");
  EXPECT_TRUE(d.WriteAt(buf, 0).err);
  EXPECT_FALSE(d.Close());
}

// Each departure fails reads, writes and flushes as the guest's kernel
// failed them on an open descriptor, until the disk returns.
TEST(FaultDiskTest, ADiskThatLeavesFailsAsTheKernelFailsIt) {
  struct Case {
    // Each case runs a full round on one disk: leave, fail a read, a write and a sync, return,
    // then succeed at all three.
    const char* what;
    Departure how;
    std::string read_err, write_err;
  };
  const std::vector<Case> cases = {
      {"deleted", Departure::kDeleted, "EOF", "write /dev/fault: no space left on device"},
      {"set offline", Departure::kOffline, "read /dev/fault: input/output error",
       "write /dev/fault: input/output error"},
      {"no device", Departure::kNoDevice, "read /dev/fault: no such device",
       "write /dev/fault: no such device"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FaultDisk d = Disk(16384);
    // Non-zero, so that a stored write can be told from the zeros of a new disk.
    auto buf = Bytes(4096, 1);
    d.Leave(c.how);
    EXPECT_TRUE(d.Gone());
    // A deleted disk reports the plain end of data with 0 bytes, the same text as a read past the
    // end; Gone is what tells them apart.
    auto r = d.ReadAt(buf, 0);
    EXPECT_EQ(r.n, 0);
    ASSERT_TRUE(r.err);
    EXPECT_EQ(r.err->Message(), c.read_err);
    auto w = d.WriteAt(buf, 0);
    EXPECT_EQ(w.n, 0);
    ASSERT_TRUE(w.err);
    EXPECT_EQ(w.err->Message(), c.write_err);
    EXPECT_FALSE(d.Sync());
    d.Return();
    EXPECT_FALSE(d.Gone());
    // Runs before the read and the final check, because the failed write stored nothing; the 1
    // found at the end comes from this one.
    EXPECT_FALSE(d.WriteAt(buf, 0).err);
    EXPECT_FALSE(d.ReadAt(buf, 0).err);
    EXPECT_TRUE(d.Sync());
    EXPECT_EQ(d.Data()[0], 1);
  }
}

// Hooks get what was asked for, while the log also holds what was done; the read that stops at
// 1024 shows the difference.
TEST(FaultDiskTest, LogAndHooks) {
  FaultDisk d = Disk(16384, {Fault::Bad(1024, 512)});
  std::vector<std::int64_t> seen, written;
  int syncs = 0;
  // Adding offset and length lets one number check both arguments.
  d.OnRead([&](std::int64_t off, std::int64_t len) { seen.push_back(off + len); });
  d.OnWrite([&](std::int64_t off, std::int64_t len) { written.push_back(off + len); });
  d.OnSync([&] { ++syncs; });
  d.SetRecord(true);
  auto buf = Bytes(4096);
  d.ReadAt(buf, 0);
  d.WriteAt(buf, 8192);
  // A copy of the log, taken before the sync; Sync makes no log entry in either case.
  auto log = d.Log();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_FALSE(log[0].write);
  EXPECT_EQ(log[0].done, 1024);
  EXPECT_TRUE(log[0].failed);
  EXPECT_TRUE(log[1].write);
  EXPECT_EQ(log[1].offset, 8192);
  EXPECT_FALSE(log[1].failed);
  // 0 + 4096: the hook runs before the outcome is known, so it sees the full length although only
  // 1024 bytes arrive.
  EXPECT_EQ(seen, std::vector<std::int64_t>{4096});
  EXPECT_EQ(written, std::vector<std::int64_t>{12288});
  EXPECT_TRUE(d.Sync());
  EXPECT_EQ(syncs, 1);
}

// A good map first, then maps that must each be refused with an exact message. The line numbers in
// those messages include comment lines.
TEST(FaultDiskTest, BadAreasFromADdrescueMap) {
  const std::string map =
      "# Mapfile. Created by GNU ddrescue version 1.27\n"
      "# current_pos  current_status  current_pass\n"
      "0x00001000     +               1\n"
      "#      pos        size  status\n"
      "0x00000000  0x00000400  +\n"
      "0x00000400  0x00000200  -\n"
      "0x00000600  0x00000200  /\n"
      "0x00000800  0x00001800  +\n"
      "0x00002000  0x00002000  ?\n";
  FaultDiskOptions o;
  auto d = FaultDisk::FromMap(map, o, ENODATA);
  ASSERT_TRUE(d) << d.error().Message();
  // The size was left at 0, so it comes from the end of the last area, 0x2000 + 0x2000.
  EXPECT_EQ((*d)->Size(), 0x4000);
  auto faults = (*d)->Faults();
  ASSERT_EQ(faults.size(), 2u);
  EXPECT_EQ(faults[0].pos, 0x400);  // "-" and "/" merged
  EXPECT_EQ(faults[0].size, 0x400);
  EXPECT_EQ(faults[0].errnum, ENODATA);
  EXPECT_EQ(faults[1].pos, 0x2000);
  EXPECT_EQ(faults[1].size, 0x2000);

  struct Bad {
    const char* what;
    std::string text;
    // At 0 the map decides the size; the one case with 0x400 sets a disk of 1024 bytes against a
    // map of 512.
    std::int64_t size;
    std::string want;
  };
  const std::vector<Bad> bad = {
      {"area does not follow", "0 +\n0 0x200 +\n0x400 0x200 -\n", 0,
       "mapfile line 3: area at 0x400, expected 0x200"},
      {"unknown status", "0 +\n0 0x200 x\n", 0, "mapfile line 2: invalid area"},
      {"no status line fields", "# c\n0\n", 0, "mapfile line 2: invalid status line"},
      {"map of another size", "0 +\n0 0x200 +\n", 0x400,
       "mapfile covers 512 bytes, the disk has 1024"},
      {"empty map", "", 0, "mapfile covers 0 bytes, the disk has 0"},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.what);
    FaultDiskOptions bo;
    bo.size = b.size;
    auto r = FaultDisk::FromMap(b.text, bo);
    // All of these must come back as errors; the empty map in particular must not reach the
    // constructor, which aborts on a size of 0.
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Message(), b.want);
  }
}

TEST(FakeClockTest, MovesOnlyWhenTold) {
  FakeClock clock;
  // Refers to clock instead of copying it, so the later calls see each move.
  auto now = clock.Func();
  const auto t0 = now();
  EXPECT_EQ(now(), t0);
  clock.Advance(seconds(30));
  EXPECT_EQ(now() - t0, seconds(30));
  ASSERT_TRUE(clock.Sleep(base::Context(), seconds(5)));
  EXPECT_EQ(now() - t0, seconds(35));
  // A stop requested beforehand makes the context count as ended, so Sleep must fail and leave the
  // clock at 35 s.
  std::stop_source stop;
  stop.request_stop();
  EXPECT_FALSE(clock.Sleep(base::Context(stop.get_token()), seconds(5)));
  EXPECT_EQ(now() - t0, seconds(35));
}

// The failing disk in simulated time charges a read by what it reaches
// first: an unreadable sector, then a slow area, else the device's speed.
TEST(SimulatedDiskTest, ChargesEachReadAndCountsReadableBytesOnce) {
  // 1 MiB in 512-byte sectors, with bytes 4096 to 5120 unreadable and 65536 to 73728 slow.
  SlowLayout l{"test", 1 << 20, 512, {{4096, 1024}}, {{65536, 8192}}};
  ReadCosts costs;
  // Only the speed and the time per read are set here. The 1.5 s expected for a failed read and
  // the 0.3 s for a slow one are not, so changing them elsewhere breaks the cases below.
  costs.bytes_per_second = 1 << 20;
  costs.seconds_per_read = 0.5;
  struct Case {
    const char* what;
    std::int64_t offset, len;
    double want_seconds;
    bool want_failed;
  };
  // The cases sit on the borders: reads ending exactly at 4096 or 65536 do not touch the area
  // there, while 65024 + 1024 reaches 512 bytes into the slow one. The last case asks for 4096
  // bytes but is charged for the 512 that exist.
  const Case cases[] = {
      {"readable", 0, 4096, 0.5 + 4096.0 / (1 << 20), false},
      {"reaches an unreadable sector", 0, 8192, 1.5, true},
      {"its last sector", 4608, 512, 1.5, true},
      {"ends before it", 3584, 512, 0.5 + 512.0 / (1 << 20), false},
      {"touches the slow area", 65024, 1024, 0.3, false},
      {"ends where it begins", 64512, 1024, 0.5 + 1024.0 / (1 << 20), false},
      {"past the end: the bytes up to it", (1 << 20) - 512, 4096, 0.5 + 512.0 / (1 << 20), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ReadCharge got = Charge(l, costs, c.offset, c.len);
    EXPECT_DOUBLE_EQ(got.seconds, c.want_seconds);
    EXPECT_EQ(got.failed, c.want_failed);
  }

  SimulatedDisk disk(l, costs);
  // Filled with 0xff so that the zero checked later must have been written by the read.
  std::vector<std::uint8_t> buf(8192, 0xff);
  auto r = disk.ReadAt(buf, 0);
  EXPECT_EQ(r.n, 0);
  ASSERT_TRUE(r.err);
  EXPECT_TRUE(r.err->Is(std::errc::io_error));
  r = disk.ReadAt(std::span(buf).first(4096), 0);
  EXPECT_EQ(r.n, 4096);
  EXPECT_FALSE(r.err);
  EXPECT_EQ(buf[0], 0);
  r = disk.ReadAt(std::span(buf).first(4096), 0);  // again: no new bytes
  // One failed read and two good ones: 1.5 + 2 * 0.50390625 = 2.5078125 s. The repeated read costs
  // time although it brings no new bytes.
  EXPECT_DOUBLE_EQ(disk.Seconds(), 1.5 + 2 * (0.5 + 4096.0 / (1 << 20)));
  const ReadTimeline& tl = disk.Timeline();
  EXPECT_EQ(tl.Reads(), 3);
  EXPECT_EQ(tl.FailedReads(), 1);
  EXPECT_EQ(tl.Got(), 4096);
  // The share held by the first 4096 bytes is reached at the end of the second read, 2.00390625 s;
  // the repeat does not move that moment.
  EXPECT_DOUBLE_EQ(tl.TimeTo(4096.0 / l.ReadableBytes()), 1.5 + 0.5 + 4096.0 / (1 << 20));
  // A share that was not reached is reported as a negative time.
  EXPECT_LT(tl.TimeTo(0.99), 0);  // never
}

}  // namespace
}  // namespace platterly::testing
