// Who may have the helper run what. In place of the code-signing
// requirement on the caller, every run is checked after its command line has
// been validated: the kernel names the peer process of the connection
// (SO_PEERCRED), and polkit decides whether that process may use the action
// the command line needs (protocol.h: reading, copying into a file, or
// changing; helper/io.platterly.Platterly.policy). The answer comes from
// pkcheck, run from an argv list:
//   /usr/bin/pkcheck --process PID,START,UID --action-id ACTION --allow-user-interaction
// The caller's identity is taken when the connection is accepted: the pid
// and uid from SO_PEERCRED (the credentials at connect time), a pidfd of
// that very process (SO_PEERPIDFD) and its start time (START, from /proc).
// polkit is asked only while that process is still there: a caller that
// has gone is refused, also when its pid has meanwhile been given to
// another process, which would otherwise be asked about with the first
// caller's uid; and an answer that comes after the caller has gone does
// not count. User interaction lets
// the caller's authentication agent ask for a password where the policy says
// so (auth_admin_keep for copying and changing commands); a question not
// answered within its time limit (a dialog nobody answers) is withdrawn.
// Only pkcheck's exit status 0 authorizes; anything else, also a failure to
// run it, refuses with a reason the caller is told; where polkit could not
// see the caller's process in /proc (hidepid), the reason says so and what
// to change (PolkitHiddenReason). A caller running as root
// (uid 0) is authorized without asking: it can reach the disks without the
// helper, and polkit answers yes for root anyway.
//
// How many questions are asked at once, whose first, and how long each may
// wait for its answer, is the AuthorizationQueue's to say, which the helper
// puts in front of this one (authorization_queue.h).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "helper/log.h"
#include "helper/protocol.h"

namespace platterly::helper {

// A pidfd: a handle of one process, which no later process with the same
// pid can stand for. Closed with the object.
class PidFd {
 public:
  explicit PidFd(int fd) : fd_(fd) {}
  ~PidFd();
  PidFd(const PidFd&) = delete;
  PidFd& operator=(const PidFd&) = delete;
  int fd() const { return fd_; }
  // Whether the process has ended.
  bool Ended() const;

 private:
  const int fd_;
};

// The process at the other end of a connection, as it was when the
// connection was accepted.
struct Caller {
  pid_t pid = 0;
  uid_t uid = 0;  // effective user ID at connect time
  gid_t gid = 0;
  std::uint64_t start_time = 0;        // of the process, clock ticks since boot
  std::shared_ptr<const PidFd> pidfd;  // of the process; none where the kernel has none
  // The account its uid belongs to (SubordinateUids, subordinate_uids.h):
  // for a subordinate uid in /etc/subuid, the range's owner; none: its own.
  std::optional<uid_t> owner = std::nullopt;

