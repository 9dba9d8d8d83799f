/*
 * Checks the wire builders mostly by comparing the compact JSON of their records, so that key
 * names, key order and left-out values are tested along with the fields. The first tests build
 * small inputs by hand and cover one rule at a time. The golden tests then turn the QEMU fixtures
 * into whole documents, compare them byte for byte with stored files, and walk the parsed text
 * against a table of permitted and required keys. That walk does not depend on the stored files,
 * so it still guards the format when they are rewritten.
 */
#include "api/build.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "api/qemu_fixtures_test.h"
#include "api/stream.h"
#include "driveid/driveid.h"

namespace platterly::api {
namespace {

using testing::QemuNVMe;
using testing::QemuNVMeData;
using testing::QemuSATA;
using testing::QemuSATAData;
using testing::QemuUSB;
using testing::QemuUSBData;

// A failed marshal is recorded as a test failure and yields "<error>", so the caller's comparison
// fails too instead of reading an empty result.
std::string Compact(const base::json::Value& v) {
  auto r = base::json::Marshal(v);
  EXPECT_TRUE(r.has_value());
  return r.value_or("<error>");
}

TEST(NewDisk, KindAndUSBIdentity) {
  disk::Disk d = QemuSATA();
  // SolidState has three states: unset gives "unknown", and only a set value picks between "ssd"
  // and "hdd". An unset flag must not fall through to "hdd".
  d.SolidState.reset();
  EXPECT_EQ(NewDisk(d, "").Kind, "unknown");
  d.SolidState = true;
  EXPECT_EQ(NewDisk(d, "").Kind, "ssd");
  d.SolidState = false;
  Disk w = NewDisk(d, "");
  EXPECT_EQ(w.Kind, "hdd");
  EXPECT_FALSE(w.USB);

  disk::Disk u = QemuUSB();
  // Ids are written as four lower-case hex digits without a prefix, so 0x0BDA becomes "0bda". The
  // cleared vendor drops its key from the JSON, while the fixture's speed code 3 is written as
  // "USB 3 (5 Gbit/s)".
  u.USB->VendorID = 0x0BDA;
  u.USB->ProductID = 0x9210;
  u.USB->Vendor.clear();
  const std::string note =
      "USB-to-NVMe adapter (0bda:9210) – SMART over USB is not supported for these yet";
  Disk wu = NewDisk(u, note);
  ASSERT_TRUE(wu.USB);
  EXPECT_EQ(Compact(ToJSON(*wu.USB)),
            R"j({"product":"QEMU USB HARDDRIVE","vendor_id":"0bda","product_id":"9210","serial":"USB0001A",)j"
            R"j("speed":"USB 3 (5 Gbit/s)","smart_over_usb":false,"unsupported":")j" +
                note + R"j("})j");
  EXPECT_TRUE(NewDisk(QemuUSB(), "").USB->SmartOverUSB);
  EXPECT_TRUE(NewDisk(QemuUSB(), "").Volumes.empty());
}

TEST(NewDrive, WhenARecordIsMade) {
  EXPECT_FALSE(NewDrive(nullptr));

  // The same record is filled step by step, so each check differs from the last by one field. The
  // protocol finally makes it a drive, and the block size and link speed set earlier then appear
  // with it.
  smart::Data nvme;
  nvme.LogicalBlockSize = 512;
  EXPECT_FALSE(NewDrive(&nvme)) << "a block size alone makes no drive";
  nvme.InterfaceSpeed.Max.String = "6.0 Gb/s";
  EXPECT_FALSE(NewDrive(&nvme)) << "nor do link speeds";
  nvme.Device.Protocol = "NVMe";
  auto drive = NewDrive(&nvme);
  ASSERT_TRUE(drive);
  EXPECT_EQ(Compact(ToJSON(*drive)),
            R"({"interface":"NVMe","link_max":"6.0 Gb/s","logical_block_size":512,"features":[]})");

  // A rotation rate of 0 is a known value and is written. The SATA version text takes the place of
  // the plain protocol "ATA" as the interface. A feature whose state is unknown keeps its name but
  // has no "enabled" key, which differs from an explicit false.
  smart::Data ata;
  ata.Device.Protocol = "ATA";
  ata.RotationRate = 0;
  ata.SataVersion.String = "SATA 3.2";
  ata.Features = {{"Write cache", true}, {"TRIM", std::nullopt}, {"Security", false}};
  EXPECT_EQ(Compact(ToJSON(*NewDrive(&ata))),
            R"({"rotation_rpm":0,"interface":"SATA 3.2","features":[{"name":"Write cache",)"
            R"("enabled":true},{"name":"TRIM"},{"name":"Security","enabled":false}]})");
}

