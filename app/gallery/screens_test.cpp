// Every screen of the gallery (built from the recorded engine output, in the
// real main window where a person sees it there) as a screen reader and a
// reader with weaker eyes meet it: every control has a name to be read out,
// and every text stands out from what is actually painted behind it.
#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QFontInfo>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTextDocument>
#include <QTextEdit>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "gallery/gallery.h"
#include "ui/palette.h"
#include "ui/widgets.h"

namespace platterly::gallery {
namespace {

// The offscreen platform says so at every window that asks it for more
// than it does; nothing of it concerns these tests.
const bool kQuietPlatform = [] {
  static const QtMessageHandler next = qInstallMessageHandler(nullptr);
  qInstallMessageHandler([](QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (message.startsWith(QStringLiteral("This plugin does not support"))) return;
    if (next) next(type, context, message);
  });
  return true;
}();

std::string Lines(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) out += line + "\n";
  return out;
}

// Sheets of swatches and symbols, not screens: their texts name colours on
// those colours.
bool IsScreen(const Shot& shot) { return shot.name != u"palette" && shot.name != u"icons"; }

// Where a widget sits, for a message: its object names up to its window.
std::string PathOf(const QWidget* w) {
  QStringList parts;
  for (const QWidget* at = w; at; at = at->isWindow() ? nullptr : at->parentWidget()) {
    parts.prepend(at->objectName().isEmpty() ? QString::fromLatin1(at->metaObject()->className())
                                             : at->objectName());
  }
  return parts.join(u'/').toStdString();
}

// Shown in this window: a sheet's widgets are children of the window it
// belongs to too, but are drawn in the sheet.
bool Shown(const QWidget* w, const QWidget* window) {
  return w->window() == window && w->isVisibleTo(window) && !w->visibleRegion().isEmpty();
}

bool IsControl(const QWidget* w) {
  return qobject_cast<const QAbstractButton*>(w) || qobject_cast<const QComboBox*>(w) ||
         qobject_cast<const QLineEdit*>(w) || qobject_cast<const QAbstractSlider*>(w) ||
         qobject_cast<const QAbstractSpinBox*>(w) || qobject_cast<const QAbstractItemView*>(w) ||
         qobject_cast<const QTextEdit*>(w);
}

QString AccessibleName(QWidget* w) {
  QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
  return a ? a->text(QAccessible::Name).trimmed() : QString();
}

// The menus a window offers: its menu bar's and those of its buttons (made
// as they are made when they open).
std::vector<QMenu*> Menus(QWidget* window) {
  std::vector<QMenu*> menus;
  for (QMenu* menu : window->findChildren<QMenu*>()) {
    Q_EMIT menu->aboutToShow();
    menus.push_back(menu);
  }
  return menus;
}

// Every window a person sees of every screen, made as the gallery makes it.
void ForEachScreenWindow(const std::function<void(const Shot&, QWidget* window)>& visit) {
  for (const Shot& shot : Shots()) {
    if (!IsScreen(shot)) continue;
    std::unique_ptr<QWidget> staged(Stage(shot));
    for (QWidget* window : Windows(staged.get())) visit(shot, window);
  }
}

// The window and every widget shown in it.
std::vector<QWidget*> ShownWidgets(QWidget* window) {
  std::vector<QWidget*> shown{window};
  for (QWidget* w : window->findChildren<QWidget*>()) {
    if (Shown(w, window)) shown.push_back(w);
  }
  return shown;
}

TEST(Screens, EveryControlAndMenuItemHasAnAccessibleName) {
  std::vector<std::string> unnamed;
  ForEachScreenWindow([&](const Shot& shot, QWidget* window) {
    for (QWidget* w : ShownWidgets(window)) {
      if (!IsControl(w)) continue;
      if (AccessibleName(w).isEmpty()) unnamed.push_back(shot.name.toStdString() + ": " + PathOf(w));
    }
    for (QMenu* menu : Menus(window)) {
      for (QAction* action : menu->actions()) {
        if (action->isSeparator() || !action->isVisible()) continue;
        if (action->text().remove(u'&').trimmed().isEmpty()) {
          unnamed.push_back(shot.name.toStdString() + ": an item of " + PathOf(menu));
        }
      }
    }
  });
  EXPECT_THAT(unnamed, ::testing::IsEmpty()) << Lines(unnamed);
}

// A screen reader gets texts, not markup: what it reads of a widget (its
// name and its description, which is its tooltip unless it has one of its
// own) is never rich text, whatever the tooltip shows.
TEST(Screens, ScreenReadersGetPlainText) {
  std::vector<std::string> marked;
  ForEachScreenWindow([&](const Shot& shot, QWidget* window) {
    for (QWidget* w : ShownWidgets(window)) {
      QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
      if (!a) continue;
      for (const QAccessible::Text kind : {QAccessible::Name, QAccessible::Description}) {
        const QString text = a->text(kind);
        if (Qt::mightBeRichText(text)) {
          marked.push_back(shot.name.toStdString() + ": " + PathOf(w) + " \"" + text.left(60).toStdString() + "\"");
        }
      }
    }
  });
  EXPECT_THAT(marked, ::testing::IsEmpty()) << Lines(marked);
}

// The colour most pixels of the rectangle have: what lies behind a text.
// Colours a few steps apart count as one (a button's gradient changes a
// little from row to row), and their mean is the answer.
QColor Background(const QImage& image, const QRect& rect) {
  struct Bin {
    int count = 0;
    long r = 0, g = 0, b = 0;
  };
  std::map<int, Bin> bins;
  for (int y = rect.top(); y <= rect.bottom(); ++y) {
    for (int x = rect.left(); x <= rect.right(); ++x) {
      const QRgb p = image.pixel(x, y);
      Bin& bin = bins[(qRed(p) >> 4) << 8 | (qGreen(p) >> 4) << 4 | (qBlue(p) >> 4)];
      ++bin.count;
      bin.r += qRed(p);
      bin.g += qGreen(p);
      bin.b += qBlue(p);
    }
  }
  const Bin* best = nullptr;
  for (const auto& [key, bin] : bins) {
    if (!best || bin.count > best->count) best = &bin;
  }
  if (!best) return {};
  return QColor(static_cast<int>(best->r / best->count), static_cast<int>(best->g / best->count),
                static_cast<int>(best->b / best->count));
}

QString TextOf(const QWidget* w) {
  if (auto* label = qobject_cast<const QLabel*>(w)) return label->pixmap().isNull() ? label->text() : QString();
  if (auto* button = qobject_cast<const QAbstractButton*>(w)) return button->text();
  if (auto* field = qobject_cast<const QLineEdit*>(w)) {
    return field->text().isEmpty() ? field->placeholderText() : field->text();
  }
  return {};
}

// The colour the widget draws its text in.
QColor TextColor(const QWidget* w) {
  if (auto* field = qobject_cast<const QLineEdit*>(w)) {
    return w->palette().color(QPalette::Active,
                              field->text().isEmpty() ? QPalette::PlaceholderText : QPalette::Text);
  }
  return w->palette().color(QPalette::Active, w->foregroundRole());
}

// Large text (24 px, or 18.7 px in bold) needs 3:1, the rest 4.5:1.
double Needed(const QWidget* w) {
  const QFontInfo info(w->font());
  const bool large = info.pixelSize() >= 24 || (info.pixelSize() >= 19 && info.weight() >= QFont::Bold);
  return large ? 3.0 : 4.5;
}

// The screen reads: each text's colour (the palette role its widget draws
// with) against the colour painted behind it in the grabbed window.
TEST(Screens, TextStandsOutFromWhatIsPaintedBehindIt) {
  std::vector<std::string> faint;
  ForEachScreenWindow([&](const Shot& shot, QWidget* window) {
    const QImage image = window->grab().toImage();
    const qreal scale = image.devicePixelRatio();
    for (QWidget* w : window->findChildren<QWidget*>()) {
      if (TextOf(w).trimmed().isEmpty() || !w->isEnabled() || !Shown(w, window)) continue;
      const QRect shown = w->visibleRegion().boundingRect();
      QRect in_window(w->mapTo(window, shown.topLeft()) * scale, shown.size() * scale);
      // Inside a button's or a field's frame: its face.
      if ((qobject_cast<QAbstractButton*>(w) || qobject_cast<QLineEdit*>(w)) && in_window.width() > 12 &&
          in_window.height() > 12) {
        in_window.adjust(3, 3, -3, -3);
      }
      const QRect sampled = in_window.intersected(image.rect());
      if (sampled.isEmpty() || sampled.width() * sampled.height() * 2 < in_window.width() * in_window.height()) {
        continue;  // scrolled out of the window
      }
      const QColor behind = Background(image, sampled);
      // A translucent text colour is drawn over what lies behind.
      const QColor text = app::ui::Blend(TextColor(w), behind);
      const double ratio = app::ui::Contrast(text, behind);
      if (ratio + 0.005 < Needed(w)) {
        faint.push_back(shot.name.toStdString() + ": " + PathOf(w) + " \"" +
                        TextOf(w).left(40).toStdString() + "\" " + text.name().toStdString() + " on " +
                        behind.name().toStdString() + " = " + std::to_string(ratio));
      }
    }
  });
  EXPECT_THAT(faint, ::testing::IsEmpty()) << Lines(faint);
}

// The buttons the design draws in the prominent style, each in a screen
// where it is offered: filled with the accent, unlike the plain buttons
// beside it, so that the way on stands out as it does on the other cards.
TEST(Screens, TheProminentActionsAreDrawnProminent) {
  const struct {
    const char* shot;
    const char* button;  // its object name
  } cases[] = {
      {"sheet-helper-not-installed", "install"},
      {"live-usb-finished", "showReport"},
      {"live-inspect-finished", "savePDF"},
      {"wipe-finished", "savePDF"},
      {"rescue-finished", "open"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shot);
    std::unique_ptr<QWidget> staged = StageShot(QString::fromLatin1(c.shot));
    ASSERT_NE(staged, nullptr) << "no such shot";
    QPushButton* button = nullptr;
    QWidget* window = nullptr;
    for (QWidget* w : Windows(staged.get())) {
      for (QPushButton* b : w->findChildren<QPushButton*>(QString::fromLatin1(c.button))) {
        if (Shown(b, w)) button = b, window = w;
      }
    }
    ASSERT_NE(button, nullptr) << c.button << " is not shown";
    auto* prominent = qobject_cast<app::ui::ProminentButton*>(button);
    ASSERT_NE(prominent, nullptr) << PathOf(button) << " is a plain button";
    // Inside the frame, left of the title.
    const QImage shot = button->grab().toImage();
    const QPoint inside(static_cast<int>(3 * shot.devicePixelRatio()), shot.height() / 2);
    EXPECT_EQ(shot.pixelColor(inside).rgb(), prominent->fill().rgb()) << "filled with the accent";
    for (QPushButton* other : window->findChildren<QPushButton*>()) {
      if (other == button || !Shown(other, window) || qobject_cast<app::ui::ProminentButton*>(other)) continue;
      const QImage plain = other->grab().toImage();
      EXPECT_NE(plain.pixelColor(inside).rgb(), prominent->fill().rgb()) << PathOf(other);
    }
  }
}

}  // namespace
}  // namespace platterly::gallery
