// The rescue wire builder: the `Rescue` record (RescueResult) from the result
// of a rescue run and what only the rescue command knows, as the command's
// machine form carries it in its result event.
#pragma once

#include <string>

#include "api/records.h"
#include "health/health.h"
#include "rescue/rescue.h"

namespace platterly::api {

// The most bad areas the record lists; bad_areas_total counts them all.
inline constexpr std::size_t kMaxRescueAreas = 1000;

// Pure. image, map and resumed are the caller's; level and verdict are the
// judgement of the run (rescue::Result::Verdict in the command). Lists start
// empty, never null; complete means no pending bytes and a last save of the
// map that held (rescue::Result::Complete).
Rescue NewRescue(const rescue::Result& r, const std::string& image, const std::string& map,
                 bool resumed, health::Level level, const std::string& verdict);

}  // namespace platterly::api
