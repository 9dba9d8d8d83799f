// USBReadView: the operation sheet's screen for reading SMART over USB. On
// the left the platter animation with the headline and a one-line note; on
// the right the steps the engine reports, the failure line, and, once the
// report is in, a result card with the level, a summary and "Show report".
// Everything comes from the sheet's USBReadSession; the view redraws when the
// session changes and starts nothing.
#pragma once

#include <QWidget>

#include <functional>
#include <vector>

#include "core/records.h"
#include "core/usb_session.h"
#include "present/usb_read.h"

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace platterly::app::ui {

class Card;
class FailureLine;
class PlatterView;

class USBReadView : public QWidget {
  Q_OBJECT

 public:
  // onShowReport: what "Show report" does (the sheet closes itself).
  USBReadView(Disk disk, USBReadSession& session, std::function<void()> onShowReport,
              QWidget* parent = nullptr);

  // What the view shows now.
  const present::USBReadLook& look() const { return look_; }
  PlatterView* platter() const { return platter_; }

 private:
  void Refresh();
  void ApplySteps(const std::vector<present::USBStepRow>& steps);

  Disk disk_;
  USBReadSession& session_;
  std::function<void()> on_show_report_;
  present::USBReadLook look_;

  PlatterView* platter_;
  QLabel* headline_;
  QLabel* detail_;
  QVBoxLayout* steps_;
  std::vector<QWidget*> step_rows_;
  FailureLine* failure_;
  QWidget* result_;
  QLabel* level_;
  QLabel* summary_;
  QPushButton* show_report_;
};

}  // namespace platterly::app::ui
