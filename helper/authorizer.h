// Who may talk to the helper. In place of the code-signing requirement on
// the caller, every accepted connection is checked before anything else:
// the kernel names the peer process (SO_PEERCRED), and polkit decides
// whether that process may use the action io.platterly.Platterly.run-engine
// (helper/io.platterly.Platterly.policy). The answer comes from pkcheck, run
// from an argv list:
//   /usr/bin/pkcheck --process PID,START,UID --action-id io.platterly.Platterly.run-engine
// START (the process's start time from /proc) ties the check to that very
// process, so a reused PID cannot inherit the decision. Only pkcheck's exit
// status 0 authorizes; anything else, also a failure to run it, refuses.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "helper/log.h"

namespace platterly::helper {

// The process at the other end of a connection.
struct Caller {
  pid_t pid = 0;
  uid_t uid = 0;  // effective user ID at connect time
  gid_t gid = 0;
};

// The peer of a connected Unix socket (SO_PEERCRED).
base::Result<Caller> PeerCaller(int socket_fd);

// The start time of a process in clock ticks since boot (field 22 of
// /proc/PID/stat).
base::Result<std::uint64_t> ProcessStartTime(pid_t pid);
// The start time from the text of a /proc/PID/stat file; none when the text
// is not of that form. The process name may hold blanks and parentheses.
std::optional<std::uint64_t> ParseStartTime(std::string_view stat_text);

class Authorizer {
 public:
  virtual ~Authorizer() = default;
  // True only when the caller may use the helper.
  virtual bool Authorize(const Caller& caller) = 0;
};

// A program's exit status (-1 when it could not be started or did not exit
// normally) and the start of its output.
struct CommandResult {
  int status = -1;
  std::string output;  // standard output and error together, at most 4096 bytes
};
using CommandRunner = std::function<CommandResult(const std::vector<std::string>& argv)>;

// Runs argv[0] (a full path, no search) with the rest as arguments, the
// environment only PATH=/usr/bin:/bin:/usr/sbin:/sbin, standard input the
// null device, default signal handling; waits for it.
CommandResult RunCommand(const std::vector<std::string>& argv);

inline constexpr std::string_view kPkcheckPath = "/usr/bin/pkcheck";

class PolkitAuthorizer : public Authorizer {
 public:
  using StartTimeReader = std::function<base::Result<std::uint64_t>(pid_t)>;

  explicit PolkitAuthorizer(Logger& log, CommandRunner runner = RunCommand,
                            std::string pkcheck = std::string(kPkcheckPath),
                            StartTimeReader start_time = ProcessStartTime);

  bool Authorize(const Caller& caller) override;

  // The pkcheck command line for a process.
  static std::vector<std::string> Argv(const std::string& pkcheck, pid_t pid,
                                       std::uint64_t start_time, uid_t uid);

 private:
  Logger& log_;
  CommandRunner runner_;
  std::string pkcheck_;
  StartTimeReader start_time_;
};

}  // namespace platterly::helper
