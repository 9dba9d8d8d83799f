// Spinner: the small indeterminate progress indicator of a step that is
// under way: twelve spokes whose brightness turns round. Still (drawn at
// rest) with reduced motion, and idle while hidden.
#pragma once

#include <QTimer>
#include <QWidget>

namespace platterly::app::ui {

class Spinner : public QWidget {
  Q_OBJECT

 public:
  // side: the square it is drawn in.
  explicit Spinner(int side = 16, QWidget* parent = nullptr);

  // Whether it is turning now.
  bool turning() const { return timer_.isActive(); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  QTimer timer_;
  int step_ = 0;
};

}  // namespace platterly::app::ui
