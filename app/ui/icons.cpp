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

// All shapes are drawn in a 24 × 24 box, scaled to the size asked for.
QPainterPath CheckPath(double inset = 0) {
  QPainterPath p;
  p.moveTo(6.5 + inset, 12.5);
  p.lineTo(10.5, 16.5 - inset / 2);
  p.lineTo(17.5 - inset, 8 + inset / 2);
  return p;
}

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
  painter.setCompositionMode(QPainter::CompositionMode_Clear);
  painter.setBrush(Qt::NoBrush);
  painter.setPen(QPen(Qt::black, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  painter.drawPath(path);
  painter.restore();
}

void DriveBody(QPainter& painter, const QColor& color) {
  painter.setPen(QPen(color, 1.7));
  painter.setBrush(Qt::NoBrush);
  painter.drawRoundedRect(QRectF(3, 6.5, 18, 11), 2.5, 2.5);
}

void Draw(QPainter& painter, Icon icon, const QColor& color) {
  const QPen line(color, 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  switch (icon) {
    case Icon::checkCircle:
      painter.setPen(Qt::NoPen);
      painter.setBrush(color);
      painter.drawEllipse(QRectF(1.5, 1.5, 21, 21));
      CutOut(painter, CheckPath(), 2.4);
      break;
    case Icon::xCircle:
      painter.setPen(Qt::NoPen);
      painter.setBrush(color);
      painter.drawEllipse(QRectF(1.5, 1.5, 21, 21));
      CutOut(painter, CrossPath(4.2), 2.4);
      break;
    case Icon::warningTriangle: {
      QPainterPath triangle;
      triangle.moveTo(12, 2.5);
      triangle.lineTo(22.5, 20.5);
      triangle.lineTo(1.5, 20.5);
      triangle.closeSubpath();
      painter.setPen(QPen(color, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
      painter.setBrush(color);
      painter.drawPath(triangle);
      QPainterPath mark;
      mark.moveTo(12, 8.5);
      mark.lineTo(12, 13.5);
      CutOut(painter, mark, 2.4);
      QPainterPath dot;
      dot.moveTo(12, 17);
      dot.lineTo(12, 17.01);
      CutOut(painter, dot, 2.6);
      break;
    }
    case Icon::checkSeal:
      painter.setPen(Qt::NoPen);
      painter.setBrush(color);
      painter.drawPath(SealPath());
      CutOut(painter, CheckPath(), 2.4);
      break;
    case Icon::xSeal:
      painter.setPen(Qt::NoPen);
      painter.setBrush(color);
      painter.drawPath(SealPath());
      CutOut(painter, CrossPath(4), 2.4);
      break;
    case Icon::dashedCircle: {
      QPen dashed(color, 2, Qt::CustomDashLine, Qt::FlatCap);
      dashed.setDashPattern({1.6, 1.6});
      painter.setPen(dashed);
      painter.setBrush(Qt::NoBrush);
      painter.drawEllipse(QRectF(3, 3, 18, 18));
      break;
    }
    case Icon::checkmark:
      painter.setPen(QPen(color, 3.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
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
      DriveBody(painter, color);
      painter.setPen(Qt::NoPen);
      painter.setBrush(color);
      painter.drawEllipse(QPointF(17, 14), 1.2, 1.2);
      painter.drawRect(QRectF(6, 13.4, 6, 1.3));
      break;
    case Icon::internalDrive:
      DriveBody(painter, color);
      painter.setPen(QPen(color, 1.4));
      painter.drawLine(QPointF(3.8, 14), QPointF(20.2, 14));
      painter.setPen(Qt::NoPen);
      painter.setBrush(color);
      painter.drawEllipse(QPointF(17.5, 15.8), 0.9, 0.9);
      break;
    case Icon::unknownDrive: {
      DriveBody(painter, color);
      QFont font = QApplication::font();
      font.setPixelSize(10);
      font.setBold(true);
      painter.setFont(font);
      painter.setPen(color);
      painter.drawText(QRectF(3, 6.5, 18, 11), Qt::AlignCenter, QStringLiteral("?"));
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
      QPainterPath p;
      p.moveTo(2, 12);
      p.lineTo(7, 12);
      p.lineTo(9.5, 6);
      p.lineTo(13, 19);
      p.lineTo(15.5, 9);
      p.lineTo(17, 12);
      p.lineTo(22, 12);
      painter.setPen(QPen(color, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
      painter.setBrush(Qt::NoBrush);
      painter.drawPath(p);
      break;
    }
    case Icon::circle:
      painter.setPen(QPen(color, 1.8));
      painter.setBrush(Qt::NoBrush);
      painter.drawEllipse(QRectF(2.5, 2.5, 19, 19));
      break;
    case Icon::minusCircle:
      painter.setPen(QPen(color, 1.8, Qt::SolidLine, Qt::RoundCap));
      painter.setBrush(Qt::NoBrush);
      painter.drawEllipse(QRectF(2.5, 2.5, 19, 19));
      painter.drawLine(QPointF(7.5, 12), QPointF(16.5, 12));
      break;
    case Icon::xOctagon: {
      QPainterPath octagon;
      for (int k = 0; k < 8; ++k) {
        const double a = std::numbers::pi / 8 + k * std::numbers::pi / 4;
        const QPointF point(12 + 10.8 * std::cos(a), 12 + 10.8 * std::sin(a));
        if (k == 0) {
          octagon.moveTo(point);
        } else {
          octagon.lineTo(point);
        }
      }
      octagon.closeSubpath();
      painter.setPen(QPen(color, 1.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
      painter.setBrush(color);
      painter.drawPath(octagon);
      CutOut(painter, CrossPath(4), 2.4);
      break;
    }
    case Icon::infoCircle: {
      painter.setPen(QPen(color, 1.8));
      painter.setBrush(Qt::NoBrush);
      painter.drawEllipse(QRectF(2.5, 2.5, 19, 19));
      painter.setPen(QPen(color, 2.2, Qt::SolidLine, Qt::RoundCap));
      painter.drawLine(QPointF(12, 11), QPointF(12, 16.5));
      painter.drawPoint(QPointF(12, 7.6));
      break;
    }
    case Icon::pauseCircle:
      painter.setPen(QPen(color, 1.8));
      painter.setBrush(Qt::NoBrush);
      painter.drawEllipse(QRectF(2.5, 2.5, 19, 19));
      painter.setPen(QPen(color, 2.2, Qt::SolidLine, Qt::RoundCap));
      painter.drawLine(QPointF(9.8, 8.5), QPointF(9.8, 15.5));
      painter.drawLine(QPointF(14.2, 8.5), QPointF(14.2, 15.5));
      break;
    case Icon::exclamationCircle: {
      painter.setPen(Qt::NoPen);
      painter.setBrush(color);
      painter.drawEllipse(QRectF(1.5, 1.5, 21, 21));
      QPainterPath mark;
      mark.moveTo(12, 6.8);
      mark.lineTo(12, 13);
      CutOut(painter, mark, 2.4);
      QPainterPath dot;
      dot.moveTo(12, 17);
      dot.lineTo(12, 17.01);
      CutOut(painter, dot, 2.6);
      break;
    }
  }
}

}  // namespace

QPixmap IconPixmap(present::Icon icon, const QColor& color, int size, qreal dpr) {
  QPixmap pixmap(QSize(size, size) * dpr);
  pixmap.setDevicePixelRatio(dpr);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.scale(size / 24.0, size / 24.0);
  Draw(painter, icon, color);
  return pixmap;
}

void SetIcon(QLabel* label, present::Icon icon, const QColor& color, int size) {
  label->setPixmap(IconPixmap(icon, color, size, label->devicePixelRatioF()));
  label->setFixedSize(size, size);
  label->setProperty("iconId", present::IconId(icon));
}

void SetIcon(QAbstractButton* button, present::Icon icon, const QColor& color, int size) {
  button->setIcon(QIcon(IconPixmap(icon, color, size, button->devicePixelRatioF())));
  button->setIconSize(QSize(size, size));
  button->setProperty("iconId", present::IconId(icon));
}

}  // namespace platterly::app::ui