// Value and worst start at 200 and the threshold stays 0; the raw number is given both as an
// integer and as text. Tests change single fields afterwards.
smart::Attr MakeAttr(std::int64_t id, std::string name, std::int64_t raw) {
  smart::Attr a;
  a.ID = id;
  a.Name = std::move(name);
  a.Value = a.Worst = 200;
  a.Raw.Value = raw;
  a.Raw.String = std::to_string(raw);
  return a;
}

// Builds a record holding just the hour sources asked for. An absent optional leaves its source
// unset, whereas 0 in devstat_hours is a real reading. farm_hours is a plain number, so 0 there
// means that no FARM log is added.
smart::Data WithHours(std::optional<std::int64_t> smart_hours,
                      std::optional<std::int64_t> devstat_hours, std::int64_t farm_hours) {
  smart::Data d;
  if (smart_hours) d.PowerOnTime = smart::PowerOnTime{.Hours = *smart_hours};
  if (devstat_hours) {
    d.DevStats.emplace();
    d.DevStats->PowerOnHours = devstat_hours;
  }
  if (farm_hours) {
    d.Farm.emplace();
    d.Farm->PowerOnHours = farm_hours;
  }
  return d;
}

TEST(Values, PowerOnHoursCrossCheck) {
  struct Case {
    const char* what;
    smart::Data data;
    std::optional<bool> consistent;  // absent: no cross_check at all
  };
  // The permitted excess is one tenth of the SMART hours but at least 48, with the limit itself
  // included. For 10,000 hours that is 1,000, so 11,000 agrees and 11,001 does not. For 300 hours
  // a tenth is only 30, so the floor of 48 applies: 348 agrees and 349 does not. Without SMART
  // hours, or without a second source, there is nothing to compare and no cross-check.
  const Case cases[] = {
      {"device statistics at the tolerance (1,000 of 10,000)", WithHours(10000, 11000, 0), true},
      {"device statistics one hour above it", WithHours(10000, 11001, 0), false},
      {"fewer hours elsewhere never count", WithHours(10000, 100, 0), true},
      {"FARM at the 48-hour floor", WithHours(300, std::nullopt, 348), true},
      {"FARM one hour above the floor", WithHours(300, std::nullopt, 349), false},
      {"device statistics of 0 hours still count", WithHours(5, 0, 0), true},
      {"SMART alone", WithHours(10000, std::nullopt, 0), std::nullopt},
      {"no SMART hours", WithHours(std::nullopt, 500, 900), std::nullopt},
      {"FARM of 0 hours is no source", WithHours(10, std::nullopt, 0), std::nullopt},
  };
  for (const Case& c : cases) {
    Values v = values(c.data);
    // Presence is asserted first, since the lines below dereference both optionals.
    ASSERT_EQ(v.CrossCheck.has_value(), c.consistent.has_value()) << c.what;
    if (!c.consistent) continue;
    EXPECT_EQ(v.CrossCheck->Consistent, *c.consistent) << c.what;
    EXPECT_EQ(v.CrossCheck->Sources.front().Name, "SMART") << c.what;
  }
  // One source out of range is enough: 310 is 10 hours above SMART and within the floor of 48, but
  // 349 is 49 above, which makes the whole check inconsistent. The source that agrees is listed as
  // well.
  smart::Data all = WithHours(300, 310, 349);
  EXPECT_EQ(
      Compact(ToJSON(*values(all).CrossCheck)),
      R"({"consistent":false,"sources":[{"name":"SMART","hours":300},)"
      R"({"name":"device statistics","hours":310},{"name":"Seagate FARM log","hours":349}]})");
}

