// The install command with fake runners: what it asks dpkg-query, what it
// shows, and the apt-get command line it would run (nothing is installed).
#include <map>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cli/fakes_test.h"
#include "cli/install.h"

namespace platterly::cli {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Replaces only the lookup of apt. The path is a public field, so a test can change it after the
// rig is built; an empty path stands for a system without apt, which makes the command stop before
// any query.
class AptSystem : public testing::FakeSystem {
 public:
  std::string apt = "/usr/bin/apt";
  std::string Brew() override { return apt; }
};

// A root engine on a system with apt, whose dpkg-query answers from a table
// of Debian package names (missing: not installed) and whose pass-through
// runner records what it was asked to run.
struct InstallRig {
  testing::Harness h;
  // Kept with its own type beside the copy of the pointer in the App, so a test can still set
  // sys->apt and the App sees the change.
  std::shared_ptr<AptSystem> sys = std::make_shared<AptSystem>();
  std::map<std::string, std::string> dpkg;  // package -> dpkg-query's output
  // Each entry is a full command line with the program first, in the order of the calls.
  std::vector<std::vector<std::string>> queries, runs;
  // Empty by default, so the fake install succeeds unless a test sets an error.
  std::optional<base::Error> run_error;

  // Both fakes capture this, so the rig has to stay where it was built: a copied or moved rig
  // would still record into the old one.
  explicit InstallRig(std::string input = "") : h(std::move(input)) {
    h.app.Sys = sys;
    h.app.Euid = 0;
    h.app.Output = [this](const std::string& program, const std::vector<std::string>& args) {
      std::vector<std::string> argv{program};
      argv.insert(argv.end(), args.begin(), args.end());
      queries.push_back(argv);
      // brewInstalled puts the Debian name last, so the last argument is the key; a change in that
      // order would break this lookup.
      auto it = dpkg.find(args.back());
      if (it == dpkg.end())
        return base::RunOutput{"", base::Error("exit status 1: dpkg-query: no packages found matching " + args.back())};
      return base::RunOutput{it->second, std::nullopt};
    };
    // Records the command line and starts nothing. The returned value becomes the result of the
    // install step in cmdInstall.
    h.app.Run = [this](const std::string& program, const std::vector<std::string>& args) {
      std::vector<std::string> argv{program};
      argv.insert(argv.end(), args.begin(), args.end());
      runs.push_back(argv);
      return run_error;
    };
  }
  int Run(std::vector<std::string> args) { return h.Run(std::move(args)); }
  std::string out() const { return h.out.str(); }
  std::string err() const { return h.err.str(); }
};

// The section header: 72 characters wide.
std::string Header() {
  // Two bars, a blank, "Optional", a blank, "components" and a blank make 23 characters, so the
  // loop adds 49 bars to reach 72. The count is written out because a bar takes several bytes in
  // UTF-8 and h.size() would not give the width.
  std::string h = "━━ Optional components ";
  for (int n = 23; n < 72; ++n) h += "━";
  return h + "\n";
}

// A case with an empty error text expects success. The failing cases also pin that a valid word
// before a bad one does not help, that case matters, and that a quote inside the word is escaped
// in the message.
TEST(InstallCommand, SelectPackages) {
  struct Case {
    std::vector<std::string> words;
    std::set<std::string> want;
    std::string error;
  };
  const Case cases[] = {
      {{}, {"smartmontools", "libusb"}, ""},
      {{"smartctl"}, {"smartmontools"}, ""},
      {{"smartmontools", "smartctl"}, {"smartmontools"}, ""},
      {{"libusb"}, {"libusb"}, ""},
      {{"all", "libusb"}, {"smartmontools", "libusb"}, ""},
      {{"libusb", "foo"}, {}, "Unknown package \"foo\" – available: smartmontools, libusb, all"},
      {{"LibUSB"}, {}, "Unknown package \"LibUSB\" – available: smartmontools, libusb, all"},
      {{"a\"b"}, {}, "Unknown package \"a\\\"b\" – available: smartmontools, libusb, all"},
  };
  for (const Case& c : cases) {
    auto got = selectPackages(c.words);
    if (!c.error.empty()) {
      // Stops the test here if the selection succeeded, since there would be no error to read on
      // the next line.
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().Message(), c.error);
      continue;
    }
    ASSERT_TRUE(got) << got.error().Message();
    EXPECT_EQ(*got, c.want);
  }
}

