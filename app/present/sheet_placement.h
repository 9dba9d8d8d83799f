// Where a sheet lies: over the window it belongs to, and on the screen.
#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

namespace platterly::app::present {

// The top-left corner of a sheet's frame of the given size: centred over the
// window's rectangle, then moved as little as needed to lie inside the
// screen's free area. A sheet wider than that area keeps its right end on it
// (where its header has "Done" and "Stop"), one taller keeps its top (the
// header).
QPoint SheetPosition(const QRect& window, const QSize& sheet, const QRect& screen);

}  // namespace platterly::app::present
