// The bench command in both forms: on a fault disk and a counting test file
// that move a fake clock, and once on a loop device with a mounted file
// system through the Linux layer's path-level functions (root only).
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <stop_token>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "capacity/loop_device.h"
#include "cli/app.h"
#include "cli/bench.h"
#include "cli/jobfakes_test.h"
#include "linux/rawdev.h"
#include "linux/system.h"

namespace platterly::cli {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::Events;
using testing::FakeClock;
using testing::Fault;
using testing::FaultDisk;
using testing::FaultDiskOptions;

constexpr std::int64_t kMiB = std::int64_t{1} << 20;
constexpr std::int64_t kGiB = std::int64_t{1} << 30;

// A test file that keeps nothing: writes move the clock by their size over
// its speed. Close (which removes the file) counts and may fail.
class FakeScratch : public system::RawWritable {
 public:
  // Kept outside the file object because runBench owns that object and destroys it before
  // returning; the test reads the counts afterwards.
  struct Log {
    int closes = 0;
    std::int64_t written = 0;
    std::optional<base::Error> close_error;
  };
  FakeScratch(FakeClock& clock, double speed, Log& log) : clock_(clock), speed_(speed), log_(log) {}

  base::Result<void> Close() override {
    // Counted before the error is looked at, so a Close that fails still shows as one call.
    ++log_.closes;
    if (log_.close_error) return base::Fail(*log_.close_error);
    return base::Ok();
  }
  // Reports a full read but leaves the buffer untouched and the clock where it is.
  system::IOResult ReadAt(std::span<std::uint8_t> buf, std::int64_t) override {
    return {static_cast<std::int64_t>(buf.size()), std::nullopt};
  }
  system::IOResult WriteAt(std::span<const std::uint8_t> buf, std::int64_t) override {
    // The benchmark measures time on this same clock, so without the advance a write test would
    // see no time pass at all.
    clock_.Advance(std::chrono::nanoseconds(static_cast<std::int64_t>(static_cast<double>(buf.size()) * 1e9 / speed_)));
    log_.written += static_cast<std::int64_t>(buf.size());
    return {static_cast<std::int64_t>(buf.size()), std::nullopt};
  }

 private:
  FakeClock& clock_;
  double speed_;
  Log& log_;
};

// The platform of the fake runs: raw devices from JobSystem, free space by
// path, and counting test files.
class BenchSystem : public testing::JobSystem {
 public:
  // Has to be set before CreateScratch, which dereferences it; BenchRig does so first thing.
  FakeClock* clock = nullptr;
  // A path that is missing here makes Location fail, which is how a test stages a volume whose
  // free space cannot be read.
  std::map<std::string, base::Result<system::Location>> free;
  std::vector<std::string> scratch_folders;
  std::optional<base::Error> scratch_error;
  FakeScratch::Log scratch;
  double scratch_speed = 4.096e8;  // 1 MiB in 2.56 ms, 4 KiB in 10 µs

  base::Result<std::unique_ptr<system::RawWritable>> CreateScratch(const std::string& folder) override {
    // Recorded before the error is returned, so a refused creation leaves its folder here too. An
    // empty list therefore means that no test file was even asked for.
    scratch_folders.push_back(folder);
    if (scratch_error) return base::Fail(*scratch_error);
    return std::unique_ptr<system::RawWritable>(std::make_unique<FakeScratch>(*clock, scratch_speed, scratch));
  }
  base::Result<system::Location> Location(const base::Context&, const std::string& path) override {
    auto it = free.find(path);
    if (it == free.end()) return base::Fail(base::Error("statfs " + path + ": no such file or directory"));
    return it->second;
  }
};

// Fills in the free space only, the one part of a location that benchPlace looks at.
system::Location Free(std::int64_t bytes) { return system::Location{.Disks = {}, .Free = bytes}; }

// A root engine with the USB 2.0 stick sdb of 8 MiB reading at 40 MB/s,
// its volume DATA at /media/data with 1 GiB free.
struct BenchRig {
  testing::Harness h;
  FakeClock clock;
  std::shared_ptr<BenchSystem> sys = std::make_shared<BenchSystem>();
  std::shared_ptr<FaultDisk> disk;
  disk::Disk d;

