#include "helper/authorizer.h"

#include <linux/capability.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstddef>
#include <cstring>
#include <fstream>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "base/text.h"

#include "helper/subordinate_uids.h"
#include "helper/test_support.h"

namespace platterly::helper {
namespace {

using testing::StubInstall;

using Argv = std::vector<std::string>;

base::Result<std::uint64_t> FixedStart(pid_t) { return 987654; }

TEST(PolkitAuthorizer, AsksPkcheckAboutThatVeryProcessAndTrustsOnlyStatusZero) {
  struct Case {
    int status;
    bool withdrawn;
    bool timed_out;
    Decision want;
  };
  const Case cases[] = {
      {0, false, false, {true, ""}},
      {1, false, false, {false, "not authorized"}},
      {2, false, false, {false, "an administrator must allow this, but no authentication agent is running"}},
      {3, false, false, {false, "the authentication was dismissed"}},
      {126, false, false, {false, "the authorization could not be checked"}},
      {127, false, false, {false, "the authorization could not be checked"}},
      {-1, false, false, {false, "the authorization could not be checked"}},
      {-1, true, false, {false, "the caller has gone"}},
      {-1, false, true, {false, "the authentication was not answered within 5m0s"}},
  };
  for (const auto& c : cases) {
    for (Action action : {Action::kRead, Action::kCopy, Action::kChange}) {
      SCOPED_TRACE(::testing::Message() << c.status << " " << ActionID(action));
      MemoryLogger log;
      std::vector<Argv> calls;
      std::vector<Argv> environments;
      std::vector<int> hangups;
      std::vector<std::chrono::nanoseconds> limits;
      PolkitAuthorizer authorizer(
          log,
          [&](const Argv& argv, const Argv& env, int hangup_fd, std::chrono::nanoseconds limit) {
            calls.push_back(argv);
            environments.push_back(env);
            hangups.push_back(hangup_fd);
            limits.push_back(limit);
            return CommandResult{c.status, "pkcheck says so\n", c.withdrawn, c.timed_out};
          },
          "/usr/bin/pkcheck", FixedStart, Argv{"PATH=/usr/bin:/bin:/usr/sbin:/sbin"});
      Decision got = authorizer.Authorize(Caller{4242, 1000, 1000, 987654, nullptr}, action, 17,
                                          std::chrono::minutes(5), {});
      EXPECT_EQ(got.allowed, c.want.allowed);
      EXPECT_EQ(got.reason, c.want.reason);
      std::vector<Argv> want = {{"/usr/bin/pkcheck", "--process", "4242,987654,1000",
                                 "--action-id", std::string(ActionID(action)),
                                 "--allow-user-interaction"}};
      EXPECT_EQ(calls, want);
      EXPECT_EQ(environments, std::vector<Argv>{{"PATH=/usr/bin:/bin:/usr/sbin:/sbin"}});
      EXPECT_EQ(hangups, std::vector<int>{17});
      EXPECT_EQ(limits, std::vector<std::chrono::nanoseconds>{std::chrono::minutes(5)});
      if (!c.want.allowed) {
        EXPECT_TRUE(log.Contains(LogLevel::kError,
                                 "caller pid 4242 uid 1000 refused " + std::string(ActionID(action)) +
                                     " by polkit (" +
                                     (c.timed_out ? "no answer within 5m0s"
                                                  : "status " + std::to_string(c.status)) +
                                     "): pkcheck says so"));
      }
    }
  }
  EXPECT_EQ(kReadAction, "io.platterly.Platterly.read-disks");
  EXPECT_EQ(kCopyAction, "io.platterly.Platterly.copy-disks");
  EXPECT_EQ(kChangeAction, "io.platterly.Platterly.change-disks");
}

TEST(PolkitAuthorizer, RootIsAllowedWithoutAsking) {
  MemoryLogger log;
  bool asked = false;
  PolkitAuthorizer authorizer(log, [&](const Argv&, const Argv&, int, std::chrono::nanoseconds) {
    asked = true;
    return CommandResult{1, ""};
  });
  EXPECT_TRUE(authorizer.Authorize(Caller{4242, 0, 0, 987654, nullptr}, Action::kChange, -1, kNoTimeLimit, {}).allowed);
  EXPECT_FALSE(asked);
}

// polkit is asked about the process that connected, and only while it is
// still there: once it has gone, also when its pid now names another user's
// process, the run is refused without asking, and when it goes while polkit
// is asked, the answer does not count.
TEST(PolkitAuthorizer, AsksOnlyAboutTheProcessThatConnected) {
  struct Case {
    const char* what;
    bool pidfd;           // the caller's identity holds a pidfd
    bool ended;           // the process ends before the question
    bool reused;          // ... and its pid goes to another user's process
    bool ends_meanwhile;  // the process ends while pkcheck runs
    bool allowed;
    bool asked;
  };
  const Case cases[] = {
      {"still there", true, false, false, false, true, true},
      {"ended", true, true, false, false, false, false},
      {"ended, no pidfd", false, true, false, false, false, false},
      {"its pid given to another process", true, true, true, false, false, false},
      // Without a pidfd only the start time tells the two apart.
      {"its pid given to another process, no pidfd", false, true, true, false, false, false},
      {"ended while polkit was asked", true, false, false, true, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.reused && ::geteuid() != 0) {
      if (testing::UnderCI()) ADD_FAILURE() << "needs root";
      continue;
    }
    auto caller_process = std::make_unique<testing::Waiter>(65534);
    ASSERT_GT(caller_process->pid(), 0);
    auto identified = IdentifyCaller(caller_process->pid(), 65534, 65534);
    ASSERT_TRUE(identified.has_value()) << identified.error().Message();
    Caller caller = *identified;
    if (!c.pidfd) caller.pidfd = nullptr;
    const pid_t pid = caller.pid;
    std::unique_ptr<testing::Waiter> successor;
    if (c.ended) caller_process->End();
    if (c.reused) {
      if (!c.pidfd) std::this_thread::sleep_for(std::chrono::milliseconds(30));  // a new tick
      successor = std::make_unique<testing::Waiter>(1, pid);
      ASSERT_EQ(successor->pid(), pid) << "the pid could not be had again";
    }
    MemoryLogger log;
    bool asked = false;
    PolkitAuthorizer authorizer(log, [&](const Argv& argv, const Argv&, int, std::chrono::nanoseconds) {
      asked = true;
      EXPECT_EQ(argv[2], fmt::format("{},{},65534", pid, caller.start_time));
      if (c.ends_meanwhile) caller_process->End();
      return CommandResult{0, ""};
    });
    Decision got = authorizer.Authorize(caller, Action::kRead, -1, kNoTimeLimit, {});
    EXPECT_EQ(got.allowed, c.allowed);
    EXPECT_EQ(got.reason, c.allowed ? "" : "the caller has gone");
    EXPECT_EQ(asked, c.asked);
  }
}

TEST(PolkitAuthorizer, ACallerWithoutAStartTimeIsRefusedWithoutAsking) {
  MemoryLogger log;
  bool asked = false;
  auto runner = [&](const Argv&, const Argv&, int, std::chrono::nanoseconds) {
    asked = true;
    return CommandResult{0, ""};
  };
  PolkitAuthorizer authorizer(
      log, runner, "/usr/bin/pkcheck",
      [](pid_t) -> base::Result<std::uint64_t> { return base::Fail(base::Error("gone")); });
  EXPECT_FALSE(authorizer.Authorize(Caller{4242, 1000, 0, 987654, nullptr}, Action::kRead, -1, kNoTimeLimit, {}).allowed);
  EXPECT_FALSE(asked);
  // The real reader: a process that does not exist.
  PolkitAuthorizer real(log, runner);
  EXPECT_FALSE(real.Authorize(Caller{0x3fffffff, 1000, 0, 987654, nullptr}, Action::kRead, -1, kNoTimeLimit, {}).allowed);
  EXPECT_FALSE(asked);
}

TEST(ProcessStartTime, IsField22CountedFromTheLastParenthesis) {
  const std::string tail = " S 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 424242 20 21\n";
  const std::pair<std::string, std::optional<std::uint64_t>> cases[] = {
      {"77 (sh)" + tail, 424242},
      {"77 (a) b (c) d)" + tail, 424242},  // a name with blanks and parentheses
      {"77 (sh) S 1 2 3", std::nullopt},   // cut short
      {"77 sh S" + tail, std::nullopt},    // no parenthesis
      {"77 (sh) S 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 4x 20", std::nullopt},
      {"77 (sh) S 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 99999999999999999999 20",
       std::nullopt},  // beyond 64 bits
      {"", std::nullopt},
  };
  for (const auto& [text, want] : cases) {
    EXPECT_EQ(ParseStartTime(text), want) << text;
  }
  auto own = ProcessStartTime(::getpid());
  ASSERT_TRUE(own.has_value()) << own.error().Message();
  EXPECT_GT(*own, 0u);
}

TEST(PeerCaller, NamesTheProcessAtTheOtherEnd) {
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  MemoryLogger log;
  SubordinateUids none(log, "/nonexistent/subuid");
  auto caller = PeerCaller(fds[0], none);
  ::close(fds[0]);
  ::close(fds[1]);
  ASSERT_TRUE(caller.has_value());
  EXPECT_EQ(caller->pid, ::getpid());
  EXPECT_EQ(caller->uid, ::geteuid());
  EXPECT_EQ(caller->gid, ::getegid());
  // Taken at once: the start time, and a handle of that very process.
  EXPECT_EQ(caller->start_time, ProcessStartTime(::getpid()).value());
  ASSERT_NE(caller->pidfd, nullptr);
  EXPECT_FALSE(caller->pidfd->Ended());
}

// Runs body on a thread of its own on which asking a socket for its peer's
// pidfd fails with error, as kernels answer that have no such option
// (ENOPROTOOPT, before Linux 6.5) or no pidfd of a peer that has ended
// (EINVAL, before Linux 6.16). The filter holds for that thread only.
void WithPeerPidFdFailing(int error, const std::function<void()>& body) {
  testing::WithSystemCallFailing(__NR_getsockopt, error,
                                 testing::SystemCallArgument{2, 77 /* SO_PEERPIDFD */}, body);
}

// Where the kernel hands out no pidfd of the peer, its pid is opened by
// number only when the kernel lacks the option altogether. A kernel that has
// it and gives none says that the process that connected has ended: its pid
// may already be another's, which must not be taken for the caller.
TEST(PeerCaller, APeerTheKernelGivesNoPidfdOfIsOpenedByPidOnlyOnKernelsWithoutThem) {
  struct Case {
    const char* what;
    int error;       // what asking for the peer's pidfd fails with
    bool taken;      // the peer ends before it is accepted, and its pid goes to another process
    bool identified;
  };
  const Case cases[] = {
      {"a kernel without the option, the peer still there", ENOPROTOOPT, false, true},
      {"a kernel without pidfds of ended peers, the peer's pid taken", EINVAL, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.taken && ::geteuid() != 0) {
      if (testing::UnderCI()) ADD_FAILURE() << "needs root";
      continue;
    }
    StubInstall dir;
    struct sockaddr_un address {};
    address.sun_family = AF_UNIX;
    const std::string path = dir.path("s");
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    ASSERT_EQ(::bind(listener, reinterpret_cast<struct sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    int release[2];
    ASSERT_EQ(::pipe2(release, O_CLOEXEC), 0);
    const pid_t peer = ::fork();
    if (peer == 0) {
      ::close(release[1]);
      int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
      if (::connect(fd, reinterpret_cast<struct sockaddr*>(&address), sizeof address) != 0) {
        ::_exit(2);
      }
      char byte;
      [[maybe_unused]] ssize_t n = ::read(release[0], &byte, 1);
      ::_exit(0);
    }
    ::close(release[0]);
    auto end_peer = [&] {
      ::close(release[1]);
      ::waitpid(peer, nullptr, 0);
    };
    std::optional<testing::Waiter> successor;
    if (c.taken) {
      // The peer has connected once its connection waits to be accepted.
      struct pollfd p = {listener, POLLIN, 0};
      ASSERT_EQ(::poll(&p, 1, 5000), 1);
      end_peer();
      successor.emplace(65534, peer);
      ASSERT_EQ(successor->pid(), peer) << "the pid could not be had again";
    }
    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(fd, 0);
    std::optional<base::Result<Caller>> caller;
    MemoryLogger log;
    SubordinateUids none(log, "/nonexistent/subuid");
    WithPeerPidFdFailing(c.error, [&] { caller.emplace(PeerCaller(fd, none)); });
    ASSERT_TRUE(caller.has_value());
    EXPECT_EQ(caller->has_value(), c.identified);
    if (c.identified && caller->has_value()) {
      EXPECT_EQ((*caller)->pid, peer);
      EXPECT_EQ((*caller)->start_time, ProcessStartTime(peer).value());
      ASSERT_NE((*caller)->pidfd, nullptr);
      EXPECT_FALSE((*caller)->pidfd->Ended());
    }
    if (!c.taken) end_peer();
    ::close(fd);
    ::close(listener);
  }
}

TEST(ProcHidepid, IsHowTheMountSeenAtProcHides) {
  const std::string root = "22 1 0:21 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n";
  auto proc = [](const std::string& super) {
    return "25 22 0:23 / /proc rw,nosuid,nodev,noexec,relatime shared:12 - proc proc " + super +
           "\n";
  };
  struct Case {
    const char* what;
    std::string mountinfo;
    std::optional<ProcHiding> want;
  };
  const Case cases[] = {
      {"without", root + proc("rw"), std::nullopt},
      {"invisible", root + proc("rw,hidepid=invisible"), ProcHiding{"invisible", std::nullopt}},
      {"with a group", root + proc("rw,gid=4242,hidepid=noaccess"), ProcHiding{"noaccess", 4242}},
      {"as older kernels show it", root + proc("rw,hidepid=2"), ProcHiding{"2", std::nullopt}},
      {"off", root + proc("rw,hidepid=off"), std::nullopt},
      {"the last mount on /proc is the one seen",
       root + proc("rw,hidepid=invisible") + proc("rw"), std::nullopt},
      {"a mount below /proc is not /proc",
       root + proc("rw") + "30 25 0:24 / /proc/sys rw - proc proc rw,hidepid=invisible\n",
       std::nullopt},
      {"no /proc", root, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ProcHidepid(c.mountinfo), c.want) << c.what;
}

// Runs body on a thread of its own with a mount namespace of its own where
// /proc is a new proc mounted with options, in the groups given (and root's
// own) and with the capabilities the service unit bounds the helper to (no
// CAP_SYS_PTRACE). All of it is the thread's own.
void WithProcMountedAsTheUnitConfinesTheHelper(const std::string& options,
                                               const std::vector<gid_t>& groups,
                                               const std::function<void()>& body) {
  std::thread([&] {
    ASSERT_EQ(::unshare(CLONE_NEWNS), 0);
    ASSERT_EQ(::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0);
    ASSERT_EQ(::mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, options.c_str()),
              0)
        << options;
    // The system call, not the C library's setgroups, which sets every
    // thread's.
    ASSERT_EQ(::syscall(SYS_setgroups, groups.size(), groups.data()), 0);
    struct __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
    struct __user_cap_data_struct data[2] = {};
    ASSERT_EQ(::syscall(SYS_capget, &header, data), 0);
    data[0].effective = 1u << CAP_CHOWN | 1u << CAP_DAC_OVERRIDE | 1u << CAP_DAC_READ_SEARCH |
                        1u << CAP_FOWNER | 1u << CAP_SYS_RAWIO | 1u << CAP_SYS_ADMIN;
    data[1].effective = 0;
    ASSERT_EQ(::syscall(SYS_capset, &header, data), 0);
    body();
  }).join();
}

// /proc mounted with hidepid shows another user's process only to the group
// that gid= names (root's, 0, by default) and to those that may trace it,
// which the unit does not let the helper; or under hidepid=ptraceable only
// to those. A caller's process it hides is refused with the mount and what
// to change.
TEST(IdentifyCaller, AProcessThatProcHidesIsRefusedWithWhatToChange) {
  HELPER_REQUIRE_ROOT();
  testing::Waiter nobody(65534);
  ASSERT_GT(nobody.pid(), 0);
  struct Case {
    std::string options;
    std::vector<gid_t> groups;
    std::string hidden;  // what is said after "/proc is mounted with "; empty: it is seen
  };
  // polkit's daemon is named as its rules folder tells (PolkitUser).
  const std::string polkitd = PolkitUser() ? "user " + *PolkitUser() : "polkit's user";
  const std::string by_group =
      ", which hides the caller's process from the helper (its service may not trace other "
      "processes and is not in group 4242); mount /proc without hidepid, or give group 4242 to "
      "the helper's service (SupplementaryGroups=4242 in io.platterly.Platterly.Helper.service) "
      "and to polkit, which must see the caller too (put " + polkitd +
      " in group 4242 and restart polkit)";
  const Case cases[] = {
      {"hidepid=invisible", {}, ""},
      {"hidepid=invisible,gid=4242", {4242}, ""},
      {"hidepid=invisible,gid=4242", {4243},
       "hidepid=invisible,gid=4242" + by_group + " (open /proc/{0}/stat: no such file or directory)"},
      {"hidepid=noaccess,gid=4242", {},
       "hidepid=noaccess,gid=4242" + by_group + " (open /proc/{0}/stat: operation not permitted)"},
      {"hidepid=ptraceable,gid=4242", {4242},
       "hidepid=ptraceable,gid=4242, which hides the caller's process from the helper (its "
       "service may not trace other processes, and hidepid=ptraceable lets no group see more); "
       "mount /proc without hidepid, or with hidepid=invisible,gid=4242 instead, and give group "
       "4242 to the helper's service (SupplementaryGroups=4242 in "
       "io.platterly.Platterly.Helper.service) and to polkit, which must see the caller too (put " +
           polkitd + " in group 4242 and restart polkit) (open /proc/{0}/stat: no such file or "
           "directory)"},
      {"hidepid=ptraceable", {},
       "hidepid=ptraceable, which hides the caller's process from the helper (its service may "
       "not trace other processes, and hidepid=ptraceable lets no group see more); mount /proc "
       "without hidepid, or with hidepid=invisible,gid=GROUP instead, and give group GROUP to "
       "the helper's service (SupplementaryGroups=GROUP in "
       "io.platterly.Platterly.Helper.service) and to polkit, which must see the caller too (put " +
           polkitd + " in group GROUP and restart polkit) (open /proc/{0}/stat: no such file or "
           "directory)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options);
    WithProcMountedAsTheUnitConfinesTheHelper(c.options, c.groups, [&] {
      auto caller = IdentifyCaller(nobody.pid(), 65534, 65534);
      if (c.hidden.empty()) {
        ASSERT_TRUE(caller.has_value()) << caller.error().Message();
        EXPECT_EQ(caller->start_time, ProcessStartTime(nobody.pid()).value());
        return;
      }
      ASSERT_FALSE(caller.has_value());
      EXPECT_EQ(caller.error().Message(),
                fmt::format(fmt::runtime("peer process {0} (uid 65534) is hidden from the helper: "
                                         "/proc is mounted with " + c.hidden),
                            nobody.pid()));
    });
  }
}

// What polkit's daemon answered, through pkcheck, where /proc hid the
// caller's process from it (polkitd 122, as pkcheck prints it without a
// UTF-8 locale).
std::string PolkitCouldNotOpen(pid_t pid, std::string_view why = "No such file or directory") {
  return fmt::format(
      "Error checking for authorization io.platterly.Platterly.read-disks: GDBus.Error:org.gtk."
      "GDBus.UnmappedGError.Quark._g_2dfile_2derror_2dquark.Code4: Failed to open file "
      "?/proc/{}/status?: {}\n",
      pid, why);
}

TEST(PolkitCannotSee, IsPolkitsFailureToReadTheCallersProcFolder) {
  struct Case {
    const char* what;
    std::string output;
    bool cannot_see;
  };
  const Case cases[] = {
      {"hidepid=invisible", PolkitCouldNotOpen(9900), true},
      {"hidepid=noaccess", PolkitCouldNotOpen(9900, "Operation not permitted"), true},
      {"in a UTF-8 locale and another language",
       "Fehler: Datei \u201c/proc/9900/status\u201d konnte nicht ge\u00f6ffnet werden", true},
      {"another process's folder", PolkitCouldNotOpen(99000), false},
      {"a process whose pid begins alike", PolkitCouldNotOpen(990), false},
      {"no authority", "Error getting authority: Error initializing authority: Could not connect",
       false},
      {"nothing said", "", false},
  };
  for (const auto& c : cases) EXPECT_EQ(PolkitCannotSee(c.output, 9900), c.cannot_see) << c.what;
}

// What an administrator is told when polkit cannot see a caller that the
// helper sees: the mount that hides it, and what to change for polkit's
// daemon, by its user's name where it is known.
TEST(PolkitHiddenReason, NamesTheMountAndWhatToChangeForPolkit) {
  struct Case {
    const char* what;
    std::optional<ProcHiding> hiding;
    std::optional<std::string> user;
    std::string want;
  };
  const Case cases[] = {
      {"a group", ProcHiding{"invisible", 4242}, "polkitd",
       "/proc is mounted with hidepid=invisible,gid=4242, which hides the caller's process from "
       "polkit (its daemon runs as user polkitd, which may not trace other processes and is not "
       "in group 4242); mount /proc without hidepid, or put user polkitd in group 4242 and "
       "restart polkit"},
      {"a group, polkit's user unknown", ProcHiding{"2", 4242}, std::nullopt,
       "/proc is mounted with hidepid=2,gid=4242, which hides the caller's process from polkit "
       "(its daemon's user may not trace other processes and is not in group 4242); mount /proc "
       "without hidepid, or put polkit's user in group 4242 and restart polkit"},
      {"no group", ProcHiding{"noaccess", std::nullopt}, "polkitd",
       "/proc is mounted with hidepid=noaccess, which hides the caller's process from polkit "
       "(its daemon runs as user polkitd, which may not trace other processes); mount /proc "
       "without hidepid"},
      {"only to tracers", ProcHiding{"ptraceable", 4242}, "polkitd",
       "/proc is mounted with hidepid=ptraceable,gid=4242, which hides the caller's process from "
       "polkit (its daemon runs as user polkitd, which may not trace other processes, and "
       "hidepid=ptraceable lets no group see more); mount /proc without hidepid, or with "
       "hidepid=invisible,gid=4242 instead, and put user polkitd in group 4242 and restart "
       "polkit"},
      {"only to tracers, no group named, polkit's user unknown", ProcHiding{"4", std::nullopt},
       std::nullopt,
       "/proc is mounted with hidepid=4, which hides the caller's process from polkit (its "
       "daemon's user may not trace other processes, and hidepid=4 lets no group see more); "
       "mount /proc without hidepid, or with hidepid=invisible,gid=GROUP instead, and put "
       "polkit's user in group GROUP and restart polkit"},
      {"polkit's /proc only", std::nullopt, "polkitd",
       "polkit cannot see the caller's process (its daemon reads a /proc of its own, which hides "
       "other users' processes as hidepid does); polkit's daemon must see every process: mount "
       "its /proc without hidepid, or put user polkitd in the group that gid= names and restart "
       "polkit"},
  };
  for (const auto& c : cases) EXPECT_EQ(PolkitHiddenReason(c.hiding, c.user), c.want) << c.what;
}

// polkit's rules folders belong to the user its daemon runs as; a folder of
// root's names nobody.
TEST(PolkitUser, IsTheOwnerOfPolkitsRulesFolder) {
  HELPER_REQUIRE_ROOT();
  StubInstall dir;
  for (const char* name : {"root", "nobody", "numbered"}) {
    ASSERT_EQ(::mkdir(dir.path(name).c_str(), 0700), 0);
  }
  ASSERT_EQ(::chown(dir.path("nobody").c_str(), 65534, 0), 0);
  ASSERT_EQ(::chown(dir.path("numbered").c_str(), 4242424, 0), 0);
  testing::WriteFile(dir.path("file"), "", 0644);
  ASSERT_EQ(::chown(dir.path("file").c_str(), 65534, 0), 0);
  struct Case {
    const char* what;
    std::vector<std::string> folders;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"its user's", {dir.path("nobody")}, "nobody"},
      {"root's, then its user's", {dir.path("root"), dir.path("nobody")}, "nobody"},
      {"missing, then its user's", {dir.path("missing"), dir.path("nobody")}, "nobody"},
      {"a user without a name", {dir.path("numbered")}, "4242424"},
      {"root's only", {dir.path("root")}, std::nullopt},
      {"a file", {dir.path("file")}, std::nullopt},
      {"none", {}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(PolkitUser(c.folders), c.want) << c.what;
}

// In a /proc that hides other users' processes from all outside group
// 4242, the helper in that group sees the caller, and polkit's daemon,
// outside it, fails to read it: the caller is refused as before, told that
// and what to change; but only where polkit failed on that very process,
// still there.
TEST(PolkitAuthorizer, ACallerPolkitCannotSeeIsRefusedWithWhatToChange) {
  HELPER_REQUIRE_ROOT();
  const std::string polkitd = PolkitUser() ? "user " + *PolkitUser() : "polkit's user";
  const std::string hidden =
      "/proc is mounted with hidepid=invisible,gid=4242, which hides the caller's process from "
      "polkit (" +
      (PolkitUser() ? "its daemon runs as " + polkitd + ", which" : std::string("its daemon's user")) +
      " may not trace other processes and is not in group 4242); mount /proc without hidepid, "
      "or put " + polkitd + " in group 4242 and restart polkit";
  struct Case {
    const char* what;
    int status;
    bool other_pid;  // polkit names another process's folder
    bool ended;      // the caller ends while polkit is asked
    std::string want;
  };
  const Case cases[] = {
      {"polkit cannot see it", 127, false, false,
       "the authorization could not be checked: " + hidden},
      {"polkit cannot see another process", 127, true, false,
       "the authorization could not be checked"},
      {"the caller has gone meanwhile", 127, false, true,
       "the authorization could not be checked"},
      {"not authorized, whatever is said", 1, false, false, "not authorized"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::Waiter nobody(65534);
    ASSERT_GT(nobody.pid(), 0);
    WithProcMountedAsTheUnitConfinesTheHelper("hidepid=invisible,gid=4242", {4242}, [&] {
      auto caller = IdentifyCaller(nobody.pid(), 65534, 65534);
      ASSERT_TRUE(caller.has_value()) << caller.error().Message();
      const std::string said = PolkitCouldNotOpen(c.other_pid ? nobody.pid() + 1 : nobody.pid());
      MemoryLogger log;
      PolkitAuthorizer authorizer(log, [&](const Argv&, const Argv&, int, std::chrono::nanoseconds) {
        if (c.ended) nobody.End();
        return CommandResult{c.status, said};
      });
      Decision got = authorizer.Authorize(*caller, Action::kRead, -1, kNoTimeLimit, {});
      EXPECT_FALSE(got.allowed);
      EXPECT_EQ(got.reason, c.want);
      const std::string logged = fmt::format(
          "caller pid {} uid 65534 refused io.platterly.Platterly.read-disks by polkit (status {}): {}",
          caller->pid, c.status, base::TrimSpace(said));
      EXPECT_TRUE(log.Contains(LogLevel::kError, c.want == "the authorization could not be checked: " + hidden
                                                     ? logged + "; " + hidden
                                                     : logged));
    });
  }
}

TEST(RunCommand, RunsAnArgvListWithExactlyItsEnvironment) {
  auto result = RunCommand({"/bin/sh", "-c", "echo \"$PATH $HOME $X\"; echo oops >&2; exit 3", "x"},
                           {"PATH=/usr/bin:/bin", "X=1"});
  EXPECT_EQ(result.status, 3);
  EXPECT_EQ(result.output, "/usr/bin:/bin  1\noops\n");
  // No search: a bare name is not found.
  EXPECT_EQ(RunCommand({"sh", "-c", "exit 0"}, {}).status, -1);
  EXPECT_EQ(RunCommand({"/bin/sh", "-c", "kill -9 $$"}, {}).status, -1);
}

TEST(RunCommand, ACallerThatHangsUpWithdrawsTheQuestion) {
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  std::thread hang_up([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ::close(fds[1]);
  });
  auto begun = std::chrono::steady_clock::now();
  // Data the caller sent meanwhile does not count as hanging up.
  ASSERT_EQ(::send(fds[1], "x\n", 2, 0), 2);
  auto result = RunCommand({"/bin/sleep", "30"}, {}, fds[0]);
  hang_up.join();
  ::close(fds[0]);
  EXPECT_TRUE(result.withdrawn);
  EXPECT_EQ(result.status, -1);
  EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(10));
}

// A program that has not ended within its time limit gets SIGTERM, also when
// it writes meanwhile; one that ends in time keeps its status.
TEST(RunCommand, AProgramThatRunsForItsTimeLimitIsStopped) {
  using namespace std::chrono_literals;
  struct Case {
    const char* what;
    Argv argv;
    std::chrono::milliseconds limit;
    int status;
    bool timed_out;
  };
  const Case cases[] = {
      {"silent", {"/bin/sleep", "30"}, 300ms, -1, true},
      {"writing", {"/bin/sh", "-c", "while :; do echo waiting; sleep 0.05; done"}, 300ms, -1, true},
      {"ends in time", {"/bin/sh", "-c", "exit 1"}, 10s, 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto begun = std::chrono::steady_clock::now();
    auto result = RunCommand(c.argv, {}, -1, c.limit);
    const auto took = std::chrono::steady_clock::now() - begun;
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.timed_out, c.timed_out);
    EXPECT_FALSE(result.withdrawn);
    if (c.timed_out) {
      EXPECT_GE(took, c.limit);
      EXPECT_LT(took, c.limit + 5s);
    }
  }
}

// The real pkcheck, reached through a wrapper that records the command line
// it was given and what pkcheck answered.
TEST(PolkitAuthorizer, TheRealPkcheckGetsTheExactCommandLine) {
  if (::access(std::string(kPkcheckPath).c_str(), X_OK) != 0) {
    if (testing::UnderCI()) FAIL() << "pkcheck is missing (polkitd)";
    GTEST_SKIP() << "pkcheck is missing (polkitd)";
  }
  StubInstall dir;
  const std::string wrapper = dir.path("pkcheck");
  testing::WriteFile(wrapper,
                     "#!/bin/sh\n"
                     "printf '%s\\n' \"$@\" > " + dir.path("argv") + "\n" +
                         std::string(kPkcheckPath) + " \"$@\" 2> " + dir.path("stderr") + "\n"
                         "status=$?\n"
                         "echo $status > " + dir.path("status") + "\n"
                         "exit $status\n",
                     0755);
  MemoryLogger log;
  PolkitAuthorizer authorizer(log, RunCommand, wrapper);
  auto self = IdentifyCaller(::getpid(), 65534, 65534);
  ASSERT_TRUE(self.has_value());
  Decision decision = authorizer.Authorize(*self, Action::kRead, -1, kNoTimeLimit, {});

  auto start = ProcessStartTime(::getpid());
  ASSERT_TRUE(start.has_value());
  EXPECT_EQ(dir.Read("argv"), fmt::format("--process\n{},{},65534\n--action-id\n"
                                          "io.platterly.Platterly.read-disks\n"
                                          "--allow-user-interaction\n",
                                          ::getpid(), *start));
  // pkcheck understood its arguments (it answers 126 both for a usage error
  // and for an authority it cannot reach, so its words tell them apart), and
  // only its status 0 authorizes. The uid given is not this process's, so
  // the answer is a refusal.
  std::string said = dir.Read("stderr");
  EXPECT_EQ(said.find("Unexpected argument"), std::string::npos) << said;
  EXPECT_EQ(said.find("Usage"), std::string::npos) << said;
  EXPECT_EQ(decision.allowed, base::TrimSpace(dir.Read("status")) == "0");
  EXPECT_FALSE(decision.allowed) << said;
}

}  // namespace
}  // namespace platterly::helper
