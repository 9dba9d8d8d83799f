// Texts that every screen shares: units kept with their numbers, a disk's
// name, capitals and window titles. Device text itself is cleaned by
// DeviceText and levels are named by LevelName (core).
#pragma once

#include <QString>

#include "core/records.h"

namespace platterly::app::present {

// The text with a no-break space (U+00A0) for each space between a number
// and the unit after it ("268.4 MB", "512 bytes", "2 min", "41 °C",
// "42 %", "1,173 IOPS", and the number word of "Zero KB"), so that a wrapped
// sentence never ends a line with the number and begins the next with its
// unit.
QString keepUnitsWithNumbers(const QString& text);

// A disk's name as every screen shows it: its display name as plain text,
// or its identifier when nothing of the name is left (a model of spaces or
// control characters only), so that no row is ever blank. A name in Hebrew
// or Arabic letters is set apart (Isolated), so that the sentence or title
// it is put into reads in its own order around it.
QString diskName(const Disk& disk);
// The same name as it is typed: no marks or isolates around or in it.
QString plainDiskName(const Disk& disk);

// The text with its first letter in upper case (a letter outside the basic
// plane whole), as an engine's sentence begins a card's text; unless it
// begins with the disk's identifier diskId, which stays as the system names
// the disk ("sdb went away …").
QString capitalized(const QString& text, const QString& diskId = {});

// What a box or a sheet is called in a window manager's title bar, in the
// list of windows and by a screen reader: the heading it shows, on one line
// (every control character, line or paragraph break a space, runs of white
// space one, bidirectional controls but closed isolates dropped, a
// left-to-right mark in front of a name in Hebrew or Arabic letters that
// begins it: LeftToRightLine), or "Platterly" where it shows none.
QString windowTitleFor(const QString& heading);

}  // namespace platterly::app::present
