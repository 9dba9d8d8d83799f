/*
 * Turns a rescue result into its wire record, taking the paths, resumed flag and judgement as
 * given.
 */
#include "api/rescue_build.h"

#include <algorithm>
#include <chrono>

namespace platterly::api {

Rescue NewRescue(const rescue::Result& r, const std::string& image, const std::string& map,
                 bool resumed, health::Level level, const std::string& verdict) {
  Rescue w;
  w.Image = image;
  w.Map = map;
  w.Resumed = resumed;
  w.DiskBytes = r.Size;
  w.RescuedBytes = r.Rescued;
  w.BadBytes = r.Bad;
  w.PendingBytes = r.Pending;
  // With 1500 areas the first 1000 are listed in their given order, while BadAreasTotal still says
  // 1500.
  const std::size_t listed = std::min(r.BadAreas.size(), kMaxRescueAreas);
  w.BadAreas.reserve(listed);
  for (std::size_t i = 0; i < listed; ++i)
    w.BadAreas.push_back({r.BadAreas[i].Pos, r.BadAreas[i].Size});
  w.BadAreasTotal = static_cast<std::int64_t>(r.BadAreas.size());
  w.ReadErrors = r.Errors;
  // Keeps the fraction: 1500 ms becomes 1.5.
  w.DurationSeconds = std::chrono::duration<double>(r.Elapsed).count();
  w.Interrupted = r.Interrupted;
  w.Complete = r.Complete();
  w.Level = std::string(level.String());
  w.Verdict = verdict;
  return w;
}

}  // namespace platterly::api
