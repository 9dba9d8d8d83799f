// The app's icons, drawn with QPainter from simple shapes (no artwork is
// copied or loaded), in any colour and size. Every place that shows one
// records its id in the widget's "iconId" property.
#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>

#include "present/icons.h"

class QLabel;
class QAbstractButton;

namespace platterly::app::ui {

// The icon in a square of `size` device-independent pixels.
QPixmap IconPixmap(present::Icon icon, const QColor& color, int size, qreal device_pixel_ratio = 1);
// Shows the icon on a label of exactly that size and records its id.
void SetIcon(QLabel* label, present::Icon icon, const QColor& color, int size);
// Gives a button the icon and records its id.
void SetIcon(QAbstractButton* button, present::Icon icon, const QColor& color, int size);

}  // namespace platterly::app::ui
