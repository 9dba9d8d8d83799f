#include "core/engine.h"

#include <sys/stat.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QProcess>
#include <QProcessEnvironment>

#include <cstdint>
#include <memory>

namespace platterly::app {

QString PlatterlyEngine::Failure::description() const {
  switch (case_) {
    case Case::engine:
    case Case::launch:
      return text_;
    case Case::unreadableOutput:
      return QStringLiteral("The platterly engine returned no usable data (exit status ") +
             QString::number(status_) + QStringLiteral(").");
    case Case::notFound:
      return QStringLiteral("The platterly engine is missing from the app bundle.");
  }
  return text_;
}

bool PlatterlyEngine::IsExecutableFile(const QString& path) {
  const QFileInfo info(path);
  return info.isFile() && info.isExecutable();
}

std::vector<QString> PlatterlyEngine::CandidatePaths(const QString& appDir) {
  return {
      QDir::cleanPath(appDir + QStringLiteral("/platterly")),
      QDir::cleanPath(appDir + QStringLiteral("/../libexec/platterly")),
      QStringLiteral("/usr/local/bin/platterly"),
      QStringLiteral("/usr/bin/platterly"),
  };
}

std::expected<PlatterlyEngine, PlatterlyEngine::Failure> PlatterlyEngine::init(
    const QString& appDir, const FileManager& fileManager) {
  const QString dir = appDir.isEmpty() ? QCoreApplication::applicationDirPath() : appDir;
  const FileManager& isExecutable = fileManager ? fileManager : FileManager(IsExecutableFile);
  for (const QString& path : CandidatePaths(dir)) {
    if (isExecutable(path)) return PlatterlyEngine(path);
  }
  return std::unexpected(Failure::notFound());
}

void PlatterlyEngine::run(const QStringList& arguments, QObject* receiver,
                          Done<Output> done) const {
  auto* process = new QProcess();
  process->setProgram(executable);
  process->setArguments(arguments);
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("PLATTERLY_NO_UPDATE_CHECK"), QStringLiteral("1"));
  env.insert(QStringLiteral("NO_COLOR"), QStringLiteral("1"));
  process->setProcessEnvironment(env);
  // Standard input is the app's own, not a pipe that nobody writes to.
  process->setInputChannelMode(QProcess::ForwardedInputChannel);

  // Without a receiver the callback runs on the application object's thread.
  QObject* context = receiver != nullptr ? receiver : QCoreApplication::instance();
  auto deliver = std::make_shared<Done<Output>>(std::move(done));
  // QProcess reads both pipes from the event loop while the engine runs, so
  // neither fills up, and reads what is left in them when the process ends
  // before it emits finished.
  QObject::connect(process, &QProcess::finished, context,
                   [process, deliver](int exitCode, QProcess::ExitStatus) {
                     Output out;
                     out.standardOutput = process->readAllStandardOutput();
                     out.status = static_cast<std::int32_t>(exitCode);
                     out.standardError = utf8Text(process->readAllStandardError());
                     (*deliver)(std::move(out));
                   });
  // A start that fails may be reported from inside start(); the outcome is
  // posted so that the caller always hears of it after run() has returned.
  // Other errors (a crash, a failed read) are followed by finished.
  QObject::connect(process, &QProcess::errorOccurred, process,
                   [process, deliver, context = QPointer<QObject>(context)](
                       QProcess::ProcessError error) {
                     if (error != QProcess::FailedToStart) return;
                     const QString text = process->errorString();
                     if (context) {
                       QMetaObject::invokeMethod(
                           context.data(),
                           [deliver, text] { (*deliver)(std::unexpected(Failure::launch(text))); },
                           Qt::QueuedConnection);
                     }
                     process->deleteLater();
                   });
  QObject::connect(process, &QProcess::finished, process, &QObject::deleteLater);
  process->start();
}

void PlatterlyEngine::upload(const QString& from, QObject* receiver,
                             Done<UploadResult> done) const {
  runJSON<UploadResult>(
      {QStringLiteral("upload"), QStringLiteral("--json"), QStringLiteral("-from"), from},
      receiver, std::move(done));
}

namespace {

// What tells one state of a file from another: whether it is there, which
// file it is and when and how it was last written.
struct FileStamp {
  bool exists = false;
  dev_t device = 0;
  ino_t inode = 0;
  std::int64_t size = 0;
  std::int64_t modifiedNs = 0;
  std::int64_t changedNs = 0;

