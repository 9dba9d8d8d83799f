// The test program of app/core: GoogleTest under a QCoreApplication, so that
// engine runs deliver their outcomes through the event loop as in the app.
//
// The tests run with a temporary folder of the program's own: TMPDIR names
// a new folder in the one the program was given, made before anything else,
// so that every temporary file a test makes (QTemporaryDir, a lock beside a
// folder made there, the files of the programs it starts) lands in it. When
// the tests end it must be empty — a test leaves nothing behind — else the
// program fails, naming what was left; the folder goes either way.
#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  QByteArray given = qgetenv("TMPDIR");
  if (given.isEmpty()) given = "/tmp";
  // Named after the program ("appcore_test-run-…"), so that one left by a
  // crash tells whose it was.
  const QByteArray program(argv[0]);
  QByteArray own = given + '/' + program.sliced(program.lastIndexOf('/') + 1) + "-run-XXXXXX";
  if (::mkdtemp(own.data()) == nullptr) {
    std::fprintf(stderr, "no temporary folder of the tests' own in %s: %s\n", given.constData(), std::strerror(errno));
    return 1;
  }
  // With the permissions of the folder it stands in for (/tmp: 1777), so
  // that a test's process of another user finds its way as there.
  struct stat st {};
  if (::stat(given.constData(), &st) == 0) ::chmod(own.constData(), st.st_mode & 07777);
  qputenv("TMPDIR", own);

  // Test discovery runs this program at build time, without a display.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  int result = 0;
  {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    result = RUN_ALL_TESTS();
  }

  QDir folder(QFile::decodeName(own));
  const QStringList left =
      folder.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
  if (!left.isEmpty()) {
    std::fprintf(stderr, "left behind in the temporary folder: %s\n", qPrintable(left.join(QStringLiteral(", "))));
    result = 1;
  }
  folder.removeRecursively();
  return result;
}