  explicit BenchRig(std::vector<Fault> faults = {}) {
    // The App, the fault disk and the test file share this clock. Time moves with the simulated
    // transfers, which makes speeds and latencies exact and lets a one-second test finish quickly.
    sys->clock = &clock;
    h.app.Sys = sys;
    h.app.Euid = 0;
    h.app.Now = clock.Func();
    d = testing::MakeDisk("sdb", "Stick", false);
    d.Size = 8 * kMiB;  // small: the fault disk keeps every byte
    d.Protocol = "USB";
    d.USB = disk::USB{.Vendor = "Generic", .Product = "Flash Disk", .Speed = 2};
    // The system gets a copy of d. A test that changes d afterwards has to store it here again
    // before the command can see the change.
    sys->disks = {testing::MakeDisk("sda", "System"), d};
    FaultDiskOptions o;
    o.size = d.Size;
    o.clock = &clock;
    o.bytes_per_second = 40e6;  // 1 MiB in 26.2144 ms, 4 KiB in 102.4 µs
    o.name = "/dev/sdb";
    o.faults = std::move(faults);
    // Shared between the rig and the system, so a test can add faults before the run and count
    // writes after it.
    disk = std::make_shared<FaultDisk>(o);
    sys->raw["sdb"] = disk;
    sys->volumes["sdb"] = {disk::Volume{.ID = "sdb1", .Name = "DATA", .MountPoint = "/media/data"}};
    sys->free["/media/data"] = Free(kGiB);
  }
  int Run(std::vector<std::string> args) { return h.Run(std::move(args)); }
  // For tests that bring a context they can cancel; the other form goes through the harness.
  int Run(const base::Context& ctx, std::vector<std::string> args) { return h.app.Main(ctx, args); }
  std::string out() const { return h.out.str(); }
  std::string err() const { return h.err.str(); }
};

TEST(BenchCommand, ReportOfAUSBStick) {
  BenchRig rig;
  ASSERT_EQ(rig.Run({"bench", "sdb", "-seconds", "1"}), 0) << rig.err();
  const std::string out = rig.out();
  EXPECT_TRUE(out.starts_with("━━ Benchmark sdb · Stick · 8.4 MB ━━")) << out;
  // The spaces after the sequential speeds are part of the expectation: the value is padded to 12
  // columns so that the IOPS of the random rows line up.
  EXPECT_THAT(out, HasSubstr(
      "\n  Reads run on the disk itself and never write; writes go to a test file that is removed\n"
      "  afterwards. One request at a time. Press Ctrl-C to stop.\n"
      "\n"
      "  Sequential read         40 MB/s     \n"
      "  Random read 4K          40 MB/s       9,765 IOPS  avg 0.10 ms\n"
      "  Sequential write        410 MB/s    \n"
      "  Random write 4K         410 MB/s      100,000 IOPS  avg 0.01 ms\n"
      "  Write tests             in a 268.4 MB test file on “DATA”, removed afterwards\n"
      "  Connection              limited by the USB 2.0 connection – a faster port or cable would make "
      "this drive faster\n"
      "\n"));
  EXPECT_TRUE(out.ends_with("drive faster\n\n")) << out;
  // The test file went to the volume and was removed; the disk was only read.
  EXPECT_THAT(rig.sys->scratch_folders, ElementsAre("/media/data"));
  EXPECT_EQ(rig.sys->scratch.closes, 1);
  EXPECT_GT(rig.sys->scratch.written, 0);
  // Checks the promise of the command: the disk itself gets no write, although both write tests
  // ran.
  EXPECT_EQ(rig.disk->Writes(), 0);
  EXPECT_EQ(rig.sys->opens, 1);
  EXPECT_EQ(rig.sys->closes, 1);
  EXPECT_EQ(rig.err(), "");  // no progress line reaches a file
}

TEST(BenchCommand, ProgressLineOnATerminal) {
  BenchRig rig;
  rig.h.app.StderrTTY = true;
  ASSERT_EQ(rig.Run({"bench", "sdb", "-seconds", "1", "-no-write"}), 0);
  const std::string err = rig.err();
  // The first read ends after 26.2 ms of a one-second test, 2.6 %, which is shown as 3 %.
  EXPECT_TRUE(err.starts_with("\r\x1b[K  Sequential read:   3 %  40 MB/s")) << err;
  EXPECT_THAT(err, HasSubstr("\r\x1b[K  Random read 4K: "));
  // Redrawn at most every 250 ms of the fake clock: 2 s of tests give a
  // handful of lines, not one per operation.
  std::size_t draws = 0;
  // The pattern includes the two spaces of a drawn line, so the bare clearing code at the end is
  // not counted. Moving on by one character keeps the search from finding the same place again.
  for (std::size_t at = 0; (at = err.find("\r\x1b[K  ", at)) != std::string::npos; ++at) ++draws;
  EXPECT_LE(draws, 10u);
  EXPECT_TRUE(err.ends_with("\r\x1b[K")) << "cleared before the result";
}

// Each row changes one thing of the good run and shows where it appears.
TEST(BenchCommand, FailuresInTheirRows) {
  struct Case {
    const char* what;
    std::function<void(BenchRig&)> setup;
    std::vector<std::string> args;
    int status;
    std::vector<std::string> lines;  // whole lines expected in the output
    std::vector<std::string> absent; // texts that must not appear
  };
  // Only an error inside a test makes the status 1, as in the first row, where the writes still
  // finish. A test file that cannot be created or removed leaves it at 0.
  const Case cases[] = {
      {"a disk that fails every read: both read rows say so, the writes still run",
       [](BenchRig& r) { r.disk->AddFault(Fault::Bad(0, r.d.Size)); },
       {"bench", "sdb", "-seconds", "1"},
       1,
       {"  Sequential read         0 MB/s        stopped: read /dev/sdb: input/output error",
        "  Random read 4K          0 MB/s        0 IOPS  avg 0.00 ms  stopped: read /dev/sdb: input/output error",
        "  Sequential write        410 MB/s    "},
       {"Connection"}},
      {"a test file that cannot be created: reads only, and why",
       [](BenchRig& r) {
         // The reason goes into the place and not into the run's Err, so the Write tests row
         // carries it and no Note row appears.
         r.sys->scratch_error = base::PathError("open", "/media/data/.platterly-bench-1", EACCES);
       },
       {"bench", "sdb", "-seconds", "1"},
       0,
       {"  Write tests             the test file could not be created: open "
        "/media/data/.platterly-bench-1: permission denied"},
       {"Sequential write", "Note"}},
      {"a test file that cannot be removed: a note, the status stays 0",
       [](BenchRig& r) {
         // Close runs after all four tests have finished, so their rows stay and only a note is
         // added.
         r.sys->scratch.close_error = base::PathError("remove", "/media/data/.platterly-bench-1", ENOENT);
       },
       {"bench", "sdb", "-seconds", "1"},
       0,
       {"  Random write 4K         410 MB/s      100,000 IOPS  avg 0.01 ms",
        "  Note                    removing the test file: remove /media/data/.platterly-bench-1: no such file "
        "or directory"},
       {}},
      {"-no-write: two read rows and the reason",
       [](BenchRig&) {},
       {"bench", "-no-write", "sdb", "-seconds", "1"},
       0,
       {"  Write tests             not run (-no-write)"},
       {"Sequential write", "Random write"}},
      {"an internal disk without a model name: no connection row, the identifier as title",
       [](BenchRig& r) {
         // With the model empty, a title that kept empty parts would contain two separators with
         // nothing between them, the text this row forbids. Without a USB record there is no
         // connection sentence.
         r.d.Model = "";
         r.d.USB.reset();
         r.d.Protocol = "SATA";
         r.sys->disks = {r.d};
       },
       {"bench", "sdb", "-seconds", "1", "-no-write"},
       0,
       {"  Sequential read         40 MB/s     "},
       {"Connection", "sdb ·  ·"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BenchRig rig;
    c.setup(rig);
    EXPECT_EQ(rig.Run(c.args), c.status) << rig.err();
    const std::string out = rig.out();
    // The newlines on both sides make this a match of a whole line, trailing padding included.
    for (const std::string& line : c.lines) EXPECT_THAT(out, HasSubstr("\n" + line + "\n")) << out;
    for (const std::string& text : c.absent) EXPECT_THAT(out, Not(HasSubstr(text))) << out;
    // A test file that was really created has to be closed exactly once. With -no-write the folder
    // list is empty, and after a refused creation there is nothing to close.
    if (!rig.sys->scratch_folders.empty() && !rig.sys->scratch_error) {
      EXPECT_EQ(rig.sys->scratch.closes, 1);
    }
  }
}

TEST(BenchCommand, RefusalsBeforeTheDiskIsRead) {
  // Printed in order of the flag names, so -no-write comes first although -seconds is declared
  // first. Only -seconds shows a default.
  const std::string usage =
      "Usage: sudo platterly bench [<disk>] [-seconds N] [-no-write]\n"
      "  -no-write\n"
      "    \tonly the read tests – no test file is written\n"
      "  -seconds int\n"
      "    \tseconds per test (1–60) (default 5)\n";
  struct Case {
    const char* what;
    std::vector<std::string> args;
    bool root;
    int status;
    std::string err;  // standard error, exactly
  };
  // The usage errors give status 2 and stop before the root check and the disk lookup. Missing
  // root rights and an unknown disk give status 1 and print no usage.
  const Case cases[] = {
      {"-seconds 0", {"bench", "sdb", "-seconds", "0"}, true, 2, usage},
      {"-seconds 61", {"bench", "-seconds", "61", "sdb"}, true, 2, usage},
      {"two disks", {"bench", "sdb", "sda"}, true, 2, usage},
      {"no disk without a terminal", {"bench"}, true, 2, usage},
      {"not a number", {"bench", "sdb", "-seconds", "x"}, true, 2,
       "invalid value \"x\" for flag -seconds: parse error\n" + usage},
      {"not root: the command line keeps every argument",
       {"bench", "sdb", "-seconds", "3", "-no-write"}, false, 1,
       "The benchmark needs root privileges for raw device access:\n"
       "  sudo platterly bench sdb -seconds 3 -no-write\n"},
      {"an unknown disk", {"bench", "sdz"}, true, 1, "Error: disk sdz: no such disk\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BenchRig rig;
    rig.h.app.Euid = c.root ? 0 : 1000;
    EXPECT_EQ(rig.Run(c.args), c.status);
    EXPECT_EQ(rig.err(), c.err);
    // Nothing is on standard output because the header is printed only after the checks and the
    // disk lookup have passed.
    EXPECT_EQ(rig.out(), "");
    EXPECT_EQ(rig.sys->opens, 0);
  }
}

// Root refused by the system (a security module): telling root to use sudo
// would not help, so the error stands alone.
TEST(BenchCommand, PermissionRefusalOfTheRawDeviceForRootGetsNoSudoHint) {
  BenchRig rig;
  // The rig runs as root, so the root check passes and the refusal comes from opening the device.
  rig.sys->open_error = base::PathError("open", "/dev/sdb", EACCES);
  EXPECT_EQ(rig.Run({"bench", "sdb"}), 1);
  EXPECT_EQ(rig.err(), "Error: open /dev/sdb: permission denied\n");
  // The output is not empty here: the header is printed before the disk is opened. Only the result
  // rows must be missing.
  EXPECT_THAT(rig.out(), Not(HasSubstr("Sequential read")));
  // Holds because runBench opens the disk before it asks for a test file.
  EXPECT_TRUE(rig.sys->scratch_folders.empty());
}

TEST(BenchCommand, StoppedDuringTheRandomReads) {
  for (bool json : {false, true}) {
    SCOPED_TRACE(json ? "machine form" : "terminal form");
    BenchRig rig;
    std::stop_source stop;
    int reads = 0;
    // seq-read makes 39 reads in 1 s; the 50th is a random one.
    rig.disk->OnRead([&](std::int64_t, std::int64_t) {
      // After 38 sequential reads of 26.2144 ms the clock stands at 996.1 ms, so a 39th is needed
      // to fill the second. Stopping from inside the read callback hits the same operation on each
      // run, without a thread or a timer.
      if (++reads == 50) stop.request_stop();
    });
    std::vector<std::string> args{"bench", "sdb", "-seconds", "1"};
    if (json) args.push_back("--json");
    EXPECT_EQ(rig.Run(base::Context(stop.get_token()), args), 130);
    // The file is created before the first read, so it exists and has to be closed although no
    // write test was reached.
    EXPECT_EQ(rig.sys->scratch.closes, 1) << "the test file is removed also when stopped";
    EXPECT_EQ(rig.sys->scratch.written, 0);
    if (!json) {
      const std::string out = rig.out();
      EXPECT_THAT(out, HasSubstr("\n  Stopped – the result only covers the tests that ran.\n"
                                 "  Sequential read         40 MB/s     \n"
                                 "  Random read 4K          40 MB/s "));
      // A test that never started has no row, while the one that was broken off keeps its row.
      EXPECT_THAT(out, Not(HasSubstr("Sequential write")));
      continue;
    }
    auto events = Events(rig.out());
    ASSERT_FALSE(events.empty());
    const auto& bench = events.back().at("bench");
    EXPECT_EQ(events.back().at("type"), "result");
    EXPECT_EQ(bench.at("interrupted"), true);
    // The finished sequential read and the random read that was cut short.
    EXPECT_EQ(bench.at("tests").size(), 2u);
  }
}

TEST(BenchJSON, ProgressAndResult) {
  BenchRig rig;
  ASSERT_EQ(rig.Run({"bench", "--json", "sdb", "-seconds", "1"}), 0) << rig.err();
  auto events = Events(rig.out());
  ASSERT_GE(events.size(), 2u);

  // Progress: every test's first event and the one that finishes it go out;
  // in between at most one per 250 ms. seq-read's 39 reads of 26.2 ms give
  // events after reads 1, 11, 21, 31 and 39.
  std::vector<std::string> phases;
  std::vector<nlohmann::json> seq;
  for (const auto& e : events) {
    if (e.at("type") != "progress") continue;
    // Adds a phase only when it differs from the one before, so a phase that came back later would
    // appear twice and fail the comparison below.
    if (phases.empty() || phases.back() != e.at("phase")) phases.push_back(e.at("phase"));
    if (e.at("phase") == "seq-read") seq.push_back(e);
  }
  EXPECT_THAT(phases, ElementsAre("seq-read", "rand-read", "seq-write", "rand-write"));
  // Nine reads after an event make 235.9 ms, still too soon for the next one; the tenth brings it
  // to 262.1 ms. The last event comes out of turn because it finishes the test.
  ASSERT_EQ(seq.size(), 5u);
  EXPECT_EQ(seq.front().at("label"), "Sequential read");
  // Samples are counted from 1, and there are four of them because the write tests run as well.
  EXPECT_EQ(seq.front().at("sample"), 1);
  EXPECT_EQ(seq.front().at("samples"), 4);
  EXPECT_DOUBLE_EQ(seq.front().at("bytes_per_second").get<double>(), 40e6);
  // The percentage covers the whole run, so the end of the first of four tests is a quarter.
  EXPECT_DOUBLE_EQ(seq.back().at("percent").get<double>(), 25);

  const auto& result = events.back();
  ASSERT_EQ(result.at("type"), "result");
  const auto& bench = result.at("bench");
  EXPECT_EQ(bench.at("interrupted"), false);
  EXPECT_EQ(bench.at("write_volume"), "DATA");
  EXPECT_EQ(bench.at("write_bytes"), 256 * kMiB);
  EXPECT_FALSE(bench.contains("write_skipped"));
  EXPECT_EQ(bench.at("connection"),
            "limited by the USB 2.0 connection – a faster port or cable would make this drive faster");
  ASSERT_EQ(bench.at("tests").size(), 4u);
  const auto& t = bench.at("tests")[0];
  EXPECT_EQ(t.at("test"), "seq-read");
  EXPECT_EQ(t.at("title"), "Sequential read");
  // The test ends with the read that takes it past one second, so it covers 39 MiB.
  EXPECT_EQ(t.at("bytes"), 39 * kMiB);
  // Latencies are cut to whole microseconds, 26.2144 ms to 26.214, whereas the elapsed seconds
  // below keep their full precision: 39 times 0.0262144.
  EXPECT_DOUBLE_EQ(t.at("avg_latency_ms").get<double>(), 26.214);
  EXPECT_DOUBLE_EQ(t.at("max_latency_ms").get<double>(), 26.214);
  EXPECT_DOUBLE_EQ(t.at("seconds").get<double>(), 1.0223616);
  EXPECT_FALSE(t.contains("error"));
}

TEST(BenchJSON, SlowSectorsFailuresAndSkippedWrites) {
  // A slow first MiB shows in the sequential read's slowest operation; a bad
  // sector ends the random read; -no-write leaves the write keys out.
  BenchRig rig({Fault::Slow(0, kMiB, std::chrono::milliseconds(300))});
  // A length of 4096 singles out the random reads, since the sequential ones are 1 MiB long. The
  // fault is put at the offset just being read, so the test need not know which offsets the
  // generator draws.
  rig.disk->OnRead([&](std::int64_t offset, std::int64_t length) {
    if (length == 4096 && offset >= 0) rig.disk->AddFault(Fault::Bad(offset, 4096));
  });
  ASSERT_EQ(rig.Run({"bench", "sdb", "--json", "-no-write", "-seconds", "1"}), 1);
  auto events = Events(rig.out());
  const auto& bench = events.back().at("bench");
  EXPECT_EQ(bench.at("write_skipped"), "not run (-no-write)");
  EXPECT_FALSE(bench.contains("write_volume"));
  EXPECT_FALSE(bench.contains("write_bytes"));
  ASSERT_EQ(bench.at("tests").size(), 2u);
  // The 300 ms delay plus the normal 26.2144 ms for 1 MiB, cut to whole microseconds.
  EXPECT_DOUBLE_EQ(bench.at("tests")[0].at("max_latency_ms").get<double>(), 326.214);
  EXPECT_EQ(bench.at("tests")[1].at("error"), "read /dev/sdb: input/output error");
  // The very first random read already fails, so the test has an error and no bytes.
  EXPECT_EQ(bench.at("tests")[1].at("bytes"), 0);
  EXPECT_TRUE(rig.sys->scratch_folders.empty());
}

TEST(BenchJSON, RemovalFailureIsAStep) {
  BenchRig rig;
  rig.sys->scratch.close_error = base::Error("remove /media/data/.platterly-bench-1: read-only file system");
  // The status stays 0, because each test finished and only the cleanup failed.
  ASSERT_EQ(rig.Run({"bench", "--json", "sdb", "-seconds", "1"}), 0);
  auto events = Events(rig.out());
  ASSERT_GE(events.size(), 2u);
  // The event just before the last one: the step has to come ahead of the result, which closes the
  // stream.
  const auto& step = events[events.size() - 2];
  EXPECT_EQ(step.at("type"), "step");
  EXPECT_EQ(step.at("message"), "removing the test file: remove /media/data/.platterly-bench-1: read-only file system");
  EXPECT_EQ(events.back().at("type"), "result");
}

TEST(BenchJSON, ChecksInOrder) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    bool root;
    int status;
    std::string error;
  };
  // Several rows are wrong in two ways and show which check wins. The range of -seconds comes
  // before the lookup, and the lookup before the root check; the terminal form asks for root
  // before it looks for the disk. A wrong number of disks gets a shorter usage text than a bad
  // flag or range.
  const Case cases[] = {
      {"-seconds 0 comes before the disk lookup", {"bench", "--json", "sdz", "-seconds", "0"}, true, 2,
       "usage: platterly bench --json <disk> [-seconds 1–60] [-no-write]"},
      {"an unknown flag", {"bench", "--json", "sdb", "-fast"}, true, 2,
       "usage: platterly bench --json <disk> [-seconds 1–60] [-no-write]"},
      {"two disks", {"bench", "--json", "sdb", "sda"}, true, 2, "usage: platterly bench --json <disk>"},
      {"no disk", {"bench", "--json"}, true, 2, "usage: platterly bench --json <disk>"},
      {"an unknown disk comes before root", {"bench", "--json", "sdz"}, false, 1, "disk sdz: no such disk"},
      {"not root", {"bench", "--json", "sdb"}, false, 1,
       "the benchmark needs administrator rights for raw device access"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BenchRig rig;
    rig.h.app.Euid = c.root ? 0 : 1000;
    EXPECT_EQ(rig.Run(c.args), c.status);
    auto events = Events(rig.out());
    // A refusal is a single event, and the comparison of the whole object also rules out extra
    // keys.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0], (nlohmann::json{{"type", "error"}, {"error", c.error}}));
    EXPECT_EQ(rig.sys->opens, 0);
  }
}

TEST(BenchPlace, ChoosesTheVolumeAndTheTestFileSize) {
  using Volumes = std::vector<disk::Volume>;
  struct Case {
    const char* what;
    Volumes volumes;
    std::map<std::string, std::int64_t> free;  // missing: the query fails
    bool no_write;
    std::string volume;
    std::int64_t size;
    std::string skipped;
  };
  // The volumes to be passed over have 100 GiB free, so they would win if they were considered at
  // all. In the row with 200 MiB free the volume is named although the size is 0, because
  // benchPlace sets it before checking the space.
  const Case cases[] = {
      {"-no-write", {{.Name = "A", .MountPoint = "/a"}}, {{"/a", kGiB}}, true, "", 0, "not run (-no-write)"},
      {"8 GiB free: the 1 GiB cap", {{.Name = "A", .MountPoint = "/a"}}, {{"/a", 8 * kGiB}}, false, "A", kGiB, ""},
      {"1 GiB free: a quarter", {{.Name = "A", .MountPoint = "/a"}}, {{"/a", kGiB}}, false, "A", 256 * kMiB, ""},
      {"cut to whole MiB", {{.Name = "A", .MountPoint = "/a"}}, {{"/a", 1000 * kMiB + 7}}, false, "A",
       250 * kMiB, ""},
      {"256 MiB free is just enough", {{.Name = "A", .MountPoint = "/a"}}, {{"/a", 256 * kMiB}}, false, "A",
       64 * kMiB, ""},
      {"200 MiB free: not enough", {{.Name = "Stick", .MountPoint = "/a"}}, {{"/a", 200 * kMiB}}, false,
       "Stick", 0, "not enough free space on “Stick” for a test file"},
      {"nothing mounted", {{.Name = "A"}}, {}, false, "", 0,
       "no mounted volume on the disk to write a test file to"},
      {"no volumes at all", {}, {}, false, "", 0, "no mounted volume on the disk to write a test file to"},
      {"a system volume and a hidden one are passed over",
       {{.Name = "root", .MountPoint = "/", .Roles = {"System"}},
        {.Name = "Recovery", .MountPoint = "/r", .Roles = {"Recovery"}},
        {.Name = "B", .MountPoint = "/b"}},
       {{"/", 100 * kGiB}, {"/r", 100 * kGiB}, {"/b", kGiB}},
       false, "B", 256 * kMiB, ""},
      {"most free space wins; a failed query is skipped",
       {{.Name = "A", .MountPoint = "/a"}, {.Name = "gone", .MountPoint = "/x"}, {.Name = "B", .MountPoint = "/b"}},
       {{"/a", kGiB}, {"/b", 2 * kGiB}},
       false, "B", 512 * kMiB, ""},
      {"equal free space keeps the first",
       {{.Name = "A", .MountPoint = "/a"}, {.Name = "B", .MountPoint = "/b"}},
       {{"/a", kGiB}, {"/b", kGiB}},
       false, "A", 256 * kMiB, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BenchRig rig;
    rig.sys->volumes["sdb"] = c.volumes;
    // Drops the rig's own entry for /media/data, so that only the paths of the row can be queried.
    rig.sys->free.clear();
    for (const auto& [path, bytes] : c.free) rig.sys->free[path] = Free(bytes);
    // Called directly, without the command, so neither the raw disk nor a test file is opened.
    writePlace p = benchPlace(rig.h.app, base::Context(), rig.d, c.no_write);
    EXPECT_EQ(p.Volume.Name, c.volume);
    EXPECT_EQ(p.Size, c.size);
    EXPECT_EQ(p.Skipped, c.skipped);
  }
}

// The benchmark on real storage: a loop device with an ext4 file system
// mounted from it. The reads run on /dev/loopN with direct I/O, the test
// file goes onto the mounted volume and is gone afterwards.
TEST(BenchLoopDevice, ReadsTheDeviceAndWritesOnItsVolume) {
  if (!capacity::testing::HaveRoot() || base::LookPath("mkfs.ext4").empty()) {
    // In CI a missing tool is a failure, so that this test cannot drop out unnoticed; elsewhere it
    // is skipped.
    if (capacity::testing::InCI()) FAIL() << "needs root, losetup and mkfs.ext4 (CI)";
    GTEST_SKIP() << "needs root, losetup and mkfs.ext4";
  }
  // Large enough to leave more than the required 256 MiB free once ext4 has taken its share.
  const std::int64_t size = 600 * kMiB;
  capacity::testing::LoopDevice loop(size, "/var/tmp");
  ASSERT_TRUE(loop.ok()) << loop.error();
  auto mkfs = base::Output("mkfs.ext4", {"-q", "-F", "-L", "BENCH", loop.path()});
  ASSERT_TRUE(mkfs.ok()) << mkfs.err->Message();
  // Has to be a writable array, because mkdtemp replaces the X characters in place.
  char tmpl[] = "/tmp/platterly-bench-mnt-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const std::string mnt = tmpl;
  ASSERT_EQ(::mount(loop.path().c_str(), mnt.c_str(), "ext4", 0, nullptr), 0) << std::strerror(errno);
  // Declared after the loop device and so destroyed before it: the file system is unmounted before
  // the device goes away, also when a later assertion returns early. The directory can be removed
  // only once nothing is mounted on it.
  struct Unmount {
    std::string dir;
    ~Unmount() {
      ::umount(dir.c_str());
      ::rmdir(dir.c_str());
    }
  } unmount{mnt};

  // The platform layer's path-level functions on the loop device (its
  // identifier-level lookups refuse virtual devices).
  class LoopSystem : public testing::FakeSystem {
   public:
    // Looks the disk up in the list the test fills, in place of the real lookup.
    base::Result<disk::Disk> GetDisk(const base::Context&, const std::string& id) override {
      for (const disk::Disk& d : disks)
        if (d.ID == id) return d;
      return base::Fail(base::Error("disk " + id + ": no such disk"));
    }
    base::Result<std::unique_ptr<system::RawDevice>> OpenRaw(const disk::Disk& d) override {
      // Builds the path from the identifier, so the ID has to be the last part of the loop
      // device's path, as set below.
      return linux::OpenRawPath("/dev/" + d.ID);
    }
    base::Result<std::unique_ptr<system::RawWritable>> CreateScratch(const std::string& folder) override {
      return linux::CreateScratch(folder);
    }
    base::Result<system::Location> Location(const base::Context& ctx, const std::string& path) override {
      // Asks the real system, so the size of the test file follows from the true free space of the
      // mounted volume.
      return real.Location(ctx, path);
    }
    linux::System real;
  };
  auto sys = std::make_shared<LoopSystem>();
  disk::Disk d = testing::MakeDisk(std::filesystem::path(loop.path()).filename().string(), "Loop", false);
  // Has to match the loop device, since runBench hands this size to the benchmark as the extent of
  // the disk.
  d.Size = size;
  d.BlockSize = 512;
  sys->disks = {d};
  // Filled in by hand; benchPlace needs the mount point both to query the free space and to place
  // the test file.
  sys->volumes[d.ID] = {disk::Volume{.ID = d.ID, .Name = "BENCH", .MountPoint = mnt}};

  testing::Harness h;
  h.app.Sys = sys;
  h.app.Euid = 0;
  // Real I/O does not move a fake clock, so the tests need the real one to reach their second.
  h.app.Now = [] { return Clock::now(); };
  ASSERT_EQ(h.app.Main(base::Context(), {"bench", "--json", d.ID, "-seconds", "1"}), 0) << h.out.str();
  auto events = Events(h.out.str());
  ASSERT_FALSE(events.empty());
  const auto& bench = events.back().at("bench");
  EXPECT_EQ(bench.at("write_volume"), "BENCH");
  // The exact size depends on what ext4 leaves free, so only the rules are checked: whole MiB
  // here, and at least the 64 MiB minimum below.
  EXPECT_EQ(bench.at("write_bytes").get<std::int64_t>() % kMiB, 0);
  EXPECT_GE(bench.at("write_bytes").get<std::int64_t>(), 64 * kMiB);
  ASSERT_EQ(bench.at("tests").size(), 4u);
  for (const auto& t : bench.at("tests")) {
    EXPECT_FALSE(t.contains("error")) << t.dump();
    EXPECT_GT(t.at("bytes").get<std::int64_t>(), 0) << t.dump();
    // A test goes on until its full second has passed, so a smaller value would mean that it
    // stopped early.
    EXPECT_GE(t.at("seconds").get<double>(), 1.0) << t.dump();
  }
  // Nothing stays behind on the volume but what mkfs made.
  for (const auto& entry : std::filesystem::directory_iterator(mnt))
    EXPECT_FALSE(entry.path().filename().string().starts_with(".platterly-bench-")) << entry.path();
}

}  // namespace
}  // namespace platterly::cli
