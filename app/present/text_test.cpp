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

}  // namespace
}  // namespace platterly::app::present
