/*
 * Converts between RFC 3339 text, the system clock and a Time, which holds UTC seconds,
 * nanoseconds and a zone offset. Parsing subtracts the offset to reach UTC; formatting adds it
 * back, so the text shows the original local time. Seconds are rounded down, also before 1970,
 * which keeps the nanoseconds and the time of day non-negative.
 */
#include "update/rfc3339.h"

#include <time.h>

#include <limits>

#include <fmt/format.h>

#include "base/text.h"

namespace platterly::update {
namespace {

using std::chrono::days;
using std::chrono::sys_days;

// Reads n ASCII digits at s[pos]; -1 when any is missing.
int Num(std::string_view s, std::size_t pos, std::size_t n) {
  // Lets the parser read its fields before it has checked the length: short text gives -1.
  if (pos + n > s.size()) return -1;
  int v = 0;
  for (std::size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return -1;
    v = v * 10 + (s[i] - '0');
  }
  return v;
}

std::chrono::year_month_day CivilDate(std::int64_t local_seconds) {
  // Rounds down, where plain division rounds towards zero: -1 gives day -1 (1969-12-31), not day
  // 0.
  std::int64_t day = local_seconds >= 0 ? local_seconds / 86400 : -((-local_seconds + 86399) / 86400);
  return std::chrono::year_month_day(sys_days(days(day)));
}

}  // namespace

Time Time::Local(SysClock::time_point t) {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  Time out;
  // Rounded down so that nanos stays within 0 to 999999999: -1 ns becomes second -1 with nanos
  // 999999999.
  out.unix_seconds = ns >= 0 ? ns / 1000000000 : -((-ns + 999999999) / 1000000000);
  out.nanos = static_cast<std::int32_t>(ns - out.unix_seconds * 1000000000);
  time_t secs = static_cast<time_t>(out.unix_seconds);
  struct tm tm {};
  if (localtime_r(&secs, &tm)) out.offset_seconds = static_cast<std::int32_t>(tm.tm_gmtoff);
  return out;
}

std::string Time::Format() const {
  const std::int64_t local = unix_seconds + offset_seconds;
  auto ymd = CivilDate(local);
  std::int64_t sod = local - static_cast<std::int64_t>(sys_days(ymd).time_since_epoch().count()) * 86400;
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(ymd.year()),
                                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                                sod / 3600, sod / 60 % 60, sod % 60);
  if (nanos != 0) {
    // Padded to nine digits before the trailing zeros go: 50000000 becomes "050000000", then
    // ".05".
    std::string frac = fmt::format("{:09}", nanos);
    while (frac.back() == '0') frac.pop_back();
    out += "." + frac;
  }
  if (offset_seconds == 0) return out + "Z";
  // The sign is taken off before the split, since / and % would both keep it: -12600 gives -210
  // minutes, then "-03:30".
  int off = offset_seconds / 60;
  char sign = off < 0 ? '-' : '+';
  if (off < 0) off = -off;
  return out + fmt::format("{}{:02}:{:02}", sign, off / 60, off % 60);
}

std::string Time::Date() const {
  auto ymd = CivilDate(unix_seconds + offset_seconds);
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
}

std::chrono::nanoseconds Time::Until(SysClock::time_point t) const {
  using Limits = std::numeric_limits<std::int64_t>;
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  // Whole seconds first: the span from year 1 to now does not fit int64 ns.
  __int128 diff = static_cast<__int128>(ns) -
                  (static_cast<__int128>(unix_seconds) * 1000000000 + nanos);
  // Clamps spans beyond about 292 years either way, which the narrowing cast would garble.
  if (diff > Limits::max()) return std::chrono::nanoseconds(Limits::max());
  if (diff < Limits::min()) return std::chrono::nanoseconds(Limits::min());
  return std::chrono::nanoseconds(static_cast<std::int64_t>(diff));
}

base::Result<Time> ParseRFC3339(std::string_view text) {
  auto fail = [&] {
    return base::Fail(base::Error(fmt::format("cannot parse {} as RFC 3339 time", base::Quote(text))));
  };
  // 2006-01-02T15:04:05
  int year = Num(text, 0, 4), month = Num(text, 5, 2), day = Num(text, 8, 2);
  int hour = Num(text, 11, 2), minute = Num(text, 14, 2), second = Num(text, 17, 2);
  // The length test comes first, so the indexing here and text[19] below stay in range.
  if (text.size() < 20 || year < 0 || month < 0 || day < 0 || hour < 0 || minute < 0 || second < 0 ||
      text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' || text[16] != ':')
    return fail();
  std::chrono::year_month_day ymd{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                                  std::chrono::day(static_cast<unsigned>(day))};
  // ok() knows month lengths and leap years, so 2025-02-29 fails; so does a leap second written as
  // 60.
  if (!ymd.ok() || hour > 23 || minute > 59 || second > 59) return fail();
  std::size_t pos = 19;
  std::int32_t nanos = 0;
  if (text[pos] == '.') {
    std::size_t start = ++pos;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') ++pos;
    std::size_t digits = pos - start;
    // Nine digits still fit the int that Num builds.
    if (digits == 0 || digits > 9) return fail();
    nanos = Num(text, start, digits);
    // Scales the fraction to nanoseconds: ".25" is read as 25 and multiplied by ten seven times,
    // giving 250000000.
    for (std::size_t i = digits; i < 9; ++i) nanos *= 10;
  }
  std::int32_t offset = 0;
  if (pos < text.size() && text[pos] == 'Z') {
    ++pos;
  } else {
    // Exactly six characters must remain, tested first so that text[pos] and text[pos + 3] exist.
    if (pos + 6 != text.size() || (text[pos] != '+' && text[pos] != '-') || text[pos + 3] != ':')
      return fail();
    int oh = Num(text, pos + 1, 2), om = Num(text, pos + 4, 2);
    if (oh < 0 || om < 0 || oh > 23 || om > 59) return fail();
    offset = (oh * 60 + om) * 60 * (text[pos] == '-' ? -1 : 1);
    pos += 6;
  }
  // Rejects anything after a "Z".
  if (pos != text.size()) return fail();
  Time t;
  std::int64_t days_since = sys_days(ymd).time_since_epoch().count();
  // 23:30 at -05:00 has offset -18000, so subtracting it gives 04:30 UTC the next day.
  t.unix_seconds = days_since * 86400 + hour * 3600 + minute * 60 + second - offset;
  t.nanos = nanos;
  t.offset_seconds = offset;
  return t;
}

}  // namespace platterly::update