  static FileStamp Of(const QString& path) {
    struct stat st{};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) return {};
    return {true,
            st.st_dev,
            st.st_ino,
            static_cast<std::int64_t>(st.st_size),
            static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec,
            static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec};
  }
  bool operator==(const FileStamp&) const = default;
};

}  // namespace

void PlatterlyEngine::pdf(const QString& from, const QString& to, QObject* receiver,
                          Done<void> done) const {
  // The chosen file may be there already (the save panel asked to replace
  // it): it counts only when this run wrote it, so an engine that wrote
  // nothing does not pass off the old file as the new PDF.
  const FileStamp before = FileStamp::Of(to);
  run({QStringLiteral("pdf"), QStringLiteral("-from"), from, QStringLiteral("-o"), to}, receiver,
      [to, before, done = std::move(done)](std::expected<Output, Failure> out) {
        if (!out) {
          done(std::unexpected(out.error()));
          return;
        }
        const FileStamp after = FileStamp::Of(to);
        done(PdfOutcome(*out, after.exists && after != before));
      });
}

std::expected<void, PlatterlyEngine::Failure> PlatterlyEngine::PdfOutcome(const Output& out,
                                                                         bool destinationWritten) {
  const bool good_status = out.status == 0 || out.status == 3 || out.status == 4;
  if (good_status && destinationWritten) return {};
  if (auto line = lastErrorLine(out.standardError)) return std::unexpected(Failure::engine(*line));
  return std::unexpected(Failure::engine(QStringLiteral("The PDF could not be created (exit status ") +
                                         QString::number(out.status) + QStringLiteral(").")));
}

namespace {

bool IsNewline(QChar ch) {
  switch (ch.unicode()) {
    case u'\n':
    case u'\r':
    case u'\v':
    case u'\f':
    case 0x0085:
    case 0x2028:
    case 0x2029:
      return true;
    default:
      return false;
  }
}

bool IsSpaceOrTab(QChar ch) { return ch == u'\t' || ch.category() == QChar::Separator_Space; }

}  // namespace

std::optional<QString> PlatterlyEngine::lastErrorLine(const QString& text) {
  // Walk the lines from the last; a carriage return plus line feed is two
  // breaks around an empty piece, and empty pieces are left out anyway.
  qsizetype end = text.size();
  while (end > 0) {
    qsizetype begin = end;
    while (begin > 0 && !IsNewline(text[begin - 1])) --begin;
    qsizetype b = begin;
    qsizetype e = end;
    while (b < e && IsSpaceOrTab(text[b])) ++b;
    while (e > b && IsSpaceOrTab(text[e - 1])) --e;
    if (b < e) {
      const QString line = text.mid(b, e - b);
      static const QString kPrefix = QStringLiteral("Error: ");
      if (line.startsWith(kPrefix)) return line.mid(kPrefix.size());
      return line;
    }
    end = begin - 1;  // skip the newline character itself
  }
  return std::nullopt;
}

QString PlatterlyEngine::utf8Text(QByteArrayView bytes) {
  // Unicode's "maximal subpart" practice: each maximal prefix of a valid
  // sequence that cannot be completed becomes one U+FFFD, and a byte that can
  // start no sequence becomes one.
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  const qsizetype n = bytes.size();
  QString out;
  out.reserve(n);
  qsizetype i = 0;
  while (i < n) {
    const unsigned char b = s[i];
    if (b < 0x80) {
      out.append(QChar(b));
      ++i;
      continue;
    }
    int length = 0;
    unsigned char lo = 0x80;
    unsigned char hi = 0xBF;
    char32_t cp = 0;
    if (b >= 0xC2 && b <= 0xDF) {
      length = 2;
      cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
      length = 3;
      cp = b & 0x0F;
      if (b == 0xE0) lo = 0xA0;
      if (b == 0xED) hi = 0x9F;  // no surrogates
    } else if (b >= 0xF0 && b <= 0xF4) {
      length = 4;
      cp = b & 0x07;
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
    } else {
      out.append(QChar(0xFFFD));
      ++i;
      continue;
    }
    int k = 1;
    for (; k < length && i + k < n; ++k) {
      const unsigned char c = s[i + k];
      const unsigned char min = k == 1 ? lo : 0x80;
      const unsigned char max = k == 1 ? hi : 0xBF;
      if (c < min || c > max) break;
      cp = (cp << 6) | (c & 0x3F);
    }
    if (k < length) {
      out.append(QChar(0xFFFD));
      i += k;
      continue;
    }
    out.append(QString::fromUcs4(&cp, 1));
    i += length;
  }
  return out;
}

}  // namespace platterly::app
