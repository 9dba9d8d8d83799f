/*
 * Tests the machine-mode helpers against an in-memory platform, with no real disk and no waiting.
 * OneDisk answers and counts lookups, and Fake points an App at string streams, so a test can
 * compare the complete output and notice a second event. The checkStream tests read from the
 * status, the message and, in some, the lookup count which step refused. The eventThrottle tests
 * move a clock variable by hand. Output and counts build up in these objects, so each table case
 * of checkStream builds new ones.
 */
#include "cli/machine.h"

#include <gtest/gtest.h>

#include <sstream>

namespace platterly::cli {
namespace {

using namespace std::chrono_literals;

// A platform that knows one disk and counts its lookups.
class OneDisk : public system::System {
 public:
  // Tells a refusal before the lookup (0) from one after it (1), which the status alone cannot do.
  int lookups = 0;

  std::string Brew() override { return ""; }
  base::Result<std::unique_ptr<system::RawWritable>> CreateScratch(const std::string&) override {
    return base::Fail(base::Error("no"));
  }
  base::Result<std::vector<disk::Volume>> DiskVolumes(const base::Context&,
                                                      const std::string&) override {
    return std::vector<disk::Volume>{};
  }
  base::Result<void> Format(const std::string&, const disk::FormatSpec&) override {
    return base::Ok();
  }
  base::Result<disk::Disk> GetDisk(const base::Context&, const std::string& id) override {
    // Counted before the identifier is compared, so a failed lookup counts too.
    ++lookups;
    if (id != "sdb") return base::Fail(base::Error("disk " + id + ": no such disk"));
    disk::Disk d;
    d.ID = "sdb";
    d.Model = "Stick";
    return d;
  }
  system::SystemInfo Info() override { return {}; }
  base::Result<std::vector<disk::Disk>> ListDisks(const base::Context&) override {
    return std::vector<disk::Disk>{};
  }
  base::Result<system::Location> Location(const base::Context&, const std::string&) override {
    return system::Location{};
  }
  base::Result<std::unique_ptr<system::RawDevice>> OpenRaw(const disk::Disk&) override {
    return base::Fail(base::Error("no"));
  }
  base::Result<std::unique_ptr<system::RawWritable>> OpenRawWrite(const disk::Disk&) override {
    return base::Fail(base::Error("no"));
  }
  // The return type is a reference and there is no object to refer to, so a test that gets here
  // ends the process.
  system::Volumes& Volumes() override { std::abort(); }
};

// The App holds pointers to this object's own streams, so a Fake has to stay where it was built.
// The user is 1000, not root, unless a test sets Euid to 0.
struct Fake {
  std::istringstream in;
  std::ostringstream out, err;
  App app;
  OneDisk sys;

  Fake() {
    app.Stdin = &in;
    app.Stdout = &out;
    app.Stderr = &err;
    app.Euid = 1000;
  }
};

TEST(DocFail, WritesTheFailureDocument) {
  Fake f;
  EXPECT_EQ(docFail(f.app, base::Error("usage: platterly list --json"), 2), 2);
  // The document is indented over several lines, while an event takes a single line (see
  // ErrorLine).
  EXPECT_EQ(f.out.str(), "{\n  \"schema\": 1,\n  \"error\": \"usage: platterly list --json\"\n}\n");
}

// Differs from the generic text "usage: platterly test --json <disk>" that streamDisk builds, so
// the message shows which of the two steps refused.
const std::string kTestUsage =
    "usage: platterly test --json <disk> [-full] [-samples N] [-chunk MiB] [-seq GiB] [-slow ms]";
const std::string kBenchUsage = "usage: platterly bench --json <disk> [-seconds 1–60] [-no-write]";

// The test command's checks as its machine form will set them up.
struct TestCommand {
  // The order of the members matters: s and flags are built from f, and samples comes from flags.
  Fake f;
  api::Stream s{&f.out};
  FlagSet flags = jsonFlags(f.app, "test");
  // Int hands back a pointer to the flag's value, which is 64 until a parse changes it.
  std::int64_t* samples = flags.Int("samples", 64, "number of random samples");

