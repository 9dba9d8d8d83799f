#include "linux/system.h"

#include <sys/stat.h>
#include <sys/statfs.h>

#include <cerrno>

#include "linux/discovery.h"
#include "linux/info.h"
#include "linux/mounts.h"
#include "linux/rawdev.h"
#include "smartctl/smartctl.h"
#include "smartctl/trust.h"

namespace platterly::linux {

System::System(Paths paths, base::Runner run, InputRunner run_input, StatDev stat)
    : paths_(paths),
      run_(run),
      stat_(stat),
      volumes_(std::move(paths), std::move(run), std::move(run_input), std::move(stat)) {}

std::string System::Brew() { return FindApt(); }

base::Result<std::unique_ptr<system::RawWritable>> System::CreateScratch(const std::string& folder) {
  return linux::CreateScratch(folder);
}

base::Result<std::vector<disk::Volume>> System::DiskVolumes(const base::Context& ctx,
                                                            const std::string& disk_id) {
  return linux::DiskVolumes(ctx, paths_, run_, stat_, disk_id);
}

base::Result<void> System::Format(const std::string& disk_id, const disk::FormatSpec& request) {
  return volumes_.Format(disk_id, request);
}

base::Result<disk::Disk> System::GetDisk(const base::Context&, const std::string& id) {
  return linux::GetDisk(paths_, id);
}

system::SystemInfo System::Info() { return ReadInfo(paths_); }

base::Result<std::vector<disk::Disk>> System::ListDisks(const base::Context&) {
  return linux::ListDisks(paths_);
}

base::Result<system::Location> System::Location(const base::Context&, const std::string& path) {
  struct statfs sfs;
  if (::statfs(path.c_str(), &sfs) != 0) return base::Fail(base::SystemError(errno, ""));
  system::Location loc;
  std::uint64_t unit = sfs.f_frsize > 0 ? static_cast<std::uint64_t>(sfs.f_frsize)
                                        : static_cast<std::uint64_t>(sfs.f_bsize);
  std::uint64_t avail = sfs.f_bavail;
  if (unit != 0 && avail > static_cast<std::uint64_t>(INT64_MAX) / unit)
    loc.Free = INT64_MAX;
  else
    loc.Free = static_cast<std::int64_t>(avail * unit);

  auto dev = stat_(path);
  if (!dev) return base::Fail(base::Errorf("finding the disk of {}: {}", path, dev.error()));
  auto disks = DisksOfNumber(paths_, stat_, *dev);
  if (!disks) return base::Fail(base::Errorf("finding the disk of {}: {}", path, disks.error()));
  loc.Disks = std::move(*disks);
  return loc;
}

base::Result<std::unique_ptr<system::RawDevice>> System::OpenRaw(const disk::Disk& d) {
  return OpenRawPath(paths_.dev + "/" + d.ID);
}

base::Result<std::unique_ptr<system::RawWritable>> System::OpenRawWrite(const disk::Disk& d) {
  return OpenRawWritePath(paths_, stat_, paths_.dev + "/" + d.ID);
}

drivedb::DB System::DefaultDB() {
  return drivedb::Load(smartctl::AcceptedPaths(smartctl::kDrivedbPaths));
}

base::Result<smart::Data> System::ReadSMART(const base::Context& ctx, const disk::Disk& d) {
  Reader reader;
  reader.Native = [this](const std::string& name, NativeData& record) {
    return Native.ReadNative(name, record);
  };
  reader.Smartctl.Path = FindSmartctl ? FindSmartctl() : smartctl::SmartctlPath();
  reader.Smartctl.Run = run_;
  reader.DB = DB ? DB() : drivedb::DB{};
  return reader.Read(ctx, d.ID);
}

base::Result<void> System::StartSelfTest(const disk::Disk& d, std::uint8_t type) {
  return Native.StartNativeSelfTest(d.ID, type);
}

}  // namespace platterly::linux
