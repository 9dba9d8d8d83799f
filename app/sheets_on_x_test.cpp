// The sheets of the main window on a real X server (Xvfb) of one screen
// size (--screen=WIDTHxHEIGHT; CTest runs the binary once per size), in
// this process: the operation sheet opened from the toolbar and after the
// full scan's confirmation (reached with the Menu key and Return from
// xdotool, through the X server), fed a recorded stream up to its BAD
// verdict, then its window moved partly off the screen; the confirmation
// itself; and the erase options sheet. Each opens several times, on a bare
// X server, under a window manager (Openbox) and under one with a panel
// along the top that keeps its strip free (_NET_WM_STRUT_PARTIAL). Where a
// sheet lies is read from the X server: its window with the frame the
// window manager drew around it (_NET_FRAME_EXTENTS) inside the area for
// windows (_NET_WORKAREA; the whole screen without a manager), above its
// main window; where it cannot fit, its title bar, its header (title,
// Stop/Done) and its verdict on that area.
//
// Needs Xvfb, xdotool, openbox, trayer and xprop; skipped without them,
// except under CI (CI=true), where a missing tool fails the test.
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QTest>
#include <QToolBar>
#include <QToolButton>

#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/recording_test_support.h"
#include "present/main_window.h"
#include "ui/app_shell.h"
#include "ui/content_view.h"
#include "ui/look.h"
#include "ui/main_window.h"
#include "ui/motion.h"
#include "ui/sheet_test_support.h"
#include "ui/test_support.h"
#include "x_test_support.h"
#include "x_widget_test_support.h"

namespace platterly::app::ui {
namespace {

using testing_support::FakeApp;
using testing_support::RealSheets;
using xtest::Background;
using xtest::ChooseOperation;
using xtest::FocusOn;
using xtest::kLoadedMs;
using xtest::XDo;

std::string Text(const QRect& r) {
  return std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) + "×" +
         std::to_string(r.height());
}

// The X server as another client sees it, on a connection of its own.
class XView {
 public:
  XView() : c_(xcb_connect(nullptr, nullptr)) {
    if (!xcb_connection_has_error(c_)) root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
  }
  ~XView() { xcb_disconnect(c_); }
  XView(const XView&) = delete;
  XView& operator=(const XView&) = delete;

  // The window's own area on the screen, without a frame; empty while it
  // is not viewable.
  QRect Client(xcb_window_t w) {
    xcb_get_window_attributes_reply_t* attributes =
        xcb_get_window_attributes_reply(c_, xcb_get_window_attributes(c_, w), nullptr);
    const bool viewable = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
    std::free(attributes);
    if (!viewable || !root_) return {};
    xcb_get_geometry_reply_t* g = xcb_get_geometry_reply(c_, xcb_get_geometry(c_, w), nullptr);
    xcb_translate_coordinates_reply_t* t =
        xcb_translate_coordinates_reply(c_, xcb_translate_coordinates(c_, w, root_->root, 0, 0), nullptr);
    QRect r;
    if (g && t) r = QRect(t->dst_x, t->dst_y, g->width, g->height);
    std::free(g);
    std::free(t);
    return r;
  }
  // The window with the frame a window manager drew around it.
  QRect Outer(xcb_window_t w) {
    const QRect client = Client(w);
    const std::vector<quint32> frame = Cardinals(w, "_NET_FRAME_EXTENTS");
    if (client.isEmpty() || frame.size() != 4) return client;
    return client.marginsAdded(QMargins(int(frame[0]), int(frame[2]), int(frame[1]), int(frame[3])));
  }
  // The area for windows: the manager's _NET_WORKAREA, or the screen.
  QRect Available() {
    if (!root_) return {};
    const std::vector<quint32> area = Cardinals(root_->root, "_NET_WORKAREA");
    if (area.size() >= 4) return QRect(int(area[0]), int(area[1]), int(area[2]), int(area[3]));
    return QRect(0, 0, root_->width_in_pixels, root_->height_in_pixels);
  }
  // Where the window's frame (or the window itself) lies among the
  // screen's windows, bottom first; -1 when not found.
  int Stacking(xcb_window_t w) {
    if (!root_) return -1;
    const xcb_window_t top = TopLevel(w);
    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c_, xcb_query_tree(c_, root_->root), nullptr);
    int at = -1;
    if (tree) {
      const xcb_window_t* children = xcb_query_tree_children(tree);
      for (int k = 0; k < xcb_query_tree_children_length(tree); ++k) {
        if (children[k] == top) at = k;
      }
    }
    std::free(tree);
    return at;
  }

