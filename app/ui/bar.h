// Bar: the thin progress bar of the read test, the repair screen and the
// tray panel. A capsule track 6 high with an accent fill from the leading
// edge; an empty bar still shows a 6-wide dot. A new fraction moves the fill
// with a spring (at once with reduced motion). For accessibility it is
// "Progress" with the value "42 percent" as its description.
#pragma once

#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>

namespace platterly::app::ui {

class Bar : public QWidget {
  Q_OBJECT

 public:
  explicit Bar(double fraction = 0, QWidget* parent = nullptr);

  // The fraction as given (0 empty, 1 full; values outside are clamped for
  // drawing, not for the announcement).
  double fraction() const { return fraction_; }
  void setFraction(double fraction);
  // The share of the track filled right now, 0 to 1 (behind the fraction
  // while the spring moves).
  double shownFill() const { return shown_; }

  QSize sizeHint() const override { return {120, 6}; }
  QSize minimumSizeHint() const override { return {6, 6}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  double fraction_;
  double shown_;
  QPointer<QVariantAnimation> animation_;
};

}  // namespace platterly::app::ui
