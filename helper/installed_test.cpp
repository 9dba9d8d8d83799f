// The helper as `cmake --install` puts it down, and as systemd and polkit
// run it. The layout test installs the helper's component into a staging
// folder (DESTDIR). The end-to-end test starts that staged helper through
// real socket activation (systemd-socket-activate, the tool of Debian's
// systemd package: it listens, and starts the program with the socket on the
// first connection), confined as the installed service unit says (its
// capability bounding set, no new privileges and descriptor limit, read
// from the staged unit file and applied with setpriv and prlimit:
// testing/confinement), under a private polkit daemon on a private system bus,
// which reads the staged policy copied where polkit reads policies, plus a
// temporary rule granting nobody the reading action (there is no login
// session here, so allow_active never applies). As nobody it reads a SMART
// report and runs a short read test of this machine's own disk through the
// helper; a changing command is refused for nobody and allowed for root.
// Further tests on the same bed: root, nobody and callers in user
// namespaces are each answered by the confined helper and counted under
// their account, and so are set-user-ID copies owned by subordinate uids;
// callers that /proc hides from the helper, or from polkit, are told why
// they are refused and what to change;
// an engine that fails the check is refused with the reason,
// a caller whose process has gone (or whose pid another process took) is
// refused, callers are bound in number and time with the installed defaults
// while root keeps its places, an engine that ignores SIGTERM is killed
// after the grace, and no account's flood of what the helper logs fills a
// system log of the test's own. Everything put into
// the system is removed again. It needs root and the peers; it skips
// without them, except under CI=true, where it fails.
#include <fcntl.h>
#include <linux/capability.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "confinement/service_unit.h"
#include "helper/server.h"
#include "helper/test_support.h"

namespace platterly::helper {
namespace {

using namespace std::chrono_literals;
using testing::Client;
using testing::RunAs;
using testing::StubInstall;
namespace fs = std::filesystem;

// A program and what it said, from an argv list with extra environment.
struct Ran {
  int status = -1;
  std::string output;
};

Ran RunProgram(const std::vector<std::string>& argv,
               const std::map<std::string, std::string>& env = {}) {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return {};
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::dup2(out[1], 2);
    for (const auto& [name, value] : env) ::setenv(name.c_str(), value.c_str(), 1);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  ::close(out[1]);
  Ran ran;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(out[0], buf, sizeof buf)) > 0) ran.output.append(buf, static_cast<std::size_t>(n));
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ran.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return ran;
}

// A process in the background until the end of the test; its output goes to
// a file.
class Background {
 public:
  Background(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
             const std::string& log) {
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setsid();
      ::umask(0);
      int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
      ::dup2(fd, 1);
      ::dup2(fd, 2);
      for (const auto& [name, value] : env) ::setenv(name.c_str(), value.c_str(), 1);
      std::vector<char*> args;
      for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      ::execvp(args[0], args.data());
      ::_exit(127);
    }
  }
  ~Background() {
    if (pid_ > 0) {
      ::kill(-pid_, SIGTERM);  // its own process group: the helper's engines too
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;

  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

bool WaitUntil(const std::function<bool()>& ready,
               std::chrono::milliseconds timeout = testing::kComesOrNever) {
  auto end = std::chrono::steady_clock::now() + timeout;
  while (!ready()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

std::string Read(const std::string& path) { return testing::ReadFile(path); }

// `cmake --install` of the helper's component into stage ("" for the
// system) with the prefix, leaving its record in the build folder.
Ran InstallRecorded(const std::string& stage, const std::string& prefix) {
  return RunProgram({CMAKE_COMMAND, "--install", PLATTERLY_BINARY_DIR, "--component", "helper",
                     "--prefix", prefix},
                    {{"DESTDIR", stage}});
}

// The record that the install into stage with prefix left in the build
// folder for uninstall, or "" when there is none. Other tests install from
// the same build at the same time, into other stages.
std::string RecordOf(const std::string& stage, const std::string& prefix) {
  const std::string folder = std::string(PLATTERLY_BINARY_DIR) + "/install-records";
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    // Beside the records: another install's copy of one it reads, or its
    // own record on its way.
    if (entry.path().extension() != ".txt") continue;
    const std::string text = Read(entry.path().string());
    if (text.starts_with(stage + "\n") &&
        text.find("\n" + prefix + "/lib/platterly/platterly-helper\n") != std::string::npos) {
      return entry.path().string();
    }
  }
  return "";
}

// An install into a stage that the test removes itself: its record is not
// kept, so that the build's uninstall does not look for it.
Ran Install(const std::string& stage, const std::string& prefix) {
  Ran installed = InstallRecorded(stage, prefix);
  if (std::string record = RecordOf(stage, prefix); !record.empty()) fs::remove(record);
  return installed;
}

bool Have(const std::string& path) { return ::access(path.c_str(), X_OK) == 0; }

#define REQUIRE(cond, why)                                       \
  do {                                                           \
    if (!(cond)) {                                               \
      if (::platterly::helper::testing::UnderCI()) FAIL() << why; \
      GTEST_SKIP() << why;                                       \
    }                                                            \
  } while (0)

TEST(Installed, TheLayoutAsDocumented) {
  StubInstall stage;
  Ran installed = Install(stage.dir(), "/usr/local");
  ASSERT_EQ(installed.status, 0) << installed.output;

  const std::string lib = stage.path("usr/local/lib/platterly");
  for (const std::string& file :
       {lib + "/platterly", lib + "/platterly-helper", lib + "/platterly.sha256",
        stage.path("usr/lib/systemd/system/io.platterly.Platterly.Helper.socket"),
        stage.path("usr/lib/systemd/system/io.platterly.Platterly.Helper.service"),
        stage.path("usr/share/polkit-1/actions/io.platterly.Platterly.policy")}) {
    struct stat st {};
    ASSERT_EQ(::lstat(file.c_str(), &st), 0) << file;
    EXPECT_TRUE(S_ISREG(st.st_mode)) << file;
    EXPECT_EQ(st.st_mode & (S_IWGRP | S_IWOTH), 0u) << file;
    EXPECT_EQ(st.st_uid, ::geteuid()) << file;
  }
  EXPECT_EQ(fs::read_symlink(stage.path("usr/local/bin/platterly")), "../lib/platterly/platterly");
  EXPECT_EQ(Read(lib + "/platterly.sha256"), testing::DigestOf(lib + "/platterly") + "  platterly\n");
  // The helper accepts the engine it was installed with (as the files'
  // owner; root in a real install).
  EXPECT_TRUE(OpenCheckedEngine(lib, ::geteuid()).has_value());

  const std::string service =
      Read(stage.path("usr/lib/systemd/system/io.platterly.Platterly.Helper.service"));
  EXPECT_NE(service.find("\nExecStart=/usr/local/lib/platterly/platterly-helper\n"),
            std::string::npos)
      << service;
  for (const char* kept : {"NoNewPrivileges=yes", "CapabilityBoundingSet=", "DeviceAllow=block-* rw",
                           "DeviceAllow=char-usb_device rw"}) {
    EXPECT_NE(service.find(std::string("\n") + kept), std::string::npos) << kept;
  }
  // The unit's limits lie above what the helper's bounds allow (the unit
  // counts them): per open connection its socket, its caller's pidfd and,
  // for a moment, an authorization's and an engine start's descriptors;
  // per engine two pipes. Tasks: a thread and a pkcheck per connection,
  // and per engine four threads of the helper and eight of the engine.
  auto limit = [&](const std::string& name) {
    const std::size_t at = service.find("\n" + name + "=");
    return at == std::string::npos ? 0L : std::atol(service.c_str() + at + name.size() + 2);
  };
  constexpr long kEngines = kMaxRuns + kMaxRootRuns;
  EXPECT_GE(limit("LimitNOFILE"), 16 + 13L * kMaxOpenConnections + 2 * kEngines);
  EXPECT_GE(limit("TasksMax"), 2 + 2L * kMaxOpenConnections + (4 + 8) * kEngines);
  for (const char* namespaced : {"PrivateTmp=", "ProtectHome=", "ProtectSystem=", "PrivateDevices=",
                                 "ProtectKernelTunables=", "ReadOnlyPaths=", "PrivateMounts="}) {
    EXPECT_EQ(service.find(std::string("\n") + namespaced), std::string::npos)
        << namespaced << " would hide the host's mounts from the engine";
  }

  // systemd reads both units without a complaint (ExecStart pointed at the
  // staged helper, which is where it is here).
  if (Have("/usr/bin/systemd-analyze")) {
    StubInstall units;
    std::string text = service;
    const std::string exec = "\nExecStart=/usr/local/lib/platterly";
    text.replace(text.find(exec), exec.size(), "\nExecStart=" + lib);
    testing::WriteFile(units.path("io.platterly.Platterly.Helper.service"), text, 0644);
    fs::copy_file(stage.path("usr/lib/systemd/system/io.platterly.Platterly.Helper.socket"),
                  units.path("io.platterly.Platterly.Helper.socket"));
    Ran verified = RunProgram({"systemd-analyze", "verify",
                               units.path("io.platterly.Platterly.Helper.socket"),
                               units.path("io.platterly.Platterly.Helper.service")});
    EXPECT_EQ(verified.status, 0) << verified.output;
    EXPECT_EQ(verified.output, "");
  } else {
    REQUIRE(false, "systemd-analyze is missing (systemd)");
  }

  // Another prefix gives another ExecStart; a reinstall over a replaced
  // engine records the engine anew.
  testing::WriteFile(lib + "/platterly.sha256", std::string(64, '0') + "  platterly\n", 0644);
  Ran again = Install(stage.dir(), "/usr/local");
  ASSERT_EQ(again.status, 0) << again.output;
  EXPECT_TRUE(OpenCheckedEngine(lib, ::geteuid()).has_value());
  StubInstall other;
  ASSERT_EQ(Install(other.dir(), "/opt/platterly").status, 0);
  EXPECT_NE(Read(other.path("usr/lib/systemd/system/io.platterly.Platterly.Helper.service"))
                .find("\nExecStart=/opt/platterly/lib/platterly/platterly-helper\n"),
            std::string::npos);
  EXPECT_TRUE(fs::exists(other.path("usr/share/polkit-1/actions/io.platterly.Platterly.policy")))
      << "the policy goes where polkit reads it, whatever the prefix";
}

// Every folder an install creates is 0755 and every file has its fixed
// mode, whatever the installer's umask: under umask 000 nobody else may
// write a folder (PREFIX/lib/platterly holds the root service's program),
// and under umask 077 everyone may still run PREFIX/bin/platterly. The
// engine goes down stripped, and its recorded digest is of that file.
TEST(Installed, ModesWhateverTheUmask) {
  for (mode_t mask : {mode_t{000}, mode_t{077}}) {
    SCOPED_TRACE(::testing::Message() << "umask 0" << std::oct << mask);
    StubInstall stage;  // 0755, made before the umask changes
    const mode_t old = ::umask(mask);
    Ran installed = Install(stage.dir(), "/usr/local");
    ::umask(old);
    ASSERT_EQ(installed.status, 0) << installed.output;

    const std::string lib = stage.path("usr/local/lib/platterly");
    const std::map<std::string, mode_t> files = {
        {lib + "/platterly", 0755},
        {lib + "/platterly-helper", 0755},
        {lib + "/platterly.sha256", 0644},
        {stage.path("usr/lib/systemd/system/io.platterly.Platterly.Helper.socket"), 0644},
        {stage.path("usr/lib/systemd/system/io.platterly.Platterly.Helper.service"), 0644},
        {stage.path("usr/share/polkit-1/actions/io.platterly.Platterly.policy"), 0644},
    };
    struct stat usr {};
    ASSERT_EQ(::stat(stage.path("usr").c_str(), &usr), 0);
    EXPECT_EQ(usr.st_mode & 07777, 0755u);
    int folders = 1;
    for (const auto& entry : fs::recursive_directory_iterator(stage.path("usr"))) {
      struct stat st {};
      const std::string path = entry.path().string();
      ASSERT_EQ(::lstat(path.c_str(), &st), 0) << path;
      if (S_ISDIR(st.st_mode)) {
        ++folders;
        EXPECT_EQ(st.st_mode & 07777, 0755u) << path;
      } else if (S_ISREG(st.st_mode)) {
        ASSERT_TRUE(files.contains(path)) << path << " is not one of the installed files";
        EXPECT_EQ(st.st_mode & 07777, files.at(path)) << path;
      } else {
        EXPECT_EQ(path, stage.path("usr/local/bin/platterly"));
        EXPECT_TRUE(S_ISLNK(st.st_mode)) << path;
      }
    }
    EXPECT_EQ(folders, 11) << "usr, usr/local and its bin, lib and lib/platterly, and the "
                              "folders of the units and the policy";
    EXPECT_EQ(stage.Read("usr/local/lib/platterly/platterly.sha256"),
              testing::DigestOf(lib + "/platterly") + "  platterly\n");

    Ran sections = RunProgram({"readelf", "--section-headers", "--wide", lib + "/platterly"});
    ASSERT_EQ(sections.status, 0) << sections.output;
    EXPECT_EQ(sections.output.find(" .symtab "), std::string::npos) << "the engine is stripped";
    EXPECT_EQ(sections.output.find(" .debug_info "), std::string::npos) << "the engine is stripped";

    // Anyone runs the engine through its link.
    if (::geteuid() == 0) {
      const std::string link = stage.path("usr/local/bin/platterly");
      int status = RunAs(65534, [&] {
        int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::execl(link.c_str(), "platterly", "version", static_cast<char*>(nullptr));
        return 127;
      });
      EXPECT_EQ(status, 0) << "nobody runs " << link;
    }
  }
}

// Files put into the system for the test, and taken out again (an earlier
// file in their place is put back). An earlier file is changed in place and
// never renamed or removed: another test may have bound a file of its own
// over that path in a mount namespace of its own (HelperProcess binds one
// over /etc/subuid), and the kernel takes such a binding away in every
// namespace once the file under it is renamed or removed, so that the
// other test's helper would read the machine's file from then on. The
// earlier text waits beside it until it is put back.
class SystemFile {
 public:
  SystemFile(const std::string& path, const std::string& text) : path_(path) {
    if (fs::exists(path_)) {
      saved_ = path_ + ".platterly-test-saved";
      fs::copy_file(path_, *saved_, fs::copy_options::overwrite_existing);
    }
    testing::WriteFile(path_, text, 0644);
  }
  ~SystemFile() {
    std::error_code ec;
    if (saved_) {
      testing::WriteFile(path_, Read(*saved_), 0644);
      fs::remove(*saved_, ec);
    } else {
      fs::remove(path_, ec);
    }
  }
  SystemFile(const SystemFile&) = delete;
  SystemFile& operator=(const SystemFile&) = delete;

 private:
  std::string path_;
  std::optional<std::string> saved_;
};

// daemon's subordinate uids and gids, 300000 on, in /etc/subuid and
// /etc/subgid while the object lives, as useradd gives them.
struct DaemonsSubordinateIds {
  SystemFile uids{"/etc/subuid", Read("/etc/subuid") + "daemon:300000:65536\n"};
  SystemFile gids{"/etc/subgid", Read("/etc/subgid") + "daemon:300000:65536\n"};
};

// Held while a test puts files into the machine's own folders (the polkit
// policy and rules, the systemd units): one such test at a time, also from
// other checkouts.
class MachineLock {
 public:
  MachineLock()
      : fd_(::open("/run/lock/platterly-helper-polkit-test.lock", O_RDWR | O_CREAT | O_CLOEXEC,
                   0600)) {
    const auto asked = std::chrono::steady_clock::now();
    if (fd_ >= 0 && ::flock(fd_, LOCK_EX) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
    // A test's time then includes the others': said, so that it is not
    // taken for its own.
    const auto waited = std::chrono::steady_clock::now() - asked;
    if (waited >= 1s) {
      std::cerr << "note: waited "
                << std::chrono::duration_cast<std::chrono::milliseconds>(waited).count()
                << " ms for the machine lock, held by another test of the installed helper\n";
    }
  }
  ~MachineLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  MachineLock(const MachineLock&) = delete;
  MachineLock& operator=(const MachineLock&) = delete;
  bool held() const { return fd_ >= 0; }

 private:
  int fd_;
};

// Every message of one run (or version query) as uid, up to finished, or the
// run reply when it refuses.
std::vector<Message> Ask(uid_t uid, const std::string& socket, const Request& request) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return {};
  int status = RunAs(uid, [&] {
    Client c(socket);
    c.Send(request);
    std::string wire;
    while (auto m = c.Next(120s)) {
      wire += EncodeMessage(*m);
      if (std::holds_alternative<Finished>(*m) || std::holds_alternative<VersionReply>(*m)) break;
      if (const auto* run = std::get_if<RunReply>(&*m); run != nullptr && run->error) break;
    }
    std::string_view rest = wire;
    while (!rest.empty()) {
      ssize_t n = ::write(pipe_fds[1], rest.data(), rest.size());
      if (n <= 0) return 1;
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
  });
  ::close(pipe_fds[1]);
  std::string wire;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(pipe_fds[0], buf, sizeof buf)) > 0) wire.append(buf, static_cast<std::size_t>(n));
  ::close(pipe_fds[0]);
  EXPECT_EQ(status, 0);
  std::vector<Message> out;
  std::size_t at = 0, nl;
  while ((nl = wire.find('\n', at)) != std::string::npos) {
    auto m = ParseMessage(std::string_view(wire).substr(at, nl - at));
    if (m) out.push_back(*m);
    at = nl + 1;
  }
  return out;
}

// The engine's output of a run as one text, lines joined with line feeds.
std::string Output(const std::vector<Message>& messages) {
  std::string out;
  for (const auto& line : testing::Lines(messages)) out += line + "\n";
  return out;
}

// A system log of the test's own: a datagram socket, as /dev/log is, whose
// messages a thread keeps as they come. A helper in a mount namespace where
// it is mounted on /dev/log (glibc's syslog knows no other path) logs here.
class LogSocket {
 public:
  struct Line {
    std::string text;   // the helper's text, after "helper: "
    std::size_t bytes;  // of the whole message, as the log got it
  };

  explicit LogSocket(const std::string& path) : path_(path) {
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    struct sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<struct sockaddr*>(&address), sizeof address) != 0) {
      ADD_FAILURE() << "log socket " << path << ": " << std::strerror(errno);
      return;
    }
    thread_ = std::thread([this] {
      std::vector<char> buf(1 << 20);
      while (!stop_) {
        struct pollfd p = {fd_, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        const ssize_t n = ::recv(fd_, buf.data(), buf.size(), MSG_DONTWAIT);
        if (n <= 0) continue;
        const std::string_view message(buf.data(), static_cast<std::size_t>(n));
        const std::size_t at = message.find("]: helper: ");
        std::lock_guard guard(lock_);
        lines_.push_back({std::string(at == std::string_view::npos ? message
                                                                   : message.substr(at + 11)),
                          message.size()});
      }
    });
  }
  ~LogSocket() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
  }
  LogSocket(const LogSocket&) = delete;
  LogSocket& operator=(const LogSocket&) = delete;

  const std::string& path() const { return path_; }
  std::vector<Line> Lines() {
    std::lock_guard guard(lock_);
    return lines_;
  }
  std::string Text() {
    std::string out;
    for (const auto& line : Lines()) out += line.text + "\n";
    return out;
  }

 private:
  std::string path_;
  int fd_ = -1;
  std::atomic<bool> stop_ = false;
  std::mutex lock_;
  std::vector<Line> lines_;
  std::thread thread_;
};

