#include "core/atomic_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <vector>

#include "core/file_system_test_support.h"
#include "core/test_requirements.h"

namespace platterly::app {
namespace {

QByteArray ReadAll(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return "(unreadable)";
  return f.readAll();
}

bool Put(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

mode_t ModeOf(const QString& path) {
  struct stat st {};
  if (::stat(QFile::encodeName(path).constData(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

QStringList Names(const QString& folder) {
  return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

TEST(AtomicFile, WritesTheWholeFileWithThePermissionsItShouldHave) {
  QTemporaryDir dir;
  const mode_t umask_was = ::umask(022);
  struct Case {
    const char* what;
    std::optional<QByteArray> old;       // none: no file there
    mode_t old_mode;
    std::optional<mode_t> asked;
    mode_t want_mode;
  };
  const Case cases[] = {
      {"a new file: the default permissions less the umask", std::nullopt, 0, std::nullopt, 0644},
      {"over a file: its permissions stay", "old", 0640, std::nullopt, 0640},
      {"asked for: those, whatever the old file's", "old", 0644, 0600, 0600},
      {"a new file asked for 0600", std::nullopt, 0, 0600, 0600},
      {"empty content", "old", 0644, std::nullopt, 0644},
  };
  int n = 0;
  for (const Case& c : cases) {
    const QString path = dir.filePath(QStringLiteral("f%1.json").arg(++n));
    if (c.old) {
      ASSERT_TRUE(Put(path, *c.old));
      ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), c.old_mode), 0);
    }
    const QByteArray content = QByteArrayView(c.what) == "empty content" ? QByteArray() : QByteArray(9000, 'x');
    auto written = WriteFileAtomically(path, content, c.asked);
    ASSERT_TRUE(written) << c.what << ": " << written.error().message.toStdString();
    EXPECT_EQ(ReadAll(path), content) << c.what;
    EXPECT_EQ(ModeOf(path), c.want_mode) << c.what;
  }
  ::umask(umask_was);
  EXPECT_EQ(Names(dir.path()).size(), n) << "nothing left beside them: " << Names(dir.path()).join(u' ').toStdString();

  // Through a symbolic link: the file it names is replaced, the link stays.
  ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("real")));
  ASSERT_TRUE(Put(dir.filePath(QStringLiteral("real/r.json")), "old"));
  ASSERT_EQ(::symlink("real/r.json", QFile::encodeName(dir.filePath(QStringLiteral("link.json"))).constData()), 0);
  ASSERT_TRUE(WriteFileAtomically(dir.filePath(QStringLiteral("link.json")), "new"));
  EXPECT_EQ(QFileInfo(dir.filePath(QStringLiteral("link.json"))).symLinkTarget(),
            QFileInfo(dir.filePath(QStringLiteral("real/r.json"))).absoluteFilePath());
  EXPECT_EQ(ReadAll(dir.filePath(QStringLiteral("real/r.json"))), "new");
}

TEST(AtomicFile, WhatCannotBeWrittenSaysWhy) {
  QTemporaryDir dir;
  ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("folder")));
  struct Case {
    const char* what;
    QString path;
    int code;
    QString message;
  };
  const Case cases[] = {
      {"no such folder", dir.filePath(QStringLiteral("none/x.json")), ENOENT,
       QStringLiteral("create ") + dir.filePath(QStringLiteral("none/x.json")) +
           QStringLiteral(": no such file or directory")},
      {"a folder in the file's place", dir.filePath(QStringLiteral("folder")), EISDIR,
       QStringLiteral("open ") + dir.filePath(QStringLiteral("folder")) + QStringLiteral(": is a directory")},
  };
  for (const Case& c : cases) {
    auto written = WriteFileAtomically(c.path, "x");
    ASSERT_FALSE(written) << c.what;
    EXPECT_EQ(written.error().code, c.code) << c.what;
    EXPECT_EQ(written.error().message, c.message) << c.what;
  }
  EXPECT_EQ(Names(dir.path()), QStringList()) << "nothing left behind";
}

// Every legal name can be saved, up to the 255 bytes a name may have: the
// hidden new file beside it keeps only the first 200 bytes of a long name,
// never half a character of it, and is gone after. A name beyond the limit
// is refused as the system refuses it.
TEST(AtomicFile, ANameOfAnyLegalLengthIsSaved) {
  QTemporaryDir dir;
  const QByteArray e_acute = "\xc3\xa9";   // two bytes
  const QByteArray euro = "\xe2\x82\xac";  // three bytes
  struct Case {
    const char* what;
    QByteArray name;
    bool there_before;
    QByteArray hidden_name;  // the new file's name without "-<number>.tmp"
  };
  const Case cases[] = {
      {"250 bytes", QByteArray(245, 'r') + ".json", false, "." + QByteArray(200, 'r')},
      {"255 bytes over a file", QByteArray(250, 'o') + ".json", true, "." + QByteArray(200, 'o')},
      {"two-byte characters cut before the one at byte 200", "a" + e_acute.repeated(127), false,
       ".a" + e_acute.repeated(99)},
      {"three-byte characters", euro.repeated(85), true, "." + euro.repeated(66)},
      {"a short name whole", "r.json", false, ".r.json"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_LE(c.name.size(), 255);
    const QString path = dir.filePath(QFile::decodeName(c.name));
    if (c.there_before) {
      ASSERT_TRUE(Put(path, "old"));
    }
    // The names the folder sees made while the file is written.
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, QFile::encodeName(dir.path()).constData(), IN_CREATE), 0);
    auto written = WriteFileAtomically(path, "new");
    std::vector<QByteArray> made;
    alignas(struct inotify_event) char events[65536];
    const ssize_t n = ::read(watch, events, sizeof events);
    for (ssize_t at = 0; at < n;) {
      const auto* event = reinterpret_cast<const struct inotify_event*>(events + at);
      made.emplace_back(event->name);
      at += static_cast<ssize_t>(sizeof(struct inotify_event) + event->len);
    }
    ::close(watch);

    ASSERT_TRUE(written) << written.error().message.toStdString();
    EXPECT_EQ(ReadAll(path), "new");
    ASSERT_EQ(made.size(), 1u);
    const QByteArray& hidden = made[0];
    EXPECT_TRUE(hidden.startsWith(c.hidden_name + '-') && hidden.endsWith(".tmp"))
        << hidden.toStdString();
    EXPECT_LE(hidden.size(), c.hidden_name.size() + 21) << "no more than \"-\", 16 digits and \".tmp\"";
    EXPECT_EQ(Names(dir.path()), QStringList{QFile::decodeName(c.name)}) << "nothing left beside it";
    ASSERT_TRUE(QFile::remove(path));
  }

