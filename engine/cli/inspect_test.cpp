// The used-drive check (inspect) in both forms: a fault disk for the
// surface, scripted SMART answers for the self-test, a USB adapter for USB
// disks, and a scripted cloud transport for the history.
#include <algorithm>
#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli/app.h"
#include "cli/jobfakes_test.h"
#include "cloud/client.h"

namespace platterly::cli {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using nlohmann::json;
using testing::Events;
using testing::FakeHTTP;
using testing::JobRig;
using testing::JobSystem;
using testing::MakeDisk;
using testing::NVMeRecord;
using testing::Running;
using testing::SATARecord;
using testing::WithEntry;

// Both constants are 64-bit because the sampled disk of 24 GiB, 25,769,803,776 bytes, does not fit
// into 32 bits.
constexpr std::int64_t kMiB = 1 << 20;
constexpr std::int64_t kGiB = 1024 * kMiB;

// A root engine with the internal hard disk sda (QEMU's SATA drive, 1 MiB)
// whose short self-test runs for one poll and passes, and a cloud that does
// not know the drive.
struct InspectRig : JobRig {
  // Kept so that tests can count its reads and writes. A test that swaps the disk has to set
  // sys->raw as well, since that is the one the engine opens.
  std::shared_ptr<testing::FaultDisk> disk;
  std::shared_ptr<FakeHTTP> http = std::make_shared<FakeHTTP>();

