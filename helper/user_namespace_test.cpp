#include "helper/user_namespace.h"

#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/syscall.h>

#include <map>

#include <gtest/gtest.h>

#include "helper/test_support.h"

namespace platterly::helper {
namespace {

using testing::StubInstall;

std::optional<uid_t> FakeUsers(const std::string& name) {
  static const std::map<std::string, uid_t> users = {{"daemon", 1}, {"nobody", 65534}};
  auto it = users.find(name);
  return it == users.end() ? std::nullopt : std::optional<uid_t>(it->second);
}

TEST(SubordinateOwner, TheFirstLineWhoseRangeHoldsTheUidAsNewuidmapReadsIt) {
  struct Case {
    const char* what;
    std::string text;
    uid_t uid;
    std::optional<uid_t> want;
  };
  const std::string daemon = "daemon:300000:65536\n";
  const Case cases[] = {
      {"the first of the range", daemon, 300000, 1},
      {"the last of the range", daemon, 365535, 1},
      {"after the range", daemon, 365536, std::nullopt},
      {"before the range", daemon, 299999, std::nullopt},
      {"the owner as a uid", "1000:100000:65536", 165535, 1000},
      {"overlapping ranges: the first line's owner", "nobody:300000:10\n" + daemon, 300005, 65534},
      {"an owner that names no user is passed over", "ghost:300000:10\n" + daemon, 300005, 1},
      {"lines not of the form are passed over",
       "# daemon:300000:65536\ndaemon:300000\ndaemon:3x:65536\n:300000:65536\n"
       "daemon:300000:65536:1\ndaemon:300000:0\ndaemon: 300000:65536\nnobody:300000:-1\n"
       "nobody:99999999999999999999:1\n" + daemon,
       300000, 1},
      {"a range beyond the largest uid ends there", "nobody:4294967000:18446744073709551615",
       4294967295u, 65534},
      {"no line", "", 300000, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SubordinateOwner(c.text, c.uid, FakeUsers), c.want) << c.what;
  }
  EXPECT_EQ(LookUpUserId("root"), std::optional<uid_t>(0));
  EXPECT_EQ(LookUpUserId("no-such-user-here"), std::nullopt);
}

// Runs body on a thread of its own whose effective capabilities are those
// the service unit bounds the helper to: without CAP_SYS_PTRACE, as the
// installed helper runs. Capabilities are the thread's own.
void AsTheUnitConfinesTheHelper(const std::function<void()>& body) {
  std::thread([&] {
    struct __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
    struct __user_cap_data_struct data[2] = {};
    ASSERT_EQ(::syscall(SYS_capget, &header, data), 0);
    constexpr std::uint32_t kUnit = 1u << CAP_CHOWN | 1u << CAP_DAC_OVERRIDE |
                                    1u << CAP_DAC_READ_SEARCH | 1u << CAP_FOWNER |
                                    1u << CAP_SYS_RAWIO | 1u << CAP_SYS_ADMIN;
    data[0].effective = kUnit;
    data[1].effective = 0;
    ASSERT_EQ(::syscall(SYS_capset, &header, data), 0);
    body();
  }).join();
}

// A process that waits until released, as uid, or in a user namespace that
// owner makes with map, as uid `as` there; nested: in a namespace made
// inside that one, with only `as` mapped (as 0).
class Peer {
 public:
  struct Options {
    uid_t uid = 0;
    std::optional<uid_t> owner = std::nullopt;
    testing::IdMapper map = nullptr;
    uid_t as = 0;
    bool nested = false;
  };

  explicit Peer(Options options) {
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return;
    process_.emplace(
        [=](int release_fd) -> std::int64_t {
          auto wait = [&] {
            const pid_t self = ::getpid();
            if (::write(report[1], &self, sizeof self) != sizeof self) return 1;
            char c;
            [[maybe_unused]] ssize_t n = ::read(release_fd, &c, 1);
            return 0;
          };
          if (!options.owner) return testing::BecomeUser(options.uid) ? wait() : 250;
          return testing::InUserNamespace(*options.owner, options.map, [&] {
            if (options.as != 0 && ::setresuid(options.as, options.as, options.as) != 0) return 100;
            if (options.nested) {
              const std::string map = fmt::format("0 {} 1\n", options.as);
              // Dumpable again after the change of user, so that its own
              // map is its to write.
              if (::prctl(PR_SET_DUMPABLE, 1) != 0 || ::unshare(CLONE_NEWUSER) != 0) return 101;
              const std::pair<const char*, std::string> writes[] = {{"setgroups", "deny"},
                                                                    {"uid_map", map}};
              for (const auto& [file, text] : writes) {
                std::ofstream out(std::string("/proc/self/") + file);
                out << text;
                out.flush();
                if (!out) return 102;
              }
            }
            return wait();
          });
        },
        std::vector<int>{report[1]});
    ::close(report[1]);
    if (::read(report[0], &pid_, sizeof pid_) != sizeof pid_) pid_ = -1;
    ::close(report[0]);
    if (pid_ > 0) pidfd_.emplace(static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0)));
  }

