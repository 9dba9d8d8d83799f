// Shared pieces of the helper's tests: a temporary folder with the stub
// engine (testdata/helper/engine-stub.sh) installed as "platterly" with its
// recorded digest, a connection that records what a session sends, and the
// root requirement (skipped on a developer's machine, a failure under CI).
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <memory>
#include <thread>
#include <optional>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "helper/authorizer.h"
#include "helper/engine.h"
#include "helper/session.h"

namespace platterly::helper {

// Messages printed as their wire lines in test failures.
inline void PrintTo(const RunReply& m, std::ostream* os) { *os << EncodeMessage(m); }
inline void PrintTo(const VersionReply& m, std::ostream* os) { *os << EncodeMessage(m); }
inline void PrintTo(const Receive& m, std::ostream* os) { *os << EncodeMessage(m); }
inline void PrintTo(const Finished& m, std::ostream* os) { *os << EncodeMessage(m); }

}  // namespace platterly::helper

namespace platterly::helper::testing {

// How long the tests wait for what comes at once or never does (an answer,
// a file, the end of a connection, an engine): far beyond the 15 s a busy
// machine has been seen to stall one request, so that only a fault runs
// such a wait out.
inline constexpr std::chrono::milliseconds kComesOrNever = std::chrono::seconds(60);

// How long this process was held up while the object lived: a thread that
// wakes every 10 ms keeps its longest gap beyond that. A bound on how long
// something done in this process took may grant it that much more, since
// what held the process up held up both: a stall, not the code, then made
// it late.
class StallMeter {
 public:
  StallMeter()
      : thread_([this] {
          auto last = std::chrono::steady_clock::now();
          while (!stop_) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            const auto now = std::chrono::steady_clock::now();
            const auto gap = std::chrono::duration_cast<std::chrono::milliseconds>(now - last) -
                             std::chrono::milliseconds(10);
            if (gap.count() > longest_) longest_ = gap.count();
            last = now;
          }
        }) {}
  ~StallMeter() {
    stop_ = true;
    thread_.join();
  }
  StallMeter(const StallMeter&) = delete;
  StallMeter& operator=(const StallMeter&) = delete;

  std::chrono::milliseconds Longest() const { return std::chrono::milliseconds(longest_.load()); }

 private:
  std::atomic<bool> stop_ = false;
  std::atomic<std::int64_t> longest_ = 0;
  std::thread thread_;
};

inline bool UnderCI() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::string_view(ci) == "true";
}

#define HELPER_REQUIRE_ROOT()                                               \
  do {                                                                      \
    if (::geteuid() != 0) {                                                 \
      if (::platterly::helper::testing::UnderCI()) FAIL() << "needs root";  \
      GTEST_SKIP() << "needs root";                                         \
    }                                                                       \
  } while (0)

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void WriteFile(const std::string& path, const std::string& text, mode_t mode) {
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
  }
  ::chmod(path.c_str(), mode);
}

inline std::string DigestOf(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  auto digest = Sha256OfFile(fd);
  ::close(fd);
  return digest ? *digest : std::string();
}

// The stub engine (testdata/helper/engine-stub.sh), leaving its traces in
// dir.
inline std::string StubEngineText(const std::string& dir) {
  std::string stub = ReadFile(std::string(PLATTERLY_TESTDATA) + "/helper/engine-stub.sh");
  for (auto at = stub.find("@DIR@"); at != std::string::npos; at = stub.find("@DIR@", at)) {
    stub.replace(at, 5, dir);
  }
  return stub;
}

// A folder with the stub engine and its digest, removed at the end.
class StubInstall {
 public:
  StubInstall() {
    std::string tmpl = std::filesystem::temp_directory_path().string() + "/helper-test-XXXXXX";
    if (::mkdtemp(tmpl.data()) == nullptr) return;
    char* real = ::realpath(tmpl.c_str(), nullptr);
    dir_ = real;
    std::free(real);
    ::chmod(dir_.c_str(), 0755);
    WriteFile(engine(), StubEngineText(dir_), 0755);
    WriteFile(dir_ + "/platterly.sha256", DigestOf(engine()) + "  platterly\n", 0644);
  }
  ~StubInstall() {
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }
  StubInstall(const StubInstall&) = delete;
  StubInstall& operator=(const StubInstall&) = delete;

