#include "ui/look.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFrame>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>

#include <algorithm>
#include <cmath>

#include "present/text.h"
#include "ui/digits.h"
#include "ui/palette.h"

namespace platterly::app::ui {
namespace {

// The design's sizes against its body text of 13: every style keeps its
// ratio to the body text, which is the application font here.
double StyleRatio(TextStyle style) {
  switch (style) {
    case TextStyle::title2: return 17.0 / 13;
    case TextStyle::title3: return 15.0 / 13;
    case TextStyle::headline: return 1;
    case TextStyle::subheadline: return 11.5 / 13;
    case TextStyle::body: return 1;
    case TextStyle::callout: return 12.0 / 13;
    case TextStyle::caption: return 10.5 / 13;
    case TextStyle::caption2: return 10.0 / 13;
  }
  return 1;
}

double BodyPixels() {
  const QFont font = QApplication::font();
  return std::max(11, QFontInfo(font).pixelSize());
}

}  // namespace

void UseAppLook(bool respect_override) {
  if (!respect_override || qEnvironmentVariableIsEmpty("QT_STYLE_OVERRIDE")) {
    QApplication::setStyle(QStringLiteral("Fusion"));
  }
  QApplication::setPalette(LegiblePalette(QApplication::palette()));
}

QFont StyleFont(TextStyle style, QFont::Weight weight) {
  QFont font = QApplication::font();
  font.setPixelSize(static_cast<int>(std::lround(BodyPixels() * StyleRatio(style))));
  if (style == TextStyle::headline && weight == QFont::Normal) weight = QFont::DemiBold;
  font.setWeight(weight);
  return font;
}

QFont MonospaceFont(TextStyle style) {
  QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  font.setPixelSize(static_cast<int>(std::lround(BodyPixels() * StyleRatio(style))));
  return font;
}

QFont SizedFont(double pixels, QFont::Weight weight) {
  QFont font = QApplication::font();
  font.setPixelSize(static_cast<int>(std::lround(pixels)));
  font.setWeight(weight);
  return font;
}

QColor WithOpacity(QColor color, double opacity) {
  color.setAlphaF(static_cast<float>(color.alphaF() * opacity));
  return color;
}

QColor TintColor(const present::Tint& tint, const QPalette& palette) {
  return WithOpacity(color(tint.role, palette), tint.opacity);
}

QColor Quaternary(const QPalette& given) {
  const QPalette palette = given == QPalette() ? QApplication::palette() : given;
  return WithOpacity(palette.color(QPalette::WindowText), 0.10);
}

QColor Separator(const QPalette& given) {
  const QPalette palette = given == QPalette() ? QApplication::palette() : given;
  return WithOpacity(palette.color(QPalette::WindowText), isDark(palette) ? 0.28 : 0.22);
}

QColor CardFill(const QPalette& given) {
  // The page's own colour: a card stands out by its border alone, as the
  // design's cards filled with the window background do.
  return PageBackground(given);
}

QColor PageBackground(const QPalette& given) {
  const QPalette palette = given == QPalette() ? QApplication::palette() : given;
  return palette.color(QPalette::Base);
}

void PaintCardBorder(QPainter& painter, const QRectF& rect, const QPalette& palette) {
  // Half a point is one device pixel on a screen of scale 2; on a screen of
  // scale 1 a half-pixel line would be smeared to an invisible grey, so it
  // becomes one whole pixel there.
  const double ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1;
  const double line = ratio >= 2 ? 0.5 : 1 / ratio;
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setBrush(Qt::NoBrush);
  painter.setPen(QPen(WithOpacity(Separator(palette), 0.6), line));
  // Inset by half the line, so that the line stays inside the card.
  const QRectF inner = rect.adjusted(line / 2, line / 2, -line / 2, -line / 2);
  painter.drawRoundedRect(inner, 14 - line / 2, 14 - line / 2);
  painter.restore();
}

void PaintCard(QPainter& painter, const QRectF& rect, const QPalette& palette) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(CardFill(palette));
  painter.drawRoundedRect(rect, 14, 14);
  painter.restore();
  PaintCardBorder(painter, rect, palette);
}

QFrame* Divider() {
  auto* line = new QFrame;
  line->setObjectName(QStringLiteral("divider"));
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Plain);
  // A plain line is drawn in the widget's foreground role, which follows
  // the background role it inherits: on a page whose background is the base
  // colour that is the text colour, black. The role is fixed, so that the
  // line keeps the separator colour wherever it stands.
  line->setForegroundRole(QPalette::WindowText);
  QPalette p = line->palette();
  p.setColor(QPalette::WindowText, Separator(p));
  line->setPalette(p);
  return line;
}

Card::Card(int padding, QWidget* parent) : QWidget(parent) {
  setContentsMargins(padding, padding, padding, padding);
}

void Card::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  PaintCard(painter, QRectF(rect()), palette());
}

void NameScrollArea(QAbstractScrollArea* area, const QString& name) {
  area->setAccessibleName(name);
  area->verticalScrollBar()->setAccessibleName(name);
  area->horizontalScrollBar()->setAccessibleName(name);
}

void SetTextColor(QWidget* widget, present::ColorRole role) {
  // The role's colour in the application's palette, not the widget's: the
  // widget's text colour is the last role set, and the text roles derive
  // from it, so a second call would dim a dimmed colour (and primary could
  // never come back after secondary).
  // The disabled group keeps the application's dimmed colours, so that a
  // disabled button or label looks disabled whatever its colour enabled.
  const QColor c = color(role);
  QPalette p = widget->palette();
  for (auto group : {QPalette::Active, QPalette::Inactive}) {
    p.setColor(group, QPalette::WindowText, c);
    p.setColor(group, QPalette::Text, c);
    p.setColor(group, QPalette::ButtonText, c);
  }
  widget->setPalette(p);
  widget->setProperty("colorRole", static_cast<int>(role));
}

QLabel* PlainLabel(const QString& text, TextStyle style, present::ColorRole role,
                   QFont::Weight weight, QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setTextFormat(Qt::PlainText);
  label->setText(text);
  label->setFont(StyleFont(style, weight));
  SetTextColor(label, role);
  return label;
}

QLabel* NumberLabel(const QString& text, TextStyle style, present::ColorRole role,
                    QFont::Weight weight, QWidget* parent) {
  auto* label = new DigitsLabel(text, parent);
  label->setFont(StyleFont(style, weight));
  SetTextColor(label, role);
  return label;
}

QLabel* WrappedLabel(const QString& text, TextStyle style, present::ColorRole role,
                     QFont::Weight weight, QWidget* parent) {
  QLabel* label = PlainLabel(QString(), style, role, weight, parent);
  label->setWordWrap(true);
  SetWrappedText(label, text);
  return label;
}

void SetWrappedText(QLabel* label, const QString& text) {
  // Only what is drawn changes: a selection copied from a label reaches the
  // clipboard as plain text, in which Qt writes a no-break space as a space.
  label->setText(present::keepUnitsWithNumbers(text));
}

void FitHeight(QLabel* label) {
  label->setMinimumHeight(label->text().isEmpty() ? 0 : label->heightForWidth(label->width()));
}

}  // namespace platterly::app::ui
