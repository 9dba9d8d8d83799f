/*
 * Measures and paints a fixed-size capsule from shared padding, dot and gap constants, so the size
 * hint and the painting must change together.
 */
#include "ui/chip.h"

#include <QPainter>

#include "ui/look.h"
#include "ui/palette.h"

namespace platterly::app::ui {
namespace {

constexpr int kPadX = 10;
constexpr int kPadY = 5;
constexpr int kDot = 6;
constexpr int kGap = 6;

}  // namespace

Chip::Chip(present::Chip chip, QWidget* parent) : QWidget(parent), chip_(std::move(chip)) {
  setFont(StyleFont(TextStyle::caption));
  setAccessibleName(chip_.text);
  // Exposes the colour role as a number, so that tests can check it without comparing pixels.
  setProperty("colorRole", static_cast<int>(chip_.color));
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize Chip::sizeHint() const {
  const QFontMetrics metrics(font());
  // Text 50 wide and 14 high gives 10 + 6 + 6 + 50 + 10 = 82 by 5 + 14 + 5 = 24.
  return {kPadX + kDot + kGap + metrics.horizontalAdvance(chip_.text) + kPadX,
          kPadY + std::max(kDot, metrics.height()) + kPadY};
}

void Chip::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF r = QRectF(rect());
  painter.setPen(Qt::NoPen);
  painter.setBrush(WithOpacity(Quaternary(palette()), 0.6));
  // A radius of half the height makes the ends full half circles.
  painter.drawRoundedRect(r, r.height() / 2, r.height() / 2);
  painter.setBrush(color(chip_.color, palette()));
  painter.drawEllipse(QRectF(kPadX, (r.height() - kDot) / 2, kDot, kDot));
  painter.setPen(palette().color(QPalette::WindowText));
  // The text starts at 22, after padding, dot and gap, and its box runs to the right edge, padding
  // included.
  painter.drawText(QRectF(kPadX + kDot + kGap, 0, r.width() - kPadX - kDot - kGap, r.height()),
                   Qt::AlignVCenter | Qt::AlignLeft, chip_.text);
}

}  // namespace platterly::app::ui
