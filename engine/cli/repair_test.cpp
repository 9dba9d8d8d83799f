#include "cli/repair.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stop_token>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/text.h"
#include "cli/app.h"
#include "cli/rescue_repair_fakes_test.h"

namespace platterly::cli {
namespace {

using nlohmann::json;
using ::platterly::testing::FakeClock;
using ::platterly::testing::Fault;
using ::platterly::testing::WriteEffect;
using testing::MakeDisk;
using testing::PendingRecord;
using testing::rescuerepair::JobHarness;

constexpr std::int64_t kMiB = 1 << 20;

// An external 4 MiB disk "sdb".
disk::Disk Target(std::int64_t size = 4 * kMiB) {
  disk::Disk d = MakeDisk("sdb", "Weak Disk", false);
  d.Size = size;
  d.BlockSize = 512;
  return d;
}

// A bad unit whose sectors stay unreadable after a write.
Fault Stuck(std::int64_t pos) {
  Fault f = Fault::Bad(pos, 512);
  f.on_write = WriteEffect::kKeep;
  return f;
}

std::vector<json> Events(const std::string& out) {
  std::vector<json> events;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) events.push_back(json::parse(line));
  return events;
}

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST(RangeFlag, Values) {
  struct Case {
    const char* text;
    std::optional<repair::Range> range;  // none: refused
  } cases[] = {
      {"0:4096", repair::Range{0, 4096}},
      {"5000:100", repair::Range{5000, 100}},  // order is Validate's business
      {"-1:+8", repair::Range{-1, 8}},
      {"10:x", std::nullopt},
      {"4096", std::nullopt},
      {":", std::nullopt},
      {"1:2:3", std::nullopt},
      {"0x10:20", std::nullopt},  // decimal only
      {"1_000:2000", std::nullopt},
      {"0:9223372036854775808", std::nullopt},
  };
  for (const Case& c : cases) {
    std::vector<repair::Range> ranges;
    rangeFlags flag(&ranges);
    auto set = flag.Set(c.text);
    if (!c.range) {
      ASSERT_FALSE(set) << c.text;
      EXPECT_EQ(set.error().Message(), base::Quote(c.text) + " is not START:END in bytes");
      EXPECT_TRUE(ranges.empty());
      continue;
    }
    ASSERT_TRUE(set) << c.text;
    EXPECT_EQ(ranges, std::vector<repair::Range>{*c.range}) << c.text;
    EXPECT_EQ(flag.String(), "");
  }
}

TEST(Repair, RewritesAnUnreadableUnit) {
  JobHarness h;
  const std::int64_t bad = kMiB + 4096 + 512;
  h.AddDisk(Target(), {Fault::Bad(bad, 512)});
  h.jobs->smart.emplace("sdb", PendingRecord(1));
  h.jobs->fault->Fill(5);
  EXPECT_EQ(h.Run({"repair", "sdb", "-confirm", "sdb"}), 0);
  const std::string title = "━━ Repair sdb · Weak Disk · 4.2 MB ";
  std::string rule;
  for (std::size_t n = term::VisibleLen(title); n < 72; ++n) rule += "━";
  EXPECT_EQ(
      h.out.str(),
      title + rule + "\n" +
          "  Platterly reads the disk and rewrites only the sectors that cannot be read, so the\n"
          "  drive replaces them with spares. What was stored in those sectors is lost –\n"
          "  it could not be read anyway. Readable data is never changed. Copy important data\n"
          "  off first: a disk with unreadable sectors may fail completely.\n"
          "\n"
          "  Checked                 4.2 MB of 4.2 MB in 0:00 min\n"
          "  Rewritten               1\n"
          "  Still unreadable        0\n"
          "                          at 1.1 MB (byte 1,052,672): repaired\n"
          "  Pending sectors         1 → 1\n"
          "  Reallocated             0 → 0\n"
          "  Result                  ● CAUTION  1 place rewritten and readable again – watch "
          "the reallocated sectors; if they keep growing, replace the disk\n"
          "\n");
  EXPECT_EQ(h.err.str(), "  Unmounting sdb …\n  Checking sdb …\n  Mounting sdb again …\n");
  EXPECT_EQ(h.jobs->vols.ops, (std::vector<std::string>{"unmount sdb", "mount sdb"}));
  EXPECT_EQ(h.jobs->closes, 1);
  // The counts were read before and after.
  EXPECT_EQ(h.jobs->reads, 2);
}

TEST(Repair, OutcomesAndStatus) {
  struct Case {
    const char* what;
    std::vector<Fault> faults;
    bool smart;
    int status;
    std::vector<std::string> present, absent;
  } cases[] = {
      {"a healthy disk",
       {},
       true,
       0,
       {"  Rewritten               0\n", "● GOOD  no unreadable sectors found\n"},
       {"Weak, left alone", "  at "}},
      {"a unit that stays unreadable",
       {Stuck(2 * kMiB)},
       true,
       3,
       {"  Still unreadable        1\n", "at 2.1 MB (byte 2,097,152): unrepaired\n",
        "● BAD  1 place still unreadable – the disk is failing; copy your data off and replace "
        "it\n"},
       {}},
      {"a weak unit is left alone",
       {Fault::Healing(kMiB, 512, 2)},
       true,
       0,
       {"  Weak, left alone        1 (failed once, then read)\n", "(byte 1,048,576): weak\n",
        "● GOOD  no unreadable sectors found\n"},
       {}},
      {"no SMART data: no count rows",
       {Fault::Bad(0, 512)},
       false,
       0,
       {"● CAUTION  1 place rewritten"},
       {"Pending sectors", "Reallocated"}},
      {"twelve units: ten lines and the rest counted",
       {Stuck(0), Stuck(4096), Stuck(8192), Stuck(12288), Stuck(16384), Stuck(20480), Stuck(24576),
        Stuck(28672), Stuck(32768), Stuck(36864), Stuck(40960), Stuck(45056)},
       true,
       3,
       {"(byte 36,864): unrepaired\n                          … and 2 more\n",
        "● BAD  12 places still unreadable"},
       {"(byte 40,960)"}},
  };
  for (const Case& c : cases) {
    JobHarness h;
    h.AddDisk(Target(), c.faults);
    if (c.smart) h.jobs->smart.emplace("sdb", testing::SATARecord());
    EXPECT_EQ(h.Run({"repair", "-confirm", "sdb", "sdb"}), c.status) << c.what;
    for (const std::string& p : c.present)
      EXPECT_TRUE(Has(h.out.str(), p)) << c.what << ": " << p << "\n" << h.out.str();
    for (const std::string& a : c.absent) EXPECT_FALSE(Has(h.out.str(), a)) << c.what << ": " << a;
    EXPECT_FALSE(Has(h.err.str(), "Error:")) << c.what;
  }
}

TEST(Repair, RefusedBeforeTheDiskIsOpened) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string input;  // typed at the question
    bool interactive;
    std::int64_t euid;
    int status;
    std::string err;  // standard error contains it
    std::string out;  // standard output contains it
  } cases[] = {
      {"no disk",
       {"repair"},
       "",
       false,
       0,
       2,
       "Usage: sudo platterly repair <disk> [-range START:END]… [-confirm <disk>]\n"
       "  -confirm string\n    \tthe disk ID again, to confirm without a question\n"
       "  -range value\n    \tcheck only START:END (bytes); repeatable; default the whole disk\n",
       ""},
      {"two disks", {"repair", "sdb", "sdc"}, "", false, 0, 2, "Usage: sudo platterly repair", ""},
      {"a range that is no range",
       {"repair", "sdb", "-range", "10:x"},
       "",
       false,
       0,
       2,
       "invalid value \"10:x\" for flag -range: \"10:x\" is not START:END in bytes\n",
       ""},
      {"no root: every word offered again",
       {"repair", "sdb", "-range", "0:4096", "-confirm", "sdb"},
       "",
       false,
       1000,
       1,
       "The repair needs root privileges for raw device access:\n"
       "  sudo platterly repair sdb -range 0:4096 -confirm sdb\n",
       ""},
      {"an unknown disk",
       {"repair", "sdz", "-confirm", "sdz"},
       "",
       false,
       0,
       1,
       "Error: disk sdz: no such disk\n",
       ""},
      {"a range outside the disk",
       {"repair", "sdb", "-range", "5000:100", "-confirm", "sdb"},
       "",
       false,
       0,
       1,
       "Error: range 5000–100 is outside the disk\n",
       ""},
      {"not confirmed and nobody to ask",
       {"repair", "sdb"},
       "",
       false,
       0,
       1,
       "Error: a repair writes to sdb – confirm it with -confirm sdb\n",
       ""},
      {"confirmed with another disk",
       {"repair", "sdb", "-confirm", "sdc"},
       "",
       false,
       0,
       1,
       "Error: a repair writes to sdb – confirm it with -confirm sdb\n",
       ""},
      {"a wrong answer",
       {"repair", "sdb"},
       "sdc\n",
       true,
       0,
       0,
       "",
       "\nType sdb to start: Nothing was changed.\n"},
      {"no answer",
       {"repair", "sdb"},
       "",
       true,
       0,
       0,
       "",
       "Type sdb to start: Nothing was changed.\n"},
      {"the system disk, even confirmed",
       {"repair", "sda", "-confirm", "sda"},
       "",
       false,
       0,
       1,
       "Error: sda holds the running system – it cannot be repaired while Linux runs from it\n",
       ""},
  };
  for (const Case& c : cases) {
    JobHarness h(c.input);
    h.AddDisk(Target());
    h.app.Interactive = c.interactive;
    h.app.Euid = c.euid;
    EXPECT_EQ(h.Run(c.args), c.status) << c.what;
    EXPECT_TRUE(Has(h.err.str(), c.err)) << c.what << "\n" << h.err.str();
    EXPECT_TRUE(Has(h.out.str(), c.out)) << c.what << "\n" << h.out.str();
    EXPECT_EQ(h.jobs->opens, 0) << c.what;
    EXPECT_TRUE(h.jobs->vols.ops.empty()) << c.what;
  }
}