  explicit InspectRig(std::string input = "") : JobRig(std::move(input)) {
    disk::Disk d = MakeDisk("sda", "PLTR TEST SATA");
    d.Size = kMiB;
    d.SolidState = false;
    // The second disk gives the command something to choose from, so a test that names sda also
    // shows that the right disk was taken.
    sys->disks = {d, MakeDisk("sdb", "Other")};
    // The fault disk shares the rig's clock, so the time its reads take is the time the engine's
    // throttle sees.
    disk = testing::NewDisk(clock, d.Size);
    sys->raw["sda"] = disk;
    // Three answers: idle for the plan, running at the first poll, then finished with a new log
    // entry that passed.
    Script({SATARecord(), Running(SATARecord(), 50),
            WithEntry(SATARecord(), "Completed without error", true)});
    // The client is built with a transport, so the history lookup takes its real path and the
    // requests end up in http->urls.
    h.app.Cloud = cloud::New("http://cloud.test", "platterly/v0.6.1", http);
  }
  // The SMART answers from the self-test's plan on; the first one also
  // answers the check's own SMART read before it.
  void Script(std::vector<base::Result<smart::Data>> answers) {
    // Three answers A, B, C become A, A, B, C: the check's own read, the plan, then the polls.
    // Inserting a copy of the vector's own front element is allowed by the standard library.
    answers.insert(answers.begin(), answers.front());
    // Replaces the earlier script as a whole, so a test may call it again before Run to override
    // the default from the constructor.
    sys->script["sda"].assign(answers.begin(), answers.end());
  }
};

std::vector<json> Checks(const json& inspection) {
  std::vector<json> out;
  for (const json& c : inspection["checks"]) out.push_back(c);
  return out;
}

// The comparison with this object is exact, so a check with a field added or missing fails the
// test too.
json Check(const std::string& name, const std::string& status, const std::string& text) {
  return json{{"name", name}, {"status", status}, {"text", text}};
}

// The check named name in the result event.
json Find(const json& inspection, const std::string& name) {
  for (const json& c : inspection["checks"])
    if (c["name"] == name) return c;
  // A missing check gives a JSON null, which differs from the wanted object. The test then fails
  // with its message instead of throwing.
  return json();
}

TEST(InspectCommand, TerminalReportOfAGoodDrive) {
  InspectRig rig;
  EXPECT_EQ(rig.Run({"inspect", "sda"}), 0) << rig.err();
  const std::string out = rig.out();
  EXPECT_TRUE(out.starts_with("━━ Used-drive check sda · PLTR TEST SATA · 1.0 MB ━━━")) << out;
  // The first line is matched by its start only, leaving the length of its rule open; the rest
  // must match exactly. The two blank lines come from the end of the introduction and from the
  // line printed after the progress is cleared.
  EXPECT_EQ(out.substr(out.find('\n') + 1),
            "  Platterly reads samples of the surface, reads SMART, runs the drive's short self-test and\n"
            "  looks up its history in the Platterly Cloud – to tell whether a used drive is worth buying.\n"
            "  Read-only – nothing is written to the disk. Press Ctrl-C to stop.\n"
            "\n"
            "\n"
            "  Health                  ● SMART rates the drive GOOD\n"
            "  Tampering               ● no sign of reset SMART values\n"
            "  Self-test               ● the drive's short self-test passed\n"
            "  Surface                 ● 1.0 MB read without errors\n"
            "  Wear                    ● 1 h powered on\n"
            "  History                 ● no earlier reports in the Platterly Cloud\n"
            "  Advice                  ● Recommended – nothing speaks against this drive.\n"
            "  Documented by Platterly: what the drive reported and returned while it was checked.\n"
            "\n");
  // The four steps in their fixed order. They go to stderr, which keeps stdout down to the report
  // itself.
  EXPECT_EQ(rig.err(),
            "  Reading the surface of sda (read-only) …\n"
            "  Reading SMART …\n"
            "  Running the drive's short self-test (about 2 min) …\n"
            "  Looking up the drive's history in the Platterly Cloud …\n");
  // The entry is the disk with the subcommand sent to it, so this shows one start and no abort.
  EXPECT_THAT(rig.sys->started, ElementsAre("sda 1"));
  // One lookup, with the model and the serial number from the SMART record. The spaces in the
  // model are encoded as plus signs.
  EXPECT_THAT(rig.http->urls,
              ElementsAre("http://cloud.test/v1/drives?model=PLTR+TEST+SATA&serial=SATA0001"));
  // The raw device was closed once, and the disk saw no write, which is what the introduction
  // promises the user.
  EXPECT_EQ(rig.sys->closes, 1);
  EXPECT_EQ(rig.disk->Writes(), 0);
}

// With colour only the bullets are painted, the advice as a whole; a drive
// with earlier reports gets the row with its public page.
TEST(InspectCommand, HistoryRowAndColours) {
  InspectRig rig;
  rig.h.app.Style.Color = true;
  rig.http->answer = [](const cloud::HTTPRequest&) {
    return base::Result<cloud::HTTPResponse>(cloud::HTTPResponse{
        200, R"({"drive_id":"DR-AAAAA-BBBBB","url":"https://cloud.test/d/DR-AAAAA-BBBBB\u001b[2J",
          "model":"PLTR TEST SATA","serial":"SATA0001","count":1,"reports":[
          {"id":"RP-1","created_at":"2025-01-01T00:00:00Z","health":"GOOD","power_on_hours":1,"flags":[]}]})"});
  };
  EXPECT_EQ(rig.Run({"inspect", "sda", "-no-selftest"}), 0);
  const std::string out = rig.out();
  // Code 32 is green, 2 is dim and 1 is bold. The reset follows the bullet directly, so the text
  // after it stays uncoloured; a skipped check gets the dim bullet.
  EXPECT_THAT(out, HasSubstr("\x1b[32m●\x1b[0m SMART rates the drive GOOD\n"));
  EXPECT_THAT(out, HasSubstr("\x1b[2m●\x1b[0m not run (-no-selftest)\n"));
  EXPECT_THAT(out, HasSubstr("\x1b[32m●\x1b[0m 1 earlier report(s) in the Platterly Cloud, consistent\n"));
  // The service's text arrives without control characters.
  EXPECT_THAT(out, HasSubstr("Drive history           \x1b[0mhttps://cloud.test/d/DR-AAAAA-BBBBB[2J\n"));
  // The advice is painted as a whole: bold and green come first, and the single reset follows the
  // last word.
  EXPECT_THAT(out, HasSubstr("\x1b[1m\x1b[32m● Recommended – nothing speaks against this drive.\x1b[0m\n"));

  // The machine form names the page and the count.
  InspectRig json_rig;
  json_rig.http->answer = rig.http->answer;
  EXPECT_EQ(json_rig.Run({"inspect", "--json", "sda", "-no-selftest"}), 0);
  // The result is the last event of the stream. The URL is expected without its escape character
  // here too, although newInspection copies it as it is.
  const json in = Events(json_rig.out()).back()["inspection"];
  EXPECT_EQ(in["cloud_reports"], 1);
  EXPECT_EQ(in["cloud_drive_url"], "https://cloud.test/d/DR-AAAAA-BBBBB[2J");
}

// Refusals print nothing on stdout and leave the disk unread, so they have to happen before the
// check starts.
TEST(InspectCommand, TerminalRefusals) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    bool root;
    int status;
    std::string err_start;
  } cases[] = {
      {"two disks", {"inspect", "sda", "sdb"}, true, 2,
       "Usage: sudo platterly inspect <disk> [-no-selftest] [-no-cloud]\n  -no-cloud\n"},
      {"no disk without a terminal", {"inspect"}, true, 2, "Usage: sudo platterly inspect <disk>"},
      {"not root: every argument as typed", {"inspect", "-no-cloud", "sda"}, false, 1,
       "The used-drive check needs root privileges for raw device access:\n"
       "  sudo platterly inspect -no-cloud sda\n"},
      {"an unknown disk", {"inspect", "sdq"}, true, 1, "Error: disk sdq: no such disk\n"},
  };
  // A new rig for each case keeps output and read counts from leaking into the next. Only the
  // start of stderr is compared, because a usage error goes on with the list of flags.
  for (const auto& c : cases) {
    InspectRig rig;
    // A user id other than 0 makes the engine take itself for unprivileged.
    if (!c.root) rig.h.app.Euid = 1000;
    EXPECT_EQ(rig.Run(c.args), c.status) << c.what;
    EXPECT_TRUE(rig.err().starts_with(c.err_start)) << c.what << ":\n" << rig.err();
    EXPECT_EQ(rig.out(), "") << c.what;
    EXPECT_EQ(rig.disk->Reads(), 0) << c.what;
  }
}

