/*
 * Checks how the SMART record derives byte totals, error counts and self-test state from whichever
 * of its tables are filled. The tests build records in memory and often change the same record
 * between two checks, so the order of statements within a test decides which source is being
 * asked. Missing data is expected as -1, a known zero as 0, and a product too large for 64 bits as
 * the int64 maximum.
 */
#include "smart/data.h"

#include <limits>

#include <gtest/gtest.h>

namespace platterly::smart {
namespace {

Attr NamedAttr(std::int64_t id, std::string name, std::int64_t raw) {
  Attr a;
  a.ID = id;
  a.Name = std::move(name);
  a.Raw.Value = raw;
  return a;
}

TEST(HostIO, PrecedenceAndUnits) {
  // NVMe with zero data units is a known 0, not unknown.
  Data nvme;
  nvme.NvmeLog = NvmeHealth{};
  EXPECT_EQ(nvme.BytesRead(), 0);
  nvme.NvmeLog->DataUnitsWritten = 3;
  EXPECT_EQ(nvme.BytesWritten(), 1536000);

  // Total_LBAs_Read counts 512-byte units whatever the sector size.
  Data ata;
  ata.LogicalBlockSize = 4096;
  ata.AtaSmartAttributes.Table.push_back(NamedAttr(242, "Total_LBAs_Read", 1000));
  EXPECT_EQ(ata.BytesRead(), 512000);

  // A vendor meaning of 241 is ignored; device statistics decide.
  Data vendor;
  vendor.LogicalBlockSize = 4096;
  vendor.AtaSmartAttributes.Table.push_back(NamedAttr(241, "Lifetime_Writes_GiB", 7));
  vendor.DevStats = smart::DevStats{};
  vendor.DevStats->LogicalSectorsWritten = 10;
  EXPECT_EQ(vendor.BytesWritten(), 40960);
  // Without a block size the sectors count as 512 bytes each: 10 * 512 = 5120.
  vendor.LogicalBlockSize = 0;
  EXPECT_EQ(vendor.BytesWritten(), 5120);

  Data none;
  EXPECT_EQ(none.BytesRead(), -1);
  EXPECT_EQ(none.BytesWritten(), -1);
  EXPECT_EQ(BytesRead(nullptr), -1);
  EXPECT_EQ(BlockSize(nullptr), 512);
}

TEST(HostIO, HugeCountersSaturate) {
  Data d;
  d.NvmeLog = NvmeHealth{};
  // The counter itself fits in 64 bits, but times 512,000 bytes per data unit it no longer does.
  d.NvmeLog->DataUnitsRead = std::numeric_limits<std::int64_t>::max() / 1000;
  EXPECT_EQ(d.BytesRead(), std::numeric_limits<std::int64_t>::max());
  Data a;
  a.AtaSmartAttributes.Table.push_back(
      NamedAttr(242, "Total_LBAs_Read", std::numeric_limits<std::int64_t>::max()));
  EXPECT_EQ(a.BytesRead(), std::numeric_limits<std::int64_t>::max());
}

TEST(Record, CountsStatesAndTables) {
  Data d;
  EXPECT_FALSE(d.HasSMART());
  EXPECT_FALSE(HasSMART(nullptr));
  d.AtaSmartErrorLog.Summary.Count = 3;
  EXPECT_EQ(d.ErrorLogCount(), 3);
  d.AtaSmartErrorLog.Extended.Count = 5;
  EXPECT_EQ(d.ErrorLogCount(), 5);

  d.AtaSmartData = SelfTestState{};
  // 249 is 0xF9, with 15 in its upper four bits, and reads as running even before a remaining
  // percent is known; 0x25 has 2 there and does not, although the 90 percent is still set.
  d.AtaSmartData->SelfTest.Status.Value = 249;
  EXPECT_EQ(d.SelfTestRunning(), std::make_pair(std::int64_t{0}, true));
  d.AtaSmartData->SelfTest.Status.RemainingPercent = 90;
  EXPECT_EQ(d.SelfTestRunning(), std::make_pair(std::int64_t{90}, true));
  d.AtaSmartData->SelfTest.Status.Value = 0x25;
  EXPECT_FALSE(d.SelfTestRunning().second);

  SelfTest standard, extended;
  standard.Status.String = "standard";
  extended.Status.String = "extended";
  d.AtaSmartSelfTestLog.Standard.Table.push_back(standard);
  EXPECT_EQ(d.SelfTests().at(0).Status.String, "standard");
  // The standard table stays filled, so this shows the extended one winning over it.
  d.AtaSmartSelfTestLog.Extended.Table.push_back(extended);
  EXPECT_EQ(SelfTests(&d).at(0).Status.String, "extended");
  EXPECT_TRUE(SelfTests(nullptr).empty());

  d.SmartStatus = Status{true};
  EXPECT_TRUE(d.HasSMART());
}

}  // namespace
}  // namespace platterly::smart
