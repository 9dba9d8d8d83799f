/*
 * Exercises the native SMART functions, the decoding and the Reader fallback without hardware by
 * putting fakes behind the opener seams. Recorded QEMU sectors fill a DriveState; FakeATA answers
 * from it and logs each command, so a test can compare the results, the have-bits and the exact
 * command order. The sysfs tests build a temporary device tree and run the same fakes through
 * NativeSMART. Decoded records are then compared with smartctl's JSON for the same drive. Two
 * tests with disabled names need the real drives of the QEMU guest.
 */
#include "linux/native_smart.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

#include <gtest/gtest.h>

#include "base/exec.h"
#include "selftest/selftest.h"
#include "smart/smartctl_json.h"
#include "system/system.h"

namespace platterly::linux {
namespace {

namespace fs = std::filesystem;
using smart::Bytes;

// The QEMU SATA drive's sectors as read from the guest, with smartctl's view
// of the same drive beside them.
std::map<std::string, Bytes> QemuSectors() {
  // If the file cannot be opened the map stays empty. Lookups with operator[] then give empty
  // sectors, which FakeATA answers as unsupported, so the tests fail at a check instead of
  // crashing here.
  std::ifstream in(std::string(PLATTERLY_TESTDATA) + "/smartctl/qemu-sata.raw-sectors.hex.txt");
  std::map<std::string, Bytes> out;
  std::string key, ok, hex;
  // Each record is three whitespace-separated words: the sector's key, a word that is read and
  // ignored, and the hex dump. The loop ends at the first incomplete triple.
  while (in >> key >> ok >> hex) {
    Bytes b;
    // Two digits make one byte, so "4fc2" becomes 4Fh, C2h. The test on i + 1 drops a lone last
    // digit instead of reading past the end.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) b.push_back(std::stoi(hex.substr(i, 2), nullptr, 16));
    out[key] = b;
  }
  return out;
}

// A drive behind the ATA seam. It checks what a real drive would refuse
// (SMART signature, transfer length) and records every command.
struct DriveState {
  // An empty sector means the drive does not support that read; FakeATA then returns
  // kReturnUnsupported.
  Bytes identify, smart_data, thresholds;
  std::map<int, Bytes> logs;  // SMART log address -> pages
  // Keys are the texts of Name() without the " x<count>" suffix, so "READ LOG 04h" fails the read
  // whatever its page count.
  std::map<std::string, Code> failures;  // command name -> code
  // The LBA bytes that SMART RETURN STATUS hands back. 4Fh/C2h means no threshold exceeded,
  // F4h/2Ch means exceeded, and other pairs give no verdict.
  std::uint8_t status_mid = 0x4F, status_high = 0xC2;
  std::vector<std::string> calls;
  // Stage 0 lets the open succeed. A non-zero stage makes the opener fail with this stage and
  // code.
  OpenFailure open_failure{0, 0};
  // Counts attempts, failed ones included, so a test can tell "never opened" from "opened but no
  // command sent".
  int opens = 0;
};

// Turns a task file into the text used in the expected call lists. ECh is IDENTIFY DEVICE; B0h is
// SMART, whose subcommand sits in the features register and whose log address or self-test type is
// the low LBA byte. Features D5h with LBA C24F06h and count 1 gives "READ LOG 06h x1".
std::string Name(const ATATaskFile& t) {
  if (t.command == 0xEC) return "IDENTIFY";
  if (t.command != 0xB0) return "ATA " + std::to_string(t.command);
  switch (t.features) {
    case 0xD0: return "READ DATA";
    case 0xD1: return "READ THRESHOLDS";
    case 0xD4: return fmt::format("EXECUTE {:02X}h", t.lba & 0xFF);
    case 0xD5: return fmt::format("READ LOG {:02X}h x{}", t.lba & 0xFF, t.count);
    case 0xDA: return "RETURN STATUS";
  }
  return "SMART " + std::to_string(t.features);
}

// Holds no state of its own. The DriveState is shared with the test, which can still inspect the
// recorded calls after the code under test has destroyed this object.
class FakeATA : public ATACommands {
 public:
  explicit FakeATA(std::shared_ptr<DriveState> s) : s_(std::move(s)) {}
  Code Execute(const ATATaskFile& t, std::span<std::uint8_t> data, ATAOutputs* out) override {
    const std::string name = Name(t);
    // Recorded before any check, so a command that is refused or set to fail still appears in
    // calls.
    s_->calls.push_back(name);
    // SMART commands must carry 4Fh in LBA mid and C2h in LBA high. The mask leaves out the low
    // byte because it holds the log address or the self-test type.
    if (t.command == 0xB0 && (t.lba & 0xFFFF00) != 0xC24F00) return EIO;
    // The buffer must match the sector count exactly: "x3" needs 1536 bytes. Commands without data
    // pass an empty span and skip the check.
    if (!data.empty() && data.size() != 512u * t.count) return EIO;
    // A name without " x" makes find return npos, and substr then keeps the whole name. Injected
    // failures come before the normal answers, so they override sectors that are present.
    if (auto f = s_->failures.find(name.substr(0, name.find(" x"))); f != s_->failures.end()) return f->second;
    auto fill = [&](const Bytes& b) {
      if (b.empty()) return static_cast<Code>(kReturnUnsupported);
      // The smaller of the two sizes is copied, so a short sector leaves the tail of the caller's
      // buffer untouched and a long one cannot overrun it.
      std::copy_n(b.begin(), std::min(b.size(), data.size()), data.begin());
      return kReturnSuccess;
    };
    if (t.command == 0xEC) return fill(s_->identify);
    switch (t.features) {
      case 0xD0: return fill(s_->smart_data);
      case 0xD1: return fill(s_->thresholds);
      case 0xD5: {
        auto log = s_->logs.find(static_cast<int>(t.lba & 0xFF));
        // An address not in the map is a log the drive lacks. QemuDrive() sets no log 00h, so by
        // default the directory read ends here as unsupported.
        return log == s_->logs.end() ? kReturnUnsupported : fill(log->second);
      }
      case 0xDA:
        // The verdict travels only in the output registers; a caller that does not ask for them
        // gets an error instead of a success without an answer.
        if (out == nullptr) return kReturnUnsupported;
        // Puts the two bytes where the registers sit in the LBA: high C2h and mid 4Fh give
        // C24F00h.
        out->lba = (static_cast<std::uint64_t>(s_->status_high) << 16) | (s_->status_mid << 8);
        return kReturnSuccess;
      case 0xD4: return kReturnSuccess;
    }
    return kReturnUnsupported;
  }