TEST(Repair, ConfirmedAtTheQuestionOverTheGivenRanges) {
  JobHarness h("sdb\n");
  h.app.Interactive = true;
  h.AddDisk(Target(), {Fault::Bad(3 * kMiB, 512)});
  h.jobs->fault->SetRecord(true);
  EXPECT_EQ(h.Run({"repair", "sdb", "-range", "4096:8192", "-range", "3145728:3149824"}), 0);
  EXPECT_TRUE(
      Has(h.out.str(), "Type sdb to start: \n  Checked                 8.2 KB of 8.2 KB in"))
      << h.out.str();
  EXPECT_TRUE(Has(h.out.str(), "(byte 3,145,728): repaired"));
  for (const auto& a : h.jobs->fault->Log())
    EXPECT_TRUE((a.offset >= 4096 && a.offset < 8192) || a.offset >= 3 * kMiB) << a.offset;
}

TEST(Repair, StoppedAndFailedRuns) {
  {
    JobHarness h;
    h.AddDisk(Target());
    std::stop_source stop;
    h.jobs->fault->OnRead([&](std::int64_t offset, std::int64_t) {
      if (offset >= kMiB) stop.request_stop();
    });
    EXPECT_EQ(h.Run(base::Context(stop.get_token()), {"repair", "sdb", "-confirm", "sdb"}), 130);
    EXPECT_TRUE(Has(h.out.str(), "\n  Stopped.\n  Checked  ")) << h.out.str();
    EXPECT_TRUE(
        Has(h.out.str(), "● UNKNOWN  stopped before the end – no unreadable sectors so far"));
    EXPECT_FALSE(Has(h.err.str(), "Error:")) << h.err.str();
    EXPECT_EQ(h.jobs->vols.ops, (std::vector<std::string>{"unmount sdb", "mount sdb"}));
  }
  {
    JobHarness h;
    h.AddDisk(Target());
    h.jobs->open_error = base::PathError("open", "/dev/sdb", EPERM);
    EXPECT_EQ(h.Run({"repair", "sdb", "-confirm", "sdb"}), 1);
    EXPECT_TRUE(Has(h.err.str(),
                    "Error: open /dev/sdb: operation not permitted\n"))
        << h.err.str();
    EXPECT_EQ(h.jobs->vols.ops, (std::vector<std::string>{"unmount sdb", "mount sdb"}));
    EXPECT_FALSE(Has(h.out.str(), "Checked"));
  }
  {
    JobHarness h;
    h.AddDisk(Target());
    h.jobs->vols.unmount_error = base::Error("target is busy");
    EXPECT_EQ(h.Run({"repair", "sdb", "-confirm", "sdb"}), 1);
    EXPECT_TRUE(Has(h.err.str(),
                    "Error: sdb could not be unmounted – quit the apps that use it "
                    "and try again (target is busy)\n"));
    EXPECT_EQ(h.jobs->opens, 0);
  }
}

