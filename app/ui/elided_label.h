// A one-line label for device text that may be longer than its place: it
// shows the text cut in the middle with "…" (or at the end), keeps the whole
// text as its tooltip and accessible name, and is plain text always. Its
// digits keep the font's widths unless setTabularDigits(true).
#pragma once

#include "ui/digits.h"
#include "ui/look.h"

namespace platterly::app::ui {

class ElidedLabel : public DigitsLabel {
  Q_OBJECT

 public:
  ElidedLabel(QString text, Qt::TextElideMode mode, QWidget* parent = nullptr);

  // The whole text (QLabel::text() is what is shown).
  const QString& fullText() const { return full_; }
  void setFullText(const QString& text);
  // A label inside something that explains itself (a table row) shows that
  // explanation as its tooltip instead of its own text, followed by the
  // whole text on a line of its own while the text is cut. Plain text.
  void setHelp(const QString& help);

  QSize minimumSizeHint() const override;
  QSize sizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void Elide();
  void UpdateToolTip();

  QString full_;
  QString help_;
  Qt::TextElideMode mode_;
};

// An empty one-line label cut at the end, in a text style and colour, as
// PlainLabel makes a label: for a name above a screen, which must not
// widen it.
ElidedLabel* ElidedTitle(TextStyle style, present::ColorRole color, QFont::Weight weight = QFont::Normal);

}  // namespace platterly::app::ui
