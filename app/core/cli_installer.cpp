/*
 * Installs a link to the bundled platterly tool at the configured path and tells the user how it
 * went. installCommandLineTool first rules out an app on a temporary mount and a missing tool,
 * then looks at what occupies the link's place and asks before replacing it. installLink creates
 * the link directly when the folder is writable and otherwise runs a command through pkexec. The
 * steps are chained by callbacks, so outcomes may arrive after the installer is gone; QPointer
 * guards the members against that.
 */
#include "core/cli_installer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QProcess>

#include <cerrno>
#include <cstring>

#include "core/engine.h"

namespace platterly::app {

namespace {

using Alert = CommandLineToolInstaller::Alert;
using Style = Alert::Style;

// pkexec's exit status when the user dismissed the authentication dialog.
constexpr int kPkexecDismissed = 126;

// Runs a program without blocking and calls done once, with the exit status and standard error.
// The process has no parent and deletes itself after reporting.
void DefaultRunner(const QString& program, const QStringList& arguments,
                   std::function<void(CommandLineToolInstaller::ProcessOutcome)> done) {
  auto* process = new QProcess();
  process->setProgram(program);
  process->setArguments(arguments);
  // With the null device as input, the program can't wait for something to be typed.
  process->setStandardInputFile(QProcess::nullDevice());
  process->setStandardOutputFile(QProcess::nullDevice());
  QObject::connect(process, &QProcess::finished, process,
                   [process, done](int status, QProcess::ExitStatus how) {
                     // Deletion waits for the event loop, so standard error can still be read in
                     // the next statement.
                     process->deleteLater();
                     done({how == QProcess::NormalExit ? status : -1,
                           QString::fromUtf8(process->readAllStandardError())});
                   });
  QObject::connect(process, &QProcess::errorOccurred, process,
                   [process, done](QProcess::ProcessError error) {
                     // A program that never started emits no finished signal, so it is reported
                     // here. A crash emits both signals and is left to the finished handler,
                     // otherwise done would run twice.
                     if (error != QProcess::FailedToStart) return;
                     process->deleteLater();
                     done({-1, process->errorString()});
                   });
  process->start();
}

// The raw destination of a symbolic link; none when path is not one.
std::optional<QString> ReadLink(const QString& path) {
  const QByteArray native = QFile::encodeName(path);
  std::vector<char> buffer(4096);
  while (true) {
    const ssize_t n = ::readlink(native.constData(), buffer.data(), buffer.size());
    if (n < 0) return std::nullopt;
    // readlink cuts a long destination without an error, so a completely filled buffer may hold
    // only part of it. Only a shorter answer is accepted; 4096 bytes filled means another try with
    // 8192.
    if (static_cast<std::size_t>(n) < buffer.size()) {
      return QFile::decodeName(QByteArray(buffer.data(), n));
    }
    buffer.resize(buffer.size() * 2);
  }
}

// lstat does not follow links, so a link whose destination is gone still counts as existing.
bool Exists(const QString& path) {
  struct stat st {};
  return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

// stat follows links, so a link to a writable folder qualifies too.
bool IsWritableFolder(const QString& path) {
  const QByteArray native = QFile::encodeName(path);
  struct stat st {};
  return ::stat(native.constData(), &st) == 0 && S_ISDIR(st.st_mode) &&
         ::access(native.constData(), W_OK) == 0;
}

// Works on the text of the path alone, so the link need not exist yet.
QString Folder(const QString& linkPath) { return QFileInfo(linkPath).path(); }

// The last line of standard error that says something.
QString LastLine(const QString& text) {
  // Read from the end, because a trailing newline leaves an empty last piece: "a\nb\n" gives "b".
  const QStringList lines = text.split(u'\n');
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    const QString line = it->trimmed();
    if (!line.isEmpty()) return line;
  }
  return {};
}

}  // namespace

CommandLineToolInstaller::CommandLineToolInstaller(Dialogs dialogs, Options options,
                                                   const PlatformTexts& texts, QObject* parent)
    : QObject(parent), dialogs_(std::move(dialogs)), options_(std::move(options)), texts_(texts) {
  if (options_.appDir.isEmpty()) options_.appDir = QCoreApplication::applicationDirPath();
  if (!options_.runner) options_.runner = DefaultRunner;
  // Only an unset list gets the default. A list that is set but empty is kept and makes target go
  // straight to the app's own places.
  if (!options_.installedEngines) {
    options_.installedEngines = QStringList{QStringLiteral(PLATTERLY_INSTALLED_ENGINE)};
  }
}

QString CommandLineToolInstaller::appPath() const {
  // canonicalFilePath is empty for a path that does not exist; the cleaned text then stands in for
  // it.
  const QString resolved = QFileInfo(options_.appDir).canonicalFilePath();
  return resolved.isEmpty() ? QDir::cleanPath(options_.appDir) : resolved;
}

// Picks the file the link should point to: the first installed engine that is executable, else the
// first of the app's own places that exists. When nothing is found it still returns a path, which
// the caller checks and names in its message.
QString CommandLineToolInstaller::target() const {
  for (const QString& installed : *options_.installedEngines) {
    if (!PlatterlyEngine::IsExecutableFile(installed)) continue;
    const QString resolved = QFileInfo(installed).canonicalFilePath();
    if (!resolved.isEmpty()) return resolved;
  }
  // The app's own two places; the installed ones after them would be the
  // link itself.
  const std::vector<QString> candidates = PlatterlyEngine::CandidatePaths(options_.appDir);
  for (std::size_t i = 0; i < 2 && i < candidates.size(); ++i) {
    const QString resolved = QFileInfo(candidates[i]).canonicalFilePath();
    if (!resolved.isEmpty()) return resolved;
  }
  return QDir::cleanPath(candidates.front());
}

LinkState CommandLineToolInstaller::linkState(const QString& linkPath, const QString& target) {
  if (auto destination = ReadLink(linkPath)) {
    // A relative destination counts from the link's own folder: "../lib/platterly" in
    // /usr/local/bin becomes /usr/local/lib/platterly. filePath leaves an absolute one as it is.
    const QString resolved = QDir::cleanPath(QDir(Folder(linkPath)).filePath(*destination));
    // Compares path texts after one step only, so a link that reaches the target through a second
    // link is otherLink.
    if (resolved == QDir::cleanPath(target)) return {LinkState::Case::ours, {}};
    return {LinkState::Case::otherLink, resolved};
  }
  // ReadLink found no link, so whatever exists here, a folder included, is reported as plainFile.
  if (Exists(linkPath)) return {LinkState::Case::plainFile, {}};
  return {LinkState::Case::missing, {}};
}

// Returns one command in either case, as the arguments for pkexec. In the script form "sh" becomes
// $0, so the folder, target and link arrive as $1 to $3. The quotes keep a path with spaces in one
// piece, and && keeps ln from running after a failed mkdir, whose status the shell then returns.
std::vector<QStringList> CommandLineToolInstaller::linkCommand(const QString& target,
                                                               const QString& linkPath,
                                                               bool folderExists) {
  // -n: an existing link to a folder at the link's place is replaced, not
  // followed into.
  if (folderExists) {
    return {{QStringLiteral("/bin/ln"), QStringLiteral("-sfn"), QStringLiteral("--"), target,
             linkPath}};
  }
  // Two commands would ask for the password twice. The script is fixed;
  // the paths come in as its arguments.
  return {{QStringLiteral("/bin/sh"), QStringLiteral("-c"),
           QStringLiteral("/bin/mkdir -p -- \"$1\" && exec /bin/ln -sfn -- \"$2\" \"$3\""),
           QStringLiteral("sh"), Folder(linkPath), target, linkPath}};
}

void CommandLineToolInstaller::installCommandLineTool(std::function<void()> done) {
  // Runs then at once, which is why the callers below may capture their locals by reference.
  auto finish = [done](const std::function<void()>& then = {}) {
    if (then) then();
    if (done) done();
  };
  const QString app = appPath();
  // The Linux counterparts of a translocated app or one on a mounted disk
  // image: an AppImage runs from a temporary mount, and a removable disk is
  // mounted under /media or /run/media. A link there breaks when it goes.
  if (app.startsWith(u"/media/") || app.startsWith(u"/run/media/") || app.contains(u"/.mount_")) {
    return finish([&] {
      dialogs_.show({Style::informational, PlatformText(texts_.appNotInstalledTitle),
                     PlatformText(texts_.appNotInstalledText)});
    });
  }
  const QString tool = target();
  if (!PlatterlyEngine::IsExecutableFile(tool)) {
    return finish([&] {
      dialogs_.show({Style::critical, QStringLiteral("The command line tool is missing"),
                     QStringLiteral("This copy of Platterly has no engine at ") + tool + u'.'});
    });
  }
  // Looked up before anything is changed, since it decides between reporting success, installing
  // at once and asking first.
  const LinkState state = linkState(options_.linkPath, tool);
  if (state.kind == LinkState::Case::ours) {
    return finish([&] {
      dialogs_.show({Style::informational, QStringLiteral("The command line tool is installed"),
                     PlatformText(texts_.toolInstalledText)});
    });
  }
  // Captures by value, because the answer to the question may come after this method has returned.
  auto install = [this, self = QPointer<CommandLineToolInstaller>(this), tool, done] {
    if (!self) return;
    installLink(tool, [this, self, done](std::expected<void, InstallError> outcome) {
      if (self) {
        if (outcome) {
          dialogs_.show({Style::informational, QStringLiteral("The command line tool is installed"),
                         PlatformText(texts_.toolLinkedText)});
        } else if (outcome.error().kind == InstallError::Case::failed) {
          // Shown for failed only. A cancelled outcome gets no message, as the user has just
          // dismissed the dialog.
          dialogs_.show({Style::critical,
                         QStringLiteral("The command line tool could not be installed"),
                         outcome.error().description});
        }
      }
      if (done) done();
    });
  };
  if (state.kind == LinkState::Case::missing) return install();

  Alert question;
  question.style = Style::warning;
  if (state.kind == LinkState::Case::plainFile) {
    question.message = QStringLiteral("Replace the installed platterly?");
    question.informativeText =
        options_.linkPath +
        QStringLiteral(" is a separate copy of platterly. It will be replaced by a link to the "
                       "one in this app, which is updated together with Platterly.");
  } else {
    question.message = QStringLiteral("Replace the existing link?");
    question.informativeText =
        options_.linkPath + QStringLiteral(" points to ") + state.destination + u'.';
  }
  dialogs_.confirmReplace(question, [install, done](bool replace) {
    // Declining changes nothing on disk and only reports the end.
    if (replace) return install();
    if (done) done();
  });
}

void CommandLineToolInstaller::installLink(
    const QString& target, std::function<void(std::expected<void, InstallError>)> done) {
  const QString folder = Folder(options_.linkPath);
  if (IsWritableFolder(folder)) {
    const QByteArray link = QFile::encodeName(options_.linkPath);
    ::unlink(link.constData());  // nothing there, or a folder: the link then fails below
    // symlink never overwrites, so it fails if anything is still at the path.
    if (::symlink(QFile::encodeName(target).constData(), link.constData()) != 0) {
      // Saved first, as building the message could change errno.
      const int err = errno;
      return done(std::unexpected(InstallError{
          InstallError::Case::failed, 0,
          QStringLiteral("The link ") + options_.linkPath + QStringLiteral(" could not be created: ") +
              QString::fromLocal8Bit(std::strerror(err)) + u'.'}));
    }
    return done({});
  }
  RunAdministratorCommands(linkCommand(target, options_.linkPath, QFileInfo(folder).isDir()),
                           target, std::move(done));
}

// Runs the commands one after another: each call takes the first, and its callback calls again
// with the rest. Any failure ends the chain through done.
void CommandLineToolInstaller::RunAdministratorCommands(
    std::vector<QStringList> commands, const QString& target,
    std::function<void(std::expected<void, InstallError>)> done) {
  if (commands.empty()) {
    // An exit status of 0 does not prove the link is right, so success is reported only after
    // reading it back.
    if (linkState(options_.linkPath, target).kind == LinkState::Case::ours) return done({});
    return done(std::unexpected(InstallError{InstallError::Case::failed, 2,
                                             options_.linkPath + QStringLiteral(" was not created.")}));
  }
  const QStringList arguments = commands.front();
  commands.erase(commands.begin());
  // The lambda is mutable so that the remaining commands can be moved on to the next call.
  options_.runner(options_.pkexec, arguments,
                  [this, self = QPointer<CommandLineToolInstaller>(this),
                   commands = std::move(commands), target, done](ProcessOutcome outcome) mutable {
                    if (!self) return;
                    // Tested before the general check for a non-zero status, which would otherwise
                    // report a dismissed dialog as a failure.
                    if (outcome.status == kPkexecDismissed) {
                      return done(std::unexpected(InstallError{InstallError::Case::cancelled, 0, {}}));
                    }
                    if (outcome.status != 0) {
                      QString text = LastLine(outcome.standardError);
                      if (text.isEmpty()) text = QStringLiteral("The link could not be created.");
                      return done(std::unexpected(InstallError{InstallError::Case::failed, 1, text}));
                    }
                    RunAdministratorCommands(std::move(commands), target, std::move(done));
                  });
}

}  // namespace platterly::app
