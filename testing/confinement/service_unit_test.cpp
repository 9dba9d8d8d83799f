/*
 * Checks the unit reader on files written to a temporary folder, and the command it yields on a
 * real process. One sample unit serves all the tests: it is read as it stands, spoiled by one
 * extra line per refusal case, and used to confine a sleep whose /proc entries are then compared
 * with it. The last test needs root and also compares the unconfined test process, to show that
 * differences are noticed.
 */
#include "confinement/service_unit.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

namespace platterly::testing {
namespace {

namespace fs = std::filesystem;

// A unit file in a temporary folder, removed with the object.
class UnitFile {
 public:
  explicit UnitFile(const std::string& text) {
    std::string dir = (fs::temp_directory_path() / "unit-XXXXXX").string();
    // mkdtemp fills in the X's inside dir and returns a pointer to that buffer; the assignment
    // copies the name before dir goes away.
    dir_ = ::mkdtemp(dir.data());
    // The unnamed stream is closed at the end of this statement, so the text is in the file before
    // a test reads it.
    std::ofstream(path()) << text;
  }
  ~UnitFile() { fs::remove_all(dir_); }
  std::string path() const { return dir_ + "/test.service"; }

 private:
  std::string dir_;
};

constexpr const char* kUnit =
    "# a comment\n"
    "[Unit]\n"
    "Description=not of the service\n"
    "[Service]\n"
    "Type=simple\n"
    "ExecStart=/usr/bin/sleep 30\n"
    "NoNewPrivileges=yes\n"
    "CapabilityBoundingSet=CAP_SYS_RAWIO \\\n"
    "  CAP_CHOWN\n"
    "CapabilityBoundingSet=CAP_SYS_ADMIN\n"
    "DevicePolicy=closed\n"
    "LimitNOFILE=4096\n"
    "[Install]\n"
    "WantedBy=multi-user.target\n";

TEST(ServiceUnit, ReadsWhatItAppliesAndNamesWhatItLeavesToSystemd) {
  UnitFile file(kUnit);
  auto unit = ReadServiceUnit(file.path());
  ASSERT_TRUE(unit.has_value()) << unit.error();
  EXPECT_EQ(unit->exec_start, (std::vector<std::string>{"/usr/bin/sleep", "30"}));
  // CAP_CHOWN is bit 0, CAP_SYS_RAWIO 17 and CAP_SYS_ADMIN 21, gathered from both
  // CapabilityBoundingSet settings.
  EXPECT_EQ(unit->bounding_set, (1u << 0) | (1u << 17) | (1u << 21));
  EXPECT_TRUE(unit->no_new_privileges);
  EXPECT_EQ(unit->open_files, 4096u);
  EXPECT_EQ(unit->left_to_systemd, (std::vector<std::string>{"Type", "DevicePolicy"}));
  EXPECT_EQ(unit->Command("/stage/usr/bin/sleep", {"30"}),
            (std::vector<std::string>{"/usr/bin/prlimit", "--nofile=4096", "/usr/bin/setpriv",
                                      "--bounding-set", "-all,+chown,+sys_rawio,+sys_admin",
                                      "--inh-caps=-all", "--ambient-caps=-all", "--no-new-privs",
                                      "/stage/usr/bin/sleep", "30"}));
}

// A unit that asks for what the bed does not do is refused, so that it is
// never run less confined than it says.
TEST(ServiceUnit, RefusesASettingItDoesNotApply) {
  const std::pair<std::string, std::string> cases[] = {
      {"User=nobody", "test.service:7: User= is a setting the test bed does not apply"},
      {"PrivateTmp=yes", "test.service:7: PrivateTmp= is a setting the test bed does not apply"},
      {"CapabilityBoundingSet=~CAP_SYS_PTRACE",
       "test.service:7: an inverted CapabilityBoundingSet is not applied"},
      {"CapabilityBoundingSet=CAP_NO_SUCH", "test.service:7: unknown capability CAP_NO_SUCH"},
      {"ExecStart=+/usr/bin/sleep 30",
       "test.service:7: ExecStart is not an absolute path with plain arguments, which the bed does "
       "not apply"},
  };
  for (const auto& [line, want] : cases) {
    std::string text = kUnit;
    text.insert(text.find("NoNewPrivileges"), line + "\n");
    UnitFile file(text);
    auto unit = ReadServiceUnit(file.path());
    ASSERT_FALSE(unit.has_value()) << line;
    // The message starts with the full temporary path; filename() keeps what follows the last
    // slash, so an expected text must not contain a slash itself.
    EXPECT_EQ(fs::path(unit.error()).filename().string(), want);
  }
}

// The command confines the program as the unit says, which the process's
// own sets show; a process not so confined differs.
TEST(ServiceUnit, TheCommandConfinesTheProgramAsTheUnitSays) {
  // Shrinking the bounding set takes a privilege that ordinary users lack. Under CI a skip would
  // pass unnoticed, so there it is a failure.
  if (::geteuid() != 0) {
    if (const char* ci = std::getenv("CI"); ci != nullptr && std::string(ci) == "true") {
      FAIL() << "needs root";
    }
    GTEST_SKIP() << "needs root";
  }
  UnitFile file(kUnit);
  auto unit = ReadServiceUnit(file.path());
  ASSERT_TRUE(unit.has_value()) << unit.error();
  const std::vector<std::string> command = unit->Command("/usr/bin/sleep", {"30"});
  const pid_t pid = ::fork();
  if (pid == 0) {
    std::vector<char*> argv;
    for (const auto& word : command) argv.push_back(const_cast<char*>(word.c_str()));
    // execv reads the array up to a null pointer.
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  std::error_code ec;
  // Until the last exec, /proc shows the limits of the test, prlimit or setpriv. The wait is at
  // most 500 times 10 ms, about 5 s; after that the comparison below runs anyway. Passing ec keeps
  // a failed read from throwing.
  for (int i = 0; i < 500 && fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec) !=
                                 "/usr/bin/sleep";
       ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // EXPECT and not ASSERT, so that after a failure the child is still killed and reaped.
  EXPECT_EQ(DiffersFrom(*unit, pid), "");
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  // The counter-check: it relies on the test itself running with other capabilities, without
  // no_new_privs and with another open-file limit than 4096.
  const std::string self = DiffersFrom(*unit, ::getpid());
  EXPECT_NE(self.find("CapBnd is "), std::string::npos) << self;
  EXPECT_NE(self.find("NoNewPrivs is 0, not 1"), std::string::npos) << self;
  EXPECT_NE(self.find("the open-file limit is not 4096"), std::string::npos) << self;
}

}  // namespace
}  // namespace platterly::testing