// What each piece of evidence does to its check, the advice and the status.
TEST(InspectCommand, ChecksFromTheEvidence) {
  // Holds two separate findings. RP-1 shows 900 h while the drive now reports 1 h, which points to
  // reset SMART values. RP-2 has a flag for hours that went backwards, which is counted in the
  // History check.
  const std::string history_reports = R"({"drive_id":"DR-AAAAA-BBBBB","url":"https://cloud.test/d/DR-AAAAA-BBBBB",
      "model":"PLTR TEST SATA","serial":"SATA0001","count":2,"reports":[
      {"id":"RP-1","created_at":"2025-01-01T00:00:00Z","health":"GOOD","power_on_hours":900,"flags":[]},
      {"id":"RP-2","created_at":"2025-02-01T00:00:00Z","health":"GOOD","power_on_hours":1,"flags":["hours_backwards"]}]})";
  // Cases run in the machine form, where checks and advice are plain words. Only the named checks
  // are compared, so each case states just what its evidence changes.
  struct Case {
    const char* what;
    std::vector<std::string> flags;
    std::function<void(InspectRig&)> setup;
    std::vector<json> checks;  // the named checks that must be there
    std::string advice;
    int status;
  } cases[] = {
      {"-no-cloud", {"-no-cloud"}, nullptr,
       {Check("History", "skipped", "not looked up (-no-cloud)")}, "recommended", 0},
      {"-no-selftest", {"-no-selftest"}, nullptr,
       {Check("Self-test", "skipped", "not run (-no-selftest)")}, "recommended", 0},
      {"earlier reports, one with more hours: tampering", {},
       [&](InspectRig& r) {
         // The outer and inner lambdas capture by reference. That holds because history_reports
         // lives until the end of the test, longer than the rigs that use it.
         r.http->answer = [&](const cloud::HTTPRequest&) {
           return base::Result<cloud::HTTPResponse>(cloud::HTTPResponse{200, history_reports});
         };
       },
       {Check("Tampering", "bad",
              "an earlier report (RP-1) shows 900 h – more than the 1 h now: SMART was probably reset"),
        Check("History", "warn",
              "2 earlier report(s) in the Platterly Cloud, 1 with values that went backwards")},
       "avoid", 3},
      {"the cloud fails", {},
       [](InspectRig& r) {
         // An unreachable service costs only the History check; the drive itself still gets its
         // recommendation and status 0.
         r.http->answer = [](const cloud::HTTPRequest&) {
           return base::Result<cloud::HTTPResponse>(cloud::HTTPResponse{500, R"({"error":"down"})"});
         };
       },
       {Check("History", "skipped", "the Platterly Cloud could not be asked: cloud: down (HTTP 500)")},
       "recommended", 0},
      {"the self-test fails", {},
       [](InspectRig& r) {
         // Without a running record the first poll already finds the finished test. The new log
         // entry has failed, and that alone turns the advice to avoid.
         r.Script({SATARecord(), WithEntry(SATARecord(), "Completed: read failure", false)});
       },
       {Check("Self-test", "bad", "the drive's short self-test failed: Completed: read failure")},
       "avoid", 3},
      {"a self-test already runs", {},
       [](InspectRig& r) { r.Script({Running(SATARecord(), 60)}); },
       {Check("Self-test", "skipped", "another self-test is already running on the drive")},
       "recommended", 0},
      {"the log gets no new entry", {},
       [](InspectRig& r) { r.Script({WithEntry(SATARecord(), "Completed without error", true)}); },
       {Check("Self-test", "warn",
              "the self-test gave no verdict: the self-test finished but the drive's log has no "
              "entry for it")},
       "caution", 4},
      {"the start is refused", {},
       [](InspectRig& r) { r.sys->start_error = base::Error("SMART data: not supported"); },
       {Check("Self-test", "skipped", "the self-test could not be started: SMART data: not supported")},
       "recommended", 0},
      {"an NVMe drive", {},
       [](InspectRig& r) { r.Script({NVMeRecord()}); },
       {Check("Self-test", "skipped", "NVMe self-tests are not supported on Linux yet")},
       "recommended", 0},
      {"SMART cannot be read", {},
       [](InspectRig& r) { r.Script({base::Fail(base::Error("SMART data: not permitted"))}); },
       {Check("Health", "skipped", "SMART could not be read – the drive's condition is unknown"),
        Check("Self-test", "skipped", "SMART could not be read"),
        Check("History", "skipped", "no serial number to look up")},
       "unknown", 1},
      {"the disk cannot be opened", {},
       [](InspectRig& r) { r.sys->open_error = base::PathError("open", "/dev/sda", EACCES); },
       {Check("Surface", "skipped",
              "the disk could not be opened: open /dev/sda: permission denied")},
       "recommended", 0},
  };
  for (const auto& c : cases) {
    InspectRig rig;
    // Cases that need only flags have no setup, and calling an empty std::function would throw.
    if (c.setup) c.setup(rig);
    std::vector<std::string> args = {"inspect", "--json", "sda"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    EXPECT_EQ(rig.Run(args), c.status) << c.what;
    auto events = Events(rig.out());
    // An assertion that ends the test, because the lines after it read the inspection, which only
    // the result event has.
    ASSERT_EQ(events.back()["type"], "result") << c.what;
    const json& in = events.back()["inspection"];
    for (const json& want : c.checks)
      EXPECT_EQ(Find(in, want["name"]), want) << c.what << "\n" << in["checks"].dump(1);
    EXPECT_EQ(in["advice"], c.advice) << c.what << "\n" << in["checks"].dump(1);
  }
}

