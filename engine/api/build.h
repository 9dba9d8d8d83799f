// The builders of the wire records that several commands share: a disk, a
// report with its drive facts and key values. Pure: they read the engine's
// in-memory records and allocate new wire records whose lists are empty
// (never null) from the start.
#pragma once

#include <optional>
#include <string_view>

#include "api/records.h"
#include "base/error.h"
#include "disk/disk.h"
#include "smart/data.h"

namespace platterly::api {

// The wire form of a disk. kind is "ssd"/"hdd" when the solid-state flag is
// known, else "unknown". A USB disk gets its identity with unsupported (why
// SMART cannot be read over the bridge; "" when it can) and smart_over_usb =
// unsupported is "". Volumes, bootable and time_machine are left to `list`.
Disk NewDisk(const disk::Disk& d, std::string_view unsupported);

// Drive facts of a SMART record; none without a record, and none when only
// link speeds or a block size are known.
std::optional<Drive> NewDrive(const smart::Data* data);

// The report of a disk: its SMART record (nullptr when none was read), the
// read error (may stand beside data read in part) and the bridge note. The
// health verdict is evaluated afresh. capture is not set.
Report NewReport(const disk::Disk& d, const smart::Data* data,
                 const std::optional<base::Error>& read_error, std::string_view unsupported);

// The key values of a record (used by NewReport).
Values values(const smart::Data& data);

}  // namespace platterly::api
