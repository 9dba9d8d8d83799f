/*
 * Tests the payload builder and its two text encoders against recorded drive data and hand-made
 * edge cases. Records come from raw sectors that are decoded afresh or from stored smartctl
 * output, are paired with a made-up disk, and go through MustBuild, whose fixed version, system
 * and time keep the output repeatable. The results are compared byte for byte with golden files,
 * or parsed again to check single keys and their order. The Base64 check uses a decoder of its
 * own, so an error in the encoder cannot cancel itself out.
 */
#include "cloud/payload.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <fstream>
#include <map>
#include <sstream>

#include "ata/decode.h"
#include "drivedb/drivedb.h"
#include "smart/smartctl_json.h"

namespace platterly::cloud {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::Not;
using ordered = nlohmann::ordered_json;

// Binary mode keeps line ends as stored, which matters when bytes are compared. A file that cannot
// be opened gives an empty string, so a wrong path shows up as a failed comparison or decode later
// on.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// "<name> OK <hex>" lines: raw sectors read from QEMU's SATA disk.
std::map<std::string, smart::Bytes> ReadHexSectors(const std::string& path) {
  std::map<std::string, smart::Bytes> out;
  std::istringstream lines(ReadFile(path));
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string key, status, hex;
    // Lines with fewer than three fields or a status other than OK are passed over, so a sector
    // that could not be read is simply absent from the map.
    if (!(fields >> key >> status >> hex) || status != "OK") continue;
    smart::Bytes bytes;
    // Two digits make one byte: "ff00" gives 0xff and 0x00. The bound i + 1 ignores a single digit
    // left at the end.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
      bytes.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    out[key] = std::move(bytes);
  }
  return out;
}

// The QEMU SATA disk decoded from its raw sectors, as a native or USB read
// gives it.
smart::Data QEMUSataFromSectors(std::string source) {
  auto s = ReadHexSectors(PLATTERLY_TESTDATA "/cloud/qemu-sata.raw-sectors.hex.txt");
  // Static, so the drive database is built on the first call and shared by all later ones.
  static const drivedb::DB db = drivedb::New("");
  // Looking up a name that is missing from the file yields an empty sector, not an exception, and
  // leaves it to the decoder to judge.
  auto d = ata::Decode(db, s["ata_identify"], s["ata_smart_data"], s["ata_smart_thresholds"],
                       s["ata_selftest_log"], s["ata_error_log"], {});
  EXPECT_TRUE(d.has_value()) << d.error().Message();
  d->Source = std::move(source);
  return *d;
}

// Keeps the printed text next to the decoded values, because the payload's smartctl section is
// made from that text. No raw sectors are set here, so such a record has no raw section.
smart::Data FromSmartctl(const std::string& file) {
  std::string text = ReadFile(std::string(PLATTERLY_TESTDATA "/cloud/") + file);
  auto d = smart::DecodeSmartctlJSON(text);
  EXPECT_TRUE(d.has_value()) << d.error().Message();
  d->Source = smart::kSourceSmartctl;
  d->SmartctlJSON = text;
  return *d;
}

// The plain starting point of most tests: internal, so its transport gets the suffix, and without
// USB details, so the usb object stays out.
disk::Disk InternalSata() {
  disk::Disk d;
  d.ID = "sda";
  d.Model = "PLTR TEST SATA";
  d.Protocol = "SATA";
  d.Size = 268435456;
  d.Internal = true;
  d.SolidState = false;
  return d;
}

// Its model is the bridge's, not the drive's, so a payload that took the model from here would
// differ from the golden file. The vendor id begins with a zero digit to show whether the padding
// works.
disk::Disk ExternalUSB() {
  disk::Disk d;
  d.ID = "sdb";
  d.Model = "RTL9210 NVME";
  d.Protocol = "USB";
  d.Size = 2000398934016;
  d.USB = disk::USB{.Vendor = "Realtek", .Product = "RTL9210 NVME", .Serial = "012345678904",
                    .VendorID = 0x0bda, .ProductID = 0x9210, .Speed = 4};
  return d;
}