// Ctrl-C during the surface read: SMART is not read, the self-test and the
// history are skipped, the advice is unknown, and nothing is offered.
TEST(InspectCommand, StoppedDuringTheSurfaceRead) {
  // A disk of 16 MiB: read in four calls, stopped after the first.
  const auto larger = [](InspectRig& r) {
    // The listed size, the fault disk and the raw entry have to change together, or the engine
    // would read with a size that does not fit the disk it opens.
    r.sys->disks[0].Size = 16 * kMiB;
    r.disk = testing::NewDisk(r.clock, 16 * kMiB);
    r.sys->raw["sda"] = r.disk;
  };
  InspectRig rig;
  larger(rig);
  std::stop_source stop;
  rig.disk->OnRead([&](std::int64_t offset, std::int64_t) {
    // Four calls over 16 MiB start at 0, 4, 8 and 12 MiB. The first passes, and the one at 4 MiB
    // asks for the stop while the read test is still under way.
    if (offset > 0) stop.request_stop();
  });
  EXPECT_EQ(rig.Run(base::Context(stop.get_token()), {"inspect", "sda"}), 130);
  // Tampering and Wear have no row here: they rest on SMART values, which were not read. The
  // checks that were cut off give the stop as their reason.
  EXPECT_THAT(rig.out(), HasSubstr("\n\n  Stopped – the advice only covers what was checked so far.\n"
                                   "  Health                  ● SMART could not be read – the drive's "
                                   "condition is unknown\n"
                                   "  Self-test               ● the check was stopped\n"
                                   "  Surface                 ● the read test was stopped\n"
                                   "  History                 ● the check was stopped\n"
                                   "  Advice                  ● Unknown – "));
  // Neither SMART, the self-test nor the cloud was touched after the stop, so the skip reasons in
  // the report match what the engine did.
  EXPECT_EQ(rig.sys->reads, 0);
  EXPECT_TRUE(rig.sys->started.empty());
  EXPECT_TRUE(rig.http->urls.empty());

  // The machine form sends the partial result, without a capture.
  InspectRig json_rig;
  larger(json_rig);
  // A stop request cannot be taken back, so the second run needs a source of its own; with the
  // first one it would start out stopped.
  std::stop_source stop2;
  json_rig.disk->OnRead([&](std::int64_t offset, std::int64_t) {
    if (offset > 0) stop2.request_stop();
  });
  EXPECT_EQ(json_rig.Run(base::Context(stop2.get_token()), {"inspect", "--json", "sda"}), 130);
  const json in = Events(json_rig.out()).back()["inspection"];
  EXPECT_EQ(in["interrupted"], true);
  EXPECT_EQ(in["advice"], "unknown");
  // Without a capture there is nothing a reader of the stream could upload, just as the terminal
  // form makes no offer after a stop.
  EXPECT_FALSE(in["report"].contains("capture"));
  EXPECT_EQ(in["read_test"]["interrupted"], true);
}

