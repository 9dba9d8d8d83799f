/*
 * Runs the command-line front end in memory and checks what a user would see: the exit status and
 * the exact text on standard output and standard error. Most tests build a Fake, whose App reads
 * and writes string streams and takes its clock, environment, user id and platform texts from
 * fixed values, then call Run or a method of the App. The test for bare disk names uses the shared
 * harness instead, because it needs a system with disks in it. The streams collect everything
 * written since the Fake was built, so a test that looks at a second step has to empty them first.
 */
#include "cli/app.h"
#include "cli/fakes_test.h"

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace platterly::cli {
namespace {

// A file that cannot be opened gives an empty string and no error, so the caller has to check for
// that. Binary mode keeps line endings as they are on disk.
std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// The App holds pointers to the streams beside it, so a Fake has to stay where it was built. The
// streams are declared before the App and therefore outlive it.
struct Fake {
  std::istringstream in;
  std::ostringstream out, err;
  App app;

  explicit Fake(const system::Texts& texts = system::LinuxTexts) {
    app.Stdin = &in;
    app.Stdout = &out;
    app.Stderr = &err;
    app.Prog = "platterly";
    app.Euid = 1000;
    app.Getenv = [](std::string_view) { return std::string(); };
    app.Now = [] { return Clock::time_point{}; };
    app.Version = "v0.6.1";
    app.GOOS = std::string(texts.GOOS);
    app.GOARCH = "amd64";
    app.Texts = texts;
  }
  int Run(std::vector<std::string> args) { return app.Main(base::Context(), args); }
};

TEST(Usage, MatchesGoldenTextForEachPlatform) {
  struct Case {
    const system::Texts* texts;
    const char* golden;
  } cases[] = {
      {&system::MacOSTexts, "usage-macos.txt"},
      {&system::LinuxTexts, "usage-linux.txt"},
  };
  for (const auto& c : cases) {
    std::string want = ReadFile(std::string(PLATTERLY_TESTDATA) + "/cli/" + c.golden);
    // An unreadable golden file arrives here as an empty string; stopping names the file instead
    // of showing a long text difference.
    ASSERT_FALSE(want.empty()) << c.golden;
    EXPECT_EQ(UsageText("v0.6.1", *c.texts), want) << c.golden;
  }
}

// Help goes to standard error with status 0, version to standard output, and an unknown word gives
// status 2 with the usage after the message. The expected usage comes from UsageText itself, so
// these rows check the dispatch and the golden files check the wording.
TEST(Dispatch, HelpVersionAndUnknownWords) {
  const std::string usage = UsageText("v0.6.1", system::LinuxTexts);
  const std::string version = "platterly v0.6.1\nCopyright © 2026 Norvale\n";
  struct Case {
    const char* what;
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err;
  } cases[] = {
      {"help", {"help"}, 0, "", usage},
      {"--help", {"--help"}, 0, "", usage},
      {"-h", {"-h"}, 0, "", usage},
      {"help ignores --json", {"help", "--json"}, 0, "", usage},
      {"version", {"version"}, 0, version, ""},
      {"--version", {"--version"}, 0, version, ""},
      {"-v", {"-v"}, 0, version, ""},
      {"version ignores --json", {"version", "--json"}, 0, version, ""},
      {"unknown word", {"foo"}, 2, "", "Unknown command \"foo\".\n\n" + usage},
      {"--json before the command word", {"--json", "list"}, 2, "",
       "Unknown command \"--json\".\n\n" + usage},
      {"matching is case-sensitive", {"Help"}, 2, "", "Unknown command \"Help\".\n\n" + usage},
      {"word quoted with escapes", {"a\"b\\c\n"}, 2, "",
       "Unknown command \"a\\\"b\\\\c\\n\".\n\n" + usage},
      {"not-yet-built command", {"nosuch"}, 2, "", "Unknown command \"nosuch\".\n\n" + usage},
      {"look-alike disk", {"Disk4"}, 2, "", "Unknown command \"Disk4\".\n\n" + usage},
  };
  for (const auto& c : cases) {
    Fake f;
    EXPECT_EQ(f.Run(c.args), c.status) << c.what;
    EXPECT_EQ(f.out.str(), c.out) << c.what;
    EXPECT_EQ(f.err.str(), c.err) << c.what;
  }
}

// The six spellings include partitions and /dev/ paths, while the fake system holds whole disks
// only. Two reads show that both the varying name and sdc were resolved.
TEST(Dispatch, BareDiskIdentifierReportsTheNamedDisks) {
  for (std::string id : {"sdb", "/dev/sdb", "sdb1", "nvme0n1", "disk4", "/dev/rdisk4s2"}) {
    testing::Harness h;
    h.sys->disks = {testing::MakeDisk("sdb", "First"), testing::MakeDisk("sdc", "Second"),
                    testing::MakeDisk("nvme0n1", "Third"), testing::MakeDisk("disk4", "Fourth")};
    EXPECT_EQ(h.Run({id, "sdc"}), 0) << id;
    EXPECT_EQ(h.err.str(), "") << id;
    EXPECT_EQ(h.sys->reads, 2) << id;
    EXPECT_NE(h.out.str().find("sdc · Second"), std::string::npos) << id;
  }
}

// The steps build on each other: one field changes at a time, and the final run prints the state
// the last change left, a commit without a date.
TEST(Dispatch, VersionStringAddsCommitAndDate) {
  Fake f;
  EXPECT_EQ(f.app.VersionString(), "v0.6.1");
  f.app.Date = "2026-01-02";  // a date without a commit is not shown
  EXPECT_EQ(f.app.VersionString(), "v0.6.1");
  f.app.Commit = "abc123";
  EXPECT_EQ(f.app.VersionString(), "v0.6.1 (abc123, 2026-01-02)");
  f.app.Date = "";
  EXPECT_EQ(f.app.VersionString(), "v0.6.1 (abc123)");
  f.Run({"version"});
  EXPECT_EQ(f.out.str(), "platterly v0.6.1 (abc123)\nCopyright © 2026 Norvale\n");
}

// The word update, the version words and JSON output withhold the hint. -json counts like --json,
// but only after the command word and before "--".
TEST(Main, UpdateHintRules) {
  struct Case {
    std::vector<std::string> args;
    bool allowed;
  } cases[] = {
      {{}, true},
      {{"list"}, true},
      {{"update"}, false},
      {{"version"}, false},
      {{"--version"}, false},
      {{"-v"}, false},
      {{"info", "sdb", "--json"}, false},
      {{"test", "-json", "sdb"}, false},
      {{"info", "--", "--json"}, true},  // after "--" it is a disk name
      {{"--json"}, true},                // the first word is the command word
      {{"info", "--json=false"}, true},
  };
  for (const auto& c : cases) {
    std::string joined;
    for (const auto& a : c.args) joined += a + " ";
    EXPECT_EQ(hintAllowed(c.args), c.allowed) << joined;
  }
}

TEST(App, FailAndNewFlags) {
  Fake f;
  EXPECT_EQ(f.app.fail(base::Error("disk sdz: not found")), 1);
  EXPECT_EQ(f.err.str(), "Error: disk sdz: not found\n");

  f.err.str("");
  FlagSet flags = f.app.newFlags("check", "Usage: platterly check [<disk>…] [-usb] [-q]");
  flags.Bool("usb", false, "read USB disks over USB (needs sudo; briefly ejects them)");
  flags.Bool("q", false, "print only disks that are not GOOD");
  // This flag set does not define --json, so parsing fails and prints the usage. The flags come
  // out sorted by name, q before usb, although usb was declared first.
  auto got = parseInterspersed(flags, {"sdb", "--json"});
  ASSERT_TRUE(got.Err);
  EXPECT_EQ(f.err.str(),
            "flag provided but not defined: -json\n"
            "Usage: platterly check [<disk>…] [-usb] [-q]\n"
            "  -q\tprint only disks that are not GOOD\n"
            "  -usb\n"
            "    \tread USB disks over USB (needs sudo; briefly ejects them)\n");
  EXPECT_EQ(flags.Name(), "check");
}

TEST(App, PauseUsesWaitOrTheCancellation) {
  Fake f;
  std::chrono::nanoseconds waited{};
  f.app.Wait = [&](const base::Context&, std::chrono::nanoseconds d) -> base::Result<void> {
    waited = d;
    return base::Ok();
  };
  EXPECT_TRUE(f.app.pause(base::Context(), std::chrono::seconds(10)));
  EXPECT_EQ(waited, std::chrono::seconds(10));

  f.app.Wait = nullptr;
  std::stop_source stop;
  // The stop is requested before the pause starts, so the one-hour wait has to end at once; a
  // pause that ignored the context would hang the test.
  stop.request_stop();
  auto r = f.app.pause(base::Context(stop.get_token()), std::chrono::hours(1));
  ASSERT_FALSE(r);
  EXPECT_TRUE(base::Is(r.error(), base::ErrCanceled));
}

}  // namespace
}  // namespace platterly::cli