TEST(Values, KnownValuesAreWrittenAlsoWhenZero) {
  // A record with nothing known gives an empty object, which separates "not known" from the zeros
  // checked next.
  smart::Data none;
  EXPECT_EQ(Compact(ToJSON(values(none))), "{}");

  smart::Data d;
  d.PowerOnTime = smart::PowerOnTime{.Hours = 0};
  d.PowerCycleCount = 0;
  d.Temperature = smart::Temperature{.Current = 0};
  // Attributes are found by ID, and the first entry wins when an ID is repeated: 197 yields 3, not
  // 99. No uncorrectable count is in the table, so that key is left out.
  d.AtaSmartAttributes.Table = {
      MakeAttr(5, "Reallocated_Sector_Ct", 0),
      MakeAttr(197, "Current_Pending_Sector", 3),
      MakeAttr(197, "second entry ignored", 99),
      MakeAttr(199, "UDMA_CRC_Error_Count", 0),
  };
  EXPECT_EQ(Compact(ToJSON(values(d))),
            R"({"power_on_hours":0,"power_cycles":0,"temperature_c":0,"reallocated":0,)"
            R"("pending":3,"crc_errors":0})");
}

TEST(Values, UsageRecordingDevStatsNVMeAndSelfTest) {
  smart::Data d;
  d.PowerOnTime = smart::PowerOnTime{.Hours = 100};
  d.PowerCycleCount = 4;
  d.DevStats.emplace();
  // Usage divides the hours by the larger of 4 cycles and 10 resets: 100 / 10 = 10.0 h. The
  // reported power_cycles stays at 4.
  d.DevStats->PowerOnResets = 10;  // the real cycle count is the largest
  d.DevStats->HighestTemp = 51;
  d.DevStats->LowestTemp = 0;
  // The statistic counts logical sectors, so bytes need the block size set on the next line: 8 ×
  // 4,096 = 32,768.
  d.DevStats->LogicalSectorsRead = 8;
  d.LogicalBlockSize = 4096;
  d.Farm.emplace();
  d.Farm->Recording = "SMR";
  d.Farm->Assembled = "2019 week 12";
  d.AtaSmartData.emplace();
  // Setting this status value makes the remaining percentage appear. The test sets no percentage,
  // and the expected JSON has 0, written rather than left out.
  d.AtaSmartData->SelfTest.Status.Value = 249;
  Values v = values(d);
  EXPECT_EQ(Compact(ToJSON(v)),
            R"({"power_on_hours":100,"power_cycles":4,)"
            R"("usage":"≈ 10.0 h per power-on – regular desktop or external-drive use",)"
            R"("highest_temperature_c":51,"lowest_temperature_c":0,"bytes_read":32768,)"
            R"("recording":"SMR","manufactured":"2019 week 12","self_test_remaining_percent":0})");

  // 512,000 bytes is one NVMe data unit, which is 1,000 blocks of 512 bytes. Reallocated sectors
  // come from the ATA attribute table, which an NVMe record does not fill, so that value stays
  // absent rather than 0.
  smart::Data nvme = QemuNVMeData();
  Values n = values(nvme);
  EXPECT_EQ(n.MediaErrors, 0);
  EXPECT_EQ(n.AvailableSpare, 0);
  EXPECT_EQ(n.BytesRead, 512000);
  EXPECT_EQ(n.BytesWritten, 0);
  EXPECT_FALSE(n.Reallocated);
}

TEST(NewReport, WithoutARecord) {
  // With no record the disk facts still come from the listing, but model, serial and capacity at
  // the report level are left out. The verdict is UNKNOWN rather than good.
  Report r = NewReport(QemuSATA(), nullptr,
                       base::Error("smartctl not found – install it with: platterly install"), "");
  EXPECT_EQ(
      Compact(ToJSON(r)),
      R"({"schema":1,"disk":{"id":"sda","model":"PLTR TEST SATA","protocol":"SATA",)"
      R"("size_bytes":268435456,"block_size":512,"internal":true,"kind":"hdd"},)"
      R"("has_smart":false,"error":"smartctl not found – install it with: platterly install",)"
      R"("health":{"level":"UNKNOWN","reasons":[],"notes":[]},"values":{},)"
      R"("attributes":[],"self_tests":[]})");
}

