#include "helper/user_namespace.h"

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <limits>
#include <vector>

#include <fmt/format.h>

namespace platterly::helper {
namespace {

// /etc/subuid holds a line per user at most; a file beyond this is not one.
constexpr std::size_t kMostRead = std::size_t{16} << 20;

base::Result<std::string> ReadWhole(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return base::Fail(base::PathError("open", path, errno));
  std::string text;
  char buf[4096];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int e = errno;
      ::close(fd);
      return base::Fail(base::PathError("read", path, e));
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
    if (text.size() > kMostRead) {
      ::close(fd);
      return base::Fail(base::Error(fmt::format("read {}: larger than {} bytes", path, kMostRead)));
    }
  }
  ::close(fd);
  return text;
}

// A decimal number of digits only, as newuidmap takes it; none when it is
// empty, holds anything else or does not fit 64 bits.
std::optional<std::uint64_t> Decimal(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (v > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    v = v * 10 + digit;
  }
  return v;
}

}  // namespace

std::optional<uid_t> LookUpUserId(const std::string& name) {
  struct passwd entry {};
  struct passwd* found = nullptr;
  std::vector<char> buf(4096);
  while (true) {
    int rc = ::getpwnam_r(name.c_str(), &entry, buf.data(), buf.size(), &found);
    if (rc == ERANGE && buf.size() < (std::size_t{1} << 20)) {
      buf.resize(buf.size() * 2);
      continue;
    }
    if (rc != 0 || found == nullptr) return std::nullopt;
    return found->pw_uid;
  }
}

std::optional<uid_t> SubordinateOwner(std::string_view subuid_text, uid_t uid,
                                      const UserIdLookup& user_id) {
  while (!subuid_text.empty()) {
    const std::size_t nl = subuid_text.find('\n');
    const std::string_view line = subuid_text.substr(0, nl);
    subuid_text.remove_prefix(nl == std::string_view::npos ? subuid_text.size() : nl + 1);

    const std::size_t colon = line.find(':');
    const std::size_t second = colon == std::string_view::npos ? colon : line.find(':', colon + 1);
    if (colon == 0 || second == std::string_view::npos ||
        line.find(':', second + 1) != std::string_view::npos) {
      continue;
    }
    const auto first = Decimal(line.substr(colon + 1, second - colon - 1));
    const auto count = Decimal(line.substr(second + 1));
    if (!first || !count || *count == 0 || uid < *first) continue;
    // The last uid of the range, without overflowing where it would reach
    // beyond every uid.
    if (uid - *first >= *count) continue;

    const std::string owner(line.substr(0, colon));
    // newuidmap takes the owner as a uid where it is a number, else as a
    // user name.
    if (auto number = Decimal(owner); number && *number <= std::numeric_limits<uid_t>::max()) {
      return static_cast<uid_t>(*number);
    }
    if (auto found = user_id(owner)) return found;
  }
  return std::nullopt;
}

base::Result<std::optional<uid_t>> NamespaceOwner(pid_t pid, uid_t uid, const PidFd& pidfd,
                                                  const std::string& subordinate_uids) {
  // Reading another process's uid_map needs no right to trace it, unlike
  // its ns/user: the helper runs without CAP_SYS_PTRACE, and without it the
  // kernel refuses ns/user of every caller of another uid and of a root
  // caller with capabilities the helper lacks.
  auto theirs = ReadWhole(fmt::format("/proc/{}/uid_map", pid));
  // Read while the pidfd's process was still there: then the pid was its.
  if (pidfd.Ended()) return base::Fail(base::Error(fmt::format("peer process {} has gone", pid)));
  if (!theirs) {
    return base::Fail(base::Errorf("peer process {}: its user namespace cannot be learned: {}",
                                   pid, theirs.error()));
  }
  auto own = ReadWhole("/proc/self/uid_map");
  if (!own) {
    return base::Fail(
        base::Errorf("the helper's own user namespace cannot be learned: {}", own.error()));
  }
  // Both maps are shown as seen from the helper's namespace, so the same
  // namespace reads the same. Another one reads the same only when root
  // mapped every uid into it: its callers then count under their uids, as
  // processes root gave those uids outside it would.
  if (*theirs == *own) return std::optional<uid_t>();
  auto subordinates = ReadWhole(subordinate_uids);
  if (!subordinates && !subordinates.error().Is(std::errc::no_such_file_or_directory)) {
    return base::Fail(base::Errorf("peer process {}: the owner of its uid {} cannot be learned: {}",
                                   pid, uid, subordinates.error()));
  }
  return std::optional<uid_t>(
      SubordinateOwner(subordinates ? *subordinates : std::string(), uid).value_or(uid));
}

}  // namespace platterly::helper
