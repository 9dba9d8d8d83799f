// The app as a login item, the Linux way: an XDG autostart entry, a desktop
// entry file in ~/.config/autostart (or $XDG_CONFIG_HOME/autostart) that the
// desktop session starts at login. Its Exec line runs the app's own
// executable with "--login-item", by which the app tells a start at login
// from any other.
//
// The state is read back from the file each time, so the settings window's
// switch shows what the session will do, also after the user edited or
// removed the file elsewhere.
#pragma once

#include <QString>
#include <QStringList>

#include <expected>

namespace platterly::app {

class LoginItem {
 public:
  // The argument the autostart entry passes.
  static constexpr char kLoginArgument[] = "--login-item";
  // The entry's file name in the autostart folder.
  static constexpr char kFileName[] = "io.platterly.Platterly.desktop";

  // autostartDir: default $XDG_CONFIG_HOME/autostart, else
  // ~/.config/autostart. executable: default the app's own executable.
  explicit LoginItem(QString autostartDir = {}, QString executable = {});

  // The entry's path.
  QString path() const;

  // The session starts the app at login: the entry exists, is an
  // application with an Exec line, and is neither hidden (Hidden=true) nor
  // switched off (X-GNOME-Autostart-enabled=false).
  bool enabled() const;

  // Writes the entry (replacing any, atomically: an entry there stays as it
  // was when the write fails) or removes it. Fails with a sentence that
  // says why ("The login item could not be saved: no space left on
  // device"); removing an entry that is not there succeeds.
  std::expected<void, QString> setEnabled(bool on);

  // The app was started by the entry.
  static bool launchedAsLoginItem(const QStringList& arguments);

  // The entry's text for an executable: the path quoted for an Exec line;
  // none for a path that no desktop entry can hold (a line break in it).
  static std::expected<QString, QString> entryText(const QString& executable);

 private:
  QString dir_;
  QString executable_;
};

}  // namespace platterly::app
