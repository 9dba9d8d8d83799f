// Test doubles for the commands that run disk jobs (test, inspect, selftest):
// a platform whose raw devices are fault disks on a fake clock, whose SMART
// answers follow a script, whose self-test starts are recorded, and whose
// USB session runs the real session protocol on a fake adapter with a drive
// that can run self-tests; a cloud transport with scripted answers; and the
// event-line reader of the machine forms.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ata/test_sectors.h"
#include "cli/fakes_test.h"
#include "cloud/http.h"
#include "sat/config_builder.h"
#include "sat/fake_adapter.h"
#include "sat/session.h"
#include "system/texts.h"
#include "testing/faultdisk/faultdisk.h"

namespace platterly::cli::testing {

using FaultDisk = ::platterly::testing::FaultDisk;
using FaultDiskOptions = ::platterly::testing::FaultDiskOptions;
using Fault = ::platterly::testing::Fault;
using FakeClock = ::platterly::testing::FakeClock;

// Lends a fault disk to a command: closing it counts, the disk lives on.
class LentDisk : public system::RawDevice {
 public:
  LentDisk(std::shared_ptr<FaultDisk> disk, int* closes) : disk_(std::move(disk)), closes_(closes) {}
  base::Result<void> Close() override {
    ++*closes_;
    return base::Ok();
  }
  system::IOResult ReadAt(std::span<std::uint8_t> buf, std::int64_t offset) override {
    return disk_->ReadAt(buf, offset);
  }
  bool Gone() override { return disk_->Gone(); }

 private:
  std::shared_ptr<FaultDisk> disk_;
  int* closes_;
};

// The record with a newest self-test log entry in front.
inline smart::Data WithEntry(smart::Data d, const std::string& status, std::optional<bool> passed,
                             std::int64_t hours = 2, const std::string& type = "Short offline") {
  smart::SelfTest t;
  t.Type.String = type;
  t.Status.String = status;
  t.Status.Passed = passed;
  t.LifetimeHours = hours;
  auto& table = d.AtaSmartSelfTestLog.Standard.Table;
  table.insert(table.begin(), t);
  return d;
}

// The record while a self-test runs with remaining percent left.
inline smart::Data Running(smart::Data d, int remaining) {
  auto& status = d.AtaSmartData->SelfTest.Status;
  status.Value = 0xF0 | (remaining / 10);
  status.String = "Self-test routine in progress";
  status.RemainingPercent = remaining;
  return d;
}

// A SATA drive behind a USB adapter answering ATA PASS-THROUGH(16) from its
// sectors (QEMU's drive by default), or an NVMe SSD answering Realtek's
// vendor command. SMART EXECUTE OFF-LINE IMMEDIATE is recorded; on_start
// lets a test change the sectors when a test starts or is aborted.
struct USBDrive {
  smart::Bytes identify{}, data{}, thresholds{}, selftest{}, errors{};
  bool nvme = false;
  smart::Bytes nvme_identify{}, nvme_health{};
  std::vector<int> subcommands{};
  std::function<void(USBDrive&, int)> on_start{};

  sat::testing::Answer Respond(const sat::testing::Received& r) {
    using sat::testing::Answer;
    const auto& c = r.cdb;
    if (c.size() < 16) return Answer{.status = 1};
    if (nvme) {
      if (c[0] != 0xE4) return Answer{.status = 1};
      if (c[3] == 0x06 && c[4] == 0x01) return Answer{.data = nvme_identify};
      if (c[3] == 0x02 && c[4] == 0x02) return Answer{.data = nvme_health};
      return Answer{.status = 1};
    }
    if (c[0] != 0x85) return Answer{.status = 1};
    auto give = [](const smart::Bytes& b) { return b.empty() ? Answer{.status = 1} : Answer{.data = b}; };
    if (c[14] == 0xEC) return give(identify);
    if (c[14] == 0xB0 && c[10] == 0x4F && c[12] == 0xC2) {
      if (c[4] == 0xD0) return give(data);
      if (c[4] == 0xD1) return give(thresholds);
      if (c[4] == 0xD5 && c[8] == 0x06) return give(selftest);
      if (c[4] == 0xD5 && c[8] == 0x01) return give(errors);
      if (c[4] == 0xD4) {
        subcommands.push_back(c[8]);
        if (on_start) on_start(*this, c[8]);
        return Answer{};
      }
    }
    return Answer{.status = 1};
  }

