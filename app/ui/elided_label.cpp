#include "ui/elided_label.h"

#include <QResizeEvent>
#include <QTextDocument>

namespace platterly::app::ui {

ElidedLabel::ElidedLabel(QString text, Qt::TextElideMode mode, QWidget* parent)
    : QLabel(parent), mode_(mode) {
  setTextFormat(Qt::PlainText);
  setWordWrap(false);
  setFullText(text);
}

void ElidedLabel::setFullText(const QString& text) {
  full_ = text;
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
  // goes in escaped, so that it shows as written.
  setToolTip(Qt::convertFromPlainText(tip, Qt::WhiteSpaceNoWrap));
}

QSize ElidedLabel::minimumSizeHint() const {
  const QFontMetrics metrics(font());
  return {metrics.horizontalAdvance(QStringLiteral("…")) * 3, metrics.height()};
}

QSize ElidedLabel::sizeHint() const {
  const QFontMetrics metrics(font());
  return {metrics.horizontalAdvance(full_) + 2, metrics.height()};
}

void ElidedLabel::resizeEvent(QResizeEvent* event) {
  QLabel::resizeEvent(event);
  Elide();
}

void ElidedLabel::Elide() {
  const QString shown = fontMetrics().elidedText(full_, mode_, std::max(0, contentsRect().width()));
  if (shown == text()) return;
  QLabel::setText(shown);
  if (!help_.isEmpty()) UpdateToolTip();
}

}  // namespace platterly::app::ui
