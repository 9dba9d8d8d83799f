// The update state: when the release server was last asked and the newest
// release learned then, kept in the user's cache folder so that the hint
// after ordinary commands asks at most once per interval.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "update/rfc3339.h"

namespace platterly::update {

// Stored as compact JSON: {"checked_at":"<RFC 3339, local offset>","latest":"v1.2.3"}.
struct State {
  Time CheckedAt;      // zero: never checked
  std::string Latest;  // may be empty
};

// <cache folder>/platterly/update-check.json; the cache folder is
// $XDG_CACHE_HOME when it is an absolute path, else $HOME/.cache (Linux's
// place for what macOS keeps in Library/Caches). "" when neither is
// available; an empty path means no state is read or written.
std::string StatePath(const std::function<std::string(std::string_view)>& getenv);

// The state in the file; the zero state for a missing or unreadable file or
// one that does not decode.
State LoadState(const std::string& path);

// Writes the state (folders made with 0700, the file 0600). Quietly does
// nothing for an empty path or when the folder cannot be made; write errors
// are not reported.
void SaveState(const std::string& path, std::chrono::system_clock::time_point checked_at,
               const std::string& latest);

}  // namespace platterly::update
