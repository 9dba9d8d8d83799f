// Digits of one width ("monospaced digits") in any font. Counters, tables
// and numbers that count up keep their columns and do not jiggle only when
// every digit is as wide as the widest one. DejaVu Sans draws its digits so;
// Cantarell, the GNOME desktop's font, does not (its 1 is a third narrower
// than its 0), and Qt 6.4 cannot ask a font for its tabular figures. So the
// text is laid out here: every digit in a cell as wide as the widest digit,
// centred in it, everything else as the font sets it.
#pragma once

#include <QFontMetricsF>
#include <QLabel>
#include <QRectF>
#include <QString>

class QPainter;

namespace platterly::app::ui {

// Whether the font's digits differ in width (and so need laying out).
bool DigitsDiffer(const QFontMetricsF& metrics);
// The width of the text with digits of one width.
qreal TabularAdvance(const QFontMetricsF& metrics, const QString& text);
// The text cut to fit the width (with "…" where the mode says), measured
// with digits of one width.
QString ElidedTabular(const QFontMetricsF& metrics, const QString& text, Qt::TextElideMode mode,
                      qreal width);
// Draws one line of text in the painter's font and pen with digits of one
// width, placed in the rectangle as the alignment says.
void DrawTabular(QPainter& painter, const QRectF& rect, Qt::Alignment alignment, const QString& text);

// A one-line plain-text label whose digits are of one width (on by
// default). It measures and draws its text itself only where the font's
// digits differ; otherwise it is a QLabel.
class DigitsLabel : public QLabel {
  Q_OBJECT

 public:
  explicit DigitsLabel(QWidget* parent = nullptr);
  DigitsLabel(const QString& text, QWidget* parent = nullptr);

  bool tabularDigits() const { return tabular_; }
  void setTabularDigits(bool tabular);
  // The width its text takes, digits of one width when they are.
  qreal textWidth(const QString& text) const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  // Whether this label lays its text out itself.
  bool LaysOut() const;

 private:
  bool tabular_ = true;
};

}  // namespace platterly::app::ui
