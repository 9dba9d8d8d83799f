#include "helper/authorizer.h"

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include <fmt/format.h>

#include "base/text.h"
#include "helper/protocol.h"
#include "helper/subordinate_uids.h"

namespace platterly::helper {

namespace {

// SO_PEERPIDFD of Linux 6.5, which the C library's headers may not name yet.
constexpr int kSoPeerPidFd = 77;

// The start of a file of /proc, at most limit bytes.
base::Result<std::string> ReadProcFile(const std::string& path, std::size_t limit) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return base::Fail(base::PathError("open", path, errno));
  std::string text;
  char buf[4096];
  while (text.size() < limit) {
    ssize_t n = ::read(fd, buf, std::min(sizeof buf, limit - text.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

// How the /proc this helper sees hides processes; none also when its
// mounts cannot be read.
std::optional<ProcHiding> OwnProcHiding() {
  auto mountinfo = ReadProcFile("/proc/thread-self/mountinfo", std::size_t{4} << 20);
  if (!mountinfo) return std::nullopt;
  return ProcHidepid(*mountinfo);
}

}  // namespace

std::string NotAnsweredReason(std::chrono::nanoseconds time_limit) {
  return "the authentication was not answered within " + base::FormatDuration(time_limit);
}

PidFd::~PidFd() {
  if (fd_ >= 0) ::close(fd_);
}

bool PidFd::Ended() const {
  // A pidfd reads as ready once its process has ended.
  struct pollfd p = {fd_, POLLIN, 0};
  return ::poll(&p, 1, 0) != 0;
}

base::Result<Caller> PeerCaller(int socket_fd, SubordinateUids& subordinates) {
  struct ucred cred {};
  socklen_t length = sizeof cred;
  if (::getsockopt(socket_fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0) {
    return base::Fail(base::SystemError(errno, "peer credentials"));
  }
  if (length != sizeof cred || cred.pid <= 0) {
    return base::Fail(base::Error("peer credentials: no peer process"));
  }
  // The kernel's pidfd of the process that connected names it even when it
  // has gone since. Kernels without the option have none: the pid is opened
  // at once, which a caller could only defeat by ending and having its pid
  // taken in the moment between its connect and this. A kernel that has the
  // option and gives none (before Linux 6.16, for a process that has ended)
  // leaves nothing to open: the pid may already be another process's.
  int pidfd = -1;
  length = sizeof pidfd;
  if (::getsockopt(socket_fd, SOL_SOCKET, kSoPeerPidFd, &pidfd, &length) != 0) {
    if (errno != ENOPROTOOPT) {
      return base::Fail(
          base::SystemError(errno, fmt::format("peer process {} has no pidfd", cred.pid)));
    }
    pidfd = -1;
  }
  auto caller = IdentifyCaller(cred.pid, cred.uid, cred.gid, pidfd);
  if (!caller) return caller;
  auto account = subordinates.Account(cred.uid);
  if (!account) {
    return base::Fail(base::Errorf("peer process {}: the account of uid {} cannot be learned: {}",
                                   cred.pid, cred.uid, account.error()));
  }
  if (*account != cred.uid) caller->owner = *account;
  return caller;
}

base::Result<Caller> IdentifyCaller(pid_t pid, uid_t uid, gid_t gid, int pidfd) {
  if (pidfd < 0) pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (pidfd < 0) {
    return base::Fail(base::SystemError(errno, fmt::format("peer process {}", pid)));
  }
  Caller caller{pid, uid, gid, 0, std::make_shared<const PidFd>(pidfd)};
  auto start = ProcessStartTime(pid);
  // Read while the pidfd's process was still there: then the pid was its.
  if (caller.pidfd->Ended()) {
    return base::Fail(base::Error(fmt::format("peer process {} has gone", pid)));
  }
  // The process is there, so this is no caller that has gone: the log says
  // what could not be read. Where /proc hides the process (it is there, but
  // its folder is not, or may not be looked into), the mount says why.
  if (!start) {
    if (start.error().Is(std::errc::no_such_file_or_directory) ||
        start.error().Is(std::errc::operation_not_permitted) ||
        start.error().Is(std::errc::permission_denied)) {
      if (auto hiding = OwnProcHiding()) {
        return base::Fail(base::Errorf("peer process {} (uid {}) is hidden from the helper: {} ({})",
                                       pid, uid, HiddenProcessReason(*hiding, PolkitUser()),
                                       start.error()));
      }
    }
    return base::Fail(base::Errorf("peer process {}: its start time: {}", pid, start.error()));
  }
  caller.start_time = *start;
  return caller;
}

std::optional<ProcHiding> ProcHidepid(std::string_view mountinfo) {
  // "ID PARENT MAJOR:MINOR ROOT MOUNTPOINT OPTIONS [TAGS…] - TYPE SOURCE
  // SUPEROPTIONS" a line; the last mount on /proc is the one seen there.
  std::optional<ProcHiding> found;
  while (!mountinfo.empty()) {
    const std::size_t nl = mountinfo.find('\n');
    const std::string_view line = mountinfo.substr(0, nl);
    mountinfo.remove_prefix(nl == std::string_view::npos ? mountinfo.size() : nl + 1);
    std::vector<std::string_view> fields;
    for (std::string_view rest = line; !rest.empty();) {
      const std::size_t blank = rest.find(' ');
      fields.push_back(rest.substr(0, blank));
      rest.remove_prefix(blank == std::string_view::npos ? rest.size() : blank + 1);
    }
    const auto dash = std::find(fields.begin(), fields.end(), "-");
    if (fields.size() < 5 || fields[4] != "/proc" || dash == fields.end() ||
        fields.end() - dash < 4 || dash[1] != "proc") {
      continue;
    }
    ProcHiding hiding;
    for (std::string_view options = dash[3]; !options.empty();) {
      const std::size_t comma = options.find(',');
      const std::string_view option = options.substr(0, comma);
      options.remove_prefix(comma == std::string_view::npos ? options.size() : comma + 1);
      if (option.starts_with("hidepid=")) hiding.hidepid = std::string(option.substr(8));
      if (option.starts_with("gid=")) {
        const std::string number(option.substr(4));
        char* end = nullptr;
        const unsigned long gid = std::strtoul(number.c_str(), &end, 10);
        if (!number.empty() && *end == '\0') hiding.gid = static_cast<gid_t>(gid);
      }
    }
    found.reset();
    if (!hiding.hidepid.empty() && hiding.hidepid != "off" && hiding.hidepid != "0") found = hiding;
  }
  return found;
}

namespace {

std::string Mounted(const ProcHiding& hiding) {
  return fmt::format("/proc is mounted with hidepid={}{}", hiding.hidepid,
                     hiding.gid ? fmt::format(",gid={}", *hiding.gid) : "");
}

// hidepid=ptraceable asks every process for the right to trace, whatever
// its groups; the others let the group that gid= names see everything.
bool OnlyTracersSee(const ProcHiding& hiding) {
  return hiding.hidepid == "ptraceable" || hiding.hidepid == "4";
}

// Why a process outside the group that gid= names, or any process under
// hidepid=ptraceable, is not shown another user's: who may not trace it.
std::string MayNotTrace(const ProcHiding& hiding, std::string_view who) {
  if (OnlyTracersSee(hiding)) {
    return fmt::format("{} may not trace other processes, and hidepid={} lets no group see more",
                       who, hiding.hidepid);
  }
  if (hiding.gid) {
    return fmt::format("{} may not trace other processes and is not in group {}", who, *hiding.gid);
  }
  return fmt::format("{} may not trace other processes", who);
}

// The other way than a /proc without hidepid, where there is one: a group
// that sees every process, given to whoever must see the callers. That is
// the group gid= names; under hidepid=ptraceable, which lets no group see,
// one with hidepid=invisible in its place (which hides processes from all
// others as well), the group of gid= or one of the administrator's choice.
struct ByGroup {
  std::string mount;  // "mount /proc without hidepid, or …": what comes after "or"
  std::string group;
};
std::optional<ByGroup> ByGroupOf(const ProcHiding& hiding) {
  const std::string group = hiding.gid ? fmt::format("{}", *hiding.gid) : "GROUP";
  if (OnlyTracersSee(hiding)) {
    return ByGroup{fmt::format("with hidepid=invisible,gid={} instead, and ", group), group};
  }
  if (hiding.gid) return ByGroup{"", group};
  return std::nullopt;
}

// Who polkit's daemon runs as, to be named in what to change.
std::string PolkitUserName(const std::optional<std::string>& polkit_user) {
  return polkit_user ? "user " + *polkit_user : "polkit's user";
}

}  // namespace

std::string HiddenProcessReason(const ProcHiding& hiding,
                                const std::optional<std::string>& polkit_user) {
  const std::string why = Mounted(hiding) + ", which hides the caller's process from the helper (" +
                          MayNotTrace(hiding, "its service") + "); mount /proc without hidepid";
  const auto by_group = ByGroupOf(hiding);
  if (!by_group) return why;
  // Given the group, the helper asks polkit, which must see the caller too:
  // its daemon, not the helper, reads what it judges of the process.
  return fmt::format(
      "{}, or {}give group {} to the helper's service (SupplementaryGroups={} in "
      "io.platterly.Platterly.Helper.service) and to polkit, which must see the caller too (put "
      "{} in group {} and restart polkit)",
      why, by_group->mount, by_group->group, by_group->group, PolkitUserName(polkit_user),
      by_group->group);
}

std::optional<std::string> PolkitUser(const std::vector<std::string>& folders) {
  for (const std::string& folder : folders) {
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid == 0) continue;
    struct passwd entry {};
    struct passwd* found = nullptr;
    std::vector<char> buf(4096);
    if (::getpwuid_r(st.st_uid, &entry, buf.data(), buf.size(), &found) == 0 && found != nullptr) {
      return base::StripControl(found->pw_name);
    }
    return fmt::format("{}", st.st_uid);
  }
  return std::nullopt;
}

bool PolkitCannotSee(std::string_view pkcheck_output, pid_t pid) {
  // The folder's path is all of the words that depend neither on the
  // daemon's language nor on the quotes pkcheck can print.
  return pid > 0 && pkcheck_output.find(fmt::format("/proc/{}/", pid)) != std::string_view::npos;
}

std::string PolkitHiddenReason(const std::optional<ProcHiding>& hiding,
                               const std::optional<std::string>& polkit_user) {
  const std::string who = PolkitUserName(polkit_user);
  const std::string runs_as =
      polkit_user ? "its daemon runs as user " + *polkit_user + ", which" : "its daemon's user";
  // The helper sees the caller (it took its start time), so where its /proc
  // hides processes, it is in the group that gid= names (or may trace them)
  // and polkit's daemon is not; where it does not, the daemon has a /proc of
  // its own.
  if (!hiding) {
    return fmt::format(
        "polkit cannot see the caller's process (its daemon reads a /proc of its own, which "
        "hides other users' processes as hidepid does); polkit's daemon must see every process: "
        "mount its /proc without hidepid, or put {} in the group that gid= names and restart "
        "polkit",
        who);
  }
  const std::string why = Mounted(*hiding) + ", which hides the caller's process from polkit (" +
                          MayNotTrace(*hiding, runs_as) + "); mount /proc without hidepid";
  const auto by_group = ByGroupOf(*hiding);
  if (!by_group) return why;
  return fmt::format("{}, or {}put {} in group {} and restart polkit", why, by_group->mount, who,
                     by_group->group);
}

base::Result<void> CallerStillThere(const Caller& caller, const StartTimeReader& start_time) {
  if (caller.pidfd && caller.pidfd->Ended()) {
    return base::Fail(base::Error("its process has ended"));
  }
  auto now = start_time(caller.pid);
  if (!now) return base::Fail(base::Error("its process has ended"));
  if (*now != caller.start_time) {
    return base::Fail(base::Error("its pid names another process now"));
  }
  return base::Ok();
}

std::optional<std::uint64_t> ParseStartTime(std::string_view stat_text) {
  // "PID (NAME) STATE PPID ...": the name may hold anything, so the fields
  // are counted from the last ")". STATE is field 3, the start time field 22.
  std::size_t close = stat_text.rfind(')');
  if (close == std::string_view::npos) return std::nullopt;
  std::string_view rest = stat_text.substr(close + 1);
  for (int field = 3; field <= 22; ++field) {
    std::size_t begin = rest.find_first_not_of(' ');
    if (begin == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(begin);
    std::size_t end = rest.find_first_of(" \n");
    std::string_view word = rest.substr(0, end);
    if (field == 22) {
      if (word.empty() || word.size() > 20) return std::nullopt;
      std::uint64_t v = 0;
      for (char c : word) {
        if (c < '0' || c > '9') return std::nullopt;
        std::uint64_t next = v * 10 + static_cast<std::uint64_t>(c - '0');
        if (next / 10 != v) return std::nullopt;  // overflow
        v = next;
      }
      return v;
    }
    if (end == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(end);
  }
  return std::nullopt;
}

base::Result<std::uint64_t> ProcessStartTime(pid_t pid) {
  std::string path = fmt::format("/proc/{}/stat", pid);
  auto text = ReadProcFile(path, 8192);
  if (!text) return base::Fail(text.error());
  auto start = ParseStartTime(*text);
  if (!start) return base::Fail(base::Error(path + ": no start time"));
  return *start;
}

CommandResult RunCommand(const std::vector<std::string>& argv,
                         const std::vector<std::string>& environment, int hangup_fd,
                         std::chrono::nanoseconds time_limit) {
  CommandResult result;
  if (argv.empty()) return result;
  std::vector<std::string> args = argv;
  std::vector<char*> cargv;
  for (auto& a : args) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  std::vector<std::string> env = environment;
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return result;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 2);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, cargv[0], &actions, &attr, cargv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(pipe_fds[1]);
  if (rc != 0) {
    ::close(pipe_fds[0]);
    result.output = fmt::format("{}: {}", argv[0], base::ErrnoText(rc));
    return result;
  }
  char buf[1024];
  bool watching = hangup_fd >= 0;
  // Measured from the start, on the clock that sleep does not stop.
  using Clock = std::chrono::steady_clock;
  const auto began = Clock::now();
  const bool limited =
      time_limit != kNoTimeLimit && time_limit < Clock::time_point::max() - began;
  const auto deadline = limited ? began + time_limit : Clock::time_point::max();
  bool stopped = false;
  while (true) {
    struct pollfd fds[2] = {{pipe_fds[0], POLLIN, 0}, {hangup_fd, POLLRDHUP, 0}};
    int timeout_ms = -1;
    if (limited && !stopped) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
      timeout_ms = static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, 1 << 30));
    }
    int ready = ::poll(fds, watching ? 2 : 1, timeout_ms);
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (watching && (fds[1].revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0) {
      // The caller has gone: nobody waits for this answer any more.
      ::kill(pid, SIGTERM);
      result.withdrawn = true;
      watching = false;
      stopped = true;
    }
    if (limited && !stopped && Clock::now() >= deadline) {
      // An answer this late is not waited for: a dialog nobody answers
      // holds its place until then only.
      ::kill(pid, SIGTERM);
      result.timed_out = true;
      stopped = true;
    }
    if (fds[0].revents == 0) continue;
    ssize_t n = ::read(pipe_fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (result.output.size() < 4096) {
      result.output.append(buf, std::min<std::size_t>(static_cast<std::size_t>(n),
                                                       4096 - result.output.size()));
    }
  }
  ::close(pipe_fds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return result;
  }
  if (WIFEXITED(status) && !stopped) result.status = WEXITSTATUS(status);
  return result;
}

namespace {

std::vector<std::string> DefaultEnvironment() {
  std::vector<std::string> env = {"PATH=/usr/bin:/bin:/usr/sbin:/sbin"};
  if (const char* bus = std::getenv("DBUS_SYSTEM_BUS_ADDRESS"); bus != nullptr) {
    env.push_back(std::string("DBUS_SYSTEM_BUS_ADDRESS=") + bus);
  }
  return env;
}

}  // namespace

PolkitAuthorizer::PolkitAuthorizer(Logger& log, CommandRunner runner, std::string pkcheck,
                                   StartTimeReader start_time,
                                   std::optional<std::vector<std::string>> environment)
    : log_(log),
      runner_(std::move(runner)),
      pkcheck_(std::move(pkcheck)),
      start_time_(std::move(start_time)),
      environment_(environment ? std::move(*environment) : DefaultEnvironment()) {}

std::vector<std::string> PolkitAuthorizer::Argv(const std::string& pkcheck, pid_t pid,
                                                std::uint64_t start_time, uid_t uid,
                                                Action action) {
  return {pkcheck,       "--process", fmt::format("{},{},{}", pid, start_time, uid),
          "--action-id", std::string(ActionID(action)), "--allow-user-interaction"};
}

Decision PolkitAuthorizer::Authorize(const Caller& caller, Action action, int hangup_fd,
                                     std::chrono::nanoseconds time_limit, const HeldBack&) {
  if (caller.uid == 0) return Decision{true, {}};
  auto gone = [&](const base::Error& why) {
    log_.LogFor(caller.charged(), LogLevel::kError,
                fmt::format("caller pid {} uid {} refused: {}", caller.pid, caller.uid, why));
    return Decision{false, std::string(kCallerGone)};
  };
  if (auto there = CallerStillThere(caller, start_time_); !there) return gone(there.error());
  CommandResult result = runner_(Argv(pkcheck_, caller.pid, caller.start_time, caller.uid, action),
                                 environment_, hangup_fd, time_limit);
  if (result.status == 0) {
    // Had the caller gone meanwhile, polkit may have judged a process that
    // took its pid.
    if (auto there = CallerStillThere(caller, start_time_); !there) return gone(there.error());
    return Decision{true, {}};
  }
  std::string reason = result.withdrawn     ? std::string(kCallerGone)
                       : result.timed_out   ? NotAnsweredReason(time_limit)
                       : result.status == 1 ? std::string(kNotAuthorized)
                       : result.status == 2 ? std::string(kNoAgent)
                       : result.status == 3 ? std::string(kDismissed)
                                            : std::string(kNotChecked);
  // polkit's daemon runs as a user of its own, from which /proc may hide
  // the caller (hidepid) though the helper sees it: only the daemon's words
  // tell, and the administrator needs what to change, not just that. A
  // caller that has gone meanwhile is no more to be seen by anyone.
  std::string hidden;
  if (reason == kNotChecked && PolkitCannotSee(result.output, caller.pid) &&
      CallerStillThere(caller, start_time_)) {
    hidden = PolkitHiddenReason(OwnProcHiding(), PolkitUser());
    reason = fmt::format("{}: {}", kNotChecked, hidden);
  }
  const std::string how = result.timed_out
                              ? "no answer within " + base::FormatDuration(time_limit)
                              : fmt::format("status {}", result.status);
  log_.LogFor(caller.charged(), LogLevel::kError,
              fmt::format("caller pid {} uid {} refused {} by polkit ({}): {}{}", caller.pid,
                          caller.uid, ActionID(action), how, base::TrimSpace(result.output),
                          hidden.empty() ? "" : "; " + hidden));
  return Decision{false, reason};
}

}  // namespace platterly::helper
