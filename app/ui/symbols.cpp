/*
 * Turns a symbol id into vector drawing and hands the result out as a pixmap, as an icon, or
 * directly on a label or button. setSymbol() stores the id on the widget, then takes a single
 * pixmap for a label or a multi-size icon for a button. Both come from symbolPixmap(), which
 * scales the painter so that Draw() can work in grid units whatever the output size. Draw() picks
 * the shape by comparing ids and does not consult symbolIds(), so a new symbol has to be added to
 * both.
 */
#include "ui/symbols.h"

#include <QAbstractButton>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace platterly::app::ui {
namespace {

// Every symbol is drawn on a 24 × 24 grid with 1.8-unit strokes.
constexpr qreal kGrid = 24;

// The width is in grid units and scales with the painter: a 48-pixel symbol is drawn at twice the
// grid, so its strokes are 3.6 wide. Round caps reach 0.9 beyond each end point, which coordinates
// near the edge of the grid have to allow for.
QPen Stroke(const QColor& color) {
  QPen pen(color, 1.8);
  pen.setCapStyle(Qt::RoundCap);
  pen.setJoinStyle(Qt::RoundJoin);
  return pen;
}

// Leaves the painter without a pen and with a filled brush, so whatever is drawn next has to set
// its own.
void Drive(QPainter& p, const QColor& color, bool internal) {
  p.setPen(Stroke(color));
  p.setBrush(Qt::NoBrush);
  if (internal) {
    // A flat drive with its two mounting screws.
    p.drawRoundedRect(QRectF(2.5, 7, 19, 10), 2.5, 2.5);
    // The dots are filled without an outline; a stroke would add 0.9 to their radius of 1.2.
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawEllipse(QPointF(6, 12), 1.2, 1.2);
    p.drawEllipse(QPointF(18, 12), 1.2, 1.2);
  } else {
    // An enclosure with its light and a line across its front.
    p.drawRoundedRect(QRectF(3, 5, 18, 14), 3, 3);
    p.drawLine(QPointF(3.5, 14), QPointF(20.5, 14));
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawEllipse(QPointF(17, 16.6), 1.1, 1.1);
  }
}

void Draw(QPainter& p, const QString& id, const QColor& color) {
  if (id == u"internaldrive") {
    Drive(p, color, true);
  } else if (id == u"externaldrive") {
    Drive(p, color, false);
  } else if (id == u"externaldrive.badge.questionmark") {
    // Shrinks the drive and moves it down and left to make room for the badge: its sides at 3 and
    // 21 land at 1.05 and 16.35. The restore brings back full grid units, in which the badge is
    // placed.
    p.save();
    p.translate(-1.5, 1.5);
    p.scale(0.85, 0.85);
    Drive(p, color, false);
    p.restore();
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawEllipse(QPointF(18.5, 5.5), 5, 5);
    QFont font;
    // The font size is in grid units too, so the question mark grows with the symbol.
    font.setPixelSize(8);
    font.setBold(true);
    p.setFont(font);
    // The mark has to stand out from the badge, which is filled with the symbol's colour: black on
    // a light one, white otherwise.
    p.setPen(QColor(color.lightnessF() > 0.6 ? Qt::black : Qt::white));
    p.drawText(QRectF(13.5, 0.5, 10, 10), Qt::AlignCenter, QStringLiteral("?"));
  } else if (id == u"exclamationmark.triangle") {
    p.setPen(Stroke(color));
    QPainterPath path;
    path.moveTo(12, 3);
    path.lineTo(22, 20.5);
    path.lineTo(2, 20.5);
    path.closeSubpath();
    p.drawPath(path);
    p.drawLine(QPointF(12, 9), QPointF(12, 14.5));
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawEllipse(QPointF(12, 17.5), 1.1, 1.1);
  } else if (id == u"xmark.octagon") {
    p.setPen(Stroke(color));
    QPolygonF octagon;
    // Starting half a step round, at 22.5°, gives the octagon a flat top and bottom; starting at
    // 0° would stand it on a corner.
    for (int i = 0; i < 8; ++i) {
      const double a = (22.5 + 45 * i) * M_PI / 180;
      octagon << QPointF(12 + 9.5 * std::cos(a), 12 + 9.5 * std::sin(a));
    }
    p.drawPolygon(octagon);
    p.drawLine(QPointF(8.5, 8.5), QPointF(15.5, 15.5));
    p.drawLine(QPointF(15.5, 8.5), QPointF(8.5, 15.5));
  } else if (id == u"waveform.path.ecg") {
    p.setPen(Stroke(color));
    const QPointF points[] = {{1.5, 12}, {6, 12},  {8, 7},    {10.5, 19},
                              {13.5, 4}, {16, 15}, {17.5, 12}, {22.5, 12}};
    p.drawPolyline(points, 8);
  } else if (id == u"arrow.clockwise") {
    p.setPen(Stroke(color));
    const QRectF circle(4.5, 4.5, 15, 15);
    // Qt counts angles in sixteenths of a degree, anticlockwise from three o'clock. The arc starts
    // at 100°, just left of the top, and the negative span runs 300° clockwise to 160°, leaving a
    // gap of 60° at the upper left.
    p.drawArc(circle, 100 * 16, -300 * 16);
    // The arrow head at the arc's start, pointing along the turn.
    QPainterPath head;
    head.moveTo(12.5, 1.5);
    head.lineTo(16, 4.6);
    head.lineTo(12.2, 7.6);
    p.drawPath(head);
  } else if (id == u"cable.connector") {
    p.setPen(Stroke(color));
    p.drawRoundedRect(QRectF(7, 7, 10, 9), 1.5, 1.5);
    p.drawLine(QPointF(10, 7), QPointF(10, 3));
    p.drawLine(QPointF(14, 7), QPointF(14, 3));
    p.drawLine(QPointF(12, 16), QPointF(12, 21.5));
  } else if (id == u"square.and.arrow.up") {
    p.setPen(Stroke(color));
    QPainterPath box;
    box.moveTo(8.5, 9.5);
    box.lineTo(5, 9.5);
    box.lineTo(5, 21);
    box.lineTo(19, 21);
    box.lineTo(19, 9.5);
    box.lineTo(15.5, 9.5);
    p.drawPath(box);
    p.drawLine(QPointF(12, 2.5), QPointF(12, 14.5));
    p.drawLine(QPointF(8.5, 6), QPointF(12, 2.5));
    p.drawLine(QPointF(15.5, 6), QPointF(12, 2.5));
  } else {
    // Unknown ids, the empty one included, end here, so a caller gets a visible mark and not an
    // empty pixmap.
    p.setPen(Stroke(color));
    p.drawEllipse(QPointF(12, 12), 8, 8);
  }
}

}  // namespace