// The disk goes away after one unit was repaired: the run ends as the disk
// going away in both forms (the machine form's result keeps the repaired
// unit, then the error), nothing is written after, and no unit is called
// unrepaired.
TEST(Repair, ADiskThatGoesAwayIsNoUnreadableUnit) {
  const std::string gone = "sdb went away during the repair – reconnect it and run the repair again";
  for (bool machine : {false, true}) {
    SCOPED_TRACE(machine ? "machine" : "terminal");
    JobHarness h;
    h.AddDisk(Target(), {Fault::Bad(kMiB + 4096, 512)});
    std::int64_t writes = -1;
    h.jobs->fault->OnRead([&](std::int64_t offset, std::int64_t) {
      if (offset < 2 * kMiB || writes >= 0) return;
      writes = h.jobs->fault->Writes();
      h.jobs->fault->Leave(::platterly::testing::Departure::kOffline);
    });
    EXPECT_EQ(h.Run(machine ? std::vector<std::string>{"repair", "--json", "sdb", "-confirm", "sdb"}
                            : std::vector<std::string>{"repair", "sdb", "-confirm", "sdb"}),
              1);
    EXPECT_EQ(h.jobs->fault->Writes(), writes);
    EXPECT_EQ(h.jobs->vols.ops, (std::vector<std::string>{"unmount sdb", "mount sdb"}));
    if (machine) {
      std::vector<json> events = Events(h.out.str());
      ASSERT_GE(events.size(), 2u);
      EXPECT_EQ(events.back(), (json{{"type", "error"}, {"error", gone}}));
      const json& r = events[events.size() - 2]["repair"];
      EXPECT_EQ(r["repaired"], 1);
      EXPECT_EQ(r["unrepaired"], 0);
      EXPECT_EQ(r["checked_bytes"], 2 * kMiB);
      EXPECT_EQ(r["interrupted"], false);
      EXPECT_EQ(r["level"], "UNKNOWN");
      EXPECT_EQ(r["verdict"], gone);
      EXPECT_EQ(r["error"], gone);
    } else {
      EXPECT_TRUE(Has(h.err.str(), "Error: " + gone + "\n")) << h.err.str();
      EXPECT_TRUE(Has(h.out.str(), "  Still unreadable        0\n")) << h.out.str();
      EXPECT_TRUE(Has(h.out.str(), "● UNKNOWN  " + gone + "\n")) << h.out.str();
    }
  }
}

