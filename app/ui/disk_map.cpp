/*
 * Draws a disk's cells as rows of small coloured squares, animates their changes and keeps a
 * legend and an accessible summary in step with them. New cells enter through
 * DiskMapView::setCells, which passes them to the grid and rebuilds the legend when its set of
 * entries differs. The grid stamps changed squares and the start of the pulse with its own clock.
 * Its timer merely asks for repaints, and paintEvent works out fade, pop and frame from the time
 * gone by.
 */
#include "ui/disk_map.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include <cmath>
#include <numbers>

#include "present/disk_map.h"
#include "ui/look.h"
#include "ui/motion.h"
#include "ui/palette.h"

namespace platterly::app::ui {
namespace {

constexpr double kFadeSeconds = 0.35;
// Half a breath of the active frame, up or down; a whole cycle takes 1.2 s.
constexpr double kPulseSeconds = 0.6;

QColor CellQColor(Cell cell, const QPalette& palette) {
  return TintColor(present::CellColor(cell), palette);
}

QColor Mix(const QColor& a, const QColor& b, double t) {
  const auto lerp = [t](float x, float y) { return static_cast<float>(x + (y - x) * t); };
  return QColor::fromRgbF(lerp(a.redF(), b.redF()), lerp(a.greenF(), b.greenF()),
                          lerp(a.blueF(), b.blueF()), lerp(a.alphaF(), b.alphaF()));
}

// A small legend swatch: a rounded square of 10 in the cell's colour.
class Swatch : public QWidget {
 public:
  explicit Swatch(Cell cell) : cell_(cell) { setFixedSize(10, 10); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(CellQColor(cell_, palette()));
    painter.drawRoundedRect(QRectF(rect()), 2, 2);
  }

 private:
  Cell cell_;
};

}  // namespace

SquareGridView::SquareGridView(int columns, double spacing, QWidget* parent)
    : QWidget(parent), columns_(columns), spacing_(spacing) {
  QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
  // Started once and never restarted, since at_ms and pulse_start_ms_ are both readings of it.
  clock_.start();
  timer_.setInterval(16);
  connect(&timer_, &QTimer::timeout, this, &SquareGridView::Tick);
}

void SquareGridView::setCells(const std::vector<Cell>& cells, std::optional<int> active) {
  const qint64 now = clock_.elapsed();
  if (!ReduceMotion()) {
    // Positions that existed before and changed their state fade and pop.
    const std::size_t common = std::min(cells.size(), cells_.size());
    for (std::size_t i = 0; i < common; ++i) {
      if (cells[i] != cells_[i]) {
        // The fade starts from the old cell's full colour, so a square that changes again in
        // mid-fade starts over from there and not from the blend on screen.
        changes_[static_cast<int>(i)] = {CellQColor(cells_[i], palette()), now};
      }
    }
  }
  // The same active square passed again keeps its phase; restarting it on each update would make
  // the frame stutter.
  if (active != active_) pulse_start_ms_ = now;
  const bool resized = cells.size() != cells_.size();
  cells_ = cells;
  active_ = active;
  // Without this, a grid that shrinks and soon grows again could show a leftover fade on a new
  // square.
  std::erase_if(changes_, [&](const auto& c) { return c.first >= static_cast<int>(cells_.size()); });
  if (resized) updateGeometry();
  // A hidden grid needs no ticks; showEvent starts the timer if something still moves by then.
  if (Animating() && isVisible()) timer_.start();
  update();
}

bool SquareGridView::Animating() const {
  const bool pulsing = active_ && *active_ >= 0 && *active_ < static_cast<int>(cells_.size());
  return !ReduceMotion() && (pulsing || !changes_.empty());
}

void SquareGridView::Tick() {
  const qint64 now = clock_.elapsed();
  const auto done_ms = static_cast<qint64>(std::max(kFadeSeconds, kPopSeconds) * 1000);
  std::erase_if(changes_, [&](const auto& c) { return now - c.second.at_ms > done_ms; });
  // Finished changes are gone by now, so the timer stops once nothing moves; the update below
  // still paints the final state.
  if (!Animating()) timer_.stop();
  update();
}

void SquareGridView::showEvent(QShowEvent* event) {
  if (Animating()) timer_.start();
  QWidget::showEvent(event);
}

void SquareGridView::hideEvent(QHideEvent* event) {
  timer_.stop();
  QWidget::hideEvent(event);
}

int SquareGridView::heightForWidth(int width) const {
  return static_cast<int>(std::ceil(
      present::SquareGridSize(width, static_cast<int>(cells_.size()), columns_, spacing_).height()));
}

QSize SquareGridView::sizeHint() const {
  const QSizeF size =
      present::SquareGridSize(std::nullopt, static_cast<int>(cells_.size()), columns_, spacing_);
  return {static_cast<int>(std::ceil(size.width())), static_cast<int>(std::ceil(size.height()))};
}

QRectF SquareGridView::squareRect(int index) const {
  return present::SquareRect(QRectF(rect()), index, columns_, spacing_);
}

void SquareGridView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const qint64 now = clock_.elapsed();
  const auto draw_square = [&](int i) {
    QRectF square = squareRect(i);
    QColor fill = CellQColor(cells_[static_cast<std::size_t>(i)], palette());
    double scale = 1;
    if (auto it = changes_.find(i); it != changes_.end()) {
      const double t = static_cast<double>(now - it->second.at_ms) / 1000;
      const double x = std::clamp(t / kFadeSeconds, 0.0, 1.0);
      // Halfway through the fade x is 0.5 and the blend 1 - 0.25 = 0.75: fast at first, slow at
      // the end.
      fill = Mix(it->second.from, fill, 1 - (1 - x) * (1 - x));  // ease-out
      scale = PopScale(t);
    }
    painter.save();
    painter.translate(square.center());
    painter.scale(scale, scale);
    painter.translate(-square.center());
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(square, 2.5, 2.5);
    if (active_ && *active_ == i) {
      // The frame breathes between faint-and-small and bright-and-large,
      // easing in and out over 0.6 s each way; steady and bright without
      // motion.
      double pulse = 1;
      if (!ReduceMotion()) {
        const double phase = std::fmod(static_cast<double>(now - pulse_start_ms_) / 1000, 2 * kPulseSeconds);
        // A triangle wave that the cosine rounds off: 0.3 s and 0.9 s into the cycle both give x =
        // 0.5 and a pulse of 0.5, hence a frame scale of 1.125 and an alpha of 0.675.
        const double x = phase < kPulseSeconds ? phase / kPulseSeconds : 2 - phase / kPulseSeconds;
        pulse = (1 - std::cos(x * std::numbers::pi)) / 2;
      }
      const double frame_scale = 1 + 0.25 * pulse;
      painter.translate(square.center());
      painter.scale(frame_scale, frame_scale);
      painter.translate(-square.center());
      QColor accent = color(present::ColorRole::accent, palette());
      accent.setAlphaF(static_cast<float>(0.35 + 0.65 * pulse));
      painter.setBrush(Qt::NoBrush);
      painter.setPen(QPen(accent, 2));
      // Inset by half the pen's width, so that the stroke's outer edge falls on the square's edge
      // before the frame is scaled.
      painter.drawRoundedRect(square.adjusted(1, 1, -1, -1), 2.5, 2.5);
    }
    painter.restore();
  };
  for (int i = 0; i < static_cast<int>(cells_.size()); ++i) {
    if (!active_ || *active_ != i) draw_square(i);
  }
  // The active square last, so that its enlarged frame lies above its
  // neighbours.
  if (active_ && *active_ >= 0 && *active_ < static_cast<int>(cells_.size())) draw_square(*active_);
}

