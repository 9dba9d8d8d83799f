/*
 * These tests run the check and watch commands on a fake system with made-up disks and SMART
 * records, and compare the printed lines and the exit status word for word. Check needs a single
 * run. Watch would loop for ever in real time, so a helper replaces its wait: each wait moves a
 * fake clock on and applies the next change to the disks, and after the last change it reports a
 * cancel. The final test swaps the fake command runner for a real shell.
 */
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/exec.h"
#include "cli/app.h"
#include "cli/fakes_test.h"

namespace platterly::cli {
namespace {

using namespace std::chrono_literals;
using testing::FailingRecord;
using testing::FakeSystem;
using testing::Harness;
using testing::MakeDisk;
using testing::NVMeRecord;
using testing::PendingRecord;
using testing::SATARecord;

// Time stamps are local time; the tests read them in UTC.
class UTC : public ::testing::Test {
 protected:
  // The expected stamps, starting at 14:05, are right for UTC alone; without this the result would
  // depend on the machine's time zone.
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    // localtime_r need not look at TZ again by itself, so the change is made known here.
    tzset();
  }
};

using Check = UTC;
using Watch = UTC;

TEST_F(Check, StatusLinesAndExitStatus) {
  Harness h;
  // vda gets no SMART record below; the fake system then answers with the "no SMART-capable
  // driver" error, which check shows as UNKNOWN.
  h.sys->disks = {MakeDisk("sda", "Alpha"), MakeDisk("nvme0n1", "Beta"), MakeDisk("vda", "")};
  h.sys->smart.emplace("sda", PendingRecord(2));
  h.sys->smart.emplace("nvme0n1", NVMeRecord());
  // The worst of the three is CAUTION, hence 4. The unreadable vda does not raise the status.
  EXPECT_EQ(h.Run({"check"}), 4);
  EXPECT_EQ(h.out.str(),
            "sda      PLTR TEST SATA               CAUTION  31 °C\n"
            "         2 sectors pending reallocation (unstable)\n"
            "nvme0n1  QEMU NVMe Ctrl               GOOD     50 °C\n"
            "vda                                   UNKNOWN  no SMART-capable driver for this disk\n");
  EXPECT_EQ(h.err.str(), "");
}

TEST_F(Check, QuietAndWorstLevel) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    // Matched to disks by position: the first record belongs to sda, the second to sdb.
    std::vector<base::Result<smart::Data>> records;  // sda, sdb, ...
    int status;
    std::vector<std::string> printed;  // identifiers of the lines shown
  } cases[] = {
      {"-q hides UNKNOWN and GOOD", {"check", "-q"}, {SATARecord(), base::Fail(base::Error("x"))}, 0,
       {}},
      {"-q shows CAUTION", {"check", "-q"}, {SATARecord(), PendingRecord(1)}, 4, {"sdb"}},
      {"BAD wins over CAUTION", {"check"}, {FailingRecord(), PendingRecord(1)}, 3, {"sda", "sdb"}},
      {"named disks only, flags after names", {"check", "sdb", "-q"},
       {FailingRecord(), PendingRecord(1)}, 4, {"sdb"}},
      {"a disk read without SMART data is UNKNOWN", {"check"}, {smart::Data{}}, 0, {"sda"}},
  };
  for (const auto& c : cases) {
    Harness h;
    for (std::size_t i = 0; i < c.records.size(); ++i) {
      // Counts the letter up from 'a': index 1 gives "sdb".
      std::string id = "sd" + std::string(1, static_cast<char>('a' + i));
      h.sys->disks.push_back(MakeDisk(id, "Disk"));
      h.sys->smart.emplace(id, c.records[i]);
    }
    EXPECT_EQ(h.Run(c.args), c.status) << c.what;
    std::vector<std::string> shown;
    std::istringstream lines(h.out.str());
    // Picks the identifiers out of the output: the text up to the first blank of a line. Lines
    // that start with a blank carry the reasons of the disk above and are skipped.
    for (std::string line; std::getline(lines, line);)
      if (!line.starts_with(" ")) shown.push_back(line.substr(0, line.find(' ')));
    EXPECT_EQ(shown, c.printed) << c.what << "\n" << h.out.str();
  }
  // Looks at the text for a read that succeeds but brings an empty record: the error has to be
  // made up by the command, since the read gave none.
  Harness none;
  none.sys->disks = {MakeDisk("sda", "Disk")};
  none.sys->smart.emplace("sda", smart::Data{});
  none.Run({"check"});
  EXPECT_NE(none.out.str().find("UNKNOWN  no SMART data"), std::string::npos) << none.out.str();
}