  // The self-test execution status byte of the SMART data (and its checksum).
  void SetExecStatus(std::uint8_t value) {
    data.at(363) = value;
    Checksum(data);
  }
  // Puts one self-test log entry in front (sub: the test number; status: the
  // status byte, high nibble the outcome).
  void AddLogEntry(std::uint8_t sub, std::uint8_t status, std::uint16_t hours) {
    if (selftest.size() < 512) selftest.assign(512, 0);
    selftest[0] = 1;
    int index = selftest[508];
    int next = index % 21;  // the next slot, 0-based
    std::size_t at = 2 + 24 * static_cast<std::size_t>(next);
    selftest[at] = sub;
    selftest[at + 1] = status;
    selftest[at + 2] = static_cast<std::uint8_t>(hours);
    selftest[at + 3] = static_cast<std::uint8_t>(hours >> 8);
    selftest[508] = static_cast<std::uint8_t>(next + 1);
    Checksum(selftest);
  }
  static void Checksum(smart::Bytes& s) {
    std::uint8_t sum = 0;
    for (std::size_t i = 0; i < 511; ++i) sum = static_cast<std::uint8_t>(sum + s[i]);
    s[511] = static_cast<std::uint8_t>(-sum);
  }
};

// QEMU's SATA drive ("PLTR TEST SATA", serial SATA0001): GOOD, short test
// polling time 2 min, an empty self-test log.
inline USBDrive QemuUSBDrive() {
  auto s = ata::testing::ReadHexSectors(PLATTERLY_TESTDATA "/ata/qemu-sata.raw-sectors.hex.txt");
  USBDrive d;
  d.identify = s["ata_identify"];
  d.data = s["ata_smart_data"];
  d.thresholds = s["ata_smart_thresholds"];
  d.selftest = s["ata_selftest_log"];
  d.errors = s["ata_error_log"];
  return d;
}

// An NVMe SSD behind a Realtek RTL9210: "Samsung SSD 980 1TB".
inline USBDrive RealtekNVMeDrive() {
  USBDrive d;
  d.nvme = true;
  d.nvme_identify.assign(4096, 0);
  const std::string serial = "S64DNX0R123456      ", model = "Samsung SSD 980 1TB";
  std::copy(serial.begin(), serial.end(), d.nvme_identify.begin() + 4);
  std::copy(model.begin(), model.end(), d.nvme_identify.begin() + 24);
  d.nvme_health.assign(512, 0);
  d.nvme_health[1] = 323 & 0xFF;
  d.nvme_health[2] = 323 >> 8;
  d.nvme_health[3] = 100;
  return d;
}

inline disk::Disk USBDisk(std::string id, std::uint16_t vendor, std::uint16_t product,
                          std::string model = "QEMU HARDDISK") {
  disk::Disk d = MakeDisk(std::move(id), std::move(model), false);
  d.Protocol = "USB";
  d.USB = disk::USB{.Vendor = "QEMU", .Product = "QEMU USB HARDDRIVE", .Serial = "USB0001A",
                    .VendorID = vendor, .ProductID = product, .Speed = 4};
  return d;
}

class JobSystem : public FakeSystem {
 public:
  // Raw devices by disk identifier; others cannot be opened.
  std::map<std::string, std::shared_ptr<FaultDisk>> raw;
  std::optional<base::Error> open_error;
  int opens = 0, closes = 0;
  // ReadSMART answers in order per disk; the last one repeats. Disks without
  // a script answer from `smart`.
  std::map<std::string, std::deque<base::Result<smart::Data>>> script;
  std::function<void()> on_read;           // before every scripted answer
  std::vector<std::string> started;        // "sda 1" per StartSelfTest
  std::optional<base::Error> start_error;  // StartSelfTest fails with it
  std::function<void(int)> on_start;       // after an accepted start

  sat::testing::FakeAdapter adapter;
  sat::testing::FakeVolumes usb_volumes;
  USBDrive drive = QemuUSBDrive();
  std::vector<std::string> sessions;

  JobSystem() {
    adapter.config = sat::testing::Concat({sat::testing::ConfigHeader(), sat::testing::BOT(0),
                                           sat::testing::Endpoint(0x81), sat::testing::Endpoint(0x02)});
    adapter.sense = sat::testing::FixedSense(5, 0x20, 0);
    adapter.answer = [this](const sat::testing::Received& r) { return drive.Respond(r); };
  }

