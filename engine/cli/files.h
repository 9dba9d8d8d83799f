// Saved report files and the files the engine writes for the user: reading
// a saved report or erasure certificate back (for pdf -from and upload
// -from), and writing PDF and certificate files so that, under sudo, they
// belong to the user who ran sudo and no link planted in the target folder
// is ever followed as root.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "cloud/certificate.h"
#include "cloud/saved.h"
#include "drivedb/drivedb.h"

namespace platterly::cli {

// Largest saved file read back: 4 MiB; a file of exactly this size is read.
inline constexpr std::int64_t kMaxSavedFile = 4194304;

// A saved erasure certificate: the file's bytes (uploaded byte for byte) and
// what they say.
struct savedErasure {
  std::string body;
  cloud::Erasure erasure;
};

// The certificate in the file at path, or nothing when the file is no
// certificate: it cannot be read, holds more than kMaxSavedFile bytes, is
// not an erasure document or does not parse as one. Never prints anything;
// the caller goes on with readCapture.
std::optional<savedErasure> readErasure(const std::string& path);

// A saved report: the file's bytes and the report they hold.
struct savedCapture {
  std::string body;
  cloud::Capture capture;
};

// The saved report in the file at path, read with the drive database db.
// Errors: the open or read error unchanged ("open /x/r.json: no such file or
// directory"); "<path>: not a platterly report file (larger than 4 MB)" for
// a file above kMaxSavedFile bytes; "<path>: " and the error of
// cloud::ParseCapture. Refusals of the content wrap cloud::ErrNotReport.
base::Result<savedCapture> readCapture(const std::string& path, const drivedb::DB& db);

// The environment as App reads it: "" when a variable is unset.
using Getenv = std::function<std::string(std::string_view)>;

// The user and group a written file is given to.
struct fileOwner {
  uid_t uid = 0;
  gid_t gid = 0;
  bool operator==(const fileOwner&) const = default;
};

// The user who ran sudo, when the engine runs as root (euid 0) and SUDO_UID
// is not empty: SUDO_UID and SUDO_GID, each a plain decimal number (digits
// only) below 4294967295. Nothing otherwise, also when either is missing or
// not such a number (a sign, blanks, "-1", a value beyond 32 bits).
std::optional<fileOwner> sudoOwner(std::int64_t euid, const Getenv& getenv);

// Gives the file at path to the user who ran sudo (sudoOwner), retrying while
// a signal interrupts the call. A symbolic link at path is changed itself,
// never the file it points to. Every failure is ignored silently.
void chownToSudoUser(const std::string& path, std::int64_t euid, const Getenv& getenv);

// Creates or replaces the file at path with bytes and exactly the
// permissions perm (0644 for PDF files and certificates), owned by owner
// when given. The bytes go into a new file in the same folder, created
// exclusively (an existing name or link there is never opened), given its
// permissions and owner, flushed, and then renamed onto path in one step: a
// symbolic link or hard link planted at path is replaced, never written
// through, and the file appears complete or not at all. Errors name path as
// the system words them ("open /x/c.json: no such file or directory",
// "write /x/c.json: no space left on device"); a failure leaves no
// temporary file behind and the old file at path untouched.
base::Result<void> writeUserFile(const std::string& path, std::string_view bytes, mode_t perm,
                                 std::optional<fileOwner> owner);

}  // namespace platterly::cli
