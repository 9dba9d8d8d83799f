/*
 * Runs App's prompts, progress line, root refusal, permission hints and line printing against
 * string streams instead of a real terminal. A test builds a Fake, feeds it input up front, moves
 * time by changing its now field, and then compares what reached out and err. Most comparisons
 * take the whole text, so a stray blank, newline or escape sequence fails them.
 */
#include <cerrno>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/app.h"

namespace platterly::cli {
namespace {

// The App holds pointers to these streams and its clock captures this, so a Fake must stay where
// it was built; a moved one would still read the old object. app comes last so that it is
// destroyed before the streams it points to.
struct Fake {
  std::istringstream in;
  std::ostringstream out, err;
  Clock::time_point now{};
  App app;

  explicit Fake(std::string input = "") : in(std::move(input)) {
    app.Stdin = &in;
    app.Stdout = &out;
    app.Stderr = &err;
    app.Prog = "./platterly";
    app.Euid = 501;
    app.Now = [this] { return now; };
  }
};

// Only n and no overturn a default yes, and only y and yes a default no, so "nope" still accepts
// and "yep" still declines. "\n" is an empty answer and takes the default, while "" fails in
// readLine and gives false before the default is looked at.
TEST(Ask, DefaultsAndAnswers) {
  struct Case {
    const char* input;
    bool default_yes;
    bool want;
  } cases[] = {
      {"  No \n", true, false},
      {"nope\n", true, true},
      {"N\n", true, false},
      {"\n", true, true},
      {"", true, false},  // end of input declines, even with default yes
      {"Y\n", false, true},
      {"yes\r\n", false, true},
      {"YES", false, true},  // last line without a newline
      {"\n", false, false},
      {"yep\n", false, false},
      {"", false, false},
  };
  for (const auto& c : cases) {
    Fake f(c.input);
    EXPECT_EQ(f.app.ask("Go on? [y/N] ", c.default_yes), c.want)
        << '"' << c.input << "\" default yes " << c.default_yes;
    EXPECT_EQ(f.out.str(), "Go on? [y/N] ");  // written unchanged, no newline
  }
}

TEST(ReadLine, KeepsReadAheadForTheNextQuestion) {
  Fake f("sdb\n\t yes \nlast");
  EXPECT_EQ(f.app.readLine().value(), "sdb");
  EXPECT_TRUE(f.app.ask("Erase? ", false));
  EXPECT_EQ(f.app.readLine().value(), "last");
  // Reading "last" already ran into the end of the input; this call extracts nothing, and only
  // then does ErrEOF come back.
  auto end = f.app.readLine();
  ASSERT_FALSE(end);
  EXPECT_TRUE(base::Is(end.error(), ErrEOF));
}

TEST(Progress, DrawsAtMostEvery250msUnlessForced) {
  Fake f;
  f.app.StderrTTY = true;
  f.now = Clock::time_point{} + std::chrono::seconds(1);
  progress p{&f.app};

  p.show(false, "a {}", 1);  // the first call always draws
  // 100 ms after the draw at 1.0 s, so "b" is dropped, and a dropped call leaves the time of the
  // last draw alone.
  f.now += std::chrono::milliseconds(100);
  p.show(false, "b");
  EXPECT_EQ(f.err.str(), "\r\x1b[Ka 1");
  // At 1.2 s "c" passes only because it is forced, and it restarts the interval: "d" at 1.45 s is
  // just due, "e" at 1.699 s is not.
  f.now += std::chrono::milliseconds(100);
  p.show(true, "c");  // forced
  EXPECT_EQ(f.err.str(), "\r\x1b[Ka 1\r\x1b[Kc");
  f.now += std::chrono::milliseconds(250);  // exactly 250 ms after the last draw
  p.show(false, "d");
  f.now += std::chrono::milliseconds(249);
  p.show(false, "e");
  // clear does not ask Due, so its erase sequence appears although the interval is still running.
  p.clear();
  EXPECT_EQ(f.err.str(), "\r\x1b[Ka 1\r\x1b[Kc\r\x1b[Kd\r\x1b[K");
}

// Without a terminal Due returns false before it looks at force, so even the forced call writes
// nothing.
TEST(Progress, NothingReachesAFileButLogLinesDo) {
  Fake f;
  f.app.StderrTTY = false;
  f.app.Style.Color = true;
  progress p{&f.app};
  p.show(true, "50 %");
  p.clear();
  f.app.logf("Reading {} …", "sdb");
  EXPECT_EQ(f.err.str(), "\x1b[2m  Reading sdb …\x1b[0m\n");
}

TEST(NeedRoot, OffersTheCommandUnderSudo) {
  Fake f;
  EXPECT_TRUE(f.app.needRoot("The read test needs root privileges for raw device access",
                             " test disk4 "));
  EXPECT_EQ(f.err.str(),
            "The read test needs root privileges for raw device access:\n"
            "  sudo ./platterly test disk4\n");

  Fake root;
  root.app.Euid = 0;
  EXPECT_FALSE(root.app.needRoot("reason", "test disk4"));
  EXPECT_EQ(root.err.str(), "");
}

// The hint goes only where it mends something: a permission error for a
// user who is not root on Linux; on macOS (Full Disk Access) every
// permission error.
TEST(RawAccessErr, AddsThePlatformHintToPermissionErrorsOnly) {
  Fake f;
  base::Error denied = base::PathError("open", "/dev/sdb", EACCES);
  // The cause sits one level down and is EPERM rather than EACCES; the hint must be found through
  // the wrapping and for either code.
  base::Error wrapped = base::Errorf("disk sdb: {}", base::PathError("open", "/dev/sdb", EPERM));
  base::Error missing = base::PathError("open", "/dev/sdz", ENOENT);

  base::Error no_driver("no SMART-capable driver for this disk");

  struct Case {
    const system::Texts* texts;
    int euid;
    base::Error err;
    std::string want;
  } cases[] = {
      {&system::LinuxTexts, 1000, denied,
       "open /dev/sdb: permission denied – reading disks directly needs root: run it with sudo"},
      {&system::LinuxTexts, 0, denied, "open /dev/sdb: permission denied"},
      {&system::MacOSTexts, 0, denied,
       "open /dev/sdb: permission denied – macOS needs Full Disk Access for raw access to this "
       "disk"},
      {&system::MacOSTexts, 501, denied,
       "open /dev/sdb: permission denied – macOS needs Full Disk Access for raw access to this "
       "disk"},
      {&system::LinuxTexts, 1000, wrapped,
       "disk sdb: open /dev/sdb: operation not permitted – reading disks directly needs root: run "
       "it with sudo"},
      {&system::LinuxTexts, 1000, missing, "open /dev/sdz: no such file or directory"},
      // Root cannot read SMART of a disk without a SMART driver either.
      {&system::LinuxTexts, 1000, no_driver, "no SMART-capable driver for this disk"},
  };
  for (const auto& c : cases) {
    f.app.Texts = *c.texts;
    f.app.Euid = c.euid;
    base::Error got = f.app.rawAccessErr(c.err);
    EXPECT_EQ(got.Message(), c.want);
    // Still recognisable by what it wraps.
    EXPECT_TRUE(got.Is(c.err));
  }
  // The Fake still has the last case's Linux texts and user 1000, so this error did get the hint,
  // and its code is found through the wrapped cause.
  EXPECT_TRUE(f.app.rawAccessErr(denied).Is(std::errc::permission_denied));
  // No error in gives no error out, so a caller can pass on a result without testing it first.
  EXPECT_FALSE(f.app.rawAccessErr(std::optional<base::Error>()));
}

TEST(Errorln, SeparatesEveryValueByOneBlank) {
  Fake f;
  // The empty string keeps its separators on both sides, hence two blanks between a and 3.
  f.app.errorln("a", "", 3, base::Error("e"));
  f.app.println("x", std::string("y"));
  EXPECT_EQ(f.err.str(), "a  3 e\n");
  EXPECT_EQ(f.out.str(), "x y\n");
}

}  // namespace
}  // namespace platterly::cli
