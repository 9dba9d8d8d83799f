// PlatterView: a stylised disk platter that shows a USB SMART read at a
// glance. While the read runs, two short read-head arcs sweep round the
// platter at different speeds; a ring round it fills clockwise from the top
// with the read's progress; once the read has finished, the ring turns green
// and a green check-mark badge pops up in the middle.
//
// It fills the square it is given: the platter takes the square less a
// margin of kRingMargin, in which the ring is drawn 10 outside the platter.
// The arcs follow a clock of seconds (the time since 1 January 2001 UTC by
// default) and are redrawn about 60 times a second while active; with
// reduced motion, progress and badge changes land at once.
#pragma once

#include <QPointer>
#include <QTimer>
#include <QVariantAnimation>
#include <QWidget>

#include <functional>

namespace platterly::app::ui {

class PlatterView : public QWidget {
  Q_OBJECT

 public:
  // Room round the platter for the ring (10 outside it) and its stroke.
  static constexpr int kRingMargin = 13;

  PlatterView(bool active, double progress, bool finished, QWidget* parent = nullptr);

  void setState(bool active, double progress, bool finished);
  bool active() const { return active_; }
  double progress() const { return progress_; }
  bool finished() const { return finished_; }
  // What is drawn right now: the ring's share, and the badge's scale (0 when
  // it is not shown).
  double shownRing() const { return shown_ring_; }
  double shownBadge() const { return shown_badge_; }
  // Whether the arcs are being animated (active, shown, motion allowed).
  bool ticking() const { return timer_.isActive(); }

  // The clock of the arcs, in seconds.
  void setClock(std::function<double()> clock);

  QSize sizeHint() const override { return {260 + 2 * kRingMargin, 260 + 2 * kRingMargin}; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void UpdateTimer();

  bool active_;
  double progress_;
  bool finished_;
  double shown_ring_;
  double shown_badge_;
  QPointer<QVariantAnimation> ring_animation_;
  QPointer<QVariantAnimation> badge_animation_;
  std::function<double()> clock_;
  QTimer timer_;
};

}  // namespace platterly::app::ui
