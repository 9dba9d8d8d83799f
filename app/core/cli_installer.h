// The command-line tool installer: makes the engine the app carries
// available in a terminal as `platterly`, by a symbolic link at
// "/usr/local/bin/platterly" that points to the app's own engine, so that the
// terminal command is updated together with the app.
//
// It refuses a copy of the app that is not installed (run from a removable
// volume or from an AppImage's temporary mount), asks before replacing
// anything already at the link's place, makes the link directly when it may
// write the folder, and otherwise with administrator rights through pkexec:
// `pkexec /bin/ln -sfn -- TARGET /usr/local/bin/platterly`, or when the
// folder is missing `pkexec /bin/sh -c 'mkdir … && exec ln …' sh FOLDER
// TARGET LINK`: argument lists, the paths never part of a command text, so
// that no path can change what runs.
// The outcome is reported in alerts.
//
// On Linux the engine linked is the installed one, where an install of the
// helper put it (PREFIX/lib/platterly/platterly, root's, the one the helper
// runs and the install links as PREFIX/bin/platterly); without it the app's
// own engine: its "platterly" beside the app's executable, else
// ../libexec/platterly from there (PlatterlyEngine::CandidatePaths, the
// app's own two), with symbolic links resolved. A missing folder and the
// link are made by one administrator command, so the password is asked
// once.
//
// Nothing here blocks: the alerts, the question and pkexec answer through
// callbacks on the main thread.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <vector>

#include "core/platform_texts.h"

namespace platterly::app {

// The state of the link path against the target.
struct LinkState {
  enum class Case {
    ours,       // a symbolic link that resolves to the target
    otherLink,  // a symbolic link that resolves elsewhere (destination)
    plainFile,  // something that is not a symbolic link
    missing,    // nothing
  };
  Case kind = Case::missing;
  QString destination;  // otherLink: the resolved, standardized destination
  bool operator==(const LinkState&) const = default;
};

// How installing the link failed.
struct InstallError {
  enum class Case {
    cancelled,  // the user dismissed the administrator's password dialog
    failed,     // with a sentence to show
  };
  Case kind = Case::failed;
  // "Platterly" error codes: 1 the administrator command failed, 2 it ran
  // but the link is not right; 0 for the direct route's own failures.
  int code = 0;
  QString description;
  bool operator==(const InstallError&) const = default;
};

class CommandLineToolInstaller : public QObject {
  Q_OBJECT

 public:
  struct Alert {
    enum class Style { informational, critical, warning };
    Style style = Style::informational;
    QString message;
    QString informativeText;
    bool operator==(const Alert&) const = default;
  };
  // What the user interface provides. show: an alert with an OK button.
  // confirmReplace: a warning with the buttons "Replace" (first) and
  // "Cancel"; answers true exactly for "Replace".
  struct Dialogs {
    std::function<void(const Alert&)> show;
    std::function<void(const Alert& question, std::function<void(bool replace)> answer)>
        confirmReplace;
  };
  // A finished program: its exit status (or -1 when it could not start or
  // crashed) and its standard error.
  struct ProcessOutcome {
    int status = -1;
    QString standardError;
  };
  // Runs program with the arguments (no shell) and answers once it ended.
  using Runner = std::function<void(const QString& program, const QStringList& arguments,
                                    std::function<void(ProcessOutcome)> done)>;

  struct Options {
    QString appDir;                                 // default: the app's executable's folder
    QString linkPath = QStringLiteral("/usr/local/bin/platterly");
    QString pkexec = QStringLiteral("/usr/bin/pkexec");
    Runner runner;                                  // default: QProcess
    // Where an install of the helper put the engine, in order of
    // preference; the first that is an executable file is the target.
    // None: the helper's folder under this build's install prefix.
    std::optional<QStringList> installedEngines;
  };

  CommandLineToolInstaller(Dialogs dialogs, Options options,
                           const PlatformTexts& texts = hostPlatformTexts(),
                           QObject* parent = nullptr);

  // The whole dialogue; done (optional) when it has ended, whatever the
  // outcome. Keeps no state between runs.
  void installCommandLineTool(std::function<void()> done = {});

  // The app's own engine with links resolved; the first candidate
  // unresolved when none exists.
  QString target() const;
  // The app's folder with links resolved.
  QString appPath() const;

  // The state of linkPath against target: its link destination taken
  // relative to the link's folder when relative, "." and ".." removed, and
  // compared as text with the target, standardized.
  static LinkState linkState(const QString& linkPath, const QString& target);

  // The administrator command as an argument list for pkexec: the link, or
  // the link's folder and the link together when the folder is missing
  // (one command, one password).
  static std::vector<QStringList> linkCommand(const QString& target, const QString& linkPath,
                                              bool folderExists);

  // Creates the link to target at the link path: directly when the folder
  // is writable (whatever was there removed first), else through pkexec and
  // checked afterwards.
  void installLink(const QString& target,
                   std::function<void(std::expected<void, InstallError>)> done);

 private:
  void RunAdministratorCommands(std::vector<QStringList> commands, const QString& target,
                                std::function<void(std::expected<void, InstallError>)> done);

  Dialogs dialogs_;
  Options options_;
  const PlatformTexts& texts_;
};

}  // namespace platterly::app
