/*
 * These tests run the capacity command against a simulated disk and check what a user or a script
 * gets back: terminal text, JSON events and the exit status. A rig holds the fake system; a test
 * gives it a disk with a chosen size, wrap distance, speed and faults, runs one command line and
 * then reads the captured output. The fake system logs unmount, open, format and mount in order,
 * so the log shows how far a run got. Several tests run the terminal and the --json form side by
 * side, because both must tell the same story about one disk.
 */
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cli/erase.h"
#include "cli/erase_fakes_test.h"
#include "term/term.h"

namespace platterly::cli {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using testing::EraseRig;
using testing::kMiB;
using platterly::testing::Fault;
using testing::DiskOpts;
using platterly::testing::WriteEffect;

// Compared as the start of standard error, since the list of flags is printed after it.
const std::string kUsage =
    "Usage: sudo platterly capacity <disk> [-confirm <disk>] [-important] [-no-format]\n";
// Has no line break at the end, unlike the terminal form, because it arrives as the "error" field
// of a JSON event and is compared there as a whole.
const std::string kJSONUsage =
    "usage: platterly capacity --json <disk> -confirm <disk> [-no-format]";

// What the terminal form printed after its header line.
std::string Body(const std::string& out) { return out.substr(out.find('\n') + 1); }

// Names sdb, so it fits runs on that disk alone. It comes right after the header line, also when
// the run is stopped or the disk goes away.
const std::string kExplanation =
    "  Platterly writes every sector of the disk and reads it back, to find out how much it\n"
    "  really stores – counterfeit sticks and cards report more than they have.\n"
    "  Everything on sdb is erased. Afterwards it is formatted as exFAT – a counterfeit\n"
    "  one only as far as it really stores.\n"
    "\n";
// Ends the output of a completed test; its empty last line is part of the exact comparison.
const std::string kDocumented =
    "  Documented by Platterly: what the disk returned when its sectors were read back.\n\n";

// Each case must fail before the disk is unmounted or opened. Usage mistakes end with status 2, a
// missing privilege or an unknown disk with status 1.
TEST(Capacity, ChecksBeforeTheDiskIsTouched) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    bool root;
    int status;
    std::string err;  // the whole of standard error, or its start when ending with "…"
  };
  // The order shows in the sdz case: that disk does not exist, yet the run without root gets the
  // root message and not "no such disk". The suggested sudo line repeats the arguments, flags
  // included, so it can be pasted as it stands.
  const Case cases[] = {
      {"no disk", {}, true, 2, kUsage + "…"},
      {"two disks", {"sdb", "sdc"}, true, 2, kUsage + "…"},
      {"flag error", {"sdb", "-verify", "full"}, true, 2,
       "flag provided but not defined: -verify\n" + kUsage + "…"},
      {"not root comes before the lookup", {"sdz", "-confirm", "sdz", "-no-format"}, false, 1,
       "The capacity test needs root privileges for raw device access:\n"
       "  sudo platterly capacity sdz -confirm sdz -no-format\n"},
      {"unknown disk", {"sdz"}, true, 1, "Error: disk sdz: no such disk\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EraseRig rig;
    // User ID 0 is root; 1000 stands for an ordinary user.
    rig.h.app.Euid = c.root ? 0 : 1000;
    std::vector<std::string> args{"capacity"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    EXPECT_EQ(rig.Run(args), c.status);
    // The ellipsis takes three bytes in UTF-8, so cutting three bytes from the end leaves the
    // exact prefix to look for.
    if (c.err.ends_with("…")) {
      EXPECT_TRUE(rig.Err().starts_with(c.err.substr(0, c.err.size() - 3))) << rig.Err();
      EXPECT_THAT(rig.Err(), HasSubstr("  -no-format\n"));  // the flag list follows
    } else {
      EXPECT_EQ(rig.Err(), c.err);
    }
    EXPECT_EQ(rig.Out(), "");
    // An empty log proves that not even the unmount was tried.
    EXPECT_THAT(rig.sys->log, IsEmpty());
  }
}

// The JSON form has its own order: here the disk is looked up before root is checked, the reverse
// of the terminal form. It also insists on -confirm and takes no answer from a prompt, so a
// missing confirmation is an error.
TEST(Capacity, MachineChecksInOrder) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    bool root;
    int status;
    std::string error;
  };
  // Wrong arguments give status 2 and the usage text as the error; refusals about the disk, the
  // user or the confirmation give status 1.
  const Case cases[] = {
      {"two disks", {"sdb", "sdc", "-confirm", "sdb"}, true, 2, kJSONUsage},
      {"no disk", {"-confirm", "sdb"}, true, 2, kJSONUsage},
      {"lookup comes before root", {"sdz"}, false, 1, "disk sdz: no such disk"},
      {"not root", {"sdb", "-confirm", "sdb"}, false, 1,
       "the capacity test needs administrator rights for raw device access"},
      {"not confirmed", {"sdb"}, true, 1,
       "the capacity test erases everything on sdb – confirm it with -confirm sdb"},
      {"system disk", {"sda", "-confirm", "sda"}, true, 1,
       "sda is an internal disk – only USB sticks, memory cards and external disks can be erased "
       "here"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EraseRig rig;
    rig.h.app.Euid = c.root ? 0 : 1000;
    std::vector<std::string> args{"capacity", "--json"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    EXPECT_EQ(rig.Run(args), c.status);
    auto events = rig.Events();
    // Stops the case here if the count is off, because the next check reads events[0].
    ASSERT_EQ(events.size(), 1u) << rig.Out();
    // Compares the whole object, so an extra key in an error event fails the test too.
    EXPECT_EQ(events[0], nlohmann::json({{"type", "error"}, {"error", c.error}}));
    EXPECT_THAT(rig.sys->log, IsEmpty());
  }
}

TEST(Capacity, GenuineStickIsFormattedWhole) {
  EraseRig rig;
  // The arguments are size, wrap distance (0 for none) and speed in bytes per second. At 16 MiB/s
  // the 16 MiB take one second to write and one to read, which gives the 0:02 min below. Sizes are
  // shown in decimal units: 16,777,216 bytes are 16.8 MB.
  rig.UseDisk(DiskOpts(16 * kMiB, 0, 16.0 * kMiB));
  // The progress line checked below is drawn for a terminal on standard error.
  rig.h.app.StderrTTY = true;
  EXPECT_EQ(rig.Run({"capacity", "sdb", "-confirm", "sdb"}), 0);
  EXPECT_TRUE(rig.Out().starts_with("━━ Capacity test sdb · Flash Stick · 16.8 MB ━━")) << rig.Out();
  EXPECT_EQ(Body(rig.Out()), kExplanation +
                                 "  Reported size           16.8 MB\n"
                                 "  Really stores           16.8 MB\n"
                                 "  Took                    0:02 min\n"
                                 "  Formatted               exFAT \"Untitled\"\n"
                                 "  Result                  ● GOOD  genuine – all 16.8 MB were "
                                 "written and read back correctly\n" +
                                 kDocumented);
  // The last word of the format entry is the size limit for the volume; 0 stands for the whole
  // disk.
  EXPECT_THAT(rig.sys->log,
              ElementsAre("unmount sdb", "open sdb", "format sdb exfat Untitled 0"));
  // Steps clear the progress line; the line shows the pass, its share, the
  // speed, the problems and the time left.
  EXPECT_THAT(rig.Err(), HasSubstr("\r\x1b[K  Unmounting sdb …\n"));
  // The share counts within the pass here: one 4 MiB chunk of 16 MiB is 25 %. The JSON events
  // count over both passes and would call the same point 12.5 %.
  EXPECT_THAT(rig.Err(), HasSubstr("\r\x1b[K  write   25.0 %  17 MB/s  problems: 0 B  remaining ≈ 0:01 min"));
  EXPECT_THAT(rig.Err(), HasSubstr("\r\x1b[K  Formatting sdb as exFAT …\n"));

  // The record: the volume spans the whole disk.
  EraseRig machine;
  machine.UseDisk(DiskOpts(16 * kMiB));
  EXPECT_EQ(machine.Run({"capacity", "--json", "sdb", "-confirm", "sdb"}), 0);
  auto results = machine.Events("result");
  ASSERT_EQ(results.size(), 1u);
  // Counted from the start of the disk, so a volume on the whole disk reports the full 16 MiB.
  EXPECT_EQ(results[0]["capacity"]["volume_bytes"], 16 * kMiB);
  EXPECT_EQ(results[0]["capacity"]["usable_bytes"], 16 * kMiB);
}

TEST(Capacity, CounterfeitIsFormattedAsFarAsItStores) {
  EraseRig rig;
  // Writes past 8 MiB land at the start again, so the second half destroys the first. That is why
  // the first problem sits at byte 0 and 8.4 MB (8,388,608 bytes) count as overwritten. Without a
  // speed no time passes, hence 0:00 min.
  rig.UseDisk(DiskOpts(16 * kMiB, 8 * kMiB));
  // Status 3 goes with the verdict BAD, although the formatting itself worked.
  EXPECT_EQ(rig.Run({"capacity", "sdb", "-confirm", "sdb"}), 3);
  EXPECT_EQ(Body(rig.Out()),
            kExplanation +
                "  Reported size           16.8 MB\n"
                "  Really stores           8.4 MB\n"
                "  Overwritten             8.4 MB – writes wrapped around after 8.4 MB\n"
                "  First problem           at 0 B (byte 0)\n"
                "  Took                    0:00 min\n"
                "  Formatted               exFAT \"Untitled\", the first 8.4 MB – the rest stays "
                "unused\n"
                "  Result                  ● BAD  counterfeit – only 8.4 MB of 16.8 MB really exist; "
                "writes beyond that overwrite the start\n" +
                kDocumented);
  // The volume starts 1 MiB in and ends where the stick stops storing.
  EXPECT_THAT(rig.sys->log, ElementsAre("unmount sdb", "open sdb",
                                        "format sdb exfat Untitled " + std::to_string(7 * kMiB)));
  EXPECT_THAT(rig.Err(), HasSubstr("  Formatting the first 8.4 MB of sdb as exFAT …\n"));
}

// The volume made after the test must lie inside what the disk really
// stores: on a wrapping stick a volume that ends past the wrap distance
// overwrites its own partition table when it fills up, and on a disk with a
// bad sector it must end before that sector. The volume starts 1 MiB in.
TEST(Capacity, TheVolumeEndsWhereTheDiskStopsStoring) {
  // Builds a fault of 512 bytes, one sector, at the given position.
  auto kept = [](std::int64_t pos) {
    Fault f = Fault::Bad(pos, 512);
    f.on_write = WriteEffect::kKeep;
    return f;
  };
  struct Case {
    const char* what;
    platterly::testing::FaultDiskOptions disk;
    std::int64_t end;  // where the volume ends; 0: no volume
  };
  // The end is the smaller of the wrap distance and the first bad position, rounded down to a
  // whole MiB. With a wrap at 8 MiB and a bad sector at 5.5 MiB, 5.5 is smaller and the volume
  // ends at 5 MiB. A bad sector at 1 MiB + 4096 rounds down to 1 MiB, which is where the volume
  // would start, so no room is left and nothing is formatted.
  const Case cases[] = {
      {"wraps at 8 MiB", DiskOpts(16 * kMiB, 8 * kMiB), 8 * kMiB},
      {"wraps at 8.5 MiB", DiskOpts(16 * kMiB, 8 * kMiB + 512 * 1024), 8 * kMiB},
      {"a bad sector at 5.5 MiB", DiskOpts(16 * kMiB, 0, 0, {kept(5 * kMiB + 512 * 1024)}),
       5 * kMiB},
      {"a bad sector in the part of a MiB past the last whole one",
       DiskOpts(16 * kMiB + 512 * 1024, 0, 0, {kept(16 * kMiB + 256 * 1024)}), 16 * kMiB},
      {"a bad sector in the second MiB leaves no room", DiskOpts(16 * kMiB, 0, 0, {kept(kMiB + 4096)}),
       0},
      {"a bad sector below the wrap ends the volume before it",
       DiskOpts(16 * kMiB, 8 * kMiB, 0, {kept(5 * kMiB + 512 * 1024)}), 5 * kMiB},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The rig gets the same size as the fake disk; one case uses 16.5 MiB and not the usual 16.
    EraseRig rig(c.disk.size);
    rig.UseDisk(c.disk);
    EXPECT_EQ(rig.Run({"capacity", "--json", "sdb", "-confirm", "sdb"}), 3);
    std::vector<std::string> want{"unmount sdb", "open sdb"};
    // The format call takes a length, not an end: a volume that ends at 5 MiB and starts at 1 MiB
    // is 4 MiB long, so the log shows 4194304.
    if (c.end > 0) want.push_back("format sdb exfat Untitled " + std::to_string(c.end - kMiB));
    EXPECT_EQ(rig.sys->log, want);
    auto results = rig.Events("result");
    ASSERT_EQ(results.size(), 1u) << rig.Out();
    const nlohmann::json& rec = results[0]["capacity"];
    // The flag is false, not absent, when there was no room for a volume.
    EXPECT_EQ(rec["formatted"], c.end > 0);
    // The record names the volume's extent; usable_bytes keeps its meaning
    // (the wrap distance, or where the first problem is).
    if (c.end > 0) {
      // This is the end measured from the start of the disk, 1 MiB more than the length passed to
      // the format.
      EXPECT_EQ(rec["volume_bytes"], c.end);
    } else {
      // The key is left out altogether; a 0 in its place would fail here.
      EXPECT_FALSE(rec.contains("volume_bytes")) << rec.dump();
    }

    // The terminal says the same.
    EraseRig terminal(c.disk.size);
    // A fresh rig keeps the log and the output of the JSON run out of this one.
    terminal.UseDisk(c.disk);
    EXPECT_EQ(terminal.Run({"capacity", "sdb", "-confirm", "sdb"}), 3);
    if (c.end > 0) {
      // The size text comes from term::Bytes, so this checks which size is shown and not how it is
      // written.
      EXPECT_THAT(terminal.Out(), HasSubstr("  Formatted               exFAT \"Untitled\", the first " +
                                        term::Bytes(static_cast<double>(c.end)) + " – the rest stays unused\n"));
    } else {
      // The search minds upper and lower case: the explanation at the top says "formatted" in
      // small letters and does not match, so this finds the row alone.
      EXPECT_THAT(terminal.Out(), Not(HasSubstr("Formatted")));
    }
  }
}

// Machine form of the same counterfeit: the record, and the steps in order.
TEST(Capacity, MachineResultOfACounterfeit) {
  EraseRig rig;
  rig.UseDisk(DiskOpts(16 * kMiB, 8 * kMiB));
  EXPECT_EQ(rig.Run({"capacity", "--json", "sdb", "-confirm", "sdb"}), 3);
  std::vector<std::string> steps;
  // Takes the texts in the order they were sent, which is the order of the work.
  for (const auto& e : rig.Events("step")) steps.push_back(e["message"]);
  // The read-back pass has no step event of its own; it shows up in the progress events.
  EXPECT_THAT(steps, ElementsAre("Unmounting sdb …", "Writing sdb …",
                                 "Formatting the first 8.4 MB of sdb as exFAT …"));
  auto results = rig.Events("result");
  ASSERT_EQ(results.size(), 1u);
  // A copy, not a reference, because the map is taken out of it below.
  nlohmann::json c = results[0]["capacity"];
  // The map has 320 characters for the whole disk, so each half of this 16 MiB disk fills 160. The
  // first half was overwritten ("-"); the second was written last and reads back correctly ("+").
  EXPECT_EQ(c["map"].get<std::string>(), std::string(160, '-') + std::string(160, '+'));
  c.erase("map");
  // Compares the complete record apart from the map: a key that is added, renamed or dropped fails
  // here. Good and overwritten bytes, 8388608 each, add up to size_bytes.
  EXPECT_EQ(c, nlohmann::json::parse(R"({
    "size_bytes": 16777216, "good_bytes": 8388608, "usable_bytes": 8388608,
    "overwritten_bytes": 8388608, "lost_bytes": 0, "unchecked_bytes": 0, "first_bad": 0,
    "wrap_bytes": 8388608, "write_failures": 0, "duration_seconds": 0, "interrupted": false,
    "formatted": true, "volume_bytes": 8388608, "level": "BAD",
    "verdict": "counterfeit – only 8.4 MB of 16.8 MB really exist; writes beyond that overwrite the start"})"));
}

// Nothing usable, a format left out or failing: the verdict stands, the
// "Formatted" row and the record say what became of the disk.
TEST(Capacity, FormattingOutcomes) {
  // One row describes a run in both forms: formatted_row is looked for in the terminal text, the
  // fields after it in the JSON record and the log.
  struct Case {
    const char* what;
    std::vector<Fault> faults;
    std::vector<std::string> flags;
    // What the fake system returns from the format call; nullopt lets it succeed.
    std::optional<base::Error> format_error;
    // Follows the verdict on the disk, not the format: a genuine stick ends with 0 even when
    // formatting it failed.
    int status;
    std::string formatted_row;  // "" for none
    bool formatted;
    std::string format_error_key;  // "" when left out
    // Tells a format that failed from one that was never started; both leave "formatted" false.
    bool format_ran;
  };
  // Covers the first MiB from byte 0. With the first problem at 0 and no wrap, no usable stretch
  // remains at the start of the disk.
  Fault dead = Fault::Bad(0, kMiB);
  dead.on_write = WriteEffect::kKeep;
  const Case cases[] = {
      {"first MiB unreadable, no wrap: nothing usable", {dead}, {}, std::nullopt, 3, "", false, "",
       false},
      {"-no-format on a genuine stick", {}, {"-no-format"}, std::nullopt, 0, "", false, "", false},
      {"the format fails", {}, {}, base::Error("mkfs.exfat: no such device"), 0,
       "  Formatted               failed – sdb could not be formatted: mkfs.exfat: no such device\n",
       false, "sdb could not be formatted: mkfs.exfat: no such device", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (bool json : {false, true}) {
      EraseRig rig;
      rig.UseDisk(DiskOpts(16 * kMiB, 0, 0, c.faults));
      rig.sys->format_error = c.format_error;
      std::vector<std::string> args{"capacity", "sdb", "-confirm", "sdb"};
      // Comes after the disk name here and before it in other tests, so both positions of the flag
      // are covered.
      if (json) args.push_back("--json");
      args.insert(args.end(), c.flags.begin(), c.flags.end());
      EXPECT_EQ(rig.Run(args), c.status);
      // Unmount and open make two entries; a format that was started adds the third, also when it
      // fails.
      EXPECT_EQ(rig.sys->log.size(), c.format_ran ? 3u : 2u);
      if (!json) {
        if (c.formatted_row.empty()) {
          EXPECT_THAT(rig.Out(), Not(HasSubstr("Formatted")));
        } else {
          EXPECT_THAT(rig.Out(), HasSubstr(c.formatted_row));
        }
        // The checks below read JSON events, which the terminal form does not print.
        continue;
      }
      auto results = rig.Events("result");
      ASSERT_EQ(results.size(), 1u);
      const nlohmann::json& rec = results[0]["capacity"];
      EXPECT_EQ(rec["formatted"], c.formatted);
      EXPECT_FALSE(rec.contains("volume_bytes")) << "nothing was formatted";
      // The default "" turns a missing key into the value the table uses for "left out".
      EXPECT_EQ(rec.value("format_error", ""), c.format_error_key);
      // Of these cases, just the one with the dead first MiB has a fault and expects nothing
      // usable.
      if (!c.faults.empty()) {
        EXPECT_EQ(rec["usable_bytes"], 0);
      }
    }
  }
}

// Stopped in either pass: the partial result, no format, status 130.
TEST(Capacity, InterruptedRunIsReportedNotFormatted) {
  // Four runs in all: each pass is stopped once in the terminal form and once in the JSON form.
  for (bool in_verify : {false, true}) {
    SCOPED_TRACE(in_verify ? "verify pass" : "write pass");
    for (bool json : {false, true}) {
      EraseRig rig;
      auto& disk = rig.UseDisk(DiskOpts(16 * kMiB));
      if (in_verify) {
        disk.OnRead([&rig](std::int64_t offset, std::int64_t) {
          // 8 MiB is half of the disk, so the stop falls in the middle of the pass. Later calls
          // may repeat the request; a stop source takes that without effect.
          if (offset >= 8 * kMiB) rig.stop.request_stop();
        });
      } else {
        // The write pass is caught through the fake system, the verify pass through a hook on the
        // disk.
        rig.sys->on_write = [&rig](std::int64_t offset) {
          if (offset >= 8 * kMiB) rig.stop.request_stop();
        };
      }
      std::vector<std::string> args{"capacity", "sdb", "-confirm", "sdb"};
      if (json) args.push_back("--json");
      // 130 is the usual shell status for a program ended with Ctrl-C (128 plus signal number 2).
      EXPECT_EQ(rig.Run(args), 130);
      // No format follows and no mount either: the test has already written over the disk, and the
      // message tells the user that it has no file system now.
      EXPECT_THAT(rig.sys->log, ElementsAre("unmount sdb", "open sdb"));
      if (!json) {
        // Checks the start of the result alone, up to the size; the rows after it are not pinned
        // here.
        EXPECT_THAT(Body(rig.Out()),
                    HasSubstr(kExplanation +
                              "  Stopped – the disk has no file system now. Run the test again or "
                              "format it in the disk tools.\n"
                              "  Reported size           16.8 MB\n"));
        EXPECT_THAT(rig.Out(), HasSubstr("● UNKNOWN  stopped – "));
        continue;
      }
      auto results = rig.Events("result");
      ASSERT_EQ(results.size(), 1u) << rig.Out();
      // A stop by the user is a result, not an error, so the JSON form sends no error event.
      EXPECT_EQ(rig.Events("error").size(), 0u);
      const nlohmann::json& rec = results[0]["capacity"];
      EXPECT_EQ(rec["interrupted"], true);
      // An unfinished test vouches for nothing, so the usable size is 0 even though part of the
      // disk was written.
      EXPECT_EQ(rec["usable_bytes"], 0);
      EXPECT_EQ(rec["formatted"], false);
      EXPECT_GT(rec["unchecked_bytes"].get<std::int64_t>(), 0);
    }
  }
}

// A stick pulled out during the test, in either pass: the run ends as a
// failure that says so, with no result that could call the stick
// counterfeit or short, and nothing is formatted.
TEST(Capacity, AStickThatGoesAwayIsNoCounterfeit) {
  using ::platterly::testing::Departure;
  // The bare message, as the JSON form sends it; the terminal form adds "Error: " and a line
  // break.
  const std::string gone = "sdb went away during the capacity test – reconnect it and run the test again";
  for (bool in_verify : {false, true}) {
    for (bool json : {false, true}) {
      SCOPED_TRACE(::testing::Message() << (in_verify ? "verify pass" : "write pass") << (json ? ", machine" : ""));
      EraseRig rig;
      auto& disk = rig.UseDisk(DiskOpts(16 * kMiB));
      // Has the parameters that both disk hooks pass, so one function serves either pass. The disk
      // vanishes halfway, at 8 MiB.
      auto leave = [&disk](std::int64_t offset, std::int64_t) {
        if (offset >= 8 * kMiB) disk.Leave(Departure::kDeleted);
      };
      if (in_verify) {
        disk.OnRead(leave);
      } else {
        disk.OnWrite(leave);
      }
      std::vector<std::string> args{"capacity", "sdb", "-confirm", "sdb"};
      if (json) args.push_back("--json");
      // Status 1 means the run failed. Status 3 would be a verdict on the stick.
      EXPECT_EQ(rig.Run(args), 1);
      EXPECT_THAT(rig.sys->log, ElementsAre("unmount sdb", "open sdb"));
      if (!json) {
        // Equality, not a search: nothing may follow the explanation, neither result rows nor a
        // closing line.
        EXPECT_EQ(Body(rig.Out()), kExplanation);
        // Looks at the end, because the messages of the earlier steps stand before the error.
        EXPECT_TRUE(rig.Err().ends_with("Error: " + gone + "\n")) << rig.Err();
        continue;
      }
      EXPECT_EQ(rig.Events("result").size(), 0u) << rig.Out();
      // The error must be the last event, so that a script reading the stream ends on the failure.
      EXPECT_EQ(rig.Events().back(), nlohmann::json({{"type", "error"}, {"error", gone}}));
      // Sectors that could not be reached must not show up as bad ones on the way either. An event
      // without the key counts as 0.
      for (const auto& e : rig.Events("progress")) EXPECT_EQ(e.value("bad_bytes", 0), 0) << e.dump();
    }
  }
}

// A stop request while the final format runs leaves the format to finish,
// and the run counts as complete.
TEST(Capacity, FinalFormatIsNotCancelled) {
  EraseRig rig;
  // The request arrives while the format call is running, after both passes are complete. With
  // status 0 and "interrupted" false it must leave no trace in the result.
  rig.sys->on_format = [&rig] { rig.stop.request_stop(); };
  EXPECT_EQ(rig.Run({"capacity", "--json", "sdb", "-confirm", "sdb"}), 0);
  auto results = rig.Events("result");
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0]["capacity"]["formatted"], true);
  EXPECT_EQ(results[0]["capacity"]["interrupted"], false);
}

