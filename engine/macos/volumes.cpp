/*
 * Turns diskutil's parsed lists into volume records and runs the diskutil commands that unmount,
 * mount and format a disk. ParseVolumes first maps physical stores to their APFS containers, then
 * walks the partitions and puts a container's volumes in place of its store. The changing commands
 * share one helper that passes the runner's error on unchanged.
 */
#include <sys/stat.h>

#include <map>

#include <fmt/format.h>

#include "macos/disks.h"

namespace platterly::macos {
namespace {

base::Result<void> RunDiskutil(const base::Runner& run, const std::vector<std::string>& args) {
  // No cancellation: a diskutil that changes a disk always runs to its end.
  base::RunOutput out = run(base::Context(), "diskutil", args);
  if (out.err) return base::Fail(*out.err);
  return base::Ok();
}

}  // namespace

std::vector<disk::Volume> ParseVolumes(const plist::Dict& list, const plist::Dict& apfs,
                                       const std::function<bool(const std::string&)>& backup) {
  // Physical store -> the volume list of its container; a later container
  // replaces an earlier one for the same store.
  std::map<std::string, const plist::List*> containers;
  // Entries of an unexpected type are skipped here and below, so an odd answer shortens the result
  // instead of failing. The map holds pointers to the volume lists, not copies.
  for (const plist::Value& c : apfs.Array("Containers")) {
    const auto* container = c.As<plist::Dict>();
    if (container == nullptr) continue;
    const plist::List& volumes = container->Array("Volumes");
    for (const plist::Value& s : container->Array("PhysicalStores")) {
      if (const auto* store = s.As<plist::Dict>()) {
        containers[store->String("DeviceIdentifier")] = &volumes;
      }
    }
  }

  std::vector<disk::Volume> out;
  for (const plist::Value& e : list.Array("AllDisksAndPartitions")) {
    const auto* entry = e.As<plist::Dict>();
    if (entry == nullptr) continue;
    for (const plist::Value& p : entry->Array("Partitions")) {
      const auto* part = p.As<plist::Dict>();
      if (part == nullptr) continue;
      const std::string id = part->String("DeviceIdentifier");
      // Looked up before the name check below, because a store partition may have no volume name
      // and its volumes must still be listed.
      if (auto it = containers.find(id); it != containers.end()) {
        for (const plist::Value& v : *it->second) {
          const auto* vol = v.As<plist::Dict>();
          if (vol == nullptr) continue;
          disk::Volume volume;
          volume.ID = vol->String("DeviceIdentifier");
          volume.Name = vol->String("Name");
          volume.Bytes = vol->Int("CapacityInUse");
          for (const plist::Value& r : vol->Array("Roles")) {
            if (const auto* role = r.As<std::string>()) volume.Roles.push_back(*role);
          }
          for (const auto& role : volume.Roles) {
            // For APFS volumes the role decides, not a folder test; MountPoint stays empty in
            // these records.
            if (role == "Backup") volume.Backup = true;
          }
          out.push_back(std::move(volume));
        }
        continue;
      }
      if (part->String("Content") == "EFI" || part->String("VolumeName").empty()) continue;
      disk::Volume volume;
      volume.ID = id;
      volume.Name = part->String("VolumeName");
      volume.MountPoint = part->String("MountPoint");
      volume.Bytes = part->Int("Size");
      // The empty check comes first: isBackupFolder("") would look for the folder relative to the
      // working directory.
      volume.Backup = !volume.MountPoint.empty() && backup(volume.MountPoint);
      out.push_back(std::move(volume));
    }
  }
  return out;
}

// Any entry of that name counts, file or folder, and any stat failure reads as no. "/Volumes/X"
// and "/Volumes/X/" give the same path.
bool isBackupFolder(const std::string& mount_path) {
  struct stat st {};
  std::string path = mount_path;
  if (!path.empty() && path.back() != '/') path += '/';
  path += "Backups.backupdb";
  return ::stat(path.c_str(), &st) == 0;
}

base::Result<void> Volumes::Unmount(const std::string& disk_id) {
  return RunDiskutil(Run, {"unmountDisk", disk_id});
}

base::Result<void> Volumes::Mount(const std::string& disk_id) {
  return RunDiskutil(Run, {"mountDisk", disk_id});
}

base::Result<void> Volumes::Format(const std::string& disk_id, const disk::FormatSpec& request) {
  const std::string fs = request.FS.Diskutil();
  const std::string scheme = request.FS.Scheme();
  // Zero and negative sizes both mean the whole disk.
  if (request.Size <= 0) {
    return RunDiskutil(Run, {"eraseDisk", fs, request.Name, scheme, disk_id});
  }
  // Two partitions are requested: one of exactly Size bytes, for example "4000000000B", and one of
  // free space whose size "R" takes the remainder. Here the disk comes first, while eraseDisk
  // wants it last.
  return RunDiskutil(Run, {"partitionDisk", disk_id, "2", scheme, fs, request.Name,
                           fmt::format("{}B", request.Size), "Free Space", "UNUSED", "R"});
}

}  // namespace platterly::macos