  streamStart Run(const std::vector<std::string>& args) {
    // Positional is left out, so a wrong number of words is found by streamDisk. Ranges follows
    // the pointer only when checkStream calls it, after the parse, and so sees the value from the
    // command line.
    streamChecks c{.Word = "test",
                   .Usage = kTestUsage,
                   .Ranges = [this] { return *samples >= 1; },
                   .RootText = "the read test needs administrator rights for raw device access"};
    return checkStream(f.app, f.sys, s, flags, args, c);
  }
};

std::string ErrorLine(const std::string& message) {
  // Quote adds the quotation marks around the message, so none are written here. The line break
  // belongs to the event.
  return R"({"type":"error","error":)" + base::json::Quote(message) + "}\n";
}

TEST(CheckStream, OrderOfChecks) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::int64_t euid;
    int status;
    std::string event;
    int lookups;
  };
  // Some cases break two rules at once to prove the order. "nosuch" with -samples 0 must give the
  // usage text and no lookup, and "nosuch" as user 1000 must give the lookup's message, not the
  // one about administrator rights.
  const Case cases[] = {
      {"two disk names: the generic usage text",
       {"sdb", "sdc", "--json"},
       0,
       2,
       "usage: platterly test --json <disk>",
       0},
      {"no disk name", {"--json"}, 0, 2, "usage: platterly test --json <disk>", 0},
      {"a range error comes before the disk",
       {"nosuch", "--json", "-samples", "0"},
       0,
       2,
       kTestUsage,
       0},
      {"a missing disk before root", {"nosuch", "--json"}, 1000, 1, "disk nosuch: no such disk", 1},
      {"a normal user after the disk was found",
       {"--json", "sdb"},
       1000,
       1,
       "the read test needs administrator rights for raw device access",
       1},
  };
  for (const Case& c : cases) {
    TestCommand t;
    t.f.app.Euid = c.euid;
    streamStart got = t.Run(c.args);
    EXPECT_FALSE(got.Disk) << c.what;
    EXPECT_EQ(got.Status, c.status) << c.what;
    EXPECT_EQ(t.f.out.str(), ErrorLine(c.event)) << c.what;
    EXPECT_EQ(t.f.sys.lookups, c.lookups) << c.what;
    // Range and count failures are found after a successful parse, so they appear only as events.
    EXPECT_EQ(t.f.err.str(), "") << c.what << ": the parser had nothing to say";
  }

  TestCommand ok;
  ok.f.app.Euid = 0;
  // The flags stand after the disk name, yet -samples 8 must replace the default 64 and leave sdb
  // as the only positional word.
  streamStart got = ok.Run({"sdb", "--json", "-samples", "8"});
  ASSERT_TRUE(got.Disk);
  EXPECT_EQ(got.Disk->ID, "sdb");
  EXPECT_EQ(*ok.samples, 8);
  EXPECT_EQ(ok.f.out.str(), "") << "nothing is emitted before the job";
}

TEST(CheckStream, UnknownFlagGoesToStderrAndUsageEventToStdout) {
  Fake f;
  api::Stream s(&f.out);
  FlagSet flags = jsonFlags(f.app, "bench");
  std::int64_t* seconds = flags.Int("seconds", 5, "seconds per test (1–60)");
  // The unknown flag leaves seconds at 5, which is in range, so the refusal below comes from the
  // parse error alone.
  streamChecks c{.Word = "bench", .Usage = kBenchUsage, .Ranges = [&] {
                   return *seconds >= 1 && *seconds <= 60;
                 }};
  streamStart got = checkStream(f.app, f.sys, s, flags, {"sdb", "--json", "-fast"}, c);
  EXPECT_EQ(got.Status, 2);
  EXPECT_EQ(f.out.str(), ErrorLine(kBenchUsage));
  EXPECT_EQ(f.err.str(),
            "flag provided but not defined: -fast\n"
            "Usage: platterly bench --json …\n"
            "  -json\n"
            "    \tmachine-readable output (see internal/api) (default true)\n"
            "  -seconds int\n"
            "    \tseconds per test (1–60) (default 5)\n");
  EXPECT_EQ(f.sys.lookups, 0);
}