TEST(Capacity, UnmountAndOpenFailuresEndBeforeWriting) {
  EraseRig rig;
  // The text of the tool is kept in the message, in brackets after the advice.
  rig.sys->unmount_error = base::Error("umount: /media/stick: target is busy");
  EXPECT_EQ(rig.Run({"capacity", "sdb", "-confirm", "sdb"}), 1);
  EXPECT_TRUE(rig.Err().ends_with(
      "Error: sdb could not be unmounted – quit the apps that use it and try again (umount: "
      "/media/stick: target is busy)\n"))
      << rig.Err();
  // With the unmount refused, the disk is not opened, and there is nothing to mount again.
  EXPECT_THAT(rig.sys->log, ElementsAre("unmount sdb"));

  // A permission error gets the raw-access hint, and the disk is mounted
  // again.
  EraseRig denied;
  denied.sys->open_error =
      base::PathError("open", "/dev/sdb", EACCES);
  EXPECT_EQ(denied.Run({"capacity", "--json", "sdb", "-confirm", "sdb"}), 1);
  // By the time the open fails the disk is already unmounted. Nothing has been written, so its
  // file systems are intact and it is mounted again.
  EXPECT_THAT(denied.sys->log, ElementsAre("unmount sdb", "open sdb", "mount sdb"));
  auto errors = denied.Events("error");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0]["error"], "open /dev/sdb: permission denied");
  // Confirms on the disk itself that no write took place.
  EXPECT_EQ(denied.sys->raw->Writes(), 0);
}