TEST(NewReport, FromARecord) {
  smart::Data d;
  d.Source = "Linux kernel";
  d.ModelName = "WDC WD40EFRX-68N32N0";
  d.SerialNumber = "WD-WCC7K1234567";
  d.NvmeTotalCapacity = 4000787030016;  // used because the user capacity is 0
  // A passed status does not settle the verdict: the report is still expected to say CAUTION, with
  // two reasons.
  d.SmartStatus = smart::Status{.Passed = true};
  d.AtaSmartAttributes.Table = {MakeAttr(5, "Reallocated_Sector_Ct", 8),
                                MakeAttr(9, "Power_On_Hours", 36000)};
  d.AtaSmartAttributes.Table[0].Flags.Prefailure = true;
  d.AtaSmartAttributes.Table[0].Thresh = 140;
  d.AtaSmartAttributes.Table[1].Value = 50;
  d.AtaSmartAttributes.Table[1].Worst = 50;
  d.AtaSmartAttributes.Table[1].WhenFailed = "past";
  // The two entries differ in type, status and hours, so the report shows which log it was taken
  // from. The logs are not merged: a single entry is expected.
  smart::SelfTest standard{
      .Type = {"Short offline"}, .Status = {"Completed without error", true}, .LifetimeHours = 10};
  smart::SelfTest extended{.Type = {"Extended offline"},
                           .Status = {"Aborted by host", std::nullopt},
                           .LifetimeHours = 12};
  d.AtaSmartSelfTestLog.Standard.Table = {standard};
  d.AtaSmartSelfTestLog.Extended.Table = {extended};

  Report r = NewReport(QemuSATA(), &d, std::nullopt, "");
  EXPECT_TRUE(r.HasSMART);
  // The ID is derived from the record's model and serial, not from the model of the listed disk.
  // The check for an empty ID is needed because two empty IDs would also be equal.
  EXPECT_EQ(r.DriveID, driveid::ID(d.ModelName, d.SerialNumber));
  EXPECT_FALSE(r.DriveID.empty());
  EXPECT_EQ(r.CapacityBytes, 4000787030016);
  EXPECT_EQ(r.Health.Level, "CAUTION");
  EXPECT_EQ(r.Health.Reasons.size(), 2u);
  EXPECT_FALSE(r.Drive) << "nothing but a status and attributes";
  ASSERT_EQ(r.Attributes.size(), 2u);
  EXPECT_TRUE(r.Attributes[0].Critical);
  // This attribute carries a "past" failure, so a failure in the past does not by itself mark an
  // attribute as critical.
  EXPECT_FALSE(r.Attributes[1].Critical);
  EXPECT_EQ(Compact(ToJSON(r.Attributes[1])),
            R"({"id":9,"name":"Power_On_Hours","value":50,"worst":50,"thresh":0,"raw":36000,)"
            R"("raw_text":"36000","prefailure":false,"critical":false,"when_failed":"past"})");
  ASSERT_EQ(r.SelfTests.size(), 1u);
  EXPECT_EQ(Compact(ToJSON(r.SelfTests[0])),
            R"({"type":"Extended offline","status":"Aborted by host","lifetime_hours":12})")
      << "the extended log wins when it has entries; passed is absent when unknown";

  // A model alone cannot tell two disks of the same kind apart, so a missing serial gives no ID.
  smart::Data no_serial = d;
  no_serial.SerialNumber.clear();
  EXPECT_TRUE(NewReport(QemuSATA(), &no_serial, std::nullopt, "").DriveID.empty());
}

// --- Golden documents -------------------------------------------------------

// Key order of every wire record, as the app reads them; `always` keys must be
// present in every record.
struct Shape {
  std::vector<std::string> keys;
  std::set<std::string> always;
};