TEST(Repair, Verdicts) {
  using repair::Outcome;
  auto result = [](std::vector<Outcome> outcomes, bool interrupted) {
    repair::Result r;
    for (Outcome o : outcomes)
      r.Spots.push_back({.Offset = 0, .Outcome = o, .Unread = 0, .WriteErr = std::nullopt});
    r.Interrupted = interrupted;
    return r;
  };
  struct Case {
    std::vector<Outcome> outcomes;
    bool interrupted;
    health::Level level;
    std::string sentence;
  } cases[] = {
      {{Outcome::kRepaired, Outcome::kUnrepaired},
       false,
       health::BAD,
       "1 place still unreadable – the disk is failing; copy your data off and replace it"},
      {{Outcome::kUnrepaired, Outcome::kUnrepaired},
       true,
       health::BAD,
       "2 places still unreadable – the disk is failing; copy your data off and replace it"},
      {{Outcome::kWeak},
       true,
       health::UNKNOWN,
       "stopped before the end – no unreadable sectors so far"},
      {{Outcome::kWeak}, false, health::GOOD, "no unreadable sectors found"},
      {{Outcome::kRepaired, Outcome::kRepaired, Outcome::kWeak},
       true,
       health::CAUTION,
       "2 places rewritten and readable again – watch the reallocated sectors; if they keep "
       "growing, replace the disk"},
  };
  for (const Case& c : cases) {
    auto [level, sentence] = repairVerdict(result(c.outcomes, c.interrupted));
    EXPECT_EQ(level, c.level) << c.sentence;
    EXPECT_EQ(sentence, c.sentence);
  }
}

