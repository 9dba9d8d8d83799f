#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <iostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/app.h"
#include "cli/fakes_test.h"
#include "term/term.h"

namespace platterly::cli {
namespace {

using testing::Harness;
using testing::MakeDisk;

std::vector<disk::Disk> ThreeDisks() {
  return {MakeDisk("sda", "Alpha"), MakeDisk("sdb", "Beta"), MakeDisk("sdc", "Gamma")};
}

std::string IDs(const std::vector<disk::Disk>& disks) {
  std::string s;
  for (const disk::Disk& d : disks) s += (s.empty() ? "" : " ") + d.ID;
  return s;
}

TEST(ParseChoice, AnswersAgainstThreeListedDisks) {
  struct Case {
    const char* what;
    std::string answer;
    std::string chosen;  // identifiers, or empty when the answer is refused
    std::string error;
  } cases[] = {
      {"numbers keep the order of first mention", "3,1 3", "sdc sda", ""},
      {"a disk named twice counts once", "2;;2", "sdb", ""},
      {"by number and by name is still one disk", "/dev/sdb 2 sdb", "sdb", ""},
      {"a partition chooses its whole disk", "sdb1", "sdb", ""},
      {"separators at the ends are ignored", " ,1; ", "sda", ""},
      {"a plus sign is a number", "+2", "sdb", ""},
      {"zero is out of range", "0", "", "there is no 0 – please enter 1 to 3"},
      {"past the last disk", "4", "", "there is no 4 – please enter 1 to 3"},
      {"negative numbers", "-1", "", "there is no -1 – please enter 1 to 3"},
      {"a disk that is not listed", "sdz", "", "sdz is not in the list"},
      {"an unlisted partition is named as typed", "sdz1", "", "sdz1 is not in the list"},
      {"a word that is neither", "x", "", "\"x\" is not valid – please enter a number from the list"},
      {"QUIT is not a quit word", "QUIT", "",
       "\"QUIT\" is not valid – please enter a number from the list"},
      {"tabs are not separators", "1\t2", "",
       "\"1\\t2\" is not valid – please enter a number from the list"},
      {"too large for 64 bits goes the identifier way", "99999999999999999999", "",
       "\"99999999999999999999\" is not valid – please enter a number from the list"},
      {"the first bad word refuses the whole answer", "1 x", "",
       "\"x\" is not valid – please enter a number from the list"},
      {"only separators", " ,; ", "", "please enter a number from the list"},
      {"nothing", "", "", "please enter a number from the list"},
  };
  for (const auto& c : cases) {
    auto got = ParseChoice(c.answer, ThreeDisks());
    if (c.error.empty()) {
      ASSERT_TRUE(got) << c.what << ": " << got.error().Message();
      EXPECT_EQ(IDs(*got), c.chosen) << c.what;
    } else {
      ASSERT_FALSE(got) << c.what;
      EXPECT_EQ(got.error().Message(), c.error) << c.what;
    }
  }
}

TEST(SelectDisks, NamesListingAndFailures) {
  Harness h;
  h.sys->disks = ThreeDisks();

  auto twice = h.app.selectDisks(base::Context(), {"sdc", "/dev/sdc"}, true);
  ASSERT_TRUE(twice);
  EXPECT_EQ(IDs(*twice), "sdc sdc");

  // The first failing name is the error; nothing is returned.
  auto missing = h.app.selectDisks(base::Context(), {"sda", "sdq", "sdr"}, true);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message(), "disk sdq: no such disk");

  // Without names and without a terminal: every disk; none is no error.
  auto all = h.app.selectDisks(base::Context(), {}, true);
  ASSERT_TRUE(all);
  EXPECT_EQ(IDs(*all), "sda sdb sdc");
  h.sys->disks.clear();
  auto none = h.app.selectDisks(base::Context(), {}, false);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  EXPECT_EQ(h.out.str(), "");
}

// Runs body in a child whose standard input and output are a real
// pseudo-terminal, answering each question with the next answer ("\x04" is
// the end-of-input key). Returns what the terminal showed and the status.
struct PtyRun {
  std::string screen;
  int status = -1;
};

PtyRun InPty(const std::function<int(App&)>& body, const std::vector<std::string>& answers) {
  int master = -1;
  pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid < 0) return {};
  if (pid == 0) {
    testing::FakeSystem sys;
    App app;
    app.Stdin = &std::cin;
    app.Stdout = &std::cout;
    app.Stderr = &std::cerr;
    app.Interactive = term::IsTerminal(STDIN_FILENO) && term::IsTerminal(STDOUT_FILENO);
    app.Euid = 1000;
    app.Now = [] { return Clock::now(); };
    app.Sys = std::shared_ptr<system::System>(&sys, [](system::System*) {});
    sys.disks = ThreeDisks();
    int status = body(app);
    std::cout.flush();
    _exit(status);
  }

