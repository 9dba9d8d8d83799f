// The selftest command in both forms: internal disks through scripted SMART
// answers and recorded starts, USB disks through the real session protocol
// on a fake adapter whose drive runs self-tests; pauses move a fake clock.
#include <stdlib.h>
#include <time.h>

#include <functional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli/app.h"
#include "cli/drive_checks.h"
#include "cli/jobfakes_test.h"

namespace platterly::cli {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using nlohmann::json;
using testing::Events;
using testing::JobRig;
using testing::MakeDisk;
using testing::NVMeRecord;
using testing::Running;
using testing::SATARecord;
using testing::USBDisk;
using testing::WithEntry;

// A root engine with the internal SATA disk sda (QEMU's drive), the USB disk
// sdb behind an adapter that passes ATA commands, sdc behind a Realtek
// USB-to-NVMe bridge and sdd behind one that cannot pass SMART.
struct SelftestRig : JobRig {
  explicit SelftestRig(std::string input = "") : JobRig(std::move(input)) {
    sys->disks = {MakeDisk("sda", "PLTR TEST SATA"), USBDisk("sdb", 0x46f4, 0x0001),
                  USBDisk("sdc", 0x0bda, 0x9210, "RTL9210"), USBDisk("sdd", 0x0bda, 0x9211, "RTL9211")};
    // The short test runs for one poll, then passes.
    Script({SATARecord(), Running(SATARecord(), 50),
            WithEntry(SATARecord(), "Completed without error", true)});
  }
  void Script(std::vector<base::Result<smart::Data>> answers) {
    sys->script["sda"].assign(answers.begin(), answers.end());
  }
  // The USB drive finishes a short or extended test at once with the status
  // byte (high nibble: 0 passed, 7 read failure).
  void USBFinishes(std::uint8_t status) {
    sys->drive.on_start = [status](testing::USBDrive& d, int sub) {
      if (sub == 1 || sub == 2) d.AddLogEntry(static_cast<std::uint8_t>(sub), status, 2);
    };
  }
};

class Selftest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
  }
};

TEST_F(Selftest, ShortTestIsAwaited) {
  SelftestRig rig;
  rig.h.app.StderrTTY = true;
  EXPECT_EQ(rig.Run({"selftest", "sda"}), 0) << rig.err();
  const std::string out = rig.out();
  EXPECT_TRUE(out.starts_with("━━ sda · PLTR TEST SATA · short self-test ━━")) << out;
  EXPECT_THAT(out, HasSubstr("\n  Expected duration       about 2 min (drive's own estimate)\n"
                             "  Started                 14:05:00\n"
                             "\n"
                             "  Result                  ● Completed without error\n"
                             "\n"
                             "━━ sda · PLTR TEST SATA ━━"));
  // The full report follows, with the new log entry.
  EXPECT_THAT(out, HasSubstr("  Health                  ● GOOD\n"));
  EXPECT_EQ(rig.err(), "\r\x1b[K  Self-test running:  50 % done · 0:10 min elapsed\r\x1b[K");
  EXPECT_THAT(rig.sys->started, ElementsAre("sda 1"));
  EXPECT_THAT(rig.pauses, ElementsAre(std::chrono::seconds(10), std::chrono::seconds(10)));
}

