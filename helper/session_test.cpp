#include "helper/session.h"

#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/text.h"
#include "helper/test_support.h"

namespace platterly::helper {
namespace {

using testing::RecordingConnection;
using testing::StubInstall;

std::string MadeLine(const std::string& message) {
  return R"({"type":"error","error":")" + message + R"("})";
}

std::vector<std::string> Lines(const std::vector<Message>& messages) {
  std::vector<std::string> out;
  for (const auto& m : messages) {
    if (const auto* r = std::get_if<Receive>(&m)) out.push_back(r->line);
  }
  return out;
}

// Sessions run the stub engine, owned by the user running the tests (root
// in production), so these run without root.
class Session : public ::testing::Test {
 protected:
  std::shared_ptr<HelperSession> NewSession(std::shared_ptr<RecordingConnection> connection) {
    return std::make_shared<HelperSession>(
        connection, testing::Self(),
        SessionOptions{stub_.dir(), ::geteuid(), {}, authorizer_}, log_);
  }

  StubInstall stub_;
  std::shared_ptr<testing::FakeAuthorizer> authorizer_ =
      std::make_shared<testing::FakeAuthorizer>();
  std::shared_ptr<MemoryLogger> log_ = std::make_shared<MemoryLogger>();
  std::shared_ptr<RecordingConnection> connection_ = std::make_shared<RecordingConnection>();
  std::shared_ptr<HelperSession> session_ = NewSession(connection_);
};

TEST_F(Session, VersionIsNine) {
  session_->Handle(VersionRequest{});
  EXPECT_EQ(connection_->Messages(), std::vector<Message>{VersionReply{"9"}});
}

TEST_F(Session, ARunStreamsItsLinesThenTheStatus) {
  session_->Handle(RunRequest{{"test", "sda", "--json"}});
  auto messages = connection_->WaitForFinished();
  // The empty line is never sent, a carriage return stays, and the
  // unterminated rest comes last.
  std::vector<Message> want = {RunReply{}, Receive{"a"}, Receive{"b\r"}, Receive{"rest"},
                               Finished{0}};
  EXPECT_EQ(messages, want);
  EXPECT_TRUE(log_->Contains(LogLevel::kDefault, "running platterly test --json sda in the session of uid " +
                                                     std::to_string(::geteuid())));
  EXPECT_TRUE(log_->Contains(LogLevel::kDefault, "platterly exited with status 0"));
}

TEST_F(Session, TheEngineGetsExactlyItsEnvironmentTheRootFolderAndNoInput) {
  session_->Handle(RunRequest{{"test", "--json", "sdb", "--full"}});
  std::vector<std::string> want = {
      "PATH=/usr/bin:/bin:/usr/sbin:/sbin",
      "PLATTERLY_NO_UPDATE_CHECK=1",
      "NO_COLOR=1",
      "cwd=/",
      "stdin=/dev/null",
      "args=test --json sdb -full",
  };
  EXPECT_EQ(Lines(connection_->WaitForFinished()), want);
}

TEST_F(Session, AnAbnormalEndAddsOneLineWithTheTailOfStandardError) {
  struct Case {
    const char* what;
    std::vector<std::string> arguments;
    std::vector<std::string> lines;
    int status;
  };
  const Case cases[] = {
      {"status 1 with a message",
       {"test", "--json", "sdc"},
       {R"({"type":"error","error":"something failed"})",
        MadeLine("The engine exited with status 1: Error: something failed")},
       1},
      {"status 2 with nothing on standard error",
       {"test", "--json", "sdd", "-slow", "2"},
       {MadeLine("The engine exited with status 2.")},
       2},
      {"killed by signal 9", {"test", "--json", "sde"},
       {"line", MadeLine("The engine exited with signal 9: dying")}, 9},
      {"status 3 is normal", {"test", "--json", "sdd", "-slow", "3"}, {}, 3},
      {"status 4 is normal", {"test", "--json", "sdd", "-slow", "4"}, {}, 4},
      {"status 130 is normal", {"test", "--json", "sdd", "-slow", "130"}, {}, 130},
      {"status 5 is not", {"test", "--json", "sdd", "-slow", "5"},
       {MadeLine("The engine exited with status 5.")}, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto connection = std::make_shared<RecordingConnection>();
    auto session = NewSession(connection);
    session->Handle(RunRequest{c.arguments});
    auto messages = connection->WaitForFinished();
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.front(), Message(RunReply{}));
    EXPECT_EQ(Lines(messages), c.lines);
    EXPECT_EQ(messages.back(), Message(Finished{c.status}));
  }
  EXPECT_TRUE(log_->Contains(LogLevel::kError,
                             R"(platterly: {"type":"error","error":"something failed"})"));
  EXPECT_TRUE(log_->Contains(LogLevel::kError, "platterly stderr: Error: something failed"));
  EXPECT_TRUE(log_->Contains(LogLevel::kDefault, "platterly exited with signal 9"));
  // Logged only when the engine wrote something there: never empty.
  for (const auto& entry : log_->Entries()) {
    EXPECT_NE(base::TrimSpace(entry.message), "platterly stderr:");
  }
}

// The app shows the made line's text: it carries the last lines of
// standard error that fit in a few hundred characters, and so does the log,
// where a caller whose arguments the engine quotes could otherwise put
// kilobytes of its own at every run.
TEST_F(Session, TheMadeLineAndTheLogCarryTheLastLinesOfStandardError) {
  session_->Handle(RunRequest{{"test", "--json", "sdg"}});
  auto lines = Lines(connection_->WaitForFinished());
  ASSERT_EQ(lines.size(), 1u);
  auto made = nlohmann::json::parse(lines[0]);
  std::string noise;
  for (int i = 97; i <= 99; ++i) noise += fmt::format("noise line {} {}\n", i, std::string(104, '.'));
  EXPECT_EQ(made.at("error"),
            "The engine exited with status 2: …\n" + noise + "  last words");
  EXPECT_EQ(made.size(), 2u);
  EXPECT_EQ(made.at("type"), "error");

  EXPECT_TRUE(log_->Contains(LogLevel::kError, "platterly stderr: …\n" + noise + "  last words"))
      << (log_->Entries().empty() ? "" : log_->Entries().back().message);
}

// An error line of the engine goes to the caller whole, and to the log cut
// after kLoggedEngineCharacters: it may quote the caller's arguments.
TEST_F(Session, TheLogShowsTheBeginningOfALongErrorLine) {
  session_->Handle(RunRequest{{"test", "--json", "sdl"}});
  const std::string line = R"({"type":"error","error":")" + std::string(1000, '0') + R"("})";
  EXPECT_EQ(Lines(connection_->WaitForFinished()).front(), line);
  EXPECT_TRUE(log_->Contains(
      LogLevel::kError,
      "platterly: " + line.substr(0, HelperSession::kLoggedEngineCharacters) + "…"));
}

TEST_F(Session, RefusalsComeInTheirOrderAndRunNothing) {
  const std::string image = stub_.dir() + "/x.img";
  struct Case {
    const char* what;
    std::vector<std::string> arguments;
    std::function<void()> arrange;
    std::string reply;
  };
  auto refuse_changes = [&] {
    authorizer_->answer = [](Action a) {
      return a == Action::kRead ? Decision{true, {}} : Decision{false, "not authorized"};
    };
  };
  auto allow_all = [&] { authorizer_->answer = [](Action) { return Decision{true, {}}; }; };
  const Case cases[] = {
      {"a refused command line comes before a missing engine and a refusal by polkit",
       {"list", "--json"},
       [&] {
         std::filesystem::remove(stub_.engine());
         refuse_changes();
       },
       "Rejected: command not allowed"},
      {"polkit's refusal comes before the image folder's",
       {"rescue", "--json", "sdb", stub_.dir() + "/missing/x.img"}, [] {},
       "Rejected: not authorized"},
      {"a benchmark with its write tests is a change",
       {"bench", "--json", "sdb"}, [] {}, "Rejected: not authorized"},
      {"a refused image folder", {"rescue", "--json", "sdb", stub_.dir() + "/missing/x.img"},
       allow_all, "Rejected: the folder for the image does not exist"},
      {"then the missing engine, and where it was looked for", {"test", "--json", "sda"}, [] {},
       "The Platterly helper does not run the platterly engine: open " + stub_.engine() +
           ": no such file or directory."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.arrange();
    auto connection = std::make_shared<RecordingConnection>();
    NewSession(connection)->Handle(RunRequest{c.arguments});
    EXPECT_EQ(connection->Messages(), std::vector<Message>{RunReply{c.reply}});
  }
  EXPECT_FALSE(stub_.Exists("ran"));
  // The command line is validated before polkit is asked; each valid run is
  // asked about with the action of its command.
  EXPECT_EQ(authorizer_->Asked(),
            (std::vector<Action>{Action::kCopy, Action::kChange, Action::kCopy, Action::kRead}));
}

TEST_F(Session, AReadingRunIsAskedAboutAsReadingAndAnUnansweredOneRunsNothing) {
  authorizer_->answer = [](Action a) {
    return a == Action::kRead ? Decision{true, {}} : Decision{false, "not authorized"};
  };
  session_->Handle(RunRequest{{"info", "--json", "sda"}});
  EXPECT_EQ(connection_->WaitForFinished().back(), Message(Finished{0}));
  session_->Handle(RunRequest{{"bench", "--json", "sda", "-no-write"}});
  EXPECT_EQ(connection_->WaitFor(10).back(), Message(Finished{0}));
  EXPECT_EQ(authorizer_->Asked(), (std::vector<Action>{Action::kRead, Action::kRead}));

  // No authorizer at all: nothing runs.
  auto connection = std::make_shared<RecordingConnection>();
  HelperSession bare(connection, testing::Self(),
                     SessionOptions{stub_.dir(), ::geteuid(), {}, nullptr}, log_);
  bare.Handle(RunRequest{{"test", "--json", "sda"}});
  EXPECT_EQ(connection->Messages(),
            std::vector<Message>{RunReply{"Rejected: the authorization could not be checked"}});
}

TEST_F(Session, ASecondRunWaitsForTheFirstToFinishAndCancelStopsIt) {
  session_->Handle(RunRequest{{"test", "--json", "sdf"}});
  ASSERT_EQ(Lines(connection_->WaitFor(2)), std::vector<std::string>{"started"});
  session_->Handle(RunRequest{{"wipe", "--json", "sda", "-confirm", "sda"}});
  auto messages = connection_->WaitFor(3);
  EXPECT_EQ(messages[2], Message(RunReply{std::string(kAnotherCommandRunning)}));
  // Nobody was asked for a password for the run that could not start.
  EXPECT_EQ(authorizer_->Asked(), std::vector<Action>{Action::kRead});

  session_->Handle(CancelRequest{});
  messages = connection_->WaitForFinished();
  EXPECT_EQ(Lines(messages), (std::vector<std::string>{"started", "stopped"}));
  EXPECT_EQ(messages.back(), Message(Finished{130}));
  EXPECT_TRUE(stub_.Exists("terminated"));
  EXPECT_EQ(stub_.Read("ran"), "test --json sdf\n");  // the refused run started nothing

  // Once finished, the same connection may run again.
  session_->Handle(RunRequest{{"test", "--json", "sda"}});
  auto again = connection_->WaitFor(messages.size() + 5);
  EXPECT_EQ(again.back(), Message(Finished{0}));
}

// An engine that ignores SIGTERM (one hung in an open looks the same) gets
// SIGKILL once the grace has passed, with every process of its group, and the
// run ends as any killed engine's does: the made line, then finished with 9.
TEST_F(Session, AnEngineThatIgnoresTheStopIsKilledAfterTheGrace) {
  constexpr auto kGrace = std::chrono::milliseconds(400);
  auto connection = std::make_shared<RecordingConnection>();
  auto session = std::make_shared<HelperSession>(
      connection, testing::Self(),
      SessionOptions{.engine_folder = stub_.dir(),
                     .engine_owner = ::geteuid(),
                     .ownership_ignored = {},
                     .authorizer = authorizer_,
                     .stop_grace = kGrace},
      log_);
  session->Handle(RunRequest{{"test", "--json", "sdi"}});
  ASSERT_EQ(Lines(connection->WaitFor(2)), std::vector<std::string>{"started"});
  const pid_t engine = std::stoi(stub_.Read("pid"));
  EXPECT_EQ(::getpgid(engine), engine) << "the engine leads a process group of its own";

  // The session works in this process: a stall of it (a busy machine)
  // makes the kill late by as much.
  testing::StallMeter stalls;
  auto cancelled = std::chrono::steady_clock::now();
  session->Handle(CancelRequest{});
  auto messages = connection->WaitForFinished();
  auto took = std::chrono::steady_clock::now() - cancelled;
  ASSERT_EQ(messages.back(), Message(Finished{9}));
  EXPECT_EQ(Lines(messages).back(), MadeLine("The engine exited with signal 9."));
  EXPECT_GE(took, kGrace) << "SIGTERM comes first, and the engine has its grace";
  EXPECT_LT(took, kGrace + std::chrono::seconds(2) + stalls.Longest())
      << "this process stalled for " << stalls.Longest().count() << " ms at most";
  EXPECT_TRUE(testing::GroupEnds(engine, std::chrono::seconds(1)))
      << "a process of the engine's group survived";
  EXPECT_TRUE(log_->Contains(LogLevel::kError,
                             "platterly did not stop within 400ms of SIGTERM: killing it"));
}

TEST_F(Session, CancelWithoutARunningEngineDoesNothing) {
  session_->Handle(CancelRequest{});
  session_->terminateEngine();
  EXPECT_TRUE(connection_->Messages().empty());
  session_->Handle(RunRequest{{"test", "--json", "sda"}});
  EXPECT_EQ(connection_->WaitForFinished().back(), Message(Finished{0}));
  session_->Handle(CancelRequest{});  // after the end: nothing to stop
}

TEST_F(Session, ARescueGetsTheCallersUserIDAndItsFolderOpen) {
  session_->Handle(RunRequest{{"rescue", "--json", "sdb", stub_.dir() + "/x.img", "-retries", "3"}});
  auto lines = Lines(connection_->WaitForFinished());
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "args=rescue --json sdb " + stub_.dir() + "/x.img -retries 3 -owner " +
                              std::to_string(::geteuid()) + " -folder-fd 3");
  EXPECT_TRUE(stub_.Exists("made-by-engine")) << "descriptor 3 is the folder";
}

TEST_F(Session, AnEngineThatCannotStartIsReportedAndAllowsALaterRun) {
  // A script whose interpreter is missing passes every check but cannot be
  // executed.
  const std::string broken = "#!/nonexistent/interpreter\n";
  testing::WriteFile(stub_.engine() + ".broken", broken, 0755);
  std::filesystem::rename(stub_.engine(), stub_.engine() + ".good");
  std::filesystem::rename(stub_.engine() + ".broken", stub_.engine());
  testing::WriteFile(stub_.path("platterly.sha256"), testing::DigestOf(stub_.engine()) + "\n", 0644);
  session_->Handle(RunRequest{{"test", "--json", "sda"}});
  EXPECT_EQ(connection_->Messages(),
            std::vector<Message>{RunReply{"The engine could not be started: no such file or directory"}});

  std::filesystem::rename(stub_.engine() + ".good", stub_.engine());
  testing::WriteFile(stub_.path("platterly.sha256"), testing::DigestOf(stub_.engine()) + "\n", 0644);
  session_->Handle(RunRequest{{"test", "--json", "sda"}});
  EXPECT_EQ(connection_->WaitForFinished().back(), Message(Finished{0}));
}

TEST(SessionText, TheShownTailIsTheLastLinesThatFit) {
  const std::string a100(100, 'a'), b280(280, 'b'), b299(299, 'b'), c500(500, 'c');
  const std::pair<std::string, std::string> cases[] = {
      {"Error: something failed", "Error: something failed"},
      {"one\ntwo", "one\ntwo"},
      // 401 characters: the last line alone fits, without the mark.
      {"x\n" + std::string(399, 'y'), std::string(399, 'y')},
      {a100 + "\n" + b280 + "\n" + a100, "…\n" + b280 + "\n" + a100},
      {b299 + "\n" + a100, b299 + "\n" + a100},  // 400 characters
      {"x" + b299 + "\n" + a100, "…\n" + a100},
      // One line too long: its beginning, which names the error.
      {a100 + "\n" + c500, std::string(399, 'c') + "…"},
      // Control characters go, line feeds stay; characters are counted.
      {"a\r\n\x1b[1mb\x07\tc", "a\n[1mbc"},
      {std::string(200, 'x') + "\n" + std::string(198, 'e') + "\xcc\x81",
       std::string(200, 'x') + "\n" + std::string(198, 'e') + "\xcc\x81"},
  };
  for (const auto& [tail, want] : cases) {
    EXPECT_EQ(HelperSession::ShownTail(tail), want) << tail.size();
    EXPECT_LE(base::RuneCount(HelperSession::ShownTail(tail)), HelperSession::kShownTailCharacters);
  }
}

TEST(SessionText, ExitMessageAndTrim) {
  EXPECT_EQ(HelperSession::ExitMessage("status 2", ""), "The engine exited with status 2.");
  EXPECT_EQ(HelperSession::ExitMessage("signal 9", "x"), "The engine exited with signal 9: x");
  const std::pair<std::string, std::string> trims[] = {
      {"  a b \n", "a b"},
      {"\t\r\n\v\f", ""},
      {"\xe2\x80\xa8x\xc2\xa0\xe3\x80\x80", "x"},  // LINE SEPARATOR, NBSP, IDEOGRAPHIC SPACE
      {"\xff ", "\xff"},                            // an invalid byte is kept
      {"", ""},
  };
  for (const auto& [in, want] : trims) {
    EXPECT_EQ(HelperSession::TrimWhitespaceAndNewlines(in), want);
  }
}

}  // namespace
}  // namespace platterly::helper
