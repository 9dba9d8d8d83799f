#include "present/text.h"

#include <gtest/gtest.h>

namespace platterly::app::present {
namespace {

TEST(KeepUnitsWithNumbers, OnlyTheSpaceBetweenANumberAndItsUnitHolds) {
  const struct {
    const char* in;
    const char* out;  // "~" stands for the no-break space
  } cases[] = {
      {"needs up to 268.4 MB, but only 20 MB are free", "needs up to 268.4~MB, but only 20~MB are free"},
      {"512 bytes could not be read; 1 byte more", "512~bytes could not be read; 1~byte more"},
      {"about 7 h 24 min, then 2 s", "about 7~h 24~min, then 2~s"},
      {"rated 60 °C at 42 % and 12.3 MB/s", "rated 60~°C at 42~% and 12.3~MB/s"},
      {"1,173 IOPS · avg 0.85 ms", "1,173~IOPS · avg 0.85~ms"},
      {"3 hours, 5 sectors, 2 Hard disks, 4 MBit", "3 hours, 5 sectors, 2 Hard disks, 4 MBit"},
      {"MB 5 and 5MB stay", "MB 5 and 5MB stay"},
      {"Saved before the failure: Zero KB of 268.4 MB", "Saved before the failure: Zero~KB of 268.4~MB"},
      {"Zero hours, NonZero KB, zero KB", "Zero hours, NonZero KB, zero KB"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(keepUnitsWithNumbers(QString::fromUtf8(c.in)), QString::fromUtf8(c.out).replace(u'~', QChar(0xa0)))
        << c.in;
  }
}

// A box or a sheet goes by its heading on one line: the title bar and the
// list of windows show one line, and a screen reader names the window by it.
TEST(WindowTitleFor, TheHeadingOnOneLineOrTheAppsName) {
  const struct {
    const char* what;
    QString heading;
    const char* title;
  } cases[] = {
      {"the drive check", QStringLiteral("Checking sdb …"), "Checking sdb …"},
      {"a refusal", QStringLiteral("Erase securely not started"), "Erase securely not started"},
      {"a heading with a number and its unit held together", QStringLiteral("Erase 16.01\u00a0GB?"),
       "Erase 16.01 GB?"},
      {"lines of a heading", QStringLiteral("Upload failed\nThe server said:\r\n  busy"),
       "Upload failed The server said: busy"},
      {"control characters and separators", QStringLiteral("Erase PLTR\x1b[31m\u2028TEST\u0085?"),
       "Erase PLTR [31m TEST ?"},
      {"white space at either end", QStringLiteral(" \tRescue copy \n"), "Rescue copy"},
      {"no heading", QString(), "Platterly"},
      {"a heading of white space and control characters only", QStringLiteral(" \n\x07\t"), "Platterly"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(windowTitleFor(c.heading), QString::fromUtf8(c.title)) << c.what;
  }
}

}  // namespace
}  // namespace platterly::app::present
