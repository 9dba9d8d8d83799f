// The test command (surface read test) in both forms, on fault disks that
// read at 100 MB/s on a fake clock.
#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli/app.h"
#include "cli/jobfakes_test.h"

namespace platterly::cli {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::Events;
using testing::Fault;
using testing::JobRig;
using testing::MakeDisk;
using testing::NewDisk;

// A root engine with the hard disk sdb of 16 MiB (and sda, which has no raw
// device), optionally with faults. A large sdb claims 2 GiB + 64 MiB and
// keeps 16 MiB of it, so that sequential stretches of 1 GiB and samples fit
// without covering it.
constexpr std::int64_t kMiB = 1 << 20;
constexpr std::int64_t kLarge = 2048 * kMiB + 64 * kMiB;

struct TestRig : JobRig {
  std::shared_ptr<testing::FaultDisk> disk;

  explicit TestRig(std::vector<Fault> faults = {}, std::string input = "", std::int64_t size = 16 * kMiB)
      : JobRig(std::move(input)) {
    disk::Disk d = MakeDisk("sdb", "Disk", false);
    d.Size = size;
    d.SolidState = false;
    sys->disks = {MakeDisk("sda", "System"), d};
    disk = NewDisk(clock, d.Size, std::move(faults), std::min<std::int64_t>(size, 16 * kMiB));
    sys->raw["sdb"] = disk;
  }
};

TestRig LargeRig() { return TestRig({}, "", kLarge); }

// Four samples of 1 MiB and stretches of 1 GiB (the most a 16 MiB disk can
// have is half of it each: with them it is read once).
const std::vector<std::string> kSmall = {"-samples", "4", "-chunk", "1", "-seq", "1"};

std::vector<std::string> Args(std::vector<std::string> front, const std::vector<std::string>& more = kSmall) {
  front.insert(front.end(), more.begin(), more.end());
  return front;
}

TEST(TestCommand, ReportOfACleanDisk) {
  TestRig rig = LargeRig();
  EXPECT_EQ(rig.Run(Args({"test", "sdb"})), 0) << rig.err();
  const std::string out = rig.out();
  EXPECT_TRUE(out.starts_with("━━ Read test sdb · Disk · 2.2 GB ━━")) << out;
  EXPECT_THAT(out, HasSubstr(
      "\n  Read-only – nothing is written to the disk. Press Ctrl-C to stop.\n"
      "\n"
      "  Sequential, start          100 MB/s\n"
      "  Sequential, end            100 MB/s\n"
      "  4 samples × 1 MiB          avg 100 MB/s  (min 100 MB/s, max 100 MB/s)\n"
      "\n"
      "  Read                    2.2 GB in 0:21 min\n"
      "  Read errors             0\n"
      "  Slow reads              0  (> 500 ms, longest 41 ms)\n"
      "  Speed dips              0\n"
      "  Result                  ● GOOD  no read errors, consistent speed\n"
      "\n")) << out;
  EXPECT_TRUE(out.ends_with("consistent speed\n\n")) << out;
  // No progress line reaches a file; the device was closed once.
  EXPECT_EQ(rig.err(), "");
  EXPECT_EQ(rig.sys->opens, 1);
  EXPECT_EQ(rig.sys->closes, 1);

  // A small disk that the samples would cover is read once, whole.
  TestRig small;
  EXPECT_EQ(small.Run({"test", "sdb"}), 0) << small.err();
  EXPECT_THAT(small.out(), HasSubstr(
      "\n\n  Whole disk, 1 sample       avg 100 MB/s  (min 100 MB/s, max 100 MB/s)\n"
      "\n"
      "  Read                    16.8 MB in 0:00 min\n")) << small.out();
  EXPECT_THAT(small.out(), ::testing::Not(HasSubstr("Sequential")));
  EXPECT_EQ(small.disk->Reads(), 4);
}

TEST(TestCommand, RefusalsBeforeTheDiskIsRead) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    bool root;
    int status;
    std::string err_start;
  } cases[] = {
      {"two disks", {"test", "sda", "sdb"}, true, 2,
       "Usage: sudo platterly test [<disk>] [-full] [-samples N] [-chunk MiB] [-seq GiB] [-slow ms]\n"
       "  -chunk int\n    \tMiB per sample (default 128)\n"},
      {"no disk without a terminal", {"test"}, true, 2, "Usage: sudo platterly test [<disk>]"},
      {"a flag error", {"test", "sdb", "-samples", "x"}, true, 2,
       "invalid value \"x\" for flag -samples: parse error\n"},
      {"not root: the disk is repeated, the flags are not", {"test", "-full", "sdb", "-slow", "9"},
       false, 1,
       "The read test needs root privileges for raw device access:\n  sudo platterly test sdb\n"},
      {"-slow 0", Args({"test", "sdb", "-slow", "0"}), true, 2, "Error: invalid parameters\n"},
      {"-samples 1", {"test", "sdb", "-samples", "1"}, true, 2, "Error: invalid parameters\n"},
      {"-chunk 0", {"test", "sdb", "-chunk", "0"}, true, 2, "Error: invalid parameters\n"},
      {"-seq -1", {"test", "sdb", "-seq", "-1"}, true, 2, "Error: invalid parameters\n"},
      {"-samples 1 is refused also with -full", {"test", "sdb", "-full", "-samples", "1"}, true, 2,
       "Error: invalid parameters\n"},
      {"an unknown disk", {"test", "sdq"}, true, 1, "Error: disk sdq: no such disk\n"},
      {"a device that cannot be opened", {"test", "sda"}, true, 1,
       "Error opening the device: open /dev/sda: no such file or directory\n"},
  };
  for (const auto& c : cases) {
    TestRig rig;
    if (!c.root) rig.h.app.Euid = 1000;
    EXPECT_EQ(rig.Run(c.args), c.status) << c.what;
    EXPECT_TRUE(rig.err().starts_with(c.err_start)) << c.what << ":\n" << rig.err();
    EXPECT_EQ(rig.out(), "") << c.what;
    EXPECT_EQ(rig.disk->Reads(), 0) << c.what;
  }

  // Root refused by the system: the platform's note follows the error.
  TestRig denied;
  denied.sys->open_error = base::PathError("open", "/dev/sdb", EACCES);
  EXPECT_EQ(denied.Run({"test", "sdb"}), 1);
  EXPECT_EQ(denied.err(),
            "Error opening the device: open /dev/sdb: permission denied\n"
            "Linux refuses raw access to this disk even for root. A security module (SELinux,\n"
            "AppArmor) or the kernel's lockdown may block it – check the system log and try again.\n");
}

