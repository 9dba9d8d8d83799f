/*
 * Covers the three steps of the smartctl fallback: judging output, building the command line and
 * finding the program. Judging runs on captured and inline JSON, Read runs against a fake runner
 * that records its calls, and the search runs on a temporary folder tree, so these need no
 * smartctl. The last test uses the installed program on /dev/null and, where it exists, /dev/vda;
 * without smartctl it is skipped, or fails if the CI variable is "true".
 */
#include "smartctl/smartctl.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

namespace platterly::smartctl {
namespace {

// Returns an empty string for a file that cannot be opened. ParseSmartctl answers that without a
// record, so a missing fixture fails the check for one.
std::string ReadFixture(const std::string& name) {
  std::ifstream in(std::string(PLATTERLY_TESTDATA) + "/smartctl/" + name, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Peer tools may be missing on a developer machine, never under CI.
#define SKIP_OR_FAIL(why)                          \
  do {                                             \
    const char* ci = std::getenv("CI");            \
    if (ci != nullptr && std::string(ci) == "true") \
      FAIL() << why;                               \
    GTEST_SKIP() << why;                           \
  } while (0)

TEST(ParseSmartctl, AcceptanceByExitStatusAndContent) {
  struct Case {
    const char* what;
    std::string output;
    bool accepted;
    const char* error;  // when refused
    bool has_smart;
  };
  // The exit status is read by its two low bits: 4 & 3 is 0, 2 & 3 is 2 and 3 & 3 is 3. With
  // either bit set, a SMART status, an attribute row or an NVMe log, even an empty one, rescues
  // the answer; passed:false is enough because only presence matters. In the message case "w", the
  // empty text and "Error" with a capital are passed over, and "the one" ends the search before
  // "later".
  const Case cases[] = {
      {"captured SATA drive, exit status 4 (bit 2 only)", ReadFixture("qemu-ahci-sata.smartctl-x.json"),
       true, "", true},
      {"exit status 4 without SMART content is still accepted",
       ReadFixture("qemu-usb-storage.smartctl-x-dscsi.json"), true, "", false},
      {"captured NVMe drive, exit status 0", ReadFixture("qemu-nvme.smartctl-x.json"), true, "", true},
      {"open failure with smartctl's message", ReadFixture("host-vda.smartctl-x.json"), false,
       "/dev/vda: Unable to detect device type", false},
      {"exit status 2 and no message at all", ReadFixture("host-loop0-dscsi.smartctl-x.json"), false,
       "device does not respond to SMART commands", false},
      {"exit status 2 with an attribute table is accepted",
       R"({"smartctl":{"exit_status":2},"ata_smart_attributes":{"table":[{"id":5}]}})", true, "", true},
      {"exit status 3 with an NVMe log is accepted",
       R"({"smartctl":{"exit_status":3},"nvme_smart_health_information_log":{}})", true, "", true},
      {"exit status 2 with only a SMART status is accepted",
       R"({"smartctl":{"exit_status":2},"smart_status":{"passed":false}})", true, "", true},
      {"only a message of severity exactly \"error\" with text counts",
       R"({"smartctl":{"exit_status":2,"messages":[{"string":"w","severity":"warning"},)"
       R"({"string":"","severity":"error"},{"string":"E","severity":"Error"},)"
       R"({"string":"the one","severity":"error"},{"string":"later","severity":"error"}]}})",
       false, "the one", false},
      {"an empty table is no SMART content", R"({"smartctl":{"exit_status":2},"ata_smart_attributes":{"table":[]}})",
       false, "device does not respond to SMART commands", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Parsed p = ParseSmartctl(c.output);
    // A refused answer keeps its record too, so this holds for accepted and refused cases alike.
    ASSERT_TRUE(p.Data.has_value());
    EXPECT_EQ(p.Data->Source, "smartctl");
    EXPECT_EQ(p.Data->SmartctlJSON, c.output);
    EXPECT_EQ(p.Data->HasSMART(), c.has_smart);
    if (c.accepted) {
      EXPECT_FALSE(p.Err.has_value()) << p.Err->Message();
    } else {
      ASSERT_TRUE(p.Err.has_value());
      EXPECT_EQ(p.Err->Message(), c.error);
    }
  }
}

TEST(ParseSmartctl, NothingToDecode) {
  // Empty output is caught before the decoder, hence its own message without the "cannot parse"
  // prefix.
  Parsed empty = ParseSmartctl("");
  EXPECT_FALSE(empty.Data.has_value());
  ASSERT_TRUE(empty.Err.has_value());
  EXPECT_EQ(empty.Err->Message(), "smartctl produced no output");

  // Plain text fails at its first character, and the decoder's message is kept behind the prefix.
  // Only the start is compared, as the rest is the JSON library's wording.
  Parsed text = ParseSmartctl("smartctl: unrecognized option\n");
  EXPECT_FALSE(text.Data.has_value());
  ASSERT_TRUE(text.Err.has_value());
  EXPECT_TRUE(text.Err->Message().starts_with("cannot parse smartctl output: parse error at line 1, column 1"))
      << text.Err->Message();
}

struct Call {
  std::string program;
  std::vector<std::string> args;
};

// calls is captured by reference, so the vector must outlive the runner; answer is copied into it
// and returned at every call.
base::Runner FakeRunner(std::vector<Call>& calls, base::RunOutput answer) {
  return [&calls, answer](const base::Context&, const std::string& program,
                          const std::vector<std::string>& args) {
    calls.push_back({program, args});
    return answer;
  };
}

TEST(SmartctlRead, CommandLineAndRunnerErrors) {
  const base::Error exit1("smartctl: exit status 1");
  struct Case {
    const char* what;
    std::string path;
    base::RunOutput answer;
    bool runs;
    bool record;
    const char* error;  // "" for none
  };
  const Case cases[] = {
      {"not installed: nothing runs", "", {}, false, false,
       "smartctl not found – install it with: platterly install"},
      {"output is judged and the exit status ignored", "/usr/sbin/smartctl",
       {ReadFixture("qemu-ahci-sata.smartctl-x.json"), base::Error("smartctl: exit status 4")}, true, true, ""},
      {"output with a failure is judged too", "/usr/sbin/smartctl",
       {ReadFixture("host-vda.smartctl-x.json"), exit1}, true, true, "/dev/vda: Unable to detect device type"},
      {"no output wraps the runner's error", "/usr/sbin/smartctl", {"", exit1}, true, false,
       "smartctl produced no output: smartctl: exit status 1"},
      {"no output and no error", "/usr/sbin/smartctl", {"", std::nullopt}, true, false,
       "smartctl produced no output"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Declared inside the loop so that each case counts its own calls, and before the Smartctl
    // whose runner refers to it.
    std::vector<Call> calls;
    Smartctl s{c.path, FakeRunner(calls, c.answer)};
    Parsed p = s.Read(base::Context(), "sda");
    if (c.runs) {
      ASSERT_EQ(calls.size(), 1u);
      EXPECT_EQ(calls[0].program, c.path);
      EXPECT_EQ(calls[0].args, (std::vector<std::string>{"--json", "-x", "/dev/sda"}));
    } else {
      EXPECT_TRUE(calls.empty());
    }
    EXPECT_EQ(p.Data.has_value(), c.record);
    EXPECT_EQ(p.Err ? p.Err->Message() : "", c.error);
  }
  // The runner's error stays recognisable through the wrapping.
  std::vector<Call> calls;
  Parsed p = Smartctl{"/x/smartctl", FakeRunner(calls, {"", exit1})}.Read(base::Context(), "sda");
  EXPECT_TRUE(base::Is(p.Err, exit1));
}

class SearchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time out of each other's folder,
    // which TearDown deletes whole.
    root_ = std::filesystem::temp_directory_path() /
            ("platterly-smartctl-" + std::to_string(::getpid()));
    std::filesystem::create_directories(root_ / "a");
    std::filesystem::create_directories(root_ / "b");
    std::filesystem::create_directories(root_ / "c" / "smartctl");  // a folder, not a program
  }
  void TearDown() override { std::filesystem::remove_all(root_); }
  // Creates a file and returns its full path. The mode is set by chmod after writing, since a new
  // file's own mode depends on the umask. The parent folder must exist already; searching looks at
  // the script but does not run it.
  std::string Make(const std::string& rel, int mode) {
    std::string p = (root_ / rel).string();
    std::ofstream(p) << "#!/bin/sh\n";
    ::chmod(p.c_str(), mode);
    return p;
  }
  std::string Dir(const std::string& rel) { return (root_ / rel).string(); }
  std::filesystem::path root_;
};

TEST_F(SearchTest, SearchPathThenFixedList) {
  const AcceptFn all = [](const std::string&) { return true; };
  // Mode 0644 rules this one out on the search path, where an execute bit is needed, while the
  // same mode is enough for the fixed file below.
  std::string not_exec = Make("a/smartctl", 0644);
  std::string on_path = Make("b/smartctl", 0755);
  std::string fixed = Make("fixed-smartctl", 0644);
  const std::string missing = Dir("nowhere/smartctl");

  // Folders without an executable regular file are passed over, as are
  // empty and relative entries.
  std::string path_env = ":relative:" + Dir("c") + ":" + Dir("a") + ":" + Dir("b");
  // The leading colon in path_env makes an empty entry. Folder c holds a folder named smartctl and
  // folder a holds a file without execute bits, so b has the first match.
  EXPECT_EQ(FindSmartctl(path_env, {fixed}, all), on_path);
  // Not on the search path: the first fixed entry that exists, executable or not.
  EXPECT_EQ(FindSmartctl(Dir("a"), {missing, fixed}, all), fixed);
  EXPECT_EQ(FindSmartctl("", {missing}, all), "");
  // Refused candidates are skipped wherever they are found.
  const AcceptFn not_b = [&](const std::string& p) { return p != on_path; };
  // The file in b is refused by accept, so the search moves on to the fixed list instead of giving
  // up.
  EXPECT_EQ(FindSmartctl(Dir("b"), {fixed}, not_b), fixed);

  // Only existence counts here, so the non-executable file is returned.
  EXPECT_EQ(FirstExisting({missing, not_exec, fixed}), not_exec);
  EXPECT_EQ(FirstExisting({missing}), "");
  EXPECT_EQ(FirstExisting({}), "");
}

// The smartctl installed on this machine, run for real.
TEST(SmartctlPeer, RealSmartctlOnUnreadableDevice) {
  std::string path = SmartctlPath();
  // Both branches of the macro return from the test, so the code below can rely on having a path.
  if (path.empty()) SKIP_OR_FAIL("smartctl is not installed (scripts/setup installs smartmontools)");
  // /dev/null is never a disk: smartctl must fail to open it, exit status bit 0
  // or 1, with its own message naming the device.
  Smartctl s{path, base::Exec};
  Parsed p = s.Read(base::Context(), "null");
  ASSERT_TRUE(p.Data.has_value()) << (p.Err ? p.Err->Message() : "");
  // The mask 3 covers the two bits that make an answer unusable; either one may be set.
  EXPECT_NE(p.Data->Smartctl.ExitStatus & 3, 0);
  ASSERT_TRUE(p.Err.has_value());
  EXPECT_EQ(p.Err->Message(), "/dev/null: Unable to detect device type");
  EXPECT_FALSE(p.Data->HasSMART());
  EXPECT_EQ(p.Data->Device.Name, "");

  // This machine's system disk: a virtio disk that smartctl cannot read.
  struct stat st;
  if (::stat("/dev/vda", &st) == 0) {
    Parsed vda = s.Read(base::Context(), "vda");
    ASSERT_TRUE(vda.Err.has_value());
    EXPECT_EQ(vda.Err->Message(), "/dev/vda: Unable to detect device type");
  }
}

}  // namespace
}  // namespace platterly::smartctl
