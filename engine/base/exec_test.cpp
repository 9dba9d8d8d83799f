/*
 * Runs real programs such as sh, cat and sleep through the runners and checks their output, error
 * text, error causes and elapsed time. The tools must be on PATH, and some tests read Linux's
 * /proc. Time bounds are loose on purpose: they only tell a prompt kill from a child that sleeps
 * to its end. Tests that change this process's signal state or environment put it back before they
 * return, because later tests in the same process would inherit the change.
 */
#include "base/exec.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace platterly::base {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Errors from these runs begin with "sh: ", whatever program the script itself starts, because
// Exec prefixes the name it was given.
RunOutput Sh(const Context& ctx, const std::string& script) {
  return Exec(ctx, "sh", {"-c", script});
}

TEST(ExecTest, SuccessReturnsOutput) {
  auto r = Exec(Context(), "echo", {"hello", "world"});
  EXPECT_TRUE(r.ok());
  EXPECT_EQ(r.out, "hello world\n");
  EXPECT_TRUE(Exec(Context(), "true", {}).ok());
}

TEST(ExecTest, FailureTexts) {
  // An empty want_err means the run must succeed. want_out is compared either way, since output is
  // kept beside an error.
  struct Case {
    const char* what;
    std::string program;
    std::vector<std::string> args;
    std::string want_err;
    std::string want_out;
  };
  const Case cases[] = {
      {"exit status without stderr", "false", {}, "false: exit status 1", ""},
      {"stderr text wins, trimmed, output kept", "sh",
       {"-c", "echo partial; echo '  Smartctl open device failed  ' >&2; exit 4"},
       "sh: Smartctl open device failed", "partial\n"},
      {"stderr ignored on success", "sh", {"-c", "echo note >&2"}, "", ""},
      {"killed by a signal", "sh", {"-c", "kill -TERM $$"}, "sh: signal: terminated", ""},
      {"missing program", "platterly-no-such-tool", {},
       R"(platterly-no-such-tool: exec: "platterly-no-such-tool": executable file not found in $PATH)",
       ""},
      {"missing path", "/nonexistent/tool", {},
       "/nonexistent/tool: fork/exec /nonexistent/tool: no such file or directory", ""},
  };
  for (const Case& c : cases) {
    auto r = Exec(Context(), c.program, c.args);
    EXPECT_EQ(r.out, c.want_out) << c.what;
    if (c.want_err.empty()) {
      // The streamed text is evaluated only when the expectation fails, so err is dereferenced
      // only when it is set.
      EXPECT_TRUE(r.ok()) << c.what << ": " << r.err->Message();
    } else {
      // A fatal check, because the next line dereferences err, which is empty after a success.
      ASSERT_FALSE(r.ok()) << c.what;
      EXPECT_EQ(r.err->Message(), c.want_err) << c.what;
    }
  }
}

TEST(ExecTest, ErrorIdentities) {
  auto missing = Exec(Context(), "platterly-no-such-tool", {});
  EXPECT_TRUE(Is(missing.err, ErrNotFound));
  // A name with a slash skips the PATH search, so posix_spawn itself fails and its errno travels
  // along as the error's code.
  auto nopath = Exec(Context(), "/nonexistent/tool", {});
  EXPECT_TRUE(Is(nopath.err, std::errc::no_such_file_or_directory));
}

TEST(ExecTest, StdinIsNullDevice) {
  // cat would block forever on an inherited terminal or pipe.
  auto r = Exec(Context().WithTimeout(5s), "cat", {});
  // At the time limit a cat still waiting for input would be killed and reported as an error, so
  // success means it met end of file.
  EXPECT_TRUE(r.ok());
  EXPECT_EQ(r.out, "");
}

TEST(ExecTest, LargeOutputOnBothStreamsDoesNotDeadlock) {
  // 1 MiB on each stream, interleaved: a runner that drains one stream after
  // the other blocks once the other pipe's buffer (64 KiB) is full.
  auto r = Sh(Context().WithTimeout(20s),
              "i=0; while [ $i -lt 16 ]; do head -c 65536 /dev/zero | tr '\\0' o; "
              "head -c 65536 /dev/zero | tr '\\0' e >&2; i=$((i+1)); done; exit 3");
  // The script exits with 3 because stderr comes back only as error text; with status 0 it would
  // be dropped.
  ASSERT_FALSE(r.ok());
  // 16 rounds of 65536 bytes make 1048576, which is 1 << 20.
  EXPECT_EQ(r.out.size(), 1u << 20);
  EXPECT_EQ(r.out.find_first_not_of('o'), std::string::npos);
  // stderr is the message: program name and all of the text.
  EXPECT_EQ(r.err->Message().size(), std::string("sh: ").size() + (1u << 20));
}