TEST(TestCommand, PickerQuitEndsQuietly) {
  TestRig rig({}, "q\n");
  rig.h.app.Interactive = true;
  EXPECT_EQ(rig.Run({"test"}), 0);
  EXPECT_EQ(rig.err(), "");
  EXPECT_THAT(rig.out(), HasSubstr("Choose a disk [1-2], q = quit: "));
  EXPECT_THAT(rig.out(), ::testing::Not(HasSubstr("Read test")));
}

// Levels and statuses: slow reads give CAUTION and 0, a read error BAD and 3
// (also when stopped), a stop without errors 130.
TEST(TestCommand, LevelsAndStatuses) {
  struct Case {
    const char* what;
    std::vector<Fault> faults;
    std::int64_t stop_at = -1;  // cancel before the read at this offset
    int status;
    std::vector<std::string> lines;
  } cases[] = {
      {"a slow stretch: CAUTION", {Fault::Slow(12 * kMiB, 512, std::chrono::seconds(1))}, -1, 0,
       {"  Slow reads              1  (> 500 ms, longest 1041 ms)\n",
        "  Result                  ● CAUTION  no errors, but noticeably slow areas (possibly weak "
        "sectors)\n"}},
      {"a bad sector: BAD", {Fault::Bad(9 * kMiB, 512)}, -1, 3,
       {"  Read errors             1\n",
        "                          error at 8.4 MB (byte 8,388,608): read /dev/sdb: input/output "
        "error\n",
        "  Result                  ● BAD  read errors found – do not use this disk for important "
        "data\n"}},
      {"a bad sector, then stopped: still BAD and 3", {Fault::Bad(1 * kMiB, 512)}, 4 * kMiB, 3,
       {"  Stopped – the result only covers the part read so far.\n", "  Read errors             1\n"}},
      {"stopped in the first stretch: no speed line, 130", {}, 0, 130,
       {"\n\n  Stopped – the result only covers the part read so far.\n"
        "  Read                    4.2 MB in 0:00 min\n"
        "  Read errors             0\n"}},
  };
  for (const auto& c : cases) {
    TestRig rig(c.faults);
    std::stop_source stop;
    if (c.stop_at >= 0) {
      rig.disk->OnRead([&](std::int64_t offset, std::int64_t) {
        if (offset >= c.stop_at) stop.request_stop();
      });
    }
    // The test command's own settings: the small disk is read once, whole.
    EXPECT_EQ(rig.Run(base::Context(stop.get_token()), {"test", "sdb"}), c.status) << c.what;
    for (const std::string& line : c.lines)
      EXPECT_THAT(rig.out(), HasSubstr(line)) << c.what;
    if (c.stop_at >= 0) {
      EXPECT_THAT(rig.out(), ::testing::Not(HasSubstr("Whole disk"))) << c.what;
      EXPECT_EQ(rig.sys->closes, 1) << c.what;
    }
  }
}

