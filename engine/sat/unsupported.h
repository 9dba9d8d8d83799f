// Whether SMART can be read over a disk's USB link at all, decided from the
// bridge's IDs before anything is touched.
#pragma once

#include <optional>
#include <string>

#include "disk/disk.h"
#include "drivedb/drivedb.h"

namespace platterly::sat {

// Why SMART cannot be read over this USB link; "" when it can be tried.
// "not a USB disk" without a USB identity; "USB-to-NVMe adapter (NAME) –
// SMART over USB is not supported for these yet" for a known USB-to-NVMe
// bridge other than Realtek's RTL9210/RTL9220 (NAME is "vvvv:pppp" when the
// bridge has no name).
std::string Unsupported(const std::optional<disk::USB>& usb, const drivedb::DB& db);

}  // namespace platterly::sat