TEST_F(Check, RefusalsAndErrors) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    int status;
    std::string err_start;
  } cases[] = {
      {"no machine form", {"check", "--json"}, 2, "flag provided but not defined: -json\n"
                                                  "Usage: platterly check [<disk>…] [-usb] [-q]\n"},
      {"-usb needs root; other flags are not repeated", {"check", "-q", "sda", "-usb", "sdb"}, 1,
       "Reading SMART over USB needs root privileges:\n  sudo platterly check -usb sda sdb\n"},
      {"an unknown disk", {"check", "sdq"}, 1, "Error: disk sdq: no such disk\n"},
  };
  for (const auto& c : cases) {
    Harness h;
    h.sys->disks = {MakeDisk("sda", "A"), MakeDisk("sdb", "B")};
    EXPECT_EQ(h.Run(c.args), c.status) << c.what;
    EXPECT_TRUE(h.err.str().starts_with(c.err_start)) << c.what << "\n" << h.err.str();
    // Standard output stays empty, so a script that reads it never takes a refusal for a status
    // line.
    EXPECT_EQ(h.out.str(), "") << c.what;
    // Each refusal, the unknown disk name included, comes before the first SMART read.
    EXPECT_EQ(h.sys->reads, 0) << c.what;
  }
}

// Drives watch through its cycles on a fake clock: before cycle k (k >= 1)
// script[k] changes the platform; after the last one the wait is cancelled.
struct WatchRun {
  Harness h;
  std::vector<std::function<void(FakeSystem&)>> script;
  std::vector<std::vector<std::string>> execs;  // arguments of every /bin/sh run
  // Holds the cancelled wait as well, so a run through n script entries records n waits.
  std::vector<std::chrono::nanoseconds> waits;
  std::optional<base::Error> exec_error;

  // Installs the two hooks, applies script[0] before the command starts and returns its exit
  // status. The hooks refer to this object and to the local counter, which is fine because the
  // command ends before this function does.
  int Run(std::vector<std::string> args) {
    std::size_t cycle = 0;
    h.app.Wait = [this, &cycle](const base::Context&, std::chrono::nanoseconds d)
        -> base::Result<void> {
      waits.push_back(d);
      // The counter goes up first: with three entries, waits one and two apply script[1] and
      // script[2], and the third is cancelled.
      if (++cycle >= script.size()) return base::Fail(base::ErrCanceled);
      // The clock jumps by the interval asked for, so stamps follow from the cycle number: cycle 2
      // with 10 minutes is 14:25.
      h.now += d;
      script[cycle](*h.sys);
      return base::Ok();
    };
    h.app.Run = [this](const std::string& program, const std::vector<std::string>& a) {
      std::vector<std::string> call{program};
      call.insert(call.end(), a.begin(), a.end());
      // Keeps the program and its arguments as one list, so a test can compare the complete call.
      execs.push_back(call);
      return exec_error;
    };
    // script.at(0) throws on an empty script, so a test must give at least one entry.
    script.at(0)(*h.sys);
    args.insert(args.begin(), "watch");
    return h.Run(args);
  }
};

void Set(FakeSystem& sys, const std::string& id, base::Result<smart::Data> record) {
  // emplace does not replace an entry that exists, so the old record has to go first.
  sys.smart.erase(id);
  sys.smart.emplace(id, std::move(record));
}

TEST_F(Watch, PendingSectorsRiseAndTheCommandRunsOnce) {
  WatchRun w;
  // The rise comes in cycle 2 and then stays. The quiet cycle before it must print nothing, and
  // the one after it must not repeat the alert.
  w.script = {
      [](FakeSystem& s) {
        s.disks = {MakeDisk("sda", "Alpha")};
        Set(s, "sda", PendingRecord(0));
      },
      [](FakeSystem&) {},  // nothing changed: nothing printed
      [](FakeSystem& s) { Set(s, "sda", PendingRecord(2)); },
      [](FakeSystem&) {},  // still 2: no second alert
  };
  EXPECT_EQ(w.Run({"-exec", "notify \"$1\"", "-every", "10m"}), 130);
  const std::string change = "health GOOD → CAUTION, sectors waiting for reallocation 0 → 2";
  EXPECT_EQ(w.h.out.str(),
            "2026-03-07 14:05  sda      PLTR TEST SATA               GOOD     31 °C\n"
            "Watching – next check in 10:00 min, Ctrl-C ends.\n"
            "2026-03-07 14:25  sda PLTR TEST SATA got worse: " +
                change + "\n");
  ASSERT_EQ(w.execs.size(), 1u);
  // After -c and the command text, sh takes the next word as $0, here "platterly"; the disk, the
  // name and the change follow as $1 to $3.
  EXPECT_EQ(w.execs[0], (std::vector<std::string>{"/bin/sh", "-c", "notify \"$1\"", "platterly",
                                                  "sda", "PLTR TEST SATA", change}));
  // Four cycles, four waits; the last one is the cancelled one.
  EXPECT_EQ(w.waits, std::vector<std::chrono::nanoseconds>(4, 10min));
  EXPECT_EQ(w.h.err.str(), "");
}