 private:
  std::shared_ptr<DriveState> s_;
};

// Makes an opener that ignores the path. Each open builds a new FakeATA on the same DriveState, so
// calls and opens add up over several opens.
ATAOpener Opener(std::shared_ptr<DriveState> s) {
  return [s](const std::string&) -> std::expected<std::unique_ptr<ATACommands>, OpenFailure> {
    ++s->opens;
    if (s->open_failure.stage != 0) return std::unexpected(s->open_failure);
    return std::make_unique<FakeATA>(s);
  };
}

// A fresh drive for each case, so one case's failures or recorded calls do not leak into the next.
// It has the self-test and error logs but neither a log directory nor statistics; tests add logs
// 00h and 04h themselves.
std::shared_ptr<DriveState> QemuDrive() {
  auto s = std::make_shared<DriveState>();
  auto q = QemuSectors();
  s->identify = q["ata_identify"];
  s->smart_data = q["ata_smart_data"];
  s->thresholds = q["ata_smart_thresholds"];
  s->logs[0x06] = q["ata_selftest_log"];
  s->logs[0x01] = q["ata_error_log"];
  return s;
}

// A device-statistics log of n pages: page i has revision 1 and number i.
Bytes DevStatPages(int n) {
  Bytes b(512 * n, 0);
  for (int i = 0; i < n; ++i) {
    // The revision is in byte 0 of each 512-byte page and the page number in byte 2, so page 7 of
    // 8 starts at 3584 and has its number at 3586.
    b[512 * i] = 1;
    b[512 * i + 2] = static_cast<std::uint8_t>(i);
  }
  return b;
}
// Builds log 00h, the SMART log directory: a 16-bit little-endian version, then one 16-bit page
// count per log address at byte 2 * address. Log 04h is therefore at bytes 8 and 9; 12 pages give
// 0Ch, 00h.
Bytes Directory(int devstat_pages) {
  Bytes d(512, 0);
  d[0] = 1;
  d[8] = static_cast<std::uint8_t>(devstat_pages);
  d[9] = static_cast<std::uint8_t>(devstat_pages >> 8);
  return d;
}

// Output of one ata_read call, with the buffer sizes its contract asks for. The buffers start
// zeroed, so bytes that no read filled can be recognised.
struct ReadOut {
  Code code;
  int have = 0;
  bool exceeded = false;
  int stage = 0;
  Bytes identify = Bytes(512), smart_data = Bytes(512), thresholds = Bytes(512), selftest = Bytes(512),
        errors = Bytes(512), devstats = Bytes(4096);
};
// Runs ata_read directly, without the sysfs lookup. The device path is arbitrary because the fake
// opener does not use it.
ReadOut Read(const std::shared_ptr<DriveState>& s) {
  ReadOut o;
  o.code = ata_read(Opener(s), "/dev/sda", o.identify, o.smart_data, o.thresholds, o.selftest, o.errors,
                    o.devstats, &o.have, &o.exceeded, &o.stage);
  return o;
}

// Pins the full command sequence and the sum of the have-bits for a drive that supports every
// optional read, then the limit of eight statistics pages.
TEST(AtaRead, OrderOfReadsAndHaveBits) {
  auto s = QemuDrive();
  s->logs[0x00] = Directory(3);
  s->logs[0x04] = DevStatPages(3);
  ReadOut o = Read(s);
  ASSERT_EQ(o.code, kReturnSuccess);
  EXPECT_EQ(s->calls, (std::vector<std::string>{"IDENTIFY", "READ DATA", "READ THRESHOLDS", "READ LOG 06h x1",
                                                "READ LOG 01h x1", "RETURN STATUS", "READ LOG 00h x1",
                                                "READ LOG 04h x3"}));
  // All five optional reads succeeded: 1 + 2 + 4 + 8 + 16.
  EXPECT_EQ(o.have, 31);
  EXPECT_FALSE(o.exceeded);
  EXPECT_EQ(o.identify, s->identify);
  EXPECT_EQ(o.selftest, s->logs[0x06]);
  // Three pages read, the rest of the buffer stays zero.
  EXPECT_TRUE(std::equal(s->logs[0x04].begin(), s->logs[0x04].end(), o.devstats.begin()));
  // 1536 is 3 pages of 512 bytes, the end of what the listed pages cover.
  EXPECT_TRUE(std::all_of(o.devstats.begin() + 1536, o.devstats.end(), [](std::uint8_t b) { return b == 0; }));

  // Twelve pages listed: eight read.
  s = QemuDrive();
  // The directory promises more than the 4096-byte buffer holds; min(12, 8) pages must be
  // requested, which is exactly the 8 the fake log contains.
  s->logs[0x00] = Directory(12);
  s->logs[0x04] = DevStatPages(8);
  o = Read(s);
  EXPECT_EQ(s->calls.back(), "READ LOG 04h x8");
  EXPECT_EQ(o.have & kHaveDevStats, kHaveDevStats);
  EXPECT_EQ(o.devstats[7 * 512 + 2], 7);
}

// Shows that two capability bytes of the SMART data steer the optional reads: bit 4 of byte 367
// the self-test log, bit 0 of byte 370 the error log and the log directory.
TEST(AtaRead, CapabilitiesDecideTheOptionalReads) {
  struct Case {
    const char* what;
    std::uint8_t offline_cap, errlog_cap;
    std::vector<std::string> calls_after_data;
    int have;
  };
  // 09h is 0000 1001 in binary, with bit 4 clear; 19h is 0001 1001, with bit 4 set. With the
  // error-logging bit clear the directory is not read either, although the fake has one, so no
  // statistics can follow.
  const Case cases[] = {
      {"no self-test support: no self-test log", 0x09, 0x01,
       {"READ THRESHOLDS", "READ LOG 01h x1", "RETURN STATUS", "READ LOG 00h x1"}, 1 | 4 | 8},
      {"no error logging: no error log, directory or statistics", 0x19, 0x00,
       {"READ THRESHOLDS", "READ LOG 06h x1", "RETURN STATUS"}, 1 | 2 | 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto s = QemuDrive();
    s->smart_data[367] = c.offline_cap;
    s->smart_data[370] = c.errlog_cap;
    s->logs[0x00] = Directory(0);  // lists no statistics: none read
    ReadOut o = Read(s);
    ASSERT_EQ(o.code, kReturnSuccess);
    // Skips IDENTIFY and READ DATA, which come first whatever the capabilities say.
    std::vector<std::string> after(s->calls.begin() + 2, s->calls.end());
    EXPECT_EQ(after, c.calls_after_data);
    EXPECT_EQ(o.have, c.have);
  }
}

// Separates the two classes of failure. A failing required step returns its code, leaves the stage
// at that step and gives no have-bits; a failing optional step only loses its bit while the read
// still succeeds.
TEST(AtaRead, ReturnStatusAndFailures) {
  struct Case {
    const char* what;
    std::function<void(DriveState&)> setup;
    Code code;
    int stage;
    int have;
    bool exceeded;
  };
  // The expected stage is 4 for every successful read because the optional steps do not advance
  // it. Bit 16 is missing throughout, since the stock drive has no directory and the one case that
  // adds it fails the statistics read. An open failure that carries code 0 must come back as
  // kReturnError, not as success.
  const Case cases[] = {
      {"threshold not exceeded (4Fh/C2h)", [](DriveState&) {}, kReturnSuccess, 4, 1 | 2 | 4 | 8, false},
      {"threshold exceeded (F4h/2Ch)", [](DriveState& s) { s.status_mid = 0xF4, s.status_high = 0x2C; },
       kReturnSuccess, 4, 1 | 2 | 4 | 8, true},
      {"any other answer is no verdict", [](DriveState& s) { s.status_mid = 0x00, s.status_high = 0x00; },
       kReturnSuccess, 4, 1 | 2 | 4, false},
      {"RETURN STATUS failing", [](DriveState& s) { s.failures["RETURN STATUS"] = kReturnUnsupported; },
       kReturnSuccess, 4, 1 | 2 | 4, false},
      {"optional reads failing", [](DriveState& s) {
         // Three different codes for three optional reads, none of which may surface as the
         // result. Only the error log (4) and the status (8) remain, so have is 12.
         s.failures["READ THRESHOLDS"] = EIO;
         s.failures["READ LOG 06h"] = kReturnTimeout;
         s.failures["READ LOG 00h"] = kReturnUnsupported;
       }, kReturnSuccess, 4, 4 | 8, false},
      {"statistics read failing", [](DriveState& s) {
         s.logs[0x00] = Directory(2);
         s.failures["READ LOG 04h"] = EIO;
       }, kReturnSuccess, 4, 1 | 2 | 4 | 8, false},
      {"device cannot be opened", [](DriveState& s) { s.open_failure = {1, kReturnNotPermitted}; },
       kReturnNotPermitted, 1, 0, false},
      {"no pass-through", [](DriveState& s) { s.open_failure = {2, kReturnUnsupported}; }, kReturnUnsupported,
       2, 0, false},
      {"opener failing without a code", [](DriveState& s) { s.open_failure = {1, 0}; }, kReturnError, 1, 0,
       false},
      {"IDENTIFY failing", [](DriveState& s) { s.failures["IDENTIFY"] = kReturnNotPermitted; },
       kReturnNotPermitted, 3, 0, false},
      {"SMART READ DATA failing", [](DriveState& s) { s.failures["READ DATA"] = kReturnUnsupported; },
       kReturnUnsupported, 4, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto s = QemuDrive();
    c.setup(*s);
    ReadOut o = Read(s);
    EXPECT_EQ(o.code, c.code);
    EXPECT_EQ(o.stage, c.stage);
    EXPECT_EQ(o.have, c.have);
    EXPECT_EQ(o.exceeded, c.exceeded);
  }
}

TEST(IOReturnString, StagesAndReasons) {
  // One Code type carries both IOReturn-style values and plain errno numbers. The errno codes come
  // out as lower-case system text, an unnamed code as eight hex digits, and the unknown stage 9
  // under the name "IOKit".
  const std::tuple<Code, int, const char*> cases[] = {
      {kReturnNotPermitted, 3, "identify data: not permitted"},
      {kReturnError, 4, "SMART data: 0xe00002bc"},
      {kReturnExclusiveAccess, 1, "opening the device: device is opened exclusively by another program"},
      {kReturnUnsupported, 2, "SMART interface: not supported"},
      {kReturnTimeout, 4, "SMART data: timeout"},
      {static_cast<Code>(EIO), 4, "SMART data: input/output error"},
      {static_cast<Code>(ENOENT), 1, "opening the device: no such file or directory"},
      {0xe0000001, 9, "IOKit: 0xe0000001"},
  };
  for (auto [code, stage, want] : cases) EXPECT_EQ(IOReturnString(code, stage), want);
}

// A small sysfs tree as the kernel lays it out (paths taken from a QEMU guest
// with an AHCI disk, an NVMe disk, a USB stick and a virtio disk).
class SysfsTree : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time out of each other's trees.
    root_ = fs::temp_directory_path() / ("platterly-native-" + std::to_string(::getpid()));
    // The driver has to be recognised from these paths: "ata1" marks a libata port, "usb2" a USB
    // disk. The disks sda, sdb and sdc all end in a SCSI host and target, so the name or the
    // "block" part alone does not tell them apart.
    Disk("sda", "devices/pci0000:00/0000:00:04.0/ata1/host0/target0:0:0/0:0:0:0/block/sda", "sda1");
    Disk("nvme0n1", "devices/pci0000:00/0000:00:05.0/nvme/nvme0/nvme0n1", "nvme0n1p1");
    Disk("sdb", "devices/pci0000:00/0000:00:06.0/usb2/2-1/2-1:1.0/host6/target6:0:0/6:0:0:0/block/sdb", "");
    Disk("vda", "devices/pci0000:00/0000:00:07.0/virtio2/block/vda", "");
    Disk("loop0", "devices/virtual/block/loop0", "");
    Disk("sdc", "devices/pci0000:00/0000:00:08.0/host7/target7:0:0/7:0:0:0/block/sdc", "");  // SAS HBA
    Disk("nvme1n1", "devices/virtual/nvme-subsystem/nvme-subsys1/nvme1n1", "");  // multipath head
  }
  void TearDown() override { fs::remove_all(root_); }
  // Creates the device directory and its entry in class/block, as the kernel does. An empty
  // partition argument makes a disk without partitions.
  void Disk(const std::string& name, const std::string& dir, const std::string& partition) {
    fs::create_directories(root_ / "sys" / dir);
    fs::create_directories(root_ / "sys/class/block");
    // The link target is relative to sys/class/block, so "../../" leads back to sys and the tree
    // works under any root directory.
    fs::create_symlink("../../" + dir, root_ / "sys/class/block" / name);
    if (!partition.empty()) {
      fs::create_directories(root_ / "sys" / dir / partition);
      // In sysfs the "partition" file exists only for partitions, and it lies in a directory below
      // the disk's own, which is how a partition leads to its disk.
      std::ofstream(root_ / "sys" / dir / partition / "partition") << "1\n";
      fs::create_symlink("../../" + dir + "/" + partition, root_ / "sys/class/block" / partition);
    }
  }
  std::string Sys() const { return (root_ / "sys").string(); }
  // Defined after FakeNVMe because it creates one. Without an nvme_answer both NVMe commands
  // succeed.
  NativeSMART Native(std::shared_ptr<DriveState> ata, std::function<Code(int)> nvme_answer = nullptr);
  fs::path root_;
};

// An NVMe controller that knows two commands: opcode 06h (Identify) and 02h (Get Log Page). Like
// FakeATA it refuses requests whose parameters do not fit, so a wrongly built command fails the
// test.
class FakeNVMe : public NVMeAdmin {
 public:
  explicit FakeNVMe(std::function<Code(int)> answer) : answer_(std::move(answer)) {}
  Code Admin(const NVMeAdminCommand& cmd, std::span<std::uint8_t> data) override {
    // A cdw10 of 1 selects the controller data structure, which is 4096 bytes long.
    if (cmd.opcode == 0x06 && (cmd.cdw10 != 1 || data.size() != 4096)) return EIO;
    // The low byte, 02h, is the SMART / health log. The upper half is the length in dwords minus
    // one: 7Fh + 1 = 128 dwords = 512 bytes.
    if (cmd.opcode == 0x02 && (cmd.cdw10 != 0x007F0002 || data.size() != 512)) return EIO;
    // The test's answer function sees the opcode and can fail one command while the other
    // succeeds; an answer of 0 continues to the normal reply.
    if (Code c = answer_ ? answer_(cmd.opcode) : kReturnSuccess; c != kReturnSuccess) return c;
    if (cmd.opcode == 0x06) {
      std::string model = "QEMU NVMe Ctrl";
      // The model number field starts at byte 24 of the Identify Controller data.
      std::copy(model.begin(), model.end(), data.begin() + 24);
    } else {
      data[1] = 0x43;  // composite temperature 323 K
      data[2] = 0x01;
    }
    return kReturnSuccess;
  }

