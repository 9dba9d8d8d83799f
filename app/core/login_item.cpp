#include "core/login_item.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include "core/atomic_file.h"

namespace platterly::app {

namespace {

// An Exec argument in double quotes, as freedesktop.org's .desktop files
// quote it: inside the quotes ", `, $ and \ take a backslash; then the
// whole value is a string value, whose own escapes turn every backslash into
// two. "%" is a field code outside and inside quotes and is doubled.
QString QuotedExecArgument(const QString& argument) {
  QString quoted;
  for (QChar c : argument) {
    if (c == u'"' || c == u'`' || c == u'$' || c == u'\\') quoted += u'\\';
    quoted += c;
  }
  QString value;
  for (QChar c : quoted) {
    if (c == u'\\') {
      value += QStringLiteral("\\\\");
    } else if (c == u'%') {
      value += QStringLiteral("%%");
    } else {
      value += c;
    }
  }
  return u'"' + value + u'"';
}

}  // namespace

LoginItem::LoginItem(QString autostartDir, QString executable)
    : dir_(std::move(autostartDir)), executable_(std::move(executable)) {
  if (dir_.isEmpty()) {
    // GenericConfigLocation follows $XDG_CONFIG_HOME and falls back to
    // ~/.config, as the session's autostart does.
    dir_ = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/autostart");
  }
  if (executable_.isEmpty()) executable_ = QCoreApplication::applicationFilePath();
}

QString LoginItem::path() const { return QDir(dir_).filePath(QString::fromLatin1(kFileName)); }

std::expected<QString, QString> LoginItem::entryText(const QString& executable) {
  if (executable.isEmpty() || executable.contains(u'\n') || executable.contains(u'\r')) {
    return std::unexpected(QStringLiteral("The app’s path cannot be written into a login item."));
  }
  return QStringLiteral(
             "[Desktop Entry]\n"
             "Type=Application\n"
             "Name=Platterly\n"
             "Comment=Checks the health of your disks in the background\n"
             "Exec=") +
         QuotedExecArgument(executable) + u' ' + QString::fromLatin1(kLoginArgument) +
         QStringLiteral(
             "\n"
             "Icon=drive-harddisk\n"
             "Terminal=false\n"
             "X-GNOME-Autostart-enabled=true\n");
}

bool LoginItem::enabled() const {
  QFile f(path());
  if (!f.open(QIODevice::ReadOnly)) return false;
  bool in_entry = false;
  bool application = false;
  bool has_exec = false;
  bool hidden = false;
  bool switched_off = false;
  // Small and line-based: key=value lines in groups; only the main group
  // counts, later keys of the same name win.
  for (const QByteArray& raw : f.readAll().split('\n')) {
    const QString line = QString::fromUtf8(raw).trimmed();
    if (line.isEmpty() || line.startsWith(u'#')) continue;
    if (line.startsWith(u'[')) {
      in_entry = line == u"[Desktop Entry]";
      continue;
    }
    if (!in_entry) continue;
    const qsizetype eq = line.indexOf(u'=');
    if (eq <= 0) continue;
    const QString key = line.first(eq).trimmed();
    const QString value = line.sliced(eq + 1).trimmed();
    if (key == u"Type") application = value == u"Application";
    if (key == u"Exec") has_exec = !value.isEmpty();
    if (key == u"Hidden") hidden = value == u"true";
    if (key == u"X-GNOME-Autostart-enabled") switched_off = value == u"false";
  }
  return application && has_exec && !hidden && !switched_off;
}

std::expected<void, QString> LoginItem::setEnabled(bool on) {
  if (!on) {
    QFile f(path());
    if (f.exists() && !f.remove()) {
      return std::unexpected(QStringLiteral("The login item could not be removed: ") + f.errorString());
    }
    return {};
  }
  auto text = entryText(executable_);
  if (!text) return std::unexpected(text.error());
  if (!QDir().mkpath(dir_)) {
    return std::unexpected(QStringLiteral("The login item could not be saved: cannot create ") + dir_);
  }
  if (auto written = WriteFileAtomically(path(), text->toUtf8()); !written) {
    return std::unexpected(QStringLiteral("The login item could not be saved: ") + written.error().reason());
  }
  return {};
}

bool LoginItem::launchedAsLoginItem(const QStringList& arguments) {
  return arguments.mid(1).contains(QString::fromLatin1(kLoginArgument));
}

}  // namespace platterly::app