// Passes the table name "libusb" and expects the query to carry the Debian name "libusb-1.0-0", so
// the mapping between the two is checked along with the parsing of the answer.
TEST(InstallCommand, InstalledCheckAsksDpkgQuery) {
  struct Case {
    const char* what;
    std::optional<std::string> output;  // none: the query fails
    bool installed;
    std::string version;
  };
  const Case cases[] = {
      {"installed", "installed 2:1.0.26-1\n", true, "2:1.0.26-1"},
      {"two architectures: the first line", "installed 2:1.0.26-1\ninstalled 2:1.0.26-1\n", true, "2:1.0.26-1"},
      {"removed, its configuration kept", "config-files 2:1.0.26-1\n", false, ""},
      {"unpacked but not configured", "unpacked 2:1.0.26-1\n", false, ""},
      {"not known to dpkg", std::nullopt, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new rig for each case starts with no recorded queries, which the count of one below relies
    // on.
    InstallRig rig;
    // Without an entry the fake runner returns an error, which is how a package unknown to dpkg
    // looks to brewInstalled.
    if (c.output) rig.dpkg["libusb-1.0-0"] = *c.output;
    installedVersion v = brewInstalled(rig.h.app, "libusb");
    EXPECT_EQ(v.Installed, c.installed);
    EXPECT_EQ(v.Version, c.version);
    ASSERT_EQ(rig.queries.size(), 1u);
    EXPECT_THAT(rig.queries[0],
                ElementsAre("dpkg-query", "--show", "--showformat=${db:Status-Status} ${Version}\n", "libusb-1.0-0"));
  }
}

// With nothing missing the command returns before the root check, so user 1000 gets status 0 and
// an empty standard error.
TEST(InstallCommand, EverythingInstalled) {
  InstallRig rig;
  rig.h.app.Euid = 1000;  // looking needs no root
  rig.dpkg["smartmontools"] = "installed 7.3-1+b1\n";
  rig.dpkg["libusb-1.0-0"] = "installed 2:1.0.26-1\n";
  EXPECT_EQ(rig.Run({"install"}), 0);
  EXPECT_EQ(rig.out(), Header() +
                           "  smartmontools           ● installed  7.3-1+b1\n"
                           "  libusb                  ● installed  2:1.0.26-1\n"
                           "\n"
                           "Everything is installed.\n");
  EXPECT_EQ(rig.err(), "");
  EXPECT_TRUE(rig.runs.empty());
}

// The flag stands after the word "all" and must still be recognised. Only libusb lacks a dpkg
// entry, so the shown and the recorded command line name that package alone.
TEST(InstallCommand, InstallsWhatIsMissing) {
  InstallRig rig;
  rig.dpkg["smartmontools"] = "installed 7.3-1+b1\n";
  EXPECT_EQ(rig.Run({"install", "all", "-y"}), 0) << rig.err();
  EXPECT_EQ(rig.out(), Header() +
                           "  smartmontools           ● installed  7.3-1+b1\n"
                           "  libusb                  ○ missing  SMART over USB (`platterly usb`)\n"
                           "\n"
                           "$ /usr/bin/apt-get install -y libusb-1.0-0\n"
                           "\n"
                           "Done. Check the result with: platterly --info\n");
  ASSERT_EQ(rig.runs.size(), 1u);
  EXPECT_THAT(rig.runs[0], ElementsAre("/usr/bin/apt-get", "install", "-y", "libusb-1.0-0"));
}

// "smartctl" is the other word for smartmontools. A package that was not selected gets no row and
// no query, hence the single query although the table has two packages.
TEST(InstallCommand, OnlyTheSelectedPackage) {
  InstallRig rig;
  EXPECT_EQ(rig.Run({"install", "smartctl"}), 0) << rig.err();
  EXPECT_THAT(rig.out(), HasSubstr("  smartmontools           ○ missing  drive database (model-specific attribute "
                                   "formats) and smartctl fallback\n\n"));
  EXPECT_THAT(rig.out(), ::testing::Not(HasSubstr("libusb")));
  ASSERT_EQ(rig.queries.size(), 1u);
  ASSERT_EQ(rig.runs.size(), 1u);
  EXPECT_THAT(rig.runs[0], ElementsAre("/usr/bin/apt-get", "install", "-y", "smartmontools"));
}

// Each row shows one way the command ends before or instead of installing.
TEST(InstallCommand, EndsWithoutInstalling) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    // Becomes user id 0 or 1000 in the loop below.
    bool root;
    bool interactive;
    std::string input;
    std::string apt;
    int status;
    // Compared as a suffix, so a case can leave out the header; an empty string matches any
    // output.
    std::string out_end;  // the end of standard output
    std::string err;      // standard error, exactly
  };
  // The rig's dpkg table stays empty in these cases, so both packages are listed as missing,
  // followed by the blank line that closes the list.
  const std::string rows =
      "  smartmontools           ○ missing  drive database (model-specific attribute formats) and smartctl "
      "fallback\n"
      "  libusb                  ○ missing  SMART over USB (`platterly usb`)\n\n";
  const Case cases[] = {
      {"not root: the sudo line repeats the arguments", {"install", "all", "-y"}, false, false, "",
       "/usr/bin/apt", 1, rows,
       "Installing packages with apt needs root privileges:\n  sudo platterly install all -y\n"},
      {"declined at the question", {"install"}, true, true, "n\n", "/usr/bin/apt", 0,
       rows + "Install smartmontools and libusb with apt? [Y/n] Nothing installed.\n", ""},
      {"end of input declines too", {"install"}, true, true, "", "/usr/bin/apt", 0,
       "[Y/n] Nothing installed.\n", ""},
      {"an unknown package", {"install", "foo"}, true, false, "", "/usr/bin/apt", 2, "",
       "Unknown package \"foo\" – available: smartmontools, libusb, all\n"},
      {"--json is an undefined flag", {"install", "--json"}, true, false, "", "/usr/bin/apt", 2, "",
       "flag provided but not defined: -json\n"
       "Usage: platterly install [-y] [smartmontools|libusb|all]\n"
       "  -y\tdo not ask for confirmation\n"},
      {"no apt", {"install"}, true, false, "", "", 1, "",
       "apt was not found.\n"
       "platterly install works with apt (Debian, Ubuntu and their relatives); elsewhere install\n"
       "  smartmontools and libusb-1.0 with the system's own package manager\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    InstallRig rig(c.input);
    rig.h.app.Euid = c.root ? 0 : 1000;
    rig.h.app.Interactive = c.interactive;
    // Set before Run, because cmdInstall asks for the path each time it is called.
    rig.sys->apt = c.apt;
    EXPECT_EQ(rig.Run(c.args), c.status);
    EXPECT_TRUE(rig.out().ends_with(c.out_end)) << rig.out();
    EXPECT_EQ(rig.err(), c.err);
    // Holds for every row, including those that end with status 0: declining is no error, but
    // apt-get must not have been started.
    EXPECT_TRUE(rig.runs.empty());
  }
}