TEST(Repair, WireRecord) {
  repair::Result r;
  r.Checked = 8192;
  r.Total = 16384;
  r.Elapsed = std::chrono::milliseconds(2250);
  for (int i = 0; i < 1500; ++i)
    r.Spots.push_back({.Offset = i * 4096LL,
                       .Outcome = repair::Outcome::kRepaired,
                       .Unread = 1,
                       .WriteErr = std::nullopt});
  r.Spots[1].Outcome = repair::Outcome::kUnrepaired;
  r.Spots[1].WriteErr = base::Error("write /dev/sdb: input/output error");
  r.Spots[2].Outcome = repair::Outcome::kWeak;
  r.Spots[2].Unread = 0;

  json full = json::parse(
      base::json::Marshal(api::ToJSON(newRepair(r, base::Error("too many"), 3, 0, 10, 13)))
          .value());
  EXPECT_EQ(full["spots"].size(), 1000u);
  EXPECT_EQ(full["spots_total"], 1500);
  EXPECT_EQ(full["repaired"], 1498);
  EXPECT_EQ(full["unrepaired"], 1);
  EXPECT_EQ(full["weak"], 1);
  EXPECT_EQ(full["spots"][1], json::parse(R"({"offset":4096,"bytes":4096,"outcome":"unrepaired",
      "zeroed_sectors":1,"error":"write /dev/sdb: input/output error"})"));
  EXPECT_EQ(full["spots"][2], json::parse(R"({"offset":8192,"bytes":4096,"outcome":"weak",
      "zeroed_sectors":0})"));
  EXPECT_EQ(full["pending_before"], 3);
  EXPECT_EQ(full["pending_after"], 0);  // known zero is written
  EXPECT_EQ(full["reallocated_after"], 13);
  EXPECT_EQ(full["duration_seconds"], 2.25);
  EXPECT_EQ(full["level"], "BAD");
  EXPECT_EQ(full["error"], "too many");

  // Interrupted: no error; no counts: no count keys; no spots: [].
  repair::Result stopped;
  stopped.Interrupted = true;
  std::string text = base::json::Marshal(api::ToJSON(newRepair(
                                             stopped, base::Error("context canceled"), std::nullopt,
                                             std::nullopt, std::nullopt, std::nullopt)))
                         .value();
  EXPECT_EQ(text,
            R"({"checked_bytes":0,"total_bytes":0,"repaired":0,"unrepaired":0,"weak":0,"spots":[],)"
            R"("spots_total":0,"duration_seconds":0,"interrupted":true,"level":"UNKNOWN",)"
            R"("verdict":"stopped before the end – no unreadable sectors so far"})");
}