// Progress events: write pass 0–50 %, verify pass 50–100 %; at most one per
// 250 ms, except the first, a change of pass and the end of a pass.
TEST(Capacity, ProgressEventsAreThrottledAndForcedAtPassEdges) {
  EraseRig rig;
  // 62.5 ms per 4 MiB chunk: four chunks per pass.
  rig.UseDisk(DiskOpts(16 * kMiB, 0, 64.0 * kMiB));
  EXPECT_EQ(rig.Run({"capacity", "--json", "sdb", "-confirm", "sdb", "-no-format"}), 0);
  std::vector<std::pair<std::string, double>> got;
  for (const auto& e : rig.Events("progress")) {
    got.emplace_back(e["phase"], e["percent"].get<double>());
    // The total is the size of the disk, not the doubled amount for two passes.
    EXPECT_EQ(e["total"], 16 * kMiB);
    // The map keeps its full length from the first event on, however little has been tested.
    EXPECT_EQ(e["map"].get<std::string>().size(), 320u);
  }
  // The first chunk reports 12.5 %, being one eighth of both passes. Chunks two and three come
  // less than 250 ms later and are held back; the fourth ends the pass and is sent although just
  // 187.5 ms have gone by. The verify pass repeats the pattern: 62.5 % for the change of pass, 100
  // % for its end.
  EXPECT_THAT(got, ElementsAre(std::pair<std::string, double>{"write", 12.5},
                               std::pair<std::string, double>{"write", 50},
                               std::pair<std::string, double>{"verify", 62.5},
                               std::pair<std::string, double>{"verify", 100}));
}

}  // namespace
}  // namespace platterly::cli
