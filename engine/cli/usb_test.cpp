// SMART over USB through the commands: usb in both forms, the offer after
// info, and check/watch -usb. The platform's USB session runs the real
// session protocol on a fake Bulk-Only adapter whose drive answers from the
// sectors QEMU's SATA drive returned (testdata/ata).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <thread>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ata/test_sectors.h"
#include "cli/app.h"
#include "cli/fakes_test.h"
#include "sat/config_builder.h"
#include "sat/fake_adapter.h"
#include "system/texts.h"

namespace platterly::cli {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using sat::testing::Answer;
using sat::testing::Received;
using testing::Harness;
using testing::MakeDisk;
using testing::SATARecord;

// A drive behind a USB adapter. A SATA drive answers ATA PASS-THROUGH(16)
// from its sectors; with pass_through false the adapter rejects every
// pass-through command with sense 5/20/00 (invalid command operation code),
// as QEMU's usb-storage does. An NVMe drive answers Realtek's vendor
// command (E4h) instead.
struct Drive {
  smart::Bytes identify{}, data{}, thresholds{}, selftest{}, errors{};
  bool pass_through = true;
  bool nvme = false;
  smart::Bytes nvme_identify{}, nvme_health{};

  Answer Respond(const Received& r) const {
    const auto& c = r.cdb;
    if (!pass_through || c.size() < 16) return Answer{.status = 1};
    if (nvme) {
      if (c[0] != 0xE4) return Answer{.status = 1};
      if (c[3] == 0x06 && c[4] == 0x01) return Answer{.data = nvme_identify};
      if (c[3] == 0x02 && c[4] == 0x02) return Answer{.data = nvme_health};
      return Answer{.status = 1};
    }
    if (c[0] != 0x85) return Answer{.status = 1};
    auto give = [](const smart::Bytes& b) {
      return b.empty() ? Answer{.status = 1} : Answer{.data = b};
    };
    if (c[14] == 0xEC) return give(identify);
    if (c[14] == 0xB0 && c[10] == 0x4F && c[12] == 0xC2) {
      if (c[4] == 0xD0) return give(data);
      if (c[4] == 0xD1) return give(thresholds);
      if (c[4] == 0xD5 && c[8] == 0x06) return give(selftest);
      if (c[4] == 0xD5 && c[8] == 0x01) return give(errors);
    }
    return Answer{.status = 1};  // READ LOG EXT pages this drive does not have
  }
};

// QEMU's SATA drive: "PLTR TEST SATA", serial SATA0001, 31 °C, GOOD.
Drive QemuDrive() {
  auto s = ata::testing::ReadHexSectors(PLATTERLY_TESTDATA "/ata/qemu-sata.raw-sectors.hex.txt");
  return Drive{s["ata_identify"], s["ata_smart_data"], s["ata_smart_thresholds"],
               s["ata_selftest_log"], s["ata_error_log"], true, false, {}, {}};
}

// The same drive with SMART switched off (identify word 85 bit 0 cleared,
// the integrity word kept valid).
Drive SMARTDisabledDrive() {
  Drive d = QemuDrive();
  d.identify.at(170) &= 0xFE;
  std::uint8_t sum = 0;
  for (int i = 0; i < 511; ++i) sum = static_cast<std::uint8_t>(sum + d.identify[i]);
  d.identify[511] = static_cast<std::uint8_t>(-sum);
  return d;
}

// An NVMe SSD behind a Realtek RTL9210: "Samsung SSD 980 1TB", 50 °C.
Drive RealtekNVMeDrive() {
  Drive d;
  d.nvme = true;
  d.nvme_identify.assign(4096, 0);
  const std::string serial = "S64DNX0R123456      ", model = "Samsung SSD 980 1TB";
  std::copy(serial.begin(), serial.end(), d.nvme_identify.begin() + 4);
  std::copy(model.begin(), model.end(), d.nvme_identify.begin() + 24);
  d.nvme_health.assign(512, 0);
  d.nvme_health[1] = 323 & 0xFF;  // composite temperature in kelvin
  d.nvme_health[2] = 323 >> 8;
  d.nvme_health[3] = 100;  // available spare
  return d;
}

const smart::Bytes kBulkOnly = sat::testing::Concat(
    {sat::testing::ConfigHeader(), sat::testing::BOT(0), sat::testing::Endpoint(0x81),
     sat::testing::Endpoint(0x02)});
const smart::Bytes kUASOnly = sat::testing::Concat(
    {sat::testing::ConfigHeader(), sat::testing::UAS(0, 0), sat::testing::Endpoint(0x81),
     sat::testing::Endpoint(0x02)});

// The platform with a USB adapter: its USB session is the real session
// protocol over the fake adapter, with the Linux wording.
class USBSystem : public testing::FakeSystem {
 public:
  sat::testing::FakeAdapter adapter;
  sat::testing::FakeVolumes volumes;
  Drive drive = QemuDrive();
  std::optional<base::Error> ready_error;
  std::map<std::string, system::Location> locations;  // by path; others: no disks
  std::vector<std::string> sessions;                  // disk of each session

