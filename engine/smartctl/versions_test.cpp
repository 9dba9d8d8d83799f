/*
 * Checks the three version extractors on fixed texts, in-memory streams and a scratch directory
 * tree, then runs two of them on the smartmontools installed on the machine. The fixed cases pin
 * the limits and cuts, while the last test shows that the patterns still fit real output.
 */
#include "smartctl/versions.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <re2/re2.h>

#include "base/exec.h"
#include "smartctl/smartctl.h"

namespace platterly::smartctl {
namespace {

TEST(SmartctlVersion, Texts) {
  struct Case {
    const char* text;
    const char* want;
  };
  // The second text starts with a blank line: trimming comes before the cut at the first newline,
  // otherwise the result would be empty.
  const Case cases[] = {
      {"smartctl 7.4 2023-08-01 r5530 [x86_64-apple-darwin23.0.0] (sf-7.4-1)\nCopyright (C) 2002-23",
       "7.4 2023-08-01 r5530"},
      {"  \nsmartctl 7.3 2022-02-28 r5338 [x86_64-linux-6.1.0] (local build)\n", "7.3 2022-02-28 r5338"},
      {"smartctl 7.3 2022-02-28 r5338", "7.3 2022-02-28 r5338"},  // one line without " ["
      {"smartctl  [odd]", " [odd]"},  // " [" at the very start stays
      {"other 1.0 [x]", "other 1.0"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(SmartctlVersion(c.text), c.want) << c.text;
}

std::string Lines(int before, const std::string& line) {
  std::string s;
  for (int i = 0; i < before; ++i) s += "/* filler */\n";
  return s + line + "\n";
}

TEST(DrivedbVersion, SearchLimits) {
  const std::string id = R"(  { "VERSION: 7.3 $Id: drivedb.h 5319 2022-02-19 17:48:34Z chrfranke $",)";
  struct Case {
    const char* what;
    std::string text;
    const char* want;
  };
  // The long lines lie on either side of the 65536-byte limit: 70000 characters end the search
  // although the next line would match, and 60000 are read through to reach it.
  const Case cases[] = {
      {"version line on line 71", Lines(70, id), "r5319, 2022-02-19"},
      {"version line on line 200", Lines(199, id), "r5319, 2022-02-19"},
      {"version line on line 201 is not looked at", Lines(200, id), ""},
      {"a line over 64 KiB ends the search", std::string(70000, 'x') + "\n" + id + "\n", ""},
      {"a long line within the limit is fine", std::string(60000, 'x') + "\n" + id + "\n", "r5319, 2022-02-19"},
      {"CRLF line ends", "a\r\n$Id: drivedb.h 5578 2024-02-17 12:00:00Z x $\r\n", "r5578, 2024-02-17"},
      {"no version line", "nothing\nhere", ""},
      {"empty file", "", ""},
  };
  for (const Case& c : cases) {
    std::istringstream in(c.text);
    EXPECT_EQ(DrivedbVersion(in), c.want) << c.what;
  }
}

TEST(CellarVersion, Paths) {
  auto root = std::filesystem::temp_directory_path() / ("platterly-cellar-" + std::to_string(::getpid()));
  auto lib = root / "opt/homebrew/Cellar/libusb/1.0.27/lib";
  std::filesystem::create_directories(lib);
  std::ofstream(lib / "libusb-1.0.0.dylib") << "x";
  std::filesystem::create_directories(root / "opt/homebrew/lib");
  std::filesystem::create_symlink(lib / "libusb-1.0.0.dylib", root / "opt/homebrew/lib/libusb-1.0.0.dylib");
  // These folders have to exist, because realpath fails on a missing path and would give "" before
  // the components are looked at. With x/Cellar/libusb only one component follows "Cellar", so the
  // "" comes from the search itself.
  std::filesystem::create_directories(root / "x/Cellar/libusb");
  std::filesystem::create_directories(root / "y/Cellar");

  // The direct path splits into ..., "Cellar", "libusb", "1.0.27", "lib", and the file name; two
  // past "Cellar" is the version.
  EXPECT_EQ(CellarVersion((lib / "libusb-1.0.0.dylib").string()), "1.0.27");
  EXPECT_EQ(CellarVersion((root / "opt/homebrew/lib/libusb-1.0.0.dylib").string()), "1.0.27")
      << "links are resolved first";
  EXPECT_EQ(CellarVersion((root / "x/Cellar/libusb").string()), "") << "Cellar second to last";
  EXPECT_EQ(CellarVersion((root / "y/Cellar").string()), "") << "Cellar last";
  EXPECT_EQ(CellarVersion((root / "opt/homebrew/lib").string()), "") << "no Cellar";
  EXPECT_EQ(CellarVersion((root / "missing/Cellar/a/b").string()), "") << "unresolvable";
  std::filesystem::remove_all(root);
}

// Depends on the machine: without smartctl it skips, or fails where CI is "true". Once smartctl is
// found, a missing drive database is a failure and not a skip.
TEST(CompanionVersions, RealSmartmontools) {
  std::string path = SmartctlPath();
  const char* ci = std::getenv("CI");
  if (path.empty()) {
    if (ci && std::string(ci) == "true") FAIL() << "smartctl is not installed";
    GTEST_SKIP() << "smartctl is not installed";
  }
  base::RunOutput out = base::Output(path, {"--version"});
  // FullMatch demands that nothing is left around the version, date and revision, so a platform
  // bracket that was not cut off would fail here.
  EXPECT_TRUE(RE2::FullMatch(SmartctlVersion(out.out), R"(\d+\.\d+ \d{4}-\d\d-\d\d r\d+)"))
      << SmartctlVersion(out.out);
  std::string db = FirstExisting(kDrivedbPaths);
  ASSERT_FALSE(db.empty()) << "smartmontools ships a drive database";
  std::ifstream in(db);
  EXPECT_TRUE(RE2::FullMatch(DrivedbVersion(in), R"(r\d+, \d{4}-\d\d-\d\d)")) << db;
}

}  // namespace
}  // namespace platterly::smartctl
