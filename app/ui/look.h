// The app's common look: text styles, the fills and lines that are not
// colour roles, and the card look every card of the app is drawn with.
//
// Sizes in the design are points of a 72-dpi screen; here they are device
// independent pixels, the unit of Qt's widget geometry.
#pragma once

#include <QColor>
#include <QFont>
#include <QPalette>
#include <QRectF>
#include <QWidget>

#include "present/colors.h"
#include "present/components.h"

class QAbstractScrollArea;
class QFrame;
class QLabel;
class QPainter;

namespace platterly::app::ui {

// The app's look, set once at start by the app, the gallery and the widget
// tests: the Fusion style (unless the user chose a style with
// QT_STYLE_OVERRIDE and `respect_override` is true), and the style's palette
// with a selection colour that white text reads on (LegiblePalette).
void UseAppLook(bool respect_override = false);

// The named text styles, sized relative to the application's font, so that
// the user's font size scales every screen.
enum class TextStyle { title2, title3, headline, subheadline, body, callout, caption, caption2 };
QFont StyleFont(TextStyle style, QFont::Weight weight = QFont::Normal);
// The fixed-width font at the size of a style.
QFont MonospaceFont(TextStyle style);
// A font of a fixed size in pixels (the ring's 21, a tile's 28).
QFont SizedFont(double pixels, QFont::Weight weight = QFont::Normal);

// A colour at an opacity (multiplied into its alpha).
QColor WithOpacity(QColor color, double opacity);
// The colour of a tint.
QColor TintColor(const present::Tint& tint, const QPalette& palette = QPalette());
// The faint fill of tracks, capsules and badges: the text colour at 10 %.
QColor Quaternary(const QPalette& palette = QPalette());
// Hairlines between and around things.
QColor Separator(const QPalette& palette = QPalette());
// What lies behind the cards (the palette's base colour), and what a card is
// filled with: the same, so that the border draws the card.
QColor CardFill(const QPalette& palette = QPalette());
QColor PageBackground(const QPalette& palette = QPalette());

// The card border (`cardBackground`): a rounded rectangle of radius 14 whose
// 0.5-pixel line in the separator colour at 60 % lies inside its edge.
void PaintCardBorder(QPainter& painter, const QRectF& rect, const QPalette& palette);
// The card look: the fill in a rounded rectangle of radius 14, then the border.
void PaintCard(QPainter& painter, const QRectF& rect, const QPalette& palette);

// A hairline across a column or a card, in the separator colour; named
// "divider".
QFrame* Divider();

// A card: its children sit inside `padding` on every side (its contents
// margins; layouts set on it keep margins of 0), over the card look.
class Card : public QWidget {
 public:
  explicit Card(int padding, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// A label for device, server or user text: plain text, never rich text.
QLabel* PlainLabel(const QString& text, TextStyle style, present::ColorRole color,
                   QFont::Weight weight = QFont::Normal, QWidget* parent = nullptr);
// The same for numbers: its digits are of one width (digits.h), so that
// columns of numbers line up and a changing number keeps its place.
QLabel* NumberLabel(const QString& text, TextStyle style, present::ColorRole color,
                    QFont::Weight weight = QFont::Normal, QWidget* parent = nullptr);
// A PlainLabel that wraps its text at word boundaries. Its text, here and
// through SetWrappedText, is drawn with each number joined to its unit by a
// no-break space (present::keepUnitsWithNumbers), so that no line ends with
// "268.4" and the next begins with "MB".
QLabel* WrappedLabel(const QString& text, TextStyle style, present::ColorRole color,
                     QFont::Weight weight = QFont::Normal, QWidget* parent = nullptr);
// Sets the text of a word-wrapped label as WrappedLabel shows it.
void SetWrappedText(QLabel* label, const QString& text);
// Keeps a word-wrapped label of fixed width as tall as its text needs at
// that width (a layout asks a label's size hint, which wraps at a width of
// its own choosing).
void FitHeight(QLabel* label);

// Names a scrolling area and its scroll bars for screen readers (the bars
// say what they move).
void NameScrollArea(QAbstractScrollArea* area, const QString& name);

// Gives a label or a button a colour role for its text (stored in its
// "colorRole" property for tests).
void SetTextColor(QWidget* widget, present::ColorRole role);

}  // namespace platterly::app::ui
