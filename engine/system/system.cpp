/*
 * Supplies the platform layer's sentinel errors and the behaviour a System subclass inherits when
 * it overrides nothing. SMART and USB calls refuse with ErrNoSMART without touching the disk,
 * while the other defaults succeed with an empty answer.
 */
#include "system/system.h"

namespace platterly::system {

const base::Error ErrEOF = base::Error::Sentinel("EOF");
const base::Error ErrGone = base::Error::Sentinel("the disk went away");
const base::Error ErrReplaced =
    base::Error::Sentinel("the device is no longer the disk that was looked up");
const base::Error ErrNoSMART =
    base::Error::Sentinel("SMART is not available on this platform layer");
const base::Error ErrSelfTestNotSent = base::Error::Sentinel("the self-test command was not sent");

base::Result<smart::Data> System::ReadSMART(const base::Context&, const disk::Disk&) {
  return base::Fail(ErrNoSMART);
}

base::Result<void> System::StartSelfTest(const disk::Disk&, std::uint8_t) {
  return base::Fail(ErrNoSMART);
}

// Succeeds with a plain Held whose destructor releases nothing, so a job can take a hold the same
// way on every platform layer.
base::Result<std::unique_ptr<Held>> System::Hold(const disk::Disk&) {
  return std::make_unique<Held>();
}

std::string System::DriveSerial(const disk::Disk&) { return ""; }

std::vector<Component> System::Components(const drivedb::DB&) { return {}; }

base::Result<void> System::USBReady() { return base::Fail(ErrNoSMART); }

base::Result<void> System::USBSession(const disk::Disk&, const sat::LogFunc&,
                                      const sat::WorkFunc&) {
  return base::Fail(ErrNoSMART);
}

}  // namespace platterly::system
