// End to end: the helper program (built with a stand-in authorizer) in its
// --listen mode, installed beside the stub engine in a temporary folder
// owned by root, talked to over a real Unix socket. These need root (the
// engine must belong to root); they skip without it and fail under CI.
#include "helper/server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include <gtest/gtest.h>

#include "helper/test_support.h"

namespace platterly::helper {
namespace {

using namespace std::chrono_literals;
using testing::StubInstall;

int ConnectTo(const std::string& path) {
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
  std::optional<Message> Next(std::chrono::milliseconds timeout = 10s) {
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

  // True when the helper closed the connection (without sending anything).
  bool EndedByHelper() {
    auto m = Next(5s);
    return !m && ended_;
  }

 private:
  int fd_;
  std::string buffer_;
  bool ended_ = false;
};

// The helper program running in the background, its standard error in the
// file helper.log of its folder.
class HelperProcess {
 public:
  struct Options {
    bool allow = true;
    std::string idle_timeout = "60s";
    std::string program{};    // default: platterly-helper in the stub folder
    bool socket_activation = false;
  };

  HelperProcess(const StubInstall& stub, Options options) : stub_(stub) {
    const std::string installed = stub.path("platterly-helper");
    std::filesystem::copy_file(HELPER_FAKE_AUTHORIZER, installed,
                               std::filesystem::copy_options::overwrite_existing);
    ::chmod(installed.c_str(), 0755);
    std::string program = options.program.empty() ? installed : options.program;
    socket_ = stub.path("helper.sock");
    std::string authorize = options.allow ? "--authorize=allow" : "--authorize=deny";
    std::vector<std::string> args;
    int inherited = -1;
    if (options.socket_activation) {
      auto listening = ListenOnPath(socket_);
      if (!listening) {
        ADD_FAILURE() << listening.error().Message();
        return;
      }
      inherited = *listening;
      // The shell's own PID is the one the helper gets by exec.
      args = {"/bin/sh", "-c",
              "LISTEN_PID=$$ LISTEN_FDS=1 exec \"$0\" \"$1\" --idle-timeout \"$2\"", program,
              authorize, options.idle_timeout};
    } else {
      args = {program, authorize, "--listen", socket_, "--idle-timeout", options.idle_timeout};
    }
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int log = ::open(stub.path("helper.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC,
                     0644);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(log, 2);
      if (inherited == 3) {
        ::fcntl(3, F_SETFD, 0);
      } else if (inherited >= 0) {
        ::dup2(inherited, 3);  // dup2 clears close-on-exec
      }
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(log);
    if (inherited >= 0) ::close(inherited);
    // Ready once the socket answers.
    for (int i = 0; i < 500; ++i) {
      int fd = ConnectTo(socket_);
      if (fd >= 0) {
        ::close(fd);
        break;
      }
      std::this_thread::sleep_for(10ms);
    }
  }

  ~HelperProcess() {
    if (pid_ > 0 && status_ < 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  const std::string& socket() const { return socket_; }
  std::string Log() const { return stub_.Read("helper.log"); }

  // The exit status, or -1 while it still runs after timeout.
  int Wait(std::chrono::milliseconds timeout) {
    auto end = std::chrono::steady_clock::now() + timeout;
    while (status_ < 0) {
      int status = 0;
      pid_t done = ::waitpid(pid_, &status, WNOHANG);
      if (done == pid_) {
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        break;
      }
      if (std::chrono::steady_clock::now() > end) return -1;
      std::this_thread::sleep_for(10ms);
    }
    return status_;
  }

 private:
  const StubInstall& stub_;
  std::string socket_;
  pid_t pid_ = -1;
  int status_ = -1;
};

std::vector<std::string> Lines(const std::vector<Message>& messages) {
  std::vector<std::string> out;
  for (const auto& m : messages) {
    if (const auto* r = std::get_if<Receive>(&m)) out.push_back(r->line);
  }
  return out;
}

class EndToEnd : public ::testing::Test {
 protected:
  void SetUp() override { HELPER_REQUIRE_ROOT(); }
};

TEST_F(EndToEnd, AnswersTheVersionAndStreamsARun) {
  StubInstall stub;
  HelperProcess helper(stub, {});

  Client version(helper.socket());
  version.Send(VersionRequest{});
  EXPECT_EQ(version.Next(), Message(VersionReply{"9"}));

  Client run(helper.socket());
  run.Send(RunRequest{{"test", "sda", "--json"}});
  std::vector<Message> want = {RunReply{}, Receive{"a"}, Receive{"b\r"}, Receive{"rest"},
                               Finished{0}};
  EXPECT_EQ(run.UntilFinished(), want);

  Client refused(helper.socket());
  refused.Send(RunRequest{{"list", "--json"}});
  EXPECT_EQ(refused.Next(), Message(RunReply{"Rejected: command not allowed"}));

  Client failing(helper.socket());
  failing.Send(RunRequest{{"test", "--json", "sde"}});
  auto messages = failing.UntilFinished();
  EXPECT_EQ(Lines(messages),
            (std::vector<std::string>{
                "line", R"({"type":"error","error":"The engine exited with signal 9: dying"})"}));
  EXPECT_EQ(messages.back(), Message(Finished{9}));
  EXPECT_NE(helper.Log().find("helper: default: running platterly test --json sda in the "
                              "session of uid 0"),
            std::string::npos)
      << helper.Log();
}

TEST_F(EndToEnd, CancelStopsTheEngineAndASecondRunIsRefusedMeanwhile) {
  StubInstall stub;
  HelperProcess helper(stub, {});
  Client client(helper.socket());
  client.Send(RunRequest{{"test", "--json", "sdf"}});
  EXPECT_EQ(client.Next(), Message(RunReply{}));
  EXPECT_EQ(client.Next(), Message(Receive{"started"}));

  client.Send(RunRequest{{"test", "--json", "sda"}});
  EXPECT_EQ(client.Next(), Message(RunReply{"Another command is still running."}));

  client.Send(CancelRequest{});
  std::vector<Message> want = {Receive{"stopped"}, Finished{130}};
  EXPECT_EQ(client.UntilFinished(), want);
  EXPECT_TRUE(stub.Exists("terminated"));
  EXPECT_EQ(stub.Read("ran"), "test --json sdf\n");
}

TEST_F(EndToEnd, AClosedConnectionTerminatesTheEngine) {
  StubInstall stub;
  HelperProcess helper(stub, {});
  {
    Client client(helper.socket());
    client.Send(RunRequest{{"test", "--json", "sdf"}});
    EXPECT_EQ(client.Next(), Message(RunReply{}));
    EXPECT_EQ(client.Next(), Message(Receive{"started"}));
  }
  EXPECT_TRUE(stub.WaitFor("terminated"));

  // A malformed request ends the connection too, and with it the engine.
  std::filesystem::remove(stub.path("terminated"));
  Client client(helper.socket());
  client.Send(RunRequest{{"test", "--json", "sdf"}});
  EXPECT_EQ(client.Next(), Message(RunReply{}));
  EXPECT_EQ(client.Next(), Message(Receive{"started"}));
  client.SendRaw("{\"request\":\"shell\"}\n");
  // Whatever the engine still wrote may arrive; then the helper closes.
  while (client.Next(5s)) {
  }
  EXPECT_TRUE(stub.WaitFor("terminated"));
}

TEST_F(EndToEnd, ATamperedEngineIsRefusedAndNothingRuns) {
  struct Case {
    const char* what;
    std::function<void(const StubInstall&)> tamper;
  };
  const Case cases[] = {
      {"changed after its digest was recorded",
       [](const StubInstall& s) { std::ofstream(s.engine(), std::ios::app) << "# x\n"; }},
      {"writable by its group", [](const StubInstall& s) { ::chmod(s.engine().c_str(), 0775); }},
      {"not owned by root",
       [](const StubInstall& s) { ASSERT_EQ(::chown(s.engine().c_str(), 65534, 0), 0); }},
      {"digest record not owned by root",
       [](const StubInstall& s) {
         ASSERT_EQ(::chown(s.path("platterly.sha256").c_str(), 65534, 65534), 0);
       }},
      {"missing", [](const StubInstall& s) { std::filesystem::remove(s.engine()); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    StubInstall stub;
    c.tamper(stub);
    HelperProcess helper(stub, {});
    Client client(helper.socket());
    client.Send(RunRequest{{"test", "--json", "sda"}});
    EXPECT_EQ(client.Next(),
              Message(RunReply{
                  "The platterly engine in the app is missing or not signed by the Platterly team."}));
    EXPECT_FALSE(stub.Exists("ran"));
    EXPECT_NE(helper.Log().find("helper: error: engine refused: "), std::string::npos);
  }
}

TEST_F(EndToEnd, ARefusedCallerIsCutOffBeforeAnyRequest) {
  StubInstall stub;
  HelperProcess helper(stub, {.allow = false});
  Client client(helper.socket());
  client.Send(RunRequest{{"test", "--json", "sda"}});
  client.Send(VersionRequest{});
  EXPECT_TRUE(client.EndedByHelper());
  EXPECT_FALSE(stub.Exists("ran"));
  EXPECT_NE(helper.Log().find("is not authorized"), std::string::npos) << helper.Log();
}

TEST_F(EndToEnd, ExitsWhenIdleButNotWhileAConnectionIsOpen) {
  {
    StubInstall stub;
    HelperProcess helper(stub, {.idle_timeout = "300ms"});
    EXPECT_EQ(helper.Wait(10s), 0);
    EXPECT_NE(helper.Log().find("helper: info: idle – exiting"), std::string::npos)
        << helper.Log();
  }
  StubInstall stub;
  HelperProcess helper(stub, {.idle_timeout = "1s"});
  Client client(helper.socket());
  client.Send(VersionRequest{});
  ASSERT_EQ(client.Next(), Message(VersionReply{"9"}));
  EXPECT_EQ(helper.Wait(2s), -1);  // still there while the connection is open
  auto closed = std::chrono::steady_clock::now();
  client.Close();
  EXPECT_EQ(helper.Wait(10s), 0);
  EXPECT_GE(std::chrono::steady_clock::now() - closed, 900ms);
}

TEST_F(EndToEnd, TheEngineIsFoundBesideTheHelpersRealFileNotItsLink) {
  StubInstall stub;
  StubInstall elsewhere;  // holds a link to the helper, and an engine of its own
  std::filesystem::create_symlink(stub.path("platterly-helper"),
                                  elsewhere.path("platterly-helper-link"));
  HelperProcess helper(stub, {.program = elsewhere.path("platterly-helper-link")});
  Client client(helper.socket());
  client.Send(RunRequest{{"test", "--json", "sda"}});
  EXPECT_EQ(client.UntilFinished().back(), Message(Finished{0}));
  EXPECT_TRUE(stub.Exists("ran"));
  EXPECT_FALSE(elsewhere.Exists("ran"));
}

TEST_F(EndToEnd, ServesTheSocketSystemdPasses) {
  StubInstall stub;
  HelperProcess helper(stub, {.socket_activation = true});
  Client client(helper.socket());
  client.Send(VersionRequest{});
  EXPECT_EQ(client.Next(), Message(VersionReply{"9"}));

  // Started without a socket and without --listen, it refuses to run.
  StubInstall bare;
  std::filesystem::copy_file(HELPER_FAKE_AUTHORIZER, bare.path("platterly-helper"));
  int status = std::system((bare.path("platterly-helper") + " --authorize=allow 2>/dev/null").c_str());
  EXPECT_EQ(WEXITSTATUS(status), 1);
}

}  // namespace
}  // namespace platterly::helper
