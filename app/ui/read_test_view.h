// ReadTestView: the operation sheet's screen for the read test and the full
// surface scan. A row of stat tiles; the speed chart card beside a side card
// (the sequential sections of the quick test, or the full scan's percentage
// and figures); the result card once the engine's result is in; the failure
// line when the run failed. Everything comes from the sheet's
// ReadTestSession and the disk's size; the view redraws when the session
// changes and starts nothing.
#pragma once

#include <QWidget>

#include <vector>

#include "core/readtest_session.h"
#include "core/records.h"
#include "present/readtest.h"

class QHBoxLayout;
class QLabel;
class QVBoxLayout;

namespace platterly::app::ui {

class Bar;
class FailureLine;
class SpeedChart;

class ReadTestView : public QWidget {
  Q_OBJECT

 public:
  ReadTestView(Disk disk, ReadTestSession& session, QWidget* parent = nullptr);

  SpeedChart* chart() const { return chart_; }

 private Q_SLOTS:
  void Refresh();

 private:
  void ApplyTiles(const std::vector<present::StatTile>& tiles);
  void ApplyLegend(const std::vector<present::LegendItem>& legend);
  void ApplySide(const present::ReadTestSideCard& side);

  Disk disk_;
  ReadTestSession& session_;

  QHBoxLayout* tiles_;
  std::vector<present::StatTile> tile_looks_;
  QHBoxLayout* legend_;
  std::vector<present::LegendItem> legend_looks_;
  SpeedChart* chart_;
  QVBoxLayout* side_;
  present::ReadTestSideCard side_look_;
  bool side_built_ = false;
  QWidget* result_;
  QLabel* level_;
  QLabel* sentence_;
  FailureLine* failure_;
};

}  // namespace platterly::app::ui