disk::Disk InternalNVMe() {
  disk::Disk d;
  d.ID = "nvme0n1";
  d.Model = "QEMU NVMe Ctrl";
  d.Protocol = "NVMe";
  d.Size = 268435456;
  d.Internal = true;
  d.SolidState = true;
  return d;
}

// Covers both ways a number can print: 412.3 and 530.5 have a fraction, 198 does not. SpeedDips is
// set to 0, not left empty, so its key must appear.
ReadTest SampleRun() {
  ReadTest r;
  r.Mode = "samples";
  r.BytesRead = 201326592;
  r.DiskBytes = 268435456;
  r.Samples = 64;
  r.SampleMiB = 16;
  r.ReadErrors = 0;
  r.SlowReads = 1;
  r.SlowThresholdMs = 1000;
  r.SpeedDips = 0;
  r.AvgMBps = 412.3;
  r.MinMBps = 198;
  r.MaxMBps = 530.5;
  r.LongestReadMs = 1204;
  r.DurationS = 9;
  r.Result = "CAUTION";
  r.Verdict = "no errors, but noticeably slow areas (possibly weak sectors)";
  return r;
}

// 2026-03-14 09:26:53.589 UTC: the fraction must not show.
const auto kCaptured = std::chrono::system_clock::time_point(std::chrono::milliseconds(1773480413589));

// For payloads that are expected to succeed. On an error the test is marked as failed and goes on
// with an empty string, which a later parse rejects; tests that expect a refusal call BuildPayload
// directly.
std::string MustBuild(const disk::Disk& d, const smart::Data& data,
                      const std::optional<ReadTest>& rt = std::nullopt) {
  auto p = BuildPayload(d, &data, rt, "v0.6.1", "Debian GNU/Linux 12 (bookworm)", "amd64",
                        kCaptured);
  EXPECT_TRUE(p.has_value()) << p.error().Message();
  return p.value_or("");
}

// Gives the keys in the order they stand in the text, because the tests parse into ordered_json;
// the plain nlohmann json type would sort them.
std::vector<std::string> Keys(const ordered& o) {
  std::vector<std::string> keys;
  for (const auto& [k, v] : o.items()) keys.push_back(k);
  return keys;
}

// The keys, in order, are a subsequence of the documented order.
void ExpectOrder(const ordered& o, const std::vector<std::string>& order, const char* what) {
  // The position only moves forward. With the order a, b, c the keys a, c pass; the keys c, a
  // fail, because after c the search for a runs off the end. An unknown key fails the same way,
  // while a missing one is allowed.
  std::size_t at = 0;
  for (const std::string& k : Keys(o)) {
    while (at < order.size() && order[at] != k) ++at;
    // Without this stop the loop would go on with a position past the end. ASSERT leaves only this
    // helper, so the calling test continues.
    ASSERT_LT(at, order.size()) << what << ": key " << k << " unknown or out of order";
  }
}

// These lists repeat the documented key order by hand. A key added to the payload has to be added
// here at its place, or the order check reports it as unknown.
const std::vector<std::string> kTop{"schema", "client", "captured_at", "source", "disk",
                                    "summary", "attributes", "nvme", "device_statistics",
                                    "seagate_farm", "read_test", "raw", "smartctl"};
const std::vector<std::string> kDisk{"model", "serial", "firmware", "family", "capacity_bytes",
                                     "protocol", "transport", "rotation_rate", "usb"};
const std::vector<std::string> kSummary{
    "health", "reasons", "notes", "power_on_hours", "power_cycles", "temperature_c",
    "life_percent", "reallocated", "pending", "uncorrectable", "media_errors", "bytes_read",
    "bytes_written", "devstat_power_on_hours", "farm_power_on_hours", "farm_power_cycles",
    "recording", "manufactured", "highest_temperature_c", "last_self_test"};
const std::vector<std::string> kReadTest{
    "mode", "bytes_read", "disk_bytes", "samples", "sample_mib", "read_errors", "slow_reads",
    "slow_threshold_ms", "speed_dips", "avg_mb_s", "min_mb_s", "max_mb_s", "longest_read_ms",
    "duration_s", "result", "verdict"};