// The table is a function-local static, so it is built once and references into it stay valid. A
// new wire key must be added here at its written position, and to the second list too if it is
// never left out. Looking up a record name that the table lacks throws.
const std::map<std::string, Shape>& Shapes() {
  static const std::map<std::string, Shape> shapes{
      {"DiskList", {{"schema", "disks"}, {"schema", "disks"}}},
      {"ReportList", {{"schema", "reports"}, {"schema", "reports"}}},
      {"Disk",
       {{"id", "model", "protocol", "os_smart_status", "size_bytes", "block_size", "internal",
         "kind", "usb", "volumes", "bootable", "time_machine"},
        {"id", "model", "protocol", "size_bytes", "block_size", "internal", "kind"}}},
      {"USB",
       {{"vendor", "product", "vendor_id", "product_id", "serial", "speed", "smart_over_usb",
         "unsupported"},
        {"vendor_id", "product_id", "speed", "smart_over_usb"}}},
      {"Volume", {{"id", "name", "mount_point", "bytes", "system", "backup"}, {"id", "name"}}},
      {"Report",
       {{"schema", "disk", "has_smart", "error", "model", "serial", "firmware", "family",
         "drive_id", "capacity_bytes", "source", "drive", "health", "values", "attributes",
         "self_tests", "capture"},
        {"schema", "disk", "has_smart", "health", "values", "attributes", "self_tests"}}},
      {"Drive",
       {{"rotation_rpm", "form_factor", "interface", "link_max", "link_current", "standard",
         "logical_block_size", "features"},
        {"features"}}},
      {"Feature", {{"name", "enabled"}, {"name"}}},
      {"Health", {{"level", "reasons", "notes", "life_percent"}, {"level", "reasons", "notes"}}},
      {"Values",
       {{"power_on_hours", "power_cycles", "usage", "temperature_c", "highest_temperature_c",
         "lowest_temperature_c", "rated_max_temperature_c", "reallocated", "pending",
         "uncorrectable", "crc_errors", "media_errors", "available_spare", "bytes_read",
         "bytes_written", "recording", "manufactured", "cross_check",
         "self_test_remaining_percent"},
        {}}},
      {"CrossCheck", {{"consistent", "sources"}, {"consistent", "sources"}}},
      {"HourSource", {{"name", "hours"}, {"name", "hours"}}},
      {"Attr",
       {{"id", "name", "value", "worst", "thresh", "raw", "raw_text", "prefailure", "critical",
         "when_failed"},
        {"id", "name", "value", "worst", "thresh", "raw", "raw_text", "prefailure", "critical"}}},
      {"SelfTest",
       {{"type", "status", "passed", "lifetime_hours"}, {"type", "status", "lifetime_hours"}}},
  };
  return shapes;
}

// Checks the keys of obj (and of the records inside it) against the shapes:
// only known keys, in table order, every always key present.
void CheckShape(const nlohmann::ordered_json& obj, const std::string& record,
                const std::string& path) {
  SCOPED_TRACE(path);
  ASSERT_TRUE(obj.is_object());
  const Shape& shape = Shapes().at(record);
  // The first table position still allowed. Searching from there lets optional keys be skipped but
  // not reordered: after "protocol", "size_bytes" passes over "os_smart_status", and an
  // "os_smart_status" coming later would not be found.
  std::size_t next = 0;
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    auto pos = std::find(shape.keys.begin() + static_cast<std::ptrdiff_t>(next), shape.keys.end(),
                         it.key());
    ASSERT_NE(pos, shape.keys.end()) << "unknown or misplaced key " << it.key() << " in " << record;
    next = static_cast<std::size_t>(pos - shape.keys.begin()) + 1;
  }
  for (const std::string& k : shape.always)
    EXPECT_TRUE(obj.contains(k)) << record << " lacks " << k;

  // Maps a key that holds a single record to the name of its shape. A nested record must be
  // entered here or in the list table below, or its own keys go unchecked.
  static const std::map<std::string, std::string> kChild{
      {"disk", "Disk"},     {"usb", "USB"},       {"drive", "Drive"},
      {"health", "Health"}, {"values", "Values"}, {"cross_check", "CrossCheck"}};
  static const std::map<std::string, std::string> kListChild{
      {"disks", "Disk"},         {"reports", "Report"},     {"volumes", "Volume"},
      {"features", "Feature"},   {"sources", "HourSource"}, {"attributes", "Attr"},
      {"self_tests", "SelfTest"}};
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    if (auto c = kChild.find(it.key()); c != kChild.end()) {
      // A failed ASSERT leaves only the current call, so after an error in a nested record the
      // enclosing one goes on with its remaining keys.
      CheckShape(*it, c->second, path + "." + it.key());
    } else if (auto l = kListChild.find(it.key()); l != kListChild.end()) {
      ASSERT_TRUE(it->is_array()) << it.key() << " must be a list, never null";
      for (std::size_t i = 0; i < it->size(); ++i)
        CheckShape((*it)[i], l->second, path + "." + it.key() + "[" + std::to_string(i) + "]");
    } else if (it.key() == "reasons" || it.key() == "notes") {
      EXPECT_TRUE(it->is_array());
    }
  }
}

