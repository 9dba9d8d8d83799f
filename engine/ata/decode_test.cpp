/*
 * Checks the ATA decoder by feeding it 512-byte sectors and comparing the decoded record, field by
 * field, with expected values. Small builders lay out synthetic sectors, which pass through one
 * wrapper that calls Decode and turns an error into a test failure; two tests instead start from a
 * captured disk, and one compares that disk with smartctl's JSON. The order of calls on a sector
 * matters: a byte changed after Checksum() leaves the sum stale, which several tests do on
 * purpose. The self-test parsers are also called directly, since they ignore the checksum. The
 * last test swaps exact values for invariants and runs on cut and random bytes.
 */
#include "ata/decode.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "ata/test_sectors.h"
#include "drivedb/drivedb.h"

namespace platterly::ata {
namespace {

using testing::ReadFile;
using testing::ReadHexSectors;
using testing::Sector;

// One attribute of a SMART READ DATA sector.
struct A {
  std::uint8_t id;
  std::uint16_t flags;
  // The normalized values, where lower is worse: the decoder compares both with the attribute's
  // threshold.
  std::uint8_t value, worst;
  std::uint64_t raw;  // six bytes
  // Defaults to 0 so that rows can leave it out; one row sets it to show that it does not leak
  // into the raw value.
  std::uint8_t reserved = 0;
};

// Lays out attributes in the order given, one per 12-byte slot from offset 2, so the second starts
// at offset 14. The table has room for 30, ending at offset 361; nothing here checks the count,
// and more would run into the self-test fields from offset 363 on.
Sector SmartData(const std::vector<A>& attrs) {
  Sector s;
  s.LE(0, 0x10, 2);  // revision
  for (std::size_t i = 0; i < attrs.size(); ++i) {
    const std::size_t at = 2 + 12 * i;
    s.Byte(at, attrs[i].id).LE(at + 1, attrs[i].flags, 2).Byte(at + 3, attrs[i].value);
    s.Byte(at + 4, attrs[i].worst).LE(at + 5, attrs[i].raw, 6).Byte(at + 11, attrs[i].reserved);
  }
  // Summed last, once all slots are filled. A caller that patches the result has to call
  // Checksum() again if the sector must stay valid.
  return s.Checksum();
}

// Uses the same 12-byte slots as SmartData, but fills just the ID and the threshold next to it.
// The decoder can therefore be given thresholds for IDs that the data sector lacks, or the other
// way round.
Sector Thresholds(const std::vector<std::pair<std::uint8_t, std::uint8_t>>& thresholds) {
  Sector s;
  s.LE(0, 0x10, 2);
  for (std::size_t i = 0; i < thresholds.size(); ++i) {
    s.Byte(2 + 12 * i, thresholds[i].first).Byte(3 + 12 * i, thresholds[i].second);
  }
  return s.Checksum();
}

// A drive of 4096 sectors of 512 bytes, or 2,097,152 bytes. It carries no checksum signature in
// byte 510, so tests can patch words in a copy without summing it again.
Sector IdentifySector() {
  Sector s;
  s.String(10, "SN0042").String(23, "FW01").String(27, "TESTDISK 1000");
  // In word 83, bit 14 marks the word as valid and bit 10 announces 48-bit addressing, which makes
  // words 100 to 103 the sector count.
  s.Word(83, 0x4400).Word(100, 0x1000);  // 48-bit, 4096 sectors
  return s;
}

// One self-test log descriptor at entry e.
void LogEntry(Sector& s, std::size_t e, std::uint8_t number, std::uint8_t status, std::uint16_t hours) {
  // Descriptors are 24 bytes long from offset 2, so entry 20, the last, ends at offset 505, before
  // the index byte at 508. The index and the checksum are left to the caller, who needs both
  // before Decode will list the entry.
  s.Byte(2 + 24 * e, number).Byte(3 + 24 * e, status).LE(4 + 24 * e, hours, 2);
}

// Built once, on first use, and shared as const, so the tests do not pay for the database again
// and cannot alter it for each other.
const drivedb::DB& BuiltIn() {
  static const drivedb::DB db = drivedb::New("");
  return db;
}

// Callers often pass the bytes of a temporary sector. That works because the temporary lives until
// the end of the full expression containing the call; a Span to it must not be kept beyond that.
smart::Data MustDecode(const drivedb::DB& db, Span identify, Span data, Span thresholds,
                       Span selftest = {}, Span errors = {}, const ExtraLogs& extra = {}) {
  auto d = Decode(db, identify, data, thresholds, selftest, errors, extra);
  // A failure is recorded without stopping the test, and the caller gets an empty record to go on
  // with. The conditional keeps error() from being called on a success.
  EXPECT_TRUE(d.has_value()) << (d ? "" : d.error().Message());
  return d.value_or(smart::Data{});
}

// The sectors of QEMU's emulated SATA disk decode to what `smartctl --json
// -x` printed for the same disk.
TEST(Decode, QEMUDiskMatchesSmartctl) {
  auto sectors = ReadHexSectors(PLATTERLY_TESTDATA "/ata/qemu-sata.raw-sectors.hex.txt");
  auto want = nlohmann::json::parse(
      ReadFile(PLATTERLY_TESTDATA "/ata/qemu-sata.raw-sectors.smartctl-x.json"));
  // Checked before the lookups below, because operator[] would add an empty sector for a missing
  // key and Decode would take it as not read.
  ASSERT_EQ(sectors.size(), 5u);

  smart::Data d = MustDecode(BuiltIn(), sectors["ata_identify"], sectors["ata_smart_data"],
                             sectors["ata_smart_thresholds"], sectors["ata_selftest_log"],
                             sectors["ata_error_log"]);
  EXPECT_EQ(d.Device.Protocol, want["device"]["protocol"]);
  EXPECT_EQ(d.ModelName, want["model_name"]);
  EXPECT_EQ(d.SerialNumber, want["serial_number"]);
  EXPECT_EQ(d.FirmwareVersion, want["firmware_version"]);
  EXPECT_EQ(d.UserCapacity.Bytes, want["user_capacity"]["bytes"]);
  EXPECT_EQ(d.LogicalBlockSize, want["logical_block_size"]);
  // Compares presence alone: the record must have a rotation rate exactly when smartctl printed
  // one.
  EXPECT_EQ(d.RotationRate.has_value(), want.contains("rotation_rate"));
  // smartctl puts more text after the version name and a comma. Matching the comma too means that
  // a shortened name, such as "ACS" for "ACS-3", does not pass as a prefix.
  EXPECT_TRUE(want["ata_version"]["string"].get<std::string>().starts_with(d.AtaVersion.String + ","))
      << d.AtaVersion.String;
  EXPECT_EQ(d.InterfaceSpeed.Max.String, "");  // smartctl printed no interface speed
  EXPECT_FALSE(want.contains("interface_speed"));
  EXPECT_EQ(d.ModelFamily, "");  // not in any drive database
  ASSERT_TRUE(d.SmartStatus.has_value());
  EXPECT_EQ(d.SmartStatus->Passed, want["smart_status"]["passed"]);
  ASSERT_TRUE(d.PowerOnTime.has_value());
  EXPECT_EQ(d.PowerOnTime->Hours, want["power_on_time"]["hours"]);
  EXPECT_EQ(d.PowerCycleCount, want["power_cycle_count"].get<std::int64_t>());
  ASSERT_TRUE(d.Temperature.has_value());
  EXPECT_EQ(d.Temperature->Current, want["temperature"]["current"]);
  EXPECT_EQ(d.AtaSmartErrorLog.Summary.Count, want["ata_smart_error_log"]["summary"]["count"]);

  const auto& table = want["ata_smart_attributes"]["table"];
  // Stops the test on a mismatch, since the loop indexes both tables with the same number. Equal
  // positions also mean that the record keeps smartctl's order.
  ASSERT_EQ(d.AtaSmartAttributes.Table.size(), table.size());
  for (std::size_t i = 0; i < table.size(); ++i) {
    const smart::Attr& got = d.AtaSmartAttributes.Table[i];
    const auto& w = table[i];
    SCOPED_TRACE(w["name"].get<std::string>());
    EXPECT_EQ(got.ID, w["id"]);
    EXPECT_EQ(got.Name, w["name"]);
    EXPECT_EQ(got.Value, w["value"]);
    EXPECT_EQ(got.Worst, w["worst"]);
    EXPECT_EQ(got.Thresh, w["thresh"]);
    EXPECT_EQ(got.WhenFailed, w["when_failed"]);
    EXPECT_EQ(got.Flags.Prefailure, w["flags"]["prefailure"]);
    // smartctl's raw value is always the 48-bit number; the "tempminmax"
    // format takes the temperature byte as the number.
    const std::int64_t raw48 = w["raw"]["value"];
    const std::string want_text = w["raw"]["string"];
    // The text must match smartctl's in both branches; just the number differs. A raw value of
    // 0x0037'0014'0028, for example, has 0x28 as its low byte, so the number is 40.
    if (got.ID == 190 || got.ID == 194) {
      EXPECT_EQ(got.Raw.Value, raw48 & 0xFF);
      EXPECT_EQ(got.Raw.String, want_text);
    } else {
      EXPECT_EQ(got.Raw.Value, raw48);
      EXPECT_EQ(got.Raw.String, want_text);
    }
  }

  const auto& self_test = want["ata_smart_data"]["self_test"];
  ASSERT_TRUE(d.AtaSmartData.has_value());
  EXPECT_EQ(d.AtaSmartData->SelfTest.Status.Value, self_test["status"]["value"]);
  EXPECT_EQ(d.AtaSmartData->SelfTest.Status.String, "Completed without error");
  EXPECT_EQ(d.AtaSmartData->SelfTest.PollingMinutes.Short, self_test["polling_minutes"]["short"]);
  EXPECT_EQ(d.AtaSmartData->SelfTest.PollingMinutes.Extended,
            self_test["polling_minutes"]["extended"]);

  const auto& log = want["ata_smart_self_test_log"]["standard"]["table"];
  const auto& tests = d.AtaSmartSelfTestLog.Standard.Table;
  ASSERT_EQ(tests.size(), log.size());
  for (std::size_t i = 0; i < log.size(); ++i) {
    EXPECT_EQ(tests[i].Type.String, log[i]["type"]["string"]);
    EXPECT_EQ(tests[i].Status.String, log[i]["status"]["string"]);
    // Passed is optional in the record, so the JSON value becomes a plain bool first; an absent
    // verdict then counts as a mismatch.
    EXPECT_EQ(tests[i].Status.Passed, log[i]["status"]["passed"].get<bool>());
    EXPECT_EQ(tests[i].LifetimeHours, log[i]["lifetime_hours"]);
  }

  // The sectors must come back byte for byte. A key missing from Raw would be added empty by
  // operator[] and so fail the comparison.
  for (const auto& [key, bytes] : sectors) EXPECT_EQ(d.Raw[key], bytes) << key;
  EXPECT_TRUE(d.HasSMART());
  EXPECT_EQ(d.Source, "");  // the reader sets it
}

// The same disk looked up in Debian's drive database still decodes the
// same: QEMU's disk is in no entry, and the defaults keep these names.
TEST(Decode, QEMUDiskWithInstalledDriveDatabase) {
  drivedb::DB db = drivedb::Load({"/usr/share/smartmontools/drivedb.h"});
  // An empty Path means that no database was loaded. A developer's machine may skip the test then,
  // but a CI run fails, so that the check cannot drop out unnoticed.
  if (db.Path.empty()) {
    // The first getenv guards the second: building a std::string from a null pointer is undefined.
    if (std::getenv("CI") && std::string(std::getenv("CI")) == "true") {
      FAIL() << "smartmontools' drivedb.h is missing (scripts/setup installs it)";
    }
    GTEST_SKIP() << "smartmontools' drivedb.h is not installed";
  }
  auto sectors = ReadHexSectors(PLATTERLY_TESTDATA "/ata/qemu-sata.raw-sectors.hex.txt");
  smart::Data want = MustDecode(BuiltIn(), sectors["ata_identify"], sectors["ata_smart_data"],
                                sectors["ata_smart_thresholds"]);
  smart::Data got = MustDecode(db, sectors["ata_identify"], sectors["ata_smart_data"],
                               sectors["ata_smart_thresholds"]);
  ASSERT_EQ(got.AtaSmartAttributes.Table.size(), want.AtaSmartAttributes.Table.size());
  for (std::size_t i = 0; i < got.AtaSmartAttributes.Table.size(); ++i) {
    EXPECT_EQ(got.AtaSmartAttributes.Table[i].Name, want.AtaSmartAttributes.Table[i].Name);
    EXPECT_EQ(got.AtaSmartAttributes.Table[i].Raw.String, want.AtaSmartAttributes.Table[i].Raw.String);
  }
}

TEST(Decode, IdentifyOnly) {
  smart::Data d = MustDecode(BuiltIn(), IdentifySector().b, {}, {});
  EXPECT_EQ(d.ModelName, "TESTDISK 1000");
  EXPECT_EQ(d.SerialNumber, "SN0042");
  EXPECT_EQ(d.FirmwareVersion, "FW01");
  EXPECT_EQ(d.Device.Protocol, "ATA");
  EXPECT_EQ(d.UserCapacity.Bytes, 4096 * 512);
  EXPECT_EQ(d.LogicalBlockSize, 512);
  // Sectors passed as empty leave no key behind, so a reader of Raw can tell "not read" from
  // "read".
  EXPECT_EQ(d.Raw.size(), 1u);
  EXPECT_TRUE(d.Raw.contains("ata_identify"));
  EXPECT_TRUE(d.AtaSmartAttributes.Table.empty());
  EXPECT_FALSE(d.SmartStatus.has_value());
  EXPECT_FALSE(d.AtaSmartData.has_value());
  EXPECT_FALSE(d.DevStats.has_value());
  EXPECT_FALSE(d.HasSMART());

  // The only error is the identify decoding's.
  auto short_id = Decode(BuiltIn(), Span(IdentifySector().b).first(100), SmartData({}).b, {}, {}, {}, {});
  // The valid SMART data passed along does not rescue the call: without a full identify sector
  // there is no record at all.
  ASSERT_FALSE(short_id.has_value());
  EXPECT_TRUE(base::Is(short_id.error(), ErrShortSector));
  Sector corrupt = IdentifySector();
  // 0xA5 in byte 510 declares that byte 511 is a checksum, so the 0x01 there is now verified and
  // found wrong. Without the signature it would be ignored.
  corrupt.Byte(510, 0xA5).Byte(511, 0x01);
  auto bad = Decode(BuiltIn(), corrupt.b, {}, {}, {}, {}, {});
  ASSERT_FALSE(bad.has_value());
  EXPECT_TRUE(base::Is(bad.error(), ErrIdentifyChecksum));
}

TEST(Decode, CapacityAndLinkFields) {
  Sector big = IdentifySector();
  // Gives a count of 0x7FFF'FFFF'FFFF'FFFF sectors, already the largest signed 64-bit number.
  // Multiplied by 4096 it would overflow, so the capacity is expected to stop at that maximum
  // instead of wrapping.
  big.Word(100, 0xFFFF).Word(101, 0xFFFF).Word(102, 0xFFFF).Word(103, 0x7FFF);
  // Bit 14 of word 106 marks it valid and bit 12 says that the logical sector size is given in
  // word 117. That size counts 16-bit words: 2048 of them make 4096 bytes.
  big.Word(106, 0x5000).Word(117, 2048);  // 4096-byte logical sectors
  smart::Data d = MustDecode(BuiltIn(), big.b, {}, {});
  EXPECT_EQ(d.UserCapacity.Bytes, std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(d.LogicalBlockSize, 4096);

  Sector sata = IdentifySector();
  // Word 76 has a bit per supported speed, and the highest one set, bit 3, gives 6.0 Gb/s. Word 77
  // holds the current speed as a number from bit 1 up: 0x0004 gives 2, or 3.0 Gb/s. In word 222
  // the top digit 1 means serial transport, and bit 6 is the highest version set.
  sata.Word(106, 0x5000).Word(117, 2048).Word(76, 0x010E).Word(77, 0x0004).Word(222, 0x1040);
  // Word 217 at 1 means a non-rotating medium, expected as a rate of 0 and not as an absent one.
  // In word 80 the highest bit set, bit 9, decides the version: ACS-2.
  sata.Word(217, 1).Word(168, 2).Word(80, 0x03F0);
  d = MustDecode(BuiltIn(), sata.b, {}, {});
  EXPECT_EQ(d.UserCapacity.Bytes, 4096 * 4096);
  EXPECT_EQ(d.InterfaceSpeed.Max.String, "6.0 Gb/s");
  EXPECT_EQ(d.InterfaceSpeed.Current.String, "3.0 Gb/s");
  EXPECT_EQ(d.SataVersion.String, "SATA 3.1");
  EXPECT_EQ(d.RotationRate, 0);
  EXPECT_EQ(d.FormFactor.Name, "3.5\"");
  EXPECT_EQ(d.AtaVersion.String, "ACS-2");

  // A SATA drive without a maximum link speed leaves the SATA version out
  // too, although identify names it "SATA".
  Sector no_speed = IdentifySector();
  // 0x0100 has bits 1 to 3 clear, so no speed is claimed, while word 222 still declares serial
  // transport.
  no_speed.Word(76, 0x0100).Word(222, 0x10FF);
  d = MustDecode(BuiltIn(), no_speed.b, {}, {});
  EXPECT_EQ(d.SataVersion.String, "");
  EXPECT_EQ(d.InterfaceSpeed.Current.String, "");
}

// The value is tested first: at or below the threshold it gives "now", otherwise a worst at or
// below it gives "past". With threshold 10, value 100 and worst 5, the mark is "past". The verdict
// fails just for a pre-failure attribute marked "now". Thresholds 0, 254 and 255 switch the
// comparison off, while 253 still counts.
TEST(Decode, ThresholdMarksAndVerdict) {
  struct Case {
    const char* what;
    std::uint8_t thresh, value, worst;
    bool prefailure;
    const char* when_failed;
    bool passed;
  } cases[] = {
      {"pre-failure at threshold fails now", 10, 10, 10, true, "now", false},
      {"advisory at threshold: now, verdict passed", 10, 10, 10, false, "now", true},
      {"pre-failure below threshold", 10, 3, 3, true, "now", false},
      {"worst at or below threshold: past", 10, 100, 5, true, "past", true},
      {"worst equal threshold: past", 10, 11, 10, true, "past", true},
      {"above threshold", 10, 11, 11, true, "", true},
      {"threshold 0 never marks", 0, 0, 0, true, "", true},
      {"threshold 253 marks", 253, 253, 253, true, "now", false},
      {"threshold 254 never marks", 254, 1, 1, true, "", true},
      {"threshold 255 never marks", 255, 1, 1, true, "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // 0x33 and 0x32 differ in bit 0 alone, the pre-failure flag, so a pair of otherwise equal rows
    // isolates its effect on the verdict.
    Sector data = SmartData({{5, static_cast<std::uint16_t>(c.prefailure ? 0x33 : 0x32), c.value, c.worst, 0}});
    smart::Data d = MustDecode(BuiltIn(), IdentifySector().b, data.b, Thresholds({{5, c.thresh}}).b);
    ASSERT_EQ(d.AtaSmartAttributes.Table.size(), 1u);
    const smart::Attr& a = d.AtaSmartAttributes.Table[0];
    EXPECT_EQ(a.Thresh, c.thresh);
    EXPECT_EQ(a.WhenFailed, c.when_failed);
    EXPECT_EQ(a.Flags.Prefailure, c.prefailure);
    ASSERT_TRUE(d.SmartStatus.has_value());
    EXPECT_EQ(d.SmartStatus->Passed, c.passed);
  }
}

TEST(Decode, UnusableThresholdsLeaveNoMarksAndNoVerdict) {
  // Attribute 5 stands at 1 against a threshold of 10, so it would be marked "now" if the bad
  // sector were used at all.
  Sector data = SmartData({{5, 0x33, 1, 1, 0}, {9, 0x32, 100, 100, 7}});
  Sector bad_sum = Thresholds({{5, 10}});
  // Byte 100 lies in the ninth slot, away from attribute 5, whose threshold still reads 10. The
  // stale checksum is thus the sole reason to reject the sector.
  bad_sum.Byte(100, 1);
  struct Case {
    const char* what;
    smart::Bytes thresholds;
  } cases[] = {
      {"checksum wrong", bad_sum.b},
      {"missing", {}},
      {"short", smart::Bytes(511, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    smart::Data d = MustDecode(BuiltIn(), IdentifySector().b, data.b, c.thresholds);
    ASSERT_EQ(d.AtaSmartAttributes.Table.size(), 2u);
    EXPECT_EQ(d.AtaSmartAttributes.Table[0].Thresh, 0);
    EXPECT_EQ(d.AtaSmartAttributes.Table[0].WhenFailed, "");
    // Absent, not passed: without thresholds nothing was compared, and a reader must not see that
    // as a healthy drive.
    EXPECT_FALSE(d.SmartStatus.has_value());
    EXPECT_TRUE(d.HasSMART());  // the attributes are still there
  }
}

TEST(Decode, AttributeNamesAndRawFormats) {
  // A DEFAULT entry giving ID 250 a format without a name, and a drive entry
  // renaming ID 9 and rendering it in minutes for one model.
  const drivedb::DB db = drivedb::New(R"db({
    { "DEFAULT", "-", "", "", "-v 250,raw48" },
    { "Test family", "TESTDISK 1000", "", "  Firmware bug: update it.  ",
      "-v 9,minutes,Power_On_Minutes -v 5,raw16(raw16)" },
  })db");
  // The IDs are deliberately unsorted, because the table has to keep the order of the sector; the
  // expected rows below are matched by position.
  Sector data = SmartData({
      {170, 0x02, 100, 100, 0x0000'0102'0304, 0x99},  // unknown ID: raw48, reserved byte ignored
      {250, 0x02, 100, 100, 42},
      {9, 0x32, 99, 99, 125},                         // 2h+5m
      {5, 0x33, 100, 100, 0x0001'0002'0005},
      {194, 0x22, 60, 40, 0x0037'0014'0028},
  });
  smart::Data d = MustDecode(db, IdentifySector().b, data.b, {});
  EXPECT_EQ(d.ModelFamily, "Test family");
  // The spaces around the warning in the database entry are trimmed.
  EXPECT_EQ(d.DBWarning, "Firmware bug: update it.");
  struct Want {
    std::int64_t id;
    const char* name;
    std::int64_t raw;
    const char* text;
  } wants[] = {
      {170, "Unknown_Attribute", 0x0102'0304, "16909060"},
      {250, "", 42, "42"},
      {9, "Power_On_Minutes", 2, "2h+5m"},
      {5, "Reallocated_Sector_Ct", 5, "5 (2 1)"},
      {194, "Temperature_Celsius", 40, "40 (Min/Max 20/55)"},
  };
  ASSERT_EQ(d.AtaSmartAttributes.Table.size(), std::size(wants));
  for (std::size_t i = 0; i < std::size(wants); ++i) {
    const smart::Attr& a = d.AtaSmartAttributes.Table[i];
    EXPECT_EQ(a.ID, wants[i].id);
    EXPECT_EQ(a.Name, wants[i].name);
    EXPECT_EQ(a.Raw.Value, wants[i].raw) << a.ID;
    EXPECT_EQ(a.Raw.String, wants[i].text) << a.ID;
  }
  // "Power_On_Minutes" begins with "Power_On": its number is taken as hours.
  ASSERT_TRUE(d.PowerOnTime.has_value());
  EXPECT_EQ(d.PowerOnTime->Hours, 2);

  // Another drive keeps the defaults: lookups do not change each other.
  Sector other = IdentifySector();
  // The trailing spaces cover the rest of the longer model name written before, so that none of it
  // remains in the field.
  other.String(27, "OTHERDISK                               ");
  d = MustDecode(db, other.b, data.b, {});
  EXPECT_EQ(d.ModelFamily, "");
  // Index 2 is attribute 9, the third row. The same raw 125 now prints as a plain number, since
  // the minutes format belonged to the other model.
  EXPECT_EQ(d.AtaSmartAttributes.Table[2].Name, "Power_On_Hours");
  EXPECT_EQ(d.AtaSmartAttributes.Table[2].Raw.String, "125");
}

// Hours need attribute 9 under a name starting with "Power_On" and a number of at most 16,777,215,
// which is 2^24 - 1. A temperature of 0 or 100 is refused. Attribute 190 counts just when there is
// no usable 194, whichever comes first in the table, and among several usable 194s the last one
// wins.
TEST(Decode, KeyValuesFromAttributes) {
  // Attribute 9 as raw48, so that large raw numbers reach the decoder.
  const drivedb::DB db = drivedb::New(R"({ { "DEFAULT", "-", "", "", "-v 9,raw48" }, })");
  // Same format, different name: this separates the name check from the range check.
  const drivedb::DB renamed =
      drivedb::New(R"({ { "DEFAULT", "-", "", "", "-v 9,raw48,Head_Hours" }, })");
  struct Case {
    const char* what;
    const drivedb::DB* db;
    std::vector<A> attrs;
    // An empty optional here is an expectation too: the field must stay unset, not become 0.
    std::optional<std::int64_t> hours, cycles, temp;
  } cases[] = {
      {"power-on hours and cycles", &db, {{9, 0x32, 99, 99, 16'777'215}, {12, 0x32, 99, 99, 321}},
       16'777'215, 321, std::nullopt},
      {"power-on hours above 16,777,215 ignored", &db, {{9, 0x32, 99, 99, 20'000'000}},
       std::nullopt, std::nullopt, std::nullopt},
      {"attribute 9 under another name ignored", &renamed, {{9, 0x32, 99, 99, 5}},
       std::nullopt, std::nullopt, std::nullopt},
      {"194 at 0 sets nothing", &db, {{194, 0x22, 99, 99, 0}}, std::nullopt, std::nullopt, std::nullopt},
      {"194 at 100 sets nothing", &db, {{194, 0x22, 99, 99, 100}}, std::nullopt, std::nullopt, std::nullopt},
      {"190 alone", &db, {{190, 0x22, 65, 60, 35}}, std::nullopt, std::nullopt, 35},
      {"190 then 194: 194 wins", &db, {{190, 0x22, 65, 60, 35}, {194, 0x22, 60, 50, 40}},
       std::nullopt, std::nullopt, 40},
      {"194 then 190: 194 wins", &db, {{194, 0x22, 60, 50, 40}, {190, 0x22, 65, 60, 35}},
       std::nullopt, std::nullopt, 40},
      {"invalid 194 lets 190 stand in", &db, {{194, 0x22, 60, 50, 0}, {190, 0x22, 65, 60, 35}},
       std::nullopt, std::nullopt, 35},
      {"later 194 overwrites earlier 194", &db, {{194, 0x22, 60, 50, 40}, {194, 0x22, 60, 50, 41}},
       std::nullopt, std::nullopt, 41},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    smart::Data d = MustDecode(*c.db, IdentifySector().b, SmartData(c.attrs).b, {});
    // Reduces the optional struct to an optional number, so that one comparison covers both
    // presence and value.
    EXPECT_EQ(d.PowerOnTime ? std::optional(d.PowerOnTime->Hours) : std::nullopt, c.hours);
    EXPECT_EQ(d.PowerCycleCount, c.cycles);
    EXPECT_EQ(d.Temperature ? std::optional(d.Temperature->Current) : std::nullopt, c.temp);
  }
}

// The high digit of the status byte is the result, and the low digit is the tens of percent left,
// reported just while a test runs. So 0xF3 is in progress with 30 % left, but 0x74 is a read
// failure whose 4 is dropped. The extended time is one byte, unless that is 255; then the 16-bit
// number at 375 takes over, as in the row with 1234 minutes.
TEST(SelfTestState, StatusAndPollingTimes) {
  struct Case {
    const char* what;
    std::uint8_t status, short_min, ext_min;
    std::uint16_t ext_word;
    const char* text;
    std::optional<std::int64_t> remaining;
    std::int64_t want_ext;
  } cases[] = {
      {"in progress, 30 % left", 0xF3, 2, 90, 0, "Self-test in progress", 30, 90},
      {"in progress, 90 % left", 0xF9, 1, 0, 0, "Self-test in progress", 90, 0},
      {"completed", 0x00, 2, 54, 0, "Completed without error", std::nullopt, 54},
      {"read failure", 0x74, 1, 10, 0, "Completed: read failure", std::nullopt, 10},
      {"unknown status", 0x9A, 1, 10, 0, "Unknown status 9", std::nullopt, 10},
      {"extended time in bytes 375-376", 0x00, 2, 255, 1234, "Completed without error",
       std::nullopt, 1234},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Sector s = SmartData({});
    // The checksum set by SmartData is stale after this, and SelfTestState still answers, because
    // it looks at the length alone.
    s.Byte(363, c.status).Byte(372, c.short_min).Byte(373, c.ext_min).LE(375, c.ext_word, 2);
    auto state = SelfTestState(s.b);
    ASSERT_TRUE(state.has_value());
    EXPECT_EQ(state->SelfTest.Status.Value, c.status);
    EXPECT_EQ(state->SelfTest.Status.String, c.text);
    EXPECT_EQ(state->SelfTest.Status.RemainingPercent, c.remaining);
    EXPECT_EQ(state->SelfTest.PollingMinutes.Short, c.short_min);
    EXPECT_EQ(state->SelfTest.PollingMinutes.Extended, c.want_ext);
  }
  // One byte short of a sector is enough to give no state, even though the fields it reads all lie
  // before byte 377.
  EXPECT_FALSE(SelfTestState(Span(SmartData({}).b).first(511)).has_value());
}

// The log is a ring of 21 entries, and the index byte at 508 counts from one. With index 1 the
// walk starts at entry 0, wraps to entry 20 and goes down to entry 1, so the expected rows follow
// entries 0, 20, 19, 17, 2 and 1.
TEST(SelfTestLog, NewestFirstWithWrapAndStatuses) {
  Sector log;
  log.LE(0, 1, 2);
  LogEntry(log, 0, 0x01, 0x00, 500);   // newest: index 1
  LogEntry(log, 20, 0x02, 0x74, 490);  // "Completed: read failure"
  LogEntry(log, 19, 0x81, 0x21, 480);  // "Interrupted (host reset)"
  // entry 18 empty: skipped
  LogEntry(log, 17, 0x05, 0x10, 470);  // unnamed type, aborted
  // A slot counts as empty when number and status are both 0. Testing the number alone would lose
  // this entry.
  LogEntry(log, 2, 0x00, 0x30, 460);   // test number 0 with a status: kept
  LogEntry(log, 1, 0x7F, 0x9F, 450);   // oldest
  // The index has to be set before the sum is taken, as the checksum covers it.
  log.Byte(508, 1).Checksum();

  struct Want {
    const char *type, *status;
    // Three outcomes: true, false, or absent for a test that was aborted, interrupted or ended
    // with an unknown status, which says nothing about the drive's health.
    std::optional<bool> passed;
    std::int64_t hours;
  } wants[] = {
      {"Short offline", "Completed without error", true, 500},
      {"Extended offline", "Completed: read failure", false, 490},
      {"Short captive", "Interrupted (host reset)", std::nullopt, 480},
      {"type 0x05", "Aborted by host", std::nullopt, 470},
      {"type 0x00", "Fatal or unknown error", false, 460},
      {"Abort offline test", "Unknown status 9", std::nullopt, 450},
  };
  auto tests = parseSelfTestLog(log.b);
  ASSERT_EQ(tests.size(), std::size(wants));
  for (std::size_t i = 0; i < tests.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(tests[i].Type.String, wants[i].type);
    EXPECT_EQ(tests[i].Status.String, wants[i].status);
    EXPECT_EQ(tests[i].Status.Passed, wants[i].passed);
    EXPECT_EQ(tests[i].LifetimeHours, wants[i].hours);
  }

  // Index 21 starts at entry 20; 0 and 22 mean an empty log.
  log.Byte(508, 21).Checksum();
  tests = parseSelfTestLog(log.b);
  ASSERT_FALSE(tests.empty());
  // Entry 20 now comes first and entry 0, with 500 hours, last: the order follows the index, not
  // the hours.
  EXPECT_EQ(tests[0].LifetimeHours, 490);
  EXPECT_EQ(tests.back().LifetimeHours, 500);
  for (std::uint8_t index : {0, 22, 255}) {
    // The sum is left stale here without effect, since the parser leaves that check to its caller.
    // An index out of range gives no entries, so no slot beyond the sector is read.
    log.Byte(508, index);
    EXPECT_TRUE(parseSelfTestLog(log.b).empty()) << int(index);
  }

  // Passed for every nibble: 0 passes, 3-8 fail, the rest say neither.
  for (int nibble = 0; nibble < 16; ++nibble) {
    Sector one;
    // The low digit is fixed at 1 to show that just the high one decides: for nibble 0 the status
    // is 0x01 and still passes.
    LogEntry(one, 0, 1, static_cast<std::uint8_t>(nibble << 4 | 1), 1);
    one.Byte(508, 1);
    auto t = parseSelfTestLog(one.b);
    ASSERT_EQ(t.size(), 1u);
    std::optional<bool> want;
    if (nibble == 0) want = true;
    if (nibble >= 3 && nibble <= 8) want = false;
    EXPECT_EQ(t[0].Status.Passed, want) << nibble;
  }
}

TEST(Decode, LogsNeedValidChecksums) {
  Sector log;
  LogEntry(log, 0, 1, 0, 77);
  log.Byte(508, 1).Checksum();
  Sector errors;
  // The error count is the 16-bit number at offset 452. Its two bytes differ, so swapping them
  // would give 0x2301 and be noticed.
  errors.LE(0, 1, 2).LE(452, 0x0123, 2).Checksum();

  smart::Data d = MustDecode(BuiltIn(), IdentifySector().b, {}, {}, log.b, errors.b);
  ASSERT_EQ(d.AtaSmartSelfTestLog.Standard.Table.size(), 1u);
  EXPECT_EQ(d.AtaSmartErrorLog.Summary.Count, 0x123);
  // Identify and the two logs; the data and threshold sectors passed empty are not counted.
  EXPECT_EQ(d.Raw.size(), 3u);

  // Byte 100 falls in the fifth entry, which is otherwise empty, so the first entry would still
  // decode. It must vanish because of the checksum alone.
  log.Byte(100, 1);
  errors.Byte(100, 1);
  d = MustDecode(BuiltIn(), IdentifySector().b, {}, {}, log.b, errors.b);
  EXPECT_TRUE(d.AtaSmartSelfTestLog.Standard.Table.empty());
  EXPECT_EQ(d.AtaSmartErrorLog.Summary.Count, 0);
  EXPECT_EQ(d.Raw["ata_selftest_log"], log.b);  // kept as read all the same
}

TEST(Decode, ExtraLogsAreStoredAndDecoded) {
  Sector p1;
  // A statistic takes eight bytes: seven of value from offset 16, then a flags byte at 23. 0xC0
  // sets the two bits that mark it supported and valid; without them the 4321 hours would not
  // count.
  p1.LE(0, 1, 2).Byte(2, 1).LE(16, 4321, 7).Byte(23, 0xC0);
  // Page 0 adds no value to the record, but has to be stored under its key like each other extra
  // log.
  ExtraLogs extra = {{"ata_devstat_page_1", p1.b}, {"ata_devstat_page_0", smart::Bytes(512, 0)}};
  smart::Data d = MustDecode(BuiltIn(), IdentifySector().b, {}, {}, {}, {}, extra);
  ASSERT_TRUE(d.DevStats.has_value());
  EXPECT_EQ(d.DevStats->PowerOnHours, 4321);
  EXPECT_FALSE(d.Farm.has_value());
  EXPECT_EQ(d.Raw["ata_devstat_page_1"], p1.b);
  EXPECT_TRUE(d.Raw.contains("ata_devstat_page_0"));
}

// Hostile input: every decoder on truncated and random sectors stays in
// bounds and keeps its invariants (run under AddressSanitizer to see reads).
TEST(Decode, TruncatedAndGarbageSectors) {
  auto sectors = ReadHexSectors(PLATTERLY_TESTDATA "/ata/qemu-sata.raw-sectors.hex.txt");
  // The fixed seed makes a failing run repeatable, as mt19937 yields the same sequence for it on
  // every platform.
  std::mt19937 rng(12345);
  auto garbage = [&rng](std::size_t n) {
    smart::Bytes b(n);
    for (auto& x : b) x = static_cast<std::uint8_t>(rng());
    return b;
  };
  // The lengths sit around the ends of fields: 363 is the status byte, 373 the extended time, 453
  // the last byte of the error count, 508 the log index and 512 a full sector. A length check off
  // by one would show up here.
  for (std::size_t n : {0, 1, 2, 13, 362, 363, 364, 373, 374, 376, 453, 508, 509, 511, 512, 513}) {
    SCOPED_TRACE(n);
    // Span's first() must not ask for more than there is, so for 513 the whole sector is used.
    const auto cut = [n](const smart::Bytes& b) { return Span(b).first(std::min(n, b.size())); };
    ExtraLogs extra = {{"ata_devstat_page_1", garbage(n)}, {"ata_devstat_page_5", garbage(n)},
                       {"seagate_farm_page_0", garbage(n)}, {"seagate_farm_page_1", garbage(n)}};
    auto d = Decode(BuiltIn(), sectors["ata_identify"], cut(sectors["ata_smart_data"]),
                    cut(sectors["ata_smart_thresholds"]), cut(sectors["ata_selftest_log"]),
                    cut(sectors["ata_error_log"]), extra);
    ASSERT_TRUE(d.has_value());
    // From 512 on the captured sectors are complete and decode normally, so emptiness is demanded
    // just below that.
    if (n < 512) {
      EXPECT_TRUE(d->AtaSmartAttributes.Table.empty());
      EXPECT_FALSE(d->AtaSmartData.has_value());
      EXPECT_TRUE(d->AtaSmartSelfTestLog.Standard.Table.empty());
    }
    (void)ParseIdentify(garbage(n));
    (void)parseSelfTestLog(garbage(n));
    (void)SelfTestState(garbage(n));
    (void)ParseFarm(garbage(n), garbage(n));
  }
  for (int round = 0; round < 200; ++round) {
    smart::Bytes id = garbage(512);
    // Otherwise a random 0xA5 here would make the decoder verify a random checksum, and the round
    // would fail without a fault in it.
    id[510] = 0;  // no integrity signature: always accepted
    smart::Data d = MustDecode(BuiltIn(), id, garbage(512), garbage(512), garbage(512), garbage(512),
                               {{"ata_devstat_page_1", garbage(512)}});
    // A random 64-bit sector count times the block size can exceed the signed range; a wrapped
    // product could come out negative.
    EXPECT_GE(d.UserCapacity.Bytes, 0);
    // Bounded by the slots of the sector: 30 attributes of 12 bytes, and below, 21 log entries of
    // 24 bytes. More would mean reading past the tables.
    EXPECT_LE(d.AtaSmartAttributes.Table.size(), 30u);
    EXPECT_LE(d.AtaSmartSelfTestLog.Standard.Table.size(), 21u);
    for (const auto& a : d.AtaSmartAttributes.Table) {
      EXPECT_TRUE(a.WhenFailed.empty() || a.WhenFailed == "now" || a.WhenFailed == "past");
    }
  }
}

}  // namespace
}  // namespace platterly::ata
