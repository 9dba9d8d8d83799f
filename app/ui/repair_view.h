// RepairView: the operation sheet's screen of a sector repair — the counters,
// the "Checking" card with its percentage and bar beside the explanation,
// the result card once the engine's result is in, and the failure line. It
// follows the sheet's RepairSession and starts nothing.
#pragma once

#include <QWidget>

#include "core/records.h"
#include "core/repair_session.h"
#include "present/repair_screen.h"
#include "ui/job_pieces.h"

class QLabel;

namespace platterly::app::ui {

class Bar;

// The headline word with the engine's verdict, the change of the drive's
// counters, the first spots (selectable) and the engine's error.
class RepairResultCard : public ResultCard {
  Q_OBJECT

 public:
  explicit RepairResultCard(QWidget* parent = nullptr);
  void setLook(const present::RepairCardLook& look);

 private:
  QLabel* change_;
  QLabel* spots_;
  NoteLineView* error_;
};

class RepairView : public QWidget {
  Q_OBJECT

 public:
  RepairView(Disk disk, RepairSession& session, QWidget* parent = nullptr);

  const present::RepairLook& look() const { return look_; }

 private Q_SLOTS:
  void Refresh();

 private:
  Disk disk_;
  RepairSession& session_;
  present::RepairLook look_;

  FigureRow* figures_;
  QLabel* percent_;
  QLabel* amount_;
  Bar* bar_;
  QLabel* step_message_;
  QLabel* explanation_;
  NoteLineView* loss_;
  RepairResultCard* card_;
  FailureLine* failure_;
};

}  // namespace platterly::app::ui