// The disk goes away during the surface read (a bad sector read before):
// the check ends there as the disk going away, in both forms, without
// reading SMART, starting a self-test or asking the cloud, and without a
// Surface check full of errors.
TEST(InspectCommand, ADiskThatGoesAwayEndsTheCheck) {
  const std::string gone =
      "sda went away during the used-drive check – reconnect it and run the check again";
  for (bool machine : {false, true}) {
    SCOPED_TRACE(machine ? "machine" : "terminal");
    InspectRig rig;
    rig.sys->disks[0].Size = 16 * kMiB;
    // The bad sector at 1 MiB lies before the departure at 8 MiB, so the read has already counted
    // an error when the disk leaves. The check must still report a lost disk and not a faulty one.
    rig.disk = testing::NewDisk(rig.clock, 16 * kMiB, {testing::Fault::Bad(kMiB, 512)});
    rig.sys->raw["sda"] = rig.disk;
    rig.disk->OnRead([&](std::int64_t offset, std::int64_t) {
      if (offset >= 8 * kMiB) rig.disk->Leave(::platterly::testing::Departure::kDeleted);
    });
    EXPECT_EQ(rig.Run(machine ? std::vector<std::string>{"inspect", "--json", "sda"}
                              : std::vector<std::string>{"inspect", "sda"}),
              1);
    if (machine) {
      auto events = Events(rig.out());
      ASSERT_FALSE(events.empty());
      // Compared as a whole object: the event holds the type and the message and no partial
      // inspection.
      EXPECT_EQ(events.back(), (json{{"type", "error"}, {"error", gone}}));
      for (const json& e : events) EXPECT_NE(e["type"], "result");
    } else {
      EXPECT_THAT(rig.err(), HasSubstr("Error: " + gone + "\n"));
      // The match is case-sensitive. The introduction does mention the "surface" in lower case, so
      // only a row of the report could make this fail.
      EXPECT_THAT(rig.out(), Not(HasSubstr("Surface")));
      EXPECT_THAT(rig.out(), Not(HasSubstr("Advice")));
    }
    EXPECT_EQ(rig.sys->reads, 0);
    EXPECT_TRUE(rig.sys->started.empty());
    EXPECT_TRUE(rig.http->urls.empty());
  }
}

