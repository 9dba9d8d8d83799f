/*
 * Pins the printed text of the disk report and the disk table, whole pages against stored files
 * and single rules against literal strings. Fixture builders make disks and SMART records in
 * memory or decode saved smartctl JSON; Capture hands a Printer on a string stream to a callback
 * and returns what it wrote. Golden then compares that text with a file, or rewrites the file when
 * an environment variable asks for it. Most printing checks run through Capture, with colour off,
 * on or both, since colour may add escape sequences but must leave the words alone. The last test
 * feeds control characters through the device strings and looks for them in the output.
 */
#include "report/report.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "smart/smartctl_json.h"
#include "term/term.h"

namespace platterly::report {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Ends in a slash because Golden and Decode append bare file names to it.
const std::string kData = std::string(PLATTERLY_TESTDATA) + "/report/";

// A file that cannot be opened gives an empty string and no error, so callers that care must check
// for it themselves. Binary mode keeps the bytes as stored, which an exact comparison needs.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Compares text with testdata/report/<name>. With PLATTERLY_UPDATE_GOLDEN set
// the file is rewritten instead (review the diff before keeping it).
void Golden(const std::string& name, const std::string& text) {
  const std::string path = kData + name;
  // A variable that is set but empty counts as unset, so the comparison still runs.
  const char* update = std::getenv("PLATTERLY_UPDATE_GOLDEN");
  if (update && *update) {
    // The temporary stream is flushed and closed at the end of this statement. The return after it
    // skips the comparison, so an update run says nothing about whether the text was right.
    std::ofstream(path, std::ios::binary) << text;
    return;
  }
  // Without this probe a missing file would read as empty text and show up as a confusing
  // difference. The ASSERT leaves only Golden; the calling test carries on with its next check.
  std::ifstream probe(path);
  ASSERT_TRUE(probe.good()) << "missing golden file " << path;
  EXPECT_EQ(text, ReadFile(path)) << "golden " << name;
}

// Output of one printer call, with colour on or off.
std::string Capture(bool color, const std::function<void(const Printer&)>& fn) {
  // The Printer keeps a pointer to this local stream, so a callback must not store a copy of the
  // printer for use after Capture returns.
  std::ostringstream out;
  fn(Printer(out, color));
  return out.str();
}

// Every byte below 0x20 except the line feed, and DEL.
bool HasControl(std::string_view s) {
  // The unsigned type matters: where plain char is signed, the bytes of \"━\" or \"·\" would be
  // negative, fall below 0x20 and be reported as controls.
  for (unsigned char c : s)
    if ((c < 0x20 && c != '\n') || c == 0x7f) return true;
  return false;
}

// Turns a saved smartctl JSON file into a record. The check is an EXPECT because ASSERT cannot be
// used in a function that returns a value; after a failed decode the test goes on with an empty
// record. The source is filled in afterwards by hand.
smart::Data Decode(const std::string& file) {
  auto d = smart::DecodeSmartctlJSON(ReadFile(kData + file));
  EXPECT_TRUE(d.has_value()) << (d ? "" : d.error().Message());
  smart::Data r = d.value_or(smart::Data{});
  r.Source = smart::kSourceSmartctl;
  return r;
}

// Builds one attribute row. when_failed comes after raw_text, so a caller that wants to set it has
// to pass a raw text too, if only \"\".
smart::Attr A(std::int64_t id, std::string name, std::int64_t value, std::int64_t worst, std::int64_t thresh,
              std::int64_t raw, std::string raw_text = "", std::string when_failed = "") {
  smart::Attr a;
  a.ID = id;
  a.Name = std::move(name);
  a.Value = value;
  a.Worst = worst;
  a.Thresh = thresh;
  a.WhenFailed = std::move(when_failed);
  a.Raw.Value = raw;
  a.Raw.String = std::move(raw_text);
  return a;
}

// An ssd of nullopt stands for a disk whose kind the system does not know. Tests that need an
// external disk clear Internal on the result.
disk::Disk InternalDisk(std::string id, std::string model, std::string protocol, std::int64_t size,
                        std::optional<bool> ssd) {
  disk::Disk d;
  d.ID = std::move(id);
  d.Model = std::move(model);
  d.Protocol = std::move(protocol);
  d.Size = size;
  d.Internal = true;
  d.SolidState = ssd;
  return d;
}

// Vendor, product and bridge ids are fixed; id, model and serial vary. The serial is the one the
// enclosure reports, which need not be that of the drive inside. SolidState stays unset.
disk::Disk USBDisk(std::string id, std::string model, std::string serial) {
  disk::Disk d;
  d.ID = std::move(id);
  d.Model = std::move(model);
  d.Protocol = "USB";
  d.Size = 2'000'398'934'016;
  disk::USB u;
  u.Vendor = "Acme";
  u.Product = "Dock SATA";
  u.Serial = std::move(serial);
  u.VendorID = 0x152d;
  u.ProductID = 0x0578;
  u.Speed = 3;
  d.USB = u;
  return d;
}

// A worn 3.5" Seagate-like hard disk that exercises every ATA row: its
// SMART hours were reset (device statistics and FARM disagree), it has
// reallocated and pending sectors, a failed self-test, a running test, and
// a drive-database warning. The disk claims to be an SSD; the record wins.
smart::Data WornHDD() {
  smart::Data d;
  d.Source = "Linux kernel";
  d.Device.Protocol = "ATA";
  d.ModelFamily = "Seagate BarraCuda 3.5 (SMR)";
  d.ModelName = "ST2000DM008-2FR102";
  d.SerialNumber = "ZFL0ABCD";
  d.FirmwareVersion = "0001";
  d.UserCapacity.Bytes = 2'000'398'934'016;
  d.LogicalBlockSize = 512;
  // This rate is what makes the Type row read \"HDD, 7,200 rpm\" even for a disk entry that says
  // solid state.
  d.RotationRate = 7200;
  d.FormFactor.Name = "3.5 inches";
  d.SataVersion.String = "SATA 3.1";
  d.InterfaceSpeed.Max.String = "6.0 Gb/s";
  // Slower than the maximum above, so the Interface row has a \"(current 3.0 Gb/s)\" to show.
  d.InterfaceSpeed.Current.String = "3.0 Gb/s";
  d.AtaVersion.String = "ACS-3 T13/2161-D revision 5";
  // One feature for each state of the flag: absent, on and off. Only the off one gets a suffix in
  // FeatureList.
  d.Features = {{"48-bit LBA", std::nullopt}, {"Write cache", true}, {"Read look-ahead", false}};
  d.SmartStatus = smart::Status{.Passed = true};
  d.Temperature = smart::Temperature{.Current = 56};
  d.PowerOnTime = smart::PowerOnTime{.Hours = 120, .Minutes = 0};
  d.PowerCycleCount = 14;
  d.AtaSmartAttributes.Table = {
      A(1, "Raw_Read_Error_Rate", 77, 64, 44, 56'592'032),
      A(5, "Reallocated_Sector_Ct", 98, 98, 10, 8, "8"),
      A(9, "Power_On_Hours", 100, 100, 0, 120, "120"),
      A(12, "Power_Cycle_Count", 100, 100, 20, 14, "14"),
      A(190, "Airflow_Temperature_Cel", 44, 40, 40, 0x2D1C0038, "56 (Min/Max 28/61)", "In_the_past"),
      A(193, "Load_Cycle_Count", 1, 1, 0, 412'345),
      A(197, "Current_Pending_Sector", 100, 100, 0, 0, "0"),
      A(198, "Offline_Uncorrectable", 100, 100, 0, 0, "0"),
      A(199, "UDMA_CRC_Error_Count", 200, 200, 0, 3, "3"),
      A(240, "Head_Flying_Hours", 100, 253, 0, 0x1A2B3C4D5E6F, "31h+11m+22.333s"),
  };
  d.AtaSmartData.emplace();
  // In the ATA self-test status byte the high four bits 0xF mean a test is running and the low
  // four give the tenths remaining: 9 is the 90 percent set on the next line.
  d.AtaSmartData->SelfTest.Status.Value = 0xF9;
  d.AtaSmartData->SelfTest.Status.RemainingPercent = 90;
  d.AtaSmartErrorLog.Summary.Count = 2;
  smart::SelfTest failed;
  failed.Type.String = "Extended offline";
  failed.Status.String = "Completed: read failure";
  failed.Status.Passed = false;
  failed.LifetimeHours = 118;
  d.AtaSmartSelfTestLog.Standard.Table = {failed};
  d.DevStats.emplace();
  // Far above the 120 hours of the SMART record, and close to the 19,431 of the FARM log below.
  // Both sources therefore contradict SMART, which yields the mismatch row that ReportFacts looks
  // for.
  d.DevStats->PowerOnHours = 19'422;
  d.DevStats->PowerOnResets = 1'311;
  // With 512-byte sectors this is 90,000,000,000 × 512 = 46.08 TB read, and the next line is 20.48
  // TB written.
  d.DevStats->LogicalSectorsRead = 90'000'000'000;
  d.DevStats->LogicalSectorsWritten = 40'000'000'000;
  // One degree above the maximum operating temperature of 60 set below.
  d.DevStats->HighestTemp = 61;
  d.DevStats->LowestTemp = 12;
  d.DevStats->MaxOperatingTemp = 60;
  d.Farm.emplace();
  d.Farm->PowerOnHours = 19'431;
  d.Farm->PowerCycles = 1'312;
  d.Farm->Serial = "ZFL0ABCD";
  d.Farm->Assembled = "2019, week 37";
  // The outer blanks, the line break and the indented second line are deliberate: the golden file
  // records how the report lays out a warning that arrives in this shape.
  d.DBWarning = "  Some firmware versions\n    lose data on power loss  ";
  return d;
}

// A worn-out NVMe drive with a critical warning, throttling and sensors.
smart::Data WornNVMe() {
  smart::Data d;
  d.Source = "Linux kernel";
  d.Device.Protocol = "NVMe";
  d.ModelName = "Samsung SSD 970 EVO Plus 1TB";
  d.SerialNumber = "S4EWNX0R123456A";
  d.FirmwareVersion = "2B2QEXM7";
  d.NvmeTotalCapacity = 1'000'204'886'016;
  d.RotationRate = 0;
  // The drive's own status passes although the expected verdict is BAD, so the verdict has to come
  // from the health log. ReportFacts drops the log and gets GOOD from this same record.
  d.SmartStatus = smart::Status{.Passed = true};
  d.Temperature = smart::Temperature{.Current = 74};
  d.PowerOnTime = smart::PowerOnTime{.Hours = 26'300, .Minutes = 0};
  d.PowerCycleCount = 2'100;
  d.NvmeLog.emplace();
  smart::NvmeHealth& n = *d.NvmeLog;
  // Bit 0 of the NVMe critical warning says the spare capacity is below its threshold, which
  // agrees with the 4 and 10 percent below.
  n.CriticalWarning = 0x01;
  n.Temperature = 74;
  n.AvailableSpare = 4;
  n.AvailableSpareThreshold = 10;
  // NVMe lets this figure pass 100. Life remaining would come out as 100 - 104 = -4, and the
  // report must show 0 %.
  n.PercentageUsed = 104;
  n.DataUnitsRead = 180'000'000;
  n.DataUnitsWritten = 1'250'000'000;
  n.PowerCycles = 2'100;
  n.PowerOnHours = 26'300;
  n.UnsafeShutdowns = 97;
  // Zero media errors beside 4,410 error log entries keeps the two counters apart: a mix-up of the
  // two would change the golden text.
  n.MediaErrors = 0;
  n.NumErrLogEntries = 4'410;
  n.WarningTempMinutes = 1'234;
  n.CriticalTempMinutes = 0;
  n.TempSensors = {74, 81};
  n.ThermalTransitions1 = 300;
  n.ThermalTransitions2 = 12;
  n.ThermalSeconds1 = 5'000;
  n.ThermalSeconds2 = 60;
  return d;
}

TEST(Printer, HeaderRowContinueLayout) {
  // A short title fills to 72 characters.
  std::string h = Capture(false, [](const Printer& p) { p.Header("sda · Disk"); });
  // The last byte is the line feed and is cut off first. The width is counted in visible
  // characters, because \"━\" takes three bytes in UTF-8.
  EXPECT_EQ(term::VisibleLen(h.substr(0, h.size() - 1)), 72u);
  EXPECT_TRUE(h.starts_with("━━ sda · Disk ━━")) << h;

  // A disk without a model name is titled by its identifier alone.
  disk::Disk virtio;
  virtio.ID = "vda";
  std::string report = Capture(false, [&](const Printer& p) {
    p.Report(virtio, nullptr, base::Error("no SMART-capable driver for this disk"), "");
  });
  EXPECT_TRUE(report.starts_with("━━ vda ━━")) << report;

  // A 70-character title gets exactly three bars.
  const std::string title(70, 'x');
  // The opening bars, blanks and title already take 2 + 1 + 70 + 1 = 74 columns, past the 72 to
  // fill, so the minimum of three applies.
  EXPECT_EQ(Capture(false, [&](const Printer& p) { p.Header(title); }), "━━ " + title + " ━━━\n");

  // Here 2 + 1 + 66 + 1 = 70 columns are used and two bars would reach 72, but the minimum still
  // gives three and a line of 73. A single reset closes both bold and cyan, before the line feed.
  EXPECT_EQ(Capture(true, [](const Printer& p) { p.Header(std::string(66, 'y')); }),
            "\x1b[1m\x1b[36m━━ " + std::string(66, 'y') + " ━━━\x1b[0m\n");

  // Values start in column 27; an empty value writes nothing at all.
  EXPECT_EQ(Capture(false, [](const Printer& p) { p.Row("Capacity", "1.0 TB"); }),
            "  Capacity                1.0 TB\n");
  // The padding sits inside the dim sequence, so it is worked out on the bare label. Padding the
  // painted label would count the escape bytes and shift the value column.
  EXPECT_EQ(Capture(true, [](const Printer& p) { p.Row("Capacity", "1.0 TB"); }),
            "  \x1b[2mCapacity                \x1b[0m1.0 TB\n");
  // Colour is on to show that a skipped row leaves no stray sequence behind either.
  EXPECT_EQ(Capture(true, [](const Printer& p) { p.Row("Model", ""); }), "");
  EXPECT_EQ(Capture(false, [](const Printer& p) { p.Continue("▲ x"); }), std::string(26, ' ') + "▲ x\n");

  // A default printer has no output stream. Paint can still be called on it because it returns its
  // text and writes nothing.
  Printer on;
  on.Color = true;
  EXPECT_EQ(on.Paint("", "text"), "text");
  EXPECT_EQ(on.Paint(term::Red, "t"), "\x1b[31mt\x1b[0m");
  EXPECT_EQ(Printer().Paint(term::Red, "t"), "t");
}

TEST(Title, LeavesOutEmptyPartsAndControlCharacters) {
  struct Case {
    std::vector<std::string> parts;
    std::string want;
  } cases[] = {
      {{"Repair vda", "", "4.2 MB"}, "Repair vda · 4.2 MB"},
      {{"Repair sdb", "Disk", "4.2 MB"}, "Repair sdb · Disk · 4.2 MB"},
      {{"", "Model"}, "Model"},  // a saved report has no identifier
      {{"sdb", "Evil\x1b[2JDisk\r"}, "sdb · Evil[2JDisk"},
      {{"sdb", "\x1b"}, "sdb"},  // nothing left of the model
      // A stick's name that would turn the header around after it.
      {{"Rescue sdb", "abc\u202Edcba xyz\u200F\u202B evil", "16 GB"}, "Rescue sdb · abcdcba xyz evil · 16 GB"},
  };
  for (const Case& c : cases) {
    std::vector<std::string_view> views(c.parts.begin(), c.parts.end());
    std::string got;
    // Title takes an initializer list, which cannot be built from a vector at run time, so each
    // length is spelled out. A new case with another number of parts needs its own branch, or got
    // stays empty.
    switch (views.size()) {
      case 2: got = Title({views[0], views[1]}); break;
      case 3: got = Title({views[0], views[1], views[2]}); break;
    }
    EXPECT_EQ(got, c.want);
  }
}

TEST(Printer, LevelCodeAndFeatureList) {
  EXPECT_EQ(LevelCode(health::GOOD), term::Green);
  EXPECT_EQ(LevelCode(health::CAUTION), term::Yellow);
  EXPECT_EQ(LevelCode(health::BAD), term::Red);
  EXPECT_EQ(LevelCode(health::UNKNOWN), term::Dim);
  // A value outside the named levels must fall back to dim like UNKNOWN.
  EXPECT_EQ(LevelCode(health::Level(9)), term::Dim);
  EXPECT_EQ(FeatureList({{"TRIM", std::nullopt}, {"Write cache", true}, {"AAM", false}}),
            "TRIM, Write cache, AAM (off)");
  EXPECT_EQ(FeatureList({}), "");
}

// Five disks that differ in what the table has to cope with: three kinds of solid-state flag,
// several status texts and one missing, an empty model, and a size below one kilobyte.
std::vector<disk::Disk> ListDisks() {
  disk::Disk nvme = InternalDisk("nvme0n1", "Samsung SSD 970 EVO Plus 1TB", "NVMe", 1'000'204'886'016, true);
  nvme.SMARTStatus = "Verified";
  disk::Disk hdd = InternalDisk("sda", "ST2000DM008-2FR102", "SATA", 2'000'398'934'016, false);
  hdd.SMARTStatus = "Failing";
  disk::Disk usb = USBDisk("sdb", "Dock SATA", "DOCK0001");
  usb.SMARTStatus = "Not Supported";
  usb.SolidState = false;
  // No model, no SMART status and no known kind. As the model is the last column, this line would
  // end in padding if blanks were not avoided.
  disk::Disk blank = InternalDisk("mmcblk0", "", "SD", 31'914'983'424, std::nullopt);
  blank.Internal = false;
  disk::Disk odd = InternalDisk("sdc", "Generic", "SATA", 999, true);
  odd.SMARTStatus = "Unknown status";
  return {nvme, hdd, usb, blank, odd};
}

TEST(Printer, DiskListGolden) {
  const std::vector<disk::Disk> disks = ListDisks();
  // The four combinations go to four files, from disklist.txt to disklist-numbered-color.txt.
  for (bool numbered : {false, true}) {
    for (bool color : {false, true}) {
      SCOPED_TRACE(fmt::format("numbered={} color={}", numbered, color));
      const std::string out = Capture(color, [&](const Printer& p) { p.DiskList(disks, numbered); });
      Golden(fmt::format("disklist{}{}.txt", numbered ? "-numbered" : "", color ? "-color" : ""), out);

      std::istringstream lines(out);
      std::string header;
      std::getline(lines, header);
      EXPECT_THAT(header, ::testing::EndsWith(color ? "MODEL\x1b[0m" : "MODEL"));
      // back() needs a non-empty line, so this loop also relies on the table having no blank
      // lines.
      for (std::string line; std::getline(lines, line);) EXPECT_NE(line.back(), ' ') << line;
      if (!color) {
        EXPECT_EQ(out.find('\x1b'), std::string::npos);
      }
    }
  }
}

// One golden scenario. Disk and record are functions, so each is built when its case runs; a
// record function that returns nullopt stands for a disk without SMART data.
struct ReportCase {
  std::string golden;  // file stem in testdata/report
  std::function<disk::Disk()> disk;
  std::function<std::optional<smart::Data>()> record;
  std::optional<base::Error> error;
  std::string usb_note;
  health::Level level;
};

std::vector<ReportCase> ReportCases() {
  return {
      {"qemu-sata", [] { return InternalDisk("sda", "PLTR TEST SATA", "SATA", 268'435'456, false); },
       [] { return Decode("qemu-ahci-sata.smartctl-x.json"); }, std::nullopt, "", health::GOOD},
      {"qemu-nvme", [] { return InternalDisk("nvme0n1", "QEMU NVMe Ctrl", "NVMe", 268'435'456, true); },
       [] { return Decode("qemu-nvme.smartctl-x.json"); }, std::nullopt, "", health::GOOD},
      {"worn-hdd", [] { return InternalDisk("sda", "ST2000DM008-2FR102", "SATA", 2'000'398'934'016, true); },
       WornHDD, std::nullopt, "", health::CAUTION},
      {"worn-nvme",
       [] {
         return InternalDisk("nvme0n1", "Samsung SSD 970 EVO Plus 1TB", "NVMe", 1'000'204'886'016, true);
       },
       WornNVMe, std::nullopt, "", health::BAD},
      // The enclosure passes a drive serial that is not the drive inside.
      {"usb-swapped-drive", [] { return USBDisk("sdb", "Dock SATA", "WD-WCC4E1234567"); },
       [] {
         smart::Data d;
         d.Source = smart::kSourceUSBATA;
         d.ModelName = "WDC WD10EZEX-08WN4A0";
         d.SerialNumber = "WD-WCC6Y7654321";
         d.SmartStatus = smart::Status{.Passed = true};
         d.AtaSmartAttributes.Table = {A(9, "Power_On_Hours", 100, 100, 0, 3)};
         return d;
       },
       std::nullopt, "", health::GOOD},
      {"usb-no-smart", [] { return USBDisk("sdb", "Dock SATA", "4A4D53303030303031"); },
       [] { return std::nullopt; }, base::Error("ignored for USB disks"), "", health::UNKNOWN},
      {"usb-unsupported-bridge", [] { return USBDisk("sdb", "Dock SATA", "DOCK0001"); },
       [] {
         smart::Data d;  // identity only
         d.ModelName = "Dock SATA";
         return d;
       },
       std::nullopt, "the JMicron JMS578 bridge does not pass ATA commands", health::UNKNOWN},
      {"read-error",
       [] {
         // Clearing Internal gives an external disk that is not on USB. That matters for the error
         // text, which the report leaves out for USB disks.
         disk::Disk d = InternalDisk("sda", "Some Disk", "SATA", 500'107'862'016, std::nullopt);
         d.Internal = false;
         return d;
       },
       [] { return std::nullopt; }, base::Error("SMART data: ATA PASS-THROUGH: not permitted"), "",
       health::UNKNOWN},
  };
}

TEST(Printer, ReportGolden) {
  for (const ReportCase& c : ReportCases()) {
    SCOPED_TRACE(c.golden);
    const disk::Disk d = c.disk();
    const std::optional<smart::Data> rec = c.record();
    // Report takes a pointer and reads null as no record. It points into rec, which outlives both
    // colour runs.
    const smart::Data* ptr = rec ? &*rec : nullptr;
    for (bool color : {false, true}) {
      health::Result eval;
      const std::string out =
          Capture(color, [&](const Printer& p) { eval = p.Report(d, ptr, c.error, c.usb_note); });
      Golden(c.golden + (color ? "-color.txt" : ".txt"), out);
      EXPECT_EQ(eval.Level, c.level);
      // The coloured page with its sequences removed must equal a fresh plain page, so a
      // difference in words between the two modes fails even after both golden files were
      // rewritten.
      EXPECT_EQ(term::StripANSI(out),
                Capture(false, [&](const Printer& p) { p.Report(d, ptr, c.error, c.usb_note); }))
          << "colour adds only escape sequences";
      // The coloured page holds escape bytes by design, so only the plain one can be searched for
      // controls.
      if (!color) {
        EXPECT_FALSE(HasControl(out));
      }
    }
  }
}

TEST(Printer, ReportFacts) {
  // Checks of single rules, in words, beside the goldens above.
  const auto text = [](const disk::Disk& d, const smart::Data* r, std::string_view note = "") {
    return Capture(false, [&](const Printer& p) { p.Report(d, r, std::nullopt, note); });
  };
  const disk::Disk ssd = InternalDisk("sda", "X", "SATA", 1000, true);
  const smart::Data hdd = WornHDD();
  EXPECT_THAT(text(ssd, &hdd), HasSubstr("  Type                    HDD, 7,200 rpm, 3.5 inches\n"));
  EXPECT_THAT(text(ssd, &hdd),
              HasSubstr("  Interface               SATA · SATA 3.1 (current 3.0 Gb/s) · internal\n"));
  EXPECT_THAT(text(ssd, &hdd),
              HasSubstr("Hours cross-check       ✗ mismatch – SMART 120 h · device statistics"));

  // With neither a record nor a solid-state flag there is nothing to tell the kind from, and the
  // row says so.
  disk::Disk unknown = InternalDisk("sdz", "Y", "SATA", 1000, std::nullopt);
  EXPECT_THAT(text(unknown, nullptr), HasSubstr("  Type                    unknown\n"));

  const smart::Data nvme = WornNVMe();
  EXPECT_THAT(text(ssd, &nvme), HasSubstr("  Health                  ● BAD  (life remaining 0 %)\n"));
  // Without the health log there is no wear figure, so the bracketed life remaining must vanish
  // along with the BAD verdict.
  smart::Data no_life = WornNVMe();
  no_life.NvmeLog.reset();
  EXPECT_THAT(text(ssd, &no_life), HasSubstr("  Health                  ● GOOD\n"));

  // A USB disk's read error is not appended; a known unsupported bridge
  // replaces the usb hint.
  const disk::Disk usb = USBDisk("sdb", "Dock", "DOCK0001");
  const std::string usb_out = Capture(
      false, [&](const Printer& p) { p.Report(usb, nullptr, base::Error("boom"), "bridge says no"); });
  EXPECT_THAT(usb_out, HasSubstr("SMART data not available\n"));
  EXPECT_THAT(usb_out, Not(HasSubstr("boom")));
  EXPECT_THAT(usb_out, HasSubstr("Not readable over USB: bridge says no\n"));
  EXPECT_THAT(usb_out, Not(HasSubstr("platterly usb")));

  // The platform's own sentence is the printer's to choose.
  Printer mac;
  // Capture builds its own printer with the default Linux sentence, so this one is wired to a
  // stream by hand.
  std::ostringstream out;
  mac.W = &out;
  mac.NoUSBPassThrough = system::MacOSTexts.NoUSBPassThrough;
  mac.Report(usb, nullptr, std::nullopt, "");
  EXPECT_THAT(out.str(), HasSubstr("macOS does not pass SMART commands through to USB drives.\n"));
}

TEST(Printer, HoursCrossCheck) {
  struct C {
    std::string what;
    std::optional<std::int64_t> stats, farm;
    std::string row;  // colour on; empty: no row
  };
  // A second source below SMART is fine: 900 against 1,000. A FARM value of 1,200 is too far
  // above, and the device statistics at exactly 1,000 do not rescue it. Only the verdict is green
  // when consistent, while a mismatch is red to the end of the row.
  const std::vector<C> cases = {
      {"only SMART", std::nullopt, std::nullopt, ""},
      {"second source below SMART is consistent", 900, std::nullopt,
       "\x1b[32m✓ consistent\x1b[0m – SMART 1,000 h · device statistics 900 h"},
      {"FARM too far above", 1000, 1200,
       "\x1b[31m✗ mismatch – SMART 1,000 h · device statistics 1,000 h · Seagate FARM log 1,200 h\x1b[0m"},
  };
  for (const C& c : cases) {
    SCOPED_TRACE(c.what);
    smart::Data d;
    d.PowerOnTime = smart::PowerOnTime{.Hours = 1000, .Minutes = 0};
    if (c.stats) {
      d.DevStats.emplace();
      d.DevStats->PowerOnHours = c.stats;
    }
    if (c.farm) {
      d.Farm.emplace();
      d.Farm->PowerOnHours = *c.farm;
    }
    // Calls the section directly, so an empty string really means that no row was written.
    const std::string out = Capture(true, [&](const Printer& p) { p.crossCheck(d); });
    EXPECT_EQ(out, c.row.empty() ? "" : "  \x1b[2mHours cross-check       \x1b[0m" + c.row + "\n");
  }
}

TEST(Printer, AttributeMarkers) {
  struct C {
    smart::Attr attr;
    std::string marker;  // colour on
  };
  const std::string green = "\x1b[32m●\x1b[0m", yellow = "\x1b[33m●\x1b[0m", red = "\x1b[31m●\x1b[0m";
  // The same attribute 5 turns from green to yellow as its raw count goes from 0 to 3. The failure
  // word matters as well: \"now\" gives red and \"past\" yellow, whereas attribute 3 with
  // \"In_the_past\" gets a blank in place of a dot.
  const std::vector<C> cases = {
      {A(9, "Power_On_Hours", 100, 100, 0, 5000), green},
      {A(5, "Reallocated_Sector_Ct", 100, 100, 10, 0), green},
      {A(5, "Reallocated_Sector_Ct", 100, 100, 10, 3), yellow},
      {A(197, "Current_Pending_Sector", 100, 100, 0, 1), yellow},
      {A(1, "Raw_Read_Error_Rate", 1, 1, 6, 0, "", "now"), red},
      {A(9, "Power_On_Hours", 1, 1, 6, 0, "", "past"), yellow},
      {A(5, "Reallocated_Sector_Ct", 1, 1, 6, 9, "", "FAILING_NOW"), yellow},
      {A(3, "Spin_Up_Time", 1, 1, 6, 0, "", "In_the_past"), " "},
      {A(3, "Spin_Up_Time", 100, 100, 6, 0), " "},
  };
  for (const C& c : cases) {
    smart::Data d;
    d.AtaSmartAttributes.Table = {c.attr};
    const std::string out = Capture(true, [&](const Printer& p) { p.AttrTable(d); });
    // Skips the first line, the table's heading, to reach the single attribute row.
    const std::string row = out.substr(out.find('\n') + 1);
    // Lengths are in bytes, so the marker's escape sequences and its multi-byte dot are compared
    // whole.
    EXPECT_EQ(row.substr(0, 2 + c.marker.size()), "  " + c.marker) << c.attr.ID << " " << c.attr.WhenFailed;
  }
}

TEST(Printer, HostileDeviceTextNeverReachesTheTerminalRaw) {
  // A drive and an enclosure whose strings carry terminal controls: clear
  // screen, a window-title sequence, carriage returns, a bell, and DEL.
  const std::string evil = "EVIL\x1b[2J\x1b]0;pwned\x07\r\nDISK\x7f\x9b\xc2\x9b";
  disk::Disk usb = USBDisk("sdb", evil, "SER\x1b[31m123456");
  usb.USB->Vendor = "Ven\x1b[5mdor";
  usb.USB->Product = evil;
  usb.SMARTStatus = "Verified\r";
  disk::Disk internal = InternalDisk("sda\x1b[1A", evil, "SATA\x08", 1000, false);

  // Starting from the worn disk fills the ATA sections, so the strings replaced below have rows to
  // appear in.
  smart::Data d = WornHDD();
  d.ModelName = evil;
  d.ModelFamily = evil;
  d.SerialNumber = "S\x1b[2K" + evil;
  d.FirmwareVersion = evil;
  d.FormFactor.Name = evil;
  d.SataVersion.String = evil;
  d.InterfaceSpeed.Current.String = evil;
  d.AtaVersion.String = evil;
  d.Features = {{evil, false}};
  d.AtaSmartAttributes.Table.push_back(A(5, evil, 1, 1, 1, 1, evil, "now"));
  // Index 0 exists because WornHDD logs one failed self-test.
  d.AtaSmartSelfTestLog.Standard.Table[0].Type.String = evil;
  d.AtaSmartSelfTestLog.Standard.Table[0].Status.String = evil;
  d.Farm->Serial = evil;
  d.Farm->Assembled = evil;
  d.DBWarning = evil;
  d.Source = evil;

  const base::Error err("read failed: " + evil);
  for (bool color : {false, true}) {
    // Both disks go through the table and through reports with and without a record, and the USB
    // one also gets the hostile text as its bridge note.
    std::string out = Capture(color, [&](const Printer& p) {
      p.DiskList({usb, internal}, true);
      p.Report(usb, &d, std::nullopt, "");
      p.Report(usb, nullptr, err, evil);
      p.Report(internal, &d, std::nullopt, "");
      p.Report(internal, nullptr, err, "");
    });
    // Carriage return and line feed are gone too, since \"pwned\" and \"DISK\" touch. HasControl
    // accepts line feeds, so this is the check that shows device text cannot start a line of its
    // own.
    ASSERT_THAT(out, HasSubstr("EVIL[2J]0;pwnedDISK"));  // the text survives, without its controls
    if (color) out = term::StripANSI(out);               // our own sequences only are SGR
    EXPECT_FALSE(HasControl(out)) << out;
    // HasControl looks at bytes below 0x20 and at DEL, so it cannot see this two-byte form.
    EXPECT_EQ(out.find("\xc2\x9b"), std::string::npos);  // C1 CSI as UTF-8
  }
}

}  // namespace
}  // namespace platterly::report