QStringList symbolIds() {
  return {QStringLiteral("internaldrive"),          QStringLiteral("externaldrive"),
          QStringLiteral("externaldrive.badge.questionmark"),
          QStringLiteral("exclamationmark.triangle"), QStringLiteral("xmark.octagon"),
          QStringLiteral("waveform.path.ecg"),      QStringLiteral("arrow.clockwise"),
          QStringLiteral("cable.connector"),        QStringLiteral("square.and.arrow.up")};
}

QPixmap symbolPixmap(const QString& id, const QColor& color, int size, qreal devicePixelRatio) {
  // The pixmap is allocated in physical pixels, but once its ratio is set the painter works in
  // device-independent ones. That is why the scale below uses size alone: size 24 at ratio 2 gives
  // 48 × 48 pixels and a scale of 1.
  QPixmap pixmap(QSize(size, size) * devicePixelRatio);
  pixmap.setDevicePixelRatio(devicePixelRatio);
  // A new pixmap's contents are undefined, so it has to be cleared before drawing.
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.scale(size / kGrid, size / kGrid);
  Draw(p, id, color);
  return pixmap;
}

QIcon symbolIcon(const QString& id, const QColor& color) {
  QIcon icon;
  // Each size is drawn afresh from the vector shapes, so small icons are not shrunk from large
  // ones.
  for (const int size : {16, 22, 24, 32, 48, 64}) icon.addPixmap(symbolPixmap(id, color, size));
  return icon;
}

void setSymbol(QWidget* widget, const QString& id, const QColor& color, int size) {
  // Recorded before the type is looked at, so a widget that is neither label nor button still
  // carries the id but shows nothing.
  widget->setProperty("iconId", id);
  // Only the label needs the ratio, as it gets one pixmap made for its current screen; the
  // button's icon picks from its own sizes.
  const qreal dpr = widget->devicePixelRatioF();
  if (auto* label = qobject_cast<QLabel*>(widget)) {
    label->setPixmap(symbolPixmap(id, color, size, dpr));
  } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
    button->setIcon(symbolIcon(id, color));
    button->setIconSize(QSize(size, size));
  }
}

}  // namespace platterly::app::ui
