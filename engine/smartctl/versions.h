// Version texts of the companions, for the `about` listing. None of these
// fail: a fact that cannot be found gives "".
#pragma once

#include <istream>
#include <string>
#include <string_view>

namespace platterly::smartctl {

// From the text of `smartctl --version`: its first line (trimmed) without a
// leading "smartctl " and cut before the first " [" that is not at its start.
// "smartctl 7.4 2023-08-01 r5530 [x86_64-apple-darwin23.0.0] (sf-7.4-1)"
// gives "7.4 2023-08-01 r5530".
std::string SmartctlVersion(std::string_view text);

// From a drive database file: "r<revision>, <date>" of the first line among
// its first 200 that holds "$Id: drivedb.h <revision> <date>"; a line longer
// than 64 KiB ends the search. For example "r5578, 2024-02-17".
std::string DrivedbVersion(std::istream& in);

// The version folder of a Homebrew formula from a library path: symbolic
// links resolved, the second component after the first "Cellar" component
// that has at least two after it
// (/opt/homebrew/Cellar/libusb/1.0.27/lib/libusb-1.0.0.dylib gives 1.0.27).
std::string CellarVersion(const std::string& path);

}  // namespace platterly::smartctl
