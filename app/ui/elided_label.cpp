#include "ui/elided_label.h"

#include <QResizeEvent>
#include <QTextDocument>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace platterly::app::ui {

ElidedLabel::ElidedLabel(QString text, Qt::TextElideMode mode, QWidget* parent)
    : DigitsLabel(parent), mode_(mode) {
  setTabularDigits(false);
  setWordWrap(false);
  setFullText(text);
}

void ElidedLabel::setFullText(const QString& text) { setFullText(text, QString()); }

void ElidedLabel::setFullText(const QString& text, const QString& kept) {
  full_ = text;
  kept_ = text.endsWith(kept) && kept.size() < text.size() ? kept : QString();
  setAccessibleName(full_);
  Elide();
  UpdateToolTip();
  updateGeometry();
}

void ElidedLabel::setHelp(const QString& help) {
  help_ = help;
  UpdateToolTip();
}

void ElidedLabel::UpdateToolTip() {
  QString tip = full_;
  if (!help_.isEmpty()) tip = text() == full_ ? help_ : help_ + u'\n' + full_;
  // Tool tips take rich text when it looks like markup: the device's text
  // goes in escaped, so that it shows as written. Screen readers read the
  // tooltip as the description, markup and all: they get the text itself.
  setToolTip(tip.isEmpty() ? QString() : Qt::convertFromPlainText(tip, Qt::WhiteSpaceNoWrap));
  setAccessibleDescription(tip);
}

QSize ElidedLabel::minimumSizeHint() const {
  const QFontMetrics metrics(font());
  const int dots = metrics.horizontalAdvance(QStringLiteral("…"));
  const int kept = kept_.isEmpty() ? 0 : dots + static_cast<int>(std::ceil(textWidth(kept_)));
  return {std::max(dots * 3, kept), metrics.height()};
}

QSize ElidedLabel::sizeHint() const {
  return {static_cast<int>(std::ceil(textWidth(full_))) + 2, QFontMetrics(font()).height()};
}

void ElidedLabel::resizeEvent(QResizeEvent* event) {
  DigitsLabel::resizeEvent(event);
  Elide();
}

int LineCount(const QString& text, const QFont& font, double width, QTextOption::WrapMode wrap) {
  QTextLayout layout(text, font);
  QTextOption option;
  option.setWrapMode(wrap);
  layout.setTextOption(option);
  layout.beginLayout();
  int lines = 0;
  while (true) {
    QTextLine line = layout.createLine();
    if (!line.isValid()) break;
    line.setLineWidth(width);
    ++lines;
  }
  layout.endLayout();
  return lines;
}

QString ElideToLines(const QString& text, const QFont& font, double width, int lines,
                     Qt::TextElideMode mode, QTextOption::WrapMode wrap) {
  if (width <= 0 || LineCount(text, font, width, wrap) <= lines) return text;
  const QString dots = QStringLiteral("…");
  // The text keeping `keep` of its characters: the first ones, or half from
  // each end.
  auto kept = [&](qsizetype keep) {
    if (mode == Qt::ElideMiddle) return text.left((keep + 1) / 2) + dots + text.right(keep / 2);
    return text.left(keep).trimmed() + dots;
  };
  // The most characters kept that still fit.
  qsizetype low = 0;
  qsizetype high = text.size();
  while (low < high) {
    const qsizetype keep = (low + high + 1) / 2;
    if (LineCount(kept(keep), font, width, wrap) <= lines) {
      low = keep;
    } else {
      high = keep - 1;
    }
  }
  return kept(low);
}

ElidedLabel* ElidedTitle(TextStyle style, present::ColorRole color, QFont::Weight weight) {
  auto* label = new ElidedLabel({}, Qt::ElideRight);
  label->setFont(StyleFont(style, weight));
  SetTextColor(label, color);
  return label;
}

void ElidedLabel::Elide() {
  const int width = std::max(0, contentsRect().width());
  auto cut = [this](const QString& text, int room) {
    return tabularDigits() ? ElidedTabular(QFontMetricsF(font()), text, mode_, room)
                           : fontMetrics().elidedText(text, mode_, room);
  };
  QString shown = cut(full_, width);
  if (!kept_.isEmpty() && shown != full_) {
    // The rest cut in the room the kept end leaves; "…" at least, so that
    // a cut shows.
    const int room = width - static_cast<int>(std::ceil(textWidth(kept_)));
    QString rest = cut(full_.left(full_.size() - kept_.size()), std::max(0, room));
    if (rest.isEmpty()) rest = QStringLiteral("…");
    shown = rest + kept_;
  }
  if (shown == text()) return;
  QLabel::setText(shown);
  if (!help_.isEmpty()) UpdateToolTip();
}

}  // namespace platterly::app::ui
