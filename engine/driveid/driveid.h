// A short, stable, privacy-preserving identifier of a physical drive,
// derived from its model and serial number: "DR-XXXXX-XXXXX" in Crockford's
// base-32 alphabet. The same drive gets the same ID through every connection
// (native, smartctl, USB), so reports, the cloud's per-drive history and the
// app's history can be keyed by it without keeping the serial in the key.
#pragma once

#include <string>
#include <string_view>

namespace platterly::driveid {

// Splits the text at runs of white space, joins the pieces with single
// spaces and converts to upper case, so that model and serial texts compare
// the way the ID sees them.
std::string NormalizeKey(std::string_view text);

// The drive ID, or "" when the drive has no usable identity (an empty model
// or serial after NormalizeKey, or a character above 126 in either).
std::string ID(std::string_view model, std::string_view serial);

}  // namespace platterly::driveid
