/*
 * Sets text with its digits in equal cells, by cutting it into runs of digits and runs of other
 * characters and treating the two differently. Measuring and drawing walk the same runs with the
 * same cell width, so a drawn text ends where its measured width says. When the font's digits
 * already agree, the text goes to Qt whole. The label asks LaysOut both for its size and for
 * painting, so the two stay in step.
 */
#include "ui/digits.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace platterly::app::ui {
namespace {

// Only ASCII digits count; digits of other scripts go as ordinary text.
bool IsDigit(QChar c) { return c >= u'0' && c <= u'9'; }

qreal DigitWidth(const QFontMetricsF& metrics) {
  qreal widest = 0;
  for (char16_t c = u'0'; c <= u'9'; ++c) widest = std::max(widest, metrics.horizontalAdvance(QChar(c)));
  return widest;
}

// The text cut into runs of digits and runs of everything else.
template <class Run>
void Runs(const QString& text, Run run) {
  // "11,111 h" comes out as "11", ",", "111" and " h", in that order; an empty text makes no call.
  qsizetype start = 0;
  while (start < text.size()) {
    const bool digits = IsDigit(text[start]);
    qsizetype end = start;
    while (end < text.size() && IsDigit(text[end]) == digits) ++end;
    run(QStringView(text).mid(start, end - start), digits);
    start = end;
  }
}

}  // namespace

bool DigitsDiffer(const QFontMetricsF& metrics) {
  const qreal first = metrics.horizontalAdvance(QChar(u'0'));
  for (char16_t c = u'1'; c <= u'9'; ++c) {
    // Differences up to 0.01 count as rounding, not as different widths.
    if (std::abs(metrics.horizontalAdvance(QChar(c)) - first) > 0.01) return true;
  }
  return false;
}

qreal TabularAdvance(const QFontMetricsF& metrics, const QString& text) {
  if (!DigitsDiffer(metrics)) return metrics.horizontalAdvance(text);
  const qreal digit = DigitWidth(metrics);
  qreal width = 0;
  Runs(text, [&](QStringView run, bool digits) {
    // Other runs are measured whole, so the font's kerning inside them still counts. With cells of
    // 16 and a comma of 5, "1,8" is 16 + 5 + 16 = 37 wide.
    width += digits ? digit * static_cast<qreal>(run.size()) : metrics.horizontalAdvance(run.toString());
  });
  return width;
}

QString ElidedTabular(const QFontMetricsF& metrics, const QString& text, Qt::TextElideMode mode,
                      qreal width) {
  if (mode == Qt::ElideNone || TabularAdvance(metrics, text) <= width) return text;
  if (!DigitsDiffer(metrics)) return metrics.elidedText(text, mode, width);
  const QString dots = QStringLiteral("…");
  // Keep as many characters as fit beside the dots.
  for (qsizetype kept = text.size() - 1; kept > 0; --kept) {
    QString candidate;
    switch (mode) {
      case Qt::ElideLeft: candidate = dots + text.right(kept); break;
      // With 5 characters kept, 3 stay in front and 2 behind; the front gets the odd one.
      case Qt::ElideMiddle: candidate = text.left(kept - kept / 2) + dots + text.right(kept / 2); break;
      default: candidate = text.left(kept) + dots; break;
    }
    if (TabularAdvance(metrics, candidate) <= width) return candidate;
  }
  // Not even one character fits; the dots are returned even if they are wider than the width.
  return dots;
}

void DrawTabular(QPainter& painter, const QRectF& rect, Qt::Alignment alignment, const QString& text) {
  const QFontMetricsF metrics(painter.font());
  const qreal width = TabularAdvance(metrics, text);
  qreal x = rect.left();
  if (alignment & Qt::AlignRight) x = rect.right() - width;
  if (alignment & Qt::AlignHCenter) x = rect.left() + (rect.width() - width) / 2;
  // Centred vertically unless top or bottom is asked for: in a height of 50, a font 34 high with
  // an ascent of 27 gets its baseline at 8 + 27 = 35.
  qreal baseline = rect.top() + (rect.height() - metrics.height()) / 2 + metrics.ascent();
  if (alignment & Qt::AlignTop) baseline = rect.top() + metrics.ascent();
  if (alignment & Qt::AlignBottom) baseline = rect.bottom() - metrics.descent();
  if (!DigitsDiffer(metrics)) {
    painter.drawText(QPointF(x, baseline), text);
    return;
  }
  const qreal digit = DigitWidth(metrics);
  Runs(text, [&](QStringView run, bool digits) {
    if (!digits) {
      const QString part = run.toString();
      painter.drawText(QPointF(x, baseline), part);
      x += metrics.horizontalAdvance(part);
      return;
    }
    for (QChar c : run) {
      const qreal own = metrics.horizontalAdvance(c);
      // A digit 10 wide in a cell of 16 moves 3 to the right.
      painter.drawText(QPointF(x + (digit - own) / 2, baseline), QString(c));
      x += digit;
    }
  });
}

DigitsLabel::DigitsLabel(QWidget* parent) : QLabel(parent) {
  // DrawTabular paints text() literally, so QLabel must not read markup in it either.
  setTextFormat(Qt::PlainText);
}

DigitsLabel::DigitsLabel(const QString& text, QWidget* parent) : DigitsLabel(parent) { setText(text); }

void DigitsLabel::setTabularDigits(bool tabular) {
  if (tabular == tabular_) return;
  tabular_ = tabular;
  updateGeometry();
  update();
}

bool DigitsLabel::LaysOut() const {
  // Wrapped or selected text is left to QLabel, as DrawTabular knows neither line breaks nor a
  // selection.
  return tabular_ && !wordWrap() && !hasSelectedText() && DigitsDiffer(QFontMetricsF(font()));
}

qreal DigitsLabel::textWidth(const QString& text) const {
  const QFontMetricsF metrics(font());
  return tabular_ ? TabularAdvance(metrics, text) : metrics.horizontalAdvance(text);
}

QSize DigitsLabel::sizeHint() const {
  QSize size = QLabel::sizeHint();
  if (!LaysOut()) return size;
  const QMargins m = contentsMargins();
  size.setWidth(static_cast<int>(std::ceil(textWidth(text()))) + m.left() + m.right() + 2 * margin());
  return size;
}

QSize DigitsLabel::minimumSizeHint() const {
  QSize size = QLabel::minimumSizeHint();
  if (LaysOut()) size.setWidth(sizeHint().width());
  return size;
}

void DigitsLabel::paintEvent(QPaintEvent* event) {
  if (!LaysOut()) {
    QLabel::paintEvent(event);
    return;
  }
  QPainter painter(this);
  painter.setFont(font());
  painter.setPen(palette().color(foregroundRole()));
  const QRectF rect = QRectF(contentsRect()).adjusted(margin(), margin(), -margin(), -margin());
  DrawTabular(painter, rect, alignment(), text());
}

}  // namespace platterly::app::ui
