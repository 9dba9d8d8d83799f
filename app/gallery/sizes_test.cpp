// Windows, sheets and alerts at the sizes a person's screen gives them (the
// tests run on a laptop's screen of 1280 × 720): each opens as large as its
// content, a sheet lies over its window and on the screen, and no text is
// cut or parted where it must not be.
#include <QApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QRegularExpression>
#include <QScreen>
#include <QTextLayout>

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

std::unique_ptr<QWidget> StageShot(const QString& name) {
  for (const Shot& shot : Shots()) {
    if (shot.name == name) return std::unique_ptr<QWidget>(Stage(shot));
  }
  ADD_FAILURE() << "no shot " << name.toStdString();
  return nullptr;
}

// The alert of a failed export or upload is as wide as the app's other
// alerts, its title whole, not a box of 149 × 128 around a wrapped line.
TEST(Sizes, TheFailureAlertIsAsWideAsTheOtherAlerts) {
  auto alert = StageShot(QStringLiteral("report-tool-failure"));
  auto confirmation = StageShot(QStringLiteral("dialog-repair"));
  ASSERT_TRUE(alert && confirmation);
  EXPECT_GE(alert->width(), confirmation->width() - 1);
  auto* title = alert->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(title->text(), QStringLiteral("That did not work"));
  EXPECT_GE(title->width(), QFontMetrics(title->font()).horizontalAdvance(title->text()));
  EXPECT_EQ(title->font(), confirmation->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))->font());
}

// A sheet lies over its window, also where it grew after it opened (the
// helper's panel first, then the scan's screen) and wherever the window is
// moved, and never off the screen, where its header has "Done".
TEST(Sizes, ASheetStaysOverItsWindowAndOnTheScreen) {
  auto window = StageShot(QStringLiteral("sheet-finished-small"));
  ASSERT_TRUE(window);
  ASSERT_EQ(Windows(window.get()).size(), 2u);
  QWidget* sheet = Windows(window.get())[1];
  const QRect screen = QApplication::primaryScreen()->availableGeometry();
  for (const QPoint at : {QPoint(190, 60), QPoint(370, 20), QPoint(40, 100)}) {
    window->move(at);
    Settle();
    // The staged window has no frame of its own; the sheet's frame may
    // reach out by its width.
    const QRect frame = sheet->frameGeometry();
    const QRect client = sheet->geometry();
    const QMargins margins(client.left() - frame.left(), client.top() - frame.top(),
                           frame.right() - client.right(), frame.bottom() - client.bottom());
    EXPECT_TRUE(window->frameGeometry().marginsAdded(margins).contains(frame))
        << "window at " << at.x() << "," << at.y() << ": the sheet at " << sheet->x() << "," << sheet->y() << " "
        << sheet->width() << "x" << sheet->height();
  }
  // A window partly below the screen: the sheet stays on it.
  window->move(190, 400);
  Settle();
  EXPECT_TRUE(screen.contains(sheet->frameGeometry()))
      << "the sheet at " << sheet->x() << "," << sheet->y() << " " << sheet->width() << "x" << sheet->height();
}

// The units that follow a number in the app's texts.
const QRegularExpression kUnitFirst(QStringLiteral(R"(^(bytes?|[KMGTPE]B(/s)?|ms|s|min|h|°C|%)(?!\w))"));
const QRegularExpression kNumberLast(QStringLiteral(R"(\d\s*$)"));

// The lines a word-wrapped label shows its text in.
QStringList Lines(const QLabel* label) {
  QTextLayout layout(label->text(), label->font());
  QTextOption option;
  option.setWrapMode(QTextOption::WordWrap);
  layout.setTextOption(option);
  layout.beginLayout();
  QStringList lines;
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    line.setLineWidth(label->contentsRect().width());
    lines << label->text().mid(line.textStart(), line.textLength());
  }
  layout.endLayout();
  return lines;
}

// On every screen of the gallery, at its size, no wrapped text ends a line
// with a number and begins the next with its unit ("needs up to 268.4 /
// MB" in the rescue's question).
TEST(Sizes, NoNumberIsPartedFromItsUnit) {
  std::vector<std::string> parted;
  for (const Shot& shot : Shots()) {
    std::unique_ptr<QWidget> staged(Stage(shot));
    for (QWidget* window : Windows(staged.get())) {
      for (QLabel* label : window->findChildren<QLabel*>()) {
        if (!label->wordWrap() || label->text().isEmpty() || !label->isVisibleTo(window)) continue;
        const QStringList lines = Lines(label);
        for (qsizetype i = 1; i < lines.size(); ++i) {
          if (lines[i - 1].contains(kNumberLast) && lines[i].contains(kUnitFirst)) {
            parted.push_back(shot.name.toStdString() + ": \"" + lines[i - 1].right(20).toStdString() + "|" +
                             lines[i].left(20).toStdString() + "\"");
          }
        }
      }
    }
  }
  EXPECT_EQ(parted, std::vector<std::string>{});
}

}  // namespace
}  // namespace platterly::gallery