// Compares with the golden file; PLATTERLY_UPDATE_GOLDEN=1 rewrites it.
void ExpectGolden(const std::string& text, const std::string& name) {
  const std::string path = std::string(PLATTERLY_TESTDATA "/cloud/") + name;
  if (const char* u = std::getenv("PLATTERLY_UPDATE_GOLDEN"); u && std::string(u) == "1") {
    // The stream is a temporary that is closed at the end of this statement, so the comparison
    // below already reads the new content and passes in an update run.
    std::ofstream(path, std::ios::binary) << text;
  }
  EXPECT_EQ(text, ReadFile(path)) << "golden file " << path;
}

// The three cases cover a native SATA read, the same sectors read over USB together with a read
// test, and an NVMe drive known through smartctl. Between them they use both sources of raw data
// and both kinds of health table.
TEST(BuildPayload, GoldenFromRealDrives) {
  struct Case {
    const char* golden;
    disk::Disk disk;
    smart::Data data;
    std::optional<ReadTest> read_test;
  };
  const Case cases[] = {
      {"sata-native.golden.json", InternalSata(), QEMUSataFromSectors("Linux kernel"),
       std::nullopt},
      {"sata-usb-read-test.golden.json", ExternalUSB(),
       QEMUSataFromSectors(smart::kSourceUSBATA), SampleRun()},
      {"nvme-smartctl.golden.json", InternalNVMe(), FromSmartctl("qemu-nvme.smartctl-x.json"),
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.golden);
    const std::string p = MustBuild(c.disk, c.data, c.read_test);
    ExpectGolden(p, c.golden);
    // Checked apart from the golden comparison, because an update run would accept whatever layout
    // the builder produces.
    EXPECT_NE(p.back(), '\n');
    EXPECT_EQ(p.find('\n'), std::string::npos);  // compact

    // The golden comparison shows that something changed; the checks from here on say which rule
    // was broken, and they hold even after the golden files were rewritten.
    ordered doc = ordered::parse(p);
    ExpectOrder(doc, kTop, "top level");
    ExpectOrder(doc["disk"], kDisk, "disk");
    ExpectOrder(doc["summary"], kSummary, "summary");
    if (doc.contains("read_test")) ExpectOrder(doc["read_test"], kReadTest, "read_test");
    EXPECT_EQ(doc["schema"], 1);
    // The capture time has a fraction of 589 ms, so this also shows that seconds are cut and not
    // rounded to 54.
    EXPECT_EQ(doc["captured_at"], "2026-03-14T09:26:53Z");
    EXPECT_EQ(Keys(doc["client"]), (std::vector<std::string>{"name", "version", "os", "arch"}));
    EXPECT_EQ(doc["client"]["name"], "platterly");
    // A record without attributes has no such section, and the non-const [] would add a null entry
    // under the missing key instead of failing.
    if (!c.data.AtaSmartAttributes.Table.empty()) {
      EXPECT_EQ(Keys(doc["attributes"][0]),
                (std::vector<std::string>{"id", "name", "value", "worst", "thresh",
                                          "when_failed", "flags", "raw"}));
    }
  }
}

// A decoder written for this test only, independent of the encoder.
smart::Bytes DecodeBase64(const std::string& text) {
  const std::string alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  smart::Bytes out;
  // Only the lowest count bits are still to be written out; older bits stay above them and are
  // dropped by the cast to one byte or by the shift.
  std::uint32_t bits = 0;
  int count = 0;
  for (char c : text) {
    if (c == '=') break;
    // For "Zg==" Z adds 25 and g adds 32, so bits is 25 * 64 + 32 = 1632 with 12 bits waiting.
    // Shifting right by 4 gives 102, the letter f, and the four bits left over are padding.
    bits = (bits << 6) | static_cast<std::uint32_t>(alphabet.find(c));
    count += 6;
    if (count >= 8) {
      count -= 8;
      out.push_back(static_cast<std::uint8_t>(bits >> count));
    }
  }
  return out;
}

