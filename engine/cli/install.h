// The pieces of `install`: which optional companions of the engine the
// words name, whether the system's package manager has them, and the
// command line that installs them. On Linux the package manager is apt:
// the check asks dpkg-query (no root needed) and the install runs apt-get,
// which needs root.
#pragma once

#include <array>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "cli/app.h"

namespace platterly::cli {

// One optional companion: the name the user types and sees, the Debian
// package that brings it, and why it matters (shown when it is missing).
struct installPackage {
  std::string_view Name;
  std::string_view Debian;
  std::string_view Description;
};

// In table order.
inline constexpr std::array<installPackage, 2> kInstallPackages{{
    {"smartmontools", "smartmontools", "drive database (model-specific attribute formats) and smartctl fallback"},
    {"libusb", "libusb-1.0-0", "SMART over USB (`platterly usb`)"},
}};

// The packages the words select: "smartmontools" and "smartctl" select
// smartmontools, "libusb" libusb, "all" and no word at all every package.
// Words match exactly; any other word fails with "Unknown package %q –
// available: smartmontools, libusb, all".
base::Result<std::set<std::string>> selectPackages(const std::vector<std::string>& words);

// Whether the package (a table name) is installed, and its version text.
struct installedVersion {
  std::string Version;
  bool Installed = false;
};
// Asks dpkg-query through the App's capturing runner for the package's
// status and version; installed means the query ran and the status is
// "installed". A query that fails counts as not installed.
installedVersion brewInstalled(App& a, std::string_view name);

// A program and its arguments.
struct packageCommand {
  std::string Program;
  std::vector<std::string> Args;
};
// The apt-get beside the apt that was found (apt itself warns that its
// command line is not for scripts), with the arguments unchanged.
packageCommand brewArgs(std::string_view apt, std::vector<std::string> args);

}  // namespace platterly::cli