// The result row by the new log entry; the previous test's entry never
// stands for the new one.
TEST_F(Selftest, ResultOfTheFinishedTest) {
  struct Case {
    const char* what;
    std::vector<base::Result<smart::Data>> script;
    int status;
    std::string result_row;  // "" when none is printed
  } cases[] = {
      {"read failure: 3, red",
       {SATARecord(), WithEntry(SATARecord(), "Completed: read failure", false)}, 3,
       "  \x1b[2mResult                  \x1b[0m\x1b[1m\x1b[31m● Completed: read failure\x1b[0m\n"},
      {"aborted by host: no verdict, 0, but red",
       {SATARecord(), WithEntry(SATARecord(), "Aborted by host", std::nullopt)}, 0,
       "  \x1b[2mResult                  \x1b[0m\x1b[1m\x1b[31m● Aborted by host\x1b[0m\n"},
      {"passed: green",
       {SATARecord(), WithEntry(SATARecord(), "Completed without error", true)}, 0,
       "  \x1b[2mResult                  \x1b[0m\x1b[1m\x1b[32m● Completed without error\x1b[0m\n"},
      {"the log never changes: the previous failure is not this test's result",
       {WithEntry(SATARecord(), "Completed: read failure", false)}, 0, ""},
  };
  for (const auto& c : cases) {
    SelftestRig rig;
    rig.h.app.Style.Color = true;
    rig.Script(c.script);
    EXPECT_EQ(rig.Run({"selftest", "sda"}), c.status) << c.what;
    if (c.result_row.empty())
      EXPECT_THAT(rig.out(), Not(HasSubstr("Result "))) << c.what;
    else
      EXPECT_THAT(rig.out(), HasSubstr(c.result_row)) << c.what << "\n" << rig.out();
    // The full report follows in every case.
    EXPECT_THAT(rig.out(), HasSubstr("Serial number")) << c.what;
  }
}

TEST_F(Selftest, Refusals) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::function<void(SelftestRig&)> setup;
    int status;
    std::string err;
    std::string out;
  } cases[] = {
      {"no disk without a terminal", {"selftest"}, nullptr, 2,
       "Usage: platterly selftest [<disk>] [-extended [-wait]] [-status] [-abort]\n"
       "       (needs sudo)\n"
       "  -abort\n    \tabort a running self-test\n"
       "  -extended\n    \trun the extended self-test (whole surface, many hours on large disks)\n"
       "  -status\n    \tonly show the state of the current / last self-test\n"
       "  -wait\n    \twait for the extended test to finish (the short test is always awaited)\n",
       ""},
      {"two disks", {"selftest", "sda", "sdb"}, nullptr, 2,
       "Usage: platterly selftest [<disk>] [-extended [-wait]] [-status] [-abort]\n"
       "       (needs sudo)\n"
       "  -abort\n    \tabort a running self-test\n"
       "  -extended\n    \trun the extended self-test (whole surface, many hours on large disks)\n"
       "  -status\n    \tonly show the state of the current / last self-test\n"
       "  -wait\n    \twait for the extended test to finish (the short test is always awaited)\n",
       ""},
      {"a USB disk without root", {"selftest", "sdb"},
       [](SelftestRig& r) { r.h.app.Euid = 1000; }, 1,
       "Self-tests on USB disks need root privileges:\n  sudo platterly selftest sdb\n", ""},
      {"a USB-to-NVMe bridge", {"selftest", "sdc"}, nullptr, 1,
       "self-tests cannot be started through a USB-to-NVMe adapter.\n", ""},
      {"an NVMe drive", {"selftest", "sda"}, [](SelftestRig& r) { r.Script({NVMeRecord()}); }, 1,
       "NVMe self-tests are not supported on Linux yet – platterly can only run them on SATA "
       "drives\n(internal or over USB).\n",
       ""},
      {"no SMART data, with the read error", {"selftest", "sda"},
       [](SelftestRig& r) { r.Script({base::Fail(base::Error("SMART data: not permitted"))}); }, 1,
       "Error: no SMART data: SMART data: not permitted\n", ""},
      {"refused for a normal user: run it with sudo", {"selftest", "sda"},
       [](SelftestRig& r) {
         r.h.app.Euid = 1000;
         r.Script({base::Fail(base::Error::WithCode(
             "SMART data: not permitted", std::make_error_code(std::errc::operation_not_permitted)))});
       },
       1,
       "Error: no SMART data: SMART data: not permitted – reading disks directly needs root: run "
       "it with sudo\n",
       ""},
      {"no SMART driver for a normal user: root has none either", {"selftest", "sda"},
       [](SelftestRig& r) {
         r.h.app.Euid = 1000;
         r.Script({base::Fail(base::Error("no SMART-capable driver for this disk"))});
       },
       1, "Error: no SMART data: no SMART-capable driver for this disk\n", ""},
      {"no SMART data, without an error", {"selftest", "sda"},
       [](SelftestRig& r) { r.Script({smart::Data{}}); }, 1, "Error: no SMART data\n", ""},
      {"a test already runs", {"selftest", "sda"},
       [](SelftestRig& r) { r.Script({Running(SATARecord(), 60)}); }, 1, "",
       "A self-test is already running (60 % remaining). Use -status to check it or -abort to "
       "stop it.\n"},
      {"the start fails", {"selftest", "sda"},
       [](SelftestRig& r) { r.sys->start_error = base::Error("SMART data: not supported"); }, 1,
       "Error starting the self-test: SMART data: not supported\n", ""},
  };
  for (const auto& c : cases) {
    SelftestRig rig;
    if (c.setup) c.setup(rig);
    EXPECT_EQ(rig.Run(c.args), c.status) << c.what;
    EXPECT_EQ(rig.err(), c.err) << c.what;
    if (c.status == 2 || !c.out.empty()) {
      EXPECT_EQ(rig.out(), c.out) << c.what;
    }
    if (c.what != std::string("the start fails")) {
      EXPECT_TRUE(rig.sys->started.empty()) << c.what;
    }
    EXPECT_TRUE(rig.sys->drive.subcommands.empty()) << c.what;
  }
}