TEST(BuildPayload, RawSectorsAreStandardBase64OfTheBytesRead) {
  // Read straight from the file, so the comparison does not depend on what the ATA decoder stored
  // in the record.
  const auto sectors = ReadHexSectors(PLATTERLY_TESTDATA "/cloud/qemu-sata.raw-sectors.hex.txt");
  ordered doc = ordered::parse(MustBuild(InternalSata(), QEMUSataFromSectors("Linux kernel")));
  ASSERT_TRUE(doc.contains("raw"));
  // A sector read sets no smartctl text, so the two kinds of source data do not appear together
  // here.
  EXPECT_FALSE(doc.contains("smartctl"));
  EXPECT_THAT(Keys(doc["raw"]), ElementsAre("ata_error_log", "ata_identify", "ata_selftest_log",
                                            "ata_smart_data", "ata_smart_thresholds"));
  for (const auto& [name, bytes] : sectors) {
    const std::string text = doc["raw"][name];
    // 512 is 170 * 3 + 2, so the last group holds two bytes and ends in a single pad: 171 * 4 =
    // 684 characters.
    EXPECT_EQ(text.size(), 684u) << name;  // 512 bytes: 171 groups, the last padded
    EXPECT_EQ(text.back(), '=') << name;
    EXPECT_EQ(DecodeBase64(text), bytes) << name;
  }
}

TEST(Base64, RFC4648Vectors) {
  // The lengths 0 to 6 go through each possible remainder twice or more. The last vector needs its
  // explicit length because it contains a zero byte, and its high bits reach the end of the
  // alphabet, the slash.
  const std::pair<std::string, std::string> vectors[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},        {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
      {std::string("\xff\xfe\x00\x3f", 4), "//4APw=="},
  };
  for (const auto& [in, want] : vectors) {
    std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(in.data()),
                                        in.size());
    EXPECT_EQ(Base64(bytes), want) << in;
  }
}

TEST(RFC3339UTC, WholeSecondsInUTC) {
  using namespace std::chrono;
  // The three moments are the epoch itself, a millisecond before it, where rounding towards zero
  // would wrongly give 1970, and the last instant of a leap day, where rounding up would move into
  // March.
  EXPECT_EQ(RFC3339UTC(system_clock::time_point{}), "1970-01-01T00:00:00Z");
  EXPECT_EQ(RFC3339UTC(system_clock::time_point(milliseconds(-1))), "1969-12-31T23:59:59Z");
  EXPECT_EQ(RFC3339UTC(sys_days{2024y / February / 29} + hours(23) + minutes(59) + seconds(59) +
                       milliseconds(999)),
            "2024-02-29T23:59:59Z");
}

TEST(BuildPayload, Refusals) {
  // Has a proper model and serial, so the lack of SMART data is the only thing left to refuse.
  smart::Data no_smart;
  no_smart.ModelName = "PLTR TEST SATA";
  no_smart.SerialNumber = "SATA0001";
  // The next two records are complete apart from one field each. That field holds white space and
  // not nothing, so the test fails if the trimming is lost.
  smart::Data blank_model = QEMUSataFromSectors("Linux kernel");
  blank_model.ModelName = "   ";
  smart::Data no_serial = QEMUSataFromSectors("Linux kernel");
  no_serial.SerialNumber = "\t";
  struct Case {
    const char* what;
    const smart::Data* data;
    // Refers to the sentinel itself, so base::Is below checks which error came back and not merely
    // its text.
    const base::Error& want;
  };
  const Case cases[] = {
      {"no record", nullptr, ErrPayloadNoSMART},
      {"record without SMART data", &no_smart, ErrPayloadNoSMART},
      {"model of blanks only", &blank_model, ErrNoIdentity},
      {"serial of white space only", &no_serial, ErrNoIdentity},
  };
  for (const Case& c : cases) {
    auto p = BuildPayload(InternalSata(), c.data, std::nullopt, "v0.6.1", "Linux", "amd64",
                          kCaptured);
    // Has to stop the test on failure, because the next line asks for an error that a successful
    // result does not have.
    ASSERT_FALSE(p.has_value()) << c.what;
    EXPECT_TRUE(base::Is(p.error(), c.want)) << c.what;
  }
  // The exact wording is pinned too, so a change of either text has to be made here as well.
  EXPECT_EQ(ErrPayloadNoSMART.Message(), "no SMART data – USB disks need `-usb` (with sudo)");
  EXPECT_EQ(ErrNoIdentity.Message(), "the drive did not report a model and serial number");
}

