// Telling a disk that went away from a medium that fails, for the jobs that
// count unreadable sectors or failed writes (read test, rescue, repair,
// capacity test, wipe). A drive that drops off the bus, is deleted or is set
// offline fails every read and write from then on, as a bad sector fails
// one; recorded as such, a whole disk turns into "unreadable", a stick into
// a counterfeit and a wipe into a drive that does not take zeros. The jobs
// report each transfer's outcome here, and the device is asked whether it is
// still there when the failures say it may not be.
#pragma once

#include <cstdint>
#include <optional>

#include "base/error.h"
#include "system/system.h"

namespace platterly::system {

class Presence {
 public:
  // What a failed read says about the disk.
  enum class Answer {
    kFailed,  // a failure; the device was not asked
    kThere,   // the device was asked and is there: the failures so far,
              // this one included, were the medium's
    kGone,    // the disk went away
  };

  // The device is asked after every kAskEvery-th failure in a row.
  static constexpr std::int64_t kAskEvery = 8;

  explicit Presence(RawDevice& dev) : dev_(dev) {}

  // A read that worked: the run of failures ends.
  void Worked() { run_ = 0; }
  // A read that failed with err, or came back short without one. ENODEV,
  // ENXIO and ENOMEDIUM say at once that the disk went away; the end of the
  // data before the end of the disk has the device asked at once; any other
  // failure has it asked after every kAskEvery-th failure in a row. Once
  // gone, always gone.
  Answer Failed(const std::optional<base::Error>& err);
  // A read or write that failed with err, or came back short without one,
  // asked about at once: for transfers that fail rarely on a disk that is
  // there and move far more than a question costs (the 4 MiB writes of the
  // capacity test and the wipe, the spots of the wipe's check). ENODEV,
  // ENXIO and ENOMEDIUM say gone without asking. Never kFailed.
  Answer FailedNow(const std::optional<base::Error>& err);
  // Asks the device now (Gone of RawDevice), as before a write that only
  // the disk that failed the reads may get.
  bool Gone();

 private:
  RawDevice& dev_;
  std::int64_t run_ = 0;  // failed reads since the last one that worked or the last question
  bool gone_ = false;
};

}  // namespace platterly::system
