// End to end: the helper program (built with a stand-in authorizer) in its
// --listen mode, installed beside the stub engine in a temporary folder
// owned by root, talked to over a real Unix socket. These need root (the
// engine must belong to root); they skip without it and fail under CI.
#include "helper/server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <grp.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>

#include <gtest/gtest.h>

#include "helper/test_support.h"

namespace platterly::helper {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using testing::Client;
using testing::ConnectTo;
using testing::Lines;
using testing::RunAs;
using testing::StubInstall;

// The helper program running in the background, its standard error in the
// file helper.log of its folder.
class HelperProcess {
 public:
  struct Options {
    std::string authorize = "allow";  // allow, read or deny
    std::string idle_timeout = "60s";
    std::string program{};    // default: platterly-helper in the stub folder
    bool socket_activation = false;
    int inherited_marker = -1;  // a descriptor number the helper inherits, open on a marker file
    std::vector<std::string> more{};  // further options of the helper
    // The text of /etc/subuid as the helper reads it, in a mount namespace
    // of its own; none: the machine's.
    std::optional<std::string> subordinate_uids = std::nullopt;
  };

  HelperProcess(const StubInstall& stub, Options options) : stub_(stub) {
    const std::string installed = stub.path("platterly-helper");
    std::filesystem::copy_file(HELPER_FAKE_AUTHORIZER, installed,
                               std::filesystem::copy_options::overwrite_existing);
    ::chmod(installed.c_str(), 0755);
    std::string program = options.program.empty() ? installed : options.program;
    socket_ = stub.path("helper.sock");
    std::string authorize = "--authorize=" + options.authorize;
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
    args.insert(args.end(), options.more.begin(), options.more.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int log = ::open(stub.path("helper.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC,
                     0644);
    const std::string subordinate_uids = stub.path("subuid");
    if (options.subordinate_uids) {
      testing::WriteFile(subordinate_uids, *options.subordinate_uids, 0644);
    }
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(log, 2);
      if (options.subordinate_uids &&
          (::unshare(CLONE_NEWNS) != 0 ||
           ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
           ::mount(subordinate_uids.c_str(), "/etc/subuid", nullptr, MS_BIND, nullptr) != 0)) {
        ::_exit(126);
      }
      if (inherited == 3) {
        ::fcntl(3, F_SETFD, 0);
      } else if (inherited >= 0) {
        ::dup2(inherited, 3);  // dup2 clears close-on-exec
      }
      if (options.inherited_marker >= 0) {
        int marker = ::open(stub.path("leak-marker").c_str(), O_RDONLY | O_CREAT, 0644);
        ::dup2(marker, options.inherited_marker);
      }
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(log);
    if (inherited >= 0) ::close(inherited);
    // Ready once the socket answers.
    for (int i = 0; i < testing::kComesOrNever / 10ms; ++i) {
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
  void Signal(int sig) const { ::kill(pid_, sig); }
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

// An engine that ignores SIGTERM is gone once the grace (500 ms) is over,
// with every process of its group, however its run ends (one left runs on:
// waited for up to testing::kComesOrNever); the helper reports the end of
// a run it stopped while it can.
TEST_F(EndToEnd, NoEngineOutlivesItsConnectionOrTheHelper) {
  struct Case {
    const char* what;
    const char* disk;  // sdi ignores SIGTERM, sdf ends on it
    std::function<void(HelperProcess&, Client&)> end;
    std::optional<int> reported;  // the status the caller still hears
    std::optional<int> helper_status;
  };
  const Case cases[] = {
      {"the caller hangs up", "sdi", [](HelperProcess&, Client& c) { c.Close(); }, {}, {}},
      {"the helper is told to stop, as systemd does", "sdi",
       [](HelperProcess& h, Client&) { h.Signal(SIGTERM); }, 9, 0},
      {"the helper is told to stop and the engine does so", "sdf",
       [](HelperProcess& h, Client&) { h.Signal(SIGTERM); }, 130, 0},
      {"the helper is killed", "sdi", [](HelperProcess& h, Client&) { h.Signal(SIGKILL); }, {},
       128 + SIGKILL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    StubInstall stub;
    HelperProcess helper(stub, {.more = {"--stop-grace", "500ms"}});
    Client client(helper.socket());
    client.Send(RunRequest{{"test", "--json", c.disk}});
    ASSERT_EQ(client.Next(), Message(RunReply{}));
    ASSERT_EQ(client.Next(), Message(Receive{"started"}));
    ASSERT_TRUE(stub.WaitFor(c.disk == "sdi"s ? "pid" : "ran"));
    const pid_t engine = c.disk == "sdi"s ? std::stoi(stub.Read("pid")) : 0;

    c.end(helper, client);
    if (engine != 0 && !testing::GroupEnds(engine, testing::kComesOrNever)) {
      ADD_FAILURE() << "the engine runs on";
      ::kill(-engine, SIGKILL);  // the stub's group, alive a moment ago
    }
    if (c.reported) {
      auto messages = client.UntilFinished();
      ASSERT_FALSE(messages.empty()) << helper.Log();
      EXPECT_EQ(messages.back(), Message(Finished{*c.reported})) << helper.Log();
    }
    if (c.helper_status) {
      EXPECT_EQ(helper.Wait(testing::kComesOrNever), *c.helper_status) << helper.Log();
    }
  }
}

// The caller hears why the engine was refused and where to look, in the
// one sentence the app shows.
TEST_F(EndToEnd, ATamperedEngineIsRefusedWithItsReasonAndNothingRuns) {
  struct Case {
    const char* what;
    std::function<void(const StubInstall&)> tamper;
    std::function<std::string(const StubInstall&)> reason;
  };
  const Case cases[] = {
      {"changed after its digest was recorded",
       [](const StubInstall& s) { std::ofstream(s.engine(), std::ios::app) << "# x\n"; },
       [](const StubInstall& s) {
         return s.engine() + " does not match the SHA-256 recorded in " + s.path("platterly.sha256");
       }},
      {"writable by its group",
       [](const StubInstall& s) { ::chmod(s.engine().c_str(), 0775); },
       [](const StubInstall& s) { return s.engine() + " is writable by group root"; }},
      {"not owned by root",
       [](const StubInstall& s) { ASSERT_EQ(::chown(s.engine().c_str(), 65534, 0), 0); },
       [](const StubInstall& s) { return s.engine() + " belongs to nobody, not to root"; }},
      {"digest record not owned by root",
       [](const StubInstall& s) {
         ASSERT_EQ(::chown(s.path("platterly.sha256").c_str(), 65534, 65534), 0);
       },
       [](const StubInstall& s) { return s.path("platterly.sha256") + " belongs to nobody, not to root"; }},
      {"its folder writable by group staff, as /usr/local of an upgraded Debian",
       [](const StubInstall& s) {
         ASSERT_EQ(::chown(s.dir().c_str(), 0, 50), 0);
         ::chmod(s.dir().c_str(), 02775);
       },
       [](const StubInstall& s) { return s.dir() + " is writable by group staff"; }},
      {"missing", [](const StubInstall& s) { std::filesystem::remove(s.engine()); },
       [](const StubInstall& s) { return "open " + s.engine() + ": no such file or directory"; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    StubInstall stub;
    HelperProcess helper(stub, {});
    c.tamper(stub);
    Client client(helper.socket());
    client.Send(RunRequest{{"test", "--json", "sda"}});
    EXPECT_EQ(client.Next(),
              Message(RunReply{"The Platterly helper does not run the platterly engine: " +
                               c.reason(stub) + "."}));
    EXPECT_FALSE(stub.Exists("ran"));
    EXPECT_NE(helper.Log().find("helper: error: engine refused: " + c.reason(stub)),
              std::string::npos)
        << helper.Log();
  }
}

TEST_F(EndToEnd, ARefusedCallerHearsWhyAndNothingRuns) {
  StubInstall stub;
  HelperProcess denied(stub, {.authorize = "deny"});
  Client client(denied.socket());
  client.Send(VersionRequest{});
  EXPECT_EQ(client.Next(), Message(VersionReply{"9"})) << "the version needs no authorization";
  client.Send(RunRequest{{"test", "--json", "sda"}});
  EXPECT_EQ(client.Next(), Message(RunReply{"Rejected: not authorized"}));
  EXPECT_FALSE(stub.Exists("ran"));

  // Allowed to read, not to change: a benchmark with write tests is a change.
  StubInstall reading;
  HelperProcess reader(reading, {.authorize = "read"});
  const std::pair<std::vector<std::string>, bool> runs[] = {
      {{"test", "--json", "sda"}, true},
      {{"info", "--json", "sda", "sda"}, true},
      {{"bench", "--json", "sda", "-no-write"}, true},
      {{"bench", "--json", "sda"}, false},
      {{"wipe", "--json", "sda", "-confirm", "sda"}, false},
      {{"rescue", "--json", "sda", reading.path("x.img")}, false},
  };
  for (const auto& [arguments, allowed] : runs) {
    Client c(reader.socket());
    c.Send(RunRequest{arguments});
    if (allowed) {
      EXPECT_EQ(c.UntilFinished().back(), Message(Finished{0})) << arguments[0];
    } else {
      EXPECT_EQ(c.Next(), Message(RunReply{"Rejected: not authorized"})) << arguments[0];
    }
  }
  EXPECT_EQ(reading.Read("ran"), "test --json sda\ninfo --json sda sda\nbench --json sda -no-write\n");
}

TEST_F(EndToEnd, ANulByteEndsTheConnectionInsteadOfEndingTheLine) {
  StubInstall stub;
  HelperProcess helper(stub, {});
  Client client(helper.socket());
  client.SendRaw("{\"request\":\"version\"}\0{\"request\":\"run\",\"arguments\":"
                 "[\"test\",\"--json\",\"sda\"]}\n"s);
  EXPECT_TRUE(client.EndedByHelper());
  EXPECT_FALSE(stub.Exists("ran"));
  const std::string ended = fmt::format(
      "connection of pid {} uid {} ended: malformed line: NUL byte", ::getpid(), ::geteuid());
  EXPECT_NE(helper.Log().find(ended), std::string::npos)
      << helper.Log();
}

// However many malformed requests one account sends, the helper logs at
// most its lines of a period; a request name thousands of characters long
// shows cut, and another account's lines and every run started, the
// flooding account's own too, are logged still.
TEST_F(EndToEnd, ACallerFloodingBadRequestsIsLoggedNoMoreThanItsAccountsLines) {
  StubInstall stub;
  HelperProcess helper(stub, {});
  const std::string long_name(30000, 'n');
  const std::string bad[] = {"{\"request\":\"" + long_name + "\"}\n", "x\n",
                             std::string(kMaxRequestBytes + 1, ' ')};
  const auto began = std::chrono::steady_clock::now();
  EXPECT_EQ(RunAs(60001, [&] {
              for (int i = 0; i < 300; ++i) {
                Client c(helper.socket());
                c.SendRaw(bad[i % 3]);
                if (!c.EndedByHelper()) return 1;
              }
              Client run(helper.socket());
              run.Send(RunRequest{{"test", "--json", "sda"}});
              return run.UntilFinished().back() == Message(Finished{0}) ? 0 : 2;
            }),
            0);
  for (uid_t other : {uid_t{60002}, ::geteuid()}) {
    EXPECT_EQ(RunAs(other, [&] {
                Client c(helper.socket());
                c.SendRaw("x\n");
                return c.EndedByHelper() ? 0 : 1;
              }),
              0);
  }
  const bool within_a_period =
      std::chrono::steady_clock::now() - began < BoundedLogger::kLinePeriod;

  std::this_thread::sleep_for(200ms);
  const std::string log = helper.Log();
  auto count = [&](const std::string& what) {
    std::size_t n = 0;
    for (auto at = log.find(what); at != std::string::npos; at = log.find(what, at + 1)) ++n;
    return n;
  };
  if (within_a_period) {
    EXPECT_EQ(count("uid 60001 ended: malformed line: "),
              static_cast<std::size_t>(BoundedLogger::kLinesPerAccount));
  }
  EXPECT_LE(count("ended: malformed line: "), 2u * BoundedLogger::kLinesPerAccount + 2)
      << "a flood of the log";
  const std::string cut =
      "unknown request \"" + long_name.substr(0, kShownRequestCharacters) + "\"…\n";
  EXPECT_NE(log.find(cut), std::string::npos);
  EXPECT_EQ(log.find(long_name.substr(0, kShownRequestCharacters + 1)), std::string::npos);
  EXPECT_EQ(count("running platterly test --json sda in the session of uid 60001\n"), 1u) << log;
  for (uid_t other : {uid_t{60002}, ::geteuid()}) {
    EXPECT_EQ(count(fmt::format("uid {} ended: malformed line: not a JSON object", other)), 1u)
        << log;
  }
}

TEST_F(EndToEnd, TheEngineGetsNoDescriptorOfTheHelper) {
  StubInstall stub;
  HelperProcess helper(stub, {.inherited_marker = 9});
  Client client(helper.socket());
  client.Send(RunRequest{{"test", "--json", "sdh"}});
  std::vector<std::string> fds = Lines(client.UntilFinished());
  // Standard input, output and error, and the script the interpreter reads
  // (the stub engine is a script); never a socket nor what the helper
  // inherited itself.
  ASSERT_GE(fds.size(), 3u);
  for (const auto& line : fds) {
    EXPECT_EQ(line.find("socket:"), std::string::npos) << line;
    EXPECT_EQ(line.find("leak-marker"), std::string::npos) << line;
    EXPECT_EQ(line.find("fd 9 "), std::string::npos) << line;
  }
}

// One user holds at most its cap of places: a new connection of it takes
// the place of its own connection idle longest, which the helper closes.
// Root is not held to a user's cap.
TEST_F(EndToEnd, AUserHoldsItsCapOfPlacesANewConnectionTakingItsOwnIdleLongest) {
  StubInstall stub;
  HelperProcess helper(stub, {});
  // As nobody: its cap of connections, each answered and then idle, and one more.
  int status = RunAs(65534, [&] {
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i <= kMaxConnectionsPerUser; ++i) {
      clients.push_back(std::make_unique<Client>(helper.socket()));
      clients.back()->Send(VersionRequest{});
      if (clients.back()->Next() != Message(VersionReply{"9"})) return 10 + i;
    }
    // Which one idles longest is the helper's to tell (places_test): the
    // first, unless its thread had not yet counted its answer.
    int closed = 0;
    for (auto& c : clients) closed += c->EndedByHelper(300ms) ? 1 : 0;
    return closed == 1 && !clients.back()->EndedByHelper(10ms) ? 0 : 2;
  });
  EXPECT_EQ(status, 0) << "1x: the one that was not answered; 2: not exactly one of the first "
                          "was closed\n"
                       << helper.Log();
  std::vector<std::unique_ptr<Client>> mine;
  for (int i = 0; i < kMaxConnectionsPerUser + 4; ++i) {
    mine.push_back(std::make_unique<Client>(helper.socket()));
    mine.back()->Send(VersionRequest{});
  }
  for (auto& c : mine) EXPECT_EQ(c->Next(), Message(VersionReply{"9"}));
  EXPECT_NE(helper.Log().find("took the place of one of uid 65534 idle longest"), std::string::npos)
      << helper.Log();
}

// Users hold every place the caps leave them, idle: another user is still
// served, taking the place idle longest of those users, and so is root;
// so is a caller whose run was authorized, whose connection then no longer
// counts.
TEST_F(EndToEnd, UsersHoldingEveryPlaceLockOutNeitherAnotherUserNorRoot) {
  StubInstall stub;
  HelperProcess helper(stub, {});
  std::vector<std::unique_ptr<testing::HeldConnections>> held;
  constexpr uid_t kUsers = kMaxConnections / kMaxConnectionsPerUser;
  for (uid_t uid = 60001; uid < 60001 + kUsers; ++uid) {
    held.push_back(
        std::make_unique<testing::HeldConnections>(helper.socket(), uid, kMaxConnectionsPerUser));
    EXPECT_EQ(held.back()->answered(), kMaxConnectionsPerUser) << uid;
  }
  EXPECT_EQ(testing::HeldConnections(helper.socket(), 60100, 1).answered(), 1)
      << "another user is served";
  for (int i = 0; i < 4; ++i) {
    Client root(helper.socket());
    root.Send(VersionRequest{});
    EXPECT_EQ(root.Next(), Message(VersionReply{"9"})) << "root, connection " << i;
  }
  held.clear();

  // One user's run on its last place: the engine runs, and the same user
  // may open another connection.
  EXPECT_EQ(RunAs(60001, [&] {
              std::vector<std::unique_ptr<Client>> mine;
              for (int i = 0; i < kMaxConnectionsPerUser; ++i) {
                mine.push_back(std::make_unique<Client>(helper.socket()));
              }
              mine.back()->Send(RunRequest{{"test", "--json", "sdf"}});
              if (mine.back()->Next() != Message(RunReply{})) return 1;
              Client more(helper.socket());
              more.Send(VersionRequest{});
              return more.Next() == Message(VersionReply{"9"}) ? 0 : 2;
            }),
            0);
}

// Eight users keep every place taken, each opening a new connection as soon
// as the helper closes one of theirs, and one more user in a user namespace
// of its own poses as sixteen of its subordinate uids doing the same:
// another user's requests, each on a connection of its own, are all
// answered, each within testing::kComesOrNever (one locked out is refused,
// or waits as long as the others go on).
TEST_F(EndToEnd, UsersTakingPlacesAgainAndAgainLockOutNoOneElse) {
  StubInstall stub;
  HelperProcess helper(stub, {.subordinate_uids = "nobody:300000:100\n"});
  const std::vector<Request> requests = {VersionRequest{}, RunRequest{{"test", "--json", "sda"}}};
  testing::Answered alone = testing::AskAgainAndAgain(helper.socket(), 60100, 2s, requests);
  std::vector<uid_t> users, posed;
  for (uid_t uid = 60001; uid <= 60008; ++uid) users.push_back(uid);
  for (uid_t uid = 1; uid <= 16; ++uid) posed.push_back(uid);
  testing::Squatters squatters({.socket = helper.socket(), .count = 64, .uids = users});
  testing::Squatters in_namespace({.socket = helper.socket(),
                                   .count = 16,
                                   .uids = posed,
                                   .namespace_owner = 65534,
                                   .map = testing::MapIdsAsRoot(65534, 300000, 100)});
  std::this_thread::sleep_for(300ms);
  testing::Answered got = testing::AskAgainAndAgain(helper.socket(), 60100, 4s, requests, 10,
                                                    testing::kComesOrNever);
  const auto reopened = squatters.Stop(), reopened_in_namespace = in_namespace.Stop();
  EXPECT_EQ(got.answered, got.asked) << helper.Log() << got.first_unanswered;
  EXPECT_GE(got.answered, 10);
  EXPECT_GE(reopened, 0);
  EXPECT_GT(reopened_in_namespace, 0) << "the namespace's sixteen uids count as one user's eight";
  std::cerr << "note: " << got.answered << " of " << got.asked << " answered, the slowest in "
            << got.worst.count() << " ms (alone: " << alone.worst.count()
            << " ms), while 8 users reopened " << reopened << " connections and a user namespace "
            << reopened_in_namespace << "\n";
}

// A subordinate uid counts as its owner's wherever it runs: twelve
// connections of twelve uids that /etc/subuid gives nobody hold nobody's
// eight places, made in nobody's user namespace mapped from them, or in the
// helper's own namespace, as set-user-ID copies made in such a namespace
// and run outside it would make them.
TEST_F(EndToEnd, ASubordinateUidIsCountedAsItsOwnerWhereverItRuns) {
  StubInstall stub;
  HelperProcess helper(stub, {.subordinate_uids = "nobody:300000:100\n"});
  const int in_namespace =
      testing::InUserNamespace(65534, testing::MapIdsAsRoot(65534, 300000, 100), [&] {
        return testing::ClosedOfConnectionsAsUids(helper.socket(), 12);
      });
  EXPECT_EQ(in_namespace, 12 - kMaxConnectionsPerUser) << helper.Log();
  const pid_t outside = ::fork();
  if (outside == 0) ::_exit(testing::ClosedOfConnectionsAsUids(helper.socket(), 12, 300001));
  int status = -1;
  ASSERT_EQ(::waitpid(outside, &status, 0), outside);
  EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 12 - kMaxConnectionsPerUser)
      << helper.Log();
  EXPECT_NE(helper.Log().find("(counted as uid 65534) took the place of one of uid 65534"),
            std::string::npos)
      << helper.Log();
}

// A user holds at most kMaxRunsPerUser engines at once: the next is refused
// with the reason, while another user's and root's runs start; once one of
// its runs is over, it may run again.
TEST_F(EndToEnd, AUserAtTheBoundOfRunsIsRefusedTheNextAndOthersAreNot) {
  StubInstall stub;
  HelperProcess helper(stub, {});
  testing::HeldRuns nobody(helper.socket(), 65534, kMaxRunsPerUser);
  EXPECT_EQ(nobody.started(), kMaxRunsPerUser);
  EXPECT_EQ(nobody.beyond(), "Rejected: too many runs at once");
  EXPECT_EQ(RunAs(60001, [&] {
              Client other(helper.socket());
              other.Send(RunRequest{{"test", "--json", "sda"}});
              return other.UntilFinished().back() == Message(Finished{0}) ? 0 : 1;
            }),
            0)
      << "another user's run";
  Client root(helper.socket());
  root.Send(RunRequest{{"test", "--json", "sda"}});
  EXPECT_EQ(root.UntilFinished().back(), Message(Finished{0}));
  EXPECT_TRUE(nobody.RunsAgainOnceOneEnded()) << helper.Log();
  EXPECT_NE(helper.Log().find("uid 65534 refused: too many runs at once"), std::string::npos)
      << helper.Log();
}

// The state of a process ('Z' for a zombie), or 0 when it is gone.
char ProcessState(pid_t pid) {
  std::string stat = testing::ReadFile("/proc/" + std::to_string(pid) + "/stat");
  std::size_t close = stat.rfind(')');
  return close == std::string::npos || close + 2 >= stat.size() ? 0 : stat[close + 2];
}

// A caller that reads nothing of its run's output: an engine that ends
// meanwhile is reaped at once, not left a zombie while the output waits
// (one left would stay for the send timeout, 60 s here: it must be gone
// within 30 s, twice a stall of the helper seen on a busy machine); and
// once the caller has read nothing for the send timeout, its run is ended
// as on a hang-up and the connection closed.
TEST_F(EndToEnd, ACallerThatNeverReadsLosesItsRunAndLeavesNoZombie) {
  {
    StubInstall stub;
    HelperProcess helper(stub, {.more = {"--send-timeout", "60s"}});
    Client deaf(helper.socket());
    deaf.Send(RunRequest{{"test", "--json", "sdo"}});
    ASSERT_TRUE(stub.WaitFor("pid"));
    const pid_t engine = std::stoi(stub.Read("pid"));
    // It is killed a second after it started; then it must be gone.
    std::this_thread::sleep_for(1s);
    char state = ProcessState(engine);
    for (int i = 0; i < 2900 && state != 0; ++i) {
      std::this_thread::sleep_for(10ms);
      state = ProcessState(engine);
    }
    EXPECT_EQ(state, 0) << "the engine is left in state " << state;
  }
  StubInstall stub;
  HelperProcess helper(stub, {.more = {"--send-timeout", "1s", "--stop-grace", "500ms"}});
  Client deaf(helper.socket());
  deaf.Send(RunRequest{{"test", "--json", "sdp"}});
  ASSERT_TRUE(stub.WaitFor("pid"));
  const pid_t engine = std::stoi(stub.Read("pid"));
  const auto began = std::chrono::steady_clock::now();
  EXPECT_TRUE(testing::GroupEnds(engine, testing::kComesOrNever)) << "the engine runs on";
  EXPECT_GE(std::chrono::steady_clock::now() - began, 900ms);
  // What the helper had sent, and then the end of the connection.
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < until && deaf.Next(1s)) {
  }
  EXPECT_TRUE(deaf.EndedByHelper(100ms));
  EXPECT_NE(helper.Log().find("ended: the caller read nothing for 1s"), std::string::npos)
      << helper.Log();
}

// A request line must come whole within the request timeout, and a
// connection without a running engine is closed after the connection
// timeout; an idle connection then keeps the helper no longer.
TEST_F(EndToEnd, SlowAndIdleConnectionsAreClosed) {
  StubInstall stub;
  HelperProcess helper(stub, {.idle_timeout = "500ms",
                              .more = {"--request-timeout", "400ms", "--connection-timeout", "1s"}});
  using Clock = std::chrono::steady_clock;

  // One byte at a time, from the start or from a moment after it: closed,
  // unanswered, 400 ms after the connection was accepted (not after the
  // first byte), however the bytes come.
  for (auto [first_byte, gap] : {std::pair{0ms, 100ms}, std::pair{300ms, 50ms}}) {
    SCOPED_TRACE(::testing::Message() << "first byte after " << first_byte.count() << " ms");
    auto began = Clock::now();
    Client slow(helper.socket());
    const std::string line = EncodeRequest(VersionRequest{});
    bool closed = slow.EndedByHelper(first_byte);
    for (std::size_t i = 0; !closed && i < line.size(); ++i) {
      slow.SendRaw(line.substr(i, 1));
      closed = slow.EndedByHelper(gap);
    }
    EXPECT_TRUE(closed) << "a slow request was read to its end";
    EXPECT_GE(Clock::now() - began, 350ms);
    EXPECT_LT(Clock::now() - began, 600ms);
  }
  EXPECT_NE(helper.Log().find("ended: the request was not complete within 400ms"),
            std::string::npos)
      << helper.Log();

  // Silent: closed 400 ms after it opened; silent after an answer: a second
  // after that.
  for (bool ask : {false, true}) {
    SCOPED_TRACE(ask ? "after the version" : "silent");
    auto began = Clock::now();
    Client idle(helper.socket());
    if (ask) {
      idle.Send(VersionRequest{});
      EXPECT_EQ(idle.Next(), Message(VersionReply{"9"}));
    }
    EXPECT_TRUE(idle.EndedByHelper(3s));
    EXPECT_GE(Clock::now() - began, ask ? 900ms : 350ms);
    EXPECT_LT(Clock::now() - began, ask ? 2500ms : 1000ms);
  }
  EXPECT_NE(helper.Log().find("ended: no request within 400ms of the connection"),
            std::string::npos)
      << helper.Log();
  EXPECT_NE(helper.Log().find("ended: no request within 1s"), std::string::npos)
      << helper.Log();

  // A connection whose engine runs is not idle; once the run is over it is.
  {
    Client running(helper.socket());
    running.Send(RunRequest{{"test", "--json", "sdf"}});
    EXPECT_EQ(running.Next(), Message(RunReply{}));
    EXPECT_EQ(running.Next(), Message(Receive{"started"}));
    std::this_thread::sleep_for(1500ms);
    running.Send(CancelRequest{});
    auto messages = running.UntilFinished();
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back(), Message(Finished{130}));
    auto ended = Clock::now();
    EXPECT_TRUE(running.EndedByHelper(3s));
    EXPECT_GE(Clock::now() - ended, 800ms);
  }

  // Left open and idle, a connection does not keep the helper running.
  Client forgotten(helper.socket());
  forgotten.Send(VersionRequest{});
  ASSERT_EQ(forgotten.Next(), Message(VersionReply{"9"}));
  EXPECT_EQ(helper.Wait(testing::kComesOrNever), 0) << helper.Log();
}

// A busy machine may hold the helper up for seconds between accepting a
// connection and looking at it: a request that had come whole by its
// deadline is still served then. Each connection sends its request at
// once, and the helper is stopped a moment later (from 0 to 0.6 ms, so
// that some stops fall between its accept and its first look) for over
// twice the request timeout.
TEST_F(EndToEnd, ARequestSentInTimeIsServedHoweverLateTheHelperLooks) {
  StubInstall stub;
  HelperProcess helper(stub, {.more = {"--request-timeout", "50ms"}});
  int lost = 0;
  for (int i = 0; i < 60; ++i) {
    Client client(helper.socket());
    client.Send(VersionRequest{});
    std::this_thread::sleep_for(std::chrono::microseconds(10 * i));
    helper.Signal(SIGSTOP);
    std::this_thread::sleep_for(120ms);
    helper.Signal(SIGCONT);
    lost += client.Next() == Message(VersionReply{"9"}) ? 0 : 1;
  }
  EXPECT_EQ(lost, 0) << helper.Log();
}

// The caller (nobody) owns the folder "mine"; while it asks for rescues into
// it, the folder is swapped again and again with a link to "other", a folder
// of root's. The engine must never make anything in "other": it works in
// the folder the helper checked, handed over open.
TEST_F(EndToEnd, SwappingTheImageFolderForALinkNeverRedirectsTheEngine) {
  StubInstall stub;
  HelperProcess helper(stub, {});
  StubInstall race;  // a root folder of 0755 holding the two
  const std::string mine = race.path("mine"), other = race.path("other"),
                    swap = race.path("swap");
  std::filesystem::create_directory(mine);
  std::filesystem::create_directory(other);
  ASSERT_EQ(::chown(mine.c_str(), 65534, 65534), 0);
  ::chmod(mine.c_str(), 0755);
  ::chmod(other.c_str(), 0755);
  std::filesystem::create_directory_symlink(other, swap);

  std::atomic<bool> stop = false;
  std::atomic<int> swaps = 0;
  std::thread swapper([&] {
    while (!stop) {
      // One step, so that "mine" never goes missing: it is the folder or the
      // link, in turn.
      if (::renameat2(AT_FDCWD, mine.c_str(), AT_FDCWD, swap.c_str(), RENAME_EXCHANGE) == 0) {
        ++swaps;
      }
      std::this_thread::sleep_for(1ms);
    }
  });

  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  int status = RunAs(65534, [&] {
    // For 4 s, and at least 40 rescues asked (which a stalled helper may
    // leave no time for).
    int accepted = 0, refused = 0, other_reasons = 0;
    auto end = std::chrono::steady_clock::now() + 4s;
    while (std::chrono::steady_clock::now() < end || accepted + refused + other_reasons < 40) {
      Client c(helper.socket());
      c.Send(RunRequest{{"rescue", "--json", "sda", mine + "/scan.img"}});
      auto reply = c.Next();
      if (!reply) return 2;
      const auto* run = std::get_if<RunReply>(&*reply);
      if (run == nullptr) return 3;
      if (!run->error) {
        ++accepted;
        c.UntilFinished();
      } else if (*run->error == "Rejected: the folder must be given without symbolic links" ||
                 // the path changed between two looks at it during the check
                 *run->error == "Rejected: the folder for the image does not exist") {
        ++refused;
      } else {
        ++other_reasons;
      }
    }
    std::string counts = fmt::format("{} {} {}", accepted, refused, other_reasons);
    return ::write(pipe_fds[1], counts.data(), counts.size()) > 0 ? 0 : 4;
  });
  stop = true;
  swapper.join();
  ::close(pipe_fds[1]);
  char buf[64] = {};
  [[maybe_unused]] ssize_t n = ::read(pipe_fds[0], buf, sizeof buf - 1);
  ::close(pipe_fds[0]);
  ASSERT_EQ(status, 0);
  int accepted = 0, refused = 0, other_reasons = 0;
  ASSERT_EQ(std::sscanf(buf, "%d %d %d", &accepted, &refused, &other_reasons), 3) << buf;

  EXPECT_TRUE(std::filesystem::is_empty(other)) << "the engine acted in another folder";
  EXPECT_GT(swaps, 100);
  EXPECT_GT(accepted, 0) << "no rescue was let through: the race was never run";
  EXPECT_EQ(other_reasons, 0);
  // Wherever the caller's folder is now, it holds what the engine made.
  const std::string folder = std::filesystem::is_symlink(mine) ? swap : mine;
  EXPECT_TRUE(std::filesystem::exists(folder + "/made-by-engine"));
  RecordProperty("accepted", accepted);
  RecordProperty("refused", refused);
}

TEST_F(EndToEnd, ExitsWhenIdleButNotWhileAConnectionIsOpen) {
  {
    StubInstall stub;
    HelperProcess helper(stub, {.idle_timeout = "300ms"});
    EXPECT_EQ(helper.Wait(testing::kComesOrNever), 0);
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
  EXPECT_EQ(helper.Wait(testing::kComesOrNever), 0);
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

TEST_F(EndToEnd, TheDigestHookRecordsTheEngineBesideIt) {
  StubInstall stub;
  const std::string helper = stub.path("platterly-helper");
  std::filesystem::copy_file(HELPER_FAKE_AUTHORIZER, helper);
  // A new engine replaces the old: refused until the hook has run.
  testing::WriteFile(stub.engine(), stub.Read("platterly") + "# a newer engine\n", 0755);
  ASSERT_FALSE(OpenCheckedEngine(stub.dir()).has_value());
  int status = std::system((helper + " --authorize=allow --record-engine-digest").c_str());
  ASSERT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(OpenCheckedEngine(stub.dir()).has_value());
  EXPECT_EQ(stub.Read("platterly.sha256"), testing::DigestOf(stub.engine()) + "  platterly\n");
  struct stat st {};
  ASSERT_EQ(::stat(stub.path("platterly.sha256").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  for (const auto& e : std::filesystem::directory_iterator(stub.dir())) {
    EXPECT_EQ(e.path().filename().string().find("platterly.sha256."), std::string::npos)
        << "no temporary file stays";
  }
  // Nobody but root can write the folder: the record stays as it was.
  testing::WriteFile(stub.engine(), stub.Read("platterly") + "# another\n", 0755);
  EXPECT_EQ(RunAs(65534, [&] {
              return WEXITSTATUS(std::system(
                  (helper + " --authorize=allow --record-engine-digest 2>/dev/null").c_str()));
            }),
            1);
  EXPECT_FALSE(OpenCheckedEngine(stub.dir()).has_value());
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