TEST_F(Watch, UnreadableAndBackAgainResumesTheOldSnapshot) {
  WatchRun w;
  auto unreadable = [](FakeSystem& s) { Set(s, "sda", base::Fail(base::Error("SMART data: timeout"))); };
  // With the default interval of 30 minutes, cycle 3 falls at 15:35 and cycle 5 at 16:35.
  w.script = {
      [](FakeSystem& s) {
        s.disks = {MakeDisk("sda", "Alpha")};
        Set(s, "sda", PendingRecord(0));
      },
      [](FakeSystem&) {},
      [](FakeSystem&) {},
      unreadable,  // cycle 3
      unreadable,
      [](FakeSystem& s) { Set(s, "sda", PendingRecord(1)); },  // cycle 5
  };
  EXPECT_EQ(w.Run({}), 130);
  const std::string out = w.h.out.str();
  // Uses the name "Alpha" from the system, because the failed read brings no model; once the disk
  // is readable its SMART model shows again.
  EXPECT_NE(out.find("2026-03-07 15:35  sda Alpha can no longer be read: SMART data: timeout\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("2026-03-07 16:35  sda PLTR TEST SATA can be read again\n"), std::string::npos)
      << out;
  // Compared with cycle 2, before the disk went away.
  EXPECT_NE(out.find("2026-03-07 16:35  sda PLTR TEST SATA got worse: health GOOD → CAUTION, "
                     "sectors waiting for reallocation 0 → 1\n"),
            std::string::npos)
      << out;
  // Searches again from just after the first hit. A second hit would mean that cycle 4 repeated
  // the announcement.
  EXPECT_EQ(out.find("can no longer be read", out.find("can no longer be read") + 1),
            std::string::npos);
}

TEST_F(Watch, DriveIsFollowedAcrossIdentifiersAndNewDisksJoinQuietly) {
  WatchRun w;
  w.script = {
      [](FakeSystem& s) {
        s.disks = {MakeDisk("sda", "Alpha")};
        Set(s, "sda", PendingRecord(0));
        Set(s, "vdb", base::Fail(base::Error("no SMART-capable driver for this disk")));
      },
      // The drive comes back as sdc with more pending sectors, and an
      // unreadable disk shows up.
      [](FakeSystem& s) {
        s.disks = {MakeDisk("sdc", "Alpha"), MakeDisk("vdb", "")};
        // Removes all records, the one for vdb too; vdb then gets the fake system's own error for
        // a disk without a record.
        s.smart.clear();
        Set(s, "sdc", PendingRecord(4));
      },
  };
  EXPECT_EQ(w.Run({}), 130);
  const std::string out = w.h.out.str();
  // The alert proves that the snapshot was found by the drive's ID: nothing was ever stored for
  // the name sdc.
  EXPECT_NE(out.find("2026-03-07 14:35  sdc PLTR TEST SATA got worse: health GOOD → CAUTION, "
                     "sectors waiting for reallocation 0 → 4\n"),
            std::string::npos)
      << out;
  // An unreadable disk first seen after cycle 0 is announced once.
  EXPECT_NE(out.find("2026-03-07 14:35  vdb  can no longer be read: no SMART-capable driver"),
            std::string::npos)
      << out;
}

TEST_F(Watch, FlagsRootAndListingFailures) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    int status;
    std::string err;
  } cases[] = {
      {"below one minute", {"-every", "59s"}, 2, "-every must be at least 1m\n"},
      {"no machine form", {"--json"}, 2, "flag provided but not defined: -json\n"},
      {"-usb needs root", {"sda", "-usb", "-every", "2m"}, 1,
       "Reading SMART over USB needs root privileges:\n  sudo platterly watch -usb sda\n"},
  };
  for (const auto& c : cases) {
    WatchRun w;
    // One entry is enough, since these runs must end before the first wait.
    w.script = {[](FakeSystem& s) { s.disks = {MakeDisk("sda", "A")}; }};
    EXPECT_EQ(w.Run(c.args), c.status) << c.what;
    EXPECT_TRUE(w.h.err.str().starts_with(c.err)) << c.what << "\n" << w.h.err.str();
    // No wait means that the loop was never reached or left before its end.
    EXPECT_TRUE(w.waits.empty()) << c.what;
  }

  // Exactly one minute is accepted; a listing failure is reported with the
  // time stamp and the watch goes on.
  WatchRun w;
  // The listing fails in the first cycle and works in the second. Status lines belong to the first
  // cycle, so sda joins in the second without one, and standard output holds just the "Watching"
  // line.
  w.script = {[](FakeSystem& s) { s.list_error = base::Error("lsblk: exit status 1"); },
              [](FakeSystem& s) {
                s.list_error.reset();
                s.disks = {MakeDisk("sda", "A")};
                Set(s, "sda", SATARecord());
              }};
  EXPECT_EQ(w.Run({"-every", "1m"}), 130);
  EXPECT_EQ(w.h.err.str(), "2026-03-07 14:05  lsblk: exit status 1\n");
  EXPECT_EQ(w.h.out.str(), "Watching – next check in 1:00 min, Ctrl-C ends.\n");
  // The first wait leads to cycle 1, the second is cancelled.
  EXPECT_EQ(w.waits.size(), 2u);
}

