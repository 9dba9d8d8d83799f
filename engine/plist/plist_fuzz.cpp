// libFuzzer entry over the property-list reader: any bytes as a document
// (diskutil and ioreg output). A document that is read is walked: lists to
// their ends, dictionaries through the keys the disk readers ask for, each
// key in every type. Built only with -DPLATTERLY_FUZZ=ON (clang). A broken
// invariant traps.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "plist/plist.h"
#include "testing/fuzz/check.h"

namespace {

namespace plist = platterly::plist;

using platterly::fuzz::Check;

constexpr std::string_view kKeys[] = {
    "WholeDisks", "AllDisks", "AllDisksAndPartitions", "Partitions", "DeviceIdentifier",
    "ParentWholeDisk", "Size", "TotalSize", "Internal", "SolidState", "BusProtocol",
    "VirtualOrPhysical", "APFSPhysicalStores", "Containers", "Volumes", "Roles",
    "IORegistryEntryChildren", "BSD Name", "idVendor", "idProduct", "USB Serial Number"};

// The nesting depth of a value (a leaf is 0).
int Walk(const plist::Value& v) {
  int deepest = 0;
  if (const auto* list = v.As<plist::List>()) {
    for (const plist::Value& item : *list) deepest = std::max(deepest, Walk(item) + 1);
  } else if (const auto* dict = v.As<plist::Dict>()) {
    for (std::string_view key : kKeys) {
      (void)dict->String(key);
      (void)dict->Int(key);
      (void)dict->Bool(key);
      (void)dict->Array(key);
      if (const plist::Value* child = dict->Find(key)) deepest = std::max(deepest, Walk(*child) + 1);
    }
  }
  return deepest;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view doc(reinterpret_cast<const char*>(data), size);
  auto v = plist::Parse(doc);
  if (!v) {
    Check(!v.error().Message().empty());
    return 0;
  }
  // Nothing deeper than the reader's limit comes back (the root is depth 0).
  Check(Walk(*v) <= 256);
  return 0;
}
