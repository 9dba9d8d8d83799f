// test, selftest and inspect with the built engine inside the QEMU test
// guest, as root, on the emulated SATA drive under its real kernel driver
// (see testing/guest), and test on an extra disk whose sector 2048 fails;
// and test, inspect and repair on a drive that goes away.
// Disabled here; the guest tests registered in this folder's CMakeLists.txt
// run them there.
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli/shell_test.h"

#ifdef PLATTERLY_BIN

namespace {

using ::testing::HasSubstr;
using nlohmann::json;

using platterly::cli::testing::Ran;
using platterly::cli::testing::Shell;

Ran Engine(const std::string& args) {
  return Shell(std::string("'") + PLATTERLY_BIN + "' " + args + " 2>/dev/null");
}

std::vector<json> Events(const std::string& out) {
  std::vector<json> events;
  std::size_t at = 0;
  while (at < out.size()) {
    std::size_t end = out.find('\n', at);
    if (end == std::string::npos) end = out.size();
    events.push_back(json::parse(out.substr(at, end - at), nullptr, false));
    at = end + 1;
  }
  return events;
}

json Find(const json& inspection, const std::string& name) {
  for (const json& c : inspection["checks"])
    if (c["name"] == name) return c;
  return json();
}

TEST(DISABLED_DiskJobsGuest, ReadTestOfTheSATADrive) {
  // With the command's own settings the samples would cover the 256 MiB
  // disk: it is read once, in two samples of 128 MiB.
  Ran text = Engine("test sda");
  EXPECT_EQ(text.status, 0) << text.out;
  EXPECT_THAT(text.out, HasSubstr("━━ Read test sda · PLTR TEST SATA · 268.4 MB ━"));
  EXPECT_THAT(text.out, ::testing::Not(HasSubstr("Sequential")));
  EXPECT_THAT(text.out, HasSubstr("\n  Whole disk, 2 samples      avg "));
  EXPECT_THAT(text.out, HasSubstr("\n  Read                    268.4 MB in "));
  EXPECT_THAT(text.out, HasSubstr("\n  Read errors             0\n"));
  EXPECT_THAT(text.out, HasSubstr("\n  Result                  ● "));

  // Four samples of 1 MiB, at distinct places.
  Ran doc = Engine("test --json sda -samples 4 -chunk 1 -seq 0");
  EXPECT_EQ(doc.status, 0) << doc.out;
  auto events = Events(doc.out);
  ASSERT_FALSE(events.empty());
  int samples = 0;
  for (const json& e : events)
    if (e["type"] == "progress" && e["phase"] == "samples") ++samples;
  EXPECT_EQ(samples, 4);
  const json& result = events.back();
  ASSERT_EQ(result["read_test"]["rates"].size(), 4u) << doc.out;
  EXPECT_EQ(result["read_test"]["rates"][1]["offset"], 89128960);  // 255 MiB × 1/3, cut to 512
  ASSERT_EQ(result["type"], "result") << doc.out;
  EXPECT_EQ(result["read_test"]["mode"], "samples");
  EXPECT_EQ(result["read_test"]["bytes_read"], 4 << 20);
  EXPECT_EQ(result["read_test"]["read_errors"], json::array());
  EXPECT_EQ(result["read_test"]["disk_bytes"], 268435456);
}

TEST(DISABLED_DiskJobsGuest, SelfTestOfTheSATADrive) {
  // A fresh drive has no log entry; QEMU's short test finishes at once and
  // is seen at the first poll, 10 s later.
  Ran before = Engine("selftest -status sda");
  EXPECT_EQ(before.status, 0) << before.out;
  EXPECT_THAT(before.out, HasSubstr("  State                   no self-test running\n"));

  Ran run = Engine("selftest sda");
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_THAT(run.out, HasSubstr("━━ sda · PLTR TEST SATA · short self-test ━"));
  EXPECT_THAT(run.out, HasSubstr("  Expected duration       about 2 min (drive's own estimate)\n"));
  EXPECT_THAT(run.out, HasSubstr("  Result                  ● Completed without error\n"));
  EXPECT_THAT(run.out, HasSubstr("━━ sda · PLTR TEST SATA ━"));  // the full report

  Ran after = Engine("selftest sda -status");
  EXPECT_EQ(after.status, 0);
  EXPECT_THAT(after.out, HasSubstr("  Self-test log           Short offline      Completed without error  at "));

  // The machine form of an extended test without -wait: the start step and
  // a result at once.
  Ran ext = Engine("selftest --json sda -extended");
  EXPECT_EQ(ext.status, 0) << ext.out;
  auto events = Events(ext.out);
  ASSERT_EQ(events.size(), 2u) << ext.out;
  EXPECT_EQ(events[0]["type"], "step");
  EXPECT_THAT(events[0]["message"].get<std::string>(), HasSubstr("Starting the extended self-test"));
  EXPECT_EQ(events[1]["type"], "result");
  EXPECT_EQ(events[1]["report"]["model"], "PLTR TEST SATA");

  // NVMe self-tests are refused before anything is sent.
  Ran nvme = Shell(std::string("'") + PLATTERLY_BIN + "' selftest nvme0n1 </dev/null 2>&1");
  EXPECT_EQ(nvme.status, 1);
  EXPECT_THAT(nvme.out, HasSubstr("NVMe self-tests are not supported on Linux yet"));
  Ran nvme_abort = Shell(std::string("'") + PLATTERLY_BIN + "' selftest nvme0n1 -abort </dev/null 2>&1");
  EXPECT_EQ(nvme_abort.status, 1);
  EXPECT_EQ(nvme_abort.out, "Error: NVMe self-tests are not supported on Linux yet\n");
}

// -abort sends SMART EXECUTE OFF-LINE IMMEDIATE 7Fh to the drive through
// SG_IO. QEMU's drive finishes its tests at once and aborts the abort
// command, as it does smartctl -X ("aborted command"): the kernel reports
// the drive's refusal, and so does the engine, naming the abort.
TEST(DISABLED_DiskJobsGuest, AbortReachesTheSATADrive) {
  Ran theirs = Shell("smartctl -X /dev/sda 2>&1");
  EXPECT_THAT(theirs.out, HasSubstr("\"Abort SMART off-line mode self-test routine\" failed: "
                                    "scsi error aborted command"))
      << theirs.out;

  Ran text = Shell(std::string("'") + PLATTERLY_BIN + "' selftest sda -abort </dev/null 2>&1");
  EXPECT_EQ(text.status, 1) << text.out;
  EXPECT_EQ(text.out, "Error: aborting the self-test: SMART data: input/output error\n");

  Ran doc = Engine("selftest --json sda -abort");
  EXPECT_EQ(doc.status, 1) << doc.out;
  auto events = Events(doc.out);
  ASSERT_EQ(events.size(), 1u) << doc.out;
  EXPECT_EQ(events[0],
            json({{"type", "error"}, {"error", "aborting the self-test: SMART data: input/output error"}}));

  // The drive still works afterwards.
  Ran status = Engine("selftest -status sda");
  EXPECT_EQ(status.status, 0) << status.out;
}

TEST(DISABLED_DiskJobsGuest, UsedDriveCheckOfTheSATADrive) {
  Ran doc = Engine("inspect --json sda -no-cloud");
  // Under software emulation on a loaded machine a sample can read slowly
  // enough to count as a speed dip: the surface check then warns and the
  // advice is "caution" (status 4). Everything else must be clean.
  const bool slow = doc.status == 4;
  EXPECT_TRUE(doc.status == 0 || slow) << doc.out;
  auto events = Events(doc.out);
  ASSERT_FALSE(events.empty());
  const json& result = events.back();
  ASSERT_EQ(result["type"], "result") << doc.out;
  const json& in = result["inspection"];
  EXPECT_EQ(in["advice"], slow ? "caution" : "recommended") << in.dump(1);
  EXPECT_EQ(Find(in, "Health")["status"], "ok");
  EXPECT_EQ(Find(in, "Self-test"),
            json({{"name", "Self-test"}, {"status", "ok"}, {"text", "the drive's short self-test passed"}}));
  EXPECT_EQ(Find(in, "Surface")["status"], slow ? "warn" : "ok");
  EXPECT_EQ(Find(in, "History"),
            json({{"name", "History"}, {"status", "skipped"}, {"text", "not looked up (-no-cloud)"}}));
  EXPECT_EQ(in["read_test"]["level"], slow ? "CAUTION" : "GOOD");
  EXPECT_TRUE(in["read_test"]["read_errors"].empty());
  EXPECT_EQ(in["report"]["serial"], "SATA0001");
  json capture = json::parse(in["report"]["capture"].get<std::string>());
  // The 256 MiB disk is read once, in two samples of 128 MiB.
  EXPECT_EQ(capture["read_test"]["samples"], 2);
}

// Run with the extra SATA disk BAD0001 whose sector 2048 (byte 1 MiB) fails.
TEST(DISABLED_DiskJobsGuestReadError, ReadErrorMakesTheDiskBad) {
  Ran name = Shell("guest-disk BAD0001");
  ASSERT_EQ(name.status, 0);
  const std::string disk = name.out.substr(0, name.out.find('\n'));

  // The command's settings on this 64 MiB disk: read once, whole, so the
  // bad sector is one read error (not one per sample that landed on it).
  Ran text = Engine("test " + disk);
  EXPECT_EQ(text.status, 3) << text.out;
  EXPECT_THAT(text.out, HasSubstr("\n  Whole disk, 1 sample       avg "));
  EXPECT_THAT(text.out, HasSubstr("\n  Read                    67.1 MB in "));
  EXPECT_THAT(text.out, HasSubstr("  Read errors             1\n"));
  // The failing read call began at 0 and asked for 4 MiB.
  EXPECT_THAT(text.out, HasSubstr("error at 0 B (byte 0): read /dev/" + disk + ": input/output error\n"));
  EXPECT_THAT(text.out, HasSubstr("● BAD  read errors found – do not use this disk for important data"));

  Ran samples = Engine("test --json " + disk);
  EXPECT_EQ(samples.status, 3) << samples.out;
  const auto sample_events = Events(samples.out);
  int sample_count = 0;
  for (const json& e : sample_events) {
    const std::string phase = e.value("phase", "");
    EXPECT_NE(phase, "sequential");
    if (e["type"] == "progress" && phase == "samples") {
      ++sample_count;
      EXPECT_EQ(e["samples"], 1);
    }
  }
  EXPECT_EQ(sample_count, 1);
  const json sampled = sample_events.back();
  ASSERT_EQ(sampled["type"], "result");
  EXPECT_EQ(sampled["read_test"]["bytes_read"], 64 << 20);
  EXPECT_EQ(sampled["read_test"]["read_errors"].size(), 1u);

  Ran doc = Engine("test --json " + disk + " -full");
  EXPECT_EQ(doc.status, 3) << doc.out;
  const json result = Events(doc.out).back();
  ASSERT_EQ(result["type"], "result");
  EXPECT_EQ(result["read_test"]["level"], "BAD");
  ASSERT_EQ(result["read_test"]["read_errors"].size(), 1u);
  EXPECT_EQ(result["read_test"]["read_errors"][0]["offset"], 0);
}

// Run with an extra SATA disk ODD0001 of 4 GiB and one sector: the samples
// would cover it, so it is read once, and the odd sector goes with the last
// 128 MiB sample instead of being a sample of its own whose speed is one
// command's latency. The used-drive check reads it the same way.
TEST(DISABLED_ReadTestGuestOddSize, TheLastSectorGoesWithTheLastSample) {
  Ran name = Shell("guest-disk ODD0001");
  ASSERT_EQ(name.status, 0);
  const std::string disk = name.out.substr(0, name.out.find('\n'));
  static constexpr long long kSize = (4LL << 30) + 512;

  const auto check = [](const json& rt, const std::string& what) {
    SCOPED_TRACE(what);
    EXPECT_EQ(rt["disk_bytes"], kSize);
    EXPECT_EQ(rt["bytes_read"], kSize);
    const json& rates = rt["rates"];
    ASSERT_EQ(rates.size(), 32u) << rt.dump();
    EXPECT_EQ(rates.back()["offset"], 31LL * (128 << 20));
    // No point far below the others: the slowest is within a factor of
    // ten of the median, however fast the emulation reads.
    std::vector<double> speeds;
    for (const json& r : rates) speeds.push_back(r["bytes_per_second"].get<double>());
    std::sort(speeds.begin(), speeds.end());
    EXPECT_GT(speeds.front(), speeds[speeds.size() / 2] / 10) << rates.dump();
  };

  Ran doc = Engine("test --json " + disk);
  EXPECT_EQ(doc.status, 0) << doc.out;
  const json result = Events(doc.out).back();
  ASSERT_EQ(result["type"], "result") << doc.out;
  check(result["read_test"], "test");

  Ran inspected = Engine("inspect --json " + disk + " -no-cloud");
  const json checked = Events(inspected.out).back();
  ASSERT_EQ(checked["type"], "result") << inspected.out;
  ASSERT_TRUE(checked["inspection"].contains("read_test")) << checked.dump();
  check(checked["inspection"]["read_test"], "inspect");
}

// Run in the rescue guest (rescue_guest) on its SATA disk TWIN0002, which
// reads at 8 MB/s: each job that counts unreadable sectors meets the drive
// set offline 2 s in, and says that it went away, never that the rest of
// the surface is unreadable. The drive is set running again after each.
// (Not on BAD0001: there the read test's 4 MiB reads over the sector that
// fails come back without an error, and other processes find their memory
// overwritten afterwards, an effect of the emulated disk.)
TEST(DISABLED_GoneGuest, TestInspectAndRepairSayTheDriveWentAway) {
  Ran name = Shell("guest-disk TWIN0002");
  ASSERT_EQ(name.status, 0);
  const std::string disk = name.out.substr(0, name.out.find('\n'));
  const std::string state = "/sys/block/" + disk + "/device/state";
  struct Job {
    std::string args;
    std::string gone;
  };
  const std::vector<Job> jobs = {
      {"test --json " + disk,
       disk + " went away during the read test – reconnect it and run the test again"},
      {"inspect --json " + disk + " -no-cloud -no-selftest",
       disk + " went away during the used-drive check – reconnect it and run the check again"},
      {"repair --json " + disk + " -confirm " + disk,
       disk + " went away during the repair – reconnect it and run the repair again"},
  };
  for (const Job& job : jobs) {
    SCOPED_TRACE(job.args);
    Ran ran = Shell("(sleep 2; echo offline > " + state + ") & '" + PLATTERLY_BIN + "' " + job.args +
                    " </dev/null 2>/dev/null; st=$?; wait; exit $st");
    EXPECT_EQ(Shell("echo running > " + state).status, 0);
    EXPECT_EQ(ran.status, 1) << ran.out;
    const auto events = Events(ran.out);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), (json{{"type", "error"}, {"error", job.gone}}));
    // The repair's result (what it did before) comes first; the others
    // have none, and none calls a unit unrepaired.
    const bool repair = job.args.starts_with("repair");
    int results = 0;
    for (const json& e : events) {
      if (e.value("type", "") != "result") continue;
      ++results;
      EXPECT_TRUE(repair) << e.dump();
      const json r = e.value("repair", json::object());
      EXPECT_EQ(r.value("unrepaired", -1), 0) << r.dump();
      EXPECT_EQ(r.value("spots", json::array()), json::array());
      EXPECT_LT(r.value("checked_bytes", 1LL << 30), 64LL << 20);
      EXPECT_EQ(r.value("error", ""), job.gone);
    }
    EXPECT_EQ(results, repair ? 1 : 0);
  }
}

}  // namespace

#endif
