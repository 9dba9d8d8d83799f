// A systemd service unit's confinement, for tests that start the program
// of an installed unit without systemd as process 1 (here it is not): the
// settings of the unit's [Service] section that setpriv and prlimit apply
// exactly as systemd does for a service running as root, read from the unit
// file itself, so that the program under test runs as confined as the
// installed unit says.
//
// Applied: CapabilityBoundingSet (the bounding set; root's permitted and
// effective sets are then that set, its inheritable and ambient sets
// empty), NoNewPrivileges and LimitNOFILE. Left to systemd, as no tool here
// applies them without it: Type, DevicePolicy, DeviceAllow, TasksMax (cgroup
// settings), LockPersonality, RestrictRealtime, RestrictSUIDSGID,
// SystemCallArchitectures and RestrictAddressFamilies (seccomp filters of
// systemd's own). Any other setting of [Service] is an error, so a unit
// that gains one (User=, AmbientCapabilities=, PrivateTmp=, …) is not run
// less confined than it says while its tests pass.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace platterly::testing {

struct ServiceConfinement {
  // ExecStart: the program and its arguments, as the unit names them.
  std::vector<std::string> exec_start;
  // CapabilityBoundingSet, as bits of the kernel's capability numbers; none
  // when the unit does not bound them.
  std::optional<std::uint64_t> bounding_set;
  bool no_new_privileges = false;
  // LimitNOFILE, soft and hard.
  std::optional<std::uint64_t> open_files;
  // The settings met that are left to systemd, in the order met.
  std::vector<std::string> left_to_systemd;

  // The command that runs program (the unit's, or a staged copy of it) with
  // args so confined: prlimit, then setpriv, each executing the next in the
  // same process, so a socket passed by socket activation (LISTEN_PID)
  // reaches the program.
  std::vector<std::string> Command(const std::string& program,
                                   const std::vector<std::string>& args = {}) const;
};

// Reads a unit file; the error names the file, the line and what is wrong.
std::expected<ServiceConfinement, std::string> ReadServiceUnit(const std::string& path);

// "" when process pid runs as confined as the unit says (its capability
// sets, no_new_privs and open-file limit, from /proc), else what differs.
std::string DiffersFrom(const ServiceConfinement& unit, pid_t pid);

// The kernel's number of a capability named as systemd names it
// ("CAP_SYS_RAWIO"), or -1.
int CapabilityNumber(const std::string& name);

}  // namespace platterly::testing