  USBSystem() {
    adapter.config = kBulkOnly;
    adapter.sense = sat::testing::FixedSense(5, 0x20, 0);
    adapter.answer = [this](const Received& r) { return drive.Respond(r); };
  }

  base::Result<void> USBReady() override {
    if (ready_error) return base::Fail(*ready_error);
    return base::Ok();
  }
  base::Result<void> USBSession(const disk::Disk& d, const sat::LogFunc& log,
                                const sat::WorkFunc& work) override {
    sessions.push_back(d.ID);
    const system::Texts& t = system::LinuxTexts;
    return sat::Session(adapter, volumes, d.ID, log, work,
                        sat::Wording{t.DetachingDriver, t.HandingDiskBack});
  }
  base::Result<system::Location> Location(const base::Context&, const std::string& path) override {
    auto it = locations.find(path);
    if (it == locations.end()) return system::Location{};
    return it->second;
  }
};

disk::Disk USBDisk(std::string id, std::uint16_t vendor, std::uint16_t product,
                   std::string model = "QEMU HARDDISK") {
  disk::Disk d = MakeDisk(std::move(id), std::move(model), false);
  d.Protocol = "USB";
  d.USB = disk::USB{.Vendor = "QEMU", .Product = "QEMU USB HARDDRIVE", .Serial = "USB0001A",
                    .VendorID = vendor, .ProductID = product, .Speed = 4};
  return d;
}

// A root engine with four disks: internal sda, USB sdb behind a bridge the
// database does not know (SMART over USB is tried), sdc behind a Realtek
// RTL9210 (NVMe pass-through) and sdd behind a Realtek RTL9211 (a USB-to-NVMe
// bridge that cannot pass SMART).
struct Rig {
  Harness h;
  std::shared_ptr<USBSystem> sys = std::make_shared<USBSystem>();
  std::vector<std::pair<std::string, std::vector<std::string>>> ran;  // Run calls