  PtyRun run;
  std::size_t answered = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    // Answer every question that has been shown and not yet answered.
    std::size_t asked = 0;
    for (std::size_t pos = 0; (pos = run.screen.find("q = quit: ", pos)) != std::string::npos;
         pos += 10)
      ++asked;
    while (answered < asked && answered < answers.size()) {
      std::string a = answers[answered++];
      if (a != "\x04") a += "\n";
      if (write(master, a.data(), a.size()) < 0) break;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      break;
    }
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char buf[4096];
    ssize_t n = read(master, buf, sizeof buf);
    if (n <= 0) break;  // the child closed the terminal (EIO on Linux)
    run.screen.append(buf, static_cast<std::size_t>(n));
  }
  int st = 0;
  waitpid(pid, &st, 0);
  close(master);
  run.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return run;
}

int Count(const std::string& s, const std::string& what) {
  int n = 0;
  for (std::size_t pos = 0; (pos = s.find(what, pos)) != std::string::npos; pos += what.size()) ++n;
  return n;
}

TEST(Picker, OneDiskInATerminal) {
  // 1 2 is two disks where one is wanted; an empty answer asks again; 2
  // is taken.
  PtyRun run = InPty(
      [](App& app) {
        auto got = app.pickOne(base::Context(), {});
        if (!got) return 1;
        std::cout << "chose " << got->ID << "\n";
        return 0;
      },
      {"1 2", "", "2"});
  EXPECT_EQ(run.status, 0) << run.screen;
  EXPECT_EQ(Count(run.screen, "Choose a disk [1-3], q = quit: "), 3) << run.screen;
  EXPECT_EQ(Count(run.screen, "  Please choose a single disk."), 1) << run.screen;
  EXPECT_NE(run.screen.find("chose sdb"), std::string::npos) << run.screen;
  // The numbered table came before the first question.
  EXPECT_LT(run.screen.find("Gamma"), run.screen.find("Choose a disk")) << run.screen;
}

TEST(Picker, SeveralDisksQuitAndEndOfInput) {
  auto pick_all = [](App& app) {
    auto got = app.pickDisks(base::Context(), true);
    if (!got) return got.error().Is(errCanceled) ? 42 : 1;
    std::cout << "chose " << IDs(*got) << "\n";
    return 0;
  };
  struct Case {
    const char* what;
    std::vector<std::string> answers;
    int status;
    std::string shown;
  } cases[] = {
      {"Enter takes every disk", {""}, 0, "chose sda sdb sdc"},
      {"a refused answer is explained and asked again", {"x", "3,1"}, 0,
       "  \"x\" is not valid – please enter a number from the list"},
      {"q leaves", {"q"}, 42, ""},
      {"Q leaves", {"Q"}, 42, ""},
      {"the end of input leaves", {"\x04"}, 42, ""},
  };
  for (const auto& c : cases) {
    PtyRun run = InPty(pick_all, c.answers);
    EXPECT_EQ(run.status, c.status) << c.what << "\n" << run.screen;
    EXPECT_NE(run.screen.find(
                  "Choose a disk [1-3], several separated by spaces, Enter = all, q = quit: "),
              std::string::npos)
        << c.what;
    EXPECT_NE(run.screen.find(c.shown), std::string::npos) << c.what << "\n" << run.screen;
  }
}

TEST(Picker, LeavingThePickerEndsInfoQuietly) {
  PtyRun run = InPty([](App& app) { return app.cmdInfo(base::Context(), {}); }, {"q"});
  EXPECT_EQ(run.status, 0) << run.screen;
  EXPECT_EQ(run.screen.find("Error"), std::string::npos) << run.screen;
  EXPECT_EQ(run.screen.find("Health"), std::string::npos) << run.screen;
}

TEST(Picker, NoDisksIsAnError) {
  Harness h;
  auto got = h.app.pickDisks(base::Context(), true);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Message(), "no physical disks found");
  EXPECT_FALSE(got.error().Is(errCanceled));
}

}  // namespace
}  // namespace platterly::cli