// -abort on an internal drive: Linux sends subcommand 127 through the
// platform; macOS has no way and touches nothing.
TEST_F(Selftest, AbortOfAnInternalDrive) {
  SelftestRig rig;
  EXPECT_EQ(rig.Run({"selftest", "sda", "-abort"}), 0) << rig.err();
  EXPECT_EQ(rig.out(), "Self-test aborted.\n");
  EXPECT_THAT(rig.sys->started, ElementsAre("sda 127"));
  EXPECT_EQ(rig.sys->reads, 0);

  // The drive rejects the abort: the error names the abort before the
  // drive's answer, in both forms.
  SelftestRig rejected;
  rejected.sys->start_error = base::Error("SMART data: input/output error");
  EXPECT_EQ(rejected.Run({"selftest", "sda", "-abort"}), 1);
  EXPECT_EQ(rejected.err(), "Error: aborting the self-test: SMART data: input/output error\n");
  EXPECT_EQ(rejected.out(), "");
  EXPECT_EQ(rejected.Run({"selftest", "--json", "sda", "-abort"}), 1);
  EXPECT_EQ(Events(rejected.out()).back(),
            json({{"type", "error"}, {"error", "aborting the self-test: SMART data: input/output error"}}));
  // A refusal of the platform, before anything reached the drive, stands
  // as it is.
  SelftestRig nvme;
  nvme.sys->start_error = base::Error("NVMe self-tests are not supported on Linux yet", {system::ErrSelfTestNotSent});
  EXPECT_EQ(nvme.Run({"selftest", "sda", "-abort"}), 1);
  EXPECT_EQ(nvme.err(), "Error: NVMe self-tests are not supported on Linux yet\n");

  // A normal user is refused by the kernel, and told how to get root.
  SelftestRig user;
  user.h.app.Euid = 1000;
  user.sys->start_error = base::Error::WithCode("SMART data: not permitted",
                                                std::make_error_code(std::errc::operation_not_permitted));
  EXPECT_EQ(user.Run({"selftest", "sda", "-abort"}), 1);
  EXPECT_EQ(user.err(),
            "Error: aborting the self-test: SMART data: not permitted – reading disks directly needs "
            "root: run it with sudo\n");

  // In machine form: a step and the drive's state.
  SelftestRig json_rig;
  EXPECT_EQ(json_rig.Run({"selftest", "--json", "sda", "-abort"}), 0);
  auto events = Events(json_rig.out());
  ASSERT_EQ(events.size(), 2u) << json_rig.out();
  EXPECT_EQ(events[0], json({{"type", "step"}, {"message", "Self-test aborted"}}));
  EXPECT_EQ(events[1]["type"], "result");
  EXPECT_THAT(json_rig.sys->started, ElementsAre("sda 127"));

  // The product's own platform refuses, in both forms, without touching
  // the drive.
  SelftestRig mac;
  mac.h.app.Texts = system::MacOSTexts;
  EXPECT_EQ(mac.Run({"selftest", "sda", "-abort"}), 1);
  EXPECT_EQ(mac.err(), "macOS offers no way to abort a self-test on internal drives.\n");
  EXPECT_EQ(mac.Run({"selftest", "--json", "sda", "-abort"}), 1);
  EXPECT_EQ(Events(mac.out()).back(),
            json({{"type", "error"}, {"error", "macOS offers no way to abort a self-test on internal drives"}}));
  EXPECT_TRUE(mac.sys->started.empty());
  EXPECT_EQ(mac.sys->reads, 0);
}

