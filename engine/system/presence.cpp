#include "system/presence.h"

#include <cerrno>

namespace platterly::system {

namespace {

// Errors that only a device without a disk behind it gives: the driver has
// no device (ENODEV, ENXIO; macOS for an ejected disk), or the reader has no
// card in it (ENOMEDIUM).
bool NoDevice(const base::Error& err) {
  return err.Is(std::errc::no_such_device) || err.Is(std::errc::no_such_device_or_address) ||
         err.Is(std::error_code(ENOMEDIUM, std::generic_category()));
}

}  // namespace

Presence::Answer Presence::Failed(const std::optional<base::Error>& err) {
  if (gone_) return Answer::kGone;
  if (err && NoDevice(*err)) {
    gone_ = true;
    return Answer::kGone;
  }
  ++run_;
  // The jobs read inside the disk: an end of the data there is the Linux
  // kernel's answer for a disk it deleted (unplugged, or taken off the bus),
  // whose size it sets to nothing; a medium error never gives it. Asked at
  // once. Other errors are what a bad sector gives too (EIO, ENODATA); a
  // device set offline gives EIO as well. Asked only once failures follow
  // one another: a failing disk can fail thousands of reads in a row, and
  // each question costs system calls, but a disk that left fails every read
  // from then on, so the run is soon long enough.
  const bool end_of_data = !err || err->Is(ErrEOF);
  if (!end_of_data && run_ % kAskEvery != 0) return Answer::kFailed;
  run_ = 0;
  return Gone() ? Answer::kGone : Answer::kThere;
}

Presence::Answer Presence::FailedNow(const std::optional<base::Error>& err) {
  if (gone_) return Answer::kGone;
  if (err && NoDevice(*err)) {
    gone_ = true;
    return Answer::kGone;
  }
  // A write to a disk the kernel deleted fails with ENOSPC (its size is
  // nothing now), one set offline with EIO; either way the device knows.
  run_ = 0;
  return Gone() ? Answer::kGone : Answer::kThere;
}

bool Presence::Gone() {
  if (!gone_) gone_ = dev_.Gone();
  return gone_;
}

}  // namespace platterly::system