// A stretch that reads markedly slower than its neighbours is a dip on a
// hard disk, and on a disk of unknown kind; the speed of an SSD, and of a
// USB disk of unknown kind (a stick or a card), is not judged.
TEST(TestCommand, SpeedDips) {
  const std::string dip =
      "  Speed dips              1\n"
      "                          at 8.4 MB ( 50 %): 30 MB/s instead of ≈ 100 MB/s\n";
  const std::string not_judged =
      "  Speed dips              not evaluated on SSDs (speed varies normally)\n";
  struct Case {
    std::string what;
    bool usb;
    std::optional<bool> solid_state;
    std::string row, result;
  } cases[] = {
      {"a hard disk", false, false, dip, "● CAUTION"},
      {"an SSD", false, true, not_judged, "● GOOD  no read errors, no slow reads"},
      {"a disk of unknown kind", false, std::nullopt, dip, "● CAUTION"},
      {"a USB stick of unknown kind", true, std::nullopt, not_judged,
       "● GOOD  no read errors, no slow reads"},
      {"a USB hard disk that says so", true, false, dip, "● CAUTION"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TestRig rig({Fault::Slow(8 * kMiB, 512, std::chrono::milliseconds(100))});
    disk::Disk& d = rig.sys->disks[1];
    if (c.usb) d = testing::USBDisk("sdb", 0x46f4, 0x0001);
    d.Size = 16 * kMiB;
    d.SolidState = c.solid_state;
    EXPECT_EQ(rig.Run({"test", "sdb", "-full"}), 0);
    EXPECT_THAT(rig.out(), HasSubstr(c.row));
    EXPECT_THAT(rig.out(), HasSubstr(c.result));
  }
}

TEST(TestCommand, AtMostTenErrorLines) {
  std::vector<Fault> faults;
  for (int i = 0; i < 13; ++i) faults.push_back(Fault::Bad(i * kMiB + 4096, 512));
  TestRig rig(faults);
  // Sixteen samples of 1 MiB, one at every MiB: each of the first 13 fails.
  EXPECT_EQ(rig.Run({"test", "sdb", "-samples", "16", "-chunk", "1", "-seq", "0"}), 3);
  const std::string out = rig.out();
  EXPECT_THAT(out, HasSubstr("  Read errors             13\n"));
  EXPECT_THAT(out, HasSubstr("error at 9.4 MB (byte 9,437,184)"));   // the tenth
  EXPECT_THAT(out, ::testing::Not(HasSubstr("(byte 10,485,760)")));  // the eleventh
  EXPECT_THAT(out, HasSubstr("                          … and 3 more\n"));
  std::size_t n = 0;
  for (std::size_t at = 0; (at = out.find("error at ", at)) != std::string::npos; ++at) ++n;
  EXPECT_EQ(n, 10u);
}

TEST(TestCommand, ProgressOnATerminal) {
  TestRig rig = LargeRig();
  rig.h.app.StderrTTY = true;
  EXPECT_EQ(rig.Run(Args({"test", "sdb"})), 0);
  const std::string err = rig.err();
  // Every sample is drawn; each stretch ends as a permanent line on standard
  // output, after the progress line was cleared.
  for (int i = 1; i <= 4; ++i)
    EXPECT_THAT(err, HasSubstr("\r\x1b[K  Samples: " + std::to_string(i) + "/4  (position"));
  EXPECT_THAT(err, HasSubstr("\r\x1b[K  Samples: 2/4  (position  33 %)  errors: 0"));
  EXPECT_THAT(err, HasSubstr("\r\x1b[K  Sequential, start:   0 %  100 MB/s"));
  EXPECT_THAT(err, HasSubstr("\r\x1b[K  Sequential, end:   1 %  100 MB/s"));
  EXPECT_TRUE(err.ends_with("\r\x1b[K")) << err;

  // A full scan shows rate, time left and counts.
  TestRig full;
  full.h.app.StderrTTY = true;
  EXPECT_EQ(full.Run({"test", "sdb", "-full"}), 0);
  EXPECT_THAT(full.err(), HasSubstr("\r\x1b[K  Full scan:  25.0 %  100 MB/s  remaining ≈ 0:00 min  "
                                    "errors: 0  slow: 0"));
  EXPECT_THAT(full.out(), HasSubstr("  Full scan                  avg 100 MB/s  (min 100 MB/s, max 100 MB/s)\n"));
}

TEST(TestCommandJSON, EventsAndResult) {
  TestRig rig = LargeRig();
  EXPECT_EQ(rig.Run(Args({"test", "--json", "sdb"})), 0) << rig.err();
  EXPECT_EQ(rig.err(), "");
  auto events = Events(rig.out());
  ASSERT_FALSE(events.empty());
  // Each 4 MiB read of a stretch takes 42 ms: a stretch event goes out first
  // and then only 250 ms after the last one, besides the stretch's final
  // one; every sample goes out.
  std::vector<nlohmann::json> stretch_ends, samples;
  std::size_t stretch_events = 0;
  for (const auto& e : events) {
    if (e["type"] != "progress") continue;
    if (e["phase"] == "sequential") {
      ++stretch_events;
      if (e["done"] == e["total"]) stretch_ends.push_back(e);
    } else {
      EXPECT_EQ(e["phase"], "samples");
      EXPECT_EQ(stretch_ends.size(), 2u);  // after both stretches
      samples.push_back(e);
    }
  }
  // 256 reads of 42 ms per stretch: about one event in six.
  EXPECT_GE(stretch_events, 80u);
  EXPECT_LE(stretch_events, 2 * (256 / 5 + 2));
  // Zero counts are left out.
  nlohmann::json first = events[0];
  EXPECT_NEAR(first["bytes_per_second"].get<double>(), 100e6, 1);
  first.erase("bytes_per_second");
  EXPECT_EQ(first, nlohmann::json::parse(R"({"type":"progress","phase":"sequential",
              "label":"Sequential, start","done":4194304,"total":1073741824,"percent":0.390625})"));
  ASSERT_EQ(stretch_ends.size(), 2u);
  EXPECT_EQ(stretch_ends[0]["label"], "Sequential, start");
  EXPECT_EQ(stretch_ends[0]["percent"], 100);
  EXPECT_EQ(stretch_ends[1]["label"], "Sequential, end");
  ASSERT_EQ(samples.size(), 4u);
  nlohmann::json sample = samples[0];
  sample.erase("bytes_per_second");
  EXPECT_EQ(sample, nlohmann::json::parse(R"({"type":"progress","phase":"samples",
              "done":2148532224,"sample":1,"samples":4})"));
  EXPECT_EQ(samples[3]["percent"], (kLarge - kMiB) * 100.0 / kLarge);
  const auto& result = events.back();
  ASSERT_EQ(result["type"], "result");
  EXPECT_EQ(result["read_test"]["level"], "GOOD");
  EXPECT_EQ(result["read_test"]["bytes_read"], 2048 * kMiB + 4 * kMiB);
  EXPECT_EQ(result["read_test"]["sections"].size(), 2u);

  // A disk the samples would cover: sample events only, one per chunk.
  TestRig small;
  EXPECT_EQ(small.Run(Args({"test", "--json", "sdb"}, {"-chunk", "4"})), 0);
  std::vector<std::string> phases;
  std::vector<int> numbers;
  for (const auto& e : Events(small.out())) {
    if (e["type"] != "progress") continue;
    phases.push_back(e["phase"]);
    EXPECT_EQ(e["samples"], 4);
    numbers.push_back(e["sample"]);
  }
  EXPECT_THAT(phases, ElementsAre("samples", "samples", "samples", "samples"));
  EXPECT_THAT(numbers, ElementsAre(1, 2, 3, 4));
  const auto small_result = Events(small.out()).back();
  EXPECT_EQ(small_result["read_test"]["bytes_read"], 16 * kMiB);
  EXPECT_EQ(small_result["read_test"]["mode"], "samples");
  EXPECT_EQ(small_result["read_test"]["sections"], nlohmann::json::array());
}

TEST(TestCommandJSON, FailuresAreOneErrorEvent) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    bool root;
    int status;
    std::string error;
  } cases[] = {
      {"a flag error", {"test", "--json", "sdb", "-slow", "x"}, true, 2,
       "usage: platterly test --json <disk> [-full] [-samples N] [-chunk MiB] [-seq GiB] [-slow ms]"},
      {"two disks", {"test", "--json", "sda", "sdb"}, true, 2, "usage: platterly test --json <disk>"},
      {"an unknown disk comes before root", {"test", "--json", "sdq"}, false, 1,
       "disk sdq: no such disk"},
      {"invalid parameters come before root", {"test", "--json", "sdb", "-samples", "1"}, false, 2,
       "invalid parameters: at least 2 samples are needed"},
      {"-slow 0", {"test", "--json", "sdb", "-slow", "0"}, true, 2,
       "invalid parameters: the slow-read threshold must be positive"},
      {"not root", {"test", "--json", "sdb"}, false, 1,
       "the read test needs administrator rights for raw device access"},
      {"a device that cannot be opened", {"test", "--json", "sda"}, true, 1,
       "open /dev/sda: no such file or directory"},
  };
  for (const auto& c : cases) {
    TestRig rig;
    if (!c.root) rig.h.app.Euid = 1000;
    EXPECT_EQ(rig.Run(c.args), c.status) << c.what;
    auto events = Events(rig.out());
    ASSERT_EQ(events.size(), 1u) << c.what << ":\n" << rig.out();
    EXPECT_EQ(events[0], nlohmann::json({{"type", "error"}, {"error", c.error}})) << c.what;
  }

  // Only Validate applies: -full with one sample runs.
  TestRig full;
  EXPECT_EQ(full.Run({"test", "--json", "sdb", "-full", "-samples", "1"}), 0);
  EXPECT_EQ(Events(full.out()).back()["read_test"]["mode"], "full");

  // A permission refusal for root: running it with sudo would not help, so
  // no such hint.
  TestRig denied;
  denied.sys->open_error = base::PathError("open", "/dev/sdb", EACCES);
  EXPECT_EQ(denied.Run({"test", "--json", "sdb"}), 1);
  EXPECT_EQ(Events(denied.out())[0]["error"], "open /dev/sdb: permission denied");
}

