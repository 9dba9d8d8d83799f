// The end of a test server on a private bus (run under dbus-run-session):
// it prints "ADDRESS <bus address>" on standard output for the test, then
// serves until the test closes the server's standard input.
#pragma once

#include <QCoreApplication>
#include <QSocketNotifier>

#include <unistd.h>

#include <cstdio>

namespace platterly::app::testing_servers {

inline int ServeUntilInputCloses(QCoreApplication& app) {
  std::printf("ADDRESS %s\n", qgetenv("DBUS_SESSION_BUS_ADDRESS").constData());
  std::fflush(stdout);
  QSocketNotifier stdin_closed(STDIN_FILENO, QSocketNotifier::Read);
  QObject::connect(&stdin_closed, &QSocketNotifier::activated, &app, [&app] {
    char buffer[256];
    if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0) app.quit();
  });
  return app.exec();
}

}  // namespace platterly::app::testing_servers
