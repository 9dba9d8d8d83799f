// Shared pieces of the tests on a real X server (Xvfb): programs run to
// their end or in the background, waiting for a condition, a window
// manager's close message, a window manager (Openbox), a tray host
// (trayer) and an X server of the test process's own. Needs the tools
// scripts/setup installs; a test that lacks one skips, except under CI
// (CI=true), where it fails.
#pragma once

#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QThread>

#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <functional>
#include <memory>
#include <string>
#include <vector>

// Skips the test when a tool is missing, or fails it under CI.
#define NEED_TOOLS(...)                                                              \
  do {                                                                               \
    for (const char* tool : {__VA_ARGS__}) {                                         \
      if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty()) {     \
        if (qEnvironmentVariable("CI") == u"true") FAIL() << tool << " is missing";  \
        GTEST_SKIP() << tool << " is missing (scripts/setup installs it)";           \
      }                                                                              \
    }                                                                                \
  } while (0)

namespace platterly::xtest {

// How long one step of a test on an X server may take on a machine that
// is busy with other work (a build, other tests): a program starting, a
// window manager framing a window, a window exposed, a key answered. The
// tests wait for the event they need, so an idle machine never waits this
// long.
inline constexpr int kLoadedMs = 30'000;

// A program run to its end; its standard output.
inline QString RunTool(const QString& program, const QStringList& args,
                       const QProcessEnvironment& env, int* status = nullptr) {
  QProcess p;
  p.setProcessEnvironment(env);
  p.start(program, args);
  p.waitForFinished(60'000);
  if (status) *status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
  return QString::fromUtf8(p.readAllStandardOutput());
}

// A program that runs in the background until the test ends.
class Background {
 public:
  // keepOutput: the program's standard output is read by Line(), not
  // thrown away.
  Background(const QString& program, const QStringList& args, const QProcessEnvironment& env,
             bool keepOutput = false) {
    process_.setProcessEnvironment(env);
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    if (!keepOutput) process_.setStandardOutputFile(QProcess::nullDevice());
    process_.start(program, args);
    process_.waitForStarted(kLoadedMs);
  }
  ~Background() {
    if (process_.state() == QProcess::NotRunning) return;
    process_.terminate();
    if (!process_.waitForFinished(5'000)) {
      process_.kill();
      process_.waitForFinished(5'000);
    }
  }
  bool running() const { return process_.state() == QProcess::Running; }
  // The next line of the program's output, without its end; empty when
  // none comes within timeout_ms.
  QString Line(int timeout_ms) {
    QElapsedTimer clock;
    clock.start();
    while (!process_.canReadLine()) {
      const qint64 left = timeout_ms - clock.elapsed();
      if (left <= 0 || !process_.waitForReadyRead(static_cast<int>(left))) break;
    }
    if (!process_.canReadLine()) return {};
    return QString::fromUtf8(process_.readLine()).trimmed();
  }
  // Waits at most timeout_ms for the program to end by itself.
  bool Ended(int timeout_ms) {
    return process_.state() == QProcess::NotRunning || process_.waitForFinished(timeout_ms);
  }

 private:
  QProcess process_;
};

// Waits until pred holds, for at most timeout_ms.
inline bool Eventually(const std::function<bool()>& pred, int timeout_ms) {
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < timeout_ms) {
    if (pred()) return true;
    QThread::msleep(200);
  }
  return pred();
}

// The X atom of a name; XCB_ATOM_NONE when the server did not answer.
inline xcb_atom_t InternAtom(xcb_connection_t* c, const char* name) {
  xcb_intern_atom_reply_t* r =
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
  const xcb_atom_t a = r ? r->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
  std::free(r);
  return a;
}

// Asks an X window to close as a window manager's close button does: the
// ICCCM's WM_DELETE_WINDOW message. Returns once the X server has handled
// the request: a server that sees a client hang up before it has read that
// client's requests drops them, so disconnecting straight after the flush
// loses the message whenever the server is busy.
inline bool CloseWindow(const QString& display, quint32 window) {
  xcb_connection_t* c = xcb_connect(display.toUtf8().constData(), nullptr);
  if (xcb_connection_has_error(c)) {
    xcb_disconnect(c);
    return false;
  }
  auto atom = [c](const char* name) { return InternAtom(c, name); };
  xcb_client_message_event_t event{};
  event.response_type = XCB_CLIENT_MESSAGE;
  event.format = 32;
  event.window = window;
  event.type = atom("WM_PROTOCOLS");
  event.data.data32[0] = atom("WM_DELETE_WINDOW");
  event.data.data32[1] = XCB_CURRENT_TIME;
  const xcb_void_cookie_t sent = xcb_send_event_checked(c, 0, window, XCB_EVENT_MASK_NO_EVENT,
                                                        reinterpret_cast<const char*>(&event));
  // A round trip: the answer comes after the server has sent the event on.
  xcb_generic_error_t* error = xcb_request_check(c, sent);
  const bool delivered = !error && !xcb_connection_has_error(c);
  std::free(error);
  xcb_disconnect(c);
  return delivered;
}

// The X windows whose name is exactly the given one and that are viewable.
inline QStringList VisibleWindows(const QProcessEnvironment& env, const QString& name) {
  return RunTool(QStringLiteral("xdotool"),
                 {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                  QStringLiteral("^") + name + QStringLiteral("$")},
                 env)
      .split(u'\n', Qt::SkipEmptyParts);
}

// A tray host (trayer: a panel at the top right) on env's display, once it
// owns the system tray selection, which it takes when its panel is mapped;
// null when it did not get there. reserve: the panel asks a window manager
// to keep its strip free of windows (_NET_WM_STRUT_PARTIAL), as desktop
// panels do.
inline std::unique_ptr<Background> StartTrayHost(const QProcessEnvironment& env, bool reserve = false) {
  QStringList args{QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"),
                   QStringLiteral("right"), QStringLiteral("--widthtype"), QStringLiteral("request"),
                   QStringLiteral("--height"), QStringLiteral("24")};
  if (reserve) {
    args << QStringLiteral("--SetDockType") << QStringLiteral("true") << QStringLiteral("--SetPartialStrut")
         << QStringLiteral("true");
  }
  auto tray = std::make_unique<Background>(QStringLiteral("trayer"), args, env);
  if (!Eventually([&] { return !VisibleWindows(env, QStringLiteral("panel")).isEmpty(); }, kLoadedMs)) {
    return nullptr;
  }
  return tray;
}

// Whether a window manager frames the windows mapped on display now: a
// small window of the test's own, mapped, gets the manager's frame
// (_NET_FRAME_EXTENTS) once the manager has handled its map request.
// Openbox announces itself before it is ready, and a window mapped in
// between is never mapped at all (seen on a busy machine: the window stays
// unmapped, a child of the root, with the manager idle), so another window
// is mapped every two seconds until one of them is framed.
inline bool FramesWindows(const QString& display, int timeout_ms) {
  xcb_connection_t* c = xcb_connect(display.toUtf8().constData(), nullptr);
  if (xcb_connection_has_error(c)) {
    xcb_disconnect(c);
    return false;
  }
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  const char* name = "_NET_FRAME_EXTENTS";
  xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
      c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
  const xcb_atom_t extents = atom ? atom->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
  std::free(atom);
  std::vector<xcb_window_t> probes;
  QElapsedTimer since;
  auto framed = [&](xcb_window_t probe) {
    xcb_get_property_reply_t* p = xcb_get_property_reply(
        c, xcb_get_property(c, 0, probe, extents, XCB_ATOM_CARDINAL, 0, 4), nullptr);
    const bool has = p && p->format == 32 && xcb_get_property_value_length(p) == 16;
    std::free(p);
    return has;
  };
  const bool any = Eventually([&] {
    if (probes.empty() || since.elapsed() >= 2'000) {
      const xcb_window_t probe = xcb_generate_id(c);
      xcb_create_window(c, XCB_COPY_FROM_PARENT, probe, screen->root, 0, 0, 16, 16, 0,
                        XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
      xcb_map_window(c, probe);
      xcb_flush(c);
      probes.push_back(probe);
      since.start();
    }
    for (xcb_window_t probe : probes) {
      if (framed(probe)) return true;
    }
    return false;
  }, timeout_ms);
  for (xcb_window_t probe : probes) xcb_destroy_window(c, probe);
  xcb_flush(c);
  // A round trip: the windows are gone before the test maps its own.
  std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  xcb_disconnect(c);
  return any;
}

// A window manager (Openbox) on env's display, once it has announced
// itself on the root window (_NET_SUPPORTING_WM_CHECK) and frames the
// windows mapped from then on; null when it did not get there.
inline std::unique_ptr<Background> StartWindowManager(const QProcessEnvironment& env) {
  auto manager = std::make_unique<Background>(QStringLiteral("openbox"), QStringList{}, env);
  // The property names the manager's own window, which a manager that ended
  // before (in the same X server) leaves behind without its window.
  auto announced = [&env] {
    const QString check = RunTool(QStringLiteral("xprop"),
                                  {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")}, env);
    const qsizetype at = check.indexOf(QStringLiteral("# "));
    if (at < 0) return false;
    const QString id = check.mid(at + 2).trimmed();
    return RunTool(QStringLiteral("xprop"), {QStringLiteral("-id"), id, QStringLiteral("_NET_WM_NAME")}, env)
        .contains(QStringLiteral("Openbox"));
  };
  if (!Eventually(announced, kLoadedMs) ||
      !FramesWindows(env.value(QStringLiteral("DISPLAY")), kLoadedMs)) {
    return nullptr;
  }
  return manager;
}

// An X server of this process's own, on a display nobody uses (it writes
// its number once it takes connections: -displayfd), ended with the
// process. Started with fork and exec: there is no application yet to run
// a QProcess.
class XServer {
 public:
  // screen: its screen, "WIDTHxHEIGHTxDEPTH".
  explicit XServer(const char* screen = "1280x800x24") {
    int fds[2];
    if (::pipe(fds) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      // The server ends with the test, also when the test crashes.
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      ::close(fds[0]);
      ::dup2(fds[1], 3);
      if (fds[1] != 3) ::close(fds[1]);
      const int null = ::open("/dev/null", O_WRONLY);
      if (null >= 0) ::dup2(null, 1);
      ::execlp("Xvfb", "Xvfb", "-displayfd", "3", "-noreset", "-screen", "0", screen,
               "-nolisten", "tcp", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(fds[1]);
    if (pid_ < 0) {
      ::close(fds[0]);
      return;
    }
    std::string number;
    pollfd ready{fds[0], POLLIN, 0};
    char c = 0;
    while (::poll(&ready, 1, kLoadedMs) > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(fds[0]);
    if (!number.empty()) display_ = ":" + number;
  }
  ~XServer() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  // ":N", or empty when the server did not start.
  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

}  // namespace platterly::xtest
