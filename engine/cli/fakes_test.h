// Test doubles for the command tests: a platform with a scripted list of
// disks and SMART answers, an App wired to string streams, and realistic
// SMART records decoded from the QEMU smartctl captures in testdata/cli.
#pragma once

#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "cli/app.h"
#include "smart/smartctl_json.h"
#include "system/system.h"

namespace platterly::cli::testing {

inline std::string ReadTestdata(const std::string& name) {
  std::ifstream f(std::string(PLATTERLY_TESTDATA) + "/cli/" + name, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// The QEMU SATA drive ("PLTR TEST SATA", serial SATA0001, 31 °C): GOOD.
inline smart::Data SATARecord() {
  auto d = smart::DecodeSmartctlJSON(ReadTestdata("qemu-ahci-sata.smartctl-x.json"));
  if (!d) std::abort();
  return *d;
}

// The QEMU NVMe drive ("QEMU NVMe Ctrl", serial NVME0001, 50 °C): GOOD.
inline smart::Data NVMeRecord() {
  auto d = smart::DecodeSmartctlJSON(ReadTestdata("qemu-nvme.smartctl-x.json"));
  if (!d) std::abort();
  return *d;
}

// The SATA drive with n sectors pending reallocation (CAUTION when n > 0).
inline smart::Data PendingRecord(std::int64_t n) {
  smart::Data d = SATARecord();
  smart::Attr pending;
  pending.ID = 197;
  pending.Name = "Current_Pending_Sector";
  pending.Value = 100;
  pending.Worst = 100;
  pending.Raw.Value = n;
  pending.Raw.String = std::to_string(n);
  d.AtaSmartAttributes.Table.push_back(pending);
  return d;
}

// The SATA drive whose overall SMART status failed: BAD.
inline smart::Data FailingRecord() {
  smart::Data d = SATARecord();
  d.SmartStatus = smart::Status{.Passed = false};
  return d;
}

inline disk::Disk MakeDisk(std::string id, std::string model, bool internal = true) {
  disk::Disk d;
  d.ID = std::move(id);
  d.Model = std::move(model);
  d.Protocol = "SATA";
  d.Size = 256 << 20;
  d.Internal = internal;
  return d;
}

class FakeSystem : public system::System {
 public:
  std::vector<disk::Disk> disks;
  std::optional<base::Error> list_error;
  // SMART answers by disk identifier; a disk without one fails to read.
  std::map<std::string, base::Result<smart::Data>> smart;
  std::map<std::string, std::vector<disk::Volume>> volumes;
  system::SystemInfo info;
  std::vector<system::Component> components;
  int reads = 0;
  // Hold: refused with hold_error; otherwise holding counts the holds alive.
  std::optional<base::Error> hold_error;
  int holding = 0;

  std::string Brew() override { return ""; }
  base::Result<std::unique_ptr<system::RawWritable>> CreateScratch(const std::string&) override {
    return base::Fail(base::Error("no scratch files here"));
  }
  base::Result<std::vector<disk::Volume>> DiskVolumes(const base::Context&,
                                                      const std::string& id) override {
    auto it = volumes.find(id);
    if (it == volumes.end()) return base::Fail(base::Error("no volumes"));
    return it->second;
  }
  base::Result<void> Format(const std::string&, const disk::FormatSpec&) override {
    return base::Fail(base::Error("no formatting here"));
  }
  base::Result<disk::Disk> GetDisk(const base::Context&, const std::string& id) override {
    auto norm = disk::NormalizeID(id);
    if (!norm) return base::Fail(norm.error());
    for (const disk::Disk& d : disks)
      if (d.ID == disk::WholeDisk(*norm)) return d;
    return base::Fail(base::Error("disk " + *norm + ": no such disk"));
  }
  system::SystemInfo Info() override { return info; }
  base::Result<std::vector<disk::Disk>> ListDisks(const base::Context&) override {
    if (list_error) return base::Fail(*list_error);
    return disks;
  }
  base::Result<system::Location> Location(const base::Context&, const std::string&) override {
    return system::Location{};
  }
  base::Result<std::unique_ptr<system::RawDevice>> OpenRaw(const disk::Disk&) override {
    return base::Fail(base::Error("no raw devices here"));
  }
  base::Result<std::unique_ptr<system::RawWritable>> OpenRawWrite(const disk::Disk&) override {
    return base::Fail(base::Error("no raw devices here"));
  }
  system::Volumes& Volumes() override { std::abort(); }
  base::Result<std::unique_ptr<system::Held>> Hold(const disk::Disk&) override {
    if (hold_error) return base::Fail(*hold_error);
    struct Counted : system::Held {
      int* count;
      explicit Counted(int* c) : count(c) { ++*count; }
      ~Counted() override { --*count; }
    };
    return std::unique_ptr<system::Held>(std::make_unique<Counted>(&holding));
  }
  base::Result<smart::Data> ReadSMART(const base::Context&, const disk::Disk& d) override {
    ++reads;
    auto it = smart.find(d.ID);
    if (it == smart.end()) return base::Fail(base::Error("no SMART-capable driver for this disk"));
    return it->second;
  }
  std::vector<system::Component> Components(const drivedb::DB&) override { return components; }
};

// An App over string streams and a FakeSystem; a normal user, no colour,
// not interactive, a clock that stands still unless a test moves it.
struct Harness {
  std::istringstream in;
  std::ostringstream out, err;
  std::shared_ptr<FakeSystem> sys = std::make_shared<FakeSystem>();
  Clock::time_point now = Clock::from_time_t(1772892300);  // 2026-03-07 14:05 UTC
  App app;

  explicit Harness(std::string input = "") : in(std::move(input)) {
    app.Stdin = &in;
    app.Stdout = &out;
    app.Stderr = &err;
    app.Prog = "platterly";
    app.Euid = 1000;
    app.Getenv = [](std::string_view) { return std::string(); };
    app.Now = [this] { return now; };
    app.Version = "v0.6.1";
    app.GOOS = "linux";
    app.GOARCH = "amd64";
    app.Sys = sys;
    app.DB = [] { return drivedb::New(""); };
  }
  int Run(std::vector<std::string> args) { return app.Main(base::Context(), args); }
};

}  // namespace platterly::cli::testing