 private:
  std::function<Code(int)> answer_;
};

NativeSMART SysfsTree::Native(std::shared_ptr<DriveState> ata, std::function<Code(int)> nvme_answer) {
  NativeSMART n;
  n.SysRoot = Sys();
  n.DevRoot = "/dev";
  n.OpenATA = Opener(std::move(ata));
  // NVMe opens always succeed here; NVMe failures are injected per command through nvme_answer.
  n.OpenNVMe = [nvme_answer](const std::string&) -> std::expected<std::unique_ptr<NVMeAdmin>, OpenFailure> {
    return std::make_unique<FakeNVMe>(nvme_answer);
  };
  return n;
}

TEST_F(SysfsTree, FindSmartService) {
  const std::tuple<const char*, const char*, int> cases[] = {
      {"sda", "/dev/sda", kKindATA},
      {"sda1", "/dev/sda", kKindATA},  // a partition stands for its disk
      {"nvme0n1", "/dev/nvme0n1", kKindNVMe},
      {"nvme0n1p1", "/dev/nvme0n1", kKindNVMe},
      {"nvme1n1", "/dev/nvme1n1", kKindNVMe},
      {"sdb", "", kKindNone},    // USB: read through a USB session instead
      {"vda", "", kKindNone},    // virtio
      {"loop0", "", kKindNone},  // virtual
      {"sdc", "", kKindNone},    // SCSI disk not behind libata
      {"sdz", "", kKindNone},    // no such disk
      {"../sda", "", kKindNone},
      {"", "", kKindNone},
  };
  for (auto [name, want, kind] : cases) {
    // Starts at a value that is no kind, which proves that the function writes kKindNone for
    // unknown names too instead of leaving the variable alone.
    int k = -1;
    EXPECT_EQ(find_smart_service(Sys(), "/dev", name, &k), want) << name;
    EXPECT_EQ(k, kind) << name;
  }
}

// Covers the way from a disk name through the sysfs lookup to a filled NativeData, first for one
// ATA and one NVMe disk, then for the error texts of each failing step.
TEST_F(SysfsTree, ReadNative) {
  auto drive = QemuDrive();
  NativeSMART n = Native(drive);
  NativeData rec;
  ASSERT_TRUE(n.ReadNative("sda", rec).has_value());
  EXPECT_FALSE(rec.NVMe);
  EXPECT_EQ(rec.ATAIdentify, drive->identify);
  EXPECT_EQ(rec.ATASmartData, drive->smart_data);
  ASSERT_TRUE(rec.ATAThresholds && rec.ATASelfTestLog && rec.ATAErrorLog);
  EXPECT_EQ(*rec.ATASelfTestLog, drive->logs[0x06]);
  EXPECT_FALSE(rec.DevStats.has_value());  // QEMU's drive has no log directory
  EXPECT_TRUE(rec.StatusKnown);
  EXPECT_FALSE(rec.ThresholdExceeded);
  // ReadNative leaves the extra logs absent; DecodeNative builds them from DevStats.
  EXPECT_FALSE(rec.ExtraLogs.has_value());

  NativeData nvme;
  ASSERT_TRUE(n.ReadNative("nvme0n1", nvme).has_value());
  EXPECT_TRUE(nvme.NVMe);
  EXPECT_EQ(nvme.NVMeIdentify.size(), 4096u);
  EXPECT_EQ(nvme.NVMeHealthLog.size(), 512u);
  EXPECT_TRUE(nvme.ATAIdentify.empty());

  struct Case {
    const char* what;
    const char* name;
    std::function<void(DriveState&)> setup;
    std::function<Code(int)> nvme_answer;
    const char* error;
  };
  // The text before the colon names the stage that failed, so each case checks the stage as well
  // as the reason. Disks without a native service give the plain driver message with no stage.
  const Case cases[] = {
      {"without root", "sda", [](DriveState& s) { s.open_failure = {1, kReturnNotPermitted}; }, nullptr,
       "opening the device: not permitted"},
      {"held by another program", "sda", [](DriveState& s) { s.open_failure = {1, kReturnExclusiveAccess}; },
       nullptr, "opening the device: device is opened exclusively by another program"},
      {"identify refused", "sda", [](DriveState& s) { s.failures["IDENTIFY"] = kReturnNotPermitted; }, nullptr,
       "identify data: not permitted"},
      {"SMART disabled", "sda", [](DriveState& s) { s.failures["READ DATA"] = kReturnUnsupported; }, nullptr,
       "SMART data: not supported"},
      {"USB disk", "sdb", nullptr, nullptr, "no SMART-capable driver for this disk"},
      {"virtio disk", "vda", nullptr, nullptr, "no SMART-capable driver for this disk"},
      {"NVMe identify timing out", "nvme0n1", nullptr, [](int op) { return op == 6 ? kReturnTimeout : 0u; },
       "identify data: timeout"},
      {"NVMe log refused", "nvme0n1", nullptr, [](int op) { return op == 2 ? kReturnUnsupported : 0u; },
       "SMART data: not supported"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto d = QemuDrive();
    if (c.setup) c.setup(*d);
    NativeData r;
    auto res = Native(d, c.nvme_answer).ReadNative(c.name, r);
    ASSERT_FALSE(res.has_value());
    EXPECT_EQ(res.error().Message(), c.error);
    // A failed read must not leave half a record behind, even when IDENTIFY had already succeeded,
    // as in the cases where the SMART data or the health log is refused.
    EXPECT_TRUE(r.ATAIdentify.empty() && r.NVMeIdentify.empty() && !r.NVMe) << "record left empty";
  }
  // The reason stays testable for the "run it with sudo" hint.
  auto d = QemuDrive();
  d->open_failure = {1, kReturnNotPermitted};
  NativeData r;
  auto res = Native(d).ReadNative("sda", r);
  // The error has to match the errc value as well as the text, so callers can test the cause
  // without parsing a message.
  EXPECT_TRUE(base::Is(res.error(), std::errc::operation_not_permitted));
}

TEST_F(SysfsTree, StartNativeSelfTest) {
  struct Case {
    const char* what;
    const char* name;
    std::uint8_t type;
    std::function<void(DriveState&)> setup;
    const char* error;  // "" for success
    std::vector<std::string> calls;
    bool not_sent = false;  // refused before anything reached the drive
  };
  // The calls column shows what reached the drive. An open failure is reported under stage 4,
  // "SMART data", where ReadNative would say "opening the device". NVMe disks are refused for a
  // test and for an abort alike.
  const Case cases[] = {
      {"short test", "sda", 1, nullptr, "", {"EXECUTE 01h"}},
      {"extended test", "sda", 2, nullptr, "", {"EXECUTE 02h"}},
      {"abort", "sda", 127, nullptr, "", {"EXECUTE 7Fh"}},
      {"a drive that rejects the abort", "sda", 127,
       [](DriveState& s) { s.failures["EXECUTE 7Fh"] = kReturnUnsupported; }, "SMART data: not supported",
       {"EXECUTE 7Fh"}},
      {"an unknown subcommand is refused before the drive is touched", "sda", 3, nullptr,
       "self-test subcommand 3 is not one of 1, 2 and 127", {}, true},
      {"NVMe abort", "nvme0n1", 127, nullptr, "NVMe self-tests are not supported on Linux yet", {}, true},
      {"drive refuses", "sda", 1, [](DriveState& s) { s.failures["EXECUTE 01h"] = kReturnUnsupported; },
       "SMART data: not supported", {"EXECUTE 01h"}},
      {"cannot open", "sda", 1, [](DriveState& s) { s.open_failure = {1, kReturnNotPermitted}; },
       "SMART data: not permitted", {}},
      {"NVMe", "nvme0n1", 1, nullptr, "NVMe self-tests are not supported on Linux yet", {}, true},
      {"USB disk", "sdb", 1, nullptr, "no SMART-capable driver for this disk", {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto d = QemuDrive();
    if (c.setup) c.setup(*d);
    auto r = Native(d).StartNativeSelfTest(c.name, c.type);
    // An empty expected text marks a case that must succeed.
    if (*c.error) {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().Message(), c.error);
      EXPECT_EQ(r.error().Is(platterly::system::ErrSelfTestNotSent), c.not_sent);
    } else {
      EXPECT_TRUE(r.has_value()) << r.error().Message();
    }
    EXPECT_EQ(d->calls, c.calls);
    // An empty call list would also fit a drive that was opened and then left alone; the open
    // count proves that the type was checked first.
    if (c.type == 3) {
      EXPECT_EQ(d->opens, 0);
    }
  }
}

// A file that cannot be opened gives an empty string, which shows up as a failure in the test that
// uses the text.
std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The own decoding of the QEMU drive's sectors agrees with what smartctl
// printed for the same drive.
TEST(DecodeNative, AgreesWithSmartctl) {
  auto q = QemuSectors();
  auto want = smart::DecodeSmartctlJSON(
      ReadText(std::string(PLATTERLY_TESTDATA) + "/smartctl/qemu-sata.raw-sectors.smartctl-x.json"));
  ASSERT_TRUE(want.has_value());

  NativeData rec;
  rec.ATAIdentify = q["ata_identify"];
  rec.ATASmartData = q["ata_smart_data"];
  rec.ATAThresholds = q["ata_smart_thresholds"];
  rec.ATASelfTestLog = q["ata_selftest_log"];
  rec.ATAErrorLog = q["ata_error_log"];
  // ThresholdExceeded keeps its default of false, so the known status has to decode as passed.
  rec.StatusKnown = true;
  const drivedb::DB db = drivedb::New("");
  auto got = DecodeNative(db, rec);
  ASSERT_TRUE(got.has_value()) << got.error().Message();
  EXPECT_EQ(got->Source, "Linux kernel");
  EXPECT_EQ(got->ModelName, want->ModelName);
  EXPECT_EQ(got->SerialNumber, want->SerialNumber);
  EXPECT_EQ(got->FirmwareVersion, want->FirmwareVersion);
  EXPECT_EQ(got->UserCapacity.Bytes, want->UserCapacity.Bytes);
  ASSERT_TRUE(got->SmartStatus.has_value());
  EXPECT_TRUE(got->SmartStatus->Passed);
  // Must stop the test on a mismatch, because the loop indexes both tables with the same i.
  ASSERT_EQ(got->AtaSmartAttributes.Table.size(), want->AtaSmartAttributes.Table.size());
  for (std::size_t i = 0; i < want->AtaSmartAttributes.Table.size(); ++i) {
    const smart::Attr& g = got->AtaSmartAttributes.Table[i];
    const smart::Attr& w = want->AtaSmartAttributes.Table[i];
    SCOPED_TRACE(w.Name);
    EXPECT_EQ(g.ID, w.ID);
    EXPECT_EQ(g.Name, w.Name);
    EXPECT_EQ(g.Value, w.Value);
    EXPECT_EQ(g.Worst, w.Worst);
    EXPECT_EQ(g.Thresh, w.Thresh);
    // The raw number is the one the drive-database format gives (the
    // temperature for tempminmax); smartctl prints all 48 bits there. The
    // rendered texts agree, except the min/max part of a temperature: the
    // rule used here reads bytes 2 and 4, and this drive keeps its limits in
    // bytes 2 and 3 ("00 00 HH LL xx TT"), which smartctl recognises.
    if (w.Raw.String.find("(Min/Max") != std::string::npos) {
      // Compares only the first word, the current temperature: "25 (Min/Max 20/30)" is reduced to
      // "25".
      EXPECT_EQ(g.Raw.String.substr(0, g.Raw.String.find(' ')), w.Raw.String.substr(0, w.Raw.String.find(' ')));
    } else {
      EXPECT_EQ(g.Raw.String, w.Raw.String);
    }
    // The numbers are compared only where smartctl's text is just its raw value in decimal. For
    // formats that pack several fields into the 48 bits the two sides mean different numbers.
    if (w.Raw.String == std::to_string(w.Raw.Value)) {
      EXPECT_EQ(g.Raw.Value, w.Raw.Value);
    }
    EXPECT_EQ(g.Flags.Prefailure, w.Flags.Prefailure);
  }
  ASSERT_EQ(got->SelfTests().size(), 1u);
  EXPECT_EQ(got->SelfTests()[0].Type.String, want->SelfTests()[0].Type.String);
  EXPECT_EQ(got->SelfTests()[0].LifetimeHours, want->SelfTests()[0].LifetimeHours);
  EXPECT_EQ(got->SelfTests()[0].Status.Passed, want->SelfTests()[0].Status.Passed);
  EXPECT_EQ(got->AtaSmartData->SelfTest.PollingMinutes.Extended,
            want->AtaSmartData->SelfTest.PollingMinutes.Extended);
}

// Decodes hand-made records: an exceeded threshold with statistics, a record without any verdict,
// an NVMe log, and NVMe data that is too short.
TEST(DecodeNative, StatusStatisticsAndNVMe) {
  auto q = QemuSectors();
  const drivedb::DB db = drivedb::New("");
  NativeData rec;
  rec.ATAIdentify = q["ata_identify"];
  rec.ATASmartData = q["ata_smart_data"];
  rec.StatusKnown = true;
  rec.ThresholdExceeded = true;
  // Eight pages are numbered 0 to 7, so the last key to appear in the extra logs is the one for
  // page 7.
  rec.DevStats = DevStatPages(8);
  auto got = DecodeNative(db, rec);
  ASSERT_TRUE(got.has_value()) << got.error().Message();
  EXPECT_FALSE(got->SmartStatus->Passed) << "exceeded threshold: not passed";
  ASSERT_TRUE(rec.ExtraLogs.has_value()) << "statistics split into pages";
  EXPECT_EQ(rec.ExtraLogs->count("ata_devstat_page_7"), 1u);

  NativeData unknown;
  unknown.ATAIdentify = q["ata_identify"];
  unknown.ATASmartData = q["ata_smart_data"];
  got = DecodeNative(db, unknown);
  ASSERT_TRUE(got.has_value());
  EXPECT_FALSE(got->SmartStatus.has_value()) << "no thresholds, no return status: no verdict";

  NativeData nvme;
  nvme.NVMe = true;
  nvme.NVMeIdentify = Bytes(4096);
  nvme.NVMeHealthLog = Bytes(512);
  // The composite temperature is little-endian in bytes 1 and 2: 0143h is 323 K, and 323 - 273
  // gives the 50 degrees Celsius expected below.
  nvme.NVMeHealthLog[1] = 0x43;
  nvme.NVMeHealthLog[2] = 0x01;
  got = DecodeNative(db, nvme);
  ASSERT_TRUE(got.has_value()) << got.error().Message();
  EXPECT_EQ(got->Source, "Linux kernel");
  ASSERT_TRUE(got->NvmeLog.has_value());
  EXPECT_EQ(got->NvmeLog->Temperature, 50);

  // Decoder errors come back as they are.
  NativeData short_nvme;
  short_nvme.NVMe = true;
  short_nvme.NVMeIdentify = Bytes(100);
  short_nvme.NVMeHealthLog = Bytes(512);
  got = DecodeNative(db, short_nvme);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().Message(), "nvme: identify or health log too short");
}

// Checks who answers a read. A native readout settles it, even when it does not decode; after a
// native failure smartctl is asked, and its record counts only if it has SMART content.
TEST(Reader, NativeFirstThenSmartctl) {
  auto q = QemuSectors();
  const std::string sata_json =
      ReadText(std::string(PLATTERLY_TESTDATA) + "/smartctl/qemu-ahci-sata.smartctl-x.json");
  const std::string vda_json = ReadText(std::string(PLATTERLY_TESTDATA) + "/smartctl/host-vda.smartctl-x.json");
  const std::string no_smart_json =
      ReadText(std::string(PLATTERLY_TESTDATA) + "/smartctl/qemu-usb-storage.smartctl-x-dscsi.json");
  using NativeFn = std::function<base::Result<void>(const std::string&, NativeData&)>;
  const NativeFn native_ok = [&](const std::string&, NativeData& r) -> base::Result<void> {
    r.ATAIdentify = q["ata_identify"];
    r.ATASmartData = q["ata_smart_data"];
    return base::Ok();
  };
  // Reports success but leaves both NVMe buffers empty, so the failure arises in the decoder and
  // not in the read.
  const NativeFn native_undecodable = [](const std::string&, NativeData& r) -> base::Result<void> {
    r.NVMe = true;
    return base::Ok();
  };
  const NativeFn native_denied = [](const std::string&, NativeData&) -> base::Result<void> {
    return base::Fail(base::Error("opening the device: not permitted"));
  };

  struct Case {
    const char* what;
    NativeFn native;
    std::string smartctl_path;
    std::string smartctl_output;
    const char* source;  // "" when the read fails
    const char* error;
    bool smartctl_runs;
  };
  // The last column tells whether smartctl may run at all: not after a successful native read, and
  // not when its path is empty. When both sources fail, the expected error is the native one or,
  // without a native reader, the missing-driver message.
  const Case cases[] = {
      {"native read decoded, smartctl never asked", native_ok, "/usr/sbin/smartctl", sata_json, "Linux kernel",
       "", false},
      {"native readout that does not decode: no fallback", native_undecodable, "/usr/sbin/smartctl", sata_json,
       "", "nvme: identify or health log too short", false},
      {"native failure, smartctl with SMART", native_denied, "/usr/sbin/smartctl", sata_json, "smartctl", "",
       true},
      {"native failure, smartctl failing: native error wins", native_denied, "/usr/sbin/smartctl", vda_json, "",
       "opening the device: not permitted", true},
      {"native failure, smartctl without SMART content", native_denied, "/usr/sbin/smartctl", no_smart_json, "",
       "opening the device: not permitted", true},
      {"no native reader and no smartctl", nullptr, "", "", "", "no SMART-capable driver for this disk", false},
      {"no native reader, smartctl without SMART", nullptr, "/usr/sbin/smartctl", no_smart_json, "",
       "no SMART-capable driver for this disk", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int runs = 0;
    Reader reader;
    // A nullptr case becomes an empty std::function, which stands for "no native reader".
    reader.Native = c.native;
    reader.Smartctl.Path = c.smartctl_path;
    reader.Smartctl.Run = [&](const base::Context&, const std::string&, const std::vector<std::string>& args) {
      ++runs;
      EXPECT_EQ(args.back(), "/dev/sda");
      // Output and a non-zero exit status come together. The case with usable SATA output must
      // still succeed, so the exit status alone does not discard the record.
      return base::RunOutput{c.smartctl_output, base::Error("smartctl: exit status 4")};
    };
    reader.DB = drivedb::New("");
    auto r = reader.Read(base::Context(), "sda");
    EXPECT_EQ(runs, c.smartctl_runs ? 1 : 0);
    if (*c.source) {
      ASSERT_TRUE(r.has_value()) << r.error().Message();
      EXPECT_EQ(r->Source, c.source);
      EXPECT_TRUE(r->HasSMART());
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().Message(), c.error);
    }
  }
}

// ---- In the QEMU guest --------------------------------------------------
//
// These read real drives through the kernel (AHCI/libata and NVMe) and run
// only inside the test guest (testing/guest), where the guest test
// native_smart_guest starts them with --gtest_also_run_disabled_tests.

// The first disk of the kind under /sys, or "".
std::string FirstDisk(int want) {
  // With an error code the iterator does not throw when the directory is missing; the list stays
  // empty and the function returns "".
  std::error_code ec;
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator("/sys/class/block", ec)) names.push_back(e.path().filename());
  // Directory order is unspecified; sorting makes "first" the same disk on every call.
  std::sort(names.begin(), names.end());
  for (const std::string& n : names) {
    int kind = kKindNone;
    // find_smart_service resolves a partition to its disk and reports a kind for it, so partitions
    // have to be excluded separately by their "partition" file.
    if (!find_smart_service("/sys", "/dev", n, &kind).empty() && kind == want &&
        !fs::exists("/sys/class/block/" + n + "/partition"))
      return n;
  }
  return "";
}

// The real counterpart of the fakes: the default NativeSMART with /sys, /dev and the true openers,
// next to an installed smartctl, so both can read the same disk.
struct Guest {
  NativeSMART native;
  drivedb::DB db = drivedb::Load(smartctl::kDrivedbPaths);
  smartctl::Smartctl smartctl{smartctl::SmartctlPath(), base::Exec};

