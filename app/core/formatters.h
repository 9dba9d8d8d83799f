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
// and tabs become one space; every other C0 and C1 control character, DEL
// and every explicit bidirectional control (the marks U+061C, U+200E and
// U+200F, the embeddings and overrides U+202A–U+202E, the isolates
// U+2066–U+2069) is dropped, so that the text can neither break a label
// into lines nor reorder the words around it. Right-to-left letters stay.
// The records' decoder applies it to every text it reads.
QString StripControl(const QString& text);

// True for the explicit bidirectional controls that StripControl drops.
bool IsBidiControl(char32_t c);

// Text from a device, the engine or a server as every screen, the tray and
// the notifications show it, alone or put into the app's own words: every
// control character (C0, DEL, C1) and every line or paragraph separator
// (U+2028, U+2029) removed, so that a model name can neither break a row
// into lines nor carry terminal sequences, and every bidirectional control
// but a closed isolate (StripStrayBidiControls), so that it cannot reorder
// the words around it.
QString DeviceText(const QString& text);

// Text that a device's text was put into, without the bidirectional
// controls with which it could reorder the text around it: every mark,
// embedding, override and pop, and every isolate that is not closed within
// the same paragraph. An isolate that is opened and closed (as Isolated
// makes it) stays: it moves nothing outside it. Everything else as it is.
QString StripStrayBidiControls(const QString& text);

// Device text as the app puts it into a sentence, heading or title: when it
// holds a right-to-left letter or an Arabic digit (Hebrew, Arabic, Syriac,
// …) it is set apart between U+2068 FIRST STRONG ISOLATE and U+2069 POP
// DIRECTIONAL ISOLATE, so that it reads as written and moves none of the
// words, numbers and punctuation around it (in "sdb is now another disk:
// <name>, 16.01 GB" the size would otherwise be drawn before a Hebrew name
// ending in a digit, apart from its unit). Any bidirectional controls of
// its own are dropped first. Other text is returned as it is: left-to-right
// text cannot reorder a left-to-right sentence.
QString Isolated(const QString& text);

// A line of the app's own words as a title bar or a notification server
// takes it: with U+200E LEFT-TO-RIGHT MARK in front when its first letter is
// a right-to-left one inside an isolate (a Hebrew name put first, as in
// "<name> — Platterly"). Those take the direction of a line from its first
// letter, isolated or not (Pango, with which Openbox draws its title bar,
// does), and would lay the sentence out from the right: "Platterly — …".
// Any other text is returned as it is.
QString LeftToRightLine(const QString& text);

}  // namespace platterly::app