TEST(ExecTest, CancelKillsChildQuickly) {
  std::stop_source src;
  Context ctx(src.get_token());
  // The stop comes from a second thread while Exec sits in poll without a timeout, so only the
  // stop callback's write to the eventfd can wake it. The thread is declared after src and joins
  // on destruction, so src outlives it.
  std::jthread canceller([&] {
    std::this_thread::sleep_for(100ms);
    src.request_stop();
  });
  auto start = Clock::now();
  auto r = Exec(ctx, "sleep", {"10"});
  auto took = Clock::now() - start;
  EXPECT_LT(took, 3s);
  ASSERT_FALSE(r.ok());
  // sleep wrote nothing to stderr, so the text is the wait status; the cancellation shows only
  // among the causes.
  EXPECT_EQ(r.err->Message(), "sleep: signal: killed");
  EXPECT_TRUE(Is(r.err, ErrCanceled));
}

TEST(ExecTest, DeadlineKillsChild) {
  auto start = Clock::now();
  // No stop is requested here: the poll timeout is computed from the deadline, and the round after
  // it expires kills the group.
  auto r = Exec(Context().WithTimeout(150ms), "sleep", {"10"});
  EXPECT_LT(Clock::now() - start, 3s);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.err->Message(), "sleep: signal: killed");
  EXPECT_TRUE(Is(r.err, ErrDeadlineExceeded));
}

TEST(ExecTest, KilledChildKeepsOutputAndStderrMessage) {
  // The exec turns the shell into sleep, so one process writes both lines and is then killed. Its
  // stderr text takes the place of "signal: killed" in the message, while the deadline stays among
  // the causes.
  auto r = Sh(Context().WithTimeout(300ms), "echo started; echo waiting >&2; exec sleep 10");
  EXPECT_EQ(r.out, "started\n");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.err->Message(), "sh: waiting");
  EXPECT_TRUE(Is(r.err, ErrDeadlineExceeded));
}

TEST(ExecTest, GrandchildHoldingPipesDoesNotHangCancel) {
  auto start = Clock::now();
  // A script's shell keeps background jobs in its own process group, so the group kill reaches
  // both sleeps. If one survived and held the pipes, reading would still end one second after the
  // kill.
  auto r = Sh(Context().WithTimeout(100ms), "sleep 3 & sleep 10");
  EXPECT_LT(Clock::now() - start, 4s);
  EXPECT_FALSE(r.ok());
}

TEST(ExecTest, AlreadyCancelledDoesNotStart) {
  std::stop_source src;
  src.request_stop();
  auto r = Sh(Context(src.get_token()), "echo ran");
  EXPECT_EQ(r.out, "");
  ASSERT_FALSE(r.ok());
  // The context is checked before anything is spawned, hence the context's own text and not a
  // signal's.
  EXPECT_EQ(r.err->Message(), "sh: context canceled");
  EXPECT_TRUE(Is(r.err, ErrCanceled));
}

TEST(ExecTest, ChildGetsDefaultSignalState) {
  // Block and ignore signals here; the child must see neither.
  sigset_t set, old;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, &old);
  struct sigaction ign {}, old_usr1 {};
  // An exec resets handled signals to their default by itself but leaves ignored ones ignored, so
  // SIG_IGN is what puts the spawn attributes to the test.
  ign.sa_handler = SIG_IGN;
  sigaction(SIGUSR1, &ign, &old_usr1);

  auto r = Exec(Context(), "grep", {"-E", "^Sig(Blk|Ign):", "/proc/self/status"});

  // Restored before the first ASSERT, which would return from the test and leave the signals
  // blocked and ignored.
  sigaction(SIGUSR1, &old_usr1, nullptr);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  ASSERT_TRUE(r.ok());
  // Only the classic signals 1-31 are checked: glibc's posix_spawn leaves its
  // two internal real-time signals (32, 33) ignored in every child.
  unsigned long long blocked = 0, ignored = 0;
  ASSERT_EQ(std::sscanf(r.out.c_str(), "SigBlk:\t%llx\nSigIgn:\t%llx", &blocked, &ignored), 2)
      << r.out;
  // Bit n-1 stands for signal n, so the mask covers 1 to 31: a blocked SIGINT (2) would show as
  // 0x2, a blocked SIGTERM (15) as 0x4000.
  EXPECT_EQ(blocked & 0x7fffffffULL, 0u);
  EXPECT_EQ(ignored & 0x7fffffffULL, 0u);
}