  base::Result<std::unique_ptr<system::RawDevice>> OpenRaw(const disk::Disk& d) override {
    if (open_error) return base::Fail(*open_error);
    auto it = raw.find(d.ID);
    if (it == raw.end()) return base::Fail(base::Error("open /dev/" + d.ID + ": no such file or directory"));
    ++opens;
    return std::unique_ptr<system::RawDevice>(std::make_unique<LentDisk>(it->second, &closes));
  }
  base::Result<smart::Data> ReadSMART(const base::Context& ctx, const disk::Disk& d) override {
    auto it = script.find(d.ID);
    if (it == script.end() || it->second.empty()) return FakeSystem::ReadSMART(ctx, d);
    ++reads;
    if (on_read) on_read();
    base::Result<smart::Data> answer = it->second.front();
    if (it->second.size() > 1) it->second.pop_front();
    return answer;
  }
  base::Result<void> StartSelfTest(const disk::Disk& d, std::uint8_t type) override {
    started.push_back(d.ID + " " + std::to_string(type));
    if (start_error) return base::Fail(*start_error);
    if (on_start) on_start(type);
    return base::Ok();
  }
  base::Result<void> USBSession(const disk::Disk& d, const sat::LogFunc& log,
                                const sat::WorkFunc& work) override {
    sessions.push_back(d.ID);
    const system::Texts& t = system::LinuxTexts;
    return sat::Session(adapter, usb_volumes, d.ID, log, work,
                        sat::Wording{t.DetachingDriver, t.HandingDiskBack});
  }
};

// A fault disk of size bytes on the clock, reading at 100 MB/s.
// real_size above 0 makes a disk that keeps only that much and wraps the
// rest onto it, for disks too large to hold in memory.
inline std::shared_ptr<FaultDisk> NewDisk(FakeClock& clock, std::int64_t size,
                                          std::vector<Fault> faults = {}, std::int64_t real_size = 0) {
  FaultDiskOptions o;
  o.size = size;
  o.real_size = real_size;
  o.clock = &clock;
  o.bytes_per_second = 100e6;
  o.name = "/dev/sdb";
  o.faults = std::move(faults);
  return std::make_shared<FaultDisk>(o);
}

// A root engine over a JobSystem on a fake clock; pauses move the clock.
struct JobRig {
  Harness h;
  std::shared_ptr<JobSystem> sys = std::make_shared<JobSystem>();
  FakeClock clock;
  std::vector<std::chrono::nanoseconds> pauses;
  std::function<void()> on_pause;  // after each pause (the clock has moved)

  explicit JobRig(std::string input = "") : h(std::move(input)) {
    h.sys = sys;
    h.app.Sys = sys;
    h.app.Euid = 0;
    h.app.Now = clock.Func();
    h.app.Executable = [] { return base::Result<std::string>("/usr/bin/platterly"); };
    h.app.Wait = [this](const base::Context& ctx, std::chrono::nanoseconds d) -> base::Result<void> {
      if (auto err = ctx.Err()) return base::Fail(*err);
      pauses.push_back(d);
      clock.Advance(d);
      if (on_pause) on_pause();
      if (auto err = ctx.Err()) return base::Fail(*err);
      return base::Ok();
    };
  }
  int Run(std::vector<std::string> args) { return h.Run(std::move(args)); }
  int Run(const base::Context& ctx, std::vector<std::string> args) { return h.app.Main(ctx, args); }
  std::string out() const { return h.out.str(); }
  std::string err() const { return h.err.str(); }
};

// The event lines of a machine form.
inline std::vector<nlohmann::json> Events(const std::string& out) {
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

// A cloud transport with one scripted answer for every request.
class FakeHTTP : public cloud::HTTPClient {
 public:
  std::vector<std::string> urls;
  std::function<base::Result<cloud::HTTPResponse>(const cloud::HTTPRequest&)> answer =
      [](const cloud::HTTPRequest&) { return base::Result<cloud::HTTPResponse>(cloud::HTTPResponse{404, "{\"error\":\"not found\"}"}); };

  base::Result<cloud::HTTPResponse> Do(const base::Context&, const cloud::HTTPRequest& req) override {
    urls.push_back(req.url);
    return answer(req);
  }
};

}  // namespace platterly::cli::testing