DiskMapView::DiskMapView(std::vector<Cell> cells, std::optional<int> active, int columns,
                         std::map<Cell, QString> labels, QWidget* parent)
    : QWidget(parent), labels_(std::move(labels)) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(10);
  grid_ = new SquareGridView(columns, 3);
  grid_->setObjectName(QStringLiteral("grid"));
  column->addWidget(grid_);
  legend_ = new QHBoxLayout;
  legend_->setSpacing(14);
  column->addLayout(legend_);
  setCells(std::move(cells), active);
}

void DiskMapView::setCells(std::vector<Cell> cells, std::optional<int> active) {
  // Compared before cells_ is overwritten. The count is zero only before the first build, which
  // must happen even for an empty map, where both sets are equal.
  const bool legend_changed = present::LegendCells(cells) != present::LegendCells(cells_) ||
                              legend_->count() == 0;
  cells_ = std::move(cells);
  grid_->setCells(cells_, active);
  if (legend_changed) RebuildLegend();
  setAccessibleName(present::MapSummary(cells_));
}

void DiskMapView::setLabels(std::map<Cell, QString> labels) {
  if (labels == labels_) return;
  labels_ = std::move(labels);
  RebuildLegend();
}

void DiskMapView::RebuildLegend() {
  // takeAt() hands over the item and leaves its widget alive, so both are deleted here; a holder
  // takes its swatch and text with it. The closing stretch has neither widget nor layout, and
  // deleting null does nothing.
  while (QLayoutItem* item = legend_->takeAt(0)) {
    delete item->widget();
    delete item->layout();
    delete item;
  }
  for (const present::LegendEntry& entry : present::Legend(cells_, labels_)) {
    auto* holder = new QWidget;
    holder->setObjectName(QStringLiteral("legend"));
    auto* row = new QHBoxLayout(holder);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(5);
    row->addWidget(new Swatch(entry.cell));
    auto* text = PlainLabel(entry.text, TextStyle::caption, present::ColorRole::secondary);
    text->setObjectName(QStringLiteral("legendText"));
    row->addWidget(text);
    legend_->addWidget(holder);
  }
  // Keeps the entries together at the start of the row, and leaves the layout with at least one
  // item, which the count check in setCells relies on.
  legend_->addStretch(1);
}

}  // namespace platterly::app::ui
