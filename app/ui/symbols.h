// The app's symbols, drawn here with QPainter so that they look the same on
// every desktop and icon theme. Each has the id the design names it by
// ("internaldrive", "exclamationmark.triangle", …); widgets that show one
// keep its id in their "iconId" property, which tests read.
#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>

class QWidget;

namespace platterly::app::ui {

// The ids this file draws.
QStringList symbolIds();

// The symbol in a square of size × size device-independent pixels, in the
// colour, for the device pixel ratio. An unknown id draws a circle.
QPixmap symbolPixmap(const QString& id, const QColor& color, int size, qreal devicePixelRatio = 1);
// The symbol as an icon at the usual sizes.
QIcon symbolIcon(const QString& id, const QColor& color);

// Sets the symbol of a label or a tool button and records its id.
void setSymbol(QWidget* widget, const QString& id, const QColor& color, int size);

}  // namespace platterly::app::ui
