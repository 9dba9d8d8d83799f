#include "ui/health_ring.h"

#include <QPainter>

#include "ui/look.h"
#include "ui/palette.h"

namespace platterly::app::ui {

HealthRing::HealthRing(HealthLevel level, double progress, double lineWidth, QWidget* parent)
    : QWidget(parent), level_(level), progress_(progress), line_width_(lineWidth) {
  setAccessibleName(look().accessibleName);
}

void HealthRing::setProgress(double progress) {
  if (progress == progress_) return;
  progress_ = progress;
  update();
}

void HealthRing::paintEvent(QPaintEvent*) {
  const present::HealthRingLook l = look();
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const double side = std::min(width(), height());
  const QRectF box((width() - side) / 2, (height() - side) / 2, side, side);
  // The stroke is centred on the circle: inset by half the line so that the
  // ring fits the frame.
  const QRectF circle = box.adjusted(line_width_ / 2, line_width_ / 2, -line_width_ / 2,
                                     -line_width_ / 2);
  QPen track(Quaternary(palette()), line_width_, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
  track.setMiterLimit(10);
  painter.setPen(track);
  painter.setBrush(Qt::NoBrush);
  painter.drawEllipse(circle);

  const QColor tint = color(l.color, palette());
  if (l.arcFraction > 0) {
    painter.setPen(QPen(tint, line_width_, Qt::SolidLine, Qt::RoundCap));
    // Qt counts angles in 1/16 degree, counter-clockwise from three o'clock:
    // start at twelve and run clockwise.
    painter.drawArc(circle, 90 * 16, -static_cast<int>(std::lround(l.arcFraction * 360 * 16)));
  }

  // 21 pixels, smaller when the level's name would not fit inside the ring
  // (fonts here are wider than the design's rounded system font).
  QFont caption_font = SizedFont(21, QFont::Bold);
  const double room = (side - 2 * line_width_) * 0.84;
  const double wide = QFontMetricsF(caption_font).horizontalAdvance(l.caption);
  if (wide > room && room > 0) caption_font.setPixelSize(std::max(8, static_cast<int>(21 * room / wide)));
  const QFont health_font = StyleFont(TextStyle::caption);
  const QFontMetricsF caption_metrics(caption_font);
  const QFontMetricsF health_metrics(health_font);
  const double total = caption_metrics.height() + 2 + health_metrics.height();
  double y = box.center().y() - total / 2;
  painter.setFont(caption_font);
  painter.setPen(tint);
  painter.drawText(QRectF(box.left(), y, box.width(), caption_metrics.height()), Qt::AlignCenter,
                   l.caption);
  y += caption_metrics.height() + 2;
  painter.setFont(health_font);
  painter.setPen(color(present::ColorRole::secondary, palette()));
  painter.drawText(QRectF(box.left(), y, box.width(), health_metrics.height()), Qt::AlignCenter,
                   QStringLiteral("Health"));
}

}  // namespace platterly::app::ui
