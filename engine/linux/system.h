// The Linux platform layer: the System operations of the command layer
// carried out with sysfs, /proc, ioctls and Linux tools. main picks it on
// Linux. The paths of the kernel's files, the tool runners and stat are
// injectable so that the layer runs on fixture trees and fake tools in tests.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/exec.h"
#include "linux/run_input.h"
#include "linux/sysfs.h"
#include "linux/volumes.h"
#include "system/system.h"

namespace platterly::linux {

class System : public system::System {
 public:
  explicit System(Paths paths = {}, base::Runner run = base::Exec,
                  InputRunner run_input = RunWithInput, StatDev stat = StatFileDev);

  std::string Brew() override;
  base::Result<std::unique_ptr<system::RawWritable>> CreateScratch(const std::string& folder) override;
  base::Result<std::vector<disk::Volume>> DiskVolumes(const base::Context& ctx,
                                                      const std::string& disk_id) override;
  base::Result<void> Format(const std::string& disk_id, const disk::FormatSpec& request) override;
  base::Result<disk::Disk> GetDisk(const base::Context& ctx, const std::string& id) override;
  system::SystemInfo Info() override;
  base::Result<std::vector<disk::Disk>> ListDisks(const base::Context& ctx) override;
  // Free space from statfs; the disks by following the path's st_dev (see
  // DisksOfNumber). Errors: the system's error text alone for statfs,
  // "finding the disk of PATH: ..." for the rest.
  base::Result<system::Location> Location(const base::Context& ctx, const std::string& path) override;
  // "/dev/" + the disk's ID, with O_DIRECT (see DirectFile).
  base::Result<std::unique_ptr<system::RawDevice>> OpenRaw(const disk::Disk& d) override;
  // The same for writing, refused while the disk is mounted or in use.
  base::Result<std::unique_ptr<system::RawWritable>> OpenRawWrite(const disk::Disk& d) override;
  system::Volumes& Volumes() override { return volumes_; }

 private:
  Paths paths_;
  base::Runner run_;
  StatDev stat_;
  linux::Volumes volumes_;
};

}  // namespace platterly::linux
