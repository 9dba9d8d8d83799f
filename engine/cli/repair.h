// The repair command's prepared job and the pure pieces of its result: the
// verdict and the wire record. Made by App::prepareRepair, run by
// App::runRepair (app.h).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/records.h"
#include "base/error.h"
#include "cli/flags.h"
#include "disk/disk.h"
#include "health/health.h"
#include "repair/repair.h"

namespace platterly::cli {

inline constexpr std::string_view kRepairUsage =
    "Usage: sudo platterly repair <disk> [-range START:END]… [-confirm <disk>]";

// The words of the repair outcomes, by their value: weak, repaired,
// unrepaired. Terminal lines and wire records use the same words.
inline constexpr std::array<std::string_view, 3> kOutcomeWords{"weak", "repaired", "unrepaired"};
std::string_view outcomeWord(repair::Outcome outcome);

// The repeatable -range START:END flag: each value appends one range of
// signed decimal byte offsets; the ranges are checked later by
// repair::Config::Validate. Set fails with "%q is not START:END in bytes".
class rangeFlags : public FlagValue {
 public:
  explicit rangeFlags(std::vector<repair::Range>* ranges) : ranges_(ranges) {}
  base::Result<void> Set(std::string_view text) override;
  std::string String() const override { return ""; }

 private:
  std::vector<repair::Range>* ranges_;
};

struct repairJob {
  disk::Disk disk;
  repair::Config cfg;  // the disk's size and block size, the ranges; defaults otherwise
};

// The level and sentence of a repair result: BAD while any spot stays
// unreadable; UNKNOWN with the run's error (err) when the disk went away;
// UNKNOWN when stopped before any repair; GOOD when nothing was repaired;
// CAUTION when spots were repaired. Weak spots do not count.
std::pair<health::Level, std::string> repairVerdict(const repair::Result& r,
                                                    const std::optional<base::Error>& err = std::nullopt);

// The RepairResult record: counts, the first 1000 spots, the SMART counts
// before and after (left out when absent), the verdict, and the run's error
// only when it was not interrupted.
api::Repair newRepair(const repair::Result& r, const std::optional<base::Error>& err,
                      std::optional<std::int64_t> pending_before,
                      std::optional<std::int64_t> pending_after,
                      std::optional<std::int64_t> reallocated_before,
                      std::optional<std::int64_t> reallocated_after);

}  // namespace platterly::cli
