// The account a caller in a user namespace other than the helper's counts
// under (Caller::namespace_owner; places.h, authorization_queue.h), learnt
// from what the kernel tells any process about another, so that the helper
// needs no right to trace its callers: the service unit gives it none
// (CAP_SYS_PTRACE), and the namespace itself (/proc/PID/ns/user, or a
// pidfd's PIDFD_GET_USER_NAMESPACE) is handed out only with that right.
//
// Whether a process is in another user namespace: its /proc/PID/uid_map,
// which anyone may read, differs from the helper's own. Whose it is: the uid
// the kernel names it by (SO_PEERCRED: its uid mapped into the helper's
// namespace). A user without privileges maps its own uid alone into a
// namespace it makes, or with newuidmap its own and the subordinate uids
// that /etc/subuid gives it, and namespaces made inside map only uids of
// the one around them. So a caller in another namespace counts under the
// account that /etc/subuid gives its uid to, and under its uid when none
// does: one account is one account, however many uids it takes.
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "helper/authorizer.h"

namespace platterly::helper {

inline constexpr std::string_view kSubordinateUidsPath = "/etc/subuid";

// The uid of a user name; none when there is no such user.
using UserIdLookup = std::function<std::optional<uid_t>(const std::string& name)>;
// The system's user database (getpwnam_r).
std::optional<uid_t> LookUpUserId(const std::string& name);

// The account that the text of /etc/subuid gives uid to as a subordinate
// uid: the owner of the first line "OWNER:FIRST:COUNT" whose range
// FIRST … FIRST+COUNT-1 holds it, OWNER a user name or a uid, as newuidmap
// reads it. None when no line does. Lines not of that form, and owners
// that name no user, are skipped; a range reaching beyond the largest uid
// ends there.
std::optional<uid_t> SubordinateOwner(std::string_view subuid_text, uid_t uid,
                                      const UserIdLookup& user_id = LookUpUserId);

// The account that the caller pid, named by the kernel as uid, counts under
// when it is in a user namespace other than the helper's; none when it is
// in the helper's own. subordinate_uids is read only for a caller in
// another namespace; a missing file gives no subordinate uids. The pid is
// trusted only as long as the pidfd's process is still there after its
// uid_map was read. Fails with "peer process PID has gone" when it has
// gone, and otherwise with what could not be read and why.
base::Result<std::optional<uid_t>> NamespaceOwner(
    pid_t pid, uid_t uid, const PidFd& pidfd,
    const std::string& subordinate_uids = std::string(kSubordinateUidsPath));

}  // namespace platterly::helper