 private:
  std::vector<quint32> Cardinals(xcb_window_t w, const char* name) {
    std::vector<quint32> values;
    xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
        c_, xcb_intern_atom(c_, 1, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
    if (atom && atom->atom != XCB_ATOM_NONE) {
      xcb_get_property_reply_t* p = xcb_get_property_reply(
          c_, xcb_get_property(c_, 0, w, atom->atom, XCB_ATOM_CARDINAL, 0, 16), nullptr);
      if (p && p->format == 32) {
        const auto* data = static_cast<const quint32*>(xcb_get_property_value(p));
        values.assign(data, data + xcb_get_property_value_length(p) / 4);
      }
      std::free(p);
    }
    std::free(atom);
    return values;
  }
  // The child of the root window that holds w (a manager's frame).
  xcb_window_t TopLevel(xcb_window_t w) {
    for (int depth = 0; depth < 16; ++depth) {
      xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c_, xcb_query_tree(c_, w), nullptr);
      if (!tree) return w;
      const xcb_window_t parent = tree->parent;
      std::free(tree);
      if (parent == root_->root || parent == XCB_WINDOW_NONE) return w;
      w = parent;
    }
    return w;
  }

  xcb_connection_t* c_;
  xcb_screen_t* root_ = nullptr;
};

// Where a window lies with its frame once the window manager and the app
// have done placing it: the same for half a second. Empty when it never
// settles or is not viewable.
QRect Settled(XView& x, QWidget* window) {
  const auto id = static_cast<xcb_window_t>(window->winId());
  QRect last;
  QElapsedTimer unchanged;
  unchanged.start();
  const bool settled = QTest::qWaitFor([&] {
    const QRect outer = x.Outer(id);
    if (outer != last || outer.isEmpty()) unchanged.restart();
    last = outer;
    return unchanged.elapsed() >= 500;
  }, kLoadedMs);
  return settled ? last : QRect();
}

// A widget's area on the screen, as the X server has its window.
QRect OnScreen(XView& x, QWidget* widget) {
  const QRect client = x.Client(static_cast<xcb_window_t>(widget->window()->winId()));
  return QRect(client.topLeft() + widget->mapTo(widget->window(), QPoint(0, 0)), widget->size());
}

// The sheet lies on the area for windows, frame and all, above its main
// window; one that cannot fit keeps its title bar and the given parts (its
// header's title and Stop/Done, its verdict) there.
void ExpectPlaced(XView& x, QWidget* sheet, MainWindow* window, const std::vector<QWidget*>& parts) {
  const QRect area = x.Available();
  const QRect outer = Settled(x, sheet);
  ASSERT_FALSE(outer.isEmpty()) << "the sheet settled on the screen";
  const QRect main = x.Outer(static_cast<xcb_window_t>(window->winId()));
  const std::string where = "the sheet at " + Text(outer) + ", the window at " + Text(main) +
                            " on the area " + Text(area);
  if (outer.width() <= area.width() && outer.height() <= area.height()) {
    EXPECT_TRUE(area.contains(outer)) << where;
  }
  EXPECT_GE(outer.top(), area.top()) << "its title bar: " << where;
  for (QWidget* part : parts) {
    ASSERT_TRUE(part && part->isVisible());
    const QRect at = OnScreen(x, part);
    EXPECT_TRUE(area.contains(at)) << part->objectName().toStdString() << " at " << Text(at) << "; " << where;
  }
  EXPECT_GT(x.Stacking(static_cast<xcb_window_t>(sheet->winId())),
            x.Stacking(static_cast<xcb_window_t>(window->winId())))
      << "above its window";
}