TEST_F(Selftest, ExtendedRunsInTheBackground) {
  SelftestRig rig;
  EXPECT_EQ(rig.Run({"selftest", "-extended", "sda"}), 0);
  EXPECT_THAT(rig.out(), HasSubstr("  Expected duration       about 54 min (drive's own estimate)\n"
                                   "  Started                 14:05:00\n"
                                   "\n"
                                   "The drive now tests itself in the background. Keep it connected and powered;\n"
                                   "normal use is possible but slows the test down. Check the progress with:\n"
                                   "  sudo platterly selftest -status sda\n"
                                   "\n"));
  EXPECT_THAT(rig.sys->started, ElementsAre("sda 2"));

  // On macOS an internal disk's state can be read without root.
  SelftestRig mac;
  mac.h.app.Texts = system::MacOSTexts;
  EXPECT_EQ(mac.Run({"selftest", "-extended", "sda"}), 0);
  EXPECT_THAT(mac.out(), HasSubstr("\n  platterly selftest -status sda\n"));
  EXPECT_TRUE(rig.pauses.empty());

  // -wait waits for it.
  SelftestRig wait;
  EXPECT_EQ(wait.Run({"selftest", "-extended", "-wait", "sda"}), 0);
  EXPECT_THAT(wait.out(), HasSubstr("Result                  ● Completed without error"));
  EXPECT_EQ(wait.pauses.size(), 2u);

  // Over USB the hint asks for sudo.
  SelftestRig usb;
  EXPECT_EQ(usb.Run({"selftest", "-extended", "sdb"}), 0) << usb.err();
  EXPECT_THAT(usb.out(), HasSubstr("  sudo platterly selftest -status sdb\n"));
  EXPECT_THAT(usb.sys->drive.subcommands, ElementsAre(2));
}

