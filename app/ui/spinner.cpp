/*
 * Draws a ring of spokes and turns it by advancing a step counter on a timer and repainting. The
 * timer runs only between show and hide events, so a hidden spinner costs nothing.
 */
#include "ui/spinner.h"

#include <QPainter>

#include <cmath>
#include <numbers>

#include "ui/look.h"
#include "ui/motion.h"
#include "ui/palette.h"

namespace platterly::app::ui {

namespace {
constexpr int kSpokes = 12;
}

Spinner::Spinner(int side, QWidget* parent) : QWidget(parent) {
  setFixedSize(side, side);
  setObjectName(QStringLiteral("spinner"));
  setAccessibleName(QStringLiteral("In progress"));
  // Integer division gives 83 ms a step, so a full turn takes 996 ms.
  timer_.setInterval(1000 / kSpokes);
  connect(&timer_, &QTimer::timeout, this, [this] {
    step_ = (step_ + 1) % kSpokes;
    update();
  });
}

void Spinner::showEvent(QShowEvent* event) {
  // The setting is read on each show; a change made while the spinner is visible takes effect the
  // next time it is shown.
  if (!ReduceMotion()) timer_.start();
  QWidget::showEvent(event);
}

void Spinner::hideEvent(QHideEvent* event) {
  timer_.stop();
  QWidget::hideEvent(event);
}

void Spinner::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const double side = std::min(width(), height());
  const QPointF centre(width() / 2.0, height() / 2.0);
  const double outer = side / 2 - 0.5;
  const double inner = outer * 0.45;
  const QColor base = color(present::ColorRole::secondary, palette());
  for (int k = 0; k < kSpokes; ++k) {
    // The spoke at the head is the darkest; those behind it fade.
    const int age = (step_ - k + kSpokes) % kSpokes;
    // Starts at twelve o'clock and goes clockwise, as y grows downwards: spoke 3 points right.
    const double a = 2 * std::numbers::pi * k / kSpokes - std::numbers::pi / 2;
    // Opacity falls from 1.0 at age 0 to 0.3125 at age 11.
    painter.setPen(QPen(WithOpacity(base, 1.0 - 0.75 * age / kSpokes), std::max(1.5, side / 9),
                        Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(centre + QPointF(inner * std::cos(a), inner * std::sin(a)),
                     centre + QPointF(outer * std::cos(a), outer * std::sin(a)));
  }
}

}  // namespace platterly::app::ui
