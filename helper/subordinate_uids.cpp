#include "helper/subordinate_uids.h"

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <limits>

#include <fmt/format.h>

namespace platterly::helper {
namespace {

// A number of /etc/subuid as newuidmap reads it (strtoul with base 0:
// leading blanks and a sign allowed, "0x" hexadecimal, a leading 0 octal, a
// minus taken modulo 2^64), or none when it is empty, has anything after
// the number or does not fit 64 bits.
std::optional<std::uint64_t> SubidNumber(std::string_view field) {
  if (field.empty()) return std::nullopt;
  const std::string text(field);
  char* end = nullptr;
  errno = 0;
  const unsigned long long v = std::strtoull(text.c_str(), &end, 0);
  if (errno != 0 || end != text.c_str() + text.size()) return std::nullopt;
  return static_cast<std::uint64_t>(v);
}

// The uid an owner field names: a number written as a uid is written
// (digits, no leading zero), else a user name.
std::optional<uid_t> OwnerUid(const std::string& owner, const UserIdLookup& user_id) {
  const bool numeric = !owner.empty() && owner.size() <= 10 &&
                       owner.find_first_not_of("0123456789") == std::string::npos &&
                       (owner.size() == 1 || owner[0] != '0');
  if (numeric) {
    const unsigned long long v = std::strtoull(owner.c_str(), nullptr, 10);
    if (v <= std::numeric_limits<uid_t>::max()) return static_cast<uid_t>(v);
  }
  return user_id(owner);
}

// A file changed this recently may change again with the same time stamps
// (file systems keep coarse times), so it is read again until then.
constexpr std::int64_t kRacySeconds = 2;

// Whether a range holds uid, as newuidmap tells: FIRST ≤ uid ≤ FIRST+COUNT-1,
// counted modulo 2^64 as it counts.
bool Holds(const SubordinateRange& range, uid_t uid) {
  const std::uint64_t last = range.first + range.count - 1;
  return uid >= range.first && uid <= last;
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

std::vector<SubordinateRange> ParseSubordinateUids(std::string_view text, int* malformed) {
  std::vector<SubordinateRange> ranges;
  int bad = 0;
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    const std::string_view line = text.substr(0, nl);
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    if (line.empty() || line.front() == '#') continue;
    // The first three fields; newuidmap reads no further.
    const std::size_t colon = line.find(':');
    const std::size_t second = colon == std::string_view::npos ? colon : line.find(':', colon + 1);
    if (second == std::string_view::npos) {
      ++bad;
      continue;
    }
    const std::size_t third = line.find(':', second + 1);
    const auto first = SubidNumber(line.substr(colon + 1, second - colon - 1));
    const auto count = SubidNumber(line.substr(
        second + 1, third == std::string_view::npos ? std::string_view::npos : third - second - 1));
    if (!first || !count) {
      ++bad;
      continue;
    }
    ranges.push_back({std::string(line.substr(0, colon)), *first, *count});
  }
  if (malformed != nullptr) *malformed = bad;
  return ranges;
}

uid_t AccountOf(const std::vector<SubordinateRange>& ranges, uid_t uid,
                const UserIdLookup& user_id) {
  if (uid == 0) return 0;
  std::optional<uid_t> owner;
  std::optional<std::uint64_t> lowest;
  bool one_owner = true;
  for (const SubordinateRange& range : ranges) {
    if (!Holds(range, uid)) continue;
    lowest = std::min(lowest.value_or(range.first), range.first);
    const auto mine = OwnerUid(range.owner, user_id);
    if (!mine || (owner && *owner != *mine)) one_owner = false;
    if (mine && !owner) owner = mine;
  }
  if (!lowest) return uid;
  if (one_owner) return *owner;
  // The lowest range's first uid is at most uid, so a uid itself.
  return static_cast<uid_t>(*lowest);
}

SubordinateUids::SubordinateUids(Logger& log, std::string path, UserIdLookup user_id)
    : log_(log), path_(std::move(path)), user_id_(std::move(user_id)) {}

SubordinateUids::Identity SubordinateUids::IdentityOf(const struct stat& st) {
  return {st.st_dev,          st.st_ino,           st.st_size,         st.st_mtim.tv_sec,
          st.st_mtim.tv_nsec, st.st_ctim.tv_sec,   st.st_ctim.tv_nsec};
}

base::Result<uid_t> SubordinateUids::Account(uid_t uid) {
  if (uid == 0) return uid_t{0};
  std::lock_guard guard(lock_);
  Refresh();
  if (failed_) return base::Fail(*failed_);
  return AccountOf(ranges_, uid, user_id_);
}

void SubordinateUids::Refresh() {
  // Told once, until the reason changes.
  auto fail = [&](base::Error why) {
    ranges_.clear();
    if (!failed_ || failed_->Message() != why.Message()) {
      log_.Error(fmt::format("{}; callers other than root are refused until it is mended", why));
    }
    failed_ = std::move(why);
  };
  struct stat st {};
  if (::stat(path_.c_str(), &st) != 0) {
    const int e = errno;
    read_.reset();
    if (e == ENOENT) {
      ranges_.clear();
      failed_.reset();
      return;
    }
    return fail(base::PathError("stat", path_, e));
  }
  if (read_ && *read_ == IdentityOf(st) && !racy_) return;

  // Not blocking on a FIFO, which the check below then refuses.
  const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    read_.reset();
    return fail(base::PathError("open", path_, errno));
  }
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  if (::fstat(fd, &st) != 0) {
    read_.reset();
    return fail(base::PathError("stat", path_, errno));
  }
  // Whatever comes of this reading stands until the file changes; what it
  // passes over is told once for each change.
  const bool again = read_ && *read_ == IdentityOf(st);
  read_ = IdentityOf(st);
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  racy_ = now.tv_sec - std::max(st.st_mtim.tv_sec, st.st_ctim.tv_sec) < kRacySeconds;
  if (!S_ISREG(st.st_mode)) return fail(base::Error(path_ + " is not a file"));
  const auto too_large = [&] {
    return base::Error(fmt::format("{} is larger than {} bytes", path_, kMostSubordinateUidsBytes));
  };
  if (static_cast<std::uint64_t>(st.st_size) > kMostSubordinateUidsBytes) return fail(too_large());
  std::string text;
  std::vector<char> buf(65536);
  while (true) {
    const ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(base::PathError("read", path_, errno));
    if (n == 0) break;
    text.append(buf.data(), static_cast<std::size_t>(n));
    // Grown since the stat.
    if (text.size() > kMostSubordinateUidsBytes) return fail(too_large());
  }
  int malformed = 0;
  ranges_ = ParseSubordinateUids(text, &malformed);
  failed_.reset();
  if (malformed > 0 && (!again || malformed != malformed_)) {
    log_.Error(fmt::format("{}: {} {} not OWNER:FIRST:COUNT and give no subordinate uids", path_,
                           malformed, malformed == 1 ? "line is" : "lines are"));
  }
  malformed_ = malformed;
}

}  // namespace platterly::helper