  const QString too_long = dir.filePath(QString(252, u'x') + QStringLiteral(".json"));
  auto refused = WriteFileAtomically(too_long, "x");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, ENAMETOOLONG);
  EXPECT_EQ(refused.error().message, QStringLiteral("open ") + too_long + QStringLiteral(": file name too long"));
  EXPECT_EQ(Names(dir.path()), QStringList());
}

// A write that fails on a real file system: at the write (a full tmpfs) or
// only at the sync (a disk whose fresh sectors fail, where the write goes
// into the page cache). Over a file, which stays byte for byte, and to a new
// name, which is not made; no new file is left beside them either way.
TEST(AtomicFile, AFailedWriteLeavesTheOldFileAndNothingElse) {
  APPCORE_REQUIRE_ROOT();
  for (const char* program : {"qemu-storage-daemon", "mkfs.ext2", "dumpe2fs", "debugfs", "losetup"}) {
    if (QStandardPaths::findExecutable(QString::fromLatin1(program)).isEmpty()) {
      if (testing_requirements::UnderCI()) FAIL() << "needs " << program;
      GTEST_SKIP() << "needs " << program;
    }
  }
  const QByteArray old = "{\"old\":\"" + QByteArray(6000, 'o') + "\"}";
  const QByteArray fresh(8561, 'n');  // more than a page, as a history of 68 readings

  // A tmpfs of 64 KiB with the old file, filled.
  QTemporaryDir dir;
  const QString full_folder = dir.filePath(QStringLiteral("full"));
  testing_fs::FullFileSystem full(full_folder);
  ASSERT_EQ(full.error(), QString());
  ASSERT_TRUE(Put(QDir(full_folder).filePath(QStringLiteral("old.json")), old));
  ASSERT_TRUE(full.Fill());

  testing_fs::FileSystemWithFailingWrites failing({{QStringLiteral("d/old.json"), old}});
  ASSERT_EQ(failing.error(), QString());
  const QString failing_folder = failing.path(QStringLiteral("d"));

  struct Case {
    const char* what;
    QString folder;
    QStringList names;  // what the folder holds, before and after
    int code;
    const char* step;
    const char* reason;
  };
  const Case cases[] = {
      {"a full disk", full_folder, {QStringLiteral(".filler"), QStringLiteral("old.json")}, ENOSPC, "write",
       "no space left on device"},
      {"a disk whose writes fail", failing_folder, {QStringLiteral("old.json")}, EIO, "sync", "input/output error"},
  };
  for (const Case& c : cases) {
    for (const char* name : {"old.json", "new.json"}) {
      SCOPED_TRACE(std::string(c.what) + ", " + name);
      const QString path = QDir(c.folder).filePath(QString::fromLatin1(name));
      auto written = WriteFileAtomically(path, fresh);
      ASSERT_FALSE(written) << "taken as written";
      EXPECT_EQ(written.error().code, c.code);
      EXPECT_EQ(written.error().message.toStdString(),
                std::string(c.step) + ' ' + path.toStdString() + ": " + c.reason);
      EXPECT_EQ(written.error().reason().toStdString(), c.reason);
      EXPECT_EQ(ReadAll(QDir(c.folder).filePath(QStringLiteral("old.json"))), old) << "byte for byte";
      EXPECT_EQ(Names(c.folder), c.names) << "no cut or new file";
    }
  }
  // What the failing disk holds, read past the page cache.
  failing.Stop();
  EXPECT_EQ(failing.Stored(QStringLiteral("d/old.json")), old);
  EXPECT_EQ(failing.Listed(QStringLiteral("d")), QStringList{QStringLiteral("old.json")});

  // Room again: the same write goes through.
  full.MakeRoom();
  ASSERT_TRUE(WriteFileAtomically(QDir(full_folder).filePath(QStringLiteral("old.json")), fresh));
  EXPECT_EQ(ReadAll(QDir(full_folder).filePath(QStringLiteral("old.json"))), fresh);
}

}  // namespace
}  // namespace platterly::app
