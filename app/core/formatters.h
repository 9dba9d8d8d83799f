// Display formatters: the texts that windows, the menu-bar panel,
// notifications and operation screens show for engine values, so that a size,
// a count, a speed or a duration reads the same everywhere. Pure functions of
// their arguments and, where said, of the current default QLocale (the
// user's locale unless a test sets another).
//
// The texts of a Disk (displayName, subtitle) and of a Report::Drive
// (summary, linkSummary) are members of those records (records.h) and are
// defined in formatters.cpp.
#pragma once

#include <QLocale>
#include <QString>

#include <cstdint>

namespace platterly::app {

// " · ": how status lines and subtitles join their parts.
inline constexpr char16_t kStatusSeparator[] = u" · ";

// A byte count in decimal units (1000 bytes to the kilobyte), in the style of
// the system's file-size formatter: "999 bytes", "1 byte", "Zero KB", no
// fraction digits for KB, one for MB, two for GB and above, trailing zeros
// dropped ("268.4 MB", "2 TB", "1.23 GB"); the decimal separator of the
// current locale.
QString FormatByteCount(std::int64_t bytes);

// The number with the digit grouping of the current locale ("1,234,567").
QString formatCount(std::int64_t count);

// Bytes per second as decimal megabytes: one fraction digit below 100 MB/s,
// none from there on, then " MB/s" ("12.3 MB/s", "150 MB/s").
QString formatSpeed(double bytesPerSecond);

// A short duration from seconds, rounded half away from zero: "0 s" below
// zero, "42 s", "5 min" (whole minutes), "3 h 42 min" from an hour on.
// Not-a-number reads as "0 s"; huge values saturate.
QString formatDuration(double seconds);

// An approximate age: "≈ 12 days" below 365 days, else "≈ 2.5 years" with one
// fraction digit written in the given locale.
QString formatAge(std::int64_t hours, const QLocale& locale);

// Text from a device, the system or a server, made safe to show: line breaks
// and tabs become one space; every other C0 and C1 control character and DEL
// is dropped. The records' decoder applies it to every text it reads.
QString StripControl(const QString& text);

}  // namespace platterly::app
