// Facts about the machine for reports, and the package manager `install`
// uses, on Linux.
#pragma once

#include <string>
#include <string_view>

#include "linux/sysfs.h"
#include "system/system.h"

namespace platterly::linux {

// OS from os-release (PRETTY_NAME, else NAME and VERSION, else "linux"),
// Kernel from uname, Hardware from DMI (vendor and product name) followed by
// " · " and the processor's model name from /proc/cpuinfo (either alone when
// the other is unknown), Hostname from the system. Unknown facts are "".
system::SystemInfo ReadInfo(const Paths& paths);

// The operating-system name in an os-release text.
std::string OSName(std::string_view os_release);

// The apt program: "apt" on the search path, else /usr/bin/apt when it
// exists, else "".
std::string FindApt();

}  // namespace platterly::linux