  const std::string& dir() const { return dir_; }
  std::string engine() const { return dir_ + "/platterly"; }
  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  bool Exists(const std::string& name) const { return std::filesystem::exists(path(name)); }
  std::string Read(const std::string& name) const { return ReadFile(path(name)); }

  // Waits up to timeout for a file to appear.
  bool WaitFor(const std::string& name, std::chrono::milliseconds timeout = kComesOrNever) const {
    auto end = std::chrono::steady_clock::now() + timeout;
    while (!Exists(name)) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }

 private:
  std::string dir_;
};

// A caller of uid, or of a subordinate uid of owner's, as the helper's
// bounds count it.
inline Caller CallerOf(uid_t uid, std::optional<uid_t> owner = std::nullopt) {
  Caller caller;
  caller.uid = uid;
  caller.owner = owner;
  return caller;
}

// The test process as a caller.
inline Caller Self() { return IdentifyCaller(::getpid(), ::geteuid(), ::getegid()).value(); }

// Answers every authorization from a function (by default: allowed) and
// records the actions asked about.
class FakeAuthorizer : public Authorizer {
 public:
  std::function<Decision(Action)> answer = [](Action) { return Decision{true, {}}; };

  Decision Authorize(const Caller&, Action action, int, std::chrono::nanoseconds,
                     const HeldBack&) override {
    std::lock_guard guard(lock_);
    asked_.push_back(action);
    return answer(action);
  }
  std::vector<Action> Asked() {
    std::lock_guard guard(lock_);
    return asked_;
  }

 private:
  std::mutex lock_;
  std::vector<Action> asked_;
};

// Records every message a session sends.
class RecordingConnection : public ClientConnection {
 public:
  void Send(const Message& message) override {
    std::lock_guard guard(lock_);
    messages_.push_back(message);
    changed_.notify_all();
  }

  std::vector<Message> Messages() {
    std::lock_guard guard(lock_);
    return messages_;
  }

  // Waits until n messages have arrived (or the timeout passes) and returns
  // them all.
  std::vector<Message> WaitFor(std::size_t n, std::chrono::milliseconds timeout = kComesOrNever) {
    std::unique_lock guard(lock_);
    changed_.wait_for(guard, timeout, [&] { return messages_.size() >= n; });
    return messages_;
  }