TEST(CheckStream, FixedPositionalCountDiskParamsAndSafeguards) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string confirm;
    bool own_disk;
    int status;
    std::string event;
  };
  const std::string usage =
      "usage: platterly rescue --json <disk> <image file> [-retries N] [-owner UID]";
  // The first case has one word where Positional wants 2, so it ends in step 1. The others have
  // two words, and only "sdb" may reach the lookup: OneDisk would refuse "/tmp/img".
  const Case cases[] = {
      {"one word where two are needed", {"sdb"}, "sdb", false, 2, usage},
      {"image given: the disk is the first word", {"sdb", "/tmp/img"}, "sdb", false, 0, ""},
      {"a disk parameter that does not match",
       {"sdb", "/tmp/img"},
       "sdc",
       false,
       2,
       "-confirm sdc does not match the disk sdb"},
      {"safeguards last", {"sdb", "/tmp/img"}, "sdb", true, 1, "sdb holds the running system"},
  };
  for (const Case& c : cases) {
    Fake f;
    f.app.Euid = 0;
    api::Stream s(&f.out);
    FlagSet flags = jsonFlags(f.app, "rescue");
    streamChecks checks{.Word = "rescue",
                        .Usage = usage,
                        .Positional = 2,
                        .DiskParams = [&](const disk::Disk& d) -> std::optional<checkFail> {
                          // Only the message is set, so the status stays at checkFail's default of
                          // 2.
                          if (c.confirm != d.ID)
                            return checkFail{base::Error("-confirm " + c.confirm +
                                                         " does not match the disk " + d.ID)};
                          return std::nullopt;
                        },
                        .RootText = "the rescue needs administrator rights for raw device access",
                        .Safeguards = [&](const disk::Disk& d) -> std::optional<base::Error> {
                          // A safeguard returns just an error; checkStream itself adds the status
                          // 1.
                          if (c.own_disk) return base::Error(d.ID + " holds the running system");
                          return std::nullopt;
                        }};
    streamStart got = checkStream(f.app, f.sys, s, flags, c.args, checks);
    EXPECT_EQ(got.Status, c.status) << c.what;
    EXPECT_EQ(got.Disk.has_value(), c.status == 0) << c.what;
    // An empty event in the table means that nothing at all may be written.
    EXPECT_EQ(f.out.str(), c.event.empty() ? "" : ErrorLine(c.event)) << c.what;
  }
}

TEST(CheckStream, RootOnlyForSomeDisks) {
  // The user stays at 1000 in both rounds, so RootFor alone decides. For usb = false the disk is
  // handed over although RootText is set; for usb = true the run ends with status 1.
  for (bool usb : {false, true}) {
    Fake f;
    api::Stream s(&f.out);
    FlagSet flags = jsonFlags(f.app, "selftest");
    streamChecks c{
        .Word = "selftest",
        .Usage = "usage: platterly selftest --json <disk> [-extended [-wait]] [-status] [-abort]",
        .RootText = "self-tests on USB disks need administrator rights",
        .RootFor = [&](const disk::Disk&) { return usb; }};
    streamStart got = checkStream(f.app, f.sys, s, flags, {"sdb", "--json"}, c);
    EXPECT_EQ(got.Disk.has_value(), !usb);
    EXPECT_EQ(got.Status, usb ? 1 : 0);
  }
}

TEST(EventThrottle, AtMostOneProgressEventPerInterval) {
  Clock::time_point now{};
  // The clock captures now by reference, so moving the variable moves the throttle's time without
  // sleeping.
  eventThrottle t([&] { return now; });
  struct Step {
    const char* what;
    std::chrono::milliseconds advance;
    bool force;
    bool sent;
  };
  // Each advance counts from the step before, not from the last event sent. The calls fall at 0,
  // 100, 249, 250, 260, 505 and 510 ms. The forced event at 260 restarts the interval, so 505 is
  // 245 ms later and refused, while 510 is exactly 250 ms later and sent.
  const Step steps[] = {
      {"the first event goes out", 0ms, false, true},
      {"100 ms later: too soon", 100ms, false, false},
      {"249 ms after the last sent: too soon", 149ms, false, false},
      {"exactly 250 ms is enough", 1ms, false, true},
      {"a forced event goes out at once", 10ms, true, true},
      {"and counts as the last one sent", 245ms, false, false},
      {"250 ms after the forced one", 5ms, false, true},
  };
  for (const Step& s : steps) {
    now += s.advance;
    EXPECT_EQ(t.Due(s.force), s.sent) << s.what;
  }
}

TEST(EventThrottle, EmitProgressWritesOnlyWhatIsDue) {
  Clock::time_point now{};
  std::ostringstream out;
  api::Stream s(&out);
  eventThrottle t([&] { return now; });
  // Call i happens at (i - 1) * 100 ms. After the event at 0, the calls at 100 and 200 are too
  // early and 300 is sent. The next may then go out from 550 on, which the call at 600 is the
  // first to reach.
  for (int i = 1; i <= 10; ++i) {
    emitProgress(s, t, api::Event{.Type = api::kProgress, .Done = i}, i == 10);
    now += 100ms;
  }
  // Sent at 0, 300 and 600 ms (every third call), and the forced last one.
  EXPECT_EQ(out.str(),
            "{\"type\":\"progress\",\"done\":1}\n{\"type\":\"progress\",\"done\":4}\n"
            "{\"type\":\"progress\",\"done\":7}\n{\"type\":\"progress\",\"done\":10}\n");
}

}  // namespace
}  // namespace platterly::cli
