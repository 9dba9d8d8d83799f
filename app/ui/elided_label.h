// A one-line label for device text that may be longer than its place: it
// shows the text cut in the middle with "…" (or at the end), keeps the whole
// text as its tooltip and accessible name, and is plain text always. Its
// digits keep the font's widths unless setTabularDigits(true).
#pragma once

#include <QTextOption>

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
  // The whole text, of which a cut leaves the end `kept` whole and cuts the
  // rest before it ("Generic Mass Storage Dev… · sdb"); a `kept` that is
  // not the text's end is ignored.
  void setFullText(const QString& text, const QString& kept);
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
  QString kept_;  // the end of full_ a cut leaves whole; empty: none
  QString help_;
  Qt::TextElideMode mode_;
};

// The number of lines the text takes at a width in the font, wrapped as
// `wrap` says.
int LineCount(const QString& text, const QFont& font, double width, QTextOption::WrapMode wrap);
// The text cut with "…" at the end or in the middle (mode), as little as
// needed for it to take at most `lines` lines; the text itself when it fits.
QString ElideToLines(const QString& text, const QFont& font, double width, int lines,
                     Qt::TextElideMode mode, QTextOption::WrapMode wrap);

// An empty one-line label cut at the end, in a text style and colour, as
// PlainLabel makes a label: for a name above a screen, which must not
// widen it.
ElidedLabel* ElidedTitle(TextStyle style, present::ColorRole color, QFont::Weight weight = QFont::Normal);

}  // namespace platterly::app::ui
