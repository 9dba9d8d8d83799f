// HealthRing: a ring whose arc, from the top clockwise, shows `progress` of
// the circle in the level's health colour, with the level's name in capitals
// and "Health" inside. It takes its size from its parent (the report screen
// gives it 132 × 132).
#pragma once

#include <QWidget>

#include "core/records.h"
#include "present/components.h"

namespace platterly::app::ui {

class HealthRing : public QWidget {
  Q_OBJECT
  Q_PROPERTY(double progress READ progress WRITE setProgress)

 public:
  HealthRing(HealthLevel level, double progress, double lineWidth, QWidget* parent = nullptr);

  HealthLevel level() const { return level_; }
  double progress() const { return progress_; }
  void setProgress(double progress);
  // What the ring draws, for tests.
  present::HealthRingLook look() const { return present::HealthRing(level_, progress_); }

  QSize sizeHint() const override { return {132, 132}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  HealthLevel level_;
  double progress_;
  double line_width_;
};

}  // namespace platterly::app::ui