// Something at /dev/log for a test's own log to be mounted on in a mount
// namespace: the machine's socket where it has one, which is left as it
// is, or else an empty file for as long as the object lives.
class DevLogMountPoint {
 public:
  DevLogMountPoint() {
    struct stat st {};
    if (::lstat(kPath, &st) == 0) return;
    const int fd = ::open(kPath, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) {
      ::close(fd);
      made_ = true;
    }
  }
  ~DevLogMountPoint() {
    struct stat st {};
    if (made_ && ::lstat(kPath, &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0) {
      ::unlink(kPath);
    }
  }
  DevLogMountPoint(const DevLogMountPoint&) = delete;
  DevLogMountPoint& operator=(const DevLogMountPoint&) = delete;

 private:
  static constexpr const char* kPath = "/dev/log";
  bool made_ = false;
};

// What the tests of the helper under systemd and polkit need; they fail
// under CI and skip elsewhere without it.
#define REQUIRE_POLKIT_BED()                                                                   \
  do {                                                                                         \
    REQUIRE(::geteuid() == 0, "needs root");                                                   \
    for (const char* tool : {"/usr/bin/systemd-socket-activate", "/usr/bin/dbus-daemon",       \
                             "/usr/lib/polkit-1/polkitd", "/usr/bin/pkcheck",                  \
                             "/usr/bin/pkaction", "/usr/bin/setpriv", "/usr/bin/prlimit"}) {   \
      REQUIRE(Have(tool), std::string(tool) + " is missing");                                  \
    }                                                                                          \
    REQUIRE(fs::is_directory("/etc/polkit-1/rules.d"), "polkit has no rules folder");          \
  } while (0)

// The staged helper as systemd and polkit run it: the helper's component
// installed into a stage of its own (root's, 0755: nobody may walk to the
// socket), a private system bus and polkit daemon with the installed policy
// and the test's rule, and the helper started by its socket on the first
// connection, confined as the staged service unit says; Start checks that
// it runs so. Holds the machine lock, as the policy and the rule go into the
// machine's own folders while it lives.
// A rule that grants nobody the reading action only.
constexpr const char* kNobodyReads =
    "polkit.addRule(function(action, subject) {\n"
    "  if (action.id == \"io.platterly.Platterly.read-disks\" && subject.user == \"nobody\")\n"
    "    return polkit.Result.YES;\n"
    "});\n";

// A rule that grants nobody and daemon the reading action only.
constexpr const char* kNobodyAndDaemonRead =
    "polkit.addRule(function(action, subject) {\n"
    "  if (action.id == \"io.platterly.Platterly.read-disks\" &&\n"
    "      (subject.user == \"nobody\" || subject.user == \"daemon\"))\n"
    "    return polkit.Result.YES;\n"
    "});\n";

class PolkitBed {
 public:
  // rule: a polkit rules file; with a log of its own (log()), the helper
  // runs in a mount namespace where that is /dev/log. Call through
  // ASSERT_NO_FATAL_FAILURE.
  void Start(const std::string& rule, bool own_log = false) {
    ASSERT_TRUE(lock_.held());
    ASSERT_EQ(Install(stage.dir(), "/usr").status, 0);
    // The machine's own disk, as the engine lists it.
    Ran listed = RunProgram({engine(), "list", "--json"});
    auto list = nlohmann::json::parse(listed.output, nullptr, false);
    ASSERT_TRUE(list.is_object() && !list["disks"].empty()) << listed.output;
    disk_ = list["disks"][0]["id"].get<std::string>();
    const std::string bus = stage.path("system_bus_socket");
    testing::WriteFile(stage.path("bus.conf"),
                       "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                       " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                       "<busconfig><type>system</type><listen>unix:path=" + bus + "</listen>\n"
                       "<auth>EXTERNAL</auth><policy context=\"default\"><allow user=\"*\"/>\n"
                       "<allow own=\"*\"/><allow send_destination=\"*\"/><allow receive_sender=\"*\"/>\n"
                       "</policy></busconfig>\n",
                       0644);
    policy_.emplace("/usr/share/polkit-1/actions/io.platterly.Platterly.policy",
                    Read(stage.path("usr/share/polkit-1/actions/io.platterly.Platterly.policy")));
    rule_.emplace("/etc/polkit-1/rules.d/10-platterly-test.rules",
                  "// Put here by Platterly's helper test, and removed by it.\n" + rule);
    const std::map<std::string, std::string> env = {{"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + bus}};
    dbus_.emplace(std::vector<std::string>{"dbus-daemon", "--config-file=" + stage.path("bus.conf"),
                                           "--nofork", "--nopidfile"},
                  std::map<std::string, std::string>{}, stage.path("dbus.log"));
    ASSERT_TRUE(WaitUntil([&] { return fs::exists(bus); })) << Read(stage.path("dbus.log"));
    ASSERT_NO_FATAL_FAILURE(StartPolkit({}));

    // The helper as the installed unit starts it: its ExecStart, under the
    // unit's own confinement.
    auto unit = ::platterly::testing::ReadServiceUnit(
        stage.path("usr/lib/systemd/system/io.platterly.Platterly.Helper.service"));
    ASSERT_TRUE(unit.has_value()) << unit.error();
    ASSERT_EQ(unit->exec_start, std::vector<std::string>{"/usr/lib/platterly/platterly-helper"});
    unit_ = *unit;
    std::vector<std::string> activate;
    if (own_log) {
      dev_log_.emplace();
      log_.emplace(stage.path("log.sock"));
      activate = {"unshare", "--mount", "--propagation", "private", "--", "/bin/sh", "-c",
                  "mount --bind " + log_->path() + " /dev/log && exec \"$@\"", "sh"};
    }
    activate.insert(activate.end(), {"systemd-socket-activate", "--listen=" + socket(),
                                     "--setenv=DBUS_SYSTEM_BUS_ADDRESS=unix:path=" + bus});
    for (const std::string& word : unit->Command(stage.dir() + unit->exec_start[0])) {
      activate.push_back(word);
    }
    activator_.emplace(activate, std::map<std::string, std::string>{}, stage.path("activate.log"));
    ASSERT_TRUE(WaitUntil([&] { return fs::exists(socket()); })) << Read(stage.path("activate.log"));
    ASSERT_EQ(::chmod(socket().c_str(), 0666), 0);
    // The first connection starts it, in the activator's own process.
    std::error_code ec;
    ASSERT_TRUE(WaitUntil([&] {
      Client knock(socket());
      return fs::read_symlink("/proc/" + std::to_string(activator_->pid()) + "/exe", ec) ==
             lib() + "/platterly-helper";
    })) << Read(stage.path("activate.log"));
    ASSERT_EQ(::platterly::testing::DiffersFrom(*unit, activator_->pid()), "")
        << "the helper does not run as its unit confines it";
  }

  // polkit's daemon, stopped when one runs, started by wrapper (an argv
  // that runs the one after it, e.g. in a mount namespace of its own) on
  // the bed's bus. Call through ASSERT_NO_FATAL_FAILURE.
  void StartPolkit(const std::vector<std::string>& wrapper) {
    polkitd_.reset();
    const std::map<std::string, std::string> env = {
        {"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + stage.path("system_bus_socket")}};
    std::vector<std::string> argv = wrapper;
    argv.insert(argv.end(), {"/usr/lib/polkit-1/polkitd", "--no-debug"});
    polkitd_.emplace(argv, env, stage.path("polkitd.log"));
    ASSERT_TRUE(WaitUntil([&] {
      return RunProgram({"pkaction", "--action-id", "io.platterly.Platterly.change-disks"}, env)
                 .status == 0;
    })) << Read(stage.path("polkitd.log"));
  }

  std::string lib() const { return stage.path("usr/lib/platterly"); }
  // The installed helper with args, as confined as its unit says (Start
  // read the unit), but for the capabilities added (kernel numbers), as an
  // administrator may give it them in the unit.
  std::vector<std::string> ConfinedHelper(const std::vector<std::string>& args,
                                          const std::vector<int>& added = {}) const {
    return Unit(added).Command(lib() + "/platterly-helper", args);
  }
  // "" when process pid runs as confined as the unit says (with the
  // capabilities added).
  std::string DiffersFromUnit(pid_t pid, const std::vector<int>& added = {}) const {
    return ::platterly::testing::DiffersFrom(Unit(added), pid);
  }
  std::string engine() const { return lib() + "/platterly"; }
  std::string socket() const { return stage.path("helper.sock"); }
  // The first disk the engine lists.
  const std::string& disk() const { return disk_; }
  std::string Log(const std::string& name) const { return Read(stage.path(name + ".log")); }
  // The helper's own log, where Start gave it one.
  LogSocket& log() { return *log_; }

  StubInstall stage;

 private:
  MachineLock lock_;
  std::string disk_;
  std::optional<SystemFile> policy_, rule_;
  std::optional<DevLogMountPoint> dev_log_;
  std::optional<LogSocket> log_;
  std::optional<Background> dbus_, polkitd_, activator_;
  ::platterly::testing::ServiceConfinement unit_;

  ::platterly::testing::ServiceConfinement Unit(const std::vector<int>& added) const {
    auto unit = unit_;
    // A unit that bounds none has them all already.
    for (int cap : added) {
      if (unit.bounding_set) *unit.bounding_set |= std::uint64_t{1} << cap;
    }
    return unit;
  }
};

TEST(Installed, ThroughSocketActivationAndPolkitAsAUserAndAsRoot) {
  REQUIRE_POLKIT_BED();
  PolkitBed bed;
  ASSERT_NO_FATAL_FAILURE(bed.Start(kNobodyReads));
  const std::string engine = bed.engine();
  const std::string socket = bed.socket();
  const std::string& disk = bed.disk();

  EXPECT_EQ(Ask(65534, socket, VersionRequest{}), std::vector<Message>{VersionReply{"9"}})
      << bed.Log("activate");

  // nobody reads the disk's report: one document, status 0, 3 or 4.
  auto info = Ask(65534, socket, RunRequest{{"info", "--json", disk}});
  ASSERT_FALSE(info.empty());
  ASSERT_EQ(info.front(), Message(RunReply{})) << bed.Log("polkitd");
  auto report = nlohmann::json::parse(Output(info), nullptr, false);
  ASSERT_TRUE(report.is_object()) << Output(info);
  ASSERT_EQ(report["reports"].size(), 1u) << Output(info);
  EXPECT_EQ(report["reports"][0]["disk"]["id"], disk) << Output(info);
  const auto* info_end = std::get_if<Finished>(&info.back());
  ASSERT_NE(info_end, nullptr);
  EXPECT_TRUE(info_end->status == 0 || info_end->status == 3 || info_end->status == 4)
      << info_end->status;

  // nobody runs a short read test, four samples of 1 MiB, and gets what
  // root gets running the engine itself. (Where the machine lets nobody,
  // not even root, open its disk, as in some containers, both end with the
  // engine's own refusal to open it; the run through the helper was still
  // authorized and started.)
  const std::vector<std::string> words = {"test", "--json", disk, "-samples", "4", "-chunk", "1",
                                          "-seq", "0"};
  std::vector<std::string> direct_argv = {engine};
  direct_argv.insert(direct_argv.end(), words.begin(), words.end());
  Ran direct = RunProgram(direct_argv);
  auto test = Ask(65534, socket, RunRequest{words});
  ASSERT_FALSE(test.empty());
  ASSERT_EQ(test.front(), Message(RunReply{}));
  ASSERT_FALSE(testing::Lines(test).empty());
  auto last = nlohmann::json::parse(testing::Lines(test).back(), nullptr, false);
  auto first_direct = nlohmann::json::parse(direct.output.substr(0, direct.output.find('\n')),
                                            nullptr, false);
  if (direct.status == 0) {
    EXPECT_EQ(test.back(), Message(Finished{0})) << Output(test);
    EXPECT_EQ(last["type"], "result") << Output(test);
  } else {
    EXPECT_EQ(first_direct["type"], "error") << direct.output;
    auto first = nlohmann::json::parse(testing::Lines(test).front(), nullptr, false);
    EXPECT_EQ(first, first_direct) << Output(test);
    EXPECT_EQ(test.back(), Message(Finished{direct.status})) << Output(test);
    std::cerr << "note: root cannot read " << disk << " on this machine: " << direct.output;
  }

  // A changing command: refused for nobody, with polkit's reason. Root may;
  // the rescue then meets the engine's own refusal (the image may not go to
  // the disk it copies), so nothing is read or written.
  StubInstall images;
  ASSERT_EQ(::chown(images.dir().c_str(), 65534, 65534), 0);
  EXPECT_EQ(Ask(65534, socket, RunRequest{{"rescue", "--json", disk, images.path("disk.img")}}),
            std::vector<Message>{RunReply{"Rejected: not authorized"}});
  StubInstall root_images;
  auto rescue = Ask(0, socket, RunRequest{{"rescue", "--json", disk, root_images.path("disk.img")}});
  ASSERT_FALSE(rescue.empty());
  EXPECT_EQ(rescue.front(), Message(RunReply{})) << "root is allowed";
  EXPECT_EQ(rescue.back(), Message(Finished{1})) << Output(rescue);
  EXPECT_FALSE(fs::exists(root_images.path("disk.img")));
  EXPECT_FALSE(fs::exists(images.path("disk.img")));
}

// The helper as its unit confines it serves callers it has no right to
// trace (the unit gives it no CAP_SYS_PTRACE): root, with capabilities the
// helper lacks; nobody, the active user here; nobody in a user namespace of
// its own with its uid alone mapped, as a sandbox such as bubblewrap makes
// one; and daemon as a uid of a namespace mapped from its subordinate uids
// in /etc/subuid (newuidmap, as a rootless container). Those uids count as
// daemon's: of twelve connections as twelve of them, the four idle longest
// make room for the others, as one user's eight places allow.
TEST(Installed, EveryCallerIsServedAndCountedUnderItsAccountAsTheUnitConfinesTheHelper) {
  REQUIRE_POLKIT_BED();
  REQUIRE(Have("/usr/bin/newuidmap") && Have("/usr/bin/newgidmap"), "newuidmap is missing (uidmap)");
  PolkitBed bed;
  ASSERT_NO_FATAL_FAILURE(bed.Start(kNobodyReads));
  DaemonsSubordinateIds subordinates;
  const std::string socket = bed.socket();

  EXPECT_EQ(Ask(0, socket, VersionRequest{}), std::vector<Message>{VersionReply{"9"}})
      << "root: " << bed.Log("activate");
  EXPECT_EQ(Ask(65534, socket, VersionRequest{}), std::vector<Message>{VersionReply{"9"}})
      << "nobody";
  // A namespace's process asks as uid as of the namespace (0: its owner).
  auto asked_in_namespace = [&](uid_t owner, const testing::IdMapper& map, uid_t as) {
    return testing::InUserNamespace(owner, map, [&] {
      if (as != 0 && ::setresuid(as, as, as) != 0) return 100;
      Client c(socket);
      c.Send(VersionRequest{});
      return c.Next() == Message(VersionReply{"9"}) ? 0 : 1;
    });
  };
  EXPECT_EQ(asked_in_namespace(65534, testing::MapOwnIdsAlone(65534), 0), 0)
      << "nobody in a namespace of its own";
  EXPECT_EQ(asked_in_namespace(1, testing::MapIdsWithNewuidmap(1, 300000, 65536), 5), 0)
      << "daemon as uid 5 of its namespace";

  const int closed =
      testing::InUserNamespace(1, testing::MapIdsWithNewuidmap(1, 300000, 65536),
                               [&] { return testing::ClosedOfConnectionsAsUids(socket, 12); });
  EXPECT_EQ(closed, 12 - kMaxConnectionsPerUser);
}

// An engine the installed helper does not run is refused with what is wrong
// and where.
TEST(Installed, AnEngineThatFailsTheCheckIsRefusedWithTheReason) {
  REQUIRE_POLKIT_BED();
  PolkitBed bed;
  ASSERT_NO_FATAL_FAILURE(bed.Start(kNobodyReads));
  std::ofstream(bed.engine(), std::ios::app | std::ios::binary) << '\n';
  const std::string why = "The Platterly helper does not run the platterly engine: " +
                          bed.engine() + " does not match the SHA-256 recorded in " + bed.lib() +
                          "/platterly.sha256.";
  EXPECT_EQ(Ask(65534, bed.socket(), RunRequest{{"info", "--json", bed.disk()}}),
            std::vector<Message>{RunReply{why}})
      << bed.Log("activate");
}

// Each of the three actions opens its own commands and no others: three
// users are granted one action each (there is no login session here, so the
// defaults for the active user never apply), and each asks for a command of
// every action. The engine is the stub (testdata/helper/engine-stub.sh,
// installed with its digest), so nothing touches a disk.
TEST(Installed, EachActionOpensItsOwnCommandsOnly) {
  REQUIRE_POLKIT_BED();
  struct User {
    const char* name;
    uid_t uid;
    Action granted;
  };
  const User users[] = {{"daemon", 1, Action::kRead}, {"bin", 2, Action::kCopy}, {"sys", 3, Action::kChange}};
  std::string rule = "polkit.addRule(function(action, subject) {\n";
  for (const User& u : users) {
    rule += "  if (action.id == \"" + std::string(ActionID(u.granted)) + "\" && subject.user == \"" +
            u.name + "\") return polkit.Result.YES;\n";
  }
  rule += "});\n";
  PolkitBed bed;
  ASSERT_NO_FATAL_FAILURE(bed.Start(rule));
  testing::WriteFile(bed.engine(), testing::StubEngineText(bed.stage.dir()), 0755);
  ASSERT_EQ(RunProgram({bed.lib() + "/platterly-helper", "--record-engine-digest"}).status, 0);

  for (const User& u : users) {
    StubInstall images;  // the caller's own folder for a rescue image
    ASSERT_EQ(::chown(images.dir().c_str(), u.uid, u.uid), 0);
    const std::pair<Action, std::vector<std::string>> commands[] = {
        {Action::kRead, {"test", "--json", "sda"}},
        {Action::kRead, {"selftest", "--json", "sda", "-abort"}},
        {Action::kRead, {"bench", "--json", "sda", "-no-write"}},
        {Action::kCopy, {"rescue", "--json", "sda", images.path("sda.img")}},
        {Action::kChange, {"wipe", "--json", "sda", "-confirm", "sda"}},
        {Action::kChange, {"bench", "--json", "sda"}},
    };
    for (const auto& [action, words] : commands) {
      SCOPED_TRACE(std::string(u.name) + ": " + words[0] + " " + words.back());
      auto got = Ask(u.uid, bed.socket(), RunRequest{words});
      ASSERT_FALSE(got.empty()) << bed.Log("activate");
      if (action == u.granted) {
        EXPECT_EQ(got.front(), Message(RunReply{})) << bed.Log("polkitd");
        EXPECT_EQ(got.back(), Message(Finished{0}));
      } else {
        EXPECT_EQ(got, std::vector<Message>{RunReply{"Rejected: not authorized"}});
      }
    }
  }
}

// A caller that has gone by the time its run is asked for is refused, also
// when its pid now names another user's process: polkit is never asked about
// a process that did not connect. The caller (nobody) connects and is served,
// then ends, and its connection stays open here.
TEST(Installed, ACallerWhoseProcessEndedOrWhosePidWasTakenIsRefused) {
  REQUIRE_POLKIT_BED();
  PolkitBed helper;
  ASSERT_NO_FATAL_FAILURE(helper.Start(kNobodyReads));
  for (bool taken : {false, true}) {
    SCOPED_TRACE(taken ? "its pid given to another user's process" : "ended");
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    pid_t caller = ::fork();
    if (caller == 0) {
      struct sockaddr_un address {};
      address.sun_family = AF_UNIX;
      std::strncpy(address.sun_path, helper.socket().c_str(), sizeof address.sun_path - 1);
      if (!testing::BecomeUser(65534) ||
          ::connect(fd, reinterpret_cast<struct sockaddr*>(&address), sizeof address) != 0) {
        ::_exit(2);
      }
      // Served: the helper has taken this process as the caller.
      Client served(fd);
      served.Send(VersionRequest{});
      ::_exit(served.Next() == Message(VersionReply{"9"}) ? 0 : 3);
    }
    int status = -1;
    ASSERT_EQ(::waitpid(caller, &status, 0), caller);
    ASSERT_EQ(status, 0) << helper.Log("activate");
    std::optional<testing::Waiter> successor;
    if (taken) {
      successor.emplace(1, caller);  // daemon
      ASSERT_EQ(successor->pid(), caller) << "the pid could not be had again";
    }
    Client left(fd);
    left.Send(RunRequest{{"info", "--json", helper.disk()}});
    EXPECT_EQ(left.Next(), Message(RunReply{"Rejected: the caller has gone"}))
        << helper.Log("activate");
  }
}

// With the installed defaults: users holding every place the caps leave
// them lock out neither another user nor root; a connection that sends
// nothing is closed after 5 s, one whose request line takes more than 5 s
// is closed unanswered, and one without a running engine after an answer
// after 30 s. Each is closed no sooner; and no later than a stall of the
// helper of 15 s (seen on a busy machine) makes it, which lies below the
// next limit a wrong one would take: 30 s for the first two (52 s for a
// line whose every byte gave it more time), none for the last.
TEST(Installed, CallersAreBoundInNumberAndTimeButNoneLocksOutAnother) {
  REQUIRE_POLKIT_BED();
  PolkitBed helper;
  ASSERT_NO_FATAL_FAILURE(helper.Start(kNobodyReads));
  const std::string& socket = helper.socket();
  {
    std::vector<std::unique_ptr<testing::HeldConnections>> held;
    constexpr uid_t kUsers = kMaxConnections / kMaxConnectionsPerUser;
    for (uid_t uid = 60001; uid < 60001 + kUsers; ++uid) {
      held.push_back(
          std::make_unique<testing::HeldConnections>(socket, uid, kMaxConnectionsPerUser));
      EXPECT_EQ(held.back()->answered(), kMaxConnectionsPerUser) << uid;
    }
    EXPECT_EQ(testing::HeldConnections(socket, 65534, 1).answered(), 1)
        << "another user takes the place of one of those holding more";
    EXPECT_EQ(Ask(0, socket, VersionRequest{}), std::vector<Message>{VersionReply{"9"}})
        << "root is served";
  }

  // Seconds until the helper closed a connection as nobody: one that sends
  // a byte a second, one that sends nothing, and one that is answered and
  // then sends nothing.
  enum class Way { kSlow, kSilent, kAnswered };
  auto closed_after = [&](Way way) {
    return RunAs(65534, [&] {
      Client c(socket);
      auto began = std::chrono::steady_clock::now();
      const std::string line = EncodeRequest(VersionRequest{});
      if (way == Way::kAnswered) {
        c.Send(VersionRequest{});
        if (c.Next() != Message(VersionReply{"9"})) return 98;
        began = std::chrono::steady_clock::now();
      }
      for (std::size_t i = 0; i < 60; ++i) {
        if (way == Way::kSlow && i < line.size()) c.SendRaw(line.substr(i, 1));
        if (c.EndedByHelper(1s)) {
          return static_cast<int>(std::chrono::duration_cast<std::chrono::seconds>(
                                      std::chrono::steady_clock::now() - began)
                                      .count());
        }
      }
      return 99;
    });
  };
  int slow = -1, silent = -1, answered = -1;
  std::thread slow_caller([&] { slow = closed_after(Way::kSlow); });
  std::thread silent_caller([&] { silent = closed_after(Way::kSilent); });
  answered = closed_after(Way::kAnswered);
  slow_caller.join();
  silent_caller.join();
  EXPECT_GE(slow, 4);
  EXPECT_LE(slow, 25);
  EXPECT_GE(silent, 4);
  EXPECT_LE(silent, 25);
  EXPECT_GE(answered, 29);
  EXPECT_LE(answered, 50);
  std::cerr << "note: closed after " << slow << " s (a request a byte a second), " << silent
            << " s (nothing sent) and " << answered << " s (nothing sent after an answer)\n";
}

// Records the stub engine (testdata/helper/engine-stub.sh) as the bed's
// installed one.
void InstallStubEngine(PolkitBed& bed) {
  testing::WriteFile(bed.engine(), testing::StubEngineText(bed.stage.dir()), 0755);
  Ran recorded = RunProgram({bed.lib() + "/platterly-helper", "--record-engine-digest"});
  ASSERT_EQ(recorded.status, 0) << recorded.output;
}

// A user at the bound of running engines is refused the next, with the
// reason; another user's run and root's start meanwhile. The stub engine's
// sdf runs until it is stopped.
TEST(Installed, AUserAtTheBoundOfRunsIsRefusedTheNextAndOthersAreNot) {
  REQUIRE_POLKIT_BED();
  PolkitBed bed;
  ASSERT_NO_FATAL_FAILURE(bed.Start(kNobodyAndDaemonRead));
  ASSERT_NO_FATAL_FAILURE(InstallStubEngine(bed));
  testing::HeldRuns nobody(bed.socket(), 65534, kMaxRunsPerUser);
  EXPECT_EQ(nobody.started(), kMaxRunsPerUser) << bed.Log("activate");
  EXPECT_EQ(nobody.beyond(), "Rejected: too many runs at once");
  auto other = Ask(1, bed.socket(), RunRequest{{"test", "--json", "sda"}});
  ASSERT_FALSE(other.empty());
  EXPECT_EQ(other.back(), Message(Finished{0})) << "daemon's run";
  auto root = Ask(0, bed.socket(), RunRequest{{"test", "--json", "sda"}});
  ASSERT_FALSE(root.empty());
  EXPECT_EQ(root.back(), Message(Finished{0})) << "root's run";
  EXPECT_TRUE(nobody.RunsAgainOnceOneEnded());
}

// The state of a process ('Z' for a zombie), or 0 when it is gone.
char ProcessState(pid_t pid) {
  std::string stat = Read("/proc/" + std::to_string(pid) + "/stat");
  std::size_t close = stat.rfind(')');
  return close == std::string::npos || close + 2 >= stat.size() ? 0 : stat[close + 2];
}

// A caller that never reads: an engine that has ended is reaped at once,
// and an engine that goes on writing loses its run 30 s after the caller
// last read (then SIGTERM ends it), its connection closed. The ended
// engine left a zombie would be reaped only when its caller's connection
// ends, 30 s on: too near a stall of 15 s (seen on a busy machine) for a
// bound on the time, so it must be gone while that connection is still
// open, however long that takes. The engine that
// goes on writing must end no sooner than 30 s, and within a minute (it
// runs on when the limit is not kept).
TEST(Installed, ACallerThatNeverReadsLosesItsRunWithinTheLimitAndNoZombieStays) {
  REQUIRE_POLKIT_BED();
  PolkitBed bed;
  ASSERT_NO_FATAL_FAILURE(bed.Start(kNobodyReads));
  ASSERT_NO_FATAL_FAILURE(InstallStubEngine(bed));
  // The callers run in the background, as nobody, reading nothing until
  // they are told to read to the end of the connection, or to say whether
  // it is still open.
  struct Deaf {
    pid_t pid;
    int told;
  };
  auto deaf = [&](const char* disk) {
    int tell[2];
    if (::pipe(tell) != 0) return Deaf{-1, -1};
    pid_t pid = ::fork();
    if (pid == 0) {
      ::close(tell[1]);
      if (!testing::BecomeUser(65534)) ::_exit(250);
      Client c(bed.socket());
      c.Send(RunRequest{{"test", "--json", disk}});
      char x;
      if (::read(tell[0], &x, 1) != 1) ::_exit(0);
      if (x == 'o') ::_exit(c.OpenNow() ? 0 : 1);
      const auto until = std::chrono::steady_clock::now() + 10s;
      while (std::chrono::steady_clock::now() < until && c.Next(1s)) {
      }
      ::_exit(c.EndedByHelper(100ms) ? 0 : 1);
    }
    ::close(tell[0]);
    return Deaf{pid, tell[1]};
  };
  // Tells a caller to read ('r': its status is 0 when the helper ended the
  // connection) or to say whether its connection is open ('o': 0 when it
  // is), and gives its status.
  auto end = [](Deaf caller, char told) {
    [[maybe_unused]] ssize_t n = ::write(caller.told, &told, 1);
    ::close(caller.told);
    int status = 0;
    ::waitpid(caller.pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };

  Deaf killed_caller = deaf("sdo");
  ASSERT_TRUE(bed.stage.WaitFor("pid"));
  const pid_t killed = std::stoi(bed.stage.Read("pid"));
  const auto started = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(1s);  // it is killed a second after it started
  char state = ProcessState(killed);
  for (int i = 0; i < 9000 && state != 0; ++i) {
    std::this_thread::sleep_for(10ms);
    state = ProcessState(killed);
  }
  const auto gone = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(state, 0) << "the engine is left in state " << state;
  EXPECT_EQ(end(killed_caller, 'o'), 0)
      << "the ended engine was left a zombie until its caller's connection ended";

  std::filesystem::remove(bed.stage.path("pid"));
  Deaf writing_caller = deaf("sdp");
  ASSERT_TRUE(bed.stage.WaitFor("pid"));
  const pid_t writing = std::stoi(bed.stage.Read("pid"));
  const auto began = std::chrono::steady_clock::now();
  EXPECT_TRUE(testing::GroupEnds(writing, 90s)) << "the engine runs on";
  const auto took = std::chrono::steady_clock::now() - began;
  EXPECT_GE(took, 29s);
  EXPECT_LE(took, 60s) << "30 s, and SIGTERM ends it";
  EXPECT_EQ(end(writing_caller, 'r'), 0) << "its connection was not closed";
  std::cerr << "note: the ended engine of a caller that never read was gone "
            << std::chrono::duration_cast<std::chrono::milliseconds>(gone).count()
            << " ms after it started; the engine that went on writing ended "
            << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
            << " ms after it started\n";
}

// What the active user (nobody here) got while others attacked, as the
// tests below print it.
//
// Those tests tell a caller locked out or held up from one that a busy
// machine slows. One locked out is refused a place; one held up waits for
// what holds it: dialogs nobody answers (5 minutes), or as long as the
// attack goes on, which is until its own request is answered. A busy
// machine has been seen to delay one request by 15 s, in a whole run of
// the tests beside each other. So each request of nobody must be answered
// within a minute, far from both; and since a stall leaves time for fewer
// requests, at least as many are asked as the test counts on, however long
// that takes. How fast they came is printed beside the same without an
// attack.
constexpr auto kAnsweredWithin = testing::kComesOrNever;

void Report(const std::string& attack, const testing::Answered& got) {
  std::cerr << "note: under " << attack << ": " << got.answered << " of " << got.asked
            << " requests of nobody answered, the slowest in " << got.worst.count()
            << " ms, on average in " << (got.asked > 0 ? got.total.count() / got.asked : 0)
            << " ms" << (got.first_unanswered[0] != 0 ? "; not answered: " : "")
            << got.first_unanswered << "\n";
}

// Eight users (60001 to 60008, one process taking their uids in turn) keep
// every place taken, each opening a new connection as soon as the helper
// closes one of theirs; so does daemon in a user namespace of its own,
// mapped with newuidmap from its subordinate uids in /etc/subuid as a
// rootless container is, posing as sixteen uids. Stop says how many
// connections each opened again.
struct PlaceTakers {
  explicit PlaceTakers(const std::string& socket)
      : users({.socket = socket, .count = 64, .uids = Uids(60001, 8)}),
        in_namespace({.socket = socket,
                      .count = 16,
                      .uids = Uids(1, 16),
                      .namespace_owner = 1,
                      .map = testing::MapIdsWithNewuidmap(1, 300000, 65536)}) {}

  // The connections opened again by the users and by the namespace, and
  // that each did take places.
  std::pair<std::int64_t, std::int64_t> Stop() {
    const auto reopened = users.Stop(), reopened_in_namespace = in_namespace.Stop();
    EXPECT_GT(reopened, 0) << "the users did take places";
    EXPECT_GT(reopened_in_namespace, 0) << "the namespace's uids count as daemon's eight places";
    return {reopened, reopened_in_namespace};
  }

  static std::vector<uid_t> Uids(uid_t first, uid_t n) {
    std::vector<uid_t> out;
    for (uid_t uid = first; uid < first + n; ++uid) out.push_back(uid);
    return out;
  }

  DaemonsSubordinateIds subordinates;
  testing::Squatters users, in_namespace;
};

// While the users and the namespace take places again and again, nobody
// (the active user, allowed to read) asks for the version and for short
// runs, each on a connection of its own as the app does: every one is
// answered.
TEST(Installed, UsersAndAUserNamespaceTakingPlacesAgainAndAgainLockOutNoOne) {
  REQUIRE_POLKIT_BED();
  REQUIRE(Have("/usr/bin/newuidmap") && Have("/usr/bin/newgidmap"), "newuidmap is missing (uidmap)");
  PolkitBed bed;
  ASSERT_NO_FATAL_FAILURE(bed.Start(kNobodyReads));
  ASSERT_NO_FATAL_FAILURE(InstallStubEngine(bed));
  const std::vector<Request> requests = {VersionRequest{}, RunRequest{{"test", "--json", "sda"}}};
  Report("no attack, for 5 s", testing::AskAgainAndAgain(bed.socket(), 65534, 5s, requests));
  PlaceTakers takers(bed.socket());
  std::this_thread::sleep_for(1s);
  testing::Answered got =
      testing::AskAgainAndAgain(bed.socket(), 65534, 20s, requests, 20, kAnsweredWithin);
  const auto [reopened, reopened_in_namespace] = takers.Stop();
  EXPECT_EQ(got.answered, got.asked) << bed.Log("activate");
  EXPECT_GE(got.answered, 20);
  Report("8 users and a user namespace of 16 uids taking places again and again for 20 s", got);
  std::cerr << "note: the users opened " << reopened << " connections again, the namespace "
            << reopened_in_namespace << "\n";
}

// A caller that connects and sends its request only a while later, as the
// app on a busy machine or behind a busy window does, keeps its place while
// the users and the namespace take places again and again: those hold
// more. Each wait is tried without them first, then under them.
TEST(Installed, ACallerSlowToSendIsAnsweredWhileUsersTakePlacesAgainAndAgain) {
  REQUIRE_POLKIT_BED();
  REQUIRE(Have("/usr/bin/newuidmap") && Have("/usr/bin/newgidmap"), "newuidmap is missing (uidmap)");
  PolkitBed bed;
  ASSERT_NO_FATAL_FAILURE(bed.Start(kNobodyReads));
  const std::vector<Request> version = {VersionRequest{}};
  const std::chrono::milliseconds waits[] = {0ms, 10ms, 30ms, 50ms};
  auto ask = [&](std::chrono::milliseconds wait) {
    return testing::AskAgainAndAgain(bed.socket(), 65534, 3s, version, 40, kAnsweredWithin, wait);
  };
  for (auto wait : waits) {
    testing::Answered got = ask(wait);
    EXPECT_EQ(got.answered, got.asked) << "without an attack, sent after " << wait.count() << " ms";
    Report(fmt::format("no attack, each request sent {} ms after its connect, for 3 s",
                       wait.count()),
           got);
  }
  PlaceTakers takers(bed.socket());
  std::this_thread::sleep_for(1s);
  for (auto wait : waits) {
    testing::Answered got = ask(wait);
    EXPECT_EQ(got.answered, got.asked) << "sent after " << wait.count() << " ms; "
                                       << got.first_unanswered;
    EXPECT_GE(got.answered, 40);
    Report(fmt::format("8 users and a user namespace of 16 uids taking places again and again, "
                       "each request sent {} ms after its connect, for 3 s",
                       wait.count()), got);
  }
  const auto [reopened, reopened_in_namespace] = takers.Stop();
  std::cerr << "note: the users opened " << reopened << " connections again, the namespace "
            << reopened_in_namespace << "\n";
}

// Callers of one account asking for runs, each on a connection of its own,
// as fast as they are answered, from eight threads, until it is stopped;
// Stop says how many answers were refusals (each one pkcheck the helper
// ran).
std::unique_ptr<testing::UntilReleased> Flood(const std::string& socket, uid_t uid) {
  return std::make_unique<testing::UntilReleased>([=](int release_fd) -> std::int64_t {
    if (!testing::BecomeUser(uid)) return -1;
    std::atomic<bool> stop = false;
    std::atomic<std::int64_t> refused = 0;
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
      threads.emplace_back([&] {
        while (!stop) {
          Client c(socket);
          c.Send(RunRequest{{"test", "--json", "sda"}});
          // Waits for the answer, or for the end of the flood.
          while (!stop) {
            auto m = c.Next(200ms);
            if (m) {
              if (const auto* run = std::get_if<RunReply>(&*m); run && run->error) ++refused;
              break;
            }
            if (c.EndedByHelper(0ms)) break;
          }
        }
      });
    }
    char c;
    [[maybe_unused]] ssize_t n = ::read(release_fd, &c, 1);
    stop = true;
    for (auto& t : threads) t.join();
    return refused;
  });
}

// Four accounts without a grant (bin, sys, games, man) flood the helper
// with run requests that polkit refuses, eight at a time each, while
// nobody's runs are answered in bounded time; the refused accounts wait
// longer after each refusal, so the helper runs few pkchecks for them (a
// count, which no load raises). A caller that the flood's requests stand
// before (accounts served by uid or in the order of arrival, not in turn)
// waits as long as the flood goes on: each run is answered within
// kAnsweredWithin.
TEST(Installed, AFloodOfRefusedAuthorizationsDelaysNoOneElse) {
  REQUIRE_POLKIT_BED();
  PolkitBed bed;
  ASSERT_NO_FATAL_FAILURE(bed.Start(kNobodyReads));
  ASSERT_NO_FATAL_FAILURE(InstallStubEngine(bed));
  const std::vector<Request> requests = {RunRequest{{"test", "--json", "sda"}}};
  Report("no attack, for 5 s", testing::AskAgainAndAgain(bed.socket(), 65534, 5s, requests));
  std::vector<std::unique_ptr<testing::UntilReleased>> floods;
  for (uid_t uid : {2, 3, 5, 6}) floods.push_back(Flood(bed.socket(), uid));
  std::this_thread::sleep_for(1s);
  testing::Answered got =
      testing::AskAgainAndAgain(bed.socket(), 65534, 20s, requests, 20, kAnsweredWithin);
  std::int64_t refused = 0;
  for (auto& flood : floods) {
    const std::int64_t mine = flood->Stop();
    EXPECT_GE(mine, 1);
    // Two at once, then one after 1, 2, 4, 8, 16 and 30 s: 7 in 21 s,
    // 10 only after two minutes.
    EXPECT_LE(mine, 10) << "a refused account was asked about too often";
    refused += mine;
  }
  EXPECT_EQ(got.answered, got.asked) << bed.Log("activate");
  EXPECT_GE(got.answered, 20);
  Report("4 refused accounts flooding run requests 8 at a time each for 20 s", got);
  std::cerr << "note: the flooding accounts were refused " << refused
            << " times (one pkcheck each)\n";
}

// A wipe: no user of these tests but root has it without a password.
const RunRequest kWipe{{"wipe", "--json", "sda", "-confirm", "sda"}};

// Copies of helper_pass_connections that daemon gives to its subordinate
// uids inside a user namespace of its own, mapped from them with newuidmap
// (/etc/subuid and /etc/subgid must give daemon 300000 on), and makes
// set-user-ID there, as any user with subordinate uids may: copy k belongs
// to the namespace's uid k, 300000 + k - 1 outside. They lie in a folder of
// daemon's under /tmp, which is not mounted nosuid.
class SubordinateCopies {
 public:
  explicit SubordinateCopies(int count) {
    if (::chown(folder_.dir().c_str(), 1, 1) != 0) return;
    for (int k = 0; k <= count; ++k) {
      const std::string copy = path(k);
      fs::copy_file(HELPER_PASS_CONNECTIONS, copy);
      if (::chown(copy.c_str(), 1, 1) != 0 || ::chmod(copy.c_str(), 0755) != 0) return;
    }
    const int made = testing::InUserNamespace(1, testing::MapIdsWithNewuidmap(1, 300000, 65536), [&] {
      for (int k = 1; k <= count; ++k) {
        const uid_t id = static_cast<uid_t>(k);
        if (::chown(path(k).c_str(), id, id) != 0 || ::chmod(path(k).c_str(), 04755) != 0) return 1;
      }
      return 0;
    });
    made_ = made == 0;
  }

  bool made() const { return made_; }
  // Copy k; copy 0 is daemon's, as the program was before it gave it away.
  std::string path(int k) const { return folder_.path("copy-" + std::to_string(k)); }

 private:
  StubInstall folder_;
  bool made_ = false;
};

// Connections of a program of helper_pass_connections's that a process of
// run_as runs: count of them, each asked for the version, passed to this
// process. The program (of a set-user-ID copy: as its owner) stays, as
// their caller, until the object goes.
class PassedConnections {
 public:
  PassedConnections(const std::string& program, uid_t run_as, const std::string& socket, int count) {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      if (pair[1] == 3) {
        ::fcntl(3, F_SETFD, 0);
      } else {
        ::dup2(pair[1], 3);  // dup2 clears close-on-exec
      }
      if (!testing::BecomeUser(run_as)) ::_exit(250);
      const std::string n = std::to_string(count);
      ::execl(program.c_str(), program.c_str(), socket.c_str(), n.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(pair[1]);
    control_ = pair[0];
    for (int i = 0; i < count; ++i) {
      char byte;
      struct iovec data = {&byte, 1};
      alignas(struct cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
      struct msghdr message {};
      message.msg_iov = &data;
      message.msg_iovlen = 1;
      message.msg_control = control;
      message.msg_controllen = sizeof control;
      if (::recvmsg(control_, &message, MSG_CMSG_CLOEXEC) != 1) break;
      const struct cmsghdr* header = CMSG_FIRSTHDR(&message);
      if (header == nullptr || header->cmsg_type != SCM_RIGHTS) break;
      int fd;
      std::memcpy(&fd, CMSG_DATA(header), sizeof fd);
      fds_.push_back(fd);
    }
  }
  ~PassedConnections() {
    for (int fd : fds_) ::close(fd);
    if (control_ >= 0) ::close(control_);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  }
  PassedConnections(const PassedConnections&) = delete;
  PassedConnections& operator=(const PassedConnections&) = delete;

  const std::vector<int>& fds() const { return fds_; }

 private:
  pid_t pid_ = -1;
  int control_ = -1;
  std::vector<int> fds_;
};

// Of connections whose answers were read, those the helper has closed (or
// closes within the wait).
std::set<int> ClosedByHelper(const std::vector<int>& fds, std::chrono::milliseconds wait) {
  std::set<int> closed;
  const auto end = std::chrono::steady_clock::now() + wait;
  while (std::chrono::steady_clock::now() < end && closed.size() < fds.size()) {
    std::vector<struct pollfd> p;
    for (int fd : fds) {
      if (!closed.contains(fd)) p.push_back({fd, POLLIN, 0});
    }
    if (::poll(p.data(), p.size(), 50) <= 0) continue;
    for (const auto& one : p) {
      char buf[4096];
      if (one.revents != 0 && ::recv(one.fd, buf, sizeof buf, MSG_DONTWAIT) == 0) closed.insert(one.fd);
    }
  }
  return closed;
}

// Asks for request on every connection again as soon as it is answered,
// for a while: the refusals, each one pkcheck that the helper ran. A
// connection the helper closes is asked no more.
struct Flooded {
  int refused = 0;
  int started = 0;
  std::set<std::string> reasons;
};
Flooded FloodOver(const std::vector<int>& fds, const Request& request,
                  std::chrono::milliseconds during) {
  Flooded got;
  const std::string line = EncodeRequest(request);
  std::vector<std::string> buffers(fds.size());
  std::vector<bool> asked(fds.size(), false), open(fds.size(), true);
  const auto end = std::chrono::steady_clock::now() + during;
  while (std::chrono::steady_clock::now() < end) {
    std::vector<struct pollfd> p;
    std::vector<std::size_t> which;
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (!open[i]) continue;
      if (!asked[i]) {
        asked[i] = ::send(fds[i], line.data(), line.size(), MSG_NOSIGNAL) ==
                   static_cast<ssize_t>(line.size());
        if (!asked[i]) open[i] = false;
      }
      p.push_back({fds[i], POLLIN, 0});
      which.push_back(i);
    }
    if (p.empty() || ::poll(p.data(), p.size(), 100) <= 0) continue;
    for (std::size_t j = 0; j < p.size(); ++j) {
      if (p[j].revents == 0) continue;
      const std::size_t i = which[j];
      char buf[4096];
      const ssize_t n = ::recv(fds[i], buf, sizeof buf, MSG_DONTWAIT);
      if (n <= 0) {
        if (n == 0 || (errno != EAGAIN && errno != EINTR)) open[i] = false;
        continue;
      }
      buffers[i].append(buf, static_cast<std::size_t>(n));
      for (std::size_t nl; (nl = buffers[i].find('\n')) != std::string::npos;) {
        auto message = ParseMessage(std::string_view(buffers[i]).substr(0, nl));
        buffers[i].erase(0, nl + 1);
        const auto* run = message ? std::get_if<RunReply>(&*message) : nullptr;
        if (run == nullptr) continue;
        if (run->error) {
          ++got.refused;
          got.reasons.insert(*run->error);
        } else {
          ++got.started;
        }
        asked[i] = false;
      }
    }
  }
  return got;
}

// A user with subordinate uids (daemon, 300000 on) makes set-user-ID copies
// of a program in a user namespace of its own, each owned by one of those
// uids, and runs them outside the namespace, where each takes its uid: they
// hold no more of the installed helper's places than one user's own
// program does (bin's, meanwhile), and are asked about no more often. Each
// side makes 64 connections, each asked for the version; then every
// connection still open asks for wipes (which polkit refuses both) as fast
// as it is answered, for 20 s.
TEST(Installed, SetUserIdCopiesOwnedBySubordinateUidsCountAsTheirOwner) {
  REQUIRE_POLKIT_BED();
  REQUIRE(Have("/usr/bin/newuidmap") && Have("/usr/bin/newgidmap"), "newuidmap is missing (uidmap)");
  PolkitBed bed;
  ASSERT_NO_FATAL_FAILURE(bed.Start(kNobodyReads));
  ASSERT_NO_FATAL_FAILURE(InstallStubEngine(bed));
  DaemonsSubordinateIds subordinates;
  constexpr int kCopies = kMaxConnections;
  SubordinateCopies copies(kCopies);
  ASSERT_TRUE(copies.made());
  struct stat st {};
  ASSERT_EQ(::stat(copies.path(kCopies).c_str(), &st), 0);
  ASSERT_EQ(st.st_uid, 300000u + kCopies - 1);
  ASSERT_NE(st.st_mode & S_ISUID, 0u);

  // bin's own program (copy 0 is daemon's, not set-user-ID), and the copies
  // that daemon runs.
  PassedConnections bins(copies.path(0), 2, bed.socket(), kCopies);
  ASSERT_EQ(bins.fds().size(), static_cast<std::size_t>(kCopies));
  std::vector<std::unique_ptr<PassedConnections>> made;
  std::vector<int> by_copies;
  for (int k = 1; k <= kCopies; ++k) {
    made.push_back(std::make_unique<PassedConnections>(copies.path(k), 1, bed.socket(), 1));
    ASSERT_EQ(made.back()->fds().size(), 1u) << "copy " << k;
    by_copies.push_back(made.back()->fds()[0]);
  }
  auto still_open = [](const std::vector<int>& fds) {
    const std::set<int> closed = ClosedByHelper(fds, 500ms);
    std::vector<int> open;
    for (int fd : fds) {
      if (!closed.contains(fd)) open.push_back(fd);
    }
    return open;
  };
  const std::vector<int> bins_open = still_open(bins.fds()), copies_open = still_open(by_copies);
  Flooded bin_flooded, copies_flooded;
  std::thread bin_flood([&] { bin_flooded = FloodOver(bins_open, kWipe, 20s); });
  copies_flooded = FloodOver(copies_open, kWipe, 20s);
  bin_flood.join();

  EXPECT_EQ(bins_open.size(), static_cast<std::size_t>(kMaxConnectionsPerUser));
  EXPECT_EQ(copies_open.size(), bins_open.size()) << "places held";
  EXPECT_EQ(bin_flooded.started + copies_flooded.started, 0);
  EXPECT_GE(copies_flooded.refused, 1) << bed.Log("activate");
  // 20 s: two at once, then one after 0.5, 1, 2, 4 and 8 s.
  EXPECT_LE(copies_flooded.refused, 10) << "pkcheck runs";
  EXPECT_LE(bin_flooded.refused, 10);
  for (const Flooded* f : {&bin_flooded, &copies_flooded}) {
    EXPECT_EQ(f->reasons, std::set<std::string>{"Rejected: not authorized"});
  }
  std::cerr << "note: of " << kCopies << " connections each, bin's own program held "
            << bins_open.size() << " and was refused " << bin_flooded.refused
            << " wipes in 20 s (one pkcheck each), " << kCopies
            << " set-user-ID copies owned by daemon's subordinate uids held "
            << copies_open.size() << " and were refused " << copies_flooded.refused << "\n";
}

// An engine that ignores SIGTERM (a test engine, recorded as the installed
// one) is killed with its group 5 s after a cancel or a hang-up (no sooner,
// and within a minute: one not killed runs on), and a cancelled run still
// reports its end.
TEST(Installed, AnEngineThatIgnoresTheStopIsKilledAfterTheGrace) {
  REQUIRE_POLKIT_BED();
  PolkitBed helper;
  ASSERT_NO_FATAL_FAILURE(helper.Start(kNobodyReads));
  testing::WriteFile(helper.engine(),
                     "#!/bin/sh\n"
                     "# A test engine that only SIGKILL ends.\n"
                     "trap '' TERM\n"
                     "echo \"started $$\"\n"
                     "while :; do sleep 0.05; done\n",
                     0755);
  Ran recorded = RunProgram({helper.lib() + "/platterly-helper", "--record-engine-digest"});
  ASSERT_EQ(recorded.status, 0) << recorded.output;

  for (bool cancel : {true, false}) {
    SCOPED_TRACE(cancel ? "cancelled" : "hung up");
    Client client(helper.socket());
    client.Send(RunRequest{{"test", "--json", helper.disk()}});
    ASSERT_EQ(client.Next(), Message(RunReply{})) << helper.Log("activate");
    auto started = client.Next();
    ASSERT_TRUE(started && std::holds_alternative<Receive>(*started));
    const pid_t engine = std::stoi(std::get<Receive>(*started).line.substr(8));
    auto stopped = std::chrono::steady_clock::now();
    if (cancel) {
      client.Send(CancelRequest{});
    } else {
      client.Close();
    }
    const bool ended = testing::GroupEnds(engine, testing::kComesOrNever);
    EXPECT_TRUE(ended) << helper.Log("activate");
    const auto took = std::chrono::steady_clock::now() - stopped;
    EXPECT_GE(took, 4500ms);
    std::cerr << "note: " << (cancel ? "cancelled" : "hung up") << ", the engine "
              << (ended ? "was killed after " : "still ran after ")
              << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms\n";
    if (cancel) {
      auto messages = client.UntilFinished();
      ASSERT_FALSE(messages.empty());
      EXPECT_EQ(messages.back(), Message(Finished{9}));
      EXPECT_EQ(testing::Lines(messages).back(),
                R"({"type":"error","error":"The engine exited with signal 9."})");
    }
  }
}

// --- The log -------------------------------------------------------------------

// A rule that grants nobody and bin the reading action only.
constexpr const char* kNobodyAndBinRead =
    "polkit.addRule(function(action, subject) {\n"
    "  if (action.id == \"io.platterly.Platterly.read-disks\" &&\n"
    "      (subject.user == \"nobody\" || subject.user == \"bin\"))\n"
    "    return polkit.Result.YES;\n"
    "});\n";

// One kind of flood: a process as uid (or, when subordinate, daemon's
// newuidmap namespace posing as its uids 1 to 16 in turn) making attempt
// after attempt from threads of its own until the object goes; Stop says
// how many attempts counted.
class Flooder {
 public:
  struct Options {
    std::string socket;
    uid_t uid = 0;
    bool subordinate = false;
    int threads = 8;
    // One attempt, made as the uid that as() gives for each connection:
    // whether it counts.
    std::function<bool(const std::string& socket, const std::function<int()>& connect)> attempt;
  };

  explicit Flooder(const Options& options)
      : process_([options](int release_fd) -> std::int64_t {
          std::atomic<std::int64_t> counted = 0;
          auto flood = [&] {
            std::atomic<bool> stop = false;
            std::atomic<uid_t> next = 1;
            // In the namespace, each connection is made as one of its uids
            // in turn (one thread: seteuid holds for the whole process).
            auto connect = [&] {
              if (!options.subordinate) return testing::ConnectTo(options.socket);
              const uid_t as = next++ % 16 + 1;
              if (::setresuid(static_cast<uid_t>(-1), as, static_cast<uid_t>(-1)) != 0) return -1;
              const int fd = testing::ConnectTo(options.socket);
              [[maybe_unused]] int back =
                  ::setresuid(static_cast<uid_t>(-1), 0, static_cast<uid_t>(-1));
              return fd;
            };
            std::vector<std::thread> threads;
            for (int i = 0; i < (options.subordinate ? 1 : options.threads); ++i) {
              threads.emplace_back([&] {
                while (!stop) {
                  if (options.attempt(options.socket, connect)) ++counted;
                }
              });
            }
            char c;
            [[maybe_unused]] ssize_t n = ::read(release_fd, &c, 1);
            stop = true;
            for (auto& t : threads) t.join();
          };
          if (!options.subordinate) {
            if (!testing::BecomeUser(options.uid)) return -1;
            flood();
            return counted;
          }
          int out[2];
          if (::pipe(out) != 0) return -1;
          const int status = testing::InUserNamespace(
              1, testing::MapIdsWithNewuidmap(1, 300000, 65536), [&] {
                flood();
                const std::int64_t n = counted;
                return ::write(out[1], &n, sizeof n) == sizeof n ? 0 : 1;
              });
          ::close(out[1]);
          std::int64_t n = -1;
          if (status != 0 || ::read(out[0], &n, sizeof n) != sizeof n) n = -1;
          ::close(out[0]);
          return n;
        }) {}

  std::int64_t Stop() { return process_.Stop(); }

 private:
  testing::UntilReleased process_;
};

// Sends text on a connection of its own and reads until the helper closes
// it.
bool SendAndReadToTheEnd(const std::function<int()>& connect, const std::string& text) {
  Client c(connect());
  if (!c.connected()) return false;
  c.SendRaw(text);
  return c.EndedByHelper(10s);
}

// One account floods the installed helper, confined as its unit says and
// logging to a system log of the test's own, in each of the ways a caller
// can make it log, while nobody runs the engine: the 2-byte malformed
// request, an unknown request whose name is 30,000 characters long, lines
// longer than the helper reads, requests left unfinished until the helper
// ends their connections, run requests whose caller ends at once
// (each such one a process of its own), malformed requests from sixteen
// subordinate uids of one account, and runs whose engine fails with an
// error and a long standard error. For each, at most the account's lines
// of a period are logged, the long name cut; every run started is logged,
// nobody's and the flooding account's own. The test prints, for each, the
// attempts and the lines and bytes logged for it.
TEST(Installed, NoAccountFloodsTheLogWhateverItSendsAndEveryRunStartedIsLogged) {
  REQUIRE_POLKIT_BED();
  REQUIRE(Have("/usr/bin/newuidmap") && Have("/usr/bin/newgidmap"),
          "newuidmap is missing (uidmap)");
  REQUIRE(Have("/usr/bin/unshare"), "/usr/bin/unshare is missing (util-linux)");
  // The bed holds the machine lock before /etc/subuid is changed.
  PolkitBed bed;
  DaemonsSubordinateIds subordinates;
  ASSERT_NO_FATAL_FAILURE(bed.Start(kNobodyAndBinRead, /*own_log=*/true));
  ASSERT_NO_FATAL_FAILURE(InstallStubEngine(bed));
  const std::string socket = bed.socket();
  const std::string long_name(30000, 'n');

  struct Kind {
    std::string name;
    Flooder::Options options;
    // Whether a line of the log is this flood's.
    std::function<bool(const std::string& line)> ours;
    // The attempts it makes at the least: more than the account's lines,
    // but for connections that wait for their deadline, of which an account
    // has only its places at a time.
    std::int64_t least = BoundedLogger::kLinesPerAccount + 1;
  };
  auto malformed = [&](const std::string& text) {
    return [text](const std::string&, const std::function<int()>& connect) {
      return SendAndReadToTheEnd(connect, text);
    };
  };
  auto has = [](const std::string& what) {
    return [what](const std::string& line) { return line.find(what) != std::string::npos; };
  };
  const std::vector<Kind> kinds = {
      {"the 2-byte malformed request", {socket, 60001, false, 8, malformed("x\n")},
       has("malformed line: not a JSON object")},
      {"an unknown request named with 30,000 characters",
       {socket, 60002, false, 8, malformed("{\"request\":\"" + long_name + "\"}\n")},
       has("malformed line: unknown request")},
      {"lines longer than the helper reads",
       {socket, 60003, false, 4, malformed(std::string(kMaxRequestBytes + 1, ' '))},
       has("malformed line: request too long")},
      {"connections whose request stays unfinished until their deadline",
       {socket, 60005, false, kMaxConnectionsPerUser, malformed("{\"request\":")},
       has("ended: the request was not complete within"), kMaxConnectionsPerUser},
      {"run requests whose caller ends at once",
       {socket, 60004, false, 1,
        [](const std::string& socket, const std::function<int()>&) {
          const pid_t pid = ::fork();
          if (pid == 0) {
            const int fd = testing::ConnectTo(socket);
            const std::string run = EncodeRequest(RunRequest{{"test", "--json", "sda"}});
            ::_exit(fd >= 0 && ::send(fd, run.data(), run.size(), MSG_NOSIGNAL) > 0 ? 0 : 1);
          }
          int status = 0;
          return ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
        }},
       // Its own lines, not those of the places it took (counted as uid …).
       [](const std::string& line) {
         return line.find(" uid 60004 ") != std::string::npos &&
                line.find("counted as uid") == std::string::npos;
       }},
      {"malformed requests from 16 subordinate uids of daemon",
       {socket, 1, true, 1, malformed("{}\n")},
       has("malformed line: request missing or not a string")},
      {"runs of bin whose engine fails with an error and a long standard error",
       {socket, 2, false, kMaxRunsPerUser,
        [](const std::string& socket, const std::function<int()>&) {
          static std::atomic<int> turn = 0;
          Client c(socket);
          c.Send(RunRequest{{"test", "--json", turn++ % 2 == 0 ? "sdc" : "sdg"}});
          auto got = c.UntilFinished();
          return !got.empty() && got.front() == Message(RunReply{});
        }},
       [](const std::string& line) {
         return line.starts_with("platterly: ") || line.starts_with("platterly stderr: ");
       }},
  };

  const std::size_t logged_before = bed.log().Lines().size();
  std::vector<std::unique_ptr<Flooder>> floods;
  for (const Kind& kind : kinds) floods.push_back(std::make_unique<Flooder>(kind.options));
  const auto began = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(2s);
  // Another account's run meanwhile: answered, and logged.
  auto nobody = Ask(65534, socket, RunRequest{{"test", "--json", "sda"}});
  ASSERT_FALSE(nobody.empty());
  EXPECT_EQ(nobody.back(), Message(Finished{0}));
  std::this_thread::sleep_for(3s);
  // Stopped all at once; each ends its attempt under way (a connection
  // waiting for its deadline, seconds).
  std::vector<std::int64_t> attempts(floods.size());
  std::vector<double> seconds(floods.size());
  {
    std::vector<std::thread> stopping;
    for (std::size_t i = 0; i < floods.size(); ++i) {
      stopping.emplace_back([&, i] {
        attempts[i] = floods[i]->Stop();
        const auto stopped = std::chrono::steady_clock::now();
        seconds[i] = std::chrono::duration<double>(stopped - began).count();
      });
    }
    for (auto& t : stopping) t.join();
  }
  std::this_thread::sleep_for(1s);  // what the helper logged last comes in

  const auto all = bed.log().Lines();
  const std::vector<LogSocket::Line> lines(all.begin() + static_cast<std::ptrdiff_t>(logged_before),
                                           all.end());
  std::size_t all_bytes = 0;
  for (const auto& line : lines) all_bytes += line.bytes;
  constexpr auto kLines = static_cast<std::size_t>(BoundedLogger::kLinesPerAccount);
  // Longer than any of these lines: a caller's text in them is cut.
  constexpr std::size_t kLongestLine = 700;
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    SCOPED_TRACE(kinds[i].name);
    std::size_t count = 0, bytes = 0, longest = 0;
    std::string first;
    for (const auto& line : lines) {
      if (!kinds[i].ours(line.text)) continue;
      if (count == 0) first = line.text;
      ++count;
      bytes += line.bytes;
      longest = std::max(longest, line.bytes);
    }
    EXPECT_GE(attempts[i], kinds[i].least) << "the flood did flood";
    EXPECT_GE(count, 1u) << "its first line is kept";
    EXPECT_LE(count, kLines) << "the flood's lines within the account's, a minute";
    EXPECT_LE(longest, kLongestLine);
    std::cerr << "note: " << kinds[i].name << ", as uid " << kinds[i].options.uid << ", for "
              << fmt::format("{:.1f}", seconds[i]) << " s: " << attempts[i] << " attempts, "
              << count << " lines and " << bytes << " bytes logged for it (the longest " << longest
              << " bytes); the first: " << first.substr(0, 300) << "\n";
  }
  std::cerr << "note: the whole log meanwhile: " << lines.size() << " lines, " << all_bytes
            << " bytes\n";

  // The long name, cut.
  const std::string cut =
      "unknown request \"" + long_name.substr(0, kShownRequestCharacters) + "\"…";
  EXPECT_NE(bed.log().Text().find(cut), std::string::npos) << bed.log().Text().substr(0, 4000);
  // Every run started: nobody's, and each of bin's, whose other lines were
  // left out.
  std::size_t runs_of_bin = 0, runs_of_nobody = 0;
  for (const auto& line : lines) {
    if (line.text.starts_with("running platterly test --json sd") &&
        line.text.ends_with(" in the session of uid 2")) {
      ++runs_of_bin;
    }
    if (line.text == "running platterly test --json sda in the session of uid 65534") {
      ++runs_of_nobody;
    }
  }
  EXPECT_EQ(runs_of_nobody, 1u) << bed.log().Text().substr(0, 4000);
  EXPECT_EQ(static_cast<std::int64_t>(runs_of_bin), attempts.back());
}

// --- Uninstall -----------------------------------------------------------------

// Moves the record of the install into stage with prefix from the build
// folder into records, as uninstall reads them (records/install-records).
::testing::AssertionResult TakeRecord(const std::string& stage, const std::string& prefix,
                                      const std::string& records) {
  const std::string record = RecordOf(stage, prefix);
  if (record.empty()) {
    return ::testing::AssertionFailure() << "the install into \"" << stage << "\" with prefix "
                                         << prefix << " left no record in the build folder";
  }
  fs::create_directories(records + "/install-records");
  fs::copy_file(record, records + "/install-records/" + fs::path(record).filename().string());
  fs::remove(record);
  return ::testing::AssertionSuccess();
}

// The helper's component installed to prefix under stage ("" for the
// system), its record taken into records.
::testing::AssertionResult InstallKeepingRecords(const std::string& stage,
                                                 const std::string& prefix,
                                                 const std::string& records) {
  Ran installed = InstallRecorded(stage, prefix);
  if (installed.status != 0) return ::testing::AssertionFailure() << installed.output;
  return TakeRecord(stage, prefix, records);
}

// The uninstall target's script over the records in a folder.
Ran Uninstall(const std::string& records) {
  return RunProgram({CMAKE_COMMAND, "-DBUILD_DIR=" + records, "-P",
                     std::string(HELPER_SOURCE_DIR) + "/uninstall.cmake"});
}

// Everything but folders below dir, except the names given.
std::vector<std::string> FilesBelow(const std::string& dir, const std::set<std::string>& except = {}) {
  std::vector<std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (entry.is_symlink() || !entry.is_directory()) {
      if (!except.contains(entry.path().string())) out.push_back(entry.path().string());
    }
  }
  return out;
}

// CMake lists a staged install's files without DESTDIR: uninstall removes
// them under the stage, and never the files at those paths in the system.
TEST(Installed, UninstallRemovesAStagedInstallAndNothingOutsideIt) {
  StubInstall stage, system, records;
  const std::string prefix = system.path("prefix");
  ASSERT_TRUE(InstallKeepingRecords(stage.dir(), prefix, records.dir()));
  // What stands at the listed paths outside the stage is someone else's.
  fs::create_directories(prefix + "/lib/platterly");
  fs::create_directories(prefix + "/bin");
  const std::vector<std::string> others = {prefix + "/lib/platterly/platterly",
                                           prefix + "/lib/platterly/platterly-helper",
                                           prefix + "/lib/platterly/platterly.sha256",
                                           prefix + "/bin/platterly"};
  for (const std::string& other : others) testing::WriteFile(other, "not the stage's\n", 0644);

  Ran removed = Uninstall(records.dir());
  ASSERT_EQ(removed.status, 0) << removed.output;
  EXPECT_EQ(FilesBelow(stage.dir(), {stage.engine(), stage.path("platterly.sha256")}),
            std::vector<std::string>{})
      << removed.output;
  EXPECT_FALSE(fs::exists(stage.dir() + prefix + "/lib/platterly")) << "its folder goes too";
  for (const std::string& other : others) EXPECT_TRUE(fs::exists(other)) << other;
  EXPECT_TRUE(fs::is_empty(records.path("install-records"))) << "the record goes with the install";

  Ran nothing = Uninstall(records.dir());
  EXPECT_NE(nothing.status, 0);
  EXPECT_NE(nothing.output.find("nothing to remove"), std::string::npos) << nothing.output;
}

// Each install keeps its own record: a second install from the same build,
// elsewhere, does not make the first one unremovable, and uninstall removes
// both. (A reinstall to the same place replaces its record.)
TEST(Installed, UninstallRemovesEveryInstallNotOnlyTheLast) {
  StubInstall first, second, system, records;
  const std::string prefix = system.path("prefix"), other_prefix = system.path("other");
  ASSERT_EQ(InstallRecorded(first.dir(), prefix).status, 0);
  ASSERT_EQ(InstallRecorded(second.dir(), other_prefix).status, 0);
  ASSERT_EQ(InstallRecorded(second.dir(), other_prefix).status, 0);
  ASSERT_TRUE(TakeRecord(first.dir(), prefix, records.dir())) << "the second install replaced it";
  ASSERT_TRUE(TakeRecord(second.dir(), other_prefix, records.dir()));
  EXPECT_EQ(RecordOf(second.dir(), other_prefix), "") << "one record for one place";

  // The record of a stage that has gone since is dropped by the next install.
  const std::string gone = std::string(PLATTERLY_BINARY_DIR) + "/install-records/gone-" +
                           fs::path(first.dir()).filename().string() + ".txt";
  testing::WriteFile(gone, first.path("gone") + "\n" + prefix + "/bin/platterly\n", 0644);
  ASSERT_EQ(Install(first.dir(), prefix).status, 0);
  EXPECT_FALSE(fs::exists(gone));

  Ran removed = Uninstall(records.dir());
  ASSERT_EQ(removed.status, 0) << removed.output;
  for (const StubInstall* stage : {&first, &second}) {
    EXPECT_EQ(FilesBelow(stage->dir(), {stage->engine(), stage->path("platterly.sha256")}),
              std::vector<std::string>{})
        << removed.output;
  }
}

// Installs from one build may run at the same time, each into a stage of
// its own, as the tests stage them: eight at once, round after round, each
// stage removed after its install with its record, which every other
// install drops too once the stage has gone; and records of stages that
// have gone come and go beside them as fast as they can. Every install
// succeeds, and the stage one install of each round keeps is removed by
// its record, all of it.
TEST(Installed, InstallsFromOneBuildAtOnceAllSucceedAndEachIsRemovedByItsRecord) {
  constexpr int kAtOnce = 8, kRounds = 5;
  const std::string folder = std::string(PLATTERLY_BINARY_DIR) + "/install-records";
  fs::create_directories(folder);
  struct ComingAndGoing {
    std::atomic<bool> stop = false;
    std::thread thread;
    ~ComingAndGoing() {
      stop = true;
      thread.join();
    }
  } coming_and_going;
  coming_and_going.thread = std::thread([&] {
    StubInstall gone;
    for (int i = 0; !coming_and_going.stop; ++i) {
      const std::string record =
          fmt::format("{}/gone-{}-{}.txt", folder, fs::path(gone.dir()).filename().string(), i % 8);
      testing::WriteFile(record, gone.path("stage") + "\n/usr/local/bin/platterly\n", 0644);
      fs::remove(record);
    }
  });

  StubInstall system, records;
  std::vector<std::unique_ptr<StubInstall>> kept;
  std::mutex lock;
  std::vector<std::string> failed;
  int made = 0;
  for (int round = 0; round < kRounds; ++round) {
    kept.push_back(std::make_unique<StubInstall>());
    const std::string prefix = system.path(fmt::format("prefix-{}", round));
    std::vector<std::thread> installs;
    for (int i = 0; i < kAtOnce; ++i) {
      installs.emplace_back([&, i] {
        StubInstall own;
        const bool keep = i == 0;
        const Ran ran =
            keep ? InstallRecorded(kept.back()->dir(), prefix) : Install(own.dir(), prefix);
        std::lock_guard guard(lock);
        ++made;
        if (ran.status != 0) failed.push_back(ran.output);
      });
    }
    for (auto& t : installs) t.join();
    ASSERT_TRUE(TakeRecord(kept.back()->dir(), prefix, records.dir()));
  }
  EXPECT_EQ(failed.size(), 0u) << failed.size() << " of " << made << " failed; the first:\n"
                               << (failed.empty() ? "" : failed.front());
  std::cerr << "note: " << made << " installs from this build, " << kAtOnce << " at once: "
            << failed.size() << " failed\n";

  Ran removed = Uninstall(records.dir());
  ASSERT_EQ(removed.status, 0) << removed.output;
  for (const auto& stage : kept) {
    EXPECT_EQ(FilesBelow(stage->dir(), {stage->engine(), stage->path("platterly.sha256")}),
              std::vector<std::string>{})
        << removed.output;
  }
  EXPECT_TRUE(fs::is_empty(records.path("install-records")));
}

// A build folder where installs were made before each kept a record of its
// own: CMake's manifest with the record of its DESTDIR beside it is
// removed as before; CMake's manifest alone, which the install keeps
// writing, is not read.
TEST(Installed, UninstallReadsAnInstallOfTheEarlierRecords) {
  StubInstall stage, system, records;
  const std::string prefix = system.path("prefix");
  ASSERT_TRUE(InstallKeepingRecords(stage.dir(), prefix, records.dir()));
  const std::string record = FilesBelow(records.path("install-records")).at(0);
  std::string text = Read(record);
  fs::remove(record);
  testing::WriteFile(records.path("install_destdir_helper.txt"), stage.dir(), 0644);
  testing::WriteFile(records.path("install_manifest_helper.txt"), text.substr(text.find('\n') + 1),
                     0644);
  testing::WriteFile(records.path("install_manifest.txt"), prefix + "/bin/platterly\n", 0644);

  Ran removed = Uninstall(records.dir());
  ASSERT_EQ(removed.status, 0) << removed.output;
  EXPECT_EQ(FilesBelow(stage.dir(), {stage.engine(), stage.path("platterly.sha256")}),
            std::vector<std::string>{})
      << removed.output;
  EXPECT_EQ(FilesBelow(records.dir(), {records.engine(), records.path("platterly.sha256")}),
            std::vector<std::string>{records.path("install_manifest.txt")});
}

// Installed into the system on a machine that systemd does not run (as this
// container, or an image being built), the socket may still be enabled: a
// link in sockets.target.wants. Uninstall disables it there too.
TEST(Installed, UninstallOfASystemInstallDisablesTheSocketAlsoWithoutSystemd) {
  REQUIRE(::geteuid() == 0, "needs root");
  REQUIRE(Have("/usr/bin/systemctl"), "systemctl is missing (systemd)");
  MachineLock lock;
  ASSERT_TRUE(lock.held());
  const std::string units = "/usr/lib/systemd/system/io.platterly.Platterly.Helper";
  const std::string policy = "/usr/share/polkit-1/actions/io.platterly.Platterly.policy";
  const std::string wanted = "/etc/systemd/system/sockets.target.wants/io.platterly.Platterly.Helper.socket";
  REQUIRE(!fs::exists(units + ".socket") && !fs::exists(units + ".service") && !fs::exists(policy),
          "the helper is installed on this machine; this test would replace it");
  // Whatever happens below, the machine is left as it was.
  struct Restore {
    std::vector<std::string> paths;
    std::string wants = "/etc/systemd/system/sockets.target.wants";
    bool had_wants = fs::exists(wants);
    ~Restore() {
      std::error_code ec;
      for (const auto& p : paths) fs::remove(p, ec);
      if (!had_wants && fs::is_empty(wants, ec)) fs::remove(wants, ec);
    }
  } restore{{units + ".socket", units + ".service", policy, wanted}};

  StubInstall system, records;
  const std::string prefix = system.path("prefix");
  ASSERT_TRUE(InstallKeepingRecords("", prefix, records.dir()));
  ASSERT_TRUE(fs::exists(units + ".socket"));
  if (!fs::is_directory("/run/systemd/system")) {
    Ran enabled = RunProgram({"systemctl", "enable", "io.platterly.Platterly.Helper.socket"});
    ASSERT_EQ(enabled.status, 0) << enabled.output;
  }
  ASSERT_TRUE(fs::is_symlink(wanted));

  Ran removed = Uninstall(records.dir());
  ASSERT_EQ(removed.status, 0) << removed.output;
  EXPECT_FALSE(fs::is_symlink(wanted)) << removed.output;
  for (const std::string& gone : {units + ".socket", units + ".service", policy,
                                  prefix + "/bin/platterly", prefix + "/lib/platterly"}) {
    EXPECT_FALSE(fs::exists(gone) || fs::is_symlink(gone)) << gone;
  }
}


// --- Authorizations that wait for a person --------------------------------------

// The accounts that leave password dialogs unanswered below, by uid.
const std::vector<std::pair<uid_t, std::string>> kDialogAccounts = {
    {2, "bin"}, {3, "sys"}, {5, "games"}, {6, "man"},
    {7, "lp"},  {8, "mail"}, {9, "news"}, {10, "uucp"}};

// A rule that grants nobody the reading action, as to the active user, and
// asks an administrator's password of those accounts for changing a disk.
std::string OthersAskedForAPassword() {
  std::string names;
  for (const auto& [uid, name] : kDialogAccounts) names += (names.empty() ? "\"" : ", \"") + name + "\"";
  return "polkit.addRule(function(action, subject) {\n"
         "  if (action.id == \"io.platterly.Platterly.read-disks\" && subject.user == \"nobody\")\n"
         "    return polkit.Result.YES;\n"
         "  if (action.id == \"io.platterly.Platterly.change-disks\" &&\n"
         "      [" + names + "].indexOf(subject.user) >= 0)\n"
         "    return polkit.Result.AUTH_ADMIN;\n"
         "});\n";
}

// A password dialog nobody answers: a caller of uid asks on a connection of
// its own (to the bed's helper, or the one at socket) for a run of words,
// once polkit's own text agent (pkttyagent) is registered on the bed's bus
// for that very process, with a terminal of its own that nobody types into.
// The object ends the agent and then the caller, which hangs up.
class UnansweredDialog {
 public:
  UnansweredDialog(PolkitBed& bed, uid_t uid, const std::vector<std::string>& words,
                   const std::string& socket = "") {
    int connected[2], go[2], answer[2];
    if (::pipe2(connected, O_CLOEXEC) != 0 || ::pipe2(go, O_CLOEXEC) != 0 ||
        ::pipe2(answer, O_CLOEXEC) != 0) {
      return;
    }
    caller_ = std::make_unique<testing::UntilReleased>(
        [&](int release_fd) -> std::int64_t {
          if (!testing::BecomeUser(uid)) return -1;
          Client c(socket.empty() ? bed.socket() : socket);
          const pid_t self = ::getpid();
          if (!c.connected() || ::write(connected[1], &self, sizeof self) != sizeof self) return -1;
          char x;
          if (::read(go[0], &x, 1) != 1) return -1;
          c.Send(RunRequest{words});
          // Until it is let go, passing on what comes: 0 when nothing came.
          bool answered = false;
          while (true) {
            struct pollfd p = {release_fd, POLLIN, 0};
            if (::poll(&p, 1, 0) != 0) break;
            if (auto m = c.Next(100ms)) {
              const std::string line = EncodeMessage(*m);
              [[maybe_unused]] ssize_t n = ::write(answer[1], line.data(), line.size());
              answered = true;
            } else {
              std::this_thread::sleep_for(10ms);
            }
          }
          return answered ? 1 : 0;
        },
        std::vector<int>{connected[1], go[0], answer[1]});
    ::close(connected[1]);
    ::close(go[0]);
    ::close(answer[1]);
    go_ = go[1];
    answer_ = answer[0];
    pid_t caller = -1;
    const bool caller_connected = ::read(connected[0], &caller, sizeof caller) == sizeof caller;
    ::close(connected[0]);
    if (!caller_connected) return;

    terminal_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (terminal_ < 0 || ::grantpt(terminal_) != 0 || ::unlockpt(terminal_) != 0) return;
    const std::string tty = ::ptsname(terminal_);
    int registered[2];
    if (::pipe2(registered, O_CLOEXEC) != 0) return;
    const std::string bus = "unix:path=" + bed.stage.path("system_bus_socket");
    const std::string process = std::to_string(caller);
    agent_ = ::fork();
    if (agent_ == 0) {
      // A session of its own, whose controlling terminal is the one opened
      // first: the agent asks for the password there.
      ::setsid();
      int fd = ::open(tty.c_str(), O_RDWR);
      if (fd < 0) ::_exit(127);
      ::dup2(fd, 0);
      ::dup2(fd, 1);
      ::dup2(fd, 2);
      ::dup2(registered[1], 3);
      ::setenv("DBUS_SYSTEM_BUS_ADDRESS", bus.c_str(), 1);
      ::execl("/usr/bin/pkttyagent", "pkttyagent", "--process", process.c_str(), "--notify-fd",
              "3", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(registered[1]);
    struct pollfd p = {registered[0], POLLIN, 0};
    char byte;
    const bool agent_ready =
        ::poll(&p, 1, static_cast<int>(testing::kComesOrNever.count())) == 1 &&
        ::read(registered[0], &byte, 1) == 0;
    ::close(registered[0]);
    if (!agent_ready) return;
    ready_ = ::write(go_, "g", 1) == 1;
  }
  ~UnansweredDialog() {
    if (agent_ > 0) {
      ::kill(-agent_, SIGTERM);  // the agent and its PAM helper
      ::waitpid(agent_, nullptr, 0);
    }
    if (terminal_ >= 0) ::close(terminal_);
    if (go_ >= 0) ::close(go_);
    caller_.reset();
    if (answer_ >= 0) ::close(answer_);
  }
  UnansweredDialog(const UnansweredDialog&) = delete;
  UnansweredDialog& operator=(const UnansweredDialog&) = delete;

  // Whether the agent was registered and the caller asked.
  bool ready() const { return ready_; }
  // Whether the agent shows the question for action within the timeout.
  bool Shown(std::string_view action, std::chrono::milliseconds timeout = testing::kComesOrNever) {
    const std::string wanted = "AUTHENTICATING FOR " + std::string(action);
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (said_.find(wanted) == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      struct pollfd p = {terminal_, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) != 1) return false;
      char buf[1024];
      const ssize_t n = ::read(terminal_, buf, sizeof buf);
      if (n <= 0) return false;
      said_.append(buf, static_cast<std::size_t>(n));
    }
    return true;
  }
  const std::string& said() const { return said_; }
  // The first message the caller got, within the timeout.
  std::optional<Message> Answer(std::chrono::milliseconds timeout) {
    struct pollfd p = {answer_, POLLIN, 0};
    std::string line;
    char c;
    while (::poll(&p, 1, static_cast<int>(timeout.count())) == 1 && ::read(answer_, &c, 1) == 1 &&
           c != '\n') {
      line += c;
    }
    auto message = ParseMessage(line);
    return message ? std::optional<Message>(*message) : std::nullopt;
  }
  // Lets the caller go, which hangs up: true when no answer had come to it.
  bool Release() { return caller_ && caller_->Stop() == 0; }

 private:
  std::unique_ptr<testing::UntilReleased> caller_;
  pid_t agent_ = -1;
  int go_ = -1, terminal_ = -1, answer_ = -1;
  bool ready_ = false;
  std::string said_;
};

// Two wipes of each of the first accounts of kDialogAccounts, whose dialogs
// nobody answers, each shown. Call through ASSERT_NO_FATAL_FAILURE.
void OpenDialogs(PolkitBed& bed, std::size_t accounts,
                 std::vector<std::unique_ptr<UnansweredDialog>>& dialogs) {
  for (std::size_t a = 0; a < accounts; ++a) {
    for (int i = 0; i < 2; ++i) {
      dialogs.push_back(std::make_unique<UnansweredDialog>(bed, kDialogAccounts[a].first,
                                                           kWipe.arguments));
      ASSERT_TRUE(dialogs.back()->ready()) << kDialogAccounts[a].second;
    }
  }
  for (auto& dialog : dialogs) {
    ASSERT_TRUE(dialog->Shown(kChangeAction)) << dialog->said() << bed.Log("polkitd");
  }
}

// Lets the dialogs' callers go: how many had had no answer.
int Unanswered(std::vector<std::unique_ptr<UnansweredDialog>>& dialogs) {
  int unanswered = 0;
  for (auto& dialog : dialogs) unanswered += dialog->Release() ? 1 : 0;
  return unanswered;
}

// Four accounts each leave two password dialogs unanswered (polkit's text
// agent, registered for each of their callers, asking on a terminal nobody
// types into). Those eight questions wait for a person; the active user's
// reports are still answered, and the dialogs stay open. Were the questions
// still counted among those asked at once, they would fill them, and a
// report would wait for a dialog's 5 minutes: each is answered within
// kAnsweredWithin.
TEST(Installed, PasswordDialogsLeftUnansweredHoldUpNoOtherAccount) {
  REQUIRE_POLKIT_BED();
  REQUIRE(Have("/usr/bin/pkttyagent"), "/usr/bin/pkttyagent is missing (polkitd)");
  PolkitBed bed;
  ASSERT_NO_FATAL_FAILURE(bed.Start(OthersAskedForAPassword()));
  ASSERT_NO_FATAL_FAILURE(InstallStubEngine(bed));
  const std::vector<Request> reports = {RunRequest{{"info", "--json", "sda"}}};
  Report("no attack, for 5 s", testing::AskAgainAndAgain(bed.socket(), 65534, 5s, reports));

  std::vector<std::unique_ptr<UnansweredDialog>> dialogs;
  ASSERT_NO_FATAL_FAILURE(OpenDialogs(bed, 4, dialogs));
  testing::Answered got =
      testing::AskAgainAndAgain(bed.socket(), 65534, 10s, reports, 10, kAnsweredWithin);
  EXPECT_EQ(Unanswered(dialogs), 8) << "the dialogs were still waiting for a person";
  EXPECT_EQ(got.answered, got.asked) << bed.Log("activate");
  EXPECT_GE(got.answered, 10);
  Report("4 accounts each leaving 2 password dialogs unanswered, for 10 s", got);
}

// The active user is refused a changing command six times (polkit says no
// at once): the next such request waits out the refusals, but a report of
// the same user is not held back by them. A report held back would wait
// with the wipes, about 16 s after the sixth refusal: as long as a busy
// machine has been seen to stall one request (15 s), so that no bound on
// the report's own time tells the two apart. It is timed against the same
// report of daemon, asked at the same moment, which no refusal holds back
// and a stall holds up as much: nobody's may take 8 s longer at most. Both
// are printed beside the same before the refusals.
TEST(Installed, RefusalsOfOneActionDelayNoOtherAction) {
  REQUIRE_POLKIT_BED();
  PolkitBed bed;
  ASSERT_NO_FATAL_FAILURE(bed.Start(kNobodyAndDaemonRead));
  ASSERT_NO_FATAL_FAILURE(InstallStubEngine(bed));
  struct Timed {
    std::vector<Message> messages;
    std::chrono::milliseconds took;
  };
  auto timed = [&](uid_t uid, const Request& request) {
    const auto began = std::chrono::steady_clock::now();
    Timed t{Ask(uid, bed.socket(), request), {}};
    t.took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - began);
    return t;
  };
  // nobody's info and daemon's at the same moment, each ending well.
  const RunRequest info{{"info", "--json", "sda"}};
  auto side_by_side = [&] {
    Timed daemon;
    std::thread other([&] { daemon = timed(1, info); });
    Timed nobody = timed(65534, info);
    other.join();
    for (const Timed* t : {&nobody, &daemon}) {
      EXPECT_EQ(t->messages.empty() ? Message(Finished{-1}) : t->messages.back(),
                Message(Finished{0}))
          << bed.Log("activate");
    }
    return std::pair{nobody.took, daemon.took};
  };
  const auto [nobody_before, daemon_before] = side_by_side();

  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(timed(65534, kWipe).messages,
              std::vector<Message>{RunReply{"Rejected: not authorized"}})
        << i;
  }
  const auto sixth = std::chrono::steady_clock::now();
  const auto [nobody_after, daemon_after] = side_by_side();
  EXPECT_LE(nobody_after, daemon_after + 8s)
      << "nobody's report waited out the refusals of its wipes";
  const Timed seventh = timed(65534, kWipe);
  EXPECT_EQ(seventh.messages, std::vector<Message>{RunReply{"Rejected: not authorized"}});
  // 0.5 s after the first refusal, doubling: 16 s after the sixth.
  EXPECT_GE(std::chrono::steady_clock::now() - sixth, 15500ms)
      << "a flood of refusals of one action is still held back";
  std::cerr << "note: before any refusal, nobody's info was answered in "
            << nobody_before.count() << " ms and daemon's in " << daemon_before.count()
            << " ms; after six refused wipe runs of nobody, nobody's in " << nobody_after.count()
            << " ms and daemon's in " << daemon_after.count()
            << " ms, and a seventh wipe refused after " << seventh.took.count() << " ms\n";
}

// Eight accounts each leave two password dialogs unanswered and keep six
// more requests waiting behind them, each on a connection of its own (and
// a new one as soon as the helper closes one): every place the helper has
// for callers but root is taken by a request that waits for its own
// account. The active user still connects, and its reports are read, each
// within kAnsweredWithin: a caller locked out would be refused a place, or
// wait behind the dialogs for the 5 minutes they are given.
TEST(Installed, RequestsWaitingBehindTheirOwnUnansweredDialogsLockOutNoOne) {
  REQUIRE_POLKIT_BED();
  REQUIRE(Have("/usr/bin/pkttyagent"), "/usr/bin/pkttyagent is missing (polkitd)");
  PolkitBed bed;
  ASSERT_NO_FATAL_FAILURE(bed.Start(OthersAskedForAPassword()));
  ASSERT_NO_FATAL_FAILURE(InstallStubEngine(bed));
  const std::vector<Request> reports = {RunRequest{{"info", "--json", "sda"}}};
  Report("no attack, for 5 s", testing::AskAgainAndAgain(bed.socket(), 65534, 5s, reports));
  std::vector<std::unique_ptr<UnansweredDialog>> dialogs;
  ASSERT_NO_FATAL_FAILURE(OpenDialogs(bed, kDialogAccounts.size(), dialogs));
  std::vector<std::unique_ptr<testing::Squatters>> behind;
  for (const auto& [uid, name] : kDialogAccounts) {
    behind.push_back(std::make_unique<testing::Squatters>(testing::Squatters::Options{
        .socket = bed.socket(),
        .count = kMaxConnectionsPerUser - 2,
        .run_as = uid,
        .ask = kWipe}));
  }
  std::this_thread::sleep_for(1s);
  testing::Answered got =
      testing::AskAgainAndAgain(bed.socket(), 65534, 10s, reports, 10, kAnsweredWithin);
  std::int64_t reopened = 0;
  for (auto& b : behind) reopened += b->Stop();
  EXPECT_EQ(Unanswered(dialogs), 16) << "the dialogs were still waiting for a person";
  EXPECT_EQ(got.answered, got.asked) << bed.Log("activate");
  EXPECT_GE(got.answered, 10);
  Report("8 accounts each leaving 2 password dialogs unanswered and 6 requests waiting behind "
         "them, for 10 s",
         got);
  std::cerr << "note: the requests waiting behind the dialogs lost their places " << reopened
            << " times\n";
}

// The installed helper program with a time limit of 3 s on its questions
// (--authorization-timeout; the unit leaves it at 5 minutes), in --listen
// mode beside the bed's own, on the bed's polkit: the question of a
// password dialog nobody answers is withdrawn at the limit (pkcheck
// stopped), and the caller is refused with a reason that says so: no
// sooner, and within a minute (without the limit, it would be 5 minutes).
TEST(Installed, APasswordDialogNobodyAnswersIsRefusedAtTheTimeLimit) {
  REQUIRE_POLKIT_BED();
  REQUIRE(Have("/usr/bin/pkttyagent"), "/usr/bin/pkttyagent is missing (polkitd)");
  PolkitBed bed;
  ASSERT_NO_FATAL_FAILURE(bed.Start(OthersAskedForAPassword()));
  ASSERT_NO_FATAL_FAILURE(InstallStubEngine(bed));
  const std::string socket = bed.stage.path("limited.sock");
  // The installed program under its unit's confinement, listening itself
  // with a shorter time limit.
  Background limited(bed.ConfinedHelper({"--listen", socket, "--authorization-timeout", "3s"}),
                     {{"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + bed.stage.path("system_bus_socket")}},
                     bed.stage.path("limited.log"));
  ASSERT_TRUE(WaitUntil([&] { return fs::exists(socket); })) << bed.Log("limited");
  ASSERT_EQ(bed.DiffersFromUnit(limited.pid()), "") << "the helper does not run as its unit confines it";

  UnansweredDialog dialog(bed, 2, kWipe.arguments, socket);
  ASSERT_TRUE(dialog.ready());
  const auto asked = std::chrono::steady_clock::now();
  ASSERT_TRUE(dialog.Shown(kChangeAction)) << dialog.said() << bed.Log("polkitd");
  auto answer = dialog.Answer(90s);
  const auto took = std::chrono::steady_clock::now() - asked;
  EXPECT_EQ(answer, Message(RunReply{"Rejected: the authentication was not answered within 3s"}))
      << bed.Log("limited");
  EXPECT_GE(took, 2900ms);
  EXPECT_LT(took, 60s);
  EXPECT_NE(bed.Log("limited").find("refused io.platterly.Platterly.change-disks by polkit (no "
                                    "answer within 3s)"),
            std::string::npos)
      << bed.Log("limited");
  std::cerr << "note: a password dialog nobody answered was refused after "
            << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
            << " ms with a time limit of 3 s\n";
}

// Groups as setpriv takes them: "4242,4243".
std::string List(const std::vector<gid_t>& groups) {
  std::string list;
  for (gid_t g : groups) list += (list.empty() ? "" : ",") + std::to_string(g);
  return list;
}

// The installed helper program, confined as its unit says, in --listen mode
// beside the bed's own, where /proc is mounted as hardening guides have it
// (in a mount namespace of its own, so the machine's /proc is left as it
// is), for each way of hiding processes:
// - hidepid=invisible with gid= a group whose members see every process:
//   outside that group the helper cannot see its callers' processes, and
//   says so, and what to change for itself and for polkit, to the caller
//   and in its log. Given the group, as the reason says, it takes them; but
//   polkit's daemon, which runs as user polkitd, reads the caller's process
//   too: where its /proc hides it, the helper says that and what to change;
//   with polkitd in the group as well (its own /etc/group in its
//   namespace), the caller is served.
// - hidepid=ptraceable,gid=: the group lets no one see, so the helper in it
//   is told the whole way, polkit's part and another mode included. A
//   helper that may trace (CAP_SYS_PTRACE, beyond its unit) sees callers,
//   and polkit's daemon, in the group too, still does not: that reason says
//   so and what to change.
TEST(Installed, ACallerProcHidesFromTheHelperIsToldWhyAndWhatToChange) {
  REQUIRE_POLKIT_BED();
  REQUIRE(Have("/usr/bin/unshare"), "/usr/bin/unshare is missing (util-linux)");
  PolkitBed bed;
  ASSERT_NO_FATAL_FAILURE(bed.Start(kNobodyReads));
  ASSERT_NO_FATAL_FAILURE(InstallStubEngine(bed));
  testing::WriteFile(bed.stage.path("group"),
                     Read("/etc/group") + "platterly-test:x:4242:polkitd\n", 0644);
  const RunRequest read{{"info", "--json", "sda"}};
  const std::string polkit_in_group = "mount --bind " + bed.stage.path("group") + " /etc/group";
  const std::string by_group =
      "give group 4242 to the helper's service (SupplementaryGroups=4242 in "
      "io.platterly.Platterly.Helper.service) and to polkit, which must see the caller too (put "
      "user polkitd in group 4242 and restart polkit)";
  struct Mode {
    std::string options;
    // The helper that /proc hides callers from: its groups, and what it
    // tells after "is hidden from the helper: ".
    std::vector<gid_t> hidden_groups;
    std::string hidden;
    // The helper that sees them: its groups and the capabilities it gets
    // beyond its unit's.
    std::vector<gid_t> seeing_groups;
    std::vector<int> seeing_capabilities;
    // polkit's daemon that /proc hides callers from: whether it is in group
    // 4242; what the seeing helper tells after "Rejected: the
    // authorization could not be checked: ".
    bool polkit_hidden_in_group;
    std::string polkit_hidden;
    // Whether polkit's daemon in the group sees callers.
    bool polkit_in_group_sees;
  };
  const Mode modes[] = {
      {"hidepid=invisible,gid=4242",
       {},
       "/proc is mounted with hidepid=invisible,gid=4242, which hides the caller's process from "
       "the helper (its service may not trace other processes and is not in group 4242); mount "
       "/proc without hidepid, or " + by_group,
       {4242},
       {},
       false,
       "/proc is mounted with hidepid=invisible,gid=4242, which hides the caller's process from "
       "polkit (its daemon runs as user polkitd, which may not trace other processes and is not "
       "in group 4242); mount /proc without hidepid, or put user polkitd in group 4242 and "
       "restart polkit",
       true},
      {"hidepid=ptraceable,gid=4242",
       {4242},
       "/proc is mounted with hidepid=ptraceable,gid=4242, which hides the caller's process from "
       "the helper (its service may not trace other processes, and hidepid=ptraceable lets no "
       "group see more); mount /proc without hidepid, or with hidepid=invisible,gid=4242 "
       "instead, and " + by_group,
       {4242},
       {CAP_SYS_PTRACE},
       true,
       "/proc is mounted with hidepid=ptraceable,gid=4242, which hides the caller's process from "
       "polkit (its daemon runs as user polkitd, which may not trace other processes, and "
       "hidepid=ptraceable lets no group see more); mount /proc without hidepid, or with "
       "hidepid=invisible,gid=4242 instead, and put user polkitd in group 4242 and restart "
       "polkit",
       false},
  };

  for (const Mode& mode : modes) {
    SCOPED_TRACE(mode.options);
    // Run in a mount namespace where /proc is mounted so: "sh -c" with what
    // else to do there first, then the command after it.
    auto in_namespace = [&](const std::string& first) {
      return std::vector<std::string>{
          "unshare", "--mount", "--propagation", "private", "--", "/bin/sh", "-c",
          "mount -t proc -o " + mode.options + " proc /proc" +
              (first.empty() ? "" : " && " + first) + " && exec \"$@\"",
          "sh"};
    };
    // The helper started by the bed's bus there, given groups and
    // capabilities.
    auto helper = [&](const std::string& name, const std::vector<gid_t>& groups,
                      const std::vector<int>& capabilities) {
      std::vector<std::string> argv = in_namespace("");
      if (!groups.empty()) argv.insert(argv.end(), {"setpriv", "--groups=" + List(groups), "--"});
      for (const std::string& word :
           bed.ConfinedHelper({"--listen", bed.stage.path(name + ".sock")}, capabilities)) {
        argv.push_back(word);
      }
      auto started = std::make_unique<Background>(
          argv,
          std::map<std::string, std::string>{
              {"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + bed.stage.path("system_bus_socket")}},
          bed.stage.path(name + ".log"));
      EXPECT_TRUE(WaitUntil([&] { return fs::exists(bed.stage.path(name + ".sock")); }))
          << bed.Log(name);
      EXPECT_EQ(bed.DiffersFromUnit(started->pid(), capabilities), "")
          << "the helper does not run as its unit (and what it is given) confines it";
      return started;
    };
    const std::string mode_name = mode.options.substr(8, mode.options.find(',') - 8);

    {
      SCOPED_TRACE("the helper hidden from");
      const std::string name = mode_name + "-hidden";
      auto hidden = helper(name, mode.hidden_groups, {});
      const std::string said = "is hidden from the helper: " + mode.hidden + " (open /proc/";
      for (uid_t uid : {uid_t{65534}, uid_t{0}}) {
        SCOPED_TRACE(uid);
        auto got = Ask(uid, bed.stage.path(name + ".sock"), VersionRequest{});
        ASSERT_EQ(got.size(), 1u) << bed.Log(name);
        const auto* refused = std::get_if<RunReply>(&got[0]);
        ASSERT_TRUE(refused != nullptr && refused->error) << EncodeMessage(got[0]);
        EXPECT_TRUE(refused->error->starts_with(
            "The Platterly helper cannot tell who is calling: peer process "))
            << *refused->error;
        EXPECT_NE(refused->error->find(fmt::format("(uid {}) {}", uid, said)), std::string::npos)
            << *refused->error;
        EXPECT_TRUE(refused->error->ends_with("/stat: no such file or directory)."))
            << *refused->error;
        std::cerr << "note: " << mode.options << ", the helper in groups {"
                  << List(mode.hidden_groups) << "} answered uid " << uid << ": "
                  << *refused->error << "\n";
      }
      EXPECT_NE(bed.Log(name).find("connection refused: peer process "), std::string::npos)
          << bed.Log(name);
      EXPECT_NE(bed.Log(name).find(said), std::string::npos) << bed.Log(name);
    }

    const std::string name = mode_name + "-seeing";
    auto seeing = helper(name, mode.seeing_groups, mode.seeing_capabilities);
    const std::string socket = bed.stage.path(name + ".sock");
    for (uid_t uid : {uid_t{65534}, uid_t{0}}) {
      EXPECT_EQ(Ask(uid, socket, VersionRequest{}), std::vector<Message>{VersionReply{"9"}})
          << uid << bed.Log(name);
    }

    {
      SCOPED_TRACE("polkit's daemon hidden from");
      ASSERT_NO_FATAL_FAILURE(
          bed.StartPolkit(in_namespace(mode.polkit_hidden_in_group ? polkit_in_group : "")));
      const std::string reason = "the authorization could not be checked: " + mode.polkit_hidden;
      auto got = Ask(65534, socket, read);
      EXPECT_EQ(got, std::vector<Message>{RunReply{"Rejected: " + reason}})
          << bed.Log(name) << bed.Log("polkitd");
      if (!got.empty()) {
        if (const auto* reply = std::get_if<RunReply>(&got[0]); reply != nullptr && reply->error) {
          std::cerr << "note: " << mode.options << ", polkitd"
                    << (mode.polkit_hidden_in_group ? " in group 4242" : "")
                    << ": the helper that sees answered nobody's run: " << *reply->error << "\n";
        }
      }
      // The log has polkit's own words beside it.
      const std::string log = bed.Log(name);
      const std::size_t at =
          log.find("refused io.platterly.Platterly.read-disks by polkit (status ");
      ASSERT_NE(at, std::string::npos) << log;
      const std::size_t begins = log.rfind('\n', at) + 1;  // npos + 1: the first line
      const std::string line = log.substr(begins, log.find('\n', at) - begins);
      EXPECT_NE(line.find("/status"), std::string::npos) << line;
      EXPECT_TRUE(line.ends_with("; " + mode.polkit_hidden)) << line;
      std::cerr << "note: its log: " << line << "\n";
      // Root is not asked about, and is served.
      auto root = Ask(0, socket, read);
      ASSERT_FALSE(root.empty());
      EXPECT_EQ(root.back(), Message(Finished{0})) << bed.Log(name);
    }

    if (mode.polkit_in_group_sees) {
      SCOPED_TRACE("the helper and polkit's daemon in the group");
      ASSERT_NO_FATAL_FAILURE(bed.StartPolkit(in_namespace(polkit_in_group)));
      auto got = Ask(65534, socket, read);
      ASSERT_FALSE(got.empty());
      EXPECT_EQ(got.front(), Message(RunReply{})) << bed.Log(name) << bed.Log("polkitd");
      EXPECT_EQ(got.back(), Message(Finished{0})) << bed.Log(name);
    }
  }
}

}  // namespace
}  // namespace platterly::helper
