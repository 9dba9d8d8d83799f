// The System operations of the command layer on macOS, each a thin
// composition of the disk lister (Disks), the disk changer (Volumes) and the
// system's tools. Built and tested everywhere: the tools run through an
// injectable runner, and the two file-system facilities it needs (statfs of
// a path, opening a raw device) are injectable too.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/exec.h"
#include "macos/disks.h"
#include "system/system.h"

namespace platterly::macos {

// What statfs says about the volume that holds a path.
struct VolumeStats {
  std::uint64_t available_blocks = 0;  // f_bavail
  std::uint64_t block_size = 0;        // f_bsize
  std::string device;                  // f_mntfromname, e.g. "/dev/disk3s1s1"
};
// statfs(2): errors are the system's error text alone (with its code).
using StatFS = std::function<base::Result<VolumeStats>(const std::string& path)>;
// The real one. Outside macOS the device name stays empty.
base::Result<VolumeStats> StatFSReal(const std::string& path);

// Switches the file cache off for an open file (F_NOCACHE 1 on macOS;
// O_DIRECT elsewhere); returns 0 or an errno value.
using NoCache = std::function<int(int fd)>;
int NoCacheReal(int fd);

class System : public system::System {
 public:
  // run carries `diskutil` for volumes and formatting and the `Info`
  // programs; dev is where "r" + identifier is opened.
  explicit System(Disks disks, base::Runner run = base::Exec, StatFS statfs = StatFSReal,
                  NoCache nocache = NoCacheReal, std::string dev = "/dev");

  // "brew" on the search path, else the first existing of
  // /opt/homebrew/bin/brew and /usr/local/bin/brew, else "".
  std::string Brew() override;
  base::Result<std::unique_ptr<system::RawWritable>> CreateScratch(const std::string& folder) override;
  base::Result<std::vector<disk::Volume>> DiskVolumes(const base::Context& ctx,
                                                      const std::string& disk_id) override;
  base::Result<void> Format(const std::string& disk_id, const disk::FormatSpec& request) override;
  base::Result<disk::Disk> GetDisk(const base::Context& ctx, const std::string& id) override;
  system::SystemInfo Info() override;
  base::Result<std::vector<disk::Disk>> ListDisks(const base::Context& ctx) override;
  base::Result<system::Location> Location(const base::Context& ctx, const std::string& path) override;
  base::Result<std::unique_ptr<system::RawDevice>> OpenRaw(const disk::Disk& d) override;
  base::Result<std::unique_ptr<system::RawWritable>> OpenRawWrite(const disk::Disk& d) override;
  system::Volumes& Volumes() override;

 private:
  // macos::Volumes seen through the command layer's interface.
  class Changer : public system::Volumes {
   public:
    explicit Changer(base::Runner run) : volumes_(std::move(run)) {}
    base::Result<void> Mount(const std::string& disk_id) override { return volumes_.Mount(disk_id); }
    base::Result<void> Unmount(const std::string& disk_id) override { return volumes_.Unmount(disk_id); }
    base::Result<void> Format(const std::string& disk_id, const disk::FormatSpec& r) {
      return volumes_.Format(disk_id, r);
    }

   private:
    macos::Volumes volumes_;
  };

  Disks disks_;
  base::Runner run_;
  StatFS statfs_;
  NoCache nocache_;
  std::string dev_;
  Changer changer_;
};

// The disk lister and the System the engine's entry builds at start, both
// with the real runner.
Disks NewDisks();
std::unique_ptr<System> NewSystem();

}  // namespace platterly::macos