TEST_F(Watch, FailedCommandIsReportedAndWatchGoesOn) {
  WatchRun w;
  w.exec_error = base::Error("exit status 3");
  w.script = {
      [](FakeSystem& s) {
        s.disks = {MakeDisk("sda", "Alpha")};
        Set(s, "sda", PendingRecord(0));
      },
      [](FakeSystem& s) { Set(s, "sda", PendingRecord(1)); },
      [](FakeSystem& s) { Set(s, "sda", PendingRecord(5)); },
  };
  EXPECT_EQ(w.Run({"-exec", "false"}), 130);
  EXPECT_EQ(w.execs.size(), 2u);
  EXPECT_EQ(w.h.err.str(),
            "2026-03-07 14:35  -exec failed: exit status 3\n"
            "2026-03-07 15:05  -exec failed: exit status 3\n");
}

TEST_F(Watch, CancelledWhileReadingEndsBeforePrinting) {
  Harness h;
  h.sys->disks = {MakeDisk("sda", "Alpha")};
  std::stop_source stop;
  // Stopped before the command starts, so the first reading is already cancelled and its results
  // must not be printed.
  stop.request_stop();
  EXPECT_EQ(h.app.Main(base::Context(stop.get_token()), {"watch"}), 130);
  EXPECT_EQ(h.out.str(), "");
}

// The real shell: the disk's facts arrive as $1..$3 and are never read as
// shell code, whatever a drive calls itself.
TEST_F(Watch, ExecPassesFactsAsPositionalParameters) {
  // The process ID in the name keeps test runs at the same time out of each other's files.
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("platterly-exec-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::string out_file = (dir / "args").string();
  const std::string marker = (dir / "injected").string();

  Harness h;
  // Runs the program for real; the fake runner could not show how a shell treats the arguments.
  h.app.Run = base::RunPassThrough;
  reading r;
  r.disk = MakeDisk("sda", "");
  // Three ways to create the marker file if a shell ever read the name as code: $( ), backticks
  // and a semicolon.
  r.report.Model = "X$(touch " + marker + ")`touch " + marker + "`; touch " + marker;
  r.level = health::CAUTION;
  // printf uses its format again for each argument, so the four values come out with a bar after
  // each one.
  h.app.alert("2026-03-07 14:05", "pending 0 → 2", "printf '%s|' \"$0\" \"$1\" \"$2\" \"$3\" > " + out_file,
              r);
  std::ifstream f(out_file);
  std::string got((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  EXPECT_EQ(got, "platterly|sda|" + r.report.Model + "|pending 0 → 2|");
  // The marker would exist if any part of the name had been run.
  EXPECT_FALSE(std::filesystem::exists(marker));
  EXPECT_EQ(h.err.str(), "");

  // A shell that fails is reported with its status.
  h.app.alert("2026-03-07 14:05", "x", "exit 3", r);
  EXPECT_EQ(h.err.str(), "2026-03-07 14:05  -exec failed: exit status 3\n");
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace platterly::cli
