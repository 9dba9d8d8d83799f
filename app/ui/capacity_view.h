// CapacityView: the operation sheet's screen of the capacity test — the
// percentage over the disk map, the figures, the three steps beside the
// explanation, the result card once the engine's result is in, and the
// failure line. It follows the sheet's CapacitySession and starts nothing.
#pragma once

#include <QWidget>

#include "core/capacity_session.h"
#include "core/records.h"
#include "present/capacity_screen.h"
#include "ui/job_pieces.h"

class QLabel;

namespace platterly::app::ui {

class DiskMapView;

// The verdict word and sentence, the format line and the closing note.
class CapacityResultCard : public ResultCard {
  Q_OBJECT

 public:
  explicit CapacityResultCard(QWidget* parent = nullptr);
  void setLook(const present::CapacityCardLook& look);

 private:
  NoteLineView* format_;
  QLabel* documented_;
};

class CapacityView : public QWidget {
  Q_OBJECT

 public:
  CapacityView(Disk disk, CapacitySession& session, QWidget* parent = nullptr);

  const present::CapacityLook& look() const { return look_; }

 private Q_SLOTS:
  void Refresh();

 private:
  Disk disk_;
  CapacitySession& session_;
  present::CapacityLook look_;

  QLabel* percent_;
  DiskMapView* map_;
  FigureRow* figures_;
  std::vector<StepRowView*> steps_;
  QLabel* step_message_;
  NoteLineView* erased_;
  CapacityResultCard* card_;
  FailureLine* failure_;
};

}  // namespace platterly::app::ui