  explicit Rig(std::string input = "") : h(std::move(input)) {
    h.sys = sys;
    h.app.Sys = sys;
    h.app.Euid = 0;
    // The upload question after a report is not what these tests are about.
    h.app.Getenv = [](std::string_view name) {
      return std::string(name == "PLATTERLY_NO_UPLOAD_PROMPT" ? "1" : "");
    };
    h.app.Executable = [] { return base::Result<std::string>("/usr/bin/platterly"); };
    h.app.Run = [this](const std::string& prog, const std::vector<std::string>& args) {
      ran.emplace_back(prog, args);
      return std::optional<base::Error>();
    };
    sys->disks = {MakeDisk("sda", "PLTR TEST SATA"), USBDisk("sdb", 0x46f4, 0x0001),
                  USBDisk("sdc", 0x0bda, 0x9210, "RTL9210"),
                  USBDisk("sdd", 0x0bda, 0x9211, "RTL9211")};
    sys->smart.emplace("sda", SATARecord());
  }
  int Run(std::vector<std::string> args) { return h.Run(std::move(args)); }
  std::string out() const { return h.out.str(); }
  std::string err() const { return h.err.str(); }
};

std::vector<nlohmann::json> Events(const std::string& out) {
  std::vector<nlohmann::json> events;
  std::size_t at = 0;
  while (at < out.size()) {
    std::size_t end = out.find('\n', at);
    if (end == std::string::npos) end = out.size();
    events.push_back(nlohmann::json::parse(out.substr(at, end - at)));
    at = end + 1;
  }
  return events;
}

// The messages of the step events, and the last event.
std::vector<std::string> Steps(const std::vector<nlohmann::json>& events) {
  std::vector<std::string> steps;
  for (const auto& e : events)
    if (e["type"] == "step") steps.push_back(e["message"]);
  return steps;
}

const char* const kRejected =
    "IDENTIFY failed – the adapter probably does not support ATA PASS-THROUGH: command rejected "
    "by the drive/adapter (Sense 5/20/00)";

TEST(USBCommand, ReadsTheDriveAndHandsItBack) {
  Rig rig;
  EXPECT_EQ(rig.Run({"usb", "sdb"}), 0) << rig.err();
  EXPECT_EQ(rig.err(),
            "  Ejecting sdb …\n"
            "  Detaching the Linux driver …\n"
            "  Reading identify data …\n"
            "  Reading SMART data …\n"
            "  Reading device statistics …\n"
            "  Handing the disk back to Linux …\n"
            "  done in 0.0 s\n"
            "\n");
  EXPECT_THAT(rig.out(), HasSubstr("━━ sdb · PLTR TEST SATA ━"));
  EXPECT_THAT(rig.out(), HasSubstr("  Serial number           SATA0001\n"));
  EXPECT_THAT(rig.out(), HasSubstr("  Data source             USB (ATA PASS-THROUGH)\n"));
  EXPECT_THAT(rig.out(), HasSubstr("  Health                  ● GOOD\n"));
  EXPECT_THAT(rig.sys->sessions, ElementsAre("sdb"));
  EXPECT_THAT(rig.sys->volumes.ops, ElementsAre("unmount sdb", "mount sdb"));
  EXPECT_EQ(rig.sys->adapter.ops.back(), "attach 0");

  // The machine form: the same steps as events, then one result.
  Rig json;
  EXPECT_EQ(json.Run({"usb", "--json", "sdb"}), 0);
  EXPECT_EQ(json.err(), "");
  auto events = Events(json.out());
  EXPECT_THAT(Steps(events),
              ElementsAre("Ejecting sdb …", "Detaching the Linux driver …",
                          "Reading identify data …", "Reading SMART data …",
                          "Reading device statistics …", "Handing the disk back to Linux …"));
  ASSERT_EQ(events.back()["type"], "result");
  const nlohmann::json& report = events.back()["report"];
  EXPECT_EQ(report["has_smart"], true);
  EXPECT_EQ(report["model"], "PLTR TEST SATA");
  EXPECT_EQ(report["source"], "USB (ATA PASS-THROUGH)");
  EXPECT_EQ(report["health"]["level"], "GOOD");
  EXPECT_EQ(report["disk"]["id"], "sdb");
  // The capture is the upload payload of the drive read over USB.
  nlohmann::json capture = nlohmann::json::parse(report["capture"].get<std::string>());
  EXPECT_EQ(capture["disk"]["serial"], "SATA0001");
  EXPECT_EQ(events.size(), 7u);
}

TEST(USBCommand, RealtekBridgeIsReadWithNVMePassThrough) {
  Rig rig;
  rig.sys->drive = RealtekNVMeDrive();
  EXPECT_EQ(rig.Run({"usb", "sdc", "--json"}), 0);
  auto events = Events(rig.out());
  EXPECT_THAT(Steps(events), ElementsAre("Ejecting sdc …", "Detaching the Linux driver …",
                                         "Reading identify data …", "Reading the health log …",
                                         "Handing the disk back to Linux …"));
  ASSERT_EQ(events.back()["type"], "result");
  EXPECT_EQ(events.back()["report"]["model"], "Samsung SSD 980 1TB");
  EXPECT_EQ(events.back()["report"]["source"], "USB (NVMe PASS-THROUGH)");
  EXPECT_EQ(events.back()["report"]["values"]["temperature_c"], 50);
}

// A reading that fails: the terminal prints what was decoded and then the
// failure line; the machine form sends the steps and one error event only.
TEST(USBCommand, FailedReadings) {
  struct Case {
    const char* what;
    std::string disk;
    std::function<void(USBSystem&)> setup;
    std::string error;
    std::vector<std::string> steps;  // of the machine form
    bool identity_shown;             // the terminal report has the drive's identity
    bool session;                    // a session was opened
  } cases[] = {
      {"bridge rejects ATA PASS-THROUGH", "sdb",
       [](USBSystem& s) { s.drive.pass_through = false; }, kRejected,
       {"Ejecting sdb …", "Detaching the Linux driver …", "Reading identify data …",
        "Handing the disk back to Linux …"},
       false, true},
      {"SMART disabled: the identity is still reported", "sdb",
       [](USBSystem& s) { s.drive = SMARTDisabledDrive(); }, "SMART is disabled on the drive",
       {"Ejecting sdb …", "Detaching the Linux driver …", "Reading identify data …",
        "Handing the disk back to Linux …"},
       true, true},
      {"UAS-only adapter: refused before anything is touched", "sdb",
       [](USBSystem& s) { s.adapter.config = kUASOnly; },
       "adapter only supports UAS, not Bulk-Only – not supported yet", {}, false, true},
      {"USB-to-NVMe bridge that cannot pass SMART", "sdd", [](USBSystem&) {},
       "USB-to-NVMe adapter (Realtek RTL9211) – SMART over USB is not supported for these yet",
       {}, false, false},
      {"the engine runs from the disk", "sdb",
       [](USBSystem& s) { s.locations["/usr/bin"] = system::Location{{"sdb"}, 0}; },
       "Platterly itself runs from sdb – it cannot take that disk from Linux while it runs. "
       "Start Platterly from another disk to do this",
       {}, false, false},
  };
  for (const auto& c : cases) {
    Rig rig;
    c.setup(*rig.sys);
    EXPECT_EQ(rig.Run({"usb", c.disk}), 1) << c.what;
    EXPECT_TRUE(rig.err().ends_with("\nSMART over USB failed: " + c.error + "\n"))
        << c.what << ":\n" << rig.err();
    EXPECT_THAT(rig.out(), HasSubstr("━━ " + c.disk + " · ")) << c.what;
    EXPECT_EQ(rig.out().find("━━ sdb · PLTR TEST SATA") != std::string::npos, c.identity_shown)
        << c.what << ":\n" << rig.out();
    EXPECT_EQ(rig.sys->sessions.size(), c.session ? 1u : 0u) << c.what;
    if (!c.steps.empty()) {
      EXPECT_EQ(rig.sys->adapter.ops.back(), "attach 0") << c.what;
    }
    if (c.steps.empty()) {
      // Nothing was ejected or detached.
      EXPECT_THAT(rig.sys->volumes.ops, ElementsAre()) << c.what;
      EXPECT_EQ(std::count(rig.sys->adapter.ops.begin(), rig.sys->adapter.ops.end(), "detach 0"), 0)
          << c.what;
    }

    Rig json;
    c.setup(*json.sys);
    EXPECT_EQ(json.Run({"usb", "--json", c.disk}), 1) << c.what;
    auto events = Events(json.out());
    EXPECT_THAT(Steps(events), ElementsAreArray(c.steps)) << c.what;
    ASSERT_EQ(events.back()["type"], "error") << c.what;
    EXPECT_EQ(events.back()["error"], c.error) << c.what;
    EXPECT_EQ(events.size(), c.steps.size() + 1) << c.what;  // no result event
  }
}

// Usage, the disk and root are checked in the terminal form's order: usage,
// root, the disk; in the machine form's: usage, the disk, USB identity and
// bridge, root.
TEST(USBCommand, ChecksBeforeTheReading) {
  const std::string sudo =
      "SMART over USB needs root privileges because the Linux driver is briefly detached:\n"
      "  sudo platterly usb ";
  const std::string admin =
      "needs administrator rights for SMART over USB: the Linux driver is briefly detached";
  struct Case {
    const char* what;
    std::vector<std::string> args;
    bool root;
    int status;
    std::string err;    // terminal: standard error
    std::string event;  // machine form: the one error event's message
  } cases[] = {
      {"two disks", {"usb", "sdb", "sdc"}, false, 2, "Usage: sudo platterly usb [<disk>]\n", ""},
      {"normal user, before the disk is looked at", {"usb", "nosuch"}, false, 1,
       sudo + "nosuch\n", ""},
      {"normal user, a USB disk", {"usb", "sdb"}, false, 1, sudo + "sdb\n", ""},
      {"no disk and no terminal", {"usb"}, true, 2, "Usage: sudo platterly usb <disk>\n", ""},
      {"unknown disk", {"usb", "sdq"}, true, 1, "Error: disk sdq: no such disk\n", ""},
      {"internal disk", {"usb", "sda"}, true, 1,
       "sda is not a USB disk – use: platterly info sda\n", ""},
      {"json: normal user, a USB disk", {"usb", "--json", "sdb"}, false, 1, "", admin},
      {"json: not USB comes before root", {"usb", "--json", "sda"}, false, 1, "",
       "sda is not a USB disk"},
      {"json: the bridge comes before root", {"usb", "--json", "sdd"}, false, 1, "",
       "USB-to-NVMe adapter (Realtek RTL9211) – SMART over USB is not supported for these yet"},
      {"json: two disks", {"usb", "--json", "sdb", "sdc"}, true, 2, "",
       "usage: platterly usb --json <disk>"},
      {"json: no disk", {"usb", "--json"}, true, 2, "", "usage: platterly usb --json <disk>"},
      {"json: unknown disk", {"usb", "--json", "sdq"}, false, 1, "", "disk sdq: no such disk"},
  };
  for (const auto& c : cases) {
    Rig rig;
    rig.h.app.Euid = c.root ? 0 : 501;
    EXPECT_EQ(rig.Run(c.args), c.status) << c.what;
    EXPECT_TRUE(rig.sys->sessions.empty()) << c.what;
    if (c.event.empty()) {
      EXPECT_EQ(rig.err(), c.err) << c.what;
      EXPECT_EQ(rig.out(), "") << c.what;
    } else {
      EXPECT_EQ(rig.err(), "") << c.what;
      auto events = Events(rig.out());
      ASSERT_EQ(events.size(), 1u) << c.what << ":\n" << rig.out();
      EXPECT_EQ(events[0], nlohmann::json({{"type", "error"}, {"error", c.event}})) << c.what;
    }
  }

  // A flag error: the parser's message on standard error, the usage event
  // on standard output.
  Rig rig;
  EXPECT_EQ(rig.Run({"usb", "--json", "sdb", "-full"}), 2);
  EXPECT_THAT(rig.err(), HasSubstr("flag provided but not defined: -full"));
  EXPECT_THAT(rig.err(), HasSubstr("Usage: platterly usb --json …"));
  EXPECT_EQ(rig.out(),
            "{\"type\":\"error\",\"error\":\"usage: platterly usb --json \\u003cdisk\\u003e\"}\n");
}

TEST(USBCommand, PickerWithoutADiskName) {
  // The picker lists every disk; the second is the USB disk sdb.
  Rig rig("2\n");
  rig.h.app.Interactive = true;
  EXPECT_EQ(rig.Run({"usb"}), 0) << rig.err();
  EXPECT_THAT(rig.out(), HasSubstr("Choose a disk [1-4], q = quit: "));
  EXPECT_THAT(rig.sys->sessions, ElementsAre("sdb"));

  Rig quit("q\n");
  quit.h.app.Interactive = true;
  EXPECT_EQ(quit.Run({"usb"}), 0);
  EXPECT_EQ(quit.err(), "");
  EXPECT_TRUE(quit.sys->sessions.empty());
}

TEST(Decode, USBSectorsAndNVMeData) {
  Rig rig;
  const Drive qemu = QemuDrive();
  const base::Error read_error("SMART is disabled on the drive");
  sat::Sectors identify_only;
  identify_only.IdentifyBytes = qemu.identify;
  sat::Sectors full{qemu.identify, qemu.data, qemu.thresholds, qemu.selftest, qemu.errors, {}};
  sat::Sectors broken;
  broken.IdentifyBytes = smart::Bytes(100, 0);

  struct Case {
    const char* what;
    sat::Sectors sectors;
    std::optional<base::Error> err;
    bool record;
    std::string want_error;
  } cases[] = {
      {"everything read", full, std::nullopt, true, ""},
      {"no identify: the read error alone", {}, base::Error(kRejected), false, kRejected},
      {"identify and an error: both", identify_only, read_error, true,
       "SMART is disabled on the drive"},
      {"identify that does not decode: both errors, one per line", broken,
       base::Error("SMART READ DATA: x"), false, "SMART READ DATA: x\n"},
  };
  for (const auto& c : cases) {
    SMARTRead got = rig.h.app.decodeUSB(c.err, c.sectors);
    EXPECT_EQ(got.Record.has_value(), c.record) << c.what;
    if (got.Record) {
      EXPECT_EQ(got.Record->Source, "USB (ATA PASS-THROUGH)") << c.what;
    }
    std::string message = got.Err ? got.Err->Message() : "";
    if (c.want_error.ends_with('\n')) {
      EXPECT_TRUE(message.starts_with(c.want_error)) << c.what << ": " << message;
      EXPECT_GT(message.size(), c.want_error.size()) << c.what;
    } else {
      EXPECT_EQ(message, c.want_error) << c.what;
    }
  }

  const Drive ssd = RealtekNVMeDrive();
  SMARTRead nvme = decodeNVMe(ssd.nvme_identify, ssd.nvme_health, std::nullopt);
  ASSERT_TRUE(nvme.Record) << nvme.Err->Message();
  EXPECT_EQ(nvme.Record->Source, "USB (NVMe PASS-THROUGH)");
  // The health log failed: its error, and no record even though the
  // identify data came.
  SMARTRead failed =
      decodeNVMe(ssd.nvme_identify, {}, base::Error("NVMe health log: command rejected"));
  EXPECT_FALSE(failed.Record);
  EXPECT_EQ(failed.Err->Message(), "NVMe health log: command rejected");
  SMARTRead short_data = decodeNVMe(smart::Bytes(10, 0), ssd.nvme_health, std::nullopt);
  EXPECT_FALSE(short_data.Record);
  EXPECT_EQ(short_data.Err->Message(), "nvme: identify or health log too short");
}

TEST(InfoOffer, USBDiskWithoutSMARTOnATerminal) {
  const std::string question = "Read SMART over USB now? The drive is briefly ejected. [Y/n] ";
  struct Case {
    const char* what;
    std::string disk;
    std::string answer;
    bool root;
    bool interactive;
    bool libusb;
    std::string want;   // the text after the report on standard output
    bool session;       // the usb command ran here
    bool sudo;          // sudo platterly usb DISK was run
  } cases[] = {
      {"answer no", "sdb", "n\n", true, true, true, question + "\n", false, false},
      {"Enter is yes: as root the usb command runs at once", "sdb", "\n", true, true, true,
       question + "\n", true, false},
      {"a normal user goes through sudo", "sdb", "y\n", false, true, true, question + "\n",
       false, true},
      {"end of input answers no", "sdb", "", true, true, true, question + "\n", false, false},
      {"no libusb: the install hint", "sdb", "", true, true, false,
       "  To read SMART over USB, install libusb first: platterly install libusb\n\n", false,
       false},
      {"a bridge that cannot pass SMART: its note, nothing asked", "sdd", "y\n", true, true, true,
       "  USB-to-NVMe adapter (Realtek RTL9211) – SMART over USB is not supported for these "
       "yet.\n\n",
       false, false},
      {"output piped: no offer", "sdb", "y\n", true, false, true, "", false, false},
  };
  for (const auto& c : cases) {
    Rig rig(c.answer);
    rig.h.app.Interactive = c.interactive;
    rig.h.app.Euid = c.root ? 0 : 501;
    if (!c.libusb) rig.sys->ready_error = base::Error("libusb-1.0.so.0: cannot open shared object");
    EXPECT_EQ(rig.Run({"info", c.disk}), 0) << c.what;
    // The offer comes right after the info report, which is what the same
    // user sees with output piped; the usb command's report may follow.
    Rig piped;
    piped.h.app.Euid = rig.h.app.Euid;
    EXPECT_EQ(piped.Run({"info", c.disk}), 0);
    const std::string out = rig.out();
    ASSERT_TRUE(out.starts_with(piped.out())) << c.what << ":\n" << out;
    std::string after = out.substr(piped.out().size());
    if (c.session) {
      EXPECT_TRUE(after.starts_with(c.want)) << c.what << ":\n" << out;
      EXPECT_THAT(after, HasSubstr("USB (ATA PASS-THROUGH)")) << c.what;
    } else {
      EXPECT_EQ(after, c.want) << c.what << ":\n" << out;
    }
    EXPECT_EQ(rig.sys->sessions.size(), c.session ? 1u : 0u) << c.what;
    if (c.sudo) {
      ASSERT_EQ(rig.ran.size(), 1u) << c.what;
      EXPECT_EQ(rig.ran[0].first, "sudo");
      EXPECT_THAT(rig.ran[0].second, ElementsAre("/usr/bin/platterly", "usb", c.disk));
    } else {
      EXPECT_TRUE(rig.ran.empty()) << c.what;
    }
  }

  // A USB disk whose system gave SMART data is not offered the USB reading.
  Rig read("y\n");
  read.h.app.Interactive = true;
  read.sys->smart.emplace("sdb", SATARecord());
  EXPECT_EQ(read.Run({"info", "sdb"}), 0);
  EXPECT_THAT(read.out(), ::testing::Not(HasSubstr(question)));

  // No path of its own: the error instead of sudo.
  Rig lost("y\n");
  lost.h.app.Interactive = true;
  lost.h.app.Euid = 501;
  lost.h.app.Executable = [] { return base::Result<std::string>(base::Fail(base::Error("readlink /proc/self/exe: no such file or directory"))); };
  EXPECT_EQ(lost.Run({"info", "sdb"}), 0);
  EXPECT_TRUE(lost.ran.empty());
  EXPECT_EQ(lost.err(), "Error: readlink /proc/self/exe: no such file or directory\n");
}

TEST(CheckUSB, ReadsUSBDisksThroughTheSession) {
  Rig rig;
  EXPECT_EQ(rig.Run({"check", "-usb", "sda", "sdb", "sdd"}), 0) << rig.err();
  // sdb over USB, sda and the unsupported bridge sdd through the system.
  EXPECT_THAT(rig.sys->sessions, ElementsAre("sdb"));
  EXPECT_EQ(rig.sys->reads, 2);
  EXPECT_THAT(rig.out(), HasSubstr("sdb      PLTR TEST SATA               GOOD     31 °C\n"));
  EXPECT_THAT(rig.out(), HasSubstr("sdd      RTL9211                      UNKNOWN"));
  EXPECT_THAT(rig.err(), HasSubstr("  Handing the disk back to Linux …\n"));

  // Without -usb a USB disk is read like any other.
  Rig plain;
  EXPECT_EQ(plain.Run({"check", "sdb"}), 0);
  EXPECT_TRUE(plain.sys->sessions.empty());

  // A failed reading is that disk's error.
  Rig failed;
  failed.sys->drive.pass_through = false;
  EXPECT_EQ(failed.Run({"check", "-usb", "sdb"}), 0);
  EXPECT_THAT(failed.out(), HasSubstr(std::string("UNKNOWN  ") + kRejected));
}

TEST(WatchUSB, EveryCycleReadsOverUSB) {
  Rig rig;
  int cycles = 0;
  rig.h.app.Wait = [&](const base::Context&, std::chrono::nanoseconds) -> base::Result<void> {
    if (++cycles < 2) return base::Ok();
    return base::Fail(base::Error("context canceled"));
  };
  EXPECT_EQ(rig.Run({"watch", "-usb", "sdb"}), 130);
  EXPECT_THAT(rig.sys->sessions, ElementsAre("sdb", "sdb"));
  EXPECT_THAT(rig.out(), HasSubstr("sdb      PLTR TEST SATA               GOOD     31 °C\n"));
}

#ifdef PLATTERLY_BIN

// The built engine inside the QEMU test guest, as root, against QEMU's USB
// adapters under their real kernel drivers (see testing/guest). Disabled
// here; the guest tests registered in this folder's CMakeLists.txt run them
// there, with libusb added to the guest.
namespace guest {

struct Ran {
  int status = -1;
  std::string out, err;
};

// Runs the engine with the arguments, standard input from the null device.
// on_line sees every line of standard output as it arrives, with the
// engine's process id (so that it can pause the engine mid-session).
Ran Engine(const std::vector<std::string>& args,
           const std::function<void(pid_t, const std::string&)>& on_line = {}) {
  Ran r;
  int out_pipe[2], err_pipe[2];
  if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0) return r;
  pid_t pid = fork();
  if (pid < 0) return r;
  if (pid == 0) {
    int null = open("/dev/null", O_RDONLY);
    dup2(null, 0);
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    close(out_pipe[0]);
    close(err_pipe[0]);
    std::vector<char*> argv{const_cast<char*>(PLATTERLY_BIN)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(PLATTERLY_BIN, argv.data());
    _exit(127);
  }
  close(out_pipe[1]);
  close(err_pipe[1]);
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::size_t seen = 0;  // bytes of standard output handed to on_line
  int open_fds = 2;
  while (open_fds > 0) {
    if (poll(fds, 2, -1) < 0) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      char buf[4096];
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n <= 0) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_fds;
        continue;
      }
      (i == 0 ? r.out : r.err).append(buf, static_cast<std::size_t>(n));
    }
    for (std::size_t end; (end = r.out.find('\n', seen)) != std::string::npos; seen = end + 1)
      if (on_line) on_line(pid, r.out.substr(seen, end - seen));
  }
  int st = 0;
  waitpid(pid, &st, 0);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

