// A temporary folder of a test program's own, so that a test leaves nothing
// behind in the system's: TMPDIR names a new folder in the one the program
// was given, made before anything else, so that every temporary file a test
// makes (QTemporaryDir, a lock beside a folder made there, the files of the
// programs it starts) lands in it. Where XDG_RUNTIME_DIR is not set (a test
// run as root outside a login session), it names a folder in there too, for
// Qt would make one ("runtime-root") in the system's temporary folder. When
// the tests end the folder must hold nothing else — else the program fails,
// naming what was left; the folder goes either way.
#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>

#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace platterly::app::testing {

class OwnTemporaryFolder {
 public:
  // program: argv[0], which names the folder ("appcore_test-run-…"), so
  // that one left by a crash tells whose it was.
  explicit OwnTemporaryFolder(const char* program) {
    QByteArray given = qgetenv("TMPDIR");
    if (given.isEmpty()) given = "/tmp";
    const QByteArray name(program);
    QByteArray own = given + '/' + name.sliced(name.lastIndexOf('/') + 1) + "-run-XXXXXX";
    if (::mkdtemp(own.data()) == nullptr) {
      std::fprintf(stderr, "no temporary folder of the tests' own in %s: %s\n", given.constData(),
                   std::strerror(errno));
      return;
    }
    // With the permissions of the folder it stands in for (/tmp: 1777), so
    // that a test's process of another user finds its way as there.
    struct stat st {};
    if (::stat(given.constData(), &st) == 0) ::chmod(own.constData(), st.st_mode & 07777);
    own_ = own;
    qputenv("TMPDIR", own_);
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) {
      const QByteArray runtime = own_ + "/.runtime";
      if (::mkdir(runtime.constData(), 0700) == 0) {
        runtime_ = runtime;
        qputenv("XDG_RUNTIME_DIR", runtime_);
      }
    }
  }
  ~OwnTemporaryFolder() {
    if (!own_.isEmpty()) QDir(QFile::decodeName(own_)).removeRecursively();
  }
  OwnTemporaryFolder(const OwnTemporaryFolder&) = delete;
  OwnTemporaryFolder& operator=(const OwnTemporaryFolder&) = delete;

  // Whether the folder was made: without it the tests must not run.
  bool made() const { return !own_.isEmpty(); }

  // The tests' status, or 1 when they left something in the folder (said
  // on standard error), once they have ended.
  int Checked(int status) const {
    if (own_.isEmpty()) return status;
    if (!runtime_.isEmpty()) QDir(QFile::decodeName(runtime_)).removeRecursively();
    const QStringList left = QDir(QFile::decodeName(own_))
                                 .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                            QDir::Name);
    if (left.isEmpty()) return status;
    std::fprintf(stderr, "left behind in the temporary folder: %s\n", qPrintable(left.join(QStringLiteral(", "))));
    return 1;
  }

 private:
  QByteArray own_;
  QByteArray runtime_;  // the runtime folder made here, if any
};

}  // namespace platterly::app::testing
