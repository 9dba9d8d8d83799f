// BenchView: the operation sheet's screen for the speed benchmark. The
// header card with the overall percent and bar while it runs, a tile per
// test with its speed and caption, the notes once the result is in, and the
// failure line. Everything comes from the sheet's BenchSession; the view
// redraws when the session changes and starts nothing.
#pragma once

#include <QWidget>

#include <vector>

#include "core/bench_session.h"
#include "core/records.h"
#include "present/bench.h"

class QLabel;
class QVBoxLayout;

namespace platterly::app::ui {

class Bar;
class FailureLine;

class BenchView : public QWidget {
  Q_OBJECT

 public:
  BenchView(Disk disk, BenchSession& session, QWidget* parent = nullptr);

  const present::BenchLook& look() const { return look_; }

 private Q_SLOTS:
  void Refresh();

 private:
  Disk disk_;
  BenchSession& session_;
  present::BenchLook look_;

  QLabel* percent_;
  Bar* bar_;
  std::vector<QWidget*> tiles_;
  QWidget* footnote_;
  QVBoxLayout* footnote_lines_;
  QLabel* documented_;
  FailureLine* failure_;
};

}  // namespace platterly::app::ui
