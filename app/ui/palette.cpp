#include "ui/palette.h"

#include <QApplication>

#include <algorithm>
#include <cmath>

namespace platterly::app::ui {
namespace {

// a at weight, b at 1 - weight: an opaque dimmed text colour, so that text
// drawn over other content stays as legible as over the window.
QColor mix(const QColor& a, const QColor& b, double weight) {
  return QColor::fromRgbF(static_cast<float>(a.redF() * weight + b.redF() * (1 - weight)),
                          static_cast<float>(a.greenF() * weight + b.greenF() * (1 - weight)),
                          static_cast<float>(a.blueF() * weight + b.blueF() * (1 - weight)));
}

double RelativeLuminance(const QColor& c) {
  auto channel = [](float v) {
    return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
  };
  const QColor rgb = c.toRgb();
  return 0.2126 * channel(rgb.redF()) + 0.7152 * channel(rgb.greenF()) +
         0.0722 * channel(rgb.blueF());
}

}  // namespace

bool isDark(const QPalette& palette) {
  return palette.color(QPalette::Window).lightnessF() < 0.5;
}

double Contrast(const QColor& a, const QColor& b) {
  const double la = RelativeLuminance(a);
  const double lb = RelativeLuminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor Legible(const QColor& color, const QColor& background, double ratio) {
  if (Contrast(color, background) >= ratio) return color;
  // Toward black on a light background, toward white on a dark one, in
  // small steps, so that the colour keeps as much of its hue as it can.
  const QColor end = RelativeLuminance(background) > 0.18 ? QColor(Qt::black) : QColor(Qt::white);
  QColor moved = color;
  for (int step = 1; step <= 50; ++step) {
    moved = mix(end, color, step / 50.0);
    moved.setAlphaF(color.alphaF());
    if (Contrast(moved, background) >= ratio) break;
  }
  return moved;
}

QColor Blend(const QColor& over, const QColor& under) {
  const double a = over.alphaF();
  return QColor::fromRgbF(static_cast<float>(over.redF() * a + under.redF() * (1 - a)),
                          static_cast<float>(over.greenF() * a + under.greenF() * (1 - a)),
                          static_cast<float>(over.blueF() * a + under.blueF() * (1 - a)));
}

QPalette LegiblePalette(QPalette palette) {
  for (const auto group : {QPalette::Active, QPalette::Inactive}) {
    palette.setColor(group, QPalette::Highlight,
                     Legible(palette.color(group, QPalette::Highlight),
                             palette.color(group, QPalette::HighlightedText)));
    // A field's hint says what to type: it reads like the secondary text.
    const QColor base = palette.color(group, QPalette::Base);
    palette.setColor(group, QPalette::PlaceholderText,
                     Legible(Blend(palette.color(group, QPalette::PlaceholderText), base), base));
  }
  return palette;
}

QColor color(present::ColorRole role, const QPalette& given) {
  const QPalette palette = given == QPalette() ? QApplication::palette() : given;
  const bool dark = isDark(palette);
  const QColor window = palette.color(QPalette::Window);
  const QColor base = palette.color(QPalette::Base);
  // Text in the colour reads on the window and on the pages of base colour,
  // with a little to spare for the faint fills cards and rows lay under it.
  auto readable = [&](const QColor& c) { return Legible(Legible(c, window, 4.7), base, 4.7); };
  switch (role) {
    case present::ColorRole::healthGood:
      return readable(dark ? QColor(0x30, 0xd1, 0x58) : QColor(0x24, 0x8a, 0x3d));
    case present::ColorRole::healthCaution:
      return readable(dark ? QColor(0xff, 0xb3, 0x40) : QColor(0xb2, 0x6b, 0x00));
    case present::ColorRole::healthBad:
      return readable(dark ? QColor(0xff, 0x5c, 0x55) : QColor(0xd0, 0x2c, 0x23));
    case present::ColorRole::primary:
      return palette.color(QPalette::WindowText);
    case present::ColorRole::secondary:
      return readable(mix(palette.color(QPalette::WindowText), window, 0.55));
    case present::ColorRole::tertiary:
      // Lines and symbols only: no text is drawn in it.
      return mix(palette.color(QPalette::WindowText), window, 0.3);
    case present::ColorRole::accent:
      return palette.color(QPalette::Highlight);
  }
  return palette.color(QPalette::WindowText);
}

}  // namespace platterly::app::ui