// Ctrl-C while the self-test runs on a disk the platform reaches: Linux
// aborts the test (macOS cannot: the test is left running on the drive);
// the check ends with 130.
TEST(InspectCommand, StoppedDuringTheSelfTest) {
  InspectRig mac;
  mac.h.app.Texts = system::MacOSTexts;
  // The last answer still says running, so the test does not finish by itself and the stop at the
  // second pause is what ends the wait.
  mac.Script({SATARecord(), Running(SATARecord(), 90)});
  std::stop_source stop_mac;
  // The hook runs on each pause of the waiter and acts on the second, by which time the self-test
  // has been started and polled.
  mac.on_pause = [&] { if (mac.pauses.size() == 2) stop_mac.request_stop(); };
  EXPECT_EQ(mac.Run(base::Context(stop_mac.get_token()), {"inspect", "sda"}), 130);
  // Only the start was sent. With the macOS texts the engine has no abort to give, so the drive
  // goes on with its test.
  EXPECT_THAT(mac.sys->started, ElementsAre("sda 1"));

  InspectRig rig;
  rig.Script({SATARecord(), Running(SATARecord(), 90)});
  std::stop_source stop;
  rig.on_pause = [&] { if (rig.pauses.size() == 2) stop.request_stop(); };
  // Makes stderr count as a terminal, which the progress line checked below needs.
  rig.h.app.StderrTTY = true;
  EXPECT_EQ(rig.Run(base::Context(stop.get_token()), {"inspect", "sda"}), 130);
  // The second entry is the abort, sent to the same disk after the stop.
  EXPECT_THAT(rig.sys->started, ElementsAre("sda 1", "sda 127"));
  EXPECT_THAT(rig.out(), HasSubstr("  Self-test               ● the check was stopped\n"));
  EXPECT_THAT(rig.out(), HasSubstr("  History                 ● the check was stopped\n"));
  // The script's 90 is the share still to do, so 100 - 90 gives 10 % done. The carriage return and
  // the erase code let the line overwrite the one before it.
  EXPECT_THAT(rig.err(), HasSubstr("\r\x1b[K  Self-test:  10 % done · 0:10 min elapsed"));
  EXPECT_TRUE(rig.http->urls.empty());
}

TEST(InspectCommand, USBDisks) {
  // Behind an adapter that passes ATA commands: SMART and the self-test go
  // through the USB session; the test finishes before the first poll.
  InspectRig rig;
  // Replacing the entry drops the size set by the rig, so it is set again to match the 1 MiB fault
  // disk that is still in place.
  rig.sys->disks[0] = testing::USBDisk("sda", 0x46f4, 0x0001, "PLTR TEST SATA");
  rig.sys->disks[0].Size = kMiB;
  // The simulated drive logs the finished test as soon as it is started. The entry is newer than
  // the plan, so it counts as this test's result.
  rig.sys->drive.on_start = [](testing::USBDrive& d, int sub) {
    if (sub == 1) d.AddLogEntry(1, 0x00, 2);
  };
  EXPECT_EQ(rig.Run({"inspect", "--json", "sda"}), 0) << rig.out();
  // The start reached the drive through the adapter, while started, the system's own route, stays
  // empty. A single session covers both the SMART read and the self-test.
  EXPECT_THAT(rig.sys->drive.subcommands, ElementsAre(1));
  EXPECT_THAT(rig.sys->sessions, ElementsAre("sda"));
  EXPECT_TRUE(rig.sys->started.empty());
  auto events = Events(rig.out());
  std::vector<std::string> smart_steps;
  for (const json& e : events)
    if (e["type"] == "step" && e["phase"] == "smart") smart_steps.push_back(e["message"]);
  // The reads made during the self-test add no lines: each reading step appears once, and handing
  // the disk back comes last because the self-test runs inside the session.
  EXPECT_THAT(smart_steps, ElementsAre("Reading SMART …", "Ejecting sda …", "Detaching the Linux driver …",
                                       "Reading identify data …", "Reading SMART data …",
                                       "Reading device statistics …", "Handing the disk back to Linux …"));
  const json in = events.back()["inspection"];
  EXPECT_EQ(Find(in, "Self-test"), Check("Self-test", "ok", "the drive's short self-test passed"));
  EXPECT_EQ(in["report"]["source"], "USB (ATA PASS-THROUGH)");

  // Behind a USB-to-NVMe bridge: read over USB, the self-test skipped.
  InspectRig nvme;
  nvme.sys->disks[0] = testing::USBDisk("sda", 0x0bda, 0x9210, "RTL9210");
  nvme.sys->disks[0].Size = kMiB;
  nvme.sys->drive = testing::RealtekNVMeDrive();
  // The skipped self-test does not count against the drive, so the status is still 0.
  EXPECT_EQ(nvme.Run({"inspect", "--json", "sda"}), 0) << nvme.out();
  const json nin = Events(nvme.out()).back()["inspection"];
  EXPECT_EQ(Find(nin, "Self-test"),
            Check("Self-test", "skipped", "self-tests cannot be started through a USB-to-NVMe adapter"));
  // The model is the one the drive reported from behind the adapter, not the adapter's name from
  // the disk list.
  EXPECT_EQ(nin["report"]["model"], "Samsung SSD 980 1TB");
}

