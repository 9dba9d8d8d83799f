#include "rescue/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <optional>
#include <vector>

#include <fmt/format.h>

namespace platterly::rescue {

const base::Error ErrMapReplaced = base::Error::Sentinel("the map was replaced");

namespace {

base::Error Closed(std::string_view op, const std::string& path) {
  return base::Error::WithCode(fmt::format("{} {}: file already closed", op, path),
                               std::make_error_code(std::errc::bad_file_descriptor));
}

base::Error SaveErr(const base::Error& cause) { return base::Errorf("saving the map: {}", cause); }

// The folder part of a path ("." for a bare name).
std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Flushes the folder that holds name (in dir_fd): the rename of the map is
// an entry of the folder, which the map's own flush does not make durable.
// Without it a map renamed just before the machine stopped could be the old
// one afterwards, or missing where it was new (seen on a failing disk). A
// file system that cannot flush a folder at all (EINVAL) keeps the rename
// as it keeps any other.
base::Result<void> SyncFolder(int dir_fd, const std::string& name, const std::string& shown) {
  const std::string folder = FolderOf(shown);
  const int fd = ::openat(dir_fd, FolderOf(name).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return base::Fail(base::PathError("open", folder, errno));
  int e = ::fsync(fd) == 0 ? 0 : errno;
  ::close(fd);
  if (e != 0 && e != EINVAL) return base::Fail(base::PathError("sync", folder, e));
  return base::Ok();
}

}  // namespace

base::Result<int> openOwnFile(const std::string& path, int flags, mode_t perm) {
  return openOwnFileAt(AT_FDCWD, path, path, flags, perm);
}

namespace {

// Opens name in dir_fd without following a link at it and only as a regular
// file (with one hard link when single_link). The opening itself never
// waits: a FIFO put where the file was expected would block open(2) until a
// writer came, and the engine runs as root on files in a user's folder. So
// the file is opened non-blocking, examined, and only then made blocking.
base::Result<int> openRegularAt(int dir_fd, const std::string& name, const std::string& shown, int flags,
                                mode_t perm, bool single_link) {
  int fd = ::openat(dir_fd, name.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, perm);
  if (fd < 0) return base::Fail(base::PathError("open", shown, errno));
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || (single_link && st.st_nlink != 1)) {
    ::close(fd);
    return base::Fail(
        base::Error(fmt::format("{} is not a plain file (it is a link or special file)", shown)));
  }
  const int status = ::fcntl(fd, F_GETFL);
  if (status < 0 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) {
    const int e = errno;
    ::close(fd);
    return base::Fail(base::PathError("open", shown, e));
  }
  return fd;
}

}  // namespace

base::Result<int> openOwnFileAt(int dir_fd, const std::string& name, const std::string& shown,
                                int flags, mode_t perm) {
  return openRegularAt(dir_fd, name, shown, flags, perm, true);
}

base::Result<void> SaveMapFile(const std::string& map_path, const Map& m,
                               std::string_view version, system::RawWritable* image,
                               std::int64_t uid, std::int64_t gid) {
  return SaveMapFileAt(AT_FDCWD, map_path, map_path, m, version, image, uid, gid);
}

base::Result<void> SaveMapFileAt(int dir_fd, const std::string& name, const std::string& shown,
                                 const Map& m, std::string_view version,
                                 system::RawWritable* image, std::int64_t uid, std::int64_t gid) {
  if (image != nullptr)
    if (auto r = image->Sync(); !r) return base::Fail(base::Errorf("saving the image: {}", r.error()));

  const std::string tmp_name = name + ".tmp";
  const std::string tmp = shown + ".tmp";
  if (::unlinkat(dir_fd, tmp_name.c_str(), 0) != 0 && errno != ENOENT)
    return base::Fail(SaveErr(base::PathError("remove", tmp, errno)));
  auto fd = openOwnFileAt(dir_fd, tmp_name, tmp, O_WRONLY | O_CREAT | O_EXCL, 0600);
  if (!fd) return base::Fail(SaveErr(fd.error()));

  // The first failure among writing, owner, flush and close wins; the
  // close's own failure counts last. Any failure removes the temporary file.
  std::optional<base::Error> err;
  auto written = m.Write(
      [&](std::string_view chunk) -> base::Result<void> {
        while (!chunk.empty()) {
          ssize_t n = ::write(*fd, chunk.data(), chunk.size());
          if (n < 0) {
            if (errno == EINTR) continue;
            return base::Fail(base::PathError("write", tmp, errno));
          }
          chunk.remove_prefix(static_cast<std::size_t>(n));
        }
        return base::Ok();
      },
      version);
  if (!written) err = written.error();
  if (!err && (uid != -1 || gid != -1) &&
      ::fchown(*fd, static_cast<uid_t>(uid), static_cast<gid_t>(gid)) != 0)
    err = base::PathError("chown", tmp, errno);
  if (!err && ::fsync(*fd) != 0) err = base::PathError("sync", tmp, errno);
  if (::close(*fd) != 0 && !err && errno != EINTR) err = base::PathError("close", tmp, errno);
  if (err) {
    ::unlinkat(dir_fd, tmp_name.c_str(), 0);
    return base::Fail(SaveErr(*err));
  }
  if (::renameat(dir_fd, tmp_name.c_str(), dir_fd, name.c_str()) != 0) {
    int e = errno;
    ::unlinkat(dir_fd, tmp_name.c_str(), 0);
    return base::Fail(SaveErr(base::Error::WithCode(
        fmt::format("rename {} {}: {}", tmp, shown, base::ErrnoText(e)),
        std::error_code(e, std::generic_category()))));
  }
  if (auto r = SyncFolder(dir_fd, name, shown); !r)
    return base::Fail(base::Error(SaveErr(r.error()).Message(), {r.error(), ErrMapReplaced}));
  return base::Ok();
}

base::Result<Map> ReadMapFile(const std::string& path, std::int64_t size) {
  return ReadMapFileAt(AT_FDCWD, path, path, size);
}

base::Result<Map> ReadMapFileAt(int dir_fd, const std::string& name, const std::string& shown,
                                std::int64_t size) {
  const std::string& path = shown;
  auto opened = openRegularAt(dir_fd, name, path, O_RDONLY, 0, false);
  if (!opened) return base::Fail(base::Errorf("reading {}: {}", path, opened.error()));
  const int fd = *opened;
  auto m = ReadMap(
      [&](std::span<char> buf) -> base::Result<std::size_t> {
        for (;;) {
          ssize_t n = ::read(fd, buf.data(), buf.size());
          if (n >= 0) return static_cast<std::size_t>(n);
          if (errno != EINTR) return base::Fail(base::PathError("read", path, errno));
        }
      },
      size);
  ::close(fd);
  if (!m) return base::Fail(base::Errorf("reading {}: {}", path, m.error()));
  return m;
}

// ---- ImageFile ----

ImageFile::ImageFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}

