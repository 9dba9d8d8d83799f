/*
 * Turns the property lists printed by `diskutil` and `ioreg` into disk records, host disk names
 * and volumes. The free functions only read parsed dictionaries, while the Disks methods run the
 * tools and hand the answers to them. Listing takes the whole-disk identifiers first and resolves
 * each through Get, which climbs from parent to parent until a disk names none. Disks on USB then
 * get their vendor and product details from a tree that is fetched on first need and kept in the
 * object, so later lookups share that one result, even a failed one.
 */
#include "macos/disks.h"

#include <algorithm>
#include <limits>
#include <set>

#include <fmt/format.h>

#include "base/text.h"

namespace platterly::macos {
namespace {

// Deepest node of the ioreg tree that searchUSB descends into.
constexpr int kMaxUSBDepth = 256;
// Parent steps Get follows before it calls the chain a loop.
constexpr int kMaxParentSteps = 4;

// Gives a dictionary with static lifetime, so callers can bind a reference to it in place of an
// answer that is absent or of the wrong type.
const plist::Dict& EmptyDict() {
  static const plist::Dict kEmpty;
  return kEmpty;
}

std::string Trimmed(const plist::Dict& d, std::string_view key) {
  return std::string(base::TrimSpace(d.String(key)));
}

// Out-of-range values become 0 instead of being cut to 16 bits: 65537 would otherwise turn into 1
// and -1 into 65535, both plausible but wrong identifiers.
std::uint16_t USBID(const plist::Dict& d, std::string_view key) {
  std::int64_t v = d.Int(key);
  return v < 0 || v > 65535 ? 0 : static_cast<std::uint16_t>(v);
}

disk::USB USBFromDevice(const plist::Dict& dev) {
  disk::USB u;
  u.Vendor = Trimmed(dev, "USB Vendor Name");
  u.Product = Trimmed(dev, "USB Product Name");
  u.Serial = Trimmed(dev, "USB Serial Number");
  u.VendorID = USBID(dev, "idVendor");
  u.ProductID = USBID(dev, "idProduct");
  // A speed code beyond int cannot be real; it saturates like every other
  // device-supplied number.
  std::int64_t speed = dev.Int("Device Speed");
  u.Speed = static_cast<int>(std::clamp<std::int64_t>(
      speed, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
  return u;
}

}  // namespace

base::Result<Info> ParseInfo(const plist::Dict& d) {
  Info info;
  const std::string device = d.String("DeviceIdentifier");
  auto id = disk::NormalizeID(device);
  if (!id) {
    return base::Fail(base::Error("diskutil returned no valid device identifier"));
  }
  info.Disk.ID = *id;

  const std::string parent = d.String("ParentWholeDisk");
  // A whole disk can name itself as its parent. Leaving Parent empty then is what ends the climb
  // in Get; otherwise the disk would be asked about twice and reported as a loop.
  if (!parent.empty() && parent != device) {
    auto parent_id = disk::NormalizeID(parent);
    if (!parent_id) {
      return base::Fail(base::Error(fmt::format(
          "diskutil returned an invalid parent disk {}", base::Quote(parent))));
    }
    info.Parent = *parent_id;
  }

  info.Virtual = d.String("VirtualOrPhysical") == "Virtual";
  info.Disk.Model = Trimmed(d, "MediaName");
  info.Disk.Protocol = d.String("BusProtocol");
  info.Disk.SMARTStatus = d.String("SMARTStatus");
  info.Disk.Size = d.Int("TotalSize");
  info.Disk.BlockSize = d.Int("DeviceBlockSize");
  // Anything below 512, zero and negative values included, is raised to 512; larger sizes are kept
  // as given.
  if (info.Disk.BlockSize < 512) info.Disk.BlockSize = 512;
  // "Size" is consulted only when "TotalSize" is not positive, and a negative fallback becomes 0,
  // so the stored size is never below zero.
  if (info.Disk.Size < 1) info.Disk.Size = std::max<std::int64_t>(d.Int("Size"), 0);
  info.Disk.Internal = d.Bool("Internal");
  // When the key is absent or holds something other than a boolean, SolidState keeps its default,
  // so a malformed answer is not read as false.
  if (const plist::Value* ss = d.Find("SolidState")) {
    if (const bool* b = ss->As<bool>()) info.Disk.SolidState = *b;
  }
  return info;
}

std::vector<std::string> WholeDisks(const plist::Value& root) {
  std::vector<std::string> ids;
  const plist::Dict* d = root.As<plist::Dict>();
  if (d == nullptr) return ids;
  for (const plist::Value& entry : d->Array("WholeDisks")) {
    const std::string* s = entry.As<std::string>();
    if (s != nullptr && disk::IsID(*s)) ids.push_back(*s);
  }
  return ids;
}

std::vector<std::string> HostDisks(const plist::Value& root) {
  std::vector<std::string> disks;
  const plist::Dict* d = root.As<plist::Dict>();
  if (d == nullptr) return disks;
  auto add = [&disks](const std::string& candidate) {
    std::string whole = disk::WholeDisk(candidate);
    if (!disk::IsID(whole)) return;
    // A linear search keeps the order of first appearance, which a sorted set would lose.
    if (std::find(disks.begin(), disks.end(), whole) == disks.end()) {
      disks.push_back(std::move(whole));
    }
  };
  for (const plist::Value& store : d->Array("APFSPhysicalStores")) {
    if (const auto* sd = store.As<plist::Dict>()) add(sd->String("APFSPhysicalStore"));
  }
  // The parent is used only if no physical store gave a usable identifier; the two sources are
  // never mixed.
  if (disks.empty()) add(d->String("ParentWholeDisk"));
  return disks;
}

const plist::Dict* searchUSB(const plist::Value& node, const plist::Dict* current,
                             std::string_view bsd_name, int depth) {
  const plist::Dict* d = node.As<plist::Dict>();
  if (d == nullptr || depth > kMaxUSBDepth) return nullptr;
  // This comes before the name test so that a node which is itself a USB device and carries the
  // name yields itself. Deeper devices replace outer ones, so a disk behind a hub gets its own
  // identity, not the hub's.
  if (d->String("IOObjectClass") == "IOUSBHostDevice") current = d;
  if (d->String("BSD Name") == bsd_name) return current;
  for (const plist::Value& child : d->Array("IORegistryEntryChildren")) {
    // A null result means either no match or a match with no device above it; in both cases the
    // search goes on with the next sibling.
    if (const plist::Dict* m = searchUSB(child, current, bsd_name, depth + 1)) {
      return m;
    }
  }
  return nullptr;
}

std::optional<disk::USB> FindUSB(const plist::List& tree, std::string_view bsd_name) {
  for (const plist::Value& entry : tree) {
    if (const plist::Dict* dev = searchUSB(entry, nullptr, bsd_name, 0)) {
      return USBFromDevice(*dev);
    }
  }
  return std::nullopt;
}

base::Result<plist::Value> Disks::plist(const base::Context& ctx, const std::string& program,
                                        const std::vector<std::string>& args) {
  base::RunOutput out = Run(ctx, program, args);
  if (out.err) return base::Fail(*out.err);
  return plist::Parse(out.out);
}

base::Result<std::vector<disk::Disk>> Disks::List(const base::Context& ctx) {
  auto root = plist(ctx, "diskutil", {"list", "-plist", "physical"});
  if (!root) return base::Fail(root.error());
  std::vector<disk::Disk> disks;
  for (const std::string& id : WholeDisks(*root)) {
    auto d = Get(ctx, id);
    if (!d) return base::Fail(d.error());
    disks.push_back(std::move(*d));
  }
  return disks;
}

base::Result<disk::Disk> Disks::Get(const base::Context& ctx, std::string_view id) {
  auto normalized = disk::NormalizeID(id);
  if (!normalized) return base::Fail(normalized.error());
  std::string current = *normalized;
  std::set<std::string> asked;
  int steps = 0;
  for (;;) {
    // Two guards bound the loop. A chain A, B, A stops here before A is queried again, and a chain
    // of distinct disks stops at its fifth parent, after five `diskutil info` runs.
    if (asked.contains(current) || steps > kMaxParentSteps) {
      return base::Fail(base::Error(fmt::format(
          "cannot resolve the physical disk of {} (parent chain loops)", current)));
    }
    asked.insert(current);
    auto root = plist(ctx, "diskutil", {"info", "-plist", current});
    if (!root) {
      return base::Fail(base::Errorf("disk {} not found: {}", current, root.error()));
    }
    const plist::Dict* dict = root->As<plist::Dict>();
    if (dict == nullptr) {
      return base::Fail(base::Error(fmt::format("disk {} not found", current)));
    }
    auto info = ParseInfo(*dict);
    if (!info) return base::Fail(base::Errorf("disk {}: {}", current, info.error()));
    if (!info->Parent.empty()) {
      current = info->Parent;
      ++steps;
      continue;
    }
    // Checked only once no parent is left, so a partition is judged by the whole disk it leads to.
    if (info->Virtual) {
      return base::Fail(base::Error(fmt::format(
          "{} is a virtual disk (e.g. an APFS container or disk image) \u2013 please "
          "choose the physical disk, see `platterly list`",
          current)));
    }
    disk::Disk d = std::move(info->Disk);
    if (d.Protocol == "USB") d.USB = findUSB(ctx, d.ID);
    return d;
  }
}

std::optional<disk::USB> Disks::findUSB(const base::Context& ctx, const std::string& bsd_name) {
  // Both members are empty only before the first run. Every outcome below sets one of them, which
  // is what keeps `ioreg` from running again.
  if (!usbTree && !usbErr) {
    auto root = plist(ctx, "ioreg", {"-a", "-r", "-c", "IOUSBHostDevice", "-l", "-w0"});
    if (!root) {
      usbErr = root.error();
    } else if (const plist::List* list = root->As<plist::List>()) {
      usbTree = *list;
    } else {
      usbErr = base::Error("ioreg: unexpected output");
    }
  }
  if (!usbTree) return std::nullopt;  // the ioreg error is never reported
  return FindUSB(*usbTree, bsd_name);
}

base::Result<std::vector<std::string>> Disks::HostDisks(const base::Context& ctx,
                                                        const std::string& id_or_path) {
  auto root = plist(ctx, "diskutil", {"info", "-plist", id_or_path});
  if (!root) return base::Fail(root.error());
  // The qualifier is needed because inside the class the plain name finds this member function
  // instead of the free one.
  return macos::HostDisks(*root);
}

base::Result<std::vector<disk::Volume>> Disks::Volumes(const base::Context& ctx,
                                                       const std::string& disk_id) {
  auto list = plist(ctx, "diskutil", {"list", "-plist", disk_id});
  if (!list) return base::Fail(list.error());
  // Without the APFS answer a store partition reads as an ordinary one.
  auto apfs = plist(ctx, "diskutil", {"apfs", "list", "-plist"});
  const plist::Dict* list_dict = list->As<plist::Dict>();
  const plist::Dict* apfs_dict = apfs ? apfs->As<plist::Dict>() : nullptr;
  // A `diskutil list` answer that parses but is not a dictionary is treated as empty, not as an
  // error. The pointers refer into the two local results, which outlive this call.
  return ParseVolumes(list_dict ? *list_dict : EmptyDict(),
                      apfs_dict ? *apfs_dict : EmptyDict(), isBackupFolder);
}

}  // namespace platterly::macos
