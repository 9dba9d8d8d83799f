// Reading a drive's sectors and an NVMe drive's data through a fake adapter
// that forwards pass-through commands to a simulated drive.
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ata/test_sectors.h"
#include "sat/device.h"
#include "sat/fake_adapter.h"
#include "sat/unsupported.h"

namespace platterly::sat {
namespace {

using namespace testing;
using ::testing::ElementsAre;

// A SATA drive behind an adapter that passes ATA PASS-THROUGH(16) on. Every
// sector it holds is answered; anything else is rejected with sense
// 5/24/00 (invalid field in CDB), as bridges answer unknown log pages.
struct Drive {
  // A sector left empty is answered like a rejected one, so a test can take a sector away by not
  // filling it.
  smart::Bytes identify{}, data{}, thresholds{}, selftest{}, errors{};
  std::map<std::pair<int, int>, smart::Bytes> logs{};  // (log, page) -> sectors
  // Names as passed to give in Respond. Pages in logs are not looked up here; leaving one out of
  // the map rejects it.
  std::vector<std::string> rejected{};                // "identify", "data", ...

  // Plays the drive's side of one command. The CDB carries the ATA registers: byte 14 is the
  // command, byte 4 the feature, and bytes 8, 10 and 12 the low, middle and high LBA. Status 1 is
  // the Bulk-Only code for a failed command, after which the host asks for sense data.
  Answer Respond(const Received& r) const {
    const auto& c = r.cdb;
    // 85h is the opcode of ATA PASS-THROUGH(16). The size check comes first because the code below
    // reads up to byte 14.
    if (c.size() < 16 || c[0] != 0x85) return Answer{.status = 1};
    auto give = [&](const char* name, const smart::Bytes& b) {
      for (const auto& x : rejected)
        if (x == name) return Answer{.status = 1};
      if (b.empty()) return Answer{.status = 1};
      return Answer{.data = b};
    };
    if (c[14] == 0xEC) return give("identify", identify);
    if (c[14] == 0x2F) {
      // READ LOG EXT takes the log address in byte 8 and the page number split over bytes 9 (high)
      // and 10 (low). Log 04h, page 1 arrives as 04h, 00h, 01h and is looked up as {4, 1}.
      auto it = logs.find({c[8], c[9] << 8 | c[10]});
      if (it == logs.end()) return Answer{.status = 1};
      return Answer{.data = it->second};
    }
    // SMART commands share command B0h and must carry the signature 4Fh/C2h in the middle and high
    // LBA. The feature then picks the sector: D0h data, D1h thresholds, D5h a log whose address is
    // in byte 8.
    if (c[14] == 0xB0 && c[10] == 0x4F && c[12] == 0xC2) {
      if (c[4] == 0xD0) return give("data", data);
      if (c[4] == 0xD1) return give("thresholds", thresholds);
      if (c[4] == 0xD5 && c[8] == 0x06) return give("selftest", selftest);
      if (c[4] == 0xD5 && c[8] == 0x01) return give("errors", errors);
    }
    return Answer{.status = 1};
  }
};

// The sectors QEMU's emulated SATA drive returned (testdata/ata).
Drive QemuDrive() {
  auto s = ata::testing::ReadHexSectors(PLATTERLY_TESTDATA "/ata/qemu-sata.raw-sectors.hex.txt");
  // Filled by position, so the order must follow the fields of Drive. The logs map stays empty,
  // and a request for the log directory is therefore rejected.
  return Drive{s["ata_identify"], s["ata_smart_data"], s["ata_smart_thresholds"],
               s["ata_selftest_log"], s["ata_error_log"]};
}

// Changes identify word bits and keeps the integrity word valid.
smart::Bytes WithIdentifyBit(smart::Bytes id, int word, int bit, bool on) {
  // Identify words are stored low byte first: bits 0-7 lie in byte 2 * word, bits 8-15 in the one
  // after. Word 85 bit 0 is bit 0 of byte 170.
  auto& b = id.at(2 * word + bit / 8);
  b = static_cast<std::uint8_t>(on ? b | (1 << (bit % 8)) : b & ~(1 << (bit % 8)));
  // A5h in byte 510 says that byte 511 is a checksum making all 512 bytes add up to 0 modulo 256.
  // If the first 511 sum to 3Ch, it becomes C4h. Without this step a changed bit would end in the
  // checksum error instead of the one a test is after.
  if (id[510] == 0xA5) {
    std::uint8_t sum = 0;
    for (int i = 0; i < 511; ++i) sum = static_cast<std::uint8_t>(sum + id[i]);
    id[511] = static_cast<std::uint8_t>(-sum);
  }
  return id;
}

// What one reading left behind, kept apart from the fake adapter and the device, which are gone
// when the test looks at it.
struct Run {
  Sectors sectors;
  std::optional<base::Error> err;
  std::vector<std::string> progress;
  std::vector<Received> commands;
};

// Runs one complete reading on a fresh fake adapter. The answer callback refers to the caller's
// drive instead of copying it, so the drive must outlive the call. The fixed sense 5/24/00 is the
// one that shows up in the expected error texts.
Run ReadFrom(const Drive& drive, const drivedb::DB& db = drivedb::New("")) {
  FakeAdapter fake;
  fake.answer = [&](const Received& r) { return drive.Respond(r); };
  fake.sense = FixedSense(5, 0x24, 0);
  Device dev(&fake, Interface{.Number = 0, .In = FakeAdapter::kIn, .Out = FakeAdapter::kOut});
  Run run;
  auto [sectors, err] =
      dev.ReadSectors(db, [&](std::string_view m) { run.progress.emplace_back(m); });
  // Taken over even when err is set, since a failed reading still hands back the sectors it got
  // before the failure.
  run.sectors = std::move(sectors);
  run.err = std::move(err);
  run.commands = fake.commands;
  return run;
}

TEST(ReadSectors, ReadsEverySectorOfARealDrive) {
  const auto drive = QemuDrive();
  // Guards against a fixture that did not load: two empty sectors would compare equal below.
  ASSERT_EQ(drive.identify.size(), 512u);
  auto run = ReadFrom(drive);
  ASSERT_FALSE(run.err) << run.err->Message();
  EXPECT_EQ(run.sectors.IdentifyBytes, drive.identify);
  EXPECT_EQ(run.sectors.DataBytes, drive.data);
  EXPECT_EQ(run.sectors.ThresholdBytes, drive.thresholds);
  EXPECT_EQ(run.sectors.SelfTestBytes, drive.selftest);
  EXPECT_EQ(run.sectors.ErrorBytes, drive.errors);
  EXPECT_TRUE(run.sectors.Extra.empty());  // QEMU keeps no general-purpose logs
  EXPECT_THAT(run.progress, ElementsAre("Reading identify data …", "Reading SMART data …",
                                        "Reading device statistics …"));
  // IDENTIFY waits 30 s, and the log directory was asked with READ LOG EXT.
  ASSERT_GE(run.commands.size(), 6u);
  EXPECT_EQ(run.commands[0].cdb[14], 0xEC);
  bool asked_directory = false;
  for (const auto& c : run.commands) asked_directory |= c.cdb[14] == 0x2F && c.cdb[8] == 0;
  EXPECT_TRUE(asked_directory);
}

TEST(ReadSectors, CollectsDeviceStatisticsThroughReadLogExt) {
  auto drive = QemuDrive();
  ata::testing::Sector dir, page0, page1;
  // Word 4 of the log directory holds the page count of log 04h, device statistics.
  dir.Word(4, 8);  // eight device-statistics pages
  // Page 0 lists the supported pages: a count of 2 in byte 8, then the numbers 0 and 1. The
  // directory promises eight pages, but the drive holds just these two.
  page0.LE(0, 1, 2).Byte(2, 0).Byte(8, 2).Byte(9, 0).Byte(10, 1);
  page1.LE(0, 1, 2).Byte(2, 1);
  drive.logs[{0x00, 0}] = dir.b;
  drive.logs[{0x04, 0}] = page0.b;
  drive.logs[{0x04, 1}] = page1.b;
  auto run = ReadFrom(drive);
  ASSERT_FALSE(run.err);
  ASSERT_EQ(run.sectors.Extra.size(), 2u);
  EXPECT_EQ(run.sectors.Extra.at(smart::RawDevStatKey(1)), page1.b);
}

// Each case spoils one thing in a good drive and pins down three results: the error text, the
// sectors that survive, and the last progress message. Identify and SMART data are indispensable,
// so their failure ends the reading; thresholds and logs are not.
TEST(ReadSectors, StopsWhereTheDriveFails) {
  const auto qemu = QemuDrive();
  auto corrupt = qemu.data;
  // Flipping the lowest bit moves the byte sum by one, which is enough to break the checksum over
  // the sector.
  corrupt[0] ^= 1;
  auto bad_thresholds = qemu.thresholds;
  bad_thresholds[5] ^= 1;
  // Integrity word present (A5h) but the sector does not sum to 0.
  smart::Bytes garbled = qemu.identify;
  garbled[510] = 0xA5;
  std::uint8_t sum = 0;
  for (int i = 0; i < 511; ++i) sum = static_cast<std::uint8_t>(sum + garbled[i]);
  // One more than the matching value, so the sector adds up to 1.
  garbled[511] = static_cast<std::uint8_t>(1 - sum);

  struct Case {
    const char* what;
    Drive drive;
    std::string want_error;
    bool want_identify;
    bool want_data;
    std::vector<std::string> want_progress;
  };
  // Works on a copy, which keeps the cases independent of one another.
  auto with = [&](auto change) {
    Drive d = qemu;
    change(d);
    return d;
  };
  // The SMART support and enabled bits are judged from the identify data, so those two failures
  // come before the SMART message is reported.
  const std::vector<std::string> id_only = {"Reading identify data …"};
  const std::vector<std::string> to_data = {"Reading identify data …", "Reading SMART data …"};
  const Case cases[] = {
      {"adapter without ATA PASS-THROUGH", with([](Drive& d) { d.rejected = {"identify"}; }),
       "IDENTIFY failed – the adapter probably does not support ATA PASS-THROUGH: command "
       "rejected by the drive/adapter (Sense 5/24/00)",
       false, false, id_only},
      {"identify integrity word wrong", with([&](Drive& d) { d.identify = garbled; }),
       "identify data: ata: identify data corrupt (checksum)", false, false, id_only},
      {"SMART disabled",
       with([](Drive& d) { d.identify = WithIdentifyBit(d.identify, 85, 0, false); }),
       "SMART is disabled on the drive", true, false, id_only},
      {"SMART not supported",
       with([](Drive& d) { d.identify = WithIdentifyBit(d.identify, 82, 0, false); }),
       "drive does not support SMART", true, false, id_only},
      {"SMART READ DATA rejected", with([](Drive& d) { d.rejected = {"data"}; }),
       "SMART READ DATA: command rejected by the drive/adapter (Sense 5/24/00)", true, false,
       to_data},
      {"SMART data checksum wrong", with([&](Drive& d) { d.data = corrupt; }),
       "SMART data corrupt (checksum)", true, false, to_data},
  };
  for (const auto& c : cases) {
    auto run = ReadFrom(c.drive);
    ASSERT_TRUE(run.err) << c.what;
    EXPECT_EQ(run.err->Message(), c.want_error) << c.what;
    EXPECT_EQ(!run.sectors.IdentifyBytes.empty(), c.want_identify) << c.what;
    // A data sector with a wrong checksum is withheld although the drive delivered it.
    EXPECT_EQ(!run.sectors.DataBytes.empty(), c.want_data) << c.what;
    EXPECT_TRUE(run.sectors.ThresholdBytes.empty()) << c.what;
    EXPECT_EQ(run.progress, c.want_progress) << c.what;
  }

  // Thresholds, logs: left out when unusable, and the reading goes on.
  auto partial = ReadFrom(with([&](Drive& d) {
    d.thresholds = bad_thresholds;
    d.rejected = {"selftest"};
  }));
  ASSERT_FALSE(partial.err);
  EXPECT_TRUE(partial.sectors.ThresholdBytes.empty());
  EXPECT_TRUE(partial.sectors.SelfTestBytes.empty());
  // The error log still arrives, so neither the bad thresholds nor the rejected self-test log
  // ended the reading.
  EXPECT_EQ(partial.sectors.ErrorBytes, qemu.errors);
}

// An NVMe drive behind a Realtek bridge.
struct NVMeDrive {
  // The health log is filled with 11h so that a match cannot come from an empty or zeroed buffer.
  smart::Bytes identify = smart::Bytes(4096, 0), health = smart::Bytes(512, 0x11);
  bool pass_through = true, health_ok = true;

