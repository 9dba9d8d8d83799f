// Test doubles for the erasing commands (format, capacity, wipe): a platform
// that keeps a log of what was done to the disk (unmount, mount, raw open,
// format), whose safeguard facts can be made to fail, and whose raw device is
// a fault disk shared with the test.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/erase.h"
#include "cli/fakes_test.h"
#include "testing/faultdisk/faultdisk.h"

namespace platterly::cli::testing {

constexpr std::int64_t kMiB = std::int64_t{1} << 20;

// Fault-disk options for a disk of size bytes that stores real_size (0:
// all), moves the fake clock at bytes_per_second (0: never) and has faults.
inline platterly::testing::FaultDiskOptions DiskOpts(
    std::int64_t size, std::int64_t real_size = 0, double bytes_per_second = 0,
    std::vector<platterly::testing::Fault> faults = {}) {
  platterly::testing::FaultDiskOptions o;
  o.size = size;
  o.real_size = real_size;
  o.bytes_per_second = bytes_per_second;
  o.faults = std::move(faults);
  return o;
}

// A raw device over a shared fault disk; on_write runs before every write
// and on_read before every read (a test may cancel its context from there).
class SharedDevice : public system::RawWritable {
 public:
  SharedDevice(std::shared_ptr<platterly::testing::FaultDisk> disk,
               std::function<void(std::int64_t)> on_write,
               std::function<void(std::int64_t)> on_read = nullptr)
      : disk_(std::move(disk)), on_write_(std::move(on_write)), on_read_(std::move(on_read)) {}
  base::Result<void> Close() override { return base::Ok(); }
  system::IOResult ReadAt(std::span<std::uint8_t> buf, std::int64_t offset) override {
    if (on_read_) on_read_(offset);
    return disk_->ReadAt(buf, offset);
  }
  system::IOResult WriteAt(std::span<const std::uint8_t> buf, std::int64_t offset) override {
    if (on_write_) on_write_(offset);
    return disk_->WriteAt(buf, offset);
  }
  base::Result<void> Sync() override { return disk_->Sync(); }
  bool Gone() override { return disk_->Gone(); }

 private:
  std::shared_ptr<platterly::testing::FaultDisk> disk_;
  std::function<void(std::int64_t)> on_write_;
  std::function<void(std::int64_t)> on_read_;
};

class ErasingSystem : public FakeSystem {
 public:
  // What happened, in order: "unmount sdb", "mount sdb", "open sdb",
  // "format sdb exfat Untitled 0". unheld: what of it, and of the writes
  // ("write sdb"), happened while the disk was not held (Hold).
  std::vector<std::string> log, unheld;
  std::map<std::string, base::Result<system::Location>> locations;
  std::shared_ptr<platterly::testing::FaultDisk> raw;  // the disk OpenRawWrite opens
  std::optional<base::Error> unmount_error, open_error, format_error;
  std::function<void(std::int64_t)> on_write;  // before every raw write
  std::function<void(std::int64_t)> on_read;   // before every raw read
  std::function<void()> on_format;             // while the format runs

  base::Result<system::Location> Location(const base::Context&, const std::string& path) override {
    auto it = locations.find(path);
    if (it == locations.end()) return base::Fail(base::Error("no mount table for " + path));
    return it->second;
  }
  void Note(std::string entry) {
    if (holding == 0) unheld.push_back(entry);
    log.push_back(std::move(entry));
  }
  base::Result<std::unique_ptr<system::RawWritable>> OpenRawWrite(const disk::Disk& d) override {
    Note("open " + d.ID);
    if (open_error) return base::Fail(*open_error);
    auto written = [this, id = d.ID](std::int64_t offset) {
      if (holding == 0) unheld.push_back("write " + id);
      if (on_write) on_write(offset);
    };
    return std::unique_ptr<system::RawWritable>(std::make_unique<SharedDevice>(raw, written, on_read));
  }
  base::Result<void> Format(const std::string& id, const disk::FormatSpec& spec) override {
    Note("format " + id + " " + spec.FS.String() + " " + spec.Name + " " + std::to_string(spec.Size));
    if (on_format) on_format();
    if (format_error) return base::Fail(*format_error);
    return base::Ok();
  }
  system::Volumes& Volumes() override { return volumes_; }

 private:
  struct LoggedVolumes : system::Volumes {
    ErasingSystem* sys;
    explicit LoggedVolumes(ErasingSystem* s) : sys(s) {}
    base::Result<void> Mount(const std::string& id) override {
      sys->Note("mount " + id);
      return base::Ok();
    }
    base::Result<void> Unmount(const std::string& id) override {
      sys->Note("unmount " + id);
      if (sys->unmount_error) return base::Fail(*sys->unmount_error);
      return base::Ok();
    }
  };
  LoggedVolumes volumes_{this};
};

// An App over string streams and an ErasingSystem with one external USB
// stick "sdb" (no volumes) beside the system disk "sda", which also holds
// the engine. Root unless told otherwise, no terminal, no colour; the
// clock is a fake one.
struct EraseRig {
  Harness h;
  std::shared_ptr<ErasingSystem> sys = std::make_shared<ErasingSystem>();
  platterly::testing::FakeClock clock;
  std::stop_source stop;

  explicit EraseRig(std::int64_t size = 16 * kMiB, std::string input = "")
      : h(std::move(input)) {
    disk::Disk system_disk = MakeDisk("sda", "System SSD", true);
    disk::Disk stick = MakeDisk("sdb", "Flash Stick", false);
    stick.Protocol = "USB";
    stick.Size = size;
    sys->disks = {system_disk, stick};
    sys->volumes["sda"] = {};
    sys->volumes["sdb"] = {};
    sys->locations.emplace("/", system::Location{{"sda"}, 1});
    sys->locations.emplace("/usr/bin", system::Location{{"sda"}, 1});
    h.app.Sys = sys;
    h.app.Euid = 0;
    h.app.Executable = [] { return base::Result<std::string>("/usr/bin/platterly"); };
    h.app.Now = clock.Func();
    UseDisk(DiskOpts(size));
  }

  // The stick's raw device (its options' clock defaults to the rig's).
  platterly::testing::FaultDisk& UseDisk(platterly::testing::FaultDiskOptions opts) {
    if (opts.clock == nullptr) opts.clock = &clock;
    sys->raw = std::make_shared<platterly::testing::FaultDisk>(std::move(opts));
    return *sys->raw;
  }
  disk::Disk& Stick() { return sys->disks[1]; }

  int Run(std::vector<std::string> args) {
    return h.app.Main(base::Context(stop.get_token()), args);
  }
  std::string Out() const { return h.out.str(); }
  std::string Err() const { return h.err.str(); }

  // The event lines of a machine-mode run.
  std::vector<nlohmann::json> Events() const {
    std::vector<nlohmann::json> events;
    std::istringstream lines(h.out.str());
    for (std::string line; std::getline(lines, line);) {
      events.push_back(nlohmann::json::parse(line, nullptr, false));
    }
    return events;
  }
  // Events of one type.
  std::vector<nlohmann::json> Events(std::string_view type) const {
    std::vector<nlohmann::json> picked;
    for (const nlohmann::json& e : Events())
      if (e.is_object() && e.value("type", "") == type) picked.push_back(e);
    return picked;
  }
};

}  // namespace platterly::cli::testing