  // The uid the caller is counted under when the helper shares what it has
  // among callers (places.h, AuthorizationQueue): its own, or for a
  // subordinate uid the account owning it. One account with subordinate
  // uids may take many of them, in a user namespace of its own (newuidmap)
  // or outside it through set-user-ID copies made there, and is still one
  // account.
  uid_t account() const { return owner.value_or(uid); }
  // Whom the lines it makes the helper log are charged to (log.h): its
  // account, root's callers apart.
  LogAccount charged() const { return {account(), uid == 0}; }
};

class SubordinateUids;

// The peer of a connected Unix socket: the process that connected and its
// credentials then (SO_PEERCRED), a pidfd of it (SO_PEERPIDFD, Linux 6.5;
// before that one opened by its pid at once), its start time and the
// account it counts under (subordinates). Fails when that process has
// already gone ("peer process PID has gone"), or with what could not be
// read of it and why: where /proc hides it from the helper (hidepid), with
// that and what to change (HiddenProcessReason).
base::Result<Caller> PeerCaller(int socket_fd, SubordinateUids& subordinates);
// The identity of process pid as PeerCaller takes it, but for its account:
// its start time, read now, and a pidfd (pidfd, or one opened by pid when
// it is -1; owned by the result either way). Fails as PeerCaller does.
base::Result<Caller> IdentifyCaller(pid_t pid, uid_t uid, gid_t gid, int pidfd = -1);

// How the /proc mount hides processes: its hidepid option as the kernel
// shows it ("noaccess", "invisible", "ptraceable", or 1, 2, 4 from older
// kernels) and the group its gid= option names, whose members see every
// process (none: root's group, 0).
struct ProcHiding {
  std::string hidepid;
  std::optional<gid_t> gid;
  bool operator==(const ProcHiding&) const = default;
};
// How the /proc mount in the text of /proc/thread-self/mountinfo hides
// processes; none when it is mounted without hidepid (or not at all).
std::optional<ProcHiding> ProcHidepid(std::string_view mountinfo);
// What to tell of a caller's process that /proc hides from the helper: the
// unit gives the helper no right to trace its callers, which hidepid asks
// of a process outside the group that gid= names (and of every process
// under hidepid=ptraceable, whose gid= lets no group see). Where a group
// would let the helper see it (gid=, or under hidepid=ptraceable that or
// another group with hidepid=invisible in its place), polkit's daemon must
// be given that group too: it runs as a user of its own (polkit_user,
// PolkitUser; none: unknown), from which /proc hides the caller's process
// just as well.
std::string HiddenProcessReason(const ProcHiding& hiding,
                                const std::optional<std::string>& polkit_user);

// The user polkit's daemon runs as: the owner of the first of folders,
// polkit's rules folders, that is not root. polkit's packages give them to
// that user, which the daemon reads them as once it has given up root's
// rights; only root can give a folder away, so no other user can have a
// name put here. None where root owns them all (some systems give them to
// polkit's group instead) or none exists.
std::optional<std::string> PolkitUser(
    const std::vector<std::string>& folders = {"/etc/polkit-1/rules.d",
                                               "/usr/share/polkit-1/rules.d"});
// Whether pkcheck's words say that polkit could not read the /proc folder
// of process pid. polkit's daemon reads the subject's /proc/PID/status
// itself and, where it cannot, fails the check with the error of opening
// it, which pkcheck prints: "Failed to open file “/proc/PID/status”: No
// such file or directory" (hidepid=invisible) or "…: Operation not
// permitted" (hidepid=noaccess), in the daemon's language and with the
// quotes of pkcheck's.
bool PolkitCannotSee(std::string_view pkcheck_output, pid_t pid);
// What to tell, after kNotChecked, of a caller's process that polkit
// cannot see, the helper seeing it: how the helper's /proc hides processes
// (hiding; none: it does not, so polkit's daemon has a /proc of its own)
// and what to change, for the daemon's user (polkit_user), as
// HiddenProcessReason says it.
std::string PolkitHiddenReason(const std::optional<ProcHiding>& hiding,
                               const std::optional<std::string>& polkit_user);

// The start time of a process in clock ticks since boot (field 22 of
// /proc/PID/stat).
base::Result<std::uint64_t> ProcessStartTime(pid_t pid);
using StartTimeReader = std::function<base::Result<std::uint64_t>(pid_t)>;
// Whether the caller is still the process it was at accept: its pidfd does
// not report it ended, and its pid has the start time it had then. The
// error says what changed.
base::Result<void> CallerStillThere(const Caller& caller,
                                    const StartTimeReader& start_time = ProcessStartTime);
// The start time from the text of a /proc/PID/stat file; none when the text
// is not of that form. The process name may hold blanks and parentheses.
std::optional<std::uint64_t> ParseStartTime(std::string_view stat_text);

// The refusal reasons, sent to the caller after "Rejected: ".
inline constexpr std::string_view kNotAuthorized = "not authorized";
inline constexpr std::string_view kNoAgent =
    "an administrator must allow this, but no authentication agent is running";
inline constexpr std::string_view kDismissed = "the authentication was dismissed";
inline constexpr std::string_view kNotChecked = "the authorization could not be checked";
inline constexpr std::string_view kCallerGone = "the caller has gone";
// "the authentication was not answered within 5m0s": a question withdrawn
// at its time limit.
std::string NotAnsweredReason(std::chrono::nanoseconds time_limit);

// A question without a time limit.
inline constexpr std::chrono::nanoseconds kNoTimeLimit = std::chrono::nanoseconds::max();

struct Decision {
  bool allowed = false;
  std::string reason;  // why not; empty when allowed
};

// Told true when an authorization begins to wait only because of its own
// caller's account (its refusals of the action, or its own questions
// holding its places: AuthorizationQueue), and false when that wait is
// over; the connection may be displaced meanwhile (places.h). May be empty.
using HeldBack = std::function<void(bool held)>;

class Authorizer {
 public:
  virtual ~Authorizer() = default;
  // Whether the caller may have a command line of the action run. hangup_fd
  // (or -1) is the caller's connection: when the caller hangs up while the
  // answer is awaited (an authentication dialog may take minutes), the
  // question is withdrawn and the caller refused (kCallerGone); so is it
  // when no answer has come within time_limit (NotAnsweredReason), unless
  // that is kNoTimeLimit.
  virtual Decision Authorize(const Caller& caller, Action action, int hangup_fd,
                             std::chrono::nanoseconds time_limit, const HeldBack& held_back) = 0;
};

// A program's exit status (-1 when it could not be started, did not exit
// normally, was withdrawn or timed out) and the start of its output.
struct CommandResult {
  int status = -1;
  std::string output;  // standard output and error together, at most 4096 bytes
  bool withdrawn = false;  // ended because hangup_fd was hung up
  bool timed_out = false;  // ended because it ran for its time limit
};
using CommandRunner = std::function<CommandResult(
    const std::vector<std::string>& argv, const std::vector<std::string>& environment,
    int hangup_fd, std::chrono::nanoseconds time_limit)>;

// Runs argv[0] (a full path, no search) with the rest as arguments, exactly
// the environment given, standard input the null device, default signal
// handling, and waits for it. When hangup_fd (unless -1) reports that its
// peer hung up, the program gets SIGTERM and the result is withdrawn; when
// it has run for time_limit (unless kNoTimeLimit), it gets SIGTERM and the
// result has timed out.
CommandResult RunCommand(const std::vector<std::string>& argv,
                         const std::vector<std::string>& environment, int hangup_fd = -1,
                         std::chrono::nanoseconds time_limit = kNoTimeLimit);

inline constexpr std::string_view kPkcheckPath = "/usr/bin/pkcheck";

class PolkitAuthorizer : public Authorizer {
 public:
  // start_time reads a process's start time, to tell whether the caller is
  // still there (CallerStillThere). environment: pkcheck's; by default PATH=/usr/bin:/bin:/usr/sbin:/sbin and,
  // when the helper has it, its own DBUS_SYSTEM_BUS_ADDRESS (set by whoever
  // started the helper as root, e.g. a test's private system bus).
  explicit PolkitAuthorizer(Logger& log, CommandRunner runner = RunCommand,
                            std::string pkcheck = std::string(kPkcheckPath),
                            StartTimeReader start_time = ProcessStartTime,
                            std::optional<std::vector<std::string>> environment = std::nullopt);

  Decision Authorize(const Caller& caller, Action action, int hangup_fd,
                     std::chrono::nanoseconds time_limit, const HeldBack& held_back) override;

  // The pkcheck command line for a process and action.
  static std::vector<std::string> Argv(const std::string& pkcheck, pid_t pid,
                                       std::uint64_t start_time, uid_t uid, Action action);

 private:

  Logger& log_;
  CommandRunner runner_;
  std::string pkcheck_;
  StartTimeReader start_time_;
  std::vector<std::string> environment_;
};

}  // namespace platterly::helper