// The read part of the check on a disk large enough to be sampled: 24 GiB,
// of which the fault disk keeps 4 MiB (the rest wraps onto it).
void Sampled(InspectRig& rig) {
  // The size in the list, the fault disk and the raw entry are replaced together. Keeping only 4
  // MiB in memory makes a 24 GiB disk cheap enough for a test.
  rig.sys->disks[0].Size = 24 * kGiB;
  rig.disk = testing::NewDisk(rig.clock, 24 * kGiB, {}, 4 * kMiB);
  rig.sys->raw["sda"] = rig.disk;
}

TEST(InspectCommandJSON, EventsAndResult) {
  InspectRig rig;
  Sampled(rig);
  EXPECT_EQ(rig.Run({"inspect", "--json", "sda"}), 0);
  EXPECT_EQ(rig.err(), "");
  auto events = Events(rig.out());
  std::vector<std::string> steps;
  int samples = 0;
  // Collects the byte counts of both sequential stretches one after the other, so the values rise
  // to 4 GiB and then start again.
  std::vector<std::int64_t> done;  // of the sequential events
  std::vector<double> selftest;
  for (const json& e : events) {
    if (e["type"] == "step") steps.push_back(e["phase"].get<std::string>() + ": " + e["message"].get<std::string>());
    if (e["type"] == "progress" && e["phase"] == "samples") ++samples;
    if (e["type"] == "progress" && e["phase"] == "sequential") done.push_back(e["done"]);
    if (e["type"] == "progress" && e["phase"] == "selftest") selftest.push_back(e["percent"]);
  }
  EXPECT_THAT(steps, ElementsAre("surface: Reading the surface of sda (read-only) …", "smart: Reading SMART …",
                                 "selftest: Running the drive's short self-test (about 2 min) …",
                                 "history: Looking up the drive's history in the Platterly Cloud …"));
  // One event per sample.
  EXPECT_EQ(samples, 120);
  // The script reports the test as running for one poll, with half of it left, so there is a
  // single event at 50 %.
  EXPECT_THAT(selftest, ElementsAre(50));
  // Each 4 GiB stretch is 1024 reads of 42 ms: the first event goes out,
  // then one after six reads (252 ms), and so on, plus the final one of
  // each stretch.
  ASSERT_GE(done.size(), 4u);
  EXPECT_EQ(done.front(), 4 * kMiB);
  // The first event stands at one read of 4 MiB. Six reads later seven are done, which makes 28
  // MiB.
  EXPECT_EQ(done[1], 7 * 4 * kMiB);
  EXPECT_EQ(done.back(), 4 * kGiB);
  // The full 4 GiB appears twice, once per stretch, because the last event of a stretch is sent
  // whatever the throttle says.
  EXPECT_EQ(std::count(done.begin(), done.end(), 4 * kGiB), 2);
  // 1024 / 6 is 170 in whole numbers. With 2 more for the first and the last event that makes 172
  // per stretch, so at most 344 in both.
  EXPECT_LE(done.size(), 2 * (1024 / 6 + 2));

  const json& result = events.back();
  ASSERT_EQ(result["type"], "result");
  const json& in = result["inspection"];
  EXPECT_EQ(in["advice"], "recommended");
  EXPECT_EQ(in["text"], "Recommended – nothing speaks against this drive.");
  EXPECT_EQ(in["interrupted"], false);
  // A drive the cloud does not know counts 0 reports and has no page, so the URL is left out
  // instead of being sent empty.
  EXPECT_EQ(in["cloud_reports"], 0);
  EXPECT_FALSE(in.contains("cloud_drive_url"));
  EXPECT_EQ(in["read_test"]["level"], "GOOD");
  // Two stretches of 4 GiB and 120 samples of 128 MiB come to 8 + 15 = 23 GiB, just under the
  // disk's 24 GiB. That is why this size is still sampled and not read in full.
  EXPECT_EQ(in["read_test"]["bytes_read"], 8 * kGiB + 120 * 128 * kMiB);
  EXPECT_EQ(in["report"]["disk"]["id"], "sda");
  // The capture is the upload payload with the read test's summary and the
  // record after the self-test.
  json capture = json::parse(in["report"]["capture"].get<std::string>());
  EXPECT_EQ(capture["read_test"]["mode"], "samples");
  EXPECT_EQ(capture["read_test"]["samples"], 120);
  // Health, Tampering, Self-test, Surface, Wear and History; with SMART read, none of them drops
  // out.
  EXPECT_EQ(Checks(in).size(), 6u);

  // A disk the samples would cover is read once: its chunks are the samples.
  InspectRig small;
  small.sys->disks[0].Size = 16 * kMiB;
  // Only the raw entry is replaced, which is enough because this part does not look at small.disk.
  small.sys->raw["sda"] = testing::NewDisk(small.clock, 16 * kMiB);
  EXPECT_EQ(small.Run({"inspect", "--json", "sda", "-no-selftest", "-no-cloud"}), 0);
  std::vector<json> small_samples;
  for (const json& e : Events(small.out())) {
    // Some events, such as the result, have no phase. The default keeps the lookup from throwing
    // on them.
    const std::string phase = e.value("phase", "");
    EXPECT_NE(phase, "sequential");
    if (e["type"] == "progress" && phase == "samples") small_samples.push_back(e);
  }
  // 16 MiB fits into one chunk, so the whole read counts as one sample and sends one event.
  ASSERT_EQ(small_samples.size(), 1u);
  EXPECT_EQ(small_samples[0]["samples"], 1);
  const json small_in = Events(small.out()).back()["inspection"];
  EXPECT_EQ(small_in["read_test"]["bytes_read"], 16 * kMiB);
  EXPECT_EQ(json::parse(small_in["report"]["capture"].get<std::string>())["read_test"]["samples"], 1);
}

TEST(InspectCommandJSON, Refusals) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    bool root;
    int status;
    std::string error;
  } cases[] = {
      {"a flag error", {"inspect", "--json", "sda", "-x"}, true, 2,
       "usage: platterly inspect --json <disk> [-no-selftest] [-no-cloud]"},
      {"two disks", {"inspect", "--json", "sda", "sdb"}, true, 2, "usage: platterly inspect --json <disk>"},
      {"not root", {"inspect", "--json", "sda"}, false, 1,
       "the used-drive check needs administrator rights for raw device access"},
  };
  for (const auto& c : cases) {
    InspectRig rig;
    if (!c.root) rig.h.app.Euid = 1000;
    EXPECT_EQ(rig.Run(c.args), c.status) << c.what;
    auto events = Events(rig.out());
    // The refusal is the whole stream: no step comes before it and no result after it.
    ASSERT_EQ(events.size(), 1u) << c.what;
    EXPECT_EQ(events[0], json({{"type", "error"}, {"error", c.error}})) << c.what;
  }
}

}  // namespace
}  // namespace platterly::cli