TEST(Repair, ThrottledProgress) {
  FakeClock clock;
  JobHarness h;
  h.app.Now = clock.Func();
  std::vector<std::int64_t> got;
  repair::Progress p = h.app.throttled([&](repair::Event e) { got.push_back(e.Done); });
  p({.Done = 1, .Total = 10});  // the first goes out
  clock.Advance(std::chrono::milliseconds(100));
  p({.Done = 2, .Total = 10});  // too soon
  clock.Advance(std::chrono::milliseconds(150));
  p({.Done = 3, .Total = 10});  // exactly 250 ms after the first
  clock.Advance(std::chrono::milliseconds(1));
  p({.Done = 10, .Total = 10});  // the end always
  p({.Done = 4, .Total = 10});
  EXPECT_EQ(got, (std::vector<std::int64_t>{1, 3, 10}));
}

TEST(RepairJSON, EventsAndResult) {
  FakeClock clock;
  JobHarness h;
  h.app.Now = clock.Func();
  h.AddDisk(Target(), {Stuck(3 * kMiB)}, &clock, 4e6);
  h.jobs->smart.emplace("sdb", PendingRecord(2));
  EXPECT_EQ(h.Run({"repair", "--json", "sdb", "-confirm", "sdb"}), 3);
  std::vector<json> events = Events(h.out.str());
  ASSERT_GE(events.size(), 5u);
  EXPECT_EQ(events[0], json::parse(R"({"type":"step","message":"Unmounting sdb …"})"));
  EXPECT_EQ(events[1], json::parse(R"({"type":"step","message":"Checking sdb …"})"));
  int progress = 0;
  for (const json& e : events) {
    if (e["type"] != "progress") continue;
    ++progress;
    EXPECT_EQ(e["total"], 4 * kMiB);
    EXPECT_GT(e["bytes_per_second"].get<double>(), 0);
  }
  EXPECT_EQ(progress, 4);  // one per second at 4 MB/s over 4 MiB, the last forced
  json last_progress;
  for (const json& e : events)
    if (e["type"] == "progress") last_progress = e;
  EXPECT_EQ(last_progress["done"], 4 * kMiB);
  EXPECT_EQ(last_progress["percent"], 100);
  EXPECT_EQ(last_progress["unrepaired"], 1);
  EXPECT_FALSE(last_progress.contains("repaired"));  // zero: left out

  const json& result = events.back();
  ASSERT_EQ(result["type"], "result");
  EXPECT_EQ(result["repair"]["unrepaired"], 1);
  EXPECT_EQ(result["repair"]["pending_before"], 2);
  EXPECT_EQ(result["repair"]["pending_after"], 2);
  EXPECT_EQ(result["repair"]["level"], "BAD");
  EXPECT_FALSE(result["repair"].contains("error"));
}

