#include "ui/palette.h"

#include <QApplication>

namespace platterly::app::ui {
namespace {

// a at weight, b at 1 - weight: an opaque dimmed text colour, so that text
// drawn over other content stays as legible as over the window.
QColor mix(const QColor& a, const QColor& b, double weight) {
  return QColor::fromRgbF(static_cast<float>(a.redF() * weight + b.redF() * (1 - weight)),
                          static_cast<float>(a.greenF() * weight + b.greenF() * (1 - weight)),
                          static_cast<float>(a.blueF() * weight + b.blueF() * (1 - weight)));
}

}  // namespace

bool isDark(const QPalette& palette) {
  return palette.color(QPalette::Window).lightnessF() < 0.5;
}

QColor color(present::ColorRole role, const QPalette& given) {
  const QPalette palette = given == QPalette() ? QApplication::palette() : given;
  const bool dark = isDark(palette);
  switch (role) {
    case present::ColorRole::healthGood:
      return dark ? QColor(0x30, 0xd1, 0x58) : QColor(0x24, 0x8a, 0x3d);
    case present::ColorRole::healthCaution:
      return dark ? QColor(0xff, 0xb3, 0x40) : QColor(0xb2, 0x6b, 0x00);
    case present::ColorRole::healthBad:
      return dark ? QColor(0xff, 0x5c, 0x55) : QColor(0xd0, 0x2c, 0x23);
    case present::ColorRole::primary:
      return palette.color(QPalette::WindowText);
    case present::ColorRole::secondary:
      return mix(palette.color(QPalette::WindowText), palette.color(QPalette::Window), 0.55);
    case present::ColorRole::tertiary:
      return mix(palette.color(QPalette::WindowText), palette.color(QPalette::Window), 0.3);
    case present::ColorRole::accent:
      return palette.color(QPalette::Highlight);
  }
  return palette.color(QPalette::WindowText);
}

}  // namespace platterly::app::ui
