// A USB pass-through session: take the disk away from the operating system
// (unmount its volumes, detach the kernel driver, claim the Bulk-Only
// interface), hand the Device to a work function, and give the disk back on
// every way out.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "sat/device.h"
#include "sat/transport.h"

namespace platterly::sat {

// A progress line of the session (the terminal prints it, the machine mode
// sends it as a "step" event).
using LogFunc = std::function<void(std::string_view)>;
// The work done with the adapter while the session holds it.
using WorkFunc = std::function<base::Result<void>(Device&)>;

// The two steps whose words name the operating system; the caller takes
// them from the platform text table.
struct Wording {
  std::string_view DetachingDriver;  // "Detaching the Linux driver …"
  std::string_view HandingDiskBack;  // "Handing the disk back to Linux …"
};

// Runs work on the adapter behind handle. Steps, in order: read the
// configuration descriptor ("reading the USB configuration: %w"), find the
// Bulk-Only interface (ErrUASOnly, ErrNoBulkOnly), log "Ejecting %s …" and
// unmount the disk's volumes ("eject failed (is the disk in use?): %w"), log
// the detaching step and detach the kernel driver ("cannot detach the
// driver: %w", after mounting the volumes again), claim the interface
// ("cannot claim the USB interface: %w"), select alternate setting 0 ("cannot
// switch the adapter to Bulk-Only: %w"; logged as a switch from UAS when the
// interface has a UAS setting), then work. Once the driver is detached, the
// hand-back runs on every way out, also when work fails or throws: log the
// hand-back step, release the interface, re-attach the driver, mount the
// volumes again. Failures of the hand-back are logged as notes, not
// returned. Returns work's result.
base::Result<void> Session(Handle& handle, Volumes& volumes, const std::string& disk_id,
                           const LogFunc& log, const WorkFunc& work, const Wording& wording);

}  // namespace platterly::sat
