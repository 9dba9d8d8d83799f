// The app's icons, drawn with QPainter from simple shapes (no artwork is
// copied or loaded), so that they look the same on every desktop and icon
// theme, in any colour and size. Every place that shows one records its id
// (present::IconId) in the widget's "iconId" property, which tests read.
#pragma once

#include <QColor>
#include <QIcon>
#include <QLabel>
#include <QPalette>
#include <QPixmap>

#include "present/icons.h"

class QAbstractButton;

namespace platterly::app::ui {

// The icon in a square of `size` device-independent pixels.
QPixmap IconPixmap(present::Icon icon, const QColor& color, int size, qreal device_pixel_ratio = 1);
// The icon at the usual sizes of menus, toolbars and trays.
QIcon IconSet(present::Icon icon, const QColor& color);
// Shows the icon on a label of exactly that size and records its id.
void SetIcon(QLabel* label, present::Icon icon, const QColor& color, int size);
// Gives a button the icon and records its id.
void SetIcon(QAbstractButton* button, present::Icon icon, const QColor& color, int size);

// A square tile with rounded corners behind an icon centred on it (a disk's
// kind in the sidebar, the report without SMART). The fill is asked of the
// palette each time the tile is drawn.
class IconTile : public QLabel {
 public:
  using Fill = QColor (*)(const QPalette& palette);
  IconTile(int side, double radius, Fill fill, QWidget* parent = nullptr);
  // The icon at `size`, centred; its id recorded on the tile.
  void setIcon(present::Icon icon, const QColor& color, int size);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  double radius_;
  Fill fill_;
};

}  // namespace platterly::app::ui