  // Waits for the finished message and returns everything up to it.
  std::vector<Message> WaitForFinished(std::chrono::milliseconds timeout = kComesOrNever) {
    std::unique_lock guard(lock_);
    changed_.wait_for(guard, timeout, [&] {
      return !messages_.empty() && std::holds_alternative<Finished>(messages_.back());
    });
    return messages_;
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<Message> messages_;
};

// A connection to the helper's socket, or -1.
inline int ConnectTo(const std::string& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  struct sockaddr_un address {};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  if (::connect(fd, reinterpret_cast<struct sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// The app's end of one connection.
class Client {
 public:
  explicit Client(const std::string& socket) : fd_(ConnectTo(socket)) {}
  // A connection made elsewhere; closed with the object.
  explicit Client(int connected_fd) : fd_(connected_fd) {}
  ~Client() { Close(); }

  bool connected() const { return fd_ >= 0; }
  void Send(const Request& request) { SendRaw(EncodeRequest(request)); }
  void SendRaw(const std::string& text) {
    [[maybe_unused]] ssize_t n = ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL);
  }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  // The next message, or none when the connection ended or nothing came in
  // time.
  std::optional<Message> Next(std::chrono::milliseconds timeout = kComesOrNever) {
    auto end = std::chrono::steady_clock::now() + timeout;
    while (true) {
      if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
        auto message = ParseMessage(std::string_view(buffer_).substr(0, nl));
        buffer_.erase(0, nl + 1);
        if (!message) ADD_FAILURE() << message.error().Message();
        return message ? std::optional<Message>(*message) : std::nullopt;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      struct pollfd p = {fd_, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
        return std::nullopt;
      }
      char buf[4096];
      ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) {
        ended_ = true;
        return std::nullopt;
      }
      buffer_.append(buf, static_cast<std::size_t>(n));
    }
  }

  // Every message up to and including finished.
  std::vector<Message> UntilFinished() {
    std::vector<Message> out;
    while (auto m = Next()) {
      out.push_back(*m);
      if (std::holds_alternative<Finished>(*m)) break;
    }
    return out;
  }

  // Whether the connection is still open, without waiting: what the helper
  // sent meanwhile is read and dropped.
  bool OpenNow() {
    char buf[65536];
    while (true) {
      const ssize_t n = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
      if (n > 0) continue;
      if (n < 0 && errno == EINTR) continue;
      return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
  }

  // True when the helper closed the connection (without sending anything)
  // within the timeout.
  bool EndedByHelper(std::chrono::milliseconds timeout = kComesOrNever) {
    auto m = Next(timeout);
    return !m && ended_;
  }

 private:
  int fd_;
  std::string buffer_;
  bool ended_ = false;
};

// Makes the calling (child) process uid, with the same gid and no
// supplementary groups; false when it could not.
inline bool BecomeUser(uid_t uid) {
  return ::setgroups(0, nullptr) == 0 && ::setresgid(uid, uid, uid) == 0 &&
         ::setresuid(uid, uid, uid) == 0;
}

// Runs body in a child process under uid (and the same gid); the body's
// result is the child's exit status.
inline int RunAs(uid_t uid, const std::function<int()>& body) {
  pid_t pid = ::fork();
  if (pid == 0) {
    if (!BecomeUser(uid)) ::_exit(250);
    ::_exit(body());
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs body on a thread of its own on which the system call nr fails with
// error: always, or when its argument at index holds value. The filter
// holds for that thread only.
struct SystemCallArgument {
  unsigned index;
  std::uint32_t value;
};
inline void WithSystemCallFailing(int nr, int error, std::optional<SystemCallArgument> argument,
                                  const std::function<void()>& body) {
  std::thread([&] {
    const auto fail = static_cast<std::uint32_t>(SECCOMP_RET_ERRNO |
                                                 (static_cast<unsigned>(error) & SECCOMP_RET_DATA));
    std::vector<struct sock_filter> filter = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<std::uint32_t>(nr), 0,
                 static_cast<std::uint8_t>(argument ? 3 : 1)),
    };
    if (argument) {
      const auto at = static_cast<std::uint32_t>(offsetof(struct seccomp_data, args) +
                                                 argument->index * sizeof(std::uint64_t));
      filter.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, at));
      filter.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, argument->value, 0, 1));
    }
    filter.push_back(BPF_STMT(BPF_RET | BPF_K, fail));
    filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    struct sock_fprog program = {static_cast<unsigned short>(filter.size()), filter.data()};
    ASSERT_EQ(::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0), 0);
    ASSERT_EQ(::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program), 0);
    body();
  }).join();
}

// The processes of a process group that have not ended (zombies do not
// count: whoever reaps them, they run no more).
inline std::vector<pid_t> LiveProcessesOfGroup(pid_t pgid) {
  std::vector<pid_t> out;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string stat = ReadFile(entry.path().string() + "/stat");
    std::size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(stat.substr(close + 1));
    char state = 0;
    pid_t ppid = 0, pgrp = 0;
    fields >> state >> ppid >> pgrp;
    if (fields && pgrp == pgid && state != 'Z' && state != 'X') out.push_back(std::stoi(name));
  }
  return out;
}