QWidget* Part(QWidget* in, const char* name) { return in ? in->findChild<QWidget*>(QString::fromLatin1(name)) : nullptr; }

// The operation sheet's header (its title and Stop/Done) and, once shown,
// its verdict.
std::vector<QWidget*> SheetParts(QWidget* sheet, bool verdict) {
  QWidget* header = Part(sheet, "header");
  std::vector<QWidget*> parts{Part(header, "title"), Part(header, "close")};
  if (verdict) parts.push_back(Part(sheet, "level"));
  return parts;
}

enum class Desk { bare, managed, managedWithPanel };

void SheetsStayOnTheScreen(Desk desk) {
  const QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  std::unique_ptr<Background> manager, panel;
  XView x;
  if (desk != Desk::bare) {
    manager = xtest::StartWindowManager(env);
    ASSERT_TRUE(manager) << "the window manager did not start";
  }
  if (desk == Desk::managedWithPanel) {
    panel = xtest::StartTrayHost(env, /*reserve=*/true);
    ASSERT_TRUE(panel) << "the panel did not start";
    ASSERT_TRUE(QTest::qWaitFor([&] { return x.Available().top() > 0; }, kLoadedMs))
        << "the window manager left no room for the panel";
  }
  FakeApp app;
  RealSheets sheets(app.scheduler);
  AppShell::Options options;
  options.quit = [] {};
  sheets.InstallWithEraseSheets(options.views);
  AppShell shell(*app.model, options);
  MainWindow* window = shell.openMainWindow();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window, kLoadedMs));
  app.engine.RunAll();
  ASSERT_FALSE(Settled(x, window).isEmpty()) << "the main window settled";
  const Disk disk = *present::selectedDisk(app.model->store().disks(), QStringLiteral("sda"));
  auto* readTest = window->content()->toolbar()->findChild<QToolButton*>(QStringLiteral("readTest"));
  ASSERT_TRUE(readTest);

  // The run of the sheet shown now, up to its verdict.
  auto runToVerdict = [&](const char* recording) {
    ASSERT_TRUE(QTest::qWaitFor([&] { return !sheets.runs.streams.empty() && sheets.runs.streams.back(); },
                                kLoadedMs));
    for (const EngineEvent& e : testing_fakes::Recorded(recording)) sheets.runs.last().Emit(e);
    sheets.runs.last().End();
    ASSERT_TRUE(QTest::qWaitFor([&] {
      auto* level = sheets.sheet ? sheets.sheet->findChild<QLabel*>(QStringLiteral("level")) : nullptr;
      return level && level->isVisible() && level->text() == u"BAD";
    }, kLoadedMs));
  };
  auto closeSheet = [&] {
    window->content()->setOperation(std::nullopt);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !sheets.sheet; }, kLoadedMs));
  };

  for (int round = 1; round <= 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    {
      SCOPED_TRACE("the read test from the toolbar");
      app.model->store().setSelection(QStringLiteral("sda"));
      sheets.runs.streams.clear();
      window->content()->setOperation(Operation::readTest(disk));
      ASSERT_TRUE(sheets.sheet);
      QWidget* sheet = sheets.sheet->window();
      ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet, kLoadedMs));
      ExpectPlaced(x, sheet, window, SheetParts(sheet, false));
      runToVerdict("test-quick-bad-sector.jsonl");
      ExpectPlaced(x, sheet, window, SheetParts(sheet, true));
      // The window moved partly off the screen (dragged by its title bar,
      // or by a window manager's keys): the sheet follows it and stays.
      const QRect area = x.Available();
      const QPoint to = round % 2 ? area.topLeft() + QPoint(area.width() / 2, area.height() / 3)
                                  : area.topLeft() - QPoint(area.width() / 2, 0);
      XDo({QStringLiteral("windowmove"), QString::number(window->winId()), QString::number(to.x()),
           QString::number(to.y())});
      ASSERT_TRUE(QTest::qWaitFor([&] { return !area.contains(x.Outer(static_cast<xcb_window_t>(window->winId()))); },
                                  kLoadedMs))
          << "the window moved";
      ExpectPlaced(x, sheet, window, SheetParts(sheet, true));
      closeSheet();
    }
    {
      SCOPED_TRACE("the full scan after its confirmation");
      sheets.runs.streams.clear();
      ChooseOperation(readTest, QStringLiteral("Full surface scan …"));
      QMessageBox* confirmation = nullptr;
      ASSERT_TRUE(QTest::qWaitFor([&] {
        confirmation = window->findChild<QMessageBox*>(QStringLiteral("fullScanConfirmation"));
        return confirmation && confirmation->isVisible() &&
               QGuiApplication::focusWindow() == confirmation->windowHandle();
      }, kLoadedMs));
      std::vector<QWidget*> buttons;
      for (QAbstractButton* b : confirmation->buttons()) buttons.push_back(b);
      ExpectPlaced(x, confirmation, window, buttons);
      XDo({QStringLiteral("key"), QStringLiteral("Return")});
      ASSERT_TRUE(QTest::qWaitFor([&] { return !sheets.sheet.isNull(); }, kLoadedMs));
      QWidget* sheet = sheets.sheet->window();
      ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet, kLoadedMs));
      ExpectPlaced(x, sheet, window, SheetParts(sheet, false));
      runToVerdict("test-full-bad-sector.jsonl");
      ExpectPlaced(x, sheet, window, SheetParts(sheet, true));
      closeSheet();
    }
    {
      SCOPED_TRACE("the erase options of a disk that is not internal");
      app.model->store().setSelection(QStringLiteral("sdb"));
      ChooseOperation(readTest, QStringLiteral("Erase …"));
      QWidget* content = nullptr;
      ASSERT_TRUE(QTest::qWaitFor([&] {
        content = window->findChild<QWidget*>(QStringLiteral("eraseSheet"));
        return content && content->isVisible();
      }, kLoadedMs));
      QWidget* sheet = content->window();
      ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet, kLoadedMs));
      ExpectPlaced(x, sheet, window, {Part(content, "title"), Part(content, "cancel"), Part(content, "erase")});
      XDo({QStringLiteral("key"), QStringLiteral("Escape")});
      ASSERT_TRUE(QTest::qWaitFor([&] { return !window->findChild<QWidget*>(QStringLiteral("eraseSheet")); },
                                  kLoadedMs));
    }
  }
}

#define NEED_X(...)                                                                      \
  do {                                                                                   \
    NEED_TOOLS("Xvfb", "xdotool", ##__VA_ARGS__);                                        \
    if (QGuiApplication::platformName() != u"xcb") FAIL() << "the X server did not start"; \
  } while (0)

TEST(SheetsOnX, OnABareXServer) {
  NEED_X();
  SheetsStayOnTheScreen(Desk::bare);
}

TEST(SheetsOnX, UnderAWindowManager) {
  NEED_X("openbox", "xprop");
  SheetsStayOnTheScreen(Desk::managed);
}

TEST(SheetsOnX, UnderAWindowManagerWithAPanel) {
  NEED_X("openbox", "xprop", "trayer");
  SheetsStayOnTheScreen(Desk::managedWithPanel);
}

}  // namespace
}  // namespace platterly::app::ui

int main(int argc, char** argv) {
  std::string screen = "1280x800";
  for (int i = 1; i < argc; ++i) {
    const std::string arg(argv[i]);
    if (arg.starts_with("--screen=")) screen = arg.substr(9);
  }
  return platterly::xtest::RunTestsOnOwnXServer(argc, argv, screen);
}
