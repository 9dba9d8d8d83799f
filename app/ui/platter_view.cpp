/*
 * Paints a disk platter with two turning arcs, a progress ring around it and a badge for
 * completion. setState switches the activity, labels and colours at once, but lets the ring and
 * the badge spring from what is on screen to their new targets; paintEvent draws those two from
 * the shown values. The arcs take their angle from the clock at each paint, so the timer merely
 * asks for redraws and a late frame does not slow the turning.
 */
#include "ui/platter_view.h"

#include <QDateTime>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

#include "present/usb_read.h"
#include "ui/look.h"
#include "ui/motion.h"
#include "ui/palette.h"

namespace platterly::app::ui {

using present::ColorRole;

namespace {

// Seconds since 1 January 2001, 00:00 UTC: the design's reference date.
double SecondsSinceReferenceDate() {
  constexpr qint64 kReferenceMs = 978307200000;
  // The division is done in floating point to keep the fraction: 1500 ms after the reference gives
  // 1.5.
  return static_cast<double>(QDateTime::currentMSecsSinceEpoch() - kReferenceMs) / 1000;
}

// A circle scaled about the centre of rect.
QRectF Scaled(const QRectF& rect, double scale) {
  const QSizeF size = rect.size() * scale;
  // A rect 100 wide scaled by 0.82 becomes 82 wide, 9 in from each side.
  return QRectF(rect.center() - QPointF(size.width() / 2, size.height() / 2), size);
}

}  // namespace

// The shown values start at their targets, so a platter created part-way or finished appears that
// way without animating. The timer is left stopped until showEvent.
PlatterView::PlatterView(bool active, double progress, bool finished, QWidget* parent)
    : QWidget(parent), active_(active), progress_(progress), finished_(finished),
      shown_ring_(present::PlatterRingFraction(progress)), shown_badge_(finished ? 1 : 0),
      clock_(SecondsSinceReferenceDate) {
  setObjectName(QStringLiteral("platter"));
  setAccessibleName(present::PlatterAccessibleLabel(progress_, finished_));
  // About 60 redraws a second.
  timer_.setInterval(16);
  connect(&timer_, &QTimer::timeout, this, qOverload<>(&QWidget::update));
}

void PlatterView::setClock(std::function<double()> clock) {
  clock_ = std::move(clock);
  update();
}

void PlatterView::setState(bool active, double progress, bool finished) {
  // Only a changed value starts a spring, so repeating the same progress does not restart one
  // under way. The old spring is stopped first, as both would write shown_ring_. Starting from the
  // shown value avoids a jump: interrupted at 0.3 with a new target of 0.8, the ring stands at
  // 0.55 when v is 0.5.
  if (progress != progress_) {
    if (ring_animation_) ring_animation_->stop();
    const double from = shown_ring_;
    const double to = present::PlatterRingFraction(progress);
    ring_animation_ = AnimateSpring(this, 0.6, 0.9, 0, [this, from, to](double v) {
      shown_ring_ = from + (to - from) * v;
      update();
    });
  }
  if (finished != finished_) {
    if (badge_animation_) badge_animation_->stop();
    const double from = shown_badge_;
    const double to = finished ? 1 : 0;
    badge_animation_ = AnimateSpring(this, 0.45, 0.6, 0, [this, from, to](double v) {
      shown_badge_ = from + (to - from) * v;
      update();
    });
  }
  active_ = active;
  progress_ = progress;
  finished_ = finished;
  setAccessibleName(present::PlatterAccessibleLabel(progress_, finished_));
  // Has to follow the assignment of active_, which it reads.
  UpdateTimer();
  update();
}

void PlatterView::showEvent(QShowEvent* event) {
  UpdateTimer();
  QWidget::showEvent(event);
}

void PlatterView::hideEvent(QHideEvent* event) {
  timer_.stop();
  QWidget::hideEvent(event);
}

// Visibility and the motion setting are read only when this runs. With reduced motion the arcs are
// still drawn, but they move only when something else causes a repaint.
void PlatterView::UpdateTimer() {
  // The arcs are the only moving part; a still platter costs no redraws.
  if (active_ && isVisible() && !ReduceMotion()) {
    if (!timer_.isActive()) timer_.start();
  } else {
    timer_.stop();
  }
}

void PlatterView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // A widget smaller than the two margins gets a side of 0, not a negative one.
  const double side = std::max(0, std::min(width(), height()) - 2 * kRingMargin);
  const QRectF disc((width() - side) / 2, (height() - side) / 2, side, side);
  const QColor background = PageBackground(palette());
  const QColor separator = Separator(palette());
  const QColor accent = color(ColorRole::accent, palette());
  const QColor good = color(ColorRole::healthGood, palette());