// Waits up to timeout until no process of the group runs; true then.
inline bool GroupEnds(pid_t pgid, std::chrono::milliseconds timeout) {
  auto end = std::chrono::steady_clock::now() + timeout;
  while (!LiveProcessesOfGroup(pgid).empty()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// A process that waits until the object goes (then it exits and is reaped),
// run as uid, and with the pid asked for when one is given: the kernel's
// next pid is set through /proc/sys/kernel/ns_last_pid (root only), and the
// fork is tried again when another process took that pid first. pid() is
// -1 when it could not be had.
class Waiter {
 public:
  explicit Waiter(uid_t uid = ::geteuid(), std::optional<pid_t> want = std::nullopt) {
    for (int attempt = 0; attempt < (want ? 200 : 1); ++attempt) {
      if (want) {
        std::ofstream("/proc/sys/kernel/ns_last_pid") << (*want - 1);
      }
      int release[2];
      if (::pipe2(release, O_CLOEXEC) != 0) return;
      pid_t pid = ::fork();
      if (pid == 0) {
        // Only its own pipe end: another waiter's release must not be held
        // open here.
        for (int fd = 3; fd < 1024; ++fd) {
          if (fd != release[0]) ::close(fd);
        }
        if (uid != ::geteuid() && !BecomeUser(uid)) ::_exit(250);
        char c;
        [[maybe_unused]] ssize_t n = ::read(release[0], &c, 1);
        ::_exit(0);
      }
      ::close(release[0]);
      pid_ = pid;
      release_ = release[1];
      if (!want || pid == *want) return;
      End();
    }
  }
  ~Waiter() { End(); }
  Waiter(const Waiter&) = delete;
  Waiter& operator=(const Waiter&) = delete;

  pid_t pid() const { return pid_; }
  // Lets the process exit and reaps it.
  void End() {
    if (pid_ <= 0) return;
    ::close(release_);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int release_ = -1;
};

// Connections opened by a process of another user, each asked for the
// version once, and held open (idle) until the object goes.
class HeldConnections {
 public:
  HeldConnections(const std::string& socket, uid_t uid, int count) {
    int report[2], release[2];
    if (::pipe2(report, O_CLOEXEC) != 0 || ::pipe2(release, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      // Only its own two pipe ends: another holder's release must not be
      // held open here.
      for (int fd = 3; fd < 1024; ++fd) {
        if (fd != report[1] && fd != release[0]) ::close(fd);
      }
      if (!BecomeUser(uid)) ::_exit(250);
      std::vector<std::unique_ptr<Client>> clients;
      for (int i = 0; i < count; ++i) {
        clients.push_back(std::make_unique<Client>(socket));
        clients.back()->Send(VersionRequest{});
      }
      int answered = 0;
      for (auto& c : clients) answered += c->Next().has_value() ? 1 : 0;
      [[maybe_unused]] ssize_t n = ::write(report[1], &answered, sizeof answered);
      char c;
      n = ::read(release[0], &c, 1);
      ::_exit(0);
    }
    ::close(report[1]);
    ::close(release[0]);
    release_ = release[1];
    if (::read(report[0], &answered_, sizeof answered_) != sizeof answered_) answered_ = -1;
    ::close(report[0]);
  }
  ~HeldConnections() {
    ::close(release_);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  }
  HeldConnections(const HeldConnections&) = delete;
  HeldConnections& operator=(const HeldConnections&) = delete;

  // How many of the connections were served.
  int answered() const { return answered_; }

 private:
  pid_t pid_ = -1;
  int release_ = -1;
  int answered_ = -1;
};

// How the ids of a new user namespace are mapped, given the pid of its
// first process: 0 of the namespace is its owner, and 1 to count are the
// uids (and gids) from first on. True when done.
using IdMapper = std::function<bool(pid_t)>;

// Root writes the maps itself.
inline IdMapper MapIdsAsRoot(uid_t owner, uid_t first, int count) {
  return [=](pid_t pid) {
    const std::string map = fmt::format("0 {} 1\n1 {} {}\n", owner, first, count);
    for (const char* which : {"uid_map", "gid_map"}) {
      std::ofstream out(fmt::format("/proc/{}/{}", pid, which));
      out << map;
      out.flush();
      if (!out) return false;
    }
    return true;
  };
}

// The owner maps them with newuidmap and newgidmap (package uidmap), as a
// rootless container does: /etc/subuid and /etc/subgid must give the owner
// the range.
inline IdMapper MapIdsWithNewuidmap(uid_t owner, uid_t first, int count) {
  return [=](pid_t pid) {
    for (const char* tool : {"/usr/bin/newuidmap", "/usr/bin/newgidmap"}) {
      pid_t mapper = ::fork();
      if (mapper == 0) {
        int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        if (!BecomeUser(owner)) ::_exit(250);
        const std::string target = std::to_string(pid), o = std::to_string(owner),
                          f = std::to_string(first), n = std::to_string(count);
        ::execl(tool, tool, target.c_str(), "0", o.c_str(), "1", "1", f.c_str(), n.c_str(),
                static_cast<char*>(nullptr));
        ::_exit(127);
      }
      int status = 0;
      ::waitpid(mapper, &status, 0);
      if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return false;
    }
    return true;
  };
}

// The owner maps its own uid and gid alone, as 0 of the namespace, without
// any privilege (setgroups denied first), as `unshare -U -r` and sandboxes
// such as bubblewrap do.
inline IdMapper MapOwnIdsAlone(uid_t owner) {
  return [=](pid_t pid) {
    const std::string proc = fmt::format("/proc/{}/", pid);
    const std::string map = fmt::format("0 {} 1\n", owner);
    const std::pair<std::string, std::string> writes[] = {
        {proc + "setgroups", "deny"}, {proc + "uid_map", map}, {proc + "gid_map", map}};
    pid_t mapper = ::fork();
    if (mapper == 0) {
      if (!BecomeUser(owner)) ::_exit(250);
      for (const auto& [path, text] : writes) {
        int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0 || ::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
          ::_exit(1);
        }
        ::close(fd);
      }
      ::_exit(0);
    }
    int status = 0;
    ::waitpid(mapper, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  };
}

// Runs body in a child process in a new user namespace that owner makes,
// as uid 0 of it (with the namespace's capabilities, so that it may take
// any mapped uid with seteuid), once map has mapped its ids. Returns the
// body's result as the child's exit status, or -1 when the namespace could
// not be made or mapped.
inline int InUserNamespace(uid_t owner, const IdMapper& map, const std::function<int()>& body) {
  int made[2], mapped[2];
  if (::pipe2(made, O_CLOEXEC) != 0 || ::pipe2(mapped, O_CLOEXEC) != 0) return -1;
  pid_t pid = ::fork();
  if (pid == 0) {
    char c = 0;
    // Dumpable again after the change of user, as a process the user
    // started is: its /proc files are then the user's, who may map its ids.
    if (!BecomeUser(owner) || ::prctl(PR_SET_DUMPABLE, 1) != 0 || ::unshare(CLONE_NEWUSER) != 0) {
      ::_exit(251);
    }
    if (::write(made[1], &c, 1) != 1 || ::read(mapped[0], &c, 1) != 1 || c != 1) ::_exit(252);
    if (::setresgid(0, 0, 0) != 0 || ::setresuid(0, 0, 0) != 0) ::_exit(253);
    ::_exit(body());
  }
  ::close(made[1]);
  ::close(mapped[0]);
  char c = 0;
  const bool ready = ::read(made[0], &c, 1) == 1;
  c = ready && map(pid) ? 1 : 0;
  [[maybe_unused]] ssize_t n = ::write(mapped[1], &c, 1);
  ::close(made[0]);
  ::close(mapped[1]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (c != 1 || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// Run as root, or in a user namespace as its uid 0 (InUserNamespace):
// connections as the uids first to first+count-1, each answered its
// version, then how many of them the helper has closed; 100 and above when
// that could not be done.
inline int ClosedOfConnectionsAsUids(const std::string& socket, uid_t count, uid_t first = 1) {
  std::vector<std::unique_ptr<Client>> clients;
  for (uid_t uid = first; uid < first + count; ++uid) {
    if (::setresuid(static_cast<uid_t>(-1), uid, static_cast<uid_t>(-1)) != 0) return 100;
    clients.push_back(std::make_unique<Client>(socket));
    if (::setresuid(static_cast<uid_t>(-1), 0, static_cast<uid_t>(-1)) != 0) return 101;
    clients.back()->Send(VersionRequest{});
    if (clients.back()->Next() != Message(VersionReply{"9"})) return 102;
  }
  int n = 0;
  for (auto& c : clients) n += c->EndedByHelper(std::chrono::milliseconds(200)) ? 1 : 0;
  return n;
}

// A child process that runs body until the object goes, keeping only its
// own two pipe ends and the descriptors in keep (another child's release
// must not be held open there): body gets the descriptor that reads end of
// file once it should stop, and returns a number, which Stop gives back.
class UntilReleased {
 public:
  explicit UntilReleased(const std::function<std::int64_t(int release_fd)>& body,
                         const std::vector<int>& keep = {}) {
    int report[2], release[2];
    if (::pipe2(report, O_CLOEXEC) != 0 || ::pipe2(release, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      for (int fd = 3; fd < 1024; ++fd) {
        if (fd != report[1] && fd != release[0] &&
            std::find(keep.begin(), keep.end(), fd) == keep.end()) {
          ::close(fd);
        }
      }
      const std::int64_t result = body(release[0]);
      ::_exit(::write(report[1], &result, sizeof result) == sizeof result ? 0 : 1);
    }
    ::close(report[1]);
    ::close(release[0]);
    report_ = report[0];
    release_ = release[1];
  }
  ~UntilReleased() { Stop(); }
  UntilReleased(const UntilReleased&) = delete;
  UntilReleased& operator=(const UntilReleased&) = delete;

  // Ends the process: the body's number, or -1 when it failed.
  std::int64_t Stop() {
    if (pid_ <= 0) return result_;
    ::close(release_);
    std::int64_t result = -1;
    if (::read(report_, &result, sizeof result) == sizeof result) result_ = result;
    ::close(report_);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
    return result_;
  }

 private:
  pid_t pid_ = -1;
  int report_ = -1, release_ = -1;
  std::int64_t result_ = -1;
};

// Callers that take places and hold them: a process that keeps count
// connections open, each asking for the version (or what ask says) at once
// and then idle, and opens a new one as soon as the helper closes one, until
// the object goes.
// Each connection is made as one of the uids given, in turn (with seteuid,
// so in a user namespace of the squatter's own, as posed uids too); the
// process runs as run_as, or in a user namespace (namespace_owner, map).
class Squatters {
 public:
  struct Options {
    std::string socket;
    int count = 8;
    std::vector<uid_t> uids = {};  // as which the connections are made; empty: the process's own
    uid_t run_as = 0;
    std::optional<uid_t> namespace_owner = std::nullopt;
    IdMapper map = nullptr;
    Request ask = VersionRequest{};
  };

  explicit Squatters(const Options& options)
      : process_([options](int release_fd) -> std::int64_t {
          std::int64_t reopened = -1;
          auto squat = [&] {
            reopened = Squat(options, release_fd);
            return 0;
          };
          if (options.namespace_owner) {
            // The number comes back as the exit status of the namespace's
            // process: a pipe carries it.
            int out[2];
            if (::pipe(out) != 0) return -1;
            int status = InUserNamespace(*options.namespace_owner, options.map, [&] {
              squat();
              return ::write(out[1], &reopened, sizeof reopened) == sizeof reopened ? 0 : 1;
            });
            ::close(out[1]);
            if (status != 0 || ::read(out[0], &reopened, sizeof reopened) != sizeof reopened) {
              reopened = -1;
            }
            ::close(out[0]);
            return reopened;
          }
          if (!BecomeUser(options.run_as)) return -1;
          squat();
          return reopened;
        }) {}

  // Ends the process; how many connections it opened after the first ones
  // (the places the helper took from it), or -1 when it failed.
  std::int64_t Stop() { return process_.Stop(); }

 private:
  static int Connect(const Options& options, std::size_t n) {
    if (options.uids.empty()) return ConnectTo(options.socket);
    const uid_t uid = options.uids[n % options.uids.size()];
    if (::setresuid(static_cast<uid_t>(-1), uid, static_cast<uid_t>(-1)) != 0) return -1;
    int fd = ConnectTo(options.socket);
    [[maybe_unused]] int back = ::setresuid(static_cast<uid_t>(-1), 0, static_cast<uid_t>(-1));
    return fd;
  }

  static std::int64_t Squat(const Options& options, int release_fd) {
    const std::string ask = EncodeRequest(options.ask);
    std::vector<int> fds;
    std::size_t made = 0;
    std::int64_t reopened = 0;
    auto open = [&] {
      int fd = Connect(options, made++);
      if (fd >= 0) {
        [[maybe_unused]] ssize_t n = ::send(fd, ask.data(), ask.size(), MSG_NOSIGNAL);
      }
      return fd;
    };
    for (int i = 0; i < options.count; ++i) fds.push_back(open());
    while (true) {
      std::vector<struct pollfd> p = {{release_fd, POLLIN, 0}};
      for (int fd : fds) p.push_back({fd, POLLIN, 0});
      if (::poll(p.data(), p.size(), 1000) < 0 && errno != EINTR) break;
      if (p[0].revents != 0) break;
      for (std::size_t i = 0; i < fds.size(); ++i) {
        char buf[4096];
        bool ended = fds[i] < 0;
        if (!ended && p[i + 1].revents != 0) {
          ended = ::recv(fds[i], buf, sizeof buf, MSG_DONTWAIT) == 0;
        }
        if (!ended && (p[i + 1].revents & (POLLHUP | POLLERR)) != 0) ended = true;
        if (ended) {
          if (fds[i] >= 0) ::close(fds[i]);
          fds[i] = open();
          ++reopened;
          if (fds[i] < 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
      }
    }
    for (int fd : fds) {
      if (fd >= 0) ::close(fd);
    }
    return reopened;
  }

  UntilReleased process_;
};

// A user at the bound of runs: a process of uid that starts count runs of
// an engine that runs until it is stopped (the stub's sdf), each on a
// connection of its own, and asks for one more. Once released, it cancels
// its first run, waits for its end and asks for a short run again.
class HeldRuns {
 public:
  HeldRuns(const std::string& socket, uid_t uid, int count) {
    if (::pipe2(held_, O_CLOEXEC) != 0) return;
    process_.emplace([=, this](int release_fd) -> std::int64_t {
      ::close(held_[0]);
      if (!BecomeUser(uid)) return 250;
      std::vector<std::unique_ptr<Client>> runs;
      std::int64_t started = 0;
      for (int i = 0; i < count; ++i) {
        runs.push_back(std::make_unique<Client>(socket));
        runs.back()->Send(RunRequest{{"test", "--json", "sdf"}});
        started += runs.back()->Next() == Message(RunReply{}) ? 1 : 0;
      }
      Client more(socket);
      more.Send(RunRequest{{"test", "--json", "sda"}});
      auto beyond = more.Next();
      const std::string said =
          beyond && std::holds_alternative<RunReply>(*beyond)
              ? std::get<RunReply>(*beyond).error.value_or("(started)")
              : std::string("(no answer)");
      const std::string report = std::to_string(started) + "\n" + said;
      if (::write(held_[1], report.data(), report.size()) < 0) return 251;
      ::close(held_[1]);
      char c;
      [[maybe_unused]] ssize_t n = ::read(release_fd, &c, 1);
      runs[0]->Send(CancelRequest{});
      while (auto m = runs[0]->Next()) {
        if (std::holds_alternative<Finished>(*m)) break;
      }
      Client again(socket);
      again.Send(RunRequest{{"test", "--json", "sda"}});
      auto messages = again.UntilFinished();
      return !messages.empty() && messages.back() == Message(Finished{0}) ? 0 : 1;
    }, std::vector<int>{held_[1]});
    ::close(held_[1]);
    std::string report;
    char buf[512];
    ssize_t n;
    while ((n = ::read(held_[0], buf, sizeof buf)) > 0) {
      report.append(buf, static_cast<std::size_t>(n));
    }
    ::close(held_[0]);
    const std::size_t nl = report.find('\n');
    if (nl != std::string::npos) {
      started_ = std::atoi(report.substr(0, nl).c_str());
      beyond_ = report.substr(nl + 1);
    }
  }

  // How many of the runs started, and what the one more was answered.
  int started() const { return started_; }
  const std::string& beyond() const { return beyond_; }
  // Releases the process: whether its run after one had ended ran to its end.
  bool RunsAgainOnceOneEnded() { return process_ && process_->Stop() == 0; }

 private:
  int held_[2] = {-1, -1};
  std::optional<UntilReleased> process_;
  int started_ = -1;
  std::string beyond_;
};

// Requests of one user, one connection each as the app makes them, again
// and again for a while (during), and at least at_least of them while all
// are answered: how many were asked and answered, and the slowest answer.
// Each request is sent send_after its connect, as a busy caller sends it. A
// request is answered when all of its answer came within its time (within,
// from its connect): a version its reply, a run its start and its end.
struct Answered {
  int asked = 0, answered = 0;
  std::chrono::milliseconds worst{0};
  std::chrono::milliseconds total{0};
  // What became of the first request not answered ("" when all were).
  char first_unanswered[256] = {};
};

inline Answered AskAgainAndAgain(const std::string& socket, uid_t uid,
                                 std::chrono::milliseconds during,
                                 const std::vector<Request>& requests, int at_least = 0,
                                 std::chrono::milliseconds within = std::chrono::seconds(30),
                                 std::chrono::milliseconds send_after = {}) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return {};
  int status = RunAs(uid, [&] {
    Answered got;
    const auto end = std::chrono::steady_clock::now() + during;
    for (std::size_t i = 0; std::chrono::steady_clock::now() < end ||
                            (got.asked < at_least && got.answered == got.asked);
         ++i) {
      const Request& request = requests[i % requests.size()];
      const auto began = std::chrono::steady_clock::now();
      auto left = [&] {
        return std::max(std::chrono::ceil<std::chrono::milliseconds>(
                            began + within - std::chrono::steady_clock::now()),
                        std::chrono::milliseconds(0));
      };
      Client c(socket);
      if (send_after.count() > 0) std::this_thread::sleep_for(send_after);
      c.Send(request);
      ++got.asked;
      auto first = c.Next(left());
      bool ok = first.has_value();
      std::string failed = ok ? "" : "no answer";
      if (ok && std::holds_alternative<RunReply>(*first)) {
        ok = !std::get<RunReply>(*first).error;
        if (!ok) failed = "refused: " + *std::get<RunReply>(*first).error;
        while (ok) {
          auto m = c.Next(left());
          ok = m.has_value();
          if (!ok) failed = "started, and then no end";
          if (ok && std::holds_alternative<Finished>(*m)) break;
        }
      }
      if (ok) ++got.answered;
      const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
          std::chrono::steady_clock::now() - began);
      if (!ok && got.first_unanswered[0] == 0) {
        failed = "request " + std::to_string(got.asked) + ": " + failed + " (" +
                 (c.EndedByHelper(std::chrono::milliseconds(0)) ? "the helper closed it" : "open") +
                 ") after " + std::to_string(took.count()) + " ms";
        failed.copy(got.first_unanswered, sizeof got.first_unanswered - 1);
      }
      got.worst = std::max(got.worst, took);
      got.total += took;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return ::write(pipe_fds[1], &got, sizeof got) == sizeof got ? 0 : 1;
  });
  ::close(pipe_fds[1]);
  Answered got;
  if (status != 0 || ::read(pipe_fds[0], &got, sizeof got) != sizeof got) got = {};
  ::close(pipe_fds[0]);
  return got;
}

// The engine lines among a run's messages.
inline std::vector<std::string> Lines(const std::vector<Message>& messages) {
  std::vector<std::string> out;
  for (const auto& m : messages) {
    if (const auto* r = std::get_if<Receive>(&m)) out.push_back(r->line);
  }
  return out;
}

}  // namespace platterly::helper::testing