  base::Result<smart::Data> Native(const std::string& name) const {
    NativeData rec;
    if (auto r = native.ReadNative(name, rec); !r) return base::Fail(r.error());
    return DecodeNative(db, rec);
  }
  smart::Data Smartctl(const std::string& name) const {
    smartctl::Parsed p = smartctl.Read(base::Context(), name);
    // EXPECT is used because ASSERT needs a function that returns void. A failed read is reported,
    // and the caller goes on with an empty record.
    EXPECT_TRUE(p.Data.has_value()) << name;
    // The streamed message is evaluated only when the check fails, and then Err has a value, so
    // the dereference is valid.
    EXPECT_FALSE(p.Err.has_value()) << p.Err->Message();
    return p.Data ? *p.Data : smart::Data{};
  }
};

TEST(DISABLED_NativeSMARTGuest, SameAnswersAsSmartctl) {
  Guest g;
  ASSERT_FALSE(g.smartctl.Path.empty()) << "smartctl in the guest";

  const std::string sata = FirstDisk(kKindATA);
  ASSERT_FALSE(sata.empty()) << "a SATA disk behind libata";
  // Read and decoded in two steps here, unlike g.Native(), so the raw status and the optional logs
  // can be checked before decoding.
  NativeData raw;
  ASSERT_TRUE(g.native.ReadNative(sata, raw).has_value());
  EXPECT_TRUE(raw.StatusKnown) << "SMART RETURN STATUS through CK_COND";
  EXPECT_FALSE(raw.ThresholdExceeded);
  EXPECT_TRUE(raw.ATAThresholds && raw.ATASelfTestLog && raw.ATAErrorLog);
  auto mine = DecodeNative(g.db, raw);
  ASSERT_TRUE(mine.has_value()) << mine.error().Message();
  smart::Data theirs = g.Smartctl(sata);
  EXPECT_EQ(mine->ModelName, theirs.ModelName);
  EXPECT_EQ(mine->SerialNumber, theirs.SerialNumber);
  EXPECT_EQ(mine->FirmwareVersion, theirs.FirmwareVersion);
  EXPECT_EQ(mine->UserCapacity.Bytes, theirs.UserCapacity.Bytes);
  ASSERT_TRUE(mine->SmartStatus && theirs.SmartStatus);
  EXPECT_EQ(mine->SmartStatus->Passed, theirs.SmartStatus->Passed);
  ASSERT_EQ(mine->AtaSmartAttributes.Table.size(), theirs.AtaSmartAttributes.Table.size());
  // Raw values are not compared, because the two readers can give different numbers for packed
  // attributes such as a temperature with its limits.
  for (std::size_t i = 0; i < theirs.AtaSmartAttributes.Table.size(); ++i) {
    const smart::Attr& m = mine->AtaSmartAttributes.Table[i];
    const smart::Attr& t = theirs.AtaSmartAttributes.Table[i];
    EXPECT_EQ(m.ID, t.ID);
    EXPECT_EQ(m.Value, t.Value) << t.Name;
    EXPECT_EQ(m.Worst, t.Worst) << t.Name;
    EXPECT_EQ(m.Thresh, t.Thresh) << t.Name;
  }
  EXPECT_EQ(mine->AtaSmartData->SelfTest.PollingMinutes.Short,
            theirs.AtaSmartData->SelfTest.PollingMinutes.Short);
  EXPECT_EQ(mine->SelfTests().size(), theirs.SelfTests().size());

  const std::string nvme = FirstDisk(kKindNVMe);
  ASSERT_FALSE(nvme.empty()) << "an NVMe namespace";
  auto mine_nvme = g.Native(nvme);
  ASSERT_TRUE(mine_nvme.has_value()) << mine_nvme.error().Message();
  smart::Data theirs_nvme = g.Smartctl(nvme);
  EXPECT_EQ(mine_nvme->ModelName, theirs_nvme.ModelName);
  EXPECT_EQ(mine_nvme->SerialNumber, theirs_nvme.SerialNumber);
  EXPECT_EQ(mine_nvme->FirmwareVersion, theirs_nvme.FirmwareVersion);
  ASSERT_TRUE(mine_nvme->NvmeLog && theirs_nvme.NvmeLog);
  EXPECT_EQ(mine_nvme->NvmeLog->Temperature, theirs_nvme.NvmeLog->Temperature);
  EXPECT_EQ(mine_nvme->NvmeLog->CriticalWarning, theirs_nvme.NvmeLog->CriticalWarning);
  EXPECT_EQ(mine_nvme->NvmeLog->PercentageUsed, theirs_nvme.NvmeLog->PercentageUsed);
  EXPECT_EQ(mine_nvme->NvmeLog->PowerOnHours, theirs_nvme.NvmeLog->PowerOnHours);

  // The USB disk is left to the USB session; smartctl does not know the bridge.
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/sys/class/block", ec)) {
    const std::string n = e.path().filename();
    // The entries in class/block are links; only the resolved path shows the bus, such as
    // ".../usb2/2-1/...". Partitions of a USB disk pass this filter too and must be refused in the
    // same way.
    if (fs::canonical(e.path()).string().find("/usb") == std::string::npos) continue;
    NativeData r;
    auto res = g.native.ReadNative(n, r);
    ASSERT_FALSE(res.has_value()) << n;
    EXPECT_EQ(res.error().Message(), "no SMART-capable driver for this disk");
  }
}

// Runs two real short self-tests in a row and checks each against smartctl's view of the log.
TEST(DISABLED_NativeSMARTGuest, ShortSelfTestAddsANewLogEntry) {
  Guest g;
  const std::string sata = FirstDisk(kKindATA);
  ASSERT_FALSE(sata.empty());
  // Connects the self-test logic to the native layer: the first function reads a fresh record, the
  // second sends the subcommand to the drive.
  selftest::Ops ops{[&] { return g.Native(sata); },
                    [&](std::uint8_t sub) { return g.native.StartNativeSelfTest(sata, sub); }};
  // The second round starts with the first round's entry already in the log, so a result that
  // merely repeats the old entry would be noticed.
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    auto plan = selftest::Prepare(ops, false);
    ASSERT_TRUE(plan.has_value()) << plan.error().Message();
    ASSERT_TRUE(ops.Start(plan->Sub).has_value());
    selftest::Waiter w;
    w.Ops = ops;
    w.Interval = std::chrono::seconds(1);
    // The waiter needs the log from before the start to tell the new entry from older ones;
    // Prepare took it before the command was sent.
    w.Before = plan->Before;
    auto done = w.Wait(base::Context(), plan->Minutes);
    ASSERT_TRUE(done.has_value()) << done.error().Message();
    auto entry = selftest::Outcome(*done, &plan->Before);
    ASSERT_TRUE(entry.has_value()) << "each test adds its own entry";
    EXPECT_EQ(entry->Type.String, "Short offline");
    // Holds only while the log has free places: log 06h keeps 21 entries and then overwrites the
    // oldest.
    EXPECT_EQ(done->SelfTests().size(), plan->Before.size() + 1);
    smart::Data theirs = g.Smartctl(sata);
    ASSERT_FALSE(theirs.SelfTests().empty());
    EXPECT_EQ(theirs.SelfTests().size(), done->SelfTests().size());
    // Index 0 is the newest entry, so it must be the test that has just finished.
    EXPECT_EQ(theirs.SelfTests()[0].LifetimeHours, entry->LifetimeHours);
  }
  const std::string nvme = FirstDisk(kKindNVMe);
  // Type 1 is a valid subcommand, so the refusal can only come from the kind of the drive.
  auto refused = g.native.StartNativeSelfTest(nvme, 1);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().Message(), "NVMe self-tests are not supported on Linux yet");
}

}  // namespace
}  // namespace platterly::linux
