/*
 * Implements the System operations for Linux, mostly by passing the stored paths, runners and stat
 * function to free functions of this namespace. Disks are addressed by ID, which is looked up
 * again in sysfs or joined to the dev folder on each call, so no device stays open in between. The
 * methods with logic of their own are those that combine several sources: free space with disks, a
 * held name with a descriptor, or native SMART reading with smartctl.
 */
#include "linux/system.h"

#include <sys/stat.h>
#include <sys/statfs.h>

#include <cerrno>

#include "linux/discovery.h"
#include "linux/info.h"
#include "linux/instance.h"
#include "linux/mounts.h"
#include "linux/rawdev.h"
#include <fstream>

#include <fmt/format.h>

#include "sat/session.h"
#include "smartctl/smartctl.h"
#include "smartctl/trust.h"
#include "smartctl/versions.h"
#include "system/texts.h"
#include "usb/usb.h"

namespace platterly::linux {

// paths, run_tools and stat are copied into their own members and then moved into volumes_.
// Members are initialised in the order the class declares them, not in the order written here, so
// volumes_ has to be declared after those three or they would copy emptied arguments.
System::System(Paths paths, base::Runner run, InputRunner run_input, StatDev stat,
               base::Runner run_tools)
    : paths_(paths),
      run_(std::move(run)),
      run_tools_(run_tools),
      stat_(stat),
      volumes_(std::move(paths), std::move(run_tools), std::move(run_input), std::move(stat)) {}

// Components shows this path in its package manager row and takes an empty string to mean that
// there is none.
std::string System::Brew() { return FindApt(); }

base::Result<std::unique_ptr<system::RawWritable>> System::CreateScratch(const std::string& folder) {
  // The qualifier is needed: a bare CreateScratch would find this member first and call itself
  // without end.
  return linux::CreateScratch(folder);
}

base::Result<std::vector<disk::Volume>> System::DiskVolumes(const base::Context& ctx,
                                                            const std::string& disk_id) {
  return linux::DiskVolumes(ctx, paths_, run_tools_, stat_, disk_id);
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
  // The block counts of statfs are in units of f_frsize; f_bsize stands in when that field is
  // zero.
  std::uint64_t unit = sfs.f_frsize > 0 ? static_cast<std::uint64_t>(sfs.f_frsize)
                                        : static_cast<std::uint64_t>(sfs.f_bsize);
  // f_bavail leaves out the blocks reserved for root, so Free is what an ordinary user can still
  // write.
  std::uint64_t avail = sfs.f_bavail;
  // Dividing the limit avoids a product that overflows: with 4096-byte units, counts above
  // 2251799813685247 saturate. The zero test guards the division, and a zero unit then gives 0
  // bytes free.
  if (unit != 0 && avail > static_cast<std::uint64_t>(INT64_MAX) / unit)
    loc.Free = INT64_MAX;
  else
    loc.Free = static_cast<std::int64_t>(avail * unit);

  // From here the path is traced to its disks: stat_ gives the device number of its file system,
  // and DisksOfNumber turns that into a list. A failure in either step fails the whole call, even
  // though the free space is known.
  auto dev = stat_(path);
  if (!dev) return base::Fail(base::Errorf("finding the disk of {}: {}", path, dev.error()));
  auto disks = DisksOfNumber(paths_, stat_, *dev);
  if (!disks) return base::Fail(base::Errorf("finding the disk of {}: {}", path, disks.error()));
  loc.Disks = std::move(*disks);
  return loc;
}

base::Result<std::unique_ptr<system::RawDevice>> System::OpenRaw(const disk::Disk& d) {
  return OpenRawPath(paths_.dev + "/" + d.ID, paths_.sys);
}

// Works in three steps whose order matters: hold the name, open it for writing, then prove the
// opened descriptor against d. An error in any step returns before the caller gets a writable
// device.
base::Result<std::unique_ptr<system::RawWritable>> System::OpenRawWrite(const disk::Disk& d) {
  const std::string path = paths_.dev + "/" + d.ID;
  // Proved before anything is asked of the device under the name (whether
  // it is in use is then asked of this disk), and held so that the name
  // stays this disk's until the exclusive descriptor holds it itself.
  auto held = HoldPath(paths_, path, d);
  if (!held) return base::Fail(held.error());
  auto f = OpenRawWritePath(paths_, stat_, path);
  if (!f) return base::Fail(f.error());
  // This proof is made on the descriptor that will be returned, not on the name, so it covers the
  // very device that will be written. held is a local and lasts until the function returns.
  if (auto same = Prove(paths_, (*f)->Descriptor(), path, d); !same) return base::Fail(same.error());
  return std::unique_ptr<system::RawWritable>(std::move(*f));
}

base::Result<std::unique_ptr<system::Held>> System::Hold(const disk::Disk& d) {
  return HoldPath(paths_, paths_.dev + "/" + d.ID, d);
}

std::string System::DriveSerial(const disk::Disk& d) {
  auto b = FindBlock(paths_, d.ID);
  // A disk that sysfs does not show gives an empty serial, so callers cannot tell it from an
  // error.
  return b ? linux::DriveSerial(*b) : std::string();
}

drivedb::DB System::DefaultDB() {
  return drivedb::Load(smartctl::AcceptedPaths(smartctl::kDrivedbPaths));
}

base::Result<smart::Data> System::ReadSMART(const base::Context& ctx, const disk::Disk& d) {
  Reader reader;
  // Capturing this is sound because the reader is local and Read finishes before this method
  // returns.
  reader.Native = [this](const std::string& name, NativeData& record) {
    return Native.ReadNative(name, record);
  };
  // FindSmartctl and DB are optional hooks. Without the first, the usual search for smartctl runs;
  // without the second, the reader gets an empty database, not the one from DefaultDB.
  reader.Smartctl.Path = FindSmartctl ? FindSmartctl() : smartctl::SmartctlPath();
  reader.Smartctl.Run = run_;
  reader.DB = DB ? DB() : drivedb::DB{};
  return reader.Read(ctx, d.ID);
}

base::Result<void> System::StartSelfTest(const disk::Disk& d, std::uint8_t type) {
  // Goes through Native alone; smartctl is not set up here as it is in ReadSMART.
  return Native.StartNativeSelfTest(d.ID, type);
}

// Builds the rows in a fixed order, one per component whether it is found or not. The last value
// of a row says whether the component is usable.
std::vector<system::Component> System::Components(const drivedb::DB& db) {
  const system::Texts& texts = system::LinuxTexts;
  std::vector<system::Component> rows;
  rows.push_back({std::string(texts.NativeComponent), "built in",
                  std::string(texts.NativeComponentDetail), true});

  const std::string smartctl = FindSmartctl ? FindSmartctl() : smartctl::SmartctlPath();
  if (!smartctl.empty()) {
    base::RunOutput out = base::Output(smartctl, {"--version"});
    rows.push_back({"smartctl", "installed",
                    fmt::format("{}  {}  (fallback)", smartctl, smartctl::SmartctlVersion(out.out)),
                    true});
  } else {
    rows.push_back({"smartctl", "not installed", "optional – platterly install smartmontools", false});
  }

  if (!db.Path.empty()) {
    std::string detail = db.Path;
    std::ifstream in(db.Path);
    // A database file that cannot be opened here keeps its row, with the path but no version.
    if (in) {
      if (std::string v = smartctl::DrivedbVersion(in); !v.empty()) detail += fmt::format("  ({})", v);
    }
    rows.push_back({"Drive database", fmt::format("{} models", db.Models()), detail, true});
  } else {
    rows.push_back({"Drive database", "built-in table only",
                    "optional – platterly install smartmontools", false});
  }

  std::string candidate = smartctl::FirstExisting(usb::LibusbCandidates(usb::engineExecutable()));
  if (!candidate.empty()) {
    // Finding the file does not prove that it loads, so both are tested: a library that exists but
    // fails to load is listed with the reason and marked false.
    auto loaded = usb::loadLibusb();
    std::string status = loaded ? "installed" : "not loadable: " + loaded.error().Message();
    std::string detail = candidate;
    if (std::string v = smartctl::CellarVersion(candidate); !v.empty()) detail += fmt::format("  ({})", v);
    rows.push_back({"libusb", status, detail, loaded.has_value()});
  } else {
    rows.push_back({"libusb", "not installed", "needed for `platterly usb` – platterly install libusb",
                    false});
  }

  if (std::string pm = Brew(); !pm.empty()) {
    rows.push_back({std::string(texts.PackageManager), "installed", pm, true});
  } else {
    rows.push_back({std::string(texts.PackageManager), "not installed",
                    "only needed for `platterly install` – see https://www.debian.org/doc/manuals/apt-guide/",
                    false});
  }
  return rows;
}

base::Result<void> System::USBReady() { return usb::loadLibusb(); }

base::Result<void> System::USBSession(const disk::Disk& d, const sat::LogFunc& log,
                                      const sat::WorkFunc& work) {
  // The device is matched by its place on the bus, so that two adapters with
  // the same vendor and product IDs are never mixed up.
  usb::BusAddress where;
  // A failed lookup is not an error at this point: where keeps its initial values and OpenUSB
  // decides what to do with them.
  if (auto block = FindBlock(paths_, d.ID)) {
    if (auto dev = FindUSBDevice(paths_, *block)) {
      where.Bus = dev->bus;
      where.Address = dev->address;
    }
  }
  auto handle = usb::OpenUSB(d.USB, where);
  if (!handle) return base::Fail(handle.error());
  const system::Texts& texts = system::LinuxTexts;
  auto result = sat::Session(*handle, volumes_, d.ID, log, work,
                             sat::Wording{texts.DetachingDriver, texts.HandingDiskBack});
  // The handle is closed whether the session succeeded or failed, and the result is returned
  // afterwards.
  handle->Close();
  return result;
}

}  // namespace platterly::linux
