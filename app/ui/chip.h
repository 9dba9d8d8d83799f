// Chip: a coloured capsule label — a dot of the chip's colour, then its text
// in the caption style, on a faint capsule.
#pragma once

#include <QWidget>

#include "present/components.h"

namespace platterly::app::ui {

class Chip : public QWidget {
  Q_OBJECT

 public:
  explicit Chip(present::Chip chip, QWidget* parent = nullptr);

  const present::Chip& chip() const { return chip_; }
  QString text() const { return chip_.text; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  present::Chip chip_;
};

}  // namespace platterly::app::ui
