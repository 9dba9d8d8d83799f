#include "helper/authorizer.h"

#include <sys/socket.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "base/text.h"

#include "helper/test_support.h"

namespace platterly::helper {
namespace {

using testing::StubInstall;

TEST(PolkitAuthorizer, AsksPkcheckAboutThatVeryProcessAndTrustsOnlyStatusZero) {
  const std::pair<int, bool> cases[] = {
      {0, true},      // authorized
      {1, false},     // not authorized
      {2, false},     // authentication would be needed
      {3, false},     // dismissed
      {126, false},   // no authority
      {127, false},   // error
      {-1, false},    // could not run, or killed
  };
  for (const auto& [status, allowed] : cases) {
    MemoryLogger log;
    std::vector<std::vector<std::string>> calls;
    PolkitAuthorizer authorizer(
        log,
        [&](const std::vector<std::string>& argv) {
          calls.push_back(argv);
          return CommandResult{status, "pkcheck says so\n"};
        },
        "/usr/bin/pkcheck", [](pid_t) -> base::Result<std::uint64_t> { return 987654; });
    EXPECT_EQ(authorizer.Authorize(Caller{4242, 1000, 1000}), allowed) << status;
    std::vector<std::vector<std::string>> want = {
        {"/usr/bin/pkcheck", "--process", "4242,987654,1000", "--action-id",
         "io.platterly.Platterly.run-engine"}};
    EXPECT_EQ(calls, want);
    if (!allowed) {
      EXPECT_TRUE(log.Contains(LogLevel::kError,
                               "caller pid 4242 uid 1000 refused by polkit (status " +
                                   std::to_string(status) + "): pkcheck says so"));
    }
  }
}

TEST(PolkitAuthorizer, ACallerWithoutAStartTimeIsRefusedWithoutAsking) {
  MemoryLogger log;
  bool asked = false;
  PolkitAuthorizer authorizer(
      log,
      [&](const std::vector<std::string>&) {
        asked = true;
        return CommandResult{0, ""};
      },
      "/usr/bin/pkcheck",
      [](pid_t) -> base::Result<std::uint64_t> { return base::Fail(base::Error("gone")); });
  EXPECT_FALSE(authorizer.Authorize(Caller{4242, 0, 0}));
  EXPECT_FALSE(asked);
  // The real reader: a process that does not exist.
  PolkitAuthorizer real(log, [&](const std::vector<std::string>&) {
    asked = true;
    return CommandResult{0, ""};
  });
  EXPECT_FALSE(real.Authorize(Caller{0x3fffffff, 0, 0}));
  EXPECT_FALSE(asked);
}

TEST(ProcessStartTime, IsField22CountedFromTheLastParenthesis) {
  const std::string tail = " S 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 424242 20 21\n";
  const std::pair<std::string, std::optional<std::uint64_t>> cases[] = {
      {"77 (sh)" + tail, 424242},
      {"77 (a) b (c) d)" + tail, 424242},  // a name with blanks and parentheses
      {"77 (sh) S 1 2 3", std::nullopt},   // cut short
      {"77 sh S" + tail, std::nullopt},    // no parenthesis
      {"77 (sh) S 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 4x 20", std::nullopt},
      {"77 (sh) S 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 99999999999999999999 20",
       std::nullopt},  // beyond 64 bits
      {"", std::nullopt},
  };
  for (const auto& [text, want] : cases) {
    EXPECT_EQ(ParseStartTime(text), want) << text;
  }
  auto own = ProcessStartTime(::getpid());
  ASSERT_TRUE(own.has_value()) << own.error().Message();
  EXPECT_GT(*own, 0u);
}

TEST(PeerCaller, NamesTheProcessAtTheOtherEnd) {
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  auto caller = PeerCaller(fds[0]);
  ::close(fds[0]);
  ::close(fds[1]);
  ASSERT_TRUE(caller.has_value());
  EXPECT_EQ(caller->pid, ::getpid());
  EXPECT_EQ(caller->uid, ::geteuid());
  EXPECT_EQ(caller->gid, ::getegid());
}

TEST(RunCommand, RunsAnArgvListWithAFixedPath) {
  auto result = RunCommand({"/bin/sh", "-c", "echo \"$PATH $HOME\"; echo oops >&2; exit 3", "x"});
  EXPECT_EQ(result.status, 3);
  EXPECT_EQ(result.output, "/usr/bin:/bin:/usr/sbin:/sbin \noops\n");
  // No search: a bare name is not found.
  EXPECT_EQ(RunCommand({"sh", "-c", "exit 0"}).status, -1);
  EXPECT_EQ(RunCommand({"/bin/sh", "-c", "kill -9 $$"}).status, -1);
}

// The real pkcheck, reached through a wrapper that records the command line
// it was given and what pkcheck answered.
TEST(PolkitAuthorizer, TheRealPkcheckGetsTheExactCommandLine) {
  if (::access(std::string(kPkcheckPath).c_str(), X_OK) != 0) {
    if (testing::UnderCI()) FAIL() << "pkcheck is missing (polkitd)";
    GTEST_SKIP() << "pkcheck is missing (polkitd)";
  }
  StubInstall dir;
  const std::string wrapper = dir.path("pkcheck");
  testing::WriteFile(wrapper,
                     "#!/bin/sh\n"
                     "printf '%s\\n' \"$@\" > " + dir.path("argv") + "\n" +
                         std::string(kPkcheckPath) + " \"$@\" 2> " + dir.path("stderr") + "\n"
                         "status=$?\n"
                         "echo $status > " + dir.path("status") + "\n"
                         "exit $status\n",
                     0755);
  MemoryLogger log;
  PolkitAuthorizer authorizer(log, RunCommand, wrapper);
  bool allowed = authorizer.Authorize(Caller{::getpid(), ::geteuid(), ::getegid()});

  auto start = ProcessStartTime(::getpid());
  ASSERT_TRUE(start.has_value());
  EXPECT_EQ(dir.Read("argv"), fmt::format("--process\n{},{},{}\n--action-id\n"
                                          "io.platterly.Platterly.run-engine\n",
                                          ::getpid(), *start, ::geteuid()));
  // pkcheck understood its arguments (it answers 126 both for a usage error
  // and for an authority it cannot reach, so its words tell them apart), and
  // only its status 0 authorizes. The action is not installed on a test
  // machine, so the answer here is a refusal.
  std::string said = dir.Read("stderr");
  EXPECT_EQ(said.find("Unexpected argument"), std::string::npos) << said;
  EXPECT_EQ(said.find("Usage"), std::string::npos) << said;
  EXPECT_EQ(allowed, base::TrimSpace(dir.Read("status")) == "0");
  EXPECT_FALSE(allowed) << said;
}

}  // namespace
}  // namespace platterly::helper
