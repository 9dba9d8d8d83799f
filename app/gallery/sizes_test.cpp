// Windows, sheets and alerts at the sizes a person's screen gives them (the
// tests run on a laptop's screen of 1280 × 720): each opens as large as its
// content, a sheet lies over its window and on the screen, and no text is
// cut or parted where it must not be.
#include <QApplication>
#include <QLabel>
#include <QScreen>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "gallery/gallery.h"
#include "gallery/windows.h"
#include "ui/app_shell.h"
#include "ui/settings_view.h"

namespace platterly::gallery {
namespace {

void Settle() {
  for (int round = 0; round < 8; ++round) QApplication::processEvents();
}

// Every word-wrapped label of the window that is shown but has less height
// than its text needs at its width, or that reaches out of the window.
std::vector<std::string> CutLabels(QWidget* window) {
  std::vector<std::string> cut;
  for (QLabel* label : window->findChildren<QLabel*>()) {
    if (!label->wordWrap() || label->text().isEmpty() || !label->isVisibleTo(window)) continue;
    const int needed = label->heightForWidth(label->width());
    const int bottom = label->mapTo(window, QPoint(0, label->height())).y();
    if (label->height() < needed || bottom > window->height()) {
      cut.push_back(label->objectName().toStdString() + " \"" + label->text().left(40).toStdString() +
                    "\": " + std::to_string(label->height()) + " of " + std::to_string(needed) +
                    " px, ends at " + std::to_string(bottom) + " of " + std::to_string(window->height()));
    }
  }
  return cut;
}

// The settings window as the app opens it, on a screen 720 px high: as tall
// as its notes need, with a tray host and without (GNOME has none, so there
// the note on the tray comes in too).
TEST(Sizes, SettingsOpensAsTallAsItsContent) {
  ASSERT_EQ(QApplication::primaryScreen()->availableGeometry().height(), 720);
  for (const bool tray : {true, false}) {
    FakeApp app;
    app::ui::AppShell::Options options;
    options.trayAvailable = [tray] { return tray; };
    options.quit = [] {};
    app::ui::AppShell shell(*app.model, options);
    shell.showSettings();
    Settle();
    app::ui::SettingsView* settings = shell.settings();
    ASSERT_NE(settings, nullptr);
    ASSERT_TRUE(settings->isVisible());
    EXPECT_EQ(CutLabels(settings), std::vector<std::string>{}) << (tray ? "with" : "without") << " a tray host";
    EXPECT_GE(settings->height(), settings->heightForWidth(settings->width()));
  }
}

}  // namespace
}  // namespace platterly::gallery
