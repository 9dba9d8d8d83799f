// Moments as RFC 3339 writes them, kept with the offset they were written
// with (so a release date prints as the publisher wrote it) and able to hold
// Go's zero time (0001-01-01T00:00:00Z), which JSON files use for "never".
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace platterly::update {

struct Time {
  using SysClock = std::chrono::system_clock;

  // Seconds since 1970-01-01 UTC; the default is Go's zero time.
  std::int64_t unix_seconds = -62135596800;
  std::int32_t nanos = 0;           // 0..999,999,999
  std::int32_t offset_seconds = 0;  // east of UTC, as written

  bool IsZero() const { return unix_seconds == -62135596800 && nanos == 0; }
  // The moment with the local offset the system has at that moment.
  static Time Local(SysClock::time_point t);
  // "2006-01-02T15:04:05.999999999Z07:00" (Go's RFC3339Nano): fraction
  // without trailing zeros and left out when zero; "Z" for offset 0.
  std::string Format() const;
  // "2006-01-02" in the time's own offset.
  std::string Date() const;
  // t - *this like Go's Time.Sub: saturates at the int64 nanosecond range.
  std::chrono::nanoseconds Until(SysClock::time_point t) const;
};

// "2006-01-02T15:04:05Z07:00" with optional fraction of 1 to 9 digits; the
// date must exist, hours < 24, minutes and seconds < 60, offset hours < 24.
// Error: `cannot parse "<text>" as RFC 3339 time`.
base::Result<Time> ParseRFC3339(std::string_view text);

}  // namespace platterly::update
