// The update command and the update hint against a release feed on the
// loopback HTTP server, signed with a key pair made for the test run. The
// "engine" that gets replaced is a file in a temporary folder; the
// downloaded release is a shell script that prints its version.
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/exec.h"
#include "cli/fakes_test.h"
#include "update/feed_test.h"
#include "update/crypto.h"
#include "update/state.h"
#include "update/updater.h"

namespace platterly::cli {
namespace {

using ::testing::_;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using update::testfeed::Feed;
namespace fs = std::filesystem;

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class TempFolder {
 public:
  TempFolder() {
    char tmpl[] = "/tmp/platterly-update-cmd-XXXXXX";
    path_ = ::mkdtemp(tmpl);
  }
  ~TempFolder() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// A normal user's engine v1.4.2 at <tmp>/bin/platterly, with its update
// state in <tmp>/cache, the release v1.5.0 on the feed, and a pass-through
// runner that records what it runs and carries out `sudo install` itself.
struct UpdateRig {
  Feed feed;
  TempFolder tmp;
  testing::Harness h;
  fs::path engine;
  std::string state;
  std::vector<std::vector<std::string>> runs;
  std::map<std::string, std::string> env;
  bool sudo_fails = false;
  bool sudo_installs_nothing = false;  // reports success, copies nothing
  bool sudo_refuses_helper = false;    // grants install, refuses the helper's run

  UpdateRig() {
    engine = tmp.path() / "bin" / "platterly";
    fs::create_directories(engine.parent_path());
    std::ofstream(engine) << "old engine";
    state = (tmp.path() / "cache" / "platterly" / "update-check.json").string();
    h.app.Version = "v1.4.2";
    h.app.Update = feed.MakeUpdater();
    h.app.UpdateStatePath = state;
    h.app.Executable = [this] { return base::Result<std::string>(engine.string()); };
    h.app.Getenv = [this](std::string_view name) {
      auto it = env.find(std::string(name));
      return it == env.end() ? std::string() : it->second;
    };
    h.app.Run = [this](const std::string& program,
                       const std::vector<std::string>& args) -> std::optional<base::Error> {
      std::vector<std::string> argv{program};
      argv.insert(argv.end(), args.begin(), args.end());
      runs.push_back(argv);
      const bool sudo = program == "sudo";
      const bool installing = sudo && !args.empty() && args[0] == "install";
      if (sudo && (sudo_fails || (sudo_refuses_helper && !installing))) return base::Error("exit status 1");
      if (installing) {
        if (sudo_installs_nothing) return std::nullopt;
        // sudo install -m 755 TEMP TARGET, as root would do it.
        fs::create_directories(fs::path(args.back()).parent_path());
        fs::copy_file(args[args.size() - 2], args.back(), fs::copy_options::overwrite_existing);
        fs::permissions(args.back(), fs::perms(0755));
        return std::nullopt;
      }
      // Anything else runs for real, after sudo as if sudo had granted it.
      if (sudo) return base::RunPassThrough(args[0], std::vector<std::string>(args.begin() + 1, args.end()));
      return base::RunPassThrough(program, args);
    };
  }
  int Run(std::vector<std::string> args) { return h.Run(std::move(args)); }
  std::string out() const { return h.out.str(); }
  std::string err() const { return h.err.str(); }
  std::vector<std::string> paths() const { return feed.Paths(); }
};

const std::string kRows =
    "  Installed               v1.4.2\n"
    "  Latest                  v1.5.0 (released 2026-03-04)\n";

TEST(UpdateCommand, InstallsTheVerifiedRelease) {
  UpdateRig rig;
  ASSERT_EQ(rig.Run({"update"}), 0) << rig.err();
  EXPECT_EQ(rig.out(), kRows +
                           "\n"
                           "Downloading v1.5.0 for linux/amd64 …\n"
                           "  origin, signature, checksum and version verified\n"
                           "Updated: platterly v1.5.0 (abc1234, 2026-03-05)\n");
  EXPECT_EQ(rig.err(), "");
  EXPECT_EQ(ReadFile(rig.engine), rig.feed.Program());
  EXPECT_TRUE(rig.runs.empty()) << "the folder is writable: no sudo";
  // The state file remembers the check, and no hint follows `update`.
  update::State s = update::LoadState(rig.state);
  EXPECT_EQ(s.Latest, "v1.5.0");
  EXPECT_EQ(s.CheckedAt.unix_seconds, Clock::to_time_t(rig.h.now));
  EXPECT_THAT(rig.paths(), ElementsAre("/releases/version.json", "/releases/v1.5.0/checksums.txt",
                                       "/releases/v1.5.0/checksums.txt.sig",
                                       "/releases/v1.5.0/platterly_linux_amd64"));
}

// A signed release whose --version answers and leaves a daemon behind that
// holds the output open. The installed engine is run as the check ran the
// downloaded one: update ends with the program, well within the limit, and
// nothing either run started is left running.
TEST(UpdateCommand, NewEngineLeavingADaemonBehind) {
  UpdateRig rig;
  const std::string pids = (rig.tmp.path() / "pids").string();
  rig.feed.Publish("v1.5.0",
                   "#!/bin/sh\n"
                   "setsid sleep 30 &\n"
                   "echo $! >> " + pids + "\n"
                   "echo 'platterly v1.5.0 (abc1234, 2026-03-05)'\n");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(rig.Run({"update"}), 0) << rig.err();
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_LT(took, update::kVersionTimeout / 2) << "update waited for the daemon";
  EXPECT_TRUE(rig.out().ends_with("\nUpdated: platterly v1.5.0 (abc1234, 2026-03-05)\n")) << rig.out();
  EXPECT_EQ(ReadFile(rig.engine), rig.feed.Program());

  std::ifstream in(pids);
  std::vector<pid_t> started;
  for (pid_t pid = 0; in >> pid;) started.push_back(pid);
  EXPECT_EQ(started.size(), 2u) << "the check and the installed engine each start one";
  for (pid_t pid : started) {
    for (int i = 0; i < 100 && update::testfeed::Running(pid); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(update::testfeed::Running(pid)) << pid << " still runs";
    if (update::testfeed::Running(pid)) ::kill(pid, SIGKILL);
  }
}

// A signed release that answers --version for the check (run from its
// temporary file) but not once installed: the engine is replaced all the
// same, and the last line says which version went in and what became of
// the question, never a bare "Updated: ".
TEST(UpdateCommand, InstalledEngineThatDoesNotAnswer) {
  struct Case {
    const char* what;
    std::string installed;  // what the installed engine does for --version
    std::string after;      // the line's text after "Updated: platterly v1.5.0 was installed, but "
  };
  const Case cases[] = {
      {"no answer in time", "exec sleep 60", "it did not answer --version within 15 s"},
      {"an error", "echo 'cannot start' >&2\nexit 3", "its --version failed: ENGINE: cannot start"},
      {"an empty answer", "exit 0", "it printed nothing for --version"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    UpdateRig rig;
    rig.feed.Publish("v1.5.0",
                     "#!/bin/sh\n"
                     "case \"$0\" in */platterly-verify-*) echo 'platterly v1.5.0 (abc1234, 2026-03-05)'; exit 0;; esac\n" +
                         c.installed + "\n");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(rig.Run({"update"}), 0) << rig.err();
    EXPECT_LT(std::chrono::steady_clock::now() - start, update::kVersionTimeout + std::chrono::seconds(10));
    std::string after = c.after;
    if (auto at = after.find("ENGINE"); at != std::string::npos) after.replace(at, 6, rig.engine.string());
    EXPECT_EQ(rig.out(), kRows +
                             "\n"
                             "Downloading v1.5.0 for linux/amd64 …\n"
                             "  origin, signature, checksum and version verified\n"
                             "Updated: platterly v1.5.0 was installed, but " + after + "\n");
    EXPECT_EQ(ReadFile(rig.engine), rig.feed.Program());
  }
}

// Each row is one build and flag combination that ends without a download
// or with one; "installs" means the engine file was replaced.
TEST(UpdateCommand, NoticesAndReinstalls) {
  struct Case {
    const char* what;
    std::string version;
    std::vector<std::string> args;
    std::string out;  // after the two rows; "{install}" stands for the install lines
    bool installs;
  };
  const std::string install =
      "\nDownloading v1.5.0 for linux/amd64 …\n"
      "  origin, signature, checksum and version verified\n"
      "Updated: platterly v1.5.0 (abc1234, 2026-03-05)\n";
  const Case cases[] = {
      {"a newer release with -check", "v1.4.2", {"-check"},
       "\nA newer version is available – run `platterly update`.\n", false},
      {"up to date", "v1.5.0", {}, "\nplatterly is up to date.\n", false},
      {"up to date with -check", "v1.5.0", {"-check"}, "\nplatterly is up to date.\n", false},
      {"a newer build than the release", "v1.6.0-rc.1", {}, "\nplatterly is up to date.\n", false},
      {"up to date with -force reinstalls", "v1.5.0", {"-force"}, install, true},
      {"up to date with -force -check: no newer version is claimed", "v1.5.0", {"-force", "-check"},
       "\nplatterly is up to date.\n", false},
      {"a development build", "dev", {},
       "\nThis is a development build – use `platterly update -force` to install the latest release.\n", false},
      {"a development build with -force installs", "dev", {"-force"}, install, true},
      {"flags end at the first other word", "v1.4.2", {"-check", "now", "-force"},
       "\nA newer version is available – run `platterly update`.\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    UpdateRig rig;
    rig.h.app.Version = c.version;
    std::vector<std::string> args{"update"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    EXPECT_EQ(rig.Run(args), 0) << rig.err();
    EXPECT_EQ(rig.out(), "  Installed               " + c.version +
                             "\n  Latest                  v1.5.0 (released 2026-03-04)\n" + c.out);
    EXPECT_EQ(ReadFile(rig.engine) == rig.feed.Program(), c.installs);
    EXPECT_EQ(rig.paths().size(), c.installs ? 4u : 1u);
  }
}

TEST(UpdateCommand, InstalledRowShowsCommitAndDate) {
  UpdateRig rig;
  rig.h.app.Commit = "abc1234";
  rig.h.app.Date = "2026-01-02";
  EXPECT_EQ(rig.Run({"update", "-check"}), 0);
  EXPECT_TRUE(rig.out().starts_with("  Installed               v1.4.2 (abc1234, 2026-01-02)\n")) << rig.out();
}

// Takes the write right on a folder away from this process: a read-only
// bind mount over it for root (whom permissions do not stop), else mode
// 0555. Give() hands the right back, as sudo would for `install`.
class Unwritable {
 public:
  explicit Unwritable(fs::path dir) : dir_(std::move(dir)) {
    if (::geteuid() != 0) {
      fs::permissions(dir_, fs::perms(0555));
      ok_ = ::access(dir_.c_str(), W_OK) != 0;
      return;
    }
    mounted_ = ::mount(dir_.c_str(), dir_.c_str(), nullptr, MS_BIND, nullptr) == 0;
    ok_ = mounted_ &&
          ::mount(nullptr, dir_.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
  }
  ~Unwritable() { Give(); }
  bool ok() const { return ok_; }
  void Give() {
    if (mounted_) {
      ::umount(dir_.c_str());
      mounted_ = false;
    } else if (::geteuid() != 0) {
      fs::permissions(dir_, fs::perms(0755));
    }
  }

 private:
  fs::path dir_;
  bool mounted_ = false;
  bool ok_ = false;
};

TEST(UpdateCommand, FolderNotWritableUsesSudoInstall) {
  enum Sudo { kGranted, kRefused, kInstallsNothing };
  for (Sudo sudo : {kGranted, kRefused, kInstallsNothing}) {
    SCOPED_TRACE(sudo == kGranted ? "sudo granted" : sudo == kRefused ? "sudo refused" : "sudo installs nothing");
    UpdateRig rig;
    rig.sudo_fails = sudo == kRefused;
    rig.sudo_installs_nothing = sudo == kInstallsNothing;
    Unwritable locked(rig.engine.parent_path());
    if (!locked.ok()) {
      if (std::getenv("CI") && std::string(std::getenv("CI")) == "true") FAIL() << "cannot lock a folder (CI)";
      GTEST_SKIP() << "cannot take the write right on a folder here";
    }
    auto granted = rig.h.app.Run;
    rig.h.app.Run = [&](const std::string& program, const std::vector<std::string>& args) {
      if (sudo == kGranted) locked.Give();
      return granted(program, args);
    };
    const std::string folder = rig.engine.parent_path().string();
    const std::string target = rig.engine.string();

    EXPECT_EQ(rig.Run({"update"}), sudo == kGranted ? 0 : 1) << rig.err();
    EXPECT_THAT(rig.out(), HasSubstr("  origin, signature, checksum and version verified\n" + folder +
                                     " is not writable – using sudo (it may ask for your password)…\n"));
    ASSERT_EQ(rig.runs.size(), 1u);
    ASSERT_EQ(rig.runs[0].size(), 6u);
    EXPECT_THAT(std::vector<std::string>(rig.runs[0].begin(), rig.runs[0].begin() + 4),
                ElementsAre("sudo", "install", "-m", "755"));
    EXPECT_TRUE(rig.runs[0][4].starts_with("/tmp/platterly-update-")) << rig.runs[0][4];
    EXPECT_EQ(rig.runs[0][5], target);
    EXPECT_FALSE(fs::exists(rig.runs[0][4])) << "the temporary copy stays behind";
    if (sudo == kGranted) {
      EXPECT_TRUE(rig.out().ends_with("\nUpdated: platterly v1.5.0 (abc1234, 2026-03-05)\n")) << rig.out();
      EXPECT_EQ(ReadFile(rig.engine), rig.feed.Program());
      continue;
    }
    EXPECT_EQ(rig.err(), "Error replacing " + target + ": " +
                             (sudo == kRefused ? "exit status 1"
                                               : target + " is not the verified program after the install") +
                             "\n");
    EXPECT_EQ(ReadFile(rig.engine), "old engine");
    EXPECT_THAT(rig.out(), Not(HasSubstr("Updated:")));
  }
}

// The engine as `cmake --install` puts it down: <stage>/usr/local/lib/platterly
// holds it beside platterly-helper and the digest that helper recorded, and
// it runs through the link <stage>/usr/local/bin/platterly.
struct StagedRig : UpdateRig {
  fs::path lib;
  std::string install_error;  // empty when the install worked
  std::optional<Unwritable> locked;

  StagedRig() {
    const fs::path stage = tmp.path() / "stage";
    base::RunOutput ran = base::Output(
        CMAKE_COMMAND, {"-E", "env", "DESTDIR=" + stage.string(), CMAKE_COMMAND, "--install",
                        PLATTERLY_BINARY_DIR, "--component", "helper", "--prefix", "/usr/local"});
    if (!ran.ok()) install_error = ran.err->Message() + "\n" + ran.out;
    lib = stage / "usr" / "local" / "lib" / "platterly";
    engine = stage / "usr" / "local" / "bin" / "platterly";
  }
  // Takes the write right on the engine's folder until the first sudo run,
  // as on a real install; false when this machine cannot.
  bool NeedSudo() {
    locked.emplace(lib);
    if (!locked->ok()) return false;
    auto granted = h.app.Run;
    h.app.Run = [this, granted](const std::string& program, const std::vector<std::string>& args) {
      locked->Give();
      return granted(program, args);
    };
    return true;
  }
  std::string helper() const { return (lib / "platterly-helper").string(); }
  std::string digest() const { return ReadFile(lib / "platterly.sha256"); }
  // The record the helper accepts for the released program.
  std::string released_digest() const { return update::SHA256Hex(feed.Program()) + "  platterly\n"; }
};

#define REQUIRE_SUDO_RIG(rig)                                                          \
  do {                                                                                 \
    if (!(rig).NeedSudo()) {                                                           \
      if (std::getenv("CI") && std::string(std::getenv("CI")) == "true")               \
        FAIL() << "cannot lock a folder (CI)";                                         \
      GTEST_SKIP() << "cannot take the write right on a folder here";                  \
    }                                                                                  \
  } while (0)

// After replacing an engine that has the helper beside it, the helper is
// made to record the new engine's digest, with the rights that replaced it:
// directly when the folder was writable, through sudo when install needed
// sudo. Otherwise the helper would refuse the engine it now holds.
TEST(UpdateCommand, RecordsTheNewDigestForTheHelperBeside) {
  for (bool writable : {true, false}) {
    SCOPED_TRACE(writable ? "the folder is writable" : "the folder needs sudo");
    StagedRig rig;
    ASSERT_EQ(rig.install_error, "");
    ASSERT_NE(rig.digest(), rig.released_digest());
    if (!writable) REQUIRE_SUDO_RIG(rig);

    EXPECT_EQ(rig.Run({"update"}), 0) << rig.err();
    EXPECT_TRUE(rig.out().ends_with("\nUpdated: platterly v1.5.0 (abc1234, 2026-03-05)\n")) << rig.out();
    EXPECT_EQ(ReadFile(rig.lib / "platterly"), rig.feed.Program());
    EXPECT_EQ(rig.digest(), rig.released_digest());
    if (writable) {
      EXPECT_THAT(rig.runs, ElementsAre(ElementsAre(rig.helper(), "--record-engine-digest")));
    } else {
      EXPECT_THAT(rig.runs,
                  ElementsAre(ElementsAre("sudo", "install", "-m", "755", _, (rig.lib / "platterly").string()),
                              ElementsAre("sudo", rig.helper(), "--record-engine-digest")));
    }
  }
}

// When the digest cannot be recorded, the update is no success: the engine
// is new, the helper still holds the old digest, and the user is told what
// to run.
TEST(UpdateCommand, UnrecordedDigestFailsLoudly) {
  enum How { kSudoRefuses, kHelperFails };
  for (How how : {kSudoRefuses, kHelperFails}) {
    SCOPED_TRACE(how == kSudoRefuses ? "sudo refuses the helper's run" : "the helper cannot write the record");
    StagedRig rig;
    ASSERT_EQ(rig.install_error, "");
    const std::string before = rig.digest();
    if (how == kSudoRefuses) {
      rig.sudo_refuses_helper = true;
      REQUIRE_SUDO_RIG(rig);
    } else {
      // A folder in the record's place: the helper's rename onto it fails.
      fs::remove(rig.lib / "platterly.sha256");
      fs::create_directories(rig.lib / "platterly.sha256" / "in-the-way");
    }

    EXPECT_EQ(rig.Run({"update"}), 1);
    EXPECT_EQ(ReadFile(rig.lib / "platterly"), rig.feed.Program());
    EXPECT_THAT(rig.out(), Not(HasSubstr("Updated:")));
    if (how == kSudoRefuses) {
      EXPECT_EQ(rig.digest(), before);
    }
    EXPECT_EQ(rig.err(), "Error recording the new engine's digest for " + rig.helper() +
                             ": exit status 1\n" + (rig.lib / "platterly").string() +
                             " was replaced, but the helper refuses it until that is done: run sudo " +
                             rig.helper() + " --record-engine-digest\n");
  }
}

// Each row is a failure before anything is replaced; the old engine stays.
TEST(UpdateCommand, FailuresLeaveTheEngineAlone) {
  struct Case {
    const char* what;
    std::function<void(UpdateRig&)> setup;
    std::string err_start;
    bool state_written;
  };
  const Case cases[] = {
      {"an unreachable release server",
       [](UpdateRig& r) { r.h.app.Update = update::New("http://127.0.0.1:1", "platterly/v1.4.2", "linux/amd64"); },
       "Error: cannot read the latest release: Get \"http://127.0.0.1:1/version.json\": ", false},
      {"a program that does not match its checksum",
       [](UpdateRig& r) {
         r.feed.Set(r.feed.Folder() + "platterly_linux_amd64",
                    platterly::testing::HttpResponse::Text(200, "#!/bin/sh\necho evil\n"));
       },
       "Error: checksum mismatch for platterly_linux_amd64 – refusing to update\n", true},
      {"a program that names another version",
       [](UpdateRig& r) {
         r.feed.Publish("v1.5.0", update::testfeed::VersionScript("platterly v1.4.9"));
       },
       "Error: the downloaded binary reports \"platterly v1.4.9\" instead of platterly v1.5.0 – refusing to "
       "update\n",
       true},
      {"the engine's path cannot be found",
       [](UpdateRig& r) {
         r.h.app.Executable = [] { return base::Result<std::string>(base::Fail(base::Error("no /proc"))); };
       },
       "Error: no /proc\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    UpdateRig rig;
    c.setup(rig);
    EXPECT_EQ(rig.Run({"update"}), 1);
    EXPECT_TRUE(rig.err().starts_with(c.err_start)) << rig.err();
    EXPECT_EQ(ReadFile(rig.engine), "old engine");
    EXPECT_EQ(fs::exists(rig.state), c.state_written);
    EXPECT_TRUE(rig.runs.empty());
  }
}

TEST(UpdateCommand, AppCopyIsLeftToTheApp) {
  // Also when started through a link into the app, as /usr/local/bin/platterly.
  UpdateRig rig;
  fs::path helpers = rig.tmp.path() / "Platterly.app" / "Contents" / "Helpers";
  fs::create_directories(helpers);
  std::ofstream(helpers / "platterly") << "app engine";
  fs::remove(rig.engine);
  fs::create_symlink(helpers / "platterly", rig.engine);
  rig.h.app.StderrTTY = true;  // the hint would be allowed otherwise
  EXPECT_EQ(rig.Run({"update"}), 0);
  EXPECT_EQ(rig.out(), "This platterly is part of " + (rig.tmp.path() / "Platterly.app").string() +
                           " and is updated together with the app.\n"
                           "Open Platterly and choose Platterly → Check for Updates…\n");
  EXPECT_TRUE(rig.paths().empty());
  EXPECT_EQ(rig.Run({"list"}), 0);
  EXPECT_EQ(rig.err(), "");
  EXPECT_TRUE(rig.paths().empty());
}

TEST(UpdateCommand, RootSavesNoState) {
  UpdateRig rig;
  rig.h.app.Euid = 0;
  EXPECT_EQ(rig.Run({"update", "-check"}), 0);
  EXPECT_FALSE(fs::exists(rig.state));
}

TEST(UpdateCommand, ServerTextCannotSteerTheTerminal) {
  UpdateRig rig;
  rig.feed.Set("/releases/version.json",
               platterly::testing::HttpResponse::Text(
                   200, R"({"name":"platterly","version":"v1.5.0-rc\u001b]0;pwned\u0007","released_at":"2026-03-04T12:00:00Z"})"));
  EXPECT_EQ(rig.Run({"update", "-check"}), 0);
  EXPECT_EQ(rig.out(), "  Installed               v1.4.2\n"
                       "  Latest                  v1.5.0-rc]0;pwned (released 2026-03-04)\n"
                       "\nA newer version is available – run `platterly update`.\n");

  // A manifest that does not parse: the parser's message quotes what it
  // read, here a CSI in its one-character C1 form and a DEL.
  UpdateRig broken;
  broken.feed.Set("/releases/version.json",
                  platterly::testing::HttpResponse::Text(200, "{\"name\":\"\xc2\x9b" "2J\x7f\\q\"}"));
  EXPECT_EQ(broken.Run({"update", "-check"}), 1);
  EXPECT_TRUE(broken.err().starts_with("Error: cannot read the latest release: version.json: ")) << broken.err();
  EXPECT_THAT(broken.err(), HasSubstr("2J\\q"));
  EXPECT_THAT(broken.err(), Not(HasSubstr("\xc2\x9b")));
  EXPECT_THAT(broken.err(), Not(HasSubstr("\x7f")));
}

TEST(UpdateCommand, FlagErrors) {
  UpdateRig rig;
  EXPECT_EQ(rig.Run({"update", "--json"}), 2);
  EXPECT_EQ(rig.err(),
            "flag provided but not defined: -json\n"
            "Usage: platterly update [-check] [-force]\n"
            "  -check\n"
            "    \tonly check whether a newer version exists\n"
            "  -force\n"
            "    \treinstall even if this version is current (also for development builds)\n");
  EXPECT_TRUE(rig.paths().empty());
}

// A user at a terminal with a release build: the conditions under which the
// hint after a command is left out, each alone.
TEST(UpdateHint, OnlyAfterOrdinaryTerminalCommands) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::function<void(UpdateRig&)> setup;
    bool hint;
  };
  const Case cases[] = {
      {"after list", {"list"}, [](UpdateRig&) {}, true},
      {"with no arguments", {}, [](UpdateRig&) {}, true},
      {"after a failed command", {"info", "sdz"}, [](UpdateRig&) {}, true},
      {"not after list --json", {"list", "--json"}, [](UpdateRig&) {}, false},
      {"not after version", {"version"}, [](UpdateRig&) {}, false},
      {"not after --version", {"--version"}, [](UpdateRig&) {}, false},
      {"not under sudo", {"list"}, [](UpdateRig& r) { r.h.app.Euid = 0; }, false},
      {"not with PLATTERLY_NO_UPDATE_CHECK", {"list"},
       [](UpdateRig& r) { r.env["PLATTERLY_NO_UPDATE_CHECK"] = "1"; }, false},
      {"not when standard error is redirected", {"list"}, [](UpdateRig& r) { r.h.app.StderrTTY = false; }, false},
      {"not for a development build", {"list"}, [](UpdateRig& r) { r.h.app.Version = "dev"; }, false},
      {"not when the latest is this version", {"list"},
       [](UpdateRig& r) { update::SaveState(r.state, r.h.now - std::chrono::hours(1), "v1.4.2"); }, false},
  };
  const std::string hint = "platterly v1.5.0 is available (you have v1.4.2) – run `platterly update`\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    UpdateRig rig;
    rig.h.app.StderrTTY = true;
    update::SaveState(rig.state, rig.h.now - std::chrono::hours(1), "v1.5.0");
    c.setup(rig);
    rig.Run(c.args);
    EXPECT_EQ(rig.err().ends_with(hint), c.hint) << rig.err();
    // The state was fresh: the hint came from the file alone.
    EXPECT_TRUE(rig.paths().empty());
  }
}

TEST(UpdateHint, AsksTheServerAtMostOncePerDay) {
  UpdateRig rig;
  rig.h.app.StderrTTY = true;
  const std::string hint = "platterly v1.5.0 is available (you have v1.4.2) – run `platterly update`\n";
  auto run = [&] {
    rig.h.err.str("");
    rig.Run({"list"});
    return rig.err();
  };

  // No state yet: the first command asks, and the folder and file are made
  // for the user alone.
  EXPECT_TRUE(run().ends_with(hint));
  EXPECT_EQ(rig.paths().size(), 1u);
  EXPECT_EQ(fs::status(fs::path(rig.state).parent_path()).permissions() & fs::perms::all, fs::perms(0700));
  EXPECT_EQ(fs::status(rig.state).permissions() & fs::perms::all, fs::perms(0600));

  // 23 hours on: from the file, without a request.
  rig.h.now += std::chrono::hours(23);
  EXPECT_TRUE(run().ends_with(hint));
  EXPECT_EQ(rig.paths().size(), 1u);

  // Past 24 hours since the check: asked again. The server now has nothing
  // newer, so the hint goes.
  rig.feed.Publish("v1.4.2", update::testfeed::VersionScript("platterly v1.4.2"));
  rig.h.now += std::chrono::hours(1) + std::chrono::seconds(1);
  EXPECT_EQ(run(), "");
  EXPECT_EQ(rig.paths().size(), 2u);
  EXPECT_EQ(update::LoadState(rig.state).Latest, "v1.4.2");
}
}  // namespace
}  // namespace platterly::cli