TEST(TestCommandJSON, StoppedAndBad) {
  // A bad sector and a stop: the partial result is sent, BAD gives 3.
  TestRig rig({Fault::Bad(kMiB, 512)});
  std::stop_source stop;
  rig.disk->OnRead([&](std::int64_t offset, std::int64_t) {
    if (offset >= 4 * kMiB) stop.request_stop();
  });
  EXPECT_EQ(rig.Run(base::Context(stop.get_token()), Args({"test", "--json", "sdb"})), 3);
  auto events = Events(rig.out());
  ASSERT_EQ(events.back()["type"], "result");
  EXPECT_EQ(events.back()["read_test"]["interrupted"], true);
  EXPECT_EQ(events.back()["read_test"]["level"], "BAD");

  // Without errors a stop gives 130.
  TestRig clean;
  std::stop_source stop2;
  clean.disk->OnRead([&](std::int64_t offset, std::int64_t) {
    if (offset >= 4 * kMiB) stop2.request_stop();
  });
  EXPECT_EQ(clean.Run(base::Context(stop2.get_token()), Args({"test", "--json", "sdb"})), 130);
  EXPECT_EQ(Events(clean.out()).back()["read_test"]["interrupted"], true);
}

// A disk that goes away during the test, with a bad sector read before:
// the run ends as the disk going away in both forms, with no report of
// errors and no result.
TEST(TestCommand, ADiskThatGoesAwayIsNoSurfaceOfErrors) {
  const std::string gone = "sdb went away during the read test – reconnect it and run the test again";
  for (bool machine : {false, true}) {
    SCOPED_TRACE(machine ? "machine" : "terminal");
    TestRig rig({Fault::Bad(kMiB, 512)});
    rig.disk->OnRead([&](std::int64_t offset, std::int64_t) {
      if (offset >= 8 * kMiB) rig.disk->Leave(::platterly::testing::Departure::kOffline);
    });
    EXPECT_EQ(rig.Run(Args(machine ? std::vector<std::string>{"test", "--json", "sdb"}
                                   : std::vector<std::string>{"test", "sdb"})),
              1);
    if (machine) {
      auto events = Events(rig.out());
      ASSERT_FALSE(events.empty());
      EXPECT_EQ(events.back(), (nlohmann::json{{"type", "error"}, {"error", gone}}));
      for (const nlohmann::json& e : events) EXPECT_NE(e["type"], "result");
    } else {
      EXPECT_EQ(rig.err(), "Error: " + gone + "\n");
      EXPECT_EQ(rig.out().find("Read errors"), std::string::npos) << rig.out();
    }
  }
}

}  // namespace
}  // namespace platterly::cli
