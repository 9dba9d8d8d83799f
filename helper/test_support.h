// Shared pieces of the helper's tests: a temporary folder with the stub
// engine (testdata/helper/engine-stub.sh) installed as "platterly" with its
// recorded digest, a connection that records what a session sends, and the
// root requirement (skipped on a developer's machine, a failure under CI).
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <optional>
#include <vector>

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
  bool WaitFor(const std::string& name,
               std::chrono::milliseconds timeout = std::chrono::seconds(10)) const {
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

// The test process as a caller.
inline Caller Self() { return IdentifyCaller(::getpid(), ::geteuid(), ::getegid()).value(); }

// Answers every authorization from a function (by default: allowed) and
// records the actions asked about.
class FakeAuthorizer : public Authorizer {
 public:
  std::function<Decision(Action)> answer = [](Action) { return Decision{true, {}}; };

  Decision Authorize(const Caller&, Action action, int) override {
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
  std::vector<Message> WaitFor(std::size_t n,
                               std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::unique_lock guard(lock_);
    changed_.wait_for(guard, timeout, [&] { return messages_.size() >= n; });
    return messages_;
  }

  // Waits for the finished message and returns everything up to it.
  std::vector<Message> WaitForFinished(
      std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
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
  std::optional<Message> Next(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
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

  // True when the helper closed the connection (without sending anything)
  // within the timeout.
  bool EndedByHelper(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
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
      for (auto& c : clients) answered += c->Next(std::chrono::seconds(2)).has_value() ? 1 : 0;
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

// The engine lines among a run's messages.
inline std::vector<std::string> Lines(const std::vector<Message>& messages) {
  std::vector<std::string> out;
  for (const auto& m : messages) {
    if (const auto* r = std::get_if<Receive>(&m)) out.push_back(r->line);
  }
  return out;
}

}  // namespace platterly::helper::testing