ImageFile::~ImageFile() {
  if (fd_ >= 0) ::close(fd_);
}

base::Result<std::unique_ptr<ImageFile>> ImageFile::Open(const std::string& path) {
  return OpenAt(AT_FDCWD, path, path);
}

base::Result<std::unique_ptr<ImageFile>> ImageFile::OpenAt(int dir_fd, const std::string& name,
                                                           const std::string& shown) {
  auto fd = openOwnFileAt(dir_fd, name, shown, O_RDWR, 0);
  if (!fd) return base::Fail(fd.error());
  return std::make_unique<ImageFile>(*fd, shown);
}

base::Result<void> ImageFile::Close() {
  if (fd_ < 0) return base::Fail(Closed("close", path_));
  int rc = ::close(fd_);
  int e = errno;
  fd_ = -1;
  if (rc != 0 && e != EINTR) return base::Fail(base::PathError("close", path_, e));
  return base::Ok();
}

system::IOResult ImageFile::ReadAt(std::span<std::uint8_t> buf, std::int64_t offset) {
  if (fd_ < 0) return {0, Closed("read", path_)};
  std::int64_t done = 0;
  while (done < static_cast<std::int64_t>(buf.size())) {
    ssize_t n = ::pread(fd_, buf.data() + done, buf.size() - static_cast<std::size_t>(done),
                        offset + done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return {done, base::PathError("read", path_, errno)};
    }
    if (n == 0) return {done, system::ErrEOF};
    done += n;
  }
  return {done, std::nullopt};
}

system::IOResult ImageFile::WriteAt(std::span<const std::uint8_t> buf, std::int64_t offset) {
  if (fd_ < 0) return {0, Closed("write", path_)};
  std::int64_t done = 0;
  while (done < static_cast<std::int64_t>(buf.size())) {
    ssize_t n = ::pwrite(fd_, buf.data() + done, buf.size() - static_cast<std::size_t>(done),
                         offset + done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return {done, base::PathError("write", path_, errno)};
    }
    if (n == 0) return {done, base::PathError("write", path_, EIO)};
    done += n;
  }
  // The bytes start on their way to the disk now, while the rescue reads on,
  // instead of waiting in the page cache for the flush before the next save
  // of the map, which then stopped the reads for as long as the disk took to
  // write them all (a second per gigabyte on the test machine's disk). It
  // does not wait for the disk: it only hands the pages over. A failure here
  // is no failure of the write; the flush reports what the disk refused.
  (void)::sync_file_range(fd_, offset, done, SYNC_FILE_RANGE_WRITE);
  return {done, std::nullopt};
}

base::Result<void> ImageFile::Sync() {
  if (fd_ < 0) return base::Fail(Closed("sync", path_));
  if (::fsync(fd_) != 0) return base::Fail(base::PathError("sync", path_, errno));
  return base::Ok();
}

}  // namespace platterly::rescue