TEST_F(Selftest, StoppedOrTooLongWait) {
  // Ctrl-C on an internal disk: the platform aborts the test.
  SelftestRig internal;
  internal.Script({SATARecord(), Running(SATARecord(), 90)});
  std::stop_source stop;
  internal.on_pause = [&] { if (internal.pauses.size() == 2) stop.request_stop(); };
  EXPECT_EQ(internal.Run(base::Context(stop.get_token()), {"selftest", "sda"}), 130);
  EXPECT_THAT(internal.out(), HasSubstr("Stopped – the self-test was aborted.\n"));
  EXPECT_THAT(internal.sys->started, ElementsAre("sda 1", "sda 127"));

  // Where the platform cannot abort (macOS), the drive goes on testing and
  // nothing is sent.
  SelftestRig mac;
  mac.h.app.Texts = system::MacOSTexts;
  mac.Script({SATARecord(), Running(SATARecord(), 90)});
  std::stop_source stop_mac;
  mac.on_pause = [&] { if (mac.pauses.size() == 2) stop_mac.request_stop(); };
  EXPECT_EQ(mac.Run(base::Context(stop_mac.get_token()), {"selftest", "sda"}), 130);
  EXPECT_THAT(mac.out(), HasSubstr(
      "Stopped – the drive finishes the self-test on its own; check it with -status.\n"));
  EXPECT_THAT(mac.sys->started, ElementsAre("sda 1"));

  // Ctrl-C on a USB disk: the test is aborted.
  SelftestRig usb;
  usb.sys->drive.on_start = [](testing::USBDrive& d, int sub) {
    d.SetExecStatus(sub == 127 ? 0x10 : 0xF9);
  };
  std::stop_source stop2;
  usb.on_pause = [&] { if (usb.pauses.size() == 2) stop2.request_stop(); };
  EXPECT_EQ(usb.Run(base::Context(stop2.get_token()), {"selftest", "sdb"}), 130) << usb.err();
  EXPECT_THAT(usb.out(), HasSubstr("Stopped – the self-test was aborted.\n"));
  EXPECT_THAT(usb.sys->drive.subcommands, ElementsAre(1, 127));
  EXPECT_EQ(usb.sys->adapter.ops.back(), "attach 0");

  // A test that never ends: the wait gives up after 3 × 2 + 10 minutes.
  SelftestRig slow;
  slow.Script({SATARecord(), Running(SATARecord(), 90)});
  EXPECT_EQ(slow.Run({"selftest", "sda"}), 1);
  EXPECT_THAT(slow.out(), HasSubstr(
      "The self-test takes longer than expected; it keeps running in the background.\n"));
  EXPECT_EQ(slow.pauses.size(), 97u);
}

TEST_F(Selftest, StatusShowsTheStateAndTheLog) {
  smart::Data record = Running(SATARecord(), 40);
  for (int i = 0; i < 6; ++i)
    record = WithEntry(record, i == 5 ? "Completed: read failure" : "Completed without error",
                       i == 5 ? std::optional<bool>(false) : std::optional<bool>(true), 100 * i + 1000,
                       i == 5 ? "Extended offline" : "Short offline");
  SelftestRig rig;
  rig.Script({record});
  EXPECT_EQ(rig.Run({"selftest", "sda", "-status"}), 0);
  const std::string out = rig.out();
  EXPECT_TRUE(out.starts_with("━━ sda · PLTR TEST SATA · self-test ━━")) << out;
  EXPECT_EQ(out.substr(out.find('\n') + 1),
            "  State                   running – 40 % remaining\n"
            "  Self-test log           Extended offline   Completed: read failure  at 1,500 h\n"
            "                          Short offline      Completed without error  at 1,400 h\n"
            "                          Short offline      Completed without error  at 1,300 h\n"
            "                          Short offline      Completed without error  at 1,200 h\n"
            "                          Short offline      Completed without error  at 1,100 h\n");
  EXPECT_TRUE(rig.sys->started.empty());

  SelftestRig none;
  none.h.app.Style.Color = true;
  EXPECT_EQ(none.Run({"selftest", "-status", "sda"}), 0);
  EXPECT_THAT(none.out(), HasSubstr("no self-test running\n"));
  EXPECT_THAT(none.out(), HasSubstr("\x1b[2mnone recorded\x1b[0m\n"));
}