// A terminal's Ctrl-C goes to its foreground process group: a captured tool
// (mkfs halfway through a format) must not be in the engine's.
TEST(ExecTest, CapturedChildHasItsOwnProcessGroup) {
  // Field 5 of the stat line is the process group. Cutting at blanks works because the shell's
  // name in field 2 contains none.
  RunOutput r = Exec(Context(), "sh", {"-c", "cut -d' ' -f5 /proc/$$/stat"});
  ASSERT_TRUE(r.ok()) << r.err->Message();
  EXPECT_NE(std::stol(r.out), static_cast<long>(getpgrp()));
  // Output does not go through Exec's capture loop, but it too gives the child a null stdin, which
  // is what makes Spawn set up a new group.
  RunOutput o = Output("sh", {"-c", "cut -d' ' -f5 /proc/$$/stat"});
  ASSERT_TRUE(o.ok());
  EXPECT_NE(std::stol(o.out), static_cast<long>(getpgrp()));
}

// A child run with a changed environment gets this process's variables
// with the changed ones in place (LC_ALL over the one set here, LANG
// untouched) and the new ones added; Exec itself still passes this
// process's own.
TEST(ExecTest, ExecInGivesTheChildTheEnvironmentAsChanged) {
  std::vector<std::pair<std::string, const char*>> saved;
  // A null pointer records that the variable was unset, which differs from set but empty and
  // decides between setenv and unsetenv at the end.
  for (const char* name : {"LC_ALL", "LANG"}) saved.emplace_back(name, std::getenv(name));
  std::vector<std::string> values;  // the saved texts, before setenv replaces them
  for (const auto& [name, value] : saved) values.push_back(value ? value : "");
  ::setenv("LC_ALL", "POSIX", 1);
  ::setenv("LANG", "fr_FR.ISO-8859-1", 1);
  const auto env = EnvironmentWith({"LC_ALL=C.UTF-8", "PLATTERLY_EXEC_TEST=1"});
  auto r = ExecIn(env, Context(), "sh", {"-c", "echo \"$LC_ALL|$LANG|$PLATTERLY_EXEC_TEST\""});
  EXPECT_EQ(r.out, "C.UTF-8|fr_FR.ISO-8859-1|1\n");
  // The old entry must be dropped, not just followed by the new one: with duplicates, the value
  // used would depend on the child.
  EXPECT_EQ(std::count_if(env.begin(), env.end(), [](const std::string& e) { return e.starts_with("LC_ALL="); }),
            1);
  // The added variable expands to nothing here, which shows that EnvironmentWith built a copy and
  // left this process's environment alone.
  EXPECT_EQ(Sh(Context(), "echo \"$LC_ALL|$PLATTERLY_EXEC_TEST\"").out, "POSIX|\n");
  for (std::size_t i = 0; i < saved.size(); ++i) {
    // The saved pointer is only tested for null; the text comes from values, since setenv may have
    // made the old pointer stale.
    if (saved[i].second) ::setenv(saved[i].first.c_str(), values[i].c_str(), 1);
    else ::unsetenv(saved[i].first.c_str());
  }
}

TEST(RunPassThroughTest, StatusTexts) {
  EXPECT_FALSE(RunPassThrough("true", {}).has_value());
  auto exit4 = RunPassThrough("sh", {"-c", "exit 4"});
  ASSERT_TRUE(exit4.has_value());
  EXPECT_EQ(exit4->Message(), "exit status 4");
  auto killed = RunPassThrough("sh", {"-c", "kill -KILL $$"});
  ASSERT_TRUE(killed.has_value());
  EXPECT_EQ(killed->Message(), "signal: killed");
  auto missing = RunPassThrough("platterly-no-such-tool", {});
  ASSERT_TRUE(missing.has_value());
  // Only a failure to start carries the program name; the status texts above come without it.
  EXPECT_EQ(missing->Message(),
            R"(platterly-no-such-tool: exec: "platterly-no-such-tool": executable file not found in $PATH)");
}

TEST(OutputTest, CapturesStdoutOnly) {
  auto r = Output("sh", {"-c", "echo out; echo err >&2"});
  EXPECT_TRUE(r.ok());
  EXPECT_EQ(r.out, "out\n");
  auto bad = Output("sh", {"-c", "echo partial; exit 2"});
  EXPECT_EQ(bad.out, "partial\n");
  ASSERT_FALSE(bad.ok());
  // Unlike Exec, Output adds no program name to an exit status.
  EXPECT_EQ(bad.err->Message(), "exit status 2");
}

TEST(LookPathTest, SearchesPathOnly) {
  EXPECT_EQ(LookPath("sh").front(), '/');
  EXPECT_EQ(LookPath("platterly-no-such-tool"), "");
  // A name with a slash is returned unchanged if it is executable, without a look at PATH.
  EXPECT_EQ(LookPath("/bin/sh"), "/bin/sh");
  EXPECT_EQ(LookPath("/etc/passwd"), "");  // not executable
  EXPECT_EQ(LookPath("/bin"), "");         // a folder
  EXPECT_EQ(LookPath(""), "");
}

}  // namespace
}  // namespace platterly::base