// Only the id and the raw value matter to the cases below; value and worst are both set to 100,
// and the raw text is the same number in decimal.
smart::Attr RawAttr(std::int64_t id, std::int64_t raw) {
  smart::Attr a;
  a.ID = id;
  a.Name = "Attr_" + std::to_string(id);
  a.Value = a.Worst = 100;
  a.Raw.Value = raw;
  a.Raw.String = std::to_string(raw);
  return a;
}

TEST(BuildPayload, DiskAndSummaryEdgeCases) {
  // Each case changes the record or disk and looks at one place.
  struct Case {
    const char* what;
    // Runs on a fresh disk and record just before the payload is built.
    std::function<void(disk::Disk&, smart::Data&)> change;
    // Gets the parsed document as const, so looking at it cannot add keys.
    std::function<void(const ordered&)> check;
  };
  const Case cases[] = {
      {"internal SATA disk: transport with suffix, no usb",
       [](disk::Disk&, smart::Data&) {},
       [](const ordered& doc) {
         EXPECT_EQ(doc["disk"]["transport"], "SATA (internal)");
         EXPECT_FALSE(doc["disk"].contains("usb"));
       }},
      {"external USB disk: no suffix, lower-case ids with leading zeros",
       [](disk::Disk& d, smart::Data&) { d = ExternalUSB(); },
       [](const ordered& doc) {
         // Replacing the whole disk leaves the record alone, which shows that the transport and
         // the usb object depend on the disk only.
         EXPECT_EQ(doc["disk"]["transport"], "USB");
         EXPECT_EQ(doc["disk"]["usb"]["vendor_id"], "0bda");
         EXPECT_EQ(doc["disk"]["usb"]["product_id"], "9210");
         EXPECT_EQ(doc["disk"]["usb"]["vendor"], "Realtek");
       }},
      {"model with trailing blanks is kept",
       [](disk::Disk&, smart::Data& s) { s.ModelName = "PLTR TEST SATA  "; },
       [](const ordered& doc) { EXPECT_EQ(doc["disk"]["model"], "PLTR TEST SATA  "); }},
      {"capacity: record's user capacity wins over the disk size",
       [](disk::Disk& d, smart::Data& s) {
         // Three different numbers, so the result tells which source was used.
         d.Size = 5;
         s.UserCapacity.Bytes = 7;
         s.NvmeTotalCapacity = 9;
       },
       [](const ordered& doc) { EXPECT_EQ(doc["disk"]["capacity_bytes"], 7); }},
      {"capacity: NVMe total capacity next",
       [](disk::Disk& d, smart::Data& s) {
         d.Size = 5;
         // Zero counts as not reported, which hands the choice to the NVMe total.
         s.UserCapacity.Bytes = 0;
         s.NvmeTotalCapacity = 9;
       },
       [](const ordered& doc) { EXPECT_EQ(doc["disk"]["capacity_bytes"], 9); }},
      {"capacity: the disk's size last; nothing known leaves it out",
       [](disk::Disk& d, smart::Data& s) {
         // The record in use is a SATA one without an NVMe total, so clearing these two leaves no
         // source at all.
         d.Size = 0;
         s.UserCapacity.Bytes = 0;
       },
       [](const ordered& doc) { EXPECT_FALSE(doc["disk"].contains("capacity_bytes")); }},
      {"rotation rate 0 is written, unknown is left out",
       [](disk::Disk&, smart::Data& s) { s.RotationRate = 0; },
       [](const ordered& doc) { EXPECT_EQ(doc["disk"]["rotation_rate"], 0); }},
      {"unknown rotation rate",
       [](disk::Disk&, smart::Data& s) { s.RotationRate.reset(); },
       [](const ordered& doc) { EXPECT_FALSE(doc["disk"].contains("rotation_rate")); }},
      {"life unknown: no life_percent",
       [](disk::Disk&, smart::Data&) {},
       [](const ordered& doc) { EXPECT_FALSE(doc["summary"].contains("life_percent")); }},
      {"life 0 %: life_percent 0",
       [](disk::Disk&, smart::Data& s) {
         // A new log with 100 % of its endurance used gives a life of exactly 0, which has to be
         // told apart from the unknown life of the case before. Its media error counter is left at
         // its default to show that a zero is written.
         s.NvmeLog.emplace();
         s.NvmeLog->PercentageUsed = 100;
         s.NvmeLog->AvailableSpare = 100;
       },
       [](const ordered& doc) {
         EXPECT_EQ(doc["summary"]["life_percent"], 0);
         EXPECT_EQ(doc["summary"]["media_errors"], 0);  // present with every NVMe log
       }},
      {"no attribute 197: no pending; first of two attributes 5 counts",
       [](disk::Disk&, smart::Data& s) {
         // The two rows with id 5 hold 3 and 99, so the expected 3 proves that the first one is
         // taken. Id 197 is absent and id 198 is 0, the two situations that must not look alike.
         s.AtaSmartAttributes.Table = {RawAttr(5, 3), RawAttr(198, 0), RawAttr(5, 99)};
       },
       [](const ordered& doc) {
         EXPECT_EQ(doc["summary"]["reallocated"], 3);
         EXPECT_FALSE(doc["summary"].contains("pending"));
         EXPECT_EQ(doc["summary"]["uncorrectable"], 0);
         EXPECT_EQ(doc["attributes"].size(), 3u);
       }},
      {"FARM values: zeros written, empty texts left out",
       [](disk::Disk&, smart::Data& s) {
         s.Farm.emplace();
         // Only two texts are filled in. The counters stay 0 and are expected all the same, while
         // the empty assembly date has to vanish from both the summary and the FARM section.
         s.Farm->Serial = "ZL2ABCDE";
         s.Farm->Recording = "SMR";
       },
       [](const ordered& doc) {
         EXPECT_EQ(doc["summary"]["farm_power_on_hours"], 0);
         EXPECT_EQ(doc["summary"]["farm_power_cycles"], 0);
         EXPECT_EQ(doc["summary"]["recording"], "SMR");
         EXPECT_FALSE(doc["summary"].contains("manufactured"));
         EXPECT_EQ(Keys(doc["seagate_farm"]),
                   (std::vector<std::string>{"power_on_hours", "spindle_power_on_hours",
                                             "head_flight_hours", "power_cycle_count",
                                             "serial_number", "recording"}));
       }},
      {"device statistics: only what the drive reports",
       [](disk::Disk&, smart::Data& s) {
         s.DevStats = smart::DevStats{};
         // Set to 0 on purpose: an optional that holds zero is a reported value and must be
         // written.
         s.DevStats->PowerOnHours = 0;
         s.DevStats->HighestTemp = 61;
       },
       [](const ordered& doc) {
         EXPECT_EQ(doc["summary"]["devstat_power_on_hours"], 0);
         EXPECT_EQ(doc["summary"]["highest_temperature_c"], 61);
         EXPECT_EQ(Keys(doc["device_statistics"]),
                   (std::vector<std::string>{"power_on_hours", "highest_temperature_c"}));
       }},
      {"device statistics without any value: left out",
       [](disk::Disk&, smart::Data& s) { s.DevStats = smart::DevStats{}; },
       [](const ordered& doc) { EXPECT_FALSE(doc.contains("device_statistics")); }},
      {"last self-test: extended log first, passed left out without verdict",
       [](disk::Disk&, smart::Data& s) {
         // Both logs have one entry, with 10 and 12 hours, so the lifetime shows which log was
         // taken. The extended entry has no passed value, which must leave the key out and not
         // turn into false.
         s.AtaSmartSelfTestLog.Standard.Table = {
             {.Type = {"Short offline"}, .Status = {"Completed without error", true},
              .LifetimeHours = 10}};
         s.AtaSmartSelfTestLog.Extended.Table = {
             {.Type = {"Extended offline"}, .Status = {"Aborted by host", std::nullopt},
              .LifetimeHours = 12}};
       },
       [](const ordered& doc) {
         const ordered& t = doc["summary"]["last_self_test"];
         EXPECT_EQ(t["type"], "Extended offline");
         EXPECT_FALSE(t.contains("passed"));
         EXPECT_EQ(t["lifetime_hours"], 12);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Built anew for each case, so what one case changes cannot reach the next.
    disk::Disk d = InternalSata();
    smart::Data s = QEMUSataFromSectors("Linux kernel");
    c.change(d, s);
    ordered doc = ordered::parse(MustBuild(d, s));
    // Repeated for each case because the changes bring in summary keys that the golden records may
    // lack.
    ExpectOrder(doc["summary"], kSummary, "summary");
    c.check(doc);
  }
}

TEST(BuildPayload, SmartctlJSONInsertedOnlyWhenValid) {
  smart::Data data = FromSmartctl("qemu-ahci-sata.smartctl-x.json");
  const std::string full = data.SmartctlJSON;
  ordered doc = ordered::parse(MustBuild(InternalSata(), data));
  ASSERT_TRUE(doc.contains("smartctl"));
  // Records made from smartctl output hold no sectors, so the empty raw object has to be dropped.
  EXPECT_FALSE(doc.contains("raw"));
  // Comparing two ordered_json values also compares the order of their keys, so this shows that
  // smartctl's own order survives.
  EXPECT_EQ(doc["smartctl"], ordered::parse(full));  // the same JSON, compacted

  data.SmartctlJSON = full.substr(0, full.size() / 2);  // cut off mid-way
  const std::string cut = MustBuild(InternalSata(), data);
  // The quotes and the colon make this match a key, not the same word used as a value elsewhere in
  // the payload.
  EXPECT_THAT(cut, Not(HasSubstr("\"smartctl\":")));
  // The cut text must not leak into the document, which still ends with its own closing brace.
  EXPECT_EQ(cut.back(), '}');

  // Blanks are not an empty string, so they pass the first check and it is the JSON validation
  // that has to turn them away.
  data.SmartctlJSON = "   ";
  EXPECT_THAT(MustBuild(InternalSata(), data), Not(HasSubstr("\"smartctl\":")));
}

TEST(BuildPayload, ReadTestOnlyWhenGiven) {
  smart::Data data = QEMUSataFromSectors("Linux kernel");
  EXPECT_FALSE(ordered::parse(MustBuild(InternalSata(), data)).contains("read_test"));

  ReadTest full = SampleRun();
  full.Mode = "full";
  // A full read takes no samples, so both fields are 0 and their keys must disappear, together
  // with the dips that are reset on the next line. ReadErrors is 0 as well, yet its key stays.
  full.Samples = full.SampleMiB = 0;
  full.SpeedDips.reset();
  full.AvgMBps = 100;
  ordered doc = ordered::parse(MustBuild(InternalSata(), data, full));
  // The complete list is compared, not just the order, so a key that should have been left out is
  // noticed.
  EXPECT_EQ(Keys(doc["read_test"]),
            (std::vector<std::string>{"mode", "bytes_read", "disk_bytes", "read_errors",
                                      "slow_reads", "slow_threshold_ms", "avg_mb_s", "min_mb_s",
                                      "max_mb_s", "longest_read_ms", "duration_s", "result",
                                      "verdict"}));
  // Whole rates are written without ".0", fractions with their one decimal.
  const std::string p = MustBuild(InternalSata(), data, full);
  EXPECT_THAT(p, HasSubstr("\"avg_mb_s\":100,\"min_mb_s\":198,\"max_mb_s\":530.5,"));

  // JSON has no way to write NaN, so the build has to return an error and not a document with a
  // made-up number. Everything else is as in the successful build above, which leaves the rate as
  // the only cause.
  full.AvgMBps = std::nan("");
  EXPECT_FALSE(BuildPayload(InternalSata(), &data, full, "v0.6.1", "Linux", "amd64", kCaptured)
                   .has_value());
}

}  // namespace
}  // namespace platterly::cloud
