// The root rule for companion files: a program or data file that the engine
// runs or reads while it runs as root (smartctl, libusb, drivedb.h) must not
// be replaceable by anyone but root.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"

namespace platterly::smartctl {

// Succeeds when the file (after resolving symbolic links), the folder it
// really lies in, and the folder that holds the given path are all owned by
// root and not writable by group or others. Errors name the offending path:
// "<path> is not owned by root", "<path> is writable by group or others", or
// the system's error for a path that cannot be resolved or read.
base::Result<void> CheckTrusted(const std::string& path);

// Whether a companion may be used by this process: always when not running as
// root (euid != 0), else only when CheckTrusted succeeds.
bool AcceptCompanion(const std::string& path);

// The entries of paths that AcceptCompanion lets through, in order. The drive
// database loader is handed this filtering of kDrivedbPaths.
std::vector<std::string> AcceptedPaths(const std::vector<std::string>& paths);

}  // namespace platterly::smartctl
