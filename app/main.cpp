// platterly-app: the desktop app. One instance per user: a second launch
// asks the running one to bring its window forward and ends.
//
//   platterly-app               start, or raise the running app's window
//   platterly-app --login-item  as started by the desktop's autostart entry
//   platterly-app --status      print what the running app shows (one JSON
//                               line) and end; exit status 1 when none runs
#include <QApplication>
#include <QFileInfo>
#include <QSettings>

#include <cstdio>

#include "core/app_model.h"
#include "core/helper_client.h"
#include "core/login_item.h"
#include "core/single_instance.h"
#include "core/timing.h"
#include "core/user_defaults.h"
#include "ui/app_shell.h"
#include "ui/look.h"
#include "ui/operation_views.h"

namespace {

using namespace platterly::app;

// Whether Qt can show windows here. Without a display (an SSH session)
// Qt's xcb plugin would end the app with an abort and a hint to reinstall
// it. A local X display is there when its socket is; a remote one, or a
// platform chosen in QT_QPA_PLATFORM, is left to Qt.
bool HasDisplay() {
  if (!qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) return true;
  const QString wayland = qEnvironmentVariable("WAYLAND_DISPLAY");
  if (!wayland.isEmpty()) {
    if (wayland.startsWith(u'/')) return QFileInfo::exists(wayland);
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QFileInfo::exists(runtime + u'/' + wayland)) return true;
  }
  const QString x = qEnvironmentVariable("DISPLAY");
  if (x.isEmpty()) return false;
  if (!x.startsWith(u':')) return true;  // host:N, unix:N and the like
  const QString number = x.mid(1).section(u'.', 0, 0);
  return QFileInfo::exists(QStringLiteral("/tmp/.X11-unix/X") + number);
}

int Status(const QString& socket) {
  const auto answer = SingleInstance::Send(socket, "status");
  if (!answer) {
    std::fprintf(stderr, "platterly-app is not running\n");
    return 1;
  }
  std::printf("%s\n", answer->constData());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Asking for the status needs no display.
  for (int i = 1; i < argc; ++i) {
    if (QByteArrayView(argv[i]) == "--status") {
      QCoreApplication core(argc, argv);
      return Status(SingleInstance::DefaultPath());
    }
  }
  if (!HasDisplay()) {
    std::fprintf(stderr,
                 "platterly-app needs a desktop session, and there is none here; in a terminal, "
                 "`platterly` shows the disks and runs the tests (try `sudo platterly`).\n");
    return 1;
  }
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Platterly"));
  QApplication::setOrganizationName(QStringLiteral("Norvale"));
  QApplication::setApplicationVersion(QStringLiteral(PLATTERLY_APP_VERSION));
  app.setProperty("buildVersion", QStringLiteral(PLATTERLY_APP_BUILD));
  QApplication::setDesktopFileName(QStringLiteral("io.platterly.Platterly"));
  // One look on every desktop, the one the screen gallery shows, unless the
  // user chose a style.
  ui::UseAppLook(/*respect_override=*/true);
  // Closing the last window leaves the app running: the tray, the monitor
  // and the notifications go on.
  QApplication::setQuitOnLastWindowClosed(false);

  const QStringList arguments = QApplication::arguments();
  const QString socket = SingleInstance::DefaultPath();

  SingleInstance instance(socket);
  if (!instance.Listen()) {
    // Another instance runs: it brings its window forward.
    if (SingleInstance::Send(socket, "raise")) return 0;
    std::fprintf(stderr, "platterly-app: cannot listen on %s\n", qPrintable(socket));
    return 1;
  }

  QSettings settings;
  UserDefaults defaults(settings);
  SystemScheduler scheduler;
  ui::QtDesktop desktop;
  AppModel::Environment environment;
  environment.scheduler = &scheduler;
  environment.desktop = &desktop;
  environment.privilegedInfo = [](const QStringList& arguments, QObject* receiver,
                                  PlatterlyEngine::Done<PlatterlyEngine::Output> done) {
    runHelperDocument(QString::fromLatin1(kHelperSocketPath), arguments, receiver, std::move(done));
  };
  AppModel model(defaults, environment);

  LoginItem loginItem;
  ui::AppShell::Options options;
  ui::OperationViews operationViews(scheduler);
  operationViews.Install(options.views);
  options.launchedAsLoginItem = detectLoginLaunch(arguments);
  options.loginItem = &loginItem;
  ui::AppShell shell(model, options);
  instance.onRequest = [&shell](const QByteArray& request) { return shell.handleRequest(request); };
  shell.openMainWindow();
  return QApplication::exec();
}