bool Present(const std::string& disk) {
  return std::filesystem::exists("/sys/block/" + disk);
}

// The disk is back under the kernel's driver: its block device is there
// and reads (an O_DIRECT read of its first 4 KiB). The kernel scans a USB
// disk a moment after its driver is attached again.
::testing::AssertionResult Back(const std::string& disk) {
  std::string last = "its block device never appeared";
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < end) {
    if (Present(disk)) {
      int fd = open(("/dev/" + disk).c_str(), O_RDONLY | O_DIRECT | O_CLOEXEC);
      if (fd >= 0) {
        void* buf = nullptr;
        bool read_ok = posix_memalign(&buf, 4096, 4096) == 0 && pread(fd, buf, 4096, 0) == 4096;
        std::free(buf);
        close(fd);
        if (read_ok) return ::testing::AssertionSuccess();
        last = "it does not read";
      } else {
        last = "/dev/" + disk + " does not open";
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  return ::testing::AssertionFailure() << disk << " is not back: " << last;
}

std::vector<nlohmann::json> EventsOf(const Ran& r) {
  std::vector<nlohmann::json> events;
  std::size_t at = 0;
  while (at < r.out.size()) {
    std::size_t end = r.out.find('\n', at);
    if (end == std::string::npos) end = r.out.size();
    nlohmann::json e = nlohmann::json::parse(r.out.substr(at, end - at), nullptr, false);
    events.push_back(e);
    at = end + 1;
  }
  return events;
}

std::vector<std::string> SessionSteps(const std::string& disk) {
  return {"Ejecting " + disk + " …", "Detaching the Linux driver …", "Reading identify data …",
          "Handing the disk back to Linux …"};
}

// QEMU's usb-storage answers ATA PASS-THROUGH with sense 5/20/00: the
// reading fails at IDENTIFY, in both forms, and the disk comes back.
TEST(DISABLED_USBGuest, StorageRejectsPassThroughAndTheDiskComesBack) {
  ASSERT_TRUE(Back("sdb"));
  Ran term = Engine({"usb", "sdb"});
  EXPECT_EQ(term.status, 1) << term.err;
  std::string steps;
  for (const std::string& s : SessionSteps("sdb")) steps += "  " + s + "\n";
  EXPECT_TRUE(term.err.starts_with(steps)) << term.err;
  EXPECT_TRUE(term.err.ends_with(std::string("\n\nSMART over USB failed: ") + kRejected + "\n"))
      << term.err;
  EXPECT_THAT(term.out, HasSubstr("━━ sdb · QEMU HARDDISK")) << term.out;
  EXPECT_TRUE(Back("sdb"));

  Ran json = Engine({"usb", "--json", "sdb"});
  EXPECT_EQ(json.status, 1) << json.err;
  auto events = EventsOf(json);
  EXPECT_THAT(Steps(events), ElementsAreArray(SessionSteps("sdb"))) << json.out;
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back(), nlohmann::json({{"type", "error"}, {"error", kRejected}})) << json.out;
  EXPECT_EQ(events.size(), 5u) << json.out;
  EXPECT_TRUE(Back("sdb"));

  // check -usb reads the USB disk over USB too: its line carries the error.
  Ran check = Engine({"check", "-usb", "sdb"});
  EXPECT_EQ(check.status, 0) << check.err;
  EXPECT_THAT(check.out, HasSubstr(std::string("UNKNOWN  ") + kRejected)) << check.out;
  EXPECT_TRUE(Back("sdb"));
}

// A UAS-only adapter is refused before anything is touched.
TEST(DISABLED_USBGuestUAS, RefusedBeforeTheDiskIsTouched) {
  const std::string uas = "adapter only supports UAS, not Bulk-Only – not supported yet";
  ASSERT_TRUE(Back("sdb"));
  Ran term = Engine({"usb", "sdb"});
  EXPECT_EQ(term.status, 1);
  EXPECT_TRUE(term.err.ends_with("\n\nSMART over USB failed: " + uas + "\n")) << term.err;
  EXPECT_EQ(term.err.find("Ejecting"), std::string::npos) << term.err;

  Ran json = Engine({"usb", "--json", "sdb"});
  EXPECT_EQ(json.status, 1);
  EXPECT_EQ(json.out, "{\"type\":\"error\",\"error\":\"" + uas + "\"}\n");

  EXPECT_TRUE(Back("sdb"));
  // Still driven by uas: an interface is bound to it.
  bool bound = false;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/sys/bus/usb/drivers/uas", ec))
    bound = bound || e.path().filename().string().find(':') != std::string::npos;
  EXPECT_TRUE(bound);
}

// Two adapters with the same vendor and product IDs: the session takes the
// disk asked for. While the engine holds it (paused right after the driver
// was detached), that disk is gone and its twin is still there.
TEST(DISABLED_USBGuestTwin, TheSessionOpensTheDiskAskedFor) {
  ASSERT_TRUE(Back("sdb"));
  ASSERT_TRUE(Back("sdc"));
  for (const auto& [asked, twin] : {std::pair<std::string, std::string>{"sdc", "sdb"},
                                    std::pair<std::string, std::string>{"sdb", "sdc"}}) {
    bool paused = false, asked_present = true, twin_present = false;
    Ran json = Engine({"usb", "--json", asked}, [&](pid_t pid, const std::string& line) {
      if (paused || line.find("Reading identify data") == std::string::npos) return;
      paused = true;
      kill(pid, SIGSTOP);
      asked_present = Present(asked);
      twin_present = Present(twin);
      kill(pid, SIGCONT);
    });
    EXPECT_EQ(json.status, 1) << asked;
    EXPECT_TRUE(paused) << asked << ":\n" << json.out;
    EXPECT_FALSE(asked_present) << asked << " was not taken over";
    EXPECT_TRUE(twin_present) << twin << " went away while " << asked << " was read";
    auto events = EventsOf(json);
    EXPECT_THAT(Steps(events), ElementsAreArray(SessionSteps(asked))) << json.out;
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back()["error"], kRejected) << json.out;
    EXPECT_TRUE(Back(asked));
    EXPECT_TRUE(Back(twin));
  }
}

}  // namespace guest

#endif

}  // namespace
}  // namespace platterly::cli
