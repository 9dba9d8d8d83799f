#include "cli/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include <fmt/format.h>

namespace platterly::cli {

namespace {

// Reads at most limit bytes of the file at path (following links: the
// person names the file to read). Open and read errors as the system words
// them, naming path. The opening never waits: a FIFO without a writer would
// block open(2) for good, so it is opened non-blocking and read blocking
// (nothing to read then, with no writer; a pipe with one, such as
// /dev/stdin, is read as it comes).
base::Result<std::string> ReadAtMost(const std::string& path, std::int64_t limit) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return base::Fail(base::PathError("open", path, errno));
  if (const int status = ::fcntl(fd, F_GETFL); status < 0 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) {
    const int e = errno;
    ::close(fd);
    return base::Fail(base::PathError("open", path, e));
  }
  std::string out;
  char buf[64 * 1024];
  while (static_cast<std::int64_t>(out.size()) < limit) {
    const std::size_t want =
        std::min<std::size_t>(sizeof buf, static_cast<std::size_t>(limit) - out.size());
    const ssize_t n = ::read(fd, buf, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int e = errno;
      ::close(fd);
      return base::Fail(base::PathError("read", path, e));
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

// A plain decimal id: digits only, below (uid_t)-1, which chown reads as
// "leave unchanged".
std::optional<std::uint32_t> ParseID(std::string_view s) {
  if (s.empty() || s.size() > 10) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (v >= 0xFFFFFFFFu) return std::nullopt;
  return static_cast<std::uint32_t>(v);
}

}  // namespace

std::optional<savedErasure> readErasure(const std::string& path) {
  auto body = ReadAtMost(path, kMaxSavedFile + 1);
  if (!body || static_cast<std::int64_t>(body->size()) > kMaxSavedFile) return std::nullopt;
  if (!cloud::IsErasure(*body)) return std::nullopt;
  auto erasure = cloud::ParseErasure(*body);
  if (!erasure) return std::nullopt;
  return savedErasure{std::move(*body), std::move(*erasure)};
}

base::Result<savedCapture> readCapture(const std::string& path, const drivedb::DB& db) {
  auto body = ReadAtMost(path, kMaxSavedFile + 1);
  if (!body) return base::Fail(body.error());
  if (static_cast<std::int64_t>(body->size()) > kMaxSavedFile)
    return base::Fail(base::Errorf("{}: {} (larger than 4 MB)", path, cloud::ErrNotReport));
  auto capture = cloud::ParseCapture(*body, db);
  if (!capture) return base::Fail(base::Errorf("{}: {}", path, capture.error()));
  return savedCapture{std::move(*body), std::move(*capture)};
}

std::optional<fileOwner> sudoOwner(std::int64_t euid, const Getenv& getenv) {
  if (euid != 0 || !getenv) return std::nullopt;
  const std::string uid_text = getenv("SUDO_UID");
  if (uid_text.empty()) return std::nullopt;
  const auto uid = ParseID(uid_text);
  const auto gid = ParseID(getenv("SUDO_GID"));
  if (!uid || !gid) return std::nullopt;
  return fileOwner{static_cast<uid_t>(*uid), static_cast<gid_t>(*gid)};
}

void chownToSudoUser(const std::string& path, std::int64_t euid, const Getenv& getenv) {
  const auto owner = sudoOwner(euid, getenv);
  if (!owner) return;
  // AT_SYMLINK_NOFOLLOW: a link swapped in after the file was written is
  // changed itself; the file it points to (perhaps a system file) is not.
  while (::fchownat(AT_FDCWD, path.c_str(), owner->uid, owner->gid, AT_SYMLINK_NOFOLLOW) != 0 &&
         errno == EINTR) {
  }
}

base::Result<void> writeUserFile(const std::string& path, std::string_view bytes, mode_t perm,
                                 std::optional<fileOwner> owner) {
  namespace fs = std::filesystem;
  const fs::path target(path);
  const std::string name = target.filename().string();
  if (path.empty()) return base::Fail(base::PathError("open", path, ENOENT));
  if (name.empty() || name == "." || name == "..")
    return base::Fail(base::PathError("open", path, EISDIR));

  // The new file sits beside the target, so the rename stays within one
  // file system. mkostemp creates it with O_EXCL: a name that exists, a
  // planted link included, is never opened.
  fs::path tmp_path = target.parent_path() / ("." + name.substr(0, 200) + ".XXXXXX");
  std::string tmp = tmp_path.string();
  const int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
  if (fd < 0) return base::Fail(base::PathError("open", path, errno));

  std::optional<base::Error> err;
  for (std::string_view rest = bytes; !rest.empty() && !err;) {
    const ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0) {
      if (errno != EINTR) err = base::PathError("write", path, errno);
      continue;
    }
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  // Exactly perm, whatever the umask (the new file starts as 0600).
  if (!err && ::fchmod(fd, perm) != 0) err = base::PathError("chmod", path, errno);
  // A file system without owners (FAT, exFAT on a stick) refuses the change;
  // the file is written all the same, as a failed chown never stops a save.
  if (!err && owner) {
    while (::fchown(fd, owner->uid, owner->gid) != 0 && errno == EINTR) {
    }
  }
  if (!err && ::fsync(fd) != 0 && errno != EINVAL)
    err = base::PathError("sync", path, errno);
  if (::close(fd) != 0 && !err && errno != EINTR) err = base::PathError("close", path, errno);
  // rename replaces a link at path itself, never the file it points to.
  if (!err && ::rename(tmp.c_str(), path.c_str()) != 0)
    err = base::PathError("rename", path, errno);
  if (err) {
    ::unlink(tmp.c_str());
    return base::Fail(*err);
  }
  return base::Ok();
}

}  // namespace platterly::cli
