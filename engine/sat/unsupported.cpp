/*
 * Turns the USB IDs of a disk into a reason to refuse SMART, or into an empty string.
 */
#include "sat/unsupported.h"

#include <fmt/format.h>

namespace platterly::sat {

std::string Unsupported(const std::optional<disk::USB>& usb, const drivedb::DB& db) {
  if (!usb) return "not a USB disk";
  const auto bridge = db.LookupUSB(usb->VendorID, usb->ProductID);
  if (!bridge.Found) return "";
  const drivedb::USBBridge b{bridge.Name, bridge.DevType};
  if (!b.NVMe() || b.Realtek()) return "";
  // IDs are padded to four hex digits: 0x12 and 0xabc give "0012:0abc".
  const std::string name =
      b.Name.empty() ? fmt::format("{:04x}:{:04x}", usb->VendorID, usb->ProductID) : b.Name;
  return "USB-to-NVMe adapter (" + name + ") – SMART over USB is not supported for these yet";
}

}  // namespace platterly::sat
