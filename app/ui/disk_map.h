// DiskMapView: a disk as a grid of small squares, one per map cell, coloured
// by what is known of that stretch (rescued, partly read, not read yet,
// damaged, unreadable), with a legend of the colours that matter below. The
// square being worked on carries a breathing accent frame; a square whose
// state changes fades to its new colour and pops briefly.
//
// The operation screens build it from their session's cells and active cell
// (64 columns) and hand it new cells as the job moves on.
#pragma once

#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>

#include <map>
#include <optional>
#include <vector>

#include "core/cell.h"

class QHBoxLayout;

namespace platterly::app::ui {

// The grid alone (`SquareGrid` of the design, with spacing 3): as wide as it
// is given, as tall as its rows of square cells need.
class SquareGridView : public QWidget {
  Q_OBJECT

 public:
  SquareGridView(int columns, double spacing, QWidget* parent = nullptr);

  void setCells(const std::vector<Cell>& cells, std::optional<int> active);
  const std::vector<Cell>& cells() const { return cells_; }
  std::optional<int> active() const { return active_; }
  // The square at a position, in this widget's coordinates.
  QRectF squareRect(int index) const;

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  // A square whose state changed: its old colour and when it changed.
  struct Change {
    QColor from;
    qint64 at_ms;
  };
  bool Animating() const;
  void Tick();

  int columns_;
  double spacing_;
  std::vector<Cell> cells_;
  std::optional<int> active_;
  std::map<int, Change> changes_;
  QElapsedTimer clock_;
  qint64 pulse_start_ms_ = 0;
  QTimer timer_;
};

class DiskMapView : public QWidget {
  Q_OBJECT

 public:
  // labels: legend texts that replace the defaults of their cells.
  DiskMapView(std::vector<Cell> cells, std::optional<int> active, int columns,
              std::map<Cell, QString> labels = {}, QWidget* parent = nullptr);

  // A new state of the map: squares whose cell changed fade and pop; the
  // frame moves to the new active square.
  void setCells(std::vector<Cell> cells, std::optional<int> active);
  // Other legend texts (as the constructor's labels).
  void setLabels(std::map<Cell, QString> labels);

  SquareGridView* grid() const { return grid_; }

 private:
  void RebuildLegend();

  std::vector<Cell> cells_;
  std::map<Cell, QString> labels_;
  SquareGridView* grid_;
  QHBoxLayout* legend_;
};

}  // namespace platterly::app::ui
