// The Linux platform layer: the System operations of the command layer
// carried out with sysfs, /proc, ioctls and Linux tools. main picks it on
// Linux. The paths of the kernel's files, the tool runners and stat are
// injectable so that the layer runs on fixture trees and fake tools in tests.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/exec.h"
#include "drivedb/drivedb.h"
#include "linux/native_smart.h"
#include "linux/run_input.h"
#include "linux/sysfs.h"
#include "linux/volumes.h"
#include "system/system.h"

namespace platterly::linux {

class System : public system::System {
 public:
  // run starts smartctl; run_tools and run_input the disk tools (blkid,
  // sfdisk, partx, mkfs, mount, umount), which the real runners start in
  // the locale kToolLocaleName.
  explicit System(Paths paths = {}, base::Runner run = base::Exec,
                  InputRunner run_input = RunWithInput, StatDev stat = StatFileDev,
                  base::Runner run_tools = RunTool);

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
  // The same for writing, refused while the disk is mounted or in use, and
  // when the device is not the disk d was looked up as (Prove, before and
  // after the exclusive opening).
  base::Result<std::unique_ptr<system::RawWritable>> OpenRawWrite(const disk::Disk& d) override;
  // "/dev/" + the disk's ID held open read-only once proved (HoldPath).
  base::Result<std::unique_ptr<system::Held>> Hold(const disk::Disk& d) override;
  system::Volumes& Volumes() override { return volumes_; }
  // From sysfs (see linux::DriveSerial).
  std::string DriveSerial(const disk::Disk& d) override;

  // The kernel's SMART pass-through first, smartctl (found anew at every
  // read) as the fallback; the drive database is loaded anew for every read.
  base::Result<smart::Data> ReadSMART(const base::Context& ctx, const disk::Disk& d) override;
  // Through the kernel's pass-through; NVMe drives are refused.
  base::Result<void> StartSelfTest(const disk::Disk& d, std::uint8_t type) override;
  // The five rows of `about`: kernel SMART, smartctl, the drive database,
  // libusb and the package manager.
  std::vector<system::Component> Components(const drivedb::DB& db) override;
  // libusb loads (from the candidates beside the engine, then the system's).
  base::Result<void> USBReady() override;
  // Opens the disk's USB device by bus number and address (from sysfs) and
  // runs the session; the handle is closed whatever the session returned.
  base::Result<void> USBSession(const disk::Disk& d, const sat::LogFunc& log,
                                const sat::WorkFunc& work) override;

  // Loads the drive database; main hands in the same loader the application
  // object uses. The default reads the trusted candidates of smartctl's
  // database files.
  std::function<drivedb::DB()> DB = DefaultDB;
  // Where the kernel's SMART services are and how devices are opened.
  NativeSMART Native;
  // Finds smartctl (anew at every read).
  std::function<std::string()> FindSmartctl;

  static drivedb::DB DefaultDB();

 private:
  Paths paths_;
  base::Runner run_;
  base::Runner run_tools_;
  StatDev stat_;
  linux::Volumes volumes_;
};

}  // namespace platterly::linux
