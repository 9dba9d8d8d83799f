// Windows, sheets and alerts at the sizes a person's screen gives them (the
// tests run on a laptop's screen of 1280 × 720): each opens as large as its
// content, a sheet lies over its window and on the screen, and no text is
// cut or parted where it must not be.
#include <QApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QScreen>
#include <QTextDocument>
#include <QTextLayout>

#include <gtest/gtest.h>

#include <algorithm>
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
const QString kUnits = QStringLiteral(R"((bytes?|[KMGTPE]B(/s)?|IOPS|ms|s|min|h|°C|%)(?!\w))");
const QRegularExpression kUnitFirst(u'^' + kUnits);
// A number: digits, or the byte-count formatter's number word ("Zero KB").
const QString kNumber = QStringLiteral(R"((\d|(?<!\w)Zero))");
const QRegularExpression kNumberLast(kNumber + QStringLiteral(R"(\s*$)"));
// A number and its unit with a space between them at which a line may
// break.
const QRegularExpression kBreakableUnit(kNumber + u' ' + kUnits);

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

// A window as large as a full-HD screen leaves it.
const QSize kLargeWindowSize(1920, 1040);

// The sizes a shot is looked at: its own and, for a window (a shot at one of
// the window's sizes), the window's minimum and a large size, with its
// sheets at the sizes they take over such a window.
std::vector<QSize> SizesOf(const Shot& shot) {
  std::vector<QSize> sizes{shot.size};
  if (shot.size == kWindowSize || shot.size == kSmallWindowSize) {
    for (const QSize size : {kSmallWindowSize, kLargeWindowSize}) {
      if (size != shot.size) sizes.push_back(size);
    }
  }
  return sizes;
}

std::string Where(const Shot& shot, QSize size, const QWidget* widget) {
  std::string where = shot.name.toStdString();
  if (!size.isEmpty()) where += " at " + std::to_string(size.width()) + "x" + std::to_string(size.height());
  return where + " " + widget->objectName().toStdString();
}

// The text around a match.
std::string Around(const QString& text, const QRegularExpressionMatch& match) {
  return "\"" + text.mid(std::max<qsizetype>(0, match.capturedStart() - 20), 40).toStdString() + "\"";
}

// On every screen of the gallery, in its windows and their sheets, at the
// window's minimum size and at a large one, no wrapped text ends a line with
// a number and begins the next with its unit ("needs up to 268.4 / MB" in
// the rescue's question, "512 / bytes" and "Zero / KB" on the rescue's
// card); nor does any wrapped text, the failure's whole message included,
// keep a space between a number and its unit at which another width would
// part them.
TEST(Sizes, NoNumberIsPartedFromItsUnit) {
  std::vector<std::string> parted;
  std::vector<std::string> breakable;
  for (const Shot& shot : Shots()) {
    for (const QSize size : SizesOf(shot)) {
      Shot sized = shot;
      sized.size = size;
      std::unique_ptr<QWidget> staged(Stage(sized));
      for (QWidget* window : Windows(staged.get())) {
        for (QLabel* label : window->findChildren<QLabel*>()) {
          if (!label->wordWrap() || label->text().isEmpty() || !label->isVisibleTo(window)) continue;
          const QStringList lines = Lines(label);
          for (qsizetype i = 1; i < lines.size(); ++i) {
            if (lines[i - 1].contains(kNumberLast) && lines[i].contains(kUnitFirst)) {
              parted.push_back(Where(shot, size, label) + ": \"" + lines[i - 1].right(20).toStdString() +
                               "|" + lines[i].left(20).toStdString() + "\"");
            }
          }
          const QRegularExpressionMatch match = kBreakableUnit.match(label->text());
          if (match.hasMatch()) {
            breakable.push_back(Where(shot, size, label) + ": " + Around(label->text(), match));
          }
        }
        for (QPlainTextEdit* box : window->findChildren<QPlainTextEdit*>()) {
          if (!box->isVisibleTo(window)) continue;
          // toPlainText() would write the no-break spaces as spaces.
          const QString text = box->document()->toRawText();
          const QRegularExpressionMatch match = kBreakableUnit.match(text);
          if (match.hasMatch()) breakable.push_back(Where(shot, size, box) + ": " + Around(text, match));
        }
      }
    }
  }
  EXPECT_EQ(parted, std::vector<std::string>{});
  EXPECT_EQ(breakable, std::vector<std::string>{});
}

}  // namespace
}  // namespace platterly::gallery