TEST(RepairJSON, RefusalsStopsAndTheLimit) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::int64_t euid;
    int status;
    std::string error;
  } cases[] = {
      {"no confirmation",
       {"repair", "--json", "sdb"},
       0,
       1,
       "a repair writes to sdb – confirm it with -confirm sdb"},
      {"a bad range",
       {"repair", "--json", "sdb", "-range", "1:x", "-confirm", "sdb"},
       0,
       2,
       "usage: platterly repair --json <disk> -confirm <disk> [-range START:END]…"},
      {"two disks",
       {"repair", "--json", "sdb", "sdc", "-confirm", "sdb"},
       0,
       2,
       "usage: platterly repair --json <disk> -confirm <disk> [-range START:END]…"},
      {"not root",
       {"repair", "--json", "sdb", "-confirm", "sdb"},
       1000,
       1,
       "the repair needs administrator rights for raw device access"},
      {"the system disk",
       {"repair", "--json", "sda", "-confirm", "sda"},
       0,
       1,
       "sda holds the running system – it cannot be repaired while Linux runs from it"},
  };
  for (const Case& c : cases) {
    JobHarness h;
    h.AddDisk(Target());
    h.app.Euid = c.euid;
    EXPECT_EQ(h.Run(c.args), c.status) << c.what;
    std::vector<json> events = Events(h.out.str());
    ASSERT_EQ(events.size(), 1u) << c.what;
    EXPECT_EQ(events[0], (json{{"type", "error"}, {"error", c.error}})) << c.what;
    EXPECT_EQ(h.jobs->opens, 0) << c.what;
  }

  {
    // Stopped: the partial result, no error event.
    JobHarness h;
    h.AddDisk(Target());
    std::stop_source stop;
    h.jobs->fault->OnRead([&](std::int64_t offset, std::int64_t) {
      if (offset >= 2 * kMiB) stop.request_stop();
    });
    EXPECT_EQ(
        h.Run(base::Context(stop.get_token()), {"repair", "--json", "sdb", "-confirm", "sdb"}),
        130);
    json last = Events(h.out.str()).back();
    EXPECT_EQ(last["type"], "result");
    EXPECT_EQ(last["repair"]["interrupted"], true);
    EXPECT_FALSE(last["repair"].contains("error"));
  }
  {
    // More than 1000 units to rewrite: the run stops with its error inside
    // the result, and no error event follows.
    JobHarness h;
    Fault stuck = Fault::Bad(0, 1001 * 4096);
    stuck.on_write = WriteEffect::kKeep;
    h.AddDisk(Target(8 * kMiB), {stuck});
    EXPECT_EQ(h.Run({"repair", "--json", "sdb", "-confirm", "sdb"}), 1);
    json last = Events(h.out.str()).back();
    ASSERT_EQ(last["type"], "result");
    EXPECT_EQ(last["repair"]["error"],
              "too many unreadable sectors: more than 1000 places – make a rescue copy instead");
    EXPECT_EQ(last["repair"]["spots"].size(), 1000u);
  }
}

#ifdef PLATTERLY_BIN

// Inside the test guest (registered in CMakeLists.txt as repair_guest): the
// built engine as root against a 64 MiB SATA disk (serial BAD0001) whose
// sector 2048 never reads, also after a write.
TEST(DISABLED_RepairGuest, ASectorThatNeverReadsStaysUnrepaired) {
  const std::string id = testing::rescuerepair::GuestDisk("BAD0001");
  ASSERT_FALSE(id.empty()) << "no disk with serial BAD0001";
  const std::string folder = "/dev/shm/repair";
  std::filesystem::create_directories(folder);

  testing::rescuerepair::Ran term = testing::rescuerepair::RunEngine(
      PLATTERLY_BIN,
      {"repair", id, "-range", "0:2097152", "-range", "8388608:9437184", "-confirm", id}, folder);
  EXPECT_EQ(term.status, 3) << term.out << term.err;
  EXPECT_TRUE(Has(term.out, "  Checked                 3.1 MB of 3.1 MB in ")) << term.out;
  EXPECT_TRUE(Has(term.out, "  Still unreadable        1\n")) << term.out;
  EXPECT_TRUE(Has(term.out, "at 1.0 MB (byte 1,048,576): unrepaired\n")) << term.out;
  EXPECT_TRUE(Has(term.out, "● BAD  1 place still unreadable")) << term.out;
  EXPECT_TRUE(Has(term.err, "  Checking " + id + " …\n")) << term.err;

  testing::rescuerepair::Ran machine = testing::rescuerepair::RunEngine(
      PLATTERLY_BIN, {"repair", "--json", id, "-confirm", id, "-range", "1048576:1052672"}, folder);
  EXPECT_EQ(machine.status, 3) << machine.out << machine.err;
  std::vector<json> events = Events(machine.out);
  ASSERT_FALSE(events.empty());
  const json& result = events.back();
  ASSERT_EQ(result["type"], "result") << machine.out;
  EXPECT_EQ(result["repair"]["checked_bytes"], 4096);
  EXPECT_EQ(result["repair"]["unrepaired"], 1);
  EXPECT_EQ(result["repair"]["spots"][0]["offset"], 1048576);
  EXPECT_EQ(result["repair"]["spots"][0]["zeroed_sectors"], 1);
  EXPECT_EQ(result["repair"]["level"], "BAD");
}

#endif  // PLATTERLY_BIN

}  // namespace
}  // namespace platterly::cli
