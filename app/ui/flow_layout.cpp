/*
 * Adapts Qt's layout interface to the flow arithmetic in present: the items are measured, the
 * sizes go to FlowSize or FlowPlacement, and the results are rounded to whole pixels. Height and
 * placement start from the same sizes, spacing and margins, which keeps the reserved height in
 * step with the rows.
 */
#include "ui/flow_layout.h"

#include <QWidget>

#include <cmath>

#include "present/components.h"

namespace platterly::app::ui {

FlowLayout::FlowLayout(double spacing, QWidget* parent) : QLayout(parent), spacing_(spacing) {
  setContentsMargins(0, 0, 0, 0);
}

// The layout owns its items, though not the widgets inside them.
FlowLayout::~FlowLayout() {
  while (QLayoutItem* item = takeAt(0)) delete item;
}

void FlowLayout::addItem(QLayoutItem* item) { items_.append(item); }

// Qt walks a layout until it gets null, so an index out of range must return null.
QLayoutItem* FlowLayout::itemAt(int index) const {
  return index >= 0 && index < items_.size() ? items_[index] : nullptr;
}

QLayoutItem* FlowLayout::takeAt(int index) {
  return index >= 0 && index < items_.size() ? items_.takeAt(index) : nullptr;
}

std::vector<QSizeF> FlowLayout::Sizes() const {
  std::vector<QSizeF> sizes;
  // A hidden item still gets an entry, because setGeometry pairs sizes and items by index.
  for (QLayoutItem* item : items_) {
    // Hidden widgets take no place.
    sizes.push_back(item->isEmpty() ? QSizeF(0, 0) : QSizeF(item->sizeHint()));
  }
  return sizes;
}

int FlowLayout::heightForWidth(int width) const {
  const QMargins m = contentsMargins();
  const std::vector<QSizeF> sizes = Sizes();
  // Margins come off the width before wrapping and go back onto the height. Rounding up, 40.2 to
  // 41, keeps the last row whole.
  return static_cast<int>(std::ceil(
             present::FlowSize(width - m.left() - m.right(), sizes, spacing_).height())) +
         m.top() + m.bottom();
}

QSize FlowLayout::sizeHint() const {
  const QMargins m = contentsMargins();
  const std::vector<QSizeF> sizes = Sizes();
  // Without a width there is no limit to wrap at.
  const QSizeF size = present::FlowSize(std::nullopt, sizes, spacing_);
  return QSize(static_cast<int>(std::ceil(size.width())), static_cast<int>(std::ceil(size.height()))) +
         QSize(m.left() + m.right(), m.top() + m.bottom());
}

QSize FlowLayout::minimumSize() const {
  // As narrow as the widest widget, which is never split.
  QSize size;
  for (QLayoutItem* item : items_) size = size.expandedTo(item->minimumSize());
  const QMargins m = contentsMargins();
  return size + QSize(m.left() + m.right(), m.top() + m.bottom());
}

void FlowLayout::setGeometry(const QRect& rect) {
  QLayout::setGeometry(rect);
  const QRect inner = rect.marginsRemoved(contentsMargins());
  const std::vector<QSizeF> sizes = Sizes();
  const std::vector<QRectF> placed = present::FlowPlacement(QRectF(inner), sizes, spacing_);
  for (int i = 0; i < items_.size(); ++i) {
    items_[i]->setGeometry(placed[static_cast<std::size_t>(i)].toRect());
  }
}

}  // namespace platterly::app::ui
