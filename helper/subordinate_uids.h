// The account a caller counts under (Caller::owner; places.h,
// authorization_queue.h): one account is one account, however many uids it
// takes. /etc/subuid gives a user subordinate uids, 65,536 of them to every
// user that useradd makes; newuidmap lets the user map them into a user
// namespace of its own, where it may also give a file of its own to any of
// them and make it set-user-ID. Run outside the namespace (from a folder not
// mounted nosuid), such a copy gives the user's process that uid in the
// helper's namespace as well, so the namespace a caller is in tells nothing:
// a caller whose uid lies in a range of /etc/subuid counts under that
// range's owner wherever it runs, and any other caller under its uid.
//
// The file is read again whenever it has changed (its inode, size or
// times; and while its last change is too recent for its times to tell),
// so that a range given or taken back counts from the next connection on;
// it is not read for every connection, which the helper accepts one at a
// time.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "helper/log.h"

namespace platterly::helper {

inline constexpr std::string_view kSubordinateUidsPath = "/etc/subuid";
// A file larger than this is refused rather than read: /etc/subuid holds a
// line per user at most.
inline constexpr std::size_t kMostSubordinateUidsBytes = std::size_t{16} << 20;

// The uid of a user name; none when there is no such user.
using UserIdLookup = std::function<std::optional<uid_t>(const std::string& name)>;
// The system's user database (getpwnam_r).
std::optional<uid_t> LookUpUserId(const std::string& name);

// One line "OWNER:FIRST:COUNT" of /etc/subuid: OWNER a user name or a uid
// (newuidmap takes it as a uid where it is a number).
struct SubordinateRange {
  std::string owner;
  std::uint64_t first = 0;
  std::uint64_t count = 0;
  bool operator==(const SubordinateRange&) const = default;
};

// The ranges of the text of /etc/subuid, in its order. Lines not of that
// form, or of no uid (COUNT 0), are passed over as newuidmap passes them
// over; malformed counts them (blank lines and "#" comments aside).
std::vector<SubordinateRange> ParseSubordinateUids(std::string_view text, int* malformed = nullptr);

// The account that uid counts under, given the ranges:
// - root (uid 0) is root;
// - a uid in no range is its own account;
// - a uid whose ranges all belong to one owner counts under that owner
//   (a range owned by root too: such a caller counts as the account 0 among
//   the users, not as root, which the helper tells by the caller's uid);
// - a uid in ranges of several owners, or of an owner that names no user
//   (a user removed, or one the user database cannot find just now), counts
//   under the first uid of the lowest of those ranges: neither owner gains
//   or loses by it, and all of such a range is still one account.
uid_t AccountOf(const std::vector<SubordinateRange>& ranges, uid_t uid,
                const UserIdLookup& user_id = LookUpUserId);

// /etc/subuid (or path) as the helper reads it; safe to share among threads.
class SubordinateUids {
 public:
  // log hears once of each reading that passed lines over or failed.
  explicit SubordinateUids(Logger& log, std::string path = std::string(kSubordinateUidsPath),
                           UserIdLookup user_id = LookUpUserId);

  // The account that uid counts under (AccountOf), from the file as it is
  // now. A missing file gives no subordinate uids. Fails with what could not
  // be read and why, e.g. "/etc/subuid is larger than 16777216 bytes"; root
  // needs no file.
  base::Result<uid_t> Account(uid_t uid);

 private:
  // The file as stat shows it, to tell a changed one.
  struct Identity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    std::int64_t modified_s = 0, modified_ns = 0, changed_s = 0, changed_ns = 0;
    bool operator==(const Identity&) const = default;
  };
  static Identity IdentityOf(const struct stat& st);
  // Under lock_: ranges_ or failed_ for the file as it is now.
  void Refresh();

  Logger& log_;
  const std::string path_;
  const UserIdLookup user_id_;
  std::mutex lock_;
  // The file last read; none when there was none (then no ranges), or it
  // could not be looked at.
  std::optional<Identity> read_;
  // It had changed just before it was read, within the time a file system
  // may give two changes the same time stamp: it is read again until then.
  bool racy_ = false;
  std::vector<SubordinateRange> ranges_;
  int malformed_ = 0;                  // its lines passed over
  std::optional<base::Error> failed_;  // why the file last read was not taken
};

}  // namespace platterly::helper