  NVMeDrive() {
    const std::string model = "Samsung SSD 980 1TB";
    std::copy(model.begin(), model.end(), identify.begin() + 24);
  }
  Answer Respond(const Received& r) const {
    const auto& c = r.cdb;
    if (!pass_through || c[0] != 0xE4) return Answer{.status = 1};
    // The length is stored low byte first, so 4096 arrives as 00h 10h. It must equal the length
    // the transport wrapper announced; a mismatch gets status 2, phase error, which sets it apart
    // from a plain rejection.
    const std::uint32_t length = c[1] | c[2] << 8;
    if (length != r.length) return Answer{.status = 2};
    // Byte 3 is the NVMe admin opcode and byte 4 the low byte of command dword 10: 06h/01h asks
    // for the controller identify data, 02h/02h for the health log.
    if (c[3] == 0x06 && c[4] == 0x01) return Answer{.data = identify};
    if (c[3] == 0x02 && c[4] == 0x02 && health_ok) return Answer{.data = health};
    return Answer{.status = 1};
  }
};

TEST(ReadNVMe, ReadsIdentifyAndHealthLog) {
  struct Case {
    const char* what;
    NVMeDrive drive;
    std::string want_error;
    bool want_identify, want_health;
  };
  NVMeDrive ok, closed, blank, no_health;
  closed.pass_through = false;
  // Clears the 40 bytes of the model field. The drive still answers IDENTIFY successfully, so the
  // content alone has to give it away.
  std::fill(blank.identify.begin() + 24, blank.identify.begin() + 64, 0);
  blank.identify[23] = 'x';  // next to the model field, not in it
  blank.identify[64] = 'x';
  no_health.health_ok = false;
  const Case cases[] = {
      {"Realtek bridge", ok, "", true, true},
      {"adapter without the vendor command", closed,
       "NVMe IDENTIFY failed – the adapter probably does not support Realtek's NVMe pass-through: "
       "command rejected by the drive/adapter (Sense 5/20/00)",
       false, false},
      {"identify without a model", blank,
       "NVMe IDENTIFY returned no model – the adapter does not pass NVMe commands through", false,
       false},
      {"health log rejected", no_health,
       "NVMe health log: command rejected by the drive/adapter (Sense 5/20/00)", true, false},
  };
  for (const auto& c : cases) {
    FakeAdapter fake;
    fake.answer = [&](const Received& r) { return c.drive.Respond(r); };
    fake.sense = FixedSense(5, 0x20, 0);
    Device dev(&fake, Interface{.Number = 0, .In = FakeAdapter::kIn, .Out = FakeAdapter::kOut});
    std::vector<std::string> progress;
    auto [data, err] = dev.ReadNVMe([&](std::string_view m) { progress.emplace_back(m); });
    EXPECT_EQ(err ? err->Message() : "", c.want_error) << c.what;
    EXPECT_EQ(data.Identify == c.drive.identify, c.want_identify) << c.what;
    EXPECT_EQ(data.Health == c.drive.health, c.want_health) << c.what;
    // The health message is reported before its command is sent, so both messages are expected
    // even where the health log is rejected.
    if (c.want_identify) {
      EXPECT_THAT(progress, ElementsAre("Reading identify data …", "Reading the health log …"))
          << c.what;
    }
  }
}

TEST(Unsupported, NamesBridgesThatCannotPassSMART) {
  // Two made-up bridges of one vendor, told apart by product ID: "-d snt" marks the NVMe one, "-d
  // sat" the SATA one. The first has no name between its separators, so the expected text falls
  // back to the IDs, 1234:5678.
  const auto db = drivedb::New(
      "{ \"USB: ; \", \"0x1234:0x5678\", \"\", \"\", \"-d snt\" },\n"
      "{ \"USB: Box; Bridge\", \"0x1234:0x0001\", \"\", \"\", \"-d sat\" },\n");
  auto usb = [](std::uint16_t v, std::uint16_t p) { return disk::USB{.VendorID = v, .ProductID = p}; };
  struct Case {
    const char* what;
    std::optional<disk::USB> usb;
    std::string want;
  };
  // The RTL9210 gets no refusal although it is an NVMe bridge, because ReadNVMe speaks Realtek's
  // pass-through. An unknown bridge gets none either: lacking an entry is no ground for turning it
  // away.
  const Case cases[] = {
      {"no USB identity", std::nullopt, "not a USB disk"},
      {"Realtek RTL9211 (snt)", usb(0x0bda, 0x9211),
       "USB-to-NVMe adapter (Realtek RTL9211) – SMART over USB is not supported for these yet"},
      {"JMicron JMS583", usb(0x152d, 0x0583),
       "USB-to-NVMe adapter (JMicron JMS583) – SMART over USB is not supported for these yet"},
      {"unnamed NVMe bridge", usb(0x1234, 0x5678),
       "USB-to-NVMe adapter (1234:5678) – SMART over USB is not supported for these yet"},
      {"Realtek RTL9210 (sntrealtek)", usb(0x0bda, 0x9210), ""},
      {"SATA bridge", usb(0x1234, 0x0001), ""},
      {"unknown bridge", usb(0x46f4, 0x0001), ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Unsupported(c.usb, db), c.want) << c.what;
}

}  // namespace
}  // namespace platterly::sat
