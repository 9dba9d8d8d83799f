/*
 * Draws the icons as vector shapes and hands them out as pixmaps. IconPixmap is the common path:
 * it prepares a transparent pixmap, scales the painter so that the 24-unit box fills it, and lets
 * Draw pick the shapes. The label, button and tile setters build on it and record the icon's id on
 * their widget. Marks inside filled shapes are holes, not a second colour, so the background shows
 * through; the shape therefore has to be painted before its mark is cut.
 */
#include "ui/icons.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>

#include <cmath>
#include <numbers>

namespace platterly::app::ui {
namespace {

using present::Icon;

// All shapes are drawn in a 24 × 24 box, scaled to the size asked for; lines
// are 1.8 wide with round ends unless a shape needs another.
QPainterPath CheckPath(double inset = 0) {
  // A positive inset pulls the ends inwards and makes the tick smaller; a negative one enlarges
  // it. With -1.5 the left end moves from x 6.5 to 5, the right end from 17.5 to 19, and the low
  // point from y 16.5 to 17.25.
  QPainterPath p;
  p.moveTo(6.5 + inset, 12.5);
  p.lineTo(10.5, 16.5 - inset / 2);
  p.lineTo(17.5 - inset, 8 + inset / 2);
  return p;
}

// The half-width r is measured from the centre: 4.2 makes both strokes run from 7.8 to 16.2. They
// are separate subpaths, so no line joins them.
QPainterPath CrossPath(double r) {
  QPainterPath p;
  p.moveTo(12 - r, 12 - r);
  p.lineTo(12 + r, 12 + r);
  p.moveTo(12 + r, 12 - r);
  p.lineTo(12 - r, 12 + r);
  return p;
}

// A rosette: a circle with twelve soft bumps.
QPainterPath SealPath() {
  QPainterPath p;
  constexpr int kSteps = 240;
  for (int i = 0; i <= kSteps; ++i) {
    const double a = 2 * std::numbers::pi * i / kSteps;
    // The radius swings between 9.3 and 11.1, which keeps the seal inside the box. With 240 steps
    // there are 20 short lines to a bump, enough to look round.
    const double r = 10.2 + 0.9 * std::cos(12 * a);
    const QPointF point(12 + r * std::cos(a), 12 + r * std::sin(a));
    if (i == 0) {
      p.moveTo(point);
    } else {
      p.lineTo(point);
    }
  }
  p.closeSubpath();
  return p;
}

// Cuts a stroked shape out of what was drawn before it.
void CutOut(QPainter& painter, const QPainterPath& path, double width) {
  painter.save();
  // Clear makes the covered pixels transparent whatever the pen's colour, so black is as good as
  // any other. It needs a target with an alpha channel. The restore afterwards matters: later
  // drawing in this mode would erase instead of paint.
  painter.setCompositionMode(QPainter::CompositionMode_Clear);
  painter.setBrush(Qt::NoBrush);
  painter.setPen(QPen(Qt::black, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  painter.drawPath(path);
  painter.restore();
}

QPen Stroke(const QColor& color, double width = 1.8) {
  return QPen(color, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

// A drive in an enclosure: its light and a line across its front.
void ExternalDrive(QPainter& painter, const QColor& color) {
  painter.setPen(Stroke(color));
  painter.setBrush(Qt::NoBrush);
  painter.drawRoundedRect(QRectF(3, 5, 18, 14), 3, 3);
  painter.drawLine(QPointF(3.5, 14), QPointF(20.5, 14));
  painter.setPen(Qt::NoPen);
  painter.setBrush(color);
  painter.drawEllipse(QPointF(17, 16.6), 1.1, 1.1);
}

// The enclosure a little smaller, with a filled badge at its top right
// corner, set apart from the drive by a clear ring. Returns the badge's
// centre; the badge's mark is cut out of it by the caller.
QPointF BadgedDrive(QPainter& painter, const QColor& color) {
  painter.save();
  // A point x ends up at 0.85x - 1.5, so the body from 3 to 21 now spans 1.05 to 16.35. That frees
  // the top right corner. The line width shrinks by the same factor.
  painter.translate(-1.5, 1.5);
  painter.scale(0.85, 0.85);
  ExternalDrive(painter, color);
  painter.restore();
  const QPointF centre(18.5, 5.5);
  painter.save();
  // The order counts: the drive first, then this hole of radius 6.4, then the badge of radius 5.
  // What remains between them is a clear ring 1.4 wide.
  painter.setCompositionMode(QPainter::CompositionMode_Clear);
  painter.setPen(Qt::NoPen);
  painter.setBrush(Qt::black);
  painter.drawEllipse(centre, 6.4, 6.4);
  painter.restore();
  painter.setPen(Qt::NoPen);
  painter.setBrush(color);
  painter.drawEllipse(centre, 5, 5);
  return centre;
}

// A shape filled with the colour, for a mark to be cut out of.
void Filled(QPainter& painter, const QPainterPath& shape, const QColor& color) {
  painter.setPen(Qt::NoPen);
  painter.setBrush(color);
  painter.drawPath(shape);
}

// The filled disc behind the circled marks.
void Disc(QPainter& painter, const QColor& color) {
  painter.setPen(Qt::NoPen);
  painter.setBrush(color);
  painter.drawEllipse(QRectF(1.5, 1.5, 21, 21));
}

// The thin ring around the outlined circle icons.
void Ring(QPainter& painter, const QColor& color) {
  painter.setPen(QPen(color, 1.8));
  painter.setBrush(Qt::NoBrush);
  painter.drawEllipse(QRectF(2.5, 2.5, 19, 19));
}

// An exclamation mark cut out of a filled shape: a stroke from top down to
// bottom and a dot below it.
void CutOutExclamation(QPainter& painter, double top, double bottom) {
  // The stroke's round end reaches 1.2 below bottom, and the dot begins at 15.7. A bottom of 13.5
  // thus leaves a gap of 1; a much larger value would merge the two.
  QPainterPath mark;
  mark.moveTo(12, top);
  mark.lineTo(12, bottom);
  CutOut(painter, mark, 2.4);
  QPainterPath dot;
  dot.moveTo(12, 17);
  // The line is 0.01 long so that there is something to stroke; its round ends make it a dot 2.6
  // across.
  dot.lineTo(12, 17.01);
  CutOut(painter, dot, 2.6);
}

// A regular octagon about the centre with a flat top, its corners radius
// away from the centre.
QPolygonF Octagon(double radius) {
  QPolygonF octagon;
  for (int k = 0; k < 8; ++k) {
    // Starting at 22.5 degrees puts the corners on both sides of the axes, which makes the top and
    // the sides flat. The flat sides are nearer than the corners: for radius 10.8 they lie about
    // 9.98 from the centre.
    const double a = std::numbers::pi / 8 + k * std::numbers::pi / 4;
    octagon << QPointF(12 + radius * std::cos(a), 12 + radius * std::sin(a));
  }
  return octagon;
}

// Expects a painter scaled to the 24-unit box on a transparent background. The pen and brush are
// left changed, so a case must set what it relies on. There is no default branch: an icon without
// a case would come out empty, and compilers that check switches over enums can point it out.
void Draw(QPainter& painter, Icon icon, const QColor& color) {
  const QPen line(color, 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  switch (icon) {
    case Icon::checkCircle:
      Disc(painter, color);
      CutOut(painter, CheckPath(), 2.4);
      break;
    case Icon::xCircle:
      Disc(painter, color);
      CutOut(painter, CrossPath(4.2), 2.4);
      break;
    case Icon::warningTriangle: {
      QPainterPath triangle;
      triangle.moveTo(12, 2.5);
      triangle.lineTo(22.5, 20.5);
      triangle.lineTo(1.5, 20.5);
      triangle.closeSubpath();
      // The outline in the fill's colour rounds the corners and adds 1 unit on each side, so the
      // shape reaches beyond its path.
      painter.setPen(QPen(color, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
      painter.setBrush(color);
      painter.drawPath(triangle);
      CutOutExclamation(painter, 8.5, 13.5);
      break;
    }
    case Icon::checkSeal:
      Filled(painter, SealPath(), color);
      CutOut(painter, CheckPath(), 2.4);
      break;
    case Icon::xSeal:
      Filled(painter, SealPath(), color);
      CutOut(painter, CrossPath(4), 2.4);
      break;
    case Icon::dashedCircle: {
      QPen dashed(color, 2, Qt::CustomDashLine, Qt::FlatCap);
      // Dash lengths count in pen widths: 1.6 × 2 gives dashes and gaps of 3.2 units. Round ends
      // would add 1 at both ends of a dash and narrow the gaps to 1.2, hence the flat cap.
      dashed.setDashPattern({1.6, 1.6});
      painter.setPen(dashed);
      painter.setBrush(Qt::NoBrush);
      painter.drawEllipse(QRectF(3, 3, 18, 18));
      break;
    }
    case Icon::checkmark:
      painter.setPen(QPen(color, 3.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
      // The negative inset makes the tick larger, as it stands alone without a disc. It is not
      // filled because a new painter has no brush.
      painter.drawPath(CheckPath(-1.5));
      break;
    case Icon::minus:
      painter.setPen(QPen(color, 3.2, Qt::SolidLine, Qt::RoundCap));
      painter.drawLine(QPointF(5, 12), QPointF(19, 12));
      break;
    case Icon::chevron: {
      QPainterPath p;
      p.moveTo(9, 5);
      p.lineTo(16, 12);
      p.lineTo(9, 19);
      painter.setPen(QPen(color, 2.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
      painter.drawPath(p);
      break;
    }
    case Icon::externalDrive:
      ExternalDrive(painter, color);
      break;
    case Icon::internalDrive:
      painter.setPen(QPen(color, 1.7));
      painter.setBrush(Qt::NoBrush);
      painter.drawRoundedRect(QRectF(3, 6.5, 18, 11), 2.5, 2.5);
      painter.setPen(QPen(color, 1.4));
      painter.drawLine(QPointF(3.8, 14), QPointF(20.2, 14));
      painter.setPen(Qt::NoPen);
      painter.setBrush(color);
      painter.drawEllipse(QPointF(17.5, 15.8), 0.9, 0.9);
      break;
    case Icon::unknownDrive: {
      const QPointF badge = BadgedDrive(painter, color);
      QFont font = QApplication::font();
      // The size is in units of the 24-unit box and grows with the icon: drawn at 48, the question
      // mark is 16 pixels high in font size.
      font.setPixelSize(8);
      font.setBold(true);
      painter.save();
      painter.setCompositionMode(QPainter::CompositionMode_Clear);
      painter.setFont(font);
      painter.setPen(Qt::black);
      // The text box is the square around the badge's disc, so centring in it centres the mark on
      // the badge.
      painter.drawText(QRectF(badge.x() - 5, badge.y() - 5, 10, 10), Qt::AlignCenter,
                       QStringLiteral("?"));
      painter.restore();
      break;
    }
    case Icon::cable: {
      painter.setPen(line);
      painter.setBrush(Qt::NoBrush);
      painter.drawRoundedRect(QRectF(7, 7, 10, 8), 1.5, 1.5);
      painter.drawLine(QPointF(10, 3), QPointF(10, 7));
      painter.drawLine(QPointF(14, 3), QPointF(14, 7));
      QPainterPath cord;
      cord.moveTo(12, 15);
      cord.cubicTo(12, 19, 8, 18, 8, 22);
      painter.drawPath(cord);
      break;
    }
    case Icon::waveform: {
      painter.setPen(Stroke(color));
      const QPointF points[] = {{1.5, 12}, {6, 12},  {8, 7},     {10.5, 19},
                                {13.5, 4}, {16, 15}, {17.5, 12}, {22.5, 12}};
      // The count has to match the array above when points are added or removed.
      painter.drawPolyline(points, 8);
      break;
    }
    case Icon::circle:
      Ring(painter, color);
      break;
    case Icon::minusCircle:
      painter.setPen(QPen(color, 1.8, Qt::SolidLine, Qt::RoundCap));
      painter.setBrush(Qt::NoBrush);
      painter.drawEllipse(QRectF(2.5, 2.5, 19, 19));
      painter.drawLine(QPointF(7.5, 12), QPointF(16.5, 12));
      break;
    case Icon::xOctagon: {
      QPainterPath octagon;
      octagon.addPolygon(Octagon(10.8));
      // Adding a polygon to a path leaves it open; without closing it the outline would miss one
      // side.
      octagon.closeSubpath();
      painter.setPen(QPen(color, 1.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
      painter.setBrush(color);
      painter.drawPath(octagon);
      CutOut(painter, CrossPath(4), 2.4);
      break;
    }
    case Icon::infoCircle:
      Ring(painter, color);
      painter.setPen(QPen(color, 2.2, Qt::SolidLine, Qt::RoundCap));
      painter.drawLine(QPointF(12, 11), QPointF(12, 16.5));
      // With a round cap a point is drawn as a dot as wide as the pen, here 2.2.
      painter.drawPoint(QPointF(12, 7.6));
      break;
    case Icon::pauseCircle:
      Ring(painter, color);
      painter.setPen(QPen(color, 2.2, Qt::SolidLine, Qt::RoundCap));
      painter.drawLine(QPointF(9.8, 8.5), QPointF(9.8, 15.5));
      painter.drawLine(QPointF(14.2, 8.5), QPointF(14.2, 15.5));
      break;
    case Icon::exclamationCircle:
      Disc(painter, color);
      CutOutExclamation(painter, 6.8, 13);
      break;
    case Icon::warningOutline: {
      QPainterPath triangle;
      triangle.moveTo(12, 3);
      triangle.lineTo(22, 20.5);
      triangle.lineTo(2, 20.5);
      triangle.closeSubpath();
      painter.setPen(QPen(color, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
      painter.setBrush(Qt::NoBrush);
      painter.drawPath(triangle);
      painter.setPen(QPen(color, 2, Qt::SolidLine, Qt::RoundCap));
      painter.drawLine(QPointF(12, 9), QPointF(12, 14));
      painter.setPen(QPen(color, 2.4, Qt::SolidLine, Qt::RoundCap));
      painter.drawPoint(QPointF(12, 17.3));
      break;
    }
    case Icon::driveCheck: {
      const QPointF badge = BadgedDrive(painter, color);
      QPainterPath check;
      // The tick is placed relative to the badge's centre, so it follows if BadgedDrive moves the
      // badge.
      check.moveTo(badge + QPointF(-2.4, 0.2));
      check.lineTo(badge + QPointF(-0.6, 2));
      check.lineTo(badge + QPointF(2.4, -1.6));
      CutOut(painter, check, 1.8);
      break;
    }
    case Icon::retryCircle: {
      Ring(painter, color);
      // Three quarters of a ring and the arrow head at its end.
      painter.setPen(QPen(color, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
      // Qt counts arc angles in sixteenths of a degree, from three o'clock, and negative spans run
      // clockwise. This one goes from the top through right and bottom to the left, leaving the
      // top left quarter open. The arrow head sits at the top end.
      painter.drawArc(QRectF(7, 7, 10, 10), 90 * 16, -270 * 16);
      QPainterPath head;
      head.moveTo(10.2, 4.8);
      head.lineTo(12.4, 7);
      head.lineTo(10.2, 9.2);
      painter.drawPath(head);
      break;
    }
    case Icon::lockShield: {
      painter.setPen(Stroke(color, 1.1));
      painter.setBrush(Qt::NoBrush);
      QPainterPath shield;
      shield.moveTo(12, 2.5);
      shield.cubicTo(15, 4.2, 17.5, 4.8, 20, 4.8);
      shield.cubicTo(20, 13, 17.5, 18.5, 12, 21.5);
      // The left half mirrors the right one about x 12: 17.5 becomes 6.5 and 20 becomes 4. Change
      // both halves together to keep the shield even.
      shield.cubicTo(6.5, 18.5, 4, 13, 4, 4.8);
      shield.cubicTo(6.5, 4.8, 9, 4.2, 12, 2.5);
      painter.drawPath(shield);
      painter.drawRoundedRect(QRectF(9, 11, 6, 5), 0.8, 0.8);
      QPainterPath shackle;
      shackle.moveTo(10.2, 11);
      shackle.lineTo(10.2, 9.6);
      // The arc starts at (10.2, 9.6), exactly where the line before it ended, and runs over the
      // top to (13.8, 9.6). A different start would add a visible joining line.
      shackle.arcTo(QRectF(10.2, 7.8, 3.6, 3.6), 180, -180);
      shackle.lineTo(13.8, 11);
      painter.drawPath(shackle);
      break;
    }
    case Icon::xOctagonOutline: {
      painter.setPen(Stroke(color));
      painter.setBrush(Qt::NoBrush);
      // Unlike a path, drawPolygon closes the shape by itself.
      painter.drawPolygon(Octagon(9.5));
      painter.drawPath(CrossPath(3.5));
      break;
    }
    case Icon::refresh: {
      painter.setPen(Stroke(color));
      painter.setBrush(Qt::NoBrush);
      // The arc runs clockwise from 100 degrees for 300, ending at 160, so the gap of 60 degrees
      // is at the upper left.
      painter.drawArc(QRectF(4.5, 4.5, 15, 15), 100 * 16, -300 * 16);
      // The arrow head at the arc's start, pointing along the turn.
      QPainterPath head;
      head.moveTo(12.5, 1.5);
      head.lineTo(16, 4.6);
      head.lineTo(12.2, 7.6);
      painter.drawPath(head);
      break;
    }
    case Icon::share: {
      painter.setPen(Stroke(color));
      painter.setBrush(Qt::NoBrush);
      QPainterPath box;
      // The box stays open between 8.5 and 15.5 at the top, where the arrow passes through.
      box.moveTo(8.5, 9.5);
      box.lineTo(5, 9.5);
      box.lineTo(5, 21);
      box.lineTo(19, 21);
      box.lineTo(19, 9.5);
      box.lineTo(15.5, 9.5);
      painter.drawPath(box);
      painter.drawLine(QPointF(12, 2.5), QPointF(12, 14.5));
      painter.drawLine(QPointF(8.5, 6), QPointF(12, 2.5));
      painter.drawLine(QPointF(15.5, 6), QPointF(12, 2.5));
      break;
    }
  }
}

}  // namespace

QPixmap IconPixmap(present::Icon icon, const QColor& color, int size, qreal dpr) {
  // The pixmap is sized in real pixels: 24 at a ratio of 2 gives 48 × 48. Once the ratio is set,
  // the painter works in device-independent units again, so the scale below needs just the size.
  QPixmap pixmap(QSize(size, size) * dpr);
  pixmap.setDevicePixelRatio(dpr);
  // A new pixmap's contents are undefined, and the transparent fill also gives it the alpha
  // channel that cutting out depends on.
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.scale(size / 24.0, size / 24.0);
  Draw(painter, icon, color);
  return pixmap;
}

QIcon IconSet(present::Icon icon, const QColor& color) {
  QIcon set;
  // QIcon shrinks a pixmap to the size asked for but does not enlarge one, so the large sizes
  // serve big icons and dense screens.
  for (const int size : {16, 22, 24, 32, 48, 64}) set.addPixmap(IconPixmap(icon, color, size));
  return set;
}

void SetIcon(QLabel* label, present::Icon icon, const QColor& color, int size) {
  // The pixmap is made for the label's pixel ratio at the moment of the call. The fixed size that
  // follows makes the label's height valid at once, before any layout has run.
  label->setPixmap(IconPixmap(icon, color, size, label->devicePixelRatioF()));
  label->setFixedSize(size, size);
  label->setProperty("iconId", present::IconId(icon));
}

void SetIcon(QAbstractButton* button, present::Icon icon, const QColor& color, int size) {
  // A button gets the whole set, from which QIcon picks by icon size and screen, where a label
  // gets one exact pixmap.
  button->setIcon(IconSet(icon, color));
  button->setIconSize(QSize(size, size));
  button->setProperty("iconId", present::IconId(icon));
}

// The side is fixed here and setIcon leaves it alone, so a tile of 32 with an icon of 19 stays 32,
// the icon centred in it.
IconTile::IconTile(int side, double radius, Fill fill, QWidget* parent)
    : QLabel(parent), radius_(radius), fill_(fill) {
  setFixedSize(side, side);
  setAlignment(Qt::AlignCenter);
}

void IconTile::setIcon(present::Icon icon, const QColor& color, int size) {
  setPixmap(IconPixmap(icon, color, size, devicePixelRatioF()));
  setProperty("iconId", present::IconId(icon));
}

void IconTile::paintEvent(QPaintEvent* event) {
  {
    // This painter lives in a block of its own because a widget takes one active painter at a
    // time, and QLabel opens its own below. The background goes first so that the icon lands on
    // top.
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    // The fill is a function of the palette called at each paint, so the tile follows a palette
    // change.
    painter.setBrush(fill_(palette()));
    painter.drawRoundedRect(QRectF(rect()), radius_, radius_);
  }
  QLabel::paintEvent(event);
}

}  // namespace platterly::app::ui
