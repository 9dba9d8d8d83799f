// Real file systems whose writes fail, for the tests of what the app writes:
// a full one (a small tmpfs, filled) and one on a disk whose fresh sectors
// fail to be written (EIO), where a write succeeds into the page cache and
// the failure comes only at the sync, as on a dying disk. Both are mounted
// in a mount namespace of this process's own (made on first use), so that
// nothing is seen outside the test and everything goes with it; programs
// the test starts afterwards share it. Root only.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>

#include <cerrno>
#include <cstring>
#include <optional>

namespace platterly::app::testing_fs {

// Moves this thread, and every process it starts from now on, into a mount
// namespace of its own whose mounts do not reach the machine's; empty on
// success, else what failed.
inline QString PrivateMounts() {
  static QString error = [] {
    if (::unshare(CLONE_NEWNS) != 0) return QStringLiteral("unshare: ") + QString::fromUtf8(std::strerror(errno));
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      return QStringLiteral("private mounts: ") + QString::fromUtf8(std::strerror(errno));
    }
    return QString();
  }();
  return error;
}

// Runs a program; its standard output, or none when it failed.
inline std::optional<QByteArray> RunProgram(const QString& program, const QStringList& args) {
  QProcess p;
  p.start(program, args);
  if (!p.waitForFinished(60'000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
    return std::nullopt;
  }
  return p.readAllStandardOutput();
}

// A tmpfs of `size_bytes` on a folder (made when missing), and a file
// "filler" on it that takes every free byte once Fill() is called.
class FullFileSystem {
 public:
  explicit FullFileSystem(const QString& folder, qint64 size_bytes = 64 << 10) : folder_(folder) {
    if (error_ = PrivateMounts(); !error_.isEmpty()) return;
    QDir().mkpath(folder);
    const QByteArray options = "size=" + QByteArray::number(size_bytes) + ",mode=0755";
    if (::mount("tmpfs", QFile::encodeName(folder).constData(), "tmpfs", 0, options.constData()) != 0) {
      error_ = QStringLiteral("mount tmpfs: ") + QString::fromUtf8(std::strerror(errno));
      return;
    }
    mounted_ = true;
  }
  ~FullFileSystem() {
    if (mounted_) ::umount2(QFile::encodeName(folder_).constData(), MNT_DETACH);
  }
  FullFileSystem(const FullFileSystem&) = delete;
  FullFileSystem& operator=(const FullFileSystem&) = delete;

  // Empty when the file system is there, else what failed.
  const QString& error() const { return error_; }
  QString filler() const { return QDir(folder_).filePath(QStringLiteral(".filler")); }

  // Takes every free byte: not one more can be written. True when it is full.
  bool Fill() {
    const int fd = ::open(QFile::encodeName(filler()).constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    const QByteArray block(4096, 'f');
    while (::write(fd, block.constData(), block.size()) == block.size()) {
    }
    // The last bytes of a page.
    while (::write(fd, "f", 1) == 1) {
    }
    const bool full = errno == ENOSPC;
    ::close(fd);
    return full;
  }
  // Gives the bytes back.
  void MakeRoom() { QFile::remove(filler()); }
  // Gives back just so many of them (whole pages, as a tmpfs counts).
  bool MakeRoom(qint64 bytes) {
    QFile file(filler());
    return file.open(QIODevice::ReadWrite) && file.size() >= bytes && file.resize(file.size() - bytes);
  }

 private:
  QString folder_;
  QString error_;
  bool mounted_ = false;
};

// An ext2 file system on a disk (an image served as a FUSE file by
// qemu-storage-daemon, on a loop device) whose free blocks fail every write
// with EIO (blkdebug): the blocks already in use are written as usual, so a
// new file's name and size go in while its bytes fail — at the sync, as the
// page cache takes them first. Files given at the start are there, with
// their own blocks. Mounted at mountPoint().
class FileSystemWithFailingWrites {
 public:
  // files: path inside the file system → content (folders are made).
  explicit FileSystemWithFailingWrites(const QList<std::pair<QString, QByteArray>>& files) {
    if (error_ = PrivateMounts(); !error_.isEmpty()) return;
    Make(files);
  }
  ~FileSystemWithFailingWrites() { Stop(); }
  FileSystemWithFailingWrites(const FileSystemWithFailingWrites&) = delete;
  FileSystemWithFailingWrites& operator=(const FileSystemWithFailingWrites&) = delete;

  const QString& error() const { return error_; }
  QString path(const QString& relative) const { return QDir(mount_).filePath(relative); }

  // Unmounts it and stops the disk; what the image holds can be read after.
  void Stop() {
    if (!mount_.isEmpty()) ::umount2(QFile::encodeName(mount_).constData(), 0);
    mount_.clear();
    if (!loop_.isEmpty()) RunProgram(QStringLiteral("losetup"), {QStringLiteral("-d"), loop_});
    loop_.clear();
    if (daemon_.state() != QProcess::NotRunning) {
      daemon_.terminate();
      if (!daemon_.waitForFinished(10'000)) daemon_.kill();
      daemon_.waitForFinished(5'000);
    }
  }
  // After Stop(): a file's content as the image holds it ("(none)" when
  // it has no such file) and the names in a folder of it.
  QByteArray Stored(const QString& relative) const {
    return RunProgram(QStringLiteral("debugfs"), {QStringLiteral("-R"), QStringLiteral("cat ") + relative, image_})
        .value_or("(none)");
  }
  QStringList Listed(const QString& folder) const {
    const auto out =
        RunProgram(QStringLiteral("debugfs"), {QStringLiteral("-R"), QStringLiteral("ls -p ") + folder, image_});
    QStringList names;
    // One "/inode/mode/uid/gid/name/size/" line per entry.
    for (const QByteArray& line : out.value_or(QByteArray()).split('\n')) {
      const QList<QByteArray> fields = line.split('/');
      if (fields.size() < 7) continue;
      const QString name = QString::fromUtf8(fields[5]);
      if (name != u"." && name != u"..") names << name;
    }
    return names;
  }

 private:
  void Make(const QList<std::pair<QString, QByteArray>>& files) {
    image_ = dir_.filePath(QStringLiteral("fs.img"));
    {
      QFile img(image_);
      if (!img.open(QIODevice::WriteOnly) || !img.resize(kSize)) return Fail("image");
    }
    auto debugfs = [&](const QString& request) {
      return RunProgram(QStringLiteral("debugfs"), {QStringLiteral("-w"), QStringLiteral("-R"), request, image_});
    };
    if (!RunProgram(QStringLiteral("mkfs.ext2"), {QStringLiteral("-q"), QStringLiteral("-F"), QStringLiteral("-b"),
                                                  QStringLiteral("4096"), image_})) {
      return Fail("mkfs.ext2");
    }
    int n = 0;
    for (const auto& [relative, content] : files) {
      const QString local = dir_.filePath(QStringLiteral("content-%1").arg(++n));
      QFile f(local);
      if (!f.open(QIODevice::WriteOnly) || f.write(content) != content.size()) return Fail("content");
      f.close();
      QString folder;
      for (const QString& part : QFileInfo(relative).path().split(u'/', Qt::SkipEmptyParts)) {
        folder += u'/' + part;
        debugfs(QStringLiteral("mkdir ") + folder);
      }
      if (!debugfs(QStringLiteral("write ") + local + u' ' + relative)) return Fail("debugfs write");
    }
    // Every free block fails its writes: "Free blocks: 75-1023, 1030-2047".
    const auto dump = RunProgram(QStringLiteral("dumpe2fs"), {image_});
    if (!dump) return Fail("dumpe2fs");
    QJsonArray rules;
    for (const QByteArray& line : dump->split('\n')) {
      if (!line.startsWith("  Free blocks: ")) continue;
      for (const QByteArray& range : line.sliced(15).split(',')) {
        const QList<QByteArray> ends = range.trimmed().split('-');
        if (ends.value(0).isEmpty()) continue;
        for (qint64 block = ends[0].toLongLong(); block <= ends.value(ends.size() - 1).toLongLong(); ++block) {
          // Blocks of 4096 bytes, sectors of 512.
          rules.append(QJsonObject{{"event", "write_aio"}, {"errno", 5}, {"iotype", "write"}, {"sector", block * 8}});
        }
      }
    }
    if (rules.isEmpty()) return Fail("no free blocks");
    const QString disk = dir_.filePath(QStringLiteral("disk"));
    QFile(disk).open(QIODevice::WriteOnly);  // the export's mount point
    const QJsonObject failing{{"driver", "blkdebug"}, {"node-name", "failing"}, {"image", "file"},
                              {"inject-error", rules}};
    daemon_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    daemon_.start(QStringLiteral("qemu-storage-daemon"),
                  {QStringLiteral("--blockdev"), QStringLiteral("driver=file,node-name=file,filename=") + image_,
                   QStringLiteral("--blockdev"), QString::fromUtf8(QJsonDocument(failing).toJson(QJsonDocument::Compact)),
                   QStringLiteral("--blockdev"), QStringLiteral("driver=raw,node-name=disk,file=failing"),
                   QStringLiteral("--export"),
                   QStringLiteral("type=fuse,id=disk,node-name=disk,writable=on,mountpoint=") + disk});
    if (!daemon_.waitForStarted(10'000)) return Fail("qemu-storage-daemon");
    QElapsedTimer clock;
    clock.start();
    while (QFileInfo(disk).size() != kSize && clock.elapsed() < 15'000) QThread::msleep(100);
    if (QFileInfo(disk).size() != kSize) return Fail("the export");
    const auto loop = RunProgram(QStringLiteral("losetup"), {QStringLiteral("--find"), QStringLiteral("--show"), disk});
    if (!loop) return Fail("losetup");
    loop_ = QString::fromUtf8(*loop).trimmed();
    const QString mount = dir_.filePath(QStringLiteral("mnt"));
    QDir().mkpath(mount);
    if (::mount(QFile::encodeName(loop_).constData(), QFile::encodeName(mount).constData(), "ext2", 0, nullptr) != 0) {
      return Fail("mount");
    }
    mount_ = mount;
  }
  void Fail(const char* what) { error_ = QString::fromLatin1(what) + QStringLiteral(" failed"); }

  static constexpr qint64 kSize = 4 << 20;
  QTemporaryDir dir_;
  QString image_, loop_, mount_, error_;
  QProcess daemon_;
};

}  // namespace platterly::app::testing_fs