  pid_t pid() const { return pid_; }
  const PidFd& pidfd() const { return *pidfd_; }

 private:
  std::optional<testing::UntilReleased> process_;
  pid_t pid_ = -1;
  std::optional<PidFd> pidfd_;
};

// Who a caller counts under is learnt without the right to trace it: of
// root with more capabilities than the helper, of another user, and of
// users in namespaces of their own, nested too. A caller in the helper's
// namespace counts as itself (none); one in another namespace under the
// owner of its subordinate uid, or under its uid.
TEST(NamespaceOwner, IsLearntWithoutTheRightToTraceTheCaller) {
  HELPER_REQUIRE_ROOT();
  StubInstall files;
  testing::WriteFile(files.path("subuid"), "daemon:300000:65536\n", 0644);
  testing::WriteFile(files.path("other-subuid"), "nobody:400000:10\n", 0644);
  const auto daemon_ids = testing::MapIdsAsRoot(1, 300000, 100);
  struct Case {
    const char* what;
    Peer::Options peer;
    uid_t uid;  // as the kernel names it to the helper
    std::string subordinate_uids;
    std::optional<uid_t> want;
  };
  const Case cases[] = {
      {"root", {.uid = 0}, 0, files.path("subuid"), std::nullopt},
      {"nobody", {.uid = 65534}, 65534, files.path("subuid"), std::nullopt},
      {"nobody in a namespace of its own",
       {.owner = 65534, .map = testing::MapOwnIdsAlone(65534)}, 65534, files.path("subuid"), 65534},
      {"daemon as itself in its namespace", {.owner = 1, .map = daemon_ids}, 1,
       files.path("subuid"), 1},
      {"daemon as a subordinate uid", {.owner = 1, .map = daemon_ids, .as = 5}, 300004,
       files.path("subuid"), 1},
      {"daemon as a subordinate uid in a namespace made inside its own",
       {.owner = 1, .map = daemon_ids, .as = 5, .nested = true}, 300004, files.path("subuid"), 1},
      {"a uid nobody is given", {.owner = 1, .map = daemon_ids, .as = 5}, 300004,
       files.path("other-subuid"), 300004},
      {"no /etc/subuid", {.owner = 1, .map = daemon_ids, .as = 5}, 300004, files.path("none"),
       300004},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Peer peer(c.peer);
    ASSERT_GT(peer.pid(), 0);
    AsTheUnitConfinesTheHelper([&] {
      auto owner = NamespaceOwner(peer.pid(), c.uid, peer.pidfd(), c.subordinate_uids);
      ASSERT_TRUE(owner.has_value()) << owner.error().Message();
      EXPECT_EQ(*owner, c.want);
    });
  }
}

// What could not be learnt is said with the system's reason; only a caller
// that has gone is said to have gone.
TEST(NamespaceOwner, SaysWhatCouldNotBeLearntAndWhy) {
  HELPER_REQUIRE_ROOT();
  StubInstall files;
  {
    Peer peer({.uid = 65534});
    // As where /proc hides other users' processes.
    testing::WithSystemCallFailing(__NR_openat, EACCES, std::nullopt, [&] {
      auto owner = NamespaceOwner(peer.pid(), 65534, peer.pidfd());
      ASSERT_FALSE(owner.has_value());
      EXPECT_EQ(owner.error().Message(),
                fmt::format("peer process {0}: its user namespace cannot be learned: "
                            "open /proc/{0}/uid_map: permission denied",
                            peer.pid()));
    });
  }
  {
    Peer peer({.owner = 1, .map = testing::MapIdsAsRoot(1, 300000, 100), .as = 5});
    auto owner = NamespaceOwner(peer.pid(), 300004, peer.pidfd(), files.dir());
    ASSERT_FALSE(owner.has_value());
    EXPECT_EQ(owner.error().Message(),
              fmt::format("peer process {}: the owner of its uid 300004 cannot be learned: "
                          "read {}: is a directory",
                          peer.pid(), files.dir()));
  }
  const pid_t ended = ::fork();
  if (ended == 0) ::_exit(0);
  PidFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, ended, 0)));
  ::waitpid(ended, nullptr, 0);
  auto owner = NamespaceOwner(ended, 0, pidfd);
  ASSERT_FALSE(owner.has_value());
  EXPECT_EQ(owner.error().Message(), fmt::format("peer process {} has gone", ended));
}

}  // namespace
}  // namespace platterly::helper
