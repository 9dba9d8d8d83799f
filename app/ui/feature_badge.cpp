/*
 * Paints a name and an optional icon on a capsule, all from one look computed at construction and
 * not changed afterwards. The size hint and the painting use the same paddings, icon size and gap,
 * so a change to one must be made in the other; the fixed size policy holds the widget to that
 * hint.
 */
#include "ui/feature_badge.h"

#include <QPainter>

#include "ui/icons.h"
#include "ui/look.h"
#include "ui/palette.h"

namespace platterly::app::ui {
namespace {

constexpr int kPadX = 8;
constexpr int kPadY = 3;
constexpr int kIcon = 9;
constexpr int kGap = 4;

}  // namespace

FeatureBadge::FeatureBadge(const Report::Drive::Feature& feature, QWidget* parent)
    : QWidget(parent), look_(present::FeatureBadge(feature)) {
  setFont(StyleFont(TextStyle::caption, QFont::Medium));
  setToolTip(look_.help);
  setAccessibleName(look_.name);
  setAccessibleDescription(look_.help);
  setProperty("iconId", look_.icon ? present::IconId(*look_.icon) : QString());
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize FeatureBadge::sizeHint() const {
  const QFontMetrics metrics(font());
  const int icon = look_.icon ? kIcon + kGap : 0;
  // A name 50 pixels wide needs 8 + 13 + 50 + 8 = 79 with an icon and 66 without.
  return {kPadX + icon + metrics.horizontalAdvance(look_.name) + kPadX,
          kPadY + metrics.height() + kPadY};
}

void FeatureBadge::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF r = QRectF(rect());
  painter.setPen(Qt::NoPen);
  painter.setBrush(WithOpacity(Quaternary(palette()), look_.backgroundOpacity));
  // A radius of half the height turns both ends into semicircles.
  painter.drawRoundedRect(r, r.height() / 2, r.height() / 2);
  double x = kPadX;
  if (look_.icon) {
    const QPixmap icon = IconPixmap(*look_.icon, color(look_.iconColor, palette()), kIcon,
                                    devicePixelRatioF());
    painter.drawPixmap(QPointF(x, (r.height() - kIcon) / 2), icon);
    x += kIcon + kGap;
  }
  painter.setPen(color(look_.nameColor, palette()));
  // The rectangle runs through the right padding to the edge, so a name drawn slightly wider than
  // measured is not clipped.
  painter.drawText(QRectF(x, 0, r.width() - x, r.height()), Qt::AlignVCenter | Qt::AlignLeft,
                   look_.name);
}

}  // namespace platterly::app::ui
