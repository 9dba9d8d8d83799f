#include "core/atomic_file.h"

#include <QByteArray>
#include <QFile>
#include <QRandomGenerator>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platterly::app {

namespace {

// The folder part of a native path ("." for a bare name) and its last part.
QByteArray FolderOf(const QByteArray& path) {
  const qsizetype slash = path.lastIndexOf('/');
  if (slash < 0) return QByteArrayLiteral(".");
  if (slash == 0) return QByteArrayLiteral("/");
  return path.first(slash);
}
QByteArray NameOf(const QByteArray& path) { return path.sliced(path.lastIndexOf('/') + 1); }

// The first bytes of a name, at most limit, never ending inside a UTF-8
// character.
QByteArray Shortened(const QByteArray& name, qsizetype limit) {
  if (name.size() <= limit) return name;
  qsizetype end = limit;
  // A continuation byte (10xxxxxx) at the cut belongs to a character that
  // began at most three bytes before it (a name that is no UTF-8 is cut
  // where it is).
  while (end > limit - 3 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) --end;
  return name.first(end);
}

// The file a path names after its symbolic links, which need not exist: a
// save through a link replaces what the link names and keeps the link, as
// a save in place would. A loop of links is written over as it stands.
QByteArray Resolved(const QByteArray& path) {
  QByteArray at = path;
  for (int depth = 0; depth < 40; ++depth) {
    struct stat st {};
    if (::lstat(at.constData(), &st) != 0 || !S_ISLNK(st.st_mode)) return at;
    QByteArray target(4096, '\0');
    const ssize_t n = ::readlink(at.constData(), target.data(), static_cast<size_t>(target.size()));
    if (n <= 0 || n >= target.size()) return at;
    target.truncate(n);
    at = target.startsWith('/') ? target : FolderOf(at) + '/' + target;
  }
  return path;
}

// A step that failed, by the system's error number.
struct Failed {
  const char* step;
  int code;
};

// Writes all bytes; short writes go on where they stopped. A write that
// takes nothing without saying why is taken as a failing device.
std::optional<Failed> WriteAll(int fd, QByteArrayView bytes) {
  const char* p = bytes.data();
  qsizetype left = bytes.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, static_cast<size_t>(left));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Failed{"write", errno};
    if (n == 0) return Failed{"write", EIO};
    p += n;
    left -= n;
  }
  return std::nullopt;
}

}  // namespace

FileBytes ReadWholeFile(const QString& path) {
  const QByteArray native = QFile::encodeName(path);
  auto failed = [](int code) {
    return FileBytes{FileBytes::Got::failed, {}, QString::fromLocal8Bit(std::strerror(code)), code};
  };
  const int fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return {};
    return failed(errno);
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int code = errno;
    ::close(fd);
    return failed(code);
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return failed(S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
  }
  QByteArray bytes;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int code = errno;
      ::close(fd);
      return failed(code);
    }
    if (n == 0) break;
    bytes.append(buf, n);
  }
  ::close(fd);
  if (bytes.size() < st.st_size) return failed(EIO);
  return {FileBytes::Got::bytes, std::move(bytes), {}, 0, st};
}

QString FileWriteError::reason() const { return SystemErrorText(code); }

QString SystemErrorText(int code) {
  // The C library's own words, untranslated, so that the first letter can
  // be made small as every other system error the app shows.
  const char* text = ::strerrordesc_np(code);
  if (text == nullptr) return QStringLiteral("error %1").arg(code);
  QString out = QString::fromUtf8(text);
  if (!out.isEmpty()) out[0] = out[0].toLower();
  return out;
}

std::expected<void, FileWriteError> WriteFileAtomically(const QString& path, QByteArrayView bytes,
                                                        std::optional<mode_t> mode) {
  const QByteArray target = Resolved(QFile::encodeName(path));
  auto fail = [&](const char* step, int code) {
    return std::unexpected(FileWriteError{
        code, QString::fromLatin1(step) + u' ' + path + QStringLiteral(": ") + SystemErrorText(code)});
  };

  struct stat old {};
  if (::stat(target.constData(), &old) == 0) {
    if (S_ISDIR(old.st_mode)) return fail("open", EISDIR);
    if (!S_ISREG(old.st_mode)) return fail("open", EINVAL);
    if (::access(target.constData(), W_OK) != 0) return fail("open", errno);
    if (!mode) mode = old.st_mode & 07777;
  } else if (errno != ENOENT) {
    return fail("open", errno);
  }

  // The new file's name: hidden, in the same folder (a rename does not
  // cross file systems), unlikely to be anyone's. Of a long name only the
  // first 200 bytes are kept, as the engine's writer does, so that the new
  // name stays within the 255 bytes a name may have.
  const QByteArray folder = FolderOf(target);
  const QByteArray name = Shortened(NameOf(target), 200);
  QByteArray aside;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    aside = folder + "/." + name + '-' + QByteArray::number(QRandomGenerator::system()->generate64(), 16) + ".tmp";
    // Created with the default permissions when none are asked for, so
    // that the umask applies as to any new file.
    fd = ::open(aside.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode ? 0600 : 0666);
    if (fd < 0 && errno != EEXIST) return fail("create", errno);
  }
  if (fd < 0) return fail("create", EEXIST);

  std::optional<Failed> failed;
  if (mode && ::fchmod(fd, *mode) != 0) failed = Failed{"chmod", errno};
  if (!failed) failed = WriteAll(fd, bytes);
  // A write that fits the page cache says nothing of the disk: a full or
  // failing one tells only at the sync. (Qt 6.4's QSaveFile commits a file
  // whose buffered write failed at its flush: an empty file took a whole
  // history's place on a full disk.)
  if (!failed && ::fsync(fd) != 0) failed = Failed{"sync", errno};
  if (!failed) {
    struct stat written {};
    if (::fstat(fd, &written) != 0) {
      failed = Failed{"sync", errno};
    } else if (written.st_size != bytes.size()) {
      failed = Failed{"write", EIO};
    }
  }
  // Network file systems tell a write's failure at the close.
  if (::close(fd) != 0 && !failed) failed = Failed{"close", errno};
  if (!failed && ::rename(aside.constData(), target.constData()) != 0) failed = Failed{"rename", errno};
  if (failed) {
    ::unlink(aside.constData());
    return fail(failed->step, failed->code);
  }

  // The rename lives in the folder, which is synced for it; a file system
  // that cannot sync a folder (EINVAL) has nothing to sync.
  const int dir = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return fail("sync", errno);
  int code = ::fsync(dir) == 0 || errno == EINVAL ? 0 : errno;
  ::close(dir);
  if (code != 0) return fail("sync", code);
  return {};
}

}  // namespace platterly::app