TEST_F(Selftest, USBDisks) {
  // A short test over USB: awaited inside the session, the report after the
  // disk was handed back.
  SelftestRig rig;
  rig.USBFinishes(0x70);
  EXPECT_EQ(rig.Run({"selftest", "sdb"}), 3) << rig.err();
  EXPECT_THAT(rig.sys->drive.subcommands, ElementsAre(1));
  EXPECT_THAT(rig.sys->sessions, ElementsAre("sdb"));
  // Titled with the drive's own model, not the bridge's name for the disk.
  EXPECT_TRUE(rig.out().starts_with("━━ sdb · PLTR TEST SATA · short self-test ━")) << rig.out();
  EXPECT_THAT(rig.out(), HasSubstr("  Result                  ● Completed: read failure\n"));
  EXPECT_THAT(rig.out(), HasSubstr("Data source             USB (ATA PASS-THROUGH)"));
  const std::string err = rig.err();
  EXPECT_LT(err.find("Handing the disk back to Linux"), std::string::npos);
  EXPECT_TRUE(rig.sys->started.empty());

  // A running test can be aborted over USB; the hint says so.
  SelftestRig running;
  running.sys->drive.SetExecStatus(0xF6);
  EXPECT_EQ(running.Run({"selftest", "sdb"}), 1);
  EXPECT_THAT(running.out(), HasSubstr("A self-test is already running (60 % remaining). Use -status "
                                       "to check it or -abort to stop it.\n"));
  SelftestRig abort;
  EXPECT_EQ(abort.Run({"selftest", "sdb", "-abort"}), 0);
  EXPECT_EQ(abort.out(), "Self-test aborted.\n");
  EXPECT_THAT(abort.sys->drive.subcommands, ElementsAre(127));

  // A bridge the database says cannot pass SMART: the terminal form still
  // opens the session (the machine form refuses at once).
  SelftestRig unsupported;
  unsupported.Run({"selftest", "sdd", "-status"});
  EXPECT_THAT(unsupported.sys->sessions, ElementsAre("sdd"));
}

TEST_F(Selftest, MachineForm) {
  // An extended test without -wait: the start step and at once a result whose
  // newest entry is the previous test's (a failure that is not this test's).
  SelftestRig rig;
  rig.Script({WithEntry(SATARecord(), "Completed: read failure", false)});
  EXPECT_EQ(rig.Run({"selftest", "--json", "sda", "-extended"}), 0);
  auto events = Events(rig.out());
  ASSERT_EQ(events.size(), 2u) << rig.out();
  EXPECT_EQ(events[0], json({{"type", "step"}, {"message", "Starting the extended self-test (about 54 min)"}}));
  EXPECT_EQ(events[1]["type"], "result");
  EXPECT_EQ(events[1]["report"]["self_tests"][0]["status"], "Completed: read failure");
  EXPECT_THAT(rig.sys->started, ElementsAre("sda 2"));

  // A short test: a progress event per poll, then the final record.
  SelftestRig wait;
  wait.Script({SATARecord(), Running(SATARecord(), 50),
               WithEntry(SATARecord(), "Completed: read failure", false)});
  EXPECT_EQ(wait.Run({"selftest", "--json", "sda"}), 3);
  auto w = Events(wait.out());
  ASSERT_EQ(w.size(), 3u) << wait.out();
  EXPECT_EQ(w[0]["message"], "Starting the short self-test (about 2 min)");
  EXPECT_EQ(w[1], json({{"type", "progress"}, {"phase", "selftest"}, {"percent", 50}}));
  EXPECT_EQ(w[2]["report"]["self_tests"][0]["status"], "Completed: read failure");

  // -status: the report as it is; without SMART status 1.
  SelftestRig status;
  status.Script({base::Fail(base::Error("SMART data: not permitted"))});
  EXPECT_EQ(status.Run({"selftest", "--json", "sda", "-status"}), 1);
  auto s = Events(status.out());
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0]["report"]["error"], "SMART data: not permitted");

  // Over USB: the session's steps, the abort, the report.
  SelftestRig usb;
  EXPECT_EQ(usb.Run({"selftest", "--json", "sdb", "-abort"}), 0);
  std::vector<std::string> steps;
  for (const json& e : Events(usb.out()))
    if (e["type"] == "step") steps.push_back(e["message"]);
  // The SMART sectors are read again without log lines; the result comes
  // after the disk was handed back.
  EXPECT_THAT(steps, ElementsAre("Ejecting sdb …", "Detaching the Linux driver …", "Self-test aborted",
                                 "Handing the disk back to Linux …"));
  EXPECT_EQ(Events(usb.out()).back()["report"]["source"], "USB (ATA PASS-THROUGH)");
  EXPECT_THAT(usb.sys->drive.subcommands, ElementsAre(127));
}