  // The disc and its hub: filled, outlined inside with a hairline.
  auto draw_disc = [&](const QRectF& r) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(background);
    painter.drawEllipse(r);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(separator, 0.5));
    // Inset by half the pen's width, so the stroke stays inside r.
    painter.drawEllipse(r.adjusted(0.25, 0.25, -0.25, -0.25));
  };
  draw_disc(disc);
  painter.setPen(QPen(Quaternary(palette()), 1));
  // The grooves come out as outlines because draw_disc leaves the brush empty. The hub is drawn
  // after them.
  for (double groove : {0.82, 0.64, 0.46}) painter.drawEllipse(Scaled(disc, groove));
  draw_disc(Scaled(disc, 0.16));

  // The heads: arcs from 0° clockwise, turned by the clock. Qt counts
  // angles counter-clockwise, hence the signs.
  if (active_) {
    // An empty clock is allowed and holds the arcs at time 0.
    const double t = clock_ ? clock_() : 0;
    auto draw_arc = [&](double scale, double trim, const QColor& c, double degrees) {
      painter.setPen(QPen(c, 3, Qt::SolidLine, Qt::RoundCap));
      painter.setBrush(Qt::NoBrush);
      const QRectF r = Scaled(disc, scale);
      // drawArc takes sixteenths of a degree: 90 degrees clockwise becomes -1440, and a trim of
      // 0.09 a span of -518, about 32 degrees.
      painter.drawArc(r, static_cast<int>(std::lround(-degrees * 16)),
                      -static_cast<int>(std::lround(trim * 360 * 16)));
    };
    draw_arc(0.82, 0.09, WithOpacity(accent, 0.55), present::OuterHeadDegrees(t));
    draw_arc(0.64, 0.07, accent, present::InnerHeadDegrees(t));
  }

  // The progress ring, 10 outside the platter, from twelve o'clock.
  if (shown_ring_ > 0) {
    // With a pen 4 wide the stroke reaches 12 beyond the disc, which the margin has to hold.
    const QRectF ring = disc.adjusted(-10, -10, 10, 10);
    painter.setPen(QPen(finished_ ? good : accent, 4, Qt::SolidLine, Qt::RoundCap));
    painter.setBrush(Qt::NoBrush);
    // 90 * 16 is twelve o'clock and the negative span runs clockwise, so 0.25 ends at three
    // o'clock. The cap keeps a value above 1 at one full turn.
    painter.drawArc(ring, 90 * 16, -static_cast<int>(std::lround(std::min(shown_ring_, 1.0) * 360 * 16)));
  }

  // The badge: a green disc of 76 with a white check mark and a soft shadow,
  // scaled and faded in.
  if (shown_badge_ > 0.001) {
    // At 0.5 the badge has a scale of 0.65 and half opacity. A value of 1.1 enlarges it to 1.07,
    // while the opacity is clamped to its valid range.
    const double scale = 0.3 + 0.7 * shown_badge_;
    const double opacity = std::clamp(shown_badge_, 0.0, 1.0);
    painter.save();
    painter.setOpacity(opacity);
    painter.translate(disc.center());
    painter.scale(scale, scale);
    // The shadow: the badge's colour at 0.35, blurred over 14, 6 down.
    painter.setPen(Qt::NoPen);
    // Seven discs with radii from 52 down to 40 lie on top of each other at 0.05 each, so the
    // shadow is densest in the middle and fades outward in steps of 2.
    for (int k = 7; k >= 1; --k) {
      painter.setBrush(WithOpacity(good, 0.35 / 7));
      painter.drawEllipse(QPointF(0, 6), 38 + 2 * k, 38 + 2 * k);
    }
    painter.setBrush(good);
    painter.drawEllipse(QPointF(0, 0), 38, 38);
    QPainterPath check;
    // Points are relative to the badge's centre, with y growing downward.
    check.moveTo(-12, 1);
    check.lineTo(-4, 9);
    check.lineTo(13, -9);
    painter.setPen(QPen(Qt::white, 6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawPath(check);
    painter.restore();
  }
}

}  // namespace platterly::app::ui