TEST(InstallCommand, QuestionOnATerminal) {
  // Enter accepts (the default is yes); without a terminal nothing is asked.
  for (bool interactive : {true, false}) {
    SCOPED_TRACE(interactive ? "terminal" : "no terminal");
    // The input is a single Enter. End of input would decline instead, so the newline matters for
    // the run with a terminal.
    InstallRig rig("\n");
    rig.h.app.Interactive = interactive;
    rig.dpkg["smartmontools"] = "installed 7.3-1+b1\n";
    EXPECT_EQ(rig.Run({"install", "libusb"}), 0);
    // Compares "the question was found" with interactive, so one line checks both that it appears
    // on a terminal and that it is absent without one.
    EXPECT_EQ(rig.out().find("Install libusb with apt? [Y/n] ") != std::string::npos, interactive) << rig.out();
    ASSERT_EQ(rig.runs.size(), 1u);
    EXPECT_THAT(rig.runs[0], ElementsAre("/usr/bin/apt-get", "install", "-y", "libusb-1.0-0"));
  }
}

// With no words and an empty dpkg table both packages are missing, so the command line lists both
// Debian names in table order. It is printed before the run and therefore stays visible when the
// install fails, while "Done." must not appear.
TEST(InstallCommand, FailedInstall) {
  InstallRig rig;
  rig.run_error = base::Error("exit status 100");
  EXPECT_EQ(rig.Run({"install", "-y"}), 1);
  EXPECT_EQ(rig.err(), "Installation failed: exit status 100\n");
  EXPECT_THAT(rig.out(), HasSubstr("$ /usr/bin/apt-get install -y smartmontools libusb-1.0-0\n"));
  EXPECT_THAT(rig.out(), ::testing::Not(HasSubstr("Done.")));
}

// Covers a path with a folder and a bare name, where no folder may be added in front of apt-get,
// and checks that the arguments pass through in order.
TEST(InstallCommand, AptGetBesideApt) {
  EXPECT_EQ(brewArgs("/usr/bin/apt", {"install"}).Program, "/usr/bin/apt-get");
  EXPECT_EQ(brewArgs("apt", {"install"}).Program, "apt-get");
  EXPECT_THAT(brewArgs("/usr/bin/apt", {"install", "-y", "x"}).Args, ElementsAre("install", "-y", "x"));
}

}  // namespace
}  // namespace platterly::cli
