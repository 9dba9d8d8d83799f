// Shared pieces of the tests that run the app's widgets in the test process
// on a real X server (Xvfb) of the process's own: their main(), keys and
// clicks from xdotool, focus on a widget as the X server has it, and an
// operation chosen from the menu with the keys.
#pragma once

#include <QAction>
#include <QApplication>
#include <QGuiApplication>
#include <QMenu>
#include <QProcessEnvironment>
#include <QStringList>
#include <QTest>
#include <QWidget>
#include <QWindow>

#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "core/temp_folder_test_support.h"
#include "ui/look.h"
#include "ui/motion.h"
#include "x_test_support.h"

namespace platterly::xtest {

// xdotool on the test's X server: keys and clicks as a person's come, from
// the server to the focused window.
inline void XDo(const QStringList& args) {
  RunTool(QStringLiteral("xdotool"), args, QProcessEnvironment::systemEnvironment());
}

// The window that has the X server's input focus; none (0) when it cannot
// be asked.
inline quint32 XInputFocus() {
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  quint32 focus = 0;
  if (!xcb_connection_has_error(c)) {
    xcb_get_input_focus_reply_t* reply = xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr);
    if (reply) focus = reply->focus;
    std::free(reply);
  }
  xcb_disconnect(c);
  return focus;
}

// Focus on a widget of an active window, as Qt and the X server have it:
// keys from xdotool go where the server's input focus is, and a window
// manager moves that focus on its own turn (after a closed dialog, to the
// window it chooses), which Qt learns of later still.
inline bool FocusOn(QWidget* widget) {
  widget->window()->activateWindow();
  widget->setFocus(Qt::OtherFocusReason);
  QWindow* window = widget->window()->windowHandle();
  return QTest::qWaitFor([&] {
    return QGuiApplication::focusWindow() == window && widget->hasFocus() &&
           XInputFocus() == static_cast<quint32>(window->winId());
  }, kLoadedMs);
}

// Chooses an item of the operations menu with the keys: the Menu key on
// "Read test", the item made current, Return.
inline void ChooseOperation(QWidget* readTest, const QString& item) {
  ASSERT_TRUE(FocusOn(readTest));
  XDo({QStringLiteral("key"), QStringLiteral("Menu")});
  QMenu* menu = nullptr;
  ASSERT_TRUE(QTest::qWaitFor([&] {
    menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    return menu && menu->isVisible() && menu->activeAction();
  }, kLoadedMs));
  QAction* chosen = nullptr;
  for (QAction* a : menu->actions()) {
    if (a->text() == item) chosen = a;
  }
  ASSERT_TRUE(chosen) << item.toStdString();
  menu->setActiveAction(chosen);
  XDo({QStringLiteral("key"), QStringLiteral("Return")});
  ASSERT_TRUE(QTest::qWaitFor([] { return !QApplication::activePopupWidget(); }, kLoadedMs));
}

// A test program's main(): starts the X server (screen: "WIDTHxHEIGHT",
// or the default) before the application, which then runs on it with the
// app's look and without animations, and runs the tests. Listing the tests
// (at build time) needs no X server: the application is then offscreen.
// The tray is the X server's, not a StatusNotifier host of the session
// that started the tests.
inline int RunTestsOnOwnXServer(int argc, char** argv, const std::string& screen = "1280x800") {
  bool listing = false;
  for (int i = 1; i < argc; ++i) listing |= std::string(argv[i]).starts_with("--gtest_list_tests");
  std::unique_ptr<XServer> x;
  if (!listing) x = std::make_unique<XServer>((screen + "x24").c_str());
  if (x && !x->display().empty()) {
    qputenv("DISPLAY", x->display().c_str());
    qputenv("QT_QPA_PLATFORM", "xcb");
  } else {
    qputenv("QT_QPA_PLATFORM", "offscreen");
  }
  qunsetenv("DBUS_SESSION_BUS_ADDRESS");
  const app::testing::OwnTemporaryFolder folder(argv[0]);
  if (!folder.made()) return 1;
  int status = 0;
  {
    QApplication app(argc, argv);
    app::ui::UseAppLook();
    app::ui::SetReduceMotion(true);
    ::testing::InitGoogleTest(&argc, argv);
    status = RUN_ALL_TESTS();
  }
  return folder.Checked(status);
}

}  // namespace platterly::xtest