TEST_F(Selftest, MachineFormFailures) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::function<void(SelftestRig&)> setup;
    int status;
    std::string error;
  } cases[] = {
      {"a flag error", {"selftest", "--json", "sda", "-now"}, nullptr, 2,
       "usage: platterly selftest --json <disk> [-extended [-wait]] [-status] [-abort]"},
      {"no disk", {"selftest", "--json"}, nullptr, 2, "usage: platterly selftest --json <disk>"},
      {"a bridge that cannot pass SMART", {"selftest", "--json", "sdd"}, nullptr, 1,
       "USB-to-NVMe adapter (Realtek RTL9211) – SMART over USB is not supported for these yet"},
      {"a USB-to-NVMe bridge", {"selftest", "--json", "sdc"}, nullptr, 1,
       "self-tests cannot be started through a USB-to-NVMe adapter"},
      {"a USB disk without root", {"selftest", "--json", "sdb"},
       [](SelftestRig& r) { r.h.app.Euid = 1000; }, 1,
       "self-tests on USB disks need administrator rights"},
      {"a test already runs", {"selftest", "--json", "sda"},
       [](SelftestRig& r) { r.Script({Running(SATARecord(), 60)}); }, 1,
       "a self-test is already running (60 % remaining)"},
      {"the start fails", {"selftest", "--json", "sda"},
       [](SelftestRig& r) { r.sys->start_error = base::Error("SMART data: not supported"); }, 1,
       "starting the self-test: SMART data: not supported"},
  };
  for (const auto& c : cases) {
    SelftestRig rig;
    if (c.setup) c.setup(rig);
    EXPECT_EQ(rig.Run(c.args), c.status) << c.what;
    auto events = Events(rig.out());
    ASSERT_FALSE(events.empty()) << c.what;
    EXPECT_EQ(events.back(), json({{"type", "error"}, {"error", c.error}})) << c.what;
    EXPECT_TRUE(rig.sys->sessions.empty()) << c.what;
  }

  // A normal user may test an internal disk in machine form (no root needed).
  SelftestRig user;
  user.h.app.Euid = 1000;
  EXPECT_EQ(user.Run({"selftest", "--json", "sda"}), 0);

  // Cancelled while waiting: the test is aborted, an error event and 130.
  SelftestRig stopped;
  stopped.Script({SATARecord(), Running(SATARecord(), 90)});
  std::stop_source stop;
  stopped.on_pause = [&] { if (stopped.pauses.size() == 2) stop.request_stop(); };
  EXPECT_EQ(stopped.Run(base::Context(stop.get_token()), {"selftest", "--json", "sda"}), 130);
  EXPECT_EQ(Events(stopped.out()).back(),
            json({{"type", "error"}, {"error", "stopped – the self-test was aborted"}}));
  EXPECT_THAT(stopped.sys->started, ElementsAre("sda 1", "sda 127"));

  // A drive that rejects the abort keeps testing; still 130.
  SelftestRig rejects;
  rejects.Script({SATARecord(), Running(SATARecord(), 90)});
  rejects.sys->on_start = [&](int sub) {
    if (sub == 1) rejects.sys->start_error = base::Error("SMART data: not supported");
  };
  std::stop_source stop2;
  rejects.on_pause = [&] { if (rejects.pauses.size() == 2) stop2.request_stop(); };
  EXPECT_EQ(rejects.Run(base::Context(stop2.get_token()), {"selftest", "--json", "sda"}), 130);
  EXPECT_EQ(Events(rejects.out()).back(),
            json({{"type", "error"},
                  {"error", "stopped, but aborting the self-test failed: SMART data: not supported"}}));
}

TEST(NoSMARTMessage, Texts) {
  struct Case {
    std::optional<base::Error> err;
    std::string want;
  } cases[] = {
      {std::nullopt, "Error: no SMART data"},
      {base::Error("no SMART data"), "Error: no SMART data"},
      {base::Error("no SMART data\nsmartctl failed"), "Error: no SMART data: smartctl failed"},
      {base::Error("device busy"), "Error: no SMART data: device busy"},
  };
  for (const auto& c : cases) EXPECT_EQ(noSMARTMessage(c.err), c.want);
}

}  // namespace
}  // namespace platterly::cli