// Compares text with the golden file; PLATTERLY_UPDATE_GOLDEN=1 rewrites it.
void ExpectGolden(const std::string& text, const std::string& name) {
  const std::string path = std::string(PLATTERLY_TESTDATA) + "/api/" + name;
  // In update mode the comparison below reads back what was just written, so a passing run says
  // nothing about whether the new text is right. The temporary stream is closed at the end of its
  // statement, before the file is read.
  if (const char* u = std::getenv("PLATTERLY_UPDATE_GOLDEN"); u && std::string(u) == "1") {
    std::ofstream(path, std::ios::binary) << text;
  }
  EXPECT_EQ(text, testing::ReadTestdata(name)) << "golden file " << path;
}

// Goes through Write, so the golden files hold the document as it is streamed, not the compact
// form used above.
std::string Document(const auto& record) {
  std::ostringstream out;
  EXPECT_TRUE(Write(out, record).has_value());
  return out.str();
}

TEST(Golden, DiskListOfTheQemuGuest) {
  DiskList list;
  list.Disks.push_back(NewDisk(QemuSATA(), ""));
  list.Disks.push_back(NewDisk(QemuNVMe(), ""));
  Disk usb = NewDisk(QemuUSB(), "");
  // `list` adds the visible volumes of external disks.
  usb.Volumes = {{.ID = "sdb1",
                  .Name = "BACKUP <2024>",
                  .MountPoint = "/media/pat/BACKUP",
                  .Bytes = 267386880,
                  .System = false,
                  .Backup = true},
                 {.ID = "sdb2", .Name = "scratch"}};
  usb.TimeMachine = true;
  // The list takes a copy, so volumes and the Time Machine flag must be set before this.
  list.Disks.push_back(usb);

  std::string text = Document(list);
  ExpectGolden(text, "disklist.golden.json");
  // The ordered variant keeps keys as written. The default nlohmann::json sorts them, which would
  // make the order check meaningless.
  auto parsed = nlohmann::ordered_json::parse(text);
  CheckShape(parsed, "DiskList", "DiskList");
  EXPECT_FALSE(parsed["disks"][0].contains("volumes")) << "internal disks carry no volumes";
}

TEST(Golden, ReportListOfTheQemuGuest) {
  smart::Data sata = QemuSATAData();
  smart::Data nvme = QemuNVMeData();
  smart::Data usb = QemuUSBData();
  ReportList list;
  list.Reports.push_back(NewReport(QemuSATA(), &sata, std::nullopt, ""));
  list.Reports.push_back(NewReport(QemuNVMe(), &nvme, std::nullopt, ""));
  // This disk has a record as well as an error. has_smart is still expected to be false, so
  // passing a record is not enough to set it.
  list.Reports.push_back(NewReport(QemuUSB(), &usb, base::Error(testing::kQemuUSBError), ""));

  std::string text = Document(list);
  ExpectGolden(text, "reportlist.golden.json");
  auto parsed = nlohmann::ordered_json::parse(text);
  CheckShape(parsed, "ReportList", "ReportList");

  const auto& r = parsed["reports"];
  EXPECT_EQ(r[0]["values"]["power_cycles"], 0) << "a known zero is written";
  EXPECT_EQ(r[1]["attributes"], nlohmann::ordered_json::array());
  EXPECT_EQ(r[1]["self_tests"], nlohmann::ordered_json::array());
  EXPECT_EQ(r[1]["values"]["power_on_hours"], 0);
  EXPECT_EQ(r[1]["drive"]["interface"], "NVMe");
  EXPECT_EQ(r[2]["has_smart"], false);
  EXPECT_EQ(r[2]["error"], testing::kQemuUSBError);
  EXPECT_EQ(r[2]["health"]["level"], "UNKNOWN");
  // This holds for the USB disk too: NewReport adds no volumes, and an empty volume list is
  // dropped from the JSON.
  for (const auto& report : r) EXPECT_FALSE(report["disk"].contains("volumes"));
}

}  // namespace
}  // namespace platterly::api
