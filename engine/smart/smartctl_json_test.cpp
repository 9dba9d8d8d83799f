/*
 * Checks the decoder on captured smartctl output and on short inline JSON. The captures show that
 * SATA, NVMe and unreadable devices end up in the expected members; the tables cover key matching,
 * null, saturation, UTF-8 repair and error texts. Several checks go on through accessors such as
 * SelfTests and BytesRead, so they depend on the record's own logic as well as on decoding. The
 * captures are read from a folder named by the PLATTERLY_TESTDATA macro, which the build has to
 * define.
 */
#include "smart/smartctl_json.h"

#include <fstream>
#include <limits>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

namespace platterly::smart {
namespace {

// Binary mode keeps the bytes as captured. A file that cannot be opened gives an empty string, so
// a missing fixture shows up as a decoding error in the test that asked for it.
std::string ReadFixture(const std::string& name) {
  std::ifstream in(std::string(PLATTERLY_TESTDATA) + "/smartctl/" + name, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(DecodeSmartctlJSON, CapturedSATADrive) {
  auto d = DecodeSmartctlJSON(ReadFixture("qemu-ahci-sata.smartctl-x.json"));
  ASSERT_TRUE(d.has_value()) << d.error().Message();
  // Exit status 4 has only bit 2 set. The decoder stores it without judging it; acceptance is
  // decided by ParseSmartctl.
  EXPECT_EQ(d->Smartctl.ExitStatus, 4);
  EXPECT_EQ(d->Device.Name, "/dev/sda");
  EXPECT_EQ(d->Device.Protocol, "ATA");
  EXPECT_EQ(d->ModelName, "PLTR TEST SATA");
  EXPECT_EQ(d->SerialNumber, "SATA0001");
  EXPECT_EQ(d->FirmwareVersion, "2.5+");
  EXPECT_EQ(d->UserCapacity.Bytes, 268435456);
  EXPECT_EQ(d->LogicalBlockSize, 512);
  EXPECT_FALSE(d->RotationRate.has_value());  // key not printed for this drive
  EXPECT_EQ(d->AtaVersion.String, "ATA/ATAPI-7, ATA/ATAPI-5 published, ANSI NCITS 340-2000");
  ASSERT_TRUE(d->SmartStatus.has_value());
  EXPECT_TRUE(d->SmartStatus->Passed);
  ASSERT_EQ(d->AtaSmartAttributes.Table.size(), 7u);
  const Attr* temp = d->Attr(190);
  ASSERT_NE(temp, nullptr);
  EXPECT_EQ(temp->Name, "Airflow_Temperature_Cel");
  EXPECT_EQ(temp->Value, 69);
  EXPECT_EQ(temp->Thresh, 50);
  EXPECT_TRUE(temp->Flags.Prefailure);
  // The number is packed: 522125343 is 0x1F1F001F, and 0x1F is the 31 that the string shows three
  // times.
  EXPECT_EQ(temp->Raw.Value, 522125343);
  EXPECT_EQ(temp->Raw.String, "31 (Min/Max 31/31)");
  EXPECT_FALSE(d->Attr(4)->Flags.Prefailure);
  ASSERT_TRUE(d->AtaSmartData.has_value());
  EXPECT_EQ(d->AtaSmartData->SelfTest.Status.String, "completed without error");
  // Absent, not zero: no remaining percent was printed for the completed test, and the two stay
  // distinguishable.
  EXPECT_FALSE(d->AtaSmartData->SelfTest.Status.RemainingPercent.has_value());
  EXPECT_EQ(d->AtaSmartData->SelfTest.PollingMinutes.Short, 2);
  EXPECT_EQ(d->AtaSmartData->SelfTest.PollingMinutes.Extended, 54);
  EXPECT_EQ(d->PowerOnTime->Hours, 1);
  EXPECT_EQ(d->PowerCycleCount, 0);
  EXPECT_EQ(d->Temperature->Current, 31);
  EXPECT_TRUE(d->SelfTests().empty());
  EXPECT_FALSE(d->NvmeLog.has_value());
  EXPECT_TRUE(d->HasSMART());
  // Only keyed fields are filled here.
  EXPECT_TRUE(d->Source.empty());
  EXPECT_TRUE(d->SmartctlJSON.empty());
}

TEST(DecodeSmartctlJSON, CapturedSelfTestLogAndNVMe) {
  auto sata = DecodeSmartctlJSON(ReadFixture("qemu-sata.raw-sectors.smartctl-x.json"));
  ASSERT_TRUE(sata.has_value()) << sata.error().Message();
  ASSERT_EQ(sata->SelfTests().size(), 1u);
  EXPECT_EQ(sata->SelfTests()[0].Type.String, "Short offline");
  EXPECT_EQ(sata->SelfTests()[0].Status.String, "Completed without error");
  EXPECT_EQ(sata->SelfTests()[0].Status.Passed, true);
  EXPECT_EQ(sata->SelfTests()[0].LifetimeHours, 4660);

  auto nvme = DecodeSmartctlJSON(ReadFixture("qemu-nvme.smartctl-x.json"));
  ASSERT_TRUE(nvme.has_value()) << nvme.error().Message();
  EXPECT_EQ(nvme->Device.Protocol, "NVMe");
  ASSERT_TRUE(nvme->NvmeLog.has_value());
  EXPECT_EQ(nvme->NvmeLog->Temperature, 50);
  EXPECT_EQ(nvme->NvmeLog->DataUnitsRead, 1);
  EXPECT_TRUE(nvme->NvmeLog->TempSensors.empty());
  // One data unit is 1000 blocks of 512 bytes, so a count of 1 gives 512,000.
  EXPECT_EQ(nvme->BytesRead(), 512000);
  EXPECT_TRUE(nvme->SmartStatus->Passed);

  auto vda = DecodeSmartctlJSON(ReadFixture("host-vda.smartctl-x.json"));
  ASSERT_TRUE(vda.has_value());
  // Bit 0 marks a failed run, yet decoding succeeds and keeps the messages, so that ParseSmartctl
  // can quote them.
  EXPECT_EQ(vda->Smartctl.ExitStatus, 1);
  ASSERT_EQ(vda->Smartctl.Messages.size(), 1u);
  EXPECT_EQ(vda->Smartctl.Messages[0].String, "/dev/vda: Unable to detect device type");
  EXPECT_EQ(vda->Smartctl.Messages[0].Severity, "error");
  EXPECT_FALSE(vda->HasSMART());
}

TEST(DecodeSmartctlJSON, KeysAndValues) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  struct Case {
    const char* what;
    const char* json;
    std::function<void(const Data&)> check;
  };
  // A hex escape takes in as many hex digits as follow, and C is one, so the UTF-8 case ends its
  // literal after \xff and after \xBD and starts a new one. In the folded-key case both keys reach
  // ModelName; the exact spelling comes first and is still overwritten by the later one.
  const Case cases[] = {
      {"keys match regardless of case", R"({"Model_NAME":"m","SMART_Status":{"PASSED":true}})",
       [](const Data& d) {
         EXPECT_EQ(d.ModelName, "m");
         EXPECT_TRUE(d.SmartStatus && d.SmartStatus->Passed);
       }},
      {"the later of two folded keys wins", R"({"model_name":"exact","MODEL_NAME":"later"})",
       [](const Data& d) { EXPECT_EQ(d.ModelName, "later"); }},
      {"unknown keys are ignored", R"({"scsi_vendor":"QEMU","x":[1,{"y":null}]})",
       [](const Data& d) { EXPECT_FALSE(d.HasSMART()); }},
      {"null leaves optionals absent", R"({"smart_status":null,"rotation_rate":null,"model_name":null})",
       [](const Data& d) {
         EXPECT_FALSE(d.SmartStatus.has_value());
         EXPECT_FALSE(d.RotationRate.has_value());
         // A plain string has no absent state, so null leaves it at its initial empty value.
         EXPECT_EQ(d.ModelName, "");
       }},
      {"rotation rate 0 is known", R"({"rotation_rate":0})",
       [](const Data& d) { EXPECT_EQ(d.RotationRate, 0); }},
      {"a running self-test with its remaining percent",
       R"({"ata_smart_data":{"self_test":{"status":{"value":249,"remaining_percent":90}}}})",
       [](const Data& d) { EXPECT_EQ(d.SelfTestRunning(), std::make_pair<std::int64_t>(90, true)); }},
      {"numbers beyond 64 bits saturate",
       R"({"power_cycle_count":18446744073709551615,"logical_block_size":1e30,)"
       R"("nvme_smart_health_information_log":{"data_units_read":340282366920938463463374607431768211455,"media_errors":-1e30}})",
       [&](const Data& d) {
         EXPECT_EQ(d.PowerCycleCount, kMax);
         // 1e30 is written as a float but is a whole number, so it saturates; a true fraction such
         // as 1.5 is an error instead.
         EXPECT_EQ(d.LogicalBlockSize, kMax);
         // The input is 2^128 - 1, the largest value a 128-bit NVMe counter can hold.
         EXPECT_EQ(d.NvmeLog->DataUnitsRead, kMax);
         EXPECT_EQ(d.NvmeLog->MediaErrors, kMin);
         EXPECT_EQ(d.BytesRead(), kMax);  // the product saturates too
       }},
      {"temperature sensors list", R"({"nvme_smart_health_information_log":{"temperature_sensors":[40,45]}})",
       [](const Data& d) { EXPECT_EQ(d.NvmeLog->TempSensors, (std::vector<std::int64_t>{40, 45})); }},
      {"an invalid UTF-8 byte becomes U+FFFD", "{\"model_name\":\"AB\xff" "C\"}",
       [](const Data& d) { EXPECT_EQ(d.ModelName, "AB\xEF\xBF\xBD" "C"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto d = DecodeSmartctlJSON(c.json);
    ASSERT_TRUE(d.has_value()) << d.error().Message();
    c.check(*d);
  }
}

TEST(DecodeSmartctlJSON, Errors) {
  struct Case {
    const char* what;
    const char* json;
    const char* message;  // exact, or prefix when ending in "..."
  };
  // Paths are joined with dots and stop at the list, so the bad element [7] is reported at the
  // table itself; at the top there is no field and the text says "value" instead. The cut-off case
  // has 17 characters, so the parser reports column 18, one past the end.
  const Case cases[] = {
      {"string where a bool belongs", R"({"smart_status":{"passed":"yes"}})",
       "cannot unmarshal string into field smart_status.passed of type bool"},
      {"fraction where an integer belongs", R"({"logical_block_size":1.5})",
       "cannot unmarshal number 1.5 into field logical_block_size of type int64"},
      {"string where an integer belongs", R"({"smartctl":{"exit_status":"4"}})",
       "cannot unmarshal string into field smartctl.exit_status of type int64"},
      {"object where a list belongs", R"({"ata_smart_attributes":{"table":{}}})",
       "cannot unmarshal object into field ata_smart_attributes.table of type list"},
      {"list element of the wrong kind", R"({"ata_smart_attributes":{"table":[7]}})",
       "cannot unmarshal number 7 into field ata_smart_attributes.table of type smart.Attr"},
      {"not an object at the top", "[1,2]", "cannot unmarshal array into value of type smart.Data"},
      {"not JSON at all", "smartctl 7.3", "parse error at line 1, column 1: ..."},
      {"cut off", R"({"model_name":"x")", "parse error at line 1, column 18: ..."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto d = DecodeSmartctlJSON(c.json);
    ASSERT_FALSE(d.has_value());
    std::string want = c.message;
    // Only the leading part is compared for parse errors, since the rest is the JSON library's own
    // wording; dropping the three dots leaves the prefix.
    if (want.ends_with("...")) {
      want.resize(want.size() - 3);
      EXPECT_TRUE(d.error().Message().starts_with(want)) << d.error().Message();
    } else {
      EXPECT_EQ(d.error().Message(), want);
    }
  }
}

}  // namespace
}  // namespace platterly::smart
