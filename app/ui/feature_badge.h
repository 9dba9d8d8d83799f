// FeatureBadge: a drive feature on a faint capsule — a check mark when it is
// switched on, a dash when off, no icon when unknown — with its state as the
// tooltip.
#pragma once

#include <QWidget>

#include "core/records.h"
#include "present/components.h"

namespace platterly::app::ui {

class FeatureBadge : public QWidget {
  Q_OBJECT

 public:
  explicit FeatureBadge(const Report::Drive::Feature& feature, QWidget* parent = nullptr);

  const present::FeatureBadgeLook& look() const { return look_; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  present::FeatureBadgeLook look_;
};

}  // namespace platterly::app::ui
