/*
 * Draws a capsule track with an accent fill whose width follows a spring towards the latest
 * fraction. The given fraction feeds the accessibility text at once, while a separate shown fill
 * is what the animation changes and painting reads.
 */
#include "ui/bar.h"

#include <QPainter>

#include "present/bar.h"
#include "ui/look.h"
#include "ui/motion.h"
#include "ui/palette.h"

namespace platterly::app::ui {

Bar::Bar(double fraction, QWidget* parent)
    : QWidget(parent), fraction_(fraction), shown_(present::BarFill(fraction)) {
  setFixedHeight(6);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setAccessibleName(QStringLiteral("Progress"));
  setAccessibleDescription(present::BarAccessibleValue(fraction_));
}

void Bar::setFraction(double fraction) {
  // Compared as given: a NaN is always news, and is drawn empty.
  if (fraction == fraction_) return;
  fraction_ = fraction;
  setAccessibleDescription(present::BarAccessibleValue(fraction_));
  // Otherwise the old spring and the new one would both write the shown fill.
  if (animation_) animation_->stop();
  // Starts from what is on screen, so a change in mid-move doesn't jump: from 0.3 to 0.8, v = 0.5
  // gives 0.55.
  const double from = shown_;
  const double to = present::BarFill(fraction);
  animation_ = AnimateSpring(this, 0.5, 1.0, 0, [this, from, to](double v) {
    shown_ = from + (to - from) * v;
    update();
  });
}

void Bar::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  const double h = height();
  const QRectF track(0, 0, width(), h);
  painter.setBrush(Quaternary(palette()));
  painter.drawRoundedRect(track, h / 2, h / 2);
  const double w = present::BarFillWidth(shown_, width(), h);
  painter.setBrush(color(present::ColorRole::accent, palette()));
  // Keeps the fill inside a bar narrower than the minimum dot.
  painter.drawRoundedRect(QRectF(0, 0, std::min<double>(w, width()), h), h / 2, h / 2);
}

}  // namespace platterly::app::ui
